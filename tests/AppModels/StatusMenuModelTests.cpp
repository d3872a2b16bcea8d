/*
 * Builds StatusMenuModel values from a set of inputs and checks the icon, status line, switch and
 * profile rows that come out. A test starts from the defaults in Inputs, changes the fields it is
 * about and calls model(), which passes them to the constructor along with a fixed time, locale
 * and interface naming. Tables of cases go through expectCases, which compares everything but the
 * rows, while expectRows compares the rows alone. The last tests cover the choice of profile for
 * the switch and the comparison of whole models.
 */
#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Icon = StatusMenuModel::Icon;
using HelperAction = StatusMenuModel::HelperAction;

// Pads the number with zeros to the 12 decimal digits of the last UUID group, so 1 ends in
// 000000000001 and 99 in 000000000099. Equal numbers give equal ids, which lets a test name a
// profile that is in no list.
QUuid uuid(int number) {
    return QUuid::fromString(
        QStringLiteral("00000000-0000-0000-0000-%1").arg(number, 12, 10, QLatin1Char('0')));
}

// The delay grows with the number, 10 ms for 1 and 30 ms for 3, so the profiles differ in their
// conditions and not just in id and name.
Profile profile(int number, const char* name) {
    Profile made;
    made.id = uuid(number);
    made.name = QString::fromUtf8(name);
    made.downlink.delayMilliseconds = 10 * number;
    return made;
}

// These constants are built at run time in the order they are written, so one that uses another
// has to stay below it; Inputs and the rows use them too.
const Profile alpha = profile(1, "Alpha");
const Profile bravo = profile(2, "Bravo");
const Profile charlie = profile(3, "Charlie");
const QUuid deletedID = uuid(99);

const QLocale english(QStringLiteral("en_US"));
// 2026-01-01 15:02:30 UTC; the tests run in UTC.
const Date now = Date::fromUnixSeconds(1'767'279'750);
// 15:02:30 plus 90 seconds is 15:04:00, hence the countdown 1:30 and the spoken time 3:04 PM in
// the tests below.
const Date inNinetySeconds = now.addingSeconds(90);

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Only the profile id is set; the other conditions keep their defaults because the model tests
// look at the profile and the interface alone.
EngineState activeState(const QUuid& id) {
    ConditioningConfiguration configuration;
    configuration.profileID = id;
    return EngineState::active(configuration, QStringLiteral("eth0"));
}

EngineState waitingState(const QUuid& id) {
    ConditioningConfiguration configuration;
    configuration.profileID = id;
    return EngineState::waitingForNetwork(configuration);
}

// The command failure serves both as the last error and as the reason of the indeterminate state,
// so it must be defined before those two constants.
const EngineError commandFailed = EngineError::commandFailed(QStringLiteral("x"), 1, QString());
const ConditioningFailure engineFailure = ConditioningFailure::engine(commandFailed);
const ConditioningFailure unavailable = ConditioningFailure::helperUnavailable(QStringLiteral("?"));
const EngineState indeterminate = EngineState::indeterminate(commandFailed);

// The inputs of one model; each test changes what it is about.
struct Inputs {
    // The defaults describe the calm case: helper enabled, engine off, no change under way, no
    // error and three enabled profiles. A model made from them shows "Off" with a usable switch.
    std::optional<EngineState> engineState = EngineState::off();
    ConditioningActivity activity;
    std::optional<ConditioningFailure> lastError;
    HelperInstallState helper = HelperInstallState::enabled;
    std::vector<Profile> profiles{alpha, bravo, charlie};
    QSet<QUuid> disabled;
    std::optional<QUuid> lastUsed;
    std::optional<Date> expiresAt;

    // Reads the fields anew on each call, so a test can change an input and ask for another model
    // without the earlier one changing. The naming function wraps the interface in "Wired (...)",
    // which shows in the status that the display name is used: eth0 becomes "Wired (eth0)".
    StatusMenuModel model(StatusMenuModel::Rows rows = StatusMenuModel::Rows::made) const {
        return StatusMenuModel(
            engineState, activity, lastError, helper, profiles, disabled, lastUsed, expiresAt, now,
            [](const QString& name) { return QStringLiteral("Wired (") + name + u')'; }, english,
            rows);
    }
};

// Everything of a model but its rows.
struct Shown {
    // Members are filled by position in the tables, so their order here must match the order of
    // values in each case. The last four flags are, in turn, switch on, switch enabled, rows
    // enabled and change allowed; swapping two of them would still compile.
    Icon icon;
    const char* status;
    bool statusIsWarning;
    const char* accessibilityValue; // null: the same as the status
    std::optional<HelperAction> helperAction;
    bool switchIsOn;
    bool switchIsEnabled;
    bool rowsAreEnabled;
    bool canChangeConditioning;
};

// Uses expectations that carry on after a failure, so one run reports each field that differs. The
// rows are left to expectRows.
void expectShown(const StatusMenuModel& model, const Shown& shown) {
    EXPECT_EQ(model.icon, shown.icon);
    EXPECT_EQ(model.status, text(shown.status));
    EXPECT_EQ(model.statusIsWarning, shown.statusIsWarning);
    EXPECT_EQ(model.accessibilityValue,
              text(shown.accessibilityValue ? shown.accessibilityValue : shown.status));
    EXPECT_EQ(model.helperAction, shown.helperAction);
    EXPECT_EQ(model.switchIsOn, shown.switchIsOn);
    EXPECT_EQ(model.switchIsEnabled, shown.switchIsEnabled);
    EXPECT_EQ(model.rowsAreEnabled, shown.rowsAreEnabled);
    EXPECT_EQ(model.canChangeConditioning, shown.canChangeConditioning);
}

struct Case {
    const char* name;
    Inputs inputs;
    Shown shown;
};

// Each case also checks that a model made without its rows differs from the whole one only
// by them: the tray icon and the menu's header are drawn from such models.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Adds the case name to failures reported inside expectShown, which knows nothing of the
        // table.
        SCOPED_TRACE(c.name);
        StatusMenuModel whole = c.inputs.model();
        expectShown(whole, c.shown);
        const StatusMenuModel withoutRows = c.inputs.model(StatusMenuModel::Rows::leftOut);
        EXPECT_TRUE(withoutRows.profileItems.empty());
        // Clearing the rows of the whole model makes the two comparable. It comes after
        // expectShown and works on a local copy, so the inputs and the other cases are untouched.
        whole.profileItems.clear();
        EXPECT_EQ(withoutRows, whole);
    }
}

TEST(StatusMenuModel, WithoutAnEnabledHelperOnlyTheHelperIsShown) {
    // Whatever the controller reports, nothing about conditioning is shown or possible.
    const auto busy = [](HelperInstallState helper) {
        // Sets an active state, an end time, an error and a running change together, so that
        // anything leaking past the helper check would alter the status, the icon or the switch.
        Inputs inputs;
        inputs.helper = helper;
        inputs.engineState = activeState(alpha.id);
        inputs.expiresAt = inNinetySeconds;
        inputs.lastError = engineFailure;
        inputs.activity = ConditioningActivity::changing(bravo.id);
        return inputs;
    };
    // Setup is offered when the helper is unregistered or awaits approval. When it is not found
    // there is no action, because the status tells the user to reinstall instead.
    expectCases({
        {"not registered",
         busy(HelperInstallState::notRegistered),
         {Icon::problem, "Helper not installed", true, nullptr, HelperAction::setUp, false, false,
          false, false}},
        {"requires approval",
         busy(HelperInstallState::requiresApproval),
         {Icon::problem, "Helper needs approval", true, nullptr, HelperAction::setUp, false, false,
          false, false}},
        {"not found",
         busy(HelperInstallState::notFound),
         {Icon::problem, "Helper missing; reinstall Nimbrel", true, nullptr, std::nullopt, false,
          false, false, false}},
    });
}

TEST(StatusMenuModel, EngineStateDecidesTheStatusLineAndTheSwitch) {
    // The error defaults to none, so a case names one only where the combination of state and
    // error matters.
    const auto with = [](std::optional<EngineState> state,
                         std::optional<ConditioningFailure> lastError = std::nullopt) {
        Inputs inputs;
        inputs.engineState = std::move(state);
        inputs.lastError = std::move(lastError);
        return inputs;
    };
    // An unknown state disables the switch and the rows; retry is offered only when it comes with
    // an unavailable helper. An engine error puts "Last change failed" in front of the status and
    // makes it a warning, except for the indeterminate state, whose text is a warning already.
    // Once a state is known, an old helperUnavailable error leaves no trace. Indeterminate shows
    // the switch as on, so the user can still turn conditioning off.
    expectCases({
        {"unknown, helper unavailable",
         with(std::nullopt, unavailable),
         {Icon::problem, "Helper not responding", true, nullptr, HelperAction::retry, false, false,
          false, false}},
        {"unknown",
         with(std::nullopt),
         {Icon::problem, "Checking status…", false, nullptr, std::nullopt, false, false, false,
          false}},
        {"unknown after an engine error",
         with(std::nullopt, engineFailure),
         {Icon::problem, "Last change failed · Checking status…", true, nullptr, std::nullopt,
          false, false, false, false}},
        {"active",
         with(activeState(alpha.id)),
         {Icon::active, "Alpha · Wired (eth0)", false, nullptr, std::nullopt, true, true, true,
          true}},
        {"active with a deleted profile",
         with(activeState(deletedID)),
         {Icon::active, "Deleted profile · Wired (eth0)", false, nullptr, std::nullopt, true, true,
          true, true}},
        {"waiting",
         with(waitingState(bravo.id)),
         {Icon::waitingForNetwork, "Bravo · Waiting for network", false, nullptr, std::nullopt,
          true, true, true, true}},
        {"indeterminate: already a warning",
         with(indeterminate, engineFailure),
         {Icon::problem, "Couldn’t confirm conditioning is off", true, nullptr, std::nullopt, true,
          true, true, true}},
        {"off",
         with(EngineState::off()),
         {Icon::off, "Off", false, nullptr, std::nullopt, false, true, true, true}},
        {"off after an engine error",
         with(EngineState::off(), engineFailure),
         {Icon::off, "Last change failed · Off", true, nullptr, std::nullopt, false, true, true,
          true}},
        {"off after the helper was unavailable",
         with(EngineState::off(), unavailable),
         {Icon::off, "Off", false, nullptr, std::nullopt, false, true, true, true}},
    });
}

TEST(StatusMenuModel, TimeLimitShowsACountdownAndSpeaksTheEndTime) {
    // Differs from the helper of the previous test by setting an end time in each case, including
    // the states that are expected to ignore it.
    const auto with = [](std::optional<EngineState> state,
                         std::optional<ConditioningFailure> lastError = std::nullopt) {
        Inputs inputs;
        inputs.engineState = std::move(state);
        inputs.lastError = std::move(lastError);
        inputs.expiresAt = inNinetySeconds;
        return inputs;
    };
    // The status counts down while the accessibility value names the clock time, as a spoken
    // countdown would be stale at once. With an error the prefix appears in both texts. Off and
    // indeterminate show no time, so a null value there means that both texts are the same.
    expectCases({
        {"active",
         with(activeState(alpha.id)),
         {Icon::active, "Alpha · Wired (eth0) · Ends in 1:30", false,
          "Alpha · Wired (eth0), ends at 3:04\u202FPM", std::nullopt, true, true, true, true}},
        {"waiting",
         with(waitingState(alpha.id)),
         {Icon::waitingForNetwork, "Alpha · Waiting for network · Ends in 1:30", false,
          "Alpha · Waiting for network, ends at 3:04\u202FPM", std::nullopt, true, true, true,
          true}},
        {"active after an engine error",
         with(activeState(alpha.id), engineFailure),
         {Icon::active, "Last change failed · Alpha · Wired (eth0) · Ends in 1:30", true,
          "Last change failed · Alpha · Wired (eth0), ends at 3:04\u202FPM", std::nullopt, true,
          true, true, true}},
        {"off ignores it",
         with(EngineState::off()),
         {Icon::off, "Off", false, nullptr, std::nullopt, false, true, true, true}},
        {"indeterminate ignores it",
         with(indeterminate),
         {Icon::problem, "Couldn’t confirm conditioning is off", true, nullptr, std::nullopt, true,
          true, true, true}},
    });

    // An end time five seconds in the past is shown as 0:00 rather than as a negative countdown,
    // for the moment between the limit passing and the state changing.
    Inputs passed = with(activeState(alpha.id));
    passed.expiresAt = now.addingSeconds(-5);
    EXPECT_EQ(passed.model().status, text("Alpha · Wired (eth0) · Ends in 0:00"));
}

TEST(StatusMenuModel, ChangeInFlightReplacesTheStatus) {
    // An empty target means turning off. The error and the end time are set in each case to show
    // that neither reaches the status while a change runs.
    const auto changing = [](std::optional<EngineState> state, std::optional<QUuid> target) {
        Inputs inputs;
        inputs.engineState = std::move(state);
        inputs.activity = ConditioningActivity::changing(target);
        inputs.lastError = engineFailure; // no failure mark while a change is under way
        inputs.expiresAt = inNinetySeconds;
        return inputs;
    };
    // The switch already shows where the change is heading: on for a target, off without one. The
    // icon still follows the engine state, so turning on from off keeps the off icon. Wording
    // depends on both: the same profile is "Updating", another one is "Switching to", and no
    // applied profile gives "Turning on". No new change is allowed meanwhile, and with an unknown
    // state the switch and rows stay disabled as well. Turning off from indeterminate keeps its
    // warning.
    expectCases({
        {"updating the active profile",
         changing(activeState(alpha.id), alpha.id),
         {Icon::active, "Updating Alpha…", false, nullptr, std::nullopt, true, true, true, false}},
        {"turning on from off",
         changing(EngineState::off(), bravo.id),
         {Icon::off, "Turning on Bravo…", false, nullptr, std::nullopt, true, true, true, false}},
        {"turning on while the state is unknown",
         changing(std::nullopt, bravo.id),
         {Icon::problem, "Turning on Bravo…", false, nullptr, std::nullopt, true, false, false,
          false}},
        {"switching profiles",
         changing(waitingState(alpha.id), bravo.id),
         {Icon::waitingForNetwork, "Switching to Bravo…", false, nullptr, std::nullopt, true, true,
          true, false}},
        {"switching to a deleted profile",
         changing(activeState(alpha.id), deletedID),
         {Icon::active, "Switching to Deleted profile…", false, nullptr, std::nullopt, true, true,
          true, false}},
        {"turning off",
         changing(activeState(alpha.id), std::nullopt),
         {Icon::active, "Turning off…", false, nullptr, std::nullopt, false, true, true, false}},
        {"turning off from an unconfirmed removal",
         changing(indeterminate, std::nullopt),
         {Icon::problem, "Turning off…", true, nullptr, std::nullopt, false, true, true, false}},
    });
}

// ---- rows

struct Row {
    // Points at one of the constants above, so the id, name and summary expected of a row come
    // from the same profile.
    const Profile* profile;
    bool isSelected;
    bool isActive;
};

void expectRows(const StatusMenuModel& model, const std::vector<Row>& rows) {
    // Ends this helper on a size mismatch, before the loop could index past the end of the model's
    // rows. It does not end the calling test, which goes on to its next check.
    ASSERT_EQ(model.profileItems.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& item = model.profileItems[i];
        EXPECT_EQ(item.id, rows[i].profile->id);
        EXPECT_EQ(item.title, rows[i].profile->name);
        // The summary is made with the same locale that was passed to the model; another one could
        // format the numbers differently.
        EXPECT_EQ(item.subtitle, rows[i].profile->summary(english));
        EXPECT_EQ(item.isSelected, rows[i].isSelected);
        EXPECT_EQ(item.isActive, rows[i].isActive);
    }
}

TEST(StatusMenuModel, RowsShowEnabledProfilesWithTheSelectionAndTheActiveMark) {
    Inputs inputs;
    // Nothing is active and nothing was used before, so the selection falls to the first profile.
    expectRows(inputs.model(),
               {{&alpha, true, false}, {&bravo, false, false}, {&charlie, false, false}});

    // Last used moves the selection but not the active mark: with the engine off, no row is
    // active.
    inputs.lastUsed = charlie.id;
    expectRows(inputs.model(),
               {{&alpha, false, false}, {&bravo, false, false}, {&charlie, true, false}});

    // The active profile is selected, whatever was used last.
    inputs.engineState = activeState(bravo.id);
    expectRows(inputs.model(),
               {{&alpha, false, false}, {&bravo, true, true}, {&charlie, false, false}});
}

TEST(StatusMenuModel, DisabledProfilesShowOnlyWhileAppliedOrBeingTurnedOn) {
    Inputs inputs;
    // Leaves charlie as the only enabled profile, so a disabled row can appear only for one of the
    // reasons tested next.
    inputs.disabled = {alpha.id, bravo.id};
    inputs.lastUsed = alpha.id; // disabled: the selection falls to the first enabled profile
    expectRows(inputs.model(), {{&charlie, true, false}});

    // A waiting state counts as applied just like an active one: alpha returns to its place in the
    // list, selected and marked, although it is disabled.
    inputs.engineState = waitingState(alpha.id);
    expectRows(inputs.model(), {{&alpha, true, true}, {&charlie, false, false}});

    // During the switch both disabled profiles show: alpha because it is still applied, bravo
    // because it is the target. The selection has moved to bravo while the active mark stays on
    // alpha.
    inputs.activity = ConditioningActivity::changing(bravo.id);
    expectRows(inputs.model(),
               {{&alpha, false, true}, {&bravo, true, false}, {&charlie, false, false}});
}

TEST(StatusMenuModel, SelectionMovesToTheTargetOnlyWhenItsRowIsShown) {
    Inputs inputs;
    inputs.engineState = activeState(alpha.id);
    // The target has no row, so moving the selection there would leave the menu without one; it
    // stays on the applied profile.
    inputs.activity = ConditioningActivity::changing(deletedID);
    expectRows(inputs.model(),
               {{&alpha, true, true}, {&bravo, false, false}, {&charlie, false, false}});
    // Turning off has no target row either, and the applied profile remains selected and marked
    // until the state itself changes.
    inputs.activity = ConditioningActivity::changing(std::nullopt);
    expectRows(inputs.model(),
               {{&alpha, true, true}, {&bravo, false, false}, {&charlie, false, false}});
}

TEST(StatusMenuModel, ActiveProfileThatNoLongerExistsMarksNoRow) {
    Inputs inputs;
    inputs.engineState = activeState(deletedID);
    // The applied id matches no row, so the selection falls back to the profile used last while no
    // row gets the active mark. The status still reports the deleted profile.
    inputs.lastUsed = bravo.id;
    const StatusMenuModel model = inputs.model();
    EXPECT_EQ(model.status, text("Deleted profile · Wired (eth0)"));
    expectRows(model, {{&alpha, false, false}, {&bravo, true, false}, {&charlie, false, false}});
}

TEST(StatusMenuModel, NoProfilesMeansNoRowsButTheStateStillShows) {
    Inputs inputs;
    inputs.profiles.clear();
    const StatusMenuModel model = inputs.model();
    EXPECT_TRUE(model.profileItems.empty());
    // An empty list does not disable the switch or the rows flag; those follow the helper and the
    // engine state.
    expectShown(model, {Icon::off, "Off", false, nullptr, std::nullopt, false, true, true, true});
    inputs.helper = HelperInstallState::notRegistered;
    EXPECT_EQ(inputs.model().status, text("Helper not installed"));
}

TEST(StatusMenuModel, EveryProfileDisabledShowsNoRowsYetTheSwitchHasAProfile) {
    Inputs inputs;
    inputs.disabled = {alpha.id, bravo.id, charlie.id};
    EXPECT_TRUE(inputs.model().profileItems.empty());
    // With each profile disabled the choice falls back to the first in the list, so the switch can
    // still turn something on although the menu has no rows.
    EXPECT_EQ(StatusMenuModel::profileForSwitch(std::nullopt, inputs.profiles, inputs.disabled),
              alpha);
}

TEST(StatusMenuModel, ProfileForTheSwitch) {
    const std::vector<Profile> profiles{alpha, bravo, charlie};
    struct SwitchCase {
        const char* name;
        std::optional<QUuid> lastUsed;
        QSet<QUuid> disabled;
        std::vector<Profile> profiles;
        std::optional<Profile> chosen;
    };
    // The order of choice is the profile used last if it exists and is enabled, then the first
    // enabled one, then the first of the list. With bravo used last and alpha and bravo disabled,
    // charlie is chosen; with all three disabled it is alpha, not the charlie used last. Only an
    // empty list gives no profile.
    const SwitchCase cases[] = {
        {"last used and enabled", bravo.id, {}, profiles, bravo},
        {"last used but disabled", bravo.id, {bravo.id, alpha.id}, profiles, charlie},
        {"last used unknown", deletedID, {}, profiles, alpha},
        {"nothing used", std::nullopt, {alpha.id}, profiles, bravo},
        {"all disabled", charlie.id, {alpha.id, bravo.id, charlie.id}, profiles, alpha},
        {"no profiles", alpha.id, {}, {}, std::nullopt},
    };
    for (const SwitchCase& c : cases) {
        EXPECT_EQ(StatusMenuModel::profileForSwitch(c.lastUsed, c.profiles, c.disabled), c.chosen)
            << c.name;
    }
}

TEST(StatusMenuModel, ModelsCompareByEveryField) {
    Inputs inputs;
    EXPECT_EQ(inputs.model(), inputs.model());
    Inputs other = inputs;
    // Changes only which row is selected, so this difference is visible in the rows alone.
    other.lastUsed = bravo.id;
    EXPECT_NE(inputs.model(), other.model());
    // Starting again from the unchanged inputs keeps the two differences apart; this one alters
    // the status line and its warning flag but no row.
    other = inputs;
    other.lastError = engineFailure;
    EXPECT_NE(inputs.model(), other.model());
}

} // namespace
} // namespace nimbrel
