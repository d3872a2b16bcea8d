#include "tests/pfsim/ToolSandbox.h"

#include "NimbrelCore/Support/Json.h"
#include "tests/support/TestSupport.h"
#include "tools/pfsim/PfsimState.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace nimbrel::test {
namespace {

const QString anchor = QStringLiteral("com.apple/400.Nimbrel");

const QStringList showRules{QStringLiteral("-a"), anchor, QStringLiteral("-s"),
                            QStringLiteral("dummynet")};
const QStringList loadRules{QStringLiteral("-a"), anchor, QStringLiteral("-f"),
                            QStringLiteral("-")};

QStringList showTable(const QString& table) {
    return {QStringLiteral("-a"),  anchor, QStringLiteral("-t"), table, QStringLiteral("-T"),
            QStringLiteral("show")};
}

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

// How the engine reads the token: standard output, a line feed, standard error.
std::optional<std::uint64_t> enableToken(const ToolResult& result) {
    static const QRegularExpression pattern(QStringLiteral("[Tt]oken\\s*:\\s*([0-9]+)"));
    const auto match = pattern.match(result.output + u'\n' + result.errorOutput);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const std::uint64_t token = match.captured(1).toULongLong(&ok);
    return ok ? std::optional(token) : std::nullopt;
}

const QByteArray localRules = QByteArrayLiteral(
    "table <nb_local> const { 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
    "169.254.0.0/16, 100.64.0.0/10, 224.0.0.0/4, 255.255.255.255, ::1, fe80::/10, fc00::/7, "
    "ff00::/8 }\n"
    "dummynet out quick on en0 from any to ! <nb_local> pipe 47100\n"
    "dummynet in quick on en0 from ! <nb_local> to any pipe 47101\n");

const QByteArray destinationRules = QByteArrayLiteral(
    "table <nb_dest> const { 10.1.0.0/16, 192.168.5.20 }\n"
    "dummynet out quick on en1 inet proto tcp from any to <nb_dest> port 8000:8100 pipe 47100\n"
    "dummynet out quick on en1 inet proto udp from any to <nb_dest> port 8000:8100 pipe 47100\n"
    "dummynet in quick on en1 inet proto tcp from <nb_dest> port 8000:8100 to any pipe 47101\n"
    "dummynet in quick on en1 inet proto udp from <nb_dest> port 8000:8100 to any pipe 47101\n");

TEST(PfsimTools, ApplyAndRemovalRunAsTheEngineIssuesThem) {
    ToolSandbox tools;

    // Apply.
    ToolResult info = tools.pfctl(words("-s info"));
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(info.output.contains(u"Status: Disabled"));
    const ToolResult enable = tools.pfctl(words("-E"));
    EXPECT_EQ(enable.status, 0);
    const auto token = enableToken(enable);
    ASSERT_TRUE(token.has_value()) << enable.output.toStdString();
    EXPECT_TRUE(tools.pfctl(words("-s info")).output.contains(u"Status: Enabled"));

    EXPECT_EQ(
        tools
            .dnctl(words("pipe 47100 config bw 1000000bit/s delay 100 plr 0.010000 queue 64Kbytes"))
            .status,
        0);
    EXPECT_EQ(tools.dnctl(words("pipe 47101 config delay 0 plr 0.000000 queue 1024Kbytes")).status,
              0);
    const ToolResult load = tools.pfctl(loadRules, destinationRules);
    EXPECT_EQ(load.status, 0) << load.errorOutput.toStdString();

    const ToolResult rules = tools.pfctl(showRules);
    EXPECT_EQ(rules.status, 0);
    EXPECT_EQ(rules.output, QStringLiteral("dummynet out quick on en1 inet proto tcp from any to "
                                           "<nb_dest> port 8000:8100 pipe 47100\n"
                                           "dummynet out quick on en1 inet proto udp from any to "
                                           "<nb_dest> port 8000:8100 pipe 47100\n"
                                           "dummynet in quick on en1 inet proto tcp from <nb_dest> "
                                           "port 8000:8100 to any pipe 47101\n"
                                           "dummynet in quick on en1 inet proto udp from <nb_dest> "
                                           "port 8000:8100 to any pipe 47101\n"));
    const ToolResult table = tools.pfctl(showTable(QStringLiteral("nb_dest")));
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.output, QStringLiteral("   10.1.0.0/16\n   192.168.5.20\n"));
    const ToolResult pipes = tools.dnctl(words("pipe show"));
    EXPECT_EQ(pipes.status, 0);
    EXPECT_EQ(pipes.output, QStringLiteral("47100:\n   bw 1000000bit/s\n   delay 100ms\n"
                                           "   plr 0.010000\n   queue 64Kbytes\n"
                                           "47101:\n   bw unlimited\n   delay 0ms\n"
                                           "   plr 0.000000\n   queue 1024Kbytes\n"));
    EXPECT_TRUE(QFile::exists(tools.statePath()));

    // Removal: flush, delete, confirm, release.
    EXPECT_EQ(tools
                  .pfctl(QStringList{QStringLiteral("-a"), anchor, QStringLiteral("-F"),
                                     QStringLiteral("all")})
                  .status,
              0);
    EXPECT_EQ(tools.dnctl(words("pipe delete 47100")).status, 0);
    EXPECT_EQ(tools.dnctl(words("pipe delete 47101")).status, 0);
    const ToolResult emptied = tools.pfctl(showRules);
    EXPECT_EQ(emptied.status, 0);
    EXPECT_EQ(emptied.output, QString());
    EXPECT_NE(tools.pfctl(showTable(QStringLiteral("nb_dest"))).status, 0);
    EXPECT_NE(tools.dnctl(words("pipe delete 47100")).status, 0);
    EXPECT_NE(tools.dnctl(words("pipe delete 47101")).status, 0);
    EXPECT_EQ(tools.dnctl(words("pipe show")).output, QString());
    EXPECT_EQ(tools.pfctl({QStringLiteral("-X"), QString::number(*token)}).status, 0);
    EXPECT_TRUE(tools.pfctl(words("-s info")).output.contains(u"Status: Disabled"));
    EXPECT_NE(tools.pfctl({QStringLiteral("-X"), QString::number(*token)}).status, 0);
}

TEST(PfsimTools, ListsRulesInTheFiltersNormalForm) {
    struct Case {
        QByteArray rules;
        QString listing;
    };
    const Case cases[] = {
        {localRules,
         QStringLiteral("dummynet out quick on en0 from any to ! <nb_local> pipe 47100\n"
                        "dummynet in quick on en0 from ! <nb_local> to any pipe 47101\n")},
        {destinationRules, QStringLiteral("dummynet out quick on en1 inet proto tcp from any to "
                                          "<nb_dest> port 8000:8100 pipe 47100\n"
                                          "dummynet out quick on en1 inet proto udp from any to "
                                          "<nb_dest> port 8000:8100 pipe 47100\n"
                                          "dummynet in quick on en1 inet proto tcp from <nb_dest> "
                                          "port 8000:8100 to any pipe 47101\n"
                                          "dummynet in quick on en1 inet proto udp from <nb_dest> "
                                          "port 8000:8100 to any pipe 47101\n")},
        {QByteArrayLiteral(
             "dummynet out quick on en0 proto udp from any to any port 53 pipe 47100\n"
             "dummynet in quick on en0 proto udp from any port 53 to any pipe 47101\n"),
         QStringLiteral(
             "dummynet out quick on en0 proto udp from any to any port = 53 pipe 47100\n"
             "dummynet in quick on en0 proto udp from any port = 53 to any pipe 47101\n")},
        {QByteArrayLiteral("dummynet out quick on en0 from any to any pipe 47100\n"
                           "dummynet in quick on en0 inet6 proto tcp from any to any pipe 47101\n"),
         QStringLiteral("dummynet out quick on en0 all pipe 47100\n"
                        "dummynet in quick on en0 inet6 proto tcp all pipe 47101\n")},
        {QByteArrayLiteral("table <nb_dest> const { 2001:db8::/32 }\n"
                           "dummynet out quick on wlp2s0 proto tcp from any to <nb_dest> port 443 "
                           "pipe 47100\n"),
         QStringLiteral("dummynet out quick on wlp2s0 proto tcp from any to <nb_dest> port = 443 "
                        "pipe 47100\n")},
    };
    ToolSandbox tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules.toStdString());
        const ToolResult load = tools.pfctl(loadRules, c.rules);
        EXPECT_EQ(load.status, 0) << load.errorOutput.toStdString();
        const ToolResult listing = tools.pfctl(showRules);
        EXPECT_EQ(listing.status, 0);
        EXPECT_EQ(listing.output, c.listing);
    }
    // The last load replaced the tables of the earlier ones.
    EXPECT_NE(tools.pfctl(showTable(QStringLiteral("nb_local"))).status, 0);
    EXPECT_EQ(tools.pfctl(showTable(QStringLiteral("nb_dest"))).output,
              QStringLiteral("   2001:db8::/32\n"));
}

TEST(PfsimTools, RefusesCommandFormsItDoesNotKnowWithoutTouchingTheState) {
    using Tool = ToolSandbox::Tool;
    struct Case {
        Tool tool;
        QStringList arguments;
    };
    const Case cases[] = {
        {Tool::pfctl, {}},
        {Tool::pfctl, words("-s")},
        {Tool::pfctl, words("-s rules")},
        {Tool::pfctl, words("-s info -E")},
        {Tool::pfctl, words("-e")},
        {Tool::pfctl, words("-X")},
        {Tool::pfctl, words("-X 12abc")},
        {Tool::pfctl, words("-X -1")},
        {Tool::pfctl, words("-X 18446744073709551616")},
        {Tool::pfctl, words("-a nimbrel")},
        {Tool::pfctl, words("-a nimbrel -f /etc/pf.conf")},
        {Tool::pfctl, words("-a nimbrel -s rules")},
        {Tool::pfctl, words("-a nimbrel -F rules")},
        {Tool::pfctl, words("-a nimbrel -t nb_dest -T add 10.0.0.1")},
        {Tool::pfctl, words("-f - -a nimbrel")},
        {Tool::pfctl,
         {QStringLiteral("-a"), QString(), QStringLiteral("-s"), QStringLiteral("dummynet")}},
        {Tool::pfctl,
         {QStringLiteral("-a"), QStringLiteral("two words"), QStringLiteral("-F"),
          QStringLiteral("all")}},
        {Tool::dnctl, {}},
        {Tool::dnctl, words("list")},
        {Tool::dnctl, words("pipe")},
        {Tool::dnctl, words("pipe show 47100")},
        {Tool::dnctl, words("pipe delete")},
        {Tool::dnctl, words("pipe delete x")},
        {Tool::dnctl, words("pipe 0 config delay 0 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 65536 config delay 0 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config bw 1000000 delay 0 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config bw 1Mbit/s delay 0 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config bw 0bit/s delay 0 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay -1 plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 10ms plr 0.000000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 1.500000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0,500000 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr nan queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 1e-2 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0.000000 queue 64")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0.000000 queue 0Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0.000000")},
        {Tool::dnctl, words("pipe 47100 config plr 0.000000 delay 0 queue 64Kbytes")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0.000000 queue 64Kbytes bw 8bit/s")},
        {Tool::dnctl, words("pipe 47100 config delay 0 plr 0.000000 queue 64Kbytes extra")},
    };
    ToolSandbox tools;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.tool == Tool::pfctl ? "pfctl " : "dnctl ") +
                     c.arguments.join(u' ').toStdString());
        auto process = tools.start(c.tool, c.arguments);
        const ToolResult result = ToolSandbox::finish(*process);
        EXPECT_NE(result.status, 0);
        EXPECT_FALSE(result.errorOutput.isEmpty());
        EXPECT_EQ(result.output, QString());
    }
    // Not even the lock file was made.
    EXPECT_TRUE(QDir(tools.stateDirectory()).isEmpty());
}

TEST(PfsimTools, RefusesMalformedRuleTextAndKeepsTheAnchor) {
    struct Case {
        QByteArray rules;
        int line;
    };
    const Case cases[] = {
        {"dummynet out quick on en0 from any to any pipe\n", 1},
        {"dummynet out on en0 from any to any pipe 47100\n", 1},
        {"dummynet quick on en0 from any to any pipe 47100\n", 1},
        {"dummynet out quick on En0 from any to any pipe 47100\n", 1},
        {"dummynet out quick on en0;x from any to any pipe 47100\n", 1},
        {"dummynet out quick on en0 proto icmp from any to any pipe 47100\n", 1},
        {"dummynet out quick on en0 from any to any port 53 pipe 47100\n", 1},
        {"dummynet out quick on en0 proto tcp from any to any port 0 pipe 47100\n", 1},
        {"dummynet out quick on en0 proto tcp from any to any port 8100:8000 pipe 47100\n", 1},
        {"dummynet out quick on en0 proto tcp from any to any port = 53 pipe 47100\n", 1},
        {"dummynet out quick on en0 from any to any pipe 0\n", 1},
        {"dummynet out quick on en0 from any to any pipe 47100 extra\n", 1},
        {"dummynet out quick on en0 all pipe 47100\n", 1},
        {"dummynet out quick on en0 from any to <nb dest> pipe 47100\n", 1},
        {"dummynet out quick on en0 from any to <nb_dest pipe 47100\n", 1},
        {"dummynet out quick on en0 from 10.0.0.1 to any pipe 47100\n", 1},
        {"table <nb_dest> const { 10.1.0.0/16 192.168.5.20 }\n", 1},
        {"table <nb_dest> const { 10.1.0.0/16, }\n", 1},
        {"table <nb_dest> const { }\n", 1},
        {"table <nb_dest> { 10.0.0.0/8 }\n", 1},
        {"table <nb_dest> const { 10.0.0.0/33 }\n", 1},
        {"table <nb_dest> const { example.com }\n", 1},
        {"table <nb_dest> const { fe80::1%en0 }\n", 1},
        {"table <nb_dest> const { 10.0.0.0/8 }\ntable <nb_dest> const { 10.0.0.0/8 }\n", 2},
        {"dummynet out quick on en0 from any to any pipe 47100\n\npass out all\n", 3},
        {"dummynet out quick on en0 from any to any pipe 47100\r\n", 1},
    };
    ToolSandbox tools;
    ASSERT_EQ(tools.pfctl(loadRules, localRules).status, 0);
    const QString rulesBefore = tools.pfctl(showRules).output;
    const QString tableBefore = tools.pfctl(showTable(QStringLiteral("nb_local"))).output;
    ASSERT_FALSE(rulesBefore.isEmpty());
    ASSERT_FALSE(tableBefore.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules.toStdString());
        const ToolResult load = tools.pfctl(loadRules, c.rules);
        EXPECT_NE(load.status, 0);
        EXPECT_TRUE(load.errorOutput.startsWith(QStringLiteral("stdin:%1:").arg(c.line)))
            << load.errorOutput.toStdString();
        EXPECT_EQ(tools.pfctl(showRules).output, rulesBefore);
        EXPECT_EQ(tools.pfctl(showTable(QStringLiteral("nb_local"))).output, tableBefore);
    }
}

TEST(PfsimTools, ParallelEnableCallsGetDistinctTokensAndOneConsistentState) {
    constexpr int runs = 20;
    ToolSandbox tools;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < runs; ++i)
        processes.push_back(tools.start(ToolSandbox::Tool::pfctl, words("-E")));
    std::set<std::uint64_t> tokens;
    for (auto& process : processes) {
        const ToolResult result = ToolSandbox::finish(*process);
        EXPECT_EQ(result.status, 0) << result.errorOutput.toStdString();
        if (const auto token = enableToken(result))
            tokens.insert(*token);
    }
    EXPECT_EQ(tokens.size(), std::size_t{runs});

    QFile stateFile(tools.statePath());
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const auto state = decodeJson<pfsim::PfsimState>(stateFile.readAll());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(std::set<std::uint64_t>(state->tokens.begin(), state->tokens.end()), tokens);

    // pf stays enabled until the last token is given back.
    int released = 0;
    for (const std::uint64_t token : tokens) {
        EXPECT_TRUE(tools.pfctl(words("-s info")).output.contains(u"Status: Enabled"));
        const ToolResult release = tools.pfctl({QStringLiteral("-X"), QString::number(token)});
        EXPECT_EQ(release.status, 0);
        EXPECT_EQ(release.errorOutput.contains(u"pf disabled"), ++released == runs);
    }
    EXPECT_TRUE(tools.pfctl(words("-s info")).output.contains(u"Status: Disabled"));
}

TEST(PfsimTools, UnreadableStateFileFailsTheRunInsteadOfStartingOver) {
    ToolSandbox tools;
    QFile stateFile(tools.statePath());
    ASSERT_TRUE(stateFile.open(QIODevice::WriteOnly));
    stateFile.write("{\"tokens\": [");
    stateFile.close();

    for (const QStringList& arguments : {words("-s info"), words("-E")}) {
        const ToolResult result = tools.pfctl(arguments);
        EXPECT_NE(result.status, 0);
        EXPECT_TRUE(result.errorOutput.contains(u"unreadable")) << result.errorOutput.toStdString();
        EXPECT_EQ(result.output, QString());
    }
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(stateFile.readAll(), QByteArray("{\"tokens\": ["));
}

} // namespace
} // namespace nimbrel::test
