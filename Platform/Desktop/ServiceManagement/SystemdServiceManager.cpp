/*
 * Registers, unregisters and restarts the helper's units through systemd's D-Bus manager, with
 * pkexec running systemctl when a registration may ask the user. The requests are coroutines that
 * can outlive the manager, so they hold a QPointer to it and check that after an await before
 * touching members again. The status callers see is a cached value, seeded from links on disk and
 * then replaced by numbered answers from systemd, so that a late one cannot overwrite a newer one.
 * A restart also waits for systemd's JobRemoved signal, whose results are gathered in a shared
 * map.
 */
#include "Platform/Desktop/ServiceManagement/SystemdServiceManager.h"

#include "Platform/Desktop/ServiceManagement/PolkitAuthorization.h"
#include "Platform/Desktop/ServiceManagement/StandaloneServiceManager.h"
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

#include <QDeadlineTimer>

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>

namespace nimbrel {

namespace {

// Requests that may wait for the user answering an approval prompt.
constexpr int approvalTimeoutMs = 5 * 60 * 1000;
// What pkexec puts before its reason for not running the command.
constexpr QLatin1StringView pkexecRefusal("Error executing command as another user: ");
// Status reads: systemd answers them from memory.
constexpr int statusTimeoutMs = 2000;
// A restart: stopping a helper that does not answer its stop signal takes the service's stop
// time-out, then its start.
constexpr int jobTimeoutMs = 2 * 60 * 1000;

QString localizedText(const char* text) {
    return QCoreApplication::translate("Nimbrel", text);
}

// Method arguments, built outside the coroutines' await expressions (GCC 12 cannot keep the
// temporary arrays of braced lists across a suspension).
QVariantList arguments(const QVariant& first, const QVariant& second = {},
                       const QVariant& third = {}) {
    // Validity, not truth, decides what is appended: false is a valid QVariant and stays in the
    // list, while a left-out argument is an invalid one and is dropped. So a string list with
    // false gives two arguments, and with false and true three, which have to match the D-Bus
    // signature of the method called.
    QVariantList list{first};
    if (second.isValid())
        list.append(second);
    if (third.isValid())
        list.append(third);
    return list;
}

// Whether `reply` is no answer at all: the question tells nothing about the unit.
bool isNoAnswer(const QDBusMessage& reply) {
    // An error reply can still be an answer: systemd's error for an unknown unit falls to the
    // default case and gives false, so callers may conclude that the unit is absent. The errors
    // listed below come from the bus or the connection. A message that is neither an error nor a
    // reply counts as no answer too.
    if (reply.type() != QDBusMessage::ErrorMessage)
        return reply.type() != QDBusMessage::ReplyMessage;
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
    // Blank lines are dropped first, so that the first and last entries are real text. With
    // nothing left, the exit status is all there is to report.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    if (lines.isEmpty())
        return localizedText("The registration ended with status %1.").arg(exitCode);
    // With status 127 and the line "Error executing command as another user: Not authorized", the
    // prefix is cut off and the user reads "Not authorized."; with status 1 the prefix is not
    // looked for and the last line is taken.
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
    // The polkit structures must be known to Qt's D-Bus type system before polkitWillAsk() and
    // polkitAllowsRestartWithoutAsking() send or read them.
    registerPolkitTypes();
    // A first value from the disk alone, so that daemonStatus() has something to return before
    // systemd has answered.
    m_daemonStatus = statusFromEnablementLinks();
}

ServiceStatus SystemdServiceManager::statusFromEnablementLinks() const {
    // The socket unit is wanted by sockets.target; enabling it links it from there.
    for (const QString& folder : m_installation.configurationFolders) {
        const QFileInfo link(folder + QStringLiteral("/sockets.target.wants/") + socketUnitName());
        // QFileInfo::exists() follows a link and is false when the target is gone, so isSymLink()
        // is asked as well: a dangling link still counts as enabled.
        if (link.isSymLink() || link.exists())
            return ServiceStatus::enabled;
    }
    return installationContainsDaemon() ? ServiceStatus::notRegistered : ServiceStatus::notFound;
}

void SystemdServiceManager::setDaemonStatus(ServiceStatus status, bool askingForApproval) {
    // What callers see is compared, not the stored value. While approval is being asked for, a
    // change from notRegistered to enabled stays hidden behind requiresApproval and notifies
    // nobody; the notice comes once the flag is cleared.
    const ServiceStatus before = daemonStatus();
    m_daemonStatus = status;
    m_askingForApproval = askingForApproval;
    if (daemonStatus() != before)
        notifyDaemonStatusChanged();
}

bool SystemdServiceManager::isAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    // This blocks until the bus replies. If the question fails, value() is false and systemd
    // counts as unavailable.
    return bus.interface()->isServiceRegistered(serviceName).value();
}

QString SystemdServiceManager::socketUnitName() const {
    return QFileInfo(m_installation.socketUnitPath).fileName();
}

QString SystemdServiceManager::serviceUnitName() const {
    return QFileInfo(m_installation.serviceUnitPath).fileName();
}

QStringList SystemdServiceManager::registrationCommand(bool unitIsKnown) const {
    QStringList command{m_installation.systemctlPath, QStringLiteral("enable"),
                        QStringLiteral("--now")};
    // A unit systemd already knows is enabled by name. Otherwise systemctl needs full paths, from
    // which it links the files in. The service file is passed along, since linking the socket file
    // alone would leave systemd without the service that the socket starts.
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
    // Says whether the call may wait for an approval dialog. For starting and stopping units
    // systemd does not go by it, which is why restart() asks polkit beforehand.
    message.setInteractiveAuthorizationAllowed(prompt == ApprovalPrompt::allowed);
    return message;
}

ServiceStatus SystemdServiceManager::daemonStatus() {
    return m_askingForApproval ? ServiceStatus::requiresApproval : m_daemonStatus;
}

// Generations are handed out when a read starts, so they order the answers by the time of the
// question. If reads 1 and 2 are both under way and 2 answers first, m_newestAnswerTaken becomes
// 2; read 1 then meets 1 <= 2, is dropped, and its caller gets false.
bool SystemdServiceManager::takeAnswer(quint64 generation, ServiceStatus status,
                                       bool askingForApproval) {
    // An older read that took longer (one that asked systemd more) says less than this one.
    if (generation <= m_newestAnswerTaken)
        return false;
    m_newestAnswerTaken = generation;
    setDaemonStatus(status, askingForApproval);
    return true;
}

QCoro::Task<> SystemdServiceManager::updateDaemonStatus() {
    // The await may outlast this object; self turns null when it is destroyed, and no member may
    // be used then.
    const QPointer<SystemdServiceManager> self(this);
    const quint64 generation = ++m_readsStarted;
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    // The approval flag is passed back as it stands now, not as it was before the await: a routine
    // read during a pkexec dialog must not end requiresApproval. Without an answer the last known
    // status stays in place.
    if (self && status)
        self->takeAnswer(generation, *status, self->m_askingForApproval);
}

// Callers must tell three outcomes apart: no value when systemd could not be asked, an empty
// string when it knows no such unit file, otherwise the state, such as "enabled" or "disabled".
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
    if (!self || stateReply.type() != QDBusMessage::ReplyMessage ||
        stateReply.arguments().isEmpty())
        co_return std::nullopt;
    const QString activeState =
        stateReply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    // States in between count as listening: "active" does, and so do "activating" and
    // "deactivating". helperRunsByHand() then keeps away from the socket.
    co_return activeState != QLatin1String("inactive") && activeState != QLatin1String("failed");
}

QCoro::Task<bool> SystemdServiceManager::helperRunsByHand() {
    if (m_installation.helperSocketPath.isEmpty())
        co_return false;
    const QPointer<SystemdServiceManager> self(this);
    // systemd has to be asked before the socket is touched, because rootPeerListens() really
    // connects. With socket activation systemd itself is the root process that listens, so the
    // probe would also take systemd for a helper started by hand.
    const std::optional<bool> listens = co_await systemdListens();
    // While systemd listens (or might), a connection would start the helper.
    if (!self || !listens || *listens)
        co_return false;
    co_return StandaloneServiceManager::rootPeerListens(m_installation.helperSocketPath);
}

QCoro::Task<std::optional<ServiceStatus>> SystemdServiceManager::readDaemonStatus() {
    const QPointer<SystemdServiceManager> self(this);
    const std::optional<QString> state = co_await unitFileState();
    if (!self || !state)
        co_return std::nullopt;
    if (*state == QLatin1String("enabled") || *state == QLatin1String("enabled-runtime"))
        co_return ServiceStatus::enabled;
    // Other states, such as "disabled" or "linked", say how the unit is set up, not whether a
    // helper runs. One started by hand as root makes the status enabled, even where systemd knows
    // no unit file and the state is empty.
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

QCoro::Task<std::optional<ServiceError>>
SystemdServiceManager::call(QString method, QVariantList arguments, ApprovalPrompt prompt) {
    // The long time-out leaves the user time to answer a dialog; -1 stands for Qt's default. After
    // the await only the local reply is read, so no QPointer is needed here.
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
    // One registration at a time: a second request during the awaits below gets an error instead
    // of a second dialog. The flag is set before the first await and cleared after the final read;
    // the returns in between skip that only when the object is gone.
    if (m_registering)
        co_return std::unexpected(
            ServiceError{localizedText("The helper is already being registered.")});
    m_registering = true;

    ServiceResult result;
    const std::optional<QString> state = co_await unitFileState();
    if (!self)
        co_return std::unexpected(quitting);
    if (!state) {
        // Kept in result rather than returned, so that the status is still read again and
        // m_registering is cleared on the way out.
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
    const quint64 generation = ++m_readsStarted;
    const std::optional<ServiceStatus> status = co_await readDaemonStatus();
    if (!self)
        co_return std::unexpected(quitting);
    m_registering = false;
    // The approval flag has to fall in either case. takeAnswer() clears it along with taking the
    // new status; when there is no answer, or a later read was taken first, the stored status is
    // kept and only the flag is cleared.
    if (!status || !takeAnswer(generation, *status, false))
        setDaemonStatus(m_daemonStatus, false);
    co_return result;
}

QCoro::Task<bool> SystemdServiceManager::polkitWillAsk(QStringList command) {
    const QPointer<SystemdServiceManager> self(this);
    // The question pkexec will put, for this process (pkexec's parent), without asking anyone.
    QDBusMessage question = QDBusMessage::createMethodCall(
        polkitService, polkitPath, polkitInterface, QStringLiteral("CheckAuthorization"));
    const PolkitSubject subject{QStringLiteral("system-bus-name"),
                                {{QStringLiteral("name"), m_bus.baseService()}}};
    // Polkit rules may decide by these details, so they carry the command that
    // registerWithApproval() is going to run.
    const QMap<QString, QString> details{
        {QStringLiteral("program"), command.constFirst()},
        {QStringLiteral("command_line"), command.join(QLatin1Char(' '))}};
    question.setArguments({QVariant::fromValue(subject), polkitExecAction,
                           QVariant::fromValue(details), QVariant::fromValue(0u), QString()});
    const QDBusPendingCall pending = m_bus.asyncCall(question, statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // Without a usable reply a dialog is assumed: a wrong guess only shows requiresApproval until
    // the registration ends, while the opposite guess would leave a waiting dialog unannounced.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return true;
    const auto result = qdbus_cast<PolkitAuthorizationResult>(
        reply.arguments().constFirst().value<QDBusArgument>());
    // A challenge means that authorization is possible once the user has authenticated. If it is
    // already granted, or cannot be had at all, no dialog is expected.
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

    QProcess process;
    // pkexec makes the command's environment itself; its own messages are read in English.
    QProcessEnvironment environment;
    // The environment starts out empty, so LC_ALL is the one variable pkexec is given.
    // failureReason() compares its prefix literally and would miss a translated one.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProgram(m_installation.pkexecPath);
    process.setArguments(command);
    // Nobody answering for minutes: the dialog goes away with pkexec.
    bool timedOut = false;
    // The process is the timer's context object: once this coroutine has ended and destroyed it,
    // the timer no longer fires, so the captured references are not used after their end.
    QTimer::singleShot(approvalTimeoutMs, &process, [&process, &timedOut] {
        timedOut = true;
        process.kill();
    });
    process.start(QIODevice::ReadOnly);
    co_await ProcessEnd(process);
    if (!self)
        co_return std::unexpected(ServiceError{localizedText("The application is quitting.")});
    // The order of these checks counts. A process that did not start has no exit code worth
    // reading, and one killed by the timer would otherwise be reported as an ordinary failure.
    if (process.error() == QProcess::FailedToStart)
        co_return std::unexpected(ServiceError{
            localizedText("Nimbrel asks for an administrator’s approval through pkexec, which "
                          "could not be started (%1).")
                .arg(m_installation.pkexecPath)});
    if (timedOut)
        co_return std::unexpected(
            ServiceError{localizedText("No administrator’s approval came within 5 minutes.")});
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return ServiceResult{};
    co_return std::unexpected(
        ServiceError{failureReason(process.readAllStandardError(), process.exitCode())});
}

QCoro::Task<ServiceResult> SystemdServiceManager::registerWithoutAsking(bool unitIsKnown) {
    const QPointer<SystemdServiceManager> self(this);
    // After the files, false asks for a lasting change instead of one until the next boot, and
    // true replaces links that are in the way. Linking takes full paths, enabling the unit's name.
    const QVariantList link = arguments(
        QStringList{m_installation.socketUnitPath, m_installation.serviceUnitPath}, false, true);
    const QVariantList enable = arguments(QStringList{socketUnitName()}, false, true);
    const QVariantList start = arguments(socketUnitName(), QStringLiteral("replace"));
    const ApprovalPrompt never = ApprovalPrompt::notAllowed;
    std::optional<ServiceError> error;
    // Units outside systemd's folders are linked in first.
    if (!unitIsKnown)
        error = co_await call(QStringLiteral("LinkUnitFiles"), link, never);
    // A step runs only if those before it succeeded: the socket is enabled, systemd reloads its
    // configuration, and then the socket is started. If the manager goes away in between, the rest
    // is skipped, and registerDaemon() checks for that before it uses the result.
    if (self && !error)
        error = co_await self->call(QStringLiteral("EnableUnitFiles"), enable, never);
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
    // The socket is stopped before the service, since a listening socket would start the service
    // again at the next connection.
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

void SystemdServiceManager::takeJobRemoved(const QDBusMessage& signal) {
    // "uoss" stands for the job's number, its object path, the unit's name and the result, such as
    // "done" or "failed". The check makes the fixed positions below valid.
    const QVariantList arguments = signal.arguments();
    if (signal.signature() != QLatin1String("uoss") || arguments.size() != 4)
        return;
    const QString job = arguments.at(1).value<QDBusObjectPath>().path();
    const QString unit = arguments.at(2).toString();
    const QString result = arguments.at(3).toString();
    if (unit != socketUnitName() && unit != serviceUnitName())
        return;
    // Jobs that nobody here waits for (the socket starting the helper) are not kept for long.
    if (m_endedJobs.size() > 32)
        m_endedJobs.clear();
    // Stored before the signal goes out, because a waiting runSocketJob() wakes up and looks for
    // its own job in the map. The map can grow to 33 results; the next one clears it first and is
    // then alone in it.
    m_endedJobs.insert(job, result);
    Q_EMIT jobEnded();
}

QCoro::Task<bool> SystemdServiceManager::polkitAllowsRestartWithoutAsking() {
    const QPointer<SystemdServiceManager> self(this);
    QDBusMessage question = QDBusMessage::createMethodCall(
        polkitService, polkitPath, polkitInterface, QStringLiteral("CheckAuthorization"));
    const PolkitSubject subject{QStringLiteral("system-bus-name"),
                                {{QStringLiteral("name"), m_bus.baseService()}}};
    question.setArguments({QVariant::fromValue(subject), polkitRestartAction,
                           QVariant::fromValue(QMap<QString, QString>()), QVariant::fromValue(0u),
                           QString()});
    const QDBusPendingCall pending = m_bus.asyncCall(question, statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // Doubt means no here, the reverse of polkitWillAsk(): a restart the user did not request must
    // not bring up a dialog, so a missing reply and a mere challenge both give false.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const auto result = qdbus_cast<PolkitAuthorizationResult>(
        reply.arguments().constFirst().value<QDBusArgument>());
    co_return result.isAuthorized;
}

QCoro::Task<std::optional<ServiceError>> SystemdServiceManager::subscribeToJobs() {
    const QPointer<SystemdServiceManager> self(this);
    // Connected once for good: the bus refuses a second connection of the same signal to the
    // same slot, and the signal is of no use before systemd was asked to send it anyway.
    if (!m_hearsJobRemoved) {
        // The connection comes first, so that a signal sent right after subscribing has somewhere
        // to go. Its flag survives a failed Subscribe, so a retry skips this part and only asks
        // systemd again.
        if (!m_bus.connect(serviceName, objectPath, managerInterface, QStringLiteral("JobRemoved"),
                           this, SLOT(takeJobRemoved(QDBusMessage))))
            co_return ServiceError{
                localizedText("Nimbrel couldn’t listen for systemd’s reports of ended jobs.")};
        m_hearsJobRemoved = true;
    }
    const QDBusPendingCall subscribing = m_bus.asyncCall(
        managerCall(QStringLiteral("Subscribe"), QVariantList(), ApprovalPrompt::notAllowed),
        statusTimeoutMs);
    const QDBusMessage subscribed = co_await subscribing;
    if (!self)
        co_return ServiceError{localizedText("The application is quitting.")};
    if (subscribed.type() != QDBusMessage::ReplyMessage)
        co_return ServiceError{sentence(subscribed.errorMessage().isEmpty()
                                            ? subscribed.errorName()
                                            : subscribed.errorMessage())};
    m_subscribed = true;
    co_return std::nullopt;
}

QCoro::Task<std::expected<QString, ServiceError>>
SystemdServiceManager::runSocketJob(QString method, ApprovalPrompt prompt) {
    // The error side means that no job was obtained or the application is quitting; a job that
    // ended badly is a value, such as "failed" or "timeout". restart() treats the two differently.
    const QPointer<SystemdServiceManager> self(this);
    const ServiceError quitting{localizedText("The application is quitting.")};
    if (!m_subscribed) {
        // systemd tells of ended jobs only to those who asked to hear of them. Without that a
        // job's end would never be seen: the request fails now rather than after the job's
        // whole time-out, and the next one asks again.
        const std::optional<ServiceError> failed =
            co_await m_subscribing.run([this] { return subscribeToJobs(); });
        if (!self)
            co_return std::unexpected(quitting);
        if (failed)
            co_return std::unexpected(*failed);
    }
    const QVariantList unitAndMode = arguments(socketUnitName(), QStringLiteral("replace"));
    const QDBusPendingCall pending =
        m_bus.asyncCall(managerCall(method, unitAndMode, prompt),
                        prompt == ApprovalPrompt::allowed ? approvalTimeoutMs : statusTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return std::unexpected(quitting);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::unexpected(ServiceError{
            sentence(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage())});
    const QString job = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    const QDeadlineTimer deadline(jobTimeoutMs);
    // The map is looked at before each wait, since the job may have ended before its path was
    // known here. jobEnded is emitted for jobs of either unit, so waking up proves nothing: the
    // loop checks again and waits for what is left of the two minutes.
    for (;;) {
        if (const auto ended = m_endedJobs.constFind(job); ended != m_endedJobs.cend()) {
            // Kept: systemd folds a second restart into one that is running, so another request
            // may wait for the same job.
            co_return *ended;
        }
        const qint64 remaining = deadline.remainingTime();
        // Given up on, as systemd gives up on a job that takes too long.
        if (remaining <= 0)
            co_return QStringLiteral("timeout");
        co_await qCoro(this, &SystemdServiceManager::jobEnded,
                       std::chrono::milliseconds(remaining));
        if (!self)
            co_return std::unexpected(quitting);
    }
}

QCoro::Task<ServiceResult> SystemdServiceManager::restartDaemon(ApprovalPrompt prompt) {
    return m_restarting.run([this, prompt] { return restart(prompt); });
}

QCoro::Task<ServiceResult> SystemdServiceManager::restart(ApprovalPrompt prompt) {
    const QPointer<SystemdServiceManager> self(this);
    const ServiceError quitting{localizedText("The application is quitting.")};
    if (!m_bus.isConnected())
        co_return std::unexpected(ServiceError{localizedText("The system bus is not available.")});
    // systemd asks the user before it starts or stops a unit whatever the call says about
    // asking: without the user's request, a restart that polkit would not let through at once
    // is not even tried.
    if (prompt == ApprovalPrompt::notAllowed) {
        const bool allowed = co_await polkitAllowsRestartWithoutAsking();
        if (!self)
            co_return std::unexpected(quitting);
        if (!allowed)
            co_return std::unexpected(ServiceError{
                localizedText("Restarting the helper needs an administrator’s approval.")});
    }
    // Restarting the socket restarts the helper's service, which needs it.
    const auto restarted = co_await runSocketJob(QStringLiteral("RestartUnit"), prompt);
    if (!self)
        co_return std::unexpected(quitting);
    if (restarted && *restarted == QLatin1String("done"))
        co_return ServiceResult{};
    // Refused outright: systemd stopped nothing.
    if (!restarted)
        co_return std::unexpected(restarted.error());
    // Reached when a job was made but did not end as "done". With "timeout" for the restart and
    // "done" for the start, the user reads that systemd couldn’t restart the helper (timeout) and
    // that its socket was started again. That is still an error, since the restart itself failed.
    const QString reason =
        localizedText("systemd couldn’t restart the helper (%1).").arg(*restarted);
    // Whatever stopped, the socket does not stay stopped.
    const auto started = co_await self->runSocketJob(QStringLiteral("StartUnit"), prompt);
    if (!self)
        co_return std::unexpected(quitting);
    if (started && *started == QLatin1String("done"))
        co_return std::unexpected(
            ServiceError{localizedText("%1 Its socket was started again.").arg(reason)});
    // The second attempt can fail in two ways as well: a job with a bad result gives its result
    // word, a request without a job gives the error's text.
    const QString why = started ? *started : started.error().localizedDescription;
    co_return std::unexpected(ServiceError{
        localizedText("%1 Its socket couldn’t be started again (%2).").arg(reason, why)});
}

} // namespace nimbrel
