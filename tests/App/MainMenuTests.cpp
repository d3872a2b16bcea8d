/*
 * Checks the application's menu bar and commands against a profiles window, a plain window and a
 * message box. The fixture builds one MainMenu from two counting callbacks and a fake updater, so
 * a test triggers an action or sends a key and then reads the counters. Shortcuts go through QTest
 * to a shown window, which has to be active first. The expected menu bar is written as a list of
 * entries and compared in one step.
 */
#include "Nimbrel/Shell/MainMenu.h"

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "Nimbrel/Shell/AppWindows.h"

#include "tests/App/FakeAppUpdates.h"
#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Entry = MainMenu::Entry;

class MainMenuTests : public ::testing::Test {
protected:
    // The callbacks capture `this` and count into the members, so a counter tells how often a
    // command reached its target.
    MainMenuTests() : menu([this] { ++settingsShown; }, updates, [this] { ++quits; }) {}

    static Entry item(const char* menu, const char* title, QKeySequence keys = {}) {
        return {QString::fromUtf8(menu), QString::fromUtf8(title), keys, false};
    }
    // A separator carries its menu's name but no title or keys; the last flag tells it from an
    // item.
    static Entry separator(const char* menu) { return {QString::fromUtf8(menu), {}, {}, true}; }

    test::FakeAppUpdates updates;
    int settingsShown = 0;
    int quits = 0;
    // Declared last: it is built from `updates` and from callbacks into the counters, so those
    // must exist before it and outlive it.
    MainMenu menu;
};

TEST_F(MainMenuTests, TheProfilesWindowsMenuBarHasTheTableInOrder) {
    test::EditorModels models;
    test::InMemoryUserDefaults windowDefaults;
    RecordingAlerts alerts;
    ProfilesWindowController controller(models.editor,
                                        {&alerts, nullptr, nullptr, nullptr, &windowDefaults});
    // Taken before the bar is installed, since the size check below needs the height without it.
    const QSize before = controller.window()->size();
    installProfilesMenuBar(menu, controller);
    auto* bar = controller.window()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    const auto ctrl = [](int key) { return QKeySequence(Qt::CTRL | key); };
    const auto ctrlShift = [](int key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };
    const std::vector<Entry> expected{
        item("Nimbrel", "About Nimbrel"),
        item("Nimbrel", "Check for Updates\u2026"),
        separator("Nimbrel"),
        item("Nimbrel", "Settings\u2026", ctrl(Qt::Key_Comma)),
        separator("Nimbrel"),
        item("Nimbrel", "Quit Nimbrel", ctrl(Qt::Key_Q)),
        item("File", "New Profile", ctrl(Qt::Key_N)),
        item("File", "Import Profiles\u2026", ctrlShift(Qt::Key_I)),
        item("File", "Export Profile\u2026", ctrlShift(Qt::Key_E)),
        item("Edit", "Undo", ctrl(Qt::Key_Z)),
        item("Edit", "Redo", ctrlShift(Qt::Key_Z)),
        separator("Edit"),
        item("Edit", "Cut", ctrl(Qt::Key_X)),
        item("Edit", "Copy", ctrl(Qt::Key_C)),
        item("Edit", "Paste", ctrl(Qt::Key_V)),
        item("Edit", "Select All", ctrl(Qt::Key_A)),
        separator("Edit"),
        item("Edit", "Duplicate", ctrl(Qt::Key_D)),
        item("Edit", "Delete"),
        item("Window", "Minimize", ctrl(Qt::Key_M)),
        item("Window", "Close", ctrl(Qt::Key_W)),
    };
    // Comparing whole lists catches a wrong order, shortcut or separator as well as a missing or
    // extra entry. File is the second menu and Import the second item in it, hence index 1 twice
    // in the last check.
    EXPECT_EQ(MainMenu::entries(*bar), expected);
    // The window grows by the bar, so the form keeps its room.
    EXPECT_EQ(controller.window()->size(), before + QSize(0, bar->sizeHint().height()));
    // The profile commands are the window's own, enabled and disabled by it.
    EXPECT_EQ(bar->actions().at(1)->menu()->actions().at(1), controller.importAction());
}

TEST_F(MainMenuTests, TheApplicationCommandsCallTheirTargets) {
    menu.settingsAction()->trigger();
    menu.checkForUpdatesAction()->trigger();
    menu.quitAction()->trigger();
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(updates.checkCount, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(MainMenuTests, TheApplicationShortcutsWorkInAnyWindow) {
    // A window without a menu bar of its own, as the settings or welcome window.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Another window"));
    auto* field = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // Qt matches a shortcut against the active window, so the test stops here if the window never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsShown, 1);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    // Also while a text field is being edited.
    field->setFocus();
    // Sent to the field itself: the empty text below shows that the key was taken as a shortcut
    // and not typed.
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window.isMinimized());
    // The shortcut before this minimized the window, so it is restored and awaited again before
    // the next key.
    window.showNormal();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainMenuTests, AlertsDoNotTakeTheWindowCommands) {
    // On the heap because WA_DeleteOnClose makes Qt delete the box after closing. open() returns
    // at once, where exec() would block the test.
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Has to be read while the box is open, as close() hands it over for deletion.
    EXPECT_FALSE(box->actions().contains(menu.closeAction()));
    box->close();
}

} // namespace
} // namespace nimbrel
