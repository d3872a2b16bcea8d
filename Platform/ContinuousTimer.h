#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

namespace nimbrel {

// A single-shot timer on the continuous clock, which keeps counting while the machine sleeps:
// a timer that comes due during sleep fires as soon as the machine wakes.
class ContinuousTimer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Arms the timer to fire once, `seconds` from now; a timer already armed is re-armed and
    // fires only at the new time. Zero, negative and NaN intervals fire as soon as the event
    // loop runs.
    virtual void start(double seconds) = 0;
    // Disarms the timer; it does not fire.
    virtual void stop() = 0;
    // Armed and not yet fired.
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();
};

// Makes continuous timers. Code that waits on the continuous clock gets one of these, so that
// tests can give it a clock that they move by hand.
class ContinuousClock {
public:
    virtual ~ContinuousClock() = default;

    virtual std::unique_ptr<ContinuousTimer> makeTimer() const = 0;

    // Completes `seconds` from now on this clock, resuming from the event loop. The wait uses
    // the clock only when it starts, so the clock may go away while it runs.
    QCoro::Task<> sleep(double seconds) const;
};

} // namespace nimbrel
