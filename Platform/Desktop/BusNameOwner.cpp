#include "Platform/Desktop/BusNameOwner.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace nimbrel {

BusNameOwner::BusNameOwner(QDBusConnection bus, QString name, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_name(std::move(name)) {}

void BusNameOwner::start() {
    // The watcher only adds a match rule for the bus's NameOwnerChanged; it asks nothing.
    m_watcher.setConnection(m_bus);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher.setWatchedServices({m_name});
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { changed(owner); });
    // The bus answers in order: a change that comes before this answer is no older than it, and
    // one that comes after it is newer.
    ask(m_bus, m_name, this, [this](const QString& owner) {
        if (!m_isKnown)
            changed(owner);
    });
}

void BusNameOwner::changed(const QString& owner) {
    m_owner = owner;
    m_isKnown = true;
    Q_EMIT ownerChanged(owner);
}

void BusNameOwner::ask(QDBusConnection bus, const QString& name, QObject* context,
                       std::function<void(const QString& owner)> answered) {
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    question << name;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(question), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [pending, answered = std::move(answered)] {
                         pending->deleteLater();
                         const QDBusPendingReply<QString> reply = *pending;
                         // An error is the bus saying that the name has no owner.
                         answered(reply.isError() ? QString() : reply.value());
                     });
}

} // namespace nimbrel
