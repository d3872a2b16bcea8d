// KDE's own global shortcut service, against a fake of it on a private session bus (these tests
// run under dbus-run-session with the other DBus* tests), behaving as KWin's service of Plasma
// 5.27 was seen to behave: registering and pressing, keys that another application holds, keys
// changed in System Settings, the service going away and coming back, and the choice between
// it and the desktop portal: the service only where KWin holds it, never started.

#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Nimbrel/Settings/GeneralSettingsView.h"
#include "Nimbrel/Settings/ShortcutRecorderButton.h"
#include "Platform/Desktop/HotKeys/KGlobalAccelSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/SelectingSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/SystemHotKeysFactory.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/FakeGlobalShortcutsPortal.h"
#include "tests/App/Settings/SettingsTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace nimbrel::test {

// One key sequence as the service sends it: (ai), up to four key codes.
struct FakeKeySequence {
    QList<int> keys;
};

} // namespace nimbrel::test

Q_DECLARE_METATYPE(nimbrel::test::FakeKeySequence)

namespace nimbrel::test {

QDBusArgument& operator<<(QDBusArgument& argument, const FakeKeySequence& sequence) {
    argument.beginStructure();
    QList<int> keys = sequence.keys;
    keys.resize(4, 0);
    argument << keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeKeySequence& sequence) {
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

} // namespace nimbrel::test

namespace nimbrel {
namespace {

using test::deliverSignalsFrom;
using test::FakeKeySequence;
using test::ServedPortal;
using test::serveUntil;
using Service = KGlobalAccelSystemHotKeys;
using Modifiers = GlobalShortcut::Modifiers;

const QString ourAction = u"NBHK-1"_qs;

int qtCode(QKeyCombination combination) {
    return combination.toCombined();
}
const int controlAltK = qtCode(Qt::ControlModifier | Qt::AltModifier | Qt::Key_K);
const int controlAltA = qtCode(Qt::ControlModifier | Qt::AltModifier | Qt::Key_A);
const int controlAltB = qtCode(Qt::ControlModifier | Qt::AltModifier | Qt::Key_B);

const GlobalShortcut controlOptionK =
    *GlobalShortcut::make(40, Modifiers::control | Modifiers::option);
const GlobalShortcut controlOptionA =
    *GlobalShortcut::make(0, Modifiers::control | Modifiers::option);
const GlobalShortcut controlOptionB =
    *GlobalShortcut::make(11, Modifiers::control | Modifiers::option);

// The service object at /kglobalaccel as KWin's holds it, seen from the bus: actions kept by
// component and name with their keys, whether the application is running (present) and
// whether the action was just made (fresh); setShortcut with autoloading answers the keys kept
// for an action that is not fresh, and sets the keys given otherwise, each key that another
// action holds as 0. It sends the component's press and release signals and the change signal
// of System Settings on request. Runs on a thread of its own, as another process would.
class FakeKGlobalAccel final : public QDBusVirtualObject {
public:
    struct Action {
        QList<int> keys;
        bool present = false;
        bool fresh = true;
    };

    explicit FakeKGlobalAccel(QDBusConnection connection) : m_connection(std::move(connection)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(m_mutex);
        const QList<QVariant> arguments = message.arguments();
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (message.interface() != Service::interfaceName) {
            reply = message.createErrorReply(QDBusError::UnknownInterface, message.interface());
        } else if (member == u"doRegister" && arguments.size() == 1) {
            const QStringList id = arguments[0].toStringList();
            m_calls.push_back(u"doRegister "_qs + id.join(u'|'));
            if (id.size() == 4 && !m_actions.contains(key(id)))
                m_actions[key(id)] = Action{};
        } else if (member == u"setShortcut" && arguments.size() == 3) {
            const QStringList id = arguments[0].toStringList();
            const QList<int> keys = qdbus_cast<QList<int>>(arguments[1]);
            const uint flags = arguments[2].toUInt();
            m_calls.push_back(u"setShortcut %1 %2 %3"_qs.arg(id.value(1), keysText(keys),
                                                             QString::number(flags)));
            reply << QVariant::fromValue(setShortcut(key(id), keys, flags));
        } else if (member == u"unregister" && arguments.size() == 2) {
            m_calls.push_back(
                u"unregister %1 %2"_qs.arg(arguments[0].toString(), arguments[1].toString()));
            reply << bool(
                m_actions.erase(arguments[0].toString() + u'/' + arguments[1].toString()));
        } else if (member == u"setInactive" && arguments.size() == 1) {
            const QStringList id = arguments[0].toStringList();
            m_calls.push_back(u"setInactive "_qs + id.value(1));
            if (m_actions.contains(key(id)))
                m_actions[key(id)].present = false;
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, member);
        }
        if (message.isReplyRequired())
            connection.send(reply);
        return true;
    }

    // The keys of another application's action.
    void take(int code) {
        std::lock_guard lock(m_mutex);
        m_actions[u"org.kde.other/"_qs + QString::number(code)] = Action{{code}, true, false};
    }
    // A record of one of our actions kept from an earlier run (the application not running).
    void keep(const QString& action, QList<int> keys) {
        std::lock_guard lock(m_mutex);
        m_actions[Service::componentName + u'/' + action] = Action{std::move(keys), false, false};
    }
    std::optional<Action> action(const QString& name) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_actions.find(Service::componentName + u'/' + name);
        if (found == m_actions.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<QString> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t callCount() const {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }

    // The component's signals, as KWin sends them while the keys are held: a press for each
    // repeat, one release at the end.
    void send(const QString& member, const QString& component, const QString& action) {
        QDBusMessage signal =
            QDBusMessage::createSignal(u"/component/"_qs + QString(component).replace(u'.', u'_'),
                                       Service::componentInterfaceName, member);
        signal << component << action << qlonglong(0);
        connection().send(signal);
    }
    void press(const QString& action, int repeats = 0) {
        for (int i = 0; i <= repeats; ++i)
            send(u"globalShortcutPressed"_qs, Service::componentName, action);
    }
    void release(const QString& action) {
        send(u"globalShortcutReleased"_qs, Service::componentName, action);
    }
    // System Settings sets the keys of one of our actions (one code a sequence).
    void changeInSettings(const QString& action, const QList<int>& codes) {
        QList<FakeKeySequence> sequences;
        {
            std::lock_guard lock(m_mutex);
            auto& kept = m_actions[Service::componentName + u'/' + action];
            kept.keys = codes;
            kept.fresh = false;
        }
        for (const int code : codes)
            sequences.push_back(FakeKeySequence{{code}});
        QDBusMessage signal = QDBusMessage::createSignal(
            Service::objectPath, Service::interfaceName, u"yourShortcutsChanged"_qs);
        signal << QStringList{Service::componentName, action, Service::componentFriendlyName,
                              u"Turn Network Conditioning On or Off"_qs}
               << QVariant::fromValue(sequences);
        connection().send(signal);
    }

    QDBusConnection connection() const {
        std::lock_guard lock(m_mutex);
        return m_connection;
    }
    void setConnection(QDBusConnection connection) {
        std::lock_guard lock(m_mutex);
        m_connection = std::move(connection);
    }

private:
    static QString key(const QStringList& id) { return id.value(0) + u'/' + id.value(1); }
    static QString keysText(const QList<int>& keys) {
        QStringList texts;
        for (const int code : keys)
            texts.push_back(u"0x"_qs + QString::number(code, 16));
        return u'[' + texts.join(u',') + u']';
    }

    QList<int> setShortcut(const QString& name, const QList<int>& keys, uint flags) {
        const auto found = m_actions.find(name);
        if (found == m_actions.end())
            return {};
        Action& action = found->second;
        const bool present = flags & Service::ShortcutFlag::setPresent;
        if (!(flags & Service::ShortcutFlag::noAutoloading) && !action.fresh) {
            action.present = action.present || present;
            return action.keys;
        }
        QList<int> set;
        for (const int code : keys) {
            const bool held =
                std::any_of(m_actions.begin(), m_actions.end(), [&](const auto& entry) {
                    return entry.first != name && entry.second.keys.contains(code);
                });
            set.push_back(held ? 0 : code);
        }
        action.keys = set;
        action.fresh = false;
        action.present = action.present || present;
        return set;
    }

    mutable std::mutex m_mutex;
    QDBusConnection m_connection;
    std::map<QString, Action> m_actions;
    std::vector<QString> m_calls;
};

// Serves the fake service on a connection and thread of its own while a test runs; it can leave
// the bus, and come back on a new connection (a new owner), as KWin restarting does. KWin's own
// name is on the same connection, as KWin holds both, unless the service is a standalone one.
class ServedKGlobalAccel {
public:
    // Where KWin's own name is.
    enum class KWin {
        // On the service's connection: KWin holds the service.
        holdsTheService,
        // On another connection: the service is a standalone daemon beside KWin.
        elsewhere,
        // Nowhere: a standalone daemon on another desktop.
        absent,
    };

    ServedKGlobalAccel()
        : m_connection(test::serviceConnection(nextName())),
          service(std::make_unique<FakeKGlobalAccel>(m_connection)) {
        service->moveToThread(&m_thread);
        m_thread.start();
    }
    ~ServedKGlobalAccel() {
        stop();
        m_thread.quit();
        m_thread.wait();
        service.reset();
    }
    ServedKGlobalAccel(const ServedKGlobalAccel&) = delete;
    ServedKGlobalAccel& operator=(const ServedKGlobalAccel&) = delete;

    bool serve(KWin kwin = KWin::holdsTheService) {
        if (!m_connection.isConnected())
            return false;
        service->setConnection(m_connection);
        m_isServed = m_connection.registerVirtualObject(Service::objectPath, service.get()) &&
                     m_connection.registerService(Service::serviceName);
        if (kwin == KWin::holdsTheService)
            m_isServed = m_isServed && m_connection.registerService(Service::kwinServiceName);
        if (kwin == KWin::elsewhere) {
            m_kwinName = nextName();
            m_isServed =
                m_isServed &&
                test::serviceConnection(m_kwinName).registerService(Service::kwinServiceName);
        }
        return m_isServed;
    }
    // The owner leaves the bus, and KWin with it.
    void stop() {
        if (!m_kwinName.isEmpty())
            QDBusConnection::disconnectFromBus(std::exchange(m_kwinName, QString()));
        if (!m_isServed)
            return;
        // This object keeps the connection, and with it any name not given up.
        m_connection.unregisterService(Service::serviceName);
        m_connection.unregisterService(Service::kwinServiceName);
        m_connection.unregisterObject(Service::objectPath);
        QDBusConnection::disconnectFromBus(m_connection.name());
        m_isServed = false;
    }
    // A new owner, which keeps the records of the one before.
    bool restart(KWin kwin = KWin::holdsTheService) {
        stop();
        m_connection = test::serviceConnection(nextName());
        return serve(kwin);
    }
    QString owner() const { return m_connection.baseService(); }
    void deliverSignals() { deliverSignalsFrom(m_connection); }

private:
    static QString nextName() {
        static int count = 0;
        return u"fake-kglobalaccel-%1"_qs.arg(++count);
    }

    QDBusConnection m_connection;
    QString m_kwinName;

public:
    std::unique_ptr<FakeKGlobalAccel> service;

private:
    QThread m_thread;
    bool m_isServed = false;
};

class DBusKGlobalAccelHotKeysTest : public test::SettingsFixture {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        qDBusRegisterMetaType<FakeKeySequence>();
        qDBusRegisterMetaType<QList<FakeKeySequence>>();
        test::registerShortcutTypes();
    }
    void TearDown() override {
        pane.reset();
        toggle.reset();
        desktop.reset();
        served.reset();
        portal.reset();
    }

    // The desktop's hot keys as a Wayland session makes them, and the application's hot key over
    // them; the start must not wait for the bus, which is stopped meanwhile.
    void start() {
        EXPECT_TRUE(test::runsWhileTheBusIsStopped(QDBusConnection::sessionBus(), [this] {
            desktop = createWaylandSystemHotKeys(QDBusConnection::sessionBus());
        })) << "the start";
        ASSERT_NE(desktop, nullptr);
        toggle = std::make_unique<GlobalHotKey>(*desktop);
        toggle->setOnPress([this] { ++presses; });
        // What the application does with a change made in System Settings.
        QObject::connect(toggle.get(), &GlobalHotKey::desktopChangedShortcut,
                         [this] { preferences.setToggleShortcut(toggle->shortcut()); });
    }

    // A desktop portal with global shortcuts that bind.
    void servePortal() {
        portal = std::make_unique<ServedPortal>();
        ASSERT_TRUE(portal->serve());
    }

    GeneralSettingsView& makePane() {
        GeneralSettingsServices paneServices;
        paneServices.hotKey = toggle.get();
        paneServices.alerts = &alerts;
        paneServices.announcer = &announcer;
        paneServices.beeper = &beeper;
        pane = std::make_unique<GeneralSettingsView>(
            preferences, setup, updates, [this] { ++notificationRequests; }, paneServices);
        pane->show();
        settle();
        return *pane;
    }

    QString shown(const GlobalShortcut& shortcut) const {
        return shortcut.displayString(
            [this](std::int64_t keyCode) { return toggle->layoutCharacter(keyCode); });
    }

    // Waits until the service has had `count` calls.
    void waitForCalls(std::size_t count) {
        serveUntil([&] { return served->service->callCount() >= count; }, 10'000);
    }
    void waitForAvailability(HotKeyAvailability availability) {
        serveUntil([&] { return toggle->availability() == availability; }, 10'000);
        ASSERT_EQ(toggle->availability(), availability);
    }

    std::unique_ptr<ServedKGlobalAccel> served = std::make_unique<ServedKGlobalAccel>();
    std::unique_ptr<ServedPortal> portal;
    std::unique_ptr<SystemHotKeys> desktop;
    std::unique_ptr<GlobalHotKey> toggle;
    std::unique_ptr<GeneralSettingsView> pane;
    int presses = 0;
};

TEST_F(DBusKGlobalAccelHotKeysTest, RegistersAsKdeApplicationsDoAndAHeldKeyIsOnePress) {
    ASSERT_TRUE(served->serve());
    servePortal();
    start();
    // Accepted at once, set when the bus has said who holds the service.
    toggle->setShortcut(controlOptionK);
    EXPECT_TRUE(toggle->isRegistered());
    EXPECT_EQ(toggle->availability(), HotKeyAvailability::checking);
    waitForCalls(2);
    waitForAvailability(HotKeyAvailability::available);

    EXPECT_EQ(served->service->calls(),
              (std::vector<QString>{
                  u"doRegister com.ostrivane.nimbrel|NBHK-1|Nimbrel|Turn Network Conditioning On "
                  u"or Off"_qs,
                  u"setShortcut NBHK-1 [0x%1] 6"_qs.arg(QString::number(controlAltK, 16))}));
    serveUntil([&] { return served->service->action(ourAction)->present; });
    EXPECT_EQ(served->service->action(ourAction)->keys, QList<int>{controlAltK});
    EXPECT_EQ(portal->portal->calls(), std::vector<QString>{})
        << "the portal is not asked where KWin holds KDE's service";

    // Held down: KWin repeats the press until the release.
    served->service->press(ourAction, 5);
    served->service->release(ourAction);
    served->deliverSignals();
    EXPECT_EQ(presses, 1);
    served->service->press(ourAction);
    served->service->release(ourAction);
    served->deliverSignals();
    EXPECT_EQ(presses, 2);

    // Another component's press, another action's, and a press sent by a client that is not
    // the service are not ours.
    served->service->send(u"globalShortcutPressed"_qs, u"org.kde.other"_qs, ourAction);
    served->service->send(u"globalShortcutPressed"_qs, Service::componentName, u"NBHK-2"_qs);
    {
        QDBusConnection impostor = test::serviceConnection(u"impostor"_qs);
        QDBusMessage signal = QDBusMessage::createSignal(
            Service::componentPath, Service::componentInterfaceName, u"globalShortcutPressed"_qs);
        signal << Service::componentName << ourAction << qlonglong(0);
        impostor.send(signal);
        deliverSignalsFrom(impostor);
        QDBusConnection::disconnectFromBus(u"impostor"_qs);
    }
    served->deliverSignals();
    EXPECT_EQ(presses, 2);

    // Recording: the action goes, so that the keys reach the recorder; then it comes back.
    toggle->suspend();
    waitForCalls(3);
    EXPECT_EQ(served->service->calls().back(), u"unregister com.ostrivane.nimbrel NBHK-1"_qs);
    EXPECT_FALSE(served->service->action(ourAction).has_value());
    toggle->resume();
    waitForCalls(5);
    serveUntil([&] { return served->service->action(ourAction).has_value(); });
    EXPECT_EQ(served->service->action(ourAction)->keys, QList<int>{controlAltK});

    // Cleared: the action is removed, which frees its keys, and nothing fires any more.
    toggle->setShortcut(std::nullopt);
    waitForCalls(6);
    EXPECT_EQ(served->service->calls().back(), u"unregister com.ostrivane.nimbrel NBHK-1"_qs);
    served->service->press(ourAction);
    served->service->release(ourAction);
    served->deliverSignals();
    EXPECT_EQ(presses, 2);
}

TEST_F(DBusKGlobalAccelHotKeysTest, KeysThatAnotherApplicationHoldsAreRefusedAndTheSavedOneStays) {
    ASSERT_TRUE(served->serve());
    served->service->take(controlAltA);
    start();
    preferences.setToggleShortcut(controlOptionK);
    toggle->restoreShortcut(controlOptionK);
    waitForCalls(2);
    GeneralSettingsView& view = makePane();
    LogCapture log;

    view.applyShortcut(controlOptionA);
    // Saved while the service is asked; its answer says that the keys are another's.
    serveUntil([&] { return !alerts.presented.empty(); }, 10'000);
    settle();

    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented.front().alert.messageText, u"Shortcut unavailable"_qs);
    EXPECT_EQ(alerts.presented.front().alert.informativeText,
              GeneralSettingsView::refusalMessage(controlOptionA, [this](std::int64_t keyCode) {
                  return toggle->layoutCharacter(keyCode);
              }));
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK);
    EXPECT_EQ(toggle->shortcut(), controlOptionK);
    EXPECT_EQ(view.recorder()->text(), shown(controlOptionK));
    // The saved one is the action's keys again, working.
    serveUntil([&] {
        const auto action = served->service->action(ourAction);
        return action && action->keys == QList<int>{controlAltK} && action->present;
    });
    const auto action = served->service->action(ourAction);
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->keys, QList<int>{controlAltK});
    EXPECT_TRUE(action->present);
    EXPECT_TRUE(toggle->isRegistered());
    EXPECT_EQ(log.messages(u"app"_qs).size(), 1u);

    served->service->press(ourAction);
    served->service->release(ourAction);
    serveUntil([&] { return presses == 1; });
    EXPECT_EQ(presses, 1);
}

TEST_F(DBusKGlobalAccelHotKeysTest, AKeptShortcutThatIsTakenNowIsDroppedForThisRunAtTheStart) {
    ASSERT_TRUE(served->serve());
    served->service->take(controlAltK);
    start();
    preferences.setToggleShortcut(controlOptionK);
    int refused = 0;
    QObject::connect(toggle.get(), &GlobalHotKey::shortcutRefused,
                     [&refused](const GlobalShortcut&) { ++refused; });
    LogCapture log;

    toggle->restoreShortcut(controlOptionK);
    serveUntil([&] { return refused > 0; }, 10'000);

    // Kept as the saved one for the next start; nothing shown, as no recording asked.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(toggle->shortcut(), std::nullopt);
    EXPECT_FALSE(toggle->isRegistered());
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK);
    EXPECT_TRUE(alerts.presented.empty());
    ASSERT_EQ(log.messages(u"app"_qs).size(), 1u);
    EXPECT_TRUE(log.messages(u"app"_qs).front().contains(u"status -4"_qs));
    // Asked by the service's record, then as given; the record of none goes.
    waitForCalls(5);
    const auto calls = served->service->calls();
    EXPECT_TRUE(calls[1].endsWith(u" 2"_qs)) << calls[1].toStdString();
    EXPECT_TRUE(calls[3].endsWith(u" 6"_qs)) << calls[3].toStdString();
    EXPECT_EQ(calls[4], u"unregister com.ostrivane.nimbrel NBHK-1"_qs);
}

struct KeptRecordCase {
    const char* name;
    // The keys KDE kept for our action from an earlier run.
    QList<int> kept;
    // Expected: the shortcut afterwards and the preference, and the calls the service has had
    // by then.
    std::optional<GlobalShortcut> shortcut;
    std::size_t calls;
};

class DBusKGlobalAccelKeptRecordTest : public DBusKGlobalAccelHotKeysTest,
                                       public ::testing::WithParamInterface<KeptRecordCase> {};

TEST_P(DBusKGlobalAccelKeptRecordTest, AtTheStartTheKeysKeptInSystemSettingsWin) {
    const KeptRecordCase& c = GetParam();
    ASSERT_TRUE(served->serve());
    served->service->keep(ourAction, c.kept);
    start();
    preferences.setToggleShortcut(controlOptionK);
    GeneralSettingsView& view = makePane();

    toggle->restoreShortcut(controlOptionK);
    waitForCalls(c.calls);
    serveUntil([&] { return toggle->shortcut() == c.shortcut; }, 10'000);
    settle();

    EXPECT_EQ(toggle->shortcut(), c.shortcut);
    EXPECT_EQ(preferences.toggleShortcut(), c.shortcut);
    EXPECT_EQ(view.recorder()->text(), c.shortcut ? shown(*c.shortcut) : u"Record Shortcut"_qs);
    EXPECT_TRUE(alerts.presented.empty());
}

// Named so that the DBus* tests, which have the private bus, include them.
INSTANTIATE_TEST_SUITE_P(
    DBusCases, DBusKGlobalAccelKeptRecordTest,
    ::testing::Values(KeptRecordCase{"TheSame", {controlAltK}, controlOptionK, 2},
                      // Changed in System Settings while the application was not running.
                      KeptRecordCase{"Changed", {controlAltB}, controlOptionB, 2},
                      // Removed there: the action goes from the record as well.
                      KeptRecordCase{"Removed", {}, std::nullopt, 3},
                      // A refusal that the record kept: the saved one is asked for again, and set.
                      KeptRecordCase{"KeptRefusal", {0}, controlOptionK, 4}),
    [](const ::testing::TestParamInfo<KeptRecordCase>& info) { return info.param.name; });

TEST_F(DBusKGlobalAccelHotKeysTest, AChangeMadeInSystemSettingsIsFollowed) {
    ASSERT_TRUE(served->serve());
    start();
    preferences.setToggleShortcut(controlOptionK);
    toggle->restoreShortcut(controlOptionK);
    waitForCalls(2);
    waitForAvailability(HotKeyAvailability::available);
    GeneralSettingsView& view = makePane();
    LogCapture log;

    served->service->changeInSettings(ourAction, {controlAltB});
    serveUntil([&] { return toggle->shortcut() == controlOptionB; });
    settle();
    EXPECT_EQ(toggle->shortcut(), controlOptionB);
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionB);
    EXPECT_EQ(view.recorder()->text(), shown(controlOptionB));
    served->service->press(ourAction);
    served->service->release(ourAction);
    serveUntil([&] { return presses == 1; });
    EXPECT_EQ(presses, 1);

    // KDE's name of Shift with a digit is the symbol it types: Ctrl+! is Ctrl+Shift+1.
    served->service->changeInSettings(ourAction, {qtCode(Qt::ControlModifier | Qt::Key_Exclam)});
    const GlobalShortcut controlShiftOne =
        *GlobalShortcut::make(18, Modifiers::control | Modifiers::shift);
    serveUntil([&] { return toggle->shortcut() == controlShiftOne; });
    EXPECT_EQ(preferences.toggleShortcut(), controlShiftOne);

    // Keys that a shortcut here cannot have: logged, kept, and set back in KDE.
    const std::size_t before = served->service->callCount();
    served->service->changeInSettings(ourAction, {qtCode(Qt::MetaModifier | Qt::Key_Print)});
    waitForCalls(before + 3);
    EXPECT_EQ(preferences.toggleShortcut(), controlShiftOne);
    EXPECT_EQ(toggle->shortcut(), controlShiftOne);
    serveUntil([&] {
        const auto action = served->service->action(ourAction);
        return action && action->keys == QList<int>{qtCode(Qt::ControlModifier | Qt::Key_Exclam)};
    });
    EXPECT_TRUE(served->service->action(ourAction)->present);
    EXPECT_EQ(log.messages(u"app"_qs).size(), 3u);

    // Removed there: removed here.
    served->service->changeInSettings(ourAction, {});
    serveUntil([&] { return !preferences.toggleShortcut().has_value(); });
    settle();
    EXPECT_EQ(toggle->shortcut(), std::nullopt);
    EXPECT_FALSE(toggle->isRegistered());
    EXPECT_EQ(view.recorder()->text(), u"Record Shortcut"_qs);
}

TEST_F(DBusKGlobalAccelHotKeysTest, TheServiceGoingAwayInterruptsTheShortcutUntilItIsBack) {
    ASSERT_TRUE(served->serve());
    start();
    toggle->setShortcut(controlOptionK);
    waitForCalls(2);
    waitForAvailability(HotKeyAvailability::available);
    QSignalSpy changes(toggle.get(), &GlobalHotKey::availabilityChanged);

    served->stop();
    waitForAvailability(HotKeyAvailability::interrupted);
    EXPECT_TRUE(toggle->isRegistered());
    EXPECT_EQ(toggle->shortcut(), controlOptionK);

    // Meanwhile a KDE program has the bus start the standalone daemon, which takes the name: it
    // is not KWin's service back, and is not asked.
    ASSERT_TRUE(served->restart(ServedKGlobalAccel::KWin::absent));
    served->deliverSignals();
    EXPECT_EQ(toggle->availability(), HotKeyAvailability::interrupted);
    EXPECT_EQ(served->service->callCount(), 2u);

    // KWin started again: its service knows the action only from its record, not present.
    ASSERT_TRUE(served->restart());
    waitForCalls(4);
    waitForAvailability(HotKeyAvailability::available);
    EXPECT_EQ(changes.count(), 2);
    const auto calls = served->service->calls();
    EXPECT_EQ(calls[2], calls[0]);
    EXPECT_EQ(calls[3], calls[1]);
    served->service->press(ourAction);
    served->service->release(ourAction);
    serveUntil([&] { return presses == 1; });
    EXPECT_EQ(presses, 1);
}

// A session where KWin does not hold KDE's service: it is not on the bus, or it is a standalone
// daemon that the bus started for some KDE program, beside KWin or on another desktop, which
// takes the name and answers every call but grabs no key.
struct NotKWinsCase {
    const char* name;
    bool servesService;
    ServedKGlobalAccel::KWin kwin;
};

class DBusKGlobalAccelNotKWinsTest : public DBusKGlobalAccelHotKeysTest,
                                     public ::testing::WithParamInterface<NotKWinsCase> {};

TEST_P(DBusKGlobalAccelNotKWinsTest, ThePortalIsUsedAndItsPressesAct) {
    const NotKWinsCase& c = GetParam();
    if (c.servesService) {
        ASSERT_TRUE(served->serve(c.kwin));
    }
    servePortal();
    start();
    toggle->setShortcut(controlOptionK);

    serveUntil([&] { return portal->portal->bound().size() == 1; }, 10'000);
    ASSERT_EQ(portal->portal->bound().size(), 1);
    EXPECT_EQ(portal->portal->bound()[0].id, u"NBHK-1"_qs);
    EXPECT_EQ(toggle->availability(), HotKeyAvailability::available);
    EXPECT_TRUE(dynamic_cast<SelectingSystemHotKeys&>(*desktop).usesSecond());
    portal->deliverSignals();
    portal->portal->activate(portal->portal->sessionPath(1), u"NBHK-1"_qs);
    serveUntil([&] { return presses == 1; }, 10'000);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(served->service->calls(), std::vector<QString>{})
        << "the service that KWin does not hold was asked";
}

INSTANTIATE_TEST_SUITE_P(
    DBusCases, DBusKGlobalAccelNotKWinsTest,
    ::testing::Values(
        NotKWinsCase{"NotOnTheBus", false, ServedKGlobalAccel::KWin::absent},
        NotKWinsCase{"StandaloneBesideKWin", true, ServedKGlobalAccel::KWin::elsewhere},
        NotKWinsCase{"StandaloneWithoutKWin", true, ServedKGlobalAccel::KWin::absent}),
    [](const ::testing::TestParamInfo<NotKWinsCase>& info) { return info.param.name; });

// A session bus of the test's own whose configuration can start an org.kde.kglobalaccel, as
// Debian's kglobalaccel package installs one, and an org.kde.KWin: starting either leaves its
// name in a file.
class ActivatingBus {
public:
    ActivatingBus() {
        QDir(m_directory).mkpath(u"services"_qs);
        for (const QString& name : {Service::serviceName, Service::kwinServiceName}) {
            QFile service(m_directory + u"/services/%1.service"_qs.arg(name));
            if (service.open(QIODevice::WriteOnly))
                service.write(u"[D-BUS Service]\nName=%1\nExec=/bin/sh -c 'echo %1 >> %2'\n"_qs
                                  .arg(name, markPath())
                                  .toUtf8());
        }
        QFile config(m_directory + u"/bus.conf"_qs);
        if (config.open(QIODevice::WriteOnly))
            config.write(
                u"<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                u"Configuration 1.0//EN\"\n \"http://www.freedesktop.org/standards/"
                u"dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                u"<listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                u"<servicedir>%1/services</servicedir><policy context=\"default\">"
                u"<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                u"<allow own=\"*\"/></policy>"
                u"</busconfig>\n"_qs.arg(m_directory)
                    .toUtf8());
        config.close();
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_qs);
        if (daemon.isEmpty())
            return;
        m_daemon.start(daemon, {u"--config-file=%1/bus.conf"_qs.arg(m_directory), u"--nofork"_qs,
                                u"--print-address"_qs});
        // The test's own bus: waiting for it here is the test's, not the application's.
        while (m_daemon.waitForReadyRead(10'000)) {
            m_address += QString::fromUtf8(m_daemon.readAll());
            if (m_address.contains(u'\n'))
                break;
        }
        m_address = m_address.trimmed();
    }
    ~ActivatingBus() {
        QDBusConnection::disconnectFromBus(connectionName);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QDBusConnection connect() const {
        return QDBusConnection::connectToBus(m_address, connectionName);
    }
    QString markPath() const { return m_directory + u"/activated"_qs; }
    bool wasStarted(const QString& name) const {
        QFile mark(markPath());
        return mark.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(mark.readAll()).split(u'\n').contains(name);
    }

    static inline const QString connectionName = u"activating-bus"_qs;

private:
    QString m_directory = test::testDirectory();
    QProcess m_daemon;
    QString m_address;
};

TEST_F(DBusKGlobalAccelHotKeysTest, AServiceThatOnlyTheBusCouldStartIsNeverStarted) {
    ActivatingBus bus;
    QDBusConnection connection = bus.connect();
    ASSERT_TRUE(connection.isConnected());
    desktop = createWaylandSystemHotKeys(connection);
    toggle = std::make_unique<GlobalHotKey>(*desktop);
    toggle->setShortcut(controlOptionK);
    // The bus says that neither name has an owner; the portal, which this bus does not have
    // either, says no in its turn. Had anything asked the service or KWin itself, the bus would
    // have started it before answering.
    serveUntil([&] { return toggle->availability() != HotKeyAvailability::checking; }, 10'000);
    EXPECT_EQ(toggle->availability(), HotKeyAvailability::unavailable);
    ASSERT_TRUE(dynamic_cast<SelectingSystemHotKeys*>(desktop.get()));
    EXPECT_TRUE(dynamic_cast<SelectingSystemHotKeys*>(desktop.get())->usesSecond());
    EXPECT_FALSE(bus.wasStarted(Service::serviceName));
    EXPECT_FALSE(bus.wasStarted(Service::kwinServiceName));

    // The bus would have: a call that lets it start a name does.
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> pings;
    for (const QString& name : {Service::serviceName, Service::kwinServiceName}) {
        pings.push_back(std::make_unique<QDBusPendingCallWatcher>(
            connection.asyncCall(QDBusMessage::createMethodCall(
                name, u"/"_qs, u"org.freedesktop.DBus.Peer"_qs, u"Ping"_qs))));
    }
    serveUntil(
        [&] {
            return bus.wasStarted(Service::serviceName) && bus.wasStarted(Service::kwinServiceName);
        },
        10'000);
    EXPECT_TRUE(bus.wasStarted(Service::serviceName));
    EXPECT_TRUE(bus.wasStarted(Service::kwinServiceName));
    toggle.reset();
    desktop.reset();
}

} // namespace
} // namespace nimbrel
