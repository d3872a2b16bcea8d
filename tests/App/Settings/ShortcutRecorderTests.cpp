/*
 * Checks the button that records a keyboard shortcut, from the click that starts it to the report,
 * cancel or beep that answers a key. The fixture puts the button in a real window beside a line
 * edit, over a fake of the system's hot keys, and collects reports and beeps. Many keys go
 * straight to the button as events with a native key code; a few go through Qt's own delivery,
 * where window shortcuts and focus changes can interfere. The global hot key must be suspended
 * only while a recording runs.
 */
#include "Nimbrel/Settings/ShortcutRecorderButton.h"

#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Platform/Desktop/HotKeys/FakeSystemHotKeys.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel {
namespace {

using Modifiers = GlobalShortcut::Modifiers;

// Takes the value out without checking it, so the pair must be one that make() accepts.
GlobalShortcut shortcut(std::int64_t keyCode, Modifiers modifiers) {
    return *GlobalShortcut::make(keyCode, modifiers);
}

// The window system's key code of a virtual key code in these tests (X11 key codes start at 8).
std::uint32_t native(std::int64_t keyCode) {
    return std::uint32_t(keyCode + 8);
}

// Virtual key codes of the keys these tests press.
namespace vk {
constexpr std::int64_t a = 0, q = 12, comma = 43, k = 40, tab = 48, space = 49, backspace = 51,
                       escape = 53, forwardDelete = 117, control = 59;
} // namespace vk

struct Press {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    // The virtual key code the layout gives for the key; none: a key the layout does not know.
    std::optional<std::int64_t> keyCode;
};

class ShortcutRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake learns the way back from native to virtual code for every key named in vk: 48
        // gives 40 for K.
        for (std::int64_t code : {vk::a, vk::q, vk::comma, vk::k, vk::tab, vk::space, vk::backspace,
                                  vk::escape, vk::forwardDelete, vk::control})
            system.setVirtualKeyCode(native(code), code);
        system.setKeyText(std::uint16_t(vk::k), QStringLiteral("k"));
        system.setKeyText(std::uint16_t(vk::a), QStringLiteral("a"));
        // The layout makes the window the parent of both widgets, so the window deletes them, not
        // the fixture.
        auto* layout = new QVBoxLayout(&window);
        button = new ShortcutRecorderButton(&hotKey, &announcer, &beeper);
        other = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(other);
        // The hot key's state is noted during the call, because its state after the press could
        // not tell whether it was resumed before or after the report.
        button->setOnChange([this](const std::optional<GlobalShortcut>& recorded) {
            reports.push_back(recorded);
            // What the receiver finds when the report arrives.
            hotKeyWasSuspendedAtReport = hotKey.isSuspended();
            hotKeyWasRegisteredAtReport = hotKey.isRegistered();
        });
        window.show();
        window.activateWindow();
        // Without an active window the button could not hold the focus, and losing the focus ends
        // a recording.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void press(const Press& key) {
        // 250 lies above all the native codes given to the fake (the highest is 117 + 8 = 125), so
        // it has no virtual code there.
        const std::uint32_t scanCode = key.keyCode ? native(*key.keyCode) : 250;
        QKeyEvent event(QEvent::KeyPress, key.qtKey, key.modifiers, scanCode, 0, 0);
        // Goes to the button directly and is handled before the call returns, whatever has the
        // focus.
        QApplication::sendEvent(button, &event);
    }

    void startRecording() {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(button->isRecording());
    }

    FakeSystemHotKeys system;
    GlobalHotKey hotKey{system};
    RecordingAnnouncer announcer;
    RecordingBeeper beeper;
    // Declared after the hot key, announcer and beeper, so it is destroyed before them, and the
    // button inside it does not outlive what it points to.
    QWidget window;
    ShortcutRecorderButton* button = nullptr;
    QLineEdit* other = nullptr;
    std::vector<std::optional<GlobalShortcut>> reports;
    // Both start at the opposite of what is expected, so a report that never comes cannot pass.
    bool hotKeyWasSuspendedAtReport = true;
    bool hotKeyWasRegisteredAtReport = false;
};

// One row of the table: the keys pressed in turn once recording has started, and what must have
// come of them at the end. The name becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct SequenceCase {
    const char* name;
    std::vector<Press> presses;
    std::vector<std::optional<GlobalShortcut>> reports;
    int beeps;
    bool stillRecording;
};

class ShortcutRecorderSequenceTest : public ShortcutRecorderTest,
                                     public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ShortcutRecorderSequenceTest, RecordsWhatTheKeysSay) {
    startRecording();
    for (const Press& key : GetParam().presses)
        press(key);
    EXPECT_EQ(reports, GetParam().reports);
    EXPECT_EQ(beeper.count, GetParam().beeps);
    // Recording, the checked state and the suspended hot key must change together, so one flag
    // answers for all three.
    EXPECT_EQ(button->isRecording(), GetParam().stillRecording);
    EXPECT_EQ(button->isChecked(), GetParam().stillRecording);
    EXPECT_EQ(hotKey.isSuspended(), GetParam().stillRecording);
}

const Qt::KeyboardModifiers none = Qt::NoModifier;
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;

// Qt's Alt and Meta are recorded as option and command. A letter or Tab without a modifier, or a
// letter with Shift alone, beeps and recording goes on. Traced: plain A beeps once and reports
// nothing, then Ctrl+K is reported and ends the recording, which makes one report, one beep and
// stillRecording false. Clearing is a report without a shortcut, {std::nullopt}; cancelling gives
// no report, {}.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutRecorderSequenceTest,
    ::testing::Values(
        SequenceCase{"ControlK",
                     {{Qt::Key_K, ctrl, vk::k}},
                     {shortcut(vk::k, Modifiers::control)},
                     0,
                     false},
        SequenceCase{
            "ShiftAloneBeepsAndGoesOn", {{Qt::Key_A, Qt::ShiftModifier, vk::a}}, {}, 1, true},
        SequenceCase{"PlainLetterBeepsThenControlLetterRecords",
                     {{Qt::Key_A, none, vk::a}, {Qt::Key_K, ctrl, vk::k}},
                     {shortcut(vk::k, Modifiers::control)},
                     1,
                     false},
        SequenceCase{"ShiftControlA",
                     {{Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier, vk::a}},
                     {shortcut(vk::a, Modifiers::control | Modifiers::shift)},
                     0,
                     false},
        SequenceCase{"ModifierKeysAloneAreIgnored",
                     {{Qt::Key_Control, ctrl, vk::control},
                      {Qt::Key_Shift, ctrl | Qt::ShiftModifier, std::nullopt},
                      {Qt::Key_Alt, Qt::AltModifier, std::nullopt},
                      {Qt::Key_Meta, Qt::MetaModifier, std::nullopt},
                      {Qt::Key_K, ctrl | Qt::AltModifier, vk::k}},
                     {shortcut(vk::k, Modifiers::control | Modifiers::option)},
                     0,
                     false},
        SequenceCase{
            "EscapeCancelsWithoutReport", {{Qt::Key_Escape, none, vk::escape}}, {}, 0, false},
        SequenceCase{
            "EscapeWithControlStillCancels", {{Qt::Key_Escape, ctrl, vk::escape}}, {}, 0, false},
        SequenceCase{"BackspaceClears",
                     {{Qt::Key_Backspace, none, vk::backspace}},
                     {std::nullopt},
                     0,
                     false},
        SequenceCase{
            "DeleteClears", {{Qt::Key_Delete, none, vk::forwardDelete}}, {std::nullopt}, 0, false},
        SequenceCase{"TabAloneBeepsAndKeepsRecording", {{Qt::Key_Tab, none, vk::tab}}, {}, 1, true},
        SequenceCase{"ControlTabIsRecorded",
                     {{Qt::Key_Tab, ctrl, vk::tab}},
                     {shortcut(vk::tab, Modifiers::control)},
                     0,
                     false},
        SequenceCase{"ControlQIsRecorded",
                     {{Qt::Key_Q, ctrl, vk::q}},
                     {shortcut(vk::q, Modifiers::control)},
                     0,
                     false},
        SequenceCase{"ControlCommaIsRecorded",
                     {{Qt::Key_Comma, ctrl, vk::comma}},
                     {shortcut(vk::comma, Modifiers::control)},
                     0,
                     false},
        SequenceCase{"SuperSpaceIsCommandSpace",
                     {{Qt::Key_Space, Qt::MetaModifier, vk::space}},
                     {shortcut(vk::space, Modifiers::command)},
                     0,
                     false},
        SequenceCase{"KeypadFlagIsIgnored",
                     {{Qt::Key_K, ctrl | Qt::KeypadModifier, vk::k}},
                     {shortcut(vk::k, Modifiers::control)},
                     0,
                     false},
        SequenceCase{"UnknownKeyBeepsAndGoesOn", {{Qt::Key_F35, ctrl, std::nullopt}}, {}, 1, true}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(ShortcutRecorderTest, KeysAreLeftAloneWhileNotRecording) {
    press({Qt::Key_K, ctrl, vk::k});
    press({Qt::Key_Backspace, none, vk::backspace});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(beeper.count, 0);
    EXPECT_FALSE(button->isRecording());
}

TEST_F(ShortcutRecorderTest, RecordingPausesTheHotKeyAndResumesItBeforeReporting) {
    // The hot key must be registered first, or the pause and the resumption would leave no trace
    // in isRegistered().
    hotKey.setShortcut(shortcut(vk::space, Modifiers::option));
    ASSERT_TRUE(hotKey.isRegistered());

    startRecording();
    EXPECT_TRUE(hotKey.isSuspended());
    EXPECT_FALSE(hotKey.isRegistered());
    // The current shortcut pressed now is recorded, not delivered as a hot key.
    press({Qt::Key_Space, Qt::AltModifier, vk::space});

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front(), shortcut(vk::space, Modifiers::option));
    EXPECT_FALSE(hotKeyWasSuspendedAtReport);
    EXPECT_TRUE(hotKeyWasRegisteredAtReport);
    // The button keeps showing its own shortcut until it is given the saved one.
    EXPECT_EQ(button->shortcut(), std::nullopt);
}

TEST_F(ShortcutRecorderTest, ClickingAgainStopsWithoutReport) {
    hotKey.setShortcut(shortcut(vk::k, Modifiers::control));
    startRecording();
    // The second click turns recording off; the hot key set above must be registered again by
    // then.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ShortcutRecorderTest, LosingTheFocusStopsRecording) {
    hotKey.setShortcut(shortcut(vk::k, Modifiers::control));
    startRecording();
    // Checked first, because moving the focus away from a button that never had it would prove
    // nothing.
    ASSERT_TRUE(button->hasFocus());

    other->setFocus(Qt::MouseFocusReason);

    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(hotKey.isSuspended());
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ShortcutRecorderTest, HidingStopsRecording) {
    hotKey.setShortcut(shortcut(vk::k, Modifiers::control));
    startRecording();

    window.hide();

    EXPECT_FALSE(button->isRecording());
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ShortcutRecorderTest, StoppingGivesUpTheFocus) {
    startRecording();
    press({Qt::Key_Escape, none, vk::escape});
    // focusWidget() is the child that has the focus or would get it when the window becomes active
    // again, so this asks more than hasFocus() being false.
    EXPECT_NE(window.focusWidget(), button);
}

TEST_F(ShortcutRecorderTest, DestroyedWhileRecordingLeavesTheHotKeyRunning) {
    hotKey.setShortcut(shortcut(vk::k, Modifiers::control));
    startRecording();
    // Deleting a child takes it out of its parent, so the window does not delete it a second time.
    delete button;
    button = nullptr;
    EXPECT_FALSE(hotKey.isSuspended());
    EXPECT_TRUE(hotKey.isRegistered());
}

TEST_F(ShortcutRecorderTest, WindowShortcutsYieldWhileRecording) {
    int quits = 0;
    auto* quit = new QAction(&window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });

    // Not recording: the window's shortcut works.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);

    startRecording();
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, ctrl, native(vk::q), 0, 0);
    // Qt sends this event before it tries shortcuts; accepting it makes the key an ordinary press.
    // It starts out ignored, so the accepted state checked below has to come from handling it.
    override.ignore();
    QApplication::sendEvent(button, &override);
    EXPECT_TRUE(override.isAccepted());
    // Through Qt's own key delivery: the shortcut does not fire and the key reaches the button.
    QTest::keyClick(button, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(ShortcutRecorderTest, TabDoesNotMoveTheFocusWhileRecording) {
    startRecording();
    // On a plain Tab Qt would hand the focus on to the line edit, and losing the focus would end
    // the recording, so both are checked.
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_TRUE(button->isRecording());
}

TEST_F(ShortcutRecorderTest, TitlesAndAccessibleValues) {
    EXPECT_EQ(button->text(), QStringLiteral("Record Shortcut"));
    EXPECT_EQ(button->accessibleValue(), QStringLiteral("None"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Keyboard shortcut"));

    // The title and the accessible value are worded apart: plus signs on the button, words alone
    // for assistive tools.
    button->setShortcut(shortcut(vk::k, Modifiers::control | Modifiers::shift));
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl+Shift+K"));
    EXPECT_EQ(button->accessibleValue(), QStringLiteral("Control Shift K"));

    startRecording();
    EXPECT_EQ(button->text(), QStringLiteral("Press keys\u2026"));
    EXPECT_EQ(button->accessibleValue(), QStringLiteral("Recording"));
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements.front().text,
              QStringLiteral(
                  "Press the keys. Press Escape to cancel, or Delete to remove the shortcut."));
    EXPECT_EQ(announcer.announcements.front().priority, AnnouncementPriority::high);

    press({Qt::Key_Escape, none, vk::escape});
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl+Shift+K"));
}

TEST_F(ShortcutRecorderTest, NeverNarrowerThan120) {
    button->setShortcut(shortcut(vk::k, Modifiers::control));
    EXPECT_GE(button->sizeHint().width(), 120);
    EXPECT_GE(button->minimumSizeHint().width(), 120);
    // Lays the window out anew, so that the last check sees the width the button really got and
    // not only the one it asked for.
    window.adjustSize();
    EXPECT_GE(button->width(), 120);
}

} // namespace
} // namespace nimbrel
