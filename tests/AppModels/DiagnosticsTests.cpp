/*
 * Pins the plain-text diagnostic report down to its exact wording, line order, spacing and
 * escapes, along with the helpers that format bit rates, direction summaries and the system
 * version. A test takes an Inputs value, changes the fields it is about, and compares either the
 * whole report or single lines picked by index. The first six lines have fixed places:
 * application, system, helper state, bundled build, running build, engine. The engine's detail
 * lines, the time limit, the last error and the logs follow when there is something to print, so a
 * new line near the top shifts the indices used below.
 */
#include "NimbrelCore/AppModels/Diagnostics.h"

#include "tests/support/TestSupport.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Direction = ConditioningConfiguration::Direction;
using Destinations = ConditioningConfiguration::Destinations;

// A fixed locale keeps digit grouping and decimal signs independent of the machine that runs the
// tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QUuid profileID = QUuid::fromString(u"5E1F3C2A-7B4D-4E8F-9A0B-1C2D3E4F5A6B"_qs);
// 2025-01-31T09:05:00Z and three quarters of a second.
const Date expiry = Date::fromUnixSeconds(1'738'314'300.75);

// The code hash has 64 digits, of which the report prints the first 12, 0123456789ab. The path in
// the last field does not show up in the expected text.
const HelperBuildIdentity hashed{
    u"1.0"_qs, u"1"_qs, u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_qs,
    u"/usr/libexec/nimbrel/com.ostrivane.nimbrel.helper"_qs};

// The download values print as 12 Mbps, 35 ms and 1.5% loss, while the default Direction prints as
// Unlimited with zero delay and loss. The 300 at the end does not produce a time limit line by
// itself; that line depends on Inputs::expiresAt.
ConditioningConfiguration configuration(Destinations destinations = Destinations::everything()) {
    return ConditioningConfiguration(profileID, Direction(12'000'000, 35, 1.5), Direction(), true,
                                     TrafficScope::ipv4Only, std::move(destinations), 300);
}

std::optional<QString> knownNames(const QUuid& id) {
    // For an id without a name the report falls back to printing the id itself.
    if (id == profileID)
        return u"Slow Café"_qs;
    return std::nullopt;
}

// The report with every input that a test does not name at a plain default.
struct Inputs {
    // Both identities start out equal and the engine starts out off, so the default report is
    // exactly six lines long and has no time limit, error or log part.
    HelperInstallState helperState = HelperInstallState::enabled;
    std::optional<HelperBuildIdentity> helperIdentity = hashed;
    std::optional<HelperBuildIdentity> expectedHelperIdentity = hashed;
    std::optional<EngineState> engineState = EngineState::off();
    std::optional<Date> expiresAt;
    std::optional<ConditioningFailure> lastError;
    Diagnostics::ProfileNameLookup profileName = knownNames;
    QStringList recentLog;
    QStringList helperLog;
    QLocale locale = english;

    // The running helper's identity is passed before the expected one, although the report prints
    // the expected one first, as the bundled build. Swapping the two arguments would still
    // compile, because they have the same type.
    QString report() const {
        return Diagnostics::report(u"1.2 (34)"_qs, u"6.1.0-18-amd64 (Debian GNU/Linux 12)"_qs,
                                   helperState, helperIdentity, expectedHelperIdentity, engineState,
                                   expiresAt, lastError, profileName, recentLog, helperLog, locale);
    }
    // Splitting keeps empty entries, so the blank lines before the log sections count and an index
    // here is the line's true position in the report.
    QStringList lines() const { return report().split(u'\n'); }
};

// Fills every optional part at once, which fixes the order of the sections and the single blank
// line before each log.
TEST(DiagnosticsTests, ReportOfAnActiveProfileWithEverything) {
    Inputs inputs;
    inputs.engineState =
        EngineState::active(configuration(Destinations({{{10, 0, 0, 0}, 8}, {{192, 168, 1, 0}, 24}},
                                                       8000, 8100, TransportProtocol::tcp)),
                            u"enp0s3"_qs);
    // The date carries an extra 0.75 seconds, yet 09:05:00Z is expected: the fraction is dropped,
    // not rounded up to 09:05:01.
    inputs.expiresAt = expiry;
    // The message contains double quotes, which must come out with a backslash in front because
    // the report prints the message as a quoted string.
    inputs.lastError = ConditioningFailure::engine(
        EngineError::verificationFailed(u"pf shows no \"nimbrel\" rules"_qs));
    // The second entry has spaces at both ends to show that log lines are copied without trimming.
    inputs.recentLog = {u"12:00:01 app notice: Activating profile"_qs, u"  kept as it is  "_qs};
    inputs.helperLog = {u"12:00:02 engine notice: Applied"_qs};

    EXPECT_EQ(inputs.report(),
              u"Nimbrel 1.2 (34)\n"
              u"Linux 6.1.0-18-amd64 (Debian GNU/Linux 12)\n"
              u"Helper: enabled\n"
              u"Helper build (bundled): 1.0 (1) 0123456789ab\n"
              u"Helper build (running): 1.0 (1) 0123456789ab\n"
              u"Engine: active on enp0s3, profile Slow Café\n"
              u"  Download: 12\u00A0Mbps \u00B7 35\u00A0ms \u00B7 1.5% loss\n"
              u"  Upload: Unlimited \u00B7 0\u00A0ms \u00B7 0% loss\n"
              u"  Local network traffic: shaped\n"
              u"  Traffic scope: ipv4\n"
              u"  Destinations: 2 address(es), port 8000\u20138100, tcp\n"
              u"Time limit: turns off at 2025-01-31T09:05:00Z\n"
              u"Last error: engine(NimbrelCore.EngineError.verificationFailed(\"pf shows no "
              u"\\\"nimbrel\\\" rules\"))\n"
              u"\n"
              u"App log:\n"
              u"12:00:01 app notice: Activating profile\n"
              u"  kept as it is  \n"
              u"\n"
              u"Helper log:\n"
              u"12:00:02 engine notice: Applied"_qs);
}

// A missing engine state also suppresses the time limit line, even though an expiry is set here.
// The lookup is empty too, which is accepted when there is no profile to name.
TEST(DiagnosticsTests, AbsentInputsPrintTheirFixedTextsAndEndWithoutALineFeed) {
    Inputs inputs;
    inputs.helperState = HelperInstallState::notFound;
    inputs.helperIdentity.reset();
    inputs.expectedHelperIdentity.reset();
    inputs.engineState.reset();
    inputs.expiresAt = expiry;
    inputs.profileName = nullptr;
    EXPECT_EQ(inputs.report(), u"Nimbrel 1.2 (34)\n"
                               u"Linux 6.1.0-18-amd64 (Debian GNU/Linux 12)\n"
                               u"Helper: notFound\n"
                               u"Helper build (bundled): unknown\n"
                               u"Helper build (running): no reply\n"
                               u"Engine: unknown (no reply from helper)"_qs);
}

TEST(DiagnosticsTests, HelperStatesPrintTheirCaseNames) {
    const std::pair<HelperInstallState, QString> cases[] = {
        {HelperInstallState::notRegistered, u"Helper: notRegistered"_qs},
        {HelperInstallState::requiresApproval, u"Helper: requiresApproval"_qs},
        {HelperInstallState::enabled, u"Helper: enabled"_qs},
        {HelperInstallState::notFound, u"Helper: notFound"_qs},
    };
    // The helper state is on line index 2, after the application and system lines.
    for (const auto& [state, line] : cases) {
        Inputs inputs;
        inputs.helperState = state;
        EXPECT_EQ(inputs.lines().at(2), line);
    }
}

TEST(DiagnosticsTests, IdentityWithoutCodeHashEndsAfterTheBuild) {
    Inputs inputs;
    // With the last two fields left at their defaults, the line must stop at the closing bracket
    // of the build number, with no trailing space where the hash would go.
    inputs.expectedHelperIdentity = HelperBuildIdentity{u"1.0"_qs, u"1"_qs, {}, {}};
    inputs.helperIdentity.reset();
    const QStringList lines = inputs.lines();
    EXPECT_EQ(lines.at(3), u"Helper build (bundled): 1.0 (1)"_qs);
    EXPECT_EQ(lines.at(4), u"Helper build (running): no reply"_qs);
}

TEST(DiagnosticsTests, EngineLinesFollowTheState) {
    // The step, status and message are each printed with a label. The quotes inside the message
    // are escaped once in the report, which takes three backslashes and a quote in the C++
    // literal.
    const EngineError failed =
        EngineError::commandFailed(u"enable pf"_qs, -1, u"could not run \"pfctl\""_qs);
    // Parsed from lower case but expected in upper case and without braces, since knownNames does
    // not know this id and the report prints it in the name's place.
    const QUuid unknownID = QUuid::fromString(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_qs);
    const std::pair<std::optional<EngineState>, QString> cases[] = {
        {std::nullopt, u"Engine: unknown (no reply from helper)"_qs},
        {EngineState::off(), u"Engine: off"_qs},
        {EngineState::waitingForNetwork(configuration()),
         u"Engine: waiting for network, profile Slow Café"_qs},
        {EngineState::indeterminate(failed),
         u"Engine: state unknown: commandFailed(step: \"enable pf\", status: -1, message: "
         u"\"could not run \\\"pfctl\\\"\")"_qs},
        {EngineState::waitingForNetwork(ConditioningConfiguration(
             unknownID, Direction(), Direction(), false, TrafficScope::ipv4AndIPv6,
             Destinations::everything(), std::nullopt)),
         u"Engine: waiting for network, profile 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_qs},
    };
    for (const auto& [state, line] : cases) {
        Inputs inputs;
        inputs.engineState = state;
        // Taking everything from line index 5 to the end also proves that nothing follows the
        // engine line. So a configuration that is still waiting for a network prints no download,
        // upload or scope lines.
        EXPECT_EQ(inputs.report().section(u'\n', 5), line);
    }
}

TEST(DiagnosticsTests, ActiveStateWithoutConditionsOrDestinationFilter) {
    Inputs inputs;
    inputs.engineState =
        EngineState::active(ConditioningConfiguration(profileID, Direction(), Direction(), false,
                                                      TrafficScope::ipv4AndIPv6,
                                                      Destinations::everything(), std::nullopt),
                            u"eth0"_qs);
    // The unfiltered destinations leave no line of their own, so the traffic scope ends the
    // report.
    EXPECT_EQ(inputs.report().section(u'\n', 5),
              u"Engine: active on eth0, profile Slow Café\n"
              u"  Download: Unlimited \u00B7 0\u00A0ms \u00B7 0% loss\n"
              u"  Upload: Unlimited \u00B7 0\u00A0ms \u00B7 0% loss\n"
              u"  Local network traffic: not shaped\n"
              u"  Traffic scope: all"_qs);
}

TEST(DiagnosticsTests, DestinationsLineOnlyForAFilterThatNarrowsTraffic) {
    // A protocol alone is enough to make a filter, and absent addresses and ports then print as
    // "any". Equal port bounds print as one number, 443, and an address range counts as one
    // address whatever its prefix length or family.
    const std::pair<Destinations, std::optional<QString>> cases[] = {
        {Destinations({}, std::nullopt, std::nullopt, TransportProtocol::all), std::nullopt},
        {Destinations({}, std::nullopt, std::nullopt, TransportProtocol::udp),
         u"  Destinations: any address, any port, udp"_qs},
        {Destinations({{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32}}, 443,
                      443, TransportProtocol::all),
         u"  Destinations: 1 address(es), port 443, all"_qs},
        // Destinations that do not make a filter (loopback) are not described.
        {Destinations({{{127, 0, 0, 0}, 8}}, std::nullopt, std::nullopt, TransportProtocol::tcp),
         std::nullopt},
    };
    for (const auto& [destinations, line] : cases) {
        Inputs inputs;
        inputs.engineState = EngineState::active(configuration(destinations), u"eth0"_qs);
        const QStringList lines = inputs.lines();
        // The scope is at index 9 after the engine line at 5, two directions at 6 and 7, and local
        // traffic at 8. The destinations line, if there is one, must come directly after it at
        // index 10.
        EXPECT_EQ(lines.at(9), u"  Traffic scope: ipv4"_qs);
        if (line) {
            // The size has to be asserted, because reading index 10 of a shorter list would abort
            // the test program instead of failing one test.
            ASSERT_EQ(lines.size(), 11);
            EXPECT_EQ(lines.at(10), *line);
        } else {
            EXPECT_EQ(lines.size(), 10);
        }
    }
}

TEST(DiagnosticsTests, TimeLimitLineOnlyWhileTheStateCarriesAConfiguration) {
    // Waiting for a network counts as carrying a configuration, so its time limit is shown just
    // like that of an active state.
    const std::pair<std::optional<EngineState>, bool> cases[] = {
        {EngineState::active(configuration(), u"eth0"_qs), true},
        {EngineState::waitingForNetwork(configuration()), true},
        {EngineState::off(), false},
        {EngineState::indeterminate(EngineError::verificationFailed(u"x"_qs)), false},
        {std::nullopt, false},
    };
    const QString line = u"Time limit: turns off at 2025-01-31T09:05:00Z"_qs;
    for (const auto& [state, shown] : cases) {
        Inputs inputs;
        inputs.engineState = state;
        inputs.expiresAt = expiry;
        // The first check looks for the line anywhere in the report, the second fixes its place at
        // the very end when there is neither an error nor a log.
        EXPECT_EQ(inputs.lines().contains(line), shown);
        EXPECT_EQ(inputs.lines().last() == line, shown);
    }
}

// The empty application log must leave out its heading as well, so the helper log follows the
// error after one blank line.
TEST(DiagnosticsTests, LastErrorWithoutLogsEndsTheReport) {
    Inputs inputs;
    inputs.lastError = ConditioningFailure::helperUnavailable(u"The helper didn’t respond."_qs);
    inputs.helperLog = {u"only the helper's"_qs};
    EXPECT_TRUE(inputs.report().endsWith(
        u"Engine: off\nLast error: helperUnavailable(\"The helper didn’t respond.\")\n\n"
        u"Helper log:\nonly the helper's"_qs));
}

TEST(DiagnosticsTests, BitRatesSwitchToMegabitsAtOneMillion) {
    // The unit is chosen from the raw rate before rounding: 999,999 is below one million, so it
    // prints as 1,000 Kbps and not as 1 Mbps. At most two decimals are kept, as in 1.23, and there
    // is no larger unit, so two billion gives 2,000 Mbps. German swaps the grouping and decimal
    // signs.
    const std::tuple<std::uint64_t, QLocale, QString> cases[] = {
        {999'999, english, u"1,000\u00A0Kbps"_qs},
        {1'000'000, english, u"1\u00A0Mbps"_qs},
        {1'500, english, u"1.5\u00A0Kbps"_qs},
        {8'000, english, u"8\u00A0Kbps"_qs},
        {2'000'000'000, english, u"2,000\u00A0Mbps"_qs},
        {1'234'567, english, u"1.23\u00A0Mbps"_qs},
        {1'500, QLocale(QLocale::German, QLocale::Germany), u"1,5\u00A0Kbps"_qs},
        {999'999, QLocale(QLocale::German, QLocale::Germany), u"1.000\u00A0Kbps"_qs},
    };
    for (const auto& [rate, locale, expected] : cases)
        EXPECT_EQ(Diagnostics::bitRateText(rate, locale), expected) << rate;
}

TEST(DiagnosticsTests, DirectionSummaryInTheGivenLocale) {
    // 0.125 is exact in binary and lies halfway between two results. Expecting 0.12 pins rounding
    // to the even digit, where rounding half up would give 0.13.
    EXPECT_EQ(summary(Direction(1'500, 10, 0.125), english),
              u"1.5\u00A0Kbps \u00B7 10\u00A0ms \u00B7 0.12% loss"_qs);
    EXPECT_EQ(summary(Direction(1'500, 10, 2.5), QLocale(QLocale::German, QLocale::Germany)),
              u"1,5\u00A0Kbps \u00B7 10\u00A0ms \u00B7 2,5% loss"_qs);
}

TEST(DiagnosticsTests, OperatingSystemVersionNamesTheKernelAndTheDistribution) {
    // The text depends on the machine, so both ends are compared with what Qt reports. The shape
    // is the kernel version followed by the distribution in brackets, as in the literal used by
    // Inputs::report.
    const QString version = Diagnostics::operatingSystemVersion();
    EXPECT_TRUE(version.startsWith(QSysInfo::kernelVersion() + u" ("_qs)) << version.toStdString();
    EXPECT_TRUE(version.endsWith(QSysInfo::prettyProductName() + u')')) << version.toStdString();
}

} // namespace
} // namespace nimbrel
