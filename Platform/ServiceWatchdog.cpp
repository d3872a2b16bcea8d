#include "Platform/ServiceWatchdog.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstring>

namespace nimbrel {

namespace {

// Sends one notification (the environment stays as it is, for the next ones); the reason when
// it could not be sent.
std::expected<void, QString> notify(const char* state) {
    const int sent = sd_notify(0, state);
    if (sent < 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(-sent)));
    return {};
}

} // namespace

ServiceWatchdog::ServiceWatchdog(QObject* parent) : QObject(parent) {
    std::uint64_t microseconds = 0;
    // Positive only when the watchdog is meant for this very process (WATCHDOG_PID).
    if (sd_watchdog_enabled(0, &microseconds) > 0 && microseconds > 0)
        m_watchdogTime = std::chrono::microseconds(microseconds);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ServiceWatchdog::ping);
}

std::expected<void, QString> ServiceWatchdog::start() {
    const std::expected<void, QString> ready = notify("READY=1");
    if (!m_watchdogTime)
        return ready;
    // Twice per watchdog time, so that one late turn of the loop does not count as a hang.
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(*m_watchdogTime / 2);
    m_timer.start(std::max(half, std::chrono::milliseconds(1)));
    ping();
    return ready;
}

void ServiceWatchdog::ping() {
    // A ping that cannot be sent is missed like a late one; the next tick tries again.
    (void)notify("WATCHDOG=1");
}

} // namespace nimbrel
