/*
 * Pins down the text helpers and the locale-aware number formatting and parsing. The text tests
 * cover which characters count as white space, how user-perceived characters are counted and cut,
 * and which spellings share a fold key. The number tests mostly run tables of value, locale and
 * expected text. Two of them go through their table twice, since formatters are kept between calls
 * and one must not pass its settings on to the next.
 */
#include "NimbrelCore/Support/NumberFormat.h"
#include "NimbrelCore/Support/Text.h"
#include "tests/support/TestSupport.h"

#include <functional>

using namespace nimbrel;

TEST(Text, TrimsWhitespaceAndNewlinesOrOnlySpacesAndTabs) {
    // The ends mix a no-break space, tab, line feed, carriage return, line separator and next-line
    // character. The single space between x and y must survive.
    const QString padded = QStringLiteral("\u00A0\t\n x y \r\n\u2028\u0085");
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(padded), QStringLiteral("x y"));
    // The no-break space and the ideographic space U+3000 count as spaces here too, not just the
    // ASCII one.
    EXPECT_EQ(text::trimmedSpacesAndTabs(QStringLiteral(" \t\u00A0 12 \u3000")),
              QStringLiteral("12"));
    // A line break is not a space: it stays, and so does what lies inside it.
    EXPECT_EQ(text::trimmedSpacesAndTabs(QStringLiteral(" 12\n ")), QStringLiteral("12\n"));
}

TEST(Text, WhitespaceAndNewlinesAmongAsciiAreTheSpaceAndTabToCarriageReturn) {
    for (char16_t c = 0; c < 0x80; ++c) {
        // The range covers tab, line feed, vertical tab, form feed and carriage return. Other
        // control characters, such as U+001F, must give false.
        const bool expected = c == u' ' || (c >= u'\t' && c <= u'\r');
        EXPECT_EQ(text::isWhitespaceOrNewline(c), expected) << int(c);
    }
    for (const char16_t c : {u'\u0085', u'\u00A0', u'\u2028', u'\u2029', u'\u3000'})
        EXPECT_TRUE(text::isWhitespaceOrNewline(c)) << int(c);
    // U+200B and U+FEFF are invisible and have "space" in their Unicode names, yet they are format
    // characters and not white space, so trimming must leave them.
    for (const char16_t c : {u'\u0080', u'\u00AD', u'\u200B', u'\uFEFF'})
        EXPECT_FALSE(text::isWhitespaceOrNewline(c)) << int(c);
}

TEST(Text, CountsAndCutsUserPerceivedCharacters) {
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");         // one flag, 4 code units
    const QString accented = QStringLiteral("e\u0301");                  // é as two code points
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469"); // joined emoji
    // The text has 4 + 2 + 5 + 1 = 12 code units but only 4 characters, so size() would be the
    // wrong measure.
    EXPECT_EQ(text::graphemeCount(flag + accented + family + u'x'), 4);
    EXPECT_EQ(text::graphemeCount(QString()), 0);
    // Two characters are six code units here. Cutting after two code units would instead keep only
    // half of the flag.
    EXPECT_EQ(text::graphemePrefix(flag + accented + u'x', 2), flag + accented);
    // A limit beyond the end gives the whole text.
    EXPECT_EQ(text::graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(text::graphemes(accented + u'x'), (QStringList{accented, QStringLiteral("x")}));
}

// Plain ASCII is counted a code unit a character; anything next to it that joins (a combining
// mark, a joiner, a line break's two halves) still counts as one with it.
TEST(Text, CountsCharactersOfAsciiAndOfWhatJoinsIt) {
    // The joining cases differ in where the join falls. "Cafe" plus an accent is 5 code units and
    // 4 characters, a joiner at the very end adds nothing to the x before it, and a thumb with its
    // skin tone is one character after the five of "Link ". The two Hangul letters also form one,
    // so that row is 1 + 4 = 5. Tab and U+007F join nothing and count singly.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QStringLiteral(" Branch office ~ link 7!"), 24},
        {QStringLiteral("Cafe\u0301"), 4},
        {QStringLiteral("a\u0308b"), 2},
        {QStringLiteral("x\u200D"), 1},
        {QStringLiteral("Link \U0001F44D\U0001F3FD"), 6},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("a\tb\u007F"), 4},
        {QStringLiteral("\u1100\u1161 and"), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::graphemeCount(c.text), c.count) << qPrintable(c.text);
}

TEST(Text, FoldKeyIgnoresCaseDiacriticsAndWidth) {
    const QString key = text::foldKey(QStringLiteral("Cafe"));
    EXPECT_EQ(text::foldKey(QStringLiteral("CAFÉ")), key);
    EXPECT_EQ(text::foldKey(QStringLiteral("cafe\u0301")), key);
    EXPECT_EQ(text::foldKey(QStringLiteral("\uFF23\uFF41\uFF46\uFF45")), key); // full-width
    EXPECT_NE(text::foldKey(QStringLiteral("Cafe 2")), key);
    // Lower-casing alone would keep ß apart from "ss"; the two match only because folding expands
    // ß to two letters.
    EXPECT_EQ(text::foldKey(QStringLiteral("Straße")), text::foldKey(QStringLiteral("STRASSE")));
}

TEST(NumberFormat, UpToTwoFractionDigitsRoundsTiesToEven) {
    const QLocale en(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    struct Case {
        double value;
        const QLocale* locale;
        numbers::Grouping grouping;
        const char16_t* text;
    };
    // 0.125 is exact in binary and so a true tie between 0.12 and 0.13; the even digit 2 wins.
    // 0.135 goes up to 0.14. Two is only the upper limit: 1.6 gets no padding, and 0.001 rounds to
    // a bare "0" without a separator.
    const Case cases[] = {
        {12, &en, numbers::Grouping::none, u"12"},
        {1.6, &en, numbers::Grouping::none, u"1.6"},
        {1.234, &en, numbers::Grouping::none, u"1.23"},
        {0.125, &en, numbers::Grouping::none, u"0.12"},
        {0.135, &en, numbers::Grouping::none, u"0.14"},
        {0.001, &en, numbers::Grouping::none, u"0"},
        {2000, &en, numbers::Grouping::none, u"2000"},
        {2000, &en, numbers::Grouping::locale, u"2,000"},
        {1.5, &de, numbers::Grouping::none, u"1,5"},
        {2000.5, &de, numbers::Grouping::locale, u"2.000,5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbers::upToTwoFractionDigits(c.value, *c.locale, c.grouping),
                  QString::fromUtf16(c.text))
            << c.value;
    }
}

TEST(NumberFormat, EachLocaleAndFormKeepsItsOwnFormatterWhenUsedInTurn) {
    const QLocale en(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    using numbers::Grouping;
    struct Case {
        std::function<QString()> format;
        const char16_t* text;
    };
    // The two numbers after the locale are the least and most fraction digits: 1234.5 with 0 and 2
    // keeps one digit, with 2 and 2 it is padded to "1234,50".
    const Case cases[] = {
        {[&] { return numbers::decimal(1234.5, en, 0, 2, Grouping::locale); }, u"1,234.5"},
        {[&] { return numbers::decimal(1234.5, de, 0, 2, Grouping::locale); }, u"1.234,5"},
        {[&] { return numbers::decimal(1234.5, de, 2, 2, Grouping::none); }, u"1234,50"},
        {[&] { return numbers::decimal(0.125, en, 1, 1, Grouping::none); }, u"0.1"},
        {[&] { return numbers::integer(12345, en, Grouping::locale); }, u"12,345"},
        {[&] { return numbers::integer(12345, de, Grouping::locale); }, u"12.345"},
        {[&] { return numbers::integer(12345, en, Grouping::none); }, u"12345"},
        {[&] { return numbers::integer(-7, QLocale::c(), Grouping::none); }, u"-7"},
    };
    // Twice round: the second time each form is one made before.
    for (int round = 0; round < 2; ++round) {
        // Neighbouring rows differ in locale, digits or grouping, so a formatter reused with the
        // settings of the row before would show up as a wrong text.
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(cases[i].format(), QString::fromUtf16(cases[i].text)) << i << " " << round;
    }
}

TEST(NumberFormat, EachKindOfNumberKeepsItsOwnSettings) {
    // Formatters are kept between calls: numbers of different settings, asked for in turns
    // and twice over, each come out as their own settings say.
    const QLocale en(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    using numbers::Grouping;
    // 2.5 without fraction digits gives "2" and 1.25 with one gives "1.2": both are exact ties, so
    // the round-to-even rule must hold for these formatters too.
    const std::pair<std::function<QString()>, const char16_t*> cases[] = {
        {[&] { return numbers::decimal(2000, en, 2, 2, Grouping::none); }, u"2000.00"},
        {[&] { return numbers::decimal(2000, en, 0, 2, Grouping::locale); }, u"2,000"},
        {[&] { return numbers::integer(2000, en, Grouping::locale); }, u"2,000"},
        {[&] { return numbers::integer(2000, en, Grouping::none); }, u"2000"},
        {[&] { return numbers::integer(2000, de, Grouping::locale); }, u"2.000"},
        {[&] { return numbers::decimal(2.5, de, 0, 0, Grouping::none); }, u"2"},
        {[&] { return numbers::decimal(1.25, de, 1, 1, Grouping::none); }, u"1,2"},
        {[&] { return numbers::decimal(1.25, en, 1, 1, Grouping::none); }, u"1.2"},
        {[&] { return numbers::decimal(1.5, en, 0, 2, Grouping::none); }, u"1.5"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [format, text] : cases)
            EXPECT_EQ(format(), QString::fromUtf16(text)) << "round " << round;
    }
}

TEST(NumberFormat, DurationsUseMinutesOrHours) {
    const QLocale en(QStringLiteral("en_US"));
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // 3599 is the last value without hours. From 3600 on the minutes are padded to two digits, as
    // in 3723 = 3600 + 2 * 60 + 3, "1:02:03". A negative duration is shown as zero.
    const Case cases[] = {{0, "0:00"},       {45, "0:45"},      {245, "4:05"},     {3599, "59:59"},
                          {3600, "1:00:00"}, {5405, "1:30:05"}, {3723, "1:02:03"}, {-5, "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(numbers::duration(c.seconds, en), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(NumberFormat, TimeOfDayUsesTheLocaleStandardStyle) {
    const QString text =
        numbers::timeOfDay(978307200.0 + 15 * 3600 + 4 * 60 + 5, QLocale(QStringLiteral("en_US")));
    // The start value is midnight UTC on 1 January 2001, and the expected text is the UTC time of
    // day. The character before PM is a narrow no-break space, U+202F; an ordinary space would not
    // match.
    EXPECT_EQ(text, QStringLiteral("3:04:05\u202FPM"));
}

TEST(NumberFormat, ShortTimeOfDayLeavesOutTheSeconds) {
    const double time = 978307200.0 + 15 * 3600 + 4 * 60 + 5;
    EXPECT_EQ(numbers::shortTimeOfDay(time, QLocale(QStringLiteral("en_US"))),
              QStringLiteral("3:04\u202FPM"));
    // The German style uses the 24-hour clock, so the same moment has no day-period suffix.
    EXPECT_EQ(numbers::shortTimeOfDay(time, QLocale(QStringLiteral("de_DE"))),
              QStringLiteral("15:04"));
}

TEST(NumberFormat, ParsesLocaleDecimalsOnlyWhenTheWholeTextIsRead) {
    const QLocale en(QStringLiteral("en_US"));
    const QLocale de(QStringLiteral("de_DE"));
    struct Case {
        const char16_t* text;
        const QLocale* locale;
        std::optional<double> value;
    };
    // The same text can be valid in one locale and not in another. "1,000" is a grouped thousand
    // in English, but "1,5" is refused there, since a lone digit after the comma is no group;
    // "1.5" fails in German likewise. Units, a second separator or a bare sign refuse the whole
    // text instead of giving the number read so far. NaN and infinity are refused as well, so a
    // result is a finite number.
    const Case cases[] = {
        {u"1.5", &en, 1.5},
        {u"1,5", &de, 1.5},
        {u"1,000", &en, 1000},
        {u"2.000,5", &de, 2000.5},
        {u"-0.125", &en, -0.125},
        {u".5", &en, 0.5},
        {u"0", &en, 0},
        {u"1,5", &en, std::nullopt},
        {u"1.5", &de, std::nullopt},
        {u"12abc", &en, std::nullopt},
        {u"12 ms", &en, std::nullopt},
        {u"1.2.3", &en, std::nullopt},
        {u"", &en, std::nullopt},
        {u"-", &en, std::nullopt},
        {u"NaN", &en, std::nullopt},
        {u"\u221E", &en, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        // Comparing the optionals covers both outcomes at once: an empty one equals only another
        // empty one, so a refused text cannot pass as 0.
        EXPECT_EQ(numbers::parseDecimal(text, *c.locale), c.value)
            << text.toStdString() << " in " << c.locale->name().toStdString();
    }
}

TEST(NumberFormat, DecimalSeparatorOfTheLocale) {
    EXPECT_EQ(numbers::decimalSeparator(QLocale(QStringLiteral("en_US"))), QStringLiteral("."));
    EXPECT_EQ(numbers::decimalSeparator(QLocale(QStringLiteral("de_DE"))), QStringLiteral(","));
    // The C locale is checked as well because it belongs to no country, yet must still give a
    // separator.
    EXPECT_EQ(numbers::decimalSeparator(QLocale::c()), QStringLiteral("."));
}
