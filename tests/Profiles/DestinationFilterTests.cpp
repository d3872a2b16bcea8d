/*
 * Checks the values a destination filter is built from, and then the filter itself. IPNetwork is
 * tested from text and from raw bytes, with the C library's inet_ntop as the reference for its
 * printed form. PortRange is tested for its bounds and its text. The filter tests combine both
 * into summaries and into JSON, where a bad value has to be reported with a message and the path
 * to the offending key. A rule that recurs is that a network holds its cleared form, so different
 * spellings of one subnet become equal.
 */
#include "NimbrelCore/Profiles/DestinationFilter.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace nimbrel;

namespace {

IPNetwork network(const char* text) {
    auto parsed = IPNetwork::parse(QString::fromUtf8(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*IPNetwork::parse(u"0.0.0.0/0"));
}

} // namespace

TEST(IPNetwork, ParsesAddressesAndSubnets) {
    struct Case {
        const char* text;
        const char* description; // nullptr: no network
    };
    const Case cases[] = {
        {" 10.1.2.3/24 \n", "10.1.2.0/24"},
        {"10.1.2.3", "10.1.2.3"},
        {"10.1.2.3/32", "10.1.2.3"},
        {"10.1.2.3/8", "10.0.0.0/8"},
        {"10.0.0.0/008", "10.0.0.0/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"2001:DB8::1/64", "2001:db8::/64"},
        {"::1", "::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"10.0.0.0/", nullptr},
        {"/24", nullptr},
        {"", nullptr},
        {"10.0.0.0/8/9", nullptr},
        {"10.0.0.0/33", nullptr},
        {"10.0.0.0/0008", nullptr},
        {"10.0.0.0/+8", nullptr},
        {"10.0.0.0/-8", nullptr},
        {"10.0.0.0/ 8", nullptr},
        {"fe80::1%en0", nullptr},
        {"localhost", nullptr},
        {"10.0.0.256", nullptr},
        {"10.0.0", nullptr},
        {"2001:db8::/129", nullptr},
        {"1\u0661.0.0.0", nullptr},                                 // an Arabic-Indic digit
        {"0000:0000:0000:0000:0000:0000:0000:0000:00000", nullptr}, // 46 characters
    };
    for (const auto& c : cases) {
        const auto parsed = IPNetwork::parse(QString::fromUtf8(c.text));
        if (c.description) {
            // This has to stop the test, because the next line dereferences the result.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->description(), QString::fromUtf8(c.description)) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

// The text form is written without the C library's formatter (which goes through printf), in
// exactly its form: every address whose 16-bit groups are each zero, 0xffff or another value, in
// every combination (so every placement of zero runs, IPv4-mapped and -compatible forms), and
// every IPv4 address whose bytes are 0, 1, 9, 10, 99, 100, 255 or another value.
TEST(IPNetwork, DescriptionIsTheCLibrarysTextForm) {
    const std::uint16_t groupValues[] = {0, 0xffff, 0x0a01, 0x1};
    // The 16 bits of combination are eight two-bit indexes into groupValues, one for each group.
    // For combination 6, group 0 gets index 2 (0x0a01), group 1 gets index 1 (0xffff) and the rest
    // are zero, which prints as a01:ffff::.
    for (int combination = 0; combination < (1 << 16); ++combination) {
        std::vector<std::uint8_t> bytes(16);
        for (int group = 0; group < 8; ++group) {
            const std::uint16_t value = groupValues[(combination >> (2 * group)) & 3];
            // The high byte goes first because inet_ntop reads addresses in network byte order,
            // whatever the order of the host.
            bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
            bytes[2 * group + 1] = static_cast<std::uint8_t>(value & 0xff);
        }
        char expected[INET6_ADDRSTRLEN] = {};
        ASSERT_TRUE(inet_ntop(AF_INET6, bytes.data(), expected, sizeof expected));
        // A prefix of 128 clears no bits and prints no suffix, so the description can be compared
        // directly with the library's text.
        const auto host = IPNetwork::fromBytes(bytes, 128);
        ASSERT_TRUE(host);
        ASSERT_EQ(host->description(), QString::fromLatin1(expected));
        ASSERT_EQ(IPNetwork::parse(host->description()), host);
    }
    const std::uint8_t byteValues[] = {0, 1, 9, 10, 99, 100, 255, 172};
    // Twelve bits hold four three-bit indexes into the eight byteValues, giving 4096 addresses.
    for (int combination = 0; combination < (1 << 12); ++combination) {
        std::vector<std::uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i)
            bytes[i] = byteValues[(combination >> (3 * i)) & 7];
        char expected[INET_ADDRSTRLEN] = {};
        ASSERT_TRUE(inet_ntop(AF_INET, bytes.data(), expected, sizeof expected));
        const auto subnet = IPNetwork::fromBytes(bytes, 32 - combination % 33);
        ASSERT_TRUE(subnet);
        char cleared[INET_ADDRSTRLEN] = {};
        ASSERT_TRUE(inet_ntop(AF_INET, subnet->bytes().data(), cleared, sizeof cleared));
        // A host prints the address alone. Otherwise the expected text starts from the network's
        // own cleared bytes, so this checks the formatting, and the fixed examples in the other
        // tests check the clearing.
        const QString text = subnet->isHost() ? QString::fromLatin1(expected)
                                              : QString::fromLatin1(cleared) + u'/' +
                                                    QString::number(subnet->prefixLength());
        ASSERT_EQ(subnet->description(), text);
        ASSERT_EQ(IPNetwork::parse(text), subnet);
    }
}

TEST(IPNetwork, KeepsInvariantsWhenMadeFromBytes) {
    // Three bytes fit neither family, and a prefix must lie between 0 and the number of bits in
    // the address.
    EXPECT_FALSE(IPNetwork::fromBytes({1, 2, 3}, 8));
    EXPECT_FALSE(IPNetwork::fromBytes({10, 0, 0, 0}, 33));
    EXPECT_FALSE(IPNetwork::fromBytes({10, 0, 0, 0}, -1));
    const auto cleared = IPNetwork::fromBytes({10, 255, 255, 255}, 12);
    ASSERT_TRUE(cleared);
    // A prefix of 12 keeps the first byte and the top four bits of the second, so 255 becomes 240.
    EXPECT_EQ(cleared->bytes(), (std::vector<std::uint8_t>{10, 240, 0, 0}));
    // An IPv4-mapped address stays an IPv6 network of 16 bytes and is not folded into IPv4.
    EXPECT_EQ(network("::ffff:10.0.0.1").family(), IPNetwork::Family::ipv6);
    EXPECT_EQ(network("::ffff:10.0.0.1").bytes().size(), 16u);
    EXPECT_EQ(network("10.0.0.1").maximumPrefixLength(), 32);
    EXPECT_TRUE(network("10.0.0.1").isHost());
    EXPECT_EQ(network("10.1.2.3/8"), network("10.0.0.0/8"));
}

TEST(IPNetwork, LoopbackIsOnly127WithPrefixOf8OrMoreAndExactlyIPv6One) {
    struct Case {
        const char* text;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"127.0.0.0/8", true}, {"127.255.0.0/16", true},
        {"127.0.0.0/7", false},      {"::1", true},         {"::1/127", false},
        {"::ffff:127.0.0.1", false}, {"10.0.0.1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(network(c.text).isLoopback(), c.loopback) << c.text;
    // Seven bits of 127 (01111111) leave 126, so the stored network no longer even starts with
    // 127.
    EXPECT_EQ(network("127.0.0.0/7").description(), QStringLiteral("126.0.0.0/7"));
}

TEST(PortRange, KeepsBoundsInOrderAndRange) {
    struct Case {
        std::int64_t lower;
        std::optional<std::int64_t> upper;
        const char16_t* description; // nullptr: refused
    };
    // Without an upper bound the range is a single port, and 443 to 443 prints the same way. Port
    // 0 is refused, as are values above 65535 and an upper bound below the lower one. The dash in
    // the text is an en dash.
    const Case cases[] = {{0, std::nullopt, nullptr},  {65536, std::nullopt, nullptr},
                          {100, 99, nullptr},          {443, std::nullopt, u"443"},
                          {1, 65535, u"1\u201365535"}, {8000, 8100, u"8000\u20138100"},
                          {443, 443, u"443"}};
    for (const auto& c : cases) {
        const auto range = PortRange::make(c.lower, c.upper);
        if (c.description) {
            ASSERT_TRUE(range) << c.lower;
            EXPECT_EQ(range->description(), QString::fromUtf16(c.description));
        } else {
            EXPECT_FALSE(range) << c.lower;
        }
    }
    EXPECT_TRUE(PortRange::make(443)->isSinglePort());
    EXPECT_EQ(PortRange::validPorts, (ClosedRange<std::int64_t>{1, 65535}));
}

TEST(DestinationFilter, SummariesOfNetworksAndPorts) {
    struct Case {
        std::vector<const char*> networks;
        std::optional<PortRange> ports;
        TransportProtocol transport;
        std::optional<QString> networkSummary;
        std::optional<QString> portSummary;
    };
    // One network is shown by its own text, several only by their number. The port summary begins
    // with the protocol, or with the word Port when all protocols match; a protocol without ports
    // stands alone. Nothing to restrict gives nullopt, not an empty text.
    const Case cases[] = {
        {{}, std::nullopt, TransportProtocol::all, std::nullopt, std::nullopt},
        {{},
         PortRange::make(443),
         TransportProtocol::all,
         std::nullopt,
         QStringLiteral("Port 443")},
        {{},
         PortRange::make(8000, 8100),
         TransportProtocol::all,
         std::nullopt,
         QStringLiteral("Port 8000\u20138100")},
        {{}, std::nullopt, TransportProtocol::udp, std::nullopt, QStringLiteral("UDP")},
        {{"10.0.0.0/8"},
         PortRange::make(443),
         TransportProtocol::tcp,
         QStringLiteral("10.0.0.0/8"),
         QStringLiteral("TCP 443")},
        {{"10.0.0.0/8", "::1"},
         PortRange::make(8000, 8100),
         TransportProtocol::udp,
         QStringLiteral("2 destinations"),
         QStringLiteral("UDP 8000\u20138100")},
    };
    for (const auto& c : cases) {
        DestinationFilter filter;
        for (const char* text : c.networks)
            filter.networks.push_back(network(text));
        filter.ports = c.ports;
        filter.transport = c.transport;
        EXPECT_EQ(filter.networkSummary(), c.networkSummary);
        EXPECT_EQ(filter.portSummary(), c.portSummary);
    }
    // The protocol value all has two wordings, and the second argument chooses between them.
    EXPECT_EQ(title(TransportProtocol::all, true), QStringLiteral("TCP and UDP"));
    EXPECT_EQ(title(TransportProtocol::all, false), QStringLiteral("All protocols"));
}

TEST(DestinationFilter, JsonFormReadsCleanlyAndRefusesBadValues) {
    const auto filter = decodeJson<DestinationFilter>(
        QByteArray(R"({"networks":[" 10.0.0.5/8","::1"],"ports":{"lowerBound":80,"upperBound":80},)"
                   R"("transport":"tcp"})"));
    ASSERT_TRUE(filter) << filter.error().description().toStdString();
    EXPECT_EQ(*encodeJson(*filter),
              QByteArray(R"({"networks":["10.0.0.0\/8","::1"],"ports":{"lowerBound":80,)"
                         R"("upperBound":80},"transport":"tcp"})"));

    struct Case {
        const char* json;
        const char* message;
        const char* path;
    };
    // A bad list element is reported by its index, as in networks.0. A bad range is reported at
    // ports.upperBound even when the lower bound is the one out of range. A key that is absent has
    // no path of its own, so the path is that of the enclosing object, here empty.
    const Case cases[] = {
        {R"({"networks":["10.0.0.0/33"],"transport":"all"})", "Not an IP address or subnet",
         "networks.0"},
        {R"({"networks":[],"ports":{"lowerBound":9000,"upperBound":8000},"transport":"all"})",
         "Invalid port range", "ports.upperBound"},
        {R"({"networks":[],"ports":{"lowerBound":0,"upperBound":8000},"transport":"all"})",
         "Invalid port range", "ports.upperBound"},
        {R"({"networks":[],"transport":"icmp"})",
         "Cannot initialize TransportProtocol from invalid String value icmp", "transport"},
        {R"({"transport":"all"})", "No value associated with key \"networks\".", ""},
        {R"({"networks":[]})", "No value associated with key \"transport\".", ""},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeJson<DestinationFilter>(QByteArray(c.json));
        ASSERT_FALSE(decoded) << c.json;
        EXPECT_EQ(decoded.error().message, QString::fromUtf8(c.message)) << c.json;
        EXPECT_EQ(decoded.error().codingPath, QString::fromUtf8(c.path)) << c.json;
    }
    // An explicit null for ports is accepted and means no port restriction.
    const auto nullPorts = decodeJson<DestinationFilter>(
        QByteArray(R"({"networks":[],"ports":null,"transport":"udp"})"));
    ASSERT_TRUE(nullPorts);
    EXPECT_FALSE(nullPorts->ports);
}
