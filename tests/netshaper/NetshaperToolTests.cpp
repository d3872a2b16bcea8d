/*
 * Runs the pfctl and dnctl tools as processes in a network namespace and compares what they report
 * with what nft, tc and ip show of the kernel. apply() takes an enable reference, configures both
 * pipes and loads the rules; remove() undoes this in the opposite direction and needs the token
 * that apply() returned. The tests disturb the state in between: they delete objects from outside,
 * set up foreign ones or send bad input, and then check what is listed and what is left.
 */
#include "tests/netshaper/ToolSandbox.h"

#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace nimbrel::test {
namespace {

// The tool accepts rule commands for this anchor only; a flush without it or with another one is
// refused.
const QString anchor = QStringLiteral("com.apple/400.Nimbrel");

const QStringList showRules{QStringLiteral("-a"), anchor, QStringLiteral("-s"),
                            QStringLiteral("dummynet")};
// The dash makes the tool read the rules from standard input, which the tests pass as the second
// argument of tools.pfctl().
const QStringList loadRules{QStringLiteral("-a"), anchor, QStringLiteral("-f"),
                            QStringLiteral("-")};
const QStringList flushAll{QStringLiteral("-a"), anchor, QStringLiteral("-F"),
                           QStringLiteral("all")};

QStringList showTable(const QString& table) {
    return {QStringLiteral("-a"),  anchor, QStringLiteral("-t"), table, QStringLiteral("-T"),
            QStringLiteral("show")};
}

// Splits at spaces without any quoting, so an argument that itself contains a space has to be
// passed in a list instead.
QStringList words(const QString& text) {
    return text.split(u' ', Qt::SkipEmptyParts);
}

// A system tool's output in the test's namespace.
QString system(const QString& command) {
    QProcess process;
    // An empty environment keeps the caller's locale and other settings from changing the output
    // that the tests compare.
    process.setProcessEnvironment(QProcessEnvironment());
    const QStringList parts = words(command);
    process.start(parts.front(), parts.mid(1));
    process.waitForFinished(30'000);
    // Error text is part of the result and the exit status is not looked at. A check for empty
    // output thus also fails when the command printed an error.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Looks for the token in both output streams: "Token : 42" gives 42. Without a match the result is
// empty, which callers treat as a failed enable.
std::optional<std::uint64_t> enableToken(const ToolResult& result) {
    static const QRegularExpression pattern(QStringLiteral("[Tt]oken\\s*:\\s*([0-9]+)"));
    const auto match = pattern.match(result.output + u'\n' + result.errorOutput);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong();
}

// Shapes everything except local traffic. The table mixes IPv4 and IPv6 networks, so both families
// of sets are filled, and the negated table name turns it into a list of exemptions.
QByteArray localRules() {
    return QStringLiteral(
               "table <nb_local> const { 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
               "169.254.0.0/16, 100.64.0.0/10, 224.0.0.0/4, 255.255.255.255, ::1, fe80::/10, "
               "fc00::/7, ff00::/8 }\n"
               "dummynet out quick on %1 from any to ! <nb_local> pipe 47100\n"
               "dummynet in quick on %1 from ! <nb_local> to any pipe 47101\n")
        .arg(testInterface())
        .toUtf8();
}

// Shapes only traffic to and from the listed networks on ports 8000 to 8100. The rules are limited
// to IPv4 by "inet", although the table also holds an IPv6 network that must survive the round
// trip.
QByteArray destinationRules() {
    return QStringLiteral(
               "table <nb_dest> const { 10.1.0.0/16, 192.168.5.20, 2001:db8::/32 }\n"
               "dummynet out quick on %1 inet proto tcp from any to <nb_dest> port 8000:8100 "
               "pipe 47100\n"
               "dummynet out quick on %1 inet proto udp from any to <nb_dest> port 8000:8100 "
               "pipe 47100\n"
               "dummynet in quick on %1 inet proto tcp from <nb_dest> port 8000:8100 to any "
               "pipe 47101\n"
               "dummynet in quick on %1 inet proto udp from <nb_dest> port 8000:8100 to any "
               "pipe 47101\n")
        .arg(testInterface())
        .toUtf8();
}

// Without delay and loss neither pipe needs netem, so the tests that use them also run on kernels
// that lack it.
const QString bandwidthPipe =
    QStringLiteral("pipe 47100 config bw 1000000bit/s delay 0 plr 0.000000 queue 64Kbytes");
const QString unlimitedPipe =
    QStringLiteral("pipe 47101 config delay 0 plr 0.000000 queue 1024Kbytes");

class NetshaperToolTest : public ::testing::Test {
protected:
    void SetUp() override { NIMBREL_REQUIRE_NETWORK_NAMESPACE(); }

    // pf enabled, both pipes, the rules loaded: an apply as the engine runs it.
    std::uint64_t apply(const QByteArray& rules) {
        const auto token = enableToken(tools.pfctl(words(QStringLiteral("-E"))));
        // Checked with EXPECT because GoogleTest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE(token.has_value());
        EXPECT_EQ(tools.dnctl(words(bandwidthPipe)).status, 0);
        EXPECT_EQ(tools.dnctl(words(unlimitedPipe)).status, 0);
        const ToolResult load = tools.pfctl(loadRules, rules);
        EXPECT_EQ(load.status, 0) << load.errorOutput.toStdString();
        // A missing token has already been recorded as a failure above; 0 only lets the test run
        // on.
        return token.value_or(0);
    }

    // The engine's removal.
    void remove(std::uint64_t token) {
        // The rules go before the pipes they refer to, and the enable reference is released last.
        tools.pfctl(flushAll);
        for (const char* pipe : {"47100", "47101"})
            tools.dnctl(
                {QStringLiteral("pipe"), QStringLiteral("delete"), QString::fromLatin1(pipe)});
        EXPECT_EQ(tools.rulesShown(anchor), QString());
        // Deleting the pipes a second time must fail, which proves that the first round removed
        // them.
        for (const char* pipe : {"47100", "47101"})
            EXPECT_NE(tools
                          .dnctl({QStringLiteral("pipe"), QStringLiteral("delete"),
                                  QString::fromLatin1(pipe)})
                          .status,
                      0);
        EXPECT_EQ(tools.pfctl({QStringLiteral("-X"), QString::number(token)}).status, 0);
    }

    ToolSandbox tools;
};

TEST_F(NetshaperToolTest, ApplyAndRemovalPutExactlyOurObjectsIntoTheKernelAndTakeThemOut) {
    // The test relies on starting with no enable reference held; otherwise the status could not
    // return to disabled at its end.
    EXPECT_EQ(tools.pfStatus(), QStringLiteral("Status: Disabled\n"));
    const std::uint64_t token = apply(destinationRules());
    EXPECT_EQ(tools.pfStatus(), QStringLiteral("Status: Enabled\n"));

    const QString nbtest0 = testInterface();
    EXPECT_EQ(tools.rulesShown(anchor),
              QStringLiteral(
                  "dummynet out quick on %1 inet proto tcp from any to <nb_dest> port 8000:8100 "
                  "pipe 47100\n"
                  "dummynet out quick on %1 inet proto udp from any to <nb_dest> port 8000:8100 "
                  "pipe 47100\n"
                  "dummynet in quick on %1 inet proto tcp from <nb_dest> port 8000:8100 to any "
                  "pipe 47101\n"
                  "dummynet in quick on %1 inet proto udp from <nb_dest> port 8000:8100 to any "
                  "pipe 47101\n")
                  .arg(nbtest0));
    const ToolResult table = tools.pfctl(showTable(QStringLiteral("nb_dest")));
    EXPECT_EQ(table.status, 0);
    // Entries of both families come back as one table, IPv4 first.
    EXPECT_EQ(table.output, QStringLiteral("   10.1.0.0/16\n   192.168.5.20\n   2001:db8::/32\n"));
    EXPECT_EQ(tools.pipesShown(), QStringLiteral("47100:\n   bw 1000000bit/s\n   delay 0ms\n"
                                                 "   plr 0.000000\n   queue 64Kbytes\n"
                                                 "47101:\n   bw unlimited\n   delay 0ms\n"
                                                 "   plr 0.000000\n   queue 1024Kbytes\n"));

    // What the kernel holds: the table, the HTB tree on the interface, the ifb with its tree.
    const QString ruleset = system(QStringLiteral("/usr/sbin/nft list ruleset"));
    // The class in the kernel carries the pipe's number in hexadecimal: 47100 is b7fc.
    EXPECT_TRUE(ruleset.contains(QStringLiteral("meta priority set 4e42:b7fc")))
        << ruleset.toStdString();
    const QString qdiscs = system(QStringLiteral("/usr/sbin/tc qdisc show"));
    EXPECT_TRUE(qdiscs.contains(QStringLiteral("qdisc htb 4e42: dev %1 root").arg(nbtest0)));
    EXPECT_TRUE(qdiscs.contains(QStringLiteral("qdisc ingress ffff: dev %1").arg(nbtest0)));
    const QString classes = system(QStringLiteral("/usr/sbin/tc class show dev %1").arg(nbtest0));
    EXPECT_TRUE(classes.contains(QStringLiteral("class htb 4e42:b7fc root leaf")))
        << classes.toStdString();
    EXPECT_TRUE(classes.contains(QStringLiteral("rate 1Mbit")));
    // Shows that kernelLeftovers() does notice our objects; without this, its empty result after
    // the removal would prove nothing.
    EXPECT_FALSE(kernelLeftovers().isEmpty());

    remove(token);
    EXPECT_EQ(kernelLeftovers(), QString());
    // A table that is gone is an error, not an empty listing.
    EXPECT_NE(tools.pfctl(showTable(QStringLiteral("nb_dest"))).status, 0);
    EXPECT_EQ(tools.pipesShown(), QString());
    EXPECT_EQ(tools.pfStatus(), QStringLiteral("Status: Disabled\n"));
}

TEST_F(NetshaperToolTest, ListingsShowWhatAnotherProgramRemovedAsGone) {
    apply(localRules());
    // One line break per rule. The rest of the test compares against these two, so it stops here
    // if they are not both loaded.
    ASSERT_EQ(tools.rulesShown(anchor).count(u'\n'), 2);

    // Our root queueing discipline deleted behind our back: the outgoing rule no longer shapes,
    // and it is no longer listed.
    system(QStringLiteral("/usr/sbin/tc qdisc del dev %1 root").arg(testInterface()));
    // The incoming rule stays listed, as its shaping hangs on the ingress discipline and the ifb,
    // which the deletion of the root did not touch.
    EXPECT_EQ(tools.rulesShown(anchor),
              QStringLiteral("dummynet in quick on %1 from ! <nb_local> to any pipe 47101\n")
                  .arg(testInterface()));

    // The whole table flushed by another program: no rules, no table, no pipes.
    system(QStringLiteral("/usr/sbin/nft flush ruleset"));
    EXPECT_EQ(tools.rulesShown(anchor), QString());
    // Pipes are kept as chains in the same nftables table, so they vanish with it and cannot be
    // deleted any more.
    EXPECT_EQ(tools.pipesShown(), QString());
    EXPECT_NE(tools.dnctl(words(QStringLiteral("pipe delete 47100"))).status, 0);

    // The next flush removes what is left in traffic control.
    EXPECT_EQ(tools.pfctl(flushAll).status, 0);
    // The flush has to find the tc objects by looking at traffic control itself, as no rule is
    // left that would name the interface.
    EXPECT_EQ(kernelLeftovers(), QString());
}

TEST_F(NetshaperToolTest, ALeftoverEnableReferenceKeepsNothingInTheKernel) {
    const std::uint64_t token = apply(localRules());
    // A second reference, as a helper killed during "pfctl -E" leaves behind.
    ASSERT_TRUE(enableToken(tools.pfctl(words(QStringLiteral("-E")))).has_value());
    // Releases only the first token, so one reference is still held afterwards.
    remove(token);
    // Enabled is merely the state of the reference count: with no rules and pipes left, nothing of
    // ours may remain in the kernel.
    EXPECT_EQ(tools.pfStatus(), QStringLiteral("Status: Enabled\n"));
    EXPECT_EQ(kernelLeftovers(), QString());
}

TEST_F(NetshaperToolTest, AForeignRootQueueingDisciplineIsRefusedAndLeftAsItWas) {
    system(QStringLiteral("/usr/sbin/tc qdisc add dev %1 root handle 1: pfifo limit 77")
               .arg(testInterface()));
    const QString before =
        system(QStringLiteral("/usr/sbin/tc qdisc show dev %1").arg(testInterface()));
    // Stops if the foreign discipline was not set up, since comparing the state before and after
    // would then show nothing.
    ASSERT_TRUE(before.contains(QStringLiteral("pfifo 1: root")));

    tools.pfctl(words(QStringLiteral("-E")));
    tools.dnctl(words(bandwidthPipe));
    tools.dnctl(words(unlimitedPipe));
    // The pipes can be configured regardless; the conflict only shows once a rule names the
    // interface.
    const ToolResult load = tools.pfctl(loadRules, localRules());
    EXPECT_NE(load.status, 0);
    EXPECT_TRUE(load.errorOutput.contains(QStringLiteral("another program set up (pfifo 1:)")))
        << load.errorOutput.toStdString();
    EXPECT_TRUE(load.errorOutput.contains(QStringLiteral("pf rules not loaded")));
    EXPECT_EQ(tools.rulesShown(anchor), QString());
    // The listing must be identical, handle and limit included, and no ifb may have been created:
    // the refusal comes before the first change.
    EXPECT_EQ(system(QStringLiteral("/usr/sbin/tc qdisc show dev %1").arg(testInterface())),
              before);
    EXPECT_EQ(system(QStringLiteral("/usr/sbin/ip -o link show type ifb")), QString());
}

TEST_F(NetshaperToolTest, DelayOrLossWithoutNetemFailsWithAMessageNamingIt) {
    if (QFile::exists(QStringLiteral("/sys/module/sch_netem")))
        GTEST_SKIP() << "this kernel has netem";
    // Delay and loss are tried separately, because either one alone requires netem.
    for (const char* settings : {"delay 20 plr 0.000000", "delay 0 plr 0.010000"}) {
        const ToolResult result =
            tools.dnctl(words(QStringLiteral("pipe 47100 config bw 1000000bit/s %1 queue 64Kbytes")
                                  .arg(QString::fromLatin1(settings))));
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.errorOutput.startsWith(
            QStringLiteral("dnctl: pipe 47100: delay and packet loss need the kernel's netem")))
            << result.errorOutput.toStdString();
    }
    // The failed configuration must not leave a pipe behind that is listed but cannot shape.
    EXPECT_EQ(tools.pipesShown(), QString());
    EXPECT_EQ(kernelLeftovers(), QString());
    // The same pipe number works at once without delay and loss, so the failure left nothing that
    // blocks it.
    EXPECT_EQ(tools.dnctl(words(bandwidthPipe)).status, 0);
    EXPECT_EQ(tools.dnctl(words(QStringLiteral("pipe delete 47100"))).status, 0);
}

TEST_F(NetshaperToolTest, RefusesCommandFormsAndRuleTextWithoutTouchingTheKernel) {
    apply(localRules());
    // Snapshots of a working setup, against which the state is compared after all the refused
    // commands.
    const QString rules = tools.rulesShown(anchor);
    const QString pipes = tools.pipesShown();
    // In turn: no anchor, a foreign anchor, an enable form that yields no token, a token that is
    // not a number, and a listing that is not supported.
    for (const QString& command :
         {QStringLiteral("-F all"), QStringLiteral("-a other -F all"), QStringLiteral("-e"),
          QStringLiteral("-X nope"), QStringLiteral("-a com.apple/400.Nimbrel -s rules")}) {
        const ToolResult result = tools.pfctl(words(command));
        EXPECT_NE(result.status, 0) << command.toStdString();
        EXPECT_TRUE(result.errorOutput.startsWith(QStringLiteral("pfctl: ")));
    }
    for (const QString& command :
         {QStringLiteral("pipe flush"), QStringLiteral("pipe 47100 config bw 1Mbit/s")}) {
        EXPECT_NE(tools.dnctl(words(command)).status, 0) << command.toStdString();
    }
    const ToolResult bad = tools.pfctl(
        loadRules, QByteArrayLiteral("dummynet out quick on nbtest0 from any to any pipe 1\n"
                                     "pass all\n"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.errorOutput, QStringLiteral("stdin:2: syntax error at \"pass\"\n"
                                              "pfctl: Syntax error in config file: pf rules not "
                                              "loaded\n"));
    // This text parses, so the refusal comes from the later check against the interfaces that
    // exist.
    const ToolResult missing = tools.pfctl(
        loadRules, QByteArrayLiteral("dummynet out quick on nothere0 from any to any pipe 1\n"));
    EXPECT_TRUE(missing.errorOutput.contains(QStringLiteral("no interface nothere0")));
    EXPECT_EQ(tools.rulesShown(anchor), rules);
    EXPECT_EQ(tools.pipesShown(), pipes);
}

TEST_F(NetshaperToolTest, ParallelRunsTakeTurns) {
    // All six processes are started before the first is waited for, so they compete for the same
    // stored state.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(tools.start(ToolSandbox::Tool::pfctl, words(QStringLiteral("-E"))));
    std::set<std::uint64_t> tokens;
    for (auto& run : runs) {
        if (const auto token = enableToken(ToolSandbox::finish(*run)))
            tokens.insert(*token);
    }
    // Duplicates collapse in the set, so a size of 6 means that each run succeeded and got a token
    // of its own. Two runs that overwrote each other's update would leave fewer tokens or fail to
    // release one below.
    EXPECT_EQ(tokens.size(), 6u);
    for (const std::uint64_t token : tokens)
        EXPECT_EQ(tools.pfctl({QStringLiteral("-X"), QString::number(token)}).status, 0);
    // Disabled is reached only when the last of the six references is released, so none was lost
    // or counted twice.
    EXPECT_EQ(tools.pfStatus(), QStringLiteral("Status: Disabled\n"));
}

} // namespace
} // namespace nimbrel::test
