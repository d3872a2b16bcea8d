#pragma once

#include <QDateTime>

#include <compare>

namespace nimbrel {

// A moment in time as the number of seconds since 2001-01-01 00:00:00 UTC, fractions kept.
// That is the form dates take in every JSON document of the system, so a date read from JSON
// and written back is unchanged (a QDateTime would round it to milliseconds).
struct Date {
    double secondsSinceReferenceDate = 0;

    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    static Date fromUnixSeconds(double seconds) { return Date{seconds - referenceDateUnixSeconds}; }
    static Date fromDateTime(const QDateTime& dateTime);

    double unixSeconds() const { return secondsSinceReferenceDate + referenceDateUnixSeconds; }
    QDateTime toDateTime() const;

    Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    // Seconds from `other` to this date (negative when this date is earlier).
    double secondsSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

} // namespace nimbrel
