/*
 * Drives an AppDelegate through launch, run time and quit, with its surroundings replaced by fakes
 * that the fixture hands over through an AppEnvironment. The fakes write short entries into one
 * shared CallLog, so a test can check which calls were made and in what order. Time comes from a
 * manual clock: advance() moves it and runs the event loop, and replies of the helper can be held
 * back behind gates. What the delegate takes ownership of stays reachable through raw pointers in
 * the fixture, valid while the delegate lives. The quit tests use the same fixture but launch
 * first and then clear the log, and the tray tests on the session bus swap in the real status
 * item.
 */
#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Shell/AppDelegate.h"
#include "Nimbrel/Shell/AppMain.h"
#include "Nimbrel/StatusMenu/DesktopTrayHost.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "Nimbrel/StatusMenu/TrayHost.h"
#include "Platform/StopSignals.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/FakeAppUpdates.h"
#include "tests/App/ShellFakes.h"
#include "tests/App/StatusMenu/FakeStatusNotifierWatcher.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::CallLog;

// Used both as the bundled identity and as the running helper's answer, so by default the two
// match and the health check finds nothing to replace.
const HelperBuildIdentity bundled{QStringLiteral("1.0"), QStringLiteral("1"),
                                  QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("/h")};

// Stands in for the welcome, profiles and settings windows. Showing one logs its bare name, while
// its maker logs "<name> made", so tests can count showings and constructions apart.
class RecordingWindow final : public ProfilesShellWindow {
public:
    RecordingWindow(std::shared_ptr<CallLog> log, QString name)
        : m_log(std::move(log)), m_name(std::move(name)) {}
    void present() override { m_log->add(m_name); }
    void importFiles(const QStringList& paths) override {
        // The entry does not carry the window's name, and the paths are joined by spaces in the
        // order given, so one call gives one entry however many files it has.
        m_log->add(QStringLiteral("import ") + paths.join(QLatin1Char(' ')));
    }
    void endEditing() override { m_log->add(m_name + QStringLiteral(" end editing")); }

private:
    std::shared_ptr<CallLog> m_log;
    QString m_name;
};

// Reports whatever tray state the fixture holds at that moment and keeps the delegate's callback,
// so that a test can play a desktop whose tray comes and goes.
class RecordingStatusItem final : public StatusItem {
public:
    RecordingStatusItem(std::shared_ptr<CallLog> log, const TrayAvailability& tray)
        : m_log(std::move(log)), m_tray(tray) {}
    void hotKeyPressed() override { m_log->add(QStringLiteral("hot key pressed")); }
    TrayAvailability trayAvailability() const override { return m_tray; }
    void setOnTrayAvailabilityChanged(std::function<void()> onChanged) override {
        trayChanged = std::move(onChanged);
    }

    // Public so that a test can call it. It carries no state: set the fixture's `tray` first, then
    // call this, as the delegate has to ask for the new value.
    std::function<void()> trayChanged;

private:
    std::shared_ptr<CallLog> m_log;
    // A reference to the fixture's member, not a copy, so a later assignment there changes the
    // answer without any notification.
    const TrayAvailability& m_tray;
};

// Keeps both callbacks public, so a test can press the key or change the shortcut as the desktop
// would.
class RecordingHotKey final : public ToggleHotKey {
public:
    explicit RecordingHotKey(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
    void setOnPress(std::function<void()> onPress) override { press = std::move(onPress); }
    void setOnDesktopChange(
        std::function<void(const std::optional<GlobalShortcut>&)> onChange) override {
        desktopChange = std::move(onChange);
    }
    void setShortcut(const std::optional<GlobalShortcut>& shortcut) override {
        // Tells only whether a shortcut was given. A test that cares which one must look at the
        // preferences.
        m_log->add(shortcut ? QStringLiteral("hot key set") : QStringLiteral("hot key none"));
    }
    std::function<void()> press;
    std::function<void(const std::optional<GlobalShortcut>&)> desktopChange;

private:
    std::shared_ptr<CallLog> m_log;
};

// Answers the quit confirmation as the test says.
class RecordingQuitConfirmation final : public QuitConfirmation {
public:
    void ask(const QString& informativeText, std::function<void(QuitAnswer)> answer) override {
        asked.push_back(informativeText);
        // The answer is kept, not given, so the quit stays undecided until the test calls answer()
        // or the delegate dismisses the question.
        pending = std::move(answer);
    }
    void dismiss() override {
        ++dismissed;
        // A dismissed question is never answered: its callback is dropped, and a later answer()
        // fails.
        pending = nullptr;
    }
    void answer(QuitAnswer given) {
        ASSERT_TRUE(pending);
        // `pending` is emptied before the call, so a callback that asks again can store its new
        // question without having it wiped, and answering twice fails at the assertion above.
        std::exchange(pending, nullptr)(given);
    }

    std::vector<QString> asked;
    std::function<void(QuitAnswer)> pending;
    int dismissed = 0;
};

// The makers capture the fixture, so a delegate must be gone before the fixture is. That holds as
// the tests keep their delegates in local variables.
class AppDelegateTests : public ::testing::Test {
protected:
    // The default world is a registered helper of the same build, with the welcome already
    // completed. A test that needs another one changes it before the delegate is launched.
    AppDelegateTests() {
        helper->identityResult = bundled;
        services->daemon = ServiceStatus::enabled;
    }
    ~AppDelegateTests() override {
        // Null once the delegate has taken the helper. In a test that never launched one, its
        // gates are opened here.
        if (helper) {
            helper->gate.release();
            helper->identityGate.release();
        }
        // The delegate is already gone. This runs work still queued in the event loop while the
        // fakes and the clock it may use are alive.
        advance(10);
    }

    // Moves the clock in steps of 0.1 s with the event loop run after each, so work started in one
    // step can finish in a later one: advance(1) makes 10 steps. Less than 0.1 s makes no step and
    // runs no events.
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
            // Shared, so the test can read what was added after the delegate has its notifier.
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
            // Gives the helper away, so `helper` is null from here on and tests go through
            // helperView. The service manager below is handed over in the same way, and a second
            // launch needs new fakes in both members.
            return std::unique_ptr<HelperRequests>(std::move(helper));
        };
        // The same path on each call, so a test can put a file there before launch.
        e.profilesFile = [] { return test::testDirectory() + QStringLiteral("/Profiles.json"); };
        e.makeDefaults = [this] { return defaults; };
        e.makeServiceManager = [this] {
            log->add(QStringLiteral("service manager"));
            return std::unique_ptr<ServiceManager>(std::move(services));
        };
        e.bundledIdentity = [] { return std::optional(bundled); };
        e.makeSystemEvents = [this] {
            auto events = std::make_unique<SystemEvents>();
            // The raw pointer is kept before ownership goes to the delegate, so tests can emit the
            // system's signals. The status item, hot key and quit confirmation are handled alike.
            systemEvents = events.get();
            return events;
        };
        e.continuousClock = clock;
        e.makeStatusItem = [this](const StatusItemContext& context) {
            log->add(QStringLiteral("status item"));
            quit = context.quit;
            auto item = std::make_unique<RecordingStatusItem>(log, tray);
            statusItem = item.get();
            return item;
        };
        e.makeHotKey = [this] {
            auto hotKey = std::make_unique<RecordingHotKey>(log);
            // The local variable has the member's name, hence `this->`.
            this->hotKey = hotKey.get();
            return hotKey;
        };
        // Without windows the three makers stay empty, which is how tests reach the delegate's
        // handling of a window that cannot be made.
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
        // Points at the fixture's member, so alerts can still be read after the delegate has
        // presented them.
        e.alerts = &alerts;
        e.makeQuitConfirmation = [this] {
            auto made = std::make_unique<RecordingQuitConfirmation>();
            confirmation = made.get();
            return made;
        };
        // Only logged: the test process goes on, and "exit" in the log marks the point where the
        // application would end.
        e.exitApplication = [this] { log->add(QStringLiteral("exit")); };
        return e;
    }

    // Declared first because the fakes below are built with it, and members are initialised in the
    // order of their declaration.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::unique_ptr<test::FakeHelper> helper = std::make_unique<test::FakeHelper>(log);
    // Still points at the fake after it has moved into the delegate. It is not updated when a test
    // puts a new fake into `helper`, so tests that do so must not use it; servicesView follows the
    // same rule.
    test::FakeHelper* helperView = helper.get();
    std::unique_ptr<test::FakeServiceManager> services =
        std::make_unique<test::FakeServiceManager>(log);
    test::FakeServiceManager* servicesView = services.get();
    std::shared_ptr<test::FakeNotifications> notifications =
        std::make_shared<test::FakeNotifications>();
    // The welcome counts as completed unless a test replaces these defaults.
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
    TrayAvailability tray = TrayAvailability::available;
    RecordingStatusItem* statusItem = nullptr;
    RecordingAlerts alerts;
    RecordingQuitConfirmation* confirmation = nullptr;
};

// Making the delegate must not touch the helper or the profiles: both models are null until the
// launch.
TEST_F(AppDelegateTests, ConstructionMakesTheUpdaterThenTheNotifierOnly) {
    AppDelegate delegate(environment());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("updater"), QStringLiteral("notifications")}));
    EXPECT_EQ(delegate.profiles(), nullptr);
    EXPECT_EQ(delegate.conditioning(), nullptr);
}

// The whole log is compared, so an added, missing or reordered call fails the test. "hot key none"
// ends it because the defaults hold no shortcut.
TEST_F(AppDelegateTests, LaunchWithTheHelperEnabledAndWelcomeDoneOpensNoWindow) {
    AppDelegate delegate(environment());
    // Made after the delegate, so the first message it holds comes from the launch itself.
    LogCapture logged;
    delegate.applicationDidFinishLaunching();
    advance(1);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("updater"), QStringLiteral("notifications"),
                                    QStringLiteral("main menu"), QStringLiteral("helper client"),
                                    QStringLiteral("service manager"), QStringLiteral("status"),
                                    QStringLiteral("identity"), QStringLiteral("status item"),
                                    QStringLiteral("hot key none")}));
    // The value the delegate passed when it asked for its helper client.
    EXPECT_EQ(helperTimeout, std::chrono::milliseconds(15'000));
    EXPECT_EQ(logged.messages(QStringLiteral("app")).front(), QStringLiteral("Nimbrel launched"));
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_EQ(delegate.conditioning()->engineState(), EngineState::off());
}

TEST_F(AppDelegateTests, TheInstalledHelpersIdentityIsReadOffTheMainThreadOnceTheItemIsUp) {
    // Reading it hashes the helper's executable, which the status item must not wait for, nor
    // compete with.
    auto readOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // The flags are written on one thread and read on another, hence atomics. They are shared with
    // the makers, so they live as long as anything that still holds one of those.
    auto itemIsUp = std::make_shared<std::atomic<bool>>(false);
    auto itemWasUpWhenRead = std::make_shared<std::atomic<bool>>(false);
    AppEnvironment e = environment();
    // The fixture's maker is copied into the capture before the assignment replaces it, so the
    // wrapper calls the old one and not itself. The flag is raised only when the item exists.
    e.makeStatusItem = [make = e.makeStatusItem, itemIsUp](const StatusItemContext& context) {
        auto item = make(context);
        itemIsUp->store(true);
        return item;
    };
    e.bundledIdentity = [readOn, itemIsUp, itemWasUpWhenRead] {
        readOn->store(QThread::currentThread());
        itemWasUpWhenRead->store(itemIsUp->load());
        return std::optional(bundled);
    };
    AppDelegate delegate(std::move(e));
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.statusItem(), nullptr);
    // The pool thread does not follow the manual clock, so its work is waited for in real time.
    // Only then can advance() deliver the result to the main thread.
    QThreadPool::globalInstance()->waitForDone();
    advance(1);
    ASSERT_NE(readOn->load(), nullptr);
    // Compared with the current thread, which is the main one, as the test runs the event loop
    // here.
    EXPECT_NE(readOn->load(), QThread::currentThread());
    EXPECT_TRUE(itemWasUpWhenRead->load());
    // The check went on with the identity once it was read: the running helper is the same.
    EXPECT_EQ(log->count(QStringLiteral("identity")), 1);
    // A mismatch would have shown up as a request to turn conditioning off.
    EXPECT_EQ(log->count(QStringLiteral("disable")), 0);
}

TEST_F(AppDelegateTests, TheIconShowsBeforeTheProfilesFileIsReadAndTheMenuHasItsRowsAfter) {
    // A later launch: the user's own profile is in the file, and the helper, which answers once
    // the event loop runs, has it applied.
    Profile mine;
    mine.id = QUuid::fromString(QStringLiteral("{6d1f0c2e-8a8b-4c55-9f0e-2b7c1a9d3e41}"));
    mine.name = QStringLiteral("Kept across launches");
    mine.downlink.delayMilliseconds = 120;
    const QString profilesFile = test::testDirectory() + QStringLiteral("/Profiles.json");
    // Saved through the real store before the delegate exists, so the launch finds a valid file.
    ASSERT_TRUE(ProfileStore(profilesFile).save(ProfileLibrary({mine})).has_value());
    helperView->statusResult = EngineStatus(
        EngineState::active(ConditioningConfiguration(mine, std::nullopt), QStringLiteral("eth0")));
    // Held so that the tooltip can be seen while the status is still unknown; otherwise the fake
    // would answer during the launch.
    helperView->gate.hold();

    FakeTrayHost* tray = nullptr;
    StatusItemController* controller = nullptr;
    // Three outcomes: empty when the icon was never shown, true when the file had been read by
    // then, and false when the icon came first. Only the last passes.
    std::optional<bool> loadedWhenShown;
    AppEnvironment e = environment();
    // Captures locals by reference, which works because they are declared before the delegate and
    // so outlive it.
    e.makeStatusItem = [&](const StatusItemContext& context) {
        auto fakeTray = std::make_unique<FakeTrayHost>();
        tray = fakeTray.get();
        StatusItemEnvironment items;
        items.tray = std::move(fakeTray);
        // Gives the interface's name back unchanged, so the tooltip below ends in "eth0" whatever
        // network the machine has.
        items.interfaceName = [](const QString& name) { return name; };
        auto item = std::make_unique<StatusItemController>(
            context.conditioning, context.profiles, context.setup, context.preferences,
            context.notifier, context.showWelcome, context.showProfiles, context.showSettings,
            std::move(items));
        // Sampled right after the controller is made, before the launch can go on to read the
        // file.
        if (tray->isShown)
            loadedWhenShown = context.profiles.isLoaded();
        controller = item.get();
        return item;
    };
    AppDelegate delegate(std::move(e));
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(loadedWhenShown, false);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Nimbrel: Checking status…"));
    // Launch ends with the file read: nothing that the event loop brings finds it unread.
    EXPECT_TRUE(delegate.profiles()->isLoaded());

    helperView->gate.release();
    advance(1);
    EXPECT_EQ(controller->shownIcon(), StatusMenuModel::Icon::active);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Nimbrel: Kept across launches · eth0"));

    controller->menu().popup(QPoint(10, 10));
    advance(0.5);
    std::vector<QString> rows;
    std::optional<QString> activeRow;
    for (const QPointer<ProfileMenuRowView>& row : controller->rowViews()) {
        // The pointer turns null if the row's view is deleted, so it is checked before use.
        ASSERT_TRUE(row);
        rows.push_back(row->item().title);
        if (row->item().isActive)
            activeRow = row->item().title;
    }
    // The built-in profiles come first in their own order, then the user's profile.
    std::vector<QString> expected;
    for (const Profile& profile : BuiltInProfiles::all())
        expected.push_back(profile.name);
    expected.push_back(mine.name);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(activeRow, mine.name);
    controller->menu().hide();
}

// With the status reply held, launch gets as far as the status request. The identity request must
// follow the reply, and does so within release(), with no turn of the event loop.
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

// Without a registered helper there is nobody to ask, so neither status nor identity may be
// requested.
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

// An unset key, false and the text "false" all count as not completed.
TEST_F(AppDelegateTests, WelcomeNotCompletedShowsTheWelcomeEvenWithTheHelperEnabled) {
    for (const QVariant& completed :
         {QVariant(), QVariant(false), QVariant(QStringLiteral("false"))}) {
        auto fresh = std::make_shared<CallLog>();
        // Each round needs its own log and fakes: the delegate before it has taken the old ones,
        // and its entries would spoil the count.
        log = fresh;
        helper = std::make_unique<test::FakeHelper>(log);
        helper->identityResult = bundled;
        services = std::make_unique<test::FakeServiceManager>(log);
        services->daemon = ServiceStatus::enabled;
        defaults = std::make_shared<test::InMemoryUserDefaults>();
        // The invalid QVariant stands for a key that is not there, so nothing is stored for it.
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
    // Changed through the view, as the delegate owns the fake by now. The first refresh sees the
    // step from "requires approval" to "enabled" and the other two see no change, so one status
    // and one identity request are expected.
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
    // Baselines, so the test checks what waking adds and does not depend on how often the launch
    // itself reads the registration or the status.
    const int reads = servicesView->daemonStatusReads;
    const int statuses = log->count(QStringLiteral("status"));
    ASSERT_NE(systemEvents, nullptr);
    Q_EMIT systemEvents->didWake();
    EXPECT_EQ(servicesView->daemonStatusReads, reads + 1);
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses + 1);
}

// The wake that follows must not clear the flag: once announced, a power-off stays in force for
// later quits.
TEST_F(AppDelegateTests, PowerOffIsRemembered) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.systemIsPoweringOff());
    Q_EMIT systemEvents->willPowerOff();
    Q_EMIT systemEvents->didWake();
    EXPECT_TRUE(delegate.systemIsPoweringOff());
}

// The extension is matched without regard to case, so "B.NIMBRELPROFILE" is kept and "notes.txt"
// dropped. Files opened too early wait in pendingImports(), in their order.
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
    // Asserted before the iterator is used, as the line after next looks at the entry before it.
    ASSERT_NE(import, log->calls.end());
    EXPECT_LT(item, import);
    // The window is shown first and given the files right after, with nothing logged in between.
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
    // The list is emptied even though the files went nowhere, so they do not come up again at a
    // later time.
    EXPECT_TRUE(delegate.pendingImports().isEmpty());
    const auto messages = logged.messages(QStringLiteral("app"));
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        QStringLiteral("The profiles window is not there yet")),
              messages.end());
}

// The second call must show the existing window, so each is made once but shown twice, and the
// editor model stays the same object.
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
    // Started after the launch, so only the three requests below are in it. Each leaves one
    // message in place of a window.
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
    // The first pair of parentheses fetches the callback the delegate installed, the second calls
    // it as the controller would.
    delegate.conditioning()->onConfirmedActive()(profile.id);
    EXPECT_EQ(delegate.preferences()->lastUsedProfileID(), profile.id);
    delegate.conditioning()->onTimeLimitEnded()(profile.id);
    // A random identifier matches no profile, as when one was deleted while its time limit ran.
    // The notification then has to do without a name.
    delegate.conditioning()->onTimeLimitEnded()(QUuid::createUuid());
    ASSERT_EQ(notifications->added.size(), 2u);
    EXPECT_EQ(notifications->added[0].body,
              QStringLiteral("The time limit for “%1” ended.").arg(profile.name));
    EXPECT_EQ(notifications->added[1].body, QStringLiteral("The time limit ended."));
}

TEST_F(AppDelegateTests, TheHotKeyReachesTheStatusItem) {
    // Stored before the delegate is made, in the form the preferences write it, so that the launch
    // finds a shortcut to set.
    defaults->setValue(QStringLiteral("ToggleShortcut"),
                       QByteArray("{\"keyCode\":17,\"modifiers\":9}"));
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(hotKey, nullptr);
    EXPECT_EQ(log->count(QStringLiteral("hot key set")), 1);
    hotKey->press();
    EXPECT_EQ(log->calls.back(), QStringLiteral("hot key pressed"));
}

TEST_F(AppDelegateTests, AShortcutChangedInTheDesktopsSettingsIsSaved) {
    defaults->setValue(QStringLiteral("ToggleShortcut"),
                       QByteArray("{\"keyCode\":17,\"modifiers\":9}"));
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(hotKey, nullptr);
    ASSERT_TRUE(hotKey->desktopChange);

    // Key code 11 with control and option is expected in the defaults as "keyCode":11 and
    // "modifiers":3.
    const GlobalShortcut changed = *GlobalShortcut::make(11, GlobalShortcut::Modifiers::control |
                                                                 GlobalShortcut::Modifiers::option);
    hotKey->desktopChange(changed);
    EXPECT_EQ(delegate.preferences()->toggleShortcut(), changed);
    EXPECT_EQ(defaults->value(QStringLiteral("ToggleShortcut")).toByteArray(),
              QByteArray("{\"keyCode\":11,\"modifiers\":3}"));

    // Removing the shortcut must delete the key, not store an empty value, so the read below gives
    // an invalid QVariant.
    hotKey->desktopChange(std::nullopt);
    EXPECT_EQ(delegate.preferences()->toggleShortcut(), std::nullopt);
    EXPECT_FALSE(defaults->value(QStringLiteral("ToggleShortcut")).isValid());
}

TEST_F(AppDelegateTests, ADroppedConnectionReconnectsOnTheMainLoop) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    advance(1);
    const int statuses = log->count(QStringLiteral("status"));
    // Calls what the delegate gave the helper client. The request must not be made inside this
    // call, only once the event loop runs and the clock moves.
    disconnect();
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses);
    advance(2);
    EXPECT_EQ(log->count(QStringLiteral("status")), statuses + 1);
}

// With a tray a second launch has nothing to open, as the icon is there to be used. Without one
// the profiles window is the way in.
TEST_F(AppDelegateTests, LaunchingAgainOpensTheProfilesWindowOnlyWithoutATray) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    delegate.reopen();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 0);
    tray = TrayAvailability::unavailable;
    delegate.reopen();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1);
}

TEST_F(AppDelegateTests, WithoutATrayALaunchByTheUserOpensTheProfilesWindowAndSaysSoOnce) {
    // The desktop answers a moment after start: nothing happens before it has.
    tray = TrayAvailability::unknown;
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    advance(1);
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 0);
    EXPECT_TRUE(alerts.presented.empty());

    // `tray` changes before the callback runs, as the callback brings no value and the delegate
    // asks the item again.
    tray = TrayAvailability::unavailable;
    ASSERT_TRUE(statusItem->trayChanged);
    statusItem->trayChanged();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText,
              QStringLiteral("This desktop shows no tray icons"));
    EXPECT_TRUE(alerts.presented[0].alert.informativeText.contains(
        QStringLiteral("gnome-shell-extension-appindicator")));

    // Said once: later changes of the tray (a panel that comes and goes) say nothing more.
    tray = TrayAvailability::available;
    // The tray comes, goes again, and startUI() runs once more: none of this may open a second
    // window or repeat the alert.
    statusItem->trayChanged();
    tray = TrayAvailability::unavailable;
    statusItem->trayChanged();
    delegate.startUI();
    EXPECT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1);
}

// One launch: the tray's state and who started the application, then the number of windows shown
// and alerts given that must result.
struct TrayLaunchCase {
    const char* name;
    TrayAvailability tray;
    bool atLogin;
    int profilesWindows;
    std::size_t alerts;
};

class AppDelegateTrayLaunchTests : public AppDelegateTests,
                                   public ::testing::WithParamInterface<TrayLaunchCase> {};

TEST_P(AppDelegateTrayLaunchTests, TheTrayDecidesWhatALaunchShows) {
    const TrayLaunchCase& c = GetParam();
    tray = c.tray;
    AppEnvironment made = environment();
    made.launchedAtLogin = c.atLogin;
    AppDelegate delegate(std::move(made));
    delegate.applicationDidFinishLaunching();
    advance(1);
    EXPECT_EQ(log->count(QStringLiteral("profiles")), c.profilesWindows) << c.name;
    EXPECT_EQ(alerts.presented.size(), c.alerts) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Launches, AppDelegateTrayLaunchTests,
    ::testing::Values(
        TrayLaunchCase{"a tray, launched by the user", TrayAvailability::available, false, 0, 0},
        TrayLaunchCase{"a tray, launched at login", TrayAvailability::available, true, 0, 0},
        TrayLaunchCase{"no tray, launched by the user", TrayAvailability::unavailable, false, 1, 1},
        // The session may start the panel after the application: it waits quietly.
        TrayLaunchCase{"no tray, launched at login", TrayAvailability::unavailable, true, 0, 0}));

// The application on Wayland with the desktop's tray as it is made for a session, talking to a
// panel's watcher on the private session bus. Each case is a desktop that shows no tray at
// first: no watcher, or a watcher that no host has registered with.
struct WaylandTrayCase {
    const char* name;
    bool watcherAtStart;
    // GoogleTest finds this by the argument's type and prints the case's name in place of its raw
    // bytes.
    friend void PrintTo(const WaylandTrayCase& c, std::ostream* out) { *out << c.name; }
};

// Uses the real DesktopTrayHost and StatusItemController, while the helper, windows, alerts and
// the other parts stay fakes. The recording status item is not made, so `statusItem` stays null
// and hot key presses are not logged.
class DBusWaylandTrayTests : public AppDelegateTests,
                             public ::testing::WithParamInterface<WaylandTrayCase> {
protected:
    // Checked in SetUp, before a test body makes a delegate or a watcher.
    void SetUp() override { NIMBREL_REQUIRE_SESSION_BUS(); }

    AppEnvironment waylandEnvironment() {
        AppEnvironment e = environment();
        e.makeStatusItem = [this](const StatusItemContext& context) {
            log->add(QStringLiteral("status item"));
            auto tray =
                std::make_unique<DesktopTrayHost>(QDBusConnection::sessionBus(), true, nullptr);
            // Kept before the host moves into the status item, so the test can watch its kind
            // change.
            desktopTray = tray.get();
            StatusItemEnvironment made;
            made.tray = std::move(tray);
            made.alerts = &alerts;
            made.quit = context.quit;
            return std::make_unique<StatusItemController>(
                context.conditioning, context.profiles, context.setup, context.preferences,
                context.notifier, context.showWelcome, context.showProfiles, context.showSettings,
                std::move(made));
        };
        return e;
    }

    test::WatcherOnBus watcher;
    DesktopTrayHost* desktopTray = nullptr;
};

TEST_P(DBusWaylandTrayTests, ALaunchWithoutATrayShowsTheProfilesAndAPanelThatComesGetsTheItem) {
    const WaylandTrayCase& c = GetParam();
    // Set before the watcher may start, so that one which is there from the beginning reports no
    // host.
    watcher.watcher.hostRegistered = false;
    if (c.watcherAtStart)
        watcher.start();
    AppDelegate delegate(waylandEnvironment());
    delegate.applicationDidFinishLaunching();
    // What a launch without a tray shows: the profiles window, and once what adds a tray.
    test::serveUntil([&] { return log->count(QStringLiteral("profiles")) > 0; });
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1) << c.name;
    ASSERT_EQ(alerts.presented.size(), 1u) << c.name;
    EXPECT_EQ(alerts.presented[0].alert.messageText,
              QStringLiteral("This desktop shows no tray icons"));
    ASSERT_NE(desktopTray, nullptr);
    EXPECT_EQ(desktopTray->kind(), DesktopTrayHost::Kind::none) << c.name;

    // A panel's host registers (with a watcher that starts with it, if none was there): the
    // item is what the tray shows, and a launch again opens nothing.
    if (c.watcherAtStart) {
        watcher.watcher.RegisterStatusNotifierHost(QStringLiteral("org.kde.StatusNotifierHost-1"));
    } else {
        // Here the order is the other way round: the flag is set before the start, so the watcher
        // appears with a host already registered.
        watcher.watcher.hostRegistered = true;
        watcher.start();
    }
    test::serveUntil([&] { return desktopTray->kind() == DesktopTrayHost::Kind::statusNotifier; });
    EXPECT_EQ(desktopTray->kind(), DesktopTrayHost::Kind::statusNotifier) << c.name;
    // The item now shows in a tray, so reopening must leave both counts at the 1 they reached
    // during the launch.
    delegate.reopen();
    EXPECT_EQ(log->count(QStringLiteral("profiles")), 1) << c.name;
    EXPECT_EQ(alerts.presented.size(), 1u) << c.name;
}

// The prefix keeps them among the tests that run on the private session bus.
INSTANTIATE_TEST_SUITE_P(DBusWayland, DBusWaylandTrayTests,
                         ::testing::Values(WaylandTrayCase{"no watcher", false},
                                           WaylandTrayCase{"a watcher without a host", true}));

// ---- quitting

TEST(QuitReasons, OnlyTheSystemsOwnReasonsQuitAtOnce) {
    // Covers both helpers for each reason: the name that goes into the log, and whether the quit
    // skips the question.
    struct Case {
        QuitReason reason;
        const char* name;
        bool isSystem;
    };
    const Case cases[] = {
        {QuitReason::mainMenu, "main menu", false},
        {QuitReason::statusMenu, "status menu", false},
        {QuitReason::updateInstalled, "update installed", false},
        {QuitReason::terminateSignal, "stop signal", true},
        {QuitReason::sessionLogout, "session logout", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quitReasonName(c.reason), QString::fromUtf8(c.name));
        EXPECT_EQ(isSystemQuitReason(c.reason), c.isSystem) << c.name;
    }
}

class QuitTests : public AppDelegateTests {
protected:
    // A launched application whose helper reports `state`; the call log starts empty after.
    std::unique_ptr<AppDelegate> launch(std::optional<EngineState> state) {
        // No state means a helper that is not registered, so no status arrives and the engine's
        // state stays unknown. The fakes must not have been handed over yet, so a second launch in
        // one test needs new ones.
        if (state)
            helper->statusResult = EngineStatus(*state);
        else
            services->daemon = ServiceStatus::notRegistered;
        auto delegate = std::make_unique<AppDelegate>(environment());
        delegate->applicationDidFinishLaunching();
        advance(1);
        // Only what happens after the launch is left to compare, which lets the tests check the
        // whole log for a quit.
        log->calls.clear();
        return delegate;
    }

    static EngineState active(const Profile& profile) {
        return EngineState::active(ConditioningConfiguration(profile, std::nullopt),
                                   QStringLiteral("eth0"));
    }

    const Profile& profile = BuiltInProfiles::all().at(2);
};

// Nothing needs turning off, so the log must hold "exit" alone: no question and no "disable"
// before it.
TEST_F(QuitTests, WithConditioningOffOrUnknownTheApplicationEndsAtOnce) {
    for (const std::optional<EngineState>& state :
         {std::optional(EngineState::off()), std::optional<EngineState>()}) {
        log = std::make_shared<CallLog>();
        helper = std::make_unique<test::FakeHelper>(log);
        helper->identityResult = bundled;
        services = std::make_unique<test::FakeServiceManager>(log);
        // The round without a state changes this again in launch().
        services->daemon = ServiceStatus::enabled;
        auto delegate = launch(state);
        ASSERT_FALSE(delegate->conditioning()->isConditioning());
        delegate->quit(QuitReason::statusMenu);
        EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
        EXPECT_TRUE(confirmation->asked.empty());
        EXPECT_EQ(delegate->quitController().state(), QuitController::State::terminated);
    }
    helper = nullptr;
}

TEST_F(QuitTests, CancelKeepsConditioningOnAndTheTickedBoxChangesNothing) {
    auto delegate = launch(active(profile));
    ASSERT_TRUE(delegate->conditioning()->isConditioning());
    LogCapture logged;
    delegate->quit(QuitReason::mainMenu);
    ASSERT_EQ(confirmation->asked.size(), 1u);
    EXPECT_EQ(confirmation->asked[0],
              QStringLiteral("Network conditioning (%1) will be turned off.").arg(profile.name));
    EXPECT_EQ(delegate->quitController().state(), QuitController::State::confirming);
    // The first value says whether to quit, the second whether the box was ticked. A cancelled
    // question must not save the box, or the next quit would go ahead unasked.
    confirmation->answer({false, true});
    advance(1);
    // Neither "disable" nor "exit": the application runs on as before, and the controller is ready
    // for another quit.
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(delegate->quitController().state(), QuitController::State::running);
    EXPECT_TRUE(delegate->preferences()->confirmsQuitWhileConditioning());
    EXPECT_TRUE(delegate->conditioning()->isConditioning());
    EXPECT_EQ(logged.messages(QStringLiteral("app")),
              std::vector<QString>{QStringLiteral("Quit requested (main menu)")});
}

TEST_F(QuitTests, QuitWithTheBoxTickedStopsAskingButStillTurnsConditioningOffFirst) {
    auto delegate = launch(active(profile));
    // Held before the quit, so the test can look at the state between the request and its reply.
    helperView->disableGate.hold();
    delegate->quit(QuitReason::statusMenu);
    confirmation->answer({true, true});
    // The choice is saved as soon as the answer is given, not when the helper replies.
    EXPECT_FALSE(delegate->preferences()->confirmsQuitWhileConditioning());
    EXPECT_EQ(delegate->quitController().state(), QuitController::State::turningOff);
    // Nothing ends before the helper answered.
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("disable")});
    // Set before the gate opens, so a status read after the reply finds conditioning off.
    helperView->statusResult = EngineStatus(EngineState::off());
    helperView->disableGate.release();
    advance(1);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
}

// Not asking must not mean skipping the work: "disable" still comes before "exit".
TEST_F(QuitTests, ASuppressedQuestionIsNotAskedAndConditioningGoesOffFirst) {
    defaults->setValue(QStringLiteral("ConfirmQuitWhileConditioning"), false);
    auto delegate = launch(active(profile));
    ASSERT_FALSE(delegate->preferences()->confirmsQuitWhileConditioning());
    delegate->quit(QuitReason::mainMenu);
    advance(1);
    EXPECT_TRUE(confirmation->asked.empty());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
}

// A state that carries a configuration gives the text a profile to name, even while it waits for a
// network. An indeterminate state carries only an error, so the shorter text is used.
TEST_F(QuitTests, TheQuestionNamesTheProfileOnlyWhileOneIsKnown) {
    struct Case {
        EngineState state;
        QString text;
    };
    const Case cases[] = {
        {EngineState::waitingForNetwork(ConditioningConfiguration(profile, std::nullopt)),
         QStringLiteral("Network conditioning (%1) will be turned off.").arg(profile.name)},
        {EngineState::indeterminate(EngineError::verificationFailed(QStringLiteral("x"))),
         QStringLiteral("Network conditioning will be turned off.")},
    };
    for (const Case& c : cases) {
        log = std::make_shared<CallLog>();
        helper = std::make_unique<test::FakeHelper>(log);
        helper->identityResult = bundled;
        services = std::make_unique<test::FakeServiceManager>(log);
        services->daemon = ServiceStatus::enabled;
        auto delegate = launch(c.state);
        delegate->quit(QuitReason::mainMenu);
        ASSERT_EQ(confirmation->asked.size(), 1u);
        EXPECT_EQ(confirmation->asked[0], c.text);
        // Cancels, so the round does not end with a question still open.
        confirmation->answer({false, false});
    }
    helper = nullptr;
}

TEST_F(QuitTests, AnInstalledUpdateQuitsWithoutAskingAfterTurningConditioningOff) {
    auto delegate = launch(active(profile));
    // The cast holds because the fixture's makeUpdater creates exactly this type.
    auto& updates = static_cast<test::FakeAppUpdates&>(delegate->updater());
    LogCapture logged;
    helperView->statusResult = EngineStatus(EngineState::off());
    updates.beginInstalling();
    advance(1);
    EXPECT_TRUE(confirmation->asked.empty());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
    // Only a quit that the update itself announced asks for a new start; the next test is its
    // counterpart.
    EXPECT_TRUE(delegate->quitController().relaunchRequested());
    EXPECT_EQ(logged.messages(QStringLiteral("app")).front(),
              QStringLiteral("Quit requested (update installed)"));
}

TEST_F(QuitTests, AQuitWhileAnUpdateIsBeingInstalledDoesNotAsk) {
    auto delegate = launch(active(profile));
    auto& updates = static_cast<test::FakeAppUpdates&>(delegate->updater());
    // Installing, but the announcement has not come through yet.
    updates.installing = true;
    delegate->quit(QuitReason::statusMenu);
    advance(1);
    EXPECT_TRUE(confirmation->asked.empty());
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
    EXPECT_FALSE(delegate->quitController().relaunchRequested());
}

// A session that is ending may not wait, so "exit" is logged within the call, without a turn of
// the event loop, and "disable" is left out although conditioning is on.
TEST_F(QuitTests, TheSystemsQuitGoesAtOnceWithoutAQuestionOrARequest) {
    auto delegate = launch(active(profile));
    LogCapture logged;
    delegate->quit(QuitReason::sessionLogout);
    EXPECT_TRUE(confirmation->asked.empty());
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
    EXPECT_EQ(
        logged.messages(QStringLiteral("app")),
        (std::vector<QString>{
            QStringLiteral("Quit requested (session logout)"),
            QStringLiteral(
                "Quitting for logout, restart or shutdown; the helper removes conditioning")}));
}

TEST_F(QuitTests, AfterAPowerOffAnnouncementAnyQuitIsTheSystems) {
    auto delegate = launch(active(profile));
    Q_EMIT systemEvents->willPowerOff();
    // The same reason would bring up the question on a normal day. The announcement alone makes it
    // count as the system's.
    delegate->quit(QuitReason::mainMenu);
    EXPECT_TRUE(confirmation->asked.empty());
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
}

TEST_F(QuitTests, TheSystemsQuitDuringTheQuestionTakesItAwayAndEnds) {
    auto delegate = launch(active(profile));
    delegate->quit(QuitReason::mainMenu);
    ASSERT_EQ(confirmation->asked.size(), 1u);
    // A second quit by the user neither asks again nor closes the open question; the stop signal
    // after it does close it and ends the application.
    delegate->quit(QuitReason::statusMenu);
    EXPECT_EQ(confirmation->asked.size(), 1u);
    EXPECT_EQ(confirmation->dismissed, 0);
    delegate->quit(QuitReason::terminateSignal);
    EXPECT_EQ(confirmation->dismissed, 1);
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
}

TEST_F(QuitTests, TypingInTheProfilesWindowIsCommittedBeforeTheQuitDecision) {
    auto delegate = launch(active(profile));
    // The window must exist for its editing to be ended. Making and showing it fills the log,
    // which is therefore cleared before the quit.
    delegate->showProfiles();
    log->calls.clear();
    delegate->quit(QuitReason::mainMenu);
    // The window commits what was typed before the question is asked, so a cancelled quit has
    // saved it too.
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("profiles end editing")});
    ASSERT_EQ(confirmation->asked.size(), 1u);
    confirmation->answer({false, false});
    // Without conditioning as well.
    helperView->statusResult = EngineStatus(EngineState::off());
    (void)delegate->conditioning()->refresh();
    // Lets the refreshed status arrive, so the quit below finds conditioning off and goes straight
    // on to "exit".
    advance(1);
    log->calls.clear();
    delegate->quit(QuitReason::statusMenu);
    EXPECT_EQ(log->calls, (std::vector<QString>{QStringLiteral("profiles end editing"),
                                                QStringLiteral("exit")}));
}

TEST_F(QuitTests, ASecondQuitDuringTheTurnOffIsIgnored) {
    defaults->setValue(QStringLiteral("ConfirmQuitWhileConditioning"), false);
    auto delegate = launch(active(profile));
    // Keeps the first quit waiting, so the two after it arrive while the turn-off is under way and
    // must add no further "disable".
    helperView->disableGate.hold();
    delegate->quit(QuitReason::mainMenu);
    delegate->quit(QuitReason::mainMenu);
    delegate->quit(QuitReason::statusMenu);
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("disable")});
    helperView->disableGate.release();
    advance(1);
    // Also ignored after the end: the log keeps a single "exit".
    delegate->quit(QuitReason::mainMenu);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
}

TEST_F(QuitTests, AnUnreachableHelperStillLetsTheApplicationEnd) {
    defaults->setValue(QStringLiteral("ConfirmQuitWhileConditioning"), false);
    auto delegate = launch(active(profile));
    helperView->disableGate.hold();
    // From now on a status request fails as well, so the delegate gets no confirmation that
    // conditioning is off.
    helperView->statusResult = std::unexpected(HelperClientError::timedOut());
    delegate->quit(QuitReason::mainMenu);
    // Held requests are not answered by the passing of time here, so a whole second brings no
    // "exit".
    advance(1);
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("disable")});
    // The client's time-out answers the request.
    helperView->disableGate.release();
    advance(1);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
}

TEST_F(QuitTests, AHelperThatKeepsConditioningOnIsLoggedAndTheApplicationEnds) {
    defaults->setValue(QStringLiteral("ConfirmQuitWhileConditioning"), false);
    // The fake goes on reporting an active state after "disable", as statusResult is not changed.
    // The application must end all the same and leave a message that says why.
    auto delegate = launch(active(profile));
    LogCapture logged;
    delegate->quit(QuitReason::mainMenu);
    advance(1);
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("disable"), QStringLiteral("exit")}));
    EXPECT_EQ(logged.messages(QStringLiteral("app")).back(),
              QStringLiteral("Conditioning could not be confirmed off at quit; the helper "
                             "removes it on disconnect"));
}

TEST_F(QuitTests, AStopSignalAndTheSessionsEndReachTheQuitPath) {
    auto delegate = launch(active(profile));
    // Made and connected before the signal is raised: the default action of SIGTERM would end the
    // test process.
    StopSignals stopSignals;
    connectQuitRequests(*qApp, stopSignals, *delegate);
    LogCapture logged;
    ::raise(SIGTERM);
    // Real time, not the manual clock, as the signal comes from the operating system. The loop
    // stops at the first log entry or after 2 seconds, and the comparison below then fails on an
    // empty log.
    const QDeadlineTimer deadline(2000);
    while (log->calls.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Conditioning is on, yet no "disable" is logged: a stop signal is one of the system's
    // reasons.
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
    EXPECT_EQ(logged.messages(QStringLiteral("app")).front(),
              QStringLiteral("Quit requested (stop signal)"));
}

TEST_F(QuitTests, CtrlQInAnyWindowGoesThroughTheQuitController) {
    auto e = environment();
    // Builds a real MainMenu in place of the fixture's maker, which only logs, and the delegate
    // takes ownership of it.
    e.installMainMenu = [](AppDelegate& delegate, AppUpdates& updater) {
        delegate.adoptMainMenu(std::make_unique<MainMenu>(
            [] {}, updater, [&delegate] { delegate.quit(QuitReason::mainMenu); }));
    };
    AppDelegate delegate(std::move(e));
    delegate.applicationDidFinishLaunching();
    advance(1);
    log->calls.clear();
    LogCapture logged;
    // A plain window that knows nothing of the menu, so the shortcut has to work throughout the
    // application.
    QWidget window;
    window.show();
    window.activateWindow();
    // Key events reach shortcuts only through an active window, and the window system activates it
    // in its own time.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    // No state was set on the helper, so conditioning is off and the quit ends at once.
    EXPECT_EQ(log->calls, std::vector<QString>{QStringLiteral("exit")});
    EXPECT_EQ(logged.messages(QStringLiteral("app")).front(),
              QStringLiteral("Quit requested (main menu)"));
}

// The window is made on first use and shown, then gets both files in one call, in their order and
// with the spelling of their names kept.
TEST_F(AppDelegateTests, FilesFromALaterLaunchAreFilteredByTheirExtensionInOrder) {
    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    log->calls.clear();
    delegate.openFiles({QStringLiteral("/h/one.nimbrelprofile"), QStringLiteral("/h/notes.txt"),
                        QStringLiteral("/h/Two.NimbrelProfile")});
    EXPECT_EQ(log->calls,
              (std::vector<QString>{QStringLiteral("profiles made"), QStringLiteral("profiles"),
                                    QStringLiteral("import /h/one.nimbrelprofile "
                                                   "/h/Two.NimbrelProfile")}));
}

} // namespace
} // namespace nimbrel
