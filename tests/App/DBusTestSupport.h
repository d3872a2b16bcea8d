#pragma once

// What the tests against fake services on a private session bus share.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>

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

// Serves the event loop until `done` or two seconds passed.
template <typename Done> void serveUntil(Done done) {
    const QDeadlineTimer deadline(2000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace nimbrel::test
