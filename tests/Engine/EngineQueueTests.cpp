/*
 * Checks how queued engine operations run, skip or outlast one another, and how time limits and
 * interface changes act on what is active. A test lists the runner's responses in the order the
 * commands will ask for them, starts operations, then compares replies, status, transcript and
 * log. To build up a queue, one command is held at a gate while more requests are made. Replies
 * are read straight after the gate opens, without an event loop turn, so the responses for
 * everything queued must be listed before that. The fixed wall clock gives the reported expiry; a
 * separate clock decides when a limit ends.
 */
#include "tests/Engine/EngineFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel::test {
namespace {

using Request = DummynetEngine::Request;

// The helpers line up responses for one operation. A test adds those for the operations it queues
// afterwards, in the order they will run, because the runner hands responses out in sequence.
class EngineQueueTest : public EngineFixture {
protected:
    // Starts an apply of plainConfiguration() on eth0 that waits at "pfctl -E" until the gate
    // opens; the rest of it is scripted.
    std::shared_ptr<CommandGate> startGatedPlainApply(std::optional<PendingReply>& reply) {
        // Holding the reply to the first command keeps the apply unfinished, with the engine still
        // reporting off. The token in this reply, 1, is the one a later teardown releases.
        auto gate = runner().queueGated(CommandResult{0, QStringLiteral("Token : 1\n"), {}});
        scriptPipes(runner());
        runner().succeed();
        runner().succeed(plainListing());
        reply.emplace(engine().submit(Request::apply(plainConfiguration())));
        // Both checks are needed: an apply that never started would not be ready either, but it
        // would not be waiting at the gate.
        EXPECT_FALSE(reply->ready());
        EXPECT_TRUE(gate->isWaiting());
        return gate;
    }

    // An apply of plainConfiguration() on top of an active one with token 1 stored.
    void scriptPlainReapply(const QString& interface = QStringLiteral("eth0")) {
        // With a token stored, the engine asks for the status instead of enabling again. "Enabled"
        // lets it go on with that token, so the remaining steps are those of a first apply.
        runner().succeed(QStringLiteral("Status: Enabled\n"));
        scriptPipes(runner());
        runner().succeed();
        runner().succeed(plainListing(interface));
    }

    // Carries neither an error nor an expiry, so comparing a whole reply with this also checks
    // that both are absent.
    EngineStatus activePlain(const QString& interface = QStringLiteral("eth0")) {
        return EngineStatus(EngineState::active(plainConfiguration(), interface));
    }
};

// The stored token changes just the first line. An apply is five commands either way: that line,
// two for the pipes, the load and the listing. Tests that count calls or cut the transcript at 5
// rely on this.
QStringList plainApplyLines(bool tokenStored) {
    return QStringList{tokenStored ? showInfoLine : enableLine} + plainPipeLines() +
           QStringList{loadLine, showRulesLine};
}

TEST_F(EngineQueueTest, StatusDuringARunningOperationReportsTheStateBeforeIt) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);

    // A status query does not join the queue: it answers at once, although the apply is still held
    // at the gate.
    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
    gate->open();
    EXPECT_EQ(first->get(), activePlain());
    EXPECT_EQ(engine().status(), activePlain());
}

TEST_F(EngineQueueTest, OnlyTheLastOfRequestsQueuedMeanwhileRuns) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);
    // These three wait behind the held apply. The second and third each have a newer request
    // behind them when their turn comes, so only the fourth does any work, and only its responses
    // are scripted.
    PendingReply second(engine().submit(Request::apply(networkConfiguration())));
    PendingReply third(engine().submit(Request::disable()));
    PendingReply fourth(engine().submit(Request::apply(plainConfiguration())));
    scriptPlainReapply();

    gate->open();

    EXPECT_EQ(first->get(), activePlain());
    // Skipped when their turn came: the status of that moment, no error, nothing run.
    EXPECT_EQ(second.get(), activePlain());
    EXPECT_EQ(third.get(), activePlain());
    EXPECT_EQ(fourth.get(), activePlain());
    // The first apply enables pf and stores token 1; the fourth finds that token and starts with
    // the status query. Commands from the network apply or the disable would show up between the
    // two halves.
    EXPECT_EQ(runner().transcript(), plainApplyLines(false) + plainApplyLines(true));
    EXPECT_EQ(log.messages(QStringLiteral("engine")),
              (std::vector<QString>(2, QStringLiteral("Conditioning active on eth0 for profile "
                                                      "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"))));
}

TEST_F(EngineQueueTest, RecoveryIsNeverSkippedAndSkipsTheRequestsBeforeIt) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);
    // Has the recovery behind it and is therefore skipped, with the state left by the first apply
    // as its reply. The recovery also has a newer request behind it, yet runs.
    PendingReply skipped(engine().submit(Request::apply(networkConfiguration())));
    PendingReply recovery(engine().submit(Request::recover()));
    PendingReply last(engine().submit(Request::apply(plainConfiguration())));
    // The recovery releases token 1, so the last apply has to enable pf again and gets token 2.
    // That is why the expected transcript ends with the lines of an apply without a stored token.
    scriptTeardown(runner(), true);
    scriptPlainApply(runner(), 2);

    gate->open();

    EXPECT_EQ(skipped.get(), activePlain());
    EXPECT_EQ(recovery.get(), EngineStatus(EngineState::off()));
    EXPECT_EQ(last.get(), activePlain());
    EXPECT_EQ(runner().transcript(),
              plainApplyLines(false) + teardownLines(1) + plainApplyLines(false));
    EXPECT_EQ(log.lines()[1],
              QStringLiteral("recovery notice: Removing any conditioning left by a previous "
                             "helper instance"));
}

TEST_F(EngineQueueTest, InterfaceChangeNeverMakesAnEarlierDisableBeSkipped) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);
    // An interface change is queued behind this, but it does not count as a newer request. If it
    // did, the disable would be dropped and conditioning would stay on, now on eth1.
    PendingReply disable(engine().submit(Request::disable()));
    PendingReply reconcile(engine().primaryInterfaceChanged(QStringLiteral("eth1")));
    scriptTeardown(runner(), true);

    gate->open();

    EXPECT_EQ(disable.get(), EngineStatus(EngineState::off()));
    // The re-apply came after the disable and finds nothing to re-apply.
    EXPECT_EQ(reconcile.get(), EngineStatus(EngineState::off()));
    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
    // The transcript ends with the teardown, so the interface change ran no command of its own.
    EXPECT_EQ(runner().transcript(), plainApplyLines(false) + teardownLines(1));
}

TEST_F(EngineQueueTest, LaterRequestOvertakesAQueuedInterfaceReapply) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);
    PendingReply reconcile(engine().primaryInterfaceChanged(QStringLiteral("eth1")));
    PendingReply apply(engine().submit(Request::apply(plainConfiguration())));
    // One set of responses is enough, because of the two queued operations only the apply runs.
    // Its listing names eth1, the interface reported while the first apply was still held.
    scriptPlainReapply(QStringLiteral("eth1"));

    gate->open();

    // The running apply keeps the name it started with; the re-apply is skipped and the newer
    // apply reads the new name.
    EXPECT_EQ(first->get(), activePlain());
    EXPECT_EQ(reconcile.get(), activePlain());
    EXPECT_EQ(apply.get(), activePlain(QStringLiteral("eth1")));
    EXPECT_EQ(runner().transcript(), plainApplyLines(false) + plainApplyLines(true));
}

TEST_F(EngineQueueTest, RemovalBeforeExitIsNeverSkipped) {
    makeEngine();
    std::optional<PendingReply> first;
    const auto gate = startGatedPlainApply(first);
    // Skipped because the removal is queued after it; its reply still shows the active state. The
    // removal itself runs although another disable follows.
    PendingReply earlier(engine().submit(Request::disable()));
    PendingReply removal(engine().disableBeforeExit());
    PendingReply later(engine().submit(Request::disable()));
    // The removal releases token 1. The later disable still runs a full teardown, but with no
    // token left it has nothing to release, hence the two different scripts.
    scriptTeardown(runner(), true);
    scriptTeardown(runner(), false);

    gate->open();

    EXPECT_EQ(earlier.get(), activePlain());
    EXPECT_EQ(removal.get(), EngineStatus(EngineState::off()));
    EXPECT_EQ(later.get(), EngineStatus(EngineState::off()));
    EXPECT_EQ(runner().transcript(),
              plainApplyLines(false) + teardownLines(1) + teardownLines(std::nullopt));
    EXPECT_EQ(log.messages(QStringLiteral("engine")).at(1),
              QStringLiteral("Disabling conditioning"));
}

TEST_F(EngineQueueTest, TimeLimitArmsOnApplyAndTurnsConditioningOffWhenDue) {
    makeEngine();
    scriptPlainApply(runner(), 6);

    const EngineStatus reply = submit(Request::apply(plainConfiguration(30)));

    // The expiry is wall-clock time plus the limit. The test never moves that clock, so the value
    // can be computed after the reply has come.
    const Date expiry = clock.now().addingSeconds(30);
    EXPECT_EQ(reply,
              EngineStatus(EngineState::active(plainConfiguration(30), QStringLiteral("eth0")),
                           std::nullopt, expiry));
    EXPECT_EQ(engine().status().expiresAt, expiry);
    EXPECT_EQ(log.lines().back(),
              QStringLiteral("engine notice: Conditioning will turn off in 30 s"));

    scriptTeardown(runner(), true);
    // Stops half a second short of the 30 s limit. The call count is still the 5 of the apply, so
    // nothing was torn down early; the next 0.5 s reaches the limit exactly.
    advance(29.5);
    EXPECT_EQ(runner().calls().size(), 5u);
    advance(0.5);

    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
    EXPECT_EQ(runner().transcript().mid(5), teardownLines(6));
    EXPECT_EQ(log.lines().back(),
              QStringLiteral("engine notice: Time limit reached; disabling conditioning"));
}

TEST_F(EngineQueueTest, TimeLimitCountsInUnitsOfTheConfiguredLength) {
    // With a unit of 0.001, a limit of 30 lasts 30 × 0.001 = 0.03 s. The expiry and the timer
    // follow the scaled length, while the log message keeps the configured number.
    makeEngine(std::nullopt, QStringLiteral("eth0"), 0.001);
    scriptPlainApply(runner(), 6);
    scriptTeardown(runner(), true);

    const EngineStatus reply = submit(Request::apply(plainConfiguration(30)));

    EXPECT_EQ(reply.expiresAt, clock.now().addingSeconds(0.03));
    EXPECT_EQ(log.lines().back(),
              QStringLiteral("engine notice: Conditioning will turn off in 30 s"));
    advance(0.03);
    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
}

TEST_F(EngineQueueTest, TimeLimitOnTheBootTimeClockEndsConditioning) {
    auto runner = std::make_unique<ScriptedCommandRunner>();
    // The responses are listed before the runner is moved into the engine, since this pointer is
    // empty afterwards.
    scriptPlainApply(*runner, 6);
    scriptTeardown(*runner, true);
    // No continuous clock given: the engine counts on the boot-time clock.
    DummynetEngine engine(std::move(runner), std::make_unique<InMemoryTokenStore>(),
                          QStringLiteral("eth0"),
                          DummynetEngine::Options{.clock = &clock, .timeLimitUnit = 0.001});

    const EngineStatus reply = finished(engine.submit(Request::apply(plainConfiguration(30))));
    ASSERT_TRUE(reply.expiresAt.has_value());
    // Compares the state alone, as the reply also carries an expiry.
    EXPECT_EQ(engine.status().state, reply.state);

    // The limit lasts 0.03 s of real time here, so the test has to run the event loop. The 10 s
    // deadline leaves room for a slow machine, and the check after the loop decides the result.
    QDeadlineTimer deadline(10'000);
    while (engine.status().state != EngineState::off() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(engine.status(), EngineStatus(EngineState::off()));
}

// How an apply, queued while another operation runs, treats the limit of an earlier apply
// whose time-limit event is queued behind it.
TEST_F(EngineQueueTest, TimeLimitEventQueuedBehindAnApplyIsNotSkippedAndActsOnlyOnItsOwnLimit) {
    struct Case {
        const char* name;
        ConditioningConfiguration configuration;
        EngineState applyState;
        EngineState finalState;
    };
    // What the rejected apply replies: the earlier configuration, already moved to eth1 by the
    // re-apply that ran before it.
    const EngineState reapplied =
        EngineState::active(plainConfiguration(30), QStringLiteral("eth1"));
    const EngineState network =
        EngineState::active(networkConfiguration(60), QStringLiteral("eth1"));
    const Case cases[] = {
        // The apply replaced the limit with its own: the event is stale and ignored.
        {"valid apply", networkConfiguration(60), network, network},
        // A rejected apply left the limit alone: the event turns conditioning off.
        {"invalid apply", invalidConfiguration(), reapplied, EngineState::off()},
    };
    // The queue has the same shape in both cases: a re-apply held at its first command, then the
    // apply, then the event of the 30 s limit. Only the apply's configuration differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine();
        scriptPlainApply(runner(), 1);
        submit(Request::apply(plainConfiguration(30)));

        // A re-apply on a new interface runs; it leaves the limit as it is.
        const auto gate =
            runner().queueGated(CommandResult{0, QStringLiteral("Status: Enabled"), {}});
        scriptPipes(runner());
        runner().succeed();
        runner().succeed(plainListing(QStringLiteral("eth1")));
        PendingReply reconcile(engine().primaryInterfaceChanged(QStringLiteral("eth1")));
        PendingReply apply(engine().submit(Request::apply(c.configuration)));
        advance(30); // the limit ends now: its event lines up behind the apply
        EXPECT_FALSE(apply.ready());

        // A valid apply needs its own responses, including one for the destination table, and the
        // stale event then runs nothing. A rejected apply runs no commands, so the next responses
        // used are those of the teardown that the event starts.
        if (c.configuration == networkConfiguration(60)) {
            runner().succeed(QStringLiteral("Status: Enabled"));
            scriptPipes(runner());
            runner().succeed();
            runner().succeed(networkListing(QStringLiteral("eth1")));
            runner().succeed(networkTable());
        } else {
            scriptTeardown(runner(), true);
        }
        gate->open();

        EXPECT_EQ(reconcile.get().error, std::nullopt);
        EXPECT_EQ(apply.get().state, c.applyState);
        EXPECT_EQ(engine().status().state, c.finalState);
        // In the rejected case this shows that the teardown really ran; in the valid case, that
        // the apply used its whole script.
        EXPECT_EQ(runner().unusedResponses(), 0u);
    }
}

TEST_F(EngineQueueTest, ApplyReplacesOrCancelsTheRunningLimitUnlessItIsRejected) {
    struct Case {
        const char* name;
        ConditioningConfiguration configuration;
        bool fails;
        bool keepsExpiry;
    };
    // The flags say whether a command of the second apply fails and whether the first expiry
    // survives. Being rejected by validation and failing midway differ: the former changes
    // nothing, the latter tears everything down.
    const Case cases[] = {
        {"apply without a limit cancels it", plainConfiguration(), false, false},
        {"rejected apply keeps it", invalidConfiguration(), false, true},
        {"failed apply rolls back without it", plainConfiguration(60), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine();
        scriptPlainApply(runner(), 1);
        const Date expiry = *submit(Request::apply(plainConfiguration(30))).expiresAt;
        // Moves only the wall clock. A kept expiry must equal the first one; had the limit been
        // restarted, it would be 5 s later.
        clock.advance(5);
        // A rejected apply is turned down before its first command, so responses listed for it
        // would be left unused.
        if (c.configuration != invalidConfiguration()) {
            runner().succeed(QStringLiteral("Status: Enabled"));
            // The failure comes at the first dnctl call, after the status query. The rollback is a
            // teardown that also releases token 1.
            if (c.fails) {
                runner().exit(1, QStringLiteral("dnctl: no memory"));
                scriptTeardown(runner(), true);
            } else {
                scriptPipes(runner());
                runner().succeed();
                runner().succeed(plainListing());
            }
        }

        const EngineStatus reply = submit(Request::apply(c.configuration));

        EXPECT_EQ(reply.expiresAt, c.keepsExpiry ? std::optional(expiry) : std::nullopt);
        EXPECT_EQ(engine().status().expiresAt, reply.expiresAt);
        // A cancelled limit never fires.
        const std::size_t calls = runner().calls().size();
        // 100 s is longer than both the 30 s limit and the 60 s one of the failed apply, so a
        // timer left running from either would show up as extra calls.
        if (!c.keepsExpiry) {
            advance(100);
            EXPECT_EQ(runner().calls().size(), calls);
        }
    }
}

TEST_F(EngineQueueTest, DisableRepliesOffWithoutExpiry) {
    makeEngine();
    scriptPlainApply(runner(), 1);
    submit(Request::apply(plainConfiguration(30)));
    scriptTeardown(runner(), true);

    EXPECT_EQ(submit(Request::disable()), EngineStatus(EngineState::off()));
    advance(30);
    EXPECT_EQ(runner().unusedResponses(), 0u);
    // Five commands for the apply and seven for the teardown that releases the token. The clock
    // has passed the old limit by now, so a timer that survived the disable would raise the count.
    EXPECT_EQ(runner().calls().size(), 12u);
}

TEST_F(EngineQueueTest, InterfaceChangeReappliesOnTheNewInterfaceAndKeepsTheExpiry) {
    makeEngine();
    scriptPlainApply(runner(), 1);
    const Date expiry = *submit(Request::apply(plainConfiguration(30))).expiresAt;
    // Only the wall clock moves, so an expiry computed anew during the re-apply would come out 10
    // s late.
    clock.advance(10);
    scriptPlainReapply(QStringLiteral("wlp2s0"));

    const EngineStatus reply = finished(engine().primaryInterfaceChanged(QStringLiteral("wlp2s0")));

    EXPECT_EQ(reply,
              EngineStatus(EngineState::active(plainConfiguration(30), QStringLiteral("wlp2s0")),
                           std::nullopt, expiry));
    EXPECT_EQ(log.lines().at(2),
              QStringLiteral("engine info: Primary interface changed to wlp2s0"));
    // The limit still ends at its first end.
    scriptTeardown(runner(), true);
    // The continuous clock has not moved since the apply, so 30 s brings it exactly to the
    // original end. A limit restarted by the interface change would end here too; the expiry check
    // above tells the two apart.
    advance(30);
    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
}

TEST_F(EngineQueueTest, SameInterfaceReportedAgainChangesNothing) {
    // Covers both ways of reporting no change: no interface to no interface, and eth0 to eth0. A
    // capture made in each round keeps the log check separate.
    for (const std::optional<QString>& interface :
         {std::optional<QString>(), {QStringLiteral("eth0")}}) {
        LogCapture capture;
        makeEngine(std::nullopt, interface);

        EXPECT_EQ(finished(engine().primaryInterfaceChanged(interface)),
                  EngineStatus(EngineState::off()));
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_TRUE(runner().calls().empty());
    }
}

TEST_F(EngineQueueTest, InterfaceChangeWhileOffRecordsTheNameAndRunsNothing) {
    makeEngine(std::nullopt, std::nullopt);

    EXPECT_EQ(finished(engine().primaryInterfaceChanged(QStringLiteral("eth1"))),
              EngineStatus(EngineState::off()));
    EXPECT_TRUE(runner().calls().empty());
    EXPECT_EQ(finished(engine().primaryInterfaceChanged(std::nullopt)),
              EngineStatus(EngineState::off()));
    // Losing the interface is also logged as a change, with "none" for the name.
    EXPECT_EQ(log.lines(), (std::vector<QString>{
                               QStringLiteral("engine info: Primary interface changed to eth1"),
                               QStringLiteral("engine info: Primary interface changed to none")}));

    // The recorded name is what the next apply uses.
    finished(engine().primaryInterfaceChanged(QStringLiteral("eth0")));
    scriptPlainApply(runner(), 3);
    EXPECT_EQ(submit(Request::apply(plainConfiguration())), activePlain());
}

TEST_F(EngineQueueTest, NetworkComingAndGoingMovesBetweenWaitingAndActive) {
    makeEngine(std::nullopt, std::nullopt);
    // Without an interface the apply runs a teardown instead of loading rules. No token is stored,
    // so there is none to release. The limit starts counting already.
    scriptTeardown(runner(), false);
    EXPECT_EQ(submit(Request::apply(plainConfiguration(60))).state,
              EngineState::waitingForNetwork(plainConfiguration(60)));
    const auto expiry = engine().status().expiresAt;
    ASSERT_TRUE(expiry.has_value());

    // The teardown left no token, so the arriving network leads to a full apply that enables pf.
    // The expiry is compared with the one from the waiting state: coming and going of the network
    // does not restart the limit.
    scriptPlainApply(runner(), 4);
    EXPECT_EQ(finished(engine().primaryInterfaceChanged(QStringLiteral("eth0"))),
              EngineStatus(EngineState::active(plainConfiguration(60), QStringLiteral("eth0")),
                           std::nullopt, expiry));

    // Losing the network releases token 4 but keeps the configuration and its expiry for the next
    // interface.
    scriptTeardown(runner(), true);
    EXPECT_EQ(
        finished(engine().primaryInterfaceChanged(std::nullopt)),
        EngineStatus(EngineState::waitingForNetwork(plainConfiguration(60)), std::nullopt, expiry));
    EXPECT_EQ(tokens().token(), std::nullopt);

    // A limit also runs out while waiting for a network.
    scriptTeardown(runner(), false);
    advance(60);
    EXPECT_EQ(engine().status(), EngineStatus(EngineState::off()));
    EXPECT_EQ(runner().unusedResponses(), 0u);
}

TEST_F(EngineQueueTest, LimitThatEndsAfterTheEngineIsGoneDoesNothing) {
    makeEngine();
    scriptPlainApply(runner(), 1);
    submit(Request::apply(plainConfiguration(30)));

    // Uses the clock directly, because the fixture's advance() would also deliver the event while
    // the old engine still exists.
    continuousClock.advance(30); // the expiry is posted, not yet delivered
    makeEngine();                // the old engine goes away with its timer
    QCoreApplication::sendPostedEvents();

    // The message is logged when a limit is acted on, so its absence shows that the late event
    // reached neither the old engine nor the new one.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Time limit reached"))) << line.toStdString();
}

} // namespace
} // namespace nimbrel::test
