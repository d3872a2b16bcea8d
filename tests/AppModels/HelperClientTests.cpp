/*
 * Runs HelperClient against a fake helper behind a real local socket. The fake records each
 * incoming call, and the tests answer through the reply functions stored with it, which lets them
 * delay, reorder or withhold replies. Requests start at once through started(), whose shared
 * optional is filled when the result arrives; waitUntil gives that time to happen. A test
 * therefore waits until a call is recorded before it indexes into the list, and until the outcome
 * is set before it reads it. Counters for disconnects and for connections made, plus the captured
 * log, show what the client did apart from its results.
 */
#include "NimbrelCore/AppModels/HelperClient.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/Log.h"

#include "tests/AppModels/AppModelsTestSupport.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Request = NimbrelHelperProtocol::Request;
using test::started;
using test::waitUntil;
using EngineResult = ConditioningEngine::Result<EngineStatus>;

// The encoding result is read unchecked, so this is for statuses that are known to encode.
QByteArray encoded(const EngineStatus& status) {
    return *encodeJson(status);
}

// The date serves as a tag that tells one reply from another.
EngineStatus statusExpiringAt(double seconds) {
    return EngineStatus(EngineState::off(), std::nullopt, Date{seconds});
}

// Gives no value both for a success and for an error of another type, so a comparison with an
// expected client error fails in either case.
std::optional<HelperClientError> clientError(const EngineResult& result) {
    if (result)
        return std::nullopt;
    if (const auto* error = std::get_if<HelperClientError>(&result.error()))
        return *error;
    return std::nullopt;
}

// The client's error carries the text of the connection error, not its code, so the expected text
// is taken from the same description.
HelperClientError connectionFailed(XpcErrorCode code) {
    return HelperClientError::connectionFailed(XpcError{code}.localizedDescription());
}

class HelperClientTests : public ::testing::Test {
protected:
    // The listener is up before each test body runs; tests that need an absent helper reset it
    // themselves.
    void SetUp() override {
        path = test::testDirectory() + QStringLiteral("/helper.sock");
        startHelper();
    }

    // What the test's client leaves behind (its invalidation handler runs after it is gone)
    // belongs to this test.
    void TearDown() override { test::runEventLoop(20); }

    // Can be called again to bring the helper back after the listener was reset. The same delegate
    // is used, so calls recorded earlier stay in its list.
    void startHelper() {
        listener = std::make_unique<XpcListener>(path, std::make_shared<test::FakePeerCheck>(true));
        // The delegate has to be in place before resume(), which is when connections can start to
        // come in.
        listener->setDelegate(&delegate);
        ASSERT_TRUE(listener->resume().has_value());
    }

    // The default limit of 15 seconds is far longer than a test should take, so time-outs occur
    // just where a test asks for a short one. With helperPassesCheck false, the client's side of
    // the connection refuses the helper.
    std::unique_ptr<HelperClient> makeClient(std::chrono::milliseconds timeout = 15s,
                                             bool helperPassesCheck = true) {
        // The disconnect callback holds its own reference to the counter, because it can run after
        // the client is destroyed. The connection factory captures the fixture itself, so it must
        // not be called once the fixture is gone.
        return std::make_unique<HelperClient>(
            timeout, [count = disconnects] { ++*count; },
            [this, helperPassesCheck] {
                // Counts how often the client asks for a new connection, which is not the same as
                // the connections the helper accepted; those are in delegate.connections.
                ++connectionsMade;
                return std::make_unique<XpcConnection>(
                    path, std::make_shared<test::FakePeerCheck>(helperPassesCheck));
            });
    }

    test::FakeHelper& helper() { return *delegate.helper; }

    QString path;
    // Declared before the listener so that it is destroyed after it, as the listener keeps a
    // pointer to it.
    test::FakeDelegate delegate;
    std::unique_ptr<XpcListener> listener;
    std::shared_ptr<int> disconnects = std::make_shared<int>(0);
    int connectionsMade = 0;
};

TEST_F(HelperClientTests, ConstructionOpensNothing) {
    auto client = makeClient();
    // Leaves time for a connection that was merely postponed to show up before the counter is
    // checked.
    test::runEventLoop(50);
    EXPECT_EQ(connectionsMade, 0);
    EXPECT_TRUE(delegate.connections.empty());
}

TEST_F(HelperClientTests, ConcurrentFirstRequestsShareOneConnectionAndTakeRepliesInAnyOrder) {
    constexpr int count = 20;
    auto client = makeClient();
    std::vector<std::shared_ptr<std::optional<EngineResult>>> outcomes;
    for (int i = 0; i < count; ++i)
        outcomes.push_back(started(client->status()));
    // All 20 requests are outstanding before the first is answered, so a request does not wait for
    // the reply to the one before it.
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == count; }));
    EXPECT_EQ(connectionsMade, 1);
    EXPECT_EQ(delegate.connections.size(), 1u);

    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // The fixed seed gives the same shuffled order on each run, so a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    // Reply i carries date i and goes to recorded call i. This relies on the calls arriving in the
    // order in which the requests were started.
    for (const int i : order)
        helper().calls[i].dataReply(encoded(statusExpiringAt(i)));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [](auto& o) { return o->has_value(); });
    }));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(outcomes[i]->value().has_value()) << i;
        // A reply handed to the wrong request would show up here as a different date. The two
        // stars go through the shared pointer and the optional to the result.
        EXPECT_EQ(**outcomes[i], statusExpiringAt(i)) << i;
    }
    EXPECT_EQ(*disconnects, 0);
}

TEST_F(HelperClientTests, RequestsCarryTheirPayloadAndDecodeTheirReplies) {
    auto client = makeClient();
    const ConditioningConfiguration configuration(BuiltInProfiles::all().front(), 300);
    const EngineStatus active(EngineState::active(configuration, QStringLiteral("eth0")),
                              std::nullopt, Date{1000});
    const HelperBuildIdentity identity{QStringLiteral("1.0"), QStringLiteral("1"),
                                       QStringLiteral("ab12"), QStringLiteral("/usr/libexec/h")};
    // With this set, the fake answers the version request by itself, but still records it, which
    // is why five calls are expected although just four are answered below.
    helper().immediateVersion = QStringLiteral("1.0");

    const auto applied = started(client->apply(configuration));
    const auto disabled = started(client->disable());
    const auto identified = started(client->identity());
    const auto log = started(client->recentLog());
    const auto version = started(client->helperVersion());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 5; }));

    // The recorded calls are in starting order: apply, disable, identity, log, version. The reply
    // indices below depend on it.
    EXPECT_EQ(helper().calls[0].request, Request::apply);
    EXPECT_EQ(decodeJson<ConditioningConfiguration>(helper().calls[0].payload), configuration);
    EXPECT_EQ(helper().calls[1].request, Request::disable);
    helper().calls[0].dataReply(encoded(active));
    helper().calls[1].dataReply(encoded(EngineStatus(EngineState::off())));
    helper().calls[2].dataReply(*encodeJson(identity));
    helper().calls[3].dataReply(R"(["first","second"])");
    ASSERT_TRUE(waitUntil([&] {
        return applied->has_value() && disabled->has_value() && identified->has_value() &&
               log->has_value() && version->has_value();
    }));
    EXPECT_EQ(**applied, active);
    EXPECT_EQ(**disabled, EngineStatus(EngineState::off()));
    EXPECT_EQ(**identified, identity);
    EXPECT_EQ(**log, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(**version, QStringLiteral("1.0"));
}

TEST_F(HelperClientTests, UnreadableRepliesAreInvalidButAnUnreadableLogIsEmpty) {
    auto client = makeClient();
    // In order: no bytes, valid JSON that lacks the expected fields, text that is not JSON, and a
    // state that names two cases at once and is therefore ambiguous.
    const QByteArray replies[] = {QByteArray(), "{}", "not json",
                                  R"({"state":{"off":{},"active":{}}})"};
    for (const QByteArray& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        // Emptied for each round so that the count of five and the indices refer to this round's
        // calls.
        helper().calls.clear();
        const auto applied = started(client->apply(ConditioningConfiguration()));
        const auto disabled = started(client->disable());
        const auto status = started(client->status());
        const auto identified = started(client->identity());
        const auto log = started(client->recentLog());
        ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 5; }));
        for (auto& call : helper().calls)
            call.dataReply(reply);
        ASSERT_TRUE(waitUntil([&] {
            return applied->has_value() && disabled->has_value() && status->has_value() &&
                   identified->has_value() && log->has_value();
        }));
        // These three requests share one result type and can be checked in a loop. The identity
        // has another type and is checked by itself below.
        for (const auto* result : {&*applied, &*disabled, &*status})
            EXPECT_EQ(clientError(**result), HelperClientError::invalidReply());
        ASSERT_FALSE(identified->value().has_value());
        EXPECT_EQ(identified->value().error(), HelperClientError::invalidReply());
        // The log request must succeed with an empty list, where the other requests fail.
        EXPECT_EQ(**log, QStringList());
    }
    // A list with something other than strings is no log either.
    helper().calls.clear();
    // The one valid string in the reply is not kept either: a mixed list is dropped as a whole.
    const auto log = started(client->recentLog());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    helper().calls[0].dataReply(R"(["line", 7])");
    ASSERT_TRUE(waitUntil([&] { return log->has_value(); }));
    EXPECT_EQ(**log, QStringList());
}

TEST_F(HelperClientTests, TimeOutDecidesAndALateReplyIsDropped) {
    // Created before the client, so that it also captures anything logged while the client is
    // being destroyed.
    LogCapture logged;
    auto client = makeClient(50ms);
    const auto status = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return status->has_value(); }));
    EXPECT_EQ(clientError(**status), HelperClientError::timedOut());
    // The request did reach the helper. Without a recorded call there would be no reply function
    // to use after the limit.
    ASSERT_EQ(helper().calls.size(), 1u);

    // The helper answers after the outcome has been decided. The wait that follows gives this
    // reply time to arrive, so the second check of the same outcome is meaningful.
    helper().calls[0].dataReply(encoded(EngineStatus(EngineState::off())));
    test::runEventLoop(100);
    EXPECT_EQ(clientError(**status), HelperClientError::timedOut());
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral("xpc error: Helper request timed out")});
    // A time-out ends the request but not the connection, so it does not count as a disconnect.
    EXPECT_EQ(*disconnects, 0);
}

TEST_F(HelperClientTests, ConnectionErrorAfterTheTimeOutIsLoggedButNotDelivered) {
    LogCapture logged;
    auto client = makeClient(50ms);
    const auto status = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return status->has_value(); }));
    ASSERT_EQ(helper().calls.size(), 1u);

    // Taking the listener away breaks the connection while the timed-out request is still
    // unanswered on it.
    listener.reset();
    ASSERT_TRUE(waitUntil([&] { return *disconnects == 1; }));
    test::runEventLoop(50);
    EXPECT_EQ(clientError(**status), HelperClientError::timedOut());
    // The order matters: first the time-out, then the error for the request whose result is
    // already decided, and last the single notice for the connection as a whole.
    EXPECT_EQ(logged.lines(),
              (std::vector<QString>{QStringLiteral("xpc error: Helper request timed out"),
                                    QStringLiteral("xpc error: Helper connection error: ") +
                                        XpcError{XpcErrorCode::interrupted}.localizedDescription(),
                                    QStringLiteral("xpc notice: Helper connection interrupted")}));
}

TEST_F(HelperClientTests, TimeOutAfterTheReplyDoesNothing) {
    LogCapture logged;
    auto client = makeClient(150ms);
    const auto status = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    helper().calls[0].dataReply(encoded(EngineStatus(EngineState::off())));
    ASSERT_TRUE(waitUntil([&] { return status->has_value(); }));
    // Waits twice the limit of 150 ms, so a timer left running after the reply would fire within
    // this time and leave a line in the log.
    test::runEventLoop(300);
    EXPECT_EQ(**status, EngineStatus(EngineState::off()));
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(HelperClientTests, HelperGoingAwayInterruptsWithOneDisconnectAndTheNextRequestReconnects) {
    LogCapture logged;
    auto client = makeClient();
    const auto first = started(client->status());
    const auto second = started(client->disable());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 2; }));

    // Both requests are pending at this point, so both must fail with the interruption.
    listener.reset();
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }));
    test::runEventLoop(50);
    EXPECT_EQ(clientError(**first), connectionFailed(XpcErrorCode::interrupted));
    EXPECT_EQ(clientError(**second), connectionFailed(XpcErrorCode::interrupted));
    EXPECT_EQ(*disconnects, 1);
    const QString error = QStringLiteral("xpc error: Helper connection error: ") +
                          XpcError{XpcErrorCode::interrupted}.localizedDescription();
    // The error is logged once for each pending request, but the notice and the disconnect
    // callback come once for the connection.
    EXPECT_EQ(logged.lines(),
              (std::vector<QString>{error, error,
                                    QStringLiteral("xpc notice: Helper connection interrupted")}));

    // The same connection reaches the helper once it is back.
    test::FakeDelegate restarted;
    // The new listener gets a delegate of its own, so the third request is call 0 there and cannot
    // be confused with the two recorded earlier.
    listener = std::make_unique<XpcListener>(path, std::make_shared<test::FakePeerCheck>(true));
    listener->setDelegate(&restarted);
    ASSERT_TRUE(listener->resume().has_value());
    const auto third = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return restarted.helper->calls.size() == 1; }));
    restarted.helper->calls[0].dataReply(encoded(EngineStatus(EngineState::off())));
    ASSERT_TRUE(waitUntil([&] { return third->has_value(); }));
    EXPECT_EQ(**third, EngineStatus(EngineState::off()));
    EXPECT_EQ(connectionsMade, 1);
    EXPECT_EQ(*disconnects, 1);
}

TEST_F(HelperClientTests, NoHelperInvalidatesAndTheNextRequestOpensAFreshConnection) {
    // The socket has no listener from the start, so the connection cannot be established at all.
    // That invalidates it, whereas losing a helper that was connected merely interrupts it.
    listener.reset();
    LogCapture logged;
    auto client = makeClient();
    const auto first = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    test::runEventLoop(50);
    EXPECT_EQ(clientError(**first), connectionFailed(XpcErrorCode::couldNotConnect));
    EXPECT_EQ(*disconnects, 1);
    EXPECT_EQ(
        logged.lines(),
        (std::vector<QString>{QStringLiteral("xpc error: Helper connection error: ") +
                                  XpcError{XpcErrorCode::couldNotConnect}.localizedDescription(),
                              QStringLiteral("xpc notice: Helper connection invalidated")}));

    startHelper();
    const auto second = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    helper().calls[0].dataReply(encoded(EngineStatus(EngineState::off())));
    ASSERT_TRUE(waitUntil([&] { return second->has_value(); }));
    EXPECT_EQ(**second, EngineStatus(EngineState::off()));
    // An invalidated connection is not used again, so the factory has been called twice here.
    // After an interruption the count stays at 1.
    EXPECT_EQ(connectionsMade, 2);
    EXPECT_EQ(*disconnects, 1);
}

TEST_F(HelperClientTests, HelperThatFailsThePeerCheckIsRefused) {
    // The helper is running and reachable; it is the client's check of its peer that fails.
    auto client = makeClient(15s, false);
    const auto status = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return status->has_value(); }));
    test::runEventLoop(50);
    EXPECT_EQ(clientError(**status), connectionFailed(XpcErrorCode::peerRefused));
    // The request must not get as far as the helper when the check fails, and the refusal is
    // reported as a disconnect like other lost connections.
    EXPECT_TRUE(helper().calls.empty());
    EXPECT_EQ(*disconnects, 1);
}

TEST_F(HelperClientTests, DefaultConnectionTrustsOnlyARootHelper) {
    // The helper's socket is not there in tests; what matters is the check the connection uses.
    XpcRootPeerCheck root;
    // The two peers share the first number and differ in the others: zero, the id of root, is
    // accepted and 1000 is refused.
    EXPECT_TRUE(root.accepts({1, 0, 0}));
    EXPECT_FALSE(root.accepts({1, 1000, 1000}));
    EXPECT_NE(HelperClient::makeDefaultConnection(), nullptr);
}

TEST_F(HelperClientTests, ConfigurationThatCannotBeEncodedIsNotSent) {
    LogCapture logged;
    auto client = makeClient();
    Profile profile = BuiltInProfiles::all().front();
    // JSON has no notation for NaN, so encoding this profile fails.
    profile.downlink.packetLossPercent = std::nan("");
    const auto applied = started(client->apply(ConditioningConfiguration(profile, std::nullopt)));
    // There is no waiting here: the failure is available as soon as the request is started,
    // without running the event loop.
    ASSERT_TRUE(applied->has_value());
    ASSERT_FALSE(applied->value().has_value());
    EXPECT_TRUE(std::holds_alternative<JsonError>(applied->value().error()));
    test::runEventLoop(50);
    // Encoding comes before connecting, so a configuration that cannot be sent does not open a
    // connection, and nothing is logged.
    EXPECT_EQ(connectionsMade, 0);
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(HelperClientTests, DestroyingTheClientFailsItsRequestsAndStillReportsTheDisconnect) {
    auto client = makeClient();
    const auto status = started(client->status());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    // The client goes away while its request is unanswered. The request must still finish, with an
    // error, so that whatever awaits it is not left hanging.
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return status->has_value(); }));
    test::runEventLoop(50);
    EXPECT_EQ(clientError(**status), connectionFailed(XpcErrorCode::invalidated));
    // The callback runs even though the client no longer exists, so it must not use the client.
    EXPECT_EQ(*disconnects, 1);
}

TEST_F(HelperClientTests, HelperVersionIsNotLimitedInTime) {
    auto client = makeClient(20ms);
    const auto version = started(client->helperVersion());
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    // Waits five times the client's limit of 20 ms; another request would have timed out by then.
    test::runEventLoop(100);
    EXPECT_FALSE(version->has_value());
    // The version travels as a plain string and not as JSON data, so it has a reply function of
    // its own.
    helper().calls[0].stringReply(QStringLiteral("1.0"));
    ASSERT_TRUE(waitUntil([&] { return version->has_value(); }));
    EXPECT_EQ(**version, QStringLiteral("1.0"));
}

TEST_F(HelperClientTests, RequestFromAnotherThreadContinuesOnThatThread) {
    auto client = makeClient();
    QThread worker;
    worker.start();
    QObject inWorker;
    // Work invoked on this object runs in the worker's event loop, which makes the worker the
    // thread that issues the request.
    inWorker.moveToThread(&worker);

    // Written by the worker and read by the test's thread, hence atomic.
    std::atomic<QThread*> continuedOn = nullptr;
    std::atomic_bool done = false;
    // Not atomic itself: the worker sets it before it sets done, and the test reads it after
    // seeing done, which puts the two accesses in order.
    std::optional<EngineResult> result;
    // The lambda refers to local variables, so the test has to wait for done before it leaves this
    // scope.
    QMetaObject::invokeMethod(&inWorker, [&] {
        client->status().then([&](EngineResult value) {
            result = std::move(value);
            continuedOn = QThread::currentThread();
            done = true;
        });
    });
    // The test's own event loop keeps running while it waits, as the listener was set up on this
    // thread.
    ASSERT_TRUE(waitUntil([&] { return helper().calls.size() == 1; }));
    helper().calls[0].dataReply(encoded(EngineStatus(EngineState::off())));
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(continuedOn.load(), &worker);
    EXPECT_EQ(*result, EngineStatus(EngineState::off()));
    // The thread must have ended before the QThread object is destroyed, since Qt aborts the
    // program if it is still running.
    worker.quit();
    worker.wait();
}

TEST(HelperClientError, DescribesEachCaseAndComparesMessages) {
    EXPECT_EQ(HelperClientError::connectionFailed(QStringLiteral("Gone.")).localizedDescription(),
              QStringLiteral("The connection to the helper failed: Gone."));
    EXPECT_EQ(HelperClientError::invalidReply().localizedDescription(),
              QStringLiteral("The helper sent an unexpected reply."));
    // The expected text has a typographic apostrophe, so it is read as UTF-8 rather than compared
    // with a plain one.
    EXPECT_EQ(HelperClientError::timedOut().localizedDescription(),
              QString::fromUtf8("The helper didn’t respond."));
    // Equality takes the message into account as well as the case, so two failed connections with
    // different reasons are not equal.
    EXPECT_EQ(HelperClientError::connectionFailed(QStringLiteral("a")),
              HelperClientError::connectionFailed(QStringLiteral("a")));
    EXPECT_NE(HelperClientError::connectionFailed(QStringLiteral("a")),
              HelperClientError::connectionFailed(QStringLiteral("b")));
    EXPECT_EQ(HelperClientError::timedOut(), HelperClientError::timedOut());
    EXPECT_NE(HelperClientError::timedOut(), HelperClientError::invalidReply());
}

} // namespace
} // namespace nimbrel
