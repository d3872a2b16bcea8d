// A peer that sends requests and never reads its replies must not grow the serving side's
// memory without bound, nor keep the other peers from being served.

#include "Platform/XpcConnection.h"
#include "Platform/XpcListener.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/support/TestSupport.h"

#include <algorithm>

namespace nimbrel {
namespace {

using Request = NimbrelHelperProtocol::Request;
using test::waitUntil;

// Each version reply is this long, so that a few hundred fill the limit many times over.
constexpr qsizetype replyLength = 32 * 1024;
constexpr int requestCount = 1000;

class XpcBackpressureTests : public ::testing::Test {
protected:
    void SetUp() override {
        path = test::testDirectory() + QStringLiteral("/helper.sock");
        delegate.helper->immediateVersion = QString(replyLength, u'v');
        listener = std::make_unique<XpcListener>(path, std::make_shared<test::FakePeerCheck>(true));
        listener->setDelegate(&delegate);
        ASSERT_TRUE(listener->resume().has_value());
    }

    // Writes as many of `count` version requests as the socket takes, serving the listener
    // meanwhile; returns how many went out.
    int sendVersionRequests(int descriptor, int count) {
        QByteArray pending;
        std::vector<qsizetype> frameEnds;
        for (int id = 1; id <= count; ++id) {
            pending += XpcWireFormat::frame(
                QStringLiteral(R"({"id":%1,"method":"helperVersionWithReply:"})").arg(id).toUtf8());
            frameEnds.push_back(pending.size());
        }
        qsizetype written = 0;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (written < pending.size() && sinceProgress.elapsed() < 1000) {
            const ssize_t n = ::send(descriptor, pending.constData() + written,
                                     static_cast<std::size_t>(pending.size() - written),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += n;
                sinceProgress.restart();
            }
            watchServer();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Whole frames only: a request cut off in the middle is never answered.
        return int(std::upper_bound(frameEnds.begin(), frameEnds.end(), written) -
                   frameEnds.begin());
    }

    // Notes the most the server side of the raw peer has held for it.
    void watchServer() {
        for (const auto& connection : delegate.connections) {
            if (!connection)
                continue;
            mostUnsent = std::max(mostUnsent, connection->unsentBytes());
            mostBuffered = std::max(mostBuffered, connection->outgoingBufferBytes());
        }
    }

    void runFor(int milliseconds) {
        waitUntil(
            [&] {
                watchServer();
                return false;
            },
            milliseconds);
    }

    QString path;
    test::FakeDelegate delegate;
    std::unique_ptr<XpcListener> listener;
    // The most the server side of the raw peer held: replies not yet sent, and the whole queue.
    qsizetype mostUnsent = 0;
    qsizetype mostBuffered = 0;

    // At most one reply frame beyond the limit is queued before reading stops, and the queue
    // keeps little of what it sent.
    void expectBounded() const {
        EXPECT_LE(mostUnsent,
                  XpcConnection::maximumUnsentReplyBytes + XpcWireFormat::maximumFrameLength);
        EXPECT_LE(mostBuffered, XpcConnection::maximumUnsentReplyBytes +
                                    XpcWireFormat::maximumFrameLength +
                                    XpcConnection::sentBytesKept);
    }
};

TEST_F(XpcBackpressureTests, PeerThatNeverReadsIsHeldToTheLimitAndOthersAreServed) {
    const int silent = test::rawConnect(path);
    ASSERT_GE(silent, 0);
    const int sent = sendVersionRequests(silent, requestCount);
    runFor(300);

    ASSERT_EQ(delegate.connections.size(), 1u);
    const QPointer<XpcConnection> server = delegate.connections.front();
    ASSERT_TRUE(server);
    // Far fewer requests were taken than sent: the rest wait unread.
    EXPECT_TRUE(server->isReadingPaused());
    const auto answered = delegate.helper->calls.size();
    EXPECT_LT(answered, std::size_t(sent));
    // What is held stays within the limit and one reply (32 KiB, under the 1 MiB frame limit),
    // where every reply queued would be 32 MiB.
    expectBounded();
    EXPECT_GT(server->unsentBytes(), XpcConnection::maximumUnsentReplyBytes);

    // Another peer is answered meanwhile.
    XpcConnection other(path, std::make_shared<test::FakePeerCheck>(true));
    other.resume();
    auto outcome = std::make_shared<test::Outcome>();
    other.remoteObjectProxy().send(Request::helperVersion, test::record(outcome));
    ASSERT_TRUE(waitUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->result && outcome->result->has_value());
    EXPECT_EQ(std::get<QString>(**outcome->result).size(), replyLength);

    // Once the silent peer reads, every request it sent is answered, and the queue empties.
    int replies = 0;
    XpcWireFormat::FrameReader reader;
    ASSERT_TRUE(waitUntil(
        [&] {
            watchServer();
            char buffer[64 * 1024];
            for (;;) {
                const qsizetype wanted = std::min<qsizetype>(reader.bytesWanted(), sizeof buffer);
                const ssize_t n =
                    ::recv(silent, buffer, static_cast<std::size_t>(wanted), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                if (reader.append(buffer, n) ==
                    XpcWireFormat::FrameReader::Progress::frameComplete) {
                    const auto reply = XpcWireFormat::decodeReply(reader.takeFrame());
                    EXPECT_TRUE(reply);
                    ++replies;
                }
            }
            return replies == sent;
        },
        30'000))
        << replies << " of " << sent << " replies";
    expectBounded();
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->isReadingPaused());
    EXPECT_EQ(server->unsentBytes(), 0);
    EXPECT_EQ(server->outgoingBufferBytes(), 0);
    ::close(silent);
}

// A peer that reads slowly but steadily never lets the queue keep what was already sent.
TEST_F(XpcBackpressureTests, SentRepliesAreDroppedFromTheQueueOfASlowReader) {
    const int slow = test::rawConnect(path);
    ASSERT_GE(slow, 0);
    const int sent = sendVersionRequests(slow, 400);
    int replies = 0;
    XpcWireFormat::FrameReader reader;
    ASSERT_TRUE(waitUntil(
        [&] {
            watchServer();
            // A few kilobytes per turn of the event loop.
            char buffer[4096];
            const qsizetype wanted = std::min<qsizetype>(reader.bytesWanted(), sizeof buffer);
            const ssize_t n = ::recv(slow, buffer, static_cast<std::size_t>(wanted), MSG_DONTWAIT);
            if (n > 0 &&
                reader.append(buffer, n) == XpcWireFormat::FrameReader::Progress::frameComplete) {
                reader.takeFrame();
                ++replies;
            }
            return replies == sent;
        },
        60'000))
        << replies << " of " << sent << " replies";
    expectBounded();
    ::close(slow);
}

} // namespace
} // namespace nimbrel
