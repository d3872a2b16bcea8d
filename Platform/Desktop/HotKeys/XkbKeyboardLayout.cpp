/*
 * Answers questions about a compiled xkbcommon keymap: which key carries a keysym, what a key
 * types and which virtual key code it stands for. An object is a snapshot, built from the X server
 * or from layout names, and pairs the keymap with the index of the active layout. It does not
 * follow later layout changes, so callers that need the current state build a new one. Lookups go
 * through layoutForKey and keysyms, and they prefer the active layout before falling back to the
 * others.
 */
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"

#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace nimbrel {

namespace {

// xkbcommon objects are reference counted, so the deleters drop a reference instead of deleting.
// The keymap holds its own reference to the context, which may therefore go when the factory
// function returns.
struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using ContextPointer = std::unique_ptr<xkb_context, ContextDeleter>;
using StatePointer = std::unique_ptr<xkb_state, StateDeleter>;

// Takes over the caller's reference; copies of a layout then share one keymap. Null is handled
// apart because a shared_ptr made from a null pointer with a deleter would still run that deleter.
std::shared_ptr<xkb_keymap> shareKeymap(xkb_keymap* keymap) {
    if (!keymap)
        return nullptr;
    return std::shared_ptr<xkb_keymap>(keymap, xkb_keymap_unref);
}

} // namespace

XkbKeyboardLayout::XkbKeyboardLayout(std::shared_ptr<xkb_keymap> keymap, std::uint32_t activeLayout)
    : m_keymap(std::move(keymap)), m_activeLayout(activeLayout) {}

// Each step depends on the one before it: extension, keyboard device, context, keymap. A failure
// in any of them gives none.
std::optional<XkbKeyboardLayout> XkbKeyboardLayout::fromX11(xcb_connection_t* connection) {
    if (!connection)
        return std::nullopt;
    // Must come before the other xkb_x11 calls, which rely on the extension being set up on this
    // connection.
    if (!xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    // A negative id means that the core keyboard could not be found.
    if (device < 0)
        return std::nullopt;
    ContextPointer context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return std::nullopt;
    auto keymap = shareKeymap(xkb_x11_keymap_new_from_device(context.get(), connection, device,
                                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    // The state is needed only to learn the layout in use. If it cannot be created, the first
    // layout is assumed and the keymap is still usable.
    StatePointer state(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    const std::uint32_t layout =
        state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    return XkbKeyboardLayout(std::move(keymap), layout);
}

std::optional<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const QString& layouts,
                                                              const QString& variants,
                                                              std::uint32_t activeLayout) {
    ContextPointer context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return std::nullopt;
    // The byte arrays must live until the keymap is compiled, since the names structure holds bare
    // pointers into them.
    const QByteArray layoutNames = layouts.toUtf8();
    const QByteArray variantNames = variants.toUtf8();
    // Fields left null, here the rules, model and options, make xkbcommon use its defaults.
    xkb_rule_names names{};
    names.layout = layoutNames.isEmpty() ? nullptr : layoutNames.constData();
    names.variant = variantNames.isEmpty() ? nullptr : variantNames.constData();
    auto keymap =
        shareKeymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // The index counts from 0, so "us,ru" accepts 0 and 1 and refuses 2.
    if (!keymap || activeLayout >= xkb_keymap_num_layouts(keymap.get()))
        return std::nullopt;
    return XkbKeyboardLayout(std::move(keymap), activeLayout);
}

// A key may have fewer layouts than the keymap. With layout 1 active, a key that has a single
// layout is looked up in layout 0.
std::uint32_t XkbKeyboardLayout::layoutForKey(std::uint32_t keycode) const {
    const std::uint32_t count = xkb_keymap_num_layouts_for_key(m_keymap.get(), keycode);
    return m_activeLayout < count ? m_activeLayout : 0;
}

// Copies the keysyms out, because xkbcommon hands back a pointer into memory that belongs to the
// keymap.
std::vector<std::uint32_t> XkbKeyboardLayout::keysyms(std::uint32_t keycode, std::uint32_t layout,
                                                      std::uint32_t level) const {
    const xkb_keysym_t* syms = nullptr;
    const int count =
        xkb_keymap_key_get_syms_by_level(m_keymap.get(), keycode, layout, level, &syms);
    if (count <= 0 || !syms)
        return {};
    return std::vector<std::uint32_t>(syms, syms + count);
}

// Makes three passes over all keys, from the most to the least expected match; within a pass the
// lowest key code wins. The result does not say at which level or in which layout the keysym was
// found, so a caller cannot tell from it that Shift is needed.
std::optional<std::uint32_t> XkbKeyboardLayout::keycodeForKeysym(std::uint32_t keysym) const {
    xkb_keymap* keymap = m_keymap.get();
    const std::uint32_t first = xkb_keymap_min_keycode(keymap);
    const std::uint32_t last = xkb_keymap_max_keycode(keymap);
    const auto types = [&](std::uint32_t keycode, std::uint32_t layout, std::uint32_t level) {
        for (const std::uint32_t sym : keysyms(keycode, layout, level)) {
            if (sym == keysym)
                return true;
        }
        return false;
    };
    // Unshifted in the active layout: the key the user sees with this symbol on it.
    for (std::uint32_t keycode = first; keycode <= last; ++keycode) {
        if (types(keycode, layoutForKey(keycode), 0))
            return keycode;
    }
    // A shifted symbol of the active layout (digits on a French layout).
    for (std::uint32_t keycode = first; keycode <= last; ++keycode) {
        const std::uint32_t layout = layoutForKey(keycode);
        const std::uint32_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, layout);
        // Starts at level 1, since the first pass has already tried level 0 of this layout on
        // every key.
        for (std::uint32_t level = 1; level < levels; ++level) {
            if (types(keycode, layout, level))
                return keycode;
        }
    }
    // Another layout of the keymap (Latin letters while a Cyrillic layout is in use).
    for (std::uint32_t keycode = first; keycode <= last; ++keycode) {
        const std::uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
        // Goes through the active layout again as well, which changes nothing: a match there would
        // have returned earlier.
        for (std::uint32_t layout = 0; layout < layouts; ++layout) {
            const std::uint32_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, layout);
            for (std::uint32_t level = 0; level < levels; ++level) {
                if (types(keycode, layout, level))
                    return keycode;
            }
        }
    }
    return std::nullopt;
}

// Joins the text of all keysyms at the lowest level, as one key press can yield several. Keysyms
// without a character, such as those of function keys, add nothing.
std::optional<QString> XkbKeyboardLayout::text(std::uint32_t keycode) const {
    const auto syms = keysyms(keycode, layoutForKey(keycode), 0);
    if (syms.empty())
        return std::nullopt;
    QString result;
    for (const std::uint32_t sym : syms) {
        // xkb_keysym_to_utf8 writes a terminated string and returns 0 for a keysym without text or
        // a negative number if the buffer is too small; both are skipped.
        std::array<char, 16> buffer{};
        if (xkb_keysym_to_utf8(sym, buffer.data(), buffer.size()) > 0)
            result += QString::fromUtf8(buffer.data());
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// Gives the unshifted text of the key that was found, which need not be the character looked up:
// on a French layout the digit 1 is found on a shifted level, and the text is the "&" that the key
// types without Shift.
std::optional<QString> XkbKeyboardLayout::textForVirtualKeyCode(std::int64_t keyCode) const {
    const auto keysym = keysymForVirtualKeyCode(keyCode);
    if (!keysym)
        return std::nullopt;
    const auto keycode = keycodeForKeysym(*keysym);
    if (!keycode)
        return std::nullopt;
    return text(*keycode);
}

// Tries the keysyms in order and stops at the first the table knows. With "us,ru" and Russian
// active, a letter key whose Cyrillic keysym is not in the table falls through to the Latin letter
// of the first layout.
std::optional<std::int64_t> XkbKeyboardLayout::virtualKeyCode(std::uint32_t keycode) const {
    xkb_keymap* keymap = m_keymap.get();
    const auto known = [](const std::vector<std::uint32_t>& syms) -> std::optional<std::int64_t> {
        for (const std::uint32_t sym : syms) {
            if (auto code = virtualKeyCodeForKeysym(sym))
                return code;
        }
        return std::nullopt;
    };
    const std::uint32_t active = layoutForKey(keycode);
    const std::uint32_t activeLevels = xkb_keymap_num_levels_for_key(keymap, keycode, active);
    for (std::uint32_t level = 0; level < activeLevels; ++level) {
        if (auto code = known(keysyms(keycode, active, level)))
            return code;
    }
    // Reached when no level of the active layout gave a known keysym.
    const std::uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    for (std::uint32_t layout = 0; layout < layouts; ++layout) {
        const std::uint32_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, layout);
        for (std::uint32_t level = 0; level < levels; ++level) {
            if (auto code = known(keysyms(keycode, layout, level)))
                return code;
        }
    }
    return std::nullopt;
}

// The same keysym can appear more than once when several layouts share it; callers that need
// distinct values must remove the repeats.
std::vector<std::uint32_t> XkbKeyboardLayout::unshiftedKeysyms(std::uint32_t keycode) const {
    std::vector<std::uint32_t> result;
    const std::uint32_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), keycode);
    for (std::uint32_t layout = 0; layout < layouts; ++layout) {
        for (const std::uint32_t sym : keysyms(keycode, layout, 0))
            result.push_back(sym);
    }
    return result;
}

// Simulates the key on a fresh state in which Shift is the only modifier, so the locks and
// modifiers really held on the keyboard have no influence.
std::optional<std::uint32_t> XkbKeyboardLayout::shiftedKeysym(std::uint32_t keycode) const {
    xkb_keymap* keymap = m_keymap.get();
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    StatePointer state(xkb_state_new(keymap));
    // A keymap without a Shift modifier has no valid index, and shifting by it below would be
    // meaningless.
    if (shift == XKB_MOD_INVALID || !state)
        return std::nullopt;
    // Shift goes in as a held modifier and the layout, in the last argument, as the locked one. A
    // Shift index of 0 gives the mask 1.
    xkb_state_update_mask(state.get(), 1u << shift, 0, 0, 0, 0, layoutForKey(keycode));
    // Shift that the key's type does not use is left over for the shortcut, as the compositor
    // sees it.
    if (xkb_state_mod_index_is_consumed(state.get(), keycode, shift) != 1)
        return std::nullopt;
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), keycode);
    // NoSymbol also comes back when the key yields several keysyms at this level, so such keys
    // give none.
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return keysym;
}

} // namespace nimbrel
