/*
 * Computes what the set-up page shows, and what is spoken about it, from plain values and without
 * touching a widget. WelcomeContent::make settles the Connect step's status first, because the
 * third row, the primary button and the "Set Up Later" flag all follow from it; the first two rows
 * depend on the registration state instead. welcomeAnnouncements compares two snapshots that the
 * caller keeps, so nothing is remembered here between calls.
 */
#include "Nimbrel/Welcome/WelcomeContent.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

QString stepStatusWord(StepStatus status) {
    switch (status) {
    case StepStatus::done:
        return localized("done");
    case StepStatus::current:
        return localized("next");
    case StepStatus::inProgress:
        return localized("in progress");
    case StepStatus::pending:
        return localized("not started");
    case StepStatus::failed:
        return localized("needs attention");
    }
    // Reached only by a value outside the enumerators. Without a default case the compiler can
    // warn when a new status has no word.
    return {};
}

QString stepAccessibilityLabel(int number, const QString& title, StepStatus status) {
    // The three-argument arg() replaces all the markers in one pass, so a "%3" inside a title
    // would stay as it is.
    return localized("Step %1: %2, %3").arg(QString::number(number), title, stepStatusWord(status));
}

std::array<FeatureRowContent, 4> welcomeFeatures() {
    // The outer braces initialize the std::array, the inner ones the plain array inside it. The
    // count of 4 is part of the type: a fifth row needs it raised here and in the header.
    return {{
        {WelcomeSymbol::speedometer, localized("Limit bandwidth"),
         localized("Cap download and upload speeds independently.")},
        {WelcomeSymbol::clockArrow, localized("Add latency"),
         localized("Delay traffic in each direction, down to the millisecond.")},
        {WelcomeSymbol::antennaSlash, localized("Drop packets"),
         localized("Simulate lossy links with random packet loss.")},
        {WelcomeSymbol::trayArrow, localized("Switch in one click"),
         localized("Choose a profile from the tray icon or the profiles window, and turn it off "
                   "just as fast.")},
    }};
}

StepStatus WelcomeContent::connectStatusFor(HelperInstallState helperState, bool engineStateIsKnown,
                                            const std::optional<ConditioningFailure>& lastError) {
    // The order of the checks is the rule. Registration comes first, and a known engine state
    // outranks an old error: enabled, known and HelperUnavailable together give done, while the
    // same error with no known state gives failed.
    if (helperState != HelperInstallState::enabled)
        return StepStatus::pending;
    if (engineStateIsKnown)
        return StepStatus::done;
    if (lastError && lastError->as<ConditioningFailure::HelperUnavailable>())
        return StepStatus::failed;
    return StepStatus::inProgress;
}

namespace {

StepRowContent installStep(const WelcomeInputs& inputs) {
    // Starts as current, which is what remains for an unregistered helper without an installation
    // error.
    StepRowContent step{1, StepStatus::current, false, localized("Install the helper"),
                        localized("Registers the helper with the system.")};
    switch (inputs.helperState) {
    case HelperInstallState::requiresApproval:
    case HelperInstallState::enabled:
        // An old installation error no longer matters once the helper is registered.
        step.status = StepStatus::done;
        break;
    case HelperInstallState::notFound:
        step.status = StepStatus::failed;
        step.detail =
            localized("The helper is missing from this copy of Nimbrel. Reinstall the app.");
        break;
    case HelperInstallState::notRegistered:
        // The error counts only while the helper is unregistered. Its text replaces the usual
        // detail, so the user reads the reason in the row itself.
        if (inputs.installError) {
            step.status = StepStatus::failed;
            step.detail = *inputs.installError;
        }
        break;
    }
    return step;
}

StepRowContent approvalStep(HelperInstallState helperState) {
    StepRowContent step{
        2, StepStatus::pending, false, localized("Allow it as an administrator"),
        localized("Enter an administrator\u2019s password when the system asks. You only do "
                  "this once.")};
    // The other two states, notRegistered and notFound, leave the step pending, since there is
    // nothing to approve yet.
    if (helperState == HelperInstallState::requiresApproval)
        step.status = StepStatus::current;
    else if (helperState == HelperInstallState::enabled)
        step.status = StepStatus::done;
    return step;
}

StepRowContent connectStep(StepStatus status) {
    // The only row with isLast set. The pending and inProgress statuses keep this general detail;
    // done and failed replace it.
    StepRowContent step{3, status, true, localized("Connect"),
                        localized("Nimbrel checks that it can talk to the helper.")};
    if (status == StepStatus::done)
        step.detail = localized("The helper is running.");
    else if (status == StepStatus::failed)
        step.detail = localized(
            "Nimbrel couldn\u2019t reach the helper. Make sure it\u2019s allowed, then try again.");
    return step;
}

// Decides in two stages: every registration state except enabled returns from the first switch,
// and only an enabled helper gets as far as the connection status. Enabled, failed and not
// restarting, for example, gives an enabled "Try Again" that retries the connection.
PrimaryButtonContent primaryButtonFor(HelperInstallState helperState, StepStatus connectStatus,
                                      bool isInstalling, bool isRestartingHelper) {
    switch (helperState) {
    case HelperInstallState::notRegistered:
        if (isInstalling)
            return {localized("Install Helper"), true, false, PrimaryAction::none};
        return {localized("Install Helper"), false, true, PrimaryAction::install};
    case HelperInstallState::requiresApproval:
        // The system's own dialog asks for the approval; nothing here can help it along.
        return {localized("Install Helper"), true, false, PrimaryAction::none};
    // Neither busy nor enabled: no work is under way, and the first step already tells the user to
    // reinstall.
    case HelperInstallState::notFound:
        return {localized("Install Helper"), false, false, PrimaryAction::none};
    case HelperInstallState::enabled:
        break;
    }
    switch (connectStatus) {
    case StepStatus::done:
        return {localized("Get Started"), false, true, PrimaryAction::finish};
    case StepStatus::failed:
        // Another press would restart the helper once more, perhaps asking for the
        // administrator's password again.
        if (isRestartingHelper)
            return {localized("Try Again"), true, false, PrimaryAction::none};
        return {localized("Try Again"), false, true, PrimaryAction::retryConnection};
    // For an enabled helper connectStatusFor returns done, failed or inProgress, so in practice
    // this is the inProgress case.
    default:
        return {localized("Connecting\u2026"), true, false, PrimaryAction::none};
    }
}

} // namespace

WelcomeContent WelcomeContent::make(const WelcomeInputs& inputs) {
    WelcomeContent content;
    content.connectStatus =
        connectStatusFor(inputs.helperState, inputs.engineStateIsKnown, inputs.lastError);
    content.steps = {installStep(inputs), approvalStep(inputs.helperState),
                     connectStep(content.connectStatus)};
    content.primaryButton = primaryButtonFor(inputs.helperState, content.connectStatus,
                                             inputs.isInstalling, inputs.isRestartingHelper);
    // A pending approval outranks an error text. Otherwise the optional is copied as it is, and an
    // empty one means no note.
    if (inputs.launchAtLoginNeedsApproval)
        content.launchAtLoginNote =
            localized("Allow Nimbrel in Startup Applications to finish turning this on.");
    else
        content.launchAtLoginNote = inputs.launchAtLoginError;
    content.showsSetUpLater = content.connectStatus != StepStatus::done;
    return content;
}

QStringList welcomeAnnouncements(const std::optional<WelcomeAnnouncementState>& before,
                                 const WelcomeAnnouncementState& now) {
    QStringList texts;
    if (!before)
        return texts;
    // This check and the next one are independent, so one call can return two texts: going from
    // requiresApproval and not ready to enabled and ready gives "Helper allowed." and then
    // "Nimbrel is ready."
    if (before->helperState != now.helperState) {
        if (now.helperState == HelperInstallState::requiresApproval)
            texts.append(localized("Helper installed. Allow it as an administrator."));
        else if (now.helperState == HelperInstallState::enabled)
            texts.append(localized("Helper allowed."));
    }
    // Only the step from not ready to ready is spoken; losing the connection adds no text.
    if (before->isReady != now.isReady && now.isReady)
        texts.append(localized("Nimbrel is ready."));
    return texts;
}

QString installErrorText(const QString& description) {
    return localized("The helper couldn\u2019t be installed: %1").arg(description);
}

QString launchAtLoginErrorText(const QString& description) {
    return localized("Open at login couldn\u2019t be changed: %1").arg(description);
}

} // namespace nimbrel
