// Our D-Bus layers against fake services on a private session bus. CTest runs these under
// dbus-run-session; elsewhere they are skipped unless NIMBREL_REQUIRE_SESSION_BUS is set.

#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/SystemEvents.h"
#include "Platform/Desktop/SystemdServiceManager.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/StatusMenu/StatusMenuTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace nimbrel {
namespace {

using test::serveUntil;

// A connection of its own, as another process on the bus would have.
QDBusConnection serviceConnection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout = 0;
};

class FakeNotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<NotifyCall> calls;
    uint nextId = 41;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList&,
                const QVariantMap& hints, int timeout) {
        calls.push_back({appName, replacesId, icon, summary, body, hints, timeout});
        return replacesId != 0 ? replacesId : nextId++;
    }
};

class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

Q_SIGNALS:
    void PrepareForShutdown(bool starting);
    void PrepareForSleep(bool starting);
};

struct ManagerCall {
    QString method;
    QVariantList arguments;
    bool interactive = false;
};

class FakeSystemd final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    std::vector<ManagerCall> calls;
    QString unitFileState = QStringLiteral("disabled");
    bool unitKnown = true;
    QString refuse; // a method that answers with an access error
    // Status questions are kept unanswered.
    std::atomic<bool> silent = false;

    // Answers every status question kept so far with `state`, over `connection`.
    void answerKept(QDBusConnection connection, const QString& state) {
        const QMutexLocker locker(&m_keptLock);
        for (const QDBusMessage& question : std::exchange(m_kept, {}))
            connection.send(question.createReply(state));
    }
    std::size_t keptCount() {
        const QMutexLocker locker(&m_keptLock);
        return m_kept.size();
    }

public Q_SLOTS:
    QString GetUnitFileState(const QString& unit) {
        if (silent) {
            setDelayedReply(true);
            const QMutexLocker locker(&m_keptLock);
            m_kept.push_back(message());
            return {};
        }
        record(QStringLiteral("GetUnitFileState"), {unit});
        if (!unitKnown)
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("No such file or directory"));
        return unitFileState;
    }
    void LinkUnitFiles(const QStringList& files, bool runtime, bool force) {
        record(QStringLiteral("LinkUnitFiles"), {files, runtime, force});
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
        record(QStringLiteral("StartUnit"), {unit, mode});
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
    }
    QDBusObjectPath StopUnit(const QString& unit, const QString& mode) {
        record(QStringLiteral("StopUnit"), {unit, mode});
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/2"));
    }

private:
    // Whether the call goes through; a refused one is answered with an error.
    bool record(const QString& method, const QVariantList& arguments) {
        calls.push_back({method, arguments, message().isInteractiveAuthorizationAllowed()});
        if (method != refuse)
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                       QStringLiteral("Interactive authentication required."));
        return false;
    }

    QMutex m_keptLock;
    std::vector<QDBusMessage> m_kept;
};

class DBusServiceTests : public ::testing::Test {
protected:
    // Registers `object` under `service` on a connection of its own.
    template <typename Object>
    void serve(const QString& service, const QString& path, Object& object) {
        connectionName = QStringLiteral("fake-") + service;
        QDBusConnection connection = serviceConnection(connectionName);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(
            path, &object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(connection.registerService(service));
        servedName = service;
    }
    ~DBusServiceTests() override {
        if (!connectionName.isEmpty()) {
            QDBusConnection connection(connectionName);
            connection.unregisterService(servedName);
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    QString connectionName;
    QString servedName;
};

TEST_F(DBusServiceTests, NoticesReachTheServerWithTheirExactTextsAndReplaceTheirKind) {
    NIMBREL_REQUIRE_SESSION_BUS();
    FakeNotificationServer server;
    serve(FreedesktopNotifications::serviceName, FreedesktopNotifications::objectPath, server);
    auto center = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    ConditioningNotifier notifier(center);
    LogCapture logged;

    // Posted back to back: the second waits for the first one's id.
    notifier.notifyTimeLimitEnded(QStringLiteral("Slow 3G"));
    notifier.notifyTimeLimitEnded(std::nullopt);
    serveUntil([&] { return server.calls.size() == 2; });
    notifier.notify(ShortcutNotification{QStringLiteral("Conditioning turned on"),
                                         QStringLiteral("“Slow 3G” is on.")});
    serveUntil([&] { return server.calls.size() == 3; });

    ASSERT_EQ(server.calls.size(), 3u);
    const NotifyCall& first = server.calls[0];
    EXPECT_EQ(first.appName, QStringLiteral("Nimbrel"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Conditioning turned off"));
    EXPECT_EQ(first.body, QStringLiteral("The time limit for “Slow 3G” ended."));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("com.ostrivane.nimbrel"));
    EXPECT_TRUE(first.hints.contains(QStringLiteral("sound-name")));
    EXPECT_FALSE(first.hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_EQ(first.timeout, -1);

    // The second time-limit notice takes the first one's place.
    EXPECT_EQ(server.calls[1].replacesId, 41u);
    EXPECT_EQ(server.calls[1].body, QStringLiteral("The time limit ended."));

    // A shortcut notice is its own kind, and silent.
    EXPECT_EQ(server.calls[2].replacesId, 0u);
    EXPECT_EQ(server.calls[2].summary, QStringLiteral("Conditioning turned on"));
    EXPECT_EQ(server.calls[2].body, QStringLiteral("“Slow 3G” is on."));
    EXPECT_TRUE(server.calls[2].hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(DBusServiceTests, WithoutANotificationServerTheFailureIsLoggedAndNothingWaits) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto center = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    ConditioningNotifier notifier(center);
    LogCapture logged;
    notifier.notifyTimeLimitEnded(std::nullopt);
    serveUntil([&] { return !logged.entries().empty(); });
    const auto lines = logged.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("app error: Couldn’t post the time limit notification: ")))
        << lines[0].toStdString();
}

TEST_F(DBusServiceTests, WithoutABusTheFailureIsLogged) {
    auto center = std::make_shared<FreedesktopNotifications>(
        QDBusConnection(QStringLiteral("never-connected")));
    ConditioningNotifier notifier(center);
    LogCapture logged;
    notifier.notify(ShortcutNotification{QStringLiteral("t"), QStringLiteral("b")});
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral(
                  "app error: Couldn’t post the shortcut notification: There is no session bus.")});
}

TEST_F(DBusServiceTests, LogindsAnnouncementsBecomePowerOffAndWake) {
    NIMBREL_REQUIRE_SESSION_BUS();
    FakeLogind logind;
    serve(LogindSystemEvents::serviceName, LogindSystemEvents::objectPath, logind);
    LogindSystemEvents events(QDBusConnection::sessionBus());
    ASSERT_TRUE(events.isListening());
    QSignalSpy powerOff(&events, &SystemEvents::willPowerOff);
    QSignalSpy wake(&events, &SystemEvents::didWake);
    // Going to sleep and a cancelled shutdown announce nothing.
    Q_EMIT logind.PrepareForSleep(true);
    Q_EMIT logind.PrepareForShutdown(false);
    Q_EMIT logind.PrepareForSleep(false);
    Q_EMIT logind.PrepareForShutdown(true);
    serveUntil([&] { return powerOff.count() == 1 && wake.count() == 1; });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(powerOff.count(), 1);
    EXPECT_EQ(wake.count(), 1);
}

TEST_F(DBusServiceTests, ThePlainSameSignalFromAnotherSenderIsIgnored) {
    NIMBREL_REQUIRE_SESSION_BUS();
    LogindSystemEvents events(QDBusConnection::sessionBus());
    QSignalSpy powerOff(&events, &SystemEvents::willPowerOff);
    QDBusConnection other = serviceConnection(QStringLiteral("impostor"));
    QDBusMessage signal = QDBusMessage::createSignal(LogindSystemEvents::objectPath,
                                                     LogindSystemEvents::managerInterface,
                                                     QStringLiteral("PrepareForShutdown"));
    signal << true;
    other.send(signal);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(powerOff.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

class DBusSystemdTests : public DBusServiceTests {
protected:
    // The fake answers from a thread of its own, as systemd would from its own process.
    ~DBusSystemdTests() override {
        serverThread.quit();
        serverThread.wait();
    }

    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        const QString folder = test::testDirectory();
        socketUnit = folder + QStringLiteral("/com.ostrivane.nimbrel.helper.socket");
        serviceUnit = folder + QStringLiteral("/com.ostrivane.nimbrel.helper.service");
        configurationFolder = folder + QStringLiteral("/etc");
        QFile(socketUnit).open(QIODevice::WriteOnly);
        QFile(serviceUnit).open(QIODevice::WriteOnly);
        systemd.moveToThread(&serverThread);
        serverThread.start();
        serve(SystemdServiceManager::serviceName, SystemdServiceManager::objectPath, systemd);
    }

    std::unique_ptr<SystemdServiceManager> manager(const QString& helperSocket = QString()) {
        return std::make_unique<SystemdServiceManager>(
            QDBusConnection::sessionBus(), socketUnit, serviceUnit,
            XdgAutostart(QStringLiteral("x.desktop"), QStringLiteral("/bin/x")), helperSocket,
            QStringList{configurationFolder});
    }

    // Asks for the daemon's status and waits until the answer has been taken in.
    static ServiceStatus read(SystemdServiceManager& services) {
        bool done = false;
        services.updateDaemonStatus().then([&] { done = true; });
        serveUntil([&] { return done; });
        EXPECT_TRUE(done);
        return services.daemonStatus();
    }

    std::vector<QString> methods() const {
        std::vector<QString> names;
        for (const ManagerCall& call : systemd.calls)
            if (call.method != QLatin1String("GetUnitFileState"))
                names.push_back(call.method);
        return names;
    }

    FakeSystemd systemd;
    QThread serverThread;
    QString socketUnit;
    QString serviceUnit;
    QString configurationFolder;
};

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
    ASSERT_FALSE(systemd.calls.empty());
    EXPECT_EQ(systemd.calls.back().arguments,
              QVariantList{QStringLiteral("com.ostrivane.nimbrel.helper.socket")});
    // Reading the state never asks the user.
    EXPECT_FALSE(systemd.calls.back().interactive);
    EXPECT_TRUE(services->installationContainsDaemon());
}

TEST_F(DBusSystemdTests, RegisteringLinksEnablesAndStartsTheSocketWithoutBlocking) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto services = manager();
    QSignalSpy ended(services.get(), &SystemdServiceManager::registrationEnded);
    ASSERT_TRUE(services->registerDaemon(ApprovalPrompt::allowed).has_value());
    // Waiting for the user's approval.
    EXPECT_TRUE(services->isRegistering());
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::requiresApproval);
    serveUntil([&] { return ended.count() == 1; });
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toString(), QString());
    EXPECT_EQ(methods(), (std::vector<QString>{
                             QStringLiteral("LinkUnitFiles"), QStringLiteral("EnableUnitFiles"),
                             QStringLiteral("Reload"), QStringLiteral("StartUnit")}));
    EXPECT_EQ(systemd.calls[0].arguments.at(0).toStringList(),
              (QStringList{socketUnit, serviceUnit}));
    for (const ManagerCall& call : systemd.calls) {
        // Reading the state never asks; every step of the registration may.
        EXPECT_EQ(call.interactive, call.method != QLatin1String("GetUnitFileState"))
            << call.method.toStdString();
    }
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::enabled);
}

TEST_F(DBusSystemdTests, AutomaticRequestsNeverAskAndARefusalEndsTheRegistration) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto services = manager();
    systemd.refuse = QStringLiteral("EnableUnitFiles");
    QSignalSpy ended(services.get(), &SystemdServiceManager::registrationEnded);
    LogCapture logged;
    ASSERT_TRUE(services->registerDaemon(ApprovalPrompt::notAllowed).has_value());
    serveUntil([&] { return ended.count() == 1; });
    EXPECT_EQ(ended.at(0).at(0).toString(), QStringLiteral("Interactive authentication required."));
    EXPECT_EQ(methods(), (std::vector<QString>{QStringLiteral("LinkUnitFiles"),
                                               QStringLiteral("EnableUnitFiles")}));
    for (const ManagerCall& call : systemd.calls)
        EXPECT_FALSE(call.interactive) << call.method.toStdString();
    EXPECT_EQ(services->daemonStatus(), ServiceStatus::notRegistered);
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app error: Registering the helper with systemd failed: "
                                  "Interactive authentication required.")});
}

TEST_F(DBusSystemdTests, AHelperStartedByHandByRootCountsAsEnabled) {
    NIMBREL_REQUIRE_SESSION_BUS();
    const QString socket = test::testDirectory() + QStringLiteral("/helper.sock");
    auto owner = manager(socket);
    SystemdServiceManager& services = *owner;
    systemd.unitFileState = QStringLiteral("disabled");
    EXPECT_EQ(read(services), ServiceStatus::notRegistered);
    QLocalServer server;
    ASSERT_TRUE(server.listen(socket));
    // This process listens: root only when the tests run as root (as in CI).
    const bool root = ::getuid() == 0;
    EXPECT_EQ(read(services), root ? ServiceStatus::enabled : ServiceStatus::notRegistered);
    ASSERT_TRUE(services.registerDaemon(ApprovalPrompt::allowed).has_value());
    // With a helper running, registering leaves systemd alone.
    EXPECT_EQ(services.isRegistering(), !root);
    serveUntil([&] { return !services.isRegistering(); });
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
    EXPECT_EQ(methods(),
              (std::vector<QString>{QStringLiteral("StopUnit"), QStringLiteral("StopUnit"),
                                    QStringLiteral("DisableUnitFiles"), QStringLiteral("Reload")}));
    EXPECT_EQ(read(*services), ServiceStatus::notRegistered);

    systemd.refuse = QStringLiteral("DisableUnitFiles");
    result.reset();
    services->unregisterDaemon(ApprovalPrompt::allowed).then([&](ServiceResult r) { result = r; });
    serveUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().localizedDescription,
              QStringLiteral("Interactive authentication required."));
}

TEST_F(DBusSystemdTests, BeforeSystemdAnswersTheStatusComesFromTheEnablementLinks) {
    NIMBREL_REQUIRE_SESSION_BUS();
    systemd.silent = true;
    const QString link =
        configurationFolder +
        QStringLiteral("/sockets.target.wants/com.ostrivane.nimbrel.helper.socket");
    struct Case {
        bool linked;
        bool installed;
        ServiceStatus status;
    };
    const Case cases[] = {
        {true, true, ServiceStatus::enabled},
        {false, true, ServiceStatus::notRegistered},
        {false, false, ServiceStatus::notFound},
    };
    for (const Case& c : cases) {
        QDir().mkpath(QFileInfo(link).path());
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
    EXPECT_EQ(setup->helperState(), HelperInstallState::notRegistered);
    int enabledCalls = 0;
    setup->setOnHelperEnabled([&] { ++enabledCalls; });
    QSignalSpy changed(setup.get(), &AppSetup::helperStateChanged);

    // The status menu reads the registration again each time it opens, and opens all the
    // same.
    test::StatusItemHarness harness;
    harness.controller.reset();
    harness.models.setup = std::move(setup);
    harness.controller = harness.make();
    harness.openMenu();
    EXPECT_TRUE(harness.controller->menu().isVisible());
    serveUntil([&] { return systemd.keptCount() == 3; });
    EXPECT_EQ(systemd.keptCount(), 3u);
    EXPECT_EQ(harness.models.setup->helperState(), HelperInstallState::notRegistered);
    EXPECT_EQ(changed.count(), 0);

    // The questions were still waiting: their late answers reach the observers.
    systemd.answerKept(QDBusConnection(connectionName), QStringLiteral("enabled"));
    serveUntil([&] { return changed.count() == 1; });
    EXPECT_EQ(harness.models.setup->helperState(), HelperInstallState::enabled);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(enabledCalls, 1);
    harness.controller->menu().hide();
    harness.controller.reset();
    harness.models.setup.reset();
}

} // namespace
} // namespace nimbrel

#include "DBusServiceTests.moc"
