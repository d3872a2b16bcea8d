// The desktop portal's global shortcuts, against a fake portal on a private session bus (these
// tests run under dbus-run-session with the other DBus* tests).

#include "Platform/Desktop/PortalSystemHotKeys.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace nimbrel::test {

// One shortcut as the portal receives it (a(sa{sv}) on the bus).
struct FakeShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace nimbrel::test

Q_DECLARE_METATYPE(nimbrel::test::FakeShortcut)

namespace nimbrel::test {

QDBusArgument& operator<<(QDBusArgument& argument, const FakeShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace nimbrel::test

namespace nimbrel {
namespace {

using test::FakeShortcut;
using test::serveUntil;

const QString sessionPath = QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/nimbrel");

// The portal's GlobalShortcuts interface: answers each request through a Response signal on
// the request object named by the caller's token, as the portal does.
class FakeGlobalShortcutsPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit FakeGlobalShortcutsPortal(QDBusConnection connection)
        : m_connection(std::move(connection)) {}

    uint version() const { return 1; }

    // Sends the Activated signal of a shortcut of the session.
    void activate(const QString& session, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(PortalSystemHotKeys::objectPath,
                                                         PortalSystemHotKeys::interfaceName,
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1)
               << QVariantMap();
        m_connection.send(signal);
    }

    // Written by the portal's thread; read once the test has seen the outcome.
    std::vector<QString> calls;
    std::vector<FakeShortcut> bound;
    std::atomic<uint> bindResponse = 0;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        calls.push_back(QStringLiteral("CreateSession"));
        return respond(options, 0, {{QStringLiteral("session_handle"), sessionPath}});
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session,
                                  const QList<nimbrel::test::FakeShortcut>& shortcuts,
                                  const QString&, const QVariantMap& options) {
        calls.push_back(QStringLiteral("BindShortcuts ") + session.path());
        bound.assign(shortcuts.begin(), shortcuts.end());
        return respond(options, bindResponse, {});
    }

private:
    QDBusObjectPath respond(const QVariantMap& options, uint code, const QVariantMap& results) {
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // After the method's reply, as the portal answers.
        QTimer::singleShot(0, this, [this, path, code, results] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            signal << code << results;
            m_connection.send(signal);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection m_connection;
};

class DBusPortalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        qDBusRegisterMetaType<FakeShortcut>();
        qDBusRegisterMetaType<QList<FakeShortcut>>();
    }
    void TearDown() override {
        hotKeys.reset();
        if (portal) {
            QDBusConnection connection(connectionName);
            connection.unregisterService(PortalSystemHotKeys::serviceName);
            connection.unregisterObject(PortalSystemHotKeys::objectPath);
            portalThread.quit();
            portalThread.wait();
            portal.reset();
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    void servePortal() {
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(connection.isConnected());
        portal = std::make_unique<FakeGlobalShortcutsPortal>(connection);
        // The portal is another process: it answers while this thread waits for it.
        portal->moveToThread(&portalThread);
        portalThread.start();
        ASSERT_TRUE(connection.registerObject(PortalSystemHotKeys::objectPath, portal.get(),
                                              QDBusConnection::ExportAllSlots |
                                                  QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(connection.registerService(PortalSystemHotKeys::serviceName));
        hotKeys = PortalSystemHotKeys::create(QDBusConnection::sessionBus());
        ASSERT_NE(hotKeys, nullptr);
        hotKeys->installHandler([this](const HotKeyEvent& event) {
            presses.push_back(event.id);
            return HotKeyEventResult::handled;
        });
    }

    static constexpr HotKeyId id{fourCharCode("NBHK"), 1};
    // Control+Option+K (the K key is virtual key code 40).
    static constexpr std::uint32_t keyK = 40;
    static constexpr std::uint32_t controlOption = HotKeyModifier::control | HotKeyModifier::option;

    const QString connectionName = QStringLiteral("fake-portal");
    QThread portalThread;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    std::unique_ptr<PortalSystemHotKeys> hotKeys;
    std::vector<std::optional<HotKeyId>> presses;
};

TEST_F(DBusPortalHotKeysTest, WithoutThePortalThereAreNoPortalHotKeys) {
    EXPECT_EQ(PortalSystemHotKeys::create(QDBusConnection::sessionBus()), nullptr);
}

TEST_F(DBusPortalHotKeysTest, TriggersAreOfferedAsDesktopKeyCombinations) {
    EXPECT_EQ(PortalSystemHotKeys::preferredTrigger(keyK, controlOption), u"CTRL+ALT+k"_qs);
    EXPECT_EQ(
        PortalSystemHotKeys::preferredTrigger(49, HotKeyModifier::command | HotKeyModifier::shift),
        u"SHIFT+LOGO+space"_qs);
    EXPECT_EQ(PortalSystemHotKeys::preferredTrigger(56, HotKeyModifier::control), std::nullopt)
        << "a modifier key has no trigger of its own";
    EXPECT_EQ(PortalSystemHotKeys::shortcutId(id), u"NBHK-1"_qs);
}

TEST_F(DBusPortalHotKeysTest, ABoundShortcutFiresOncePerActivation) {
    servePortal();
    const auto registered = hotKeys->registerHotKey(keyK, controlOption, id);
    ASSERT_TRUE(registered);
    serveUntil([&] { return hotKeys->isBound(*registered); });
    ASSERT_TRUE(hotKeys->isBound(*registered));
    EXPECT_EQ(portal->calls,
              (std::vector<QString>{u"CreateSession"_qs, u"BindShortcuts "_qs + sessionPath}));
    ASSERT_EQ(portal->bound.size(), 1u);
    EXPECT_EQ(portal->bound[0].id, u"NBHK-1"_qs);
    EXPECT_EQ(portal->bound[0].properties.value(u"preferred_trigger"_qs).toString(),
              u"CTRL+ALT+k"_qs);

    portal->activate(sessionPath, u"NBHK-1"_qs);
    serveUntil([&] { return !presses.empty(); });
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], std::optional(id));

    // Another session's or another shortcut's activation is not ours.
    portal->activate(u"/org/freedesktop/portal/desktop/session/1_1/other"_qs, u"NBHK-1"_qs);
    portal->activate(sessionPath, u"NBHK-2"_qs);
    serveUntil([] { return false; });
    EXPECT_EQ(presses.size(), 1u);

    // Unregistered: the session is closed and nothing fires any more.
    hotKeys->unregisterHotKey(*registered);
    portal->activate(sessionPath, u"NBHK-1"_qs);
    serveUntil([] { return false; });
    EXPECT_EQ(presses.size(), 1u);
}

TEST_F(DBusPortalHotKeysTest, ARefusedBindingIsLoggedAndNeverFires) {
    servePortal();
    portal->bindResponse = 1; // the user cancelled
    LogCapture log;
    const auto registered = hotKeys->registerHotKey(keyK, controlOption, id);
    ASSERT_TRUE(registered);
    serveUntil([&] { return !log.entries().empty(); });
    EXPECT_FALSE(hotKeys->isBound(*registered));
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().message, u"The desktop did not bind the global shortcut: 1"_qs);
    EXPECT_EQ(log.entries().back().level, LogLevel::error);

    portal->activate(sessionPath, u"NBHK-1"_qs);
    serveUntil([] { return false; });
    EXPECT_TRUE(presses.empty());
}

TEST_F(DBusPortalHotKeysTest, AKeyWithoutANameIsRefusedAtOnce) {
    servePortal();
    const auto registered = hotKeys->registerHotKey(56, HotKeyModifier::control, id);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().status, HotKeyStatus::noSuchKey);
    EXPECT_TRUE(portal->calls.empty());
}

} // namespace
} // namespace nimbrel

#include "DBusPortalHotKeysTests.moc"
