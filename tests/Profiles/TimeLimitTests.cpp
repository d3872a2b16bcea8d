/*
 * Checks how TimeLimit converts to and from plain numbers, its titles, its countdown text and its
 * stream form. Odd input has fixed results: an unknown number gives no value, or never when read
 * from a stream, and a past or undefined end date shows 0:00.
 */
#include "NimbrelCore/Profiles/TimeLimit.h"
#include "tests/support/TestSupport.h"

#include <QIODevice>

#include <limits>

using namespace nimbrel;

TEST(TimeLimit, RawValuesSecondsAndTitles) {
    EXPECT_EQ(timeLimitFromRawValue(0), TimeLimit::never);
    EXPECT_EQ(timeLimitFromRawValue(3600), TimeLimit::oneHour);
    for (const std::int64_t other : {45, -30, 7200, 120})
        EXPECT_FALSE(timeLimitFromRawValue(other)) << other;
    // The raw value of never is 0, but it has no seconds, so it cannot be mistaken for a limit of
    // zero seconds.
    EXPECT_FALSE(seconds(TimeLimit::never));
    EXPECT_EQ(seconds(TimeLimit::fiveMinutes), 300);
    EXPECT_EQ(title(TimeLimit::thirtySeconds), QStringLiteral("After 30 Seconds"));
    EXPECT_EQ(title(TimeLimit::oneHour), QStringLiteral("After 1 Hour"));
    EXPECT_EQ(allTimeLimits.size(), 7u);
    EXPECT_EQ(allTimeLimits.front(), TimeLimit::never);
}

TEST(TimeLimit, CountdownRoundsUpAndPicksThePatternOnTheRoundedValue) {
    const QLocale english(QStringLiteral("en_US"));
    const Date now{1000};
    struct Case {
        double remaining;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes first: 3599.5 becomes 3600 and therefore takes the pattern with hours, while
    // 3599 keeps the short one.
    const Case cases[] = {
        {0.2, "0:01"},     {0, "0:00"},       {-10, "0:00"},   {45, "0:45"},
        {59.01, "1:00"},   {245, "4:05"},     {3599, "59:59"}, {3599.5, "1:00:00"},
        {3723, "1:02:03"}, {5405, "1:30:05"}, {-inf, "0:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countdown(now.addingSeconds(c.remaining), now, english),
                  QString::fromUtf8(c.text))
            << c.remaining;
    }
    EXPECT_EQ(countdown(Date{std::numeric_limits<double>::quiet_NaN()}, now, english),
              QStringLiteral("0:00"));
}

TEST(TimeLimit, StreamsAsItsSecondsAndReadsUnknownNumbersAsNever) {
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << TimeLimit::fiveMinutes << qint64(45);
    }
    QDataStream in(bytes);
    // Both variables start at a value other than the expected one, so a read that assigns nothing
    // fails.
    TimeLimit first = TimeLimit::never;
    TimeLimit second = TimeLimit::oneHour;
    in >> first >> second;
    EXPECT_EQ(first, TimeLimit::fiveMinutes);
    EXPECT_EQ(second, TimeLimit::never);
}
