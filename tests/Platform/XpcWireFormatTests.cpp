/*
 * Pins the JSON envelopes and the length framing spoken on the helper socket. The envelope tests
 * compare encoder output with literal text, then decode the same text and expect the original
 * value back, so the two directions cannot drift apart together. The framing tests build streams
 * with frame() and push them through a FrameReader, whose caller appends bytes, watches the
 * returned progress and takes a frame when it is complete. Input that breaks the format has to
 * come back as nullopt or frameTooLarge.
 */
#include "Platform/XpcWireFormat.h"

#include "tests/support/TestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Request = NimbrelHelperProtocol::Request;
using XpcWireFormat::FrameReader;

TEST(XpcWireFormatTests, RequestEnvelopes) {
    struct Case {
        XpcWireFormat::Request request;
        QByteArray envelope;
    };
    // The payload travels as base64, so the two bytes {} become e30=. An empty apply payload still
    // writes its key, because decoding refuses an apply without one. 4294967295 is the largest id
    // that fits in 32 bits.
    const Case cases[] = {
        {{1, Request::status, {}}, R"({"id":1,"method":"statusWithReply:"})"},
        {{4294967295u, Request::helperVersion, {}},
         R"({"id":4294967295,"method":"helperVersionWithReply:"})"},
        {{7, Request::apply, "{}"}, R"({"id":7,"method":"apply:reply:","payload":"e30="})"},
        {{8, Request::apply, {}}, R"({"id":8,"method":"apply:reply:","payload":""})"},
        {{9, Request::recentLog, {}}, R"({"id":9,"method":"recentLogWithReply:"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope.toStdString());
        EXPECT_EQ(XpcWireFormat::encodeRequest(c.request), c.envelope);
        EXPECT_EQ(XpcWireFormat::decodeRequest(c.envelope), c.request);
    }
    // A payload goes out with apply only.
    EXPECT_EQ(XpcWireFormat::encodeRequest({2, Request::disable, "ignored"}),
              R"({"id":2,"method":"disableWithReply:"})");
    // Unknown keys are ignored.
    EXPECT_EQ(XpcWireFormat::decodeRequest(R"({"id":3,"method":"identityWithReply:","x":[]})"),
              (XpcWireFormat::Request{3, Request::identity, {}}));
}

TEST(XpcWireFormatTests, MalformedRequestsAreRefused) {
    // Ids must be whole JSON numbers from 1 to 4294967295; 4294967296 would become 0 if it were
    // cut to 32 bits. Method names must match exactly, down to the last colon. A payload is
    // required for apply, refused for status, and has to be strict base64.
    const QByteArray envelopes[] = {
        "",
        "not json",
        "[]",
        "1",
        R"({"method":"statusWithReply:"})",
        R"({"id":0,"method":"statusWithReply:"})",
        R"({"id":-1,"method":"statusWithReply:"})",
        R"({"id":4294967296,"method":"statusWithReply:"})",
        R"({"id":1.5,"method":"statusWithReply:"})",
        R"({"id":"1","method":"statusWithReply:"})",
        R"({"id":1})",
        R"({"id":1,"method":"fooWithReply:"})",
        R"({"id":1,"method":"statusWithReply"})",
        R"({"id":1,"method":7})",
        R"({"id":1,"method":"apply:reply:"})",
        R"({"id":1,"method":"apply:reply:","payload":7})",
        R"({"id":1,"method":"apply:reply:","payload":"***"})",
        R"({"id":1,"method":"apply:reply:","payload":"é30="})",
        R"({"id":1,"method":"statusWithReply:","payload":"e30="})",
    };
    for (const QByteArray& envelope : envelopes) {
        SCOPED_TRACE(envelope.toStdString());
        EXPECT_EQ(XpcWireFormat::decodeRequest(envelope), std::nullopt);
    }
}

TEST(XpcWireFormatTests, ReplyEnvelopes) {
    struct Case {
        XpcWireFormat::Reply reply;
        QByteArray envelope;
    };
    // The type held by the reply picks the key: bytes go out as base64 under data, text goes out
    // unchanged under string. A null QString is written as an empty string and still compares
    // equal after decoding, since Qt treats null and empty strings as equal.
    const Case cases[] = {
        {{1, QByteArray()}, R"({"data":"","id":1})"},
        {{2, QByteArray("{}")}, R"({"data":"e30=","id":2})"},
        {{3, QStringLiteral("1.0")}, R"({"id":3,"string":"1.0"})"},
        {{4, QString()}, R"({"id":4,"string":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope.toStdString());
        EXPECT_EQ(XpcWireFormat::encodeReply(c.reply), c.envelope);
        EXPECT_EQ(XpcWireFormat::decodeReply(c.envelope), c.reply);
    }
    // A reply carries exactly one of data and string, so having neither or both is refused, as is
    // a value of the wrong JSON type.
    const QByteArray malformed[] = {
        R"({"id":1})",
        R"({"id":1,"data":"","string":""})",
        R"({"id":0,"data":""})",
        R"({"data":""})",
        R"({"id":1,"data":"%%"})",
        R"({"id":1,"data":5})",
        R"({"id":1,"string":5})",
        "{",
    };
    for (const QByteArray& envelope : malformed) {
        SCOPED_TRACE(envelope.toStdString());
        EXPECT_EQ(XpcWireFormat::decodeReply(envelope), std::nullopt);
    }
}

// Builds only the four header bytes, so a test can announce a huge length without allocating that
// many bytes.
QByteArray lengthPrefix(quint32 length) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

TEST(XpcWireFormatTests, FramesArePrefixedWithTheirBigEndianLength) {
    // The size 7 is given because the text contains zero bytes, where a plain C string would end.
    // The literal is split because \x03 would otherwise take the letters abc as further hex
    // digits.
    EXPECT_EQ(XpcWireFormat::frame("abc"), QByteArray("\x00\x00\x00\x03"
                                                      "abc",
                                                      7));
    EXPECT_EQ(XpcWireFormat::frame(QByteArray()), QByteArray(4, '\0'));
    // 0x10203 makes the four length bytes all different, so a swapped byte order shows up.
    EXPECT_EQ(XpcWireFormat::frame(QByteArray(0x10203, 'x')).left(4),
              QByteArray("\x00\x01\x02\x03", 4));
}

TEST(XpcWireFormatTests, ReaderCollectsFramesByteByByte) {
    const QByteArray stream = XpcWireFormat::frame("first") + XpcWireFormat::frame(QByteArray()) +
                              XpcWireFormat::frame("third");
    FrameReader reader;
    std::vector<QByteArray> frames;
    for (const char byte : stream) {
        ASSERT_GE(reader.bytesWanted(), 1);
        // A completed frame is taken before the next byte is appended. The empty frame completes
        // on the last byte of its prefix, with no envelope byte to wait for.
        if (reader.append(&byte, 1) == FrameReader::Progress::frameComplete)
            frames.push_back(reader.takeFrame());
    }
    EXPECT_EQ(frames, (std::vector<QByteArray>{"first", "", "third"}));
    EXPECT_FALSE(reader.isInsideFrame());
}

TEST(XpcWireFormatTests, ReaderNeverWantsMoreThanTheCurrentFrame) {
    const QByteArray stream = XpcWireFormat::frame("one") + XpcWireFormat::frame("two");
    FrameReader reader;
    // The wanted count goes from 4 for the prefix to 3 for the envelope and back to 4. A caller
    // that reads no more than this cannot swallow the start of the next frame.
    EXPECT_EQ(reader.bytesWanted(), 4);
    ASSERT_EQ(reader.append(stream.constData(), 4), FrameReader::Progress::needMore);
    EXPECT_EQ(reader.bytesWanted(), 3);
    EXPECT_TRUE(reader.isInsideFrame());
    ASSERT_EQ(reader.append(stream.constData() + 4, 3), FrameReader::Progress::frameComplete);
    EXPECT_EQ(reader.takeFrame(), "one");
    EXPECT_EQ(reader.bytesWanted(), 4);
}

TEST(XpcWireFormatTests, LengthAboveTheLimitIsRefusedBeforeAnyEnvelopeByte) {
    struct Case {
        quint32 length;
        FrameReader::Progress progress;
    };
    // The limit itself is allowed and one byte more is not. The verdict comes from the prefix
    // alone, before an envelope has to be stored.
    const Case cases[] = {
        {XpcWireFormat::maximumFrameLength, FrameReader::Progress::needMore},
        {XpcWireFormat::maximumFrameLength + 1, FrameReader::Progress::frameTooLarge},
        {0xffffffffu, FrameReader::Progress::frameTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FrameReader reader;
        const QByteArray prefix = lengthPrefix(c.length);
        ASSERT_EQ(prefix.size(), 4);
        EXPECT_EQ(reader.append(prefix.constData(), 4), c.progress);
    }
}

} // namespace
} // namespace nimbrel
