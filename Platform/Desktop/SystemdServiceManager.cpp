#include "Platform/Desktop/SystemdServiceManager.h"

#include "Platform/Desktop/StandaloneServiceManager.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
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

SystemdServiceManager::SystemdServiceManager(QDBusConnection bus, QString socketUnitPath,
                                             QString serviceUnitPath, XdgAutostart loginItem,
                                             QString helperSocketPath, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_socketUnitPath(std::move(socketUnitPath)),
      m_serviceUnitPath(std::move(serviceUnitPath)), m_loginItem(std::move(loginItem)),
      m_helperSocketPath(std::move(helperSocketPath)) {}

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
    if (m_registering)
        return ServiceStatus::requiresApproval;
    const QDBusMessage reply =
        m_bus.call(managerCall(QStringLiteral("GetUnitFileState"), {socketUnitName()},
                               ApprovalPrompt::notAllowed),
                   QDBus::Block, statusTimeoutMs);
    const QString state = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? reply.arguments().constFirst().toString()
                              : QString();
    if (state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime"))
        return ServiceStatus::enabled;
    if (helperRunsByHand())
        return ServiceStatus::enabled;
    return state.isEmpty() ? ServiceStatus::notFound : ServiceStatus::notRegistered;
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
    m_registering = true;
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
    m_registering = false;
    if (error)
        appLog().error(QStringLiteral("Registering the helper with systemd failed: %1")
                           .arg(error->localizedDescription));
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
