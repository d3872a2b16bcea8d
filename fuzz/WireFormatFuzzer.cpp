// The helper socket's frames and envelopes: a byte stream cut into frames in pieces of any
// size gives the same frames as in one piece; an envelope that decodes encodes to one that
// decodes to the same request or reply; a frame of it reads back as it.

#include "Platform/XpcWireFormat.h"
#include "fuzz/FuzzSupport.h"

#include <vector>

using namespace nimbrel;
using XpcWireFormat::FrameReader;

namespace {

// The frames of `stream`, fed in pieces of at most `piece` bytes; stops at an oversized frame.
std::vector<QByteArray> frames(const QByteArray& stream, qsizetype piece, bool* tooLarge) {
    std::vector<QByteArray> result;
    FrameReader reader;
    *tooLarge = false;
    qsizetype offset = 0;
    while (offset < stream.size()) {
        const qsizetype count = std::min({piece, reader.bytesWanted(), stream.size() - offset});
        switch (reader.append(stream.constData() + offset, count)) {
        case FrameReader::Progress::needMore:
            break;
        case FrameReader::Progress::frameComplete:
            result.push_back(reader.takeFrame());
            break;
        case FrameReader::Progress::frameTooLarge:
            *tooLarge = true;
            return result;
        }
        offset += count;
    }
    return result;
}

void checkEnvelope(const QByteArray& envelope) {
    if (const auto request = XpcWireFormat::decodeRequest(envelope)) {
        const QByteArray encoded = XpcWireFormat::encodeRequest(*request);
        fuzz::check(XpcWireFormat::decodeRequest(encoded) == request, "a request reads back equal");
    }
    if (const auto reply = XpcWireFormat::decodeReply(envelope)) {
        const QByteArray encoded = XpcWireFormat::encodeReply(*reply);
        fuzz::check(XpcWireFormat::decodeReply(encoded) == reply, "a reply reads back equal");
    }
    bool tooLarge = false;
    const auto framed = frames(XpcWireFormat::frame(envelope), 7, &tooLarge);
    fuzz::check(!tooLarge && framed.size() == 1 && framed.front() == envelope,
                "a frame reads back as its envelope");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray stream = fuzz::bytesOf(data, size);
    // The whole input as one envelope, and as a stream of frames.
    checkEnvelope(stream);
    bool tooLargeWhole = false;
    const auto whole = frames(stream, stream.size() + 1, &tooLargeWhole);
    const qsizetype piece = size > 0 ? 1 + data[0] % 13 : 1;
    bool tooLargePieces = false;
    const auto pieces = frames(stream, piece, &tooLargePieces);
    fuzz::check(whole == pieces && tooLargeWhole == tooLargePieces,
                "frames do not depend on how the stream is cut");
    for (const QByteArray& envelope : whole)
        checkEnvelope(envelope);
    return 0;
}
