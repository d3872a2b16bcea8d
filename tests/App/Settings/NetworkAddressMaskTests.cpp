/*
 * Checks that IPv4 and IPv6 addresses in a line of text are replaced by placeholders while
 * lookalikes and the surrounding text stay as they were. A table of input and expected strings
 * drives one parameterised test of the single-string overload, and a separate test covers the list
 * overload. Both compare complete results, so a lost colon or bracket fails just as a missed
 * address does.
 */
#include "Nimbrel/Settings/NetworkAddressMask.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct MaskCase {
    // Only the pointers are stored, and the suite reads them after registration, so they must
    // point at string literals or other storage that lasts.
    const char* input;
    const char* expected;
};

class NetworkAddressMaskTest : public ::testing::TestWithParam<MaskCase> {};

// A case whose two strings are equal asserts that nothing is replaced.
TEST_P(NetworkAddressMaskTest, MasksAddressesAndNothingElse) {
    EXPECT_EQ(maskNetworkAddresses(QString::fromUtf8(GetParam().input)),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NetworkAddressMaskTest,
    ::testing::Values(
        MaskCase{"Connected to 192.168.1.20", "Connected to <IPv4>"},
        MaskCase{"Destinations: 10.0.0.0/24, 172.16.0.0/12.",
                 "Destinations: <IPv4 network>, <IPv4 network>."},
        MaskCase{"peer 203.0.113.9:443 closed", "peer <IPv4>:443 closed"},
        MaskCase{"(8.8.8.8)", "(<IPv4>)"},
        MaskCase{"2001:db8::1 and 2001:db8:0:0:0:0:0:2", "<IPv6> and <IPv6>"},
        MaskCase{"route 2001:db8::/32 ok", "route <IPv6 network> ok"},
        MaskCase{"link fe80::1%eth0 up", "link <IPv6> up"},
        MaskCase{"loopback ::1 and any ::", "loopback <IPv6> and any <IPv6>"},
        MaskCase{"mapped ::ffff:192.0.2.1 seen", "mapped <IPv6> seen"},
        MaskCase{"[2001:db8::5]:8080", "[<IPv6>]:8080"}, MaskCase{"FE80::ABCD", "<IPv6>"},
        // Followed by a colon, as error messages put it.
        MaskCase{"connect to 2001:db8::1: connection refused",
                 "connect to <IPv6>: connection refused"},
        MaskCase{"192.0.2.8: timed out", "<IPv4>: timed out"},
        MaskCase{"bind 2001:db8::: in use", "bind <IPv6>: in use"},
        MaskCase{"link fe80::1%eth0: down", "link <IPv6>: down"},
        // Right after a full stop.
        MaskCase{"retrying...10.0.0.1", "retrying...<IPv4>"},
        MaskCase{"retrying...2001:db8::7", "retrying...<IPv6>"},
        MaskCase{"Gave up.10.0.0.0/8 next.", "Gave up.<IPv4 network> next."},
        // Not addresses.
        MaskCase{"12:34:56 [engine] Helper ready", "12:34:56 [engine] Helper ready"},
        MaskCase{"Helper build 1.0 (1), version 1.2.3", "Helper build 1.0 (1), version 1.2.3"},
        MaskCase{"version 1.2.3.4.5", "version 1.2.3.4.5"},
        MaskCase{"release 2.10.0.0.1", "release 2.10.0.0.1"},
        MaskCase{"version 1.2::3", "version 1.2::3"}, MaskCase{"12:34:56: done", "12:34:56: done"},
        MaskCase{"999.1.1.1 is no address", "999.1.1.1 is no address"},
        MaskCase{"std::vector and Engine: off", "std::vector and Engine: off"},
        MaskCase{"pipe 47100 config bw 1Mbit/s", "pipe 47100 config bw 1Mbit/s"},
        MaskCase{"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
        MaskCase{"10.0.0.1/40 is odd", "<IPv4>/40 is odd"}, MaskCase{"", ""}));

TEST(NetworkAddressMask, MasksEveryLine) {
    // The expected list is in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(maskNetworkAddresses(QStringList{QStringLiteral("a 10.1.2.3"), QStringLiteral("b")}),
              (QStringList{QStringLiteral("a <IPv4>"), QStringLiteral("b")}));
}

} // namespace
} // namespace nimbrel
