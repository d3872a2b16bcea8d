/*
 * Runs the engine with its real command runner and a token file against copies of pfctl and dnctl,
 * inside a network namespace of the test. Each test submits requests and waits for the replies in
 * the event loop, then asks the tools themselves what rules, table, pipes and status they show, so
 * the engine's word is not the only evidence. Whatever path a test takes, it ends with
 * conditioning removed and expectClean looking for remains.
 */
#include "tests/Engine/EngineFixture.h"

#include "NimbrelCore/Engine/FileTokenStore.h"
#include "NimbrelCore/Engine/SystemCommandRunner.h"
#include "tests/netshaper/ToolSandbox.h"
#include "tests/support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

using Request = DummynetEngine::Request;

const QString anchor = QStringLiteral("com.apple/400.Nimbrel");

// A real engine and command runner on copies of the real pfctl and dnctl in the test's
// directory, with the token in a file there too, conditioning the interface of the test's own
// network namespace.
class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { NIMBREL_REQUIRE_NETWORK_NAMESPACE(); }

    DummynetEngine makeEngine(double timeLimitUnit = 1) {
        auto runner = std::make_unique<SystemCommandRunner>(
            QSet<QString>{tools.pfctlPath(), tools.dnctlPath()});
        // Returned as a temporary and so built directly in the caller's variable; the engine need
        // not be movable for this.
        return DummynetEngine(std::move(runner), std::make_unique<FileTokenStore>(tokenPath),
                              testInterface(),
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
    // A file that is missing or cannot be read gives empty bytes, the same as an empty file, so a
    // test that needs a token has to check that the result is not empty.
    QByteArray storedToken() {
        QFile file(tokenPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Nothing of the engine's is left: no rules, no table, no pipes, no enable reference, and
    // nothing of ours in the kernel.
    void expectClean() {
        EXPECT_EQ(rulesShown(), QString());
        // Reading a table that does not exist fails, so a non-zero status is the proof that it is
        // gone.
        EXPECT_NE(tableShown().status, 0);
        EXPECT_EQ(pipesShown(), QString());
        EXPECT_EQ(pfStatus(), QStringLiteral("Status: Disabled\n"));
        EXPECT_FALSE(QFile::exists(tokenPath));
        EXPECT_EQ(kernelLeftovers(), QString());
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
        waitForReply(engine.submit(Request::apply(bandwidthNetworkConfiguration())));
    // An assertion, because the checks below make no sense unless the profile is active.
    ASSERT_EQ(applied,
              EngineStatus(EngineState::active(bandwidthNetworkConfiguration(), testInterface())));
    EXPECT_EQ(rulesShown(), networkListing(testInterface()));
    EXPECT_EQ(tableShown().output, networkTable());
    EXPECT_EQ(pipesShown(), QStringLiteral("47100:\n   bw 2000000bit/s\n   delay 0ms\n"
                                           "   plr 0.000000\n   queue 64Kbytes\n"
                                           "47101:\n   bw 10000000bit/s\n   delay 0ms\n"
                                           "   plr 0.000000\n   queue 245Kbytes\n"));
    EXPECT_EQ(pfStatus(), QStringLiteral("Status: Enabled\n"));
    // Kept as raw bytes, to be compared with the file after the second apply.
    const QByteArray token = storedToken();
    EXPECT_FALSE(token.isEmpty());

    // Another profile on top: everything but the local networks, unlimited down, 1 Mbit/s up.
    const ConditioningConfiguration plain = bandwidthConfiguration();
    const EngineStatus reapplied = waitForReply(engine.submit(Request::apply(plain)));
    ASSERT_EQ(reapplied, EngineStatus(EngineState::active(plain, testInterface())));
    EXPECT_EQ(rulesShown(), plainListing(testInterface()));
    // The new rules name no destination table, and that of the first profile must not outlive
    // them.
    EXPECT_NE(tableShown().status, 0);
    EXPECT_EQ(pipesShown(), QStringLiteral("47100:\n   bw 1000000bit/s\n   delay 0ms\n"
                                           "   plr 0.000000\n   queue 64Kbytes\n"
                                           "47101:\n   bw unlimited\n   delay 0ms\n"
                                           "   plr 0.000000\n   queue 1024Kbytes\n"));
    // The reference taken by the first apply is still the engine's one.
    EXPECT_EQ(storedToken(), token);

    EXPECT_EQ(waitForReply(engine.submit(Request::disable())), EngineStatus(EngineState::off()));
    expectClean();
}

TEST_F(EngineEndToEndTest, DelayWithoutNetemFailsTheApplyAndRollsBack) {
    // Where netem is present the delay would work and the apply would not fail, so there is
    // nothing to test.
    if (QFile::exists(QStringLiteral("/sys/module/sch_netem")))
        GTEST_SKIP() << "this kernel has netem";
    DummynetEngine engine = makeEngine();
    // The upload direction of this profile asks for 100 ms of delay and 1 percent of loss, unlike
    // the bandwidth profiles of the other tests.
    const EngineStatus reply = waitForReply(engine.submit(Request::apply(plainConfiguration())));
    EXPECT_EQ(reply.state, EngineState::off());
    ASSERT_TRUE(reply.error.has_value());
    const auto* failed = reply.error->as<EngineError::CommandFailed>();
    // Stops the test before the pointer is used if the error is of another kind.
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->step, QStringLiteral("configure upload pipe"));
    // The status is the tool's own exit status; a tool that could not be started would give -1.
    EXPECT_EQ(failed->status, 1);
    EXPECT_TRUE(failed->message.contains(QStringLiteral("netem"))) << failed->message.toStdString();
    expectClean();
}

TEST_F(EngineEndToEndTest, TimeLimitRemovesConditioningThroughTheTools) {
    // A limit of 30 units of a millisecond.
    DummynetEngine engine = makeEngine(0.001);
    // The limit of 30 units at 0.001 seconds each runs out after 0.03 seconds of real time.
    const EngineStatus applied =
        waitForReply(engine.submit(Request::apply(bandwidthConfiguration(30))));
    ASSERT_EQ(applied.state, EngineState::active(bandwidthConfiguration(30), testInterface()));
    EXPECT_TRUE(applied.expiresAt.has_value());

    // The loop must keep handling events for the engine to act on its limit. The 60 seconds only
    // bound a failing run, and the check after the loop then reports the state that was reached.
    QDeadlineTimer deadline(60'000);
    while (engine.status().state != EngineState::off() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    EXPECT_EQ(engine.status(), EngineStatus(EngineState::off()));
    expectClean();
}

} // namespace
} // namespace nimbrel::test
