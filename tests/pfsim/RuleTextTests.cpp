/*
 * Covers the rule grammar and its use in stored state. Text is parsed into tables and rules, a
 * rule can be written back as text, and the JSON form of PfsimState carries its rules as such
 * text. The round trip therefore depends on ruleText() and parseRule() agreeing, and decoding has
 * to refuse a rule that the grammar does not accept.
 */
#include "tools/pfsim/RuleText.h"

#include "NimbrelCore/Support/Json.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel::pfsim {
namespace {

TEST(RuleText, TableEntriesAreAddressesOrSubnetsInNormalForm) {
    struct Case {
        const char* text;
        std::optional<QString> normalized;
    };
    // A prefix may be padded to three digits, so /008 is read as decimal 8 and written as /8, but
    // four digits or a sign are refused. Spaces are not trimmed, and host names and IPv6 zones
    // such as %en0 are no addresses. An IPv4-mapped IPv6 address keeps its mapped form.
    const Case cases[] = {
        {"192.168.5.20", QStringLiteral("192.168.5.20")},
        {"192.168.5.20/32", QStringLiteral("192.168.5.20")},
        {"10.1.2.3/24", QStringLiteral("10.1.2.0/24")},
        {"10.0.0.0/008", QStringLiteral("10.0.0.0/8")},
        {"0.0.0.0/0", QStringLiteral("0.0.0.0/0")},
        {"255.255.255.255", QStringLiteral("255.255.255.255")},
        {"2001:DB8::1/64", QStringLiteral("2001:db8::/64")},
        {"::1", QStringLiteral("::1")},
        {"fe80::/10", QStringLiteral("fe80::/10")},
        {"::ffff:10.0.0.1", QStringLiteral("::ffff:10.0.0.1")},
        {"", std::nullopt},
        {"/24", std::nullopt},
        {"10.0.0.0/", std::nullopt},
        {"10.0.0.0/33", std::nullopt},
        {"::/129", std::nullopt},
        {"10.0.0.0/0008", std::nullopt},
        {"10.0.0.0/+8", std::nullopt},
        {"10.0.0.0/8/9", std::nullopt},
        {"10.0.0", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"fe80::1%en0", std::nullopt},
        {"localhost", std::nullopt},
        {" 10.0.0.1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the optionals themselves, so one check serves both accepted entries and refused
        // ones.
        EXPECT_EQ(normalizedNetworkEntry(QString::fromUtf8(c.text)), c.normalized);
    }
}

TEST(RuleText, ParsesTablesAndRulesInOrder) {
    const auto text = RuleText::parse(
        u"table <nb_dest> const { 10.1.0.0/16, 10.1.2.3/16, 192.168.5.20 }\n"
        u"\n"
        u"dummynet in quick on enp0s3 inet6 proto udp from ! <nb_dest> port 8000:8000 to any "
        u"pipe 47101\n");
    ASSERT_TRUE(text.has_value()) << text.error().message.toStdString();
    ASSERT_EQ(text->tables.size(), 1u);
    EXPECT_EQ(text->tables[0],
              (TableDefinition{QStringLiteral("nb_dest"),
                               {QStringLiteral("10.1.0.0/16"), QStringLiteral("192.168.5.20")}}));
    // The true in PortMatch goes with the range form. 8000:8000 covers a single port, yet it must
    // stay a range so that the listing shows it as it was written. A default RuleAddress stands
    // for "any".
    const DummynetRule expected{
        RuleDirection::in,
        QStringLiteral("enp0s3"),
        RuleFamily::inet6,
        RuleProtocol::udp,
        RuleAddress{QStringLiteral("nb_dest"), true, PortMatch{8000, 8000, true}},
        RuleAddress{},
        47101};
    ASSERT_EQ(text->rules.size(), 1u);
    EXPECT_EQ(text->rules[0], expected);
    EXPECT_EQ(text->rules[0].listing(),
              QStringLiteral("dummynet in quick on enp0s3 inet6 proto udp from ! <nb_dest> port "
                             "8000:8000 to any pipe 47101"));
}

// Empty text is a valid ruleset without tables or rules, not a syntax error.
TEST(RuleText, EmptyTextLoadsNothing) {
    const auto text = RuleText::parse(u"");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, RuleText{});
}

TEST(RuleText, StateRoundTripsThroughItsJsonForm) {
    // The rules differ on purpose: a negated table, a single port and the full range 1:65535 each
    // have to survive being written as text and read again.
    const auto text = RuleText::parse(
        u"table <nb_local> const { 127.0.0.0/8, ::1 }\n"
        u"dummynet out quick on en0 from any to ! <nb_local> pipe 47100\n"
        u"dummynet out quick on en0 proto tcp from any to any port 443 pipe 47100\n"
        u"dummynet in quick on br-1a2b inet proto udp from any port 1:65535 to any pipe 47101\n");
    ASSERT_TRUE(text.has_value()) << text.error().message.toStdString();
    PfsimState state;
    state.nextToken = 9;
    state.tokens = {3, 7};
    state.setAnchor(
        AnchorState{QStringLiteral("com.apple/400.Nimbrel"), text->tables, text->rules});
    // Set in descending order so that the check on the first pipe at the end proves the ordering
    // by number: 47100 comes first although it was added last.
    state.setPipe(PipeSettings{47101, std::nullopt, 0, 0.0, 1024});
    state.setPipe(PipeSettings{47100, 1000000, 100, 0.333333, 64});

    // Checked apart from the JSON, so that a fault in the rule text shows up here with the rule
    // concerned.
    for (const DummynetRule& rule : text->rules)
        EXPECT_EQ(RuleText::parseRule(rule.ruleText()), rule);
    const auto bytes = encodeJson(state);
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = decodeJson<PfsimState>(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description().toStdString();
    // Compares the whole state, including the missing bandwidth of pipe 47101 and the fractional
    // loss of pipe 47100.
    EXPECT_EQ(*decoded, state);
    EXPECT_EQ(decoded->pipes.front().number, 47100);
}

TEST(RuleText, StateWithARuleOutsideTheGrammarIsRefused) {
    // The JSON is well formed, and the rule is the part that breaks the grammar. Decoding must
    // refuse the whole state instead of dropping that rule.
    const QByteArray bytes = QByteArrayLiteral(
        R"({"nextToken": 1, "tokens": [], "pipes": [], "anchors": [{"name": "a", "tables": [],)"
        R"( "rules": ["pass out all"]}]})");
    EXPECT_FALSE(decodeJson<PfsimState>(bytes).has_value());
}

} // namespace
} // namespace nimbrel::pfsim
