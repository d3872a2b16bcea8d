/*
 * Sleeps by awaiting a fresh timer's timeout; the coroutine takes the timer by value, so its frame
 * keeps it alive.
 */
#include "Platform/ContinuousTimer.h"

#include <QCoro/QCoroSignal>

namespace nimbrel {

namespace {

QCoro::Task<> sleepOn(std::unique_ptr<ContinuousTimer> timer, double seconds) {
    timer->start(seconds);
    co_await qCoro(timer.get(), &ContinuousTimer::timeout);
}

} // namespace

QCoro::Task<> ContinuousClock::sleep(double seconds) const {
    return sleepOn(makeTimer(), seconds);
}

} // namespace nimbrel
