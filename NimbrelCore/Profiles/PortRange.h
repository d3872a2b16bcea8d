#pragma once

#include "NimbrelCore/Support/ClosedRange.h"
#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace nimbrel {

// A destination port or port range; 1 <= lowerBound <= upperBound <= 65535 always holds.
class PortRange {
public:
    static constexpr std::int64_t minimumPort = 1;
    static constexpr std::int64_t maximumPort = 65535;
    // Every port a range may hold.
    static constexpr ClosedRange<std::int64_t> validPorts{minimumPort, maximumPort};

    // None unless 1 <= lower <= upper <= 65535, an absent upper bound meaning a single port.
    static std::optional<PortRange> make(std::int64_t lower,
                                         std::optional<std::int64_t> upper = std::nullopt);

    std::int64_t lowerBound() const { return m_lowerBound; }
    std::int64_t upperBound() const { return m_upperBound; }
    bool isSinglePort() const { return m_lowerBound == m_upperBound; }
    // "443" or "8000–8100" (en dash, no spaces).
    QString description() const;

    // {"lowerBound": 8000, "upperBound": 8100}; bounds out of order or range fail the decode.
    static std::optional<PortRange> readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const PortRange&, const PortRange&) = default;

private:
    PortRange(std::int64_t lower, std::int64_t upper) : m_lowerBound(lower), m_upperBound(upper) {}

    std::int64_t m_lowerBound = 1;
    std::int64_t m_upperBound = 1;
};

inline size_t qHash(const PortRange& range, size_t seed = 0) {
    return qHashMulti(seed, range.lowerBound(), range.upperBound());
}

} // namespace nimbrel
