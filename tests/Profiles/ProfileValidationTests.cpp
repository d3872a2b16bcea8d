/*
 * Checks which profiles ProfileValidation::issues() accepts, what it reports and in which order,
 * and how names are normalized and fields compared. The issue tests start from validProfile(),
 * which has no issues, so whatever is reported comes from the fields a test changes. Results are
 * compared as whole lists, so a missing, extra or misplaced issue is a failure.
 */
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <QHash>

#include <cmath>
#include <limits>

using namespace nimbrel;

namespace {

const auto down = LinkDirection::downlink;
const auto up = LinkDirection::uplink;

// Must stay free of issues, or the expected lists of the other tests would no longer match.
Profile validProfile() {
    Profile profile;
    profile.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    profile.name = QStringLiteral("Office");
    return profile;
}

// Dereferences the parse result unchecked, so it is meant for literals that are known to be valid.
IPNetwork network(const char* text) {
    return *IPNetwork::parse(QString::fromUtf8(text));
}

// n distinct IPv4 host networks 10.x.y.1, none loopback.
std::vector<IPNetwork> distinctNetworks(int count) {
    std::vector<IPNetwork> networks;
    // The index is split over the second and third bytes: 299 gives 10.1.43.1. The networks are
    // distinct up to a count of 65,536, after which the second byte wraps.
    for (int i = 0; i < count; ++i) {
        networks.push_back(
            *IPNetwork::fromBytes({10, std::uint8_t(i / 256), std::uint8_t(i % 256), 1}, 32));
    }
    return networks;
}

} // namespace

TEST(ProfileValidation, ValidProfileHasNoIssues) {
    EXPECT_TRUE(ProfileValidation::issues(validProfile()).empty());
}

// Blanks at the ends do not count, not even the no-break space: 64 letters with two blanks on each
// side are valid. Length is counted in characters as a reader sees them, so 64 accented letters
// pass although they take 128 UTF-16 units.
TEST(ProfileValidation, NameIsTrimmedAndCountedInUserPerceivedCharacters) {
    const QString empty = QStringLiteral("Enter a name for the profile.");
    const QString tooLong = QStringLiteral("Use a name with 64 characters or fewer.");
    const QString accented = QStringLiteral("e\u0301"); // one character, two code points
    struct Case {
        QString name;
        QString message; // empty: valid
    };
    const Case cases[] = {
        {QString(), empty},
        {QStringLiteral(" \t\n\u00A0 "), empty},
        {QStringLiteral("  ") + QString(64, u'x') + QStringLiteral(" \n"), QString()},
        {QString(65, u'x'), tooLong},
        {accented.repeated(64), QString()},
        {accented.repeated(65), tooLong},
    };
    for (const auto& c : cases) {
        Profile profile = validProfile();
        profile.name = c.name;
        const auto issues = ProfileValidation::issues(profile);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(issues.empty()) << c.name.toStdString();
        } else {
            EXPECT_EQ(issues, (std::vector<ValidationIssue>{{ProfileField::name(), c.message}}))
                << c.name.toStdString();
        }
    }
    // Validation reports; it does not trim what is stored.
    Profile padded = validProfile();
    padded.name = QStringLiteral(" Office ");
    EXPECT_TRUE(ProfileValidation::issues(padded).empty());
}

// Breaks one field in each of four places. The order is that of the fields, not of severity, and
// callers that show only the first issue depend on it.
TEST(ProfileValidation, ReportsIssuesInFieldOrder) {
    Profile profile = validProfile();
    profile.name = QString();
    profile.downlink.bandwidth = Bandwidth{1, BandwidthUnit::kbps};
    profile.uplink.delayMilliseconds = 20'000;
    // 300 networks are 44 too many, yet give one issue for the list and not one for each surplus
    // network.
    profile.destinations.networks = distinctNetworks(300);
    const std::vector<ValidationIssue> expected{
        {ProfileField::name(), QStringLiteral("Enter a name for the profile.")},
        {ProfileField::bandwidth(down),
         QStringLiteral("Download bandwidth must be between 8\u00A0Kbps and 2,000\u00A0Mbps.")},
        {ProfileField::delay(up),
         QStringLiteral("Upload delay must be between 0 and 10,000\u00A0ms.")},
        {ProfileField::destinations(), QStringLiteral("Use 256 destinations or fewer.")},
    };
    EXPECT_EQ(ProfileValidation::issues(profile), expected);
}

// The limits themselves are valid: 8 Kbps and 2000 Mbps, 0 and 10,000 ms, 0 and 100%. NaN compares
// false with everything, so a check of the form "below the minimum or above the maximum" would let
// it through. -0.0 equals 0 and is valid.
TEST(ProfileValidation, ChecksEachDirectionInclusiveOfItsBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<Bandwidth> bandwidth;
        std::int64_t delay;
        double loss;
        std::vector<ProfileField> fields; // of the issues, for both directions
    };
    const auto kbps = [](double value) { return Bandwidth{value, BandwidthUnit::kbps}; };
    const auto mbps = [](double value) { return Bandwidth{value, BandwidthUnit::mbps}; };
    const auto bandwidth = ProfileField::bandwidth(down);
    const auto delay = ProfileField::delay(down);
    const auto loss = ProfileField::packetLoss(down);
    const Case cases[] = {
        {std::nullopt, 0, 0, {}},
        {kbps(8), 10'000, 100, {}},
        {mbps(2000), 0, -0.0, {}},
        {kbps(7.9996), 0, 0, {bandwidth}}, // rounds to 8,000 bit/s but is below it
        {mbps(2000.001), 0, 0, {bandwidth}},
        {kbps(0), 0, 0, {bandwidth}},
        {kbps(-8), 0, 0, {bandwidth}},
        {kbps(nan), 0, 0, {bandwidth}},
        {mbps(infinity), 0, 0, {bandwidth}},
        {mbps(1e300), 0, 0, {bandwidth}}, // the product overflows to infinity
        {std::nullopt, -1, 0, {delay}},
        {std::nullopt, 10'001, 0, {delay}},
        {std::nullopt, 0, -0.01, {loss}},
        {std::nullopt, 0, 100.01, {loss}},
        {std::nullopt, 0, nan, {loss}},
        {std::nullopt, 0, -infinity, {loss}},
        {kbps(1), -1, 101, {bandwidth, delay, loss}},
    };
    for (const auto& c : cases) {
        Profile profile = validProfile();
        profile.downlink = {c.bandwidth, c.delay, c.loss};
        // Only the fields are collected, because the wording is covered by other tests. The last
        // row breaks all three limits and so also fixes their order within a direction.
        std::vector<ProfileField> fields;
        for (const auto& issue : ProfileValidation::issues(profile))
            fields.push_back(issue.field);
        EXPECT_EQ(fields, c.fields)
            << (c.bandwidth ? c.bandwidth->value : -1) << " " << c.delay << " " << c.loss;
    }
}

// All three uplink values are out of range, so each message must say "Upload". The messages give
// the allowed range and not the value that was entered.
TEST(ProfileValidation, NamesTheDirectionInItsMessages) {
    Profile profile = validProfile();
    profile.uplink = {Bandwidth{3000, BandwidthUnit::mbps}, -5, 200};
    const std::vector<ValidationIssue> expected{
        {ProfileField::bandwidth(up),
         QStringLiteral("Upload bandwidth must be between 8\u00A0Kbps and 2,000\u00A0Mbps.")},
        {ProfileField::delay(up),
         QStringLiteral("Upload delay must be between 0 and 10,000\u00A0ms.")},
        {ProfileField::packetLoss(up),
         QStringLiteral("Upload packet loss must be between 0 and 100%.")},
    };
    EXPECT_EQ(ProfileValidation::issues(profile), expected);
}

// Up to three issues can come from one list: too many networks, a loopback address, and no network
// that fits the scope. They are reported in that order and all under the destinations field.
TEST(ProfileValidation, ChecksDestinationsCountFirstLoopbackAndScope) {
    const QString ipv4Scope =
        QStringLiteral("Add an IPv4 destination, or change the traffic scope to include IPv6.");
    const QString ipv6Scope =
        QStringLiteral("Add an IPv6 destination, or change the traffic scope to include IPv4.");
    const QString loopback =
        QStringLiteral("Traffic to \u201C127.0.0.1\u201D stays on this computer and can\u2019t be "
                       "conditioned.");
    struct Case {
        std::vector<IPNetwork> networks;
        TrafficScope scope;
        std::vector<QString> messages;
    };
    // 256 networks are allowed, so the inserted one makes 257 and triggers the count issue. It
    // sits in the middle of the list, which shows that loopback is still looked for there when the
    // count is already too high.
    auto manyWithLoopback = distinctNetworks(256);
    manyWithLoopback.insert(manyWithLoopback.begin() + 100, network("127.0.0.1"));
    const Case cases[] = {
        {{network("127.0.0.1"), network("::1")}, TrafficScope::ipv4AndIPv6, {loopback}},
        {{network("::1"), network("127.0.0.1")},
         TrafficScope::ipv4AndIPv6,
         {QStringLiteral("Traffic to \u201C::1\u201D stays on this computer and can\u2019t be "
                         "conditioned.")}},
        {manyWithLoopback,
         TrafficScope::ipv4AndIPv6,
         {QStringLiteral("Use 256 destinations or fewer."), loopback}},
        {distinctNetworks(256), TrafficScope::ipv4AndIPv6, {}},
        {{network("2001:db8::/32"), network("10.0.0.0/8")}, TrafficScope::ipv4Only, {}},
        {{network("2001:db8::/32")}, TrafficScope::ipv4Only, {ipv4Scope}},
        {{network("10.0.0.0/8")}, TrafficScope::ipv6Only, {ipv6Scope}},
        {{}, TrafficScope::ipv6Only, {}},
        {{}, TrafficScope::ipv4Only, {}},
        {{network("127.0.0.1")}, TrafficScope::ipv6Only, {loopback, ipv6Scope}},
    };
    for (const auto& c : cases) {
        Profile profile = validProfile();
        profile.destinations.networks = c.networks;
        profile.trafficScope = c.scope;
        std::vector<ValidationIssue> expected;
        for (const auto& message : c.messages)
            expected.push_back({ProfileField::destinations(), message});
        EXPECT_EQ(ProfileValidation::issues(profile), expected)
            << c.networks.size() << " networks, scope " << rawValue(c.scope).toStdString();
    }
}

// Each of these is set to a value far from its default, such as 10,000 characters of notes and the
// full port range, and none may produce an issue.
TEST(ProfileValidation, IgnoresPortsNotesAndTransport) {
    Profile profile = validProfile();
    profile.notes = QString(10'000, u'n');
    profile.shapesLocalTraffic = true;
    profile.destinations.ports = PortRange::make(1, 65535);
    profile.destinations.transport = TransportProtocol::udp;
    EXPECT_TRUE(ProfileValidation::issues(profile).empty());
}

TEST(ProfileValidation, NormalizedNameIgnoresCaseAccentsWidthAndBlanks) {
    // The key is computed rather than written out, so the test does not fix its form, only which
    // names share it.
    const QString key = ProfileValidation::normalizedName(u"Cafe");
    const QString variants[] = {
        QStringLiteral("  Caf\u00E9 \n"), QStringLiteral("CAFE"), QStringLiteral("cafe\u0301"),
        QStringLiteral("\uFF23\uFF41\uFF46\uFF45"), // full-width
    };
    for (const auto& variant : variants)
        EXPECT_EQ(ProfileValidation::normalizedName(variant), key) << variant.toStdString();
    // A shorter name must differ, and so must one with a blank inside: only blanks at the ends are
    // ignored.
    EXPECT_NE(ProfileValidation::normalizedName(u"Caf"), key);
    EXPECT_NE(ProfileValidation::normalizedName(u"Ca fe"), key);
}

TEST(ProfileField, EqualsAndHashesByCaseAndDirection) {
    const ProfileField fields[] = {
        ProfileField::name(),         ProfileField::bandwidth(down), ProfileField::bandwidth(up),
        ProfileField::delay(down),    ProfileField::delay(up),       ProfileField::packetLoss(down),
        ProfileField::packetLoss(up), ProfileField::destinations(),  ProfileField::port(),
    };
    QHash<ProfileField, int> byField;
    // Compares each field with each other one, so the same case in two directions, such as delay
    // down and delay up, must be unequal.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        for (std::size_t j = 0; j < std::size(fields); ++j)
            EXPECT_EQ(fields[i] == fields[j], i == j) << i << " " << j;
        // Inserting an equal key would replace the earlier entry, so the size check below fails if
        // two fields are taken for the same one.
        byField.insert(fields[i], int(i));
    }
    ASSERT_EQ(byField.size(), qsizetype(std::size(fields)));
    // Counting from 0, the uplink delay is entry 4 of the array. The lookup uses a newly made key,
    // so it needs hash and equality to agree.
    EXPECT_EQ(byField.value(ProfileField::delay(up)), 4);
    EXPECT_EQ(qHash(ProfileField::packetLoss(up)), qHash(ProfileField::packetLoss(up)));
    EXPECT_EQ(ProfileField::delay(up).direction(), up);
    // A field that belongs to no direction must give no value rather than one of the two.
    EXPECT_EQ(ProfileField::port().direction(), std::nullopt);
}
