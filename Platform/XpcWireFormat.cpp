/*
 * Converts requests and replies to and from JSON envelopes and splits a byte stream into frames. A
 * sender passes the result of encodeRequest() or encodeReply() to frame(). A receiver feeds a
 * FrameReader until it reports frameComplete, then gives takeFrame() to the matching decoder. The
 * decoders return nothing for a malformed envelope instead of a partly filled value.
 */
#include "Platform/XpcWireFormat.h"

#include "NimbrelCore/Support/Json.h"

#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace nimbrel::XpcWireFormat {

namespace {

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> fromBase64(const QString& text) {
    // toLatin1() is defined only for Latin-1 text, so other characters are turned away before it
    // runs.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    // By default Qt skips characters outside the alphabet; with this option a single stray one
    // fails the whole text. Empty text decodes to empty bytes, which is a valid result.
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

QByteArray encode(const QJsonObject& object) {
    // Envelopes hold only integers and strings, which always encode.
    return encodeJson(QJsonValue(object)).value_or(QByteArray());
}

// The id of an envelope: an integer from 1 to 2^32-1.
std::uint32_t readId(JsonReader& reader) {
    const auto id = reader.integer<std::uint32_t>(u"id");
    // The value means nothing after a failed read, so zero is tested only while the reader is
    // still ok.
    if (reader.ok() && id == 0)
        reader.failCorrupted(QStringLiteral("A message id starts at 1."));
    return id;
}

} // namespace

QByteArray encodeRequest(const Request& request) {
    // The cast to a signed 64-bit integer keeps ids up to 4294967295 exact, which an int could not
    // hold.
    QJsonObject object{{QStringLiteral("id"), static_cast<qint64>(request.id)},
                       {QStringLiteral("method"), selector(request.method)}};
    // The key is written even for an empty payload, as "", because decodeRequest() insists on its
    // presence.
    if (takesPayload(request.method))
        object.insert(QStringLiteral("payload"), base64(request.payload));
    return encode(object);
}

QByteArray encodeReply(const Reply& reply) {
    QJsonObject object{{QStringLiteral("id"), static_cast<qint64>(reply.id)}};
    if (const auto* data = std::get_if<QByteArray>(&reply.value))
        object.insert(QStringLiteral("data"), base64(*data));
    else
        object.insert(QStringLiteral("string"), std::get<QString>(reply.value));
    return encode(object);
}

std::optional<Request> decodeRequest(const QByteArray& envelope) {
    const auto value = JsonReader::parse(envelope);
    if (!value)
        return std::nullopt;
    JsonReader reader(*value);
    if (!reader.expectObject())
        return std::nullopt;
    Request request;
    request.id = readId(reader);
    const auto method = helperRequestFromSelector(reader.string(u"method"));
    if (!reader.ok() || !method)
        return std::nullopt;
    request.method = *method;
    const bool hasPayload = reader.contains(u"payload");
    // Fails both ways: a payload with a method that takes none, and a missing one where it is
    // required.
    if (hasPayload != takesPayload(*method))
        return std::nullopt;
    if (hasPayload) {
        const QString text = reader.string(u"payload");
        auto payload = fromBase64(text);
        if (!reader.ok() || !payload)
            return std::nullopt;
        request.payload = std::move(*payload);
    }
    return request;
}

std::optional<Reply> decodeReply(const QByteArray& envelope) {
    const auto value = JsonReader::parse(envelope);
    if (!value)
        return std::nullopt;
    JsonReader reader(*value);
    if (!reader.expectObject())
        return std::nullopt;
    Reply reply;
    reply.id = readId(reader);
    const bool hasData = reader.contains(u"data");
    const bool hasString = reader.contains(u"string");
    // Equal flags mean both keys or neither, and a reply has exactly one. Whether the form suits
    // the method cannot be told here, because a reply carries only the id.
    if (!reader.ok() || hasData == hasString)
        return std::nullopt;
    if (hasData) {
        auto data = fromBase64(reader.string(u"data"));
        if (!reader.ok() || !data)
            return std::nullopt;
        reply.value = std::move(*data);
    } else {
        QString text = reader.string(u"string");
        if (!reader.ok())
            return std::nullopt;
        reply.value = std::move(text);
    }
    return reply;
}

QByteArray frame(const QByteArray& envelope) {
    QByteArray bytes(lengthPrefixSize, Qt::Uninitialized);
    // An envelope of 300 bytes gets the prefix 00 00 01 2C; the prefix does not count itself.
    qToBigEndian(static_cast<quint32>(envelope.size()), bytes.data());
    bytes.append(envelope);
    return bytes;
}

// With one prefix byte read this gives 3; with 120 bytes of a 300-byte envelope, 180. It is 0 once
// a frame is complete, so takeFrame() must come before the next read.
qsizetype FrameReader::bytesWanted() const {
    if (!m_length)
        return lengthPrefixSize - m_prefixRead;
    return *m_length - m_envelope.size();
}

FrameReader::Progress FrameReader::append(const char* data, qsizetype count) {
    if (!m_length) {
        const qsizetype taken = std::min(count, lengthPrefixSize - m_prefixRead);
        std::memcpy(m_prefix + m_prefixRead, data, static_cast<std::size_t>(taken));
        m_prefixRead += taken;
        data += taken;
        count -= taken;
        if (m_prefixRead < lengthPrefixSize)
            return Progress::needMore;
        const quint32 length = qFromBigEndian<quint32>(m_prefix);
        // Tested before reserve(), so a peer's claimed length cannot cause a large allocation:
        // 1,048,576 passes and 1,048,577 does not. After frameTooLarge m_length stays unset and
        // bytesWanted() is 0 until reset().
        if (length > maximumFrameLength)
            return Progress::frameTooLarge;
        m_length = static_cast<qsizetype>(length);
        m_envelope.reserve(*m_length);
    }
    // Bytes past the current frame are dropped, which is why the caller must keep to
    // bytesWanted(). A zero length completes the frame at once, with an empty envelope.
    const qsizetype taken = std::min(count, *m_length - m_envelope.size());
    m_envelope.append(data, taken);
    return m_envelope.size() == *m_length ? Progress::frameComplete : Progress::needMore;
}

QByteArray FrameReader::takeFrame() {
    QByteArray envelope = std::move(m_envelope);
    reset();
    return envelope;
}

bool FrameReader::isInsideFrame() const {
    // m_prefixRead stays at 4 while the envelope arrives, so this covers both stages, and also a
    // complete frame not yet taken.
    return m_prefixRead > 0;
}

void FrameReader::reset() {
    // The old prefix bytes can stay, since they are overwritten before they are read again.
    m_prefixRead = 0;
    m_length.reset();
    m_envelope = QByteArray();
}

} // namespace nimbrel::XpcWireFormat
