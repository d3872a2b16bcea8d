#pragma once

// The helper socket's wire format, spoken by XpcConnection and XpcListener.
//
// | piece          | form                                                                      |
// |----------------|---------------------------------------------------------------------------|
// | address        | a Unix stream socket; the helper's is HelperIdentity::helperSocketPath    |
// | frame          | 4-byte big-endian unsigned length N, then N bytes of UTF-8 JSON: one      |
// |                | envelope. N above 1,048,576 closes the connection before anything is      |
// |                | buffered; a frame may arrive in any number of reads                       |
// | request        | {"id": <integer 1…4294967295>, "method": "<selector>",                    |
// |                |  "payload": "<base64>"}; "payload" with "apply:reply:" and no other method |
// | methods        | "helperVersionWithReply:", "statusWithReply:", "apply:reply:",            |
// |                | "disableWithReply:", "identityWithReply:", "recentLogWithReply:"          |
// |                | (NimbrelCore/Conditioning/NimbrelHelperProtocol.h)                        |
// | data reply     | {"id": <the request's id>, "data": "<base64>"}; empty data is ""         |
// | string reply   | {"id": <the request's id>, "string": "<text>"}: the helper-version reply  |
// | order          | replies come in any order; the client matches them by id and drops one   |
// |                | whose id it does not wait for                                             |
// | closes         | an oversized frame, a malformed envelope, an unknown method, a duplicate  |
// |                | outstanding request id, a reply of the other form than its method's      |
//
// Unknown keys in an envelope are ignored, as everywhere in the system's JSON form.

#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace nimbrel::XpcWireFormat {

inline constexpr std::uint32_t maximumFrameLength = 1'048'576;
inline constexpr qsizetype lengthPrefixSize = 4;

struct Request {
    std::uint32_t id = 0;
    NimbrelHelperProtocol::Request method = NimbrelHelperProtocol::Request::status;
    QByteArray payload; // only for apply

    friend bool operator==(const Request&, const Request&) = default;
};

// Data for every request but the helper version, which is answered with a string.
using ReplyValue = std::variant<QByteArray, QString>;

struct Reply {
    std::uint32_t id = 0;
    ReplyValue value;

    friend bool operator==(const Reply&, const Reply&) = default;
};

QByteArray encodeRequest(const Request& request);
QByteArray encodeReply(const Reply& reply);
// None for anything that is not a well-formed envelope of its kind.
std::optional<Request> decodeRequest(const QByteArray& envelope);
std::optional<Reply> decodeReply(const QByteArray& envelope);

// The envelope with its length prefix.
QByteArray frame(const QByteArray& envelope);

// Collects one frame at a time from a stream. The owner reads at most bytesWanted() bytes
// before each append, so nothing beyond the current frame is ever buffered, and the length is
// checked before any of the envelope is.
class FrameReader {
public:
    enum class Progress { needMore, frameComplete, frameTooLarge };

    qsizetype bytesWanted() const;
    // Takes `count` bytes, at most bytesWanted().
    Progress append(const char* data, qsizetype count);
    // The completed envelope; the reader then waits for the next frame.
    QByteArray takeFrame();
    // Whether part of a frame has arrived.
    bool isInsideFrame() const;
    void reset();

private:
    unsigned char m_prefix[lengthPrefixSize] = {};
    qsizetype m_prefixRead = 0;
    std::optional<qsizetype> m_length;
    QByteArray m_envelope;
};

} // namespace nimbrel::XpcWireFormat
