/*
 * Changes the fake models behind a status item and checks what its controller passes on to the
 * tray, the announcer and the menu. A test usually calls reportOff() for a known start, changes a
 * model or the helper's prepared answer, and calls settle() so that replies and the queued render
 * can run before it looks. Renders are counted through the controller's rendered signal, with the
 * spy made after the start so that earlier ones are left out. Held gates keep a request under way,
 * which lets a test look at the state between request and reply.
 */
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Icon = StatusMenuModel::Icon;

// The tests' own status item over fake models and desktop services.
class StatusItemControllerTests : public ::testing::Test, public test::StatusItemHarness {};

TEST_F(StatusItemControllerTests, ConstructionShowsTheIconWithItsTitleValueAndTooltip) {
    EXPECT_TRUE(tray->isShown);
    EXPECT_EQ(controller->accessibilityTitle(), QStringLiteral("Nimbrel"));
    // Nothing is known before the helper's first answer.
    EXPECT_EQ(controller->shownIcon(), Icon::problem);
    // Compared with the model and not with a fixed text. The check for emptiness is needed as
    // well, since two empty values would also match.
    EXPECT_EQ(controller->accessibilityValue(), controller->currentModel().accessibilityValue);
    EXPECT_FALSE(controller->accessibilityValue().isEmpty());
    EXPECT_EQ(tray->toolTip, QStringLiteral("Nimbrel: ") + controller->accessibilityValue());
    EXPECT_EQ(controller->toolTip(), tray->toolTip);
    EXPECT_FALSE(tray->icon.isNull());
}

TEST_F(StatusItemControllerTests, TheIconTooltipAndValueFollowTheHelpersState) {
    reportOff();
    EXPECT_EQ(controller->shownIcon(), Icon::off);
    const QString offValue = controller->accessibilityValue();
    EXPECT_EQ(tray->toolTip, QStringLiteral("Nimbrel: ") + offValue);

    // This only prepares the fake helper's next answer. Nothing changes until refresh() asks for
    // it and settle() lets the reply and the render through.
    models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);
    models.conditioning.refresh();
    test::settle();
    EXPECT_EQ(controller->shownIcon(), Icon::active);
    EXPECT_NE(controller->accessibilityValue(), offValue);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Nimbrel: ") + controller->accessibilityValue());
    // The tray's icon is the active variant.
    EXPECT_EQ(tray->icon.pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32),
              statusIcon(Icon::active)
                  .pixmap(QSize(18, 18))
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32));
}

TEST_F(StatusItemControllerTests, ThreeChangesInOneTurnGiveOneQueuedRender) {
    reportOff();
    QSignalSpy renders(controller.get(), &StatusItemController::rendered);
    // The three changes come from three different models, so a single render shows that they are
    // gathered across models and not just within one.
    models.preferences.setLastUsedProfileID(BuiltInProfiles::all()[2].id);
    models.setup->setHelperState(HelperInstallState::requiresApproval);
    models.profiles.setEnabled(false, BuiltInProfiles::all()[3].id);
    // Never inside the change itself.
    EXPECT_EQ(renders.count(), 0);
    EXPECT_EQ(controller->shownIcon(), Icon::off);
    test::settle();
    EXPECT_EQ(renders.count(), 1);
    // The engine is still reported as off, but a helper waiting for approval takes precedence in
    // the icon.
    EXPECT_EQ(controller->shownIcon(), Icon::problem);
}

TEST_F(StatusItemControllerTests, EveryObservedInputRendersOnceAndTheTimeLimitAloneNever) {
    reportOff();
    QSignalSpy renders(controller.get(), &StatusItemController::rendered);
    const Profile& first = BuiltInProfiles::all()[0];

    // Stored, but nothing the icon or menu values are rendered from. The count must still be zero
    // here, because the steps below count on from it.
    models.preferences.setTimeLimit(TimeLimit::fiveMinutes);
    test::settle();
    EXPECT_EQ(renders.count(), 0) << "the stored time limit";

    struct Step {
        const char* input;
        std::function<void()> change;
    };
    // The steps build on each other and must keep their order: the request held back in the second
    // one is only answered in the third.
    const std::vector<Step> steps = {
        {"engine state, expiry",
         [&] {
             models.helper.statusResult = test::activeStatus(first, Date{800'000'300});
             models.conditioning.refresh();
         }},
        {"activity",
         [&] {
             // Held before the request goes out, so no reply can arrive in this step and the
             // activity alone causes the render.
             models.helper.disableGate.hold();
             models.conditioning.deactivate();
         }},
        {"activity and state after the reply",
         [&] {
             // The answer is in place before the gate opens. The end of the activity and the new
             // state then have to share one render.
             models.helper.statusResult = EngineStatus(EngineState::off());
             models.helper.disableGate.release();
         }},
        {"last error",
         [&] {
             models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
             models.conditioning.refresh();
         }},
        {"helper state", [&] { models.setup->setHelperState(HelperInstallState::notRegistered); }},
        {"profile list",
         [&] { ASSERT_TRUE(models.profiles.add(models.profiles.makeNewProfile())); }},
        {"disabled set", [&] { ASSERT_TRUE(models.profiles.setEnabled(false, first.id)); }},
        {"last used profile",
         [&] { models.preferences.setLastUsedProfileID(BuiltInProfiles::all()[4].id); }},
    };
    int expected = 0;
    for (const Step& step : steps) {
        step.change();
        test::settle();
        // The running total is compared exactly, so a missed render and a doubled one both fail,
        // and the step's name says where.
        ++expected;
        EXPECT_EQ(renders.count(), expected) << step.input;
    }
}

TEST_F(StatusItemControllerTests, AUserStartedChangeIsAnnouncedOnceWhenIdle) {
    reportOff();
    QSignalSpy renders(controller.get(), &StatusItemController::rendered);
    // Arms a single announcement. It stays armed while the request is under way and is cleared
    // once the outcome has been spoken.
    controller->setAnnounceNextOutcome(true);
    models.helper.gate.hold();
    models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);
    models.conditioning.activate(BuiltInProfiles::all()[0], std::nullopt);
    test::settle();
    // Rendered while the request is under way, and said nothing.
    EXPECT_GE(renders.count(), 1);
    EXPECT_TRUE(announcer.announcements.empty());
    EXPECT_TRUE(controller->announcesNextOutcome());

    models.helper.gate.release();
    test::settle();
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements[0].text, controller->currentModel().accessibilityValue);
    EXPECT_EQ(announcer.announcements[0].priority, AnnouncementPriority::high);
    EXPECT_FALSE(controller->announcesNextOutcome());

    // Later renders say nothing more.
    models.preferences.setLastUsedProfileID(BuiltInProfiles::all()[3].id);
    test::settle();
    EXPECT_EQ(announcer.announcements.size(), 1u);
}

TEST_F(StatusItemControllerTests, WithoutAPendingOutcomeNothingIsAnnounced) {
    reportOff();
    // The same change to an active profile as in the test above, but found by a refresh with
    // nothing armed, so it stays silent.
    models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);
    models.conditioning.refresh();
    test::settle();
    EXPECT_EQ(controller->shownIcon(), Icon::active);
    EXPECT_TRUE(announcer.announcements.empty());
}

TEST_F(StatusItemControllerTests, TheTrayIconDoesNotTakeTheApplicationsTextColour) {
    // The panel's colour is not the palette's window colour: a dark palette must not give a
    // white-only glyph that vanishes on a light panel, nor a light one a black-only glyph.
    reportOff();
    // The palette belongs to the whole application, so it is restored below, and the events are
    // processed to deliver that change before the next test.
    const QPalette original = QApplication::palette();
    const QImage expected = statusIcon(Icon::off).pixmap(QSize(18, 18)).toImage();
    for (const QPalette& palette : {test::darkPalette(), test::lightPalette()}) {
        QApplication::setPalette(palette);
        test::settle();
        EXPECT_EQ(tray->icon.pixmap(QSize(18, 18)).toImage(), expected);
    }
    QApplication::setPalette(original);
    QCoreApplication::processEvents();
}

TEST_F(StatusItemControllerTests, AnUnchangedIconIsNotHandedToTheTrayAgain) {
    reportOff();
    // Counts hand-overs, because setting an equal icon again could not be seen from the icon
    // itself. The last used profile does cause a render, but the icon stays off.
    const int before = tray->iconUpdates;
    models.preferences.setLastUsedProfileID(BuiltInProfiles::all()[1].id);
    test::settle();
    EXPECT_EQ(tray->iconUpdates, before);
}

TEST_F(StatusItemControllerTests, AClickOnTheIconOpensOurOwnMenuBesideIt) {
    ASSERT_TRUE(tray->onActivated);
    // A tray that does not tell where its icon is: the clicked point stands for it.
    tray->onActivated(QPoint(40, 3));
    EXPECT_EQ(tray->poppedUp, &controller->menu());
    EXPECT_EQ(tray->popUpPosition, QPoint(40, 4));

    // An icon at the bottom right: the menu ends at its top edge and at its right edge.
    tray->iconRect = QRect(770, 776, 24, 24);
    tray->onActivated(QPoint(780, 790));
    const QSize size = controller->menu().sizeHint();
    EXPECT_EQ(tray->popUpPosition, QPoint(794 - size.width(), 776 - size.height()));
}

TEST_F(StatusItemControllerTests, OpeningTheMenuReadsTheHelpersRegistrationAndShowsHeaderAndRows) {
    reportOff();
    // Taken before opening, so that only reads caused by the opening count. The exact number of
    // them is left open.
    const int reads = models.services.daemonStatusReads;
    controller->menu().popup(QPoint(10, 10));
    test::settle();
    EXPECT_TRUE(controller->isMenuOpen());
    EXPECT_GT(models.services.daemonStatusReads, reads);
    const StatusMenuModel model = controller->currentModel();
    ASSERT_EQ(controller->rowViews().size(), model.profileItems.size());
    EXPECT_EQ(controller->menu().actions().front(), &controller->headerItem());
    EXPECT_EQ(controller->header().status().text(), model.status);

    // Values change in place while the menu stays open.
    const QPointer<ProfileMenuRowView> first = controller->rowViews().front();
    models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);
    models.conditioning.refresh();
    test::settle();
    ASSERT_TRUE(first);
    EXPECT_EQ(controller->rowViews().front(), first);
    EXPECT_TRUE(first->item().isActive);

    controller->menu().hide();
    test::settle();
    EXPECT_FALSE(controller->isMenuOpen());
}

} // namespace
} // namespace nimbrel
