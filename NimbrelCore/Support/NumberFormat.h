#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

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

// Reads a decimal number as it is written for `locale`, leniently: the locale's decimal
// separator and grouping are understood, and so is a leading sign. None unless the whole text
// is read and the value is finite, so "12abc" and, in English, "1,5" give none. Callers trim
// the text first.
std::optional<double> parseDecimal(QStringView text, const QLocale& locale);

// The locale's decimal separator, the one `decimal` writes and `parseDecimal` reads ("." for
// the C locale).
QString decimalSeparator(const QLocale& locale);

// Whole seconds as a clock-style duration for `locale`: minutes and seconds below one hour
// (m:ss, "4:05"), hours, minutes and seconds from one hour on (h:mm:ss, "1:02:03").
QString duration(std::int64_t seconds, const QLocale& locale);

// Times of day in the locale's standard (medium) style, e.g. "3:04:05 PM" in US English.
QString timeOfDay(double unixSeconds, const QLocale& locale);
// Times of day in the locale's short style, without seconds: "3:04 PM" in US English.
QString shortTimeOfDay(double unixSeconds, const QLocale& locale);

} // namespace nimbrel::numbers
