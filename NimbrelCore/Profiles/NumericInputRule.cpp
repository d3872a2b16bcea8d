/*
 * Judges the unfinished text of a number field by rewriting it with "." as separator, counting its
 * fraction digits and comparing the parsed value with a maximum. The factories set these limits
 * for each kind of field.
 */
#include "NimbrelCore/Profiles/NumericInputRule.h"

#include "NimbrelCore/Support/NumberFormat.h"
#include "NimbrelCore/Support/Text.h"

#include <charconv>
#include <string>

namespace nimbrel {

NumericInputRule NumericInputRule::delay() {
    return NumericInputRule(false, 0, double(DirectionConditions::delayRange.upperBound));
}

NumericInputRule NumericInputRule::packetLoss() {
    return NumericInputRule(true, 2, DirectionConditions::packetLossRange.upperBound);
}

NumericInputRule NumericInputRule::bandwidth(BandwidthUnit unit) {
    // The limit is fixed in bits per second, so the number shrinks as the unit grows: 2,000,000
    // for Kbps, 2,000 for Mbps.
    return NumericInputRule(
        true, 2, double(Bandwidth::maximumBitsPerSecond) / bitsPerSecondMultiplier(unit));
}

bool NumericInputRule::accepts(QStringView text, const QLocale& locale) const {
    if (text.isEmpty())
        return true;
    const QString separator = numbers::decimalSeparator(locale);

    // The text rewritten with "." as its separator, so that it reads the same in every locale.
    std::string normalized;
    int fractionDigits = 0;
    bool separatorSeen = false;
    // Whole graphemes, so that a digit carrying a combining mark is longer than one unit and gets
    // refused.
    for (const QString& character : text::graphemes(text)) {
        const char16_t first = character.front().unicode();
        if (character.size() == 1 && first >= u'0' && first <= u'9') {
            normalized += char(first);
            if (separatorSeen)
                ++fractionDigits;
            continue;
        }
        if (!m_allowsFraction)
            return false;
        if (character == separator && !separatorSeen) {
            normalized += '.';
            separatorSeen = true;
            continue;
        }
        return false;
    }

    if (fractionDigits > m_maximumFractionDigits)
        return false;
    // No digit yet, so there is nothing to parse.
    if (normalized == ".")
        return true;
    if (normalized.back() == '.')
        normalized += '0';

    double value = 0;
    const char* end = normalized.data() + normalized.size();
    const auto [rest, error] = std::from_chars(normalized.data(), end, value);
    // A number too long for a double gives an error here and is refused; leading zeros, as in
    // "007", pass.
    if (error != std::errc() || rest != end)
        return false;
    return value <= m_maximum;
}

} // namespace nimbrel
