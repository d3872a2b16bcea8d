// Our D-Bus layers against fake services on a private session bus. CTest runs these under
// dbus-run-session; elsewhere they are skipped unless NIMBREL_REQUIRE_SESSION_BUS is set.

#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Platform/Desktop/Notifications.h"
#include "Platform/Desktop/SystemEvents.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace nimbrel {
namespace {

using test::serveUntil;
using test::serviceConnection;

// One received Notify call, kept so a test can check it after the event loop has run. Notify fills
// it by position, so the field order here must match the braces there. The list of actions is the
// one argument not kept.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout = 0;
};

// Records what arrives over the bus and answers as a server would. The class info sets the
// interface name the slots are exported under; without it Qt would make one up from the class
// name. QDBusContext is what lets a slot answer with an error.
class FakeNotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<NotifyCall> calls;
    // The first new notice gets 41, a number a test can recognise when it comes back as
    // replacesId. It must not be 0, which in Notify means that nothing is replaced.
    uint nextId = 41;
    // None: the server does not answer the question (an error reply).
    std::optional<QStringList> capabilities = QStringList{QStringLiteral("body")};

public Q_SLOTS:
    QStringList GetCapabilities() {
        // Once an error reply is sent, Qt does not send the slot's return value, so the empty list
        // below only satisfies the signature.
        if (!capabilities)
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("no capabilities"));
        return capabilities.value_or(QStringList());
    }
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList&,
                const QVariantMap& hints, int timeout) {
        calls.push_back({appName, replacesId, icon, summary, body, hints, timeout});
        // A replacement keeps its id and leaves the counter alone: new, replacing 41, new yields
        // 41, 41, 42.
        return replacesId != 0 ? replacesId : nextId++;
    }
};

// Has signals only. Tests emit them on the served object, and they reach the code under test
// through the bus.
class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

Q_SIGNALS:
    void PrepareForShutdown(bool starting);
    void PrepareForSleep(bool starting);
};

class DBusServiceTests : public test::DBusServiceFixture {};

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
    // Both time-limit notices must be in before the shortcut notice is posted, so that calls[2]
    // below is surely the shortcut one.
    serveUntil([&] { return server.calls.size() == 2; });
    notifier.notify(ShortcutNotification{QStringLiteral("Conditioning turned on"),
                                         QStringLiteral("“Slow 3G” is on.")});
    serveUntil([&] { return server.calls.size() == 3; });

    // Stops the test before the indexing below if the wait ended with fewer calls.
    ASSERT_EQ(server.calls.size(), 3u);
    const NotifyCall& first = server.calls[0];
    EXPECT_EQ(first.appName, QStringLiteral("Nimbrel"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Conditioning turned off"));
    EXPECT_EQ(first.body, QStringLiteral("The time limit for “Slow 3G” ended."));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("com.ostrivane.nimbrel"));
    EXPECT_TRUE(first.hints.contains(QStringLiteral("sound-name")));
    // A missing hint reads as false too, so this accepts either leaving it out or sending false.
    EXPECT_FALSE(first.hints.value(QStringLiteral("suppress-sound")).toBool());
    // In the notification protocol, -1 leaves the display time to the server.
    EXPECT_EQ(first.timeout, -1);

    // The second time-limit notice takes the first one's place.
    EXPECT_EQ(server.calls[1].replacesId, 41u);
    // Posted with no profile name, so the sentence leaves the name out instead of showing empty
    // quotes.
    EXPECT_EQ(server.calls[1].body, QStringLiteral("The time limit ended."));

    // A shortcut notice is its own kind, and silent.
    EXPECT_EQ(server.calls[2].replacesId, 0u);
    EXPECT_EQ(server.calls[2].summary, QStringLiteral("Conditioning turned on"));
    EXPECT_EQ(server.calls[2].body, QStringLiteral("“Slow 3G” is on."));
    EXPECT_TRUE(server.calls[2].hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_TRUE(logged.entries().empty());
}

TEST_F(DBusServiceTests, NamesInBodiesReadAsTypedWhetherOrNotTheServerReadsMarkup) {
    NIMBREL_REQUIRE_SESSION_BUS();
    FakeNotificationServer server;
    serve(FreedesktopNotifications::serviceName, FreedesktopNotifications::objectPath, server);
    auto center = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    ConditioningNotifier notifier(center);
    struct Case {
        const char* name;
        const char* escaped;
    };
    // The last case looks escaped already, yet its ampersand must be escaped again, or the user
    // would see “&” where “&amp;” was typed. Quotation marks stay as they are.
    const Case cases[] = {
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"a & b", "a &amp; b"},
        {"<img src=x>", "&lt;img src=x&gt;"},
        {"R&D <fast>", "R&amp;D &lt;fast&gt;"},
        {"&amp; \"quoted\" 'it'", "&amp;amp; \"quoted\" 'it'"},
    };
    // Reads markup, reads plain text only, and answers with an error. The last is expected to get
    // plain text, like the second.
    const std::optional<QStringList> servers[] = {
        QStringList{QStringLiteral("body"), QStringLiteral("body-markup")},
        QStringList{QStringLiteral("body")},
        std::nullopt,
    };
    for (const auto& capabilities : servers) {
        // The same notifier lives through all three rounds, so this passes only if a changed
        // answer takes effect on later notices. An answer kept from the first round would send
        // escaped text to the second server.
        server.capabilities = capabilities;
        const bool readsMarkup =
            capabilities && capabilities->contains(QStringLiteral("body-markup"));
        for (const Case& c : cases) {
            const QString name = QString::fromUtf8(c.name);
            // For “a & b” the body must carry “a &amp; b” when the server reads markup, and “a &
            // b” otherwise.
            const QString shown = readsMarkup ? QString::fromUtf8(c.escaped) : name;
            // Emptied before each post, so that a size of 1 means this notice has arrived and not
            // an earlier one.
            server.calls.clear();
            notifier.notifyTimeLimitEnded(name);
            serveUntil([&] { return server.calls.size() == 1; });
            ASSERT_EQ(server.calls.size(), 1u) << c.name;
            EXPECT_EQ(server.calls[0].body,
                      QStringLiteral("The time limit for “%1” ended.").arg(shown))
                << c.name << readsMarkup;
            // Titles are plain text for every server.
            EXPECT_EQ(server.calls[0].summary, QStringLiteral("Conditioning turned off"));

            server.calls.clear();
            // The name goes in unescaped: callers pass plain text, and escaping happens on the way
            // to the server.
            notifier.notify(ShortcutNotification{QStringLiteral("Conditioning turned on"),
                                                 QStringLiteral("“%1” is on.").arg(name)});
            serveUntil([&] { return server.calls.size() == 1; });
            ASSERT_EQ(server.calls.size(), 1u) << c.name;
            EXPECT_EQ(server.calls[0].body, QStringLiteral("“%1” is on.").arg(shown))
                << c.name << readsMarkup;
        }
    }
}

TEST_F(DBusServiceTests, WithoutANotificationServerTheFailureIsLoggedAndNothingWaits) {
    NIMBREL_REQUIRE_SESSION_BUS();
    auto center = std::make_shared<FreedesktopNotifications>(QDBusConnection::sessionBus());
    ConditioningNotifier notifier(center);
    LogCapture logged;
    notifier.notifyTimeLimitEnded(std::nullopt);
    // No fake is served here, so the call fails on the bus. The failure is reported only while
    // events run, hence the wait for the log.
    serveUntil([&] { return !logged.entries().empty(); });
    const auto lines = logged.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared; the error text after the colon is left open.
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("app error: Couldn’t post the time limit notification: ")))
        << lines[0].toStdString();
}

TEST_F(DBusServiceTests, WithoutABusTheFailureIsLogged) {
    // No connection was registered under this name, so Qt gives a disconnected one. That is why
    // this test needs no session bus.
    auto center = std::make_shared<FreedesktopNotifications>(
        QDBusConnection(QStringLiteral("never-connected")));
    ConditioningNotifier notifier(center);
    LogCapture logged;
    notifier.notify(ShortcutNotification{QStringLiteral("t"), QStringLiteral("b")});
    // Checked without running events: the failure must be logged before notify returns.
    EXPECT_EQ(logged.lines(),
              std::vector<QString>{QStringLiteral(
                  "app error: Couldn’t post the shortcut notification: There is no session bus.")});
}

TEST_F(DBusServiceTests, LogindsAnnouncementsBecomePowerOffAndWake) {
    NIMBREL_REQUIRE_SESSION_BUS();
    FakeLogind logind;
    serve(LogindSystemEvents::serviceName, LogindSystemEvents::objectPath, logind);
    // The real logind is on the system bus; passing the connection in lets the fake stand in for
    // it on the session bus.
    LogindSystemEvents events(QDBusConnection::sessionBus());
    ASSERT_TRUE(events.isListening());
    QSignalSpy powerOff(&events, &SystemEvents::willPowerOff);
    QSignalSpy wake(&events, &SystemEvents::didWake);
    // Going to sleep and a cancelled shutdown announce nothing.
    Q_EMIT logind.PrepareForSleep(true);
    Q_EMIT logind.PrepareForShutdown(false);
    // False means the sleep is over, which is the wake; true on the shutdown signal below means
    // power-off is coming.
    Q_EMIT logind.PrepareForSleep(false);
    Q_EMIT logind.PrepareForShutdown(true);
    serveUntil([&] { return powerOff.count() == 1 && wake.count() == 1; });
    // The wait ends as soon as both counts reach 1. Handling what is still queued lets a surplus
    // announcement show up as a 2.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(powerOff.count(), 1);
    EXPECT_EQ(wake.count(), 1);
}

TEST_F(DBusServiceTests, ThePlainSameSignalFromAnotherSenderIsIgnored) {
    NIMBREL_REQUIRE_SESSION_BUS();
    LogindSystemEvents events(QDBusConnection::sessionBus());
    QSignalSpy powerOff(&events, &SystemEvents::willPowerOff);
    QDBusConnection other = serviceConnection(QStringLiteral("impostor"));
    // Path, interface, member and argument are those of a real power-off announcement, so the
    // sender is all that tells it apart.
    QDBusMessage signal = QDBusMessage::createSignal(LogindSystemEvents::objectPath,
                                                     LogindSystemEvents::managerInterface,
                                                     QStringLiteral("PrepareForShutdown"));
    signal << true;
    other.send(signal);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(powerOff.count(), 0);
    // Qt keeps named connections in a global table, so this one would otherwise outlive the test.
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

} // namespace
} // namespace nimbrel

#include "DBusServiceTests.moc"
