#pragma once

#include "NimbrelCore/Support/Date.h"

#include <QDataStream>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace nimbrel {

// The choices for ending conditioning by itself; the raw value is the number of seconds.
enum class TimeLimit : std::int64_t {
    never = 0,
    thirtySeconds = 30,
    oneMinute = 60,
    fiveMinutes = 300,
    fifteenMinutes = 900,
    thirtyMinutes = 1800,
    oneHour = 3600,
};

inline constexpr std::array allTimeLimits{
    TimeLimit::never,       TimeLimit::thirtySeconds,  TimeLimit::oneMinute,
    TimeLimit::fiveMinutes, TimeLimit::fifteenMinutes, TimeLimit::thirtyMinutes,
    TimeLimit::oneHour,
};

constexpr std::int64_t rawValue(TimeLimit limit) {
    return static_cast<std::int64_t>(limit);
}
std::optional<TimeLimit> timeLimitFromRawValue(std::int64_t seconds);
// None for `never`.
std::optional<std::int64_t> seconds(TimeLimit limit);
// "Never", "After 30 Seconds", ...
QString title(TimeLimit limit);

// The time left until `until`, seen from `now`, as the countdown shows it: whole seconds
// rounded up, "m:ss" below an hour and "h:mm:ss" from an hour on ("0:00" once it has passed).
QString countdown(Date until, Date now, const QLocale& locale = QLocale());

// A time limit as its number of seconds, so that it can be a Qt property: Qt's generic stream
// operators for enumerations cannot write a 64-bit `long`. A number that no limit has reads as
// `never`.
inline QDataStream& operator<<(QDataStream& stream, TimeLimit limit) {
    return stream << qint64(rawValue(limit));
}
inline QDataStream& operator>>(QDataStream& stream, TimeLimit& limit) {
    qint64 seconds = 0;
    stream >> seconds;
    limit = timeLimitFromRawValue(seconds).value_or(TimeLimit::never);
    return stream;
}

} // namespace nimbrel
