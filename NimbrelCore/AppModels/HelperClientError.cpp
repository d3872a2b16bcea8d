/*
 * Maps a request's failure to one translated sentence for the user.
 */
#include "NimbrelCore/AppModels/HelperClientError.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

QString HelperClientError::localizedDescription() const {
    if (const auto* failed = as<ConnectionFailed>())
        return localized("The connection to the helper failed: %1").arg(failed->message);
    if (as<InvalidReply>())
        return localized("The helper sent an unexpected reply.");
    // Only TimedOut is left here; a case added to the variant would also get this text.
    return localized("The helper didn’t respond.");
}

} // namespace nimbrel
