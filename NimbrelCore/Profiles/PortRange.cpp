/*
 * Builds, prints and stores port ranges. Both callers and the JSON reader go through make, which
 * alone checks the bounds, so the other methods can take them as valid.
 */
#include "NimbrelCore/Profiles/PortRange.h"

namespace nimbrel {

std::optional<PortRange> PortRange::make(std::int64_t lower, std::optional<std::int64_t> upper) {
    // make(443) gives the range 443 to 443.
    const std::int64_t upperBound = upper.value_or(lower);
    if (!validPorts.contains(lower) || !validPorts.contains(upperBound) || lower > upperBound)
        return std::nullopt;
    return PortRange(lower, upperBound);
}

QString PortRange::description() const {
    if (isSinglePort())
        return QString::number(m_lowerBound);
    return QString::number(m_lowerBound) + QChar(0x2013) + QString::number(m_upperBound);
}

std::optional<PortRange> PortRange::readJson(JsonReader& reader) {
    const auto lower = reader.integer<std::int64_t>(u"lowerBound");
    const auto upper = reader.integer<std::int64_t>(u"upperBound");
    if (!reader.ok())
        return std::nullopt;
    auto range = make(lower, upper);
    // The failure is placed on upperBound whichever of the two bounds is wrong.
    if (!range)
        reader.member(u"upperBound").failCorrupted(QStringLiteral("Invalid port range"));
    return range;
}

void PortRange::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(u"lowerBound").integer(m_lowerBound);
    // Written even for a single port, as readJson asks for both bounds.
    writer.key(u"upperBound").integer(m_upperBound);
    writer.endObject();
}

} // namespace nimbrel
