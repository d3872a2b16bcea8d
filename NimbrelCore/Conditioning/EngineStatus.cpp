/*
 * Carries an engine status to and from JSON and hashes it over the same three fields that equality
 * compares.
 */
#include "NimbrelCore/Conditioning/EngineStatus.h"

namespace nimbrel {

EngineStatus EngineStatus::readJson(JsonReader& reader) {
    EngineStatus status(reader.decode<EngineState>(u"state"));
    status.error = reader.decodeOptional<EngineError>(u"error");
    status.expiresAt = reader.optionalDate(u"expiresAt");
    return status;
}

QJsonValue EngineStatus::toJson() const {
    QJsonObject object{{QStringLiteral("state"), state.toJson()}};
    if (error)
        object.insert(QStringLiteral("error"), error->toJson());
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"), json::date(*expiresAt));
    return object;
}

size_t qHash(const EngineStatus& status, size_t seed) {
    seed = qHash(status.state, seed);
    // Presence is hashed before the value, so an absent error still contributes to the seed; the
    // expiry below follows the same pattern.
    seed = qHashMulti(seed, status.error.has_value());
    if (status.error)
        seed = qHash(*status.error, seed);
    seed = qHashMulti(seed, status.expiresAt.has_value());
    if (status.expiresAt) {
        const double seconds = status.expiresAt->secondsSinceReferenceDate;
        // The test also holds for -0.0, so both zeros, which compare equal, enter the hash as 0.0.
        seed = qHashMulti(seed, seconds == 0 ? 0.0 : seconds);
    }
    return seed;
}

} // namespace nimbrel
