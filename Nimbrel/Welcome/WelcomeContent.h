#pragma once

#include "Nimbrel/Welcome/WelcomeSymbols.h"
#include "NimbrelCore/AppModels/ConditioningFailure.h"
#include "NimbrelCore/AppModels/HelperInstallState.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace nimbrel {

// The two pages of the welcome window: the introduction, then the set-up checklist.
enum class WelcomePage { welcome, setup };

// Where one step of the set-up checklist stands.
enum class StepStatus { done, current, inProgress, pending, failed };

// The word that assistive technologies say for a step's status ("done", "next", ...).
QString stepStatusWord(StepStatus status);
// "Step 2: Allow it as an administrator, not started".
QString stepAccessibilityLabel(int number, const QString& title, StepStatus status);

// One row of the checklist.
struct StepRowContent {
    int number = 0;
    StepStatus status = StepStatus::pending;
    bool isLast = false;
    QString title;
    QString detail;

    friend bool operator==(const StepRowContent&, const StepRowContent&) = default;
};

// What the set-up page's large button does when pressed.
enum class PrimaryAction {
    install,         // register the helper
    finish,          // the user is done
    retryConnection, // ask the helper for its state again
    none,
};

struct PrimaryButtonContent {
    QString title;
    bool isBusy = false;
    // A busy button is never enabled.
    bool isEnabled = true;
    PrimaryAction action = PrimaryAction::none;

    friend bool operator==(const PrimaryButtonContent&, const PrimaryButtonContent&) = default;
};

// One row of the introduction's list of what the application does.
struct FeatureRowContent {
    WelcomeSymbol symbol;
    QString title;
    QString detail;
};

// The four features that the introduction lists, in order.
std::array<FeatureRowContent, 4> welcomeFeatures();

// What the welcome view's content is computed from: the observed registrations and helper
// state, and the view's own two error texts.
struct WelcomeInputs {
    HelperInstallState helperState = HelperInstallState::notRegistered;
    // Whether the helper has reported any state at all (off included).
    bool engineStateIsKnown = false;
    std::optional<ConditioningFailure> lastError;
    // The message of the last failed helper installation.
    std::optional<QString> installError;
    // Whether an installation started here is still under way.
    bool isInstalling = false;
    bool launchAtLoginNeedsApproval = false;
    // The message of the last failed launch-at-login change.
    std::optional<QString> launchAtLoginError;
    // Whether the helper is being restarted (by "Try Again" or by the automatic repair).
    bool isRestartingHelper = false;
};

// Everything the set-up page shows that depends on state: a pure function of WelcomeInputs.
struct WelcomeContent {
    // Whether the application can talk to the helper.
    StepStatus connectStatus = StepStatus::pending;
    std::array<StepRowContent, 3> steps;
    PrimaryButtonContent primaryButton;
    // The note under the launch-at-login checkbox; none: no note row.
    std::optional<QString> launchAtLoginNote;
    // "Set Up Later" is shown (and enabled) until the helper answers; it keeps its place when
    // hidden.
    bool showsSetUpLater = true;

    static WelcomeContent make(const WelcomeInputs& inputs);
    // Pending while the helper is not enabled; done once it reported a state; failed when the
    // last request could not reach it; in progress otherwise (an error reported by the helper
    // itself does not fail the connection).
    static StepStatus connectStatusFor(HelperInstallState helperState, bool engineStateIsKnown,
                                       const std::optional<ConditioningFailure>& lastError);
};

// What the announcements compare between two renders of the view.
struct WelcomeAnnouncementState {
    HelperInstallState helperState = HelperInstallState::notRegistered;
    bool isReady = false; // the Connect step is done

    friend bool operator==(const WelcomeAnnouncementState&,
                           const WelcomeAnnouncementState&) = default;
};

// The announcements for the change from `before` to `now`, in order. The first render (no
// `before`) announces nothing, and neither does a state that did not change.
QStringList welcomeAnnouncements(const std::optional<WelcomeAnnouncementState>& before,
                                 const WelcomeAnnouncementState& now);

// "The helper couldn’t be installed: " and the service manager's description.
QString installErrorText(const QString& description);
// "Open at login couldn’t be changed: " and the description.
QString launchAtLoginErrorText(const QString& description);

} // namespace nimbrel
