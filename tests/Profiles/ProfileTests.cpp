/*
 * Checks the values a profile is made of: its one-line summary, the conversion of a bandwidth to
 * bits per second, equality and hashing, derived values and the JSON form. The tests mostly start
 * from plainProfile() and change just the fields under test, so a failure points to those fields.
 * The tables send each row through the same assertions. The only shared object is a constant
 * locale, so the tests can run in any order.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace nimbrel;

namespace {

// Fixed, so that the expected summaries do not depend on the locale of the machine that runs the
// tests.
const QLocale english(QStringLiteral("en_US"));

// The id is a constant because the JSON test compares it as part of the exact bytes. Everything
// not set here keeps its default.
Profile plainProfile() {
    Profile profile;
    profile.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    profile.name = QStringLiteral("Test");
    return profile;
}

// Returns an optional so that a table row can hold either this or {} for no bandwidth limit.
std::optional<Bandwidth> mbps(double value) {
    return Bandwidth{value, BandwidthUnit::mbps};
}
std::optional<Bandwidth> kbps(double value) {
    return Bandwidth{value, BandwidthUnit::kbps};
}

} // namespace

// The rows pin how two directions are joined. Equal values are written once (10 and 10 give "10
// Mbps"), a shared unit is written once at the end ("12 / 5 Mbps"), and different units are both
// written. If just one direction is limited, the other reads "Unlimited", while an absent delay
// reads 0.
TEST(Profile, SummaryCombinesBandwidthDelayLossAndFilter) {
    struct Case {
        std::optional<Bandwidth> downBandwidth, upBandwidth;
        std::int64_t downDelay, upDelay;
        double downLoss, upLoss;
        std::vector<const char*> networks;
        std::optional<PortRange> ports;
        TransportProtocol transport;
        TrafficScope scope;
        const char16_t* summary;
    };
    const auto all = TransportProtocol::all;
    const auto both = TrafficScope::ipv4AndIPv6;
    // Rounding happens after the decision to show a part: a loss of 0.001 is still a condition,
    // yet prints as "0% loss". Bandwidth keeps at most two decimals here (1.234 gives 1.23) and no
    // group separator (2000), whereas loss has one (2,000). A single network is named, two are
    // counted.
    const Case cases[] = {
        {{}, {}, 0, 0, 0, 0, {}, {}, all, both, u"No conditions"},
        {mbps(12), mbps(5), 35, 35, 0, 0, {}, {}, all, both, u"12 / 5\u00A0Mbps \u00B7 35\u00A0ms"},
        {mbps(1.6), kbps(768), 0, 0, 0, 0, {}, {}, all, both, u"1.6\u00A0Mbps / 768\u00A0Kbps"},
        {{}, mbps(2), 0, 0, 0, 0, {}, {}, all, both, u"Unlimited / 2\u00A0Mbps"},
        {mbps(10), mbps(10), 0, 0, 0, 0, {}, {}, all, both, u"10\u00A0Mbps"},
        {mbps(2000), mbps(1.234), 0, 0, 0, 0, {}, {}, all, both, u"2000 / 1.23\u00A0Mbps"},
        {{}, {}, 0, 120, 0, 0, {}, {}, all, both, u"0 / 120\u00A0ms"},
        {{}, {}, 0, 0, 0.001, 0, {}, {}, all, both, u"0% loss"},
        {{}, {}, 0, 0, 1, 0.5, {}, {}, all, both, u"1 / 0.5% loss"},
        {{}, {}, 0, 0, 2000, 2000, {}, {}, all, both, u"2,000% loss"},
        {{}, {}, 0, 0, 0, 0, {}, PortRange::make(443), all, both, u"No conditions \u00B7 Port 443"},
        {{},
         {},
         0,
         0,
         100,
         100,
         {"10.0.0.0/8"},
         PortRange::make(443),
         TransportProtocol::tcp,
         TrafficScope::ipv4Only,
         u"100% loss \u00B7 10.0.0.0/8 \u00B7 TCP 443 \u00B7 IPv4 only"},
        {{},
         {},
         0,
         0,
         0,
         0,
         {"10.0.0.0/8", "::1"},
         {},
         TransportProtocol::udp,
         TrafficScope::ipv6Only,
         u"No conditions \u00B7 2 destinations \u00B7 UDP \u00B7 IPv6 only"},
    };
    for (const auto& c : cases) {
        Profile profile = plainProfile();
        profile.downlink = {c.downBandwidth, c.downDelay, c.downLoss};
        profile.uplink = {c.upBandwidth, c.upDelay, c.upLoss};
        // The parse result is dereferenced unchecked, so each network text in the table has to be
        // valid.
        for (const char* text : c.networks)
            profile.destinations.networks.push_back(*IPNetwork::parse(QString::fromUtf8(text)));
        profile.destinations.ports = c.ports;
        profile.destinations.transport = c.transport;
        profile.trafficScope = c.scope;
        EXPECT_EQ(profile.summary(english), QString::fromUtf16(c.summary));
    }
}

// Both the bandwidth and the loss must use the locale's comma. The 2000 Kbps stay as entered and
// are not turned into 2 Mbps, and the equal losses collapse into one.
TEST(Profile, SummaryFollowsTheLocaleDecimalSeparator) {
    Profile profile = plainProfile();
    profile.downlink = {mbps(1.5), 0, 2.5};
    profile.uplink = {kbps(2000), 0, 2.5};
    EXPECT_EQ(profile.summary(QLocale(QStringLiteral("de_DE"))),
              QStringLiteral("1,5\u00A0Mbps / 2000\u00A0Kbps \u00B7 2,5% loss"));
}

// 0.0025 Kbps is 2.5 bit/s and must give 3; rounding halves to even would give 2. 1.8e13 Mbps is
// 1.8e19 bit/s, which exceeds a signed 64-bit integer but fits the unsigned one, so it is the
// large value that must still convert.
TEST(Bandwidth, BitsPerSecondRoundsHalvesAwayAndRefusesNonPositive) {
    struct Case {
        double value;
        BandwidthUnit unit;
        std::optional<std::uint64_t> bits;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0005, BandwidthUnit::kbps, 1},
        {0.0025, BandwidthUnit::kbps, 3},
        {7.9996, BandwidthUnit::kbps, 8000},
        {5000, BandwidthUnit::mbps, 5'000'000'000ULL},
        {1.6, BandwidthUnit::mbps, 1'600'000},
        {0, BandwidthUnit::kbps, std::nullopt},
        {-1, BandwidthUnit::mbps, std::nullopt},
        {nan, BandwidthUnit::mbps, std::nullopt},
        {inf, BandwidthUnit::kbps, std::nullopt},
        {1e20, BandwidthUnit::mbps, std::nullopt}, // 2^64 and beyond
        {1.8e13, BandwidthUnit::mbps, 18'000'000'000'000'000'000ULL},
    };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    for (const auto& c : cases)
        EXPECT_EQ((Bandwidth{c.value, c.unit}.bitsPerSecond()), c.bits) << c.value;
}

// Hash containers need equal keys to have equal hashes. 0.0 and -0.0 compare equal but differ in
// their sign bit, so hashing the raw bytes would break that rule. Units are compared as well as
// numbers: 1 Kbps is not 1 Mbps.
TEST(Bandwidth, NaNNeverEqualsAndSignedZeroesHashAlike) {
    const Bandwidth nanBandwidth{std::numeric_limits<double>::quiet_NaN(), BandwidthUnit::kbps};
    EXPECT_FALSE(nanBandwidth == nanBandwidth);
    EXPECT_EQ((Bandwidth{0.0, BandwidthUnit::kbps}), (Bandwidth{-0.0, BandwidthUnit::kbps}));
    EXPECT_EQ(qHash(Bandwidth{0.0, BandwidthUnit::kbps}),
              qHash(Bandwidth{-0.0, BandwidthUnit::kbps}));
    EXPECT_NE((Bandwidth{1, BandwidthUnit::kbps}), (Bandwidth{1, BandwidthUnit::mbps}));
}

TEST(Profile, DerivedValues) {
    Profile profile = plainProfile();
    EXPECT_FALSE(profile.isBuiltIn());
    EXPECT_TRUE(BuiltInProfiles::all().front().isBuiltIn());
    // A port and a transport alone leave the option in use; the first network added below ends it.
    profile.destinations.ports = PortRange::make(443);
    profile.destinations.transport = TransportProtocol::tcp;
    EXPECT_TRUE(profile.usesLocalNetworkOption());
    profile.destinations.networks.push_back(*IPNetwork::parse(u"10.0.0.0/8"));
    EXPECT_FALSE(profile.usesLocalNetworkOption());
    profile.downlink.delayMilliseconds = 25;
    profile.uplink.delayMilliseconds = 30;
    EXPECT_EQ(profile.addedRoundTripMilliseconds(), 55);
    // 30 ms becomes the largest value, so adding the downlink's 25 would overflow, which is
    // undefined for signed integers. The sum must stop at the maximum instead.
    profile.uplink.delayMilliseconds = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(profile.addedRoundTripMilliseconds(), std::numeric_limits<std::int64_t>::max());
    // Written through the index operator and read from the member, which shows that the operator
    // gives a reference and not a copy.
    profile[LinkDirection::uplink].packetLossPercent = 3;
    EXPECT_EQ(profile.uplink.packetLossPercent, 3);
    EXPECT_EQ(localizedName(LinkDirection::downlink), QStringLiteral("Download"));
    EXPECT_EQ(title(TrafficScope::ipv4AndIPv6), QStringLiteral("IPv4 and IPv6"));
    EXPECT_EQ(spokenName(BandwidthUnit::mbps), QStringLiteral("megabits per second"));
}

// The byte comparison fixes the key order and what is left out: the uplink has no bandwidth, so
// its key is absent rather than null, and a filter that matches everything writes no
// "destinations". Empty notes are still written.
TEST(Profile, JsonOmitsTheEverythingFilterAndRoundTrips) {
    Profile profile = plainProfile();
    profile.downlink = {mbps(1.6), 75, 0.5};
    const auto bytes = encodeJson(profile);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              QByteArray(R"({"downlink":{"bandwidth":{"unit":"mbps","value":1.6},)"
                         R"("delayMilliseconds":75,"packetLossPercent":0.5},)"
                         R"("id":"11111111-2222-3333-4444-555555555555","name":"Test","notes":"",)"
                         R"("shapesLocalTraffic":false,"trafficScope":"all",)"
                         R"("uplink":{"delayMilliseconds":0,"packetLossPercent":0}})"));
    EXPECT_EQ(decodeJson<Profile>(*bytes), profile);

    // A transport alone makes the filter differ from the default, so the key appears, with an
    // empty network list and no ports.
    profile.destinations.transport = TransportProtocol::tcp;
    const auto withFilter = encodeJson(profile);
    EXPECT_TRUE(withFilter->contains(R"("destinations":{"networks":[],"transport":"tcp"})"));
    EXPECT_EQ(decodeJson<Profile>(*withFilter), profile);
}

TEST(Profile, JsonReadingDefaultsAndFailures) {
    // Holds the members without the outer braces, so that each case can append its own tail and
    // close the object.
    const QByteArray base =
        R"("id":"11111111-2222-3333-4444-555555555555","name":"n","notes":"",)"
        R"("downlink":{"delayMilliseconds":-5,"packetLossPercent":300},)"
        R"("uplink":{"delayMilliseconds":0,"packetLossPercent":0,"bandwidth":null},)"
        R"("shapesLocalTraffic":true)";
    const auto decoded =
        decodeJson<Profile>("{" + base + R"(,"trafficScope":null,"destinations":null})");
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded->trafficScope, TrafficScope::ipv4AndIPv6);
    EXPECT_EQ(decoded->destinations, DestinationFilter::everything());
    EXPECT_EQ(decoded->downlink.delayMilliseconds, -5); // ranges are validation's business
    EXPECT_FALSE(decoded->uplink.bandwidth);

    // In turn: an unknown scope, a scope of the wrong type, a network that does not parse, and a
    // filter without its transport. Null is accepted for an optional key, but a wrong value is not
    // replaced by the default.
    const char* failing[] = {
        R"(,"trafficScope":"ipv5"})",
        R"(,"trafficScope":4})",
        R"(,"destinations":{"networks":["x"],"transport":"all"}})",
        R"(,"destinations":{"networks":[]}})",
    };
    for (const char* tail : failing)
        EXPECT_FALSE(decodeJson<Profile>("{" + base + tail)) << tail;
    EXPECT_FALSE(decodeJson<Profile>(QByteArray(R"({"id":"x","name":"n"})")));
    // replace() leaves the text alone when it finds nothing, so the patterns here and below must
    // match base to the letter.
    QByteArray badUnit = "{" + base + "}";
    badUnit.replace(R"("bandwidth":null)", R"("bandwidth":{"value":1,"unit":"gbps"})");
    EXPECT_FALSE(decodeJson<Profile>(badUnit));
    // A fractional delay is refused rather than truncated to 1, though the out-of-range -5 was
    // read without complaint.
    QByteArray badDelay = "{" + base + "}";
    badDelay.replace(R"("delayMilliseconds":-5)", R"("delayMilliseconds":1.5)");
    EXPECT_FALSE(decodeJson<Profile>(badDelay));
}
