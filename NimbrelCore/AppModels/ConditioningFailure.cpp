/*
 * Turns a failure into a title and advice for the user and into a separate form for logs. The
 * texts depend on whether the helper was out of reach or answered with an error, and among those
 * errors invalid configurations and conflicts have wording of their own.
 */
#include "NimbrelCore/AppModels/ConditioningFailure.h"

#include "NimbrelCore/Support/ErrorTextForm.h"
#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

QString ConditioningFailure::title() const {
    const auto* engine = as<Engine>();
    if (!engine)
        return localized("Nimbrel can’t reach its helper.");
    if (engine->error.as<EngineError::InvalidConfiguration>())
        return localized("The profile contains values Nimbrel can’t apply.");
    if (engine->error.as<EngineError::Conflict>())
        return localized("Another app is using network conditioning.");
    return localized("Nimbrel couldn’t change network conditioning.");
}

// Tests the same cases in the same order as title, so that the advice fits the title; a case added
// to one belongs in the other.
QString ConditioningFailure::recoverySuggestion() const {
    const auto* engine = as<Engine>();
    if (!engine)
        return localized(
            "Make sure Nimbrel’s helper is set up in Nimbrel Settings > Advanced, then try "
            "again.");
    if (engine->error.as<EngineError::InvalidConfiguration>())
        return localized("Edit the profile to correct the highlighted values.");
    if (engine->error.as<EngineError::Conflict>())
        return localized("Turn off conditioning in the other app, then try again.");
    return localized("Try again. If the problem continues, copy the diagnostics from Nimbrel "
                     "Settings and contact support.");
}

QString ConditioningFailure::description() const {
    if (const auto* unavailable = as<HelperUnavailable>())
        return QStringLiteral("helperUnavailable(") + errorText::quoted(unavailable->message) +
               u')';
    // The variant has two cases, so the pointer cannot be null here; a third case would need its
    // own branch first.
    return QStringLiteral("engine(NimbrelCore.EngineError.") + as<Engine>()->error.description() +
           u')';
}

} // namespace nimbrel
