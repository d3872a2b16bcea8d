#pragma once

#include "NimbrelCore/AppModels/ConditioningActivity.h"
#include "NimbrelCore/AppModels/ConditioningEngine.h"
#include "NimbrelCore/AppModels/ConditioningFailure.h"
#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Support/Clock.h"
#include "NimbrelCore/Support/Date.h"
#include "Platform/ContinuousTimer.h"

#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {

// The application's model of conditioning: turns profiles on and off through a
// ConditioningEngine, mirrors what the helper last reported, says whether a change is under
// way, and turns failed requests into a ConditioningFailure for the user. It confirms the end
// of a time limit by asking the helper shortly after it, and recovers from a dropped connection
// with one delayed refresh.
//
// Lives on the main thread; its operations are coroutines that run there and never fail (their
// results are published through the properties). Operations may overlap: each request takes a
// number before it is sent, and only the outcome of the newest request counts. Properties
// notify only when their value really changes.
class ConditioningController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        std::optional<nimbrel::EngineState> engineState READ engineState NOTIFY engineStateChanged)
    Q_PROPERTY(nimbrel::ConditioningActivity activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(std::optional<nimbrel::ConditioningFailure> lastError READ lastError NOTIFY
                   lastErrorChanged)
    Q_PROPERTY(std::optional<nimbrel::Date> expiresAt READ expiresAt NOTIFY expiresAtChanged)
    Q_PROPERTY(std::optional<QUuid> activeProfileID READ activeProfileID NOTIFY engineStateChanged)
    Q_PROPERTY(bool isConditioning READ isConditioning NOTIFY engineStateChanged)

public:
    using Activity = ConditioningActivity;

    // The engine must outlive the controller. Waits count on the system's continuous clock
    // and times are read from the system clock.
    explicit ConditioningController(ConditioningEngine& engine, QObject* parent = nullptr);
    ConditioningController(ConditioningEngine& engine,
                           std::shared_ptr<const ContinuousClock> continuousClock,
                           const Clock& clock, QObject* parent = nullptr);
    ~ConditioningController() override;

    // The helper's state as last reported; none while unknown (before the first reply, after
    // a failed request, during a reconnect).
    const std::optional<EngineState>& engineState() const { return m_engineState; }
    const Activity& activity() const { return m_activity; }
    // The failure of the last decided request, or the error of the last accepted reply.
    const std::optional<ConditioningFailure>& lastError() const { return m_lastError; }
    // When the running time limit ends, as last reported.
    const std::optional<Date>& expiresAt() const { return m_expiresAt; }

    // The profile of the active or waiting configuration.
    std::optional<QUuid> activeProfileID() const;
    // Known and not off: an unconfirmed removal counts as conditioning.
    bool isConditioning() const;
    // The time limit to re-apply the active profile with: the seconds left until expiresAt,
    // rounded up and kept within 1 to 86400; none without an expiry.
    std::optional<std::int64_t> remainingTimeLimitSeconds() const;

    // Seconds to wait before the refresh that follows a dropped connection (1).
    double reconnectDelay() const { return m_reconnectDelay; }
    void setReconnectDelay(double seconds) { m_reconnectDelay = seconds; }
    // Seconds after the expected end of a time limit at which its confirmation starts (0.5).
    double expiryRefreshDelay() const { return m_expiryRefreshDelay; }
    void setExpiryRefreshDelay(double seconds) { m_expiryRefreshDelay = seconds; }

    using ProfileCallback = std::function<void(const QUuid&)>;
    // Called with the profile id of every accepted reply whose state is active. Does nothing
    // until set; setting an empty function makes it do nothing again.
    const ProfileCallback& onConfirmedActive() const { return m_onConfirmedActive; }
    void setOnConfirmedActive(ProfileCallback callback);
    // Called with the profile id when the end of a time limit was confirmed without error.
    // Does nothing until set, like onConfirmedActive.
    const ProfileCallback& onTimeLimitEnded() const { return m_onTimeLimitEnded; }
    void setOnTimeLimitEnded(ProfileCallback callback);

    // Asks for the current status.
    QCoro::Task<> refresh();
    // Turns `profile` on (replacing whatever is on), with a time limit in seconds or none.
    QCoro::Task<> activate(Profile profile, std::optional<std::int64_t> timeLimitSeconds);
    // Turns `profile` on again with the rest of the running time limit.
    QCoro::Task<> reapply(Profile profile);
    // Re-applies `profile` with a new time limit, only when it is the active profile.
    QCoro::Task<> changeTimeLimit(std::optional<std::int64_t> timeLimitSeconds, Profile profile);
    // Turns conditioning off.
    QCoro::Task<> deactivate();
    // The connection to the helper dropped: forget the state, wait, refresh once. Call it from
    // the helper client's disconnect callback.
    QCoro::Task<> helperDisconnected();

Q_SIGNALS:
    void engineStateChanged();
    void activityChanged();
    void lastErrorChanged();
    void expiresAtChanged();

private:
    enum class RequestKind {
        change, // apply or disable: the helper carries it out in its queue
        read,   // status: answered at once, from the state before any queued change
    };
    using Result = ConditioningEngine::Result<EngineStatus>;

    std::int64_t nextRequestSequence(RequestKind kind);
    void decide(std::int64_t request, RequestKind kind, const Result& result);
    void accept(const EngineStatus& status, std::int64_t request, RequestKind kind);
    void reportFailure(const ConditioningFailure& failure, std::int64_t request);
    void latestDecided();
    // Sends a status request and publishes its outcome; returns the request's error, if any.
    QCoro::Task<std::optional<ConditioningEngine::Error>> readStatus();

    void setEngineState(std::optional<EngineState> state);
    void setActivity(Activity activity);
    void setLastError(std::optional<ConditioningFailure> failure);
    void setExpiry(std::optional<Date> date);
    void expiryTimerFired();
    QCoro::Task<> confirmExpiry(Date date, std::uint64_t generation);

    ConditioningEngine& m_engine;
    std::shared_ptr<const ContinuousClock> m_continuousClock;
    const Clock& m_clock;

    std::optional<EngineState> m_engineState;
    Activity m_activity;
    std::optional<ConditioningFailure> m_lastError;
    std::optional<Date> m_expiresAt;

    // The number of the newest request; only its outcome is accepted.
    std::int64_t m_requestSequence = 0;
    // Whether the newest request has been decided.
    bool m_latestIsDecided = true;
    // The number of the newest apply or disable.
    std::int64_t m_lastChangeSequence = 0;
    // A change's reply was dropped because only status requests overtook it: read the status
    // once more when the newest request is decided, since those may have answered with the
    // state from before the change.
    bool m_followUpIsDue = false;

    bool m_isReconnecting = false;
    double m_reconnectDelay = 1.0;
    // The reconnect's refresh is waiting for its outcome.
    bool m_reconnectRefreshIsPending = false;
    // A disconnect arrived while the reconnect's refresh was waiting: the refresh's own.
    bool m_reconnectSawDisconnect = false;
    // The reconnect's refresh failed on the connection and its disconnect has not arrived yet;
    // when it does, it belongs to that reconnect and starts no other.
    bool m_reconnectDisconnectIsOutstanding = false;

    // Waits until the expiry plus expiryRefreshDelay, then starts the confirmation.
    std::unique_ptr<ContinuousTimer> m_expiryTimer;
    double m_expiryRefreshDelay = 0.5;
    // Changes with every change of the expiry; a confirmation of an older one ends.
    std::uint64_t m_expiryGeneration = 0;

    // Always callable, so that whoever reads them can call them.
    ProfileCallback m_onConfirmedActive = [](const QUuid&) {};
    ProfileCallback m_onTimeLimitEnded = [](const QUuid&) {};
};

} // namespace nimbrel
