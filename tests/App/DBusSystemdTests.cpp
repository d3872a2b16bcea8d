// The helper's registration with systemd, against a fake systemd and a fake polkit on a private
// session bus, with stand-ins for pkexec and systemctl. CTest runs these under dbus-run-session.

#include "Nimbrel/Shell/AppSetup.h"
#include "Platform/Desktop/ServiceManagement/PolkitAuthorization.h"
#include "Platform/Desktop/ServiceManagement/SystemdServiceManager.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/StatusMenu/StatusMenuTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace nimbrel {
namespace {

using test::serveUntil;
using test::serviceConnection;

// The tests here drive a real SystemdServiceManager and judge it by what its D-Bus partners and
// two shell scripts saw. A test sets public fields on the fakes, makes a manager on the session
// bus, starts a request and lets serveUntil run until the callback fires. It then compares the
// outcome, the statuses told to observers, the calls FakeSystemd logged, the questions FakePolkit
// kept and the arguments written down by the pkexec script. FakeSystemd and FakeSocketUnit answer
// on a worker thread, so what both threads touch during a request is locked or atomic. Logs keep
// growing through a test unless it clears them.
const QString socketName = QStringLiteral("com.ostrivane.nimbrel.helper.socket");

// "done", or the error's text.
QString outcomeText(const ServiceResult& result) {
    // Turning success into text too lets two outcomes be compared as strings, so that a failed
    // check prints the error it got.
    return result ? QStringLiteral("done") : result.error().localizedDescription;
}
// An object path may hold letters, digits and underscores, so systemd writes other bytes of a
// unit's name as an underscore and two hex digits: "." becomes "_2e", and "helper.socket" becomes
// "helper_2esocket". This must stay in step with socketName.
const QString unitPath =
    QStringLiteral("/org/freedesktop/systemd1/unit/com_2eostrivane_2enimbrel_2ehelper_2esocket");

// One entry in FakeSystemd's log. The arguments stand in the order of the D-Bus call, so a test
// can compare them with a plain QVariantList.
struct ManagerCall {
    QString method;
    QVariantList arguments;
    // Copied from the message's own flag: whether the caller lets the service raise an
    // authorization prompt while it handles the call.
    bool interactive = false;
};

// The socket unit as systemd shows it once loaded: its active state.
class FakeSocketUnit final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString ActiveState READ activeState)

public:
    // Qt D-Bus reads this on the server thread while the test may be setting the state from its
    // own, hence the lock and the returned copy.
    QString activeState() const {
        const QMutexLocker locker(&m_lock);
        return m_activeState;
    }
    void setActiveState(const QString& state) {
        const QMutexLocker locker(&m_lock);
        m_activeState = state;
    }

private:
    // Mutable because the const getter has to lock it as well.
    mutable QMutex m_lock;
    QString m_activeState = QStringLiteral("inactive");
};

// The slots run on the server thread, with QDBusContext supplying the message and connection of
// the call being handled. The plain public fields have no lock: set them while no request is under
// way. The two atomic switches and the locked members may be touched at other times.
class FakeSystemd final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    // EnableUnitFiles and DisableUnitFiles change this as well, so a status read after a
    // registration sees its effect. A test that goes through several cases has to set it back
    // itself.
    QString unitFileState = QStringLiteral("disabled");
    // When false, GetUnitFileState answers with a file-not-found error, whatever unitFileState
    // holds. An accepted LinkUnitFiles sets it to true.
    bool unitKnown = true;
    // Whether the socket unit is loaded (GetUnit finds it).
    bool unitLoaded = false;
    // Compared with the whole method name in record, so an empty value refuses nothing.
    QString refuse; // a method that answers with an access error
    // How the jobs of StartUnit and RestartUnit end.
    QString startResult = QStringLiteral("done");
    // Sent as the last argument of JobRemoved. "done" means the job succeeded; other words, such
    // as "failed" or "timeout", turn up in the manager's error text.
    QString restartResult = QStringLiteral("done");
    // Status questions are kept unanswered.
    std::atomic<bool> silent = false;
    // Subscriptions to the manager's signals are kept unanswered.
    std::atomic<bool> holdSubscriptions = false;

    // Returns a copy made under the lock, so a test can walk through it while the server thread
    // goes on logging.
    std::vector<ManagerCall> calls() {
        const QMutexLocker locker(&m_lock);
        return m_calls;
    }
    // The methods called, status questions left out.
    std::vector<QString> changes() {
        std::vector<QString> names;
        // The loop runs over the copy that calls() returns, which lives until the loop ends, so
        // the lock is not held here.
        for (const ManagerCall& call : calls())
            if (call.method != QLatin1String("GetUnitFileState") &&
                call.method != QLatin1String("GetUnit"))
                names.push_back(call.method);
        return names;
    }
    // Answers every status question kept so far with `state`, over `connection`.
    void answerKept(QDBusConnection connection, const QString& state) {
        const QMutexLocker locker(&m_lock);
        // The exchange empties the list, so a question is answered once. A message carries its
        // sender and serial number, which is why a reply can still be made from it long after the
        // slot returned. The connection has to be the one the question came in on.
        for (const QDBusMessage& question : std::exchange(m_kept, {}))
            connection.send(question.createReply(state));
    }
    // Answers the status question kept at `index` (in the order they came) with `state`.
    void answerKept(QDBusConnection connection, std::size_t index, const QString& state) {
        const QMutexLocker locker(&m_lock);
        // The index counts the questions still kept, and at() throws when there is no such
        // question. Erasing moves later ones down: with two kept, answering index 0 makes the
        // second one the new index 0.
        connection.send(m_kept.at(index).createReply(state));
        m_kept.erase(m_kept.begin() + std::ptrdiff_t(index));
    }
    // Tests poll this to learn that a question has reached systemd, which is how they fix the
    // order of two overlapping reads.
    std::size_t keptCount() {
        const QMutexLocker locker(&m_lock);
        return m_kept.size();
    }
    // Answers the subscriptions kept so far, over `connection`.
    void answerSubscriptions(QDBusConnection connection) {
        const QMutexLocker locker(&m_lock);
        // Subscribe returns nothing, so an empty reply completes it.
        for (const QDBusMessage& subscription : std::exchange(m_keptSubscriptions, {}))
            connection.send(subscription.createReply());
    }
    std::size_t keptSubscriptionCount() {
        const QMutexLocker locker(&m_lock);
        return m_keptSubscriptions.size();
    }
    // The counter is atomic, so reading it from the test's thread needs no lock.
    int subscriptionCount() const { return m_subscriptions; }

public Q_SLOTS:
    QString GetUnitFileState(const QString& unit) {
        if (silent) {
            // A delayed reply tells Qt D-Bus not to send the return value. The caller hears
            // nothing until answerKept sends the reply. A kept question is not logged, so calls()
            // does not show it.
            setDelayedReply(true);
            const QMutexLocker locker(&m_lock);
            m_kept.push_back(message());
            return {};
        }
        record(QStringLiteral("GetUnitFileState"), {unit});
        // Once an error reply has been sent, Qt D-Bus ignores the slot's return value, so falling
        // through to the return below does not answer the call twice.
        if (!unitKnown)
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                           QStringLiteral("No such file or directory"));
        return unitFileState;
    }
    // Does not look at `silent`: with that switch on, the file state is held back but this
    // question is still answered and logged.
    QDBusObjectPath GetUnit(const QString& unit) {
        record(QStringLiteral("GetUnit"), {unit});
        if (!unitLoaded)
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not loaded.").arg(unit));
        return QDBusObjectPath(unitPath);
    }
    void LinkUnitFiles(const QStringList& files, bool runtime, bool force) {
        // The state changes only when record lets the call through, so a refused call leaves
        // systemd as it was. The same holds for enabling and disabling below.
        if (record(QStringLiteral("LinkUnitFiles"), {files, runtime, force}))
            unitKnown = true;
    }
    void EnableUnitFiles(const QStringList& files, bool runtime, bool force) {
        if (record(QStringLiteral("EnableUnitFiles"), {files, runtime, force}))
            unitFileState = QStringLiteral("enabled");
    }
    void DisableUnitFiles(const QStringList& files, bool runtime) {
        if (record(QStringLiteral("DisableUnitFiles"), {files, runtime}))
            unitFileState = QStringLiteral("disabled");
    }
    void Reload() { record(QStringLiteral("Reload"), {}); }
    QDBusObjectPath StartUnit(const QString& unit, const QString& mode) {
        return job(QStringLiteral("StartUnit"), unit, mode, startResult);
    }
    QDBusObjectPath RestartUnit(const QString& unit, const QString& mode) {
        return job(QStringLiteral("RestartUnit"), unit, mode, restartResult);
    }
    void Subscribe() {
        // Counted on arrival, before a held reply is sent. Subscriptions are not written to the
        // call log, so the expected lists of changes leave them out.
        ++m_subscriptions;
        if (!holdSubscriptions)
            return;
        setDelayedReply(true);
        const QMutexLocker locker(&m_lock);
        m_keptSubscriptions.push_back(message());
    }
    QDBusObjectPath StopUnit(const QString& unit, const QString& mode) {
        // No JobRemoved follows, unlike for start and restart. A manager that waited for a stop
        // job to end would not get past this call.
        record(QStringLiteral("StopUnit"), {unit, mode});
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/2"));
    }

private:
    // A job that ends at once: its path in the reply, then the signal that it has ended.
    QDBusObjectPath job(const QString& method, const QString& unit, const QString& mode,
                        const QString& result) {
        // record has already sent the error. With no job there is no JobRemoved either, so the
        // caller has to end on the error alone.
        if (!record(method, {unit, mode}))
            return {};
        // Touched by the job slots alone, which run on the server thread, so it needs no lock. The
        // first job gets number 1 and the path ending in "/job/1".
        const uint id = ++m_jobs;
        const QDBusObjectPath path(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(id));
        // The reply is sent by hand so that it leaves before the signal on the same connection.
        // Left to the return value, it would go out after the slot ended, and the caller would
        // hear of the job's end before learning the job's path.
        setDelayedReply(true);
        connection().send(message().createReply(QVariant::fromValue(path)));
        QDBusMessage removed = QDBusMessage::createSignal(SystemdServiceManager::objectPath,
                                                          SystemdServiceManager::managerInterface,
                                                          QStringLiteral("JobRemoved"));
        // The order is that of systemd's signal: job number, job path, unit name, result. The path
        // is wrapped as a QDBusObjectPath so that it travels as an object path and not as a
        // string.
        removed << id << QVariant::fromValue(path) << unit << result;
        connection().send(removed);
        // Qt D-Bus drops this value because the reply was marked as delayed; it is here for the
        // function's return type.
        return path;
    }

    // Whether the call goes through; a refused one is answered with an error.
    bool record(const QString& method, const QVariantList& arguments) {
        {
            // The inner block releases the lock before a reply is sent. The call is logged before
            // the refusal is decided, so a refused method still appears in calls() and changes().
            const QMutexLocker locker(&m_lock);
            m_calls.push_back({method, arguments, message().isInteractiveAuthorizationAllowed()});
        }
        if (method != refuse)
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                       QStringLiteral("Interactive authentication required."));
        // An error is already on its way, so a slot that gets false must leave its state alone and
        // send no reply of its own.
        return false;
    }

    // Guards the three vectors below, which the server thread fills and the test's thread reads or
    // empties.
    QMutex m_lock;
    std::vector<ManagerCall> m_calls;
    std::vector<QDBusMessage> m_kept;
    std::vector<QDBusMessage> m_keptSubscriptions;
    std::atomic<int> m_subscriptions = 0;
    uint m_jobs = 0;
};

// The first four arguments of CheckAuthorization, decoded. The fifth, the cancellation id, is
// counted on arrival but not kept.
struct PolkitQuestion {
    PolkitSubject subject;
    QString action;
    QMap<QString, QString> details;
    // polkit's check flags: 0 forbids it to ask the user while it answers, 1 would allow that.
    uint flags = 0;
};

// polkit's authority: records each authorization check and answers it as configured.
class FakePolkit final : public QDBusVirtualObject {
    Q_OBJECT

public:
    // Authorized, challenge, details. The default means "not yet, but asking the user could change
    // that"; {true, false, {}} means allowed without asking.
    PolkitAuthorizationResult answer{false, true, {}};
    // Needs no lock: messages are handled on the test's thread, so this grows only while the test
    // runs its event loop.
    std::vector<PolkitQuestion> questions;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells Qt D-Bus that the message was not handled, so the caller gets an
        // error instead of waiting for a reply.
        if (message.member() != QLatin1String("CheckAuthorization") ||
            message.arguments().size() != 5)
            return false;
        const QVariantList arguments = message.arguments();
        // A virtual object receives raw arguments: the subject's struct and the details' map
        // arrive as QDBusArgument and need qdbus_cast, while the string and the number convert
        // directly.
        questions.push_back(
            {qdbus_cast<PolkitSubject>(arguments[0].value<QDBusArgument>()),
             arguments[1].toString(),
             qdbus_cast<QMap<QString, QString>>(arguments[2].value<QDBusArgument>()),
             arguments[3].toUInt()});
        // The answer is a struct of its own, which Qt D-Bus can put into a message only once its
        // type is registered; SetUp sees to that before the object is served.
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }
};

// SetUp may stop early, so the destructor has to cope with a fixture that is only partly built.
// The scripts are not written by SetUp: a test that needs pkexec or systemctl writes it before it
// starts a registration.
class DBusSystemdTests : public test::DBusServiceFixture {
protected:
    // systemd answers from a thread of its own, as it would from its own process; polkit from
    // the test's thread.
    ~DBusSystemdTests() override {
        // Back to this thread before their own stops, so that they go as they came.
        if (serverThread.isRunning()) {
            // Taken here, on the test's thread, because inside the lambda the current thread is
            // the server's.
            QThread* const home = QThread::currentThread();
            // An object can be pushed to another thread only from the one it lives in, so the move
            // runs on the server thread, and blocking makes sure it is finished before the thread
            // is told to quit. It would deadlock if `systemd` still lived here; the check above
            // excludes that, since SetUp starts the thread after the move.
            QMetaObject::invokeMethod(
                &systemd,
                [this, home] {
                    systemd.moveToThread(home);
                    unit.moveToThread(home);
                },
                Qt::BlockingQueuedConnection);
        }
        // Both calls return at once for a thread that was not started, as when SetUp gave up
        // early.
        serverThread.quit();
        serverThread.wait();
        if (polkitServed) {
            // Picks up the connection SetUp opened under this name; it does not open a new one.
            QDBusConnection connection(QStringLiteral("fake-polkit"));
            connection.unregisterService(SystemdServiceManager::polkitService);
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-polkit"));
        }
    }

    void SetUp() override {
        // Leaves the thread stopped and polkitServed false, which is what the destructor checks
        // before it undoes anything.
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        registerPolkitTypes();
        folder = test::testDirectory();
        socketUnit = folder + QStringLiteral("/com.ostrivane.nimbrel.helper.socket");
        serviceUnit = folder + QStringLiteral("/com.ostrivane.nimbrel.helper.service");
        configurationFolder = folder + QStringLiteral("/etc");
        // The unit files stay empty: the tests need them to exist, not to say anything. The
        // temporary QFile closes the file at the end of the statement.
        QFile(socketUnit).open(QIODevice::WriteOnly);
        QFile(serviceUnit).open(QIODevice::WriteOnly);
        // Registered before they move: the registration gives each object a child that relays
        // its signals, which a thread other than the object's own cannot give it (it would be
        // left without a parent, and never freed). Children move with their parent.
        serve(SystemdServiceManager::serviceName, SystemdServiceManager::objectPath, systemd);
        // Exporting the properties makes ActiveState readable through the standard D-Bus
        // properties interface, on the connection that also serves the manager object.
        ASSERT_TRUE(QDBusConnection(connectionName)
                        .registerObject(unitPath, &unit, QDBusConnection::ExportAllProperties));
        systemd.moveToThread(&serverThread);
        unit.moveToThread(&serverThread);
        // Started after both objects have moved. The destructor takes a running thread to mean
        // that they live there.
        serverThread.start();
        QDBusConnection polkitConnection = serviceConnection(QStringLiteral("fake-polkit"));
        ASSERT_TRUE(
            polkitConnection.registerVirtualObject(SystemdServiceManager::polkitPath, &polkit));
        // The name is claimed after the object is in place, so a caller that finds polkit on the
        // bus also finds its object.
        ASSERT_TRUE(polkitConnection.registerService(SystemdServiceManager::polkitService));
        polkitServed = true;
    }

    // Points the manager at the test's own folder for units, configuration and programs, so
    // neither the machine's pkexec and systemctl nor its /etc come into play. Pass `helperSocket`
    // when a test needs the manager to look at a helper's own socket.
    SystemdServiceManager::Installation installation(const QString& helperSocket = QString()) {
        SystemdServiceManager::Installation units;
        units.socketUnitPath = socketUnit;
        units.serviceUnitPath = serviceUnit;
        units.helperSocketPath = helperSocket;
        units.configurationFolders = {configurationFolder};
        units.pkexecPath = folder + QStringLiteral("/pkexec");
        units.systemctlPath = folder + QStringLiteral("/systemctl");
        return units;
    }

    std::unique_ptr<SystemdServiceManager> manager(const QString& helperSocket = QString()) {
        return std::make_unique<SystemdServiceManager>(
            QDBusConnection::sessionBus(), installation(helperSocket),
            XdgAutostart(QStringLiteral("x.desktop"), QStringLiteral("/bin/x")));
    }

    // Asks for the daemon's status and waits until the answer has been taken in.
    static ServiceStatus read(SystemdServiceManager& services) {
        // The answer comes back through this thread's event loop, so the loop has to run for the
        // callback to set `done`. The EXPECT_TRUE tells a read that ran out of time from one that
        // gave a wrong status.
        bool done = false;
        services.updateDaemonStatus().then([&] { done = true; });
        serveUntil([&] { return done; });
        EXPECT_TRUE(done);
        return services.daemonStatus();
    }

    // Registers and waits for the outcome, noting every status the observer was told of.
    ServiceResult registerAndWait(SystemdServiceManager& services, ApprovalPrompt prompt) {
        std::optional<ServiceResult> outcome;
        // Set before the request so that the first change is caught too, and cleared afterwards
        // because the observer refers to `services`. `seen` is only added to here: a test that
        // registers more than once clears it in between.
        services.setOnDaemonStatusChanged([&] { seen.push_back(services.daemonStatus()); });
        services.registerDaemon(prompt).then([&](ServiceResult result) { outcome = result; });
        serveUntil([&] { return outcome.has_value(); }, 10000);
        services.setOnDaemonStatusChanged({});
        EXPECT_TRUE(outcome.has_value());
        // With no answer in time this yields an error of its own instead of reading an empty
        // optional, so the calling test fails with a readable text.
        return outcome.value_or(std::unexpected(ServiceError{QStringLiteral("no outcome")}));
    }

    // A stand-in for a program: a shell script run with an empty environment, so everything it
    // needs is written into it.
    void writeProgram(const QString& name, const QString& body) {
        // Opening for writing empties an existing file, so a test can replace a program between
        // two cases.
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body.toUtf8() + '\n');
        // Linux refuses to run a file that is still open for writing, so it is closed before
        // anyone can start it. A new file is not executable, which the next line changes.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // pkexec that records its arguments, waits while the test holds the approval, then acts as
    // `outcome` says.
    void writePkexec(const QString& outcome) {
        // Arguments are written one to a line, before the wait, so the record also shows that
        // pkexec has started. Both values go into a single arg() call, which replaces the markers
        // in one pass and leaves any "%1" inside `outcome` alone. Creating "hold" in the folder
        // keeps the script looping until the file is removed.
        writeProgram(QStringLiteral("pkexec"),
                     QStringLiteral("printf '%s\\n' \"$@\" >> '%1/pkexec-calls'\n"
                                    "while [ -e '%1/hold' ]; do sleep 0.02; done\n%2")
                         .arg(folder, outcome));
    }

    // systemctl that, like the real one, has systemd enable and start the socket.
    void writeSystemctl() {
        // The environment is empty, so the bus address and the full path of dbus-send are written
        // into the script. "enable --now" plus the unit's name makes three arguments; plus two
        // files it makes four, which is what "$# -gt 3" picks out. Waiting for each reply keeps
        // the calls in order and lets a refused one fail the script.
        const QString send =
            QStringLiteral("/usr/bin/dbus-send --bus='%1' --print-reply "
                           "--dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
                           "org.freedesktop.systemd1.Manager.")
                .arg(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")));
        // Given the unit files rather than the unit's name, it links them in first.
        writeProgram(
            QStringLiteral("systemctl"),
            QStringLiteral("if [ $# -gt 3 ]; then ") + send +
                QStringLiteral("LinkUnitFiles array:string:\"$3\",\"$4\" "
                               "boolean:false boolean:true >/dev/null || exit 1; fi\n") +
                send +
                QStringLiteral("EnableUnitFiles array:string:%1 boolean:false "
                               "boolean:true >/dev/null && ")
                    .arg(socketName) +
                send +
                QStringLiteral("StartUnit string:%1 string:replace >/dev/null").arg(socketName));
    }

    QStringList pkexecCalls() const {
        QFile file(folder + QStringLiteral("/pkexec-calls"));
        // No file means pkexec was not run, so the result is empty. Later runs append to the same
        // file, so tests with several cases remove it first.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    FakeSystemd systemd;
    FakeSocketUnit unit;
    FakePolkit polkit;
    // Set once the name is claimed, so the destructor does not disconnect a connection that was
    // not opened.
    bool polkitServed = false;
    // Declared after the objects it serves, so it is destroyed before them.
    QThread serverThread;
    QString folder;
    QString socketUnit;
    QString serviceUnit;
    // Where the manager looks for enablement links. SetUp does not create it; the test that needs
    // links makes the folders itself.
    QString configurationFolder;
    // The daemon's status at each notification, in order, so a repeated or passing state shows up
    // as well as the final one.
    std::vector<ServiceStatus> seen;
};

// One manager goes through all the cases, so an answer also has to replace the status left by the
// case before. The last case shows that an unknown unit is notFound even though the fake's state
// says "enabled".
TEST_F(DBusSystemdTests, TheUnitFileStateGivesTheDaemonStatus) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto services = manager();
    EXPECT_TRUE(SystemdServiceManager::isAvailable(QDBusConnection::sessionBus()));
    struct Case {
        QString state;
        bool known;
        ServiceStatus status;
    };
    const Case cases[] = {
        {QStringLiteral("enabled"), true, ServiceStatus::enabled},
        {QStringLiteral("enabled-runtime"), true, ServiceStatus::enabled},
        {QStringLiteral("linked"), true, ServiceStatus::notRegistered},
        {QStringLiteral("disabled"), true, ServiceStatus::notRegistered},
        {QStringLiteral("masked"), true, ServiceStatus::notRegistered},
        {QStringLiteral("enabled"), false, ServiceStatus::notFound},
    };
    for (const Case& c : cases) {
        systemd.unitFileState = c.state;
        systemd.unitKnown = c.known;
        EXPECT_EQ(read(*services), c.status) << c.state.toStdString() << c.known;
    }
    const std::vector<ManagerCall> calls = systemd.calls();
    ASSERT_FALSE(calls.empty());
    // Whichever status question came last, its sole argument is the socket unit's name.
    EXPECT_EQ(calls.back().arguments, QVariantList{socketName});
    // Reading the state never asks the user.
    for (const ManagerCall& call : calls)
        EXPECT_FALSE(call.interactive) << call.method.toStdString();
    EXPECT_TRUE(services->installationContainsDaemon());
}

// The status is read straight after construction, without running the event loop, so it can only
// come from the files on disk.
TEST_F(DBusSystemdTests, BeforeSystemdAnswersTheStatusComesFromTheEnablementLinks) {
    NIMBREL_REQUIRE_SESSION_BUS();
    systemd.silent = true;
    // Enabling a socket unit puts a link to it into the "sockets.target.wants" folder of the
    // configuration, and this is the path the manager checks.
    const QString link =
        configurationFolder + QStringLiteral("/sockets.target.wants/") + socketName;
    struct Case {
        bool linked;
        bool installed;
        ServiceStatus status;
    };
    // The order matters: the last case deletes the socket unit's file and nothing puts it back, so
    // a case added after it would find no installation.
    const Case cases[] = {
        {true, true, ServiceStatus::enabled},
        {false, true, ServiceStatus::notRegistered},
        {false, false, ServiceStatus::notFound},
    };
    for (const Case& c : cases) {
        QDir().mkpath(QFileInfo(link).path());
        // Clears the link of the case before; QFile::link fails when the name is already taken.
        QFile::remove(link);
        if (c.linked) {
            ASSERT_TRUE(QFile::link(socketUnit, link));
        }
        if (!c.installed) {
            ASSERT_TRUE(QFile::remove(socketUnit));
        }
        EXPECT_EQ(manager()->daemonStatus(), c.status) << c.linked << c.installed;
    }
}

TEST_F(DBusSystemdTests, NothingWaitsForASystemdThatDoesNotAnswer) {
    NIMBREL_REQUIRE_SESSION_BUS();
    systemd.silent = true;
    auto services = manager();
    // Construction and a refresh publish what was last known and ask again.
    auto setup = std::make_unique<AppSetup>(*services);
    setup->refresh();
    // The unit files exist but no enablement link does, so what is known without systemd is
    // notRegistered.
    EXPECT_EQ(setup->helperState(), HelperInstallState::notRegistered);
    int enabledCalls = 0;
    setup->setOnHelperEnabled([&] { ++enabledCalls; });
    QSignalSpy changed(setup.get(), &AppSetup::helperStateChanged);

    // The status menu reads the registration again each time it opens, and opens all the
    // same.
    test::StatusItemHarness harness;
    // The controller was made from the harness's models, so it goes before the setup in those
    // models is replaced, and a new one is made afterwards.
    harness.controller.reset();
    harness.models.setup = std::move(setup);
    harness.controller = harness.make();
    harness.openMenu();
    EXPECT_TRUE(harness.controller->menu().isVisible());
    // Three questions: from constructing AppSetup, from its refresh and from opening the menu.
    // None of them has been answered yet.
    serveUntil([&] { return systemd.keptCount() == 3; });
    EXPECT_EQ(systemd.keptCount(), 3u);
    EXPECT_EQ(harness.models.setup->helperState(), HelperInstallState::notRegistered);
    EXPECT_EQ(changed.count(), 0);

    // The questions were still waiting: their late answers reach the observers.
    systemd.answerKept(QDBusConnection(connectionName), QStringLiteral("enabled"));
    serveUntil([&] { return changed.count() == 1; });
    EXPECT_EQ(harness.models.setup->helperState(), HelperInstallState::enabled);
    EXPECT_EQ(changed.count(), 1);
    // Three answers with the same state were sent, but the change to enabled is reported once.
    EXPECT_EQ(enabledCalls, 1);
    harness.controller->menu().hide();
    // The controller goes before the setup it was made from, and the setup before the local
    // counter its callback refers to.
    harness.controller.reset();
    harness.models.setup.reset();
}

// Follows one registration from start to finish for a known unit, then for an unknown one, holding
// pkexec in between so that the approval state can be observed.
TEST_F(DBusSystemdTests, ARegistrationTheUserAsksForRunsOneFixedCommandThroughPkexec) {
    NIMBREL_REQUIRE_SESSION_BUS();
    writeSystemctl();
    // Runs the command pkexec was given, here the systemctl script, and takes over its exit
    // status.
    writePkexec(QStringLiteral("exec \"$@\""));
    struct Case {
        bool unitKnown;
        QStringList command;
    };
    const Case cases[] = {
        {true,
         {folder + QStringLiteral("/systemctl"), QStringLiteral("enable"), QStringLiteral("--now"),
          socketName}},
        // Units outside systemd's folders: the command links both files in.
        {false,
         {folder + QStringLiteral("/systemctl"), QStringLiteral("enable"), QStringLiteral("--now"),
          socketUnit, serviceUnit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitKnown);
        // The script appends, so without this the second case would also find the first one's
        // arguments.
        QFile::remove(folder + QStringLiteral("/pkexec-calls"));
        systemd.unitKnown = c.unitKnown;
        systemd.unitFileState = QStringLiteral("disabled");
        polkit.questions.clear();
        seen.clear();
        auto services = manager();
        // Checks the command as the manager reports it; further down the same list is compared
        // with what pkexec really received.
        ASSERT_EQ(services->registrationCommand(c.unitKnown), c.command);
        // Created before the registration starts, so the pkexec script waits and requiresApproval
        // cannot pass by unseen.
        QFile(folder + QStringLiteral("/hold")).open(QIODevice::WriteOnly);
        std::optional<ServiceResult> outcome;
        services->registerDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
            outcome = result;
        });
        // polkit says it will ask: while it does, the helper waits for approval.
        serveUntil([&] { return services->daemonStatus() == ServiceStatus::requiresApproval; });
        EXPECT_EQ(services->daemonStatus(), ServiceStatus::requiresApproval);
        EXPECT_FALSE(outcome.has_value());
        QFile::remove(folder + QStringLiteral("/hold"));
        // The longer limit leaves room for the shell scripts and their dbus-send calls, which run
        // as processes of their own.
        serveUntil([&] { return outcome.has_value(); }, 10000);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->has_value()) << outcome->error().localizedDescription.toStdString();
        // The registration ends with the state read again.
        EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);
        // One recorded line per argument, so this also shows that no argument was split, joined or
        // added on the way.
        EXPECT_EQ(pkexecCalls(), c.command);
        // The one question polkit was asked beforehand is pkexec's own, without asking anyone.
        ASSERT_EQ(polkit.questions.size(), 1u);
        const PolkitQuestion& question = polkit.questions.front();
        EXPECT_EQ(question.action, QStringLiteral("org.freedesktop.policykit.exec"));
        EXPECT_EQ(question.subject.kind, QStringLiteral("system-bus-name"));
        // The subject is this process, named by its unique name on the bus.
        EXPECT_EQ(question.subject.details.value(QStringLiteral("name")).toString(),
                  QDBusConnection::sessionBus().baseService());
        EXPECT_EQ(question.details.value(QStringLiteral("program")), c.command.constFirst());
        EXPECT_EQ(question.details.value(QStringLiteral("command_line")),
                  c.command.join(QLatin1Char(' ')));
        EXPECT_EQ(question.flags, 0u);
    }
    // This process changed nothing itself: the command did, as root.
    for (const ManagerCall& call : systemd.calls())
        EXPECT_FALSE(call.interactive) << call.method.toStdString();
    // The log runs over both cases: the known unit gives EnableUnitFiles and StartUnit, the
    // unknown one the same two with LinkUnitFiles in front.
    EXPECT_EQ(
        systemd.changes(),
        (std::vector<QString>{QStringLiteral("EnableUnitFiles"), QStringLiteral("StartUnit"),
                              QStringLiteral("LinkUnitFiles"), QStringLiteral("EnableUnitFiles"),
                              QStringLiteral("StartUnit")}));
}

TEST_F(DBusSystemdTests, WhenPolkitAllowsWithoutAskingNoApprovalIsShown) {
    NIMBREL_REQUIRE_SESSION_BUS();
    writeSystemctl();
    writePkexec(QStringLiteral("exec \"$@\""));
    // Authorized with no challenge: pkexec would go through without a prompt.
    polkit.answer = {true, false, {}};
    auto services = manager();
    ASSERT_TRUE(registerAndWait(*services, ApprovalPrompt::allowed).has_value());
    // A single notification: the manager goes straight to enabled, with no requiresApproval before
    // it.
    EXPECT_EQ(seen, std::vector{ServiceStatus::enabled});
}

TEST_F(DBusSystemdTests, ARefusedOrFailedRegistrationIsItsError) {
    NIMBREL_REQUIRE_SESSION_BUS();
    struct Case {
        QString pkexec;
        QString error;
    };
    // Imitates what pkexec prints on a refusal: the reason behind a fixed prefix, an empty line,
    // then a notice. %1 is the reason and %2 the exit status, 126 for a dismissed prompt and 127
    // for a refusal.
    const QString refusal = QStringLiteral("echo 'Error executing command as another user: %1' "
                                           ">&2; echo >&2; echo 'This incident has been "
                                           "reported.' >&2; exit %2");
    // The expected text keeps the reason without pkexec's prefix and notice, and ends in one full
    // stop: "Not authorized" gains one, "No authentication agent found." keeps its own. With
    // nothing printed, the exit status is all there is to report.
    const Case cases[] = {
        {refusal.arg(QStringLiteral("Not authorized"), QStringLiteral("127")),
         QStringLiteral("Not authorized.")},
        {refusal.arg(QStringLiteral("Request dismissed"), QStringLiteral("126")),
         QStringLiteral("Request dismissed.")},
        {refusal.arg(QStringLiteral("No authentication agent found."), QStringLiteral("127")),
         QStringLiteral("No authentication agent found.")},
        // systemctl reports the links it made before it failed.
        {QStringLiteral("echo 'Created symlink /etc/a → /b.' >&2; echo 'Failed to start unit: "
                        "Unit x.socket has a bad unit file setting.' >&2; exit 1"),
         QStringLiteral("Failed to start unit: Unit x.socket has a bad unit file setting.")},
        {QStringLiteral("exit 3"), QStringLiteral("The registration ended with status 3.")},
    };
    for (const Case& c : cases) {
        writePkexec(c.pkexec);
        seen.clear();
        auto services = manager();
        const ServiceResult result = registerAndWait(*services, ApprovalPrompt::allowed);
        ASSERT_FALSE(result.has_value()) << c.error.toStdString();
        EXPECT_EQ(result.error().localizedDescription, c.error);
        // Asked, then read again: still not registered.
        EXPECT_EQ(seen,
                  (std::vector{ServiceStatus::requiresApproval, ServiceStatus::notRegistered}));
    }
    // Without pkexec nothing can ask.
    QFile::remove(folder + QStringLiteral("/pkexec"));
    // The temporary manager lives until the end of the whole statement, so it is still there while
    // registerAndWait waits.
    const ServiceResult missing = registerAndWait(*manager(), ApprovalPrompt::allowed);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().localizedDescription,
              QStringLiteral("Nimbrel asks for an administrator’s approval through pkexec, which "
                             "could not be started (%1/pkexec).")
                  .arg(folder));
}

TEST_F(DBusSystemdTests, AutomaticRegistrationNeverAsksAndMakesTheStepsItself) {
    NIMBREL_REQUIRE_SESSION_BUS();
    // The script is there so that an unwanted run would leave a record, which the check on
    // pkexecCalls would then find.
    writePkexec(QStringLiteral("exit 0"));
    // Units systemd does not know are linked in first.
    systemd.unitKnown = false;
    auto services = manager();
    ASSERT_TRUE(registerAndWait(*services, ApprovalPrompt::notAllowed).has_value());
    EXPECT_EQ(
        systemd.changes(),
        (std::vector<QString>{QStringLiteral("LinkUnitFiles"), QStringLiteral("EnableUnitFiles"),
                              QStringLiteral("Reload"), QStringLiteral("StartUnit")}));
    // Index 1 because the log starts with a status question; LinkUnitFiles follows it, with both
    // unit files as its first argument.
    EXPECT_EQ(systemd.calls()[1].arguments.at(0).toStringList(),
              (QStringList{socketUnit, serviceUnit}));
    for (const ManagerCall& call : systemd.calls())
        EXPECT_FALSE(call.interactive) << call.method.toStdString();
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);
    EXPECT_TRUE(pkexecCalls().isEmpty());
    EXPECT_TRUE(polkit.questions.empty());

    // When polkit wants to ask, the step fails and the registration ends with that error.
    systemd.unitFileState = QStringLiteral("disabled");
    // LinkUnitFiles made the unit known in the first half, so the registration now gets to
    // EnableUnitFiles without linking.
    systemd.refuse = QStringLiteral("EnableUnitFiles");
    seen.clear();
    const ServiceResult refused = registerAndWait(*services, ApprovalPrompt::notAllowed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().localizedDescription,
              QStringLiteral("Interactive authentication required."));
    // The manager still held enabled from the first half. Reading the state again after the
    // failure brings the one change to notRegistered.
    EXPECT_EQ(seen, std::vector{ServiceStatus::notRegistered});
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::notRegistered);
}

TEST_F(DBusSystemdTests, AHelperStartedByHandCountsOnlyWhileSystemdDoesNotListen) {
    NIMBREL_REQUIRE_SESSION_BUS();
    const QString socket = folder + QStringLiteral("/helper.sock");
    writePkexec(QStringLiteral("exit 0"));
    auto services = manager(socket);
    systemd.unitFileState = QStringLiteral("disabled");
    EXPECT_EQ(read(*services), ServiceStatus::notRegistered);
    QLocalServer server;
    ASSERT_TRUE(server.listen(socket));
    // This process listens: root only when the tests run as root (as in CI).
    const bool root = ::getuid() == 0;
    // The file state says disabled in both cases, so enabled can only come from the process found
    // listening on the socket, which counts when it runs as root.
    EXPECT_EQ(read(*services), root ? ServiceStatus::enabled : ServiceStatus::notRegistered);
    // The read connected to the socket to find out who listens there, and that connection is
    // waiting here.
    EXPECT_TRUE(server.waitForNewConnection(1000));
    // Empties the queue, so that a connection found later must be a new one.
    while (QLocalSocket* connection = server.nextPendingConnection())
        delete connection;

    // The socket unit is loaded and listening: the socket is systemd's, and a connection would
    // start the helper. Nothing connects, and systemd's word stands.
    systemd.unitLoaded = true;
    // It takes both: the unit has to be loaded for GetUnit to find it, and active to count as
    // listening.
    unit.setActiveState(QStringLiteral("active"));
    EXPECT_EQ(read(*services), ServiceStatus::notRegistered);
    // A short wait, since the check is that no connection comes and the time is spent in full when
    // it passes.
    EXPECT_FALSE(server.waitForNewConnection(200));

    // A registration does the work then, rather than taking systemd's socket for a helper.
    writeSystemctl();
    writePkexec(QStringLiteral("exec \"$@\""));
    ASSERT_TRUE(registerAndWait(*services, ApprovalPrompt::allowed).has_value());
    // The four arguments are systemctl's path, "enable", "--now" and the socket unit's name: the
    // registration went through pkexec.
    EXPECT_EQ(pkexecCalls().size(), 4);
    EXPECT_FALSE(server.hasPendingConnections());

    // A helper started by hand while the socket unit is stopped: registering has nothing to do.
    if (root) {
        QFile::remove(folder + QStringLiteral("/pkexec-calls"));
        systemd.unitFileState = QStringLiteral("disabled");
        // The unit stays loaded but no longer listens, so the socket counts as the helper's own
        // again.
        unit.setActiveState(QStringLiteral("inactive"));
        ASSERT_TRUE(registerAndWait(*services, ApprovalPrompt::allowed).has_value());
        // Success without a pkexec run, and the status below is enabled although systemd calls the
        // unit file disabled.
        EXPECT_TRUE(pkexecCalls().isEmpty());
        EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);
    }
}

TEST_F(DBusSystemdTests, UnregisteringStopsAndDisablesBothUnits) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto services = manager();
    systemd.unitFileState = QStringLiteral("enabled");
    std::optional<ServiceResult> result;
    services->unregisterDaemon(ApprovalPrompt::notAllowed).then([&](ServiceResult r) {
        result = r;
    });
    serveUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    // Two stops, one for each unit, come before disabling, and the reload comes last.
    EXPECT_EQ(systemd.changes(),
              (std::vector<QString>{QStringLiteral("StopUnit"), QStringLiteral("StopUnit"),
                                    QStringLiteral("DisableUnitFiles"), QStringLiteral("Reload")}));
    EXPECT_EQ(read(*services), ServiceStatus::notRegistered);

    // The second half shows that a refusal from systemd ends the request with systemd's own text,
    // even when prompts are allowed.
    systemd.refuse = QStringLiteral("DisableUnitFiles");
    result.reset();
    services->unregisterDaemon(ApprovalPrompt::allowed).then([&](ServiceResult r) { result = r; });
    serveUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().localizedDescription,
              QStringLiteral("Interactive authentication required."));
}

TEST_F(DBusSystemdTests, AnOlderReadThatEndsLastDoesNotOverwriteANewerAnswer) {
    NIMBREL_REQUIRE_SESSION_BUS();
    // A read that finds the unit not enabled asks systemd three times (file state, unit,
    // whether it listens); one that finds it enabled asks once.
    systemd.silent = true;
    systemd.unitLoaded = true;
    // The helper's socket path and the loaded unit are what make the longer read possible: after
    // "disabled" it goes on to ask for the unit and its active state.
    auto services = manager(folder + QStringLiteral("/helper.sock"));
    seen.clear();
    services->setOnDaemonStatusChanged([&] { seen.push_back(services->daemonStatus()); });
    bool olderDone = false;
    bool newerDone = false;
    services->updateDaemonStatus().then([&] { olderDone = true; });
    // Waiting for the first question before starting the second read fixes the order: index 0 is
    // the older read, index 1 the newer.
    serveUntil([&] { return systemd.keptCount() == 1; });
    services->updateDaemonStatus().then([&] { newerDone = true; });
    serveUntil([&] { return systemd.keptCount() == 2; });
    ASSERT_EQ(systemd.keptCount(), 2u);

    // Answers the newer read first. Taking out index 1 leaves the older question at index 0.
    systemd.answerKept(QDBusConnection(connectionName), 1, QStringLiteral("enabled"));
    serveUntil([&] { return newerDone; });
    ASSERT_TRUE(newerDone);
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);

    systemd.answerKept(QDBusConnection(connectionName), 0, QStringLiteral("disabled"));
    serveUntil([&] { return olderDone; });
    ASSERT_TRUE(olderDone);
    // The older read did ask all three questions, and its answer is dropped.
    EXPECT_EQ(systemd.calls().back().method, QStringLiteral("GetUnit"));
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);
    // One notification, from the newer read; dropping the older answer tells the observer nothing.
    EXPECT_EQ(seen, std::vector{ServiceStatus::enabled});

    // In the other order both are taken, the newer last.
    systemd.unitFileState = QStringLiteral("enabled");
    olderDone = newerDone = false;
    services->updateDaemonStatus().then([&] { olderDone = true; });
    serveUntil([&] { return systemd.keptCount() == 1; });
    services->updateDaemonStatus().then([&] { newerDone = true; });
    serveUntil([&] { return systemd.keptCount() == 2; });
    systemd.answerKept(QDBusConnection(connectionName), 0, QStringLiteral("enabled"));
    serveUntil([&] { return olderDone; });
    // Index 0 again: the older question was erased, so the newer one has moved down to its place.
    systemd.answerKept(QDBusConnection(connectionName), 0, QStringLiteral("disabled"));
    serveUntil([&] { return newerDone; });
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::notRegistered);
    services->setOnDaemonStatusChanged({});
}

TEST_F(DBusSystemdTests, AManagerGoneWhileTheUserIsAskedEndsTheRegistrationQuietly) {
    NIMBREL_REQUIRE_SESSION_BUS();
    writePkexec(QStringLiteral("exit 0"));
    QFile(folder + QStringLiteral("/hold")).open(QIODevice::WriteOnly);
    auto services = manager();
    std::optional<ServiceResult> outcome;
    services->registerDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
        outcome = result;
    });
    // The script writes its arguments before it waits, so a non-empty record means that pkexec is
    // running and held.
    serveUntil([&] { return !pkexecCalls().isEmpty(); });
    ASSERT_FALSE(pkexecCalls().isEmpty());
    // The manager goes while its pkexec still runs. The callback refers to `outcome` alone, so it
    // can be called after this.
    services.reset();
    // Lets the script leave its loop; otherwise it would go on waiting in the background.
    QFile::remove(folder + QStringLiteral("/hold"));
    serveUntil([&] { return outcome.has_value(); }, 10000);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().localizedDescription,
              QStringLiteral("The application is quitting."));
}

// Each case sets polkit's answer, a refusal and how the jobs end, then checks the calls made and
// the error. A failed restart has to be followed by StartUnit so that the socket listens again.
TEST_F(DBusSystemdTests, ARestartRestartsTheSocketAndNeverLeavesItStopped) {
    NIMBREL_REQUIRE_SESSION_BUS();
    const PolkitAuthorizationResult allows{true, false, {}};
    const PolkitAuthorizationResult wouldAsk{false, true, {}};
    struct Case {
        ApprovalPrompt prompt;
        PolkitAuthorizationResult polkit;
        QString refuse;
        QString restartResult;
        QString startResult;
        std::vector<QString> changes;
        QString error; // empty: success
    };
    // An empty job result belongs to a case in which that job is not reached. The two failing
    // restarts differ in how the StartUnit after them ends, and the error text names both results.
    const Case cases[] = {
        {ApprovalPrompt::notAllowed,
         allows,
         {},
         QStringLiteral("done"),
         {},
         {QStringLiteral("RestartUnit")},
         {}},
        // polkit would ask: systemd is not even asked, since it would raise the prompt.
        {ApprovalPrompt::notAllowed,
         wouldAsk,
         {},
         QStringLiteral("done"),
         {},
         {},
         QStringLiteral("Restarting the helper needs an administrator’s approval.")},
        {ApprovalPrompt::notAllowed,
         allows,
         QStringLiteral("RestartUnit"),
         {},
         {},
         {QStringLiteral("RestartUnit")},
         QStringLiteral("Interactive authentication required.")},
        {ApprovalPrompt::notAllowed,
         allows,
         {},
         QStringLiteral("failed"),
         QStringLiteral("done"),
         {QStringLiteral("RestartUnit"), QStringLiteral("StartUnit")},
         QStringLiteral("systemd couldn’t restart the helper (failed). Its socket was started "
                        "again.")},
        {ApprovalPrompt::notAllowed,
         allows,
         {},
         QStringLiteral("timeout"),
         QStringLiteral("failed"),
         {QStringLiteral("RestartUnit"), QStringLiteral("StartUnit")},
         QStringLiteral("systemd couldn’t restart the helper (timeout). Its socket couldn’t be "
                        "started again (failed).")},
        // The user asked: systemd may ask, and polkit is not asked beforehand.
        {ApprovalPrompt::allowed,
         wouldAsk,
         {},
         QStringLiteral("done"),
         {},
         {QStringLiteral("RestartUnit")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        // The fake and its log are shared by the cases, so the calls of this case start at this
        // index.
        const std::size_t before = systemd.calls().size();
        polkit.answer = c.polkit;
        polkit.questions.clear();
        systemd.refuse = c.refuse;
        systemd.restartResult = c.restartResult;
        systemd.startResult = c.startResult;
        auto services = manager();
        std::optional<ServiceResult> outcome;
        services->restartDaemon(c.prompt).then([&](ServiceResult result) { outcome = result; });
        serveUntil([&] { return outcome.has_value(); });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->has_value(), c.error.isEmpty());
        if (!outcome->has_value()) {
            EXPECT_EQ(outcome->error().localizedDescription, c.error);
        }
        std::vector<QString> changes;
        const std::vector<ManagerCall> calls = systemd.calls();
        // Goes through the full log and not changes(), so an unexpected status question would fail
        // the case as well.
        for (std::size_t i = before; i < calls.size(); ++i) {
            changes.push_back(calls[i].method);
            // Both methods take the unit's name and the mode "replace", with which systemd lets
            // the new job replace a conflicting one already queued.
            EXPECT_EQ(calls[i].arguments, (QVariantList{socketName, QStringLiteral("replace")}));
            // systemd is allowed to prompt exactly when the user asked for the restart.
            EXPECT_EQ(calls[i].interactive, c.prompt == ApprovalPrompt::allowed);
        }
        EXPECT_EQ(changes, c.changes);
        if (c.prompt == ApprovalPrompt::notAllowed) {
            ASSERT_EQ(polkit.questions.size(), 1u);
            const PolkitQuestion& question = polkit.questions.front();
            // The installation's own action: polkit takes details only from root.
            EXPECT_EQ(question.action, QStringLiteral("com.ostrivane.nimbrel.helper.restart"));
            EXPECT_TRUE(question.details.isEmpty());
            EXPECT_EQ(question.subject.details.value(QStringLiteral("name")).toString(),
                      QDBusConnection::sessionBus().baseService());
            EXPECT_EQ(question.flags, 0u);
        } else {
            EXPECT_TRUE(polkit.questions.empty());
        }
    }
}

// Holding the Subscribe reply stops the first restart at a known point, so that the second request
// surely arrives while it is under way.
TEST_F(DBusSystemdTests, ARestartAskedForWhileOneRunsJoinsIt) {
    NIMBREL_REQUIRE_SESSION_BUS();
    // The automatic repair restarts the helper and is still subscribing to systemd's job
    // signals when the user's "Try Again" asks for a restart too.
    polkit.answer = PolkitAuthorizationResult{true, false, {}};
    struct Case {
        QString restartResult;
        std::vector<QString> changes;
        QString error; // empty: success
    };
    const Case cases[] = {
        {QStringLiteral("done"), {QStringLiteral("RestartUnit")}, {}},
        {QStringLiteral("failed"),
         {QStringLiteral("RestartUnit"), QStringLiteral("StartUnit")},
         QStringLiteral("systemd couldn’t restart the helper (failed). Its socket was started "
                        "again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restartResult.toStdString());
        systemd.restartResult = c.restartResult;
        systemd.holdSubscriptions = true;
        const std::size_t before = systemd.calls().size();
        // Each case makes a new manager, which subscribes for itself, so the count is checked as a
        // difference.
        const int subscriptionsBefore = systemd.subscriptionCount();
        auto services = manager();
        std::optional<ServiceResult> automatic;
        std::optional<ServiceResult> users;
        services->restartDaemon(ApprovalPrompt::notAllowed).then([&](ServiceResult result) {
            automatic = result;
        });
        // The first restart is now waiting for its subscription and has not yet asked for
        // RestartUnit.
        serveUntil([&] { return systemd.keptSubscriptionCount() == 1; });
        ASSERT_EQ(systemd.keptSubscriptionCount(), 1u);
        // This one allows prompts and the running one does not; it still joins instead of starting
        // a restart of its own.
        services->restartDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
            users = result;
        });
        EXPECT_FALSE(users.has_value()) << "the second restart ended before the first";
        systemd.answerSubscriptions(QDBusConnection(connectionName));
        serveUntil([&] { return automatic.has_value() && users.has_value(); });
        ASSERT_TRUE(automatic.has_value());
        ASSERT_TRUE(users.has_value());
        // One restart, whose outcome both requests end with.
        const QString expected = c.error.isEmpty() ? QStringLiteral("done") : c.error;
        EXPECT_EQ(outcomeText(*automatic), expected);
        EXPECT_EQ(outcomeText(*users), expected);
        std::vector<QString> changes;
        const std::vector<ManagerCall> calls = systemd.calls();
        for (std::size_t i = before; i < calls.size(); ++i)
            changes.push_back(calls[i].method);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(systemd.subscriptionCount(), subscriptionsBefore + 1);

        // Once it has ended, a restart is a new one, on the subscription made before.
        systemd.holdSubscriptions = false;
        std::optional<ServiceResult> next;
        services->restartDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
            next = result;
        });
        serveUntil([&] { return next.has_value(); });
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(outcomeText(*next), expected);
        // The new restart adds exactly its own calls. In the first case the log goes from one
        // entry to two, in the second from four to six.
        EXPECT_EQ(systemd.calls().size(), calls.size() + c.changes.size());
        // The manager keeps its subscription from one restart to the next, so the count stays one
        // above where the case began.
        EXPECT_EQ(systemd.subscriptionCount(), subscriptionsBefore + 1);
    }
}

// Tests that must be the first thing their process does: CTest runs each of them alone in a
// fresh process of its own, so that nothing an earlier test did (registering a D-Bus type,
// say) can make them pass.
class FreshProcessDBusSystemdTests : public DBusSystemdTests {};

// An outcome of "done" needs the JobRemoved signal to be received and decoded, so the test fails
// if the manager relies on a D-Bus type that something else would have had to register first.
TEST_F(FreshProcessDBusSystemdTests, TheFirstRestartsOfAProcessHearTheirJobsEnd) {
    NIMBREL_REQUIRE_SESSION_BUS();
    polkit.answer = PolkitAuthorizationResult{true, false, {}};
    // One manager for both attempts, so the second also covers a restart on a subscription that
    // already exists.
    auto services = manager();
    // The user's "Try Again" twice, before anything else in this process used D-Bus types.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::optional<ServiceResult> outcome;
        services->restartDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
            outcome = result;
        });
        serveUntil([&] { return outcome.has_value(); });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcomeText(*outcome), QStringLiteral("done"));
    }
    // Two restarts and no StartUnit: neither attempt was taken for a failed job.
    EXPECT_EQ(systemd.changes(),
              (std::vector<QString>{QStringLiteral("RestartUnit"), QStringLiteral("RestartUnit")}));
}

} // namespace
} // namespace nimbrel

#include "DBusSystemdTests.moc"
