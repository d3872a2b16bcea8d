// Pictures of the status menu's pieces for docs/screenshots, and the tray smoke test. Both run
// only when scripts/status-menu-screenshots asks for them (under Xvfb, with a tray host); in the
// ordinary test run they are skipped.

#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/StatusMenu/DesktopTrayHost.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "Nimbrel/StatusMenu/SystemTrayHost.h"
#include "NimbrelCore/Profiles/TimeLimit.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Icon = StatusMenuModel::Icon;

// An unset variable reads as an empty string, which callers take as "write no pictures". The
// fixture and the long-menu test then skip, while the tray smoke test still runs its checks and
// leaves out its picture.
QString screenshotFolder() {
    return qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves just this helper. The
// calling test is marked as failed but goes on to its next picture. The folder has to exist by
// now, since QImage::save does not create it.
void save(const QImage& image, const QString& name) {
    const QString path = QDir(screenshotFolder()).filePath(name + QStringLiteral(".png"));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

// Sets the application's palette for one appearance and gives the old one back at the end.
class Appearance {
public:
    // Hands over to the palette constructor, so both ways of building the object save the old
    // palette and restore it the same way.
    explicit Appearance(bool dark)
        : Appearance(dark ? test::darkPalette() : test::lightPalette()) {}
    // The old palette is copied in the initializer list, before the body replaces it. Processing
    // events then delivers the palette change to existing widgets before the test goes on.
    explicit Appearance(const QPalette& palette) : m_previous(QApplication::palette()) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
    }
    // Runs on an early return from a failed ASSERT too, so one failing picture does not leave its
    // colours to later tests. Declare the object before the menus that need it: they are then
    // destroyed first, while the palette still holds.
    ~Appearance() {
        QApplication::setPalette(m_previous);
        QCoreApplication::processEvents();
    }

private:
    QPalette m_previous;
};

QString appearanceName(bool dark) {
    return dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Builds a model from idle, empty inputs and then overwrites the four fields under test. This
// gives combinations such as a warning with the switch off without having to bring the
// conditioning model into that state.
StatusMenuModel headerModel(QString status, bool warning, bool on, bool enabled) {
    StatusMenuModel model(std::nullopt, ConditioningActivity::idle(), std::nullopt,
                          HelperInstallState::enabled, {}, {}, std::nullopt, std::nullopt, Date{},
                          [](const QString& name) { return name; });
    model.status = std::move(status);
    model.statusIsWarning = warning;
    model.switchIsOn = on;
    model.switchIsEnabled = enabled;
    return model;
}

// GTEST_SKIP in SetUp returns at once and keeps the test body from running, so without a folder
// nothing is created and no window opens. Tests declared with plain TEST don't get this check and
// make their own.
class StatusMenuScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        if (screenshotFolder().isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        QDir().mkpath(screenshotFolder());
    }
};

TEST_F(StatusMenuScreenshots, StatusIcons) {
    const Icon icons[] = {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem};
    for (const bool dark : {false, true}) {
        // A black panel and a light one.
        const QColor panel = dark ? QColor(0x00, 0x00, 0x00) : QColor(0xef, 0xf0, 0xf1);
        // One row per pixel ratio: the icons as a tray shows them, at their real pixel size.
        for (const int ratio : {1, 2}) {
            // An 18-pixel icon with 4 pixels of margin on each side, scaled by the ratio: 26
            // pixels at 1x and 52 at 2x, so the four-icon strip is 104 or 208 pixels wide.
            const int cell = 18 * ratio + 8 * ratio;
            QImage strip(cell * 4, cell, QImage::Format_ARGB32);
            // The panel colour is all that differs between the two passes here. The application's
            // palette stays as it is.
            strip.fill(panel);
            QPainter painter(&strip);
            for (int i = 0; i < 4; ++i) {
                const QPixmap pixmap = statusIcon(icons[i]).pixmap(QSize(18, 18), ratio);
                QPixmap device = pixmap;
                // At ratio 2 the pixmap holds up to 36 by 36 real pixels but counts as 18 by 18
                // when drawn. Resetting the ratio on a copy makes the painter draw it pixel for
                // pixel rather than shrink it into the strip.
                device.setDevicePixelRatio(1);
                painter.drawPixmap(i * cell + 4 * ratio, 4 * ratio, device);
            }
            // The painter must let go of the image before it is saved; otherwise it would stay
            // active on the strip until the end of the scope.
            painter.end();
            save(strip, QStringLiteral("status-icons-%1x-%2")
                            .arg(QString::number(ratio), appearanceName(dark)));
        }
    }
}

TEST_F(StatusMenuScreenshots, HeaderStates) {
    struct State {
        QString name;
        StatusMenuModel model;
    };
    const std::vector<State> states = {
        {QStringLiteral("off"), headerModel(QStringLiteral("Off"), false, false, true)},
        {QStringLiteral("on"),
         headerModel(QStringLiteral("3G on Ethernet · turns off in 4:59"), false, true, true)},
        {QStringLiteral("disabled"),
         headerModel(QStringLiteral("Waiting for the helper…"), false, false, false)},
        {QStringLiteral("warning"),
         headerModel(QStringLiteral("Nimbrel can’t reach its helper."), true, false, false)},
        {QStringLiteral("long-status"),
         headerModel(QStringLiteral("Very Bad Network on Wi-Fi · a profile with a very long name "
                                    "that does not fit"),
                     true, true, true)},
    };
    for (const bool dark : {false, true}) {
        // Lives outside the loop over the states, so each menu is created, shown and destroyed
        // under the same palette.
        Appearance appearance(dark);
        for (const State& state : states) {
            QMenu menu;
            auto* header = new MenuHeaderView;
            header->update(state.model);
            auto* action = new QWidgetAction(&menu);
            // The action takes ownership of the header and the menu owns the action, so the
            // stack-allocated menu cleans up both at the end of each pass.
            action->setDefaultWidget(header);
            menu.addAction(action);
            menu.popup(QPoint(20, 20));
            // popup() returns without waiting for the window, so the picture is held back until
            // the window system has exposed it.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
            // grab() renders the menu widget itself rather than reading the screen, so nothing
            // lying over or around the window gets into the picture.
            save(menu.grab().toImage(),
                 QStringLiteral("header-%1-%2").arg(state.name, appearanceName(dark)));
            menu.hide();
        }
    }
}

TEST_F(StatusMenuScreenshots, RowStates) {
    const auto item = [](QString title, QString subtitle, bool selected, bool active) {
        return StatusMenuModel::ProfileItem{QUuid::createUuid(), std::move(title),
                                            std::move(subtitle), selected, active};
    };
    for (const bool dark : {false, true}) {
        Appearance appearance(dark);
        QMenu menu;
        menu.addSection(QStringLiteral("Profiles"));
        // The flag beside each item is its enabled state, which ProfileItem does not carry. It is
        // applied row by row once the list exists, and of these rows just Satellite has it false.
        const std::vector<std::pair<StatusMenuModel::ProfileItem, bool>> rows = {
            {item(QStringLiteral("3G"), QStringLiteral("780 Kbps down, 330 Kbps up, 100 ms"), false,
                  true),
             true},
            {item(QStringLiteral("Edge"), QStringLiteral("240 Kbps down, 200 Kbps up, 400 ms"),
                  true, false),
             true},
            {item(QStringLiteral("Wi-Fi, Crowded Café"),
                  QStringLiteral("2 Mbps down, 1 Mbps up, 80 ms, 2 % loss"), false, false),
             true},
            {item(QStringLiteral("Satellite"), QStringLiteral("1 Mbps down, 600 ms"), false, false),
             false},
        };
        std::vector<StatusMenuModel::ProfileItem> items;
        for (const auto& [rowItem, enabled] : rows)
            items.push_back(rowItem);
        auto* list = new ProfileMenuList(items, true, int(items.size()));
        auto* listItem = new ProfileMenuListAction(list, &menu);
        menu.addAction(listItem);
        // Pairs views and items by index, so rowViews() has to keep the order in which the items
        // were handed to the list.
        for (std::size_t i = 0; i < rows.size(); ++i)
            list->rowViews()[i]->update(rows[i].first, rows[i].second);
        menu.popup(QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        // The third row under the pointer.
        menu.setActiveAction(listItem);
        // Indexes count from zero, so 2 is the "Wi-Fi, Crowded Café" row. The list's own action is
        // made the active one in the menu first, then the row within it; the rows' colours are
        // applied after both, before the grab.
        list->setCurrentIndex(2);
        for (const QPointer<ProfileMenuRowView>& row : list->rowViews())
            row->applyColors();
        QCoreApplication::processEvents();
        save(menu.grab().toImage(), QStringLiteral("rows-%1").arg(appearanceName(dark)));
        menu.hide();
    }
}

// ---- the whole menu, open, as the status item builds it from the models

// A whole menu shows disabled items too: greyed, as a desktop theme draws them.
QPalette wholeMenuPalette(bool dark) {
    QPalette palette = dark ? test::darkPalette() : test::lightPalette();
    const QColor disabled = dark ? QColor(120, 120, 120) : QColor(160, 160, 160);
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    // Some Qt styles draw disabled text twice, with an offset copy in the Light colour for an
    // etched look. A transparent Light keeps that copy out of the picture.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    palette.setColor(QPalette::Button, palette.color(QPalette::Window));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::WindowText));
    return palette;
}

// Grabs the screen around the open menu and, when one is open, its submenu.
QImage grabOpenMenus(QMenu& menu) {
    QRect area = menu.geometry();
    // The search covers nested children as well, and submenus exist as objects while closed, so
    // the visibility test decides which ones widen the area.
    for (QMenu* submenu : menu.findChildren<QMenu*>()) {
        if (submenu->isVisible())
            area = area.united(submenu->geometry());
    }
    area.adjust(-8, -8, 8, 8);
    QScreen* screen = QGuiApplication::primaryScreen();
    // The 8-pixel margin could reach past the screen's edge, so the area is cut back to what can
    // be grabbed.
    area = area.intersected(screen->geometry());
    // A menu and its submenu are separate windows. Grabbing the screen, with 0 as the window, puts
    // both into one picture, which grabbing the menu widget would not do.
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

TEST_F(StatusMenuScreenshots, OpenMenu) {
    struct State {
        QString name;
        std::function<void(test::StatusItemHarness&)> arrange;
        bool opensTimeLimits = false;
    };
    // Chosen by position, so reordering the built-in profiles changes which one the pictures show.
    const Profile& threeG = BuiltInProfiles::all()[2];
    const std::vector<State> states = {
        {QStringLiteral("helper-not-set-up"),
         [](test::StatusItemHarness& h) {
             h.models.services.daemon = ServiceStatus::notRegistered;
             h.models.setup->refresh();
         }},
        {QStringLiteral("helper-not-responding"),
         [](test::StatusItemHarness& h) {
             h.models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
             h.models.conditioning.refresh();
         }},
        {QStringLiteral("active-countdown"),
         [&](test::StatusItemHarness& h) {
             h.models.preferences.setTimeLimit(TimeLimit::fiveMinutes);
             // 299 seconds is one second under the five-minute limit set above, which leaves 4:59.
             // The end is counted from the harness's own clock, not from the system's.
             h.reportActive(threeG, h.models.wallClock.now().addingSeconds(299));
         }},
        {QStringLiteral("waiting-for-network"),
         [&](test::StatusItemHarness& h) {
             h.models.helper.statusResult = EngineStatus(
                 EngineState::waitingForNetwork(ConditioningConfiguration(threeG, std::nullopt)));
             h.models.conditioning.refresh();
         }},
        {QStringLiteral("time-limit-submenu"),
         [&](test::StatusItemHarness& h) {
             h.models.preferences.setTimeLimit(TimeLimit::fifteenMinutes);
             h.reportActive(threeG, h.models.wallClock.now().addingSeconds(15 * 60));
         },
         true},
    };
    for (const bool dark : {false, true}) {
        Appearance appearance(wholeMenuPalette(dark));
        for (const State& state : states) {
            // A new harness for every state and appearance, so what one arrange function changes
            // in the models does not carry over into the next picture.
            test::StatusItemHarness h;
            state.arrange(h);
            test::settle();
            QMenu& menu = h.controller->menu();
            menu.popup(QPoint(16, 16));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
            if (state.opensTimeLimits) {
                QAction* timeLimits = nullptr;
                // Recognises the time limit item by its having a submenu, not by its text. With
                // several such items the last would win; with none the pointer stays null and the
                // assertion below stops the test.
                for (QAction* action : menu.actions()) {
                    if (action->menu())
                        timeLimits = action;
                }
                ASSERT_NE(timeLimits, nullptr);
                menu.setActiveAction(timeLimits);
                // The Right key opens the submenu of the active action, so that action has to be
                // set first. The wait that follows allows for the submenu not being visible
                // straight away.
                QTest::keyClick(&menu, Qt::Key_Right);
                ASSERT_TRUE(QTest::qWaitFor([&] { return timeLimits->menu()->isVisible(); }));
            }
            QTest::qWait(300); // let the window system paint the menus
            save(grabOpenMenus(menu),
                 QStringLiteral("status-menu-%1-%2").arg(state.name, appearanceName(dark)));
            // The menu is closed and pending work settled while the harness still exists; it is
            // destroyed at the end of this pass.
            menu.hide();
            test::settle();
        }
    }
}

// ---- a long menu, opened from the real tray icon in a tray host under Xvfb

// 60 profiles of the user's besides the built-in ones: the menu opens below the icon, its rows
// scrolling in the room the screen leaves. Runs in a pass of its own for each appearance, with a
// tray host of the matching colour (scripts/status-menu-screenshots).
TEST(StatusMenuLongScreenshots, LongMenuBesideTheTrayIcon) {
    const QString appearanceWanted = qEnvironmentVariable("NIMBREL_SCREENSHOT_APPEARANCE");
    if (screenshotFolder().isEmpty() || appearanceWanted.isEmpty())
        GTEST_SKIP() << "runs under Xvfb with a tray host: scripts/status-menu-screenshots";
    // A tray host started alongside the test may need time to announce itself, hence up to ten
    // seconds before this counts as a failure.
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        << "no tray host";
    // Any value other than "dark" gives the light appearance.
    const bool dark = appearanceWanted == QStringLiteral("dark");
    Appearance appearance(wholeMenuPalette(dark));
    test::StatusItemModels models;
    test::addProfiles(models.profiles, 60);
    models.conditioning.refresh();
    test::settle();
    StatusItemController controller(
        models.conditioning, models.profiles, *models.setup, models.preferences, models.notifier,
        [] {}, [] {}, [] {});
    // The cast yields null if the controller uses another kind of tray, and the assertion then
    // ends the test before the pointer is used. The same goes for the inner host below.
    auto* desktop = dynamic_cast<DesktopTrayHost*>(&controller.tray());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->xembed() != nullptr; }, 10000));
    auto* host = dynamic_cast<SystemTrayHost*>(desktop->xembed());
    ASSERT_NE(host, nullptr);
    // Having the host object does not yet mean the icon has its place in the tray, so a width
    // above 4 pixels is awaited before its centre is used as the click point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->iconGeometry().width() > 4; }, 10000))
        << "the icon was not embedded";
    QTest::qWait(300);

    // A click on the icon, and the pointer over the second row.
    controller.openMenu(host->iconGeometry().center());
    QMenu& menu = controller.menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ProfileMenuList* list = controller.profileList();
    ASSERT_NE(list, nullptr);
    // The picture is meant to show scrolling rows, so a screen tall enough for the whole list
    // fails here instead of giving a misleading picture.
    ASSERT_TRUE(list->scrolls());
    menu.setActiveAction(list->menuItem());
    list->setCurrentIndex(1);
    QTest::qWait(300); // let the window system paint the menu
    // The panel along the top of the screen, the icon in it and the menu below.
    QScreen* screen = QGuiApplication::primaryScreen();
    // Starts at the top of the screen rather than at the menu, to take in the panel. A 310 by 700
    // menu at (954, 28) gives an area from x 946 to 1271 and from y 0 to 735, before clipping to
    // the screen.
    const QRect area = QRect(QPoint(menu.geometry().left() - 8, 0), menu.geometry().bottomRight())
                           .adjusted(0, 0, 8, 8)
                           .intersected(screen->geometry());
    save(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
         QStringLiteral("status-menu-long-%1").arg(appearanceName(dark)));
    menu.hide();
    test::settle();
}

// ---- the tray smoke test: the real tray icon embedded in a tray host under Xvfb

TEST(TraySmoke, TheIconIsEmbeddedInTheTray) {
    // Has a switch of its own, which must be exactly "1", so the smoke test can run without a
    // screenshot folder.
    if (qEnvironmentVariable("NIMBREL_TRAY_SMOKE") != QStringLiteral("1"))
        GTEST_SKIP() << "runs under Xvfb with a tray host: scripts/status-menu-screenshots";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
        << "no tray host";
    test::StatusItemModels models;
    models.conditioning.refresh();
    test::settle();
    StatusItemController controller(
        models.conditioning, models.profiles, *models.setup, models.preferences, models.notifier,
        [] {}, [] {}, [] {});
    auto* desktop = dynamic_cast<DesktopTrayHost*>(&controller.tray());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->xembed() != nullptr; }, 10000));
    auto* host = dynamic_cast<SystemTrayHost*>(desktop->xembed());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(controller.shownIcon(), Icon::off);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRect area = host->trayIcon().geometry();
            return area.isValid() && area.width() > 4;
        },
        10000))
        << "the icon was not embedded";
    QTest::qWait(500); // let the tray paint it
    const QRect area = host->trayIcon().geometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    // The icon is read back from the screen, so the check covers what the tray really shows and
    // not just the pixmap handed to it. RGB32 has no alpha, which leaves plain opaque colours to
    // compare.
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    // The icon's strokes stand out from the tray's background, light or dark, by at least 3:1.
    const QColor background = shot.pixelColor(0, 0);
    int strokes = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            strokes += test::contrastRatio(shot.pixelColor(x, y), background) >= 3.0 ? 1 : 0;
    // An icon that was not painted, or is too close to the background, gives a count at or near
    // zero. For scale, 40 pixels is under a tenth of a 22 by 22 icon.
    EXPECT_GT(strokes, 40) << "on " << background.name().toStdString();
    if (!screenshotFolder().isEmpty()) {
        // Reaches 60 pixels to the left to show some of the panel beside the icon: a 24-pixel-wide
        // icon gives a 92-pixel-wide picture unless the screen's edge cuts it.
        const QRect around = area.adjusted(-60, -4, 8, 4).intersected(screen->geometry());
        // Affects just the file name. This test sets no palette, so the colours in the picture
        // come from the tray host and the icon.
        const bool dark = qEnvironmentVariable("NIMBREL_SCREENSHOT_APPEARANCE") == "dark";
        save(screen->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                 .toImage(),
             dark ? QStringLiteral("tray-embedded-dark") : QStringLiteral("tray-embedded"));
    }
}

} // namespace
} // namespace nimbrel
