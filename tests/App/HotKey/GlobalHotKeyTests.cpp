/*
 * Tests how a hot key follows its shortcut through a fake desktop that records registrations and
 * lets a test send presses, refusals, late answers and changes back. Setting a shortcut registers
 * it, suspending ends the registration but keeps the shortcut, and resuming registers it again.
 * Each registration has its own reference, by which later answers and changes are matched, so news
 * of an ended one is ignored. The later tests cover the desktop's availability, the cleanup on
 * destruction and the text a keyboard layout gives for a key.
 */
#include "Nimbrel/HotKey/GlobalHotKey.h"

#include "Platform/Desktop/HotKeys/FakeSystemHotKeys.h"
#include "Platform/Log.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Modifiers = GlobalShortcut::Modifiers;

// Unwraps the result of make without a check, so callers must pass modifiers that make accepts;
// Shift alone, for instance, does not form a shortcut. The key code's range is not checked there,
// which the range test below relies on to build shortcuts with 1 << 32 and -1.
GlobalShortcut shortcut(std::int64_t keyCode, Modifiers modifiers) {
    return *GlobalShortcut::make(keyCode, modifiers);
}

const GlobalShortcut controlOptionK = shortcut(40, Modifiers::control | Modifiers::option);
const GlobalShortcut commandSpace = shortcut(49, Modifiers::command);

// Keeps just the errors of the app category, so notices and messages from other parts of the
// program do not disturb the exact comparisons in the tests.
std::vector<QString> errorMessages(const LogCapture& log) {
    std::vector<QString> messages;
    for (const LogEntry& entry : log.entries()) {
        if (entry.category == u"app"_qs && entry.level == LogLevel::error)
            messages.push_back(entry.message);
    }
    return messages;
}

class GlobalHotKeyTest : public ::testing::Test {
protected:
    // Declared before the hot key and so destroyed after it: the hot key ends its registration and
    // removes its handler through this object when it is destroyed.
    FakeSystemHotKeys system;
    GlobalHotKey hotKey{system};
    int presses = 0;

    void SetUp() override {
        hotKey.setOnPress([this] { ++presses; });
    }
};

TEST_F(GlobalHotKeyTest, RegisterWithoutShortcutSucceedsAndInstallsNothing) {
    // True means that nothing was refused, not that a key is active. With no shortcut there is
    // nothing to register, and the desktop is not called at all.
    EXPECT_TRUE(hotKey.registerHotKey());
    EXPECT_EQ(system.installedHandlers(), 0);
    EXPECT_EQ(system.registerCalls(), 0);
    EXPECT_FALSE(hotKey.isRegistered());
}

TEST_F(GlobalHotKeyTest, SetShortcutRegistersTheKeyWithTheApplicationsId) {
    hotKey.setShortcut(controlOptionK);

    ASSERT_EQ(system.registrations().size(), 1u);
    const auto& registration = system.registrations().front();
    EXPECT_EQ(registration.keyCode, 40u);
    EXPECT_EQ(registration.modifiers, HotKeyModifier::control | HotKeyModifier::option);
    EXPECT_EQ(registration.id, (HotKeyId{fourCharCode("NBHK"), 1}));
    // The four letters are packed with the first in the highest byte: N is 0x4E, B 0x42, H 0x48
    // and K 0x4B, giving 0x4E42484B. Incoming events are recognized by this value.
    EXPECT_EQ(registration.id.signature, 0x4E42484Bu);
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.shortcut(), controlOptionK);
}

struct ModifierCase {
    Modifiers modifiers;
    std::uint32_t bits;
};

class GlobalHotKeyModifierTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(GlobalHotKeyModifierTest, TranslatesEachModifier) {
    // The bits of a combination are those of its parts joined: 0x100, 0x200, 0x800 and 0x1000 make
    // 0x1B00 for all four, and no modifiers give 0.
    EXPECT_EQ(GlobalHotKey::systemModifiers(GetParam().modifiers), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, GlobalHotKeyModifierTest,
                         ::testing::Values(ModifierCase{Modifiers::command, 0x100},
                                           ModifierCase{Modifiers::shift, 0x200},
                                           ModifierCase{Modifiers::option, 0x800},
                                           ModifierCase{Modifiers::control, 0x1000},
                                           ModifierCase{Modifiers::all, 0x1B00},
                                           ModifierCase{Modifiers{}, 0}));

TEST_F(GlobalHotKeyTest, HandlerIsInstalledOnceForManyRegistrations) {
    hotKey.setShortcut(controlOptionK);
    hotKey.setShortcut(commandSpace);
    hotKey.suspend();
    hotKey.resume();
    EXPECT_EQ(system.installedHandlers(), 1);
    // Two calls to setShortcut and one resume make three registrations; suspend adds none. The
    // handler stays installed through all of them, as a second one would report each press twice.
    EXPECT_EQ(system.registerCalls(), 3);
}

TEST_F(GlobalHotKeyTest, SettingTheSameShortcutTwiceKeepsOneRegistration) {
    hotKey.setShortcut(controlOptionK);
    // A copy of the reference, needed because the registration it came from is gone after the next
    // call.
    const auto first = system.registrations().front().ref;
    hotKey.setShortcut(controlOptionK);

    ASSERT_EQ(system.registrations().size(), 1u);
    // The same shortcut is registered anew and not skipped: the reference changes and the calls
    // rise to two, while the old registration ends, so one press cannot count twice.
    EXPECT_NE(system.registrations().front().ref, first);
    EXPECT_EQ(system.registerCalls(), 2);
}

TEST_F(GlobalHotKeyTest, SettingNoShortcutUnregisters) {
    hotKey.setShortcut(controlOptionK);
    hotKey.setShortcut(std::nullopt);

    EXPECT_TRUE(system.registrations().empty());
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
}

TEST_F(GlobalHotKeyTest, PressOfTheRegisteredKeyCallsOnPressOnce) {
    hotKey.setShortcut(controlOptionK);
    // The press is sent by the reference of the live registration, so it takes the same way
    // through the installed handler as a press from the desktop.
    EXPECT_EQ(system.press(system.registrations().front().ref), HotKeyEventResult::handled);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalHotKeyTest, EventsThatAreNotOursAreNotHandled) {
    hotKey.setShortcut(controlOptionK);
    // The number matches but the signature does not, and the event after it has no id at all. Both
    // must be reported as not handled, and neither may count as a press.
    EXPECT_EQ(system.deliver(HotKeyEvent{HotKeyId{fourCharCode("XXHK"), 1}}),
              HotKeyEventResult::notHandled);
    EXPECT_EQ(system.deliver(HotKeyEvent{std::nullopt}), HotKeyEventResult::notHandled);
    EXPECT_EQ(presses, 0);
}

TEST_F(GlobalHotKeyTest, OnlyTheSignatureOfAnEventIsCompared) {
    hotKey.setShortcut(controlOptionK);
    // Number 7 was not registered by anyone here, yet the event counts as a press, since the
    // signature matches.
    EXPECT_EQ(system.deliver(HotKeyEvent{HotKeyId{fourCharCode("NBHK"), 7}}),
              HotKeyEventResult::handled);
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalHotKeyTest, PressWithoutOnPressIsStillHandled) {
    // Clears the callback that SetUp installed. The event still belongs to this hot key, so it is
    // reported as handled, and the missing callback must not be called.
    hotKey.setOnPress(nullptr);
    hotKey.setShortcut(controlOptionK);
    EXPECT_EQ(system.press(system.registrations().front().ref), HotKeyEventResult::handled);
}

TEST_F(GlobalHotKeyTest, RefusedShortcutIsLoggedWithTheStatusAndDropped) {
    hotKey.setShortcut(commandSpace);
    // The refusal is set after the first shortcut is in place, so it meets the change to the
    // second one. The old shortcut does not come back: its registration has already ended by then,
    // which leaves none.
    system.refuseWith(10);
    LogCapture log;

    hotKey.setShortcut(controlOptionK);

    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_TRUE(system.registrations().empty()); // the earlier one ended first
    EXPECT_EQ(errorMessages(log),
              std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed (status 10): Refused "
                  u"by the test"_qs});
}

TEST_F(GlobalHotKeyTest, RegisterRefusedKeepsThePreviousRegistration) {
    hotKey.setShortcut(commandSpace);
    const auto ref = system.registrations().front().ref;
    system.refuseWith(HotKeyStatus::unavailable);

    // Unlike a refused setShortcut, a refused call to registerHotKey leaves things as they were:
    // it returns false, and the reference shows that the earlier registration is still the same
    // one.
    EXPECT_FALSE(hotKey.registerHotKey());
    EXPECT_TRUE(hotKey.isRegistered());
    ASSERT_EQ(system.registrations().size(), 1u);
    EXPECT_EQ(system.registrations().front().ref, ref);
}

TEST_F(GlobalHotKeyTest, SuspendUnregistersAndKeepsTheShortcut) {
    hotKey.setShortcut(controlOptionK);
    hotKey.suspend();

    EXPECT_TRUE(hotKey.isSuspended());
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_TRUE(system.registrations().empty());
    // The shortcut has to outlast the pause, because resume registers from it.
    EXPECT_EQ(hotKey.shortcut(), controlOptionK);
}

TEST_F(GlobalHotKeyTest, ShortcutSetWhileSuspendedIsRegisteredOnResume) {
    hotKey.suspend();
    hotKey.setShortcut(commandSpace);
    // While suspended, a new shortcut is stored without reaching the desktop. Otherwise it could
    // fire during the pause.
    EXPECT_TRUE(system.registrations().empty());
    EXPECT_EQ(hotKey.shortcut(), commandSpace);

    hotKey.resume();

    EXPECT_FALSE(hotKey.isSuspended());
    ASSERT_EQ(system.registrations().size(), 1u);
    EXPECT_EQ(system.registrations().front().keyCode, 49u);
    EXPECT_EQ(system.registrations().front().modifiers, HotKeyModifier::command);
}

TEST_F(GlobalHotKeyTest, ResumeWhileRegisteredRegistersNothingMore) {
    hotKey.setShortcut(controlOptionK);
    hotKey.resume();
    // Resume does nothing when there was no suspend before it. Registering again would end the
    // live registration for no gain.
    EXPECT_EQ(system.registerCalls(), 1);
    EXPECT_EQ(system.registrations().size(), 1u);
}

TEST_F(GlobalHotKeyTest, ResumeWithARefusedShortcutLogsTwiceAndDropsIt) {
    hotKey.setShortcut(controlOptionK);
    hotKey.suspend();
    system.refuseWith(10);
    LogCapture log;

    // Two errors are expected in this order: the registration reports why it was refused, then
    // resume reports that the shortcut could not be restored. The pause ends all the same, so a
    // shortcut set afterwards is registered at once.
    hotKey.resume();

    EXPECT_EQ(errorMessages(log),
              (std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed (status 10): Refused "
                  u"by the test"_qs,
                  u"Couldn\u2019t restore the keyboard shortcut"_qs}));
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    EXPECT_FALSE(hotKey.isSuspended());
}

TEST_F(GlobalHotKeyTest, KeyCodesOutsideTheRegistrableRangeAreNeverHandedOn) {
    LogCapture log;
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The
    // result, 4294967296, is one more than 32 bits can hold; cut down to 32 bits it would turn
    // into key code 0, a different key. It is therefore refused before the desktop is called.
    hotKey.setShortcut(shortcut(std::int64_t(1) << 32, Modifiers::control));
    EXPECT_EQ(system.registerCalls(), 0);
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    EXPECT_EQ(errorMessages(log),
              std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed (status -2): Key "
                  u"code 4294967296 is out of range"_qs});

    // A negative code would become a large positive one when made unsigned, so it is refused in
    // the same way and the count of calls stays at zero.
    hotKey.setShortcut(shortcut(-1, Modifiers::control));
    EXPECT_EQ(system.registerCalls(), 0);
}

TEST_F(GlobalHotKeyTest, AvailabilityFollowsTheDesktopAndEachChangeIsSignalled) {
    QSignalSpy changes(&hotKey, &GlobalHotKey::availabilityChanged);
    system.setAvailability(HotKeyAvailability::checking);
    EXPECT_EQ(hotKey.availability(), HotKeyAvailability::checking);
    // Accepted while the desktop is asked.
    hotKey.setShortcut(controlOptionK);
    system.setAvailability(HotKeyAvailability::available);

    EXPECT_EQ(hotKey.availability(), HotKeyAvailability::available);
    // One change to checking and one to available. The registration made in between survives the
    // second change without being made again by the test.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.shortcut(), controlOptionK);
}

TEST_F(GlobalHotKeyTest, ASessionThatTurnsOutToAllowNoShortcutDropsTheAcceptedOne) {
    system.setAvailability(HotKeyAvailability::checking);
    hotKey.setShortcut(controlOptionK);
    ASSERT_TRUE(hotKey.isRegistered());
    // Created after the change to checking, so that the spy counts the change to unavailable
    // alone.
    QSignalSpy changes(&hotKey, &GlobalHotKey::availabilityChanged);
    LogCapture log;

    system.setAvailability(HotKeyAvailability::unavailable, u"No portal here"_qs);

    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(hotKey.availability(), HotKeyAvailability::unavailable);
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_TRUE(system.registrations().empty());
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    // This message has no status number, unlike a refused registration: the reason comes from the
    // availability change and not from an answer to a request.
    EXPECT_EQ(errorMessages(log),
              std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed: No portal here"_qs});

    // Nothing to restore after a recording, so nothing more is logged.
    hotKey.suspend();
    hotKey.resume();
    EXPECT_EQ(errorMessages(log).size(), 1u);
}

TEST_F(GlobalHotKeyTest, OnlyTheSavedShortcutAtTheStartGoesByTheDesktopsRecord) {
    hotKey.restoreShortcut(controlOptionK);
    ASSERT_EQ(system.registrations().size(), 1u);
    // The saved mark tells the desktop's layer that this shortcut was restored and not just
    // chosen, so the desktop's own record of it may count for more.
    EXPECT_TRUE(system.registrations().front().saved);
    EXPECT_EQ(hotKey.shortcut(), controlOptionK);

    // A recorded shortcut, and the saved one after a recording, are the user's choice here.
    hotKey.setShortcut(commandSpace);
    ASSERT_EQ(system.registrations().size(), 1u);
    EXPECT_FALSE(system.registrations().front().saved);
    hotKey.suspend();
    hotKey.resume();
    ASSERT_EQ(system.registrations().size(), 1u);
    EXPECT_FALSE(system.registrations().front().saved);

    // Paused: registered when the pause ends, as chosen here.
    hotKey.suspend();
    // Restoring while suspended just stores the shortcut. The saved mark does not survive the
    // wait: the registration made by resume has it unset.
    hotKey.restoreShortcut(controlOptionK);
    EXPECT_TRUE(system.registrations().empty());
    hotKey.resume();
    ASSERT_EQ(system.registrations().size(), 1u);
    EXPECT_FALSE(system.registrations().front().saved);
}

TEST_F(GlobalHotKeyTest, ADesktopThatAnswersLaterConfirmsOrRefusesTheRegistration) {
    std::vector<GlobalShortcut> confirmed;
    std::vector<GlobalShortcut> refused;
    QObject::connect(&hotKey, &GlobalHotKey::shortcutConfirmed,
                     [&confirmed](const GlobalShortcut& s) { confirmed.push_back(s); });
    QObject::connect(&hotKey, &GlobalHotKey::shortcutRefused,
                     [&refused](const GlobalShortcut& s) { refused.push_back(s); });
    hotKey.setShortcut(controlOptionK);
    const auto first = system.registrations().front().ref;
    // An answer without a refusal is a confirmation. The shortcut already counted as registered
    // before it came, so the signal is the only thing that is new.
    system.answer(first, std::nullopt);
    EXPECT_EQ(confirmed, std::vector{controlOptionK});
    EXPECT_TRUE(hotKey.isRegistered());

    hotKey.setShortcut(commandSpace);
    const auto second = system.registrations().front().ref;
    LogCapture log;
    // An answer about a registration that has ended is not about the shortcut.
    system.answer(first, SystemHotKeys::Refusal{HotKeyStatus::taken, u"Late"_qs});
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(hotKey.shortcut(), commandSpace);

    system.answer(second, SystemHotKeys::Refusal{HotKeyStatus::taken, u"Held by another"_qs});
    // The refusal names the shortcut it is about, since the hot key has dropped it by now and
    // could no longer be asked. The error is logged with the status, here -4 for a taken key.
    EXPECT_EQ(refused, std::vector{commandSpace});
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_EQ(errorMessages(log),
              std::vector<QString>{u"Registering the toggle shortcut with the desktop failed "
                                   u"(status -4): Held by another"_qs});
    // Still the first confirmation: the second shortcut was accepted at first but refused before
    // any confirmation arrived.
    EXPECT_EQ(confirmed.size(), 1u);
}

struct DesktopChangeCase {
    // Becomes part of the test's name, for which GoogleTest wants letters and digits without
    // spaces.
    const char* name;
    // Keys and text together tell three cases apart: keys that are given, neither keys nor text
    // when the shortcut was removed, and text without keys when the desktop's choice has no key
    // code here.
    HotKeyChange change;
    // Expected: the shortcut afterwards, whether it was adopted (signalled), and whether it was
    // registered again (set back in the desktop).
    std::optional<GlobalShortcut> shortcut;
    bool adopted;
    bool registeredAgain;
    bool logsAnError;
};

// Uses WithParamInterface and not TestWithParam because the fixture already derives from Test, and
// a second Test base would make the class ambiguous.
class DesktopChangeTest : public GlobalHotKeyTest,
                          public ::testing::WithParamInterface<DesktopChangeCase> {};

TEST_P(DesktopChangeTest, AChangeInTheDesktopsSettingsIsAdoptedWhenAShortcutCanHaveIt) {
    const DesktopChangeCase& c = GetParam();
    hotKey.setShortcut(controlOptionK);
    const auto ref = system.registrations().front().ref;
    QSignalSpy changed(&hotKey, &GlobalHotKey::desktopChangedShortcut);
    LogCapture log;

    system.change(ref, c.change);

    EXPECT_EQ(hotKey.shortcut(), c.shortcut);
    EXPECT_EQ(changed.count(), c.adopted ? 1 : 0);
    // The first call is the setShortcut above. An adopted change adds none, since the desktop
    // already holds the new keys; a change that cannot be adopted adds one, to put
    // Control+Option+K back.
    EXPECT_EQ(system.registerCalls(), c.registeredAgain ? 2 : 1);
    EXPECT_EQ(hotKey.isRegistered(), c.shortcut.has_value());
    // A removed shortcut leaves no registration. In the other cases there is exactly one, also
    // after the shortcut was put back, so the rejected registration is not left beside the new
    // one.
    EXPECT_EQ(system.registrations().size(), c.shortcut ? 1u : 0u);
    EXPECT_EQ(errorMessages(log).size(), c.logsAnError ? 1u : 0u);
    if (c.registeredAgain) {
        ASSERT_EQ(system.registrations().size(), 1u);
        EXPECT_EQ(system.registrations().front().keyCode, 40u);
        EXPECT_EQ(system.registrations().front().modifiers,
                  HotKeyModifier::control | HotKeyModifier::option);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopChangeTest,
    ::testing::Values(
        DesktopChangeCase{
            "OtherKeys",
            {HotKeyKeys{11, HotKeyModifier::command | HotKeyModifier::shift}, u"Meta+Shift+B"_qs},
            shortcut(11, Modifiers::command | Modifiers::shift),
            true,
            false,
            false},
        DesktopChangeCase{"Removed", {}, std::nullopt, true, false, false},
        // Keys without Control, Alt or Super would fire while the user types.
        DesktopChangeCase{"ShiftOnly",
                          {HotKeyKeys{96, HotKeyModifier::shift}, u"Shift+F5"_qs},
                          controlOptionK,
                          false,
                          true,
                          true},
        // A key that has no virtual key code.
        DesktopChangeCase{
            "NoSuchKey", {std::nullopt, u"Meta+Print"_qs}, controlOptionK, false, true, true}),
    [](const ::testing::TestParamInfo<DesktopChangeCase>& info) { return info.param.name; });

TEST_F(GlobalHotKeyTest, AChangeOfAnEndedRegistrationIsIgnored) {
    hotKey.setShortcut(controlOptionK);
    const auto first = system.registrations().front().ref;
    hotKey.setShortcut(commandSpace);
    QSignalSpy changed(&hotKey, &GlobalHotKey::desktopChangedShortcut);
    // An empty change means that the shortcut was removed. If the reference were not compared,
    // this would clear the second shortcut, which the user has just set.
    system.change(first, HotKeyChange{});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(hotKey.shortcut(), commandSpace);
}

class RefusedByTheDesktopTest : public GlobalHotKeyTest,
                                public ::testing::WithParamInterface<HotKeyAvailability> {};

TEST_P(RefusedByTheDesktopTest, KeepsTheShortcutAndItsNextRegistrationAsksAgain) {
    hotKey.setShortcut(controlOptionK);
    ASSERT_TRUE(hotKey.isRegistered());
    QSignalSpy changes(&hotKey, &GlobalHotKey::availabilityChanged);
    LogCapture log;

    // The shortcut is already registered when the refusal arrives as a change of availability, and
    // not as an answer about one registration.
    system.setAvailability(GetParam(), u"Refused by the portal"_qs);

    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(hotKey.availability(), GetParam());
    // Kept, unlike in a session that allows none; the desktop's layer has logged why.
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.shortcut(), controlOptionK);
    EXPECT_EQ(system.registrations().size(), 1u);
    EXPECT_TRUE(errorMessages(log).empty());

    // A recording pauses and resumes the hot key: registered again, which asks the desktop.
    hotKey.suspend();
    hotKey.resume();
    EXPECT_EQ(system.registerCalls(), 2);
    EXPECT_TRUE(hotKey.isRegistered());
    // The new registration makes the desktop available again, which is the second signalled
    // change. Had the shortcut been dropped at the refusal, resume would have had nothing to ask
    // with.
    EXPECT_EQ(hotKey.availability(), HotKeyAvailability::available);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(errorMessages(log).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedByTheDesktopTest,
                         ::testing::Values(HotKeyAvailability::declined,
                                           HotKeyAvailability::failed),
                         [](const ::testing::TestParamInfo<HotKeyAvailability>& info) {
                             return info.param == HotKeyAvailability::declined ? "Declined"
                                                                               : "Failed";
                         });

TEST(GlobalHotKeyLifetimeTest, ADestroyedHotKeyHearsNoMoreOfTheDesktop) {
    FakeSystemHotKeys system;
    system.setAvailability(HotKeyAvailability::checking);
    {
        // The inner block ends the hot key's life while the fake desktop lives on, so the desktop
        // can still call whatever was left connected to it.
        GlobalHotKey hotKey(system);
        hotKey.setShortcut(controlOptionK);
    }
    // Would reach the destroyed hot key if its handler were left behind.
    system.setAvailability(HotKeyAvailability::unavailable, u"No portal here"_qs);
    EXPECT_TRUE(system.registrations().empty());
}

TEST(GlobalHotKeyLifetimeTest, DestroyedHotKeyLeavesNoRegistrationOrHandler) {
    FakeSystemHotKeys system;
    int presses = 0;
    {
        GlobalHotKey hotKey(system);
        hotKey.setOnPress([&presses] { ++presses; });
        hotKey.setShortcut(controlOptionK);
    }
    EXPECT_TRUE(system.registrations().empty());
    EXPECT_EQ(system.installedHandlers(), 0);
    // The event has the application's own id, so it would be handled if the handler were still
    // installed. The counter lives outside the block, so that it can be read after the hot key is
    // gone.
    EXPECT_EQ(system.deliver(HotKeyEvent{GlobalHotKey::hotKeyId}), HotKeyEventResult::notHandled);
    EXPECT_EQ(presses, 0);
}

struct LayoutTextCase {
    const char* name;
    // What the fake layout gives for the key; no value means that the layout has no text for it,
    // which differs from an empty text.
    std::optional<QString> layoutText;
    std::optional<QString> expected;
};

class LayoutCharacterTest : public ::testing::TestWithParam<LayoutTextCase> {};

// Text counts as visible when at least one character in it is, and is then returned whole: the
// padded letter keeps its space and tab. Text made up of spaces, control characters or invisible
// ones gives no value, so a shortcut is not shown with a blank in place of its key.
TEST_P(LayoutCharacterTest, KeepsVisibleTextUntrimmed) {
    FakeSystemHotKeys system;
    GlobalHotKey hotKey(system);
    system.setKeyText(0, GetParam().layoutText);
    EXPECT_EQ(hotKey.layoutCharacter(0), GetParam().expected);
}

// Two cases need more than a test for white space on single QChars. The zero-width space is a
// format character and not white space, and U+1D11E takes two UTF-16 units, which have to be
// judged together as one symbol.
INSTANTIATE_TEST_SUITE_P(
    Texts, LayoutCharacterTest,
    ::testing::Values(LayoutTextCase{"Letter", u"a"_qs, u"a"_qs},
                      LayoutTextCase{"NoText", std::nullopt, std::nullopt},
                      LayoutTextCase{"Empty", u""_qs, std::nullopt},
                      LayoutTextCase{"Space", u" "_qs, std::nullopt},
                      LayoutTextCase{"Return", u"\r"_qs, std::nullopt},
                      LayoutTextCase{"EscapeAndNewline", u"\x1b\n"_qs, std::nullopt},
                      LayoutTextCase{"NoBreakSpace", u"\u00A0"_qs, std::nullopt},
                      LayoutTextCase{"ZeroWidthSpace", u"\u200B"_qs, std::nullopt},
                      LayoutTextCase{"PaddedLetter", u" \u00E9\t"_qs, u" \u00E9\t"_qs},
                      LayoutTextCase{"AstralSymbol", u"\U0001D11E"_qs, u"\U0001D11E"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutCharacterRangeTest, KeyCodesOutsideTheTranslatableRangeAreNeverTranslated) {
    FakeSystemHotKeys system;
    GlobalHotKey hotKey(system);
    // Key 0 gets a text on purpose: 65536 cut down to 16 bits is 0, so a missing range check would
    // return this letter and not an empty result.
    system.setKeyText(0, u"a"_qs);
    EXPECT_EQ(hotKey.layoutCharacter(65536), std::nullopt);
    EXPECT_EQ(hotKey.layoutCharacter(-1), std::nullopt);
    // The highest code that fits into 16 bits does reach the layout. It has no text there, so the
    // result is empty as well, and only the list of translated keys shows the difference from the
    // two codes refused before it.
    EXPECT_EQ(hotKey.layoutCharacter(65535), std::nullopt);
    EXPECT_EQ(system.translatedKeys(), std::vector<std::uint16_t>{65535});
}

TEST(LayoutCharacterDisplayTest, ShortcutTextsUseTheLayoutsCharacter) {
    FakeSystemHotKeys system;
    GlobalHotKey hotKey(system);
    system.setKeyText(16, u"z"_qs); // the Y key on a German layout
    const auto lookup = [&hotKey](std::int64_t keyCode) { return hotKey.layoutCharacter(keyCode); };
    // The layout's small z is shown as a capital, after the modifiers in their desktop names. The
    // physical key alone would have given Y.
    EXPECT_EQ(shortcut(16, Modifiers::control | Modifiers::option).displayString(lookup),
              u"Ctrl+Alt+Z"_qs);
    // Space is shown by its name, since the layout text set here covers key 16 alone. Key 7 below
    // has neither text nor a name and falls back to its number.
    EXPECT_EQ(shortcut(49, Modifiers::command).displayString(lookup), u"Meta+Space"_qs);
    EXPECT_EQ(shortcut(7, Modifiers::command).displayString(lookup), u"Meta+Key 7"_qs);
}

} // namespace
} // namespace nimbrel
