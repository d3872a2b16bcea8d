#pragma once

#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// An IPv4 or IPv6 address or subnet. Every instance keeps its invariants: 4 or 16 address
// bytes, a prefix length within the address size, and every host bit cleared.
class IPNetwork {
public:
    enum class Family { ipv4, ipv6 };

    // None unless `bytes` has 4 or 16 elements and 0 <= prefixLength <= 8 x count; the host
    // bits are cleared.
    static std::optional<IPNetwork> fromBytes(std::vector<std::uint8_t> bytes,
                                              std::int64_t prefixLength);
    // Reads "10.0.0.0/8", "2001:db8::/32" or a bare address (a host network). White space and
    // line breaks around the text are ignored.
    static std::optional<IPNetwork> parse(QStringView text);

    std::vector<std::uint8_t> bytes() const {
        return std::vector<std::uint8_t>(m_bytes.begin(), m_bytes.begin() + m_byteCount);
    }
    std::int64_t prefixLength() const { return m_prefixLength; }

    Family family() const { return m_byteCount == 4 ? Family::ipv4 : Family::ipv6; }
    std::int64_t maximumPrefixLength() const { return 8 * static_cast<std::int64_t>(m_byteCount); }
    bool isHost() const { return m_prefixLength == maximumPrefixLength(); }
    // 127.x with a prefix of at least 8, or exactly ::1/128.
    bool isLoopback() const;
    // "10.0.0.0/24", "2001:db8::/32"; a host network prints as the bare address.
    QString description() const;

    // JSON: one string, the description; reading runs the text parser.
    static std::optional<IPNetwork> readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const { writer.string(description()); }
    QJsonValue toJson() const { return description(); }

    friend bool operator==(const IPNetwork&, const IPNetwork&) = default;

private:
    // Kept inline rather than on the heap: a profiles file holds thousands of networks.
    using Storage = std::array<std::uint8_t, 16>;

    IPNetwork(const Storage& bytes, std::size_t byteCount, std::int64_t prefixLength)
        : m_bytes(bytes), m_byteCount(byteCount), m_prefixLength(prefixLength) {}
    // Checks the prefix length and clears the host bits; `bytes` beyond `byteCount` are zero.
    static std::optional<IPNetwork> make(Storage bytes, std::size_t byteCount,
                                         std::int64_t prefixLength);

    Storage m_bytes{}; // the address in its first m_byteCount bytes, zeros after them
    std::size_t m_byteCount = 4;
    std::int64_t m_prefixLength = 0;
};

size_t qHash(const IPNetwork& network, size_t seed = 0);

} // namespace nimbrel
