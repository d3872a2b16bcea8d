#pragma once

#include "Platform/Desktop/Updater/UpdaterPackages.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;

namespace nimbrel {

// Updates through PackageKit on the system bus: one transaction per step (resolve the installed
// package, refresh the lists, list the updates, install), each followed through its signals
// from PackageKit itself. Only the application's own package is ever looked at or installed,
// and only with the "only trusted" flag, so the package manager's signature checks hold. Every
// transaction tells PackageKit who started it: PackageKit lets polkit ask for a password only in
// a transaction marked interactive, and runs a background one at a lower priority.
class UpdaterPackageKit final : public QObject, public UpdaterPackages {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.PackageKit");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/PackageKit");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.PackageKit");
    static inline const QString transactionInterface =
        QStringLiteral("org.freedesktop.PackageKit.Transaction");
    static inline const QString defaultPackageName = QStringLiteral("nimbrel");
    // PackageKit's bit fields: the "installed" filter, no filter, the "only trusted" flag.
    static constexpr quint64 installedFilter = quint64(1) << 2;
    static constexpr quint64 noFilter = 0;
    static constexpr quint64 onlyTrustedFlag = quint64(1) << 1;
    // The exit code of a transaction that succeeded.
    static constexpr uint successExit = 1;

    // Gives the bus that PackageKit is reached on.
    using BusConnector = std::function<QDBusConnection()>;

    // Connects when PackageKit is first needed, not when made: the application makes its updater
    // before its tray icon, and connecting to the system bus would hold the icon back.
    explicit UpdaterPackageKit(
        BusConnector connect = &QDBusConnection::systemBus,
        QString packageName = defaultPackageName,
        std::chrono::milliseconds transactionTimeout = std::chrono::minutes(30),
        QObject* parent = nullptr);
    explicit UpdaterPackageKit(
        QDBusConnection bus, QString packageName = defaultPackageName,
        std::chrono::milliseconds transactionTimeout = std::chrono::minutes(30),
        QObject* parent = nullptr);

    bool isAvailable() const override;
    QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>>
    checkForUpdate(UpdateInitiator initiator) override;
    QCoro::Task<std::expected<void, UpdaterError>> installUpdate(AvailableUpdate update) override;
    void cancel() override;

    // The name part of a package identifier ("name;version;arch;origin").
    static QString packageNameOf(const QString& packageID);
    static QString versionOf(const QString& packageID);

private:
    struct Package {
        QString packageID;
        QString summary;
    };
    class Transaction;
    class TaskState;
    QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>>
    check(UpdateInitiator initiator, std::shared_ptr<TaskState> task);
    QCoro::Task<std::expected<void, UpdaterError>> install(AvailableUpdate update,
                                                           std::shared_ptr<TaskState> task);
    // Runs one transaction of `task`: creates it, gives it the hints of `initiator`, calls
    // `method` on it and waits for it to finish.
    QCoro::Task<std::expected<std::vector<Package>, UpdaterError>>
    run(QString method, QVariantList arguments, UpdateInitiator initiator,
        std::shared_ptr<TaskState> task);
    // The answer to the call that `watcher` watches; none when `task` is cancelled first.
    static QCoro::Task<std::optional<QDBusMessage>> answerOf(QDBusPendingCallWatcher* watcher,
                                                             std::shared_ptr<TaskState> task);
    // Watches `call`; the watcher goes once the answer is there.
    QDBusPendingCallWatcher* watch(const QDBusPendingCall& call);
    // Asks PackageKit to cancel the transaction at `path`, without waiting for its answer.
    void cancelTransaction(const QString& path);

    // The bus, connected on first use.
    QDBusConnection& bus() const;

    BusConnector m_connect;
    mutable std::optional<QDBusConnection> m_bus;
    QString m_packageName;
    std::chrono::milliseconds m_transactionTimeout;
    // The task going on, if any. Each check or installation has its own: a cancelled one's late
    // answers then never touch the one after it.
    std::shared_ptr<TaskState> m_task;
};

} // namespace nimbrel
