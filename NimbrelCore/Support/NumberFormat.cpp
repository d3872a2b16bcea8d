/*
 * Turns numbers, durations and times of day into text for a given QLocale by way of ICU, and reads
 * decimal numbers back. Each call maps the QLocale to an ICU locale first or while a formatter is
 * built, and copies ICU's text into a QString at the end. The two number formatters share a
 * per-thread cache of ICU formatters; parsing, durations and times build their ICU object anew on
 * each call. An ICU failure never reaches the caller as an error: it becomes a plain Qt rendering,
 * a default separator, an empty string or no value.
 */
#include "NimbrelCore/Support/NumberFormat.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace nimbrel::numbers {

namespace {

icu::Locale icuLocale(const QLocale& locale) {
    // QLocale names look like "de_DE"; the C locale maps to ICU's root locale.
    const QByteArray name = locale.name().toUtf8();
    if (name == "C")
        return icu::Locale::getRoot();
    return icu::Locale(name.constData());
}

// Both sides hold UTF-16, so the cast needs no conversion. The QString copies the characters and
// may outlive `text`; the explicit length matters because ICU's buffer need not end in a null.
QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Setting up a formatter costs far more than formatting a number with it, and a list formats
// the same few kinds of numbers over and over: each thread keeps the formatters it made. ICU
// formatters are immutable once made.
struct FormatterKey {
    QString locale;
    // Without fraction digits: integers, rounded as the formatter rounds by itself.
    bool hasFraction;
    // Both are 0 when `hasFraction` is false: the formatter then ignores them, but they still take
    // part in the comparison, so differing values would split the cache.
    int minimumFractionDigits;
    int maximumFractionDigits;
    Grouping grouping;

    friend bool operator==(const FormatterKey&, const FormatterKey&) = default;
};

// `locale` must be the one `key.locale` names, since only the key is compared on a hit. The
// reference lasts until the next call on the same thread, which may clear the vector or move its
// entries, so use it at once and don't store it.
const icu::number::LocalizedNumberFormatter& formatter(const FormatterKey& key,
                                                       const QLocale& locale) {
    using namespace icu::number;
    struct Entry {
        FormatterKey key;
        LocalizedNumberFormatter formatter;
    };
    // A handful of entries in practice; a program that formats for ever new locales starts
    // over rather than growing.
    constexpr std::size_t capacity = 32;
    thread_local std::vector<Entry> made;
    for (const Entry& entry : made) {
        if (entry.key == key)
            return entry.formatter;
    }
    // Checked before the insertion, so the vector never exceeds 32 entries: the 33rd distinct key
    // drops the earlier ones and is then stored alone.
    if (made.size() >= capacity)
        made.clear();
    UnlocalizedNumberFormatter settings = NumberFormatter::with().grouping(
        key.grouping == Grouping::none ? UNUM_GROUPING_OFF : UNUM_GROUPING_AUTO);
    if (key.hasFraction) {
        // With 0 to 2 digits, 1.5 stays "1.5" in English, while the tie 0.375 goes to the even
        // neighbour, "0.38".
        settings = settings
                       .precision(Precision::minMaxFraction(key.minimumFractionDigits,
                                                            key.maximumFractionDigits))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
    }
    made.push_back(Entry{key, settings.locale(icuLocale(locale))});
    return made.back().formatter;
}

} // namespace

QString decimal(double value, const QLocale& locale, int minimumFractionDigits,
                int maximumFractionDigits, Grouping grouping) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        formatter({locale.name(), true, minimumFractionDigits, maximumFractionDigits, grouping},
                  locale)
            .formatDouble(value, status)
            .toString(status);
    // One check covers both calls, as ICU functions do nothing once `status` holds a failure. The
    // fallback has a "." and no grouping, and it keeps trailing zeros: 1.5 with a maximum of 2
    // gives "1.50".
    if (U_FAILURE(status))
        return QString::number(value, 'f', maximumFractionDigits);
    return toQString(text);
}

QString integer(std::int64_t value, const QLocale& locale, Grouping grouping) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter({locale.name(), false, 0, 0, grouping}, locale)
                                        .formatInt(value, status)
                                        .toString(status);
    if (U_FAILURE(status))
        return QString::number(value);
    return toQString(text);
}

std::optional<double> parseDecimal(QStringView text, const QLocale& locale) {
    if (text.isEmpty())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !format)
        return std::nullopt;
    format->setLenient(true);
    // The length is passed because a QStringView need not end in a null.
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(input, result, position);
    // This overload of `parse` reports through `position`, not `status`. It also succeeds on a
    // mere prefix: "12abc" stops at index 2 of 5, which the second test rejects.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    // `getDouble` also converts results that ICU stored as integers, such as "12". The finite
    // check is still needed because ICU can read a locale's infinity symbol.
    const double value = result.getDouble(status);
    if (U_FAILURE(status) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString decimalSeparator(const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icuLocale(locale), status);
    const QString separator =
        U_FAILURE(status)
            ? QString()
            : toQString(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    return separator.isEmpty() ? QStringLiteral(".") : separator;
}

QString duration(std::int64_t seconds, const QLocale& locale) {
    if (seconds < 0)
        seconds = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icuLocale(locale), UMEASFMT_WIDTH_NUMERIC, status);
    std::vector<icu::Measure> measures;
    auto add = [&](std::int64_t amount, icu::MeasureUnit* unit) {
        // The Measure takes ownership of `unit`, so nothing here deletes it.
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(amount)), unit, status);
    };
    // Units are added from largest to smallest. 3600 seconds give 1, 0 and 0; 245 give 4 and 5.
    // Minutes are added even when zero, so that 5 seconds still read as a clock, "0:05".
    if (seconds >= 3600) {
        add(seconds / 3600, icu::MeasureUnit::createHour(status));
        add(seconds % 3600 / 60, icu::MeasureUnit::createMinute(status));
    } else {
        add(seconds / 60, icu::MeasureUnit::createMinute(status));
    }
    add(seconds % 60, icu::MeasureUnit::createSecond(status));
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position,
                          status);
    if (U_FAILURE(status)) {
        // The same split by hand, with ":" and unlocalized digits: 3605 gives "1:00:05" and 65
        // gives "1:05". Only the units after the first are padded.
        const auto h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
        return h > 0 ? QStringLiteral("%1:%2:%3")
                           .arg(QString::number(h), QString::number(m).rightJustified(2, u'0'),
                                QString::number(s).rightJustified(2, u'0'))
                     : QStringLiteral("%1:%2").arg(QString::number(m),
                                                   QString::number(s).rightJustified(2, u'0'));
    }
    return toQString(text);
}

namespace {

// A UDate counts milliseconds since the Unix epoch, hence the factor of 1000. No time zone is set,
// so ICU's default one applies. The result is empty when ICU can't create the format.
QString formattedTime(double unixSeconds, const QLocale& locale, icu::DateFormat::EStyle style) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(style, icuLocale(locale)));
    if (!format)
        return QString();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(unixSeconds * 1000.0), text);
    return toQString(text);
}

} // namespace

QString timeOfDay(double unixSeconds, const QLocale& locale) {
    return formattedTime(unixSeconds, locale, icu::DateFormat::kMedium);
}

QString shortTimeOfDay(double unixSeconds, const QLocale& locale) {
    return formattedTime(unixSeconds, locale, icu::DateFormat::kShort);
}

} // namespace nimbrel::numbers
