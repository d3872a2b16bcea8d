#pragma once

#include "Platform/Desktop/SystemHotKeys.h"
#include "Platform/Desktop/XkbKeyboardLayout.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel {

// Receives the Response signal of one portal request object and hands it on once.
class PortalResponse final : public QObject {
    Q_OBJECT

public:
    explicit PortalResponse(std::function<void(uint, const QVariantMap&)> done)
        : m_done(std::move(done)) {}

public Q_SLOTS:
    void response(uint code, const QVariantMap& results);

private:
    std::function<void(uint, const QVariantMap&)> m_done;
};

// System-wide hot keys through the desktop portal's GlobalShortcuts interface, for Wayland
// sessions. The portal binds shortcuts in the background and may ask the user to confirm them,
// so a registration is accepted at once when the portal is there and bound afterwards; a binding
// that the portal refuses is logged, and its key then never fires. Key texts come from the
// system's default keyboard layout. Main thread only.
class PortalSystemHotKeys final : public QObject, public SystemHotKeys {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName =
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // None when the bus offers no GlobalShortcuts portal.
    static std::unique_ptr<PortalSystemHotKeys> create(QDBusConnection bus);
    ~PortalSystemHotKeys() override;

    HandlerRef installHandler(Handler handler) override;
    void removeHandler(HandlerRef handler) override;
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    // The trigger offered to the portal, written the way desktops name key combinations
    // ("CTRL+ALT+k"); none for a key without a keysym.
    static std::optional<QString> preferredTrigger(std::uint32_t keyCode, std::uint32_t modifiers);
    // The portal's name of a registration's shortcut ("NBHK-1").
    static QString shortcutId(HotKeyId id);
    // Whether the portal has bound the registration.
    bool isBound(HotKeyRef hotKey) const;

private Q_SLOTS:
    void activated(const QDBusMessage& message);

private:
    struct Registration {
        HotKeyRef ref = 0;
        HotKeyId id;
        QString shortcutId;
        QString trigger;
        bool isBound = false;
    };

    explicit PortalSystemHotKeys(QDBusConnection bus);
    // Calls a portal method that answers through a request object, and hands its response to
    // `done` (response code and results); none when the call itself failed.
    void request(const QString& method, QList<QVariant> arguments, const QString& token,
                 std::function<void(uint, const QVariantMap&)> done);
    QString nextToken();
    void createSession();
    void bindShortcuts();
    void closeSession();

    QDBusConnection m_bus;
    std::optional<XkbKeyboardLayout> m_layout;
    std::vector<std::pair<HandlerRef, Handler>> m_handlers;
    std::vector<Registration> m_registrations;
    // The portal session; empty until created.
    QString m_session;
    bool m_creatingSession = false;
    // Changes with every new session or binding, so that late answers are ignored.
    std::uint64_t m_generation = 0;
    std::uint64_t m_nextRef = 1;
    std::uint64_t m_nextToken = 1;
};

} // namespace nimbrel
