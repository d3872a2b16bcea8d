/*
 * Checks which texts a number field lets through while the user is still typing. A rule judges the
 * text by the locale's decimal separator, the number of fraction digits and the maximum, so
 * unfinished input such as a lone separator has to pass. The second test pins the limits of the
 * ready-made rules and shows which parts of a rule count towards equality.
 */
#include "NimbrelCore/Profiles/NumericInputRule.h"
#include "tests/support/TestSupport.h"

using namespace nimbrel;

TEST(NumericInputRule, AcceptsPartialNumbersWithinTheRule) {
    // The cases below point to these locales and rules, so they are named variables that outlive
    // the table.
    const QLocale en(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    const QLocale c = QLocale::c();
    const NumericInputRule delay = NumericInputRule::delay();
    const NumericInputRule loss = NumericInputRule::packetLoss();
    const NumericInputRule mbps = NumericInputRule::bandwidth(BandwidthUnit::mbps);
    const NumericInputRule kbps = NumericInputRule::bandwidth(BandwidthUnit::kbps);
    struct Case {
        const NumericInputRule* rule;
        const char16_t* text;
        const QLocale* locale;
        bool accepted;
    };
    // A fraction may be unfinished, so "100." passes as 100 although "100.01" is above the
    // maximum. The separator follows the locale: 12,5 passes in German and 12.5 does not, while
    // English has it the other way round. The bandwidth limit is one rate in two units, 2000 Mbps
    // or 2,000,000 Kbps.
    const Case cases[] = {
        // Every rule accepts the empty text.
        {&delay, u"", &en, true},
        {&loss, u"", &de, true},
        {&kbps, u"", &c, true},
        // Whole milliseconds up to 10,000.
        {&delay, u"10000", &en, true},
        {&delay, u"0007", &en, true},
        {&delay, u"10001", &en, false},
        {&delay, u"5.5", &en, false},
        {&delay, u".", &en, false},
        {&delay, u"-5", &en, false},
        {&delay, u"5 ms", &en, false},
        {&delay, u"1,000", &en, false},
        {&delay, u"\u0661\u0662", &en, false}, // Arabic-Indic digits
        {&delay, u"\uFF11\uFF12", &en, false}, // full-width digits
        // Percent with two fraction digits.
        {&loss, u"100", &en, true},
        {&loss, u"99.99", &en, true},
        {&loss, u"0.5", &en, true},
        {&loss, u".", &en, true},
        {&loss, u".5", &en, true},
        {&loss, u"12.", &en, true},
        {&loss, u"100.01", &en, false},
        {&loss, u"100.", &en, true},
        {&loss, u"0.555", &en, false},
        {&loss, u"1.2.3", &en, false},
        {&loss, u"101", &en, false},
        {&loss, u"1 5", &en, false},
        {&loss, u"12\n", &en, false},
        {&loss, u"12,5", &en, false},
        {&loss, u"12.5", &c, true},
        // A decimal comma.
        {&loss, u"12,5", &de, true},
        {&loss, u",", &de, true},
        {&loss, u"12.5", &de, false},
        {&loss, u"1.000", &de, false}, // grouping is never typed
        // Bandwidths: 2,000,000,000 bit/s in either unit.
        {&mbps, u"2000", &en, true},
        {&mbps, u"1999.99", &en, true},
        {&mbps, u"2000.01", &en, false},
        {&kbps, u"2000000", &en, true},
        {&kbps, u"2000001", &en, false},
        {&kbps, u"1999999.99", &en, true},
        // More digits than a double holds still compare by value.
        {&kbps, u"0000000000000000000000000000000000000000001", &en, true},
        {&kbps, u"99999999999999999999999999999999999999999999", &en, false},
    };
    for (const auto& k : cases) {
        const QString text = QString::fromUtf16(k.text);
        // The failure text names the input, locale and maximum because the loop gives no other
        // hint which case failed.
        EXPECT_EQ(k.rule->accepts(text, *k.locale), k.accepted)
            << text.toStdString() << " in " << k.locale->name().toStdString() << ", maximum "
            << k.rule->maximum();
    }
}

TEST(NumericInputRule, BuiltInRulesAndEquality) {
    const NumericInputRule delay = NumericInputRule::delay();
    EXPECT_FALSE(delay.allowsFraction());
    EXPECT_EQ(delay.maximumFractionDigits(), 0);
    EXPECT_EQ(delay.maximum(), 10'000);
    EXPECT_EQ(NumericInputRule::packetLoss(), NumericInputRule(true, 2, 100));
    // The same rate limit in the smaller unit: 2,000,000 Kbps equals 2000 Mbps.
    EXPECT_EQ(NumericInputRule::bandwidth(BandwidthUnit::kbps), NumericInputRule(true, 2, 2e6));
    EXPECT_EQ(NumericInputRule::bandwidth(BandwidthUnit::mbps), NumericInputRule(true, 2, 2000));

    // Without fractions, fraction digits are kept as 0 whatever was asked for.
    const NumericInputRule whole(false, 3, 10'000);
    EXPECT_EQ(whole.maximumFractionDigits(), 0);
    // The 3 was stored as 0, so this equals the delay rule, which was never asked for fraction
    // digits.
    EXPECT_EQ(whole, delay);
    // Differs from the delay rule by its maximum alone, so equality has to compare that as well.
    EXPECT_NE(NumericInputRule(false, 3, 9'999), delay);
}
