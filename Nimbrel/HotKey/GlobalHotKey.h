#pragma once

// The one system-wide toggle shortcut of the application: registers the saved shortcut with the
// desktop and calls `onPress` on the main thread when the user presses it. Paused while the
// shortcut recorder listens for a new combination. Whether the desktop session allows such a
// shortcut at all is an observable property (availability), which the desktop may tell only
// after a while. A desktop may also answer a registration only after a while (KDE's shortcut
// service says then whether another application holds the keys), and its own settings may give
// the shortcut other keys; both are followed and signalled. Main thread only.

#include "NimbrelCore/AppModels/GlobalShortcut.h"
#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {

class GlobalHotKey final : public QObject {
    Q_OBJECT

public:
    // Every registration of this application carries this id.
    static constexpr HotKeyId hotKeyId{fourCharCode("NBHK"), 1};

    // The application's hot key, made on first use and never destroyed. It picks the desktop's
    // hot keys (createSystemHotKeys) when it first needs them, so it may be used before the
    // application object exists as long as nothing is registered yet.
    static GlobalHotKey& shared();

    // A hot key over the given system layer, which must outlive it (tests).
    explicit GlobalHotKey(SystemHotKeys& system);
    ~GlobalHotKey() override;

    // Runs on the main thread for each press of the hot key; none: presses do nothing.
    void setOnPress(std::function<void()> onPress) { m_onPress = std::move(onPress); }

    // The shortcut that should be registered.
    const std::optional<GlobalShortcut>& shortcut() const { return m_shortcut; }
    // Whether the desktop holds the shortcut for us right now.
    bool isRegistered() const { return m_hotKey.has_value(); }
    // Whether registration is paused (shortcut recording).
    bool isSuspended() const { return m_suspended; }
    // Whether this desktop session lets an application hold a system-wide shortcut: `checking`
    // until the desktop has said. When it turns out unavailable, a registered shortcut is
    // dropped for this run (logged); the saved preference is the caller's. When the desktop
    // declines the shortcut or fails to set it, the shortcut stays registered, doing nothing,
    // and its next registration (after a recording, say) asks the desktop again. Notified by
    // availabilityChanged.
    HotKeyAvailability availability() const;

    // Registers `shortcut` now: true on success or when there is none, false when the desktop
    // refused (logged). Looks neither at the pause nor at an earlier registration; callers
    // handle both.
    bool registerHotKey();
    // Makes `shortcut` the registered one: the old registration ends, the new shortcut is kept
    // and registered unless paused; when the desktop refuses it, no shortcut is kept. The
    // saved preference is the caller's.
    void setShortcut(std::optional<GlobalShortcut> shortcut);
    // setShortcut for the shortcut saved in the preferences, at the application's start: a
    // desktop that keeps its own record of the shortcut, which the user may have changed there
    // while the application was not running, goes by that record (desktopChangedShortcut).
    void restoreShortcut(std::optional<GlobalShortcut> shortcut);
    // Pauses registration, keeping the shortcut.
    void suspend();
    // Ends the pause and registers the kept shortcut again; when that is refused, it is logged
    // and the shortcut dropped for this run.
    void resume();

    // What the current keyboard layout types for a virtual key code, in the layout's own case
    // ("a" for the A key on a US layout); none when it types nothing visible.
    std::optional<QString> layoutCharacter(std::int64_t keyCode) const;
    // The virtual key code of a pressed key from its native key code (a key event's native scan
    // code), for recording shortcuts; none when the key has none.
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const;

    // Modifier bits of the system layer for a shortcut's modifiers, and back.
    static std::uint32_t systemModifiers(GlobalShortcut::Modifiers modifiers);
    static GlobalShortcut::Modifiers shortcutModifiers(std::uint32_t bits);

Q_SIGNALS:
    void availabilityChanged();
    // The desktop, which had accepted the registration of `shortcut` before answering, has set
    // it.
    void shortcutConfirmed(const nimbrel::GlobalShortcut& shortcut);
    // The desktop, which had accepted the registration of `shortcut` before answering, has
    // refused it after all (its keys belong to another application): logged, and no shortcut is
    // kept, as when the desktop refuses a registration at once.
    void shortcutRefused(const nimbrel::GlobalShortcut& shortcut);
    // The user gave the shortcut other keys, or none, in the desktop's own settings; shortcut()
    // has them. Keys that a shortcut here cannot have are logged and set back instead.
    void desktopChangedShortcut();

private:
    GlobalHotKey(); // shared(): the system layer comes from createSystemHotKeys on first use

    SystemHotKeys& system() const;
    void follow(SystemHotKeys& system);
    bool registerHotKey(bool saved);
    void setShortcut(std::optional<GlobalShortcut> shortcut, bool saved);
    HotKeyEventResult handleHotKeyEvent(const HotKeyEvent& event);
    void systemAvailabilityChanged();
    void systemAnswered(SystemHotKeys::HotKeyRef hotKey,
                        const std::optional<SystemHotKeys::Refusal>& refusal);
    void systemChanged(SystemHotKeys::HotKeyRef hotKey, const HotKeyChange& change);
    void unregister();

    std::function<void()> m_onPress;
    std::optional<GlobalShortcut> m_shortcut;
    std::optional<SystemHotKeys::HotKeyRef> m_hotKey;
    std::optional<SystemHotKeys::HandlerRef> m_handler;
    bool m_suspended = false;

    SystemHotKeys* m_system = nullptr;
    mutable std::unique_ptr<SystemHotKeys> m_ownedSystem;
};

// What the current keyboard layout types for a virtual key code (of the shared hot key's
// desktop); the `character` argument of GlobalShortcut's display and spoken texts.
std::optional<QString> layoutCharacter(std::int64_t keyCode);

} // namespace nimbrel
