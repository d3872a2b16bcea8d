/*
 * Exercises the controller between the app and the conditioning engine: the requests it sends, the
 * replies it accepts and what it then publishes. A fake engine holds each request until the test
 * replies to it or fails it, and both clocks move by hand, so the order of answers and the length
 * of delays are exact. A test typically calls a method such as activate() or refresh(), answers
 * engine.last() or a numbered entry of engine.requests, and checks properties, signals, callbacks
 * and log lines. The request count is itself evidence, since polls, reconnects and follow-up reads
 * show up as extra entries. The last test checks the failure texts and needs no controller.
 */
#include "NimbrelCore/AppModels/ConditioningController.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Support/Text.h"
#include "Platform/Log.h"

#include "tests/AppModels/AppModelsTestSupport.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using Call = test::FakeEngine::Call;
using Activity = ConditioningController::Activity;

// The fixture's wall clock begins here and moves only through advance(), so an expiry written as
// start.addingSeconds(60) is reached after advancing 60 seconds in total.
const Date start{800'000'000};

// Tests that switch profiles tell the two apart by id, so the first two built-in profiles must
// have different ids.
const Profile& profileA() {
    return BuiltInProfiles::all()[0];
}
const Profile& profileB() {
    return BuiltInProfiles::all()[1];
}

// Leaving out the limit gives a configuration with no time limit, which compares unequal to one
// with a limit; the reapply and activation tests rely on that difference.
ConditioningConfiguration configurationOf(const Profile& profile,
                                          std::optional<std::int64_t> limit = std::nullopt) {
    return ConditioningConfiguration(profile, limit);
}

EngineStatus active(const Profile& profile, std::optional<Date> expiresAt = std::nullopt,
                    std::optional<EngineError> error = std::nullopt) {
    return EngineStatus(EngineState::active(configurationOf(profile), QStringLiteral("eth0")),
                        std::move(error), expiresAt);
}

EngineStatus off(std::optional<EngineError> error = std::nullopt) {
    return EngineStatus(EngineState::off(), std::move(error));
}

// Counts the emissions of one signal.
class SignalCount {
public:
    // The lambda captures this, so m_context is the receiver: when the counter goes out of scope,
    // its QObject is destroyed and Qt drops the connection, and a later emission cannot reach a
    // dead counter. The QObject member also makes the class non-copyable, which keeps the captured
    // pointer valid.
    template <typename Signal> SignalCount(ConditioningController* sender, Signal signal) {
        QObject::connect(sender, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

const EngineError commandFailed =
    EngineError::commandFailed(QStringLiteral("enable pf"), 1, QStringLiteral("denied"));

class ConditioningControllerTests : public ::testing::Test {
protected:
    ConditioningControllerTests() {
        // Both callbacks only append the id, so the vectors record the order and the number of
        // calls, repeats included.
        controller.setOnConfirmedActive([this](const QUuid& id) { confirmedActive.push_back(id); });
        controller.setOnTimeLimitEnded([this](const QUuid& id) { timeLimitEnded.push_back(id); });
    }

    // Ends what the test left waiting (requests, waits on the clock), so that no coroutine
    // outlives the test.
    ~ConditioningControllerTests() override {
        // Failing a request can make the controller send another or start a wait, and a wait that
        // ends can send a request. Alternating the two for several rounds lets such chains run out
        // while the members are still alive.
        for (int round = 0; round < 10; ++round) {
            // The size is read again on each pass because a failure can append a request at once,
            // as the follow-up read does; an iterator could be invalidated by that growth.
            for (std::size_t i = 0; i < engine.requests.size(); ++i) {
                if (!engine.requests[i].isAnswered())
                    engine.requests[i].fail(HelperClientError::timedOut());
            }
            // Longer than the furthest expiry used here, 90,000 seconds ahead, so a confirmation
            // still waiting for its time limit is released too.
            advance(100'000);
        }
    }

    // Moves both the wall clock and the continuous clock; waits that ended continue.
    void advance(double seconds) {
        // The wall clock goes first, so that code resumed by the continuous clock already reads
        // the new time. Processing events afterwards runs whatever the resumed work has queued on
        // the event loop.
        wallClock.advance(seconds);
        continuousClock->advance(seconds);
        QCoreApplication::processEvents();
    }

    // Publishes `status` through a refresh.
    void refreshTo(const EngineStatus& status) {
        // Each call leaves one more status request in engine.requests, which the counts in the
        // tests below include. The reply goes to engine.last(), so it answers this refresh even
        // when older requests are still open.
        controller.refresh();
        engine.last().reply(status);
    }

    // The engine and the clocks are declared before the controller because it is constructed from
    // them; members are destroyed in reverse order, so they also outlive it.
    test::FakeEngine engine;
    std::shared_ptr<test::ManualContinuousClock> continuousClock =
        std::make_shared<test::ManualContinuousClock>();
    test::FixedClock wallClock{start};
    ConditioningController controller{engine, continuousClock, wallClock};
    std::vector<QUuid> confirmedActive;
    std::vector<QUuid> timeLimitEnded;
};

TEST_F(ConditioningControllerTests, StartsUnknownAndIdleWithoutSendingAnything) {
    EXPECT_EQ(controller.engineState(), std::nullopt);
    EXPECT_EQ(controller.activity(), Activity::idle());
    EXPECT_EQ(controller.lastError(), std::nullopt);
    EXPECT_EQ(controller.expiresAt(), std::nullopt);
    EXPECT_FALSE(controller.isConditioning());
    // The timing tests build on these two defaults: a reconnect comes 1 second after a drop, and
    // the first poll 0.5 seconds after an expiry.
    EXPECT_EQ(controller.reconnectDelay(), 1.0);
    EXPECT_EQ(controller.expiryRefreshDelay(), 0.5);
    EXPECT_TRUE(engine.requests.empty());
}

TEST_F(ConditioningControllerTests, ObservedPropertiesNotifyThroughTheirSignals) {
    const std::pair<const char*, const char*> properties[] = {
        {"engineState", "engineStateChanged"},
        {"activity", "activityChanged"},
        {"lastError", "lastErrorChanged"},
        {"expiresAt", "expiresAtChanged"},
        // Both read the engine state.
        {"activeProfileID", "engineStateChanged"},
        {"isConditioning", "engineStateChanged"},
    };
    const QMetaObject* meta = controller.metaObject();
    for (const auto& [name, signal] : properties) {
        const int index = meta->indexOfProperty(name);
        // indexOfProperty() returns -1 for an unknown name, so the test must stop here before
        // using the index.
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(meta->property(index).notifySignal().name(), QByteArray(signal)) << name;
    }
    // Checking the notify signals says nothing about the getters, so a real state is published and
    // both derived properties are read through the meta-object as well.
    refreshTo(active(profileA()));
    EXPECT_EQ(controller.property("activeProfileID").value<std::optional<QUuid>>(), profileA().id);
    EXPECT_TRUE(controller.property("isConditioning").toBool());
}

TEST_F(ConditioningControllerTests, ActivateAppliesTheProfileAndPublishesTheReply) {
    LogCapture logged;
    SignalCount stateChanges(&controller, &ConditioningController::engineStateChanged);
    SignalCount activityChanges(&controller, &ConditioningController::activityChanged);
    controller.activate(profileA(), 300);
    // The change is visible before any answer arrives, since nothing has replied to the request
    // yet.
    EXPECT_EQ(controller.activity(), Activity::changing(profileA().id));
    ASSERT_EQ(engine.requests.size(), 1u);
    EXPECT_EQ(engine.last().call, Call::apply);
    EXPECT_EQ(engine.last().configuration, configurationOf(profileA(), 300));
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral("app notice: Activating profile ") +
                                   text::uuidString(profileA().id) +
                                   QStringLiteral(", time limit 300 s")});

    const Date end = start.addingSeconds(300);
    engine.last().reply(active(profileA(), end));
    // The reply's configuration has no limit although 300 seconds were requested; the end of the
    // limit is taken from the status's expiry, not worked out from the request.
    EXPECT_EQ(controller.engineState(), active(profileA()).state);
    EXPECT_EQ(controller.activity(), Activity::idle());
    EXPECT_EQ(controller.expiresAt(), end);
    EXPECT_EQ(controller.activeProfileID(), profileA().id);
    EXPECT_TRUE(controller.isConditioning());
    EXPECT_EQ(controller.lastError(), std::nullopt);
    EXPECT_EQ(confirmedActive, std::vector<QUuid>{profileA().id});
    // The state changes once, from unknown to active. The activity changes twice, from idle to
    // changing and back to idle.
    EXPECT_EQ(stateChanges.count(), 1);
    EXPECT_EQ(activityChanges.count(), 2);
}

TEST_F(ConditioningControllerTests, ActivateWithoutLimitLogsZero) {
    LogCapture logged;
    controller.activate(profileA(), std::nullopt);
    // Zero exists only in the log text; the request itself carries no limit at all.
    EXPECT_EQ(engine.last().configuration, configurationOf(profileA()));
    EXPECT_TRUE(logged.lines().at(0).endsWith(QStringLiteral(", time limit 0 s")));
}

TEST_F(ConditioningControllerTests, DeactivateDisablesAndShowsTheChangeUntilTheReply) {
    LogCapture logged;
    controller.deactivate();
    // A deactivation has no target profile, so the changing activity carries nullopt instead of an
    // id.
    EXPECT_EQ(controller.activity(), Activity::changing(std::nullopt));
    EXPECT_EQ(engine.last().call, Call::disable);
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral("app notice: Deactivating conditioning")});
    engine.last().reply(off());
    EXPECT_EQ(controller.engineState(), EngineState::off());
    EXPECT_EQ(controller.activity(), Activity::idle());
    EXPECT_FALSE(controller.isConditioning());
}

// What an accepted reply publishes.
TEST_F(ConditioningControllerTests, AcceptedRepliesPublishStateExpiryAndError) {
    const Date end = start.addingSeconds(60);
    const EngineError unconfirmed = EngineError::verificationFailed(QStringLiteral("rules left"));
    struct Case {
        const char* name;
        EngineStatus status;
        std::optional<Date> expiresAt;
        std::optional<ConditioningFailure> lastError;
        bool confirmsActive;
    };
    // The table pins two rules. An expiry survives only with the active and waiting states; off
    // and indeterminate drop it even if the status has one. The error shown is the status's own if
    // it has one, otherwise the error held by an indeterminate state: in the last row both exist
    // and commandFailed wins over unconfirmed.
    const Case cases[] = {
        {"active", active(profileA(), end), end, std::nullopt, true},
        {"active with an error", active(profileA(), end, commandFailed), end,
         ConditioningFailure::engine(commandFailed), true},
        {"waiting",
         EngineStatus(EngineState::waitingForNetwork(configurationOf(profileA())), std::nullopt,
                      end),
         end, std::nullopt, false},
        {"off keeps no expiry", EngineStatus(EngineState::off(), std::nullopt, end), std::nullopt,
         std::nullopt, false},
        {"indeterminate without an error",
         EngineStatus(EngineState::indeterminate(unconfirmed), std::nullopt, end), std::nullopt,
         ConditioningFailure::engine(unconfirmed), false},
        {"indeterminate with the request's error",
         EngineStatus(EngineState::indeterminate(unconfirmed), commandFailed), std::nullopt,
         ConditioningFailure::engine(commandFailed), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from an earlier failure, which every accepted reply replaces.
        controller.refresh();
        engine.last().fail(HelperClientError::timedOut());
        // The controller is shared by all rows, so earlier confirmations are removed to let the
        // size below count this reply alone.
        confirmedActive.clear();
        refreshTo(c.status);
        EXPECT_EQ(controller.engineState(), c.status.state);
        EXPECT_EQ(controller.expiresAt(), c.expiresAt);
        EXPECT_EQ(controller.lastError(), c.lastError);
        EXPECT_EQ(confirmedActive.size(), c.confirmsActive ? 1u : 0u);
    }
}

// Unlike the change signals, the callback also fires when the state stays the same, so the two
// equal refreshes give two entries for the first profile.
TEST_F(ConditioningControllerTests, EveryAcceptedActiveReplyConfirmsTheProfile) {
    refreshTo(active(profileA()));
    refreshTo(active(profileA()));
    controller.activate(profileB(), std::nullopt);
    engine.last().reply(active(profileB()));
    EXPECT_EQ(confirmedActive, (std::vector<QUuid>{profileA().id, profileA().id, profileB().id}));
}

TEST_F(ConditioningControllerTests, CallbacksAreReadableAndDoNothingUntilSet) {
    // This second controller shares the fixture's engine, but the fixture's own controller sends
    // nothing in this test, so engine.last() is the request of the fresh one.
    ConditioningController fresh(engine, continuousClock, wallClock);
    EXPECT_NO_THROW(fresh.onConfirmedActive()(profileA().id));
    EXPECT_NO_THROW(fresh.onTimeLimitEnded()(profileA().id));
    fresh.refresh();
    EXPECT_NO_THROW(engine.last().reply(active(profileA())));

    std::vector<QUuid> confirmed;
    std::vector<QUuid> ended;
    fresh.setOnConfirmedActive([&](const QUuid& id) { confirmed.push_back(id); });
    fresh.setOnTimeLimitEnded([&](const QUuid& id) { ended.push_back(id); });
    fresh.onConfirmedActive()(profileA().id);
    fresh.onTimeLimitEnded()(profileB().id);
    EXPECT_EQ(confirmed, std::vector<QUuid>{profileA().id});
    EXPECT_EQ(ended, std::vector<QUuid>{profileB().id});

    // Clearing a callback makes it do nothing again, rather than leaving it uncallable.
    fresh.setOnConfirmedActive(nullptr);
    // The other way of passing an empty callback; between them the two setters cover nullptr and
    // an empty initializer.
    fresh.setOnTimeLimitEnded({});
    EXPECT_NO_THROW(fresh.onConfirmedActive()(profileA().id));
    EXPECT_NO_THROW(fresh.onTimeLimitEnded()(profileA().id));
    fresh.refresh();
    EXPECT_NO_THROW(engine.last().reply(active(profileA())));
    // The reply was for an active profile, so an unchanged count shows that the earlier lambda is
    // really gone.
    EXPECT_EQ(confirmed.size(), 1u);
}

TEST_F(ConditioningControllerTests, FailedRequestReportsTheHelperUnavailable) {
    // Publishes a state and an expiry first, so that the nullopt checks below prove they were
    // forgotten rather than never set.
    refreshTo(active(profileA(), start.addingSeconds(60)));
    LogCapture logged;
    controller.activate(profileB(), std::nullopt);
    engine.last().fail(HelperClientError::timedOut());
    const auto failure =
        ConditioningFailure::helperUnavailable(QString::fromUtf8("The helper didn’t respond."));
    EXPECT_EQ(controller.lastError(), failure);
    EXPECT_EQ(controller.engineState(), std::nullopt);
    EXPECT_EQ(controller.expiresAt(), std::nullopt);
    EXPECT_EQ(controller.activity(), Activity::idle());
    // The activation notice was captured as well, so the failure is the last line and not the only
    // one.
    EXPECT_EQ(logged.lines().back(),
              QString::fromUtf8("app error: Conditioning request failed: "
                                "helperUnavailable(\"The helper didn’t respond.\")"));
}

TEST_F(ConditioningControllerTests, NewerActivateWinsAndTheOlderReplyIsDropped) {
    controller.activate(profileA(), std::nullopt);
    controller.activate(profileB(), std::nullopt);
    // The older request is answered first, which is the order that could wrongly publish it. It
    // must neither set the state, end the newer change nor confirm its profile.
    engine.requests[0].reply(active(profileA()));
    EXPECT_EQ(controller.engineState(), std::nullopt);
    EXPECT_EQ(controller.activity(), Activity::changing(profileB().id));
    EXPECT_TRUE(confirmedActive.empty());
    engine.requests[1].reply(active(profileB()));
    EXPECT_EQ(controller.activeProfileID(), profileB().id);
    EXPECT_EQ(controller.activity(), Activity::idle());
    // No status is read afterwards: the newer change answered after the older one.
    EXPECT_EQ(engine.requests.size(), 2u);
}

TEST_F(ConditioningControllerTests, StaleFailureChangesNothingAndLogsNothing) {
    controller.activate(profileA(), std::nullopt);
    controller.activate(profileB(), std::nullopt);
    // Capture begins after both activations have logged their notices, so an empty list means the
    // stale failure itself wrote nothing.
    LogCapture logged;
    engine.requests[0].fail(HelperClientError::connectionFailed(QStringLiteral("gone")));
    EXPECT_EQ(controller.lastError(), std::nullopt);
    EXPECT_EQ(controller.activity(), Activity::changing(profileB().id));
    EXPECT_TRUE(logged.lines().empty());
    EXPECT_EQ(engine.requests.size(), 2u);
}

// A status request answers at once, from the helper's state before the changes still in its
// queue; the change it overtook must not leave that older state published.
TEST_F(ConditioningControllerTests, RefreshThatOvertookAChangeIsFollowedByAnotherRead) {
    for (const bool refreshAnswersFirst : {true, false}) {
        SCOPED_TRACE(refreshAnswersFirst ? "refresh answers first" : "change answers first");
        // Gives both passes the same published state to start from; the controller and its list of
        // requests carry over from one pass to the next.
        refreshTo(off());
        const std::size_t first = engine.requests.size();
        controller.activate(profileA(), std::nullopt);
        controller.refresh();
        // Copies, because further requests are appended before both are answered and a reference
        // into the vector could be left dangling.
        const auto apply = engine.requests[first];
        const auto refresh = engine.requests[first + 1];
        if (refreshAnswersFirst) {
            refresh.reply(off());
            // The refresh is the newest request, so its answer ends the visible activity even
            // though the apply request is still open.
            EXPECT_EQ(controller.activity(), Activity::idle());
            apply.reply(active(profileA()));
        } else {
            apply.reply(active(profileA()));
            EXPECT_EQ(engine.requests.size(), first + 2); // not before the refresh is decided
            refresh.reply(off());
        }
        EXPECT_EQ(controller.engineState(), EngineState::off());
        // The published state is the outdated off, so a third request must follow: with first = 1,
        // the apply is entry 1, the refresh entry 2 and the follow-up read entry 3, which makes
        // four in all.
        ASSERT_EQ(engine.requests.size(), first + 3);
        EXPECT_EQ(engine.last().call, Call::status);
        engine.last().reply(active(profileA()));
        EXPECT_EQ(controller.activeProfileID(), profileA().id);
        EXPECT_EQ(controller.activity(), Activity::idle());
        // The follow-up read overtook nothing, so its reply is final and starts no further read.
        EXPECT_EQ(engine.requests.size(), first + 3);
        // The deactivation overtaken the same way.
        controller.deactivate();
        controller.refresh();
        // Here the disable is entry first + 3 and the refresh first + 4. The refresh answers with
        // the old active state before the disable does, so a read at first + 5 has to correct it.
        engine.requests[first + 4].reply(active(profileA()));
        engine.requests[first + 3].reply(off());
        ASSERT_EQ(engine.requests.size(), first + 6);
        engine.last().reply(off());
        EXPECT_EQ(controller.engineState(), EngineState::off());
    }
}

TEST_F(ConditioningControllerTests, FollowUpReadWaitsForTheNewestRequest) {
    controller.activate(profileA(), std::nullopt);
    controller.refresh();
    controller.refresh();
    engine.requests[0].reply(active(profileA()));
    engine.requests[1].reply(off()); // stale as well
    // The apply reply has shown that a read is needed, but the second refresh is still open and
    // could itself bring the newest state, so nothing is sent yet.
    EXPECT_EQ(engine.requests.size(), 3u);
    // A failure settles the newest request just as a reply does. The read owed to the overtaken
    // change is still sent, and its reply then clears the error this failure left.
    engine.requests[2].fail(HelperClientError::timedOut());
    ASSERT_EQ(engine.requests.size(), 4u);
    engine.last().reply(active(profileA()));
    EXPECT_EQ(controller.activeProfileID(), profileA().id);
    EXPECT_EQ(controller.lastError(), std::nullopt);
}

TEST_F(ConditioningControllerTests, NoFollowUpReadWhenANewerChangeOvertookOrTheChangeFailed) {
    // A newer change answers after the older one, so its reply is new enough.
    controller.activate(profileA(), std::nullopt);
    controller.refresh();
    controller.activate(profileB(), std::nullopt);
    engine.requests[0].reply(active(profileA()));
    // Entries 0 and 1 are both stale, and the activation in entry 2 is the newest. Its reply is
    // accepted without a fourth request.
    engine.requests[1].reply(active(profileA()));
    engine.requests[2].reply(active(profileB()));
    EXPECT_EQ(engine.requests.size(), 3u);
    EXPECT_EQ(controller.activeProfileID(), profileB().id);

    // A failed change says nothing about what the helper did.
    controller.activate(profileA(), std::nullopt);
    controller.refresh();
    // The overtaken change fails this time, so it demands no read, and the refresh reply in entry
    // 4 stands as the last word.
    engine.requests[3].fail(HelperClientError::timedOut());
    engine.requests[4].reply(active(profileB()));
    EXPECT_EQ(engine.requests.size(), 5u);
}

TEST_F(ConditioningControllerTests, PropertiesNotifyOnlyOnRealChanges) {
    SignalCount stateChanges(&controller, &ConditioningController::engineStateChanged);
    SignalCount activityChanges(&controller, &ConditioningController::activityChanged);
    SignalCount errorChanges(&controller, &ConditioningController::lastErrorChanged);
    SignalCount expiryChanges(&controller, &ConditioningController::expiresAtChanged);
    const Date end = start.addingSeconds(60);
    refreshTo(active(profileA(), end));
    refreshTo(active(profileA(), end));
    EXPECT_EQ(stateChanges.count(), 1);
    // A refresh is not a change, so the activity stays idle while it runs and no signal is
    // emitted.
    EXPECT_EQ(activityChanges.count(), 0);
    EXPECT_EQ(errorChanges.count(), 0);
    EXPECT_EQ(expiryChanges.count(), 1);
    refreshTo(active(profileA(), end, commandFailed));
    refreshTo(active(profileA(), end, commandFailed));
    // Four replies in total, but the error changes only at the third, from none to commandFailed;
    // the fourth brings an equal error.
    EXPECT_EQ(errorChanges.count(), 1);
}

TEST_F(ConditioningControllerTests, ChangeTimeLimitReappliesOnlyTheActiveProfile) {
    // Nothing is known about the engine yet, so there is no profile whose limit could be changed
    // and the call sends nothing.
    controller.changeTimeLimit(60, profileA());
    EXPECT_TRUE(engine.requests.empty());

    // A profile waiting for the network counts as the active one here. The single request this
    // leaves is the refresh, so the call for the other profile must not add a second.
    refreshTo(EngineStatus(EngineState::waitingForNetwork(configurationOf(profileA()))));
    controller.changeTimeLimit(60, profileB());
    EXPECT_EQ(engine.requests.size(), 1u);
    controller.changeTimeLimit(60, profileA());
    ASSERT_EQ(engine.requests.size(), 2u);
    EXPECT_EQ(engine.last().configuration, configurationOf(profileA(), 60));
    EXPECT_EQ(controller.activity(), Activity::changing(profileA().id));
}

TEST_F(ConditioningControllerTests, RemainingTimeLimitIsRoundedUpAndKeptInRange) {
    EXPECT_EQ(controller.remainingTimeLimitSeconds(), std::nullopt);
    struct Case {
        double secondsLeft;
        std::int64_t remaining;
    };
    // The result is rounded up to whole seconds and then held between 1 and 86,400. So 10.2
    // seconds give 11, an expiry that is due or 30 seconds past gives 1, and 90,000 seconds give
    // 86,400.
    const Case cases[] = {{-30, 1},   {0, 1},           {0.2, 1},        {10.2, 11},
                          {300, 300}, {86'400, 86'400}, {90'000, 86'400}};
    for (const Case& c : cases) {
        refreshTo(active(profileA(), wallClock.now().addingSeconds(c.secondsLeft)));
        EXPECT_EQ(controller.remainingTimeLimitSeconds(), c.remaining) << c.secondsLeft;
    }
}

TEST_F(ConditioningControllerTests, ReapplyKeepsTheRestOfTheTimeLimit) {
    refreshTo(active(profileA()));
    controller.reapply(profileA());
    EXPECT_EQ(engine.last().configuration, configurationOf(profileA()));
    engine.last().reply(active(profileA(), start.addingSeconds(100)));
    advance(30);
    controller.reapply(profileA());
    // The limit ends 100 seconds after the start and 30 have passed, so the new request carries
    // the remaining 70 and the original end is kept. The reapply before it found no expiry and
    // sent no limit.
    EXPECT_EQ(engine.last().configuration, configurationOf(profileA(), 70));
}

// ---- end of the time limit

TEST_F(ConditioningControllerTests, TimeLimitEndIsConfirmedHalfASecondAfterItsEnd) {
    controller.activate(profileA(), 60);
    engine.last().reply(active(profileA(), start.addingSeconds(60)));
    // The limit ends at 60 seconds and the poll is due at 60.5, so 60.4 is still too early and the
    // next 0.1 seconds trigger it.
    advance(60.4);
    EXPECT_EQ(engine.requests.size(), 1u);
    advance(0.1);
    ASSERT_EQ(engine.requests.size(), 2u);
    EXPECT_EQ(engine.last().call, Call::status);

    // Started after the activation notice, so that the exact comparison below sees only what the
    // confirming reply logs.
    LogCapture logged;
    engine.last().reply(off());
    EXPECT_EQ(controller.expiresAt(), std::nullopt);
    EXPECT_EQ(timeLimitEnded, std::vector<QUuid>{profileA().id});
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app notice: Time limit ended; conditioning is off")});
    // The off reply settled the confirmation, so no more polls follow however much time passes.
    advance(10);
    EXPECT_EQ(engine.requests.size(), 2u);
}

TEST_F(ConditioningControllerTests, ConfirmationPollsAtMostFiveTimesOneSecondApart) {
    const Date end = start.addingSeconds(10);
    refreshTo(active(profileA(), end));
    advance(10.5);
    for (int poll = 1; poll <= 5; ++poll) {
        // One status request comes from refreshTo(), the rest are polls: the first at 10.5
        // seconds, each later one a second after the reply before it. Every reply repeats the same
        // expiry, so none of them starts the confirmation afresh.
        ASSERT_EQ(engine.count(Call::status), 1 + poll) << poll;
        engine.last().reply(active(profileA(), end));
        advance(0.9);
        EXPECT_EQ(engine.count(Call::status), 1 + poll);
        advance(0.1);
    }
    advance(60);
    // After the refresh and five polls the controller gives up. The engine still reports active,
    // so the end of the limit is never announced.
    EXPECT_EQ(engine.count(Call::status), 6);
    EXPECT_TRUE(timeLimitEnded.empty());
}

TEST_F(ConditioningControllerTests, EndReportedWithAnErrorIsLoggedButNotAnnounced) {
    refreshTo(active(profileA(), start.addingSeconds(5)));
    advance(5.5);
    LogCapture logged;
    engine.last().reply(off(commandFailed));
    // Conditioning is off, which is worth the log line, but the status carries an error, so the
    // callback for a normal end is not called.
    EXPECT_TRUE(timeLimitEnded.empty());
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app notice: Time limit ended; conditioning is off")});
}

TEST_F(ConditioningControllerTests, FailedPollEndsTheConfirmation) {
    refreshTo(active(profileA(), start.addingSeconds(5)));
    advance(5.5);
    engine.last().fail(HelperClientError::timedOut());
    advance(10);
    // The refresh and one poll. A poll that fails is not repeated, even though the limit of five
    // is far from used up.
    EXPECT_EQ(engine.count(Call::status), 2);
    EXPECT_TRUE(timeLimitEnded.empty());
}

TEST_F(ConditioningControllerTests, ConfirmationGivesWayToAChangeAndToANewExpiry) {
    // A change under way when the confirmation would poll.
    refreshTo(active(profileA(), start.addingSeconds(5)));
    controller.activate(profileB(), std::nullopt);
    advance(5.5);
    // The clock is past the first poll's time of 5.5 seconds, yet the only status request is the
    // initial refresh, because the activation is still unanswered.
    EXPECT_EQ(engine.count(Call::status), 1);

    // A new expiry replaces the pending confirmation.
    engine.last().reply(active(profileB(), start.addingSeconds(20)));
    refreshTo(active(profileB(), start.addingSeconds(30)));
    // Brings the clock to 20.5 seconds, when the confirmation for the replaced expiry of 20
    // seconds would have polled. The count stays at the two refreshes until 30.5 seconds, half a
    // second after the new expiry.
    advance(15);
    EXPECT_EQ(engine.count(Call::status), 2);
    advance(10);
    EXPECT_EQ(engine.count(Call::status), 3);
}

TEST_F(ConditioningControllerTests, EqualExpiryStartsNoSecondConfirmation) {
    const Date end = start.addingSeconds(5);
    refreshTo(active(profileA(), end));
    // A confirmation started now would wait the new delay.
    controller.setExpiryRefreshDelay(3);
    advance(2);
    refreshTo(active(profileA(), end));
    // The clock reaches 5.5 seconds: the original confirmation polls with its old delay of 0.5,
    // giving two refreshes and one poll. A second confirmation with the delay of 3 would poll at 8
    // seconds, and the count at 8.5 seconds would then be one too high.
    advance(3.5);
    EXPECT_EQ(engine.count(Call::status), 3);
    engine.last().reply(active(profileA(), end));
    advance(3);
    EXPECT_EQ(engine.count(Call::status), 4); // the next poll of the same confirmation
}

// ---- dropped connection

TEST_F(ConditioningControllerTests, DisconnectForgetsTheStateAndRefreshesOnceAfterADelay) {
    refreshTo(active(profileA(), start.addingSeconds(60)));
    // Without a connection the last state may no longer hold, so it and its expiry go back to
    // unknown at once, before the delayed refresh is sent.
    controller.helperDisconnected();
    EXPECT_EQ(controller.engineState(), std::nullopt);
    EXPECT_EQ(controller.expiresAt(), std::nullopt);
    EXPECT_EQ(controller.activity(), Activity::idle());
    controller.helperDisconnected(); // one reconnect at a time
    advance(0.9);
    EXPECT_EQ(engine.requests.size(), 1u);
    advance(0.1);
    ASSERT_EQ(engine.requests.size(), 2u);
    EXPECT_EQ(engine.last().call, Call::status);
    engine.last().reply(active(profileA()));
    EXPECT_EQ(controller.activeProfileID(), profileA().id);
    advance(5);
    EXPECT_EQ(engine.requests.size(), 2u);

    // The next drop reconnects again.
    controller.helperDisconnected();
    advance(1);
    EXPECT_EQ(engine.requests.size(), 3u);
}

TEST_F(ConditioningControllerTests, DisconnectKeepsActivityAndLastError) {
    controller.activate(profileA(), std::nullopt);
    controller.helperDisconnected();
    // The activation is still waiting for its own answer, and only that answer ends the activity,
    // not the disconnect.
    EXPECT_EQ(controller.activity(), Activity::changing(profileA().id));
    engine.requests[0].fail(HelperClientError::connectionFailed(QStringLiteral("gone")));
    // Runs the pending reconnect, so the request failed next is its refresh, and lastError holds
    // that timeout when the second disconnect arrives.
    advance(1);
    engine.last().fail(HelperClientError::timedOut());
    const auto failure = controller.lastError();
    controller.helperDisconnected();
    EXPECT_EQ(controller.lastError(), failure);
}

// The reconnect's own refresh failing on the connection is reported twice by the client: as the
// refresh's failure and as a disconnect, in either order. That is still one reconnect.
TEST_F(ConditioningControllerTests, FailedReconnectDoesNotBecomeARetryLoop) {
    const HelperClientError unreachable = HelperClientError::connectionFailed(QStringLiteral("no"));
    for (const bool disconnectFirst : {false, true}) {
        SCOPED_TRACE(disconnectFirst ? "disconnect first" : "failure first");
        controller.helperDisconnected();
        advance(1);
        // Taken once the reconnect has sent its refresh, so any growth after the failure and the
        // disconnect would be an unwanted retry.
        const std::size_t afterRefresh = engine.requests.size();
        if (disconnectFirst)
            controller.helperDisconnected();
        engine.last().fail(unreachable);
        if (!disconnectFirst)
            controller.helperDisconnected();
        // Ten times the reconnect delay, long enough for a wrongly scheduled second reconnect to
        // show up in the count.
        advance(10);
        EXPECT_EQ(engine.requests.size(), afterRefresh);
        EXPECT_EQ(controller.lastError(),
                  ConditioningFailure::helperUnavailable(unreachable.localizedDescription()));

        // A later drop is a new one.
        controller.helperDisconnected();
        advance(1);
        ASSERT_EQ(engine.requests.size(), afterRefresh + 1);
        // An accepted reply ends the failed episode, so the second pass starts with a working
        // connection.
        engine.last().reply(off());
    }
}

TEST_F(ConditioningControllerTests, ReconnectThatTimesOutLeavesTheNextDisconnectAlone) {
    controller.helperDisconnected();
    advance(1);
    // A timeout, unlike a failed connection, comes without a matching disconnect. The next
    // disconnect must therefore not be swallowed as its echo, and the count of two stands for one
    // refresh per drop.
    engine.last().fail(HelperClientError::timedOut());
    controller.helperDisconnected();
    advance(1);
    EXPECT_EQ(engine.count(Call::status), 2);
}

TEST_F(ConditioningControllerTests, DestroyedControllerIgnoresLateReplies) {
    auto owned = std::make_unique<ConditioningController>(engine, continuousClock, wallClock);
    owned->activate(profileA(), std::nullopt);
    owned->refresh();
    owned->helperDisconnected();
    // Destroyed with two requests open and a reconnect wait running, so that a late reply, a late
    // failure and an expired wait each meet a controller that no longer exists.
    owned.reset();
    engine.requests[0].reply(active(profileA()));
    engine.requests[1].fail(HelperClientError::timedOut());
    // Well past the reconnect delay of 1 second; the wait left behind must not send a third
    // request.
    advance(5);
    EXPECT_EQ(engine.requests.size(), 2u);
}

// ---- failures for the user

TEST(ConditioningFailure, TitlesAndAdviceFollowTheKindOfFailure) {
    struct Case {
        ConditioningFailure failure;
        const char* title;
        const char* advice;
        // A null pointer means the description is not checked for that row.
        const char* description;
    };
    // The texts depend on the kind of failure, not on its details: a failed command and a failed
    // verification share one title and one piece of advice, while an invalid configuration and a
    // conflict have their own. The descriptions show that quotes inside a message are escaped.
    const Case cases[] = {
        {ConditioningFailure::helperUnavailable(QStringLiteral("Gone \"now\"")),
         "Nimbrel can’t reach its helper.",
         "Make sure Nimbrel’s helper is set up in Nimbrel Settings > Advanced, then try again.",
         R"(helperUnavailable("Gone \"now\""))"},
        {ConditioningFailure::engine(
             EngineError::invalidConfiguration(ConfigurationError::unsupportedVersion(3))),
         "The profile contains values Nimbrel can’t apply.",
         "Edit the profile to correct the highlighted values.", nullptr},
        {ConditioningFailure::engine(commandFailed),
         "Nimbrel couldn’t change network conditioning.",
         "Try again. If the problem continues, copy the diagnostics from Nimbrel Settings and "
         "contact support.",
         R"(engine(NimbrelCore.EngineError.commandFailed(step: "enable pf", status: 1, message: "denied")))"},
        {ConditioningFailure::engine(EngineError::verificationFailed(QStringLiteral("x"))),
         "Nimbrel couldn’t change network conditioning.",
         "Try again. If the problem continues, copy the diagnostics from Nimbrel Settings and "
         "contact support.",
         nullptr},
        {ConditioningFailure::engine(EngineError::conflict(QStringLiteral("x"))),
         "Another app is using network conditioning.",
         "Turn off conditioning in the other app, then try again.", nullptr},
    };
    for (const Case& c : cases) {
        // The expected texts contain typographic apostrophes, so they are decoded as UTF-8 before
        // the comparison.
        EXPECT_EQ(c.failure.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.failure.recoverySuggestion(), QString::fromUtf8(c.advice));
        if (c.description) {
            EXPECT_EQ(c.failure.description(), QString::fromUtf8(c.description));
        }
    }
}

} // namespace
} // namespace nimbrel
