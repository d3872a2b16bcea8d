/*
 * Registers and unregisters a socket-activated helper through systemd's D-Bus interface, or
 * through pkexec and systemctl when an administrator may be asked, and keeps its last known
 * status. registerDaemon() reads the unit file's state, looks for a helper started by hand, takes
 * one of the two routes and reads the status again. The object may be destroyed while a coroutine
 * is suspended, so after an await its members may be used only once a QPointer taken beforehand
 * has been checked.
 */
#include "Platform/Desktop/SystemdServiceManager.h"

#include "Platform/Desktop/PolkitAuthorization.h"
#include "Platform/Desktop/StandaloneServiceManager.h"
#include "Platform/ProcessEnd.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <QCoro/QCoroDBus>

namespace nimbrel {

namespace {

// Requests that may wait for the user answering an approval prompt.
constexpr int approvalTimeoutMs = 5 * 60 * 1000;
// What pkexec puts before its reason for not running the command.
constexpr QLatin1StringView pkexecRefusal("Error executing command as another user: ");
// Status reads: systemd answers them from memory.
constexpr int statusTimeoutMs = 2000;

QString localizedText(const char* text) {
    return QCoreApplication::translate("Nimbrel", text);
}

// Method arguments, built outside the coroutines' await expressions (GCC 12 cannot keep the
// temporary arrays of braced lists across a suspension).
QVariantList arguments(const QVariant& first, const QVariant& second = {},
                       const QVariant& third = {}) {
    // An invalid QVariant means an absent argument, while false is valid and passed on: (names,
    // false) gives two arguments.
    QVariantList list{first};
    if (second.isValid())
        list.append(second);
    if (third.isValid())
        list.append(third);
    return list;
}

// Whether `reply` is no answer at all: the question tells nothing about the unit.
bool isNoAnswer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage)
        return reply.type() != QDBusMessage::ReplyMessage;
    // These errors mean that systemd was not reached or did not reply. Other errors count as its
    // answer: unitFileState() takes them for an unknown unit, systemdListens() for one that is not
    // loaded.
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return true;
    default:
        return false;
    }
}

// A sentence: the text with a full stop at its end.
QString sentence(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text.append(QLatin1Char('.'));
    return text;
}

// Why pkexec or the command it ran failed, from what they wrote to standard error: pkexec's
// reason when pkexec refused (exit status 126 or 127), else the command's last line (systemctl
// reports the links it made before a failure).
QString failureReason(const QByteArray& standardError, int exitCode) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    if (lines.isEmpty())
        return localizedText("The registration ended with status %1.").arg(exitCode);
    // With status 127, "Error executing command as another user: Not authorized" followed by
    // further lines gives "Not authorized."; with status 1 the last line is taken instead.
    if (exitCode == 126 || exitCode == 127) {
        QString first = lines.constFirst();
        if (first.startsWith(pkexecRefusal))
            first.remove(0, pkexecRefusal.size());
        return sentence(first);
    }
    return sentence(lines.constLast());
}

} // namespace

QStringList SystemdServiceManager::defaultConfigurationFolders() {
    return {QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system")};
}

SystemdServiceManager::SystemdServiceManager(QDBusConnection bus, Installation installation,
                                             XdgAutostart loginItem, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_installation(std::move(installation)),
      m_loginItem(std::move(loginItem)) {
    // polkitWillAsk() sends and reads these structures, which QtDBus can do only once their types
    // are registered.
    registerPolkitTypes();
    // Reads the file system alone, so daemonStatus() has a value before systemd has answered
    // anything.
    m_daemonStatus = statusFromEnablementLinks();
}

ServiceStatus SystemdServiceManager::statusFromEnablementLinks() const {
    // The socket unit is wanted by sockets.target; enabling it links it from there.
    for (const QString& folder : m_installation.configurationFolders) {
        const QFileInfo link(folder + QStringLiteral("/sockets.target.wants/") + socketUnitName());
        // exists() follows the link and is false when its target is gone; isSymLink() still counts
        // such a link.
        if (link.isSymLink() || link.exists())
            return ServiceStatus::enabled;
    }
    return installationContainsDaemon() ? ServiceStatus::notRegistered : ServiceStatus::notFound;
}

// Compares what daemonStatus() gives, not the stored fields, since the approval flag hides the
// stored status. A change from notRegistered to enabled under a set flag notifies nobody; setting
// the flag on an unchanged notRegistered does.
void SystemdServiceManager::setDaemonStatus(ServiceStatus status, bool askingForApproval) {
    const ServiceStatus before = daemonStatus();
    m_daemonStatus = status;
    m_askingForApproval = askingForApproval;
    if (daemonStatus() != before)
        notifyDaemonStatusChanged();
}

// The query waits for the bus daemon's reply, and a failed reply reads as false.
bool SystemdServiceManager::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(serviceName).value();
}

QString SystemdServiceManager::socketUnitName() const {
    return QFileInfo(m_installation.socketUnitPath).fileName();
}

QString SystemdServiceManager::serviceUnitName() const {
    return QFileInfo(m_installation.serviceUnitPath).fileName();
}

// The program comes first because pkexec gets this list as its arguments and polkitWillAsk() takes
// the first entry as the program. Given paths instead of a name, systemctl links the files in
// before enabling them.
QStringList SystemdServiceManager::registrationCommand(bool unitIsKnown) const {
    QStringList command{m_installation.systemctlPath, QStringLiteral("enable"),
                        QStringLiteral("--now")};
    if (unitIsKnown)
        command.append(socketUnitName());
    else
        command.append({m_installation.socketUnitPath, m_installation.serviceUnitPath});
    return command;
}

QDBusMessage SystemdServiceManager::managerCall(const QString& method,
                                                const QVariantList& arguments,
                                                ApprovalPrompt prompt) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(serviceName, objectPath, managerInterface, method);
    message.setArguments(arguments);
    // Without this flag polkit refuses where it would otherwise ask the user, and the call comes
    // back as an error.
    message.setInteractiveAuthorizationAllowed(prompt == ApprovalPrompt::allowed);
    return message;
}

ServiceStatus SystemdServiceManager::daemonStatus() {
    return m_askingForApproval ? ServiceStatus::requiresApproval : m_daemonStatus;
}

QCoro::Task<> SystemdServiceManager::updateDaemonStatus() {
    const QPointer<SystemdServiceManager> self(this);
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    // No answer keeps the last status. Passing the flag on as it stands now keeps a refresh during
    // an approval prompt reading as requiresApproval.
    if (self && status)
        setDaemonStatus(*status, m_askingForApproval);
}

// Gives nullopt when systemd did not answer, an empty string when it answered with an error, else
// its word for the state, such as "disabled". registerDaemon() relies on the difference: an empty
// string makes it link the unit files, nullopt makes it give up.
QCoro::Task<std::optional<QString>> SystemdServiceManager::unitFileState() {
    const QPointer<SystemdServiceManager> self(this);
    const QDBusPendingCall pending =
        m_bus.asyncCall(managerCall(QStringLiteral("GetUnitFileState"), arguments(socketUnitName()),
                                    ApprovalPrompt::notAllowed),
                        statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self || isNoAnswer(reply))
        co_return std::nullopt;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        co_return reply.arguments().constFirst().toString();
    // systemd answered that it has no such unit file.
    co_return QString();
}

// Takes two calls: GetUnit turns the name into the unit's object path, then ActiveState is read
// from that object.
QCoro::Task<std::optional<bool>> SystemdServiceManager::systemdListens() {
    const QPointer<SystemdServiceManager> self(this);
    const QDBusPendingCall unit =
        m_bus.asyncCall(managerCall(QStringLiteral("GetUnit"), arguments(socketUnitName()),
                                    ApprovalPrompt::notAllowed),
                        statusTimeoutMs);
    const QDBusMessage unitReply = co_await unit;
    if (!self || isNoAnswer(unitReply))
        co_return std::nullopt;
    // A unit that is not loaded listens nowhere.
    if (unitReply.type() != QDBusMessage::ReplyMessage || unitReply.arguments().isEmpty())
        co_return false;
    const QString path = unitReply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        co_return false;
    QDBusMessage question = QDBusMessage::createMethodCall(
        serviceName, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    question.setArguments(arguments(unitInterface, QStringLiteral("ActiveState")));
    question.setInteractiveAuthorizationAllowed(false);
    const QDBusPendingCall state = m_bus.asyncCall(question, statusTimeoutMs);
    const QDBusMessage stateReply = co_await state;
    // Unlike above, an error of any kind leaves the question open here: the unit was loaded a
    // moment ago.
    if (!self || stateReply.type() != QDBusMessage::ReplyMessage ||
        stateReply.arguments().isEmpty())
        co_return std::nullopt;
    const QString activeState =
        stateReply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    // States in between, such as "activating", count as listening, which keeps helperRunsByHand()
    // from connecting.
    co_return activeState != QLatin1String("inactive") && activeState != QLatin1String("failed");
}

QCoro::Task<bool> SystemdServiceManager::helperRunsByHand() {
    if (m_installation.helperSocketPath.isEmpty())
        co_return false;
    const QPointer<SystemdServiceManager> self(this);
    const std::optional<bool> listens = co_await systemdListens();
    // While systemd listens (or might), a connection would start the helper.
    if (!self || !listens || *listens)
        co_return false;
    co_return StandaloneServiceManager::rootPeerListens(m_installation.helperSocketPath);
}

// An enabled unit file decides at once, before the helper's socket is probed. Otherwise a helper
// started by hand gives enabled; without one, "disabled" gives notRegistered and an empty state
// notFound.
QCoro::Task<std::optional<ServiceStatus>> SystemdServiceManager::readDaemonStatus() {
    const QPointer<SystemdServiceManager> self(this);
    const std::optional<QString> state = co_await unitFileState();
    if (!self || !state)
        co_return std::nullopt;
    if (*state == QLatin1String("enabled") || *state == QLatin1String("enabled-runtime"))
        co_return ServiceStatus::enabled;
    const bool byHand = co_await helperRunsByHand();
    if (!self)
        co_return std::nullopt;
    if (byHand)
        co_return ServiceStatus::enabled;
    co_return state->isEmpty() ? ServiceStatus::notFound : ServiceStatus::notRegistered;
}

bool SystemdServiceManager::installationContainsDaemon() const {
    return QFileInfo::exists(m_installation.socketUnitPath);
}

// Here nullopt means success, unlike in the status reads. The parameters are taken by value so
// that they outlive the suspension. Members are used only before the await, so the check of a
// QPointer is left to the callers.
QCoro::Task<std::optional<ServiceError>>
SystemdServiceManager::call(QString method, QVariantList arguments, ApprovalPrompt prompt) {
    // -1 keeps the bus library's default timeout. A call that may prompt gets 300,000 ms, as its
    // reply waits for the user.
    const QDBusPendingCall pending =
        m_bus.asyncCall(managerCall(method, arguments, prompt),
                        prompt == ApprovalPrompt::allowed ? approvalTimeoutMs : -1);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return ServiceError{reply.errorMessage().isEmpty() ? reply.errorName()
                                                              : reply.errorMessage()};
    co_return std::nullopt;
}

QCoro::Task<ServiceResult> SystemdServiceManager::registerDaemon(ApprovalPrompt prompt) {
    const QPointer<SystemdServiceManager> self(this);
    const ServiceError quitting{localizedText("The application is quitting.")};
    if (!m_bus.isConnected())
        co_return std::unexpected(ServiceError{localizedText("The system bus is not available.")});
    if (!installationContainsDaemon())
        co_return std::unexpected(ServiceError{
            localizedText("The helper's service is missing from this installation (%1).")
                .arg(m_installation.socketUnitPath)});
    if (m_registering)
        co_return std::unexpected(
            ServiceError{localizedText("The helper is already being registered.")});
    // Set before the first await, because a second call can arrive while this one is suspended and
    // must find it. Each return from here on either comes after the reset below or finds the
    // object gone.
    m_registering = true;

    ServiceResult result;
    const std::optional<QString> state = co_await unitFileState();
    if (!self)
        co_return std::unexpected(quitting);
    if (!state) {
        result = std::unexpected(ServiceError{localizedText("systemd did not answer.")});
    } else {
        const bool byHand = co_await helperRunsByHand();
        if (!self)
            co_return std::unexpected(quitting);
        // A helper started by hand serves already: nothing to register.
        if (!byHand) {
            const bool unitIsKnown = !state->isEmpty();
            if (prompt == ApprovalPrompt::allowed)
                result = co_await registerWithApproval(unitIsKnown);
            else
                result = co_await registerWithoutAsking(unitIsKnown);
            if (!self)
                co_return std::unexpected(quitting);
        }
    }
    // What the registration left is systemd's to say.
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    if (!self)
        co_return std::unexpected(quitting);
    // Reset before setDaemonStatus(), so that an observer it notifies can already register again.
    // The false passed there ends the requiresApproval reading after success and failure alike;
    // without an answer the former status stays.
    m_registering = false;
    setDaemonStatus(status.value_or(m_daemonStatus), false);
    co_return result;
}

QCoro::Task<bool> SystemdServiceManager::polkitWillAsk(QStringList command) {
    const QPointer<SystemdServiceManager> self(this);
    // The question pkexec will put, for this process (pkexec's parent), without asking anyone.
    QDBusMessage question = QDBusMessage::createMethodCall(
        polkitService, polkitPath, polkitInterface, QStringLiteral("CheckAuthorization"));
    const PolkitSubject subject{QStringLiteral("system-bus-name"),
                                {{QStringLiteral("name"), m_bus.baseService()}}};
    const QMap<QString, QString> details{
        {QStringLiteral("program"), command.constFirst()},
        {QStringLiteral("command_line"), command.join(QLatin1Char(' '))}};
    question.setArguments({QVariant::fromValue(subject), polkitExecAction,
                           QVariant::fromValue(details), QVariant::fromValue(0u), QString()});
    const QDBusPendingCall pending = m_bus.asyncCall(question, statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // Without a usable answer a prompt is assumed, so that the daemon does not read as idle while
    // a dialog may be open.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return true;
    const auto result = qdbus_cast<PolkitAuthorizationResult>(
        reply.arguments().constFirst().value<QDBusArgument>());
    // Already authorized (true, false) and refused outright (false, false) both give false, as
    // neither leads to a dialog; (false, true) gives true.
    co_return !result.isAuthorized && result.isChallenge;
}

QCoro::Task<ServiceResult> SystemdServiceManager::registerWithApproval(bool unitIsKnown) {
    const QPointer<SystemdServiceManager> self(this);
    const QStringList command = registrationCommand(unitIsKnown);
    const bool asks = co_await polkitWillAsk(command);
    if (!self)
        co_return std::unexpected(ServiceError{localizedText("The application is quitting.")});
    // Until the registration ends and the state is read again.
    if (asks)
        setDaemonStatus(m_daemonStatus, true);

    // Lives in the coroutine's frame, so the timer's references stay valid across the await. Being
    // the timer's context, it also cancels the timer when the coroutine ends.
    QProcess process;
    // pkexec makes the command's environment itself; its own messages are read in English.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProgram(m_installation.pkexecPath);
    process.setArguments(command);
    // Nobody answering for minutes: the dialog goes away with pkexec.
    bool timedOut = false;
    QTimer::singleShot(approvalTimeoutMs, &process, [&process, &timedOut] {
        timedOut = true;
        process.kill();
    });
    process.start(QIODevice::ReadOnly);
    co_await ProcessEnd(process);
    // Checked before the exit status, because a process that never started still reports a normal
    // exit with code 0 and would pass for success.
    if (process.error() == QProcess::FailedToStart)
        co_return std::unexpected(ServiceError{
            localizedText("Nimbrel asks for an administrator’s approval through pkexec, which "
                          "could not be started (%1).")
                .arg(m_installation.pkexecPath)});
    // A killed process reads as crashed, so the flag tells a timeout from other failures.
    if (timedOut)
        co_return std::unexpected(
            ServiceError{localizedText("No administrator’s approval came within 5 minutes.")});
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return ServiceResult{};
    co_return std::unexpected(
        ServiceError{failureReason(process.readAllStandardError(), process.exitCode())});
}

// Does over the bus what the other route leaves to systemctl. The first error ends the sequence
// and is the result. If the object goes in between, the remaining steps are skipped and
// registerDaemon() reports that the application is quitting.
QCoro::Task<ServiceResult> SystemdServiceManager::registerWithoutAsking(bool unitIsKnown) {
    const QPointer<SystemdServiceManager> self(this);
    // The flags are runtime and force: false makes the links outlast a reboot, true replaces
    // conflicting ones.
    const QVariantList link = arguments(
        QStringList{m_installation.socketUnitPath, m_installation.serviceUnitPath}, false, true);
    const QVariantList enable = arguments(QStringList{socketUnitName()}, false, true);
    const QVariantList start = arguments(socketUnitName(), QStringLiteral("replace"));
    const ApprovalPrompt never = ApprovalPrompt::notAllowed;
    std::optional<ServiceError> error;
    // Units outside systemd's folders are linked in first.
    if (!unitIsKnown)
        error = co_await call(QStringLiteral("LinkUnitFiles"), link, never);
    if (self && !error)
        error = co_await self->call(QStringLiteral("EnableUnitFiles"), enable, never);
    // systemctl reloads the manager by itself after enabling; over the bus this is a call of its
    // own, made before the start so that systemd sees the new links.
    if (self && !error)
        error = co_await self->call(QStringLiteral("Reload"), QVariantList(), never);
    if (self && !error)
        error = co_await self->call(QStringLiteral("StartUnit"), start, never);
    if (error)
        co_return std::unexpected(*error);
    co_return ServiceResult{};
}

QCoro::Task<ServiceResult> SystemdServiceManager::unregisterDaemon(ApprovalPrompt prompt) {
    const QPointer<SystemdServiceManager> self(this);
    if (!m_bus.isConnected())
        co_return std::unexpected(ServiceError{localizedText("The system bus is not available.")});
    // The socket is stopped before the service, since a connection to a socket still listening
    // would start the service again.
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
    // Disabling also removes the links that brought in unit files from outside systemd's folders,
    // so a later registration may find the unit unknown and link it again.
    std::optional<ServiceError> error =
        co_await self->call(QStringLiteral("DisableUnitFiles"), disable, prompt);
    if (self && !error)
        error = co_await self->call(QStringLiteral("Reload"), QVariantList(), prompt);
    if (error)
        co_return std::unexpected(*error);
    co_return ServiceResult{};
}

} // namespace nimbrel
