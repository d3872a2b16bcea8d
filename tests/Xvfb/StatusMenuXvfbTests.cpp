// The status menu on a real X server: the pointer moved and clicked with xdotool (XTEST) goes
// through the popup's grab exactly as a user's would. The long menu's tests also run a real tray
// host (trayer) and click the application's own tray icon in it, on a small screen.

#include "Nimbrel/StatusMenu/DesktopTrayHost.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "Nimbrel/StatusMenu/SystemTrayHost.h"
#include "NimbrelCore/Profiles/TimeLimit.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(20000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Lets the application handle events for a while.
void pump(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Moves the pointer to a point of the screen (in two steps, so that a menu sees a move) and
// clicks the left button there.
void clickAt(QPoint target) {
    xdotool({QStringLiteral("mousemove"), QString::number(target.x() - 3),
             QString::number(target.y())});
    pump(150);
    xdotool(
        {QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y())});
    pump(150);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    pump(500);
}

// Clicks the middle of `widget`.
void clickOn(QWidget& widget) {
    clickAt(widget.mapToGlobal(widget.rect().center()));
}

class StatusMenuXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server (run through run-under-xvfb)";
        harness = std::make_unique<test::StatusItemHarness>();
        harness->reportOff();
        harness->controller->menu().popup(QPoint(200, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness->controller->menu()));
        pump(200);
    }

    std::unique_ptr<test::StatusItemHarness> harness;
};

TEST_F(StatusMenuXvfbTest, ClickingARowSendsOneApplyAndClosesTheMenu) {
    test::StatusItemHarness& h = *harness;
    ASSERT_GE(h.controller->rowViews().size(), 2u);
    ProfileMenuRowView& row = *h.controller->rowViews()[1];
    const QUuid chosen = row.item().id;

    clickOn(row);

    EXPECT_FALSE(h.controller->menu().isVisible());
    EXPECT_FALSE(h.controller->isMenuOpen());
    ASSERT_EQ(h.models.engine.applied.size(), 1u);
    EXPECT_EQ(h.models.engine.applied[0].profileID, chosen);
}

TEST_F(StatusMenuXvfbTest, ClickingTheSwitchKeepsTheMenuOpen) {
    test::StatusItemHarness& h = *harness;
    MenuSwitch& toggle = h.controller->header().toggle();
    ASSERT_FALSE(toggle.isOn());
    h.models.helper.statusResult = test::activeStatus(BuiltInProfiles::all()[0]);

    clickOn(toggle);

    EXPECT_TRUE(h.controller->menu().isVisible());
    EXPECT_TRUE(h.controller->isMenuOpen());
    EXPECT_EQ(h.models.engine.applied.size(), 1u);
    EXPECT_TRUE(toggle.isOn());
    // The open menu followed the outcome in place: the header stays, the row turned active.
    EXPECT_TRUE(h.controller->rowViews()[0]->item().isActive);
}

// ---- a long menu from the real tray icon, on a small screen

// A status item with 60 custom profiles besides the built-in ones, its icon in a real tray
// host (trayer, a panel along the top of the screen).
class LongStatusMenuXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server (run through run-under-xvfb)";
        if (QGuiApplication::primaryScreen()->geometry().height() > 600)
            GTEST_SKIP() << "runs on a small screen: the test nimbrel_xvfb_small_screen_tests";
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is not installed (scripts/setup installs it)";
        tray.setProgram(QStringLiteral("trayer"));
        tray.setArguments(
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
             QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
             QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false"),
             QStringLiteral("--tint"), QStringLiteral("0xececec")});
        tray.start();
        ASSERT_TRUE(tray.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "trayer offers no tray";

        models = std::make_unique<test::StatusItemModels>();
        test::addProfiles(models->profiles, 60);
        models->helper.statusResult = EngineStatus(EngineState::off());
        models->conditioning.refresh();
        test::settle();
        StatusItemEnvironment environment;
        environment.quit = [this] { ++quitRequests; };
        environment.showAbout = [this] { ++aboutShown; };
        environment.applicationIsActive = [] { return true; };
        environment.activateApplication = [] {};
        controller = std::make_unique<StatusItemController>(
            models->conditioning, models->profiles, *models->setup, models->preferences,
            models->notifier, [] {}, [this] { ++profilesOpened; }, [this] { ++settingsOpened; },
            std::move(environment));
        // The X11 tray icon, once the bus has said that no StatusNotifierItem watcher is there.
        auto* desktop = dynamic_cast<DesktopTrayHost*>(&controller->tray());
        ASSERT_NE(desktop, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->xembed() != nullptr; }, 10000));
        host = dynamic_cast<SystemTrayHost*>(desktop->xembed());
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->iconGeometry().width() > 4; }, 10000))
            << "the icon was not embedded in the tray";
        pump(300);
    }

    void TearDown() override {
        if (controller)
            controller->menu().hide();
        controller.reset();
        models.reset();
        if (tray.state() != QProcess::NotRunning) {
            tray.kill();
            tray.waitForFinished(5000);
        }
    }

    QMenu& menu() { return controller->menu(); }

    void clickIcon() { clickAt(host->iconGeometry().center()); }

    void openFromIcon() {
        clickIcon();
        ASSERT_TRUE(menu().isVisible()) << "a click on the icon opens the menu";
    }

    void key(const QString& name) {
        xdotool({QStringLiteral("key"), name});
        pump(60);
    }

    // Presses Down until `text` is the highlighted item; the items passed on the way.
    std::vector<QString> downTo(const QString& text) {
        std::vector<QString> passed;
        for (int i = 0; i < 90; ++i) {
            key(QStringLiteral("Down"));
            QAction* active = menu().activeAction();
            if (!active)
                continue;
            passed.push_back(active->text());
            if (active->text() == text)
                break;
        }
        return passed;
    }

    QProcess tray;
    std::unique_ptr<test::StatusItemModels> models;
    std::unique_ptr<StatusItemController> controller;
    SystemTrayHost* host = nullptr;
    int profilesOpened = 0;
    int settingsOpened = 0;
    int aboutShown = 0;
    int quitRequests = 0;
};

TEST_F(LongStatusMenuXvfbTest, ClickingTheIconTenTimesNeverChangesConditioning) {
    std::vector<bool> openAfter;
    for (int i = 0; i < 10; ++i) {
        clickIcon();
        openAfter.push_back(menu().isVisible());
    }
    EXPECT_TRUE(models->engine.applied.empty());
    EXPECT_EQ(models->log->count(QStringLiteral("disable")), 0);
    EXPECT_EQ(models->conditioning.activeProfileID(), std::nullopt);
    // Each click opens the menu when it is closed and closes it when it is open.
    const std::vector<bool> alternating = {true,  false, true,  false, true,
                                           false, true,  false, true,  false};
    EXPECT_EQ(openAfter, alternating);
}

TEST_F(LongStatusMenuXvfbTest, TheReleaseOfThePressThatOpenedTheMenuChoosesNoRowUnderIt) {
    // Where the first row lies in the menu.
    openFromIcon();
    ProfileMenuRowView* first = controller->rowViews().front();
    const QPoint offset = first->mapTo(&menu(), first->rect().center());
    key(QStringLiteral("Escape"));
    ASSERT_FALSE(menu().isVisible());

    // A press, the menu opening under the pointer with a row there, then the release. The menu
    // opens at the top of the screen: it takes the screen's whole height.
    const QPoint pointer(300, offset.y());
    xdotool(
        {QStringLiteral("mousemove"), QString::number(pointer.x()), QString::number(pointer.y())});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    pump(150);
    menu().popup(pointer - offset);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu()));
    pump(200);
    ProfileMenuRowView* under = controller->rowViews().front();
    ASSERT_TRUE(under->rect().contains(under->mapFromGlobal(pointer)));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    pump(400);
    EXPECT_TRUE(menu().isVisible());
    EXPECT_TRUE(models->engine.applied.empty());

    // A click of its own on that row chooses it.
    const QUuid id = under->item().id;
    clickAt(pointer);
    ASSERT_EQ(models->engine.applied.size(), 1u);
    EXPECT_EQ(models->engine.applied[0].profileID, id);
}

TEST_F(LongStatusMenuXvfbTest, TheMenuOpensBesideTheIconWithinTheSmallScreen) {
    openFromIcon();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect shown = menu().geometry();
    EXPECT_TRUE(screen.contains(shown));
    EXPECT_FALSE(shown.intersects(host->iconGeometry()));
    ProfileMenuList* list = controller->profileList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->scrolls());
    EXPECT_GE(list->rowViews().size(), 1u);
}

TEST_F(LongStatusMenuXvfbTest, ThePointerReachesEveryFixedItem) {
    struct Case {
        const char* item;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Manage Profiles\u2026", [&] { return profilesOpened == 1; }},
        {"Settings\u2026", [&] { return settingsOpened == 1; }},
        {"About Nimbrel", [&] { return aboutShown == 1; }},
        {"Quit Nimbrel", [&] { return quitRequests == 1; }},
    };
    for (const Case& c : cases) {
        openFromIcon();
        QAction* item = nullptr;
        for (QAction* action : menu().actions()) {
            if (action->text() == QString::fromUtf8(c.item))
                item = action;
        }
        ASSERT_NE(item, nullptr) << c.item;
        clickAt(menu().mapToGlobal(menu().actionGeometry(item).center()));
        EXPECT_FALSE(menu().isVisible()) << c.item;
        EXPECT_TRUE(QTest::qWaitFor(c.done, 3000)) << c.item;
    }

    // The time-limit submenu opens under the pointer and its items are chosen there too.
    openFromIcon();
    QAction* timeLimits = nullptr;
    for (QAction* action : menu().actions()) {
        if (action->menu())
            timeLimits = action;
    }
    ASSERT_NE(timeLimits, nullptr);
    clickAt(menu().mapToGlobal(menu().actionGeometry(timeLimits).center()));
    QMenu* submenu = timeLimits->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return submenu->isVisible(); }, 3000));
    QAction* oneHour = submenu->actions().last();
    clickAt(submenu->mapToGlobal(submenu->actionGeometry(oneHour).center()));
    EXPECT_EQ(models->preferences.timeLimit(), TimeLimit::oneHour);
    EXPECT_TRUE(models->engine.applied.empty());
}

TEST_F(LongStatusMenuXvfbTest, TheKeysReachEveryRowAndEveryFixedItem) {
    openFromIcon();
    ProfileMenuList* list = controller->profileList();
    ASSERT_NE(list, nullptr);
    const std::vector<QString> passed = downTo(QStringLiteral("Quit Nimbrel"));
    // The header, each of the 69 rows (the list's item, passed once per row), then the fixed
    // items in their order.
    const long rows = std::count(passed.begin(), passed.end(), list->menuItem()->text());
    EXPECT_EQ(rows, 69);
    std::vector<QString> fixed;
    for (const QString& text : passed) {
        if (!text.isEmpty() && text != list->menuItem()->text())
            fixed.push_back(text);
    }
    const std::vector<QString> expected = {
        QStringLiteral("Turn Off Automatically"), QStringLiteral("Manage Profiles\u2026"),
        QStringLiteral("Settings\u2026"), QStringLiteral("About Nimbrel"),
        QStringLiteral("Quit Nimbrel")};
    EXPECT_EQ(fixed, expected);

    // Return on each, reached again with as many presses of Down.
    const auto pressesTo = [&](const QString& text) {
        return int(std::find(passed.begin(), passed.end(), text) - passed.begin()) + 1;
    };
    const auto downTimes = [&](int times) {
        QStringList arguments = {QStringLiteral("key"), QStringLiteral("--delay"),
                                 QStringLiteral("20")};
        for (int i = 0; i < times; ++i)
            arguments << QStringLiteral("Down");
        xdotool(arguments);
        pump(200);
    };
    key(QStringLiteral("Return"));
    EXPECT_EQ(quitRequests, 1);
    struct Case {
        const char* item;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Settings\u2026", [&] { return settingsOpened == 1; }},
        {"About Nimbrel", [&] { return aboutShown == 1; }},
        {"Manage Profiles\u2026", [&] { return profilesOpened == 1; }},
    };
    for (const Case& c : cases) {
        openFromIcon();
        downTimes(pressesTo(QString::fromUtf8(c.item)));
        ASSERT_EQ(menu().activeAction()->text(), QString::fromUtf8(c.item));
        key(QStringLiteral("Return"));
        EXPECT_TRUE(QTest::qWaitFor(c.done, 3000)) << c.item;
    }
    openFromIcon();
    downTimes(pressesTo(QStringLiteral("Turn Off Automatically")));
    key(QStringLiteral("Right"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    EXPECT_EQ(models->preferences.timeLimit(), TimeLimit::thirtySeconds);
    EXPECT_TRUE(models->engine.applied.empty());

    // And the last row, chosen with Return, turns its profile on.
    openFromIcon();
    downTimes(pressesTo(QStringLiteral("Turn Off Automatically")) - 1);
    ProfileMenuList* shown = controller->profileList();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(menu().activeAction(), shown->menuItem());
    ASSERT_EQ(shown->currentIndex(), 68);
    const QUuid last = shown->items()[68].id;
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !models->engine.applied.empty(); }, 3000));
    EXPECT_EQ(models->engine.applied[0].profileID, last);
}

} // namespace
} // namespace nimbrel
