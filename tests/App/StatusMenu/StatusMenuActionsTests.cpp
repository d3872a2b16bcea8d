// What the status menu's items, the header's switch and the toggle shortcut do, and how the
// outcome of their requests reaches the user.

#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "NimbrelCore/Profiles/TimeLimit.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::StatusItemHarness;

// Drives the status item's controller through a harness that records what reaches the engine, the
// helper, the notification centre, the alerts and the announcer. A test usually reports a starting
// state, sets the helper's next reply, sends a trigger and lets the queued work settle before it
// counts the effects. The reply has to be in place before the settling, because the model's final
// state follows from it. Tests of overlapping requests hold the helper's gate, so that a second
// request starts before the first one ends. Menu items are found by their exact text and on one
// menu level only; a text that matches nothing gives null.
QAction* findItem(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The table's profile indices 0 and 1 name the same two profiles as these helpers.
const Profile& first() {
    return BuiltInProfiles::all()[0];
}
const Profile& second() {
    return BuiltInProfiles::all()[1];
}

// ---- the trigger table

enum class Request { none, on, off };

// One row of the table: a starting state, a trigger and the effects expected of it. A row whose
// request is `on` must set profileSent, because the test dereferences it and also builds the
// helper's reply from it.
struct TriggerCase {
    const char* name;
    // The profile active before the trigger; none: conditioning off.
    std::optional<int> activeBefore;
    std::function<void(StatusItemHarness&)> trigger;
    // `on` expects exactly one apply, `off` exactly one disable, and `none` neither of them and no
    // announcement.
    Request request;
    // For a request that turns on: the profile and the time limit sent.
    std::optional<int> profileSent;
    // In seconds. Empty means the configuration goes out without a limit.
    std::optional<std::int64_t> limitSent;
    // Whether the shortcut-changed notification is posted. Only the two shortcut rows that send a
    // request expect it, since a menu command's effect is not reported this way.
    bool notice;
    bool beep;
};

class TriggerTableTest : public ::testing::TestWithParam<TriggerCase> {};

// Runs one row from its starting state to its effects. Each row gets a harness of its own, so no
// preference or recorded call carries over to the next.
TEST_P(TriggerTableTest, EachTriggerSendsItsRequestAndReportsAsTheTableSays) {
    const TriggerCase& param = GetParam();
    StatusItemHarness h;
    // Five minutes is the 300 seconds the rows expect when the trigger names no limit. The second
    // profile is the last used one, so the switch and the shortcut, which name no profile, expect
    // index 1.
    h.models.preferences.setTimeLimit(TimeLimit::fiveMinutes);
    h.models.preferences.setLastUsedProfileID(second().id);
    if (param.activeBefore)
        h.reportActive(BuiltInProfiles::all()[*param.activeBefore]);
    else
        h.reportOff();
    // Counts are taken as differences from here, so that whatever reporting the starting state
    // left behind is not mistaken for an effect of the trigger.
    const std::size_t appliedBefore = h.models.engine.applied.size();
    const int disablesBefore = h.models.log->count(QStringLiteral("disable"));
    // What the helper answers to the request: the requested state.
    if (param.request == Request::off)
        h.models.helper.statusResult = EngineStatus(EngineState::off());
    else if (param.profileSent)
        h.models.helper.statusResult =
            test::activeStatus(BuiltInProfiles::all()[*param.profileSent]);

    param.trigger(h);
    test::settle();

    const std::size_t applies = h.models.engine.applied.size() - appliedBefore;
    const int disables = h.models.log->count(QStringLiteral("disable")) - disablesBefore;
    EXPECT_EQ(applies, param.request == Request::on ? 1u : 0u);
    EXPECT_EQ(disables, param.request == Request::off ? 1 : 0);
    if (param.request == Request::on) {
        const ConditioningConfiguration& sent = h.models.engine.applied.back();
        EXPECT_EQ(sent.profileID, BuiltInProfiles::all()[*param.profileSent].id);
        // A row without a limit needs an empty value here; a configuration carrying 0 seconds
        // would not match it.
        EXPECT_EQ(sent.timeLimitSeconds, param.limitSent);
    }
    EXPECT_EQ(h.models.center->added.size(), param.notice ? 1u : 0u);
    if (param.notice) {
        EXPECT_EQ(h.models.center->added[0].identifier,
                  ConditioningNotifier::shortcutChangedIdentifier);
    }
    EXPECT_EQ(h.beeper.count, param.beep ? 1 : 0);
    EXPECT_TRUE(h.alerts.presented.empty());
    // A request's outcome is announced once it settled.
    EXPECT_EQ(h.announcer.announcements.size(), param.request == Request::none ? 0u : 1u);
}

// The last argument names each test after its row, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Triggers, TriggerTableTest,
    ::testing::Values(
        TriggerCase{"RowOfTheActiveProfile", 0,
                    [](StatusItemHarness& h) { h.controller->choose(first().id); }, Request::off,
                    std::nullopt, std::nullopt, false, false},
        TriggerCase{"RowOfAnotherProfile", 0,
                    [](StatusItemHarness& h) { h.controller->choose(second().id); }, Request::on, 1,
                    300, false, false},
        TriggerCase{"RowWhileOff", std::nullopt,
                    [](StatusItemHarness& h) { h.controller->choose(first().id); }, Request::on, 0,
                    300, false, false},
        TriggerCase{"RowOfAnUnknownProfile", std::nullopt,
                    [](StatusItemHarness& h) { h.controller->choose(QUuid::createUuid()); },
                    Request::none, std::nullopt, std::nullopt, false, false},
        TriggerCase{"ReturnOnARow", std::nullopt,
                    [](StatusItemHarness& h) {
                        // Return hands over the row's id inside a QVariant. With a QUuid in it,
                        // the effect is the same as choosing the row directly.
                        h.controller->chooseProfile(QVariant::fromValue(first().id));
                    },
                    Request::on, 0, 300, false, false},
        TriggerCase{"ReturnOnSomethingNotAnId", std::nullopt,
                    [](StatusItemHarness& h) {
                        // The same id as text is ignored, although QVariant can convert a string
                        // to a QUuid: the value has to hold the QUuid type itself.
                        h.controller->chooseProfile(QVariant(first().id.toString()));
                    },
                    Request::none, std::nullopt, std::nullopt, false, false},
        TriggerCase{"SwitchOnTakesTheLastUsedProfile", std::nullopt,
                    [](StatusItemHarness& h) { h.controller->switchToggled(true); }, Request::on, 1,
                    300, false, false},
        TriggerCase{"SwitchOff", 0,
                    [](StatusItemHarness& h) { h.controller->switchToggled(false); }, Request::off,
                    std::nullopt, std::nullopt, false, false},
        TriggerCase{"HotKeyTurnsOnTheSelectedProfile", std::nullopt,
                    [](StatusItemHarness& h) { h.controller->hotKeyPressed(); }, Request::on, 1,
                    300, true, false},
        TriggerCase{"HotKeyTurnsOff", 0,
                    [](StatusItemHarness& h) { h.controller->hotKeyPressed(); }, Request::off,
                    std::nullopt, std::nullopt, true, false},
        TriggerCase{"HotKeyWithTheSwitchDisabledBeeps", std::nullopt,
                    [](StatusItemHarness& h) {
                        // Changed inside the trigger, after the starting state is in place. An
                        // outstanding approval disables the switch, so the shortcut beeps instead
                        // of sending a request.
                        h.models.setup->setHelperState(HelperInstallState::requiresApproval);
                        h.controller->hotKeyPressed();
                    },
                    Request::none, std::nullopt, std::nullopt, false, true},
        TriggerCase{"TimeLimitWhileActive", 0,
                    [](StatusItemHarness& h) { h.controller->chooseTimeLimit(900); }, Request::on,
                    0, 900, false, false},
        TriggerCase{"NeverWhileActiveReappliesWithoutLimit", 0,
                    [](StatusItemHarness& h) { h.controller->chooseTimeLimit(0); }, Request::on, 0,
                    std::nullopt, false, false},
        TriggerCase{"TimeLimitWhileOffOnlyStoresIt", std::nullopt,
                    [](StatusItemHarness& h) { h.controller->chooseTimeLimit(60); }, Request::none,
                    std::nullopt, std::nullopt, false, false},
        TriggerCase{"UnknownTimeLimitTag", 0,
                    [](StatusItemHarness& h) { h.controller->chooseTimeLimit(45); }, Request::none,
                    std::nullopt, std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same call has opposite effects, depending on the state it finds: the first choice sees the
// profile active and turns it off, the second sees it off and applies it again.
TEST(StatusMenuActionsTests, ChoosingTheActiveRowTwiceTurnsItOffThenOnAgain) {
    StatusItemHarness h;
    h.models.preferences.setTimeLimit(TimeLimit::oneMinute);
    h.reportActive(first());
    h.models.helper.statusResult = EngineStatus(EngineState::off());
    h.controller->choose(first().id);
    test::settle();
    EXPECT_EQ(h.models.conditioning.activeProfileID(), std::nullopt);

    // The reply has to change between the two choices, because the active profile the model ends
    // with comes from it.
    h.models.helper.statusResult = test::activeStatus(first());
    h.controller->choose(first().id);
    test::settle();
    // Only the second choice applies anything, and it takes the stored limit: one minute, sent as
    // 60 seconds.
    ASSERT_EQ(h.models.engine.applied.size(), 1u);
    EXPECT_EQ(h.models.engine.applied[0].timeLimitSeconds, 60);
    EXPECT_EQ(h.models.conditioning.activeProfileID(), first().id);
}

// Tag 0 stores `never` and asks for nothing, while 30 and 3600 store their limit and ask once
// each. Tag 7 matches no limit, so the stored five minutes stay and no permission is asked.
TEST(StatusMenuActionsTests, TimeLimitsAskForNotificationPermissionExceptNever) {
    struct Case {
        std::int64_t tag;
        TimeLimit stored;
        int permissionRequests;
    };
    for (const Case& c : {Case{0, TimeLimit::never, 0}, Case{30, TimeLimit::thirtySeconds, 1},
                          Case{3600, TimeLimit::oneHour, 1}, Case{7, TimeLimit::fiveMinutes, 0}}) {
        StatusItemHarness h;
        // None of the valid tags in the list leads to this value, so a tag that was wrongly
        // ignored would show in the stored limit.
        h.models.preferences.setTimeLimit(TimeLimit::fiveMinutes);
        h.models.center->authorization = NotificationAuthorization::notDetermined;
        h.reportOff();
        h.controller->chooseTimeLimit(c.tag);
        test::settle();
        EXPECT_EQ(h.models.preferences.timeLimit(), c.stored) << c.tag;
        EXPECT_EQ(h.models.center->authorizationRequests, c.permissionRequests) << c.tag;
        // With conditioning off, a new limit is only stored; there is no running configuration to
        // send again.
        EXPECT_TRUE(h.models.engine.applied.empty());
    }
}

// Here the limit is already stored and permission is asked when a profile is turned on, not when
// the limit is picked.
TEST(StatusMenuActionsTests, TurningOnWithALimitAsksForPermissionWithoutOneItDoesNot) {
    for (const bool limited : {false, true}) {
        StatusItemHarness h;
        h.models.center->authorization = NotificationAuthorization::notDetermined;
        h.models.preferences.setTimeLimit(limited ? TimeLimit::oneMinute : TimeLimit::never);
        h.reportOff();
        h.controller->choose(first().id);
        test::settle();
        EXPECT_EQ(h.models.center->authorizationRequests, limited ? 1 : 0);
    }
}

// The shortcut's request is still waiting at the gate when a newer one starts. When it ends it is
// no longer the newest, so it must not post a notice about a state the user did not get from it.
TEST(StatusMenuActionsTests, AHotKeyRequestOvertakenByANewerOnePostsNoNotice) {
    StatusItemHarness h;
    h.reportOff();
    h.models.helper.gate.hold();
    h.models.helper.statusResult = test::activeStatus(second());
    h.controller->hotKeyPressed();
    // A newer request from elsewhere (an edit of the profile being re-applied).
    h.models.conditioning.activate(second(), std::nullopt);
    // Lets both requests get under way before the gate opens; otherwise the first could end
    // without being overtaken.
    test::settle();
    h.models.helper.gate.release();
    test::settle();
    EXPECT_TRUE(h.models.center->added.empty());
    EXPECT_TRUE(h.alerts.presented.empty());
}

// ---- failures

struct FailureCase {
    const char* name;
    // A failure arrives in one of two forms: an error in place of a status, or a status that
    // itself carries an engine error. Both have to lead to an alert.
    ConditioningEngine::Result<EngineStatus> reply;
    QString title;
    // Empty when the alert names no buttons of its own. The test also takes that to mean that
    // answering the alert opens nothing.
    std::vector<Alert::Button> buttons;
};

class FailureAlertTest : public ::testing::TestWithParam<FailureCase> {};

// Follows a failed request from the helper's reply to the alert, and then from the alert's first
// button to the set-up window.
TEST_P(FailureAlertTest, AFailedRequestShowsItsAlertAndNoAnnouncement) {
    StatusItemHarness h;
    h.reportOff();
    h.models.helper.statusResult = GetParam().reply;
    h.controller->choose(first().id);
    test::settle();

    ASSERT_EQ(h.alerts.presented.size(), 1u);
    const Alert& alert = h.alerts.presented[0].alert;
    const ConditioningFailure failure = *h.models.conditioning.lastError();
    EXPECT_EQ(alert.messageText, GetParam().title);
    // Checked against the fixed wording and against the model's failure, so the text is pinned and
    // the alert is known to describe this very error.
    EXPECT_EQ(alert.messageText, failure.title());
    EXPECT_EQ(alert.informativeText, failure.recoverySuggestion());
    EXPECT_EQ(alert.buttons, GetParam().buttons);
    EXPECT_EQ(h.alerts.presented[0].window, nullptr);
    EXPECT_GE(h.activations, 1);
    // A failure uses up the announcement the request had pending; left set, a later status change
    // would be announced as this request's outcome.
    EXPECT_FALSE(h.controller->announcesNextOutcome());
    EXPECT_TRUE(h.announcer.announcements.empty());

    // The first button of the helper alert opens the welcome window's set-up, as the menu's
    // "Set Up Nimbrel…" does; the others do nothing.
    h.alerts.respond(0);
    test::settle();
    // Both cases get the same answer, button 0, but only the alert that lists buttons opens
    // set-up: one opening for the unreachable helper, none for the conflict.
    EXPECT_EQ(h.welcomeOpened, GetParam().buttons.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureAlertTest,
    ::testing::Values(
        FailureCase{"HelperUnreachable",
                    std::unexpected(HelperClientError::timedOut()),
                    QStringLiteral("Nimbrel can\u2019t reach its helper."),
                    {{QStringLiteral("Set Up Nimbrel\u2026")}, {QStringLiteral("OK")}}},
        FailureCase{"EngineConflict",
                    EngineStatus(EngineState::off(),
                                 EngineError::conflict(QStringLiteral("another anchor"))),
                    QStringLiteral("Another app is using network conditioning."),
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The helper still times out, so the retry fails too. Unlike a failed menu request, it stays
// silent.
TEST(StatusMenuActionsTests, TryAgainAsksForTheStatusAndNeverShowsAnAlert) {
    StatusItemHarness h;
    h.models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
    h.models.conditioning.refresh();
    test::settle();
    // Read after the first refresh, so the difference covers the retry's own request alone.
    const int statusRequests = h.models.log->count(QStringLiteral("status"));
    h.controller->retry();
    test::settle();
    EXPECT_EQ(h.models.log->count(QStringLiteral("status")), statusRequests + 1);
    EXPECT_TRUE(h.alerts.presented.empty());
    EXPECT_TRUE(h.announcer.announcements.empty());
}

// Two menu requests in flight after an earlier failure: only the newest reports, once.
struct OverlapCase {
    const char* name;
    bool newestFails;
    // Counted on top of the one alert that the earlier failure has already shown.
    std::size_t newAlerts;
};

class OverlappingRequestsTest : public ::testing::TestWithParam<OverlapCase> {};

// Starts from a failure already shown, then holds two menu requests at the gate and ends them
// together. The older one must say nothing, whatever the outcome.
TEST_P(OverlappingRequestsTest, OnlyTheNewestRequestReports) {
    StatusItemHarness h;
    h.reportOff();
    // An earlier failure, shown once.
    h.models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
    h.controller->choose(first().id);
    test::settle();
    ASSERT_EQ(h.alerts.presented.size(), 1u);
    // This error is still set when the new requests start, so a request that ended and simply
    // showed the last error would present it a second time.
    ASSERT_TRUE(h.models.conditioning.lastError());

    h.models.helper.gate.hold();
    h.controller->choose(first().id);
    h.controller->choose(second().id);
    test::settle();
    // Without both requests waiting at once there would be no overlap, and the checks below would
    // prove nothing.
    ASSERT_EQ(h.models.helper.gate.waitingCount(), 2u);
    // Set while both requests wait, so the one reply answers both. In the failing case two
    // requests fail, yet the alerts go from 1 to 2, not to 3.
    if (GetParam().newestFails)
        h.models.helper.statusResult = std::unexpected(HelperClientError::invalidReply());
    else
        h.models.helper.statusResult = test::activeStatus(second());
    h.models.helper.gate.release();
    test::settle();

    EXPECT_EQ(h.alerts.presented.size(), 1u + GetParam().newAlerts);
    if (GetParam().newestFails) {
        EXPECT_EQ(h.alerts.presented.back().alert.messageText,
                  h.models.conditioning.lastError()->title());
    } else {
        EXPECT_EQ(h.models.conditioning.activeProfileID(), second().id);
        // The success was announced, once.
        EXPECT_EQ(h.announcer.announcements.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OverlappingRequestsTest,
                         ::testing::Values(OverlapCase{"NewestSucceedsNoStaleAlert", false, 0},
                                           OverlapCase{"BothFailOneAlert", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the overlapping menu requests above, the newer change goes straight to the conditioning
// model. The controller did not send it, but must still see that its own request is no longer the
// newest.
TEST(StatusMenuActionsTests, AMenuRequestEndingWhileAnotherChangeRunsReportsNothing) {
    StatusItemHarness h;
    h.reportOff();
    // An earlier failure, shown once.
    h.models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
    h.controller->choose(first().id);
    test::settle();
    ASSERT_EQ(h.alerts.presented.size(), 1u);

    h.models.helper.gate.hold();
    h.models.helper.statusResult = test::activeStatus(second());
    h.controller->choose(first().id);
    // A change from elsewhere (an edit re-applied), still under way when the menu's request ends.
    h.models.conditioning.activate(second(), std::nullopt);
    // Brings both changes as far as the gate, so that the menu's request ends with the other one
    // already begun.
    test::settle();
    h.models.helper.gate.release();
    test::settle();
    // The old failure is not shown again; the newest change succeeded.
    EXPECT_EQ(h.alerts.presented.size(), 1u);
    EXPECT_EQ(h.models.conditioning.activeProfileID(), second().id);
}

// ---- windows, about and quit

TEST(StatusMenuActionsTests, WindowItemsActOnlyAfterTheMenuHasClosed) {
    struct Case {
        const char* item;
        // Points at the harness counter that belongs to the item, so one loop body can check all
        // three windows.
        int StatusItemHarness::*counter;
    };
    for (const Case& c : {Case{"Manage Profiles\u2026", &StatusItemHarness::profilesOpened},
                          Case{"Settings\u2026", &StatusItemHarness::settingsOpened},
                          Case{"Set Up Nimbrel\u2026", &StatusItemHarness::welcomeOpened}}) {
        StatusItemHarness h;
        // Set before the menu opens, so that the menu offers the set-up item, which the loop also
        // looks for.
        h.models.services.daemon = ServiceStatus::notRegistered;
        h.applicationIsActive = false;
        h.openMenu();
        // The text is a narrow literal with an ellipsis in it, so it has to be read as UTF-8 to
        // match the item's text.
        QAction* item = findItem(h.controller->menu(), QString::fromUtf8(c.item));
        ASSERT_NE(item, nullptr) << c.item;
        // Sent while the popup is still up (as a shortcut would be).
        item->trigger();
        test::settle();
        EXPECT_EQ(h.*c.counter, 0) << c.item;
        // Triggering only queues the action. Even after settling it stays pending for as long as
        // the popup is up.
        EXPECT_EQ(h.controller->pendingWindowActions(), 1u);

        h.controller->menu().hide();
        // Hiding the menu only makes the action due; it runs on a later turn of the event loop,
        // which the settling below provides.
        EXPECT_EQ(h.*c.counter, 0) << "never inside the closing itself";
        test::settle();
        EXPECT_EQ(h.*c.counter, 1) << c.item;
        // Another application was in front: this one is brought forward.
        EXPECT_EQ(h.activations, 1) << c.item;
    }
}

// No menu is open here, yet the window still opens from the event loop and not inside the call.
// The harness starts with its application active, so there is nothing to bring forward.
TEST(StatusMenuActionsTests, AWindowOpenedWhileTheApplicationIsActiveIsNotActivatedAgain) {
    StatusItemHarness h;
    h.controller->openProfiles();
    EXPECT_EQ(h.profilesOpened, 0) << "queued";
    test::settle();
    EXPECT_EQ(h.profilesOpened, 1);
    EXPECT_EQ(h.activations, 0);
}

// About waits for the menu to close, as the window items do. Quit does not wait: its request is
// counted straight after the trigger, with the menu still up.
TEST(StatusMenuActionsTests, AboutAndQuitItems) {
    StatusItemHarness h;
    h.openMenu();
    findItem(h.controller->menu(), QStringLiteral("About Nimbrel"))->trigger();
    EXPECT_EQ(h.aboutShown, 0);
    h.controller->menu().hide();
    test::settle();
    EXPECT_EQ(h.aboutShown, 1);

    h.openMenu();
    findItem(h.controller->menu(), QStringLiteral("Quit Nimbrel"))->trigger();
    EXPECT_EQ(h.quitRequests, 1);
}

// Works the built menu by keyboard, submenu and header switch, and checks the effects in the
// models, so a missing connection between an item and its action shows up here.
TEST(StatusMenuActionsTests, ItemsOfTheBuiltMenuReachTheActions) {
    StatusItemHarness h;
    h.reportOff();
    h.openMenu();
    // The arrow keys reach the first row; Return on it triggers the rows' item.
    QMenu& menu = h.controller->menu();
    ProfileMenuList* list = h.controller->profileList();
    ASSERT_NE(list, nullptr);
    // The bound of four steps makes a list that is never highlighted fail the assertion below
    // instead of looping for ever. To the menu, the whole list is a single action.
    for (int i = 0; i < 4 && menu.activeAction() != list->menuItem(); ++i)
        QTest::keyClick(&menu, Qt::Key_Down);
    ASSERT_EQ(menu.activeAction(), list->menuItem());
    EXPECT_EQ(list->currentIndex(), 0);
    QTest::keyClick(&menu, Qt::Key_Return);
    test::settle();
    EXPECT_FALSE(menu.isVisible());
    ASSERT_EQ(h.models.engine.applied.size(), 1u);
    // Compared with the first row of the model the menu shows, not with a fixed profile, so the
    // check follows the order of the rows.
    EXPECT_EQ(h.models.engine.applied[0].profileID,
              h.controller->currentModel().profileItems[0].id);

    // A time-limit item stores its limit.
    h.openMenu();
    // The limits sit one level down and the lookup does not descend, so the submenu has to be
    // found first.
    QMenu* submenu =
        findItem(h.controller->menu(), QStringLiteral("Turn Off Automatically"))->menu();
    ASSERT_NE(submenu, nullptr);
    findItem(*submenu, QStringLiteral("After 1 Hour"))->trigger();
    test::settle();
    EXPECT_EQ(h.models.preferences.timeLimit(), TimeLimit::oneHour);

    // The header's switch turns conditioning off.
    h.reportActive(first());
    h.openMenu();
    ASSERT_TRUE(h.controller->header().toggle().isOn());
    // The switch is on, so a press turns it off. Nothing earlier in this test sends a disable, so
    // the total of 1 belongs to this press.
    h.controller->header().toggle().accessibilityPerformPress();
    test::settle();
    EXPECT_EQ(h.models.log->count(QStringLiteral("disable")), 1);
}

} // namespace
} // namespace nimbrel
