#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <expected>
#include <optional>

namespace nimbrel {

// Tells the service manager that started this process that the service is ready, and then, for
// as long as the thread's event loop runs, that it is still alive. systemd asks for the pings
// with a watchdog time (WatchdogSec=, passed as WATCHDOG_USEC and WATCHDOG_PID) and restarts a
// service whose pings stop, so a process whose event loop hangs is ended and started again
// without anyone having to step in. The pings come from a timer on the event loop, every half
// of the watchdog time: a loop that stops turning stops them. The messages go over systemd's
// notification socket (NOTIFY_SOCKET); without one, nothing is sent.
class ServiceWatchdog final : public QObject {
    Q_OBJECT

public:
    // Reads the watchdog time that the service manager gave this process; pings nothing yet.
    explicit ServiceWatchdog(QObject* parent = nullptr);

    // The watchdog time; none when the service manager asked for no pings.
    std::optional<std::chrono::microseconds> watchdogTime() const { return m_watchdogTime; }

    // Says the service is ready (READY=1) and starts pinging (WATCHDOG=1), the first ping at
    // once. Fails with the reason when the readiness could not be sent.
    std::expected<void, QString> start();

private:
    void ping();

    std::optional<std::chrono::microseconds> m_watchdogTime;
    QTimer m_timer;
};

} // namespace nimbrel
