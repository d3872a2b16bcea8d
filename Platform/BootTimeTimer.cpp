/*
 * Implements the continuous timer with a kernel timer descriptor watched by the Qt event loop.
 * Starting arms the descriptor and enables its notifier; when the descriptor becomes readable, the
 * expiry is consumed, the notifier is switched off and the timeout signal goes out. If the
 * descriptor cannot be created, start and stop work on a QTimer instead, so callers see the same
 * single-shot behaviour either way.
 */
#include "Platform/BootTimeTimer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// Longer intervals are cut to this (about a century) so that they fit the kernel's time type.
constexpr double longestInterval = 100.0 * 365.25 * 24 * 60 * 60;

// The interval as a relative expiry; never zero, since zero would disarm the timer.
itimerspec expiry(double seconds) {
    itimerspec setting{};
    if (seconds > 0) {
        const double clamped = std::min(seconds, longestInterval);
        double whole = std::floor(clamped);
        long nanoseconds = std::lround((clamped - whole) * 1e9);
        // Rounding can give a full second: 1.9999999999 leaves 1,000,000,000 nanoseconds, which
        // the kernel rejects, so it is carried over to make 2 s and 0 ns.
        if (nanoseconds >= 1'000'000'000L) {
            whole += 1;
            nanoseconds -= 1'000'000'000L;
        }
        setting.it_value.tv_sec = static_cast<time_t>(whole);
        setting.it_value.tv_nsec = nanoseconds;
    }
    // Reached by zero, negative and NaN intervals, and by positive ones that round to 0 ns, such
    // as 1e-10.
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0)
        setting.it_value.tv_nsec = 1;
    return setting;
}

int fallbackMilliseconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    // Rounded up so as not to fire early (0.0004 s becomes 1 ms), and capped at INT_MAX
    // milliseconds, about 24.8 days.
    return static_cast<int>(std::min(std::ceil(seconds * 1000), double(INT_MAX)));
}

} // namespace

BootTimeTimer::BootTimeTimer(QObject* parent) : ContinuousTimer(parent) {
    // Non-blocking, so that the read in expire returns at once when no expiry is pending.
    m_descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_descriptor < 0) {
        qWarning("No boot-time timer (%s); this timer pauses while the machine sleeps",
                 std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &BootTimeTimer::expire);
}

BootTimeTimer::~BootTimeTimer() {
    if (m_descriptor >= 0) {
        // Deleted before the close, since the event loop must not keep watching a closed
        // descriptor; as a child object it would otherwise outlive this body.
        delete m_notifier;
        ::close(m_descriptor);
    }
}

void BootTimeTimer::start(double seconds) {
    m_active = true;
    if (m_descriptor < 0) {
        if (!m_fallback) {
            m_fallback = new QTimer(this);
            m_fallback->setSingleShot(true);
            m_fallback->setTimerType(Qt::PreciseTimer);
            connect(m_fallback, &QTimer::timeout, this, [this] {
                m_active = false;
                Q_EMIT timeout();
            });
        }
        m_fallback->start(fallbackMilliseconds(seconds));
        return;
    }
    // Re-arming also clears an expiry that has not been read yet.
    const itimerspec setting = expiry(seconds);
    ::timerfd_settime(m_descriptor, 0, &setting, nullptr);
    m_notifier->setEnabled(true);
}

void BootTimeTimer::stop() {
    m_active = false;
    if (m_descriptor < 0) {
        if (m_fallback)
            m_fallback->stop();
        return;
    }
    const itimerspec disarmed{};
    ::timerfd_settime(m_descriptor, 0, &disarmed, nullptr);
    m_notifier->setEnabled(false);
}

void BootTimeTimer::expire() {
    std::uint64_t expirations = 0;
    // Nothing to read: the timer was re-armed or stopped since the descriptor became readable.
    if (::read(m_descriptor, &expirations, sizeof expirations) != sizeof expirations)
        return;
    // The state is settled before the signal, so that a slot may call start again without having
    // its new arming undone here.
    m_notifier->setEnabled(false);
    m_active = false;
    Q_EMIT timeout();
}

std::unique_ptr<ContinuousTimer> BootTimeClock::makeTimer() const {
    return std::make_unique<BootTimeTimer>();
}

} // namespace nimbrel
