#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace nimbrel::numbers {

enum class Grouping { locale, none };

// Formats `value` for `locale` with between `minimumFractionDigits` and
// `maximumFractionDigits` fraction digits, rounding ties to even (0.125 gives "0.12") and
// dropping trailing zeros beyond the minimum. QLocale rounds ties up, hence ICU.
QString decimal(double value, const QLocale& locale, int minimumFractionDigits,
                int maximumFractionDigits, Grouping grouping);

// 0 to 2 fraction digits, the form every user-visible measurement takes.
inline QString upToTwoFractionDigits(double value, const QLocale& locale, Grouping grouping) {
    return decimal(value, locale, 0, 2, grouping);
}

// An integer with the locale's digits and, when asked, its grouping ("1,000").
QString integer(std::int64_t value, const QLocale& locale, Grouping grouping);

// Whole seconds as a clock-style duration for `locale`: minutes and seconds below one hour
// (m:ss, "4:05"), hours, minutes and seconds from one hour on (h:mm:ss, "1:02:03").
QString duration(std::int64_t seconds, const QLocale& locale);

// Times of day in the locale's standard (medium) style, e.g. "3:04:05 PM" in US English.
QString timeOfDay(double unixSeconds, const QLocale& locale);

} // namespace nimbrel::numbers
