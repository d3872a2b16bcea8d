/*
 * Checks which texts a numeric field accepts, first by asking the formatter directly and then by
 * typing into a real line edit. A table pairs a rule and a locale with a text and the expected
 * answer, and one test runs through it. The fixture further down attaches a formatter to a shown
 * field, where a refused edit must leave the text alone and beep once. The beeper just counts, so
 * the tests compare its total after each step.
 */
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/ProfilesWindow/NumericFieldFormatter.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The two locales differ in their decimal separator: this one writes 12.5, the German one 12,5.
const QLocale point(QLocale::English, QLocale::UnitedStates);
const QLocale comma(QLocale::German, QLocale::Germany);

// One row of the table: the rule's label for failure messages, a function that makes the rule, the
// locale, the text and whether it is accepted.
struct Case {
    const char* rule;
    // A plain function pointer without parameters, so a rule that needs an argument gets a small
    // wrapper, as kbps() and mbps() below.
    NumericInputRule (*make)();
    bool isComma;
    QString text;
    bool accepted;
};

NumericInputRule kbps() {
    return NumericInputRule::bandwidth(BandwidthUnit::kbps);
}
NumericInputRule mbps() {
    return NumericInputRule::bandwidth(BandwidthUnit::mbps);
}

// Each rule in each kind of locale, with the texts a user may type or paste.
const Case cases[] = {
    {"delay", &NumericInputRule::delay, false, u""_qs, true},
    {"delay", &NumericInputRule::delay, false, u"0"_qs, true},
    {"delay", &NumericInputRule::delay, false, u"10000"_qs, true},
    {"delay", &NumericInputRule::delay, false, u"10001"_qs, false},
    {"delay", &NumericInputRule::delay, false, u"12."_qs, false},
    {"delay", &NumericInputRule::delay, true, u"12,"_qs, false},
    {"delay", &NumericInputRule::delay, false, u"-5"_qs, false},
    {"delay", &NumericInputRule::delay, false, u"1 000"_qs, false},
    {"delay", &NumericInputRule::delay, false, u"1,000"_qs, false},
    {"delay", &NumericInputRule::delay, false, u"\u0661\u0662"_qs, false}, // Arabic-Indic digits
    {"loss", &NumericInputRule::packetLoss, false, u"."_qs, true},
    {"loss", &NumericInputRule::packetLoss, false, u"12."_qs, true},
    {"loss", &NumericInputRule::packetLoss, false, u"12.34"_qs, true},
    {"loss", &NumericInputRule::packetLoss, false, u"12.345"_qs, false},
    {"loss", &NumericInputRule::packetLoss, false, u"1.2.3"_qs, false},
    {"loss", &NumericInputRule::packetLoss, false, u"12,5"_qs, false},
    {"loss", &NumericInputRule::packetLoss, true, u"12,5"_qs, true},
    {"loss", &NumericInputRule::packetLoss, true, u","_qs, true},
    {"loss", &NumericInputRule::packetLoss, true, u"12.5"_qs, false},
    {"loss", &NumericInputRule::packetLoss, true, u"12,345"_qs, false},
    {"loss", &NumericInputRule::packetLoss, false, u"100"_qs, true},
    {"loss", &NumericInputRule::packetLoss, false, u"100.01"_qs, false},
    {"loss", &NumericInputRule::packetLoss, false, u"1000"_qs, false},
    {"loss", &NumericInputRule::packetLoss, true, u"100,"_qs, true},
    {"loss", &NumericInputRule::packetLoss, false, u"5a"_qs, false},
    {"loss", &NumericInputRule::packetLoss, false, u"+5"_qs, false},
    {"kbps", &kbps, false, u"2000000"_qs, true},
    {"kbps", &kbps, false, u"2000000.01"_qs, false},
    {"kbps", &kbps, true, u"1999999,99"_qs, true},
    {"mbps", &mbps, false, u"2000"_qs, true},
    {"mbps", &mbps, false, u"2001"_qs, false},
    {"mbps", &mbps, true, u"2000,00"_qs, true},
    {"mbps", &mbps, true, u"0,5"_qs, true},
    {"mbps", &mbps, true, u"2.000"_qs, false}, // a German thousands separator
};

TEST(NumericFieldFormatterTests, AnswersAcceptableOrInvalidByTheRuleInTheLocale) {
    RecordingBeeper beeper;
    for (const Case& c : cases) {
        // A new formatter for each row, so no rule or locale carries over from the row before.
        NumericFieldFormatter formatter(c.make(), beeper, c.isComma ? comma : point);
        // validate() takes both arguments by reference and a QValidator may change them, so it
        // gets copies to compare with the row afterwards.
        QString text = c.text;
        int position = int(text.size());
        const QValidator::State state = formatter.validate(text, position);
        // Intermediate is not an expected answer: a half-typed number such as "12." or a lone "."
        // counts as Acceptable, so that typing can go on.
        EXPECT_EQ(state, c.accepted ? QValidator::Acceptable : QValidator::Invalid)
            << c.rule << (c.isComma ? " comma " : " point ") << c.text.toStdString();
        // Never rewritten, never moved.
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(position, c.text.size());
    }
    // Answering is not typing: only a refused edit of a field beeps.
    EXPECT_EQ(beeper.count, 0);
}

TEST(NumericFieldFormatterTests, ReadsTheCurrentLocaleAtEachTest) {
    RecordingBeeper beeper;
    // Built without a locale, so it has to follow QLocale's default, which the test changes
    // underneath it.
    NumericFieldFormatter formatter(NumericInputRule::packetLoss(), beeper);
    // A default-constructed QLocale copies the current default, which is put back at the end
    // because it is shared by the whole process. The checks in between are EXPECTs, so a failure
    // still reaches that line.
    const QLocale before;
    QLocale::setDefault(comma);
    QString text = u"2,5"_qs;
    int position = 0;
    EXPECT_EQ(formatter.validate(text, position), QValidator::Acceptable);
    QLocale::setDefault(point);
    // The same text and formatter as before: "2,5" turns invalid just because the default now uses
    // a point.
    EXPECT_EQ(formatter.validate(text, position), QValidator::Invalid);
    QLocale::setDefault(before);
}

class FormatterFieldTests : public ::testing::Test {
protected:
    // The formatter is attached before any key is sent, and the field is shown and focused so that
    // it takes keys as it would from a user.
    FormatterFieldTests() {
        formatter.attach(&field);
        field.show();
        field.setFocus();
    }

    void type(const QString& text) {
        // Moves the caret to the end without selecting, so the keys append to the text and do not
        // replace it.
        field.end(false);
        QTest::keyClicks(&field, text);
    }

    RecordingBeeper beeper;
    QLineEdit field;
    // The locale is fixed to the point, so the default of the machine does not matter. Declared
    // after the beeper it is built with.
    NumericFieldFormatter formatter{NumericInputRule::packetLoss(), beeper, point};
};

TEST_F(FormatterFieldTests, ARefusedKeystrokeBeepsAndLeavesTheText) {
    // Passes through 1, 12, 12., 12.3 and 12.34, each of which the rule has to accept for the next
    // key to work.
    type(u"12.34"_qs);
    EXPECT_EQ(field.text(), u"12.34"_qs);
    EXPECT_EQ(beeper.count, 0);
    // Would give 12.345, one decimal too many.
    type(u"5"_qs);
    EXPECT_EQ(field.text(), u"12.34"_qs);
    EXPECT_EQ(beeper.count, 1);
    // A second separator is refused as well, and adds its own beep.
    type(u"."_qs);
    EXPECT_EQ(beeper.count, 2);
    // Clearing the field is allowed, silently.
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(beeper.count, 2);
}

TEST_F(FormatterFieldTests, APasteOfForeignCharactersIsRefused) {
    type(u"5"_qs);
    for (const QString& pasted : {u"-1"_qs, u" 1"_qs, u"1,0"_qs, u"x"_qs}) {
        // insert() puts the whole string in at the caret and the result is tested as one text: "5"
        // and "-1" would give "5-1". As each is refused, the next one starts from "5" again.
        field.insert(pasted);
        EXPECT_EQ(field.text(), u"5"_qs) << pasted.toStdString();
    }
    EXPECT_EQ(beeper.count, 4);
}

TEST_F(FormatterFieldTests, AShownTextOverANewMaximumStaysUntilEdited) {
    // The fixture starts with the packet loss rule, which ends at 100, so the bandwidth rule is
    // set before 5000 is shown.
    formatter.setRule(NumericInputRule::bandwidth(BandwidthUnit::kbps));
    formatter.showText(&field, u"5000"_qs);
    // The Mbps rule ends at 2000, so the 5000 already shown is now too large, yet changing the
    // rule must not touch it.
    formatter.setRule(NumericInputRule::bandwidth(BandwidthUnit::mbps));
    EXPECT_EQ(field.text(), u"5000"_qs);
    EXPECT_EQ(beeper.count, 0);

    // Further typing is tested against the new maximum.
    type(u"0"_qs);
    EXPECT_EQ(field.text(), u"5000"_qs);
    EXPECT_EQ(beeper.count, 1);
    // Deleting leaves 500, which is within the maximum again and is accepted.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), u"500"_qs);

    // A text shown over the maximum is not tested, nor does it beep; typing after it is.
    formatter.showText(&field, u"9999"_qs);
    EXPECT_EQ(field.text(), u"9999"_qs);
    EXPECT_EQ(beeper.count, 1);
    // Would give 99999; the count goes from 1 to 2 for this key, not for the shown text.
    type(u"9"_qs);
    EXPECT_EQ(field.text(), u"9999"_qs);
    EXPECT_EQ(beeper.count, 2);
}

} // namespace
} // namespace nimbrel
