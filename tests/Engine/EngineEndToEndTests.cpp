#include "tests/Engine/EngineFixture.h"

#include "NimbrelCore/Engine/FileTokenStore.h"
#include "NimbrelCore/Engine/SystemCommandRunner.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "tests/pfsim/ToolSandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

using Request = DummynetEngine::Request;

const QString anchor = QStringLiteral("com.apple/400.Nimbrel");

// A real engine and command runner on copies of the stand-in tools in the test's directory,
// with the token in a file there too.
class EngineEndToEndTest : public ::testing::Test {
protected:
    DummynetEngine makeEngine(double timeLimitUnit = 1) {
        auto runner = std::make_unique<SystemCommandRunner>(
            QSet<QString>{tools.pfctlPath(), tools.dnctlPath()});
        return DummynetEngine(std::move(runner), std::make_unique<FileTokenStore>(tokenPath),
                              QStringLiteral("eth0"),
                              DummynetEngine::Options{.pfctl = tools.pfctlPath(),
                                                      .dnctl = tools.dnctlPath(),
                                                      .timeLimitUnit = timeLimitUnit});
    }

    QString rulesShown() { return tools.rulesShown(anchor); }
    ToolResult tableShown() {
        return tools.pfctl({QStringLiteral("-a"), anchor, QStringLiteral("-t"),
                            QStringLiteral("nb_dest"), QStringLiteral("-T"),
                            QStringLiteral("show")});
    }
    QString pipesShown() { return tools.pipesShown(); }
    QString pfStatus() { return tools.pfStatus(); }
    QByteArray storedToken() {
        QFile file(tokenPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Nothing of the engine's is left: no rules, no table, no pipes, no enable reference.
    void expectClean() {
        EXPECT_EQ(rulesShown(), QString());
        EXPECT_NE(tableShown().status, 0);
        EXPECT_EQ(pipesShown(), QString());
        EXPECT_EQ(pfStatus(), QStringLiteral("Status: Disabled\n"));
        EXPECT_FALSE(QFile::exists(tokenPath));
    }

    ToolSandbox tools;
    const QString tokenPath =
        testDirectory() + QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token");
};

TEST_F(EngineEndToEndTest, AppliesReappliesAndRemovesConditioningThroughTheTools) {
    DummynetEngine engine = makeEngine();
    EXPECT_EQ(waitForReply(engine.submit(Request::recover())), EngineStatus(EngineState::off()));

    // Networks, a port range and IPv4 only.
    const EngineStatus applied =
        waitForReply(engine.submit(Request::apply(networkConfiguration())));
    ASSERT_EQ(applied,
              EngineStatus(EngineState::active(networkConfiguration(), QStringLiteral("eth0"))));
    EXPECT_EQ(rulesShown(), networkListing());
    EXPECT_EQ(tableShown().output, networkTable());
    EXPECT_EQ(pipesShown(), QStringLiteral("47100:\n   bw 2000000bit/s\n   delay 20ms\n"
                                           "   plr 0.000000\n   queue 64Kbytes\n"
                                           "47101:\n   bw 10000000bit/s\n   delay 40ms\n"
                                           "   plr 0.005000\n   queue 245Kbytes\n"));
    EXPECT_EQ(pfStatus(), QStringLiteral("Status: Enabled\n"));
    const QByteArray token = storedToken();
    EXPECT_FALSE(token.isEmpty());

    // Another profile on top: everything but the local networks, 10 and 2 Mbit/s, 2 % loss.
    const Profile& poorCellular = BuiltInProfiles::all().at(6);
    const ConditioningConfiguration cellular(poorCellular, std::nullopt);
    const EngineStatus reapplied = waitForReply(engine.submit(Request::apply(cellular)));
    ASSERT_EQ(reapplied, EngineStatus(EngineState::active(cellular, QStringLiteral("eth0"))));
    EXPECT_EQ(rulesShown(), plainListing());
    EXPECT_NE(tableShown().status, 0);
    EXPECT_EQ(pipesShown(), QStringLiteral("47100:\n   bw 2000000bit/s\n   delay 100ms\n"
                                           "   plr 0.020000\n   queue 64Kbytes\n"
                                           "47101:\n   bw 10000000bit/s\n   delay 100ms\n"
                                           "   plr 0.020000\n   queue 245Kbytes\n"));
    // The reference taken by the first apply is still the engine's one.
    EXPECT_EQ(storedToken(), token);

    EXPECT_EQ(waitForReply(engine.submit(Request::disable())), EngineStatus(EngineState::off()));
    expectClean();
}

TEST_F(EngineEndToEndTest, TimeLimitRemovesConditioningThroughTheTools) {
    // A limit of 30 units of a millisecond.
    DummynetEngine engine = makeEngine(0.001);
    const EngineStatus applied =
        waitForReply(engine.submit(Request::apply(plainConfiguration(30))));
    ASSERT_EQ(applied.state, EngineState::active(plainConfiguration(30), QStringLiteral("eth0")));
    EXPECT_TRUE(applied.expiresAt.has_value());

    QDeadlineTimer deadline(60'000);
    while (engine.status().state != EngineState::off() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    EXPECT_EQ(engine.status(), EngineStatus(EngineState::off()));
    expectClean();
}

} // namespace
} // namespace nimbrel::test
