#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

namespace nimbrel {

// What the system announces to the application: that it is about to power off (or restart),
// and that it woke from sleep. This base class announces nothing by itself; tests emit its
// signals directly.
class SystemEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void willPowerOff();
    void didWake();
};

// The announcements of systemd-logind on the system bus: PrepareForShutdown(true) before a
// power-off or restart, PrepareForSleep(false) after waking. Without a system bus or logind
// nothing is ever announced.
class LogindSystemEvents final : public SystemEvents {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.login1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

    explicit LogindSystemEvents(QDBusConnection bus = QDBusConnection::systemBus(),
                                QObject* parent = nullptr);

    // Whether the signals are subscribed (a bus was there).
    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void prepareForShutdown(bool starting);
    void prepareForSleep(bool starting);

private:
    bool m_listening = false;
};

} // namespace nimbrel
