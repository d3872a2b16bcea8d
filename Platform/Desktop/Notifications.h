#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>

namespace nimbrel {

// One notice for the user. Notices with the same identifier replace each other: the newest
// takes the place of the last one shown.
struct Notice {
    QString identifier;
    QString title;
    QString body;
    bool playsSound = false;

    friend bool operator==(const Notice&, const Notice&) = default;
};

// Whether the user lets the application show notices.
enum class NotificationAuthorization { notDetermined, denied, authorized };

struct NotificationError {
    QString localizedDescription;
    friend bool operator==(const NotificationError&, const NotificationError&) = default;
};

// The desktop's notification service. Calls never block: each is a coroutine that ends when
// the service has answered (or could not be reached).
class Notifications {
public:
    virtual ~Notifications() = default;

    virtual QCoro::Task<NotificationAuthorization> authorizationStatus() = 0;
    // Asks the user for permission to show alerts with sound; true when granted.
    virtual QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() = 0;
    virtual QCoro::Task<std::expected<void, NotificationError>> add(Notice notice) = 0;
};

// Notices through "org.freedesktop.Notifications" on the session bus. The desktop's own
// settings decide what is shown, so the application counts as authorized and never asks.
// A notice replaces the last one of its identifier through the server's replaces_id. Titles
// and bodies are plain text, as the user typed the names in them: a server that reads bodies
// as markup gets the body escaped.
class FreedesktopNotifications final : public QObject, public Notifications {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

    // The session bus of this login session, or none: the application never starts a bus of
    // its own (which would outlive it), so without a bus address it stays without notices.
    static std::unique_ptr<FreedesktopNotifications> makeForSession();
    explicit FreedesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    QCoro::Task<NotificationAuthorization> authorizationStatus() override;
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override;
    QCoro::Task<std::expected<void, NotificationError>> add(Notice notice) override;

private:
    // Ends when one notice has been answered; the next notice of its identifier waits for it,
    // so that it replaces the notice the server has just shown.
    class Turn;

    QCoro::Task<std::expected<void, NotificationError>> notify(const Notice& notice);

    QDBusConnection m_bus;
    // The server's id of the last notice shown per identifier.
    QHash<QString, uint> m_shownIds;
    // The newest notice of each identifier that is on its way.
    QHash<QString, std::shared_ptr<Turn>> m_lastTurns;
};

} // namespace nimbrel
