/*
 * Follows a ConditioningConfiguration from a user's profile through validation to its JSON form
 * and back. Conversion and decoding let out-of-range values through on purpose, and validate() is
 * the step that refuses them, naming the first check that fails. The tests therefore check
 * separately that bad values survive the early steps and that they are refused later. Equality,
 * hashing, the filter made from the raw destinations and the two forms of ConfigurationError are
 * covered as well. Most tests start from validConfiguration() or a fresh Profile and change only
 * what they are about.
 */
#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace nimbrel;

namespace {

using Direction = ConditioningConfiguration::Direction;
using Destinations = ConditioningConfiguration::Destinations;
using Network = Destinations::Network;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

const QUuid profileID = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));

IPNetwork network(const char* text) {
    auto parsed = IPNetwork::parse(QString::fromUtf8(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*IPNetwork::parse(u"0.0.0.0/0"));
}

// Has to pass validate(), since the validation table changes one copy per case and would otherwise
// report a fault of the baseline. The downlink has 1 Mbit/s, 100 ms and 1 % loss, while the uplink
// has no bandwidth limit, which is an absent value and not 0.
ConditioningConfiguration validConfiguration() {
    return ConditioningConfiguration(
        profileID, Direction(1'000'000, 100, 1), Direction(std::nullopt, 0, 0), false,
        TrafficScope::ipv4AndIPv6, Destinations::everything(), std::nullopt);
}

// Turns the result around so that success is an empty optional, which lets the tables hold valid
// and refused cases in one column.
std::optional<ConfigurationError> validationError(const ConditioningConfiguration& configuration) {
    const auto result = configuration.validate();
    if (result)
        return std::nullopt;
    return result.error();
}

std::vector<Network> validNetworks(std::size_t count) {
    std::vector<Network> networks;
    for (std::size_t i = 0; i < count; ++i)
        networks.push_back(Network{
            {10, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256), 0}, 24});
    return networks;
}

} // namespace

TEST(ConditioningConfiguration, DirectionFromProfileConvertsTheBandwidthToBitsPerSecond) {
    struct Case {
        std::optional<Bandwidth> bandwidth;
        std::optional<std::uint64_t> bitsPerSecond;
    };
    // Conversion multiplies by the unit and rounds to whole bits, so 1.6 Mbit/s becomes 1,600,000
    // and 7.999 kbit/s becomes 7,999. It applies no limits: 500 and 2,000,001,000 come through
    // although validate() refuses both. No bandwidth stays absent, which means unlimited.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {Bandwidth{8, BandwidthUnit::kbps}, 8'000},
        {Bandwidth{7.999, BandwidthUnit::kbps}, 7'999},
        {Bandwidth{1.6, BandwidthUnit::mbps}, 1'600'000},
        {Bandwidth{2000, BandwidthUnit::mbps}, 2'000'000'000},
        {Bandwidth{2000.001, BandwidthUnit::mbps}, 2'000'001'000},
        {Bandwidth{0.0005, BandwidthUnit::mbps}, 500},
        {Bandwidth{0.0015, BandwidthUnit::kbps}, 2}, // 1.5 rounds away from zero
        // Unusable bandwidths stay present as 0 so that validation refuses them.
        {Bandwidth{0, BandwidthUnit::kbps}, 0},
        {Bandwidth{-5, BandwidthUnit::mbps}, 0},
        {Bandwidth{notANumber, BandwidthUnit::kbps}, 0},
        {Bandwidth{infinity, BandwidthUnit::mbps}, 0},
        {Bandwidth{1e300, BandwidthUnit::mbps}, 0},
    };
    for (const auto& c : cases) {
        DirectionConditions conditions;
        conditions.bandwidth = c.bandwidth;
        conditions.delayMilliseconds = 35;
        conditions.packetLossPercent = 2.5;
        const Direction direction(conditions);
        // The streamed value identifies the failing row; -1 is printed for the row without a
        // bandwidth.
        EXPECT_EQ(direction.bitsPerSecond, c.bitsPerSecond)
            << (c.bandwidth ? c.bandwidth->value : -1);
        EXPECT_EQ(direction.delayMilliseconds, 35);
        EXPECT_EQ(direction.packetLossPercent, 2.5);
    }
}

TEST(ConditioningConfiguration, FromProfileCopiesEverythingAndTakesTheTimeLimitUnchecked) {
    Profile profile;
    profile.id = profileID;
    profile.downlink = DirectionConditions{Bandwidth{12, BandwidthUnit::mbps}, 40, 0.5};
    profile.uplink = DirectionConditions{std::nullopt, 10, 0};
    profile.shapesLocalTraffic = true;
    profile.trafficScope = TrafficScope::ipv6Only;
    profile.destinations.networks = {network("10.1.0.0/16"), network("2001:db8::/32")};
    profile.destinations.ports = PortRange::make(8000, 8100);
    profile.destinations.transport = TransportProtocol::udp;

    // A time limit of 0 is refused by validate(), so finding it unchanged afterwards shows that
    // the constructor does not check or drop it.
    const ConditioningConfiguration configuration(profile, 0);
    EXPECT_EQ(configuration.version, 4);
    EXPECT_EQ(configuration.profileID, profileID);
    EXPECT_EQ(configuration.downlink, Direction(12'000'000, 40, 0.5));
    EXPECT_EQ(configuration.uplink, Direction(std::nullopt, 10, 0));
    EXPECT_TRUE(configuration.shapesLocalTraffic);
    EXPECT_EQ(configuration.trafficScope, TrafficScope::ipv6Only);
    EXPECT_EQ(configuration.timeLimitSeconds, 0);
    // Networks are held as raw address bytes with a prefix length, 4 bytes for IPv4 and 16 for
    // IPv6; 2001:db8:: therefore begins 0x20, 0x01, 0x0d, 0xb8.
    EXPECT_EQ(
        configuration.destinations.networks,
        (std::vector<Network>{{{10, 1, 0, 0}, 16},
                              {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32}}));
    EXPECT_EQ(configuration.destinations.portLowerBound, 8000);
    EXPECT_EQ(configuration.destinations.portUpperBound, 8100);
    EXPECT_EQ(configuration.destinations.transport, TransportProtocol::udp);
    // Going back from the raw form must give the profile's own filter, so the conversion loses no
    // network, port or protocol.
    EXPECT_EQ(configuration.destinations.filter(), profile.destinations);
}

TEST(ConditioningConfiguration, ZeroBandwidthInAProfileIsRefusedRatherThanUnlimited) {
    Profile profile;
    profile.id = profileID;
    // Zero must not turn into an absent bandwidth on the way, because that would lift the limit.
    // The rest of the profile keeps its defaults, and as the downlink is checked first, the error
    // naming the uplink also shows that the default downlink is valid.
    profile.uplink.bandwidth = Bandwidth{0, BandwidthUnit::kbps};
    const auto error = validationError(ConditioningConfiguration(profile, std::nullopt));
    EXPECT_EQ(error, ConfigurationError::outOfRange(QStringLiteral("uplink bandwidth")));
}

TEST(ConditioningConfiguration, ValidateReportsTheFirstFailingCheck) {
    using Change = std::function<void(ConditioningConfiguration&)>;
    struct Case {
        const char* what;
        Change change;
        std::optional<ConfigurationError> error;
    };
    const auto outOfRange = [](const char* name) {
        return ConfigurationError::outOfRange(QString::fromUtf8(name));
    };
    // Takes each bound as an optional so that a case can leave one out; validation wants both or
    // neither.
    const auto ports = [](std::optional<std::int64_t> lower, std::optional<std::int64_t> upper) {
        return [=](ConditioningConfiguration& c) {
            c.destinations.portLowerBound = lower;
            c.destinations.portUpperBound = upper;
        };
    };
    // The lambda keeps its own copy of the list, which has to outlive this call because the change
    // runs later, in the loop.
    const auto networks = [](std::vector<Network> list) {
        return [=](ConditioningConfiguration& c) { c.destinations.networks = list; };
    };
    const auto down = [](Direction direction) {
        return [=](ConditioningConfiguration& c) { c.downlink = direction; };
    };
    const auto up = [](Direction direction) {
        return [=](ConditioningConfiguration& c) { c.uplink = direction; };
    };
    // The loopback address ::1 written as its 16 bytes.
    const std::vector<std::uint8_t> ipv6One{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

    // Limits are tested on both sides where they matter: 8,000 to 2,000,000,000 bit/s, a delay of
    // 0 to 10,000 ms, a loss of 0 to 100, a time limit of 1 to 86,400 seconds, ports 1 to 65,535
    // and at most 256 networks. Loopback is judged after the host bits are cleared: a /7 prefix
    // drops the last bit of 127 and leaves 126, so that network passes. A loss of -0 passes
    // because it compares equal to 0.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"version first",
         [](ConditioningConfiguration& c) {
             // Breaks several later checks at once, so any order other than version first would
             // report a different error.
             c.version = 3;
             c.timeLimitSeconds = 0;
             c.destinations.portLowerBound = 0;
             c.downlink = Direction(1, -1, notANumber);
             c.uplink = Direction(1, -1, notANumber);
         },
         ConfigurationError::unsupportedVersion(3)},
        {"version 5", [](ConditioningConfiguration& c) { c.version = 5; },
         ConfigurationError::unsupportedVersion(5)},
        {"time limit 0", [](ConditioningConfiguration& c) { c.timeLimitSeconds = 0; },
         outOfRange("time limit")},
        {"time limit 86401", [](ConditioningConfiguration& c) { c.timeLimitSeconds = 86'401; },
         outOfRange("time limit")},
        {"time limit 1", [](ConditioningConfiguration& c) { c.timeLimitSeconds = 1; },
         std::nullopt},
        {"time limit 86400", [](ConditioningConfiguration& c) { c.timeLimitSeconds = 86'400; },
         std::nullopt},
        {"time limit before destinations",
         [](ConditioningConfiguration& c) {
             // A lone lower port is refused too, which makes the reported error depend on the time
             // limit being checked first.
             c.timeLimitSeconds = -1;
             c.destinations.portLowerBound = 80;
         },
         outOfRange("time limit")},
        {"257 networks", networks(validNetworks(257)), outOfRange("destinations")},
        {"256 networks", networks(validNetworks(256)), std::nullopt},
        {"127.0.0.1/32", networks({{{127, 0, 0, 1}, 32}}), outOfRange("destinations")},
        {"127.0.0.0/8", networks({{{127, 0, 0, 0}, 8}}), outOfRange("destinations")},
        {"::1/128", networks({{ipv6One, 128}}), outOfRange("destinations")},
        {"127.0.0.0/7 clears to 126.0.0.0/7", networks({{{127, 0, 0, 0}, 7}}), std::nullopt},
        {"::1/127 clears to ::/127", networks({{ipv6One, 127}}), std::nullopt},
        {"5 address bytes", networks({{{10, 0, 0, 0, 0}, 8}}), outOfRange("destinations")},
        {"IPv4 prefix 33", networks({{{10, 0, 0, 0}, 33}}), outOfRange("destinations")},
        {"negative prefix", networks({{{10, 0, 0, 0}, -1}}), outOfRange("destinations")},
        {"only the lower port", ports(8000, std::nullopt), outOfRange("destinations")},
        {"only the upper port", ports(std::nullopt, 8000), outOfRange("destinations")},
        {"port 0", ports(0, 10), outOfRange("destinations")},
        {"port 65536", ports(1, 65'536), outOfRange("destinations")},
        {"single port", ports(8000, 8000), std::nullopt},
        {"full range", ports(1, 65'535), std::nullopt},
        {"reversed range", ports(8100, 8000), outOfRange("destinations")},
        {"downlink 0 bit/s", down(Direction(0, 0, 0)), outOfRange("downlink bandwidth")},
        {"downlink 7999 bit/s", down(Direction(7'999, 0, 0)), outOfRange("downlink bandwidth")},
        {"downlink 8000 bit/s", down(Direction(8'000, 0, 0)), std::nullopt},
        {"downlink 2e9 bit/s", down(Direction(2'000'000'000, 0, 0)), std::nullopt},
        {"downlink 2e9 + 1 bit/s", down(Direction(2'000'000'001, 0, 0)),
         outOfRange("downlink bandwidth")},
        {"downlink delay -1", down(Direction(std::nullopt, -1, 0)), outOfRange("downlink delay")},
        {"downlink delay 10001", down(Direction(std::nullopt, 10'001, 0)),
         outOfRange("downlink delay")},
        {"downlink delay 10000", down(Direction(std::nullopt, 10'000, 0)), std::nullopt},
        {"downlink loss NaN", down(Direction(std::nullopt, 0, notANumber)),
         outOfRange("downlink packet loss")},
        {"downlink loss infinite", down(Direction(std::nullopt, 0, infinity)),
         outOfRange("downlink packet loss")},
        {"downlink loss -0.001", down(Direction(std::nullopt, 0, -0.001)),
         outOfRange("downlink packet loss")},
        {"downlink loss 100.001", down(Direction(std::nullopt, 0, 100.001)),
         outOfRange("downlink packet loss")},
        {"downlink loss -0", down(Direction(std::nullopt, 0, -0.0)), std::nullopt},
        {"downlink loss 100", down(Direction(std::nullopt, 0, 100)), std::nullopt},
        {"uplink 7999 bit/s", up(Direction(7'999, 0, 0)), outOfRange("uplink bandwidth")},
        {"uplink delay 10001", up(Direction(std::nullopt, 10'001, 0)), outOfRange("uplink delay")},
        {"uplink loss -infinity", up(Direction(std::nullopt, 0, -infinity)),
         outOfRange("uplink packet loss")},
        {"downlink before uplink",
         [](ConditioningConfiguration& c) {
             // The uplink fails on bandwidth, which comes before delay within one direction.
             // Getting the downlink delay shows that one direction is checked completely before
             // the other begins.
             c.downlink = Direction(std::nullopt, 20'000, 0);
             c.uplink = Direction(1, 0, 0);
         },
         outOfRange("downlink delay")},
        {"bandwidth before delay and loss", down(Direction(1, -1, notANumber)),
         outOfRange("downlink bandwidth")},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh valid copy, so no change carries over into the next one.
        ConditioningConfiguration configuration = validConfiguration();
        c.change(configuration);
        EXPECT_EQ(validationError(configuration), c.error) << c.what;
    }
}

TEST(ConditioningConfiguration, FilterClearsHostBitsAndKeepsTheOrder) {
    Destinations destinations({{{10, 1, 2, 3}, 16}, {{192, 168, 5, 20}, 32}}, 443, 443,
                              TransportProtocol::tcp);
    DestinationFilter expected;
    expected.networks = {network("10.1.0.0/16"), network("192.168.5.20")};
    expected.ports = PortRange::make(443);
    expected.transport = TransportProtocol::tcp;
    EXPECT_EQ(destinations.filter(), expected);
    // Building raw destinations from the cleaned filter and converting back must change nothing,
    // and empty destinations must mean no restriction.
    EXPECT_EQ(Destinations(expected).filter(), expected);
    EXPECT_EQ(Destinations::everything().filter(), DestinationFilter::everything());
}

TEST(ConditioningConfiguration, JsonRoundTripKeepsEveryField) {
    ConditioningConfiguration configuration = validConfiguration();
    // This is 2^64 - 2048, the largest 64-bit value that a double holds exactly. It also exceeds a
    // signed 64-bit integer, so writing or reading the number through one would break the round
    // trip.
    configuration.uplink = Direction(std::numeric_limits<std::uint64_t>::max() - 2047, 5, 0.25);
    configuration.shapesLocalTraffic = true;
    configuration.trafficScope = TrafficScope::ipv4Only;
    configuration.timeLimitSeconds = 300;
    configuration.destinations = Destinations({{{10, 0, 0, 0}, 8}}, 53, 53, TransportProtocol::udp);

    const auto encoded = encodeJson(configuration);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(decodeJson<ConditioningConfiguration>(*encoded), configuration);

    // The bytes are compared as a whole, so the alphabetical key order, the lack of spaces and the
    // number format are fixed too; a loss of 1 is written without a fraction.
    const QByteArray expected =
        R"({"destinations":{"networks":[{"address":[10,0,0,0],"prefixLength":8}],)"
        R"("portLowerBound":53,"portUpperBound":53,"transport":"udp"},)"
        R"("downlink":{"bitsPerSecond":1000000,"delayMilliseconds":100,"packetLossPercent":1},)"
        R"("profileID":"11111111-2222-3333-4444-555555555555","shapesLocalTraffic":true,)"
        R"("timeLimitSeconds":300,"trafficScope":"ipv4",)"
        R"("uplink":{"bitsPerSecond":18446744073709549568,"delayMilliseconds":5,)"
        R"("packetLossPercent":0.25},"version":4})";
    EXPECT_EQ(*encoded, expected);
}

TEST(ConditioningConfiguration, JsonLeavesOutAbsentMembers) {
    // Absent ports are left out rather than written as null, while an empty list and the "all"
    // transport are still written.
    EXPECT_EQ(encodeJson(Destinations::everything()), R"({"networks":[],"transport":"all"})");
    const Direction unlimited(std::nullopt, 0, 0);
    const auto encoded = encodeJson(unlimited);
    EXPECT_EQ(encoded, R"({"delayMilliseconds":0,"packetLossPercent":0})");
    // The missing bandwidth must come back as absent; read as 0 it would no longer mean unlimited.
    EXPECT_EQ(decodeJson<Direction>(*encoded), unlimited);
    const auto configuration = encodeJson(validConfiguration());
    ASSERT_TRUE(configuration);
    EXPECT_FALSE(configuration->contains("timeLimitSeconds"));
}

TEST(ConditioningConfiguration, DecodingChecksTypesButNotRanges) {
    // Well-formed but full of values that validation refuses: version 3, no bandwidth, a negative
    // delay, a loss of 500 and a five-byte address with prefix 99. It also has an unknown member
    // and a null time limit.
    const QByteArray valid =
        R"({"version":3,"profileID":"11111111-2222-3333-4444-555555555555",)"
        R"("downlink":{"bitsPerSecond":0,"delayMilliseconds":-5,"packetLossPercent":500},)"
        R"("uplink":{"delayMilliseconds":0,"packetLossPercent":0},"shapesLocalTraffic":false,)"
        R"("trafficScope":"ipv6","timeLimitSeconds":null,"extra":true,)"
        R"("destinations":{"networks":[{"address":[1,2,3,4,5],"prefixLength":99}],)"
        R"("portLowerBound":0,"transport":"tcp"}})";
    // Decoding accepts the document: the unknown member is ignored, and null reads like a missing
    // time limit.
    const auto decoded = decodeJson<ConditioningConfiguration>(valid);
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded->version, 3);
    EXPECT_EQ(decoded->downlink, Direction(0, -5, 500));
    EXPECT_EQ(decoded->trafficScope, TrafficScope::ipv6Only);
    EXPECT_EQ(decoded->timeLimitSeconds, std::nullopt);
    EXPECT_EQ(decoded->destinations,
              Destinations({{{1, 2, 3, 4, 5}, 99}}, 0, std::nullopt, TransportProtocol::tcp));
    // The refusal comes only now and names the version, the first check, although many other
    // values are out of range.
    EXPECT_EQ(validationError(*decoded), ConfigurationError::unsupportedVersion(3));

    struct Case {
        const char* what;
        QByteArray from;
        QByteArray to;
    };
    // Each case replaces one piece of the document above. What fails here is a missing required
    // member, an unknown name or a value that its type can't hold: 256 or -1 as a byte, -1 as an
    // unsigned bandwidth, 1.5 as a whole delay.
    const Case failures[] = {
        {"no traffic scope", R"("trafficScope":"ipv6",)", ""},
        {"unknown traffic scope", R"("trafficScope":"ipv6")", R"("trafficScope":"both")"},
        {"no destinations",
         R"(,"destinations":{"networks":[{"address":[1,2,3,4,5],)"
         R"("prefixLength":99}],"portLowerBound":0,"transport":"tcp"})",
         ""},
        {"a byte above 255", "[1,2,3,4,5]", "[1,2,3,256]"},
        {"a negative byte", "[1,2,3,4,5]", "[1,2,3,-1]"},
        {"a negative bandwidth", R"("bitsPerSecond":0)", R"("bitsPerSecond":-1)"},
        {"a fractional delay", R"("delayMilliseconds":-5)", R"("delayMilliseconds":1.5)"},
        {"unknown transport", R"("transport":"tcp")", R"("transport":"sctp")"},
        {"no version", R"("version":3,)", ""},
        {"bad profile id", "11111111-2222", "x1111111-2222"},
        {"loss as a string", R"("packetLossPercent":500)", R"("packetLossPercent":"5")"},
    };
    for (const auto& c : failures) {
        QByteArray broken = valid;
        // If the text to replace were not found, the document would stay valid and the failure
        // below would blame decoding. Changing the document above therefore means updating these
        // pieces as well.
        ASSERT_TRUE(broken.contains(c.from)) << c.what;
        broken.replace(c.from, c.to);
        EXPECT_FALSE(decodeJson<ConditioningConfiguration>(broken)) << c.what;
    }
}

TEST(ConditioningConfiguration, EqualityAndHashingCoverEveryField) {
    const ConditioningConfiguration base = validConfiguration();
    ConditioningConfiguration other = base;
    other.profileID = QUuid::fromString(QStringLiteral("99999999-2222-3333-4444-555555555555"));
    EXPECT_NE(other, base);

    other = base;
    // Negative zero equals zero but has other bits, so a hash taken from the raw bits would differ
    // for equal values and break lookups in QHash and QSet.
    other.downlink.packetLossPercent = -0.0;
    ConditioningConfiguration zero = base;
    zero.downlink.packetLossPercent = 0.0;
    EXPECT_EQ(other, zero);
    EXPECT_EQ(qHash(other), qHash(zero));

    other = base;
    other.timeLimitSeconds = 60;
    EXPECT_NE(other, base);
    other = base;
    other.destinations.transport = TransportProtocol::tcp;
    EXPECT_NE(other, base);
    // Two configurations built separately must hash alike, so the hash can depend only on their
    // contents.
    EXPECT_EQ(qHash(base), qHash(validConfiguration()));

    // NaN is not equal to itself, so a direction with such a loss differs even from itself.
    // Validation refuses the value, which keeps it out of configurations that passed.
    const Direction lossy(std::nullopt, 0, notANumber);
    EXPECT_NE(lossy, lossy); // floating-point comparison
}

TEST(ConfigurationError, JsonFormIsOneTaggedCase) {
    struct Case {
        ConfigurationError error;
        QByteArray json;
    };
    // The name of the case is the only key, and its value sits in an inner object under "_0". The
    // long negative number is -(2^53 - 1), at the edge of the range in which a double tells whole
    // numbers apart, so it must come back unchanged.
    const Case cases[] = {
        {ConfigurationError::unsupportedVersion(3), R"({"unsupportedVersion":{"_0":3}})"},
        {ConfigurationError::unsupportedVersion(-9'007'199'254'740'991),
         R"({"unsupportedVersion":{"_0":-9007199254740991}})"},
        {ConfigurationError::outOfRange(QStringLiteral("time limit")),
         R"({"outOfRange":{"_0":"time limit"}})"},
        {ConfigurationError::outOfRange(QStringLiteral("payload")),
         R"({"outOfRange":{"_0":"payload"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJson(c.error), c.json);
        EXPECT_EQ(decodeJson<ConfigurationError>(c.json), c.error) << c.json.toStdString();
    }
    // Only known case names are counted, so an unknown key beside one of them is ignored.
    EXPECT_EQ(decodeJson<ConfigurationError>(QByteArray(R"({"outOfRange":{"_0":"x"},"other":1})")),
              ConfigurationError::outOfRange(QStringLiteral("x")));

    // No key, only an unknown one, and two known ones are refused alike, with a message about the
    // number of keys, because none of them picks exactly one case.
    for (const QByteArray& json : {
             QByteArray(R"({})"),
             QByteArray(R"({"other":{"_0":"x"}})"),
             QByteArray(R"({"outOfRange":{"_0":"x"},"unsupportedVersion":{"_0":3}})"),
         }) {
        const auto decoded = decodeJson<ConfigurationError>(json);
        ASSERT_FALSE(decoded) << json.toStdString();
        EXPECT_EQ(decoded.error().kind, JsonError::Kind::typeMismatch);
        EXPECT_EQ(decoded.error().message,
                  QStringLiteral("Invalid number of keys found, expected one."));
    }
    // Here the case is clear but its content is not usable: the value is missing, isn't wrapped in
    // an object, or is a string where a number is needed.
    EXPECT_FALSE(decodeJson<ConfigurationError>(QByteArray(R"({"outOfRange":{}})")));
    EXPECT_FALSE(decodeJson<ConfigurationError>(QByteArray(R"({"outOfRange":"x"})")));
    EXPECT_FALSE(
        decodeJson<ConfigurationError>(QByteArray(R"({"unsupportedVersion":{"_0":"3"}})")));
}

TEST(ConfigurationError, TextFormNamesTheCaseAndItsValue) {
    EXPECT_EQ(ConfigurationError::outOfRange(QStringLiteral("time limit")).description(),
              QStringLiteral(R"(outOfRange("time limit"))"));
    EXPECT_EQ(ConfigurationError::unsupportedVersion(3).description(),
              QStringLiteral("unsupportedVersion(3)"));
    EXPECT_EQ(ConfigurationError::unsupportedVersion(-2).description(),
              QStringLiteral("unsupportedVersion(-2)"));
    // Quotes, backslashes and control characters are escaped, so the description stays on one line
    // and the end of the quoted value remains clear: a line feed comes out as the two characters
    // \n.
    EXPECT_EQ(ConfigurationError::outOfRange(QStringLiteral("a \"b\"\\\n\r\tc")).description(),
              QStringLiteral(R"(outOfRange("a \"b\"\\\n\r\tc"))"));
}
