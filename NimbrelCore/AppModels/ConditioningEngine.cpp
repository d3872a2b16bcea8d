/*
 * Chooses the user's sentence for a failed request: a client error supplies its own, while a
 * JsonError gets one fixed sentence.
 */
#include "NimbrelCore/AppModels/ConditioningEngine.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

QString localizedDescription(const ConditioningEngine::Error& error) {
    if (const auto* clientError = std::get_if<HelperClientError>(&error))
        return clientError->localizedDescription();
    return localized("The data couldn’t be written because it isn’t in the correct format.");
}

} // namespace nimbrel
