/*
 * Exercises the engine's apply and teardown paths against a runner that hands back queued outcomes
 * instead of starting pfctl and dnctl. A test calls makeEngine, queues one outcome for each
 * command it expects, submits a request, and then compares the reply, the command transcript, the
 * saves of the token store and the log lines. Outcomes are consumed in order, so the queue has to
 * follow the engine's own command order: enable or status check, upload pipe, download pipe, load,
 * rule listing and, with networks, the table. makeEngine replaces runner and token store, so
 * queueing must come after it.
 */
#include "tests/Engine/EngineFixture.h"

#include "NimbrelCore/Conditioning/EngineError.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel::test {
namespace {

using Request = DummynetEngine::Request;

class DummynetEngineTest : public EngineFixture {};

// The id is that of plainConfiguration, in upper case as the log prints it; the fixture builds the
// same id from lower case, and the comparison of log lines is case-sensitive.
const QString activeLine = QStringLiteral("engine notice: Conditioning active on eth0 for profile "
                                          "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

TEST_F(DummynetEngineTest, ApplyEnablesPfConfiguresBothPipesLoadsAndVerifiesTheRules) {
    makeEngine();
    // Queues five outcomes: the enable that returns token 7342, two pipes, the load and a listing
    // that matches the rules.
    scriptPlainApply(runner(), 7342);

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    EXPECT_EQ(reply,
              EngineStatus(EngineState::active(plainConfiguration(), QStringLiteral("eth0"))));
    EXPECT_EQ(engine().status(), reply);
    EXPECT_EQ(runner().transcript(),
              (QStringList{enableLine} + plainPipeLines() + QStringList{loadLine, showRulesLine}));
    // An assertion rather than an expectation, because the lines below index into the calls and
    // would read past the end of a shorter list.
    ASSERT_EQ(runner().calls().size(), 5u);
    // Call 3 is the load, whose "-f -" makes pfctl read the rules from standard input. The other
    // four commands must get no input.
    EXPECT_EQ(runner().calls()[3].input, plainRules());
    for (std::size_t i : {0, 1, 2, 4})
        EXPECT_FALSE(runner().calls()[i].input.has_value()) << i;
    // Exactly one save: with no token stored beforehand there is nothing to clear first.
    EXPECT_EQ(tokens().saves(), (std::vector<std::optional<std::uint64_t>>{7342}));
    EXPECT_EQ(log.lines(), std::vector<QString>{activeLine});
}

TEST_F(DummynetEngineTest, ApplyWithNetworksReadsTheDestinationTableAfterTheRules) {
    makeEngine();
    scriptEnable(runner(), 5);
    scriptPipes(runner());
    // The load succeeds without output; the next two outcomes answer the rule listing and the
    // table listing.
    runner().succeed();
    runner().succeed(networkListing());
    runner().succeed(networkTable());

    const EngineStatus reply = submit(Request::apply(networkConfiguration()));

    EXPECT_EQ(reply.state, EngineState::active(networkConfiguration(), QStringLiteral("eth0")));
    EXPECT_EQ(reply.error, std::nullopt);
    // The upload direction goes to pipe 47100 and the download direction to 47101. Loss is
    // configured in percent but handed to dnctl as a ratio, so the 0.5 of the download becomes
    // 0.005000.
    EXPECT_EQ(runner().transcript(),
              (QStringList{enableLine,
                           QStringLiteral("dnctl pipe 47100 config bw 2000000bit/s delay 20 plr "
                                          "0.000000 queue 64Kbytes"),
                           QStringLiteral("dnctl pipe 47101 config bw 10000000bit/s delay 40 plr "
                                          "0.005000 queue 245Kbytes"),
                           loadLine, showRulesLine, showTableLine}));
}

TEST_F(DummynetEngineTest, StoredTokenIsReusedWhilePfReportsItselfEnabled) {
    makeEngine(99);
    // With a token stored, the engine asks for the status first. The text after "Enabled" does not
    // stop the match, and no enable outcome is queued because none may be asked for.
    runner().succeed(QStringLiteral("Status: Enabled for 0 days 00:10:00\n"));
    scriptPipes(runner());
    runner().succeed();
    runner().succeed(plainListing());

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    EXPECT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(runner().transcript(), (QStringList{showInfoLine} + plainPipeLines() +
                                      QStringList{loadLine, showRulesLine}));
    // A reused token is neither cleared nor written again, so the store sees no save at all.
    EXPECT_TRUE(tokens().saves().empty());
    EXPECT_EQ(tokens().token(), 99u);
}

TEST_F(DummynetEngineTest, StaleStoredTokenIsForgottenWithoutReleaseAndReplaced) {
    // Only the exact spelling of an enabled status keeps the token: a disabled status, the same
    // words in lower case and empty output all count as stale.
    for (const QString& info :
         {QStringLiteral("Status: Disabled\n"), QStringLiteral("status: enabled\n"), QString()}) {
        SCOPED_TRACE(info.toStdString());
        // A fresh capture for each pass, since the lines are compared as a whole and those of an
        // earlier pass would break the match.
        LogCapture capture;
        makeEngine(99);
        runner().succeed(info);
        scriptPlainApply(runner(), 100);

        const EngineStatus reply = submit(Request::apply(plainConfiguration()));

        EXPECT_EQ(reply.error, std::nullopt);
        // No "pfctl -X 99" appears: the old token is dropped without being released, and the
        // enable follows directly on the status check.
        EXPECT_EQ(runner().transcript(), (QStringList{showInfoLine, enableLine} + plainPipeLines() +
                                          QStringList{loadLine, showRulesLine}));
        // The stale token is cleared before the new one is saved, so the order of the two saves
        // matters here.
        EXPECT_EQ(tokens().saves(), (std::vector<std::optional<std::uint64_t>>{std::nullopt, 100}));
        EXPECT_EQ(capture.lines(),
                  (std::vector<QString>{
                      QStringLiteral("engine notice: Stored pf reference is stale; acquiring a "
                                     "new one"),
                      activeLine}));
    }
}

TEST_F(DummynetEngineTest, EnableWithoutTokenFailsAndRollsBack) {
    makeEngine();
    // The command exits with 0, but its output has no "Token :" line, which is what makes the
    // enable fail.
    runner().succeed(QStringLiteral("pf enabled\n"));
    // Without a token there is nothing to release, so the rollback runs six commands and not
    // seven.
    scriptTeardown(runner(), false);

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    // The status in the error is 0 because the tool itself succeeded; only the message tells what
    // was wrong.
    const EngineError error = EngineError::commandFailed(
        QStringLiteral("enable pf"), 0, QStringLiteral("no enable token returned"));
    EXPECT_EQ(reply, EngineStatus(EngineState::off(), error));
    EXPECT_EQ(runner().transcript(), QStringList{enableLine} + teardownLines(std::nullopt));
    EXPECT_EQ(log.lines(),
              std::vector<QString>{QStringLiteral(
                  "engine error: Apply failed, rolling back: commandFailed(step: "
                  "\"enable pf\", status: 0, message: \"no enable token returned\")")});
}

TEST_F(DummynetEngineTest, InvalidConfigurationRunsNothingAndLeavesActiveConditioningAlone) {
    makeEngine();
    scriptPlainApply(runner(), 1);
    const EngineStatus active = submit(Request::apply(plainConfiguration()));
    // Counted after the first apply, so that any command run for the rejected request would show
    // as a difference.
    const std::size_t before = runner().calls().size();

    const EngineStatus reply = submit(Request::apply(invalidConfiguration()));

    // The reply pairs the state that is still active with the error of the rejected request.
    EXPECT_EQ(reply, EngineStatus(active.state,
                                  EngineError::invalidConfiguration(ConfigurationError::outOfRange(
                                      QStringLiteral("time limit")))));
    // The error belongs to that one reply: the engine's own status stays as it was before the
    // request, without an error.
    EXPECT_EQ(engine().status(), active);
    EXPECT_EQ(runner().calls().size(), before);
    EXPECT_EQ(log.lines().back(), QStringLiteral("engine error: Rejected invalid configuration: "
                                                 "outOfRange(\"time limit\")"));
}

TEST_F(DummynetEngineTest, ApplyWithoutPrimaryInterfaceTearsDownAndWaitsForNetwork) {
    // Run without a stored token and with token 12; the trace shows 0 for the pass without one.
    for (const std::optional<std::uint64_t> token : {std::optional<std::uint64_t>(), {12}}) {
        SCOPED_TRACE(token.value_or(0));
        LogCapture capture;
        // The second argument leaves the engine without a primary interface, so there is nothing
        // that rules could be bound to.
        makeEngine(token, std::nullopt);
        scriptTeardown(runner(), token.has_value());

        const EngineStatus reply = submit(Request::apply(plainConfiguration()));

        EXPECT_EQ(reply, EngineStatus(EngineState::waitingForNetwork(plainConfiguration())));
        // Even the waiting state is reached through a full teardown, including the release of
        // token 12 in the second pass. No enable and no pipe configuration is run.
        EXPECT_EQ(runner().transcript(), teardownLines(token));
        EXPECT_EQ(tokens().token(), std::nullopt);
        EXPECT_EQ(capture.lines(),
                  std::vector<QString>{
                      QStringLiteral("engine notice: No primary interface; waiting for network")});
    }
}

TEST_F(DummynetEngineTest, ApplyWithoutPrimaryInterfaceWhoseTeardownFailsIsIndeterminate) {
    makeEngine(12, std::nullopt);
    runner().succeed();
    runner().succeed();
    runner().succeed();
    // A dummynet rule in the listing means that the flush did not work. The teardown stops here,
    // so no outcome is queued for the confirming deletes or the release.
    runner().succeed(QStringLiteral("dummynet out quick on eth0 all pipe 47100\n"));

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    const EngineError error = EngineError::verificationFailed(QStringLiteral("rules still loaded"));
    // The same error appears twice: as the reason of the indeterminate state and as the error of
    // the reply.
    EXPECT_EQ(reply, EngineStatus(EngineState::indeterminate(error), error));
    // The release is never reached, so the token stays in the store.
    EXPECT_EQ(tokens().token(), 12u);
}

// A step that fails: its position among the responses and what it does instead of succeeding.
struct StepFailure {
    const char* name;
    int position; // index of the failing call in a plain apply with networks
    ScriptedCommandRunner::Outcome outcome;
    EngineError error;
};

TEST_F(DummynetEngineTest, FailingStepRollsBackAndRepliesWithTheStepsError) {
    // Lines that pfctl prints even when all is well. They are left out of an error's message, so a
    // failure that prints nothing else has an empty message.
    const QString noise =
        QStringLiteral("No ALTQ support in kernel\nALTQ related functions disabled\n"
                       "pfctl: Use of -f option, could result in flushing of rules\n"
                       "present in the main ruleset added by the system at startup.\n"
                       "See /etc/pf.conf for further details.\n");
    // Positions follow the apply: 1 and 2 are the pipes, 3 the load, 4 the rule listing, 5 the
    // table. Messages come from standard error, not from the output. Inner line breaks become one
    // space and a final one is dropped: "bad", CR LF, two spaces, "bw" gives three spaces between
    // the words. A tool that did not start, was ended by a signal or made the runner throw has
    // status -1, which keeps signal 9 apart from exit status 9.
    const std::vector<StepFailure> failures{
        {"upload pipe exits non-zero", 1,
         CommandResult{2, QStringLiteral("ignored output"), QStringLiteral("bad\r\n  bw  \n")},
         EngineError::commandFailed(QStringLiteral("configure upload pipe"), 2,
                                    QStringLiteral("bad   bw  "))},
        {"download pipe cannot start", 2,
         CommandRunError{CommandLaunchFailed{QStringLiteral("No such file")}},
         EngineError::commandFailed(QStringLiteral("configure download pipe"), -1,
                                    QStringLiteral("No such file"))},
        {"load prints only noise", 3, CommandResult{1, {}, noise},
         EngineError::commandFailed(QStringLiteral("load rules"), 1, QString())},
        {"load prints noise and a reason", 3,
         CommandResult{1, {}, noise + QStringLiteral("stdin:2: syntax error\f  second\u2028")},
         EngineError::commandFailed(QStringLiteral("load rules"), 1,
                                    QStringLiteral("stdin:2: syntax error   second"))},
        {"read rules exits with status 9", 4, CommandResult{9, {}, {}},
         EngineError::commandFailed(QStringLiteral("read rules"), 9, QString())},
        {"read rules ended by a signal", 4, CommandRunError{CommandCrashed{9}},
         EngineError::commandFailed(QStringLiteral("read rules"), -1,
                                    QStringLiteral("The tool was ended by signal 9."))},
        {"rules listed differ", 4, CommandResult{0, plainListing(QStringLiteral("eth1")), {}},
         EngineError::verificationFailed(QStringLiteral("loaded rules do not match"))},
        {"table cannot be read", 5, CommandResult{1, {}, QStringLiteral("Table does not exist.")},
         EngineError::commandFailed(QStringLiteral("read destinations"), 1,
                                    QStringLiteral("Table does not exist."))},
        {"table listed differs", 5, CommandResult{0, QStringLiteral("   10.1.0.0/16\n"), {}},
         EngineError::verificationFailed(QStringLiteral("loaded destinations do not match"))},
        {"runner throws", 1, ScriptedCommandRunner::Thrown{"out of descriptors"},
         EngineError::commandFailed(QStringLiteral("run"), -1,
                                    QStringLiteral("out of descriptors"))},
    };
    // Entry i is the successful outcome of command i. A failure at position 4 takes entries 0 to 3
    // and then its own outcome.
    const std::vector<ScriptedCommandRunner::Outcome> healthy{
        CommandResult{0, QStringLiteral("Token : 3\n"), {}},
        CommandResult{},
        CommandResult{},
        CommandResult{},
        CommandResult{0, networkListing(), {}},
        CommandResult{0, networkTable(), {}}};

    for (const StepFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        LogCapture capture;
        makeEngine();
        for (int i = 0; i < failure.position; ++i)
            runner().queue(healthy[static_cast<std::size_t>(i)]);
        runner().queue(failure.outcome);
        // The release is always queued, since each failure comes after the enable at position 0
        // has returned token 3.
        scriptTeardown(runner(), true);

        const EngineStatus reply = submit(Request::apply(networkConfiguration()));

        EXPECT_EQ(reply, EngineStatus(EngineState::off(), failure.error));
        // The failing step was the last of the apply; the teardown removed both pipes and gave
        // the token back.
        const QStringList transcript = runner().transcript();
        // For a failure at position 4, entries 0 to 4 are the apply and the teardown starts at
        // entry 5. An apply that went on after the failure would put its next command there.
        EXPECT_EQ(transcript.mid(failure.position + 1), teardownLines(3));
        EXPECT_EQ(tokens().token(), std::nullopt);
        // Nothing may be left over, which would mean that the teardown had stopped early.
        EXPECT_EQ(runner().unusedResponses(), 0u);
        EXPECT_EQ(
            capture.lines(),
            std::vector<QString>{QStringLiteral("engine error: Apply failed, rolling back: ") +
                                 failure.error.description()});
    }
}

TEST_F(DummynetEngineTest, InterfaceNameThatRulesCannotCarryFailsBeforeLoading) {
    // One capital letter is enough for the name to be refused.
    makeEngine(std::nullopt, QStringLiteral("Eth0"));
    scriptEnable(runner(), 4);
    scriptPipes(runner());
    scriptTeardown(runner(), true);

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    EXPECT_EQ(reply,
              EngineStatus(EngineState::off(), EngineError::verificationFailed(
                                                   QStringLiteral("invalid interface name"))));
    // The name is judged only after the enable and the pipes, so these have to be rolled back, but
    // the load is never run.
    EXPECT_EQ(runner().transcript(), QStringList{enableLine} + plainPipeLines() + teardownLines(4));
}

TEST_F(DummynetEngineTest, RollbackWhoseTeardownFailsKeepsTheApplyErrorAndIsIndeterminate) {
    makeEngine();
    scriptEnable(runner(), 4);
    // The upload pipe fails; the outcomes that follow answer the flush and the first two deletes.
    runner().exit(1, QStringLiteral("dnctl: bad bandwidth"));
    runner().succeed();
    runner().succeed();
    runner().succeed();
    // The rule listing itself fails. An anchor that cannot be read counts as one that still has
    // rules.
    runner().exit(1);

    const EngineStatus reply = submit(Request::apply(plainConfiguration()));

    // The two errors differ: the state carries the teardown's, the reply's own error is the one
    // that made the apply fail.
    EXPECT_EQ(reply,
              EngineStatus(EngineState::indeterminate(EngineError::verificationFailed(
                               QStringLiteral("rules still loaded"))),
                           EngineError::commandFailed(QStringLiteral("configure upload pipe"), 1,
                                                      QStringLiteral("dnctl: bad bandwidth"))));
    EXPECT_EQ(tokens().token(), 4u);
}

TEST_F(DummynetEngineTest, DisableRunsSixCommandsWithoutTokenAndSevenWithOne) {
    for (const std::optional<std::uint64_t> token : {std::optional<std::uint64_t>(), {8}}) {
        SCOPED_TRACE(token.value_or(0));
        makeEngine(token);
        // The seventh outcome, for the release, is queued only in the pass that stores a token.
        scriptTeardown(runner(), token.has_value());

        const EngineStatus reply = submit(Request::disable());

        EXPECT_EQ(reply, EngineStatus(EngineState::off()));
        EXPECT_EQ(runner().transcript(), teardownLines(token));
        EXPECT_EQ(tokens().token(), std::nullopt);
    }
}

TEST_F(DummynetEngineTest, PipeThatSurvivesThreeConfirmingDeletesLeavesTheTokenAndPipe47101) {
    makeEngine(8);
    runner().succeed();
    runner().succeed();
    runner().succeed();
    runner().succeed();
    // A confirming delete that succeeds proves that the pipe was still there, so it confirms
    // nothing. Only a tool that ran and exited with an error shows that the pipe is gone.
    runner().succeed();
    // A tool that could not start says nothing about the pipe and uses up the second of the three
    // attempts.
    runner().failToStart(QStringLiteral("Resource temporarily unavailable"));
    // A delete that crashed said nothing about the pipe: it is no confirmation either.
    runner().queue(CommandRunError{CommandCrashed{11}});

    const EngineStatus reply = submit(Request::disable());

    const EngineError error =
        EngineError::verificationFailed(QStringLiteral("pipe 47100 still present"));
    EXPECT_EQ(reply, EngineStatus(EngineState::indeterminate(error), error));
    // The flush, the two first deletes and the listing, then three attempts on pipe 47100. Pipe
    // 47101 is not tried again, and the token is not released.
    EXPECT_EQ(runner().transcript(), teardownLines(std::nullopt).mid(0, 4) +
                                         QStringList(3, QStringLiteral("dnctl pipe delete 47100")));
    EXPECT_EQ(tokens().token(), 8u);
    EXPECT_EQ(
        log.lines(),
        (std::vector<QString>{
            QStringLiteral("engine notice: Disabling conditioning"),
            QStringLiteral("recovery fault: Could not confirm that pipe 47100 was removed")}));
}

TEST_F(DummynetEngineTest, RulesLeftInTheAnchorStopTheTeardownBeforeThePipesAreConfirmed) {
    // Three ways in which the anchor is not shown to be empty: a rule with leading spaces and a CR
    // LF ending, a listing that exits with an error, and one that cannot start.
    const std::vector<ScriptedCommandRunner::Outcome> listings{
        CommandResult{0, QStringLiteral("  dummynet in quick on eth0 all pipe 47101\r\n"), {}},
        CommandResult{1, {}, QStringLiteral("pfctl: Permission denied")},
        CommandRunError{CommandLaunchFailed{QStringLiteral("No such file")}},
    };
    for (const auto& listing : listings) {
        LogCapture capture;
        makeEngine(8);
        runner().succeed();
        // The first deletes may fail without consequence; the pipes are judged by the confirming
        // deletes later on.
        runner().exit(1);
        runner().exit(1);
        runner().queue(listing);

        const EngineStatus reply = submit(Request::disable());

        const EngineError error =
            EngineError::verificationFailed(QStringLiteral("rules still loaded"));
        EXPECT_EQ(reply, EngineStatus(EngineState::indeterminate(error), error));
        // The transcript ends with the listing: while rules may still point at the pipes, no
        // confirming delete is tried.
        EXPECT_EQ(runner().transcript(), teardownLines(std::nullopt).mid(0, 4));
        EXPECT_EQ(tokens().token(), 8u);
        EXPECT_EQ(capture.lines().back(),
                  QStringLiteral("recovery fault: Could not confirm that the Nimbrel rules were "
                                 "removed"));
    }
}

TEST_F(DummynetEngineTest, AnchorListingWithoutRuleLinesCountsAsEmpty) {
    makeEngine();
    runner().succeed();
    runner().succeed();
    runner().succeed();
    // Blank lines, pfctl's usual notice and a rule that is not a dummynet rule do not keep the
    // teardown from going on.
    runner().succeed(QStringLiteral("\n  \nNo ALTQ support in kernel\npass all\n"));
    // Both confirming deletes exit with an error, which is the sign that the pipes are gone.
    runner().exit(1);
    runner().exit(1);

    EXPECT_EQ(submit(Request::disable()), EngineStatus(EngineState::off()));
}

TEST_F(DummynetEngineTest, FailedReleaseIsLoggedAndTheTokenForgottenAnyway) {
    const std::vector<ScriptedCommandRunner::Outcome> releases{
        CommandResult{1, {}, QStringLiteral("pfctl: invalid token")},
        CommandRunError{CommandLaunchFailed{QStringLiteral("No such file")}},
    };
    for (const auto& release : releases) {
        LogCapture capture;
        // The largest unsigned 64-bit value: a signed conversion on the way to the command line or
        // the log would change its digits.
        makeEngine(18446744073709551615u);
        // The release is left out of the script here because the test queues its own failing
        // outcome for it.
        scriptTeardown(runner(), false);
        runner().queue(release);

        const EngineStatus reply = submit(Request::disable());

        EXPECT_EQ(reply, EngineStatus(EngineState::off()));
        EXPECT_EQ(runner().transcript().constLast(),
                  QStringLiteral("pfctl -X 18446744073709551615"));
        // The token is cleared although its release failed, so the reply is a plain off without an
        // error.
        EXPECT_EQ(tokens().saves(), (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
        EXPECT_EQ(capture.lines().back(),
                  QStringLiteral("engine error: Could not release pf enable reference "
                                 "18446744073709551615"));
    }
}

// A runner that throws has failed to run the tool: the teardown judges that like any other
// failed run and always replies.
TEST_F(DummynetEngineTest, RunnerThatThrowsDuringTheTeardownCountsAsAFailedRun) {
    using Outcome = ScriptedCommandRunner::Outcome;
    const Outcome thrown = ScriptedCommandRunner::Thrown{"out of descriptors"};
    // What this success means depends on its place: an empty listing shows that no rules are left,
    // but a confirming delete that succeeds shows that the pipe was still there.
    const Outcome done = CommandResult{};
    // As the answer to a confirming delete, this exit shows that the pipe is gone.
    const Outcome gone = CommandResult{1, {}, QStringLiteral("dnctl: no such pipe")};
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        EngineStatus reply;
        // The token that the store holds after the request; it is 8 at the start of each case.
        std::optional<std::uint64_t> token;
        QString lastLog;
    };
    const EngineError rulesLeft =
        EngineError::verificationFailed(QStringLiteral("rules still loaded"));
    const EngineError pipeLeft =
        EngineError::verificationFailed(QStringLiteral("pipe 47100 still present"));
    // The outcomes answer the flush, the first deletes of 47100 and 47101, the rule listing, the
    // confirming deletes of both pipes, and the release. In the third case the three throws are
    // all attempts on pipe 47100, so the teardown never gets to 47101.
    const Case cases[] = {
        {"flush and first deletes are ignored",
         {thrown, thrown, thrown, done, gone, gone, done},
         EngineStatus(EngineState::off()),
         std::nullopt,
         QStringLiteral("engine notice: Disabling conditioning")},
        {"rules check is no confirmation",
         {done, done, done, thrown},
         EngineStatus(EngineState::indeterminate(rulesLeft), rulesLeft),
         8,
         QStringLiteral("recovery fault: Could not confirm that the Nimbrel rules were removed")},
        {"confirming delete is an attempt",
         {done, done, done, done, thrown, thrown, thrown},
         EngineStatus(EngineState::indeterminate(pipeLeft), pipeLeft),
         8,
         QStringLiteral("recovery fault: Could not confirm that pipe 47100 was removed")},
        {"release is logged and the token forgotten",
         {done, done, done, done, gone, gone, thrown},
         EngineStatus(EngineState::off()),
         std::nullopt,
         QStringLiteral("engine error: Could not release pf enable reference 8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        makeEngine(8);
        for (const Outcome& outcome : c.outcomes)
            runner().queue(outcome);

        EXPECT_EQ(submit(Request::disable()), c.reply);
        // Proves that the teardown went exactly as far as the case says and did not stop before
        // its last outcome.
        EXPECT_EQ(runner().unusedResponses(), 0u);
        EXPECT_EQ(tokens().token(), c.token);
        // Taking the last line of an empty list would be undefined, so the test stops here if
        // nothing was logged.
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(capture.lines().back(), c.lastLog);
    }
}

TEST_F(DummynetEngineTest, ReapplyOnTopSwitchesProfilesWithoutATeardown) {
    makeEngine();
    scriptPlainApply(runner(), 30);
    submit(Request::apply(plainConfiguration()));
    // The first apply left token 30 in the store, so the second one begins with the status check
    // and not with an enable.
    runner().succeed(QStringLiteral("Status: Enabled\n"));
    scriptPipes(runner());
    runner().succeed();
    runner().succeed(networkListing());
    runner().succeed(networkTable());

    const EngineStatus reply = submit(Request::apply(networkConfiguration()));

    EXPECT_EQ(reply,
              EngineStatus(EngineState::active(networkConfiguration(), QStringLiteral("eth0"))));
    // The first apply took entries 0 to 4, so entry 5 is the first command of the second.
    EXPECT_EQ(runner().transcript().mid(5, 1), QStringList{showInfoLine});
    // The pipes are configured again in place: nothing is deleted between the two profiles.
    EXPECT_FALSE(runner().transcript().mid(5).join(u'\n').contains(QStringLiteral("delete")));
    EXPECT_EQ(tokens().token(), 30u);
}

} // namespace
} // namespace nimbrel::test
