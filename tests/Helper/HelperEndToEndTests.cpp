/*
 * Runs the whole helper over a real socket with real tools and checks it from outside: by its
 * replies, its log, the rules and pipes in the kernel and its exit status. The fixture's run
 * starts the client script on a second thread and then blocks the main thread in runHelper until
 * the replaced executable makes the helper remove its conditioning and exit. A script changes the
 * fake dynamic store through onMainThread, because the store lives on the main thread. Effects
 * that follow an action with a delay are polled for with waitFor.
 */
#include "com_ostrivane_nimbrel_helper/RunHelper.h"

#include "NimbrelCore/Engine/FileTokenStore.h"
#include "NimbrelCore/Engine/SystemCommandRunner.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Json.h"
#include "com_ostrivane_nimbrel_helper/HelperService.h"
#include "tests/Engine/EngineFixture.h"
#include "tests/Helper/RawHelperClient.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/netshaper/ToolSandbox.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace nimbrel::test {
namespace {

using Method = NimbrelHelperProtocol::Request;

const QString anchor = QStringLiteral("com.apple/400.Nimbrel");
const QString ipv4 = DynamicStore::ipv4Key();
const QString ipv6 = DynamicStore::ipv6Key();

// The helper, run by runHelper on the test's main thread with the real pfctl and dnctl in the
// test's own network namespace, the token
// and the socket in the test's directory, a fake dynamic store and a placeholder file for its
// executable. A client script runs meanwhile on a thread of its own; when it is done, it
// replaces the executable, which ends the helper.
class HelperEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_NETWORK_NAMESPACE();
        QFile executable(executablePath);
        ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
        executable.write("old build");
        store->setPrimaryInterface(ipv4, testInterface());
    }

    // Whatever a test left in the namespace's kernel goes, for the tests after it.
    void TearDown() override { tools.clearKernel(); }

    // Built anew at each helper start, so a test changes the setup by assigning peerCheck or
    // makeStore before it calls run. With makeStore left empty, the helper gets the fixture's
    // shared fake store.
    HelperConfig config() const {
        return HelperConfig{
            .socketPath = socketPath,
            .tokenPath = tokenPath,
            .pfctl = tools.pfctlPath(),
            .dnctl = tools.dnctlPath(),
            .applicationExecutable = QStringLiteral("/nonexistent/nimbrel"),
            .peerCheck = peerCheck,
            .makeDynamicStore = makeStore ? makeStore : [this] { return store; },
            .executablePath = executablePath,
        };
    }

    // Returns the helper's exit status.
    int run(const std::function<void()>& script) {
        // The executable is replaced even when an ASSERT in the script returned early, since that
        // leaves just the script's own function. Without the replacement runHelper would not come
        // back and the test would hang.
        std::unique_ptr<QThread> client(QThread::create([&] {
            script();
            replaceExecutable();
        }));
        client->start();
        const int status = runHelper(config());
        // The thread must be finished before its QThread is destroyed and before the test's
        // locals, which the script refers to, go out of scope.
        EXPECT_TRUE(client->wait(120'000));
        return status;
    }

    // What an install does: a new file renamed over the old one.
    void replaceExecutable() const {
        // The new content is written beside the old file, so the rename stays within one directory
        // and puts the finished file in place in one step.
        const QString fresh = executablePath + QStringLiteral(".new");
        QFile file(fresh);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("new build");
        file.close();
        ::rename(QFile::encodeName(fresh).constData(),
                 QFile::encodeName(executablePath).constData());
    }

    // Runs `work` on the main thread, where the helper and its store live, and waits for it.
    static void onMainThread(const std::function<void()>& work) {
        // Blocks the calling thread until the main thread's event loop has run the work. Called on
        // the main thread itself it would deadlock, and it needs that loop to be running, so it
        // belongs in client scripts.
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
    }

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30'000) {
        QDeadlineTimer deadline(timeoutMs);
        // The condition is tried before the deadline, so it is tested at least once, even with a
        // timeout of 0, and a slow last check that holds still counts.
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    bool logged(const QString& message) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    QString rulesShown() { return tools.rulesShown(anchor); }
    QString pipesShown() { return tools.pipesShown(); }
    QString pfStatus() { return tools.pfStatus(); }
    bool isClean() { return tools.isClean(anchor, tokenPath); }

    // Conditioning as a helper that died while it was on would leave it.
    void leaveConditioningOfAPreviousHelper() {
        // A separate engine applies the bandwidth configuration with its own runner and token
        // store, then goes out of scope without being told to disable it, so the rules, the pipes
        // and the token file are left for the next engine to find.
        DummynetEngine previous(
            std::make_unique<SystemCommandRunner>(
                QSet<QString>{tools.pfctlPath(), tools.dnctlPath()}),
            std::make_unique<FileTokenStore>(tokenPath), testInterface(),
            DummynetEngine::Options{.pfctl = tools.pfctlPath(), .dnctl = tools.dnctlPath()});
        ASSERT_TRUE(
            waitForReply(previous.submit(DummynetEngine::Request::apply(bandwidthConfiguration())))
                .state.as<EngineState::Active>());
        ASSERT_FALSE(isClean());
    }

    EngineStatus activeOn(const QString& interface) const {
        return EngineStatus(EngineState::active(bandwidthConfiguration(), interface));
    }

    ToolSandbox tools;
    LogCapture log;
    const QString directory = testDirectory();
    const QString socketPath = directory + QStringLiteral("/helper.sock");
    const QString tokenPath =
        directory + QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token");
    const QString executablePath = directory + QStringLiteral("/com.ostrivane.nimbrel.helper");
    std::shared_ptr<FakeDynamicStore> store = std::make_shared<FakeDynamicStore>();
    std::function<std::shared_ptr<DynamicStore>()> makeStore;
    std::shared_ptr<const XpcPeerCheck> peerCheck = std::make_shared<FakePeerCheck>(true);
};

TEST_F(HelperEndToEndTest, LeftoversOfAPreviousHelperAreGoneBeforeTheFirstReply) {
    leaveConditioningOfAPreviousHelper();
    const int status = run([&] {
        RawHelperClient client(socketPath);
        EXPECT_EQ(client.status(), EngineStatus(EngineState::off()));
        // The kernel is checked without a wait, since the reply alone has to mean that recovery is
        // complete.
        EXPECT_TRUE(isClean());
    });
    EXPECT_EQ(status, 0);

    const auto app = log.messages(QStringLiteral("app"));
    // The helper's start, its readiness and its exit after the executable was replaced make three
    // lines; the last one's text is checked in a test of its own.
    ASSERT_EQ(app.size(), 3u);
    EXPECT_EQ(app[0], QStringLiteral("Helper starting, build ") +
                          HelperService::runningIdentity().description());
    EXPECT_EQ(app[1], QStringLiteral("Helper ready"));
    // Recovery comes before the helper is ready, and no connection before that.
    const auto lines = log.lines();
    const auto ready =
        std::find(lines.begin(), lines.end(), QStringLiteral("app notice: Helper ready"));
    EXPECT_TRUE(std::any_of(lines.begin(), ready, [](const QString& line) {
        return line.startsWith(u"engine") || line.startsWith(u"recovery");
    }));
    EXPECT_TRUE(std::none_of(lines.begin(), ready,
                             [](const QString& line) { return line.startsWith(u"xpc"); }));
}

TEST_F(HelperEndToEndTest, ClosingTheLastClientRemovesConditioning) {
    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  ASSERT_EQ(client.apply(bandwidthConfiguration()), activeOn(testInterface()));
                  EXPECT_EQ(rulesShown(), plainListing(testInterface()));
                  // Closing here, before the executable is replaced, ties the removal to the
                  // disconnect; the removal at exit would leave a clean kernel too.
                  client.close();
                  EXPECT_TRUE(waitFor([&] {
                      return logged(QStringLiteral("App disconnected; removing conditioning"));
                  }));
                  EXPECT_TRUE(waitFor([&] { return isClean(); }));
              }),
              0);
}

TEST_F(HelperEndToEndTest, ClientClosingWhileAnotherStaysRemovesNothing) {
    EXPECT_EQ(
        run([&] {
            RawHelperClient staying(socketPath);
            ASSERT_EQ(staying.apply(bandwidthConfiguration()), activeOn(testInterface()));
            {
                // The inner scope closes this client at its end, after the version reply has shown
                // that the helper took the connection.
                RawHelperClient leaving(socketPath);
                EXPECT_EQ(leaving.version(), QStringLiteral("1.0"));
            }
            // That nothing was removed means something only after the helper has noticed the
            // close, so the script waits for this line first. Both clients live in the test
            // process, hence its own pid in the message.
            EXPECT_TRUE(waitFor([&] {
                return logged(
                    QStringLiteral("Connection from pid %1 closed; 1 remaining").arg(::getpid()));
            }));
            EXPECT_EQ(staying.status(), activeOn(testInterface()));
            EXPECT_EQ(rulesShown(), plainListing(testInterface()));
            EXPECT_FALSE(logged(QStringLiteral("App disconnected; removing conditioning")));
        }),
        0);
}

TEST_F(HelperEndToEndTest, UndecodablePayloadIsRefusedWithoutAskingTheEngine) {
    EXPECT_EQ(
        run([&] {
            RawHelperClient client(socketPath);
            // Once the version is answered, the lines about the new connection are written, so the
            // count taken next grows by the refusal alone.
            EXPECT_EQ(client.version(), QStringLiteral("1.0"));
            const auto before = log.entries().size();
            EXPECT_EQ(client.applyPayload("{}"),
                      EngineStatus(EngineState::off(),
                                   EngineError::invalidConfiguration(
                                       ConfigurationError::outOfRange(QStringLiteral("payload")))));
            const auto entries = log.entries();
            ASSERT_EQ(entries.size(), before + 1);
            EXPECT_EQ(entries.back().category, QStringLiteral("xpc"));
            EXPECT_EQ(entries.back().level, LogLevel::error);
            EXPECT_EQ(entries.back().message, QStringLiteral("Rejected undecodable configuration"));
            EXPECT_TRUE(isClean());
        }),
        0);
}

TEST_F(HelperEndToEndTest, QuickRepliesOvertakeASlowApply) {
    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  // The requests go out together, so the two quick ones are there to be read while
                  // the apply is at work. Ids match replies to requests: the expected order is the
                  // second, the third and then the first.
                  const auto ids = client.sendTogether(
                      {{Method::apply, encodeJson(bandwidthConfiguration()).value()},
                       {Method::status, {}},
                       {Method::helperVersion, {}}});
                  std::vector<std::uint32_t> order;
                  std::optional<XpcWireFormat::Reply> applied;
                  for (int i = 0; i < 3; ++i) {
                      auto reply = client.receive();
                      ASSERT_TRUE(reply.has_value());
                      order.push_back(reply->id);
                      if (reply->id == ids[0])
                          applied = reply;
                  }
                  EXPECT_EQ(order, (std::vector<std::uint32_t>{ids[1], ids[2], ids[0]}));
                  ASSERT_TRUE(applied.has_value());
                  EXPECT_EQ(decodeJson<EngineStatus>(std::get<QByteArray>(applied->value)).value(),
                            activeOn(testInterface()));
              }),
              0);
}

TEST_F(HelperEndToEndTest, RefusedPeerIsClosedWithoutAReplyOrALogLine) {
    peerCheck = std::make_shared<FakePeerCheck>(false);
    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  client.send(Method::status);
                  EXPECT_TRUE(client.closedWithoutReply());
              }),
              0);
    EXPECT_TRUE(log.messages(QStringLiteral("xpc")).empty());
}

TEST_F(HelperEndToEndTest, RecentLogIsTheNewestThreeHundredLinesOldestFirst) {
    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  EXPECT_EQ(client.version(), QStringLiteral("1.0"));
                  // Client and helper share one process, so lines logged here land in the log that
                  // the helper answers from. Of the 450 the newest 300 come back, entries 150 to
                  // 449, and they push out the helper's own earlier lines.
                  const Logger logger(Log::subsystem, QStringLiteral("test"));
                  for (int i = 0; i < 450; ++i)
                      logger.notice(QStringLiteral("entry %1").arg(i));
                  const QJsonArray lines =
                      QJsonDocument::fromJson(client.dataReply(Method::recentLog)).array();
                  ASSERT_EQ(lines.size(), 300);
                  for (qsizetype i = 0; i < lines.size(); ++i) {
                      EXPECT_TRUE(lines[i].toString().endsWith(
                          QStringLiteral(" [test] entry %1").arg(150 + i)))
                          << lines[i].toString().toStdString();
                  }
              }),
              0);
}

TEST_F(HelperEndToEndTest, ReplacedExecutableRemovesConditioningAndEndsTheHelper) {
    const int status = run([&] {
        RawHelperClient client(socketPath);
        ASSERT_EQ(client.apply(bandwidthConfiguration()), activeOn(testInterface()));
        // The client is still connected here, so the removal cannot come from a last client
        // leaving. run replaces the executable a second time once the script ends, and the message
        // must still be logged just once.
        replaceExecutable();
        // The helper ends without a word to its client.
        EXPECT_FALSE(client.receive(30'000).has_value());
    });
    EXPECT_EQ(status, 0);
    // There is no polling here: the removal has to be complete when runHelper returns.
    EXPECT_TRUE(isClean());
    const auto app = log.messages(QStringLiteral("app"));
    EXPECT_EQ(
        std::count(
            app.begin(), app.end(),
            QStringLiteral("Helper executable was replaced; exiting so the new version can start")),
        1);
    EXPECT_FALSE(QFile::exists(socketPath));
}

TEST_F(HelperEndToEndTest, RequestsAfterTheReplacementCannotKeepConditioningAlive) {
    // A pfctl that takes its time, so that requests can queue behind a running apply.
    const QString pfctl = tools.pfctlPath();
    // The real pfctl moves aside, and a script under its name sleeps 0.2 seconds before it execs
    // the real one with the same arguments, so each pfctl run takes at least that long.
    ASSERT_TRUE(QFile::rename(pfctl, pfctl + QStringLiteral(".real")));
    QFile slow(pfctl);
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write(QByteArrayLiteral("#!/bin/sh\n/bin/sleep 0.2\nexec ") + QFile::encodeName(pfctl) +
               QByteArrayLiteral(".real \"$@\"\n"));
    slow.close();
    ASSERT_TRUE(slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const int status = run([&] {
        RawHelperClient client(socketPath);
        EXPECT_EQ(client.version(), QStringLiteral("1.0"));
        const std::uint32_t running =
            client.send(Method::apply, encodeJson(bandwidthConfiguration()).value());
        // Requests of a connection are taken in order: once the version is answered, the apply
        // has reached the engine and runs.
        EXPECT_EQ(client.version(), QStringLiteral("1.0"));
        replaceExecutable();
        // This message marks that the helper has begun to leave. Sent earlier, the late apply
        // might be taken as an ordinary one, and the test would not reach the case it is for.
        ASSERT_TRUE(waitFor([&] {
            return logged(QStringLiteral(
                "Helper executable was replaced; exiting so the new version can start"));
        }));
        // Queued behind the removal before exit, this apply would once have overtaken it.
        const std::uint32_t late =
            client.send(Method::apply, encodeJson(networkConfiguration()).value());
        bool answered = false;
        // Replies are read until the connection closes or 30 seconds pass without one. If the
        // running apply answers, it must be active; the late one has to answer, and without an
        // error.
        while (const auto reply = client.receive(30'000)) {
            if (reply->id == running) {
                EXPECT_TRUE(decodeJson<EngineStatus>(std::get<QByteArray>(reply->value))
                                ->state.as<EngineState::Active>());
            }
            if (reply->id != late)
                continue;
            answered = true;
            const auto lateStatus = decodeJson<EngineStatus>(std::get<QByteArray>(reply->value));
            ASSERT_TRUE(lateStatus.has_value());
            EXPECT_EQ(lateStatus->error, std::nullopt);
        }
        EXPECT_TRUE(answered);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(isClean());
}

TEST_F(HelperEndToEndTest, ChangedInterfaceIsFollowedAndLostNetworkAwaited) {
    EXPECT_EQ(
        run([&] {
            RawHelperClient client(socketPath);
            ASSERT_EQ(client.apply(bandwidthConfiguration()), activeOn(testInterface()));

            // The call returns once the store is changed, but the engine still has to move its
            // rules to the new interface with tool runs of its own, so the status is polled
            // instead of read once.
            onMainThread([&] { store->setPrimaryInterface(ipv4, QStringLiteral("nbtest1")); });
            EXPECT_TRUE(
                waitFor([&] { return client.status() == activeOn(QStringLiteral("nbtest1")); }));
            EXPECT_EQ(rulesShown(), plainListing(QStringLiteral("nbtest1")));

            // nullopt stands for the lost network: the waiting state keeps the configuration while
            // the rules and pipes go, so conditioning can come back without a new apply.
            onMainThread([&] { store->setPrimaryInterface(ipv4, std::nullopt); });
            EXPECT_TRUE(waitFor([&] {
                return client.status() ==
                       EngineStatus(EngineState::waitingForNetwork(bandwidthConfiguration()));
            }));
            EXPECT_EQ(rulesShown(), QString());
            EXPECT_EQ(pipesShown(), QString());
        }),
        0);
}

TEST_F(HelperEndToEndTest, HelperStartedWithoutNetworkWaitsForIt) {
    store->setPrimaryInterface(ipv4, std::nullopt);
    EXPECT_EQ(
        run([&] {
            RawHelperClient client(socketPath);
            EXPECT_EQ(client.apply(bandwidthConfiguration()),
                      EngineStatus(EngineState::waitingForNetwork(bandwidthConfiguration())));
            // The network arrives under the IPv6 key while the IPv4 key stays empty, so the IPv6
            // key alone has to be enough to give the engine its interface.
            onMainThread([&] { store->setPrimaryInterface(ipv6, QStringLiteral("nbtest1")); });
            EXPECT_TRUE(
                waitFor([&] { return client.status() == activeOn(QStringLiteral("nbtest1")); }));
        }),
        0);
}

TEST_F(HelperEndToEndTest, InterfaceChangeDuringRecoveryReachesTheEngine) {
    // The first session gives the engine its interface; by the time the monitor opens its own,
    // after recovery, the machine has moved to another network.
    int sessions = 0;
    // The change is made just before the second session is handed over, when the monitor cannot
    // yet be listening on it, so the monitor has to take in the current value as it starts.
    makeStore = [&] {
        if (++sessions == 2)
            store->setPrimaryInterface(ipv4, QStringLiteral("nbtest1"));
        return store;
    };
    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  EXPECT_EQ(client.apply(bandwidthConfiguration()),
                            activeOn(QStringLiteral("nbtest1")));
              }),
              0);
    EXPECT_EQ(sessions, 2);
}

TEST_F(HelperEndToEndTest, UnconfirmedStartupCleanupIsAFaultAndTheHelperServesAnyway) {
    // A pfctl that fails every command: nothing can be confirmed removed.
    const QString broken = directory + QStringLiteral("/tools/pfctl");
    QFile::remove(broken);
    QFile script(broken);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 1\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    EXPECT_EQ(run([&] {
                  RawHelperClient client(socketPath);
                  // Recovery could not verify the removal, so the first status is indeterminate
                  // rather than off, which would claim a kernel state that nothing confirmed.
                  EXPECT_EQ(client.status(),
                            EngineStatus(EngineState::indeterminate(EngineError::verificationFailed(
                                QStringLiteral("rules still loaded")))));
              }),
              0);
    const auto entries = log.entries();
    const auto fault = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
        return entry.category == QStringLiteral("recovery") &&
               entry.message.startsWith(u"Startup cleanup");
    });
    ASSERT_NE(fault, entries.end());
    EXPECT_EQ(fault->level, LogLevel::fault);
    EXPECT_EQ(fault->message, QStringLiteral("Startup cleanup could not be confirmed: "
                                             "verificationFailed(\"rules still loaded\")"));
    EXPECT_TRUE(logged(QStringLiteral("Helper ready")));
}

TEST_F(HelperEndToEndTest, SecondHelperLeavesWithoutTouchingTheFirstOnesConditioning) {
    leaveConditioningOfAPreviousHelper();
    // A bare listener plays the first helper: it answers at the socket, which is what the second
    // one looks for, and has no engine. The rules come from the call above.
    XpcListener first(socketPath, peerCheck);
    ASSERT_TRUE(first.resume().has_value());

    // Called without a client thread, as it returns by itself with status 1. The look for another
    // listener has to come before recovery, or the first helper's rules and token would be removed
    // as leftovers.
    EXPECT_EQ(runHelper(config()), 1);
    EXPECT_EQ(rulesShown(), plainListing(testInterface()));
    EXPECT_TRUE(QFile::exists(tokenPath));
    EXPECT_EQ(log.messages(QStringLiteral("xpc")),
              std::vector<QString>{QStringLiteral("Another listener answers at ") + socketPath});
}

} // namespace
} // namespace nimbrel::test
