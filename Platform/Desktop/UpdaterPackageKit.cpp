/*
 * Drives PackageKit over D-Bus through coroutines, one transaction per step. A check goes through
 * run() up to three times, in the order Resolve, RefreshCache, GetUpdates, while an installation
 * goes through it once with UpdatePackages. run() has a transaction created, connects a
 * Transaction object to its signals, starts the method and waits for an exit code or the timeout;
 * the packages collected meanwhile become its result. Failures come back as UpdaterError values
 * inside std::expected. The updater may be destroyed while a coroutine is suspended, so a QPointer
 * or a failed result stops the coroutine before it touches members again.
 */
#include "Platform/Desktop/UpdaterPackageKit.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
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

// D-Bus lets an error carry a name without a message, so the name stands in when the text is
// empty.
UpdaterError errorOf(const QDBusMessage& reply) {
    return UpdaterError{reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()};
}

} // namespace

// One PackageKit transaction's signals, heard only from PackageKit's own connection.
class UpdaterPackageKit::Transaction final : public QObject {
    Q_OBJECT

public:
    std::vector<Package> packages;
    QString error;
    // Empty until Finished arrives, which is how run() tells a timeout from a transaction that
    // ended, whatever its code.
    std::optional<uint> exit;

public Q_SLOTS:
    void package(uint, const QString& packageID, const QString& summary) {
        packages.push_back({packageID, summary});
    }
    // The first error is kept; later ones do not overwrite it.
    void errorCode(uint, const QString& details) {
        if (error.isEmpty())
            error = details;
    }
    // The code is stored before ended() is emitted, so a coroutine resumed by the signal already
    // finds it. A repeated Finished changes nothing.
    void finished(uint exitCode, uint) {
        if (exit)
            return;
        exit = exitCode;
        Q_EMIT ended();
    }

Q_SIGNALS:
    void ended();
};

UpdaterPackageKit::UpdaterPackageKit(BusConnector connect, QString packageName,
                                     std::chrono::milliseconds transactionTimeout, QObject* parent)
    : QObject(parent), m_connect(std::move(connect)), m_packageName(std::move(packageName)),
      m_transactionTimeout(transactionTimeout) {}

// The lambda keeps its own copy of the connection handle, so both constructors end in the same
// lazy path through bus().
UpdaterPackageKit::UpdaterPackageKit(QDBusConnection bus, QString packageName,
                                     std::chrono::milliseconds transactionTimeout, QObject* parent)
    : UpdaterPackageKit([bus] { return bus; }, std::move(packageName), transactionTimeout, parent) {
}

// Const callers may be the first to need the bus, hence the mutable optional. The connector runs
// once, and the reference stays valid as long as this object.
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

// "nimbrel;2.1;amd64;stable" gives "nimbrel"; an identifier without semicolons is returned whole.
QString UpdaterPackageKit::packageNameOf(const QString& packageID) {
    return packageID.section(QLatin1Char(';'), 0, 0);
}

// The same identifier gives "2.1"; without a second field the result is empty, which
// checkForUpdate() takes as not installed.
QString UpdaterPackageKit::versionOf(const QString& packageID) {
    return packageID.section(QLatin1Char(';'), 1, 1);
}

// The Transaction object lives in the coroutine frame, so its signal connections end with the
// coroutine on every return path.
QCoro::Task<std::expected<std::vector<UpdaterPackageKit::Package>, UpdaterError>>
UpdaterPackageKit::run(QString method, QVariantList arguments) {
    const QPointer<UpdaterPackageKit> self(this);
    if (!bus().isConnected())
        co_return std::unexpected(UpdaterError{localized("There is no system bus.")});
    QDBusMessage create = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                         QStringLiteral("CreateTransaction"));
    const QDBusMessage created = co_await bus().asyncCall(create);
    // Tested before anything else after the wait, because bus() reads a member. The error is
    // blank.
    if (!self)
        co_return std::unexpected(UpdaterError{});
    if (created.type() == QDBusMessage::ErrorMessage)
        co_return std::unexpected(errorOf(created));
    // The shape is checked before at(0) is read as a path, so an empty or differently typed answer
    // becomes an error.
    if (created.arguments().size() != 1 || !created.arguments().at(0).canConvert<QDBusObjectPath>())
        co_return std::unexpected(
            UpdaterError{localized("The package manager gave an answer that makes no sense.")});
    const QString path = created.arguments().at(0).value<QDBusObjectPath>().path();

    // Subscribed before the transaction starts, and by PackageKit's name, so that no signal is
    // missed and no other sender is heard.
    auto transaction = std::make_unique<Transaction>();
    const auto subscribe = [&](const char* name, const char* slot) {
        return bus().connect(serviceName, path, transactionInterface, QLatin1String(name),
                             transaction.get(), slot);
    };
    const bool subscribed = subscribe("Package", SLOT(package(uint, QString, QString))) &&
                            subscribe("ErrorCode", SLOT(errorCode(uint, QString))) &&
                            subscribe("Finished", SLOT(finished(uint, uint)));
    if (!subscribed)
        co_return std::unexpected(UpdaterError{bus().lastError().message()});

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, path, transactionInterface, method);
    call.setArguments(arguments);
    // Installing may ask the user for a password.
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage started = co_await bus().asyncCall(call);
    if (!self)
        co_return std::unexpected(UpdaterError{});
    if (started.type() == QDBusMessage::ErrorMessage)
        co_return std::unexpected(errorOf(started));
    // Finished can arrive while the reply to the call is still awaited. ended() has then already
    // been emitted, and waiting for it now would last until the timeout.
    if (!transaction->exit)
        co_await qCoro(transaction.get(), &Transaction::ended, m_transactionTimeout);
    if (!self)
        co_return std::unexpected(UpdaterError{});
    if (!transaction->exit)
        co_return std::unexpected(
            UpdaterError{localized("The package manager did not finish in time.")});
    // The text from ErrorCode is preferred; the generic sentence serves when none came.
    if (*transaction->exit != successExit) {
        co_return std::unexpected(
            UpdaterError{transaction->error.isEmpty()
                             ? localized("The package manager could not finish the task.")
                             : transaction->error});
    }
    co_return std::move(transaction->packages);
}

QCoro::Task<std::expected<UpdateCheckResult, UpdaterError>> UpdaterPackageKit::checkForUpdate() {
    const QPointer<UpdaterPackageKit> self(this);
    // Arguments are built before each co_await: GCC 12 mishandles brace-initialised temporaries
    // that live across one.
    QVariantList resolveArguments;
    // The filter must travel as a 64-bit unsigned value, the type of the constant, and the names
    // as one string list argument, even for a single name.
    resolveArguments << QVariant::fromValue(installedFilter) << QStringList(m_packageName);
    const auto installed = co_await run(QStringLiteral("Resolve"), resolveArguments);
    if (!installed)
        co_return std::unexpected(installed.error());
    QString installedVersion;
    // Names are compared exactly, and if several entries match, the last one's version is kept.
    for (const Package& package : *installed) {
        if (packageNameOf(package.packageID) == m_packageName)
            installedVersion = versionOf(package.packageID);
    }
    if (installedVersion.isEmpty())
        co_return UpdateCheckResult{UpdateCheckResult::Kind::notInstalledAsPackage, QString(),
                                    std::nullopt};

    // Fresh lists first; a refresh that fails (offline, say) still leaves the old lists.
    QVariantList refreshArguments;
    // RefreshCache's force argument: false lets PackageKit keep lists it still considers current.
    refreshArguments << false;
    const auto refreshed = co_await self->run(QStringLiteral("RefreshCache"), refreshArguments);
    // A failed refresh does not end the check, so a destroyed updater must be told apart here.
    // After the other two runs, returning on any error covers that case too.
    if (!self)
        co_return std::unexpected(UpdaterError{});
    if (!refreshed)
        appLog().error(QStringLiteral("Refreshing the package lists failed: %1")
                           .arg(refreshed.error().localizedDescription));

    QVariantList updatesArguments;
    updatesArguments << QVariant::fromValue(noFilter);
    const auto updates = co_await self->run(QStringLiteral("GetUpdates"), updatesArguments);
    if (!updates)
        co_return std::unexpected(updates.error());
    // The list covers the whole system; the first entry with this package's name decides, and its
    // full identifier is kept for installUpdate().
    for (const Package& package : *updates) {
        if (packageNameOf(package.packageID) == m_packageName) {
            UpdateCheckResult result;
            result.kind = UpdateCheckResult::Kind::updateAvailable;
            result.installedVersion = installedVersion;
            result.update = AvailableUpdate{package.packageID, versionOf(package.packageID)};
            co_return result;
        }
    }
    // The kind is left at its default, upToDate.
    UpdateCheckResult upToDate;
    upToDate.installedVersion = installedVersion;
    co_return upToDate;
}

QCoro::Task<std::expected<void, UpdaterError>>
UpdaterPackageKit::installUpdate(AvailableUpdate update) {
    // Nothing but the application's own package goes to the package manager.
    if (packageNameOf(update.packageID) != m_packageName)
        co_return std::unexpected(UpdaterError{localized("That is not an update of Nimbrel.")});
    QVariantList arguments;
    // The full identifier pins the version that was offered, not just the package name.
    arguments << QVariant::fromValue(onlyTrustedFlag) << QStringList(update.packageID);
    const auto installed = co_await run(QStringLiteral("UpdatePackages"), arguments);
    if (!installed)
        co_return std::unexpected(installed.error());
    // The packages that run() collected are dropped; success alone is reported.
    co_return {};
}

} // namespace nimbrel

#include "UpdaterPackageKit.moc"
