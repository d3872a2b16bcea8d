/*
 * Checks the running helper's build and restarts it when it does not fit. checkHealth() stores the
 * helper's answer in m_runningIdentity, judges it against the bundled identity and hands over to
 * repair() if needed, which asks and judges again after the restart. m_hasAttemptedRepair goes
 * from false to true once and stops further repairs. These coroutines can outlive the object, so
 * they check a QPointer after a wait before touching members again.
 */
#include "Nimbrel/Shell/HelperMaintenance.h"

#include "NimbrelCore/Profiles/Log.h"

#include <QPointer>

#include <QCoro/QCoroFuture>

namespace nimbrel {

HelperMaintenance::HelperMaintenance(QFuture<std::optional<HelperBuildIdentity>> bundledIdentity,
                                     HelperRequests& client, AppSetup& setup,
                                     ConditioningController& conditioning,
                                     std::function<void()> showWelcome,
                                     std::shared_ptr<const ContinuousClock> continuousClock,
                                     QObject* parent)
    : QObject(parent), m_bundledIdentity(std::move(bundledIdentity)), m_client(client),
      m_setup(setup), m_conditioning(conditioning), m_showWelcome(std::move(showWelcome)),
      m_continuousClock(std::move(continuousClock)) {}

// Wraps the known identity in a finished future, so that bundledIdentity() has one path for both
// constructors.
HelperMaintenance::HelperMaintenance(std::optional<HelperBuildIdentity> bundledIdentity,
                                     HelperRequests& client, AppSetup& setup,
                                     ConditioningController& conditioning,
                                     std::function<void()> showWelcome,
                                     std::shared_ptr<const ContinuousClock> continuousClock,
                                     QObject* parent)
    : HelperMaintenance(QtFuture::makeReadyFuture(std::move(bundledIdentity)), client, setup,
                        conditioning, std::move(showWelcome), std::move(continuousClock), parent) {}

QCoro::Task<std::optional<HelperBuildIdentity>> HelperMaintenance::bundledIdentity() {
    // A copy: the future stays valid even if this object goes while the read runs.
    const QFuture<std::optional<HelperBuildIdentity>> read = m_bundledIdentity;
    co_return co_await read;
}

QString HelperMaintenance::verdictText(const HelperHealth::Verdict& verdict) {
    using V = HelperHealth::Verdict;
    if (const auto* outdated = verdict.as<V::Outdated>())
        return QStringLiteral("outdated(%1)").arg(outdated->running.description());
    if (const auto* other = verdict.as<V::OtherInstallation>())
        return QStringLiteral("otherInstallation(%1)").arg(other->path);
    if (verdict.is<V::Healthy>())
        return QStringLiteral("healthy");
    if (verdict.is<V::Unresponsive>())
        return QStringLiteral("unresponsive");
    // Reached for every verdict not matched above, Unknown included.
    return QStringLiteral("unknown");
}

void HelperMaintenance::setRunningIdentity(std::optional<HelperBuildIdentity> identity) {
    // Two empty values compare equal, so a helper that stays silent causes no repeated signal.
    if (m_runningIdentity == identity)
        return;
    m_runningIdentity = std::move(identity);
    Q_EMIT runningIdentityChanged();
}

QCoro::Task<> HelperMaintenance::checkHealth() {
    using V = HelperHealth::Verdict;
    if (m_setup.helperState() != HelperInstallState::enabled)
        co_return;
    // Becomes null if this object is destroyed during a wait; reading a member after that would be
    // a use after free.
    const QPointer<HelperMaintenance> self(this);
    auto identity = co_await m_client.identity();
    if (!self)
        co_return;
    // A failed request is stored as no identity, which also clears one learned earlier, so
    // evaluate() never judges an old answer as if it were current.
    setRunningIdentity(identity ? std::optional(*identity) : std::nullopt);

    const std::optional<HelperBuildIdentity> bundled = co_await bundledIdentity();
    if (!self)
        co_return;
    const V verdict = HelperHealth::evaluate(bundled, m_runningIdentity);
    if (verdict.is<V::Healthy>())
        co_return;
    if (const auto* other = verdict.as<V::OtherInstallation>()) {
        Log::app().notice(QStringLiteral("The running helper belongs to another copy of Nimbrel "
                                         "(%1); leaving it alone")
                              .arg(other->path));
        co_return;
    }
    // Without the bundled identity there is nothing to compare with, so the helper is not
    // restarted on a guess.
    if (verdict.is<V::Unknown>()) {
        Log::app().error(QStringLiteral(
            "Couldn't read the bundled helper's identity; skipping the helper check"));
        co_return;
    }
    // Tested after the healthy, other-copy and unknown cases have returned, so those neither use
    // up the single attempt nor log a failed repair.
    if (m_hasAttemptedRepair) {
        Log::app().error(
            QStringLiteral("Helper still not healthy after repair: %1").arg(verdictText(verdict)));
        co_return;
    }
    co_await repair(verdict);
}

// The verdict is taken by value, so it stays valid across the waits. Each failure after the
// restart attempt opens the welcome window, since no further automatic repair follows in this run.
QCoro::Task<> HelperMaintenance::repair(HelperHealth::Verdict verdict) {
    // Before the first wait: a check that overlaps this one must not start a second repair.
    m_hasAttemptedRepair = true;
    const QPointer<HelperMaintenance> self(this);
    Log::recovery().notice(QStringLiteral("Repairing helper: %1").arg(verdictText(verdict)));

    // The result is ignored: a silent helper may be unable to answer, and the restart must be
    // tried all the same.
    co_await m_client.disable();
    if (!self)
        co_return;
    // Automatic work never raises an approval prompt: a restart that the system would let
    // through only with one is not tried, and the welcome window's "Try Again" asks on the
    // user's click. The registration stays as it is.
    const auto restarted = co_await m_setup.restartHelper(ApprovalPrompt::notAllowed);
    if (!self)
        co_return;
    if (!restarted) {
        Log::recovery().error(QStringLiteral("Restarting the helper failed: %1")
                                  .arg(restarted.error().localizedDescription));
        m_showWelcome();
        co_return;
    }
    // A restart can report success while the helper is still not enabled; asking for its identity
    // would then be pointless.
    if (m_setup.helperState() != HelperInstallState::enabled) {
        m_showWelcome();
        co_return;
    }
    // The restarted helper is not contacted again until this wait is over.
    co_await m_continuousClock->sleep(1.0);
    if (!self)
        co_return;
    // Comes before the new identity request, so the controller learns of the lost connection
    // first.
    co_await m_conditioning.helperDisconnected();
    if (!self)
        co_return;
    // The identity stored before the restart belongs to the old process, so it has to be read
    // afresh before judging the repair.
    auto identity = co_await m_client.identity();
    if (!self)
        co_return;
    setRunningIdentity(identity ? std::optional(*identity) : std::nullopt);
    const std::optional<HelperBuildIdentity> bundled = co_await bundledIdentity();
    if (!self)
        co_return;
    // Repaired only when the helper that now answers is the one this installation ships.
    const HelperHealth::Verdict after = HelperHealth::evaluate(bundled, m_runningIdentity);
    if (!after.is<HelperHealth::Verdict::Healthy>()) {
        Log::recovery().error(
            QStringLiteral("The helper is still not healthy after its restart: %1")
                .arg(verdictText(after)));
        m_showWelcome();
        co_return;
    }
    // The dereference relies on a Healthy verdict implying that a running identity is present.
    Log::recovery().notice(
        QStringLiteral("Helper repaired; running %1").arg(m_runningIdentity->description()));
}

// Leaves m_runningIdentity alone and emits nothing, so gathering diagnostics does not disturb the
// health check. The two requests fail independently: without an identity the log lines are still
// returned, and the other way round.
QCoro::Task<std::pair<std::optional<HelperBuildIdentity>, QStringList>>
HelperMaintenance::collectDiagnostics() {
    if (m_setup.helperState() != HelperInstallState::enabled)
        co_return std::pair<std::optional<HelperBuildIdentity>, QStringList>{};
    const QPointer<HelperMaintenance> self(this);
    auto identity = co_await m_client.identity();
    // The next request goes through m_client, a member. After that one no member is used, so it
    // needs no check.
    if (!self)
        co_return std::pair<std::optional<HelperBuildIdentity>, QStringList>{};
    auto lines = co_await m_client.recentLog();
    co_return std::pair{identity ? std::optional(*identity) : std::nullopt,
                        lines ? *lines : QStringList()};
}

} // namespace nimbrel
