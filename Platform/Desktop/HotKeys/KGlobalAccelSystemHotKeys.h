#pragma once

#include "Platform/Desktop/BusNameOwner.h"
#include "Platform/Desktop/HotKeys/SystemHotKeys.h"
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace nimbrel {

// System-wide hot keys through KDE's own global shortcut service, org.kde.kglobalaccel on the
// session bus, where KWin holds it (a Plasma session on Wayland), used as KDE's applications use
// it: a component and an action of ours (doRegister), the action's keys as a Qt key code
// (setShortcut), and presses heard as the component's globalShortcutPressed signal. The service
// keeps a record of every action, which the user can change in System Settings; such a change is
// reported (setChangeHandler) and followed.
//
// Nothing here waits for the service, and nothing ever starts it: a desktop without it installs
// a standalone daemon that the bus starts on demand, for any KDE program that asks, and that
// daemon takes the name and answers every call, but cannot grab a key on another desktop's
// Wayland session. So the service counts only where KWin holds it: the owner of its name is the
// owner of KWin's own name (org.kde.KWin), which the bus says for both without starting either
// (availability() is `checking` until it has; `unavailable` when the service has no owner or
// another than KWin's). Every call goes to that owner with automatic starting turned off, and
// only its signals are taken. A registration is accepted at once and set once the owner is
// known; the service says only in its answer whether another application holds the keys, which
// is then reported as a refusal after all (setAnswerHandler). When KWin no longer holds the
// service (KWin restarting), availability is `interrupted` and the registrations are kept; the
// service that KWin holds next gets them again.
//
// Key texts come from the system's default keyboard layout. Main thread only.
class KGlobalAccelSystemHotKeys final : public QObject, public SystemHotKeys {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.kde.kglobalaccel");
    // KWin's own name, whose owner holds the service in a Plasma session.
    static inline const QString kwinServiceName = QStringLiteral("org.kde.KWin");
    static inline const QString objectPath = QStringLiteral("/kglobalaccel");
    static inline const QString interfaceName = QStringLiteral("org.kde.KGlobalAccel");
    static inline const QString componentInterfaceName =
        QStringLiteral("org.kde.kglobalaccel.Component");
    // The application's component: its unique name, its name in System Settings, and the path
    // of the object that the service makes for it (the unique name with every character other
    // than a letter, a digit or "_" turned into "_").
    static inline const QString componentName = QStringLiteral("com.ostrivane.nimbrel");
    static inline const QString componentFriendlyName = QStringLiteral("Nimbrel");
    static inline const QString componentPath = QStringLiteral("/component/com_ostrivane_nimbrel");

    // setShortcut's flags.
    struct ShortcutFlag {
        // The application runs: the keys are to work now, not only be kept on record.
        static constexpr uint setPresent = 2;
        // The keys given are set, rather than those the service kept for the action before.
        static constexpr uint noAutoloading = 4;
    };

    // Starts asking the bus who owns the service and KWin's name, and returns at once. Without a
    // connected bus, hot keys are unavailable from the start.
    static std::unique_ptr<KGlobalAccelSystemHotKeys> create(QDBusConnection bus);
    ~KGlobalAccelSystemHotKeys() override;

    HotKeyAvailability availability() const override { return m_availability; }
    QString unavailableReason() const override { return m_unavailableReason; }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    // Goes by the service's record of the action, when it has one with keys: the keys that the
    // user gave it in System Settings while the application was not running win, and are
    // reported as a change.
    std::expected<HotKeyRef, Refusal>
    registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) override;
    // Removes the action from the service's record, which frees its keys for others.
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    // The service's id of a registration's action: component, action, and the names System
    // Settings shows for them.
    static QStringList actionId(HotKeyId id);
    // The Qt key code (Qt::Key with Qt's modifier bits) by which the service matches the keys
    // as the compositor sees them, with what `layout` types (none: a US layout's keys); none for
    // a key without one.
    static std::optional<int> qtKeyCode(std::uint32_t keyCode, std::uint32_t modifiers,
                                        const XkbKeyboardLayout* layout);
    // The keys of a Qt key code from the service; none when no virtual key code and modifier
    // bits give that code.
    static std::optional<HotKeyKeys> keysForQtKeyCode(int code, const XkbKeyboardLayout* layout);

private Q_SLOTS:
    void pressed(const QDBusMessage& message);
    void released(const QDBusMessage& message);
    void shortcutsChanged(const QDBusMessage& message);

private:
    struct Registration {
        HotKeyRef ref = 0;
        HotKeyId id;
        QStringList actionId;
        HotKeyKeys keys;
        int qtKey = 0;
        // The next setShortcut goes by the service's record of the action (a saved shortcut).
        bool autoloading = false;
        // Pressed and not released since: a held key's repeats are no new presses.
        bool isHeld = false;
        // Changes with every setShortcut, so that an earlier answer is ignored.
        std::uint64_t generation = 0;
    };

    explicit KGlobalAccelSystemHotKeys(QDBusConnection bus);
    void start();
    // The bus has said who owns the service's name or KWin's: the service counts once both are
    // known, and only where they are one.
    void namesChanged();
    void ownerChanged(const QString& owner, const QString& whyNone);
    std::expected<HotKeyRef, Refusal> add(std::uint32_t keyCode, std::uint32_t modifiers,
                                          HotKeyId id, bool autoloading);
    Registration* find(HotKeyRef ref);
    Registration* findAction(const QString& action);
    QDBusMessage call(const QString& method) const;
    void setKeys(Registration& registration);
    void keysAnswered(HotKeyRef ref, std::uint64_t generation, const QDBusMessage& reply);
    void releaseKeys();

    QDBusConnection m_bus;
    std::optional<XkbKeyboardLayout> m_layout;
    std::unique_ptr<BusNameOwner> m_serviceOwner;
    std::unique_ptr<BusNameOwner> m_kwinOwner;
    // The unique bus name of the service where KWin holds it; empty otherwise (or before the bus
    // has said).
    QString m_owner;
    HotKeyAvailability m_availability = HotKeyAvailability::checking;
    QString m_unavailableReason;
    std::vector<Registration> m_registrations;
    std::uint64_t m_nextRef = 1;
    std::uint64_t m_nextGeneration = 1;
};

} // namespace nimbrel
