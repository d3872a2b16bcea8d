/*
 * Runs DesktopMotionSettings against a fake settings portal on a private D-Bus daemon and checks
 * when it reports that motion is to be reduced. The fixture opens two connections to that daemon:
 * the server one exports the fake portal, the client one is handed to the settings under test.
 * Starting values go into the portal's map before the settings are built, and later changes go out
 * as signals through emitChange. Answers arrive through the event loop, so the tests wait with
 * qWaitFor before they judge a result.
 */
#include "Platform/Desktop/DesktopMotionSettings.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The desktop portal's settings as a test serves them on a private bus.
class FakePortalSettings final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QMap<QString, QVariant> values; // "namespace key" to value

public Q_SLOTS:
    // Old portals wrap the value in a second variant: so does this one.
    QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
        // The same "namespace key" form as the gnome and kde constants below; a map filled in
        // another form ends in the NotFound error.
        const QString name = nameSpace + u' ' + key;
        if (!values.contains(name)) {
            // Tells QtDBus not to send this slot's return value. The error sent below is then the
            // only reply, and the empty value returned afterwards goes nowhere.
            message.setDelayedReply(true);
            connection->send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(values.value(name))));
    }

public:
    // Borrowed, not owned: SetUp points it at the fixture's server connection before the object is
    // exported. Read uses it only to send the error for a missing key.
    QDBusConnection* connection = nullptr;
};

// Counts the portal's change signals that reach a connection.
class ChangeCounter final : public QObject {
    Q_OBJECT

public:
    int count = 0;

public Q_SLOTS:
    // The parameters have to match the signal's two strings and variant for the connection to be
    // made; only the arrival is counted.
    void settingChanged(const QString&, const QString&, const QDBusVariant&) { ++count; }
};

// Gives each test its own daemon, portal and pair of connections.
class DesktopMotionSettingsTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, but TearDown still runs, so that has to cope with
        // a daemon that was never started.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // With --nofork the daemon stays the direct child of this QProcess, so terminate() reaches
        // it. --print-address=1 writes the address to standard output, where readLine picks it up.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        server = QDBusConnection::connectToBus(address, QStringLiteral("portal-server"));
        ASSERT_TRUE(server.isConnected());
        portal.connection = &server;
        // The object is exported before the service name is taken, so a caller that finds the name
        // can already reach Read.
        ASSERT_TRUE(server.registerObject(DesktopMotionSettings::portalPath, &portal,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(DesktopMotionSettings::portalService));
        // A second name gives a second connection, so calls and signals really cross the bus.
        client = QDBusConnection::connectToBus(address, QStringLiteral("portal-client"));
        ASSERT_TRUE(client.isConnected());
    }

    void TearDown() override {
        // Qt keeps connections by name, and connectToBus returns an existing one of the same name.
        // Dropping both here lets the next test connect to its own daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-server"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    void emitChange(const QString& nameSpace, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopMotionSettings::portalPath,
                                                         DesktopMotionSettings::settingsInterface,
                                                         QStringLiteral("SettingChanged"));
        // Wrapped in one variant, as the signal carries it, unlike the doubly wrapped reply of
        // Read.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(server.send(signal));
    }

    QProcess daemon;
    QString address;
    // Unconnected placeholders until SetUp assigns the real connections, as QDBusConnection has no
    // default constructor.
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    FakePortalSettings portal;
};

const QString gnome =
    DesktopMotionSettings::gnomeNamespace + u' ' + DesktopMotionSettings::gnomeKey;
const QString kde = DesktopMotionSettings::kdeNamespace + u' ' + DesktopMotionSettings::kdeKey;

TEST_F(DesktopMotionSettingsTests, ReadsEitherDesktopsSettingOnce) {
    struct Case {
        QMap<QString, QVariant> values;
        bool reduce;
    };
    // The GNOME value is a Boolean where false asks for less motion; the KDE value is a number, as
    // text or as a double, where 0 does. One of the two is enough, as the case with gnome true and
    // kde "0" shows.
    const Case cases[] = {
        {{}, false},
        {{{gnome, true}}, false},
        {{{gnome, false}}, true},
        {{{kde, QStringLiteral("0")}}, true},
        {{{kde, QStringLiteral("1.5")}}, false},
        {{{kde, 0.0}}, true},
        {{{gnome, true}, {kde, QStringLiteral("0")}}, true},
        {{{gnome, QStringLiteral("false")}}, false}, // not a Boolean: does not count
    };
    for (const Case& c : cases) {
        portal.values = c.values;
        DesktopMotionSettings settings(client);
        EXPECT_FALSE(settings.reduceMotion()); // nothing waits for the bus
        // One read for each desktop. An error reply counts as an answer too, or the case with no
        // values would never reach 2.
        ASSERT_TRUE(QTest::qWaitFor([&] { return settings.answeredReads() == 2; }, 5000));
        EXPECT_EQ(settings.reduceMotion(), c.reduce) << c.values.keys().join(u',').toStdString();
    }
}

TEST_F(DesktopMotionSettingsTests, FollowsTheChangeSignal) {
    portal.values = {{gnome, true}};
    DesktopMotionSettings settings(client);
    // The first reads have to be answered before a change is sent, so that a late reply cannot be
    // mistaken for the effect of the signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.answeredReads() == 2; }, 5000));
    EXPECT_FALSE(settings.reduceMotion());
    emitChange(DesktopMotionSettings::gnomeNamespace, DesktopMotionSettings::gnomeKey, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.reduceMotion(); }, 5000));
    emitChange(DesktopMotionSettings::gnomeNamespace, DesktopMotionSettings::gnomeKey, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings.reduceMotion(); }, 5000));
    // A key of another namespace: once the signal has reached the client's connection, the
    // settings have seen it too.
    ChangeCounter changes;
    ASSERT_TRUE(
        client.connect(DesktopMotionSettings::portalService, DesktopMotionSettings::portalPath,
                       DesktopMotionSettings::settingsInterface, QStringLiteral("SettingChanged"),
                       &changes, SLOT(settingChanged(QString, QString, QDBusVariant))));
    // The key and the value false are those that reduced motion above, so only a check of the
    // namespace keeps the result unchanged.
    emitChange(QStringLiteral("org.gnome.desktop.a11y"), DesktopMotionSettings::gnomeKey, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count == 1; }, 5000));
    EXPECT_FALSE(settings.reduceMotion());
}

TEST(DesktopMotionSettingsWithoutBusTests, NoBusMeansMotionIsNotReduced) {
    // A name that was never connected yields a disconnected QDBusConnection, so no read is ever
    // answered and the default stands.
    DesktopMotionSettings settings(QDBusConnection(QStringLiteral("never connected")));
    EXPECT_FALSE(settings.reduceMotion());
    EXPECT_EQ(settings.answeredReads(), 0);
}

} // namespace
} // namespace nimbrel

#include "DesktopMotionSettingsTests.moc"
