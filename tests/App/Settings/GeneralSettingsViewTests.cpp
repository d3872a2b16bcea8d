/*
 * Checks the general settings pane: the global shortcut, launch at login, update checks and the
 * question before quitting. A new shortcut goes from the pane to `hotKey`, which registers it with
 * `system`, the fake desktop; `preferences` holds what is saved, and a refusal ends in an alert.
 * The fake can have a combination taken, answer later or change its availability, so most shortcut
 * tests differ in when the refusal comes. Widgets follow the models through queued events, which
 * is why settle() stands between a change and the check of what is shown.
 */
#include "Nimbrel/Settings/GeneralSettingsView.h"
#include "Nimbrel/Settings/ShortcutRecorderButton.h"

#include "tests/App/Settings/SettingsTestSupport.h"
#include "tests/App/ShownText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace nimbrel {
namespace {

using Modifiers = GlobalShortcut::Modifiers;

// The first arguments are virtual key codes: with Control, 40 is shown as Ctrl+K and 0 as Ctrl+A.
// The result of make is dereferenced unchecked, so only a combination that it accepts may stand
// here.
const GlobalShortcut controlK = *GlobalShortcut::make(40, Modifiers::control);
const GlobalShortcut controlA = *GlobalShortcut::make(0, Modifiers::control);

class GeneralSettingsTest : public test::SettingsFixture {
protected:
    // Builds the pane over the fixture's models and keeps it in `view` for the rest of the test.
    // The callback only counts, so a test can tell whether applying a shortcut asked for
    // notifications.
    GeneralSettingsView& makeView() {
        GeneralSettingsServices paneServices;
        paneServices.hotKey = &hotKey;
        paneServices.alerts = &alerts;
        paneServices.announcer = &announcer;
        paneServices.beeper = &beeper;
        view = std::make_unique<GeneralSettingsView>(
            preferences, setup, updates, [this] { ++notificationRequests; }, paneServices);
        return *view;
    }

    // The application's start: the saved shortcut is registered.
    void saveAndRegister(const GlobalShortcut& shortcut) {
        // The preference and the registration are separate, so both are set. The desktop has to
        // accept at once here: tests that delay its answers or take the combination do so after
        // this call.
        preferences.setToggleShortcut(shortcut);
        hotKey.setShortcut(shortcut);
        ASSERT_TRUE(system.isRegistered(shortcut));
    }

    std::unique_ptr<GeneralSettingsView> view;
};

// Each case starts with Ctrl+K saved and registered, then applies Ctrl+A or clears the shortcut.
// The expected values are kept apart because they can differ: the preference is what is saved,
// `hotKeyShortcut` what the hot key holds, and `registered` what the desktop has.
struct ApplyCase {
    const char* name;
    bool newIsTaken;
    bool oldIsTakenMeanwhile;
    bool clear;
    bool suspended;
    // Expected:
    std::optional<GlobalShortcut> preference;
    std::optional<GlobalShortcut> hotKeyShortcut;
    std::optional<GlobalShortcut> registered;
    bool alert;
    int notificationRequests;
};

class ApplyShortcutTest : public GeneralSettingsTest,
                          public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyShortcutTest, SavesOnlyWhatTheDesktopAccepts) {
    const ApplyCase& c = GetParam();
    saveAndRegister(controlK);
    if (c.newIsTaken)
        system.take(controlA);
    // Ctrl+K is taken only after it was registered, so it is lost at the moment the pane tries to
    // go back to it.
    if (c.oldIsTakenMeanwhile)
        system.take(controlK);
    if (c.suspended)
        hotKey.suspend();
    GeneralSettingsView& pane = makeView();

    pane.applyShortcut(c.clear ? std::nullopt : std::optional(controlA));

    EXPECT_EQ(preferences.toggleShortcut(), c.preference);
    EXPECT_EQ(hotKey.shortcut(), c.hotKeyShortcut);
    if (c.registered) {
        // The size is checked too, since an old registration left beside the new one would make it
        // 2.
        EXPECT_EQ(system.registered.size(), 1);
        EXPECT_TRUE(system.isRegistered(*c.registered));
    } else {
        EXPECT_TRUE(system.registered.isEmpty());
    }
    EXPECT_EQ(notificationRequests, c.notificationRequests);
    // Asserted rather than expected, because the alert is read from the front of the list below.
    ASSERT_EQ(alerts.presented.size(), c.alert ? 1u : 0u);
    if (c.alert) {
        // The refused shortcut is remembered while the alert is open; dismissing it ends that, as
        // a later test shows.
        EXPECT_EQ(pane.refusedShortcut(), controlA);
        const Alert& alert = alerts.presented.front().alert;
        EXPECT_EQ(alert.messageText, QStringLiteral("Shortcut unavailable"));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("Ctrl+A is already used by the desktop or another app. Try a "
                                 "different combination."));
        EXPECT_EQ(alert.buttons, (std::vector<Alert::Button>{{QStringLiteral("OK")}}));
    } else {
        EXPECT_EQ(pane.refusedShortcut(), std::nullopt);
    }
}

// In "Taken" the desktop refuses Ctrl+A, so Ctrl+K is registered again and no notification is
// asked for. If Ctrl+K has been taken as well, nothing is registered, yet the preference still
// keeps it. In "WhileSuspended" Ctrl+A is taken too, but no alert appears, because the desktop is
// not asked during the pause.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyShortcutTest,
    ::testing::Values(
        ApplyCase{"Free", false, false, false, false, controlA, controlA, controlA, false, 1},
        ApplyCase{"Taken", true, false, false, false, controlK, controlK, controlK, true, 0},
        ApplyCase{"TakenWithTheOldOneTakenToo", true, true, false, false, controlK, std::nullopt,
                  std::nullopt, true, 0},
        ApplyCase{"Cleared", false, false, true, false, std::nullopt, std::nullopt, std::nullopt,
                  false, 0},
        // Saved without asking the desktop; the end of the pause registers it.
        ApplyCase{"WhileSuspended", true, false, false, true, controlA, controlA, std::nullopt,
                  false, 1}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

TEST_F(GeneralSettingsTest, AShortcutSavedWhileSuspendedIsRegisteredOnResume) {
    saveAndRegister(controlK);
    hotKey.suspend();
    makeView().applyShortcut(controlA);
    // Suspending has released Ctrl+K, and applying Ctrl+A registers nothing until the hot key
    // resumes.
    EXPECT_TRUE(system.registered.isEmpty());
    hotKey.resume();
    EXPECT_TRUE(system.isRegistered(controlA));
    EXPECT_TRUE(alerts.presented.empty());
}

TEST_F(GeneralSettingsTest, AShortcutThatTheDesktopRefusesLaterGivesTheSavedOneBack) {
    saveAndRegister(controlK);
    // Set after Ctrl+K was registered, as that helper needs an immediate answer. From here on a
    // registration stays open until answer() is called.
    system.answersLater = true;
    system.take(controlA);
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    // Uses the hot key's own layout, so the expected texts name the keys just as the pane does.
    const auto character = [this](std::int64_t keyCode) { return hotKey.layoutCharacter(keyCode); };

    pane.applyShortcut(controlA);
    // Accepted while the desktop is asked: saved, nothing claimed against it yet.
    EXPECT_EQ(preferences.toggleShortcut(), controlA);
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_EQ(notificationRequests, 1);

    // Delivers the refusal that was held back; the pane then has to undo a saving it has already
    // made.
    system.answer();
    settle();

    // As a refusal at once: the saved shortcut is back, registered and shown, and the alert
    // names the refused one.
    EXPECT_EQ(preferences.toggleShortcut(), controlK);
    EXPECT_EQ(hotKey.shortcut(), controlK);
    EXPECT_EQ(system.registered.size(), 1);
    EXPECT_TRUE(system.isRegistered(controlK));
    EXPECT_EQ(pane.recorder()->text(), controlK.displayString(character));
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented.front().alert.messageText, u"Shortcut unavailable"_qs);
    EXPECT_EQ(alerts.presented.front().alert.informativeText,
              GeneralSettingsView::refusalMessage(controlA, character));
    EXPECT_EQ(pane.refusedShortcut(), controlA);
}

TEST_F(GeneralSettingsTest, OnlyTheAnswerToTheShortcutSavedHereUndoesTheSaving) {
    saveAndRegister(controlK);
    system.answersLater = true;
    GeneralSettingsView& pane = makeView();
    pane.applyShortcut(controlA);
    // This answer accepts Ctrl+A and thereby closes the saving. Later answers about the same
    // shortcut no longer concern the pane.
    system.answer();
    ASSERT_EQ(preferences.toggleShortcut(), controlA);

    // Set by the desktop, then refused when registered again (after a recording): dropped for
    // this run by the hot key, but the saving stands and no alert says otherwise.
    hotKey.suspend();
    // Taken during the pause, when Ctrl+A is not registered, so that resuming asks for it again
    // and is refused.
    system.take(controlA);
    hotKey.resume();
    system.answer();
    settle();

    // In the test before, the refusal answered the saving itself and brought the old shortcut
    // back. Here only the hot key loses the shortcut, while the user's choice stays saved.
    EXPECT_EQ(preferences.toggleShortcut(), controlA);
    EXPECT_EQ(hotKey.shortcut(), std::nullopt);
    EXPECT_TRUE(system.registered.isEmpty());
    EXPECT_TRUE(alerts.presented.empty());
}

TEST_F(GeneralSettingsTest, DismissingTheAlertEndsTheRefusalAndKeepsTheOldTitle) {
    saveAndRegister(controlK);
    system.take(controlA);
    GeneralSettingsView& pane = makeView();
    settle();
    pane.applyShortcut(controlA);
    settle();
    // Checked while the alert is still open: the recorder never goes over to the refused
    // combination.
    EXPECT_EQ(pane.recorder()->text(), QStringLiteral("Ctrl+K"));

    alerts.respond(alertDismissed);

    EXPECT_EQ(pane.refusedShortcut(), std::nullopt);
    // With no refused shortcut there is nothing to name, so the message is empty.
    EXPECT_EQ(GeneralSettingsView::refusalMessage(std::nullopt, &layoutCharacter), QString());
}

TEST_F(GeneralSettingsTest, RecordingAFreeCombinationSavesAndShowsIt) {
    saveAndRegister(controlK);
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    QTest::mouseClick(pane.recorder(), Qt::LeftButton);
    ASSERT_TRUE(pane.recorder()->isRecording());
    // Recording pauses the hot key. It must resume when the combination has been recorded, or
    // Ctrl+A would be saved but not registered, as in the suspended case above.
    EXPECT_TRUE(hotKey.isSuspended());

    // Control+A: virtual key code 0, whose native code is 8 in TakenHotKeys.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 8, 0, 0);
    // sendEvent delivers the key directly and returns after it was handled, so the event can live
    // on the stack.
    QApplication::sendEvent(pane.recorder(), &press);
    settle();

    EXPECT_EQ(preferences.toggleShortcut(), controlA);
    EXPECT_TRUE(system.isRegistered(controlA));
    EXPECT_FALSE(system.isRegistered(controlK));
    EXPECT_EQ(pane.recorder()->text(), QStringLiteral("Ctrl+A"));
    EXPECT_EQ(notificationRequests, 1);
}

// `availability` is what the desktop answers once the pane is on screen; `note` is the full text
// expected in the shortcut row.
struct ShortcutNoteCase {
    const char* name;
    HotKeyAvailability availability;
    std::optional<GlobalShortcut> saved;
    // Expected: none when the note is hidden.
    std::optional<QString> note;
};

class ShortcutNoteTest : public GeneralSettingsTest,
                         public ::testing::WithParamInterface<ShortcutNoteCase> {};

TEST_P(ShortcutNoteTest, TheShortcutRowFollowsWhetherTheSessionAllowsAShortcut) {
    const ShortcutNoteCase& c = GetParam();
    preferences.setToggleShortcut(c.saved);
    // Set before the shortcut and the pane, so that the pane is first drawn with the answer still
    // open.
    system.setAvailability(HotKeyAvailability::checking);
    hotKey.setShortcut(c.saved);
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    EXPECT_FALSE(pane.shortcutNote()->isVisible()) << "nothing is claimed before the desktop says";

    // The desktop's answer arrives later; the pane re-renders from it.
    system.setAvailability(c.availability);
    settle();

    EXPECT_EQ(pane.shortcutNote()->isVisible(), c.note.has_value());
    if (c.note) {
        EXPECT_EQ(test::shownText(pane.shortcutNote()), *c.note);
    }
    // The saved shortcut stays on the recorder and in the preferences either way.
    EXPECT_EQ(pane.recorder()->text(), c.saved ? u"Ctrl+K"_qs : u"Record Shortcut"_qs);
    EXPECT_EQ(preferences.toggleShortcut(), c.saved);
}

// An unavailable session gets a note even without a shortcut, since none could be set there.
// Declined and interrupted say something only about a saved shortcut, so their note is hidden when
// there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutNoteTest,
    ::testing::Values(
        ShortcutNoteCase{"Available", HotKeyAvailability::available, controlK, std::nullopt},
        ShortcutNoteCase{"UnavailableWithASavedShortcut", HotKeyAvailability::unavailable, controlK,
                         u"This desktop session lets no application set a global shortcut, so "
                         u"Ctrl+K does nothing here. It is kept for sessions that allow one."_qs},
        ShortcutNoteCase{"UnavailableWithoutAShortcut", HotKeyAvailability::unavailable,
                         std::nullopt,
                         u"This desktop session lets no application set a global shortcut."_qs},
        ShortcutNoteCase{"DeclinedWithASavedShortcut", HotKeyAvailability::declined, controlK,
                         u"The desktop declined Ctrl+K, so it does nothing now. Record it again "
                         u"to ask once more."_qs},
        ShortcutNoteCase{"FailedWithASavedShortcut", HotKeyAvailability::failed, controlK,
                         u"The desktop\u2019s shortcut service failed, so Ctrl+K does nothing "
                         u"now. Record it again to try once more."_qs},
        ShortcutNoteCase{"InterruptedWithASavedShortcut", HotKeyAvailability::interrupted, controlK,
                         u"The desktop\u2019s shortcut service has stopped, so Ctrl+K does "
                         u"nothing now. It is set again when the service is back."_qs},
        ShortcutNoteCase{"InterruptedWithoutAShortcut", HotKeyAvailability::interrupted,
                         std::nullopt, std::nullopt},
        // Nothing of ours was refused that is still saved.
        ShortcutNoteCase{"DeclinedWithoutAShortcut", HotKeyAvailability::declined, std::nullopt,
                         std::nullopt}),
    [](const ::testing::TestParamInfo<ShortcutNoteCase>& info) { return info.param.name; });

TEST_F(GeneralSettingsTest, RecordingInASessionWithoutShortcutsSaysWhyNotThatTheKeysAreTaken) {
    saveAndRegister(controlK);
    // Changed only after Ctrl+K was registered. The user thus has a shortcut that worked before
    // and comes to a session that allows none.
    system.setAvailability(HotKeyAvailability::unavailable);
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    QTest::mouseClick(pane.recorder(), Qt::LeftButton);
    ASSERT_TRUE(pane.recorder()->isRecording());

    // Control+A: virtual key code 0, whose native code is 8 in TakenHotKeys.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 8, 0, 0);
    QApplication::sendEvent(pane.recorder(), &press);
    settle();

    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented.front().alert.messageText, u"Shortcut unavailable"_qs);
    EXPECT_EQ(alerts.presented.front().alert.informativeText,
              u"This desktop session lets no application set a global shortcut, so Ctrl+A "
              u"can\u2019t be used here."_qs);
    // Refused at once like a taken combination, but with a text that blames the session, so the
    // user does not go on trying other keys.
    EXPECT_EQ(pane.refusedShortcut(), controlA);
    // The saved one is kept, shown, and still said not to work here.
    EXPECT_EQ(preferences.toggleShortcut(), controlK);
    EXPECT_EQ(pane.recorder()->text(), u"Ctrl+K"_qs);
    EXPECT_TRUE(pane.shortcutNote()->isVisible());
    // Nothing was saved, so there is no reason to ask for notifications.
    EXPECT_EQ(notificationRequests, 0);
}

TEST_F(GeneralSettingsTest, RecordingAfterTheDesktopDeclinedAsksAgainAndSavesTheNewShortcut) {
    saveAndRegister(controlK);
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    // Declined is not final, unlike unavailable: the next recording may ask the desktop again.
    system.setAvailability(HotKeyAvailability::declined);
    settle();
    ASSERT_TRUE(pane.shortcutNote()->isVisible());

    QTest::mouseClick(pane.recorder(), Qt::LeftButton);
    ASSERT_TRUE(pane.recorder()->isRecording());
    // Control+A: virtual key code 0, whose native code is 8 in TakenHotKeys.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 8, 0, 0);
    QApplication::sendEvent(pane.recorder(), &press);
    settle();

    // Not refused at once: the desktop is asked again, and nothing is claimed until it answers.
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_EQ(pane.refusedShortcut(), std::nullopt);
    EXPECT_EQ(preferences.toggleShortcut(), controlA);
    // The new registration also turns the availability back to available, and that hides the note
    // about the declined one.
    EXPECT_TRUE(system.isRegistered(controlA));
    EXPECT_EQ(hotKey.availability(), HotKeyAvailability::available);
    EXPECT_FALSE(pane.shortcutNote()->isVisible());
    EXPECT_EQ(notificationRequests, 1);

    // Declined again: the row names the new shortcut.
    system.setAvailability(HotKeyAvailability::declined);
    settle();
    EXPECT_TRUE(pane.shortcutNote()->isVisible());
    EXPECT_EQ(test::shownText(pane.shortcutNote()),
              u"The desktop declined Ctrl+A, so it does nothing now. Record it again to ask "
              u"once more."_qs);
}

TEST_F(GeneralSettingsTest, ControlsFollowTheModelsWithoutWritingBack) {
    GeneralSettingsView& pane = makeView();
    settle();
    // Both spies start after the first render has settled, so they count only the changes made
    // below.
    QSignalSpy updateWrites(&updates, &AppUpdates::settingsChanged);
    QSignalSpy quitWrites(&preferences, &AppPreferences::confirmsQuitWhileConditioningChanged);

    preferences.setConfirmsQuitWhileConditioning(false);
    updates.setCheckInterval(UpdateCheckInterval::monthly);
    settle();
    EXPECT_FALSE(pane.confirmQuitBox()->isChecked());
    EXPECT_EQ(pane.intervalPopUp()->currentText(), QStringLiteral("Monthly"));
    // One change each, from the model side; the render wrote nothing back.
    EXPECT_EQ(updateWrites.count(), 1);
    EXPECT_EQ(quitWrites.count(), 1);

    pane.confirmQuitBox()->click();
    // Emits the signal that a user's choice would send. Setting the index in code would not emit
    // it, and the pane would take it for no choice at all. Index 1 is Weekly.
    pane.intervalPopUp()->activated(1);
    settle();
    EXPECT_TRUE(preferences.confirmsQuitWhileConditioning());
    EXPECT_EQ(updates.checkInterval(), UpdateCheckInterval::weekly);
    // One change from the model and one from the control make two for each of them.
    EXPECT_EQ(updateWrites.count(), 2);
    EXPECT_EQ(quitWrites.count(), 2);
}

TEST_F(GeneralSettingsTest, TurningAutomaticChecksOffDisablesOnlyThePopUp) {
    GeneralSettingsView& pane = makeView();
    settle();
    ASSERT_TRUE(pane.intervalPopUp()->isEnabled());
    pane.automaticChecksBox()->click();
    settle();
    EXPECT_FALSE(updates.checks);
    EXPECT_FALSE(pane.intervalPopUp()->isEnabled());
    // Checking by hand does not depend on the automatic checks, so this button stays usable.
    EXPECT_TRUE(pane.checkNowButton()->isEnabled());
    pane.checkNowButton()->click();
    EXPECT_EQ(updates.checkCount, 1);
    EXPECT_EQ(pane.intervalPopUp()->accessibleName(), QStringLiteral("Update check frequency"));
    QStringList titles;
    for (int index = 0; index < pane.intervalPopUp()->count(); ++index)
        titles.append(pane.intervalPopUp()->itemText(index));
    // The order matters as well as the names, because the index of an entry stands for its
    // interval.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Daily"), QStringLiteral("Weekly"),
                                   QStringLiteral("Monthly")}));
}

TEST_F(GeneralSettingsTest, ErrorTextsReadAsWritten) {
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    // Each name holds characters that a label could read as markup. A failed attempt leaves the
    // box unchecked, so each click in the loop is a new attempt to turn it on, and its error
    // replaces the one before.
    for (const QString& name : test::markupNames) {
        services.loginItemResult = std::unexpected(ServiceError{name});
        pane.launchAtLoginBox()->click();
        settle();
        EXPECT_EQ(test::shownText(pane.loginNote()), name);
        EXPECT_EQ(test::labelsReadAsMarkup(&pane), QStringList()) << name.toStdString();
    }
}

TEST_F(GeneralSettingsTest, AFailedLaunchAtLoginChangeShowsTheErrorAndTheRealState) {
    services.loginItemResult = std::unexpected(ServiceError{QStringLiteral("No autostart folder")});
    GeneralSettingsView& pane = makeView();
    pane.show();
    settle();
    // The fake is already set to fail, but there is no error to show until something is attempted.
    ASSERT_FALSE(pane.loginNote()->isVisible());

    pane.launchAtLoginBox()->click();
    settle();

    EXPECT_EQ(pane.loginError(), QStringLiteral("No autostart folder"));
    EXPECT_TRUE(pane.loginNote()->isVisible());
    EXPECT_EQ(pane.loginNote()->text(), QStringLiteral("No autostart folder"));
    // A click checks the box by itself, so finding it unchecked means that the pane has set it
    // back to the real state.
    EXPECT_FALSE(pane.launchAtLoginBox()->isChecked());

    // The next attempt starts without the old error.
    services.loginItemResult = {};
    pane.launchAtLoginBox()->click();
    settle();
    EXPECT_EQ(pane.loginError(), std::nullopt);
    EXPECT_FALSE(pane.loginNote()->isVisible());
    EXPECT_TRUE(pane.launchAtLoginBox()->isChecked());
    EXPECT_TRUE(setup.launchAtLogin());
}

TEST_F(GeneralSettingsTest, TheApprovalNoteWinsOverAnError) {
    // The failed click comes first and leaves an error behind. Only then does the status change to
    // requiring approval, so both are present and the pane has to choose.
    services.loginItemResult = std::unexpected(ServiceError{QStringLiteral("Failed")});
    GeneralSettingsView& pane = makeView();
    pane.show();
    pane.launchAtLoginBox()->click();
    services.loginItem = ServiceStatus::requiresApproval;
    setup.refresh();
    settle();
    EXPECT_TRUE(pane.loginNote()->isVisible());
    // The approval text is shown because it tells the user what is left to do, while the error
    // belongs to an attempt that is over.
    EXPECT_EQ(pane.loginNote()->text(),
              QStringLiteral("Allow Nimbrel in Startup Applications to finish turning this on."));
}

} // namespace
} // namespace nimbrel
