#pragma once

// One keyboard layout as xkbcommon describes it: which key (X key code) types which keysym.
// Finds the key for a keysym of the virtual key table, tells what a key types with no modifier
// held, and turns a pressed key back into its virtual key code.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;
struct xkb_keymap;

namespace nimbrel {

class XkbKeyboardLayout {
public:
    // The X server's current keymap and the layout group in use; none when the server has no
    // keyboard extension or the keymap cannot be read.
    static std::optional<XkbKeyboardLayout> fromX11(xcb_connection_t* connection);
    // A keymap compiled from layout names such as "us", "de" or "us,ru" (empty: the system's
    // default), with `activeLayout` the index of the layout in use; none when it does not
    // compile.
    static std::optional<XkbKeyboardLayout> fromNames(const QString& layouts,
                                                      const QString& variants = QString(),
                                                      std::uint32_t activeLayout = 0);

    // The key that types `keysym`: without modifiers in the active layout first, then at any
    // shift level of it, then in the other layouts. None when no key types it.
    std::optional<std::uint32_t> keycodeForKeysym(std::uint32_t keysym) const;
    // What the key types in the active layout with no modifier held; none when it types nothing.
    std::optional<QString> text(std::uint32_t keycode) const;
    // What the key of a virtual key code types (through the virtual key table and
    // keycodeForKeysym); none when no key of the layout is that key or it types nothing.
    std::optional<QString> textForVirtualKeyCode(std::int64_t keyCode) const;
    // The virtual key code of a key: the first of its keysyms (active layout, then the others;
    // unshifted first) that the virtual key table knows.
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t keycode) const;
    // Every keysym the key has without modifiers, in any layout.
    std::vector<std::uint32_t> unshiftedKeysyms(std::uint32_t keycode) const;
    // What the key types with Shift held in the active layout, when Shift changes it ("!" for
    // the 1 key of a US layout, "A" for the A key); none when Shift leaves the key as it is (a
    // function key, the space bar).
    std::optional<std::uint32_t> shiftedKeysym(std::uint32_t keycode) const;

private:
    XkbKeyboardLayout(std::shared_ptr<xkb_keymap> keymap, std::uint32_t activeLayout);

    // The key's keysyms of one layout and level; empty when the key has no such level.
    std::vector<std::uint32_t> keysyms(std::uint32_t keycode, std::uint32_t layout,
                                       std::uint32_t level) const;
    std::uint32_t layoutForKey(std::uint32_t keycode) const;

    std::shared_ptr<xkb_keymap> m_keymap;
    std::uint32_t m_activeLayout = 0;
};

} // namespace nimbrel
