/*
 * Exercises the welcome window's controller: the page it opens on, the window's size and position,
 * the poll that watches the helper, and what closing or finishing writes to the defaults. A test
 * sets the registration status in the fake services and the reply or failure of the helper,
 * refreshes the models that read them, and then builds or shows the controller. Time passes
 * through advance(), and settle() lets pending replies arrive before anything is checked. Call
 * counters and the recorded writes then show what the controller did, mostly as differences from a
 * baseline taken just before the step under test.
 */
#include "Nimbrel/Welcome/WelcomeWindowController.h"

#include "Nimbrel/Welcome/PrimaryButton.h"
#include "Nimbrel/Welcome/WelcomeView.h"

#include "tests/App/Welcome/WelcomeTestSupport.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::WelcomeFixture;

class WelcomeWindowControllerTests : public WelcomeFixture {
protected:
    // Assigning the status changes just what the service will answer; setup keeps its old view
    // until it refreshes. The refresh may itself read the status, so tests that count reads take
    // their baseline after this call.
    void setHelper(ServiceStatus status) {
        services.daemon = status;
        setup.refresh();
    }
    // Counts requests when they are made, not when they are answered: one held back by the gate is
    // already included.
    int statusRequests() const { return log->count(QStringLiteral("status")); }
};

TEST_F(WelcomeWindowControllerTests, FirstPageIsTheIntroductionOnlyForAnUnregisteredHelper) {
    struct Case {
        ServiceStatus status;
        bool containsDaemon;
        WelcomePage page;
    };
    for (const Case& row : std::vector<Case>{
             {ServiceStatus::notRegistered, true, WelcomePage::welcome},
             {ServiceStatus::requiresApproval, true, WelcomePage::setup},
             {ServiceStatus::enabled, true, WelcomePage::setup},
             {ServiceStatus::notFound, false, WelcomePage::setup},
         }) {
        // Set before setHelper() refreshes, so that both values are in place when setup reads
        // them.
        services.containsDaemon = row.containsDaemon;
        setHelper(row.status);
        // The page is asked for straight after construction, without showing the window, so it is
        // the controller's first choice and not the result of a later update.
        EXPECT_EQ(makeController().view()->page(), row.page) << int(row.status);
    }
}

TEST_F(WelcomeWindowControllerTests, WindowKeepsItsDecorationsAndFollowsItsContent) {
    WelcomeWindowController& made = makeController();
    WelcomeWindow* window = made.window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Nimbrel"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::FramelessWindowHint);
    // Closing must leave the window alive: the controller still holds it, and other tests close it
    // and call show() on the same object again.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    // Fixed to the page: 560 wide, as high as the page needs.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->width(), WelcomeView::pageWidth);
    EXPECT_EQ(window->size(), made.view()->sizeHint());
    // The equality above would also hold for a layout collapsed to nothing, so a lower bound is
    // needed as well.
    EXPECT_GT(window->height(), 400);
}

TEST_F(WelcomeWindowControllerTests, WindowGrowsWhenATextNeedsMoreLines) {
    setHelper(ServiceStatus::enabled);
    // Baseline: the helper is enabled, but no status request has failed yet.
    const int connecting = makeController().window()->height();
    // The failed Connect step's detail takes two lines.
    helperIsUnreachable();
    (void)conditioning.refresh();
    settle();
    // A controller built after the failure lays out the taller text from the beginning. Its height
    // is the one the open window has to reach further down.
    const int failedFromTheStart = makeController().window()->height();
    EXPECT_GT(failedFromTheStart, connecting);

    // The same change while the window is open.
    helper.statusResult = EngineStatus(EngineState::off());
    (void)conditioning.refresh();
    WelcomeWindowController& made = showWindow();
    const int ready = made.window()->height();
    // This time the failure arrives through deactivate() instead of a status refresh, while the
    // window is showing the ready state.
    helperIsUnreachable();
    (void)conditioning.deactivate();
    settle();
    // The heights below mean something only if the failure has really reached the view, so the
    // test stops here otherwise.
    ASSERT_EQ(made.view()->content().connectStatus, StepStatus::failed);
    EXPECT_EQ(made.window()->height(), failedFromTheStart);
    EXPECT_GT(made.window()->height(), ready);
}

TEST_F(WelcomeWindowControllerTests, CentresOnTheAvailableAreaOfThePrimaryScreen) {
    WelcomeWindowController& made = makeController();
    // Starts well away from the centre, so that the position checked below can only come from
    // centerOnScreen().
    made.window()->move(3, 5);
    made.centerOnScreen();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = made.window()->frameGeometry();
    // Halves round away from zero.
    const int x = int(std::round(available.x() + available.width() / 2.0 - frame.width() / 2.0));
    // Dividing by 2.0 keeps the half pixel that integer division would drop. With y 0, an
    // available height of 1040 and a frame height of 601, 520 - 300.5 = 219.5 rounds to 220. The
    // frame, not the client area, is centred, so the title bar counts.
    const int y = int(std::round(available.y() + available.height() / 2.0 - frame.height() / 2.0));
    EXPECT_EQ(frame.topLeft(), QPoint(x, y));
    EXPECT_EQ(made.window()->size(), made.view()->sizeHint());
}

TEST_F(WelcomeWindowControllerTests, PollAsksForTheStateOnEvenTicksUntilClosed) {
    setHelper(ServiceStatus::enabled);
    // Failing requests keep the engine state unknown, which is what keeps the poll asking. A
    // successful reply would end the requests and break the counts below.
    helperIsUnreachable();
    WelcomeWindowController& made = showWindow();
    const int readsBefore = services.daemonStatusReads;
    made.startPolling();
    settle();
    // Tick 0 runs at once.
    EXPECT_EQ(statusRequests(), 1);
    EXPECT_EQ(services.daemonStatusReads, readsBefore + 1);
    const std::vector<int> expected{1, 2, 2, 3, 3, 4}; // after ticks 1 .. 6 (0, 2, 4, 6 ask)
    for (std::size_t tick = 0; tick < expected.size(); ++tick) {
        advance(1.0);
        EXPECT_EQ(statusRequests(), expected[tick]) << "tick " << tick + 1;
        // Tick 0 has already read once and index 0 stands for tick 1, hence the 2: after tick 6,
        // at index 5, there are 7 reads. Odd ticks read the registration too, although they send
        // no request.
        EXPECT_EQ(services.daemonStatusReads, readsBefore + int(tick) + 2);
    }
    // The failures show as an unreachable helper, and the poll went on regardless.
    EXPECT_EQ(made.view()->content().connectStatus, StepStatus::failed);

    made.window()->close();
    EXPECT_FALSE(made.isPolling());
    const int reads = services.daemonStatusReads;
    // Room for ten more ticks, five of them even, so a poll that survived the close would change
    // both counters.
    advance(10);
    EXPECT_EQ(statusRequests(), 4);
    EXPECT_EQ(services.daemonStatusReads, reads);
}

TEST_F(WelcomeWindowControllerTests, IntervalIsInjectedAndRequestsStopOnceAStateIsKnown) {
    setHelper(ServiceStatus::enabled);
    helperIsUnreachable();
    WelcomeWindowController& made = showWindow(0.25);
    made.startPolling();
    settle();
    advance(0.5); // ticks 1 and 2: tick 2 asks
    EXPECT_EQ(statusRequests(), 2);
    helper.statusResult = EngineStatus(EngineState::off());
    // Ticks 3 and 4 fall in this half second, and only the even one sends a request.
    advance(0.5); // tick 4 asks and learns the state
    EXPECT_EQ(statusRequests(), 3);
    EXPECT_EQ(made.view()->content().connectStatus, StepStatus::done);
    const int reads = services.daemonStatusReads;
    // Two seconds at 0.25 a tick make 8 ticks, which gives the 8 extra reads expected below.
    advance(2);
    EXPECT_EQ(statusRequests(), 3);
    // The registration is still read on every tick.
    EXPECT_EQ(services.daemonStatusReads, reads + 8);
}

TEST_F(WelcomeWindowControllerTests, NextWaitStartsOnlyAfterTheAwaitedRequest) {
    setHelper(ServiceStatus::enabled);
    helperIsUnreachable();
    // The request is recorded but gets no answer until release(), which leaves the poll waiting
    // inside tick 0.
    helper.gate.hold();
    WelcomeWindowController& made = showWindow();
    const int readsBefore = services.daemonStatusReads;
    made.startPolling();
    settle();
    EXPECT_EQ(statusRequests(), 1);
    // The request hangs: no tick runs meanwhile.
    advance(5);
    EXPECT_EQ(services.daemonStatusReads, readsBefore + 1);
    EXPECT_EQ(statusRequests(), 1);
    helper.gate.release();
    settle();
    // The one-second wait counts from the reply, not from the start of the request: after 0.9
    // nothing has happened, after 1.1 tick 1 has run. It is odd and just reads the registration;
    // tick 2 sends the second request.
    advance(0.9);
    EXPECT_EQ(services.daemonStatusReads, readsBefore + 1);
    advance(0.2);
    EXPECT_EQ(services.daemonStatusReads, readsBefore + 2);
    EXPECT_EQ(statusRequests(), 1);
    advance(1);
    EXPECT_EQ(statusRequests(), 2);
}

TEST_F(WelcomeWindowControllerTests, ClosingDuringARequestEndsThePollWhenItReturns) {
    setHelper(ServiceStatus::enabled);
    helperIsUnreachable();
    helper.gate.hold();
    WelcomeWindowController& made = showWindow();
    made.startPolling();
    settle();
    // The poll is waiting for a reply at this moment, not for its next tick, so it has to notice
    // the close when the reply comes back.
    made.window()->close();
    helper.gate.release();
    const int reads = services.daemonStatusReads;
    advance(5);
    EXPECT_EQ(services.daemonStatusReads, reads);
    EXPECT_EQ(statusRequests(), 1);
}

TEST_F(WelcomeWindowControllerTests, StartingAgainReplacesThePollAndReopeningKeepsThePage) {
    helperIsUnreachable();
    WelcomeWindowController& made = showWindow();
    made.view()->showSetupPage();
    made.startPolling();
    // Two polls running side by side would read six times in the three seconds below instead of
    // three times.
    made.startPolling();
    settle();
    const int reads = services.daemonStatusReads;
    advance(3);
    // One poll: one registration read a second.
    EXPECT_EQ(services.daemonStatusReads, reads + 3);

    made.window()->close();
    advance(2);
    EXPECT_EQ(services.daemonStatusReads, reads + 3);
    made.window()->show();
    // A new poll begins at tick 0 again and reads without waiting, which accounts for the fourth
    // read.
    made.startPolling();
    settle();
    EXPECT_EQ(services.daemonStatusReads, reads + 4);
    EXPECT_EQ(made.view()->page(), WelcomePage::setup);
}

TEST_F(WelcomeWindowControllerTests, HelperApprovedWhileOpenIsAskedForItsStateWithinTwoTicks) {
    services.daemon = ServiceStatus::requiresApproval;
    setup.refresh();
    helperIsUnreachable();
    WelcomeWindowController& made = showWindow();
    made.startPolling();
    settle();
    advance(2); // ticks 1 and 2
    // Ticks 0 and 2 are even, yet nothing is asked while the helper still waits for approval.
    EXPECT_EQ(statusRequests(), 0);
    // Deliberately without setup.refresh(): the poll itself has to discover the change.
    services.daemon = ServiceStatus::enabled;
    advance(1); // tick 3 sees the approval; odd, so it does not ask yet
    EXPECT_EQ(setup.helperState(), HelperInstallState::enabled);
    EXPECT_EQ(announced(), QStringList{QStringLiteral("Helper allowed.")});
    EXPECT_EQ(statusRequests(), 0);
    advance(1); // tick 4 asks
    EXPECT_EQ(statusRequests(), 1);
}

TEST_F(WelcomeWindowControllerTests, FinishRecordsCompletionOnlyWithAWorkingHelper) {
    struct Case {
        ServiceStatus helper;
        bool stateKnown;
        // An optional tells an absent key from a stored false, because finish() must not write
        // false where nothing was stored.
        std::optional<bool> before; // none: the key is absent
        std::optional<bool> after;
    };
    const std::vector<Case> table{
        {ServiceStatus::enabled, true, std::nullopt, true},
        {ServiceStatus::enabled, true, false, true},
        {ServiceStatus::enabled, true, true, true},
        {ServiceStatus::enabled, false, std::nullopt, std::nullopt},
        {ServiceStatus::enabled, false, false, false},
        {ServiceStatus::requiresApproval, true, std::nullopt, std::nullopt},
        {ServiceStatus::notRegistered, true, false, false},
        {ServiceStatus::notFound, false, std::nullopt, std::nullopt},
        // Never cleared.
        {ServiceStatus::notRegistered, false, true, true},
        {ServiceStatus::enabled, false, true, true},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(testing::Message()
                     << "helper " << int(row.helper) << ", known " << row.stateKnown);
        // The rows share one store, so the value left by the previous row has to go first.
        defaults.remove(WelcomeWindowController::welcomeCompletedKey);
        if (row.before)
            defaults.setValue(WelcomeWindowController::welcomeCompletedKey, *row.before);
        // A known state comes from a status reply, an unknown one from a failed request.
        helper.statusResult = EngineStatus(EngineState::off());
        if (!row.stateKnown)
            helperIsUnreachable();
        (void)conditioning.refresh();
        settle();
        // The rows also share one conditioning model. A failed request must therefore drop the
        // state an earlier row learnt, or this row would test the wrong combination.
        ASSERT_EQ(conditioning.engineState().has_value(), row.stateKnown);
        services.daemon = row.helper;
        services.containsDaemon = row.helper != ServiceStatus::notFound;
        setup.refresh();

        WelcomeWindowController& made = showWindow();
        made.startPolling();
        made.finish();
        EXPECT_FALSE(made.window()->isVisible());
        EXPECT_FALSE(made.isPolling());
        // An absent key yields an invalid QVariant, which differs from a stored false.
        const QVariant stored = defaults.value(WelcomeWindowController::welcomeCompletedKey);
        if (row.after) {
            EXPECT_EQ(stored, QVariant(*row.after));
        } else {
            EXPECT_FALSE(stored.isValid());
        }
    }
}

TEST_F(WelcomeWindowControllerTests, GetStartedAndSetUpLaterFinish) {
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    WelcomeWindowController& made = showWindow();
    // Not connected yet: "Set Up Later" closes without recording anything.
    helperIsUnreachable();
    (void)conditioning.refresh();
    settle();
    made.view()->setUpLaterButton()->click();
    EXPECT_FALSE(made.window()->isVisible());
    EXPECT_FALSE(defaults.contains(WelcomeWindowController::welcomeCompletedKey));

    made.window()->show();
    helper.statusResult = EngineStatus(EngineState::off());
    (void)conditioning.refresh();
    settle();
    // Checked before the click, since the button carries this label only in some states and would
    // otherwise do something else.
    ASSERT_EQ(made.view()->primaryButton()->text(), QStringLiteral("Get Started"));
    made.view()->primaryButton()->click();
    EXPECT_FALSE(made.window()->isVisible());
    EXPECT_EQ(defaults.value(WelcomeWindowController::welcomeCompletedKey), QVariant(true));
}

TEST_F(WelcomeWindowControllerTests, ClosingWithTheCloseButtonRecordsNothing) {
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    (void)conditioning.refresh();
    settle();
    WelcomeWindowController& made = showWindow();
    made.startPolling();
    made.window()->close();
    EXPECT_FALSE(made.isPolling());
    // The helper is enabled and its state known, just the case in which finish() would record
    // completion. An empty list of writes shows that closing takes another path.
    EXPECT_TRUE(defaults.writes().empty());
}

} // namespace
} // namespace nimbrel
