#include "NimbrelCore/Profiles/IPNetwork.h"

#include "NimbrelCore/Support/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

namespace nimbrel {

std::optional<IPNetwork> IPNetwork::fromBytes(std::vector<std::uint8_t> bytes,
                                              std::int64_t prefixLength) {
    if (bytes.size() != 4 && bytes.size() != 16)
        return std::nullopt;
    const auto bitCount = 8 * static_cast<std::int64_t>(bytes.size());
    if (prefixLength < 0 || prefixLength > bitCount)
        return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::int64_t n = prefixLength - 8 * static_cast<std::int64_t>(i);
        if (n <= 0)
            bytes[i] = 0;
        else if (n < 8)
            bytes[i] &= static_cast<std::uint8_t>(0xFF << (8 - n));
    }
    return IPNetwork(std::move(bytes), prefixLength);
}

std::optional<IPNetwork> IPNetwork::parse(QStringView input) {
    const QString text = text::trimmedWhitespaceAndNewlines(input);
    const qsizetype slash = text.indexOf(u'/');
    const QString address = slash < 0 ? text : text.first(slash);
    const std::optional<QString> prefix =
        slash < 0 ? std::nullopt : std::optional<QString>(text.sliced(slash + 1));

    if (address.isEmpty() || address.size() > 45)
        return std::nullopt;
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                             (u >= u'A' && u <= u'F') || u == u'.' || u == u':';
        if (!allowed)
            return std::nullopt;
    }

    const QByteArray ascii = address.toLatin1();
    std::vector<std::uint8_t> bytes;
    std::int64_t bitCount = 0;
    if (address.contains(u':')) {
        std::array<std::uint8_t, 16> buffer{};
        if (inet_pton(AF_INET6, ascii.constData(), buffer.data()) != 1)
            return std::nullopt;
        bytes.assign(buffer.begin(), buffer.end());
        bitCount = 128;
    } else {
        std::array<std::uint8_t, 4> buffer{};
        if (inet_pton(AF_INET, ascii.constData(), buffer.data()) != 1)
            return std::nullopt;
        bytes.assign(buffer.begin(), buffer.end());
        bitCount = 32;
    }

    std::int64_t prefixLength = bitCount;
    if (prefix) {
        if (prefix->isEmpty() || prefix->size() > 3)
            return std::nullopt;
        prefixLength = 0;
        for (const QChar c : *prefix) {
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return std::nullopt;
            prefixLength = prefixLength * 10 + (c.unicode() - u'0');
        }
    }
    return fromBytes(std::move(bytes), prefixLength);
}

bool IPNetwork::isLoopback() const {
    if (family() == Family::ipv4)
        return m_bytes[0] == 127 && m_prefixLength >= 8;
    if (m_prefixLength != 128)
        return false;
    for (std::size_t i = 0; i < 15; ++i) {
        if (m_bytes[i] != 0)
            return false;
    }
    return m_bytes[15] == 1;
}

QString IPNetwork::description() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    const int af = family() == Family::ipv4 ? AF_INET : AF_INET6;
    QString address;
    if (inet_ntop(af, m_bytes.data(), buffer, sizeof buffer))
        address = QString::fromLatin1(buffer);
    if (isHost())
        return address;
    return address + u'/' + QString::number(m_prefixLength);
}

std::optional<IPNetwork> IPNetwork::readJson(JsonReader& reader) {
    const QString text = reader.asString();
    if (!reader.ok())
        return std::nullopt;
    auto network = parse(text);
    if (!network)
        reader.failCorrupted(QStringLiteral("Not an IP address or subnet"));
    return network;
}

size_t qHash(const IPNetwork& network, size_t seed) {
    QtPrivate::QHashCombine combine;
    for (const std::uint8_t byte : network.bytes())
        seed = combine(seed, byte);
    return combine(seed, network.prefixLength());
}

} // namespace nimbrel
