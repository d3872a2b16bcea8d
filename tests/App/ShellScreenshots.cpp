// The shell's screenshots for docs/screenshots/: the quit confirmation with and without a
// profile name, and the profiles window with its menu open, taken from the real widgets on an X
// server by scripts/shell-screenshots. Skipped unless NIMBREL_SCREENSHOT_DIR names the folder.

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "Nimbrel/Shell/AppWindows.h"
#include "Nimbrel/Shell/MainMenu.h"
#include "Nimbrel/Shell/QuitController.h"

#include "tests/App/FakeAppUpdates.h"
#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/ScreenshotPalettes.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

class ShellScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
        // Skipping in SetUp keeps the test body from running, so the tests themselves need not
        // check the folder.
        if (m_folder.isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        m_appearance = test::applyScreenshotAppearance();
        // Creates missing parent folders too; a folder that is there already is fine.
        QDir().mkpath(m_folder);
    }

    QString path(const QString& scene) const {
        // Scene and appearance both go into the name, so a run with another appearance does not
        // overwrite these pictures.
        return QStringLiteral("%1/%2-%3.png").arg(m_folder, scene, m_appearance);
    }

    // What the X server shows of `area` of the screen.
    static QPixmap grab(const QRect& area) {
        // Window 0 is the whole screen, so the picture holds window frames and open menus as well,
        // which QWidget::grab() would leave out.
        return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                            area.height());
    }

    QString m_folder;
    QString m_appearance;
};

TEST_F(ShellScreenshots, QuitConfirmation) {
    const std::pair<QString, QString> scenes[] = {
        {QStringLiteral("quit-confirmation-profile"),
         QStringLiteral("Network conditioning (3G) will be turned off.")},
        {QStringLiteral("quit-confirmation"),
         QStringLiteral("Network conditioning will be turned off.")},
    };
    for (const auto& [scene, text] : scenes) {
        // Owned by the loop body, so the first box is gone before the second one is grabbed.
        std::unique_ptr<QMessageBox> box(MessageBoxQuitConfirmation::makeBox(text));
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        // Exposed does not yet mean fully painted with its frame; the pause gives the screen time
        // to show both.
        QTest::qWait(300);
        const QPixmap shot = grab(box->frameGeometry());
        ASSERT_TRUE(shot.save(path(scene))) << path(scene).toStdString();
    }
}

TEST_F(ShellScreenshots, ProfilesWindowWithItsMenuOpen) {
    test::EditorModels models;
    test::InMemoryUserDefaults windowDefaults;
    RecordingAlerts alerts;
    test::FakeAppUpdates updates;
    MainMenu menu([] {}, updates, [] {});
    ProfilesWindowController controller(models.editor,
                                        {&alerts, nullptr, nullptr, nullptr, &windowDefaults});
    installProfilesMenuBar(menu, controller);
    controller.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    test::processEvents();
    auto* bar = controller.window()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // The number is the menu's place in the bar, counted from 0.
    const std::pair<QString, int> scenes[] = {{QStringLiteral("profiles-menu-app"), 0},
                                              {QStringLiteral("profiles-menu-edit"), 2}};
    for (const auto& [scene, index] : scenes) {
        QAction* top = bar->actions().at(index);
        bar->setActiveAction(top);
        QMenu* open = top->menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(open));
        QTest::qWait(300);
        // The menu may reach past the window, so both rectangles, in screen coordinates, are
        // joined. The result is cut from its top left corner to at most 820 by 420: an area of
        // 1000 by 700 gives 820 by 420, one of 600 by 400 stays whole.
        const QRect area = controller.window()->frameGeometry().united(open->geometry());
        const QPixmap shot = grab(area.intersected(QRect(area.topLeft(), QSize(820, 420))));
        ASSERT_TRUE(shot.save(path(scene))) << path(scene).toStdString();
        // Closed, with a pause after it, so that this menu does not show in the next picture.
        open->close();
        QTest::qWait(100);
    }
}

} // namespace
} // namespace nimbrel
