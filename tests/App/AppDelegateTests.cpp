#include "Nimbrel/Shell/AppDelegate.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/Log.h"

#include "tests/App/FakeAppUpdates.h"
#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::CallLog;

const HelperBuildIdentity bundled{QStringLiteral("1.0"), QStringLiteral("1"),
                                  QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("/h")};

class RecordingWindow final : public ProfilesShellWindow {
public:
    RecordingWindow(std::shared_ptr<CallLog> log, QString name)
        : m_log(std::move(log)), m_name(std::move(name)) {}
    void present() override { m_log->add(m_name); }
    void importFiles(const QStringList& paths) override {
        m_log->add(QStringLiteral("import ") + paths.join(QLatin1Char(' ')));
    }

private:
    std::shared_ptr<CallLog> m_log;
    QString m_name;
};

class RecordingStatusItem final : public StatusItem {
public:
    explicit RecordingStatusItem(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
    void hotKeyPressed() override { m_log->add(QStringLiteral("hot key pressed")); }

private:
    std::shared_ptr<CallLog> m_log;
};

class RecordingHotKey final : public ToggleHotKey {
public:
    explicit RecordingHotKey(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
    void setOnPress(std::function<void()> onPress) override { press = std::move(onPress); }
    void setShortcut(const std::optional<GlobalShortcut>& shortcut) override {
        m_log->add(shortcut ? QStringLiteral("hot key set") : QStringLiteral("hot key none"));
    }
    std::function<void()> press;

private:
    std::shared_ptr<CallLog> m_log;
};

class AppDelegateTests : public ::testing::Test {
protected:
    AppDelegateTests() {
        helper->identityResult = bundled;
        services->daemon = ServiceStatus::enabled;
    }
    ~AppDelegateTests() override {
        if (helper) {
            helper->gate.release();
            helper->identityGate.release();
        }
        advance(10);
    }

    void advance(double seconds) {
        for (int step = 0; step < int(seconds * 10); ++step) {
            clock->advance(0.1);
            QCoreApplication::processEvents();
        }
    }

    // The environment with every seam recording into `log`. The fakes that tests adjust are
    // handed over when the delegate asks for them.
    AppEnvironment environment(bool withWindows = true) {
        AppEnvironment e;
        e.makeUpdater = [this] {
            log->add(QStringLiteral("updater"));
            return std::make_unique<test::FakeAppUpdates>();
        };
        e.makeNotifications = [this] {
            log->add(QStringLiteral("notifications"));
            return notifications;
        };
        e.installMainMenu = [this](AppDelegate&, AppUpdates&) {
            log->add(QStringLiteral("main menu"));
        };
        e.makeHelper = [this](std::chrono::milliseconds timeout,
                              std::function<void()> onDisconnect) {
            log->add(QStringLiteral("helper client"));
            helperTimeout = timeout;
            disconnect = std::move(onDisconnect);
            return std::unique_ptr<HelperRequests>(std::move(helper));
        };
        e.profilesFile = [] { return test::testDirectory() + QStringLiteral("/Profiles.json"); };
        e.makeDefaults = [this] { return defaults; };
        e.makeServiceManager = [this] {
            log->add(QStringLiteral("service manager"));
            return std::unique_ptr<ServiceManager>(std::move(services));
        };
        e.bundledIdentity = [] { return std::optional(bundled); };
        e.makeSystemEvents = [this] {
            auto events = std::make_unique<SystemEvents>();
            systemEvents = events.get();
            return events;
        };
        e.continuousClock = clock;
        e.makeStatusItem = [this](const StatusItemContext& context) {
            log->add(QStringLiteral("status item"));
            quit = context.quit;
            return std::make_unique<RecordingStatusItem>(log);
        };
        e.makeHotKey = [this] {
            auto hotKey = std::make_unique<RecordingHotKey>(log);
            this->hotKey = hotKey.get();
            return hotKey;
        };
        if (withWindows) {
            e.makeWelcomeWindow = [this](AppSetup&, ConditioningController&) {
                log->add(QStringLiteral("welcome made"));
                return std::make_unique<RecordingWindow>(log, QStringLiteral("welcome"));
            };
            e.makeProfilesWindow = [this](ProfileEditorModel&) {
                log->add(QStringLiteral("profiles made"));
                return std::make_unique<RecordingWindow>(log, QStringLiteral("profiles"));
            };
            e.makeSettingsWindow = [this](AppDelegate&) {
                log->add(QStringLiteral("settings made"));
                return std::make_unique<RecordingWindow>(log, QStringLiteral("settings"));
            };
        }
        e.trayIsAvailable = [this] { return trayAvailable; };
        return e;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::unique_ptr<test::FakeHelper> helper = std::make_unique<test::FakeHelper>(log);
    test::FakeHelper* helperView = helper.get();
    std::unique_ptr<test::FakeServiceManager> services =
        std::make_unique<test::FakeServiceManager>(log);
    test::FakeServiceManager* servicesView = services.get();
    std::shared_ptr<test::FakeNotifications> notifications =
        std::make_shared<test::FakeNotifications>();
    std::shared_ptr<test::InMemoryUserDefaults> defaults =
        std::make_shared<test::InMemoryUserDefaults>(
            QMap<QString, QVariant>{{QStringLiteral("WelcomeCompleted"), true}});
    std::shared_ptr<test::ManualContinuousClock> clock =
        std::make_shared<test::ManualContinuousClock>();
    std::chrono::milliseconds helperTimeout{0};
    std::function<void()> disconnect;
    std::function<void()> quit;
    SystemEvents* systemEvents = nullptr;
    RecordingHotKey* hotKey = nullptr;
    bool trayAvailable = true;
};

TEST_F(AppDelegateTests, ConstructionMakesTheUpdaterThenTheNotifierOnly) {
    AppDelegate delegate(environment());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("updater"), QStringLiteral("notifications")}));
    EXPECT_EQ(delegate.profiles(), nullptr);
    EXPECT_EQ(delegate.conditioning(), nullptr);
}

TEST_F(AppDelegateTests, LaunchWithTheHelperEnabledAndWelcomeDoneOpensNoWindow) {
    AppDelegate delegate(environment());
    LogCapture logged;
    delegate.applicationDidFinishLaunching();
    advance(1);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("updater"), QStringLiteral("notifications"),
                                    QStringLiteral("main menu"), QStringLiteral("helper client"),
                                    QStringLiteral("service manager"), QStringLiteral("status"),
                                    QStringLiteral("identity"), QStringLiteral("status item"),
                                    QStringLiteral("hot key none")}));
    EXPECT_EQ(helperTimeout, std::chrono::milliseconds(15'000));
    EXPECT_EQ(logged.messages(QStringLiteral("app")).front(), QStringLiteral("Nimbrel launched"));
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_EQ(delegate.conditioning()->engineState(), EngineState::off());
}

TEST_F(AppDelegateTests, TheHealthCheckWaitsForTheStatusReply) {
    helperView->gate.hold();
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(log->count(QStringLiteral("status")), 1);
    EXPECT_EQ(log->count(QStringLiteral("identity")), 0);
    helperView->gate.release();
    EXPECT_EQ(log->count(QStringLiteral("identity")), 1);
    EXPECT_EQ(log->calls.back(), QStringLiteral("identity"));
}

TEST_F(AppDelegateTests, LaunchWithoutTheHelperRegisteredShowsTheWelcome) {
    services->daemon = ServiceStatus::notRegistered;
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    advance(1);
    EXPECT_EQ(log->count(QStringLiteral("welcome")), 1);
    EXPECT_EQ(log->count(QStringLiteral("status")), 0);
    EXPECT_EQ(log->count(QStringLiteral("identity")), 0);
    // Considered once only.
    delegate.startUI();
    EXPECT_EQ(log->count(QStringLiteral("welcome")), 1);
    EXPECT_EQ(log->count(QStringLiteral("status item")), 1);
}

TEST_F(AppDelegateTests, WelcomeNotCompletedShowsTheWelcomeEvenWithTheHelperEnabled) {
    for (const QVariant& completed :
         {QVariant(), QVariant(false), QVariant(QStringLiteral("false"))}) {
        auto fresh = std::make_shared<CallLog>();
        log = fresh;
        helper = std::make_unique<test::FakeHelper>(log);
        helper->identityResult = bundled;
        services = std::make_unique<test::FakeServiceManager>(log);
        services->daemon = ServiceStatus::enabled;
        defaults = std::make_shared<test::InMemoryUserDefaults>();
        if (completed.isValid())
            defaults->setValue(QStringLiteral("WelcomeCompleted"), completed);
        AppDelegate delegate(environment());
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(log->count(QStringLiteral("welcome")), 1) << completed.toString().toStdString();
    }
    helper = nullptr;
}

TEST_F(AppDelegateTests, AHelperEnabledAtRunTimeRefreshesAndChecksOnce) {
    services->daemon = ServiceStatus::requiresApproval;
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(log->count(QStringLiteral("status")), 0);
    servicesView->daemon = ServiceStatus::enabled;
    delegate.setup()->refresh();
    delegate.setup()->refresh();
    delegate.setup()->refresh();
    advance(1);
    EXPECT_EQ(log->count(QStringLiteral("status")), 1);
    EXPECT_EQ(log->count(QStringLiteral("identity")), 1);
}

TEST_F(AppDelegateTests, WakingReadsTheRegistrationThenRefreshes) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    advance(1);
    const int reads = servicesView->daemonStatusReads;
    const int statuses = log->count(QStringLiteral("status"));
    ASSERT_NE(systemEvents, nullptr);
    Q_EMIT systemEvents->didWake();
    EXPECT_EQ(servicesView->daemonStatusReads, reads + 1);
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses + 1);
}

TEST_F(AppDelegateTests, PowerOffIsRemembered) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.systemIsPoweringOff());
    Q_EMIT systemEvents->willPowerOff();
    Q_EMIT systemEvents->didWake();
    EXPECT_TRUE(delegate.systemIsPoweringOff());
}

TEST_F(AppDelegateTests, ProfileFilesOpenedBeforeLaunchAreImportedOnceTheStatusItemExists) {
    AppDelegate delegate(environment());
    delegate.openFiles({QStringLiteral("/p/a.nimbrelprofile"), QStringLiteral("/p/notes.txt"),
                        QStringLiteral("/p/B.NIMBRELPROFILE")});
    EXPECT_EQ(delegate.pendingImports(), (QStringList{QStringLiteral("/p/a.nimbrelprofile"),
                                                      QStringLiteral("/p/B.NIMBRELPROFILE")}));
    delegate.applicationDidFinishLaunching();
    const auto item =
        std::find(log->calls.begin(), log->calls.end(), QStringLiteral("status item"));
    const auto import = std::find(log->calls.begin(), log->calls.end(),
                                  QStringLiteral("import /p/a.nimbrelprofile /p/B.NIMBRELPROFILE"));
    ASSERT_NE(import, log->calls.end());
    EXPECT_LT(item, import);
    EXPECT_EQ(*(import - 1), QStringLiteral("profiles"));
    EXPECT_TRUE(delegate.pendingImports().isEmpty());
    // After launch they go to the window at once; other files are ignored without a word.
    delegate.openFiles({QStringLiteral("/q/c.nimbrelprofile")});
    EXPECT_EQ(log->calls.back(), QStringLiteral("import /q/c.nimbrelprofile"));
    const std::size_t before = log->calls.size();
    delegate.openFiles({QStringLiteral("/q/readme.md")});
    EXPECT_EQ(log->calls.size(), before);
}

TEST_F(AppDelegateTests, PendingFilesAreDroppedWhenNoProfilesWindowCanBeMade) {
    AppDelegate delegate(environment(false));
    delegate.openFiles({QStringLiteral("/p/a.nimbrelprofile")});
    LogCapture logged;
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.pendingImports().isEmpty());
    const auto messages = logged.messages(QStringLiteral("app"));
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        QStringLiteral("The profiles window is not there yet")),
              messages.end());
}

TEST_F(AppDelegateTests, WindowsAreMadeOnceAndReused) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    delegate.showProfiles();
    ProfileEditorModel* editor = delegate.editor();
    ASSERT_NE(editor, nullptr);
    delegate.showProfiles();
    delegate.showSettings();
    delegate.showSettings();
    EXPECT_EQ(delegate.editor(), editor);
    EXPECT_EQ(log->count(QStringLiteral("profiles made")), 1);
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 2);
    EXPECT_EQ(log->count(QStringLiteral("settings made")), 1);
    EXPECT_EQ(log->count(QStringLiteral("settings")), 2);
}

TEST_F(AppDelegateTests, WindowsThatAreNotThereYetAreLogged) {
    AppDelegate delegate(environment(false));
    delegate.applicationDidFinishLaunching();
    LogCapture logged;
    delegate.showWelcome();
    delegate.showProfiles();
    delegate.showSettings();
    EXPECT_EQ(logged.messages(QStringLiteral("app")),
              (std::vector<QString>{QStringLiteral("The welcome window is not there yet"),
                                    QStringLiteral("The profiles window is not there yet"),
                                    QStringLiteral("The settings window is not there yet")}));
}

TEST_F(AppDelegateTests, ConditioningCallbacksReachThePreferencesAndTheNotifier) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    const Profile& profile = BuiltInProfiles::all()[2];
    delegate.conditioning()->onConfirmedActive()(profile.id);
    EXPECT_EQ(delegate.preferences()->lastUsedProfileID(), profile.id);
    delegate.conditioning()->onTimeLimitEnded()(profile.id);
    delegate.conditioning()->onTimeLimitEnded()(QUuid::createUuid());
    ASSERT_EQ(notifications->added.size(), 2u);
    EXPECT_EQ(notifications->added[0].body,
              QStringLiteral("The time limit for “%1” ended.").arg(profile.name));
    EXPECT_EQ(notifications->added[1].body, QStringLiteral("The time limit ended."));
}

TEST_F(AppDelegateTests, TheHotKeyReachesTheStatusItem) {
    defaults->setValue(QStringLiteral("ToggleShortcut"),
                       QByteArray("{\"keyCode\":17,\"modifiers\":9}"));
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(hotKey, nullptr);
    EXPECT_EQ(log->count(QStringLiteral("hot key set")), 1);
    hotKey->press();
    EXPECT_EQ(log->calls.back(), QStringLiteral("hot key pressed"));
}

TEST_F(AppDelegateTests, ADroppedConnectionReconnectsOnTheMainLoop) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    advance(1);
    const int statuses = log->count(QStringLiteral("status"));
    disconnect();
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses);
    advance(2);
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses + 1);
}

TEST_F(AppDelegateTests, LaunchingAgainOpensTheProfilesWindowOnlyWithoutATray) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    delegate.reopen();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 0);
    trayAvailable = false;
    delegate.reopen();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1);
}

} // namespace
} // namespace nimbrel
