/*
 * Picks the service manager for this machine when makeSystemServiceManager() is called. It first
 * builds the login item and renews it, then looks for systemd and a live system bus: both must be
 * there for a SystemdServiceManager, and if either is lacking a StandaloneServiceManager is
 * returned. The login item is moved into the manager that is returned, so its renewal has to come
 * before that.
 */
#include "Platform/Desktop/ServiceManagement/ServiceManagerFactory.h"

#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "Platform/Desktop/ServiceManagement/StandaloneServiceManager.h"
#include "Platform/Desktop/ServiceManagement/SystemdServiceManager.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"
#include "Platform/Log.h"

#include <QDBusConnection>
#include <QFileInfo>

namespace nimbrel {

std::unique_ptr<ServiceManager> makeSystemServiceManager() {
    // Installed locations, fixed when the build is configured.
    const QString unitFolder = QStringLiteral(NIMBREL_SYSTEMD_UNIT_PATH);
    // A failed renewal below is logged and goes no further: the caller still gets a manager, with
    // the login item as it is.
    XdgAutostart loginItem(HelperIdentity::appBundleIdentifier + QStringLiteral(".desktop"),
                           QStringLiteral(NIMBREL_APP_EXECUTABLE_PATH));
    // An entry from an earlier version would make every login launch look like the user's.
    if (const ServiceResult renewed = loginItem.renewIfOutdated(); !renewed)
        Logger(HelperIdentity::appBundleIdentifier, QStringLiteral("app"))
            .error(QStringLiteral("The login item could not be renewed: %1")
                       .arg(renewed.error().localizedDescription));
    // systemd's own test for whether it is the system's service manager.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) {
        QDBusConnection bus = QDBusConnection::systemBus();
        // The folder alone is not enough, since SystemdServiceManager sends its requests over this
        // connection. With systemd running but the bus out of reach, control falls through to the
        // standalone manager.
        if (bus.isConnected()) {
            SystemdServiceManager::Installation installation;
            installation.socketUnitPath =
                unitFolder + QStringLiteral("/com.ostrivane.nimbrel.helper.socket");
            installation.serviceUnitPath =
                unitFolder + QStringLiteral("/com.ostrivane.nimbrel.helper.service");
            installation.helperSocketPath = HelperIdentity::helperSocketPath;
            installation.pkexecPath = QStringLiteral(NIMBREL_PKEXEC_PATH);
            installation.systemctlPath = QStringLiteral(NIMBREL_SYSTEMCTL_PATH);
            return std::make_unique<SystemdServiceManager>(bus, std::move(installation),
                                                           std::move(loginItem));
        }
    }
    return std::make_unique<StandaloneServiceManager>(HelperIdentity::helperSocketPath,
                                                      QStringLiteral(NIMBREL_HELPER_EXECUTABLE),
                                                      std::move(loginItem));
}

} // namespace nimbrel
