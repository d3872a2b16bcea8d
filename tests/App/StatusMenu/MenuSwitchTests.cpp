/*
 * Checks the menu's on/off switch and the header that holds it, both driven by a hand-moved clock
 * and a settable motion preference. A user's flip changes the state at once, reports it through a
 * callback and lets the knob follow over time, while a change from the model snaps the knob and
 * reports nothing. The header tests feed a StatusMenuModel through update and look at the child
 * widgets. Both widgets are also placed in a real popup menu, where clicks on them must neither
 * close it nor trigger an action.
 */
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"

#include "Nimbrel/Common/ElidingLabel.h"
#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>

namespace nimbrel {
namespace {

// The knob's position t of the way through an animation from `from` to `to`.
double eased(double from, double to, double t) {
    // A cubic ease-out, fast at first and slow at the end: from 0 to 1 it gives 0.578125 at t =
    // 0.25 and 0.875 at t = 0.5.
    return from + (to - from) * (1 - std::pow(1 - t, 3));
}

// Records each reported flip in `changes`, so a test can tell a user's flip from a silent change
// of state.
class MenuSwitchTests : public ::testing::Test {
protected:
    MenuSwitchTests() {
        toggle.setOnChange([this](bool isOn) { changes.push_back(isOn); });
    }

    // The point is the centre of the 32 by 18 switch.
    void click() { QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(16, 9)); }
    // One frame, `seconds` after the last one.
    void frame(double seconds) {
        // The clock moves first, so that step() computes the knob from the new time. Calling
        // step() directly makes a frame independent of real timers and the event loop.
        clock.advance(seconds);
        toggle.step();
    }

    // The preference and the clock are declared before the switch that is built with them, so they
    // are constructed earlier and destroyed later.
    FixedMotionPreference motion;
    ManualAnimationClock clock;
    MenuSwitch toggle{motion, clock};
    std::vector<bool> changes;
};

TEST_F(MenuSwitchTests, StartsOffEnabledAndThirtyTwoByEighteen) {
    EXPECT_FALSE(toggle.isOn());
    EXPECT_TRUE(toggle.isSwitchEnabled());
    EXPECT_EQ(toggle.position(), 0);
    EXPECT_EQ(toggle.sizeHint(), QSize(32, 18));
    EXPECT_EQ(toggle.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_FALSE(toggle.isAnimating());
}

TEST_F(MenuSwitchTests, AClickAnimatesTheKnobAlongAnEaseOutCurveAndStopsAtTheEnd) {
    click();
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(toggle.isAnimating());
    // The state flips at the click, but the knob moves only with the first frame.
    EXPECT_EQ(toggle.position(), 0);
    // 0.05 of the 0.2 seconds is t = 0.25; the next frame brings it to 0.5.
    frame(0.05);
    EXPECT_NEAR(toggle.position(), eased(0, 1, 0.25), 1e-9);
    frame(0.05);
    EXPECT_NEAR(toggle.position(), eased(0, 1, 0.5), 1e-9);
    EXPECT_TRUE(toggle.isAnimating());
    // The total is now 0.25 seconds. The position has to be held at exactly 1, not carried further
    // along the curve.
    frame(0.15); // past the 0.2 seconds of a full travel
    EXPECT_EQ(toggle.position(), 1);
    EXPECT_FALSE(toggle.isAnimating());
}

TEST_F(MenuSwitchTests, TheFrameTimerAloneCarriesTheAnimationToItsEnd) {
    click();
    // Only the clock is moved here. The step has to come from the switch's own timer, which runs
    // while qWaitFor processes events.
    clock.advance(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toggle.isAnimating(); }, 5000));
    EXPECT_EQ(toggle.position(), 1);
}

TEST_F(MenuSwitchTests, ASecondClickReversesFromWhereTheKnobIsInProportionalTime) {
    click();
    frame(0.1);
    // Half the time is 0.875 of the way, because of the ease-out.
    const double reached = eased(0, 1, 0.5);
    ASSERT_NEAR(toggle.position(), reached, 1e-9);
    const double from = toggle.position();
    click();
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(toggle.isAnimating());
    // The way back takes reached * 0.2 seconds; half of it:
    frame(from * 0.2 / 2);
    // From 0.875 the way back takes 0.175 seconds. After half of that the knob is at 0.875 * (1 -
    // 0.875) = 0.109375.
    EXPECT_NEAR(toggle.position(), eased(from, 0, 0.5), 1e-9);
    // The extra 1e-9 carries the clock past the end in spite of rounding, so the position can be
    // compared exactly.
    frame(from * 0.2 / 2 + 1e-9);
    EXPECT_EQ(toggle.position(), 0);
    EXPECT_FALSE(toggle.isAnimating());
}

TEST_F(MenuSwitchTests, AZeroLengthAnimationEndsAtOnceWithoutDividingByZero) {
    click();
    click(); // back before the knob moved: nothing left to travel
    EXPECT_FALSE(toggle.isOn());
    // The travel is 0 long and no time has passed, so a plain elapsed / duration would be 0 / 0,
    // which is NaN.
    toggle.step();
    EXPECT_EQ(toggle.position(), 0);
    EXPECT_FALSE(std::isnan(toggle.position()));
    EXPECT_FALSE(toggle.isAnimating());
}

TEST_F(MenuSwitchTests, AModelChangeSnapsAndAnUnchangedStateLeavesTheKnobMoving) {
    click();
    frame(0.05);
    const qreal midway = toggle.position();
    toggle.setOn(true); // the model agrees: nothing changes
    EXPECT_EQ(toggle.position(), midway);
    EXPECT_TRUE(toggle.isAnimating());
    // The click already made the state true although the knob is still on its way, so false is a
    // real change and cuts the animation short.
    toggle.setOn(false); // the model says the old state: back at once
    EXPECT_EQ(toggle.position(), 0);
    EXPECT_FALSE(toggle.isAnimating());
    toggle.setOn(true); // a model change never animates
    EXPECT_EQ(toggle.position(), 1);
    EXPECT_FALSE(toggle.isAnimating());
    EXPECT_EQ(changes, std::vector<bool>{true}); // only the user's flip is reported
}

TEST_F(MenuSwitchTests, ReducedMotionFlipsAtOnceAndStillReports) {
    // Set after the switch was built, so the preference has to take effect on an existing switch.
    motion.setReduceMotion(true);
    click();
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(toggle.position(), 1);
    EXPECT_FALSE(toggle.isAnimating());
    EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(MenuSwitchTests, ADisabledSwitchIgnoresClicksAndPresses) {
    toggle.setSwitchEnabled(false);
    click();
    // The result says whether the press flipped the switch: false here, true once it is enabled
    // again.
    EXPECT_FALSE(toggle.accessibilityPerformPress());
    EXPECT_FALSE(toggle.isOn());
    EXPECT_TRUE(changes.empty());
    toggle.setSwitchEnabled(true);
    EXPECT_TRUE(toggle.accessibilityPerformPress());
    EXPECT_TRUE(toggle.isOn());
}

TEST_F(MenuSwitchTests, LeavingTheScreenMidAnimationLeavesTheKnobAtItsEnd) {
    // The switch has to be on screen first, as hiding a widget that was never shown sends no hide
    // event.
    toggle.show();
    click();
    frame(0.05);
    toggle.hide();
    EXPECT_EQ(toggle.position(), 1);
    EXPECT_FALSE(toggle.isAnimating());
}

TEST_F(MenuSwitchTests, ADisabledSwitchIsDrawnAtFortyFivePercent) {
    // setOn snaps, so no animation is under way while the two pictures are taken.
    toggle.setOn(true); // the knob at the right, the accent fully in
    toggle.setPalette(test::lightPalette());
    const QImage enabled = toggle.grab().toImage();
    toggle.setSwitchEnabled(false);
    const QImage disabled = toggle.grab().toImage();
    // The knob's centre, white, and the track's accent left of it.
    const qreal ratio = enabled.devicePixelRatio();
    // Takes widget coordinates and scales them, since a grabbed picture has more pixels than the
    // widget has units on a high-density screen.
    const auto at = [&](const QImage& image, int x, int y) {
        return image.pixelColor(int(x * ratio), int(y * ratio));
    };
    EXPECT_EQ(at(enabled, 23, 9), QColor(Qt::white));
    const QColor accent = at(enabled, 6, 9);
    EXPECT_EQ(accent.blue(), 220);
    // Grabbed over the window colour: 45 % of the drawing over it.
    const QColor dimAccent = at(disabled, 6, 9);
    EXPECT_LT(dimAccent.blue(), 236);
    // At 45 % the red rises by 0.55 of the gap between window and accent, so a rise above 60 needs
    // a gap of about 110 or more.
    EXPECT_GT(dimAccent.red(), accent.red() + 60);
}

TEST_F(MenuSwitchTests, InsideAPopupMenuAClickFlipsWithoutClosingOrTriggering) {
    QMenu menu;
    // The menu owns the action, and setDefaultWidget hands the switch to the action, so neither is
    // deleted here.
    auto* action = new QWidgetAction(&menu);
    auto* held = new MenuSwitch(motion, clock);
    action->setDefaultWidget(held);
    menu.addAction(action);
    QSignalSpy triggered(&menu, &QMenu::triggered);
    int flips = 0;
    held->setOnChange([&](bool) { ++flips; });
    // popup() returns at once, unlike exec(), so the test can go on to click while the menu is
    // open.
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Qt passes a mouse event that a widget ignores on to its parent, here the menu. The switch
    // has to accept the click to keep the menu out of it.
    QTest::mouseClick(held, Qt::LeftButton, {}, QPoint(16, 9));
    EXPECT_EQ(flips, 1);
    EXPECT_TRUE(held->isOn());
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(triggered.count(), 0);
    // A disabled switch still keeps the click from the menu.
    held->setSwitchEnabled(false);
    QTest::mouseClick(held, Qt::LeftButton, {}, QPoint(16, 9));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(triggered.count(), 0);
    menu.hide();
}

TEST_F(MenuSwitchTests, AccessibilityShowsACheckBoxWithNameValueHelpAndPress) {
    toggle.setAccessibleName(QStringLiteral("Network conditioning"));
    toggle.setAccessibilityHelp(QStringLiteral("Off"));
    // Qt keeps and deletes this interface itself. It reads the live switch, so the same pointer
    // shows the later changes.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Network conditioning"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("0"));
    EXPECT_EQ(accessible->text(QAccessible::Help), QStringLiteral("Off"));
    EXPECT_FALSE(accessible->state().checked);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("1"));
    EXPECT_TRUE(accessible->state().checked);
    toggle.setSwitchEnabled(false);
    EXPECT_TRUE(accessible->state().disabled);
    // The action can still be called on a disabled switch and has to do nothing: `changes` keeps
    // its single entry.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(changes, std::vector<bool>{true});
}

// ---- the header

StatusMenuModel model(QString status, bool warning, bool switchOn, bool switchEnabled) {
    // The constructor's arguments are mere fillers. The four fields that these tests vary are
    // overwritten below, so whatever the constructor derived for them does not matter.
    StatusMenuModel result(std::nullopt, ConditioningActivity::idle(), std::nullopt,
                           HelperInstallState::enabled, {}, {}, std::nullopt, std::nullopt, Date{},
                           [](const QString& name) { return name; });
    result.status = std::move(status);
    result.statusIsWarning = warning;
    result.switchIsOn = switchOn;
    result.switchIsEnabled = switchEnabled;
    return result;
}

// Holds a header outside a menu and records what its switch reports through setOnToggle.
class MenuHeaderViewTests : public ::testing::Test {
protected:
    MenuHeaderViewTests() {
        header.setOnToggle([this](bool isOn) { toggles.push_back(isOn); });
        // No parent layout sizes the header here, so it takes its own size hint; the geometry
        // checks below rely on that.
        header.resize(header.sizeHint());
    }

    FixedMotionPreference motion;
    ManualAnimationClock clock;
    MenuHeaderView header{motion, clock};
    std::vector<bool> toggles;
};

TEST_F(MenuHeaderViewTests, ShowsTheModelsStatusWarningAndSwitch) {
    EXPECT_EQ(header.title().text(), QStringLiteral("Nimbrel"));
    EXPECT_TRUE(header.title().font().bold());
    header.update(model(QStringLiteral("Can’t reach the helper"), true, false, false));
    EXPECT_EQ(header.status().text(), QStringLiteral("Can’t reach the helper"));
    // isHidden() tells whether the label itself was hidden. isVisible() would be false either way,
    // as the header is not shown in this test.
    EXPECT_FALSE(header.warning().isHidden());
    EXPECT_FALSE(header.toggle().isOn());
    EXPECT_FALSE(header.toggle().isSwitchEnabled());
    // The status text doubles as the switch's accessibility help, so the reason for a disabled
    // switch can be read there too.
    EXPECT_EQ(header.toggle().accessibilityHelp(), QStringLiteral("Can’t reach the helper"));
    EXPECT_EQ(header.toggle().accessibleName(), QStringLiteral("Network conditioning"));

    // The opposite of the first model in each flag, to show that nothing of the earlier update
    // lingers.
    header.update(model(QStringLiteral("On: 3G"), false, true, true));
    EXPECT_TRUE(header.warning().isHidden());
    EXPECT_TRUE(header.toggle().isOn());
    EXPECT_TRUE(header.toggle().isSwitchEnabled());
    // A model change never animates.
    EXPECT_FALSE(header.toggle().isAnimating());
    EXPECT_EQ(header.toggle().position(), 1);
}

TEST_F(MenuHeaderViewTests, WithoutAWarningTheStatusStartsAtTheLeftOfTheLine) {
    header.update(model(QStringLiteral("Off"), false, false, true));
    header.show();
    // Lets the layout place the children before their geometry is read.
    QCoreApplication::processEvents();
    // A hidden warning must take up no room; with a visible one the status moves to the right.
    EXPECT_EQ(header.status().geometry().left(), header.title().geometry().left());
    header.update(model(QStringLiteral("Problem"), true, false, true));
    QCoreApplication::processEvents();
    EXPECT_GT(header.status().geometry().left(), header.title().geometry().left());
}

TEST_F(MenuHeaderViewTests, ALongStatusIsCutAtItsEndAndTheSwitchKeepsItsSize) {
    header.update(model(QString(200, QLatin1Char('x')), true, true, true));
    header.show();
    QCoreApplication::processEvents();
    // 0x2026 is the ellipsis that stands for the text cut off.
    EXPECT_TRUE(header.status().displayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(header.toggle().size(), QSize(32, 18));
    // QRect::right() is left + width - 1. In a header 300 wide, a switch at x = 254 ends at 285,
    // within the limit of 286.
    EXPECT_LE(header.toggle().geometry().right(), header.width() - 14);
    // The 200 characters must not widen the hint, or the whole menu would grow with the status.
    EXPECT_EQ(header.sizeHint().width(), 300);
}

TEST_F(MenuHeaderViewTests, AClickOnTheHeaderInsideAMenuNeitherClosesNorTriggers) {
    QMenu menu;
    auto* action = new QWidgetAction(&menu);
    auto* held = new MenuHeaderView(motion, clock);
    action->setDefaultWidget(held);
    menu.addAction(action);
    QSignalSpy triggered(&menu, &QMenu::triggered);
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // One click lands on a child label and the next on the header's own surface; neither may get
    // through to the menu.
    QTest::mouseClick(&held->title(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(held, Qt::LeftButton, {}, QPoint(150, 23));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(triggered.count(), 0);
    menu.hide();
}

TEST_F(MenuHeaderViewTests, AFlipOfTheSwitchReachesOnToggle) {
    // Starts from off and enabled, so the click has to report true. The update itself must add no
    // entry to `toggles`.
    header.update(model(QStringLiteral("Off"), false, false, true));
    QTest::mouseClick(&header.toggle(), Qt::LeftButton, {}, QPoint(16, 9));
    EXPECT_EQ(toggles, std::vector<bool>{true});
}

} // namespace
} // namespace nimbrel
