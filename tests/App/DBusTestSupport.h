#pragma once

// What the tests against fake services on a private session bus share.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/types.h>

// Skips the test without a session bus, unless the caller requires one
// (NIMBREL_REQUIRE_SESSION_BUS is set where CTest runs them under dbus-run-session).
#define NIMBREL_REQUIRE_SESSION_BUS()                                                              \
    do {                                                                                           \
        if (!QDBusConnection::sessionBus().isConnected()) {                                        \
            if (qEnvironmentVariableIsSet("NIMBREL_REQUIRE_SESSION_BUS"))                          \
                FAIL() << "no session bus";                                                        \
            GTEST_SKIP() << "no session bus: run under dbus-run-session";                          \
        }                                                                                          \
    } while (false)

namespace nimbrel::test {

// Serves the event loop until `done` or `milliseconds` passed.
template <typename Done> void serveUntil(Done done, int milliseconds = 2000) {
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A connection of its own, as another process on the bus would have.
inline QDBusConnection serviceConnection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// A call to the bus itself, answered once the bus has routed everything sent before it.
inline QDBusMessage busIdCall() {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
}

// Waits until every message that `sender` sent so far has reached this process's receivers: the
// bus routes one connection's messages in order, so they arrive here before the answer to a
// later call of our own, and Qt hands them on in the order they arrived.
inline void deliverSignalsFrom(QDBusConnection sender) {
    sender.call(busIdCall());
    QDBusPendingCallWatcher barrier(QDBusConnection::sessionBus().asyncCall(busIdCall()));
    serveUntil([&] { return barrier.isFinished(); });
    QCoreApplication::processEvents();
}

// Runs `work` on this thread while the daemon of `bus` is stopped (SIGSTOP), then serves the
// event loop, and says whether both ran to their end with the daemon still stopped. A call that
// waits for an answer cannot have one from a stopped bus, while a message sent without waiting
// is only written out; so work that waited for the bus is caught. A watchdog lets the daemon go
// on after `boundSeconds` (less than the bus library's own 25 s wait), so that such work ends
// and is reported rather than hanging the test. The daemon always goes on before this returns.
template <typename Work>
::testing::AssertionResult runsWhileTheBusIsStopped(QDBusConnection bus, Work work,
                                                    int boundSeconds = 15) {
    const QDBusReply<uint> daemon =
        bus.interface()->servicePid(QStringLiteral("org.freedesktop.DBus"));
    if (!daemon.isValid() || daemon.value() == 0)
        return ::testing::AssertionFailure()
               << "the bus daemon's process is unknown: " << daemon.error().message().toStdString();
    const pid_t pid = pid_t(daemon.value());
    if (::kill(pid, SIGSTOP) != 0)
        return ::testing::AssertionFailure() << "the bus daemon could not be stopped";

    std::mutex mutex;
    std::condition_variable finished;
    bool isFinished = false;
    bool watchdogResumed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(boundSeconds),
                               [&] { return isFinished; })) {
            watchdogResumed = true;
            ::kill(pid, SIGCONT);
        }
    });

    work();
    // The event loop runs: what the work queued is handled, still without the bus.
    bool loopRan = false;
    QObject context;
    QTimer::singleShot(0, &context, [&loopRan] { loopRan = true; });
    serveUntil([&loopRan] { return loopRan; }, boundSeconds * 1000);
    QCoreApplication::processEvents();

    {
        std::lock_guard lock(mutex);
        isFinished = true;
    }
    finished.notify_one();
    watchdog.join();
    ::kill(pid, SIGCONT);
    if (watchdogResumed)
        return ::testing::AssertionFailure()
               << "it waited for the bus: it went on only once the bus did, after " << boundSeconds
               << " s";
    if (!loopRan)
        return ::testing::AssertionFailure() << "the event loop did not run";
    return ::testing::AssertionSuccess();
}

// Serves one fake service on a connection of its own, given up when the test ends.
class DBusServiceFixture : public ::testing::Test {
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
    ~DBusServiceFixture() override {
        if (!connectionName.isEmpty()) {
            QDBusConnection connection(connectionName);
            connection.unregisterService(servedName);
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    QString connectionName;
    QString servedName;
};

} // namespace nimbrel::test
