#include "NimbrelCore/Profiles/IPNetwork.h"

#include "NimbrelCore/Support/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace nimbrel {

std::optional<IPNetwork> IPNetwork::fromBytes(std::vector<std::uint8_t> bytes,
                                              std::int64_t prefixLength) {
    // Must come before the copy, since the storage holds only 16 bytes.
    if (bytes.size() != 4 && bytes.size() != 16)
        return std::nullopt;
    // Zero-filled because the defaulted operator== compares all 16 bytes: leftovers behind an IPv4
    // address would make equal networks differ.
    Storage storage{};
    std::copy(bytes.begin(), bytes.end(), storage.begin());
    return make(storage, bytes.size(), prefixLength);
}

std::optional<IPNetwork> IPNetwork::make(Storage bytes, std::size_t byteCount,
                                         std::int64_t prefixLength) {
    const auto bitCount = 8 * static_cast<std::int64_t>(byteCount);
    if (prefixLength < 0 || prefixLength > bitCount)
        return std::nullopt;
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::int64_t n = prefixLength - 8 * static_cast<std::int64_t>(i);
        if (n <= 0)
            bytes[i] = 0;
        else if (n < 8)
            bytes[i] &= static_cast<std::uint8_t>(0xFF << (8 - n));
    }
    return IPNetwork(bytes, byteCount, prefixLength);
}

std::optional<IPNetwork> IPNetwork::parse(QStringView input) {
    // Works on views and stack buffers: a profiles file holds thousands of these.
    qsizetype begin = 0;
    qsizetype end = input.size();
    while (begin < end && text::isWhitespaceOrNewline(input[begin].unicode()))
        ++begin;
    while (end > begin && text::isWhitespaceOrNewline(input[end - 1].unicode()))
        --end;
    const QStringView text = input.sliced(begin, end - begin);
    const qsizetype slash = text.indexOf(u'/');
    const QStringView address = slash < 0 ? text : text.first(slash);

    constexpr qsizetype longestAddress = 45; // INET6_ADDRSTRLEN without its terminator
    // The length limit also keeps the copy below inside the buffer, whose zeroed last byte ends
    // the string for inet_pton.
    if (address.isEmpty() || address.size() > longestAddress)
        return std::nullopt;
    char ascii[longestAddress + 1] = {};
    bool hasColon = false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t u = address[i].unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                             (u >= u'A' && u <= u'F') || u == u'.' || u == u':';
        if (!allowed)
            return std::nullopt;
        hasColon = hasColon || u == u':';
        ascii[i] = static_cast<char>(u);
    }

    Storage buffer{};
    const std::size_t byteCount = hasColon ? 16 : 4;
    // For AF_INET, inet_pton takes only four decimal parts, so "10.1" fails here; it writes 4
    // bytes and the rest of the buffer stays zero.
    if (inet_pton(hasColon ? AF_INET6 : AF_INET, ascii, buffer.data()) != 1)
        return std::nullopt;

    std::int64_t prefixLength = 8 * static_cast<std::int64_t>(byteCount);
    if (slash >= 0) {
        const QStringView prefix = text.sliced(slash + 1);
        // Three digits cannot overflow, and make refuses values that are too large, such as 999. A
        // second slash ends up in this part and fails the digit test.
        if (prefix.isEmpty() || prefix.size() > 3)
            return std::nullopt;
        prefixLength = 0;
        for (const QChar c : prefix) {
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return std::nullopt;
            prefixLength = prefixLength * 10 + (c.unicode() - u'0');
        }
    }
    return make(buffer, byteCount, prefixLength);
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

namespace {

// Three characters are enough for a byte (255) and for a prefix length (at most 128). No
// terminator is written; the result is the new end.
char* writeDecimal(char* out, unsigned value) {
    return std::to_chars(out, out + 3, value).ptr;
}

char* writeIPv4(char* out, const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *out++ = '.';
        out = writeDecimal(out, bytes[i]);
    }
    return out;
}

// The form the C library's inet_ntop writes: lower-case groups without leading zeros, the
// first longest run of two or more zero groups as "::", and the last four bytes in dotted
// form for IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) addresses.
char* writeIPv6(char* out, const std::uint8_t* bytes) {
    unsigned words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    int bestBase = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int length = 0;
        while (i + length < 8 && words[i + length] == 0)
            ++length;
        // Strictly greater, so the first of two equal runs wins: 2001:db8:0:0:1:0:0:1 prints as
        // 2001:db8::1:0:0:1.
        if (length > bestLength) {
            bestBase = i;
            bestLength = length;
        }
        i += length;
    }
    // A single zero group is written as 0, not shortened.
    if (bestLength < 2)
        bestBase = -1;

    for (int i = 0; i < 8; ++i) {
        if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLength) {
            // The run leaves one colon here; the second comes from the group after it, or from the
            // end of the function when the run is last.
            if (i == bestBase)
                *out++ = ':';
            continue;
        }
        if (i != 0)
            *out++ = ':';
        // With the first six groups zero, groups 2 and 3 at the end print as ::0.2.0.3. The
        // address ::1 has a run of seven, so group 6 is skipped above and it stays ::1.
        if (i == 6 && bestBase == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF)))
            return writeIPv4(out, bytes + 12);
        out = std::to_chars(out, out + 4, words[i], 16).ptr;
    }
    if (bestBase >= 0 && bestBase + bestLength == 8)
        *out++ = ':';
    return out;
}

} // namespace

QString IPNetwork::description() const {
    // The longest text is 39 characters of IPv6 address plus "/" and three digits, 43 in all.
    char buffer[64];
    char* end = family() == Family::ipv4 ? writeIPv4(buffer, m_bytes.data())
                                         : writeIPv6(buffer, m_bytes.data());
    if (!isHost()) {
        *end++ = '/';
        end = writeDecimal(end, static_cast<unsigned>(m_prefixLength));
    }
    return QString::fromLatin1(buffer, end - buffer);
}

std::optional<IPNetwork> IPNetwork::readJson(JsonReader& reader) {
    const QString text = reader.asString();
    // A value that is not a string has already failed in asString, and that failure is left to
    // stand.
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
