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

// A desktop's dark palette (Qt has no dark mode of its own on X11).
QPalette darkPalette() {
    QPalette palette;
    const QColor window(44, 44, 46);
    const QColor text(236, 236, 236);
    const QColor disabledText(130, 130, 130);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 82));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 68));
    palette.setColor(QPalette::Mid, QColor(40, 40, 42));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

class ShellScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        m_appearance = qEnvironmentVariable("NIMBREL_SCREENSHOT_APPEARANCE", "light");
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(m_appearance == QLatin1String("dark") ? darkPalette()
                                                                       : lightPalette());
        QDir().mkpath(m_folder);
    }

    QString path(const QString& scene) const {
        return QStringLiteral("%1/%2-%3.png").arg(m_folder, scene, m_appearance);
    }

    // What the X server shows of `area` of the screen.
    static QPixmap grab(const QRect& area) {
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
        std::unique_ptr<QMessageBox> box(MessageBoxQuitConfirmation::makeBox(text));
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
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
    const std::pair<QString, int> scenes[] = {{QStringLiteral("profiles-menu-app"), 0},
                                              {QStringLiteral("profiles-menu-edit"), 2}};
    for (const auto& [scene, index] : scenes) {
        QAction* top = bar->actions().at(index);
        bar->setActiveAction(top);
        QMenu* open = top->menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(open));
        QTest::qWait(300);
        const QRect area = controller.window()->frameGeometry().united(open->geometry());
        const QPixmap shot = grab(area.intersected(QRect(area.topLeft(), QSize(820, 420))));
        ASSERT_TRUE(shot.save(path(scene))) << path(scene).toStdString();
        open->close();
        QTest::qWait(100);
    }
}

} // namespace
} // namespace nimbrel
