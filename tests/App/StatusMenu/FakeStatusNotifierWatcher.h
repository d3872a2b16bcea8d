#pragma once

// A panel's StatusNotifierItem watcher on the private session bus of the tests.

#include "Platform/Desktop/Tray/StatusNotifierItem.h"

#include "tests/App/DBusTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace nimbrel::test {

// The watcher: keeps every item that registers with it, and says whether a host (the panel
// that draws them) has registered.
class FakeStatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool isHostRegistered() const { return hostRegistered; }
    int protocolVersion() const { return 0; }

    // The last host goes away.
    void hostLeaves() {
        hostRegistered = false;
        Q_EMIT StatusNotifierHostUnregistered();
    }

    QStringList registered;
    bool hostRegistered = true;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
    void RegisterStatusNotifierHost(const QString&) {
        hostRegistered = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

Q_SIGNALS:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

// A watcher that comes and goes as a panel does: each start is a new connection, as a restarted
// panel's is.
class WatcherOnBus {
public:
    ~WatcherOnBus() { stop(); }
    // Without `withProperties` the watcher cannot say whether a host is there.
    void start(bool withProperties = true) {
        m_connectionName = QStringLiteral("fake-watcher-%1").arg(++m_starts);
        QDBusConnection connection = serviceConnection(m_connectionName);
        ASSERT_TRUE(connection.isConnected());
        QDBusConnection::RegisterOptions exported =
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
        if (withProperties)
            exported |= QDBusConnection::ExportAllProperties;
        ASSERT_TRUE(connection.registerObject(StatusNotifierItem::watcherPath, &watcher, exported));
        ASSERT_TRUE(connection.registerService(StatusNotifierItem::watcherService));
    }
    void stop() {
        if (m_connectionName.isEmpty())
            return;
        QDBusConnection connection(m_connectionName);
        connection.unregisterService(StatusNotifierItem::watcherService);
        connection.unregisterObject(StatusNotifierItem::watcherPath);
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }

    // The call with which a panel registers its host.
    static QDBusMessage registerHost(const QString& host) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath,
            StatusNotifierItem::watcherService, QStringLiteral("RegisterStatusNotifierHost"));
        call << host;
        return call;
    }

    FakeStatusNotifierWatcher watcher;

private:
    QString m_connectionName;
    int m_starts = 0;
};

} // namespace nimbrel::test
