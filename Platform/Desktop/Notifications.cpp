#include "Platform/Desktop/Notifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroDBus>

namespace nimbrel {

namespace {

// The identity the desktop shows notices under (the installed .desktop file's name).
const QString desktopEntry = QStringLiteral("com.ostrivane.nimbrel");

} // namespace

std::unique_ptr<FreedesktopNotifications> FreedesktopNotifications::makeForSession() {
    // Without an address libdbus would launch a bus for the X display, which outlives us; the
    // user bus at $XDG_RUNTIME_DIR/bus is the session's own and fine to use.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool hasAddress = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const bool hasUserBus =
        !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
    if (hasAddress || hasUserBus)
        return std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
    return std::make_unique<FreedesktopNotifications>(
        QDBusConnection(QStringLiteral("nimbrel-no-session-bus")));
}

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

QCoro::Task<NotificationAuthorization> FreedesktopNotifications::authorizationStatus() {
    co_return NotificationAuthorization::authorized;
}

QCoro::Task<std::expected<bool, NotificationError>>
FreedesktopNotifications::requestAuthorization() {
    co_return true;
}

QCoro::Task<std::expected<void, NotificationError>> FreedesktopNotifications::add(Notice notice) {
    if (!m_bus.isConnected())
        co_return std::unexpected(
            NotificationError{QCoreApplication::translate("Nimbrel", "There is no session bus.")});
    const QPointer<FreedesktopNotifications> self(this);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    if (notice.playsSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("Notify"));
    call.setArguments({QStringLiteral("Nimbrel"), m_shownIds.value(notice.identifier, 0u),
                       desktopEntry, notice.title, notice.body, QStringList(), hints, int(-1)});
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::unexpected(NotificationError{
            reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()});
    if (self && !reply.arguments().isEmpty())
        self->m_shownIds.insert(notice.identifier, reply.arguments().constFirst().toUInt());
    co_return std::expected<void, NotificationError>{};
}

} // namespace nimbrel
