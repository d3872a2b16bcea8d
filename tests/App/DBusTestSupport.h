#pragma once

// What the tests against fake services on a private session bus share.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>

#include <gtest/gtest.h>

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
