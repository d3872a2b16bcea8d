#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/HelperClient.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/XpcConnection.h"
#include "Platform/XpcPeerCheck.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/netshaper/ToolSandbox.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace nimbrel::test {
namespace {

const QString anchor = DummynetResources::anchor.toString();
const QString interface = testInterface();
// Real seconds in one second of the helper's time limits, so that a limit ends quickly.
constexpr double timeLimitUnit = 0.1;
// Long enough for a child process to start or end on a loaded machine.
constexpr int processTimeoutMs = 30'000;

// "Wi-Fi (Congested)" with its bandwidth only: 30 Mbit/s down, 15 Mbit/s up. (Its delay and
// loss need the kernel's netem, which not every kernel that runs these tests has.)
const Profile& builtInProfile() {
    static const Profile profile = [] {
        Profile shaped = BuiltInProfiles::all().front();
        for (DirectionConditions* direction : {&shaped.downlink, &shaped.uplink}) {
            direction->delayMilliseconds = 0;
            direction->packetLossPercent = 0;
        }
        return shaped;
    }();
    return profile;
}

// What pfctl and dnctl show while that profile is on the namespace's interface: every packet
// but local traffic through the upload and download pipes.
const QString profileRules =
    QStringLiteral("dummynet out quick on %1 from any to ! <nb_local> pipe 47100\n"
                   "dummynet in quick on %1 from ! <nb_local> to any pipe 47101\n")
        .arg(testInterface());
const QString profilePipes = QStringLiteral("47100:\n"
                                            "   bw 15000000bit/s\n"
                                            "   delay 0ms\n"
                                            "   plr 0.000000\n"
                                            "   queue 367Kbytes\n"
                                            "47101:\n"
                                            "   bw 30000000bit/s\n"
                                            "   delay 0ms\n"
                                            "   plr 0.000000\n"
                                            "   queue 733Kbytes\n");

// The helper the application trusts here: the process this test started, under the test's own
// user. (The installed application trusts only a helper that runs as root.)
class StartedHelperPeerCheck final : public XpcPeerCheck {
public:
    explicit StartedHelperPeerCheck(std::shared_ptr<const pid_t> helper)
        : m_helper(std::move(helper)) {}
    bool accepts(const XpcPeerCredentials& peer) const override {
        return peer.pid == *m_helper && peer.uid == ::getuid();
    }

private:
    std::shared_ptr<const pid_t> m_helper;
};

// Hands every request to the helper client and counts the status requests and their answers.
class CountingEngine final : public ConditioningEngine {
public:
    explicit CountingEngine(HelperClient& client) : m_client(client) {}

    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override {
        return m_client.apply(std::move(configuration));
    }
    QCoro::Task<Result<EngineStatus>> disable() override { return m_client.disable(); }
    QCoro::Task<Result<EngineStatus>> status() override {
        ++statusRequests;
        Result<EngineStatus> result = co_await m_client.status();
        ++statusAnswers;
        co_return result;
    }

    int statusRequests = 0;
    int statusAnswers = 0;

private:
    HelperClient& m_client;
};

// The application's helper client and conditioning controller, talking over a socket in the
// test's directory to the real helper. The helper runs in a child process (a small program
// that calls runHelper with the test's paths), with copies of the real pfctl and dnctl in the
// test's own network namespace and a fake dynamic store that names its interface, and serves only
// this test program (its own peer check). The controller's waits count on a continuous clock the
// test moves by hand.
class ConditioningEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_NETWORK_NAMESPACE();
        client = std::make_unique<HelperClient>(
            HelperClient::applicationTimeout,
            [disconnects = disconnects, controller = controllerHandle] {
                ++*disconnects;
                if (*controller)
                    static_cast<void>((*controller)->helperDisconnected());
            },
            [this] {
                return std::make_unique<XpcConnection>(
                    socketPath, std::make_shared<StartedHelperPeerCheck>(helperPid));
            });
        engine = std::make_unique<CountingEngine>(*client);
        controller = std::make_unique<ConditioningController>(*engine, continuousClock,
                                                              SystemClock::shared());
        *controllerHandle = controller.get();
        controller->setOnConfirmedActive(
            [this](const QUuid& id) { confirmedActive.push_back(id); });
        controller->setOnTimeLimitEnded([this](const QUuid& id) { timeLimitEnded.push_back(id); });
        startHelper();
    }

    void TearDown() override {
        // Waits the test left running end first, then the application side goes, then the
        // helper.
        for (int round = 0; round < 3; ++round) {
            continuousClock->advance(3600);
            runEventLoop(20);
        }
        controller.reset();
        engine.reset();
        client.reset();
        runEventLoop(20);
        if (helper && helper->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(helper->processId()), SIGKILL);
            helper->waitForFinished(processTimeoutMs);
        }
        if (HasFailure())
            printHelperLog();
        tools.clearKernel();
    }

    // Starts a helper process and waits until it serves.
    void startHelper() {
        ++helperStarts;
        helper = std::make_unique<QProcess>();
        helper->setStandardErrorFile(helperLogPath());
        helper->start(QStringLiteral(END_TO_END_HELPER),
                      {socketPath, tokenPath, tools.pfctlPath(), tools.dnctlPath(),
                       QCoreApplication::applicationFilePath(), interface,
                       QString::number(timeLimitUnit)});
        ASSERT_TRUE(helper->waitForStarted(processTimeoutMs));
        *helperPid = static_cast<pid_t>(helper->processId());
        ASSERT_TRUE(waitUntil(
            [&] {
                QFile log(helperLogPath());
                return log.open(QIODevice::ReadOnly) &&
                       log.readAll().contains("app notice: Helper ready");
            },
            processTimeoutMs))
            << "the helper did not become ready";
    }

    // Ends the helper at once, as a crash would: it removes nothing and says nothing.
    void killHelper() {
        ASSERT_EQ(::kill(*helperPid, SIGKILL), 0);
        ASSERT_TRUE(helper->waitForFinished(processTimeoutMs));
        EXPECT_EQ(helper->exitStatus(), QProcess::CrashExit);
    }

    QString helperLogPath() const {
        return directory + QStringLiteral("/helper-%1.log").arg(helperStarts);
    }

    void printHelperLog() const {
        for (int start = 1; start <= helperStarts; ++start) {
            QFile log(directory + QStringLiteral("/helper-%1.log").arg(start));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "--- helper %d:\n%s", start, log.readAll().constData());
        }
    }

    void activate(std::optional<std::int64_t> timeLimitSeconds) {
        QCoro::waitFor(controller->activate(builtInProfile(), timeLimitSeconds));
    }

    QString rulesShown() { return tools.rulesShown(anchor); }
    QString pipesShown() { return tools.pipesShown(); }
    QString pfStatus() { return tools.pfStatus(); }
    bool isClean() { return tools.isClean(anchor, tokenPath); }

    EngineState activeState(std::optional<std::int64_t> timeLimitSeconds = std::nullopt) const {
        return EngineState::active(ConditioningConfiguration(builtInProfile(), timeLimitSeconds),
                                   interface);
    }

    ToolSandbox tools;
    const QString directory = testDirectory();
    const QString socketPath = directory + QStringLiteral("/helper.sock");
    const QString tokenPath =
        directory + QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token");

    std::unique_ptr<QProcess> helper;
    int helperStarts = 0;
    std::shared_ptr<pid_t> helperPid = std::make_shared<pid_t>(0);

    std::shared_ptr<ManualContinuousClock> continuousClock =
        std::make_shared<ManualContinuousClock>();
    std::shared_ptr<int> disconnects = std::make_shared<int>(0);
    // Lets the client's disconnect callback find the controller, which is made after it.
    std::shared_ptr<QPointer<ConditioningController>> controllerHandle =
        std::make_shared<QPointer<ConditioningController>>();
    std::unique_ptr<HelperClient> client;
    std::unique_ptr<CountingEngine> engine;
    std::unique_ptr<ConditioningController> controller;
    std::vector<QUuid> confirmedActive;
    std::vector<QUuid> timeLimitEnded;
};

TEST_F(ConditioningEndToEndTest, ActivatedProfileIsConfirmedActiveAndLoadedOnThePrimaryInterface) {
    ASSERT_TRUE(isClean());
    activate(std::nullopt);

    EXPECT_EQ(controller->engineState(), activeState());
    EXPECT_EQ(controller->lastError(), std::nullopt);
    EXPECT_EQ(controller->activity(), ConditioningActivity::idle());
    EXPECT_EQ(controller->expiresAt(), std::nullopt);
    EXPECT_EQ(confirmedActive, std::vector<QUuid>{builtInProfile().id});

    EXPECT_EQ(rulesShown(), profileRules);
    EXPECT_EQ(pipesShown(), profilePipes);
    EXPECT_EQ(pfStatus(), QStringLiteral("Status: Enabled\n"));
    EXPECT_EQ(*disconnects, 0);
}

TEST_F(ConditioningEndToEndTest, HelperKilledAtRandomMomentsOfAnApplyLeavesNothingAfterRecovery) {
    std::mt19937 random(std::random_device{}());
    // A client of its own for each helper, so that the apply goes out at once; each lives until
    // its apply has failed with the helper's death.
    std::vector<std::unique_ptr<HelperClient>> clients;
    std::vector<QCoro::Task<ConditioningEngine::Result<EngineStatus>>> applies;
    for (int trial = 0; trial < 4; ++trial) {
        clients.push_back(std::make_unique<HelperClient>(
            HelperClient::applicationTimeout, [] {},
            [this] {
                return std::make_unique<XpcConnection>(
                    socketPath, std::make_shared<StartedHelperPeerCheck>(helperPid));
            }));
        applies.push_back(
            clients.back()->apply(ConditioningConfiguration(builtInProfile(), std::nullopt)));
        const int delayMs = std::uniform_int_distribution(0, 600)(random);
        runEventLoop(delayMs);
        killHelper();
        // The next helper's start-up recovery removes whatever the killed one had set up; it
        // is ready only after that.
        startHelper();
        EXPECT_EQ(rulesShown(), QString()) << "killed after " << delayMs << " ms";
        EXPECT_EQ(pipesShown(), QString()) << "killed after " << delayMs << " ms";
        EXPECT_EQ(kernelLeftovers(), QString()) << "killed after " << delayMs << " ms";
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::ranges::all_of(applies, [](const auto& apply) { return apply.isReady(); });
        },
        processTimeoutMs));
}

TEST_F(ConditioningEndToEndTest, EndedTimeLimitIsConfirmedOffAndReportedOnce) {
    constexpr std::int64_t limit = 3; // 0.3 s of real time
    activate(limit);
    ASSERT_EQ(controller->engineState(), activeState(limit));
    ASSERT_TRUE(controller->expiresAt().has_value());
    EXPECT_EQ(confirmedActive, std::vector<QUuid>{builtInProfile().id});

    // The helper ends the limit on its own clock; nobody tells the application. The enable
    // reference is forgotten last, just before the helper's state turns off.
    ASSERT_TRUE(waitUntil([&] { return isClean(); }, processTimeoutMs));
    EXPECT_EQ(controller->engineState(), activeState(limit));
    EXPECT_TRUE(timeLimitEnded.empty());

    // The controller's wait for the end (the limit and the grace after it) passes at once.
    continuousClock->advance(60);
    ASSERT_TRUE(waitUntil([&] { return engine->statusAnswers == 1; }, processTimeoutMs));
    runEventLoop(10);
    EXPECT_EQ(timeLimitEnded, std::vector<QUuid>{builtInProfile().id});
    EXPECT_EQ(controller->engineState(), EngineState::off());
    EXPECT_EQ(controller->expiresAt(), std::nullopt);
    EXPECT_EQ(controller->lastError(), std::nullopt);

    // Confirmed, the controller asks no more.
    const int requests = engine->statusRequests;
    continuousClock->advance(60);
    runEventLoop(50);
    EXPECT_EQ(engine->statusRequests, requests);
    EXPECT_EQ(timeLimitEnded.size(), 1u);
    EXPECT_TRUE(isClean());
}

// Whether a helper serves again by the time the controller reconnects.
class KilledHelperTest : public ConditioningEndToEndTest,
                         public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHelperTest, OneDisconnectLeadsToOneRefreshThatFollowsTheHelper) {
    const bool restarted = GetParam();
    activate(std::nullopt);
    ASSERT_EQ(controller->engineState(), activeState());
    ASSERT_EQ(engine->statusRequests, 0);

    killHelper();
    ASSERT_TRUE(waitUntil([&] { return *disconnects == 1; }, processTimeoutMs));
    // Forgotten until the helper answers again.
    EXPECT_EQ(controller->engineState(), std::nullopt);
    // A killed helper removes nothing.
    EXPECT_EQ(rulesShown(), profileRules);
    if (restarted)
        startHelper();

    // The reconnect waits its delay on the continuous clock, then asks once.
    runEventLoop(50);
    EXPECT_EQ(engine->statusRequests, 0);
    continuousClock->advance(controller->reconnectDelay());
    ASSERT_TRUE(waitUntil([&] { return engine->statusAnswers == 1; }, processTimeoutMs));
    runEventLoop(50);

    if (restarted) {
        // The new helper removed what the killed one left before it answered.
        EXPECT_EQ(controller->engineState(), EngineState::off());
        EXPECT_EQ(controller->lastError(), std::nullopt);
        EXPECT_TRUE(isClean());
        EXPECT_EQ(*disconnects, 1);
    } else {
        const ConditioningEngine::Error unreachable = HelperClientError::connectionFailed(
            XpcError{XpcErrorCode::couldNotConnect}.localizedDescription());
        EXPECT_EQ(controller->engineState(), std::nullopt);
        EXPECT_EQ(controller->lastError(),
                  ConditioningFailure::helperUnavailable(localizedDescription(unreachable)));
        // The failed refresh ends its connection too, which the client reports as well; that
        // report belongs to the refresh and starts no second one.
        EXPECT_TRUE(waitUntil([&] { return *disconnects == 2; }, processTimeoutMs));
    }
    const int reported = *disconnects;
    for (int second = 0; second < 30; ++second) {
        continuousClock->advance(1);
        runEventLoop(5);
    }
    EXPECT_EQ(engine->statusRequests, 1);
    EXPECT_EQ(*disconnects, reported);
    EXPECT_EQ(confirmedActive, std::vector<QUuid>{builtInProfile().id});
}

INSTANTIATE_TEST_SUITE_P(HelperRestartedOrNot, KilledHelperTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Restarted")
                                               : std::string("NotRestarted");
                         });

} // namespace
} // namespace nimbrel::test
