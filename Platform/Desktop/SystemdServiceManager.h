#pragma once

#include "Platform/Desktop/ServiceManager.h"
#include "Platform/Desktop/XdgAutostart.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <optional>

namespace nimbrel {

// The helper daemon as a systemd socket unit, driven over the bus of systemd's manager
// ("org.freedesktop.systemd1", normally on the system bus). Registering links the socket and
// service units from the installation, enables the socket and starts it; polkit decides, and
// asks the user for an administrator's approval only when the request allows it. Status: the
// socket unit's file state ("enabled" is enabled; a unit systemd does not know is not found;
// any other state is not registered).
//
// Nothing waits for systemd: status reads are asynchronous, and until the first answer the
// status is taken from the links that enabling the socket unit leaves in systemd's
// configuration folders (a link in "sockets.target.wants" is what enabling it makes). Requests
// that may ask the user run without blocking: while one is under way the daemon reads as
// requiring approval, and when it ends, the state is read again.
//
// A helper that root started by hand (a development run) serves the same socket without any
// unit: while a root process listens there, the daemon reads as enabled and registering has
// nothing to do.
class SystemdServiceManager final : public QObject, public ServiceManager {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.systemd1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/systemd1");
    static inline const QString managerInterface =
        QStringLiteral("org.freedesktop.systemd1.Manager");

    // Where systemd keeps the links of enabled units: the administrator's and the runtime ones.
    static QStringList defaultConfigurationFolders();

    // `socketUnitPath` and `serviceUnitPath`: the unit files in the installation.
    // `helperSocketPath`: where a helper started by hand listens; empty: not looked at.
    // `configurationFolders`: where the links of enabled units are looked for before systemd
    // has answered.
    SystemdServiceManager(QDBusConnection bus, QString socketUnitPath, QString serviceUnitPath,
                          XdgAutostart loginItem, QString helperSocketPath = QString(),
                          QStringList configurationFolders = defaultConfigurationFolders(),
                          QObject* parent = nullptr);

    // Whether a systemd manager runs on `bus`.
    static bool isAvailable(const QDBusConnection& bus);

    ServiceStatus daemonStatus() override;
    QCoro::Task<> updateDaemonStatus() override;
    bool installationContainsDaemon() const override;
    ServiceResult registerDaemon(ApprovalPrompt prompt) override;
    QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) override;

    ServiceStatus loginItemStatus() override { return m_loginItem.status(); }
    ServiceResult registerLoginItem() override { return m_loginItem.enable(); }
    ServiceResult unregisterLoginItem() override { return m_loginItem.disable(); }

    // Whether a registration started by registerDaemon() is still waiting.
    bool isRegistering() const { return m_registering; }

Q_SIGNALS:
    // A registration that was waiting has ended; `error` is empty on success.
    void registrationEnded(const QString& error);

private:
    ServiceStatus statusFromEnablementLinks() const;
    // systemd's answer; none when it gave none.
    QCoro::Task<std::optional<ServiceStatus>> readDaemonStatus();
    // Stores the daemon's status and tells the observer when what daemonStatus() gives changed.
    void setDaemonStatus(ServiceStatus status, bool registering);
    QDBusMessage managerCall(const QString& method, const QVariantList& arguments,
                             ApprovalPrompt prompt) const;
    QCoro::Task<std::optional<ServiceError>> call(QString method, QVariantList arguments,
                                                  ApprovalPrompt prompt);
    QCoro::Task<> runRegistration(ApprovalPrompt prompt);
    QString socketUnitName() const;
    QString serviceUnitName() const;
    bool helperRunsByHand() const;

    QDBusConnection m_bus;
    QString m_socketUnitPath;
    QString m_serviceUnitPath;
    XdgAutostart m_loginItem;
    QString m_helperSocketPath;
    QStringList m_configurationFolders;
    ServiceStatus m_daemonStatus = ServiceStatus::notFound;
    bool m_registering = false;
};

} // namespace nimbrel
