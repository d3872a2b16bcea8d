#pragma once

#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Support/Date.h"

#include <QLocale>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace nimbrel {

// The notification shown after the toggle shortcut turned conditioning on or off, so the user
// learns what happened without opening the menu.
struct ShortcutNotification {
    QString title;
    QString body;

    // The name of a profile by id; none for a profile that no longer exists.
    using ProfileNameLookup = std::function<std::optional<QString>(const QUuid& profileID)>;

    // `engineState` is the state after the shortcut's request was answered, `expiresAt` the end
    // of its time limit, `previousProfileID` the profile that was on before turning off. None
    // while the state is unknown or unconfirmed: there is nothing sure to tell.
    static std::optional<ShortcutNotification> make(const std::optional<EngineState>& engineState,
                                                    std::optional<Date> expiresAt,
                                                    const std::optional<QUuid>& previousProfileID,
                                                    const ProfileNameLookup& profileName,
                                                    const QLocale& locale = QLocale());

    friend bool operator==(const ShortcutNotification&, const ShortcutNotification&) = default;
};

} // namespace nimbrel
