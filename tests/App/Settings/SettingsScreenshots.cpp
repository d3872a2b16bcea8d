// The settings window's screenshots for docs/screenshots/, taken from the real window on a real
// X server by scripts/settings-screenshots. Skipped unless NIMBREL_SCREENSHOT_DIR names the
// folder to write to.

#include "Nimbrel/Settings/SettingsWindowController.h"
#include "Nimbrel/Settings/ShortcutRecorderButton.h"

#include "tests/App/ScreenshotPalettes.h"
#include "tests/App/Settings/SettingsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>

namespace nimbrel {
namespace {

class SettingsScreenshots : public test::SettingsFixture {
protected:
    void SetUp() override {
        m_folder = qEnvironmentVariable("NIMBREL_SCREENSHOT_DIR");
        if (m_folder.isEmpty())
            GTEST_SKIP() << "NIMBREL_SCREENSHOT_DIR is not set";
        m_appearance = test::applyScreenshotAppearance();
        QDir().mkpath(m_folder);
    }

    // The window as the application makes it; only the hot keys, the helper and the log are
    // the tests' own. Alerts are real message boxes.
    SettingsWindowController& makeController() {
        SettingsWindowServices windowServices;
        windowServices.general.hotKey = &hotKey;
        windowServices.advanced.clock = clock;
        windowServices.advanced.readAppLog = [] { return QStringList(); };
        controller = std::make_unique<SettingsWindowController>(
            preferences, setup, updates, conditioning, profiles, maintenance, [] {}, [] {},
            windowServices);
        return *controller;
    }

    // Saves what the X server shows of the window, with any alert over it.
    void capture(const QString& scene) {
        settle();
        QTest::qWait(400);
        QWidget* window = controller->window();
        QRect area = window->frameGeometry();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                area = area.united(widget->frameGeometry());
        }
        area.adjust(-12, -12, 12, 12);
        const QPixmap shot =
            window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QString path =
            QStringLiteral("%1/settings-%2-%3.png").arg(m_folder, scene, m_appearance);
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
    }

    QString m_folder;
    QString m_appearance;
    std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsScreenshots, Capture) {
    const GlobalShortcut controlK = *GlobalShortcut::make(
        40, GlobalShortcut::Modifiers::control | GlobalShortcut::Modifiers::option);
    const GlobalShortcut controlA = *GlobalShortcut::make(0, GlobalShortcut::Modifiers::control);
    preferences.setToggleShortcut(controlK);
    hotKey.setShortcut(controlK);
    system.take(controlA);
    services.daemon = ServiceStatus::enabled;
    setup.refresh();
    (void)conditioning.refresh();
    helper.identityResult =
        HelperBuildIdentity{QStringLiteral("1.0"), QStringLiteral("1"), std::nullopt, std::nullopt};

    SettingsWindowController& made = makeController();
    made.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(made.window()));

    GeneralSettingsView* general = made.general();
    QTest::mouseClick(general->recorder(), Qt::LeftButton);
    ASSERT_TRUE(general->recorder()->isRecording());
    capture(QStringLiteral("general-recording"));

    // Control+A, which another application holds.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 8, 0, 0);
    QApplication::sendEvent(general->recorder(), &press);
    ASSERT_TRUE(general->refusedShortcut().has_value());
    capture(QStringLiteral("general-shortcut-unavailable"));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            box->buttons().front()->click();
    }
    settle();

    // The desktop declined the saved shortcut, its shortcut service failed to set it, or the
    // service has stopped: the row says so under the recorder.
    system.setAvailability(HotKeyAvailability::declined);
    capture(QStringLiteral("general-shortcut-declined"));
    system.setAvailability(HotKeyAvailability::failed);
    capture(QStringLiteral("general-shortcut-failed"));
    system.setAvailability(HotKeyAvailability::interrupted);
    capture(QStringLiteral("general-shortcut-interrupted"));
    // A session in which no application can set one (no portal with global shortcuts, and no
    // shortcut service of KWin's): the saved shortcut is kept for another session.
    system.setAvailability(HotKeyAvailability::unavailable);
    capture(QStringLiteral("general-shortcut-session-unavailable"));

    made.tabs()->setCurrentIndex(1);
    helper.identityGate.hold();
    made.advanced()->copyButton()->click();
    capture(QStringLiteral("advanced-collecting"));
    helper.identityGate.release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return made.advanced()->copyState() == AdvancedSettingsView::CopyState::copied; }));
    capture(QStringLiteral("advanced-copied"));
    made.window()->close();
}

} // namespace
} // namespace nimbrel
