/*
 * Turns each registered combination into a set of passive key grabs on the root window and turns
 * the X events that come back into hot key presses. Registration resolves a virtual key code to a
 * keysym, then to a key of the server's current keymap, and asks the server for the grabs; a
 * granted one is kept in m_grabs under its ref. The event filter matches key events against that
 * map, and on a mapping change it regrabs each entry in place, so refs outlive layout changes.
 * Ungrab requests are merely queued, so the code that makes them flushes the connection
 * afterwards. The connection is borrowed and must stay open until the destructor has run.
 */
#include "Platform/Desktop/HotKeys/X11SystemHotKeys.h"

#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"
#include "Platform/Log.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>

namespace nimbrel {

namespace {

// The modifier masks that the server's modifier map gives the Alt, Super and Num Lock keys.
struct ModifierMasks {
    // These defaults stand for a role whose key is not in the modifier map, or whose mask overlaps
    // Shift, Lock or Control.
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

// Walks the server's modifier map and looks up, through the layout, which keysyms each modifier's
// keys carry. Each role is collected in a local that starts at 0, so "not found" can be told apart
// from a default and leaves that default in place.
ModifierMasks readModifierMasks(xcb_connection_t* connection, const XkbKeyboardLayout& layout) {
    ModifierMasks masks;
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    // Without a reply the default masks are used, so a grab can still be tried.
    if (!reply)
        return masks;
    // Points into the reply, so the reply may be freed only after the loops.
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    // The keycodes form one flat table of eight rows, one for each modifier bit. With 4 keycodes
    // per modifier, modifier 6 owns entries 24 to 27 and has mask 1 << 6 = 64, which is
    // XCB_MOD_MASK_4.
    for (int modifier = 0; modifier < 8; ++modifier) {
        const auto mask = std::uint16_t(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            // Rows are padded with 0 where a modifier has fewer keys than the row has places.
            if (keycode == 0)
                continue;
            // Keysyms of all layouts are looked at, so the result does not depend on which layout
            // is active.
            for (const std::uint32_t sym : layout.unshiftedKeysyms(keycode)) {
                if (sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R)
                    alt |= mask;
                else if (sym == XKB_KEY_Super_L || sym == XKB_KEY_Super_R)
                    super |= mask;
                else if (sym == XKB_KEY_Num_Lock)
                    numLock |= mask;
            }
        }
    }
    std::free(reply);
    // Alt and Super must not share a mask with the shifts and Control, or a grab would need
    // those held as well.
    constexpr std::uint16_t basic = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL;
    if (alt && !(alt & basic))
        masks.alt = alt;
    if (super && !(super & basic))
        masks.super = super;
    if (numLock && !(numLock & basic))
        masks.numLock = numLock;
    return masks;
}

// Translates the application's modifier bits into an X mask; other bits are dropped. Command and
// shift with Super on 0x40 give 0x40 | 0x01 = 0x41.
std::uint16_t xModifiers(std::uint32_t modifiers, const ModifierMasks& masks) {
    std::uint16_t result = 0;
    if (modifiers & HotKeyModifier::command)
        result |= masks.super;
    if (modifiers & HotKeyModifier::shift)
        result |= XCB_MOD_MASK_SHIFT;
    if (modifiers & HotKeyModifier::option)
        result |= masks.alt;
    if (modifiers & HotKeyModifier::control)
        result |= XCB_MOD_MASK_CONTROL;
    return result;
}

const Logger& logger() {
    static const Logger log(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return log;
}

// The state bits that are modifiers (not pointer buttons or the keyboard group).
constexpr std::uint16_t modifierBits = 0xFF;

} // namespace

// Returns null on a missing or broken connection or when there is no screen. The application
// object must exist by now, since the filter is installed on it without a check.
std::unique_ptr<X11SystemHotKeys> X11SystemHotKeys::create(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Only the first screen's root is used, both for grabbing and for matching events.
    if (screens.rem == 0 || !screens.data)
        return nullptr;
    // Clients of the keyboard extension (as the application's toolkit is) learn of a new
    // layout from its events rather than from the core mapping notice.
    std::uint8_t keyboardEventBase = 0;
    // The request takes the name's length without the terminator: sizeof is 10, so 9 is sent.
    static constexpr char extension[] = "XKEYBOARD";
    if (xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof extension - 1, extension),
            nullptr)) {
        // An absent extension leaves the base at 0, which the event filter reads as "no keyboard
        // events to look for".
        if (reply->present)
            keyboardEventBase = reply->first_event;
        std::free(reply);
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<X11SystemHotKeys> hotKeys(
        new X11SystemHotKeys(connection, screens.data->root, keyboardEventBase));
    QCoreApplication::instance()->installNativeEventFilter(hotKeys.get());
    return hotKeys;
}

X11SystemHotKeys::X11SystemHotKeys(xcb_connection_t* connection, std::uint32_t root,
                                   std::uint8_t keyboardEventBase)
    : m_connection(connection), m_root(root), m_keyboardEventBase(keyboardEventBase) {}

// Removes the filter first, so that no event reaches a half-destroyed object, then gives the grabs
// back. The application may already be gone, in which case there is no filter to remove.
X11SystemHotKeys::~X11SystemHotKeys() {
    if (auto* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    for (const auto& [ref, grab] : m_grabs) {
        if (grab.held)
            ungrab(grab);
    }
    // The ungrab requests are still in the client's buffer; the flush sends them.
    xcb_flush(m_connection);
}

// A grab matches the modifier state exactly, so each mix of lock keys needs its own. A Num Lock
// mask of 0x10 gives 0, 0x02, 0x10 and 0x12; a mask of 0 gives just the first two.
std::vector<std::uint16_t> X11SystemHotKeys::lockVariants(std::uint16_t numLockMask) const {
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLockMask) {
        variants.push_back(numLockMask);
        variants.push_back(std::uint16_t(numLockMask | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

// Resolves the key, checks for a clash within the application and then asks the server. It does
// not touch m_grabs: the caller stores the result, so a refusal leaves the map as it was.
std::expected<X11SystemHotKeys::Grab, SystemHotKeys::Refusal>
X11SystemHotKeys::grabKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id,
                          std::optional<HotKeyRef> replacing) {
    const auto keysym = keysymForVirtualKeyCode(keyCode);
    if (!keysym) {
        return std::unexpected(
            Refusal{HotKeyStatus::noSuchKey, QStringLiteral("Key code %1 names no key that can be "
                                                            "grabbed")
                                                 .arg(keyCode)});
    }
    // The keymap is read afresh for each call, because regrabbing must see the new layout and not
    // the one the old grab was made with.
    const auto layout = XkbKeyboardLayout::fromX11(m_connection);
    if (!layout) {
        return std::unexpected(Refusal{HotKeyStatus::unavailable,
                                       QStringLiteral("The X server's keyboard map could not be "
                                                      "read")});
    }
    const auto keycode = layout->keycodeForKeysym(*keysym);
    // Key codes in the core protocol are 8 bits wide, so a larger one cannot be grabbed and would
    // be cut short by the cast below.
    if (!keycode || *keycode > 255) {
        return std::unexpected(
            Refusal{HotKeyStatus::noSuchKey,
                    QStringLiteral("No key of the current keyboard layout types key code %1")
                        .arg(keyCode)});
    }
    const ModifierMasks masks = readModifierMasks(m_connection, *layout);
    Grab grab;
    grab.id = id;
    grab.keyCode = keyCode;
    grab.keyModifiers = modifiers;
    grab.keycode = std::uint8_t(*keycode);
    grab.modifiers = xModifiers(modifiers, masks);
    // The masks are kept with the grab, so that matching and ungrabbing use the values it was made
    // with even after the modifier map changes.
    grab.lockMasks = std::uint16_t(XCB_MOD_MASK_LOCK | masks.numLock);
    // The server lets a client repeat its own grab, so a duplicate has to be caught here. Entries
    // that are not held occupy nothing and are passed over, as is the one being replaced; when
    // `replacing` is empty it equals no ref.
    for (const auto& [ref, existing] : m_grabs) {
        if (ref != replacing && existing.held && existing.keycode == grab.keycode &&
            existing.modifiers == grab.modifiers) {
            return std::unexpected(
                Refusal{HotKeyStatus::alreadyRegistered,
                        QStringLiteral("This application already holds the combination")});
        }
    }

    // One grab per lock state, all sent before any answer is awaited.
    const auto variants = lockVariants(masks.numLock);
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t variant : variants) {
        cookies.push_back(
            xcb_grab_key_checked(m_connection, 0, m_root, std::uint16_t(grab.modifiers | variant),
                                 grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<int> failure;
    std::vector<std::uint16_t> granted;
    // Every cookie is checked even after a failure, both to free each error and to learn which
    // variants were granted and must be undone. The first error code is the one reported.
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookies[i])) {
            if (!failure)
                failure = error->error_code;
            std::free(error);
        } else {
            granted.push_back(variants[i]);
        }
    }
    if (failure) {
        // Leave nothing half-grabbed.
        for (const std::uint16_t variant : granted)
            xcb_ungrab_key(m_connection, grab.keycode, m_root,
                           std::uint16_t(grab.modifiers | variant));
        // The refusal returns straight away, so the ungrabs are sent now and do not wait for some
        // later request.
        xcb_flush(m_connection);
        const QString reason =
            *failure == XCB_ACCESS
                ? QStringLiteral("Another application already holds this key combination "
                                 "(X error %1)")
                      .arg(*failure)
                : QStringLiteral("The X server refused the key grab (X error %1)").arg(*failure);
        // For a server refusal the status is the X error code itself, not one of the HotKeyStatus
        // values used above.
        return std::unexpected(Refusal{*failure, reason});
    }
    return grab;
}

// Stores the grab under a fresh ref when grabKey succeeds and passes its refusal on otherwise.
// Refs count up from 1 and are not reused after unregistering.
std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
X11SystemHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) {
    auto granted = grabKey(keyCode, modifiers, id);
    if (!granted)
        return std::unexpected(granted.error());
    const HotKeyRef ref = m_nextRef++;
    m_grabs.emplace(ref, *granted);
    return ref;
}

// Rebuilds the variants from the stored lock masks, so exactly the grabs that grabKey made are
// released. Callers must flush.
void X11SystemHotKeys::ungrab(const Grab& grab) {
    const std::uint16_t numLock = grab.lockMasks & ~XCB_MOD_MASK_LOCK;
    for (const std::uint16_t variant : lockVariants(numLock))
        xcb_ungrab_key(m_connection, grab.keycode, m_root, std::uint16_t(grab.modifiers | variant));
}

// An unknown ref is ignored. An entry that is waiting for its key has nothing on the server and is
// just erased.
void X11SystemHotKeys::unregisterHotKey(HotKeyRef hotKey) {
    const auto found = m_grabs.find(hotKey);
    if (found == m_grabs.end())
        return;
    if (found->second.held) {
        ungrab(found->second);
        xcb_flush(m_connection);
    }
    m_grabs.erase(found);
}

// Takes a virtual key code and reads the server's keymap on each call, so the answer follows the
// layout in use at that moment.
std::optional<QString> X11SystemHotKeys::translateKey(std::uint16_t keyCode) const {
    const auto layout = XkbKeyboardLayout::fromX11(m_connection);
    if (!layout)
        return std::nullopt;
    return layout->textForVirtualKeyCode(keyCode);
}

// Goes the other way, from an X key code to a virtual key code, also on a freshly read keymap.
std::optional<std::int64_t> X11SystemHotKeys::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    const auto layout = XkbKeyboardLayout::fromX11(m_connection);
    if (!layout)
        return std::nullopt;
    return layout->virtualKeyCode(nativeKeyCode);
}

// Renews the entries one by one from the key code and modifiers they were registered with, as the
// X key code and mask may differ under the new mapping. Entries without a grab are tried too,
// which is how a lost shortcut comes back.
void X11SystemHotKeys::regrabAll() {
    for (auto& [ref, grab] : m_grabs) {
        // A copy, because the entry is overwritten on success while the old held flag is still
        // needed to decide what to log.
        const Grab old = grab;
        if (old.held)
            ungrab(old);
        auto renewed = grabKey(old.keyCode, old.keyModifiers, old.id, ref);
        if (renewed) {
            // Replacing the whole entry also clears its pressed and released state.
            grab = *renewed;
            if (!old.held)
                logger().notice(QStringLiteral("The global shortcut works again"));
            continue;
        }
        // The key is not on the new layout, or another client took the combination: the
        // registration stays and is tried again at the next layout change. Background work:
        // logged only, once.
        grab.held = false;
        grab.down = false;
        // Logged on the change from held to not held, so further failed attempts stay quiet.
        if (old.held) {
            logger().error(
                QStringLiteral("The global shortcut stopped working with the new keyboard "
                               "layout: %1")
                    .arg(renewed.error().reason));
        }
    }
    // Sends ungrabs that may still be queued, such as that of a last entry that could not be
    // renewed.
    xcb_flush(m_connection);
}

// The result tells the event filter whether to swallow the key press or to let the application see
// it.
bool X11SystemHotKeys::deliver(const Grab& grab) {
    return deliverPress(HotKeyEvent{grab.id}) == HotKeyEventResult::handled;
}

// Returning true stops the event here, false lets Qt go on with it. Mapping changes regrab and are
// passed on; key events are considered only when they were reported on the root window.
bool X11SystemHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by a client through SendEvent; the other seven hold the
    // event code.
    const std::uint8_t type = generic->response_type & 0x7F;
    // A new keyboard layout: the core notice, or the keyboard extension's new-keyboard (0) and
    // map (1) notices. The application's keyboard handling needs them too.
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
        // A new order of pointer buttons moves no key, so it needs no regrab.
        if (!m_grabs.empty() && mapping->request != XCB_MAPPING_POINTER)
            regrabAll();
        return false;
    }
    if (m_keyboardEventBase != 0 && type == m_keyboardEventBase) {
        // The keyboard extension sends all its events under one code and tells them apart by the
        // second byte.
        const std::uint8_t keyboardEventType = static_cast<const std::uint8_t*>(message)[1];
        if (!m_grabs.empty() && (keyboardEventType == 0 || keyboardEventType == 1))
            regrabAll();
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout.
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    // Grabs are made on the root window, so an event reported on another window is ordinary
    // typing.
    if (key->event != m_root)
        return false;

    if (type == XCB_KEY_RELEASE) {
        // A release is matched by key alone, because the modifiers may have been let go first:
        // after Super+K, releasing Super before K gives a state without Super. All combinations on
        // that key are marked as released.
        bool ours = false;
        for (auto& [ref, grab] : m_grabs) {
            if (!grab.held || grab.keycode != key->detail)
                continue;
            grab.down = false;
            grab.released = true;
            grab.releasedAt = key->time;
            ours = true;
        }
        return ours;
    }

    // With modifiers 0x40 and lock masks 0x12, a state of 0x52 (Super, Num Lock and Caps Lock) is
    // reduced to 0x40 and matches. Any other modifier held as well leaves an extra bit and does
    // not match.
    for (auto& [ref, grab] : m_grabs) {
        if (!grab.held || grab.keycode != key->detail ||
            (key->state & modifierBits & ~grab.lockMasks) != grab.modifiers)
            continue;
        // Auto-repeat: either presses without releases in between, or (without detectable
        // auto-repeat) a release and a press with the same server time.
        const bool repeat = grab.down || (grab.released && grab.releasedAt == key->time);
        grab.down = true;
        // A repeat is swallowed without a second delivery, so holding the key counts as one press.
        if (repeat)
            return true;
        const Grab pressed = grab; // a handler may unregister this grab
        // Returns at once, so the loop does not step on through a map that the handler may have
        // changed.
        return deliver(pressed);
    }
    return false;
}

} // namespace nimbrel
