#pragma once

#include "Platform/Desktop/ServiceManagement/ServiceManager.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"
#include "Platform/JoinedTask.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace nimbrel {

// The helper daemon as a systemd socket unit, driven over the bus of systemd's manager
// ("org.freedesktop.systemd1", normally on the system bus). Status: the socket unit's file
// state ("enabled" is enabled; a unit systemd does not know is not found; any other state is
// not registered).
//
// Registering enables the socket unit and starts it. A registration that the user asked for
// runs one fixed command as root through pkexec, so that polkit asks for an administrator's
// approval once, whatever systemd needs underneath: "systemctl enable --now" with the socket
// unit's name, or with both unit files when systemd does not know the units (an installation
// outside systemd's unit folders, which the command links). Automatic work never asks: it makes
// the same steps as systemd calls that polkit must allow without asking. Either way the
// registration ends by reading the status again. While polkit asks the user, and only then,
// the daemon reads as requiring approval.
//
// Restarting (the repair of a helper that stopped answering) restarts the socket unit, which
// restarts the helper's service with it; the units stay enabled or disabled as they were. An
// automatic restart first asks polkit, without anyone being asked, whether the installation's
// rule lets this user restart the helper (the installation's own action, which that rule grants
// with the restart): systemd asks the user for starting and stopping units whatever the call
// says, so a restart that would need an approval is not attempted. When the restart fails, the
// socket is started again, so that it never stays stopped. A restart asked for while one runs
// joins it and ends with its outcome: systemd is asked once, and the user at most once.
//
// Nothing waits for systemd: status reads are asynchronous, and until the first answer the
// status is taken from the links that enabling the socket unit leaves in systemd's
// configuration folders (a link in "sockets.target.wants" is what enabling it makes). Reads
// may overtake each other; an answer is taken only when no read started after it has been
// taken already.
//
// A helper that root started by hand (a development run) serves the same socket without any
// unit: while systemd does not listen on the socket itself and a root process does, the daemon
// reads as enabled and registering has nothing to do. Nothing connects to the socket while
// systemd listens there, since a connection would start the helper.
class SystemdServiceManager final : public QObject, public ServiceManager {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.systemd1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/systemd1");
    static inline const QString managerInterface =
        QStringLiteral("org.freedesktop.systemd1.Manager");
    static inline const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
    static inline const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
    static inline const QString polkitPath =
        QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
    static inline const QString polkitInterface =
        QStringLiteral("org.freedesktop.PolicyKit1.Authority");
    // The polkit action under which pkexec runs a program as root.
    static inline const QString polkitExecAction = QStringLiteral("org.freedesktop.policykit.exec");
    // The installation's polkit action that says whether this user may restart the helper's
    // units without being asked (polkit gives only root the details, unit and verb, that
    // systemd's own question carries).
    static inline const QString polkitRestartAction =
        QStringLiteral("com.ostrivane.nimbrel.helper.restart");

    // Where systemd keeps the links of enabled units: the administrator's and the runtime ones.
    static QStringList defaultConfigurationFolders();

    // The helper's units in the installation, and the programs that register them.
    struct Installation {
        // The unit files in the installation.
        QString socketUnitPath;
        QString serviceUnitPath;
        // Where a helper started by hand listens; empty: not looked at.
        QString helperSocketPath;
        // Where the links of enabled units are looked for before systemd has answered.
        QStringList configurationFolders = defaultConfigurationFolders();
        // Absolute paths, fixed when the build is configured.
        QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
        QString systemctlPath = QStringLiteral("/usr/bin/systemctl");
    };

    SystemdServiceManager(QDBusConnection bus, Installation installation, XdgAutostart loginItem,
                          QObject* parent = nullptr);

    // Whether a systemd manager runs on `bus`.
    static bool isAvailable(const QDBusConnection& bus);

    ServiceStatus daemonStatus() override;
    QCoro::Task<> updateDaemonStatus() override;
    bool installationContainsDaemon() const override;
    QCoro::Task<ServiceResult> registerDaemon(ApprovalPrompt prompt) override;
    QCoro::Task<ServiceResult> unregisterDaemon(ApprovalPrompt prompt) override;
    QCoro::Task<ServiceResult> restartDaemon(ApprovalPrompt prompt) override;

    ServiceStatus loginItemStatus() override { return m_loginItem.status(); }
    ServiceResult registerLoginItem() override { return m_loginItem.enable(); }
    ServiceResult unregisterLoginItem() override { return m_loginItem.disable(); }

    // The command that pkexec runs for a registration, program first: `unitIsKnown` says
    // whether systemd knows the socket unit by its name.
    QStringList registrationCommand(bool unitIsKnown) const;

Q_SIGNALS:
    // systemd ended a job of one of the helper's units.
    void jobEnded();

private Q_SLOTS:
    // Takes systemd's JobRemoved(uoss: id, job, unit, result) as a whole message: a slot that
    // named the job's object path as a type would be connected only once something else in the
    // process happened to register that type by name.
    void takeJobRemoved(const QDBusMessage& signal);

private:
    ServiceStatus statusFromEnablementLinks() const;
    // Takes a status read's answer unless a read started after it has been taken already;
    // `generation` is the one the read got when it started.
    bool takeAnswer(quint64 generation, ServiceStatus status, bool askingForApproval);
    // Stores the daemon's status and tells the observer when what daemonStatus() gives changed.
    void setDaemonStatus(ServiceStatus status, bool askingForApproval);
    // systemd's answer; none when it gave none.
    QCoro::Task<std::optional<ServiceStatus>> readDaemonStatus();
    // The socket unit's file state: empty when systemd does not know the unit, none without an
    // answer.
    QCoro::Task<std::optional<QString>> unitFileState();
    // Whether systemd listens on the helper's socket itself; none without an answer.
    QCoro::Task<std::optional<bool>> systemdListens();
    // Whether a helper started by hand serves the socket. Connects only when systemd is known
    // not to listen there.
    QCoro::Task<bool> helperRunsByHand();
    QCoro::Task<ServiceResult> registerWithApproval(bool unitIsKnown);
    QCoro::Task<ServiceResult> registerWithoutAsking(bool unitIsKnown);
    // Whether polkit would ask the user before letting pkexec run `command` for this process;
    // true when polkit does not say.
    QCoro::Task<bool> polkitWillAsk(QStringList command);
    // Whether polkit lets this process restart the helper's units without asking anyone;
    // false when polkit does not say.
    QCoro::Task<bool> polkitAllowsRestartWithoutAsking();
    // One restart, which restartDaemon() shares among the callers that come while it runs.
    QCoro::Task<ServiceResult> restart(ApprovalPrompt prompt);
    // Has systemd tell this process of ended jobs: connects to its JobRemoved signal and
    // subscribes. Shared like a restart; the error when either step failed.
    QCoro::Task<std::optional<ServiceError>> subscribeToJobs();
    // Has systemd `method` ("RestartUnit", "StartUnit") the socket unit and waits until the
    // job has ended: its result ("done", "failed", "timeout" also when it takes more than two
    // minutes, …), or the error when systemd refused the call.
    QCoro::Task<std::expected<QString, ServiceError>> runSocketJob(QString method,
                                                                   ApprovalPrompt prompt);
    QDBusMessage managerCall(const QString& method, const QVariantList& arguments,
                             ApprovalPrompt prompt) const;
    QCoro::Task<std::optional<ServiceError>> call(QString method, QVariantList arguments,
                                                  ApprovalPrompt prompt);
    QString socketUnitName() const;
    QString serviceUnitName() const;

    QDBusConnection m_bus;
    Installation m_installation;
    XdgAutostart m_loginItem;
    ServiceStatus m_daemonStatus = ServiceStatus::notFound;
    bool m_askingForApproval = false;
    bool m_registering = false;
    // Status reads started, and the generation of the newest one whose answer was taken.
    quint64 m_readsStarted = 0;
    quint64 m_newestAnswerTaken = 0;
    // The results of the helper's units' jobs that systemd reported ended, by job path.
    QHash<QString, QString> m_endedJobs;
    // Whether JobRemoved reaches takeJobRemoved(), and whether systemd was asked to send it.
    bool m_hearsJobRemoved = false;
    bool m_subscribed = false;
    JoinedTask<std::optional<ServiceError>> m_subscribing;
    JoinedTask<ServiceResult> m_restarting;
};

} // namespace nimbrel
