/*
 * Renders a JSON failure as text.
 */
#include "NimbrelCore/Support/JsonError.h"

namespace nimbrel {

QString JsonError::description() const {
    if (codingPath.isEmpty())
        return message;
    // A single arg call leaves any "%2" inside message literal.
    return QStringLiteral("%1 (at %2)").arg(message, codingPath);
}

} // namespace nimbrel
