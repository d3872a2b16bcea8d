#pragma once

#include "NimbrelCore/AppModels/HelperInstallState.h"
#include "Platform/Desktop/ServiceManagement/ServiceManager.h"
#include "Platform/JoinedTask.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>

namespace nimbrel {

// The application's one view of its two registrations with the system: the privileged helper
// daemon and the application's own login item. Publishes their states for the menu, the
// settings and the welcome window, registers and unregisters, and calls back once each time it
// sees the helper become enabled. On the main thread.
class AppSetup final : public QObject {
    Q_OBJECT
    Q_PROPERTY(nimbrel::HelperInstallState helperState READ helperState WRITE setHelperState NOTIFY
                   helperStateChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLoginState NOTIFY
                   launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginNeedsApproval READ launchAtLoginNeedsApproval WRITE
                   setLaunchAtLoginNeedsApproval NOTIFY launchAtLoginNeedsApprovalChanged)
    Q_PROPERTY(bool isRestartingHelper READ isRestartingHelper NOTIFY isRestartingHelperChanged)

public:
    // Takes both registrations as `services` last knew them, and asks it for the helper's status
    // again; `services` must outlive this object. Calls nothing back and logs nothing until
    // that answer arrives.
    explicit AppSetup(ServiceManager& services, QObject* parent = nullptr);
    ~AppSetup() override;

    // The service manager's view of the daemon as the application shows it. A daemon the
    // service manager does not know is merely not registered yet while the installation holds
    // its service; it is missing only when the installation does not.
    static HelperInstallState helperInstallState(ServiceStatus status,
                                                 bool installationContainsDaemon);

    HelperInstallState helperState() const { return m_helperState; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool launchAtLoginNeedsApproval() const { return m_launchAtLoginNeedsApproval; }
    // Whether a restart of the helper started here has not ended yet.
    bool isRestartingHelper() const { return m_restartingHelper; }

    // Plain stores that notify only on a real change; they register nothing with the system.
    void setHelperState(HelperInstallState state);
    void setLaunchAtLoginState(bool enabled);
    void setLaunchAtLoginNeedsApproval(bool needsApproval);

    // Called once for each change into enabled that refresh() sees; never at construction.
    void setOnHelperEnabled(std::function<void()> callback);

    // Publishes both registrations as last known and asks for the helper's status again; the
    // answer is published when it arrives. Never waits.
    void refresh();
    // Registers the helper daemon and resumes when the registration has ended, with the state
    // it left published (meanwhile the observers see its progress: requires approval while
    // the user is asked). The service manager's error is the outcome, logged as a failure,
    // also when the helper stays enabled from before. Only requests that the user started may
    // ask for an administrator's approval.
    QCoro::Task<std::expected<void, ServiceError>>
    registerHelper(ApprovalPrompt prompt = ApprovalPrompt::allowed);
    // Registers (true) or removes (false) the login item; a failure is returned, not logged.
    std::expected<void, ServiceError> setLaunchAtLogin(bool enabled);
    // Unregisters the helper daemon; on failure returns the error without reading the state
    // again.
    QCoro::Task<std::expected<void, ServiceError>>
    unregisterHelper(ApprovalPrompt prompt = ApprovalPrompt::allowed);
    // Stops the running helper and starts it again, its registration left as it is; then
    // reads the state again either way. A failure is returned, not logged. A restart asked for
    // while one runs (the automatic repair's and the user's, say) joins it and resumes with its
    // outcome: the helper is restarted once, and the user asked at most once.
    QCoro::Task<std::expected<void, ServiceError>>
    restartHelper(ApprovalPrompt prompt = ApprovalPrompt::allowed);

Q_SIGNALS:
    void helperStateChanged();
    void launchAtLoginChanged();
    void launchAtLoginNeedsApprovalChanged();
    void isRestartingHelperChanged();

private:
    HelperInstallState readHelperState();
    // Publishes the helper's status as the service manager last knew it, and calls back when
    // that is the change into enabled.
    void publishHelperState();
    void publish();
    // Logs and calls back when the helper is enabled now and was `old` before.
    void callBackIfEnabled(HelperInstallState old);
    // The one restart that restartHelper() shares.
    QCoro::Task<std::expected<void, ServiceError>> restartHelperOnce(ApprovalPrompt prompt);
    void setRestartingHelper(bool restarting);

    ServiceManager& m_services;
    HelperInstallState m_helperState = HelperInstallState::notRegistered;
    bool m_launchAtLogin = false;
    bool m_launchAtLoginNeedsApproval = false;
    std::function<void()> m_onHelperEnabled = [] {};
    // Registrations started here that have not ended yet.
    int m_registrationsRunning = 0;
    bool m_restartingHelper = false;
    JoinedTask<std::expected<void, ServiceError>> m_restart;
};

} // namespace nimbrel
