/*
 * Checks how ruleset text becomes tables and dummynet rules, and how interface names and network
 * entries are checked on their own. Accepted text is compared through its tables, its listing()
 * and its ruleText(), two forms that differ in places. Refused text must yield no result and fill
 * the caller's error with a line number and a message. The tests work on strings alone, so they
 * need no tools and no network namespace.
 */
#include "tools/netshaper/RuleText.h"

#include <gtest/gtest.h>

namespace nimbrel::netshaper {
namespace {

TEST(RuleText, ParsesTheEnginesRulesAndListsThemInPfsForm) {
    RuleTextError error;
    // Adjacent literals join, so the first dummynet rule, split before its pipe number, is still
    // one line of the text.
    const auto text = RuleText::parse(
        "table <nb_dest> const { 10.1.0.0/16, 192.168.5.20, 2001:DB8::1/32 }\n"
        "\n"
        "dummynet out quick on eth0 inet proto tcp from any to <nb_dest> port 8000:8100 pipe "
        "47100\n"
        "dummynet in quick on eth0 proto udp from <nb_dest> port 53 to any pipe 47101\n"
        "dummynet in quick on eth0 from ! <nb_dest> to any pipe 47101\n",
        error);
    ASSERT_TRUE(text) << error.line << ": " << error.message;
    ASSERT_EQ(text->tables.size(), 1u);
    // Entries come back normalized: 2001:DB8::1/32 is lower-cased and loses the bits after its
    // first 32, which leaves 2001:db8::/32.
    EXPECT_EQ(text->tables[0].entries,
              (std::vector<std::string>{"10.1.0.0/16", "192.168.5.20", "2001:db8::/32"}));
    ASSERT_EQ(text->rules.size(), 3u);
    EXPECT_EQ(text->rules[0].listing(), "dummynet out quick on eth0 inet proto tcp from any to "
                                        "<nb_dest> port 8000:8100 pipe 47100");
    // A single port gains an equals sign in the listing, while the range 8000:8100 above is listed
    // as written. The rule text keeps the plain "port 53", the form used in the input.
    EXPECT_EQ(text->rules[1].listing(),
              "dummynet in quick on eth0 proto udp from <nb_dest> port = 53 to any pipe 47101");
    EXPECT_EQ(text->rules[1].ruleText(),
              "dummynet in quick on eth0 proto udp from <nb_dest> port 53 to any pipe 47101");
    EXPECT_TRUE(text->rules[2].from.negated);

    // The rule text of a rule parses back to the same rule.
    for (const DummynetRule& rule : text->rules) {
        std::string message;
        EXPECT_EQ(RuleText::parseRule(rule.ruleText(), message), rule) << rule.ruleText();
    }
    std::string message;
    const auto all =
        RuleText::parseRule("dummynet out quick on eth0 from any to any pipe 1", message);
    ASSERT_TRUE(all);
    // When both ends are "any", the listing shortens "from any to any" to "all".
    EXPECT_EQ(all->listing(), "dummynet out quick on eth0 all pipe 1");
}

TEST(RuleText, RefusesWhatTheEngineNeverWritesWithTheLine) {
    const struct {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"dummynet out quick on eth0 from any to <nb_dest> pipe 1\n", 1,
         "table <nb_dest> is not defined"},
        {"\ndummynet out quick on Eth0 from any to any pipe 1\n", 2, "invalid interface name"},
        {"dummynet out quick on eth0 from any to any port 80 pipe 1\n", 1,
         "port only applies to tcp/udp"},
        {"dummynet out quick on eth0 proto tcp from any to any port 90:80 pipe 1\n", 1,
         "invalid port"},
        {"dummynet out quick on eth0 from any to any pipe 0\n", 1, "invalid pipe number"},
        {"dummynet out quick on eth0 from any to any pipe 1 ; flush ruleset\n", 1, "unexpected"},
        {"table <t> const { 10.0.0.0/33 }\n", 1, "not an address or subnet"},
        {"table <a_very_long_table_name> const { 10.0.0.1 }\n", 1, "invalid table name"},
        {"table <t> const { 10.0.0.1 }\ntable <t> const { 10.0.0.2 }\n", 2, "defined twice"},
        {"pass out all\n", 1, "syntax error"},
    };
    for (const auto& c : cases) {
        RuleTextError error;
        EXPECT_FALSE(RuleText::parse(c.text, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

TEST(RuleText, NormalizesNetworkEntries) {
    EXPECT_EQ(normalizedNetworkEntry("10.1.2.3/16"), "10.1.0.0/16");
    EXPECT_EQ(normalizedNetworkEntry("192.168.5.20/32"), "192.168.5.20");
    EXPECT_EQ(normalizedNetworkEntry("FE80::1/10"), "fe80::/10");
    EXPECT_EQ(normalizedNetworkEntry("0.0.0.0/0"), "0.0.0.0/0");
    // A slash needs a number after it, an IPv6 prefix ends at 128, and a prefix padded to four
    // digits is refused even though its value would fit.
    for (const char* bad :
         {"", "10.0.0", "10.0.0.1/", "10.0.0.1/x", "::1/129", "a.b.c.d", "10.0.0.1/0032"})
        EXPECT_FALSE(normalizedNetworkEntry(bad)) << bad;
}

TEST(RuleText, InterfaceNamesFollowTheEnginesRule) {
    for (const char* good : {"eth0", "enp0s3", "wlp2s0", "br-1a2b", "nbtest0", "a"})
        EXPECT_TRUE(isValidInterfaceName(good)) << good;
    // The last name has 16 letters, one more than the 15 Linux leaves for an interface name beside
    // its terminating null.
    for (const char* bad : {"", "Eth0", "0eth", "eth 0", "eth0;x", "eth0/1", "abcdefghijklmnop"})
        EXPECT_FALSE(isValidInterfaceName(bad)) << bad;
}

} // namespace
} // namespace nimbrel::netshaper
