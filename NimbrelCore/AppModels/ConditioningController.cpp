/*
 * Sends conditioning requests to the engine and publishes what comes back. A request takes its
 * number from nextRequestSequence before it is sent, and its result goes through decide to accept
 * or reportFailure, which publish it only if no newer request was made meanwhile. An accepted
 * expiry arms a timer that starts confirmExpiry, which polls the status until the state is off or
 * it gives up. The controller may be destroyed while a coroutine is suspended, so a QPointer is
 * checked before members are used again.
 */
#include "NimbrelCore/AppModels/ConditioningController.h"

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Text.h"
#include "Platform/BootTimeTimer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// With the default expiryRefreshDelay of 0.5 s, the five polls go out about 0.5, 1.5, 2.5, 3.5 and
// 4.5 s after the expiry, plus the time the replies take.
constexpr int maximumExpiryPolls = 5;
constexpr double expiryPollInterval = 1.0;

// A failure of the connection itself, which the client also reports as a disconnect.
bool isConnectionFailure(const ConditioningEngine::Error& error) {
    // A JsonError or another kind of client error gives false, so helperDisconnected then expects
    // no disconnect report to follow.
    const auto* clientError = std::get_if<HelperClientError>(&error);
    return clientError && clientError->as<HelperClientError::ConnectionFailed>();
}

} // namespace

ConditioningController::ConditioningController(ConditioningEngine& engine, QObject* parent)
    : ConditioningController(engine, std::make_shared<BootTimeClock>(), SystemClock::shared(),
                             parent) {}

// The clock is kept by reference and must outlive the controller, as the engine must. The
// continuous clock is shared because coroutines keep it across their sleeps. It is declared before
// m_expiryTimer and so is initialised first, which makeTimer relies on.
ConditioningController::ConditioningController(
    ConditioningEngine& engine, std::shared_ptr<const ContinuousClock> continuousClock,
    const Clock& clock, QObject* parent)
    : QObject(parent), m_engine(engine), m_continuousClock(std::move(continuousClock)),
      m_clock(clock), m_expiryTimer(m_continuousClock->makeTimer()) {
    connect(m_expiryTimer.get(), &ContinuousTimer::timeout, this,
            &ConditioningController::expiryTimerFired);
}

// Running operations hold the controller weakly and end by themselves.
ConditioningController::~ConditioningController() = default;

// An unknown state and a state without a configuration both give none, so changeTimeLimit does
// nothing in either case.
std::optional<QUuid> ConditioningController::activeProfileID() const {
    if (!m_engineState)
        return std::nullopt;
    if (const auto configuration = m_engineState->configuration())
        return configuration->profileID;
    return std::nullopt;
}

bool ConditioningController::isConditioning() const {
    return m_engineState && m_engineState->isConditioning();
}

// With 90.2 s left this gives 91. A limit that has just run out gives the lower bound, not none,
// so that reapply does not turn the last moment of a limited activation into an unlimited one.
std::optional<std::int64_t> ConditioningController::remainingTimeLimitSeconds() const {
    if (!m_expiresAt)
        return std::nullopt;
    const auto range = ConditioningConfiguration::timeLimitRange;
    const double seconds = std::ceil(m_expiresAt->secondsSince(m_clock.now()));
    // The negated comparison also catches NaN. Both bounds are tested on the double, because
    // casting a value that does not fit the integer would be undefined.
    if (!(seconds > double(range.lowerBound)))
        return range.lowerBound;
    if (seconds >= double(range.upperBound))
        return range.upperBound;
    return static_cast<std::int64_t>(seconds);
}

namespace {

ConditioningController::ProfileCallback
callableOrNothing(ConditioningController::ProfileCallback callback) {
    if (callback)
        return callback;
    return [](const QUuid&) {};
}

} // namespace

void ConditioningController::setOnConfirmedActive(ProfileCallback callback) {
    m_onConfirmedActive = callableOrNothing(std::move(callback));
}

void ConditioningController::setOnTimeLimitEnded(ProfileCallback callback) {
    m_onTimeLimitEnded = callableOrNothing(std::move(callback));
}

// ---- requests and their outcomes

std::int64_t ConditioningController::nextRequestSequence(RequestKind kind) {
    // Taking a number outdates the earlier requests at once, even those whose replies are still to
    // come. It therefore has to happen before the request is awaited.
    ++m_requestSequence;
    m_latestIsDecided = false;
    if (kind == RequestKind::change) {
        m_lastChangeSequence = m_requestSequence;
        // This change is answered after the helper's queue, so its reply is new enough.
        m_followUpIsDue = false;
    }
    return m_requestSequence;
}

void ConditioningController::decide(std::int64_t request, RequestKind kind, const Result& result) {
    if (result)
        accept(*result, request, kind);
    else
        reportFailure(ConditioningFailure::helperUnavailable(localizedDescription(result.error())),
                      request);
}

void ConditioningController::accept(const EngineStatus& status, std::int64_t request,
                                    RequestKind kind) {
    if (request != m_requestSequence) {
        // Overtaken only by status requests: those may have been answered with the state from
        // before this change, which the helper has carried out by now.
        if (kind == RequestKind::change && request == m_lastChangeSequence) {
            // Say a change has number 4 and a refresh takes 5. When reply 4 arrives, it is dropped
            // and a follow-up falls due: it goes out now if 5 was already decided, otherwise
            // latestDecided sends it once 5 is.
            m_followUpIsDue = true;
            if (m_latestIsDecided)
                latestDecided();
        }
        return;
    }
    // Set before anything is emitted: a directly connected slot may start a new request, which
    // resets this to false, and setting it afterwards would overwrite that.
    m_latestIsDecided = true;
    setEngineState(status.state);
    setActivity(Activity::idle());
    const auto configuration = status.state.configuration();
    setExpiry(configuration ? status.expiresAt : std::nullopt);
    if (const auto* active = status.state.as<EngineState::Active>())
        m_onConfirmedActive(active->configuration.profileID);
    // The reply's own error takes precedence over the one held by an indeterminate state. A reply
    // with neither clears the error of an earlier request.
    if (status.error)
        setLastError(ConditioningFailure::engine(*status.error));
    else if (const auto* indeterminate = status.state.as<EngineState::Indeterminate>())
        setLastError(ConditioningFailure::engine(indeterminate->error));
    else
        setLastError(std::nullopt);
    latestDecided();
}

void ConditioningController::reportFailure(const ConditioningFailure& failure,
                                           std::int64_t request) {
    if (request != m_requestSequence)
        return;
    m_latestIsDecided = true;
    Log::app().error(QStringLiteral("Conditioning request failed: ") + failure.description());
    // Without an answer the last known state may no longer hold, so it becomes unknown, and
    // clearing the expiry also stops the timer.
    setEngineState(std::nullopt);
    setExpiry(std::nullopt);
    setActivity(Activity::idle());
    setLastError(failure);
    latestDecided();
}

void ConditioningController::latestDecided() {
    if (!m_followUpIsDue)
        return;
    // Cleared before the refresh, whose own outcome comes back here and would otherwise start
    // another one without end.
    m_followUpIsDue = false;
    refresh();
}

// None is also returned when the controller was destroyed during the wait, so a caller that goes
// on using members has to check for that itself.
QCoro::Task<std::optional<ConditioningEngine::Error>> ConditioningController::readStatus() {
    const QPointer<ConditioningController> self(this);
    const std::int64_t request = nextRequestSequence(RequestKind::read);
    const Result result = co_await m_engine.status();
    if (!self)
        co_return std::nullopt;
    decide(request, RequestKind::read, result);
    if (result)
        co_return std::nullopt;
    co_return result.error();
}

QCoro::Task<> ConditioningController::refresh() {
    co_await readStatus();
}

QCoro::Task<> ConditioningController::activate(Profile profile,
                                               std::optional<std::int64_t> timeLimitSeconds) {
    const QPointer<ConditioningController> self(this);
    // The number and the activity are set before the first suspension, so observers see the change
    // under way as soon as activate is called.
    const std::int64_t request = nextRequestSequence(RequestKind::change);
    setActivity(Activity::changing(profile.id));
    Log::app().notice(
        QStringLiteral("Activating profile %1, time limit %2 s")
            .arg(text::uuidString(profile.id), QString::number(timeLimitSeconds.value_or(0))));
    // Not validated here: the helper validates what it is asked to apply.
    ConditioningConfiguration configuration(profile, timeLimitSeconds);
    const Result result = co_await m_engine.apply(std::move(configuration));
    if (!self)
        co_return;
    decide(request, RequestKind::change, result);
}

QCoro::Task<> ConditioningController::reapply(Profile profile) {
    // The remaining time is worked out before the request is sent; without an expiry the profile
    // is applied again with no limit.
    co_await activate(std::move(profile), remainingTimeLimitSeconds());
}

QCoro::Task<> ConditioningController::changeTimeLimit(std::optional<std::int64_t> timeLimitSeconds,
                                                      Profile profile) {
    if (activeProfileID() != profile.id)
        co_return;
    co_await activate(std::move(profile), timeLimitSeconds);
}

QCoro::Task<> ConditioningController::deactivate() {
    const QPointer<ConditioningController> self(this);
    const std::int64_t request = nextRequestSequence(RequestKind::change);
    setActivity(Activity::changing(std::nullopt));
    Log::app().notice(QStringLiteral("Deactivating conditioning"));
    const Result result = co_await m_engine.disable();
    if (!self)
        co_return;
    decide(request, RequestKind::change, result);
}

// A report during the reconnect's delay is absorbed, and one during its refresh is noted as the
// refresh's own. If the refresh fails on the connection with no report noted, the next report is
// swallowed once. Any other report starts a new reconnect.
QCoro::Task<> ConditioningController::helperDisconnected() {
    if (m_isReconnecting) {
        if (m_reconnectRefreshIsPending)
            m_reconnectSawDisconnect = true;
        co_return;
    }
    if (m_reconnectDisconnectIsOutstanding) {
        // The disconnect of the reconnect's own failed refresh, arriving after it.
        m_reconnectDisconnectIsOutstanding = false;
        co_return;
    }
    const QPointer<ConditioningController> self(this);
    // The coroutine's own share keeps the clock alive through the sleep, even if the controller
    // goes away meanwhile.
    const std::shared_ptr<const ContinuousClock> clock = m_continuousClock;
    m_isReconnecting = true;
    setEngineState(std::nullopt);
    setExpiry(std::nullopt);
    co_await clock->sleep(m_reconnectDelay);
    if (!self)
        co_return;
    m_reconnectRefreshIsPending = true;
    m_reconnectSawDisconnect = false;
    const auto error = co_await readStatus();
    if (!self)
        co_return;
    m_reconnectRefreshIsPending = false;
    // A refresh that fails on the connection causes a disconnect report of its own, before or
    // after its failure. It is part of this reconnect: taken for a new drop, it would retry
    // every second for as long as the helper cannot be reached.
    m_reconnectDisconnectIsOutstanding =
        error && isConnectionFailure(*error) && !m_reconnectSawDisconnect;
    m_isReconnecting = false;
}

// ---- published state

void ConditioningController::setEngineState(std::optional<EngineState> state) {
    if (state == m_engineState)
        return;
    m_engineState = std::move(state);
    Q_EMIT engineStateChanged();
}

void ConditioningController::setActivity(Activity activity) {
    if (activity == m_activity)
        return;
    m_activity = std::move(activity);
    Q_EMIT activityChanged();
}

void ConditioningController::setLastError(std::optional<ConditioningFailure> failure) {
    if (failure == m_lastError)
        return;
    m_lastError = std::move(failure);
    Q_EMIT lastErrorChanged();
}

// ---- end of the time limit

void ConditioningController::setExpiry(std::optional<Date> date) {
    // Replies repeating the same date must leave the timer and generation alone: a poll in
    // confirmExpiry that finds the limit still running would otherwise end its own confirmation.
    if (date == m_expiresAt)
        return;
    m_expiresAt = date;
    // Comparing dates alone would miss an expiry that was changed and then set back to the same
    // date.
    ++m_expiryGeneration;
    m_expiryTimer->stop();
    if (date) {
        // An expiry 60 s ahead gives 60.5 s with the default delay, and one already past gives 0.5
        // s. The system clock is read once and the wait runs on the continuous clock, so a later
        // change of the system time does not shift it.
        const double delay = std::max(0.0, date->secondsSince(m_clock.now()));
        m_expiryTimer->start(delay + m_expiryRefreshDelay);
    }
    Q_EMIT expiresAtChanged();
}

void ConditioningController::expiryTimerFired() {
    if (m_expiresAt)
        confirmExpiry(*m_expiresAt, m_expiryGeneration);
}

QCoro::Task<> ConditioningController::confirmExpiry(Date date, std::uint64_t generation) {
    const QPointer<ConditioningController> self(this);
    const std::shared_ptr<const ContinuousClock> clock = m_continuousClock;
    // Taken before polling, because once "off" is accepted the state no longer names a profile to
    // report.
    const std::optional<QUuid> profileID = activeProfileID();
    if (!profileID)
        co_return;
    for (int polls = 0;;) {
        // A newer or cleared expiry, or a request under way, ends the confirmation.
        if (!self || m_expiryGeneration != generation || m_expiresAt != date ||
            !m_activity.isIdle())
            co_return;
        const std::int64_t request = nextRequestSequence(RequestKind::read);
        const Result result = co_await m_engine.status();
        if (!self)
            co_return;
        decide(request, RequestKind::read, result);
        // Accepting "off" has cleared the expiry and so ended this confirmation, but it still
        // reports the end.
        if (m_engineState && m_engineState->as<EngineState::Off>()) {
            Log::app().notice(QStringLiteral("Time limit ended; conditioning is off"));
            if (!m_lastError)
                m_onTimeLimitEnded(*profileID);
            co_return;
        }
        // The fifth poll returns without a further sleep. A failed poll that is still the newest
        // request has cleared the expiry, so the check at the top of the loop ends the
        // confirmation after the pause.
        if (++polls == maximumExpiryPolls)
            co_return;
        co_await clock->sleep(expiryPollInterval);
    }
}

} // namespace nimbrel
