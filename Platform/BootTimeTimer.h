#pragma once

#include "Platform/ContinuousTimer.h"

class QSocketNotifier;
class QTimer;

namespace nimbrel {

// The continuous timer of this system: a timerfd on CLOCK_BOOTTIME, which counts time spent in
// suspend (QTimer and steady_clock do not), watched from the event loop.
class BootTimeTimer final : public ContinuousTimer {
    Q_OBJECT

public:
    explicit BootTimeTimer(QObject* parent = nullptr);
    ~BootTimeTimer() override;

    void start(double seconds) override;
    void stop() override;
    bool isActive() const override { return m_active; }

private:
    void expire();

    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Made on first use when no timer descriptor could be created: a timer that still fires,
    // though it pauses while the machine sleeps.
    QTimer* m_fallback = nullptr;
    bool m_active = false;
};

// Makes BootTimeTimers.
class BootTimeClock final : public ContinuousClock {
public:
    std::unique_ptr<ContinuousTimer> makeTimer() const override;
};

} // namespace nimbrel
