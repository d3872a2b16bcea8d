/*
 * Drives the real welcome window through the set-up steps and checks the step rows, the primary
 * button, the notes and the spoken announcements. A test first sets what a fake will answer, then
 * triggers a refresh, a click or a key press, and then calls settle() so that queued results reach
 * the widgets before it reads them. The service manager's status decides the first two steps, and
 * the helper's answer to a status request decides the third. Held gates freeze a registration or
 * restart half-way, so that the state in between can be checked.
 */
#include "Nimbrel/Welcome/WelcomeView.h"

#include "Nimbrel/Welcome/PrimaryButton.h"
#include "Nimbrel/Welcome/StepRow.h"

#include "tests/App/ShownText.h"
#include "tests/App/Welcome/WelcomeTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::WelcomeFixture;

class WelcomeViewTests : public WelcomeFixture {
protected:
    // Needs a controller, so a test must call showWindow() or showSetup() first. A second
    // showWindow() replaces the controller, and references taken from the old view must not be
    // used after that.
    WelcomeView& view() { return *controller->view(); }

    // The set-up page on screen, for a helper in `status`.
    WelcomeView& showSetup(ServiceStatus status) {
        // The status is in place before the window exists, so the first render already shows it
        // and it does not count as a change to announce.
        services.daemon = status;
        setup.refresh();
        showWindow();
        view().showSetupPage();
        settle();
        return view();
    }

    // Row 0 is the installation, row 1 the approval and row 2 the connection to the helper.
    // Comparing the three together also catches a row that changed when it should not have.
    std::vector<StepStatus> stepStatuses() {
        return {view().stepRow(0)->content().status, view().stepRow(1)->content().status,
                view().stepRow(2)->content().status};
    }

    // A state is known.
    void helperAnswers() {
        // An engine that is off is still a known state, and that is enough to finish the
        // connecting step. The answer has to be set before the refresh that asks for it.
        helper.statusResult = EngineStatus(EngineState::off());
        (void)conditioning.refresh();
        settle();
    }
};

TEST_F(WelcomeViewTests, NotRegisteredStartsWithInstall) {
    showSetup(ServiceStatus::notRegistered);
    EXPECT_EQ(stepStatuses(),
              (std::vector{StepStatus::current, StepStatus::pending, StepStatus::pending}));
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Install Helper"));
    EXPECT_TRUE(view().primaryButton()->isEnabled());
    EXPECT_TRUE(view().setUpLaterButton()->isVisible());
    EXPECT_TRUE(announced().isEmpty());
}

TEST_F(WelcomeViewTests, InstallShowsTheApprovalWhileTheSystemAsksAndEndsWithTheOutcome) {
    // The fake reports the first status while the registration is held at the gate and the second
    // once it has ended. Holding the gate before the click is what makes the approval stage
    // observable.
    services.daemonWhileRegistering = ServiceStatus::requiresApproval;
    services.daemonAfterRegister = ServiceStatus::enabled;
    services.registerGate.hold();
    showSetup(ServiceStatus::notRegistered);
    view().primaryButton()->click();
    settle();
    // The system's dialog asks: the steps say so and the button waits.
    EXPECT_EQ(stepStatuses(),
              (std::vector{StepStatus::done, StepStatus::current, StepStatus::pending}));
    // The first step already counts as done, but the button keeps its install label because the
    // call it started has not returned.
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Install Helper"));
    EXPECT_TRUE(view().primaryButton()->isBusy());
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    EXPECT_EQ(announced(),
              QStringList{QStringLiteral("Helper installed. Allow it as an administrator.")});
    // A second press while it runs starts nothing.
    (void)view().install();
    settle();
    EXPECT_EQ(log->count(QStringLiteral("register daemon")), 1);

    services.registerGate.release();
    settle();
    EXPECT_EQ(stepStatuses(),
              (std::vector{StepStatus::done, StepStatus::done, StepStatus::inProgress}));
    // The service is enabled but the helper has not answered a status request yet, so the third
    // step is in progress and the button names the connection.
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Connecting…"));
    EXPECT_FALSE(view().installError());
    // The list collects everything spoken since the window was made, so the first message appears
    // again here and the second shows that exactly one was added.
    EXPECT_EQ(announced(),
              (QStringList{QStringLiteral("Helper installed. Allow it as an administrator."),
                           QStringLiteral("Helper allowed.")}));
}

TEST_F(WelcomeViewTests, InstallWithoutAPromptIsBusyUntilItEnds) {
    // No status is set for the time during the registration, so the first step stays current while
    // the gate is held. Busy therefore has to come from the running call and not from a change of
    // status.
    services.daemonAfterRegister = ServiceStatus::enabled;
    services.registerGate.hold();
    showSetup(ServiceStatus::notRegistered);
    (void)view().install();
    settle();
    EXPECT_EQ(view().stepRow(0)->content().status, StepStatus::current);
    EXPECT_TRUE(view().primaryButton()->isBusy());
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    EXPECT_TRUE(announced().isEmpty());
    services.registerGate.release();
    settle();
    // Going straight from not registered to enabled passes both steps at once, and just the later
    // one is spoken: there is no "Helper installed" message before it.
    EXPECT_EQ(announced(), QStringList{QStringLiteral("Helper allowed.")});
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Connecting…"));
}

TEST_F(WelcomeViewTests, FailedInstallShowsAndAnnouncesItsErrorUntilALaterRegistration) {
    // The status is the same before and after the failed call, so the failed step can come only
    // from the error the view keeps, not from the registration.
    services.daemonAfterRegister = ServiceStatus::notRegistered;
    services.registerResult = std::unexpected(ServiceError{QStringLiteral("Access denied.")});
    showSetup(ServiceStatus::notRegistered);
    (void)view().install();
    settle();
    const QString text = QStringLiteral("The helper couldn’t be installed: Access denied.");
    EXPECT_EQ(view().installError(), text);
    EXPECT_EQ(view().stepRow(0)->content().status, StepStatus::failed);
    EXPECT_EQ(view().stepRow(0)->detailLabel()->text(), text);
    // One text serves the stored error, the row's detail and the announcement. The button stays
    // enabled so that the user can try again.
    EXPECT_EQ(announced(), QStringList{text});
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Install Helper"));
    EXPECT_TRUE(view().primaryButton()->isEnabled());

    // A second, successful install clears the error.
    services.registerResult = {};
    // Waiting for approval is enough to count as installed: the first step becomes done and its
    // detail returns to the usual description.
    services.daemonAfterRegister = ServiceStatus::requiresApproval;
    (void)view().install();
    settle();
    EXPECT_FALSE(view().installError());
    EXPECT_EQ(view().stepRow(0)->content().status, StepStatus::done);
    EXPECT_EQ(view().stepRow(0)->detailLabel()->text(),
              QStringLiteral("Registers the helper with the system."));
}

TEST_F(WelcomeViewTests, ErrorTextsReadAsWritten) {
    // Error descriptions come from other programs (the service manager, the file system) and
    // may quote names; they are shown as they are.
    services.daemonAfterRegister = ServiceStatus::notRegistered;
    showSetup(ServiceStatus::notRegistered);
    // Both refusals leave the registrations as they were, so each round starts from the same state
    // and the next name replaces the last one in both texts.
    for (const QString& name : test::markupNames) {
        services.registerResult = std::unexpected(ServiceError{name});
        view().install();
        services.loginItemResult = std::unexpected(ServiceError{name});
        view().launchAtLoginCheckBox()->click();
        settle();
        // Comparing text() would prove little here, because a QLabel returns the string it was
        // given even when it draws it as rich text.
        EXPECT_EQ(test::shownText(view().stepRow(0)->detailLabel()),
                  QStringLiteral("The helper couldn’t be installed: ") + name);
        EXPECT_EQ(test::shownText(view().launchAtLoginNote()),
                  QStringLiteral("Open at login couldn’t be changed: ") + name);
        EXPECT_EQ(test::labelsReadAsMarkup(controller->window()), QStringList())
            << name.toStdString();
    }
}

TEST_F(WelcomeViewTests, OldInstallErrorIsHiddenOnceTheHelperIsRegisteredElsewhere) {
    services.daemonAfterRegister = ServiceStatus::notRegistered;
    services.registerResult = std::unexpected(ServiceError{QStringLiteral("Access denied.")});
    showSetup(ServiceStatus::notRegistered);
    (void)view().install();
    settle();
    ASSERT_EQ(view().stepRow(0)->content().status, StepStatus::failed);
    // Registered by other means (an administrator): the poll's refresh publishes it.
    services.daemon = ServiceStatus::requiresApproval;
    // No install runs through the view this time. The changed status alone has to replace the
    // failed step and drop the error.
    setup.refresh();
    settle();
    EXPECT_EQ(view().stepRow(0)->content().status, StepStatus::done);
    EXPECT_EQ(view().stepRow(0)->detailLabel()->text(),
              QStringLiteral("Registers the helper with the system."));
    EXPECT_FALSE(view().installError());
    // Unregistered again later (a repair): the old error does not come back.
    services.daemon = ServiceStatus::notRegistered;
    setup.refresh();
    settle();
    // Current instead of failed shows that the error was really forgotten when the registration
    // appeared, and not just covered by the better status.
    EXPECT_EQ(view().stepRow(0)->content().status, StepStatus::current);
    EXPECT_EQ(view().stepRow(0)->detailLabel()->text(),
              QStringLiteral("Registers the helper with the system."));
}

TEST_F(WelcomeViewTests, ConnectingStepFollowsTheHelper) {
    showSetup(ServiceStatus::enabled);
    EXPECT_EQ(stepStatuses(),
              (std::vector{StepStatus::done, StepStatus::done, StepStatus::inProgress}));
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Connecting…"));
    EXPECT_TRUE(view().primaryButton()->isBusy());
    EXPECT_FALSE(view().primaryButton()->isEnabled());

    // This sets the answer for later requests. The step turns to failed after the refresh has
    // asked and settle() has delivered the result.
    helperIsUnreachable();
    (void)conditioning.refresh();
    settle();
    EXPECT_EQ(view().stepRow(2)->content().status, StepStatus::failed);
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Try Again"));

    // "Try Again" restarts the helper, which the user's click may ask approval for, and asks
    // it once more.
    const int before = log->count(QStringLiteral("status"));
    // Set before the click, because the status request that follows the restart already reads it.
    helper.statusResult = EngineStatus(EngineState::off());
    view().primaryButton()->click();
    settle();
    EXPECT_EQ(log->count(QStringLiteral("restart daemon")), 1);
    EXPECT_EQ(services.prompts, std::vector{ApprovalPrompt::allowed});
    // Counted against the number before the click, since the earlier refresh has also logged a
    // request. With n entries before, a retry that asked twice would give n + 2 and fail.
    EXPECT_EQ(log->count(QStringLiteral("status")), before + 1);
    EXPECT_EQ(stepStatuses(), (std::vector{StepStatus::done, StepStatus::done, StepStatus::done}));
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Get Started"));
    // The failed connection earlier in the test added no message of its own; only the final
    // success is spoken.
    EXPECT_EQ(announced(), QStringList{QStringLiteral("Nimbrel is ready.")});
}

TEST_F(WelcomeViewTests, TryAgainWaitsWhileTheHelperRestartsAndJoinsTheRepairsRestart) {
    showSetup(ServiceStatus::enabled);
    helperIsUnreachable();
    (void)conditioning.refresh();
    settle();
    // Whoever starts the restart, the user's press or the automatic repair, the button waits
    // for it, and the other one joins it.
    enum class First { user, repair };
    // The second round relies on the first ending with a failed connection and an enabled button,
    // which the two assertions at the top of the loop check.
    for (const First first : {First::user, First::repair}) {
        SCOPED_TRACE(first == First::user ? "the user's press first" : "the repair first");
        ASSERT_EQ(view().primaryButton()->text(), QStringLiteral("Try Again"));
        ASSERT_TRUE(view().primaryButton()->isEnabled());
        // The log keeps growing over both rounds, so each compares with its own start: if one
        // restart was logged before, exactly two are expected after, although several callers
        // asked.
        const int before = log->count(QStringLiteral("restart daemon"));
        // The restart must still be running when the second caller arrives. Without the gate it
        // could end first, and the second call would start another restart instead of joining.
        services.restartGate.hold();
        if (first == First::user) {
            view().primaryButton()->click();
            settle();
            (void)setup.restartHelper(ApprovalPrompt::notAllowed);
        } else {
            (void)setup.restartHelper(ApprovalPrompt::notAllowed);
            settle();
            (void)view().retryConnection();
        }
        settle();
        EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Try Again"));
        EXPECT_TRUE(view().primaryButton()->isBusy());
        EXPECT_FALSE(view().primaryButton()->isEnabled());
        // More presses while it runs start nothing.
        view().primaryButton()->click();
        // The return value tells whether a button was pressed, so false means that the default
        // button refused while busy.
        EXPECT_FALSE(view().pressDefaultButton());
        (void)view().retryConnection();
        settle();
        EXPECT_EQ(log->count(QStringLiteral("restart daemon")), before + 1);

        // The helper's answer is still "no connection", so the request after the restart fails
        // again and the button becomes usable for the next round.
        services.restartGate.release();
        settle();
        // Still no helper: the user may try again.
        EXPECT_EQ(view().stepRow(2)->content().status, StepStatus::failed);
        EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Try Again"));
        EXPECT_FALSE(view().primaryButton()->isBusy());
        EXPECT_TRUE(view().primaryButton()->isEnabled());
    }
}

TEST_F(WelcomeViewTests, EngineErrorWithoutAStateIsStillConnecting) {
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    // The helper refused a change, then the connection dropped: the state is forgotten while
    // the controller reconnects, and the engine's error stays the last error.
    helper.statusResult =
        EngineStatus(EngineState::off(), EngineError::conflict(QStringLiteral("busy")));
    (void)conditioning.deactivate();
    settle();
    (void)conditioning.helperDisconnected();
    settle();
    // These three assertions pin down the case under test: no known state, together with a last
    // error that came from the engine and not from the connection.
    ASSERT_FALSE(conditioning.engineState());
    ASSERT_TRUE(conditioning.lastError());
    ASSERT_TRUE(conditioning.lastError()->as<ConditioningFailure::Engine>());
    showSetup(ServiceStatus::enabled);
    // An error from the engine means that the helper did answer, so it must not be shown as a
    // failed connection with "Try Again".
    EXPECT_EQ(view().stepRow(2)->content().status, StepStatus::inProgress);
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Connecting…"));
    advance(2); // the reconnect ends
}

TEST_F(WelcomeViewTests, ReadinessIsAnnouncedOnceAndSetUpLaterKeepsItsPlace) {
    showSetup(ServiceStatus::enabled);
    // Taken while still connecting, to compare with the layout once everything is done.
    const QRect buttonPlace = view().primaryButton()->geometry();
    const QRect laterPlace = view().setUpLaterButton()->geometry();
    const QSize size = view().sizeHint();
    helperAnswers();
    // The second, identical answer must not repeat the announcement.
    helperAnswers();
    EXPECT_EQ(announced(), QStringList{QStringLiteral("Nimbrel is ready.")});
    QPushButton* later = view().setUpLaterButton();
    EXPECT_FALSE(later->isVisible());
    EXPECT_FALSE(later->isEnabled());
    // A Qt layout normally gives up the room of a hidden widget. Here the room has to stay, or the
    // primary button would move and the window would change size just as the set-up finishes.
    EXPECT_EQ(view().sizeHint(), size);
    EXPECT_EQ(view().primaryButton()->geometry(), buttonPlace);
    EXPECT_EQ(later->geometry(), laterPlace);
    // Escape does nothing now.
    EXPECT_FALSE(view().pressCancelButton());
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(WelcomeViewTests, ViewOpenedOnAKnownStateAnnouncesNothing) {
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    // Works before there is a window, since it touches only the helper and the conditioning
    // controller. The view then opens on a finished set-up.
    helperAnswers();
    showSetup(ServiceStatus::enabled);
    helperAnswers();
    // Losing the registration says nothing either.
    services.daemon = ServiceStatus::notRegistered;
    setup.refresh();
    settle();
    EXPECT_TRUE(announced().isEmpty());
}

TEST_F(WelcomeViewTests, ChangesWhileClosedAreNotSpokenLater) {
    showSetup(ServiceStatus::requiresApproval);
    controller->window()->close();
    // Closing hides the window but keeps the controller and its view, so this change reaches a
    // view that is not on screen.
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    settle();
    controller->window()->show();
    settle();
    EXPECT_TRUE(announced().isEmpty());
    // The row is up to date although nothing was spoken: silence while closed must not mean that
    // the change was missed.
    EXPECT_EQ(view().stepRow(1)->content().status, StepStatus::done);
    // Changes while it is open are spoken again.
    helperAnswers();
    EXPECT_EQ(announced(), QStringList{QStringLiteral("Nimbrel is ready.")});
}

TEST_F(WelcomeViewTests, NotFoundDisablesInstallButKeepsSetUpLater) {
    services.containsDaemon = false;
    showSetup(ServiceStatus::notFound);
    EXPECT_EQ(stepStatuses(),
              (std::vector{StepStatus::failed, StepStatus::pending, StepStatus::pending}));
    EXPECT_EQ(view().primaryButton()->text(), QStringLiteral("Install Helper"));
    EXPECT_FALSE(view().primaryButton()->isEnabled());
    // Return must respect the disabled button as a click does, and the log confirms that no
    // registration was started by another path.
    EXPECT_FALSE(view().pressDefaultButton());
    EXPECT_EQ(log->count(QStringLiteral("register daemon")), 0);
    // Escape is "Set Up Later".
    EXPECT_TRUE(view().pressCancelButton());
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(WelcomeViewTests, BusyPrimaryButtonIgnoresClicksAndReturn) {
    showSetup(ServiceStatus::enabled);
    ASSERT_TRUE(view().primaryButton()->isBusy());
    int pressed = 0;
    // Counts the signal itself, so a press is noticed even if it would have had no visible effect.
    QObject::connect(view().primaryButton(), &QAbstractButton::clicked, [&] { ++pressed; });
    const int requests = log->count(QStringLiteral("status"));
    QTest::mouseClick(view().primaryButton(), Qt::LeftButton);
    // Sent to the window and not to the button, to test the window's own handling of the default
    // button. Qt has separate codes for Return and for Enter on the keypad, so both are tried.
    QTest::keyClick(controller->window(), Qt::Key_Return);
    QTest::keyClick(controller->window(), Qt::Key_Enter);
    settle();
    EXPECT_EQ(pressed, 0);
    EXPECT_EQ(log->count(QStringLiteral("status")), requests);
    EXPECT_TRUE(controller->window()->isVisible());

    // Once it can be pressed, Return presses it.
    helperAnswers();
    ASSERT_FALSE(view().primaryButton()->isBusy());
    QTest::keyClick(controller->window(), Qt::Key_Return);
    EXPECT_EQ(pressed, 1);
    // With all steps done the button is "Get Started", and pressing it closes the window.
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(WelcomeViewTests, ReturnContinuesFromTheIntroduction) {
    showWindow();
    ASSERT_EQ(view().page(), WelcomePage::welcome);
    // Escape does nothing on the introduction.
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_TRUE(controller->window()->isVisible());
    QTest::keyClick(controller->window(), Qt::Key_Return);
    EXPECT_EQ(view().page(), WelcomePage::setup);
    // The two pages may need different sizes, so the window has to take the size of the new page.
    EXPECT_EQ(controller->window()->size(), view().sizeHint());
}

TEST_F(WelcomeViewTests, PagesPushUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        // Set before the window is made. Each round gets a new controller and view, which is why
        // the last transition starts at none again.
        motion.setReduceMotion(reduce);
        showWindow();
        EXPECT_EQ(view().lastTransition(), WelcomeView::Transition::none);
        view().showSetupPage();
        EXPECT_EQ(view().lastTransition(),
                  reduce ? WelcomeView::Transition::crossFade : WelcomeView::Transition::push);
        // Read straight after the call, without settling, while the animation is still running.
        EXPECT_TRUE(view().isTransitioning());
        EXPECT_EQ(view().page(), WelcomePage::setup);
        // The page never goes back.
        view().showSetupPage();
        EXPECT_EQ(view().page(), WelcomePage::setup);
    }
}

TEST_F(WelcomeViewTests, LaunchAtLoginFollowsTheRegistration) {
    showSetup(ServiceStatus::notRegistered);
    QCheckBox* box = view().launchAtLoginCheckBox();
    EXPECT_FALSE(box->isChecked());
    box->click();
    settle();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(services.loginItem, ServiceStatus::enabled);
    EXPECT_FALSE(view().launchAtLoginNote()->isVisible());

    // A refused change: the box shows the registration, the note the error; nothing is said.
    services.loginItemResult = std::unexpected(ServiceError{QStringLiteral("Read-only folder.")});
    box->click();
    settle();
    // The click on its own would have cleared the box. It has to return to checked because the
    // registration is still enabled after the refusal.
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(view().launchAtLoginNote()->isVisible());
    EXPECT_EQ(view().launchAtLoginNote()->text(),
              QStringLiteral("Open at login couldn’t be changed: Read-only folder."));
    EXPECT_TRUE(announced().isEmpty());

    // Waiting for approval wins over the stored error.
    services.loginItem = ServiceStatus::requiresApproval;
    // The error from the refused change is still stored at this point, so two notes compete for
    // one label and the one the user can act on is shown.
    setup.refresh();
    settle();
    EXPECT_EQ(view().launchAtLoginNote()->text(),
              QStringLiteral("Allow Nimbrel in Startup Applications to finish turning this on."));

    // The next change clears the error.
    services.loginItem = ServiceStatus::enabled;
    services.loginItemResult = {};
    setup.refresh();
    settle();
    // The box must be checked here for the next click to ask for switching off, which is the
    // change that is now accepted.
    ASSERT_TRUE(box->isChecked());
    box->click();
    settle();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(view().launchAtLoginError());
    EXPECT_FALSE(view().launchAtLoginNote()->isVisible());
}

TEST_F(WelcomeViewTests, DraggingTheBackgroundMovesTheWindow) {
    showWindow();
    QWidget* window = controller->window();
    const QPoint start = window->frameGeometry().topLeft();
    // The drag is measured in global positions, because the view moves along with its window and
    // local positions shift during the drag.
    const QPoint grab = view().mapToGlobal(QPoint(10, 10));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(grab), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &press);
    const QPoint to = grab + QPoint(30, 20);
    // At this moment the pointer is at (40, 30) in the view: the grab point (10, 10) plus the drag
    // of (30, 20). A move event names no changed button, but lists the left one as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(view().mapFromGlobal(to)), QPointF(to),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &move);
    // Mapped again after the move: the window has followed by (30, 20), so the same global point
    // is back at (10, 10) in the view.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(view().mapFromGlobal(to)), QPointF(to),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &release);
    EXPECT_EQ(window->frameGeometry().topLeft(), start + QPoint(30, 20));
}

} // namespace
} // namespace nimbrel
