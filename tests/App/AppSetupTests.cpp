/*
 * Checks AppSetup against a FakeServiceManager that plays the system's service registrations: how
 * statuses become the helper's install state and the launch-at-login flags, and how registering,
 * unregistering and restarting report back. Most tests set the fake's fields, construct AppSetup,
 * attach spies or a LogCapture, call one method and compare states, signal counts and log lines.
 * Order matters, because construction already reads the registrations: a status set before it is
 * the starting point, one set after it is a change for a later read to find. Results arrive
 * through `then`, and some tests hold the status answer or the registration open to look at what
 * is published in between.
 */
#include "Nimbrel/Shell/AppSetup.h"

#include "Platform/Log.h"

#include "tests/App/ShellFakes.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::FakeServiceManager;

// The daemon flag changes the outcome in the notFound rows alone: notFound with true gives
// notRegistered, with false notFound. An undefined value must not take that path, so 7 with true
// still expects notFound.
TEST(AppSetupMapping, ServiceStatusBecomesTheInstallState) {
    struct Case {
        ServiceStatus status;
        bool containsDaemon;
        HelperInstallState expected;
    };
    const Case cases[] = {
        {ServiceStatus::notRegistered, true, HelperInstallState::notRegistered},
        {ServiceStatus::notRegistered, false, HelperInstallState::notRegistered},
        {ServiceStatus::enabled, true, HelperInstallState::enabled},
        {ServiceStatus::enabled, false, HelperInstallState::enabled},
        {ServiceStatus::requiresApproval, true, HelperInstallState::requiresApproval},
        {ServiceStatus::requiresApproval, false, HelperInstallState::requiresApproval},
        // Unknown to the service manager: merely not registered while installed.
        {ServiceStatus::notFound, true, HelperInstallState::notRegistered},
        {ServiceStatus::notFound, false, HelperInstallState::notFound},
        // A value the service manager does not define.
        {static_cast<ServiceStatus>(7), true, HelperInstallState::notFound},
        {static_cast<ServiceStatus>(-1), false, HelperInstallState::notFound},
    };
    // All rows share this one expectation, so the streamed status and flag are what identify the
    // row that failed.
    for (const Case& c : cases)
        EXPECT_EQ(AppSetup::helperInstallState(c.status, c.containsDaemon), c.expected)
            << int(c.status) << " " << c.containsDaemon;
}

// GoogleTest builds a new fixture for each test, so changes to the fake don't leak from one test
// to the next, though passes of a loop inside a test do share it. As a member, the fake also
// outlives each AppSetup that a test body creates.
class AppSetupTests : public ::testing::Test {
protected:
    // Registers and returns the outcome; the fake's registration ends at once.
    static std::expected<void, ServiceError>
    registerNow(AppSetup& setup, ApprovalPrompt prompt = ApprovalPrompt::allowed) {
        // Stays empty until the continuation runs, which tells a registration that never ended
        // from one that ended with an error.
        std::optional<std::expected<void, ServiceError>> outcome;
        // The continuation writes to a local by reference, so it has to run before this function
        // returns. Tests that hold registerGate therefore attach their own continuation instead of
        // calling this helper.
        setup.registerHelper(prompt).then(
            [&](std::expected<void, ServiceError> result) { outcome = result; });
        // GoogleTest's ASSERT macros need a function returning void. This one returns a value, so
        // it records the failure and goes on, and the fallback error below keeps an empty outcome
        // from being dereferenced.
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(std::unexpected(ServiceError{QStringLiteral("still running")}));
    }

    FakeServiceManager services;
};

TEST_F(AppSetupTests, ConstructionReadsBothRegistrationsAndCallsNothingBack) {
    services.daemon = ServiceStatus::enabled;
    services.loginItem = ServiceStatus::requiresApproval;
    // Started before the construction, so that anything the constructor logs would be caught too.
    LogCapture logged;
    int enabledCalls = 0;
    AppSetup setup(services);
    // The helper is already enabled here. That is a starting state and not a transition, so
    // neither construction nor attaching the callback may run it.
    setup.setOnHelperEnabled([&] { ++enabledCalls; });
    EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
    // A login item waiting for approval counts as not launching at login; the second flag is what
    // tells it from one that is simply off.
    EXPECT_FALSE(setup.launchAtLogin());
    EXPECT_TRUE(setup.launchAtLoginNeedsApproval());
    EXPECT_EQ(enabledCalls, 0);
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(AppSetupTests, HelperBecomingEnabledCallsBackOnceOverRepeatedRefreshes) {
    AppSetup setup(services);
    int enabledCalls = 0;
    setup.setOnHelperEnabled([&] { ++enabledCalls; });
    LogCapture logged;
    setup.refresh();
    EXPECT_EQ(enabledCalls, 0);
    // A change of state, but not into enabled, so it must not call back.
    services.daemon = ServiceStatus::requiresApproval;
    setup.refresh();
    EXPECT_EQ(enabledCalls, 0);
    services.daemon = ServiceStatus::enabled;
    // The first of these three refreshes sees the change from requiresApproval to enabled; the
    // other two find the state equal and stay silent, which leaves the count at 1.
    setup.refresh();
    setup.refresh();
    setup.refresh();
    EXPECT_EQ(enabledCalls, 1);
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral("app notice: Helper approved")});
    // Each new transition into enabled calls back again.
    services.daemon = ServiceStatus::notRegistered;
    setup.refresh();
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    EXPECT_EQ(enabledCalls, 2);
}

TEST_F(AppSetupTests, AStatusThatArrivesLaterIsPublishedWhenItArrives) {
    // With answersLater set, a status question stays open until answer() is called, and `known` is
    // what can be read in the meantime.
    services.answersLater = true;
    services.known = ServiceStatus::notRegistered;
    services.daemon = ServiceStatus::enabled;
    AppSetup setup(services);
    // Construction asks at once, and takes what was known meanwhile.
    EXPECT_EQ(services.statusQuestions, 1);
    EXPECT_EQ(setup.helperState(), HelperInstallState::notRegistered);
    int enabledCalls = 0;
    setup.setOnHelperEnabled([&] { ++enabledCalls; });
    QSignalSpy helper(&setup, &AppSetup::helperStateChanged);
    LogCapture logged;
    setup.refresh();
    // The refresh asks again although the question from construction is still open, and nothing is
    // published before an answer comes.
    EXPECT_EQ(services.statusQuestions, 2);
    EXPECT_EQ(helper.count(), 0);
    // Two questions have been asked by now, yet the change comes out as one signal, one callback
    // and one log line.
    services.answer();
    EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
    EXPECT_EQ(helper.count(), 1);
    EXPECT_EQ(enabledCalls, 1);
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral("app notice: Helper approved")});
    // A refresh after that keeps the answer and calls nothing back again.
    setup.refresh();
    services.answer();
    EXPECT_EQ(enabledCalls, 1);
    EXPECT_EQ(helper.count(), 1);
}

TEST_F(AppSetupTests, AnAnswerAfterTheSetupIsGoneReachesNobody) {
    services.answersLater = true;
    services.daemon = ServiceStatus::enabled;
    {
        // Construction asks for the status, and the scope ends with that question still open. The
        // answer below then arrives when the object that asked no longer exists, so its
        // continuation must not reach the setup or its callback.
        AppSetup setup(services);
        setup.setOnHelperEnabled([] { FAIL() << "called back after destruction"; });
    }
    services.answer();
    EXPECT_EQ(services.daemonStatus(), ServiceStatus::enabled);
}

TEST_F(AppSetupTests, RefreshNotifiesOnlyChangedValues) {
    AppSetup setup(services);
    QSignalSpy helper(&setup, &AppSetup::helperStateChanged);
    QSignalSpy login(&setup, &AppSetup::launchAtLoginChanged);
    QSignalSpy approval(&setup, &AppSetup::launchAtLoginNeedsApprovalChanged);
    setup.refresh();
    // The counts are summed because all three have to be zero: a refresh that finds nothing new
    // emits nothing.
    EXPECT_EQ(helper.count() + login.count() + approval.count(), 0);
    // Going from notRegistered to enabled flips launchAtLogin from false to true, while the need
    // for approval is false before and after. That makes one signal for the first and none for the
    // second.
    services.loginItem = ServiceStatus::enabled;
    setup.refresh();
    EXPECT_EQ(helper.count(), 0);
    EXPECT_EQ(login.count(), 1);
    EXPECT_EQ(approval.count(), 0);
    // The setters store an equal value silently.
    setup.setHelperState(HelperInstallState::notRegistered);
    setup.setLaunchAtLoginState(true);
    EXPECT_EQ(helper.count(), 0);
    EXPECT_EQ(login.count(), 1);
}

TEST_F(AppSetupTests, RegisteringSucceedsAndLogs) {
    AppSetup setup(services);
    LogCapture logged;
    EXPECT_TRUE(registerNow(setup).has_value());
    EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
    // The prompt choice has to reach the service manager unchanged, and exactly once.
    EXPECT_EQ(services.prompts, std::vector{ApprovalPrompt::allowed});
    EXPECT_EQ(logged.messages(QStringLiteral("app")),
              (std::vector<QString>{QStringLiteral("Helper registration requested"),
                                    QStringLiteral("Helper approved")}));
}

TEST_F(AppSetupTests, RegisteringResumesWhenTheRegistrationEndsAndShowsItsProgressMeanwhile) {
    AppSetup setup(services);
    services.daemonWhileRegistering = ServiceStatus::requiresApproval;
    services.daemonAfterRegister = ServiceStatus::enabled;
    // Has to be held before registerHelper is called; otherwise the registration ends at once and
    // there is no meantime to look at.
    services.registerGate.hold();
    int enabledCalls = 0;
    setup.setOnHelperEnabled([&] { ++enabledCalls; });
    QSignalSpy helper(&setup, &AppSetup::helperStateChanged);
    LogCapture logged;
    std::optional<std::expected<void, ServiceError>> outcome;
    setup.registerHelper().then(
        [&](std::expected<void, ServiceError> result) { outcome = result; });
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(setup.helperState(), HelperInstallState::requiresApproval);
    EXPECT_EQ(helper.count(), 1);
    // The request is logged when the registration ends, not when it starts, so a running one
    // leaves the log empty.
    EXPECT_TRUE(logged.entries().empty());

    // Releasing the gate runs the continuation before release() returns, which is why the outcome
    // can be checked on the next line without an event loop.
    services.registerGate.release();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
    EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
    // One signal per step: notRegistered to requiresApproval while registering, then
    // requiresApproval to enabled at the end. Only the second step runs the enabled callback.
    EXPECT_EQ(helper.count(), 2);
    EXPECT_EQ(enabledCalls, 1);
    EXPECT_EQ(logged.messages(QStringLiteral("app")),
              (std::vector<QString>{QStringLiteral("Helper registration requested"),
                                    QStringLiteral("Helper approved")}));
}

TEST_F(AppSetupTests, ARefusedRegistrationIsReturnedWhenItEnds) {
    AppSetup setup(services);
    services.daemonWhileRegistering = ServiceStatus::requiresApproval;
    services.daemonAfterRegister = ServiceStatus::notRegistered;
    services.registerResult = std::unexpected(ServiceError{QStringLiteral("Not authorized.")});
    services.registerGate.hold();
    LogCapture logged;
    std::optional<std::expected<void, ServiceError>> outcome;
    setup.registerHelper().then(
        [&](std::expected<void, ServiceError> result) { outcome = result; });
    EXPECT_FALSE(outcome.has_value());
    services.registerGate.release();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription, QStringLiteral("Not authorized."));
    EXPECT_EQ(setup.helperState(), HelperInstallState::notRegistered);
    // The failure line stands alone: "Helper registration requested" is not logged for a
    // registration that was refused.
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app error: Helper registration failed: Not authorized.")});
}

TEST_F(AppSetupTests, ARefusalIsAFailureWhateverStateItLeaves) {
    // A refused registration of a helper that was enabled before leaves it enabled; it is
    // still no registration.
    for (const ServiceStatus after : {ServiceStatus::enabled, ServiceStatus::requiresApproval}) {
        // A new setup for each pass, while the fake carries over whatever status the pass before
        // left in it.
        AppSetup setup(services);
        services.daemonAfterRegister = after;
        services.registerResult =
            std::unexpected(ServiceError{QStringLiteral("Interactive authentication required.")});
        LogCapture logged;
        const auto result = registerNow(setup, ApprovalPrompt::notAllowed);
        ASSERT_FALSE(result.has_value()) << int(after);
        EXPECT_EQ(result.error().localizedDescription,
                  QStringLiteral("Interactive authentication required."));
        // The whole log is compared, so a "Helper approved" line beside the error would fail the
        // test, also on the pass that ends with the helper enabled.
        EXPECT_EQ(logged.lines(),
                  std::vector<QString>{QStringLiteral("app error: Helper registration failed: "
                                                      "Interactive authentication required.")});
    }
}

TEST_F(AppSetupTests, ARegistrationThatFailsIsReturnedAndLogged) {
    AppSetup setup(services);
    services.daemonAfterRegister = ServiceStatus::notRegistered;
    services.registerResult = std::unexpected(ServiceError{QStringLiteral("No systemd here.")});
    LogCapture logged;
    const auto result = registerNow(setup, ApprovalPrompt::notAllowed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription, QStringLiteral("No systemd here."));
    EXPECT_EQ(setup.helperState(), HelperInstallState::notRegistered);
    EXPECT_EQ(services.prompts, std::vector{ApprovalPrompt::notAllowed});
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app error: Helper registration failed: No systemd here.")});
}

TEST_F(AppSetupTests, LaunchAtLoginOffWhileWaitingForApprovalEndsBothFalse) {
    services.loginItem = ServiceStatus::requiresApproval;
    AppSetup setup(services);
    LogCapture logged;
    // Turning it off must also withdraw the request still waiting for approval; clearing
    // launchAtLogin alone would change nothing, as it is already false.
    ASSERT_TRUE(setup.setLaunchAtLogin(false).has_value());
    EXPECT_FALSE(setup.launchAtLogin());
    EXPECT_FALSE(setup.launchAtLoginNeedsApproval());
    ASSERT_TRUE(setup.setLaunchAtLogin(true).has_value());
    EXPECT_TRUE(setup.launchAtLogin());
    EXPECT_EQ(logged.messages(QStringLiteral("app")),
              (std::vector<QString>{QStringLiteral("Launch at login disabled"),
                                    QStringLiteral("Launch at login enabled")}));
}

TEST_F(AppSetupTests, LaunchAtLoginFailureIsReturnedWithoutALog) {
    AppSetup setup(services);
    services.loginItemResult = std::unexpected(ServiceError{QStringLiteral("Read-only folder")});
    LogCapture logged;
    const auto result = setup.setLaunchAtLogin(true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription, QStringLiteral("Read-only folder"));
    EXPECT_FALSE(setup.launchAtLogin());
    // Unlike a failed helper registration, which is both returned and logged, this error goes to
    // the caller alone.
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(AppSetupTests, UnregisteringLogsAndRefreshes) {
    services.daemon = ServiceStatus::enabled;
    AppSetup setup(services);
    LogCapture logged;
    bool done = false;
    setup.unregisterHelper().then([&](std::expected<void, ServiceError> result) {
        EXPECT_TRUE(result.has_value());
        done = true;
    });
    // Without this check, a continuation that never ran would skip the expectation inside it and
    // go unnoticed.
    ASSERT_TRUE(done);
    EXPECT_EQ(setup.helperState(), HelperInstallState::notRegistered);
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral("app notice: Helper unregistered")});
}

TEST_F(AppSetupTests, AFailedUnregisterIsReturnedWithoutReadingTheStateAgain) {
    services.daemon = ServiceStatus::enabled;
    AppSetup setup(services);
    services.unregisterResult = std::unexpected(ServiceError{QStringLiteral("Access denied")});
    // Taken after construction, which reads the status itself, so that only reads caused by the
    // unregistering would count.
    const int readsBefore = services.daemonStatusReads;
    LogCapture logged;
    std::optional<std::expected<void, ServiceError>> outcome;
    setup.unregisterHelper().then(
        [&](std::expected<void, ServiceError> result) { outcome = result; });
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription, QStringLiteral("Access denied"));
    EXPECT_EQ(services.daemonStatusReads, readsBefore);
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(AppSetupTests, RestartingLeavesTheRegistrationAndReadsTheStateAgain) {
    struct Case {
        ServiceResult result;
        std::vector<QString> lines;
    };
    const Case cases[] = {
        {ServiceResult{}, {QStringLiteral("app notice: Helper restarted")}},
        // The caller says what failed, where it belongs.
        {std::unexpected(ServiceError{QStringLiteral("Access denied.")}), {}},
    };
    for (const Case& c : cases) {
        // Both passes share the fixture's fake, so its status and records are reset here.
        // Otherwise the second pass would find the first one's prompt and "restart daemon" call
        // still listed.
        services.daemon = ServiceStatus::enabled;
        services.log->calls.clear();
        services.prompts.clear();
        AppSetup setup(services);
        services.restartResult = c.result;
        const int questionsBefore = services.statusQuestions;
        LogCapture logged;
        std::optional<std::expected<void, ServiceError>> outcome;
        setup.restartHelper(ApprovalPrompt::notAllowed)
            .then([&](std::expected<void, ServiceError> result) { outcome = result; });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->has_value(), c.result.has_value());
        EXPECT_EQ(services.prompts, std::vector{ApprovalPrompt::notAllowed});
        // The restart is the only recorded call, so the helper is not unregistered and registered
        // again to get it running anew.
        EXPECT_EQ(services.log->calls, std::vector<QString>{QStringLiteral("restart daemon")});
        // One question more on both passes: a failed restart still reads the state again, where a
        // failed unregister does not.
        EXPECT_EQ(services.statusQuestions, questionsBefore + 1);
        EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
        EXPECT_EQ(logged.lines(), c.lines);
    }
}

} // namespace
} // namespace nimbrel
