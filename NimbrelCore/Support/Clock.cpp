/*
 * Supplies the system time as a Date, and the shared clock and UUID source, each created on first
 * use.
 */
#include "NimbrelCore/Support/Clock.h"

#include <chrono>

namespace nimbrel {

Date SystemClock::now() const {
    using namespace std::chrono;
    // Whole microseconds; finer digits are cut off before the division.
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return Date::fromUnixSeconds(static_cast<double>(sinceEpoch.count()) / 1e6);
}

const Clock& SystemClock::shared() {
    static const SystemClock clock;
    return clock;
}

UuidSource& RandomUuidSource::shared() {
    static RandomUuidSource source;
    return source;
}

} // namespace nimbrel
