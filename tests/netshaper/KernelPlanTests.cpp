/*
 * Checks the planning half of the shaper on plain strings and in-memory state, without running nft
 * or tc. Command arguments and pf rule text are parsed into settings and rules, which are turned
 * into nftables transactions and tc commands. Listings in the format of nft and tc are parsed back
 * into FilterState and TcState, and the next transaction or teardown is computed from those. The
 * expected texts are compared literally, so a change in wording or order of the generated commands
 * shows up here.
 */
#include "tools/netshaper/Commands.h"
#include "tools/netshaper/NftTable.h"
#include "tools/netshaper/TcPlan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nimbrel::netshaper {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Positional shorthand: bits per second (nullopt for unlimited), delay in milliseconds, loss in
// parts per million and queue in Kbytes.
PipeSettings pipe(int number, std::optional<std::uint64_t> bits, std::uint32_t delay,
                  std::uint32_t lossPpm, std::uint32_t queue) {
    return PipeSettings{number, bits, delay, lossPpm, queue};
}

TEST(PipeSettings, ParsesTheEnginesPipeArguments) {
    std::string error;
    const auto command = parseDnctl({"pipe", "47100", "config", "bw", "1000000bit/s", "delay",
                                     "100", "plr", "0.010000", "queue", "64Kbytes"},
                                    error);
    ASSERT_TRUE(command) << error;
    // The loss rate is held as an integer: "0.010000" becomes 10,000 parts per million.
    EXPECT_EQ(std::get<dnctl::ConfigurePipe>(*command).settings,
              pipe(47100, 1'000'000, 100, 10'000, 64));
    // The bandwidth may be left out, and a loss rate of exactly 1 is still within range.
    EXPECT_TRUE(parseDnctl(
        {"pipe", "47101", "config", "delay", "0", "plr", "1.000000", "queue", "1024Kbytes"},
        error));

    // Each list breaks one rule: pipe number 0, loss above 1, a decimal comma, a negative delay, a
    // unit other than bit/s, an empty queue, no queue at all, a pipe to delete that is not a
    // number, and a subcommand that is not supported.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"pipe", "0", "config", "delay", "0", "plr", "0", "queue", "1Kbytes"},
             {"pipe", "1", "config", "delay", "0", "plr", "1.5", "queue", "1Kbytes"},
             {"pipe", "1", "config", "delay", "0", "plr", "0,5", "queue", "1Kbytes"},
             {"pipe", "1", "config", "delay", "-1", "plr", "0", "queue", "1Kbytes"},
             {"pipe", "1", "config", "bw", "1Mbit/s", "delay", "0", "plr", "0", "queue", "1Kbytes"},
             {"pipe", "1", "config", "delay", "0", "plr", "0", "queue", "0Kbytes"},
             {"pipe", "1", "config", "delay", "0", "plr", "0"},
             {"pipe", "delete", "x"},
             {"pipe", "flush"}}) {
        EXPECT_FALSE(parseDnctl(bad, error)) << bad[2];
        EXPECT_TRUE(error.starts_with("dnctl: ")) << error;
    }
}

TEST(PipeSettings, LossRatesKeepSixDecimals) {
    // Six decimals map one to one onto parts per million, so no floating point rounding can creep
    // in between text and value.
    EXPECT_EQ(parseLossRate("0.333333"), 333'333u);
    EXPECT_EQ(parseLossRate("0.0000019"), 1u); // beyond the sixth decimal: cut off
    EXPECT_EQ(parseLossRate("1"), 1'000'000u);
    EXPECT_EQ(parseLossRate("1.000000"), 1'000'000u);
    // One millionth above the maximum is refused rather than clamped to 1.
    EXPECT_FALSE(parseLossRate("1.000001"));
    // A point needs digits on both sides.
    EXPECT_FALSE(parseLossRate("0."));
    EXPECT_FALSE(parseLossRate(".5"));
    // The way back pads to six decimals, so 25,000 parts per million keep their leading zero.
    EXPECT_EQ(lossRateText(25'000), "0.025000");
}

TEST(PipeSettings, KernelCommentRoundTripsAndLeafIsNetemOnlyForDelayOrLoss) {
    for (const PipeSettings& settings :
         {pipe(47100, 2'000'000, 25, 10'000, 64), pipe(47101, std::nullopt, 0, 0, 1024)}) {
        // The comment holds only the settings. The pipe's number is passed separately because the
        // kernel keeps it in the chain's name, as in pipe_47100.
        EXPECT_EQ(PipeSettings::fromKernelComment(settings.number, settings.kernelComment()),
                  settings);
    }
    // Text read back from the kernel passes the same range check as arguments: a loss rate of 2.0
    // yields nothing.
    EXPECT_FALSE(PipeSettings::fromKernelComment(1, "bw=1 delay=0 plr=2.0 queue=64"));

    // With neither delay nor loss a plain pfifo is enough, so such a pipe also works on a kernel
    // without netem.
    const auto plain = pipe(1, 1'000'000, 0, 0, 64).leafArguments();
    EXPECT_EQ(plain, (std::vector<std::string>{"pfifo", "limit", "44"}));
    // netem's limit also counts the packets it is holding back for the delay. 1,000,000 bit/s for
    // 100 ms are 12,500 bytes, the 9 packets that raise the limit from 44 to 53; without them the
    // delay would eat into the queue. The loss of 25,000 parts per million is written as 2.5
    // percent.
    const auto netem = pipe(1, 1'000'000, 100, 25'000, 64).leafArguments();
    // 44 packets of queue, and 100 ms at 1 Mbit/s: 9 full packets in flight.
    EXPECT_EQ(netem, (std::vector<std::string>{"netem", "limit", "53", "delay", "100ms", "loss",
                                               "2.5000%"}));
    // With ceil equal to rate the class cannot borrow bandwidth beyond its own. The quantum is a
    // tenth of the rate in bytes per second: 1,000,000 / 8 / 10 = 12,500.
    const auto rate = pipe(1, 1'000'000, 0, 0, 64).classArguments();
    EXPECT_EQ(rate, (std::vector<std::string>{"htb", "rate", "1000000bit", "ceil", "1000000bit",
                                              "quantum", "12500"}));
}

// The packets in flight grow with the delay until the queue's cap, however fast the pipe: the
// bytes in flight of a fast pipe with a long delay do not fit 64 bits.
TEST(PipeSettings, ALongerDelayNeverHoldsFewerPackets) {
    // The delays must stay in ascending order, since each result is compared with the one before
    // it. The last two do not fit a signed 32-bit integer.
    const std::uint32_t delays[] = {0, 1, 100, 5'000, 1u << 30, 1u << 31, UINT32_MAX};
    for (const std::uint64_t bits :
         {std::uint64_t{1'000'000}, std::uint64_t{1} << 36, std::uint64_t{INT64_MAX}}) {
        // Starts again for each rate, as packet counts of different rates are not compared.
        std::uint32_t previous = 0;
        for (const std::uint32_t delay : delays) {
            const std::uint32_t packets = pipe(1, bits, delay, 0, 64).queuePackets();
            EXPECT_GE(packets, previous) << bits << " bit/s, " << delay << " ms";
            EXPECT_LE(packets, 1'000'000u) << bits << " bit/s, " << delay << " ms";
            previous = packets;
        }
        // The longest delay reaches the cap even at the slowest rate: 1,000,000 bit/s for
        // 4,294,967,295 ms are about 537 GB, far more than a million full packets. A product that
        // wrapped around could end up below it.
        EXPECT_EQ(previous, 1'000'000u) << bits << " bit/s";
    }
}

// What "nft list table inet nimbrel" prints for a loaded anchor and two pipes.
const char* const listing = R"(table inet nimbrel {
	set nb_dest_v4 {
		type ipv4_addr
		flags interval
		elements = { 10.1.0.0/16, 10.2.0.0/24,
			     192.168.5.20 }
	}

	set nb_dest_v6 {
		type ipv6_addr
		flags interval
	}

	chain pipe_47100 {
		comment "bw=1000000 delay=0 plr=0.000000 queue=64"
	}

	chain pipe_47101 {
		comment "bw=unlimited delay=0 plr=0.000000 queue=1024"
	}

	chain out {
		type filter hook postrouting priority filter; policy accept;
		oifname "eth0" ip daddr @nb_dest_v4 tcp dport 8000-8100 meta priority set 4e42:b7fc comment "1:dummynet out quick on eth0 proto tcp from any to <nb_dest> port 8000:8100 pipe 47100"
		oifname "eth0" ip6 daddr @nb_dest_v6 tcp dport 8000-8100 meta priority set 4e42:b7fc comment "1:dummynet out quick on eth0 proto tcp from any to <nb_dest> port 8000:8100 pipe 47100"
	}

	chain in {
		type filter hook prerouting priority filter; policy accept;
		iifname "eth0" ip saddr @nb_dest_v4 tcp sport 8000-8100 counter packets 3 bytes 180 comment "2:dummynet in quick on eth0 proto tcp from <nb_dest> port 8000:8100 to any pipe 47101"
	}
}
)";

TEST(NftTable, ReadsRulesTablesAndPipesBack) {
    std::string error;
    const auto state = FilterState::parse(listing, error);
    ASSERT_TRUE(state) << error;
    EXPECT_TRUE(state->exists);
    ASSERT_EQ(state->rules.size(), 2u); // one pf rule held as two nftables rules counts once
    // The rule is restored from the nftables comment, not from the match expressions. The number
    // before the colon is the pf rule's position, and by it the IPv4 and IPv6 halves are
    // recognised as one rule.
    EXPECT_EQ(state->rules[0].listing(), "dummynet out quick on eth0 proto tcp from any to "
                                         "<nb_dest> port 8000:8100 pipe 47100");
    EXPECT_EQ(state->rules[1].direction, RuleDirection::in);
    // One pf table is spread over two sets, one per address family. The IPv6 set has no elements
    // here and adds nothing, and the element list continues over a line break.
    const auto table = state->table("nb_dest");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->entries,
              (std::vector<std::string>{"10.1.0.0/16", "10.2.0.0/24", "192.168.5.20"}));
    // A table that has no sets in the listing is reported as absent, not as empty.
    EXPECT_FALSE(state->table("nb_local"));
    ASSERT_EQ(state->pipes.size(), 2u);
    // A pipe is a chain without rules whose comment carries the settings; "bw=unlimited" reads
    // back as no bandwidth value.
    EXPECT_EQ(state->pipes.at(47101), pipe(47101, std::nullopt, 0, 0, 1024));

    // A comment that is not one of our rules is not silently dropped.
    std::string tampered = listing;
    // The replacement has the same 13 characters' length and keeps the number, so only the rule
    // text itself is wrong.
    tampered.replace(tampered.find("2:dummynet in"), 13, "2:accept all ");
    EXPECT_FALSE(FilterState::parse(tampered, error));
    // Empty text is not an error: it gives a state without rules.
    EXPECT_TRUE(FilterState::parse("", error)->rules.empty());
}

TEST(NftTable, OneRulePerFamilyOnlyWhereATableNeedsIt) {
    std::string message;
    // The result is dereferenced unchecked, so the texts passed here must be valid rules.
    const auto rule = [&](const char* text) { return *RuleText::parseRule(text, message); };
    // A rule that names neither a table nor a family needs one nftables rule, since a table of
    // type inet sees IPv4 and IPv6 alike. The priority it sets is the class to use: b7fc is 47100
    // in hexadecimal.
    const auto plain = nftRules(rule("dummynet out quick on eth0 from any to any pipe 47100"), 1);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], "oifname \"eth0\" meta priority set 4e42:b7fc comment \"1:dummynet out "
                        "quick on eth0 from any to any pipe 47100\"");

    // An nftables set holds addresses of one family, so a rule that refers to a table is written
    // once for each.
    const auto local =
        nftRules(rule("dummynet out quick on eth0 from any to ! <nb_local> pipe 47100"), 2);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_TRUE(contains(local[0], "ip daddr != @nb_local_v4"));
    EXPECT_TRUE(contains(local[1], "ip6 daddr != @nb_local_v6"));

    // The family in the rule leaves only one variant. Incoming rules only count packets and set no
    // priority: their shaping is done by tc filters on the ifb device.
    const auto incoming = nftRules(
        rule("dummynet in quick on eth0 inet6 proto udp from any port 53 to any pipe 47101"), 3);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0], "iifname \"eth0\" meta nfproto ipv6 udp sport 53 counter comment "
                           "\"3:dummynet in quick on eth0 inet6 proto udp from any port 53 to "
                           "any pipe 47101\"");
}

TEST(NftTable, TransactionsKeepPipesAndDropTheTableWhenEmpty) {
    std::string error;
    // The listing stands for what the kernel holds before the load: two rules, one table and two
    // pipes.
    const auto state = *FilterState::parse(listing, error);
    RuleTextError syntax;
    const auto text =
        RuleText::parse("dummynet out quick on eth0 from any to any pipe 47100\n", syntax);
    const auto load = loadTransaction(state, *text, error);
    ASSERT_TRUE(load);
    // The new text declares no table, so the set left from the earlier load has to go.
    EXPECT_TRUE(contains(*load, "delete set inet nimbrel nb_dest_v4\n"));
    // The chain is flushed first because nft refuses to delete a chain that still has rules. As
    // the new text has no incoming rule, the chain is not added again.
    EXPECT_TRUE(contains(*load, "flush chain inet nimbrel in\ndelete chain inet nimbrel in\n"));
    // Pipes belong to dnctl, so loading rules must leave their chains alone.
    EXPECT_FALSE(contains(*load, "pipe_"));
    EXPECT_FALSE(contains(*load, "add chain inet nimbrel in "));

    // Flushing drops the rules, but the table has to stay while it still holds the two pipes.
    EXPECT_FALSE(contains(flushTransaction(state), "delete table"));
    // A state with one pipe and no rules: deleting that pipe leaves nothing worth keeping, so the
    // whole table goes. In the state above, other objects remain and only the pipe's chain is
    // deleted.
    FilterState onePipe;
    onePipe.exists = true;
    onePipe.pipes[47100] = pipe(47100, 1, 0, 0, 64);
    EXPECT_EQ(deletePipeTransaction(onePipe, 47100), "delete table inet nimbrel\n");
    EXPECT_EQ(deletePipeTransaction(state, 47100), "delete chain inet nimbrel pipe_47100\n");
    // With no table in the kernel there is nothing to flush, and the transaction is empty rather
    // than a command that would fail.
    EXPECT_EQ(flushTransaction(FilterState{}), "");

    // A rule too long to be held as a comment is refused rather than cut.
    const auto longText = RuleText::parse(
        "table <abcdefghijklmno> const { 10.0.0.1 }\n"
        "dummynet out quick on abcdefghijklmno inet6 proto tcp from ! <abcdefghijklmno> port "
        "65534:65535 to ! <abcdefghijklmno> port 65534:65535 pipe 65535\n",
        syntax);
    // The text itself is valid, with a 15-letter interface name, the longest Linux allows, and
    // five-digit ports. The refusal must therefore come from loadTransaction().
    ASSERT_TRUE(longText);
    EXPECT_FALSE(loadTransaction(state, *longText, error));
    EXPECT_TRUE(contains(error, "too long"));
}

TEST(NftTable, NetworksInsideOthersAreKeptInTheOuterElementsComment) {
    std::string error;
    RuleTextError syntax;
    const auto text = RuleText::parse("table <nb_dest> const { 10.1.0.0/16, 10.0.0.0/8, 10.1.2.3, "
                                      "192.168.1.1, fe80::1, fe80::/10 }\n",
                                      syntax);
    ASSERT_TRUE(text);
    const auto load = loadTransaction(FilterState{}, *text, error);
    ASSERT_TRUE(load) << error;
    EXPECT_TRUE(contains(*load, "elements = { 10.0.0.0/8 comment \"10.1.0.0/16 10.1.2.3\", "
                                "192.168.1.1 }"))
        << *load;
    EXPECT_TRUE(contains(*load, "elements = { fe80::/10 comment \"fe80::1\" }")) << *load;

    // As nft lists that set, it reads back as every loaded entry.
    const auto state = FilterState::parse(
        "table inet nimbrel {\n\tset nb_dest_v4 {\n\t\ttype ipv4_addr\n\t\tflags interval\n"
        "\t\telements = { 10.0.0.0/8 comment \"10.1.0.0/16 10.1.2.3\",\n"
        "\t\t\t     192.168.1.1 }\n\t}\n}\n",
        error);
    ASSERT_TRUE(state) << error;
    // Every outer network is followed by the entries from its comment, so the order differs from
    // that of the loaded text.
    EXPECT_EQ(state->table("nb_dest")->entries,
              (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "10.1.2.3", "192.168.1.1"}));
    // The outer network comes first, and a bare address counts as a network of one. Networks of
    // different families never contain each other, not even ::/0 an IPv4 address.
    EXPECT_TRUE(networkContains("10.0.0.0/8", "10.255.0.1"));
    EXPECT_FALSE(networkContains("10.1.0.0/16", "10.0.0.0/8"));
    EXPECT_FALSE(networkContains("::/0", "10.0.0.1"));
}

TEST(TcPlan, PortRangesBecomeAlignedBlocksThatCoverExactlyTheRange) {
    for (const auto& [low, high] :
         std::vector<std::pair<int, int>>{{8000, 8100}, {1, 65535}, {443, 443}, {1024, 2047}}) {
        // A u32 filter matches a port by value and mask, so a range has to be split into aligned
        // blocks whose sizes are powers of two. 8000 to 8100, for instance, can be covered by
        // 8000-8063, 8064-8095, 8096-8099 and 8100.
        const auto blocks = portBlocks(low, high);
        int next = low;
        for (const auto& [value, mask] : blocks) {
            // Each block must start where the one before ended, which rules out both gaps and
            // overlaps.
            EXPECT_EQ(value, next);
            // A value with bits set outside its mask could never equal a masked port, and the
            // filter would match nothing.
            EXPECT_EQ(value & ~mask & 0xFFFF, 0) << "block not aligned";
            // The inverted mask is the block's size less one: mask 0xFFC0 gives 63 + 1 = 64 ports,
            // so 8000 leads on to 8064. At the top of the range this reaches 65536, which an int
            // holds without wrapping.
            next = value + ((~mask & 0xFFFF) + 1);
        }
        EXPECT_EQ(next, high + 1);
    }
    // 1024 to 2047 is already one aligned block and must not be split further.
    EXPECT_EQ(portBlocks(1024, 2047).size(), 1u);
}

// eth0 and nbin3 carry our handle 4e42:, while wlan0 has a root and eth1 a clsact set up by
// someone else. Handle 0: marks the kernel's default disciplines, which may be replaced.
const char* const qdiscs = "qdisc noqueue 0: dev lo root refcnt 2 \n"
                           "qdisc htb 4e42: dev eth0 root refcnt 9 r2q 10 default 0\n"
                           "qdisc pfifo 8007: dev eth0 parent 4e42:b7fc limit 44p\n"
                           "qdisc ingress ffff: dev eth0 parent ffff:fff1 ----------------\n"
                           "qdisc htb 4e42: dev nbin3 root refcnt 2 r2q 10 default 0\n"
                           "qdisc cake 8001: dev wlan0 root refcnt 2 bandwidth unlimited\n"
                           "qdisc clsact ffff: dev eth1 parent ffff:fff1\n"
                           "qdisc fq_codel 0: dev eth1 root refcnt 2\n";

TEST(TcPlan, RemovesExactlyOursAndRefusesWhatAnotherProgramSetUp) {
    // The numbers are interface indexes. The ifb that serves eth0 takes its name from index 3,
    // hence nbin3.
    const TcState state =
        TcState::parse(qdiscs, {{"lo", 1}, {"eth0", 3}, {"nbin3", 7}, {"wlan0", 4}, {"eth1", 5}});
    const TcCommands teardown = teardownCommands(state);
    // Deleting the root takes its classes and leaves along, so the pfifo needs no command of its
    // own.
    EXPECT_EQ(teardown.tcFirst,
              (std::vector<std::string>{"qdisc del dev eth0 root", "qdisc del dev eth0 ingress"}));
    // The ifb's tree disappears with the link.
    EXPECT_EQ(teardown.ip, std::vector<std::string>{"link del nbin3"});

    std::string message;
    FilterState filter;
    for (const char* text : {"dummynet out quick on wlan0 from any to any pipe 1",
                             "dummynet in quick on eth1 from any to any pipe 2",
                             "dummynet out quick on eth1 from any to any pipe 1",
                             "dummynet in quick on eth0 from any to any pipe 2",
                             "dummynet out quick on eth9 from any to any pipe 1"}) {
        filter.rules = {*RuleText::parseRule(text, message)};
        // Each round plans for a single rule, so a refusal can only concern that rule's interface
        // and direction.
        const auto refused = refusal(Plumbing::of(filter), state);
        const std::string name = text;
        if (contains(name, "wlan0")) {
            ASSERT_TRUE(refused);
            EXPECT_TRUE(contains(*refused, "another program set up (cake 8001:)")) << *refused;
        } else if (contains(name, "in quick on eth1")) {
            // A clsact discipline occupies the same hook that ours would need for incoming
            // traffic.
            ASSERT_TRUE(refused);
            EXPECT_TRUE(contains(*refused, "ingress")) << *refused;
        } else if (contains(name, "eth9")) {
            ASSERT_TRUE(refused);
            EXPECT_TRUE(contains(*refused, "no interface eth9"));
        } else {
            // Two cases are left: eth1's root is only the kernel's default, and the ingress
            // discipline on eth0 is our own.
            EXPECT_FALSE(refused) << name << ": " << refused.value_or("");
        }
    }
}

TEST(TcPlan, BuildsTheHtbTreesTheIfbAndItsFilters) {
    std::string message;
    FilterState filter;
    // The sets are given per family, as the kernel would list them; the expected filters take
    // their addresses from here.
    filter.sets["nb_local_v4"] = {"10.0.0.0/8", "192.168.5.20"};
    filter.sets["nb_local_v6"] = {"fe80::/10"};
    filter.pipes[47100] = pipe(47100, 1'000'000, 0, 0, 64);
    filter.pipes[47101] = pipe(47101, 2'000'000, 0, 0, 64);
    filter.rules = {
        *RuleText::parseRule("dummynet out quick on eth0 from any to ! <nb_local> pipe 47100",
                             message),
        *RuleText::parseRule(
            "dummynet in quick on eth0 proto tcp from ! <nb_local> port 443 to any pipe 47101",
            message)};
    const TcState state =
        TcState::parse("qdisc noqueue 0: dev eth0 root refcnt 2\n", {{"lo", 1}, {"eth0", 3}});
    const TcCommands build = buildCommands(Plumbing::of(filter), filter, state);
    // The ifb must exist before any of the tc commands below can name it.
    EXPECT_EQ(build.ip, (std::vector<std::string>{"link add nbin3 txqueuelen 1000 type ifb",
                                                  "link set nbin3 up"}));
    // Parents come before children: root, class, then leaf. Outgoing traffic needs no filters,
    // since the nftables rule already sets the class as the packet's priority. Incoming traffic is
    // sorted by filters on the ifb, where a lower pref is tried first. The redirect comes last, so
    // packets reach the ifb only once its classes and filters stand.
    const std::vector<std::string> expected{
        "qdisc add dev eth0 root handle 4e42: htb",
        "class add dev eth0 parent 4e42: classid 4e42:b7fc htb rate 1000000bit ceil 1000000bit "
        "quantum 12500",
        "qdisc add dev eth0 parent 4e42:b7fc pfifo limit 44",
        "qdisc add dev nbin3 root handle 4e42: htb",
        "class add dev nbin3 parent 4e42: classid 4e42:b7fd htb rate 2000000bit ceil 2000000bit "
        "quantum 25000",
        "qdisc add dev nbin3 parent 4e42:b7fd pfifo limit 44",
        // The local networks pass unshaped first, then everything else of the rule is shaped.
        "filter add dev nbin3 parent 4e42: protocol ip pref 1 u32 match ip protocol 6 0xff "
        "match ip src 10.0.0.0/8 match ip sport 443 0xffff flowid 4e42:",
        "filter add dev nbin3 parent 4e42: protocol ip pref 2 u32 match ip protocol 6 0xff "
        "match ip src 192.168.5.20/32 match ip sport 443 0xffff flowid 4e42:",
        "filter add dev nbin3 parent 4e42: protocol ip pref 3 u32 match ip protocol 6 0xff "
        "match ip sport 443 0xffff flowid 4e42:b7fd",
        "filter add dev nbin3 parent 4e42: protocol ipv6 pref 4 u32 match ip6 protocol 6 0xff "
        "match ip6 src fe80::/10 match ip6 sport 443 0xffff flowid 4e42:",
        "filter add dev nbin3 parent 4e42: protocol ipv6 pref 5 u32 match ip6 protocol 6 0xff "
        "match ip6 sport 443 0xffff flowid 4e42:b7fd",
        "qdisc add dev eth0 ingress",
        "filter add dev eth0 parent ffff: protocol all pref 1 u32 match u32 0 0 action mirred "
        "egress redirect dev nbin3"};
    EXPECT_EQ(build.tcSecond, expected);
}

} // namespace
} // namespace nimbrel::netshaper
