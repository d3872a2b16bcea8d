/*
 * Converts time limits to and from their stored seconds, gives their menu titles, and formats the
 * time left until a moment as a countdown.
 */
#include "NimbrelCore/Profiles/TimeLimit.h"

#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"

#include <cmath>
#include <limits>

namespace nimbrel {

std::optional<TimeLimit> timeLimitFromRawValue(std::int64_t seconds) {
    // Only exact values match: 60 gives oneMinute, 45 gives none, and 0 gives never rather than
    // none.
    for (const auto limit : allTimeLimits) {
        if (rawValue(limit) == seconds)
            return limit;
    }
    return std::nullopt;
}

std::optional<std::int64_t> seconds(TimeLimit limit) {
    // Without this case, never would come back as 0 seconds, a limit that is over at once.
    if (limit == TimeLimit::never)
        return std::nullopt;
    return rawValue(limit);
}

QString title(TimeLimit limit) {
    switch (limit) {
    case TimeLimit::never:
        return localized("Never");
    case TimeLimit::thirtySeconds:
        return localized("After 30 Seconds");
    case TimeLimit::oneMinute:
        return localized("After 1 Minute");
    case TimeLimit::fiveMinutes:
        return localized("After 5 Minutes");
    case TimeLimit::fifteenMinutes:
        return localized("After 15 Minutes");
    case TimeLimit::thirtyMinutes:
        return localized("After 30 Minutes");
    case TimeLimit::oneHour:
        return localized("After 1 Hour");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

QString countdown(Date until, Date now, const QLocale& locale) {
    // Rounding up keeps the last second visible: 59.2 seconds left counts as 60, 0.4 as 1, and
    // -0.5 as 0.
    const double remaining = std::ceil(until.secondsSince(now));
    // The upper bound below becomes 2^63 as a double, one past the largest integer, so equality
    // must also take the clamped branch before the cast.
    std::int64_t whole = 0;
    // A time that is not a number shows as over; one beyond the integer range as the longest.
    if (std::isnan(remaining) || remaining < 1)
        whole = 0;
    else if (remaining >= 9223372036854775807.0)
        whole = std::numeric_limits<std::int64_t>::max();
    else
        whole = static_cast<std::int64_t>(remaining);
    return numbers::duration(whole, locale);
}

} // namespace nimbrel
