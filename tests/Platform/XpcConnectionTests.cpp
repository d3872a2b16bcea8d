/*
 * Exercises XpcConnection over Unix sockets from both ends. The first fixture joins clients to an
 * XpcListener whose fake delegate records the calls it gets, so a typical test sends a request,
 * waits for the recorded call, answers it through the call's reply callback and then waits for the
 * outcome. The second fixture puts a hand-driven socket in the helper's place to send chosen
 * pieces of frames. Both ends live in one process, so the tests poll through waitUntil or
 * runEventLoop before they look at results. Interruption, after which a connection can be used
 * again, and invalidation, which is final, are counted separately.
 */
#include "tests/Platform/XpcTestSupport.h"

#include "Platform/Log.h"

#include "tests/support/TestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

namespace nimbrel {
namespace {

using Request = NimbrelHelperProtocol::Request;
using test::FakeDelegate;
using test::FakeHelper;
using test::FakePeerCheck;
using test::HandlerCounts;
using test::Outcome;
using test::waitUntil;

class XpcConnectionTests : public ::testing::Test {
protected:
    // The delegate goes in before resume because a listener without one turns connections away. A
    // failed assertion here makes GoogleTest skip the test body, so the tests can take a listening
    // socket for granted.
    void SetUp() override {
        path = test::testDirectory() + QStringLiteral("/helper.sock");
        listener = std::make_unique<XpcListener>(path, listenerCheck);
        listener->setDelegate(&delegate);
        ASSERT_TRUE(listener->resume().has_value());
    }

    // Aims at whatever path holds at the time of the call, so a test that wants another address
    // must change path first. The flag is the client's own verdict on the helper and is
    // independent of listenerCheck, which judges the client. Handlers are attached before resume
    // so that an early interruption or invalidation is counted too.
    std::unique_ptr<XpcConnection> makeClient(bool acceptHelper = true) {
        auto connection =
            std::make_unique<XpcConnection>(path, std::make_shared<FakePeerCheck>(acceptHelper));
        clientHandlers.attach(*connection);
        connection->resume();
        return connection;
    }

    // Returns without waiting. The callback fills in the shared outcome later, so callers wait for
    // done() before they read it.
    std::shared_ptr<Outcome> send(XpcConnection& connection, Request request,
                                  const QByteArray& payload = {}) {
        auto outcome = std::make_shared<Outcome>();
        connection.remoteObjectProxy().send(request, payload, test::record(outcome));
        return outcome;
    }

    FakeHelper& helper() { return *delegate.helper; }

    QString path;
    // Shared so that tests can still read asked, the peers it was consulted about, after handing
    // it to the listener. To use another check, a test also builds a new listener with it.
    std::shared_ptr<FakePeerCheck> listenerCheck = std::make_shared<FakePeerCheck>(true);
    // Declared before the listener, so it is destroyed after it: the listener holds a pointer to
    // this object.
    FakeDelegate delegate;
    std::unique_ptr<XpcListener> listener;
    HandlerCounts clientHandlers;
};

TEST_F(XpcConnectionTests, RepliesAreMatchedByIdInAnyOrder) {
    auto client = makeClient();
    const auto status = send(*client, Request::status);
    const auto apply = send(*client, Request::apply, R"({"version":2})");
    const auto disable = send(*client, Request::disable);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 3; }));
    EXPECT_EQ(helper().calls[1].request, Request::apply);
    EXPECT_EQ(helper().calls[1].payload, R"({"version":2})");

    // Answered as third, first, second. A client that paired replies with requests by arrival
    // would hand "disabled" to the status outcome.
    helper().calls[2].dataReply("disabled");
    helper().calls[0].dataReply("status");
    helper().calls[1].dataReply("applied");
    ASSERT_TRUE(waitUntil([&] { return status->done() && apply->done() && disable->done(); }));
    EXPECT_EQ(status->data(), "status");
    EXPECT_EQ(apply->data(), "applied");
    EXPECT_EQ(disable->data(), "disabled");
    // Keeps the loop turning after the answers, so that a second callback for the same request
    // would show in the sum below: 1 + 1 + 1 = 3.
    test::runEventLoop(50);
    EXPECT_EQ(status->calls + apply->calls + disable->calls, 3);
    EXPECT_EQ(delegate.connections.size(), 1u);
    EXPECT_EQ(*clientHandlers.invalidations + *clientHandlers.interruptions, 0);
}

TEST_F(XpcConnectionTests, EmptyDataAndEmptyStringAreReplies) {
    helper().immediateVersion = QString();
    auto client = makeClient();
    const auto version = send(*client, Request::helperVersion);
    const auto identity = send(*client, Request::identity);
    // Both requests are recorded, the version one included although immediateVersion answers it,
    // so identity sits at index 1.
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 2; }));
    helper().calls[1].dataReply(QByteArray());
    ASSERT_TRUE(waitUntil([&] { return version->done() && identity->done(); }));
    ASSERT_TRUE(identity->result->has_value());
    // std::get throws if the reply came as the other kind, so this also tells data from a string.
    // Qt compares null and empty values as equal, so the two are not told apart here.
    EXPECT_EQ(std::get<QByteArray>(**identity->result), QByteArray());
    ASSERT_TRUE(version->result->has_value());
    EXPECT_EQ(std::get<QString>(**version->result), QString());
}

TEST_F(XpcConnectionTests, VersionIsAnsweredWithAString) {
    helper().immediateVersion = QStringLiteral("1.0");
    auto client = makeClient();
    const auto version = send(*client, Request::helperVersion);
    ASSERT_TRUE(waitUntil([&] { return version->done(); }));
    ASSERT_TRUE(version->result->has_value());
    EXPECT_EQ(std::get<QString>(**version->result), QStringLiteral("1.0"));
}

TEST_F(XpcConnectionTests, ManyConcurrentRequestsOnOneConnection) {
    constexpr int count = 300;
    auto client = makeClient();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < count; ++i) {
        // Index 0 is left out and 1 to 5 are used in turn: i = 7 gives 1 + 7 % 5 = 3. The payload
        // carries i, which ties a recorded call to its request.
        const Request request = allHelperRequests[1 + i % 5]; // every data request
        outcomes.push_back(send(*client, request, QByteArray::number(i)));
    }
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == count; }));

    // Each call answers with the index of its request, in shuffled order.
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // The fixed seed repeats the same order from run to run, so a failure can be reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const int i : order)
        helper().calls[i].dataReply(QByteArray::number(i));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done(); });
    }));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(outcomes[i]->calls, 1);
        EXPECT_EQ(outcomes[i]->data(), QByteArray::number(i));
        if (helper().calls[i].request == Request::apply) {
            EXPECT_EQ(helper().calls[i].payload, QByteArray::number(i));
        }
    }
    EXPECT_EQ(delegate.connections.size(), 1u);
}

TEST_F(XpcConnectionTests, ReplyCallbacksAnswerOnceFromAnyThread) {
    auto client = makeClient();
    const auto first = send(*client, Request::status);
    const auto second = send(*client, Request::recentLog);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 2; }));
    auto reply = helper().calls[0].dataReply;
    std::thread worker([reply] { reply("from a worker"); });
    // Joining first settles the order: the worker's reply is certain to come before the one below,
    // which must therefore lose.
    worker.join();
    reply("again"); // ignored
    helper().calls[1].dataReply("[]");
    ASSERT_TRUE(waitUntil([&] { return first->done() && second->done(); }));
    test::runEventLoop(50);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->data(), "from a worker");
    EXPECT_EQ(second->data(), "[]");
}

TEST_F(XpcConnectionTests, OversizedRequestFailsAloneAndIsNotSent) {
    auto client = makeClient();
    // The payload alone is as long as the limit for a frame, so with an envelope around it the
    // request must exceed that limit.
    const auto large =
        send(*client, Request::apply, QByteArray(XpcWireFormat::maximumFrameLength, 'x'));
    const auto status = send(*client, Request::status);
    // The status request was sent second yet arrives as the first and sole call. That shows both
    // that the large one stayed behind and that the connection survived it.
    ASSERT_TRUE(waitUntil([&] { return large->done() && helper().calls.size() == 1; }));
    EXPECT_EQ(large->error(), XpcError{XpcErrorCode::messageTooLarge});
    EXPECT_EQ(helper().calls[0].request, Request::status);
    helper().calls[0].dataReply("ok");
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->data(), "ok");
}

TEST_F(XpcConnectionTests, NothingListeningInvalidatesTheConnection) {
    // Set before makeClient, which reads path. The fixture's listener keeps its old address.
    path = test::testDirectory() + QStringLiteral("/nobody.sock");
    auto client = makeClient();
    const auto first = send(*client, Request::status);
    EXPECT_FALSE(first->done()); // never from within the call
    ASSERT_TRUE(waitUntil([&] { return first->done(); }));
    EXPECT_EQ(first->error(), XpcError{XpcErrorCode::couldNotConnect});
    EXPECT_TRUE(client->isInvalidated());

    // Invalidation is final: no second attempt, the same error.
    const auto second = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return second->done(); }));
    EXPECT_EQ(second->error(), XpcError{XpcErrorCode::couldNotConnect});
    test::runEventLoop(50);
    EXPECT_EQ(*clientHandlers.invalidations, 1);
    EXPECT_EQ(*clientHandlers.interruptions, 0);
}

TEST_F(XpcConnectionTests, ClientRefusesAHelperThatFailsItsCheck) {
    auto client = makeClient(false);
    const auto status = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->error(), XpcError{XpcErrorCode::peerRefused});
    // Read without further waiting: the handler must have run by the time the wait for the outcome
    // ends.
    EXPECT_EQ(*clientHandlers.invalidations, 1);
    EXPECT_EQ(*clientHandlers.interruptions, 0);
    // Gives a wrongly sent request time to reach the helper before its call list is found empty.
    test::runEventLoop(50);
    EXPECT_TRUE(helper().calls.empty());
}

TEST_F(XpcConnectionTests, ConnectionOpensOnFirstRequestAfterResume) {
    // Built by hand, since makeClient would resume it at once.
    auto client = std::make_unique<XpcConnection>(path, std::make_shared<FakePeerCheck>(true));
    test::runEventLoop(50);
    EXPECT_TRUE(listenerCheck->asked.empty());

    auto outcome = std::make_shared<Outcome>();
    client->remoteObjectProxy().send(Request::status, test::record(outcome));
    test::runEventLoop(50);
    EXPECT_TRUE(listenerCheck->asked.empty()); // not resumed yet

    client->resume();
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    ASSERT_EQ(listenerCheck->asked.size(), 1u);
    // Client and listener share this process, so both see the test's own pid as their peer.
    EXPECT_EQ(listenerCheck->asked[0].pid, ::getpid());
    EXPECT_EQ(client->processIdentifier(), ::getpid());
}

TEST_F(XpcConnectionTests, InterruptionFailsOutstandingRequestsAndTheNextRequestReconnects) {
    auto client = makeClient();
    const auto pending = send(*client, Request::disable);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));

    // The helper goes away.
    listener.reset();
    ASSERT_TRUE(waitUntil([&] { return pending->done(); }));
    EXPECT_EQ(pending->error(), XpcError{XpcErrorCode::interrupted});
    EXPECT_EQ(*clientHandlers.interruptions, 1);
    EXPECT_EQ(*clientHandlers.invalidations, 0);
    EXPECT_FALSE(client->isInvalidated());
    // The accepted side saw its peer leave as an invalidation.
    EXPECT_EQ(*delegate.invalidations, 1);

    // A new helper starts; the same connection reaches it.
    FakeDelegate second;
    // The same path is used, so the client, which is not rebuilt, finds the new helper with its
    // next request.
    listener = std::make_unique<XpcListener>(path, listenerCheck);
    listener->setDelegate(&second);
    ASSERT_TRUE(listener->resume().has_value());
    const auto status = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return second.helper->calls.size() == 1; }));
    second.helper->calls[0].dataReply("back");
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->data(), "back");
    EXPECT_EQ(*clientHandlers.interruptions, 1);
    // The listener points at the local second, which ends with this body, while the fixture's
    // listener would live on until the fixture is destroyed. It has to go first.
    listener.reset();
}

TEST_F(XpcConnectionTests, InvalidatingLocallyFailsRequestsAndIsFinal) {
    auto client = makeClient();
    const auto pending = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    // Called twice on purpose: the second call must change nothing, and the handler count below
    // stays at one.
    client->invalidate();
    client->invalidate();
    const auto later = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return pending->done() && later->done(); }));
    EXPECT_EQ(pending->error(), XpcError{XpcErrorCode::invalidated});
    EXPECT_EQ(later->error(), XpcError{XpcErrorCode::invalidated});
    // The helper's side sees its peer leave.
    ASSERT_TRUE(waitUntil([&] { return *delegate.invalidations == 1; }));
    // Its late reply goes nowhere.
    helper().calls[0].dataReply("late");
    test::runEventLoop(50);
    EXPECT_EQ(pending->calls, 1);
    EXPECT_EQ(*clientHandlers.invalidations, 1);
    EXPECT_EQ(*clientHandlers.interruptions, 0);
}

TEST_F(XpcConnectionTests, DestroyingAClientStillAnswersItsRequests) {
    auto client = makeClient();
    const auto pending = send(*client, Request::status);
    // Taken while the client exists and used after it is gone, so a proxy must cope with outliving
    // its connection and still answer the callback.
    const XpcRemoteProxy proxy = client->remoteObjectProxy();
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    client.reset();
    auto orphan = std::make_shared<Outcome>();
    proxy.send(Request::status, test::record(orphan));
    ASSERT_TRUE(waitUntil([&] { return pending->done() && orphan->done(); }));
    EXPECT_EQ(pending->error(), XpcError{XpcErrorCode::invalidated});
    EXPECT_EQ(orphan->error(), XpcError{XpcErrorCode::invalidated});
    EXPECT_EQ(*clientHandlers.invalidations, 1);
}

TEST_F(XpcConnectionTests, RefusedPeerIsClosedBeforeAnythingIsServedAndNothingIsLogged) {
    LogCapture log;
    listenerCheck = std::make_shared<FakePeerCheck>(false);
    // The new listener is built while the old one still holds the path. That works because the
    // socket is made in resume, which runs after this assignment has destroyed the old listener
    // and its socket file.
    listener = std::make_unique<XpcListener>(path, listenerCheck);
    listener->setDelegate(&delegate);
    ASSERT_TRUE(listener->resume().has_value());

    // Checked as soon as it connects, before it has sent a byte.
    const int raw = test::rawConnect(path);
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(waitUntil([&] { return listenerCheck->asked.size() == 1; }));
    EXPECT_EQ(listenerCheck->asked[0].pid, ::getpid());
    EXPECT_TRUE(test::waitForClose(raw));
    ::close(raw);

    auto client = makeClient();
    const auto status = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    // The client's own check accepted the helper, so this is not peerRefused: being closed from
    // the other side looks like an interruption.
    EXPECT_EQ(status->error(), XpcError{XpcErrorCode::interrupted});
    EXPECT_TRUE(delegate.connections.empty());
    EXPECT_TRUE(helper().calls.empty());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(XpcConnectionTests, DelegateThatRefusesInvalidatesTheConnection) {
    FakeDelegate refusing(false);
    listener->setDelegate(&refusing);
    auto client = makeClient();
    const auto status = send(*client, Request::status);
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->error(), XpcError{XpcErrorCode::interrupted});
    EXPECT_EQ(*refusing.invalidations, 1);
    EXPECT_TRUE(refusing.helper->calls.empty());
    // The refused connection is gone.
    ASSERT_TRUE(waitUntil([&] { return refusing.connections[0].isNull(); }));
}

// Frames that end an accepted connection; the helper is never asked.
TEST_F(XpcConnectionTests, BrokenRequestsCloseTheConnection) {
    const auto framed = [](const char* envelope) { return XpcWireFormat::frame(envelope); };
    // A frame starts with a four-byte big-endian length. This one announces one more than the
    // maximum while the table below adds just 100 bytes of body, so the close has to follow from
    // the length and not from a finished frame.
    QByteArray oversized(4, Qt::Uninitialized);
    qToBigEndian<quint32>(XpcWireFormat::maximumFrameLength + 1, oversized.data());
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The rows break different layers: the length, the JSON, the envelope's fields and the end of
    // the stream. The last row keeps ten bytes, four of length and the first six of the envelope.
    const Case cases[] = {
        {"oversized frame", oversized + QByteArray(100, '{')},
        {"not JSON", framed("hello")},
        {"empty envelope", framed("")},
        {"id zero", framed(R"({"id":0,"method":"statusWithReply:"})")},
        {"unknown method", framed(R"({"id":1,"method":"rebootWithReply:"})")},
        {"apply without payload", framed(R"({"id":1,"method":"apply:reply:"})")},
        {"half a frame, then gone", framed(R"({"id":1,"method":"statusWithReply:"})").left(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int raw = test::rawConnect(path);
        ASSERT_GE(raw, 0);
        // The counter runs on across the cases, so each is measured from its own start: the third
        // begins at 2 and must end at 3.
        const int before = *delegate.invalidations;
        test::writeAll(raw, c.bytes);
        // Shutting down just the sending side ends the input while raw can still be read, which
        // waitForClose needs. In the other cases the input stays open, so the close must be the
        // listener's own decision.
        if (QByteArray(c.name).startsWith("half"))
            ::shutdown(raw, SHUT_WR);
        EXPECT_TRUE(test::waitForClose(raw));
        ::close(raw);
        ASSERT_TRUE(waitUntil([&] { return *delegate.invalidations == before + 1; }));
        EXPECT_TRUE(helper().calls.empty());
    }
}

TEST_F(XpcConnectionTests, DuplicateOutstandingIdClosesTheConnection) {
    const int raw = test::rawConnect(path);
    ASSERT_GE(raw, 0);
    const QByteArray request = XpcWireFormat::frame(R"({"id":5,"method":"statusWithReply:"})");
    test::writeAll(raw, request);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    // Once answered, the id may be used again.
    helper().calls[0].dataReply("one");
    test::writeAll(raw, request);
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 2; }));
    // The second request is still unanswered, so id 5 is outstanding and this third frame is the
    // duplicate.
    test::writeAll(raw, request);
    QByteArray received;
    EXPECT_TRUE(test::waitForClose(raw, &received));
    ::close(raw);
    // One reply and nothing more, with "one" in base64. The comparison is byte for byte, so the
    // order of the keys counts too.
    EXPECT_EQ(received, XpcWireFormat::frame(R"({"data":"b25l","id":5})"));
    EXPECT_EQ(helper().calls.size(), 2u);
    EXPECT_EQ(*delegate.invalidations, 1);
}

TEST_F(XpcConnectionTests, FramesArriveInPieces) {
    helper().immediateVersion = QStringLiteral("1.0");
    const int raw = test::rawConnect(path);
    ASSERT_GE(raw, 0);
    const QByteArray bytes =
        XpcWireFormat::frame(R"({"id":1,"method":"helperVersionWithReply:"})") +
        XpcWireFormat::frame(R"({"id":2,"method":"apply:reply:","payload":"e30="})");
    // Events are processed after every byte, so the listener can meet unfinished frames, even an
    // unfinished length, and must keep what it has until the rest comes.
    for (const char byte : bytes) {
        test::writeAll(raw, QByteArray(1, byte));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 2; }));
    EXPECT_EQ(helper().calls[1].payload, "{}");
    QByteArray received;
    // Bytes are collected inside the condition because reading takes them out of the socket. The
    // apply call is left unanswered, so the version reply is the single frame expected.
    ASSERT_TRUE(waitUntil([&] {
        received += test::readAvailable(raw);
        return !received.isEmpty();
    }));
    EXPECT_EQ(received, XpcWireFormat::frame(R"({"id":1,"string":"1.0"})"));
    ::close(raw);
}

TEST_F(XpcConnectionTests, ReplyToAPeerThatLeftRaisesNoSignal) {
    // The default action of SIGPIPE ends the process, so the test fails by dying if the write to
    // the closed peer raises it. The disposition is process-wide, hence the restoring at the end.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    helper().immediateVersion = QString(20000, u'v');
    const int raw = test::rawConnect(path);
    ASSERT_GE(raw, 0);
    test::writeAll(raw, XpcWireFormat::frame(R"({"id":1,"method":"helperVersionWithReply:"})"));
    ::close(raw);
    ASSERT_TRUE(waitUntil([&] { return *delegate.invalidations == 1; }));
    std::signal(SIGPIPE, previous);
}

// A helper that speaks by hand, for what a well-behaved listener never sends.
class XpcClientAgainstRawHelperTests : public ::testing::Test {
protected:
    // The client is resumed but has no connection yet. That opens with the first request, which is
    // why accepting is left to send.
    void SetUp() override {
        path = test::testDirectory() + QStringLiteral("/raw.sock");
        listening = test::rawListen(path);
        ASSERT_GE(listening, 0);
        client = std::make_unique<XpcConnection>(path, std::make_shared<FakePeerCheck>(true));
        handlers.attach(*client);
        client->resume();
    }
    void TearDown() override {
        client.reset();
        // A value of -1 means there is nothing to close: no connection was accepted, or the test
        // has closed it already.
        if (accepted >= 0)
            ::close(accepted);
        ::close(listening);
    }

    // Sends a request and accepts the connection it opens.
    std::shared_ptr<Outcome> send(Request request) {
        auto outcome = std::make_shared<Outcome>();
        client->remoteObjectProxy().send(request, test::record(outcome));
        // Later requests reuse the accepted descriptor; a test that wants a new connection sets it
        // back to -1. It is non-blocking so that a read inside a polling loop can come back empty.
        if (accepted < 0) {
            EXPECT_TRUE(waitUntil([&] {
                accepted = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                return accepted >= 0;
            }));
        }
        return outcome;
    }

    QString path;
    int listening = -1;
    int accepted = -1;
    std::unique_ptr<XpcConnection> client;
    HandlerCounts handlers;
};

TEST_F(XpcClientAgainstRawHelperTests, UnknownReplyIdsAreDroppedAndReplyPiecesJoined) {
    const auto status = send(Request::status);
    QByteArray request;
    ASSERT_TRUE(waitUntil([&] {
        request += test::readAvailable(accepted);
        return !request.isEmpty();
    }));
    // Ids start at 1 on a new connection, and the handwritten replies in these tests depend on it.
    EXPECT_EQ(request, XpcWireFormat::frame(R"({"id":1,"method":"statusWithReply:"})"));

    // Nobody asked with id 99. The reply must be skipped without ending the connection, as the
    // answer to id 1 then shows.
    test::writeAll(accepted, XpcWireFormat::frame(R"({"data":"eA==","id":99})"));
    const QByteArray reply = XpcWireFormat::frame(R"({"data":"b2s=","id":1})");
    // Six bytes are the four of the length and two of the envelope, so the client can know how
    // much is coming but does not have it yet.
    test::writeAll(accepted, reply.left(6));
    test::runEventLoop(50);
    EXPECT_FALSE(status->done());
    test::writeAll(accepted, reply.mid(6));
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->data(), "ok");
    EXPECT_EQ(*handlers.invalidations + *handlers.interruptions, 0);
}

TEST_F(XpcClientAgainstRawHelperTests, HelperVanishingMidReplyIsAnInterruption) {
    const auto status = send(Request::status);
    test::writeAll(accepted, XpcWireFormat::frame(R"({"data":"b2s=","id":1})").left(9));
    ::close(accepted);
    // Marks the descriptor as closed, so that TearDown does not close the same number again.
    accepted = -1;
    ASSERT_TRUE(waitUntil([&] { return status->done(); }));
    EXPECT_EQ(status->error(), XpcError{XpcErrorCode::interrupted});
    EXPECT_EQ(*handlers.interruptions, 1);
    EXPECT_EQ(*handlers.invalidations, 0);
}

TEST_F(XpcClientAgainstRawHelperTests, ReplyOfTheWrongFormInvalidates) {
    // The reply has to fit the request: status wants data and helperVersion a string. An empty
    // data value is still data, and therefore wrong for helperVersion.
    struct Case {
        Request request;
        const char* reply;
    };
    // Each case on a fresh connection: the previous one is invalidated.
    const Case cases[] = {
        {Request::status, R"({"id":1,"string":"1.0"})"},
        {Request::helperVersion, R"({"data":"","id":1})"},
        {Request::identity, R"({"id":1})"},
        {Request::identity, "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        if (accepted >= 0)
            ::close(accepted);
        // Makes send accept the new client's connection instead of keeping the old descriptor.
        accepted = -1;
        client = std::make_unique<XpcConnection>(path, std::make_shared<FakePeerCheck>(true));
        // Fresh counters come after the old client is gone, since destroying a client can itself
        // count as an invalidation.
        handlers = HandlerCounts();
        handlers.attach(*client);
        client->resume();
        const auto outcome = send(c.request);
        test::writeAll(accepted, XpcWireFormat::frame(c.reply));
        ASSERT_TRUE(waitUntil([&] { return outcome->done(); }));
        EXPECT_EQ(outcome->error(), XpcError{XpcErrorCode::protocolViolation});
        EXPECT_EQ(*handlers.invalidations, 1);
        EXPECT_TRUE(test::waitForClose(accepted));
    }
}

TEST(XpcErrorTests, EveryErrorHasADescription) {
    // The codes are listed by hand, so a new one is checked here once it has been added.
    for (const auto code : {XpcErrorCode::couldNotConnect, XpcErrorCode::peerRefused,
                            XpcErrorCode::invalidated, XpcErrorCode::protocolViolation,
                            XpcErrorCode::messageTooLarge, XpcErrorCode::interrupted}) {
        EXPECT_FALSE(XpcError{code}.localizedDescription().isEmpty());
    }
    EXPECT_EQ(XpcError{XpcErrorCode::interrupted}.localizedDescription(),
              QStringLiteral("The connection to the helper was interrupted."));
}

} // namespace
} // namespace nimbrel
