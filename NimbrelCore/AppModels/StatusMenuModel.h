#pragma once

#include "NimbrelCore/AppModels/ConditioningActivity.h"
#include "NimbrelCore/AppModels/ConditioningFailure.h"
#include "NimbrelCore/AppModels/HelperInstallState.h"
#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Support/Date.h"

#include <QLocale>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace nimbrel {

// Everything the menu-bar item and its menu show, computed from the conditioning controller's
// state, the helper's registration, the profiles, the preferences and the time. A plain value:
// building it reads nothing but its inputs, the translations and the locale, so it may be built
// on any thread; the status item rebuilds it on every change and redraws what differs.
struct StatusMenuModel {
    enum class Icon { off, active, waitingForNetwork, problem };
    // An extra item for the helper.
    enum class HelperAction {
        setUp, // install or approve the helper
        retry, // reconnect to a helper that does not answer
    };

    // One profile row.
    struct ProfileItem {
        QUuid id;
        QString title;    // the profile's name
        QString subtitle; // the profile's one-line summary
        // The profile the switch and the shortcut act on.
        bool isSelected = false;
        // The profile currently applied (active or waiting for a network).
        bool isActive = false;

        friend bool operator==(const ProfileItem&, const ProfileItem&) = default;
    };

    // The text to show for a network interface, from its system name ("eth0").
    using InterfaceNameLookup = std::function<QString(const QString& interfaceName)>;

    // Whether the profile rows are made: the menu-bar item and the header need none of them,
    // and each row formats its profile's summary.
    enum class Rows { made, leftOut };

    Icon icon = Icon::problem;
    QString status;
    bool statusIsWarning = false;
    // What the menu-bar item speaks: the status, with a clock time instead of the countdown.
    QString accessibilityValue;
    std::optional<HelperAction> helperAction;
    bool switchIsOn = false;
    bool switchIsEnabled = false;
    bool rowsAreEnabled = false;
    // One row per shown profile, in the order of the profiles given.
    std::vector<ProfileItem> profileItems;
    // A new request may be started now: nothing is under way and the state is known.
    bool canChangeConditioning = false;

    // `profiles` in menu order; `expiresAt` is when the time limit ends; `now` is the current
    // time; `locale` formats the countdown and the clock time. With `Rows::leftOut`,
    // `profileItems` stays empty and every other field is as with the rows.
    StatusMenuModel(const std::optional<EngineState>& engineState,
                    const ConditioningActivity& activity,
                    const std::optional<ConditioningFailure>& lastError, HelperInstallState helper,
                    const std::vector<Profile>& profiles, const QSet<QUuid>& disabledProfileIDs,
                    const std::optional<QUuid>& lastUsedProfileID,
                    const std::optional<Date>& expiresAt, Date now,
                    const InterfaceNameLookup& interfaceName, const QLocale& locale = QLocale(),
                    Rows rows = Rows::made);

    // The profile a flick of the switch turns on: the last used one while it is enabled, else
    // the first enabled one, else the first of all; none without profiles.
    static std::optional<Profile> profileForSwitch(const std::optional<QUuid>& lastUsed,
                                                   const std::vector<Profile>& profiles,
                                                   const QSet<QUuid>& disabled);

    friend bool operator==(const StatusMenuModel&, const StatusMenuModel&) = default;
};

} // namespace nimbrel
