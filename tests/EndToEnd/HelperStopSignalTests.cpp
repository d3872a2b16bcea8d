// The helper asked to stop (a service manager's stop, shutdown, `kill`, Ctrl-C) removes its
// conditioning and its socket file and exits 0; a second signal ends it at once.

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/XpcConnection.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/netshaper/ToolSandbox.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace nimbrel::test {
namespace {

const QString anchor = DummynetResources::anchor.toString();
// An upper bound only: each wait returns as soon as its condition holds.
constexpr int processTimeoutMs = 30'000;

// A built-in profile without delay or loss, which a kernel without netem can shape too.
Profile bandwidthOnlyProfile() {
    Profile shaped = BuiltInProfiles::all().front();
    // Iterates over pointers so that the changes land in shaped itself and not in copies of its
    // two directions.
    for (auto* direction : {&shaped.downlink, &shaped.uplink}) {
        direction->delayMilliseconds = 0;
        direction->packetLossPercent = 0;
    }
    return shaped;
}

// The helper this test started, and nothing else.
class StartedHelperCheck final : public XpcPeerCheck {
public:
    explicit StartedHelperCheck(pid_t helper) : m_helper(helper) {}
    // Both must match: the process id picks out this one helper, the user id ties it to the
    // account running the test.
    bool accepts(const XpcPeerCredentials& peer) const override {
        return peer.pid == m_helper && peer.uid == ::getuid();
    }

private:
    // A copy taken at construction, so a check may only be made once the helper has started and
    // pid is set.
    pid_t m_helper;
};

// The helper in a child process (runHelper with the test's paths), with copies of the stand-in
// tools, serving this test program.
class HelperStopSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_NETWORK_NAMESPACE();
        helper.setStandardErrorFile(logPath);
        // The arguments are positional. The application path names this test program as the client
        // to serve, and the final "1" makes a second of the helper's time limits last one real
        // second.
        helper.start(QStringLiteral(END_TO_END_HELPER),
                     {socketPath, tokenPath, tools.pfctlPath(), tools.dnctlPath(),
                      QCoreApplication::applicationFilePath(), testInterface(),
                      QStringLiteral("1")});
        ASSERT_TRUE(helper.waitForStarted(processTimeoutMs));
        pid = static_cast<pid_t>(helper.processId());
        // A started process does not serve yet. The ready line in its log is the sign that
        // requests can be sent.
        ASSERT_TRUE(
            waitUntil([&] { return log().contains("app notice: Helper ready"); }, processTimeoutMs))
            << "the helper did not become ready";
    }

    void TearDown() override {
        // A helper that a test has already seen end is left alone, since its process id may by now
        // belong to another process.
        if (helper.state() != QProcess::NotRunning) {
            ::kill(pid, SIGKILL);
            // Collects the killed process, so that QProcess is not destroyed while its child still
            // runs.
            helper.waitForFinished(processTimeoutMs);
        }
        if (HasFailure())
            std::fprintf(stderr, "--- helper:\n%s", log().constData());
    }

    // Reads the whole log anew on each call, which lets waitUntil poll it. A log that cannot be
    // opened yet counts as empty, so the polling simply goes on.
    QByteArray log() const {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Applies the first built-in profile and checks that it is on.
    void apply() {
        // Local to this method, so it closes on return. The second connection below is opened
        // before that happens.
        XpcConnection connection(socketPath, std::make_shared<StartedHelperCheck>(pid));
        connection.resume();
        auto outcome = std::make_shared<Outcome>();
        const auto payload =
            encodeJson(ConditioningConfiguration(bandwidthOnlyProfile(), std::nullopt));
        ASSERT_TRUE(payload);
        connection.remoteObjectProxy().send(NimbrelHelperProtocol::Request::apply, *payload,
                                            record(outcome));
        ASSERT_TRUE(waitUntil([&] { return outcome->done(); }, processTimeoutMs));
        const auto status = decodeJson<EngineStatus>(outcome->data());
        ASSERT_TRUE(status) << outcome->data().constData();
        ASSERT_TRUE(status->state.isConditioning()) << outcome->data().constData();
        ASSERT_FALSE(tools.rulesShown(anchor).isEmpty());
        // Shows that there is something to remove; without it, a clean result after the signal
        // would prove nothing.
        ASSERT_FALSE(tools.isClean(anchor, tokenPath));
        // The connection stays open: the helper does not clean up for a departed client here.
        connections.push_back(
            std::make_unique<XpcConnection>(socketPath, std::make_shared<StartedHelperCheck>(pid)));
        connections.back()->resume();
        auto version = std::make_shared<Outcome>();
        // Any request would do. Its answer shows that the helper has taken this connection before
        // the first one closes, so there is no moment without a client.
        connections.back()->remoteObjectProxy().send(NimbrelHelperProtocol::Request::helperVersion,
                                                     record(version));
        ASSERT_TRUE(waitUntil([&] { return version->done(); }, processTimeoutMs));
    }

    ToolSandbox tools;
    // Members are initialised in the order they are declared, so directory has to stay above the
    // three paths built from it.
    const QString directory = testDirectory();
    const QString socketPath = directory + QStringLiteral("/helper.sock");
    const QString tokenPath =
        directory + QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token");
    const QString logPath = directory + QStringLiteral("/helper.log");
    QProcess helper;
    pid_t pid = 0;
    // Kept until the fixture is destroyed, which is after TearDown, so the helper has a client for
    // the whole test.
    std::vector<std::unique_ptr<XpcConnection>> connections;
};

// The parameter is the number of the signal to send.
class StopSignalTest : public HelperStopSignalTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, RemovesConditioningAndTheSocketFileAndExitsZero) {
    apply();
    // The file has to exist now for its absence at the end to mean that the helper removed it.
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    ASSERT_EQ(::kill(pid, GetParam()), 0);
    ASSERT_TRUE(helper.waitForFinished(processTimeoutMs));
    // NormalExit means that the helper caught the signal and returned by itself. A process ended
    // by the signal's default action would show CrashExit.
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);

    EXPECT_TRUE(tools.isClean(anchor, tokenPath));
    EXPECT_EQ(tools.rulesShown(anchor), QString());
    EXPECT_EQ(tools.pipesShown(), QString());
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_EQ(kernelLeftovers(), QString());
    const QByteArray name = GetParam() == SIGTERM  ? "SIGTERM"
                            : GetParam() == SIGINT ? "SIGINT"
                                                   : "SIGHUP";
    // Each signal is logged under its own name, which shows that the one sent is the one handled.
    EXPECT_TRUE(log().contains("app notice: Helper received " + name + "; removing conditioning"));
}

INSTANTIATE_TEST_SUITE_P(EachStopSignal, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "Term"
                                                : info.param == SIGINT ? "Int"
                                                                       : "Hup");
                         });

// While the removal runs (a shaper tool made slow for it), a second signal ends the helper at
// once, as a signal does.
TEST_F(HelperStopSignalTest, SecondSignalDuringTheRemovalEndsTheHelperAtOnce) {
    apply();
    const QString slowMarker = directory + QStringLiteral("/slow");
    const QString realDnctl = tools.dnctlPath() + QStringLiteral("-real");
    // The helper was given this path when it started, so the wrapper has to take the tool's place
    // under the same name, with the real tool moved aside.
    ASSERT_TRUE(QFile::rename(tools.dnctlPath(), realDnctl));
    QFile wrapper(tools.dnctlPath());
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    // The wrapper sleeps 8 seconds only while the marker file exists, then becomes the real tool
    // by exec, with the same arguments and exit status. Without the marker it goes straight to the
    // tool.
    wrapper.write(QStringLiteral("#!/bin/sh\n[ -e '%1' ] && /bin/sleep 8\nexec '%2' \"$@\"\n")
                      .arg(slowMarker, realDnctl)
                      .toUtf8());
    // The script has to be written out and closed before it can run: Linux refuses to execute a
    // file that is still open for writing.
    wrapper.close();
    ASSERT_TRUE(wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner));
    // Created only now, after the conditioning was applied at normal speed, so that just the
    // removal is slowed.
    QFile marker(slowMarker);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The second signal must wait for this line. Two SIGTERMs sent back to back can merge into one
    // while the first is pending, and the helper would then see a single request.
    ASSERT_TRUE(
        waitUntil([&] { return log().contains("Helper received SIGTERM; removing conditioning"); },
                  processTimeoutMs));
    // The removal now waits on the slow tool.
    EXPECT_FALSE(helper.waitForFinished(300));

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(helper.waitForFinished(processTimeoutMs));
    // The tool sleeps for 8 seconds and the wait above took at most 0.3 of them. A helper that sat
    // out the removal would need well over 5 seconds more, so a shorter time shows that it was cut
    // off.
    EXPECT_LT(timer.elapsed(), 5'000);
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit); // ended by the signal itself
}

} // namespace
} // namespace nimbrel::test
