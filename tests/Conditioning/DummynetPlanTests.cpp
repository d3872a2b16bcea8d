/*
 * Checks the strings that DummynetPlan builds for pfctl and dnctl and how it reads their output
 * back, by comparing both with literal text. The rule sets from ruleSets() drive three tests: one
 * compares the built anchor rules byte for byte, one expects the matching pfctl listing to verify,
 * and one spoils a listing in a single place and expects a refusal. The other tests are tables of
 * inputs and results for pipe arguments, queue sizes, enable tokens, interface names and table
 * contents. Most expectations carry the input as their message, so a failing row can be told from
 * its neighbours.
 */
#include "NimbrelCore/Conditioning/DummynetPlan.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "tests/support/TestSupport.h"

#include <QLocale>

#include <algorithm>
#include <clocale>
#include <limits>
#include <string>

using namespace nimbrel;

namespace {

using Direction = ConditioningConfiguration::Direction;

IPNetwork network(const char* text) {
    auto parsed = IPNetwork::parse(QString::fromUtf8(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*IPNetwork::parse(u"0.0.0.0/0"));
}

// An empty network list stands for every destination, and ports without a value leave the port
// clause out of the rules. filter({}, PortRange::make(53), udp) therefore leads to "from any to
// any port 53".
DestinationFilter filter(std::vector<const char*> networks, std::optional<PortRange> ports,
                         TransportProtocol transport) {
    DestinationFilter result;
    for (const char* text : networks)
        result.networks.push_back(network(text));
    result.ports = ports;
    result.transport = transport;
    return result;
}

// Joining hides where one argument ends and the next begins: "a b" as one item looks the same as
// two items. Where the split itself matters, compare the QStringList directly.
QString joined(const QStringList& arguments) {
    return arguments.join(u' ');
}

// Sets a German C locale (decimal comma) where the system has one, and a German Qt default
// locale, for the lifetime of the object.
class GermanLocale {
public:
    // QLocale() copies the current default, so it has to be taken before setDefault() below
    // replaces it.
    GermanLocale() : m_qtLocale(QLocale()) {
        // With a null locale, setlocale() only reports the current setting. Its result is copied
        // into a std::string because later setlocale() calls may overwrite the buffer it points
        // to.
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            m_cLocale = current;
        // Systems spell the name differently, so the loop stops at the first one accepted. If none
        // is installed, the C locale stays as it was and only the Qt default becomes German.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name))
                break;
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale() {
        // Both locales are global to the process, so leaving either one German would change the
        // number formatting seen by tests that run later.
        std::setlocale(LC_ALL, m_cLocale.c_str());
        QLocale::setDefault(m_qtLocale);
    }

private:
    // Stays "C" if the query in the constructor returns null, so that the destructor has a valid
    // name to restore.
    std::string m_cLocale = "C";
    QLocale m_qtLocale;
};

// The examples that the rule text is built from, and the same rules as pfctl lists them.
struct RuleSet {
    // Label printed with failures, to show which rule set was being checked.
    const char* what;
    QString interface;
    // Decides the target when no networks are listed: false excludes <nb_local>, true gives plain
    // "any". Listed networks take its place, as in the last rule set, where the flag is false and
    // yet only <nb_dest> appears.
    bool shapesLocalTraffic;
    TrafficScope scope;
    DestinationFilter destinations;
    const char* rules;   // anchorRules(), byte for byte
    const char* listing; // what pfctl shows after loading them
};

// LoadedRulesFailOnAnyDifference picks entries 0 to 4 by index, and
// LoadedRulesVerifyInPfctlsNotation picks entry 2, so add new sets at the end.
std::vector<RuleSet> ruleSets() {
    const auto both = TrafficScope::ipv4AndIPv6;
    const auto all = TransportProtocol::all;
    // The listings differ from the rules in three ways: table lines are missing, a single port
    // gains an equals sign ("port 53" becomes "port = 53"), and "from any to any" without a port
    // becomes "all". A port range keeps its form. When ports are given for all protocols, each
    // direction needs a tcp and a udp rule, because a port has no meaning without a protocol; the
    // second set therefore has 2 x 2 = 4 rules.
    return {
        {"every destination but local ones", QStringLiteral("en0"), false, both,
         DestinationFilter::everything(),
         "table <nb_local> const { 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
         "169.254.0.0/16, 100.64.0.0/10, 224.0.0.0/4, 255.255.255.255, ::1, fe80::/10, "
         "fc00::/7, ff00::/8 }\n"
         "dummynet out quick on en0 from any to ! <nb_local> pipe 47100\n"
         "dummynet in quick on en0 from ! <nb_local> to any pipe 47101\n",
         "dummynet out quick on en0 from any to ! <nb_local> pipe 47100\n"
         "dummynet in quick on en0 from ! <nb_local> to any pipe 47101\n"},
        {"listed networks and a port range over IPv4", QStringLiteral("en1"), true,
         TrafficScope::ipv4Only,
         filter({"10.1.0.0/16", "192.168.5.20"}, PortRange::make(8000, 8100), all),
         "table <nb_dest> const { 10.1.0.0/16, 192.168.5.20 }\n"
         "dummynet out quick on en1 inet proto tcp from any to <nb_dest> port 8000:8100 pipe "
         "47100\n"
         "dummynet out quick on en1 inet proto udp from any to <nb_dest> port 8000:8100 pipe "
         "47100\n"
         "dummynet in quick on en1 inet proto tcp from <nb_dest> port 8000:8100 to any pipe "
         "47101\n"
         "dummynet in quick on en1 inet proto udp from <nb_dest> port 8000:8100 to any pipe "
         "47101\n",
         "dummynet out quick on en1 inet proto tcp from any to <nb_dest> port 8000:8100 pipe "
         "47100\n"
         "dummynet out quick on en1 inet proto udp from any to <nb_dest> port 8000:8100 pipe "
         "47100\n"
         "dummynet in quick on en1 inet proto tcp from <nb_dest> port 8000:8100 to any pipe 47101\n"
         "dummynet in quick on en1 inet proto udp from <nb_dest> port 8000:8100 to any pipe "
         "47101\n"},
        {"every destination, one UDP port", QStringLiteral("en0"), true, both,
         filter({}, PortRange::make(53), TransportProtocol::udp),
         "dummynet out quick on en0 proto udp from any to any port 53 pipe 47100\n"
         "dummynet in quick on en0 proto udp from any port 53 to any pipe 47101\n",
         "dummynet out quick on en0 proto udp from any to any port = 53 pipe 47100\n"
         "dummynet in quick on en0 proto udp from any port = 53 to any pipe 47101\n"},
        {"everything, local traffic too", QStringLiteral("enp0s3"), true, both,
         DestinationFilter::everything(),
         "dummynet out quick on enp0s3 from any to any pipe 47100\n"
         "dummynet in quick on enp0s3 from any to any pipe 47101\n",
         "dummynet out quick on enp0s3 all pipe 47100\n"
         "dummynet in quick on enp0s3 all pipe 47101\n"},
        {"TCP over IPv6 without ports", QStringLiteral("wlp2s0"), false, TrafficScope::ipv6Only,
         filter({}, std::nullopt, TransportProtocol::tcp),
         "table <nb_local> const { 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
         "169.254.0.0/16, 100.64.0.0/10, 224.0.0.0/4, 255.255.255.255, ::1, fe80::/10, "
         "fc00::/7, ff00::/8 }\n"
         "dummynet out quick on wlp2s0 inet6 proto tcp from any to ! <nb_local> pipe 47100\n"
         "dummynet in quick on wlp2s0 inet6 proto tcp from ! <nb_local> to any pipe 47101\n",
         "dummynet out quick on wlp2s0 inet6 proto tcp from any to ! <nb_local> pipe 47100\n"
         "dummynet in quick on wlp2s0 inet6 proto tcp from ! <nb_local> to any pipe 47101\n"},
        {"an IPv6 network in an IPv4 rule set, one TCP port", QStringLiteral("eth0"), false,
         TrafficScope::ipv4Only,
         filter({"2001:db8::/32"}, PortRange::make(443), TransportProtocol::tcp),
         "table <nb_dest> const { 2001:db8::/32 }\n"
         "dummynet out quick on eth0 inet proto tcp from any to <nb_dest> port 443 pipe 47100\n"
         "dummynet in quick on eth0 inet proto tcp from <nb_dest> port 443 to any pipe 47101\n",
         "dummynet out quick on eth0 inet proto tcp from any to <nb_dest> port = 443 pipe 47100\n"
         "dummynet in quick on eth0 inet proto tcp from <nb_dest> port = 443 to any pipe 47101\n"},
    };
}

// Passes the same four settings that anchorRules() gets, so the listing is judged against the
// rules those settings would produce.
bool verify(const RuleSet& set, const QString& listing) {
    return DummynetPlan::verifyLoadedRules(listing, set.interface, set.shapesLocalTraffic,
                                           set.scope, set.destinations);
}

} // namespace

// The names and numbers are written out here and again inside the texts of ruleSets(), so changing
// a pipe number or a table name means editing both places.
TEST(DummynetPlan, ResourcesAndFixedArguments) {
    EXPECT_EQ(DummynetResources::anchor, u"com.apple/400.Nimbrel");
    EXPECT_EQ(DummynetResources::localTable, u"nb_local");
    EXPECT_EQ(DummynetResources::destinationTable, u"nb_dest");
    EXPECT_EQ(DummynetResources::pipes, (std::array<int, 2>{47100, 47101}));
    // Only the two ends of each tool path are fixed: it must be absolute and end in the tool's
    // name. The directory between them may change without breaking the test.
    EXPECT_TRUE(DummynetResources::pfctl.startsWith(u'/'));
    EXPECT_TRUE(DummynetResources::pfctl.endsWith(u"/pfctl"));
    EXPECT_TRUE(DummynetResources::dnctl.startsWith(u'/'));
    EXPECT_TRUE(DummynetResources::dnctl.endsWith(u"/dnctl"));
    EXPECT_EQ(joined(DummynetPlan::showDestinationTableArguments()),
              QStringLiteral("-a com.apple/400.Nimbrel -t nb_dest -T show"));
    EXPECT_EQ(joined(DummynetPlan::deletePipeArguments(47101)),
              QStringLiteral("pipe delete 47101"));
}

TEST(DummynetPlan, PipeArgumentsDescribeOneDirection) {
    // The loss is given in percent and written as a fraction, so 1 becomes 0.010000. The queue is
    // at its lower bound: 200 ms at 1,000,000 bit/s is 25,000 bytes, about 24.4 Kbytes, which is
    // raised to 64.
    EXPECT_EQ(joined(DummynetPlan::pipeArguments(DummynetResources::uplinkPipe,
                                                 Direction(1'000'000, 100, 1))),
              QStringLiteral("pipe 47100 config bw 1000000bit/s delay 100 plr 0.010000 "
                             "queue 64Kbytes"));
    // Without a bandwidth, the "bw" word and its value are both left out rather than written as
    // zero, and the queue takes its upper bound.
    EXPECT_EQ(joined(DummynetPlan::pipeArguments(DummynetResources::downlinkPipe,
                                                 Direction(std::nullopt, 0, 0))),
              QStringLiteral("pipe 47101 config delay 0 plr 0.000000 queue 1024Kbytes"));
    // One argument per item: the units stick to their numbers.
    EXPECT_EQ(DummynetPlan::pipeArguments(47100, Direction(10'000'000, 5, 0)),
              (QStringList{"pipe", "47100", "config", "bw", "10000000bit/s", "delay", "5", "plr",
                           "0.000000", "queue", "245Kbytes"}));
}

// A formatter that follows the locale would write 2.5 percent as "0,025000" under the German
// settings, which is not the notation expected here.
TEST(DummynetPlan, LossRateIsWrittenWithAPointInEveryLocale) {
    struct Case {
        double percent;
        const char* rate;
    };
    // The rate is the percentage divided by 100, rounded to six places. 0.00006 percent is
    // 0.0000006 and rounds up to 0.000001, while 99.99999 percent is 0.9999999 and becomes a full
    // 1.000000. Negative zero must come out without a minus sign.
    const Case cases[] = {
        {2.5, "0.025000"},     {100, "1.000000"},      {33.3333333, "0.333333"}, {0.01, "0.000100"},
        {0.00006, "0.000001"}, {99.99999, "1.000000"}, {-0.0, "0.000000"},
    };
    // Has to exist before the first pipeArguments() call and live through the loop. Its destructor
    // restores the locales even when ASSERT_GE leaves the test early.
    const GermanLocale german;
    for (const auto& c : cases) {
        const QStringList arguments =
            DummynetPlan::pipeArguments(47100, Direction(2'000'000'000, 10'000, c.percent));
        // The rate is found by the word before it, so this test does not depend on how many
        // arguments come first. A missing word gives -1, and plr + 1 would then silently read item
        // 0, hence the ASSERT below.
        const auto plr = arguments.indexOf(QStringLiteral("plr"));
        ASSERT_GE(plr, 0);
        EXPECT_EQ(arguments.at(plr + 1), QString::fromLatin1(c.rate)) << c.percent;
    }
}

// 200 ms of traffic in Kbytes is bits per second x 0.2 / 8 / 1024, which is bits per second /
// 40,960. The result is rounded up and kept within 64 to 1024.
TEST(DummynetPlan, QueueHoldsTwoHundredMillisecondsWithinBounds) {
    struct Case {
        std::optional<std::uint64_t> bitsPerSecond;
        std::int64_t kilobytes;
    };
    // The rows sit on both sides of each bound. 10,000,000 / 40,960 is 244.1, so 245; 41,902,080
    // gives exactly 1023, and one bit more gives 1024. The largest 64-bit value guards against
    // wraparound: adding 40,959 to round up would wrap to a small number and yield 64 instead of
    // 1024.
    const Case cases[] = {
        {std::nullopt, 1024},
        {0, 64},
        {8'000, 64},
        {1'000'000, 64},
        {2'621'440, 64}, // exactly 64
        {2'621'441, 65}, // rounded up
        {2'662'400, 65},
        {10'000'000, 245},
        {41'902'080, 1023},
        {41'902'081, 1024},
        {41'943'040, 1024},
        {2'000'000'000, 1024},
        {std::numeric_limits<std::uint64_t>::max(), 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DummynetPlan::queueKilobytes(c.bitsPerSecond), c.kilobytes)
            << (c.bitsPerSecond ? *c.bitsPerSecond : 0);
    }
}

// A match is "Token" or "token", optional white space, a colon, optional white space and at least
// one ASCII digit. It need not start at a word boundary, as "xToken:1" shows.
TEST(DummynetPlan, EnableTokenIsTheNumberOfTheFirstMatch) {
    struct Case {
        const char16_t* text;
        std::optional<std::uint64_t> token;
    };
    // The first token is larger than a signed 64-bit integer can hold, so it must be read as
    // unsigned. White space includes line breaks, the no-break space and U+2028. A number one
    // above the 64-bit maximum yields no token, and the search does not go on to the valid "Token
    // : 1" after it.
    const Case cases[] = {
        {u"No ALTQ support in kernel\nALTQ related functions disabled\npf enabled\n"
         u"Token : 13130529284488575599\n",
         13'130'529'284'488'575'599u},
        {u"Token : 42", 42},
        {u"token:7", 7},
        {u"xToken:1", 1},
        {u"Token\n\t:\r\n 5 ", 5},
        {u"Token\u00A0:\u20283", 3},
        {u"Token : 007", 7},
        {u"Token : 12abc", 12},
        {u"Token : 18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {u"Token : 18446744073709551616\nToken : 1", std::nullopt},
        {u"Token : x\nToken : 9", 9}, // the first "Token" is no match at all
        {u"Tokens: 5", std::nullopt},
        {u"TOKEN: 5", std::nullopt},
        {u"Token : -5", std::nullopt},
        {u"Token : \u0663", std::nullopt}, // only ASCII digits count
        {u"Token 5", std::nullopt},
        {u"Token :", std::nullopt},
        {u"", std::nullopt},
        {u"pfctl: pf already enabled", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(DummynetPlan::parseEnableToken(text), c.token) << text.toStdString();
    }
}

// A name has 1 to 15 characters, starts with a lowercase ASCII letter and goes on with lowercase
// letters, digits, dots, hyphens or underscores. Linux allows 15 because its 16-byte name buffer
// includes the terminating null.
TEST(DummynetPlan, InterfaceNamesAreLinuxNamesSafeForRuleText) {
    struct Case {
        const char16_t* name;
        bool valid;
    };
    // The name goes unquoted into the rule text, so a space, semicolon, brace or line break could
    // change what the rule means. "en0\n" deserves its own row because a regular expression ending
    // in $ can match just before a final line break.
    const Case cases[] = {
        {u"en0", true},
        {u"eth0", true},
        {u"enp0s3", true},
        {u"wlp2s0", true},
        {u"br-1a2b", true},
        {u"pdp_ip0", true},
        {u"utun12", true},
        {u"veth1.20", true},
        {u"lo", true},
        {u"a", true},
        {u"abcdefghijklmno", true}, // 15 characters
        {u"", false},
        {u"abcdefghijklmnop", false}, // 16 characters
        {u"abcdefghijklmnopqrstu", false},
        {u"En0", false},
        {u"eN0", false},
        {u"0en", false},
        {u"-en0", false},
        {u"_en0", false},
        {u"en0 ", false},
        {u" en0", false},
        {u"en 0", false},
        {u"en0;x", false},
        {u"en0/1", false},
        {u"en0\n", false},
        {u"en0}", false},
        {u"\u00E9n0", false},
        {u"en\u0660", false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(DummynetPlan::isValidInterfaceName(name), c.valid) << name.toStdString();
    }
}

TEST(DummynetPlan, AnchorRulesAreBuiltLineByLine) {
    for (const RuleSet& set : ruleSets()) {
        const auto rules = DummynetPlan::anchorRules(set.interface, set.shapesLocalTraffic,
                                                     set.scope, set.destinations);
        // Must be an ASSERT, since the next line dereferences the optional. It ends the whole
        // test, so later rule sets are not checked after such a failure.
        ASSERT_TRUE(rules) << set.what;
        EXPECT_EQ(*rules, QString::fromUtf8(set.rules)) << set.what;
    }
}

// A bad name gives no rules at all instead of a shortened or cleaned one. "en0\ndummynet" would
// otherwise start a second line in the rule text.
TEST(DummynetPlan, AnchorRulesNeedAValidInterfaceName) {
    for (const QString& name : {QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("en 0"),
                                QStringLiteral("en0\ndummynet"), QString()}) {
        EXPECT_EQ(DummynetPlan::anchorRules(name, false, TrafficScope::ipv4AndIPv6,
                                            DestinationFilter::everything()),
                  std::nullopt)
            << name.toStdString();
    }
}

TEST(DummynetPlan, LoadedRulesVerifyInPfctlsNotation) {
    for (const RuleSet& set : ruleSets()) {
        const QString listing = QString::fromUtf8(set.listing);
        EXPECT_TRUE(verify(set, listing)) << set.what;
        // Other lines, blank lines, indentation and CR LF line ends do not matter.
        QString noisy = listing;
        // Each line end also brings the indentation of the following line, so the rules after the
        // first no longer start at column zero.
        noisy.replace(u'\n', QStringLiteral("\r\n  \t"));
        noisy.prepend(QStringLiteral("No ALTQ support in kernel\n\n\u2028"));
        // The added anchor line is ignored because it does not start with "dummynet". An
        // additional dummynet rule is a different matter and must fail, as the next test shows.
        noisy.append(QStringLiteral("\fanchor \"x\" all\v"));
        EXPECT_TRUE(verify(set, noisy)) << set.what;
        // pfctl may list the rules in another order.
        QStringList lines = listing.split(u'\n', Qt::SkipEmptyParts);
        std::reverse(lines.begin(), lines.end());
        EXPECT_TRUE(verify(set, lines.join(u'\n'))) << set.what;
        // Without a single port, the rules as written verify as well.
        if (!set.destinations.ports || !set.destinations.ports->isSinglePort()) {
            // This works because the table line is skipped like other text and "from any to any"
            // is accepted as well as "all". A single port is excluded since its written form,
            // "port 53", must not verify.
            EXPECT_TRUE(verify(set, QString::fromUtf8(set.rules))) << set.what;
        }
    }
    // Copied rather than bound by reference, because the vector returned by ruleSets() is gone at
    // the end of this statement.
    const RuleSet single = ruleSets()[2];
    // U+0085 is the only thing between the two rules, so they are recognised only if it counts as
    // a line end.
    EXPECT_TRUE(verify(single, QStringLiteral("dummynet out quick on en0 proto udp from any to "
                                              "any port = 53 pipe 47100\u0085"
                                              "dummynet in quick on en0 proto udp from any port "
                                              "= 53 to any pipe 47101\u2029")));
}

TEST(DummynetPlan, LoadedRulesFailOnAnyDifference) {
    // Keeps the rule sets alive for the references below and for those stored in the cases.
    const std::vector<RuleSet> sets = ruleSets();
    const RuleSet& local = sets[0];
    const RuleSet& ranged = sets[1];
    const RuleSet& single = sets[2];
    const RuleSet& everything = sets[3];
    const RuleSet& tcp = sets[4];
    // Each case replaces the first occurrence of "from" in the listing of "set" with "to", which
    // makes one deviation from a listing that verifies.
    struct Case {
        const char* what;
        const RuleSet& set;
        QString from;
        QString to;
    };
    // Several rows rule out loose comparisons. "pipe 471000" and "en10" start with the expected
    // text, so a prefix match would accept them. The duplicate row leaves four rules that are each
    // expected, but tcp out appears twice and udp out not at all, so neither counting rules nor
    // looking each one up is enough; they have to pair off one to one.
    const Case cases[] = {
        {"one extra rule", local, QStringLiteral("pipe 47101\n"),
         QStringLiteral("pipe 47101\ndummynet out quick on en0 from any to any pipe 47100\n")},
        {"one rule fewer", ranged,
         QStringLiteral("dummynet out quick on en1 inet proto udp from any to <nb_dest> port "
                        "8000:8100 pipe 47100\n"),
         QString()},
        {"a duplicate in place of another", ranged, QStringLiteral("inet proto udp from any"),
         QStringLiteral("inet proto tcp from any")},
        {"another interface", ranged, QStringLiteral("on en1 inet proto tcp from any"),
         QStringLiteral("on en10 inet proto tcp from any")},
        {"the other pipe", local, QStringLiteral("pipe 47100"), QStringLiteral("pipe 47101")},
        {"a pipe number that only begins the same", local, QStringLiteral("pipe 47100"),
         QStringLiteral("pipe 471000")},
        {"inet where both families were loaded", local, QStringLiteral("on en0 from any"),
         QStringLiteral("on en0 inet from any")},
        {"inet6 where IPv4 was loaded", ranged, QStringLiteral("on en1 inet proto udp from <"),
         QStringLiteral("on en1 inet inet6 proto udp from <")},
        {"no family where IPv6 was loaded", tcp, QStringLiteral("on wlp2s0 inet6 proto tcp from !"),
         QStringLiteral("on wlp2s0 proto tcp from !")},
        {"a port where none was loaded", local, QStringLiteral("! <nb_local> to any pipe"),
         QStringLiteral("! <nb_local> port = 80 to any pipe")},
        {"the written port form", single, QStringLiteral("any port = 53 pipe"),
         QStringLiteral("any port 53 pipe")},
        {"another port", single, QStringLiteral("from any port = 53 to"),
         QStringLiteral("from any port = 54 to")},
        {"another protocol", single, QStringLiteral("out quick on en0 proto udp"),
         QStringLiteral("out quick on en0 proto tcp")},
        {"a protocol where none was loaded", local, QStringLiteral("on en0 from any"),
         QStringLiteral("on en0 proto tcp from any")},
        {"no protocol where one was loaded", tcp, QStringLiteral("inet6 proto tcp from any"),
         QStringLiteral("inet6 from any")},
        {"another target", local, QStringLiteral("to ! <nb_local> pipe"),
         QStringLiteral("to <nb_dest> pipe")},
        {"any where the local table was loaded", local, QStringLiteral("from ! <nb_local> to"),
         QStringLiteral("from any to")},
        {"the all form where a table was loaded", local,
         QStringLiteral("from any to ! <nb_local> pipe 47100"), QStringLiteral("all pipe 47100")},
        {"neither all nor a target", everything, QStringLiteral("on enp0s3 all pipe 47100"),
         QStringLiteral("on enp0s3 pipe 47100")},
        {"in swapped for out", everything, QStringLiteral("dummynet out quick"),
         QStringLiteral("dummynet in quick")},
        {"in without to", local, QStringLiteral("from ! <nb_local> to any pipe 47101"),
         QStringLiteral("from ! <nb_local> pipe 47101")},
        {"no dummynet prefix", local, QStringLiteral("dummynet in quick"),
         QStringLiteral("pass in quick")},
    };
    for (const auto& c : cases) {
        QString listing = QString::fromUtf8(c.set.listing);
        // Guards the table itself: if "from" is no longer in the listing, indexOf() gives -1 and
        // there is no valid place to replace. This can happen when a text in ruleSets() is edited.
        ASSERT_TRUE(listing.contains(c.from)) << c.what;
        // Replacing by position changes one place only. The overload that takes two strings would
        // change every occurrence, for instance both "on en0 from any" rules if a set had them.
        listing.replace(listing.indexOf(c.from), c.from.size(), c.to);
        EXPECT_FALSE(verify(c.set, listing)) << c.what << "\n" << listing.toStdString();
    }
    // An empty listing lacks both expected rules, so it must not count as a match.
    EXPECT_FALSE(verify(local, QString()));
}

// A line counts as a rule when, after leading white space, it starts with "dummynet" followed by a
// space and more text. "dummynetx out" and a bare "dummynet" therefore leave the anchor empty, as
// do rules of other kinds such as "pass out all".
TEST(DummynetPlan, AnchorIsEmptyWithoutDummynetRuleLines) {
    struct Case {
        const char16_t* output;
        bool empty;
    };
    const Case cases[] = {
        {u"", true},
        {u"\n\r\n  \n", true},
        {u"No ALTQ support in kernel\nALTQ related functions disabled\n", true},
        {u"pass out all\ndummynetx out\n dummynet\n", true},
        {u"dummynet out quick on en0 all pipe 47100\n", false},
        {u"No ALTQ support\r\n\t dummynet in all pipe 47101", false},
    };
    for (const auto& c : cases) {
        const QString output = QString::fromUtf16(c.output);
        EXPECT_EQ(DummynetPlan::isAnchorEmpty(output), c.empty) << output.toStdString();
    }
}

// Lines are compared as networks and not as text, and neither order nor repetition matters.
TEST(DummynetPlan, DestinationTableHoldsExactlyTheNetworks) {
    const std::vector<IPNetwork> networks{network("10.1.0.0/16"), network("192.168.5.20"),
                                          network("2001:db8::/32")};
    struct Case {
        const char16_t* output;
        bool matches;
    };
    const Case cases[] = {
        {u"   10.1.0.0/16\n   192.168.5.20\n   2001:db8::/32\n", true},
        {u"2001:db8::/32\r\n\t192.168.5.20\r\n10.1.0.0/16", true},
        {u"10.1.2.3/16\n192.168.5.20\n192.168.5.20/32\n2001:DB8::/32\n\n", true},
        {u"10.1.0.0/16\n192.168.5.20\n", false},
        {u"10.1.0.0/16\n192.168.5.20\n2001:db8::/32\n10.2.0.0/16\n", false},
        {u"10.1.0.0/16\n192.168.5.20\n2001:db8::/32\npfctl: Table does not exist.\n", false},
        {u"10.1.0.0/16\n192.168.5.20/24\n2001:db8::/32\n", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        const QString output = QString::fromUtf16(c.output);
        EXPECT_EQ(DummynetPlan::verifyDestinationTable(output, networks), c.matches)
            << output.toStdString();
    }
    // With no networks expected, empty or blank output matches, and a single listed network is
    // already one too many.
    EXPECT_TRUE(DummynetPlan::verifyDestinationTable(QString(), {}));
    EXPECT_TRUE(DummynetPlan::verifyDestinationTable(QStringLiteral(" \n\t\n"), {}));
    EXPECT_FALSE(DummynetPlan::verifyDestinationTable(QStringLiteral("10.0.0.0/8"), {}));
}
