/*
 * Mirrors the service manager's view of the helper daemon and the login item into observable
 * properties, and runs the actions that change them. Status flows one way: an action or a daemon
 * status change leads to publish() or publishHelperState(), which read the manager again and go
 * through setters that signal only real changes. The coroutines may outlive the object, so after
 * each wait they check a QPointer before touching members.
 */
#include "Nimbrel/Shell/AppSetup.h"

#include "NimbrelCore/Profiles/Log.h"

#include <QPointer>

namespace nimbrel {

AppSetup::AppSetup(ServiceManager& services, QObject* parent)
    : QObject(parent), m_services(services) {
    // Stored directly instead of through the setters, since nobody can be connected to the signals
    // during construction.
    m_helperState = readHelperState();
    const ServiceStatus loginItem = m_services.loginItemStatus();
    m_launchAtLogin = loginItem == ServiceStatus::enabled;
    m_launchAtLoginNeedsApproval = loginItem == ServiceStatus::requiresApproval;
    // Set before the refresh, so that its answer finds the call-back in place.
    m_services.setOnDaemonStatusChanged([this] { publishHelperState(); });
    m_services.refreshDaemonStatus();
}

AppSetup::~AppSetup() {
    // The manager outlives this object and its call-back holds a bare `this`, so it must be
    // cleared here.
    m_services.setOnDaemonStatusChanged({});
}

HelperInstallState AppSetup::helperInstallState(ServiceStatus status,
                                                bool installationContainsDaemon) {
    switch (status) {
    case ServiceStatus::notRegistered:
        return HelperInstallState::notRegistered;
    case ServiceStatus::enabled:
        return HelperInstallState::enabled;
    case ServiceStatus::requiresApproval:
        return HelperInstallState::requiresApproval;
    case ServiceStatus::notFound:
        return installationContainsDaemon ? HelperInstallState::notRegistered
                                          : HelperInstallState::notFound;
    }
    // Reached by a status that no case above names; it counts as a missing helper.
    return HelperInstallState::notFound;
}

HelperInstallState AppSetup::readHelperState() {
    return helperInstallState(m_services.daemonStatus(), m_services.installationContainsDaemon());
}

void AppSetup::setHelperState(HelperInstallState state) {
    if (m_helperState == state)
        return;
    m_helperState = state;
    Q_EMIT helperStateChanged();
}

void AppSetup::setLaunchAtLoginState(bool enabled) {
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}

void AppSetup::setLaunchAtLoginNeedsApproval(bool needsApproval) {
    if (m_launchAtLoginNeedsApproval == needsApproval)
        return;
    m_launchAtLoginNeedsApproval = needsApproval;
    Q_EMIT launchAtLoginNeedsApprovalChanged();
}

void AppSetup::setOnHelperEnabled(std::function<void()> callback) {
    // An empty function becomes one that does nothing, because callBackIfEnabled() calls it
    // unchecked and calling an empty std::function throws.
    m_onHelperEnabled = callback ? std::move(callback) : [] {};
}

void AppSetup::publishHelperState() {
    // Taken before the setter overwrites it; the change into enabled can't be recognised
    // afterwards.
    const HelperInstallState old = m_helperState;
    setHelperState(readHelperState());
    // A registration of ours reports its own end, after saying what it did.
    if (m_registrationsRunning == 0)
        callBackIfEnabled(old);
}

void AppSetup::callBackIfEnabled(HelperInstallState old) {
    if (m_helperState == HelperInstallState::enabled && old != HelperInstallState::enabled) {
        Log::app().notice(QStringLiteral("Helper approved"));
        // A copy: the call-back may replace itself.
        const std::function<void()> callback = m_onHelperEnabled;
        callback();
    }
}

void AppSetup::publish() {
    const ServiceStatus loginItem = m_services.loginItemStatus();
    // When approval has just been given, this signal goes out while the needs-approval flag is
    // still true; the two agree only after the next line.
    setLaunchAtLoginState(loginItem == ServiceStatus::enabled);
    setLaunchAtLoginNeedsApproval(loginItem == ServiceStatus::requiresApproval);
    publishHelperState();
}

void AppSetup::refresh() {
    publish();
    m_services.refreshDaemonStatus();
}

QCoro::Task<std::expected<void, ServiceError>> AppSetup::registerHelper(ApprovalPrompt prompt) {
    const QPointer<AppSetup> self(this);
    const HelperInstallState before = m_helperState;
    // While this is above zero, publishHelperState() still publishes progress but holds back the
    // enabled call-back.
    ++m_registrationsRunning;
    const ServiceResult result = co_await m_services.registerDaemon(prompt);
    // If the object is gone, the counter is gone too; the result lives in the coroutine's own
    // frame and can still be returned.
    if (!self)
        co_return result;
    --m_registrationsRunning;
    publish();
    // systemd's refusal is the outcome, also when the units stay enabled from before: the
    // registration did not do what it was asked.
    if (result) {
        Log::app().notice(QStringLiteral("Helper registration requested"));
        // Compares with the state from before the wait. If notRegistered became enabled while
        // waiting, that change was published without a call-back and publish() above saw no
        // difference, so only `before` still shows it.
        callBackIfEnabled(before);
        co_return std::expected<void, ServiceError>{};
    }
    Log::app().error(
        QStringLiteral("Helper registration failed: %1").arg(result.error().localizedDescription));
    co_return std::unexpected(result.error());
}

std::expected<void, ServiceError> AppSetup::setLaunchAtLogin(bool enabled) {
    const ServiceResult result =
        enabled ? m_services.registerLoginItem() : m_services.unregisterLoginItem();
    if (result) {
        Log::app().notice(
            QStringLiteral("Launch at login %1")
                .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        // The flags come from the system's answer, not from `enabled`: a registration that awaits
        // approval leaves launchAtLogin false and sets the needs-approval flag.
        refresh();
        return {};
    }
    refresh();
    return std::unexpected(result.error());
}

QCoro::Task<std::expected<void, ServiceError>> AppSetup::unregisterHelper(ApprovalPrompt prompt) {
    const QPointer<AppSetup> self(this);
    const ServiceResult result = co_await m_services.unregisterDaemon(prompt);
    if (!result)
        co_return std::unexpected(result.error());
    Log::app().notice(QStringLiteral("Helper unregistered"));
    // The helper is unregistered either way, so this is still a success; the manager is reached
    // through a member and can't be used any more.
    if (!self)
        co_return std::expected<void, ServiceError>{};
    co_await m_services.updateDaemonStatus();
    if (self)
        self->publish();
    co_return std::expected<void, ServiceError>{};
}

QCoro::Task<std::expected<void, ServiceError>> AppSetup::restartHelper(ApprovalPrompt prompt) {
    // A caller that joins a running restart shares its outcome, so the joining caller's own prompt
    // has no effect.
    return m_restart.run([this, prompt] { return restartHelperOnce(prompt); });
}

void AppSetup::setRestartingHelper(bool restarting) {
    if (m_restartingHelper == restarting)
        return;
    m_restartingHelper = restarting;
    Q_EMIT isRestartingHelperChanged();
}

QCoro::Task<std::expected<void, ServiceError>> AppSetup::restartHelperOnce(ApprovalPrompt prompt) {
    const QPointer<AppSetup> self(this);
    setRestartingHelper(true);
    const ServiceResult result = co_await m_services.restartDaemon(prompt);
    if (!self)
        co_return result;
    if (result)
        Log::app().notice(QStringLiteral("Helper restarted"));
    // Runs after a failed restart as well, since the attempt may have changed the helper's status.
    co_await m_services.updateDaemonStatus();
    if (!self)
        co_return result;
    // Published before the flag is cleared, so observers told that the restart has ended already
    // read the new state.
    publish();
    setRestartingHelper(false);
    co_return result;
}

} // namespace nimbrel
