/*
 * Turns the engine state into the title and body of a notification by testing its cases in turn.
 * Names come from the caller's lookup at that moment, and an unknown or unconfirmed state gives no
 * notification.
 */
#include "NimbrelCore/AppModels/ShortcutNotification.h"

#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"

namespace nimbrel {

namespace {

QString nameOf(const QUuid& profileID, const ShortcutNotification::ProfileNameLookup& profileName) {
    std::optional<QString> name;
    // The lookup may be empty; calling an empty std::function would throw. Without a lookup, or
    // when it finds no name, the text falls back to "Deleted profile".
    if (profileName)
        name = profileName(profileID);
    return name ? *name : localized("Deleted profile");
}

} // namespace

std::optional<ShortcutNotification>
ShortcutNotification::make(const std::optional<EngineState>& engineState,
                           std::optional<Date> expiresAt,
                           const std::optional<QUuid>& previousProfileID,
                           const ProfileNameLookup& profileName, const QLocale& locale) {
    if (!engineState)
        return std::nullopt;
    if (const auto* active = engineState->as<EngineState::Active>()) {
        const QString name = nameOf(active->configuration.profileID, profileName);
        if (!expiresAt)
            return ShortcutNotification{localized("Conditioning turned on"),
                                        localized("\u201C%1\u201D is on.").arg(name)};
        const QString time = numbers::shortTimeOfDay(expiresAt->unixSeconds(), locale);
        // Both values go into one arg() call, which does not search inserted text for markers.
        // With chained calls, a profile named "Cafe %1" would have the time put into its name and
        // leave %2 unfilled.
        return ShortcutNotification{localized("Conditioning turned on"),
                                    localized("\u201C%1\u201D is on until %2.").arg(name, time)};
    }
    if (const auto* waiting = engineState->as<EngineState::WaitingForNetwork>()) {
        const QString name = nameOf(waiting->configuration.profileID, profileName);
        return ShortcutNotification{
            localized("Conditioning turned on"),
            localized("\u201C%1\u201D is on and waiting for a network.").arg(name)};
    }
    // Only this case uses previousProfileID; without it the body names no profile.
    if (engineState->as<EngineState::Off>()) {
        if (!previousProfileID)
            return ShortcutNotification{localized("Conditioning turned off"),
                                        localized("Network conditioning is off.")};
        return ShortcutNotification{
            localized("Conditioning turned off"),
            localized("\u201C%1\u201D is off.").arg(nameOf(*previousProfileID, profileName))};
    }
    return std::nullopt; // indeterminate
}

} // namespace nimbrel
