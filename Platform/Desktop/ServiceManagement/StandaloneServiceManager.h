#pragma once

#include "Platform/Desktop/ServiceManagement/ServiceManager.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"

#include <QString>

namespace nimbrel {

// The helper daemon on a system without systemd (a container, a build machine): nothing can
// register it, so it is started by hand as root. It reads as enabled while a root process
// listens on the helper's socket and as not registered otherwise; registering succeeds when
// such a helper runs and otherwise says how to start one.
class StandaloneServiceManager final : public ServiceManager {
public:
    StandaloneServiceManager(QString socketPath, QString helperExecutable, XdgAutostart loginItem);

    // Whether a process of uid 0 listens on the Unix socket at `socketPath`. Connects and
    // closes at once: the peer's credentials come with the connection.
    static bool rootPeerListens(const QString& socketPath);

    ServiceStatus daemonStatus() override;
    bool installationContainsDaemon() const override;
    QCoro::Task<ServiceResult> registerDaemon(ApprovalPrompt prompt) override;
    QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) override;
    QCoro::Task<ServiceResult> restartDaemon(ApprovalPrompt prompt) override;

    ServiceStatus loginItemStatus() override { return m_loginItem.status(); }
    ServiceResult registerLoginItem() override { return m_loginItem.enable(); }
    ServiceResult unregisterLoginItem() override { return m_loginItem.disable(); }

private:
    QString m_socketPath;
    QString m_helperExecutable;
    XdgAutostart m_loginItem;
};

} // namespace nimbrel
