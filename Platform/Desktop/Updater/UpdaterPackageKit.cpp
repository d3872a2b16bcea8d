#include "Platform/Desktop/Updater/UpdaterPackageKit.h"

#include "NimbrelCore/AppModels/ResumeOnce.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QLocale>
#include <QPointer>

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>

namespace nimbrel {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("Updater", text);
}

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

UpdaterError errorOf(const QDBusMessage& reply) {
    return UpdaterError{reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()};
}

UpdaterError cancelled() {
    return UpdaterError{localized("Cancelled."), UpdaterError::Kind::cancelled};
}

bool isCancelled(const UpdaterError& error) {
    return error.kind == UpdaterError::Kind::cancelled;
}

// The transaction hints PackageKit understands: whether polkit may ask the user (only the user
// who is waiting for the task can answer), whether the task may wait for idle time, and the
// language of the messages it gives back.
QStringList hintsFor(UpdateInitiator initiator) {
    const bool byUser = initiator == UpdateInitiator::user;
    return {byUser ? QStringLiteral("interactive=true") : QStringLiteral("interactive=false"),
            byUser ? QStringLiteral("background=false") : QStringLiteral("background=true"),
            QStringLiteral("locale=") + QLocale::system().name()};
}

} // namespace

// One PackageKit transaction's signals, heard only from PackageKit's own connection.
class UpdaterPackageKit::Transaction final : public QObject {
    Q_OBJECT

public:
    std::vector<Package> packages;
    QString error;
    std::optional<uint> exit;
    // The user cancelled it: nothing more of it is awaited.
    bool abandoned = false;

public Q_SLOTS:
    void package(uint, const QString& packageID, const QString& summary) {
        packages.push_back({packageID, summary});
    }
    void errorCode(uint, const QString& details) {
        if (error.isEmpty())
            error = details;
    }
    void finished(uint exitCode, uint) {
        if (exit || abandoned)
            return;
        exit = exitCode;
        Q_EMIT ended();
    }
    void abandon() {
        if (exit || abandoned)
            return;
        abandoned = true;
        Q_EMIT ended();
    }

Q_SIGNALS:
    void ended();
};

// One check or installation.
class UpdaterPackageKit::TaskState final : public QObject {
    Q_OBJECT

public:
    bool cancelled = false;
    // The transaction going on, once PackageKit has created it.
    QString transaction;

Q_SIGNALS:
    // Emitted once, when the task is cancelled.
    void cancelRequested();
};

namespace {

// The path of the transaction that CreateTransaction answered, if it answered one.
std::optional<QString> transactionPathOf(const QDBusMessage& created) {
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().size() != 1 ||
        !created.arguments().at(0).canConvert<QDBusObjectPath>())
        return std::nullopt;
    return created.arguments().at(0).value<QDBusObjectPath>().path();
}

} // namespace

UpdaterPackageKit::UpdaterPackageKit(BusConnector connect, QString packageName,
                                     std::chrono::milliseconds transactionTimeout, QObject* parent)
    : QObject(parent), m_connect(std::move(connect)), m_packageName(std::move(packageName)),
      m_transactionTimeout(transactionTimeout) {}

UpdaterPackageKit::UpdaterPackageKit(QDBusConnection bus, QString packageName,
                                     std::chrono::milliseconds transactionTimeout, QObject* parent)
    : UpdaterPackageKit([bus] { return bus; }, std::move(packageName), transactionTimeout, parent) {
}

QDBusConnection& UpdaterPackageKit::bus() const {
    if (!m_bus)
        m_bus = m_connect();
    return *m_bus;
}

bool UpdaterPackageKit::isAvailable() const {
    if (!bus().isConnected())
        return false;
    QDBusConnectionInterface* daemon = bus().interface();
    if (!daemon)
        return false;
    // PackageKit is started on demand: its name may be activatable only.
    if (daemon->isServiceRegistered(serviceName))
        return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(serviceName);
}

QString UpdaterPackageKit::packageNameOf(const QString& packageID) {
    return packageID.section(QLatin1Char(';'), 0, 0);
}

QString UpdaterPackageKit::versionOf(const QString& packageID) {
    return packageID.section(QLatin1Char(';'), 1, 1);
}

void UpdaterPackageKit::cancel() {
    const std::shared_ptr<TaskState> task = std::exchange(m_task, nullptr);
    if (!task || task->cancelled)
        return;
    task->cancelled = true;
    // PackageKit stops the backend's work (a download that waits for an unreachable server,
    // say); its answer is not awaited, so the task ends even where the backend does not stop.
    // A transaction still being created is cancelled once PackageKit names it.
    if (!task->transaction.isEmpty())
        cancelTransaction(task->transaction);
    Q_EMIT task->cancelRequested();
}

void UpdaterPackageKit::cancelTransaction(const QString& path) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, path, transactionInterface, QStringLiteral("Cancel"));
    QDBusPendingCallWatcher* watcher = watch(bus().asyncCall(call));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
        if (watcher->isError())
            appLog().error(QStringLiteral("Cancelling the package manager's task failed: %1")
                               .arg(watcher->error().message()));
    });
}

QDBusPendingCallWatcher* UpdaterPackageKit::watch(const QDBusPendingCall& call) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    return watcher;
}

QCoro::Task<std::optional<QDBusMessage>>
UpdaterPackageKit::answerOf(QDBusPendingCallWatcher* watcher, std::shared_ptr<TaskState> task) {
    if (task->cancelled)
        co_return std::nullopt;
    // The answer is taken as it comes: the watcher goes soon after.
    const auto answer = std::make_shared<ResumeOnce<std::optional<QDBusMessage>>>();
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [answer, watcher] { answer->resume(watcher->reply()); });
    // Queued: a Cancel comes from the task's own progress window; the task ends outside it.
    connect(
        task.get(), &TaskState::cancelRequested, watcher,
        [answer] { answer->resume(std::nullopt); }, Qt::QueuedConnection);
    std::optional<QDBusMessage> answered = co_await answer->wait();
    if (task->cancelled)
        co_return std::nullopt;
    co_return answered;
}

QCoro::Task<std::expected<std::vector<UpdaterPackageKit::Package>, UpdaterError>>
UpdaterPackageKit::run(QString method, QVariantList arguments, UpdateInitiator initiator,
                       std::shared_ptr<TaskState> task) {
    const QPointer<UpdaterPackageKit> self(this);
    // Why the task cannot go on after a wait: its owner went, or the user cancelled it. A
    // cancelled task ends at once, whatever PackageKit has still to answer.
    const auto interrupted = [&self, &task]() -> std::optional<UpdaterError> {
        if (!self)
            return UpdaterError{};
        if (task->cancelled)
            return cancelled();
        return std::nullopt;
    };
    if (const auto stop = interrupted())
        co_return std::unexpected(*stop);
    if (!bus().isConnected())
        co_return std::unexpected(UpdaterError{localized("There is no system bus.")});
    QDBusMessage create = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                         QStringLiteral("CreateTransaction"));
    QDBusPendingCallWatcher* creating = watch(bus().asyncCall(create));
    // A transaction that PackageKit creates after the Cancel is cancelled too, as soon as it is
    // named: it is never started, and is not left waiting for this task.
    connect(creating, &QDBusPendingCallWatcher::finished, this, [this, creating, task] {
        if (!task->cancelled)
            return;
        if (const auto path = transactionPathOf(creating->reply()))
            cancelTransaction(*path);
    });
    const std::optional<QDBusMessage> created = co_await answerOf(creating, task);
    // Not interrupted: answered.
    if (const auto stop = interrupted())
        co_return std::unexpected(*stop);
    if (created->type() == QDBusMessage::ErrorMessage)
        co_return std::unexpected(errorOf(*created));
    const std::optional<QString> path = transactionPathOf(*created);
    if (!path)
        co_return std::unexpected(
            UpdaterError{localized("The package manager gave an answer that makes no sense.")});
    // From now on a Cancel goes to this transaction.
    task->transaction = *path;

    // Subscribed before the transaction starts, and by PackageKit's name, so that no signal is
    // missed and no other sender is heard.
    auto transaction = std::make_unique<Transaction>();
    const auto subscribe = [&](const char* name, const char* slot) {
        return bus().connect(serviceName, *path, transactionInterface, QLatin1String(name),
                             transaction.get(), slot);
    };
    const bool subscribed = subscribe("Package", SLOT(package(uint, QString, QString))) &&
                            subscribe("ErrorCode", SLOT(errorCode(uint, QString))) &&
                            subscribe("Finished", SLOT(finished(uint, uint)));
    if (!subscribed)
        co_return std::unexpected(UpdaterError{bus().lastError().message()});
    connect(task.get(), &TaskState::cancelRequested, transaction.get(), &Transaction::abandon,
            Qt::QueuedConnection);

    // The hints count only when given before the task starts. Without "interactive=true"
    // PackageKit has polkit refuse whatever would need a password.
    QDBusMessage hints = QDBusMessage::createMethodCall(serviceName, *path, transactionInterface,
                                                        QStringLiteral("SetHints"));
    hints.setArguments({hintsFor(initiator)});
    QDBusPendingCallWatcher* hinting = watch(bus().asyncCall(hints));
    const std::optional<QDBusMessage> hinted = co_await answerOf(hinting, task);
    if (const auto stop = interrupted())
        co_return std::unexpected(*stop);
    if (hinted->type() == QDBusMessage::ErrorMessage)
        co_return std::unexpected(errorOf(*hinted));

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, *path, transactionInterface, method);
    call.setArguments(arguments);
    call.setInteractiveAuthorizationAllowed(initiator == UpdateInitiator::user);
    QDBusPendingCallWatcher* starting = watch(bus().asyncCall(call));
    const std::optional<QDBusMessage> started = co_await answerOf(starting, task);
    if (const auto stop = interrupted())
        co_return std::unexpected(*stop);
    if (started->type() == QDBusMessage::ErrorMessage)
        co_return std::unexpected(errorOf(*started));
    if (!transaction->exit && !transaction->abandoned)
        co_await qCoro(transaction.get(), &Transaction::ended, m_transactionTimeout);
    if (const auto stop = interrupted())
        co_return std::unexpected(*stop);
    // The transaction is over: a Cancel from now on has nothing to tell PackageKit.
    task->transaction.clear();
    if (!transaction->exit)
        co_return std::unexpected(
            UpdaterError{localized("The package manager did not finish in time.")});
    if (*transaction->exit != successExit) {
        co_return std::unexpected(
            UpdaterError{transaction->error.isEmpty()
                             ? localized("The package manager could not finish the task.")
                             : transaction->error});
    }
    co_return std::move(transaction->packages);
}

QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>>
UpdaterPackageKit::checkForUpdate(UpdateInitiator initiator) {
    const QPointer<UpdaterPackageKit> self(this);
    const auto task = std::make_shared<TaskState>();
    m_task = task;
    auto result = co_await check(initiator, task);
    if (self && m_task == task)
        m_task = nullptr;
    co_return result;
}

QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>>
UpdaterPackageKit::check(UpdateInitiator initiator, std::shared_ptr<TaskState> task) {
    const QPointer<UpdaterPackageKit> self(this);
    // Arguments are built before each co_await: GCC 12 mishandles brace-initialised temporaries
    // that live across one.
    QVariantList resolveArguments;
    resolveArguments << QVariant::fromValue(installedFilter) << QStringList(m_packageName);
    const auto installed =
        co_await run(QStringLiteral("Resolve"), resolveArguments, initiator, task);
    if (!installed)
        co_return std::unexpected(installed.error());
    QString installedVersion;
    for (const Package& package : *installed) {
        if (packageNameOf(package.packageID) == m_packageName)
            installedVersion = versionOf(package.packageID);
    }
    if (installedVersion.isEmpty())
        co_return UpdateCheckResult{UpdateCheckResult::Kind::notInstalledAsPackage, QString(),
                                    std::nullopt, std::nullopt};

    // Fresh lists first. A user who asked is told when they cannot be had (offline, say): the
    // old lists would only say what was new when they were fetched. An automatic check goes on
    // with them.
    QVariantList refreshArguments;
    refreshArguments << false;
    const auto refreshed =
        co_await self->run(QStringLiteral("RefreshCache"), refreshArguments, initiator, task);
    if (!self)
        co_return std::unexpected(UpdaterError{});
    std::optional<UpdaterError> staleLists;
    if (!refreshed) {
        if (isCancelled(refreshed.error()))
            co_return std::unexpected(refreshed.error());
        staleLists = UpdaterError{localized("The package lists couldn\u2019t be refreshed: %1")
                                      .arg(refreshed.error().localizedDescription)};
        if (initiator == UpdateInitiator::user)
            co_return std::unexpected(*staleLists);
        appLog().error(QStringLiteral("Refreshing the package lists failed: %1")
                           .arg(refreshed.error().localizedDescription));
    }

    QVariantList updatesArguments;
    updatesArguments << QVariant::fromValue(noFilter);
    const auto updates =
        co_await self->run(QStringLiteral("GetUpdates"), updatesArguments, initiator, task);
    if (!updates)
        co_return std::unexpected(updates.error());
    UpdateCheckResult result;
    result.installedVersion = installedVersion;
    result.staleLists = staleLists;
    for (const Package& package : *updates) {
        if (packageNameOf(package.packageID) == m_packageName) {
            result.kind = UpdateCheckResult::Kind::updateAvailable;
            result.update = AvailableUpdate{package.packageID, versionOf(package.packageID)};
            co_return result;
        }
    }
    co_return result;
}

QCoro::Task<std::expected<void, UpdaterError>>
UpdaterPackageKit::installUpdate(AvailableUpdate update) {
    const QPointer<UpdaterPackageKit> self(this);
    const auto task = std::make_shared<TaskState>();
    m_task = task;
    auto installed = co_await install(update, task);
    if (self && m_task == task)
        m_task = nullptr;
    co_return installed;
}

QCoro::Task<std::expected<void, UpdaterError>>
UpdaterPackageKit::install(AvailableUpdate update, std::shared_ptr<TaskState> task) {
    // Nothing but the application's own package goes to the package manager.
    if (packageNameOf(update.packageID) != m_packageName)
        co_return std::unexpected(UpdaterError{localized("That is not an update of Nimbrel.")});
    QVariantList arguments;
    arguments << QVariant::fromValue(onlyTrustedFlag) << QStringList(update.packageID);
    const auto installed =
        co_await run(QStringLiteral("UpdatePackages"), arguments, UpdateInitiator::user, task);
    if (!installed)
        co_return std::unexpected(installed.error());
    co_return {};
}

} // namespace nimbrel

#include "UpdaterPackageKit.moc"
