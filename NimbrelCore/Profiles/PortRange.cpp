#include "NimbrelCore/Profiles/PortRange.h"

namespace nimbrel {

std::optional<PortRange> PortRange::make(std::int64_t lower, std::optional<std::int64_t> upper) {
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
    if (!range)
        reader.member(u"upperBound").failCorrupted(QStringLiteral("Invalid port range"));
    return range;
}

QJsonValue PortRange::toJson() const {
    return QJsonObject{{QStringLiteral("lowerBound"), qint64(m_lowerBound)},
                       {QStringLiteral("upperBound"), qint64(m_upperBound)}};
}

} // namespace nimbrel
