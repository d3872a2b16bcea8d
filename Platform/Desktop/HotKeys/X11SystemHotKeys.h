#pragma once

// Hot keys on X11: a passive key grab on the root window for each combination, once for every
// state of the lock keys (Caps Lock, Num Lock), so that the combination works whatever lights
// are on. Presses arrive through a native event filter of the application, on the main thread.
// When the keyboard mapping changes (another layout), every combination is grabbed again on the
// key that now types it; one whose key the new layout lacks waits for a layout that has it.

#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <QAbstractNativeEventFilter>

#include <map>
#include <vector>

struct xcb_connection_t;

namespace nimbrel {

class XkbKeyboardLayout;

class X11SystemHotKeys final : public SystemHotKeys, public QAbstractNativeEventFilter {
public:
    // Over the connection the application reads its events from (the filter sees only that
    // connection's events); needs the application object. None without a screen.
    static std::unique_ptr<X11SystemHotKeys> create(xcb_connection_t* connection);
    ~X11SystemHotKeys() override;

    // A connected X server lets every client grab keys; a grab another client holds is refused
    // on its own.
    HotKeyAvailability availability() const override { return HotKeyAvailability::available; }
    QString unavailableReason() const override { return {}; }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        HotKeyId id;
        std::uint32_t keyCode = 0;      // as registered
        std::uint32_t keyModifiers = 0; // as registered
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0; // X modifier mask without lock keys
        std::uint16_t lockMasks = 0; // Caps Lock and Num Lock masks, ignored when matching
        bool held = true;  // the server holds the grab (false: waiting for its key to return)
        bool down = false; // pressed and not yet released
        std::uint32_t releasedAt = 0; // server time of the last release
        bool released = false;
    };

    X11SystemHotKeys(xcb_connection_t* connection, std::uint32_t root,
                     std::uint8_t keyboardEventBase);

    std::vector<std::uint16_t> lockVariants(std::uint16_t numLockMask) const;
    // Grabs the combination on the current keyboard mapping; `replacing` is left out of the
    // check for a combination this application already holds.
    std::expected<Grab, Refusal> grabKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                         HotKeyId id,
                                         std::optional<HotKeyRef> replacing = std::nullopt);
    void ungrab(const Grab& grab);
    void regrabAll();
    bool deliver(const Grab& grab);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    // The first event code of the keyboard extension; 0 without it.
    std::uint8_t m_keyboardEventBase = 0;
    std::map<HotKeyRef, Grab> m_grabs;
    std::uint64_t m_nextRef = 1;
};

} // namespace nimbrel
