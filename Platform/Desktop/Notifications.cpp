/*
 * Shows notices through the desktop's notification service on the session bus. Notices with the
 * same identifier are sent one after another, because each must know the server's id of the one
 * before in order to replace it. For this, add() queues behind the previous Turn of that
 * identifier, and notify() then makes the D-Bus calls and records the id. The object may be
 * destroyed while a coroutine is suspended, so members are reached through a QPointer that is
 * checked after a wait.
 */
#include "Platform/Desktop/Notifications.h"

#include "Platform/Desktop/MarkupText.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>

namespace nimbrel {

namespace {

// The identity the desktop shows notices under (the installed .desktop file's name).
const QString desktopEntry = QStringLiteral("com.ostrivane.nimbrel");

// A server with this capability reads a body as markup.
const QString bodyMarkupCapability = QStringLiteral("body-markup");

} // namespace

// A gate that opens once and stays open. It is held by shared pointers, so it outlives the
// notifications object if a coroutine still waits on it.
class FreedesktopNotifications::Turn final : public QObject {
    Q_OBJECT

public:
    void end() {
        // Set before the signal, so that a caller who comes later finds the gate open and does not
        // wait for a signal that has already been sent.
        m_ended = true;
        Q_EMIT ended();
    }
    QCoro::Task<> waitForEnd() {
        if (!m_ended)
            co_await qCoro(this, &Turn::ended);
    }

Q_SIGNALS:
    void ended();

private:
    bool m_ended = false;
};

std::unique_ptr<FreedesktopNotifications> FreedesktopNotifications::makeForSession() {
    // Without an address libdbus would launch a bus for the X display, which outlives us; the
    // user bus at $XDG_RUNTIME_DIR/bus is the session's own and fine to use.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool hasAddress = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const bool hasUserBus =
        !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
    if (hasAddress || hasUserBus)
        return std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
    // No bus has been opened under this name, so the connection counts as disconnected and add()
    // reports that there is no session bus.
    return std::make_unique<FreedesktopNotifications>(
        QDBusConnection(QStringLiteral("nimbrel-no-session-bus")));
}

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

// There is no permission to ask for here, so this and requestAuthorization answer without any
// call.
QCoro::Task<NotificationAuthorization> FreedesktopNotifications::authorizationStatus() {
    co_return NotificationAuthorization::authorized;
}

QCoro::Task<std::expected<bool, NotificationError>>
FreedesktopNotifications::requestAuthorization() {
    co_return true;
}

// Takes the notice by value, since the coroutine can be suspended for longer than the caller's
// object lives. Failures are returned as errors.
QCoro::Task<std::expected<void, NotificationError>> FreedesktopNotifications::add(Notice notice) {
    if (!m_bus.isConnected())
        co_return std::unexpected(
            NotificationError{QCoreApplication::translate("Nimbrel", "There is no session bus.")});
    const QPointer<FreedesktopNotifications> self(this);
    const auto turn = std::make_shared<Turn>();
    // Puts its own turn in place before waiting, which forms a chain: of three calls A, B and C
    // for one identifier, B waits for A and C waits for B.
    const std::shared_ptr<Turn> previous = std::exchange(m_lastTurns[notice.identifier], turn);
    if (previous)
        co_await previous->waitForEnd();
    if (!self) {
        // The turn has to end on this path too, or the next coroutine in the chain would wait
        // forever.
        turn->end();
        co_return std::unexpected(NotificationError{
            QCoreApplication::translate("Nimbrel", "The application is quitting.")});
    }
    const auto result = co_await self->notify(notice);
    // Removes the entry only if no later add() has put its own turn there; otherwise the next call
    // would find no predecessor and overtake the one still waiting.
    if (self && self->m_lastTurns.value(notice.identifier) == turn)
        self->m_lastTurns.remove(notice.identifier);
    turn->end();
    co_return result;
}

// Asks for the server's capabilities and then sends the notice. The reference stays valid across
// the waits because the notice lives in the frame of add(), which awaits this call.
QCoro::Task<std::expected<void, NotificationError>>
FreedesktopNotifications::notify(const Notice& notice) {
    const QPointer<FreedesktopNotifications> self(this);
    // Asked for every notice: notices are rare, and the server can be replaced meanwhile.
    const QDBusMessage capabilities = co_await m_bus.asyncCall(QDBusMessage::createMethodCall(
        serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities")));
    if (!self)
        co_return std::unexpected(NotificationError{
            QCoreApplication::translate("Nimbrel", "The application is quitting.")});
    // An error or an empty reply counts as "no markup", and the body is then sent unescaped.
    const bool readsMarkup =
        capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
        capabilities.arguments().constFirst().toStringList().contains(bodyMarkupCapability);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    if (notice.playsSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("Notify"));
    // An identifier not shown before gives id 0, which asks for a new notification; a known id
    // replaces the one on screen. The final -1 leaves the display time to the server.
    call.setArguments({QStringLiteral("Nimbrel"), m_shownIds.value(notice.identifier, 0u),
                       desktopEntry, notice.title,
                       readsMarkup ? escapedForMarkup(notice.body) : notice.body, QStringList(),
                       hints, int(-1)});
    const QDBusMessage reply = co_await self->m_bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::unexpected(NotificationError{
            reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()});
    // Remembers the id for the next notice with this identifier. If the object is gone by now, the
    // notice was still shown and success is returned.
    if (self && !reply.arguments().isEmpty())
        self->m_shownIds.insert(notice.identifier, reply.arguments().constFirst().toUInt());
    co_return std::expected<void, NotificationError>{};
}

} // namespace nimbrel

#include "Notifications.moc"
