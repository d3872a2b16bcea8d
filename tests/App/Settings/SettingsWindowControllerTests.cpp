/*
 * Checks the settings window through its controller: how wide its panes are, what its two tabs
 * show, and how one window is presented, minimized, closed and presented again. The fixture wires
 * its shared services into a controller, which each window test builds first. The tests then drive
 * the real widgets and call settle() after changes whose effect on size, title or visibility they
 * read. The width rule is also checked apart from any window, as a static function over a table.
 */
#include "Nimbrel/Settings/SettingsWindowController.h"

#include "tests/App/Settings/SettingsTestSupport.h"

#include <QApplication>
#include <QTabBar>
#include <QTest>

namespace nimbrel {
namespace {

struct WidthCase {
    double fitting;
    int width;
};

class PaneWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PaneWidthTest, RoundsUpToAtLeast480) {
    EXPECT_EQ(SettingsWindowController::paneWidth(GetParam().fitting), GetParam().width);
}

// Widths up to 480 give 480, and larger ones go up to the next whole number: 479.9 is lifted by
// the minimum, 480.3 becomes 481 rather than 480, and 612 stays as it is.
INSTANTIATE_TEST_SUITE_P(Widths, PaneWidthTest,
                         ::testing::Values(WidthCase{0, 480}, WidthCase{312.5, 480},
                                           WidthCase{479.9, 480}, WidthCase{480, 480},
                                           WidthCase{480.3, 481}, WidthCase{612, 612}));

class SettingsWindowTest : public test::SettingsFixture {
protected:
    // The fixture owns the controller, so the reference holds until the test ends or this is
    // called again, which replaces the controller. The two callbacks only count their calls.
    SettingsWindowController& makeController() {
        SettingsWindowServices windowServices;
        windowServices.general.hotKey = &hotKey;
        windowServices.general.alerts = &alerts;
        windowServices.general.announcer = &announcer;
        windowServices.general.beeper = &beeper;
        windowServices.advanced.announcer = &announcer;
        windowServices.advanced.systemSettings = &settingsOpener;
        windowServices.advanced.motion = &motion;
        windowServices.advanced.clock = clock;
        controller = std::make_unique<SettingsWindowController>(
            preferences, setup, updates, conditioning, profiles, maintenance,
            [this] { ++notificationRequests; }, [this] { ++welcomeRequests; }, windowServices);
        return *controller;
    }

    static int settingsWindows() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A closed window stays among the top-level widgets, hidden, so only visible ones
            // count.
            if (widget->objectName() == QStringLiteral("SettingsWindow") && widget->isVisible())
                ++count;
        }
        return count;
    }

    std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsWindowTest, TwoTabsOfOneWidth) {
    SettingsWindowController& made = makeController();
    ASSERT_EQ(made.tabs()->count(), 2);
    EXPECT_EQ(made.tabs()->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(made.tabs()->tabText(1), QStringLiteral("Advanced"));
    EXPECT_FALSE(made.tabs()->tabIcon(0).isNull());
    EXPECT_FALSE(made.tabs()->tabIcon(1).isNull());
    EXPECT_EQ(made.paneWidth(),
              SettingsWindowController::paneWidth(made.general()->sizeHint().width()));
    EXPECT_GE(made.paneWidth(), 480);
    EXPECT_EQ(made.general()->width(), made.paneWidth());
    EXPECT_EQ(made.advanced()->minimumWidth(), made.paneWidth());
    EXPECT_EQ(made.advanced()->maximumWidth(), made.paneWidth());
}

TEST_F(SettingsWindowTest, PresentingTwiceShowsOneWindowWithoutMovingIt) {
    SettingsWindowController& made = makeController();
    made.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(made.window()));
    EXPECT_EQ(made.window()->windowTitle(), QStringLiteral("General"));
    // Moved off the place where it first appeared, so that a second present() that placed the
    // window anew would show in the position.
    made.window()->move(made.window()->pos() + QPoint(37, 11));
    const QPoint moved = made.window()->pos();

    made.present();
    settle();
    EXPECT_EQ(settingsWindows(), 1);
    EXPECT_EQ(made.window()->pos(), moved);

    made.window()->showMinimized();
    settle();
    made.present();
    settle();
    EXPECT_FALSE(made.window()->isMinimized());
    EXPECT_EQ(settingsWindows(), 1);
}

TEST_F(SettingsWindowTest, ClosingHidesAndTheSameWindowComesBack) {
    SettingsWindowController& made = makeController();
    made.present();
    QWidget* window = made.window();
    window->close();
    settle();
    EXPECT_FALSE(window->isVisible());
    made.present();
    // The same pointer as before close() shows that the window was hidden and not replaced.
    EXPECT_EQ(made.window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SettingsWindowTest, TheWindowFollowsTheTabThatShows) {
    SettingsWindowController& made = makeController();
    made.present();
    settle();
    // Kept from the General tab, because the switch resizes the window and Advanced must come out
    // less tall.
    const int generalHeight = made.window()->height();
    made.tabs()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(made.window()->windowTitle(), QStringLiteral("Advanced"));
    EXPECT_LT(made.window()->height(), generalHeight);
    EXPECT_FALSE(made.window()->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(made.window()->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

} // namespace
} // namespace nimbrel
