/*
 * Drives the helper check and its one-time repair against fakes. A check reads the running
 * helper's identity and compares it with the bundled one; a silent or outdated helper is repaired
 * by a restart, after which the identity is read again. The fake helper and fake services append
 * to one shared call log, so a test can compare the order of calls across both, while captured log
 * messages show the outcome. Time is a manual clock that tests step with advance; answers that
 * need no waiting arrive before checkHealth returns. Gates can be held to stop a call midway and
 * look at the state in between.
 */
#include "Nimbrel/Shell/HelperMaintenance.h"

#include "Platform/Log.h"

#include "tests/App/ShellFakes.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QPromise>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::CallLog;

// The parameters are taken by value and moved on, so callers can pass literals or the shared
// helperPath constant alike. An empty hash or path stands for a part of the identity that is not
// known.
HelperBuildIdentity identity(QString version, QString build, std::optional<QString> hash,
                             std::optional<QString> path) {
    return HelperBuildIdentity{std::move(version), std::move(build), std::move(hash),
                               std::move(path)};
}

// Has to stay above the two identities: namespace-scope objects of one source file are initialized
// from top to bottom, and both copy this path while being built.
const QString helperPath =
    QStringLiteral("/opt/nimbrel/libexec/nimbrel/com.ostrivane.nimbrel.helper");
const HelperBuildIdentity bundled = identity(
    QStringLiteral("1.2"), QStringLiteral("7"),
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"), helperPath);
// Differs from the bundled identity in version, build and hash but shares its path, so it is
// judged as an old build of the same installation and not as another copy.
const HelperBuildIdentity outdated = identity(
    QStringLiteral("1.1"), QStringLiteral("5"),
    QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"), helperPath);

class HelperMaintenanceTests : public ::testing::Test {
protected:
    // Starts with the daemon already enabled, because a helper that is not enabled is not asked
    // anything and most checks would end at once. It is static so that it can run as a member
    // initializer and for the extra services some tests build.
    static std::unique_ptr<test::FakeServiceManager> enabledServices(std::shared_ptr<CallLog> log) {
        auto services = std::make_unique<test::FakeServiceManager>(std::move(log));
        services->daemon = ServiceStatus::enabled;
        return services;
    }
    // Runs before the members are destroyed, which is what lets unfinished work end while the
    // helper, clock and log it refers to still exist. The gates come first: a call stuck at a held
    // gate would not move on however far the clock went. The 100 seconds are 1000 steps, far more
    // than the waits a repair has.
    ~HelperMaintenanceTests() override {
        helper.gate.release();
        helper.disableGate.release();
        helper.identityGate.release();
        advance(100);
    }

    // Moves the clock in steps of a tenth of a second and handles Qt events after each one. A
    // single large step would not do for chained waits, since a wait that starts when another ends
    // must see the clock move again. For example, advance(1.2) makes 12 steps. The count is cut to
    // a whole number, so anything below 0.1 does nothing.
    void advance(double seconds) {
        for (int step = 0; step < int(seconds * 10); ++step) {
            clock->advance(0.1);
            QCoreApplication::processEvents();
        }
    }

    // The helper calls since `from`.
    std::vector<QString> callsSince(std::size_t from) const {
        // The caller takes `from` from an earlier size of the log. It must not exceed the current
        // size, or the iterator would lie past the end.
        return {log->calls.begin() + std::ptrdiff_t(from), log->calls.end()};
    }

    // The members below are built in this order and depend on it: the helper and services take the
    // log, the conditioning takes the helper and clocks, and the maintenance takes nearly all of
    // them. Destruction runs in reverse, so the maintenance goes before what it refers to.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    test::FakeHelper helper{log};
    std::unique_ptr<test::FakeServiceManager> servicesOwner = enabledServices(log);
    // Keeps the concrete fake within reach, so tests can change its status and results after the
    // setup has been given a reference to it.
    test::FakeServiceManager& services = *servicesOwner;
    std::shared_ptr<test::ManualContinuousClock> clock =
        std::make_shared<test::ManualContinuousClock>();
    test::FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{helper, clock, wallClock};
    AppSetup setup{services};
    int welcomeShown = 0;
    HelperMaintenance maintenance{bundled,
                                  helper,
                                  setup,
                                  conditioning,
                                  [this] {
                                      // The welcome goes into the same log as the helper and
                                      // service calls, so a test that compares the whole log also
                                      // proves that no welcome was shown in between.
                                      log->add(QStringLiteral("welcome"));
                                      ++welcomeShown;
                                  },
                                  clock};
};

TEST_F(HelperMaintenanceTests, VerdictTexts) {
    using HelperHealth::Verdict;
    EXPECT_EQ(HelperMaintenance::verdictText(Verdict::healthy()), QStringLiteral("healthy"));
    EXPECT_EQ(HelperMaintenance::verdictText(Verdict::unresponsive()),
              QStringLiteral("unresponsive"));
    EXPECT_EQ(HelperMaintenance::verdictText(Verdict::unknown()), QStringLiteral("unknown"));
    // The text is version, build in brackets and the first 12 of the hash's 64 digits, here
    // ffeeddccbbaa. The repair messages below contain this same text, so a changed format breaks
    // those tests too.
    EXPECT_EQ(HelperMaintenance::verdictText(Verdict::outdated(outdated)),
              QStringLiteral("outdated(1.1 (5) ffeeddccbbaa)"));
    EXPECT_EQ(HelperMaintenance::verdictText(Verdict::otherInstallation(QStringLiteral("/x/h"))),
              QStringLiteral("otherInstallation(/x/h)"));
}

TEST_F(HelperMaintenanceTests, NothingIsAskedWhileTheHelperIsNotEnabled) {
    // The setup was built while the daemon was enabled; without the refresh it could still go by
    // that earlier status.
    services.daemon = ServiceStatus::requiresApproval;
    setup.refresh();
    LogCapture logged;
    maintenance.checkHealth();
    std::optional<std::pair<std::optional<HelperBuildIdentity>, QStringList>> diagnostics;
    maintenance.collectDiagnostics().then([&](auto result) { diagnostics = result; });
    // No clock step was made, so the future must already have finished: with nothing to ask, the
    // diagnostics come back at once, holding no identity and no log lines. The assertion stops the
    // test before the empty optional would be read.
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(diagnostics->first, std::nullopt);
    EXPECT_TRUE(diagnostics->second.isEmpty());
    EXPECT_TRUE(log->calls.empty());
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(HelperMaintenanceTests, AHealthyHelperIsLeftAloneSilently) {
    helper.identityResult = bundled;
    LogCapture logged;
    // The fake answers at once, so the whole check ends inside this call. One identity request is
    // the full cost of a healthy helper: no repair is marked as attempted and nothing is logged.
    maintenance.checkHealth();
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("identity")});
    EXPECT_EQ(maintenance.runningIdentity(), bundled);
    EXPECT_FALSE(maintenance.hasAttemptedRepair());
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(HelperMaintenanceTests, AHelperOfAnotherInstallationIsOnlyLogged) {
    // Version, build and hash stay equal to the bundled ones, so the path alone decides the
    // verdict. Restarting such a helper would disturb a different installation.
    HelperBuildIdentity other = bundled;
    other.executablePath = QStringLiteral("/usr/libexec/nimbrel/com.ostrivane.nimbrel.helper");
    helper.identityResult = other;
    LogCapture logged;
    maintenance.checkHealth();
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("identity")});
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral(
                  "app notice: The running helper belongs to another copy of Nimbrel "
                  "(/usr/libexec/nimbrel/com.ostrivane.nimbrel.helper); leaving it alone")});
}

TEST_F(HelperMaintenanceTests, WithoutTheBundledIdentityTheCheckIsSkipped) {
    // With no bundled identity there is nothing to compare against. The running helper is still
    // asked, but even its outdated answer must not lead to a repair.
    HelperMaintenance blind(
        std::nullopt, helper, setup, conditioning, [] {}, clock);
    helper.identityResult = outdated;
    LogCapture logged;
    blind.checkHealth();
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("identity")});
    EXPECT_FALSE(blind.hasAttemptedRepair());
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral("app error: Couldn't read the bundled helper's "
                                                  "identity; skipping the helper check")});
}

TEST_F(HelperMaintenanceTests, ASilentHelperIsRestartedInOrderAndRepairedOnceItAnswers) {
    // The two answers are used in turn: the first read times out and gives the unresponsive
    // verdict, the second is the read after the restart and counts as repaired.
    helper.identityResults = {std::unexpected(HelperClientError::timedOut()), bundled};
    LogCapture logged;
    bool finished = false;
    maintenance.checkHealth().then([&] { finished = true; });
    // Already true although the repair has not finished: the attempt is marked when it starts,
    // which is what keeps an overlapping check from starting another.
    EXPECT_TRUE(maintenance.hasAttemptedRepair());
    // The units are restarted, never unregistered, and nobody is asked.
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("identity"), QStringLiteral("disable"),
                                    QStringLiteral("restart daemon")}));
    // A repair starts without the user asking for it, so the restart is requested with a prompt
    // ruled out.
    EXPECT_EQ(services.prompts, std::vector{ApprovalPrompt::notAllowed});
    // One second on the continuous clock before the reconnect starts.
    advance(0.9);
    // After nine steps the log still holds the three calls from before the wait, identity, disable
    // and restart.
    EXPECT_EQ(log->calls.size(), 3u);
    EXPECT_FALSE(finished);
    // The reconnect waits its own second, refreshes, then the identity is read again.
    advance(1.2);
    // 0.9 and 1.2 seconds make 2.1 in total, just enough for the two waits of one second that
    // follow each other.
    EXPECT_TRUE(finished);
    EXPECT_EQ(callsSince(3),
              (std::vector<QString>{QStringLiteral("status"), QStringLiteral("identity")}));
    EXPECT_EQ(logged.messages(QStringLiteral("recovery")),
              (std::vector<QString>{QStringLiteral("Repairing helper: unresponsive"),
                                    QStringLiteral("Helper repaired; running ") +
                                        bundled.description()}));
    EXPECT_EQ(welcomeShown, 0);
}

TEST_F(HelperMaintenanceTests, ARestartThatLeavesNoHealthyHelperIsAFailureTheUserSees) {
    // The old false success: the restart seemed to go through but no helper of this build
    // answers, or the restart itself was refused.
    struct Case {
        ServiceResult restart;
        std::vector<std::expected<HelperBuildIdentity, HelperClientError>> identities;
        QString failure;
    };
    // The first two cases have a restart that succeeds and a second identity that is still bad.
    // The third has a refused restart, so one identity is enough: the repair ends before a second
    // read.
    const Case cases[] = {
        {ServiceResult{},
         {std::unexpected(HelperClientError::timedOut()),
          std::unexpected(HelperClientError::timedOut())},
         QStringLiteral("The helper is still not healthy after its restart: unresponsive")},
        {ServiceResult{},
         {std::unexpected(HelperClientError::timedOut()), outdated},
         QStringLiteral("The helper is still not healthy after its restart: outdated(1.1 (5) "
                        "ffeeddccbbaa)")},
        {std::unexpected(ServiceError{
             QStringLiteral("Restarting the helper needs an administrator’s approval.")}),
         {std::unexpected(HelperClientError::timedOut())},
         QStringLiteral("Restarting the helper failed: Restarting the helper needs an "
                        "administrator’s approval.")},
    };
    for (const Case& c : cases) {
        // Each case gets its own helper, services and maintenance because a maintenance object
        // repairs once; a shared one would only log in the second case. The log and clock are the
        // fixture's, so advance still drives them.
        test::FakeHelper failing{log};
        auto ownServices = enabledServices(log);
        ownServices->restartResult = c.restart;
        AppSetup ownSetup{*ownServices};
        ConditioningController ownConditioning{failing, clock, wallClock};
        int shown = 0;
        HelperMaintenance repairing{bundled,         failing,          ownSetup,
                                    ownConditioning, [&] { ++shown; }, clock};
        failing.identityResults = c.identities;
        LogCapture logged;
        repairing.checkHealth();
        advance(3);
        EXPECT_EQ(
            logged.messages(QStringLiteral("recovery")),
            (std::vector<QString>{QStringLiteral("Repairing helper: unresponsive"), c.failure}));
        // The last line must be the failure, and at error level. Together with the single welcome
        // below, this shows that the failure reaches the user and not just the log.
        EXPECT_EQ(logged.lines().back(), QStringLiteral("recovery error: ") + c.failure);
        EXPECT_EQ(shown, 1);
    }
}

TEST_F(HelperMaintenanceTests, TheCheckWaitsForTheInstalledHelpersIdentityToBeRead) {
    // Still being read when the check starts, as at start-up; once read it says the running
    // helper is outdated.
    QPromise<std::optional<HelperBuildIdentity>> reading;
    // The promise is started but has no result yet, so its future is pending when the maintenance
    // receives it.
    reading.start();
    HelperMaintenance waiting{reading.future(), helper, setup, conditioning, [] {}, clock};
    helper.identityResults = {outdated, bundled};
    LogCapture logged;
    waiting.checkHealth();
    advance(1);
    // The running helper is asked without waiting for the bundled identity. The verdict has to
    // wait, so a second of clock time brings neither a further call nor a repair.
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("identity")});
    EXPECT_FALSE(waiting.hasAttemptedRepair());

    reading.addResult(std::optional(bundled));
    // The waiting check goes on when the future finishes; adding the result alone does not run
    // what was attached to it.
    reading.finish();
    advance(3);
    EXPECT_TRUE(waiting.hasAttemptedRepair());
    EXPECT_EQ(
        logged.messages(QStringLiteral("recovery")),
        (std::vector<QString>{QStringLiteral("Repairing helper: outdated(1.1 (5) ffeeddccbbaa)"),
                              QStringLiteral("Helper repaired; running 1.2 (7) 001122334455")}));
}

TEST_F(HelperMaintenanceTests, AnOutdatedHelperIsRepairedAndTheNewIdentityLogged) {
    helper.identityResults = {outdated, bundled};
    LogCapture logged;
    maintenance.checkHealth();
    advance(3);
    // The first read gave the outdated identity, so this also shows that the read after the
    // restart replaces the stored one.
    EXPECT_EQ(maintenance.runningIdentity(), bundled);
    EXPECT_EQ(
        logged.messages(QStringLiteral("recovery")),
        (std::vector<QString>{QStringLiteral("Repairing helper: outdated(1.1 (5) ffeeddccbbaa)"),
                              QStringLiteral("Helper repaired; running 1.2 (7) 001122334455")}));
}

TEST_F(HelperMaintenanceTests, ARestartThatLeavesTheHelperNotEnabledShowsTheWelcome) {
    // Someone disabled the helper meanwhile: no reconnect, no second identity request.
    services.daemonAfterRestart = ServiceStatus::notRegistered;
    maintenance.checkHealth();
    advance(3);
    EXPECT_EQ(welcomeShown, 1);
    EXPECT_EQ(log->count(QStringLiteral("status")), 0);
    EXPECT_EQ(log->count(QStringLiteral("identity")), 1);
}

TEST_F(HelperMaintenanceTests, ASecondBadVerdictAfterTheRepairIsOnlyLogged) {
    maintenance.checkHealth();
    advance(3);
    // Taken after the first repair has run to its end, so the comparison covers the second check
    // alone: one identity request, and neither disable nor restart.
    const std::size_t before = log->calls.size();
    LogCapture logged;
    maintenance.checkHealth();
    EXPECT_EQ(callsSince(before), std::vector<QString>{QStringLiteral("identity")});
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral(
                  "app error: Helper still not healthy after repair: unresponsive")});
}

TEST_F(HelperMaintenanceTests, OverlappingChecksRepairOnce) {
    // Holding the identity gate lets both checks start before either has an answer, so each one
    // reaches its verdict with the other still running.
    helper.identityGate.hold();
    helper.disableGate.hold();
    maintenance.checkHealth();
    maintenance.checkHealth();
    ASSERT_EQ(helper.identityGate.waitingCount(), 2u);
    LogCapture logged;
    // Both identity requests fail; the first check starts the repair and waits for the
    // helper's disable, during which the second check sees the repair under way.
    helper.identityGate.release();
    EXPECT_EQ(helper.disableGate.waitingCount(), 1u);
    helper.disableGate.release();
    advance(3);
    EXPECT_EQ(log->count(QStringLiteral("disable")), 1);
    EXPECT_EQ(log->count(QStringLiteral("restart daemon")), 1);
    const auto recovery = logged.messages(QStringLiteral("recovery"));
    // One check logs the start of the repair and the other logs that the helper is still not
    // healthy. Counting both messages shows that the second check ran to a verdict and was not
    // silently lost.
    EXPECT_EQ(std::count(recovery.begin(), recovery.end(),
                         QStringLiteral("Repairing helper: unresponsive")),
              1);
    const auto app = logged.messages(QStringLiteral("app"));
    EXPECT_EQ(std::count(app.begin(), app.end(),
                         QStringLiteral("Helper still not healthy after repair: unresponsive")),
              1);
}

TEST_F(HelperMaintenanceTests, ARestartTheUserAsksForDuringTheRepairJoinsIt) {
    // The welcome's "Try Again" while the repair restarts the helper: the helper is restarted
    // once, and both end with that restart's outcome.
    const ServiceError refused{
        QStringLiteral("Restarting the helper needs an administrator’s approval.")};
    struct Case {
        ServiceResult restart;
        std::vector<QString> recovery;
        int welcomeShown;
    };
    const Case cases[] = {
        {ServiceResult{},
         {QStringLiteral("Repairing helper: unresponsive"),
          QStringLiteral("Helper repaired; running ") + bundled.description()},
         0},
        {std::unexpected(refused),
         {QStringLiteral("Repairing helper: unresponsive"),
          QStringLiteral("Restarting the helper failed: ") + refused.localizedDescription},
         1},
    };
    for (const Case& c : cases) {
        // Names the case by its last recovery message, so that a failure inside the loop can be
        // told apart.
        SCOPED_TRACE(c.recovery.back().toStdString());
        test::FakeHelper silent{log};
        silent.identityResults = {std::unexpected(HelperClientError::timedOut()), bundled};
        auto ownServices = enabledServices(log);
        ownServices->restartResult = c.restart;
        // Held so that the repair stops in the middle of the restart, which is the only moment at
        // which a second request has something to join.
        ownServices->restartGate.hold();
        AppSetup ownSetup{*ownServices};
        ConditioningController ownConditioning{silent, clock, wallClock};
        int shown = 0;
        HelperMaintenance repairing{bundled,         silent,           ownSetup,
                                    ownConditioning, [&] { ++shown; }, clock};
        LogCapture logged;
        bool repairEnded = false;
        repairing.checkHealth().then([&] { repairEnded = true; });
        ASSERT_EQ(ownServices->restartGate.waitingCount(), 1u);
        EXPECT_TRUE(ownSetup.isRestartingHelper());
        std::optional<std::expected<void, ServiceError>> users;
        // Asks with a prompt allowed, unlike the repair. The result stays empty for now, as the
        // request has to wait for the restart already under way.
        ownSetup.restartHelper(ApprovalPrompt::allowed).then([&](auto result) { users = result; });
        EXPECT_FALSE(users.has_value());

        ownServices->restartGate.release();
        advance(3);
        EXPECT_TRUE(repairEnded);
        ASSERT_TRUE(users.has_value());
        EXPECT_EQ(users->has_value(), c.restart.has_value());
        if (!c.restart) {
            EXPECT_EQ(users->error().localizedDescription, refused.localizedDescription);
        }
        EXPECT_FALSE(ownSetup.isRestartingHelper());
        // Nobody was asked: the user's request joined the repair's, which may not ask.
        EXPECT_EQ(ownServices->prompts, std::vector{ApprovalPrompt::notAllowed});
        EXPECT_EQ(logged.messages(QStringLiteral("recovery")), c.recovery);
        EXPECT_EQ(shown, c.welcomeShown);

        // Once it has ended, the next restart is a new one.
        ownSetup.restartHelper(ApprovalPrompt::allowed);
        EXPECT_EQ(ownServices->prompts,
                  (std::vector{ApprovalPrompt::notAllowed, ApprovalPrompt::allowed}));
    }
}

TEST_F(HelperMaintenanceTests, DiagnosticsKeepTheIdentityWhenTheLogFails) {
    helper.identityResult = bundled;
    // The two parts of the diagnostics fail separately: a log that times out gives an empty list
    // and does not discard the identity read before it.
    helper.recentLogResult = std::unexpected(HelperClientError::timedOut());
    std::optional<std::pair<std::optional<HelperBuildIdentity>, QStringList>> diagnostics;
    maintenance.collectDiagnostics().then([&](auto result) { diagnostics = result; });
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(diagnostics->first, bundled);
    EXPECT_TRUE(diagnostics->second.isEmpty());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("identity"), QStringLiteral("recentLog")}));
    // The diagnostics leave the check's view of the helper alone.
    EXPECT_EQ(maintenance.runningIdentity(), std::nullopt);
}

} // namespace
} // namespace nimbrel
