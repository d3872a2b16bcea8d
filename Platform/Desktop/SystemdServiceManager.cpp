#include "Platform/Desktop/SystemdServiceManager.h"

#include "Platform/Desktop/StandaloneServiceManager.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroDBus>

namespace nimbrel {

namespace {

// Requests that may wait for the user answering an approval prompt.
constexpr int approvalTimeoutMs = 5 * 60 * 1000;
// Status reads: systemd answers them from memory.
constexpr int statusTimeoutMs = 2000;

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

QString localizedText(const char* text) {
    return QCoreApplication::translate("Nimbrel", text);
}

// Method arguments, built outside the coroutines' await expressions (GCC 12 cannot keep the
// temporary arrays of braced lists across a suspension).
QVariantList arguments(const QVariant& first, const QVariant& second = {},
                       const QVariant& third = {}) {
    QVariantList list{first};
    if (second.isValid())
        list.append(second);
    if (third.isValid())
        list.append(third);
    return list;
}

} // namespace

QStringList SystemdServiceManager::defaultConfigurationFolders() {
    return {QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system")};
}

SystemdServiceManager::SystemdServiceManager(QDBusConnection bus, QString socketUnitPath,
                                             QString serviceUnitPath, XdgAutostart loginItem,
                                             QString helperSocketPath,
                                             QStringList configurationFolders, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_socketUnitPath(std::move(socketUnitPath)),
      m_serviceUnitPath(std::move(serviceUnitPath)), m_loginItem(std::move(loginItem)),
      m_helperSocketPath(std::move(helperSocketPath)),
      m_configurationFolders(std::move(configurationFolders)) {
    m_daemonStatus = statusFromEnablementLinks();
}

ServiceStatus SystemdServiceManager::statusFromEnablementLinks() const {
    // The socket unit is wanted by sockets.target; enabling it links it from there.
    for (const QString& folder : m_configurationFolders) {
        const QFileInfo link(folder + QStringLiteral("/sockets.target.wants/") + socketUnitName());
        if (link.isSymLink() || link.exists())
            return ServiceStatus::enabled;
    }
    return installationContainsDaemon() ? ServiceStatus::notRegistered : ServiceStatus::notFound;
}

void SystemdServiceManager::setDaemonStatus(ServiceStatus status, bool registering) {
    const ServiceStatus before = daemonStatus();
    m_daemonStatus = status;
    m_registering = registering;
    if (daemonStatus() != before)
        notifyDaemonStatusChanged();
}

bool SystemdServiceManager::helperRunsByHand() const {
    return !m_helperSocketPath.isEmpty() &&
           StandaloneServiceManager::rootPeerListens(m_helperSocketPath);
}

bool SystemdServiceManager::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(serviceName).value();
}

QString SystemdServiceManager::socketUnitName() const {
    return QFileInfo(m_socketUnitPath).fileName();
}

QString SystemdServiceManager::serviceUnitName() const {
    return QFileInfo(m_serviceUnitPath).fileName();
}

QDBusMessage SystemdServiceManager::managerCall(const QString& method,
                                                const QVariantList& arguments,
                                                ApprovalPrompt prompt) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(serviceName, objectPath, managerInterface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(prompt == ApprovalPrompt::allowed);
    return message;
}

ServiceStatus SystemdServiceManager::daemonStatus() {
    return m_registering ? ServiceStatus::requiresApproval : m_daemonStatus;
}

QCoro::Task<> SystemdServiceManager::updateDaemonStatus() {
    const QPointer<SystemdServiceManager> self(this);
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    if (self && status)
        setDaemonStatus(*status, m_registering);
}

QCoro::Task<std::optional<ServiceStatus>> SystemdServiceManager::readDaemonStatus() {
    const QPointer<SystemdServiceManager> self(this);
    const QDBusPendingCall pending =
        m_bus.asyncCall(managerCall(QStringLiteral("GetUnitFileState"), arguments(socketUnitName()),
                                    ApprovalPrompt::notAllowed),
                        statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return std::nullopt;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // No answer says nothing about the unit: the last known status stands.
        switch (QDBusError(reply).type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::ServiceUnknown:
        case QDBusError::Disconnected:
        case QDBusError::NoServer:
            co_return std::nullopt;
        default:
            break;
        }
    }
    const QString state = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? reply.arguments().constFirst().toString()
                              : QString();
    ServiceStatus status = state.isEmpty() ? ServiceStatus::notFound : ServiceStatus::notRegistered;
    if (state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime") ||
        helperRunsByHand())
        status = ServiceStatus::enabled;
    co_return status;
}

bool SystemdServiceManager::installationContainsDaemon() const {
    return QFileInfo::exists(m_socketUnitPath);
}

QCoro::Task<std::optional<ServiceError>>
SystemdServiceManager::call(QString method, QVariantList arguments, ApprovalPrompt prompt) {
    const QDBusPendingCall pending =
        m_bus.asyncCall(managerCall(method, arguments, prompt),
                        prompt == ApprovalPrompt::allowed ? approvalTimeoutMs : -1);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return ServiceError{reply.errorMessage().isEmpty() ? reply.errorName()
                                                              : reply.errorMessage()};
    co_return std::nullopt;
}

ServiceResult SystemdServiceManager::registerDaemon(ApprovalPrompt prompt) {
    if (!m_bus.isConnected())
        return std::unexpected(ServiceError{localizedText("The system bus is not available.")});
    if (!installationContainsDaemon())
        return std::unexpected(ServiceError{
            localizedText("The helper's service is missing from this installation (%1).")
                .arg(m_socketUnitPath)});
    if (!m_registering && !helperRunsByHand())
        runRegistration(prompt);
    return {};
}

QCoro::Task<> SystemdServiceManager::runRegistration(ApprovalPrompt prompt) {
    const QPointer<SystemdServiceManager> self(this);
    setDaemonStatus(m_daemonStatus, true);
    const QVariantList link =
        arguments(QStringList{m_socketUnitPath, m_serviceUnitPath}, false, true);
    const QVariantList enable = arguments(QStringList{socketUnitName()}, false, true);
    const QVariantList start = arguments(socketUnitName(), QStringLiteral("replace"));
    std::optional<ServiceError> error =
        co_await call(QStringLiteral("LinkUnitFiles"), link, prompt);
    if (self && !error)
        error = co_await self->call(QStringLiteral("EnableUnitFiles"), enable, prompt);
    if (self && !error)
        error = co_await self->call(QStringLiteral("Reload"), QVariantList(), prompt);
    if (self && !error)
        error = co_await self->call(QStringLiteral("StartUnit"), start, prompt);
    if (!self)
        co_return;
    if (error)
        appLog().error(QStringLiteral("Registering the helper with systemd failed: %1")
                           .arg(error->localizedDescription));
    // What the registration left is systemd's to say.
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    if (!self)
        co_return;
    setDaemonStatus(status.value_or(m_daemonStatus), false);
    Q_EMIT registrationEnded(error ? error->localizedDescription : QString());
}

QCoro::Task<ServiceResult> SystemdServiceManager::unregisterDaemon(ApprovalPrompt prompt) {
    const QPointer<SystemdServiceManager> self(this);
    if (!m_bus.isConnected())
        co_return std::unexpected(ServiceError{localizedText("The system bus is not available.")});
    const QVariantList stopSocket = arguments(socketUnitName(), QStringLiteral("replace"));
    const QVariantList stopService = arguments(serviceUnitName(), QStringLiteral("replace"));
    const QVariantList disable = arguments(QStringList{socketUnitName(), serviceUnitName()}, false);
    // Stopping a unit that is not loaded fails harmlessly; what counts is the disabling.
    co_await call(QStringLiteral("StopUnit"), stopSocket, prompt);
    if (!self)
        co_return std::unexpected(ServiceError{localizedText("The application is quitting.")});
    co_await self->call(QStringLiteral("StopUnit"), stopService, prompt);
    if (!self)
        co_return std::unexpected(ServiceError{localizedText("The application is quitting.")});
    std::optional<ServiceError> error =
        co_await self->call(QStringLiteral("DisableUnitFiles"), disable, prompt);
    if (self && !error)
        error = co_await self->call(QStringLiteral("Reload"), QVariantList(), prompt);
    if (error)
        co_return std::unexpected(*error);
    co_return ServiceResult{};
}

} // namespace nimbrel
