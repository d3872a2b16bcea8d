/*
 * Checks how the welcome page's inputs become step rows, a primary button, notes and spoken
 * announcements, with plain values going in and out and no widget involved. The main test feeds
 * every combination of helper state, engine state, last error and install error to
 * WelcomeContent::make and compares the result with expectedFor, which states the same rules a
 * second time and asks expectedConnect about an enabled helper. The busy tests take an idle result
 * as baseline, set one flag and check what may differ. The remaining tests pin wording, order and
 * precedence. A change of the rules therefore has to be made in the expectations here as well.
 */
#include "Nimbrel/Welcome/WelcomeContent.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace nimbrel {
namespace {

using enum StepStatus;
using Helper = HelperInstallState;

// ---- the content table: helper state × engine state × last error × install error

enum class Engine { unknown, off, active, indeterminate };
// Names the kinds of error the table runs through; failure() turns each into the value that the
// inputs take.
enum class LastError { none, helperUnavailable, engineError };

// No error becomes an empty optional. The detail texts given to the other two turn up in no
// expected value: the page shows its own fixed wording for an unreachable helper.
std::optional<ConditioningFailure> failure(LastError error) {
    switch (error) {
    case LastError::none:
        return std::nullopt;
    case LastError::helperUnavailable:
        return ConditioningFailure::helperUnavailable(QStringLiteral("The helper didn’t respond."));
    case LastError::engineError:
        return ConditioningFailure::engine(EngineError::conflict(QStringLiteral("pf is busy")));
    }
    return std::nullopt;
}

// A finished sentence, not just the reason: it goes into installError as it stands and must
// reappear unchanged as the detail of step 1.
const QString installFailure = QStringLiteral("The helper couldn’t be installed: Access denied.");

// What the page shows for one helper state once the Connect step is decided.
struct Expected {
    // expectedFor() fills these fields by position, so their order must match its return
    // statements. Two neighbouring fields of the same type, such as busy and enabled, could be
    // swapped without a compile error.
    StepStatus install;
    QString installDetail;
    // Step 2 has only a status here because its texts do not depend on the inputs;
    // SecondStepTextsAreFixed covers them.
    StepStatus approve;
    StepStatus connect;
    QString connectDetail;
    QString button;
    bool busy;
    bool enabled;
    PrimaryAction action;
};

// Stays under step 1 after the step is done, not only while it is next.
const QString registers = QStringLiteral("Registers the helper with the system.");
const QString missing =
    QStringLiteral("The helper is missing from this copy of Nimbrel. Reinstall the app.");
// Serves a pending Connect step as well as one in progress.
const QString checks = QStringLiteral("Nimbrel checks that it can talk to the helper.");
const QString running = QStringLiteral("The helper is running.");
const QString unreachable =
    QStringLiteral("Nimbrel couldn’t reach the helper. Make sure it’s allowed, then try again.");

// The Connect step of an enabled helper: known state wins; then an unreachable helper; an
// error the helper itself reported leaves the step in progress.
StepStatus expectedConnect(Engine engine, LastError error) {
    // The key is whether the engine state is known, then the last error. With a known state all
    // three errors give done, so an old helperUnavailable does not matter once the engine has
    // answered. A combination left out makes at() throw instead of passing with a default.
    static const std::map<std::pair<bool, LastError>, StepStatus> table{
        {{true, LastError::none}, done},
        {{true, LastError::helperUnavailable}, done},
        {{true, LastError::engineError}, done},
        {{false, LastError::none}, inProgress},
        {{false, LastError::helperUnavailable}, failed},
        {{false, LastError::engineError}, inProgress},
    };
    // Off, active and indeterminate all become true here: what the engine is doing does not
    // matter, only that its state is known.
    return table.at({engine != Engine::unknown, error});
}

// The helper state decides first. The install error counts only while the helper is not
// registered, and engine state and last error count only once it is enabled; elsewhere they must
// have no effect, which the full table verifies.
Expected expectedFor(Helper helper, Engine engine, LastError error, bool installFailed) {
    switch (helper) {
    case Helper::notRegistered:
        // A failed installation changes only step 1, to failed with the error as its detail. The
        // button stays enabled with the install action, so the user can try again.
        if (installFailed)
            return {failed,  installFailure, pending,
                    pending, checks,         QStringLiteral("Install Helper"),
                    false,   true,           PrimaryAction::install};
        return {current, registers, pending,
                pending, checks,    QStringLiteral("Install Helper"),
                false,   true,      PrimaryAction::install};
    case Helper::requiresApproval:
        // An old installation error is gone once the helper is registered. The system's own
        // dialog asks for the approval meanwhile: the button only says that it is busy.
        return {done,    registers, current,
                pending, checks,    QStringLiteral("Install Helper"),
                true,    false,     PrimaryAction::none};
    // The button keeps its title but is disabled and has no action, as there is no helper to
    // install. It is not busy either, since nothing is under way.
    case Helper::notFound:
        return {failed,  missing, pending,
                pending, checks,  QStringLiteral("Install Helper"),
                false,   false,   PrimaryAction::none};
    // Leaves the switch because an enabled helper alone does not settle the page; the Connect step
    // decides the rest.
    case Helper::enabled:
        break;
    }
    // Reached only for an enabled helper. With an unknown engine state and helperUnavailable the
    // step is failed and the button reads "Try Again"; with the engine known to be off, the same
    // error gives done and "Get Started".
    switch (expectedConnect(engine, error)) {
    case done:
        return {done,  registers, done,
                done,  running,   QStringLiteral("Get Started"),
                false, true,      PrimaryAction::finish};
    case failed:
        return {done,   registers,   done,
                failed, unreachable, QStringLiteral("Try Again"),
                false,  true,        PrimaryAction::retryConnection};
    // In progress is the only other status that expectedConnect() returns.
    default:
        return {done,       registers, done,
                inProgress, checks,    QStringLiteral("Connecting…"),
                true,       false,     PrimaryAction::none};
    }
}

TEST(WelcomeContentTests, TableOverHelperEngineLastErrorAndInstallError) {
    int cases = 0;
    for (Helper helper : allHelperInstallStates) {
        for (Engine engine :
             {Engine::unknown, Engine::off, Engine::active, Engine::indeterminate}) {
            for (LastError error :
                 {LastError::none, LastError::helperUnavailable, LastError::engineError}) {
                for (bool installFailed : {false, true}) {
                    // Names the combination in any failure message, since all cases share the same
                    // checks. The enums are printed as numbers.
                    SCOPED_TRACE(testing::Message() << "helper " << int(helper) << ", engine "
                                                    << int(engine) << ", last error " << int(error)
                                                    << ", install error " << installFailed);
                    // Fresh inputs for each combination, so nothing carries over from the one
                    // before. The installing and restarting flags keep their defaults; the tests
                    // below cover them.
                    WelcomeInputs inputs;
                    inputs.helperState = helper;
                    inputs.engineStateIsKnown = engine != Engine::unknown;
                    inputs.lastError = failure(error);
                    if (installFailed)
                        inputs.installError = installFailure;
                    const WelcomeContent content = WelcomeContent::make(inputs);
                    const Expected expected = expectedFor(helper, engine, error, installFailed);

                    EXPECT_EQ(content.connectStatus, expected.connect);
                    EXPECT_EQ(content.steps[0],
                              (StepRowContent{1, expected.install, false,
                                              QStringLiteral("Install the helper"),
                                              expected.installDetail}));
                    EXPECT_EQ(content.steps[1].status, expected.approve);
                    EXPECT_EQ(content.steps[2],
                              (StepRowContent{3, expected.connect, true, QStringLiteral("Connect"),
                                              expected.connectDetail}));
                    EXPECT_EQ(content.primaryButton,
                              (PrimaryButtonContent{expected.button, expected.busy,
                                                    expected.enabled, expected.action}));
                    // The way out is offered until the helper is connected, even while the button
                    // is busy or disabled.
                    EXPECT_EQ(content.showsSetUpLater, expected.connect != done);
                    ++cases;
                }
            }
        }
    }
    // 4 helper states, 4 engine states, 3 last errors and 2 install outcomes make 96 cases. The
    // count fails if the list of helper states grows or shrinks without a look at this table.
    EXPECT_EQ(cases, 4 * 4 * 3 * 2);
}

TEST(WelcomeContentTests, WhileAnInstallationRunsItsButtonIsBusy) {
    for (Helper helper : allHelperInstallStates) {
        WelcomeInputs inputs;
        inputs.helperState = helper;
        // The baseline comes from the same inputs before the flag is set, so any difference is due
        // to the flag alone.
        const PrimaryButtonContent idle = WelcomeContent::make(inputs).primaryButton;
        inputs.isInstalling = true;
        const PrimaryButtonContent installing = WelcomeContent::make(inputs).primaryButton;
        // Only an unregistered helper has an installation to wait for. Its button keeps the title
        // but turns busy, disabled and without action, so it cannot start a second one; in the
        // other states the flag must change nothing.
        if (helper == Helper::notRegistered)
            EXPECT_EQ(installing, (PrimaryButtonContent{QStringLiteral("Install Helper"), true,
                                                        false, PrimaryAction::none}));
        else
            EXPECT_EQ(installing, idle) << int(helper);
    }
}

TEST(WelcomeContentTests, WhileTheHelperRestartsTryAgainIsBusy) {
    // Only the "Try Again" of an unreachable helper restarts it; everything else is as before.
    for (Helper helper : allHelperInstallStates) {
        // A plain flag is enough here, because the inputs hold only whether the engine state is
        // known.
        for (bool known : {false, true}) {
            for (LastError error :
                 {LastError::none, LastError::helperUnavailable, LastError::engineError}) {
                SCOPED_TRACE(testing::Message() << "helper " << int(helper) << ", known " << known
                                                << ", last error " << int(error));
                WelcomeInputs inputs;
                inputs.helperState = helper;
                inputs.engineStateIsKnown = known;
                inputs.lastError = failure(error);
                const WelcomeContent idle = WelcomeContent::make(inputs);
                inputs.isRestartingHelper = true;
                const WelcomeContent restarting = WelcomeContent::make(inputs);
                // The steps do not move during a restart: a failed Connect step stays failed until
                // the inputs themselves change.
                EXPECT_EQ(restarting.steps, idle.steps);
                // True for one of the 24 combinations: helper enabled, engine state unknown, last
                // error helperUnavailable.
                if (idle.primaryButton.action == PrimaryAction::retryConnection)
                    EXPECT_EQ(restarting.primaryButton,
                              (PrimaryButtonContent{QStringLiteral("Try Again"), true, false,
                                                    PrimaryAction::none}));
                else
                    EXPECT_EQ(restarting.primaryButton, idle.primaryButton);
            }
        }
    }
}

TEST(WelcomeContentTests, SecondStepTextsAreFixed) {
    // Default inputs leave step 2 pending. Its status in the other states is part of the table
    // test, which does not look at these texts.
    const WelcomeContent content = WelcomeContent::make({});
    EXPECT_EQ(content.steps[1],
              (StepRowContent{2, pending, false, QStringLiteral("Allow it as an administrator"),
                              QStringLiteral("Enter an administrator’s password when the system "
                                             "asks. You only do this once.")}));
}

TEST(WelcomeContentTests, LaunchAtLoginNote) {
    const QString approval =
        QStringLiteral("Allow Nimbrel in Startup Applications to finish turning this on.");
    const QString failed = QStringLiteral("Open at login couldn’t be changed: No space left.");
    struct Case {
        bool needsApproval;
        std::optional<QString> error;
        std::optional<QString> note;
    };
    // Each row gives the approval flag, the stored error and the expected note. With neither set
    // there is no note at all, not an empty one.
    for (const Case& row : std::vector<Case>{
             {false, std::nullopt, std::nullopt},
             {false, failed, failed},
             {true, std::nullopt, approval},
             // The approval note wins over a stored error.
             {true, failed, approval},
         }) {
        WelcomeInputs inputs;
        inputs.launchAtLoginNeedsApproval = row.needsApproval;
        inputs.launchAtLoginError = row.error;
        EXPECT_EQ(WelcomeContent::make(inputs).launchAtLoginNote, row.note);
    }
    // Ties the rows above to the real wording: the stored error is already the whole sentence
    // built by this function, and the note repeats it without adding a prefix.
    EXPECT_EQ(launchAtLoginErrorText(QStringLiteral("No space left.")), failed);
}

TEST(WelcomeContentTests, ErrorTextsKeepPlaceholdersInTheirValues) {
    // The message itself contains %1, which a further QString::arg() call on the result would take
    // for a placeholder and replace. It has to come out as it went in.
    EXPECT_EQ(installErrorText(QStringLiteral("unit %1 not found")),
              QStringLiteral("The helper couldn’t be installed: unit %1 not found"));
}

TEST(WelcomeContentTests, StepAccessibilityLabels) {
    struct Case {
        StepStatus status;
        QString label;
    };
    // The spoken words differ from the enum names: current is read as "next" and failed as "needs
    // attention". StepRow's accessible name has the same form.
    for (const Case& row : std::vector<Case>{
             {done, QStringLiteral("Step 1: Install the helper, done")},
             {current, QStringLiteral("Step 1: Install the helper, next")},
             {inProgress, QStringLiteral("Step 1: Install the helper, in progress")},
             {pending, QStringLiteral("Step 1: Install the helper, not started")},
             {failed, QStringLiteral("Step 1: Install the helper, needs attention")},
         })
        EXPECT_EQ(stepAccessibilityLabel(1, QStringLiteral("Install the helper"), row.status),
                  row.label);
}

TEST(WelcomeContentTests, FeaturesInOrder) {
    // The checks look at a different position each time, so exchanging two features fails even if
    // their texts stay the same.
    const auto features = welcomeFeatures();
    EXPECT_EQ(features[0].title, QStringLiteral("Limit bandwidth"));
    EXPECT_EQ(features[1].detail,
              QStringLiteral("Delay traffic in each direction, down to the millisecond."));
    EXPECT_EQ(features[2].symbol, WelcomeSymbol::antennaSlash);
    EXPECT_EQ(
        features[3].detail,
        QStringLiteral("Choose a profile from the tray icon or the profiles window, and turn it "
                       "off just as fast."));
}

// ---- announcements

TEST(WelcomeAnnouncementTests, OnlyTransitionsAreAnnounced) {
    using State = WelcomeAnnouncementState;
    // In turn: the text for entering approval, for entering enabled, and for the second field of
    // the state turning true.
    const QString installed = QStringLiteral("Helper installed. Allow it as an administrator.");
    const QString allowed = QStringLiteral("Helper allowed.");
    const QString ready = QStringLiteral("Nimbrel is ready.");
    struct Case {
        // Empty means that there is no earlier state to compare with, as on the first render.
        std::optional<State> before;
        State now;
        // The order counts, since the texts are compared as a list.
        QStringList texts;
    };
    for (const Case& row : std::vector<Case>{
             // The first render announces nothing, whatever it starts with.
             {std::nullopt, {Helper::requiresApproval, false}, {}},
             {std::nullopt, {Helper::enabled, true}, {}},
             // Nothing changed.
             {State{Helper::requiresApproval, false}, {Helper::requiresApproval, false}, {}},
             {State{Helper::enabled, true}, {Helper::enabled, true}, {}},
             // Into approval and into enabled.
             {State{Helper::notRegistered, false}, {Helper::requiresApproval, false}, {installed}},
             {State{Helper::requiresApproval, false}, {Helper::enabled, false}, {allowed}},
             {State{Helper::notRegistered, false}, {Helper::enabled, false}, {allowed}},
             // Both in one step, in order.
             {State{Helper::requiresApproval, false}, {Helper::enabled, true}, {allowed, ready}},
             {State{Helper::enabled, false}, {Helper::enabled, true}, {ready}},
             // Losing readiness or the registration says nothing.
             {State{Helper::enabled, true}, {Helper::enabled, false}, {}},
             {State{Helper::enabled, true}, {Helper::notRegistered, false}, {}},
             {State{Helper::enabled, false}, {Helper::notFound, false}, {}},
         }) {
        // From approval without readiness to enabled with it, both fields change, giving "Helper
        // allowed." and then "Nimbrel is ready." Going straight from not registered to enabled
        // gives only the first of these; the skipped approval stage is not announced afterwards.
        EXPECT_EQ(welcomeAnnouncements(row.before, row.now), row.texts);
    }
}

} // namespace
} // namespace nimbrel
