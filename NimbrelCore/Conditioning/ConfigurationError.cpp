/*
 * Writes the error as log text and as JSON, reads it back and hashes it. Each function tests for
 * UnsupportedVersion and takes whatever is left as OutOfRange, so a third case in the variant
 * needs a branch in all of them.
 */
#include "NimbrelCore/Conditioning/ConfigurationError.h"

#include "NimbrelCore/Support/ErrorTextForm.h"

namespace nimbrel {

namespace {

const QString valueKey = QStringLiteral("_0");

} // namespace

QString ConfigurationError::description() const {
    if (const auto* error = as<UnsupportedVersion>())
        return QStringLiteral("unsupportedVersion(%1)").arg(error->version);
    const auto& error = std::get<OutOfRange>(m_case);
    return QStringLiteral("outOfRange(%1)").arg(errorText::quoted(error.name));
}

ConfigurationError ConfigurationError::readJson(JsonReader& reader) {
    // The index that comes back follows the order of this list, so 0 is unsupportedVersion.
    auto found = reader.taggedCase({u"unsupportedVersion", u"outOfRange"});
    // Only a placeholder with an empty name: the failure itself is in the reader.
    if (!found)
        return outOfRange(QString());
    auto& [index, values] = *found;
    if (index == 0)
        return unsupportedVersion(values.integer<std::int64_t>(valueKey));
    return outOfRange(values.string(valueKey));
}

QJsonValue ConfigurationError::toJson() const {
    if (const auto* error = as<UnsupportedVersion>()) {
        return json::tagged(QStringLiteral("unsupportedVersion"),
                            {{valueKey, qint64(error->version)}});
    }
    return json::tagged(QStringLiteral("outOfRange"),
                        {{valueKey, std::get<OutOfRange>(m_case).name}});
}

size_t qHash(const ConfigurationError& error, size_t seed) {
    // The case goes in first, which keeps the two kinds of error apart.
    seed = qHashMulti(seed, error.value().index());
    if (const auto* value = error.as<ConfigurationError::UnsupportedVersion>())
        return qHashMulti(seed, value->version);
    return qHashMulti(seed, std::get<ConfigurationError::OutOfRange>(error.value()).name);
}

} // namespace nimbrel
