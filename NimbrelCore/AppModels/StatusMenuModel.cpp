/*
 * Computes what the status menu shows from one snapshot of engine state, running change, last
 * error, helper state and profiles. The constructor works in layers: it picks the selection and
 * builds the rows, stops early when the helper is not enabled, and otherwise derives icon, status
 * and switch from the engine state. Time limit, last failure and running change are then laid over
 * that result in this order, so a later layer can wrap or replace the text of an earlier one.
 */
#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include "NimbrelCore/Profiles/TimeLimit.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"

#include <algorithm>

namespace nimbrel {

// Tries the last used profile if it still exists and is enabled, then the first enabled one, then
// the first of all. With profiles A, B, C, last used B, and A and B disabled, the result is C;
// with all three disabled it is A.
std::optional<Profile> StatusMenuModel::profileForSwitch(const std::optional<QUuid>& lastUsed,
                                                         const std::vector<Profile>& profiles,
                                                         const QSet<QUuid>& disabled) {
    const auto isEnabled = [&](const Profile& profile) { return !disabled.contains(profile.id); };
    if (lastUsed) {
        const auto found = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) {
            return p.id == *lastUsed && isEnabled(p);
        });
        if (found != profiles.end())
            return *found;
    }
    const auto firstEnabled = std::find_if(profiles.begin(), profiles.end(), isEnabled);
    if (firstEnabled != profiles.end())
        return *firstEnabled;
    if (!profiles.empty())
        return profiles.front();
    return std::nullopt;
}

StatusMenuModel::StatusMenuModel(
    const std::optional<EngineState>& engineState, const ConditioningActivity& activity,
    const std::optional<ConditioningFailure>& lastError, HelperInstallState helper,
    const std::vector<Profile>& profiles, const QSet<QUuid>& disabledProfileIDs,
    const std::optional<QUuid>& lastUsedProfileID, const std::optional<Date>& expiresAt, Date now,
    const InterfaceNameLookup& interfaceName, const QLocale& locale, Rows rows) {
    const auto profileNamed = [&](const QUuid& id) {
        return std::find_if(profiles.begin(), profiles.end(),
                            [&](const Profile& profile) { return profile.id == id; });
    };
    const auto nameOf = [&](const std::optional<QUuid>& id) {
        if (!id)
            return localized("Off");
        const auto profile = profileNamed(*id);
        return profile != profiles.end() ? profile->name : localized("Deleted profile");
    };

    const std::optional<ConditioningConfiguration> configuration =
        engineState ? engineState->configuration() : std::nullopt;
    // Stays empty when the engine state is unknown or carries no configuration. It is kept even if
    // the profile has been deleted, so the tests below still see that something is applied.
    std::optional<QUuid> activeID;
    if (configuration)
        activeID = configuration->profileID;

    // The applied profile wins over the last used one. If it was deleted, no row could carry the
    // selection, so the choice falls back to the profile the switch would use.
    std::optional<QUuid> selectedID;
    if (activeID && profileNamed(*activeID) != profiles.end())
        selectedID = activeID;
    else if (const auto profile = profileForSwitch(lastUsedProfileID, profiles, disabledProfileIDs))
        selectedID = profile->id;

    // An empty target means either that no change is running or that conditioning is being turned
    // off; `change` tells the two apart.
    const ConditioningActivity::Changing* change = activity.change();
    const std::optional<QUuid> target = change ? change->to : std::nullopt;

    if (rows == Rows::made) {
        // A disabled profile still shows while it is applied or being turned on.
        for (const Profile& profile : profiles) {
            // An empty optional never equals an id, so without an active profile or target every
            // disabled profile is skipped. With A and B disabled, A active and a change to B
            // running, both keep their rows.
            if (disabledProfileIDs.contains(profile.id) && profile.id != activeID &&
                profile.id != target)
                continue;
            profileItems.push_back({profile.id, profile.name, profile.summary(locale),
                                    profile.id == selectedID, profile.id == activeID});
        }
    }

    switch (helper) {
    case HelperInstallState::notRegistered:
        status = localized("Helper not installed");
        helperAction = HelperAction::setUp;
        break;
    case HelperInstallState::requiresApproval:
        status = localized("Helper needs approval");
        helperAction = HelperAction::setUp;
        break;
    case HelperInstallState::notFound:
        status = localized("Helper missing; reinstall Nimbrel");
        break;
    case HelperInstallState::enabled:
        break;
    }
    // The rows built above stay in the model, but everything below is skipped, so the time limit,
    // the last error and a running change do not show.
    if (helper != HelperInstallState::enabled) {
        // Nothing about conditioning can be known or changed without the helper.
        icon = Icon::problem;
        statusIsWarning = true;
        accessibilityValue = status;
        return;
    }

    // Rows need only a known state, while changing also needs an idle activity.
    rowsAreEnabled = engineState.has_value();
    canChangeConditioning = activity.isIdle() && engineState.has_value();
    bool isAlreadyWarning = false;
    if (!engineState) {
        icon = Icon::problem;
        if (lastError && lastError->as<ConditioningFailure::HelperUnavailable>()) {
            status = localized("Helper not responding");
            statusIsWarning = isAlreadyWarning = true;
            helperAction = HelperAction::retry;
        } else {
            status = localized("Checking status…");
        }
    } else if (const auto* active = engineState->as<EngineState::Active>()) {
        icon = Icon::active;
        status = nameOf(active->configuration.profileID) + QStringLiteral(" · ") +
                 interfaceName(active->interface);
        switchIsOn = switchIsEnabled = true;
    } else if (const auto* waiting = engineState->as<EngineState::WaitingForNetwork>()) {
        icon = Icon::waitingForNetwork;
        status =
            localized("%1 · Waiting for network").arg(nameOf(waiting->configuration.profileID));
        switchIsOn = switchIsEnabled = true;
    } else if (engineState->as<EngineState::Indeterminate>()) {
        // The switch counts as on although nothing is confirmed, so that using it asks to turn
        // off; ShortcutAction::forModel relies on this.
        icon = Icon::problem;
        status = localized("Couldn’t confirm conditioning is off");
        statusIsWarning = isAlreadyWarning = true;
        switchIsOn = switchIsEnabled = true;
    } else {
        icon = Icon::off;
        status = localized("Off");
        switchIsEnabled = true;
    }

    if (expiresAt && configuration) {
        // The plain state is copied first because status is overwritten next. The accessibility
        // text gives the end time, which stays the same as `now` advances, instead of the
        // countdown.
        const QString state = status;
        status = localized("%1 · Ends in %2").arg(state, countdown(*expiresAt, now, locale));
        accessibilityValue =
            localized("%1, ends at %2")
                .arg(state, numbers::shortTimeOfDay(expiresAt->unixSeconds(), locale));
    } else {
        accessibilityValue = status;
    }

    // The failure goes in front of the finished text, as in "Last change failed · Off". It is left
    // out when the status already is a warning, which would otherwise be buried behind it.
    if (activity.isIdle() && lastError && lastError->as<ConditioningFailure::Engine>() &&
        !isAlreadyWarning) {
        status = localized("Last change failed · %1").arg(status);
        accessibilityValue = localized("Last change failed · %1").arg(accessibilityValue);
        statusIsWarning = true;
    }

    // Runs last because a running change replaces the status and accessibility text, including a
    // countdown. With A active, a change to A reads "Updating", one to B "Switching to"; with
    // nothing active, B reads "Turning on". The icon keeps showing the current engine state.
    if (change) {
        if (!target)
            status = localized("Turning off…");
        else if (target == activeID)
            status = localized("Updating %1…").arg(nameOf(target));
        else if (!activeID)
            status = localized("Turning on %1…").arg(nameOf(target));
        else
            status = localized("Switching to %1…").arg(nameOf(target));
        accessibilityValue = status;
        // Shows the requested position before the engine has reached it, so toggling again while a
        // profile is being turned on means off.
        switchIsOn = target.has_value();
        const bool targetIsShown =
            target && std::any_of(profileItems.begin(), profileItems.end(),
                                  [&](const ProfileItem& item) { return item.id == *target; });
        // The selection moves only if the target has a row. Otherwise, as when turning off or when
        // no rows were made, clearing the others would leave nothing selected.
        if (targetIsShown) {
            for (ProfileItem& item : profileItems)
                item.isSelected = item.id == *target;
        }
    }
}

} // namespace nimbrel
