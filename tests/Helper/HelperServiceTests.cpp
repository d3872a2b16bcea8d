/*
 * Drives a HelperService with raw socket clients and checks what follows when connections open and
 * close: the count, the log lines, and whether the engine's conditioning is removed. The socket
 * tests start a log capture, build the served engine, put it in the wanted state and script the
 * tool responses before closing a client, because closing the last connection is what sets off a
 * removal. Log tails, tool call counts and leftover scripted responses then show whether that
 * removal ran. The tests at the end need no socket and check how version and build identity are
 * read.
 */
#include "com_ostrivane_nimbrel_helper/HelperService.h"

#include "NimbrelCore/Support/Json.h"
#include "tests/Helper/ScriptedEngine.h"
#include "tests/Platform/XpcTestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace nimbrel {
namespace {

using test::ScriptedEngine;

// Expected directly after the closing line when the last connection goes while conditioning is in
// force or engine work is queued.
const QString disconnectedLine =
    QStringLiteral("recovery notice: App disconnected; removing conditioning");

// The pid is this process's own, since the clients are its sockets. `remaining` excludes the
// connection that just closed, so 0 marks the last one.
QString closedLine(int remaining) {
    return QStringLiteral("xpc info: Connection from pid %1 closed; %2 remaining")
        .arg(QString::number(::getpid()), QString::number(remaining));
}

// A service over a scripted engine behind a real listener; clients are raw sockets of this
// process.
class ServedEngine {
public:
    // Passing std::nullopt leaves the scripted engine without an interface, which the
    // waiting-for-network case needs.
    explicit ServedEngine(std::optional<QString> interface = QStringLiteral("eth0"))
        : scripted(std::move(interface)) {
        service = std::make_shared<HelperService>(scripted.engine());
        listener = std::make_unique<XpcListener>(path, std::make_shared<test::FakePeerCheck>(true));
        // The listener gets a plain pointer, so the service must outlive it or be unset first.
        // Setting it before resume() means the first accepted connection already has a service to
        // count it.
        listener->setDelegate(service.get());
        EXPECT_TRUE(listener->resume().has_value());
    }

    // Connects and waits until the service has counted the connection.
    int connect() {
        // Read before connecting, so the wait compares against a count that cannot include the new
        // client.
        const auto before = service->connectionCount();
        const int client = test::rawConnect(path);
        EXPECT_GE(client, 0);
        EXPECT_TRUE(test::waitUntil([&] { return service->connectionCount() == before + 1; }));
        return client;
    }

    // Closes and waits until the service has seen it, and its clean-up task has run.
    void close(int client) {
        const auto before = service->connectionCount();
        ::close(client);
        EXPECT_TRUE(test::waitUntil([&] { return service->connectionCount() == before - 1; }));
        // The count can drop before the clean-up has run, so the event loop turns for another 20
        // ms. Work held back by a gated response is still pending on return.
        test::runEventLoop(20);
    }

    // Members are destroyed in reverse order: the listener goes first, while the service it points
    // to still exists, and the scripted engine goes last.
    ScriptedEngine scripted;
    QString path = test::testDirectory() + QStringLiteral("/helper.sock");
    std::shared_ptr<HelperService> service;
    std::unique_ptr<XpcListener> listener;
};

// The lines of `log` from the first one equal to `line` on; empty when there is none.
std::vector<QString> linesFrom(const LogCapture& log, const QString& line) {
    // Earlier lines drop out but everything later is kept, so comparing the whole result also
    // catches an unexpected extra line.
    const auto lines = log.lines();
    return {std::find(lines.begin(), lines.end(), line), lines.end()};
}

TEST(HelperServiceTests, AcceptedConnectionsAreCountedAndLogged) {
    LogCapture log;
    ServedEngine served;
    const int first = served.connect();
    const int second = served.connect();
    EXPECT_EQ(served.service->connectionCount(), 2);
    const QString accepted =
        QStringLiteral("xpc info: Accepted connection from pid %1").arg(::getpid());
    const auto lines = log.lines();
    // Both clients share one pid, so the same line must appear twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), accepted), 2);
    served.close(first);
    served.close(second);
    EXPECT_EQ(served.service->connectionCount(), 0);
}

TEST(HelperServiceTests, LastConnectionClosingRemovesConditioningWhateverIsInForce) {
    struct Case {
        const char* name;
        std::optional<QString> interface;
        std::function<void(ScriptedEngine&)> prepare;
        // Tells scriptTeardown which responses to queue. Only the active case sets it; a wrong
        // value would leave responses over or let them run out.
        bool releasesToken;
    };
    const Case cases[] = {
        {"active", QStringLiteral("eth0"), [](ScriptedEngine& e) { e.makeActive(); }, true},
        {"waiting for network", std::nullopt, [](ScriptedEngine& e) { e.makeWaitingForNetwork(); },
         false},
        {"indeterminate", QStringLiteral("eth0"), [](ScriptedEngine& e) { e.makeIndeterminate(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ServedEngine served(c.interface);
        c.prepare(served.scripted);
        // Without this guard, a preparation that left the engine off would give the close nothing
        // to remove.
        ASSERT_TRUE(served.scripted.engine()->status().state.isConditioning());
        const int client = served.connect();

        // Taken after the preparation, so that tool calls made there do not count as part of the
        // removal.
        const auto callsBefore = served.scripted.runner().calls().size();
        // Must come before the close, which starts the removal and with it the tool runs that use
        // these responses.
        test::scriptTeardown(served.scripted.runner(), c.releasesToken);
        served.close(client);

        EXPECT_EQ(linesFrom(log, closedLine(0)),
                  (std::vector<QString>{closedLine(0), disconnectedLine,
                                        QStringLiteral("engine notice: Disabling conditioning")}));
        EXPECT_EQ(served.scripted.engine()->status(), EngineStatus(EngineState::off()));
        EXPECT_GT(served.scripted.runner().calls().size(), callsBefore);
        // Together with the grown call count, this shows that the removal ran its full scripted
        // sequence and did not stop part way.
        EXPECT_EQ(served.scripted.runner().unusedResponses(), 0u);
    }
}

TEST(HelperServiceTests, LastConnectionClosingWhileOffChangesNothing) {
    LogCapture log;
    ServedEngine served;
    // This client is both the first and the last, so the count returns to 0 with nothing in force.
    served.close(served.connect());
    // A tool run would find no scripted response and fail the test.
    EXPECT_EQ(linesFrom(log, closedLine(0)), (std::vector<QString>{closedLine(0)}));
    EXPECT_TRUE(served.scripted.runner().calls().empty());
}

TEST(HelperServiceTests, LastConnectionClosingWithAnApplyStillQueuedDisablesAfterIt) {
    LogCapture log;
    ServedEngine served;
    auto& runner = served.scripted.runner();
    auto& engine = *served.scripted.engine();
    // A removal holds the queue (its first command, the flush, waits) while an application's
    // apply waits behind it.
    const auto gate = runner.queueGated(CommandResult{});
    runner.succeed();                                        // delete 47100
    runner.succeed();                                        // delete 47101
    runner.succeed();                                        // the anchor lists no rule
    runner.exit(1, QStringLiteral("dnctl: no such pipe\n")); // 47100 confirmed gone
    runner.exit(1, QStringLiteral("dnctl: no such pipe\n")); // 47101 confirmed gone
    test::PendingReply holding(engine.submit(DummynetEngine::Request::disable()));
    test::PendingReply apply(
        engine.submit(DummynetEngine::Request::apply(test::plainConfiguration())));
    // The state already reads off while the removal is still held, so a service that looked at the
    // state alone would treat this like the case where nothing needs removing. The queued work is
    // what sets it apart.
    ASSERT_EQ(engine.status().state, EngineState::off());
    ASSERT_TRUE(engine.hasQueuedWork());

    // The application goes away before its apply has run: the removal after the last
    // connection must still come.
    test::scriptTeardown(runner, false);
    // The gate stays shut until the close has been handled, so the second removal is requested
    // while the apply is still waiting.
    served.close(served.connect());
    gate->open();
    // The apply's answer alone is not enough, because the later removal may still be queued when
    // it arrives.
    EXPECT_TRUE(test::waitUntil([&] { return apply.ready() && !engine.hasQueuedWork(); }));

    // The apply was overtaken by the removal and never ran.
    EXPECT_EQ(apply.get().state, EngineState::off());
    EXPECT_EQ(engine.status(), EngineStatus(EngineState::off()));
    // Index 0 is the closing line itself, so index 1 is whatever the service logged next.
    EXPECT_EQ(linesFrom(log, closedLine(0)).at(1), disconnectedLine);
    EXPECT_EQ(runner.unusedResponses(), 0u);
}

TEST(HelperServiceTests, ConnectionClosingWhileAnotherStaysOpenRemovesNothing) {
    LogCapture log;
    ServedEngine served;
    served.scripted.makeActive();
    const int staying = served.connect();
    const int leaving = served.connect();
    // With no teardown scripted yet, this count must stay the same across the first close.
    const auto callsBefore = served.scripted.runner().calls().size();
    served.close(leaving);
    EXPECT_EQ(linesFrom(log, closedLine(1)), (std::vector<QString>{closedLine(1)}));
    EXPECT_EQ(served.scripted.runner().calls().size(), callsBefore);
    EXPECT_TRUE(served.scripted.engine()->status().state.as<EngineState::Active>());

    // The remaining client is now the last one, so its close does need the responses, including
    // those for the token that an active engine holds.
    test::scriptTeardown(served.scripted.runner(), true);
    served.close(staying);
    EXPECT_EQ(served.scripted.engine()->status(), EngineStatus(EngineState::off()));
}

TEST(HelperServiceTests, LeavingHelperLeavesTheRemovalToItsOwnExit) {
    LogCapture log;
    ServedEngine served;
    served.scripted.makeActive();
    const int client = served.connect();
    // Has to precede the close, since the service decides about the removal when the connection
    // ends.
    served.service->beginLeaving();
    const auto callsBefore = served.scripted.runner().calls().size();
    served.close(client);
    // The connection is still counted down to 0 and logged, but no recovery line or tool run
    // follows.
    EXPECT_EQ(linesFrom(log, closedLine(0)), (std::vector<QString>{closedLine(0)}));
    EXPECT_EQ(served.scripted.runner().calls().size(), callsBefore);
}

TEST(HelperServiceTests, ConnectionEndingAfterTheServiceIsGoneDoesNothing) {
    LogCapture log;
    ServedEngine served;
    served.scripted.makeActive();
    const int client = served.connect();
    // The listener's pointer is cleared before the service is released, so it never dangles. The
    // client is then closed directly, because ServedEngine::close() reads the count from the
    // service that is gone.
    served.listener->setDelegate(nullptr);
    served.service.reset();
    ::close(client);
    // There is no count left to wait on, so a fixed 100 ms gives a late callback time to show
    // itself.
    test::runEventLoop(100);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& line) { return line.contains(u"closed;"); }),
              0);
    EXPECT_TRUE(served.scripted.engine()->status().state.as<EngineState::Active>());
}

TEST(HelperServiceTests, VersionIsTheEmbeddedStringOrZero) {
    struct Case {
        QJsonObject info;
        QString expected;
    };
    // Only a string under the short version key counts. The number 2.3 under that key and the text
    // "1" under CFBundleVersion both give "0".
    const Case cases[] = {
        {{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.3")}},
         QStringLiteral("2.3")},
        {{}, QStringLiteral("0")},
        {{{QStringLiteral("CFBundleShortVersionString"), 2.3}}, QStringLiteral("0")},
        {{{QStringLiteral("CFBundleVersion"), QStringLiteral("1")}}, QStringLiteral("0")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelperService::versionIn(c.info), c.expected);
    // This program carries the helper's dictionary.
    EXPECT_EQ(HelperService::helperVersion(), QStringLiteral("1.0"));
}

TEST(HelperServiceTests, IdentityIsWorkedOutOncePerProcess) {
    const HelperBuildIdentity& first = HelperService::runningIdentity();
    // Comparing addresses proves that the same object is returned; equal values would also pass if
    // the identity were worked out again.
    EXPECT_EQ(&first, &HelperService::runningIdentity());
    EXPECT_EQ(first.version, QStringLiteral("1.0"));
    EXPECT_EQ(first.build, QStringLiteral("1"));
    EXPECT_TRUE(first.codeHash.has_value());
}

} // namespace
} // namespace nimbrel
