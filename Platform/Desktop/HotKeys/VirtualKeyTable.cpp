/*
 * Translates between virtual key codes, X keysyms and Qt keys by searching two constant tables
 * from the start. The first table is read in both directions, so a code turned into a keysym and
 * back comes out unchanged. The second holds only the Qt keys that can't be worked out from the
 * keysym; function keys, keypad digits and keys that type a character are computed after it has
 * been searched. No state is kept between calls, and a key without a counterpart gives an empty
 * optional.
 */
#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"

#include <QChar>
#include <Qt>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace nimbrel {

namespace {

// One row of keyTable, which both lookups below search: 49 leads to XKB_KEY_space, and
// XKB_KEY_space back to 49. The first match wins, so a repeated code or keysym would hide the
// later row and break the way back.
struct KeyEntry {
    // 0 is a real code (the A key), so it can't stand for "no key".
    std::int64_t keyCode;
    // The keysym typed without Shift, with letters in lower case, as virtualKeyCodeForKeysym
    // expects.
    std::uint32_t keysym;
};

// Each key code and each keysym appears once. The keys left out are the modifier keys
// themselves, which cannot be the key of a shortcut.
constexpr std::array keyTable{
    // Letters, digits and punctuation, by their place on a US keyboard.
    KeyEntry{0, XKB_KEY_a},
    KeyEntry{1, XKB_KEY_s},
    KeyEntry{2, XKB_KEY_d},
    KeyEntry{3, XKB_KEY_f},
    KeyEntry{4, XKB_KEY_h},
    KeyEntry{5, XKB_KEY_g},
    KeyEntry{6, XKB_KEY_z},
    KeyEntry{7, XKB_KEY_x},
    KeyEntry{8, XKB_KEY_c},
    KeyEntry{9, XKB_KEY_v},
    KeyEntry{11, XKB_KEY_b},
    KeyEntry{12, XKB_KEY_q},
    KeyEntry{13, XKB_KEY_w},
    KeyEntry{14, XKB_KEY_e},
    KeyEntry{15, XKB_KEY_r},
    KeyEntry{16, XKB_KEY_y},
    KeyEntry{17, XKB_KEY_t},
    KeyEntry{18, XKB_KEY_1},
    KeyEntry{19, XKB_KEY_2},
    KeyEntry{20, XKB_KEY_3},
    KeyEntry{21, XKB_KEY_4},
    KeyEntry{22, XKB_KEY_6},
    KeyEntry{23, XKB_KEY_5},
    KeyEntry{24, XKB_KEY_equal},
    KeyEntry{25, XKB_KEY_9},
    KeyEntry{26, XKB_KEY_7},
    KeyEntry{27, XKB_KEY_minus},
    KeyEntry{28, XKB_KEY_8},
    KeyEntry{29, XKB_KEY_0},
    KeyEntry{30, XKB_KEY_bracketright},
    KeyEntry{31, XKB_KEY_o},
    KeyEntry{32, XKB_KEY_u},
    KeyEntry{33, XKB_KEY_bracketleft},
    KeyEntry{34, XKB_KEY_i},
    KeyEntry{35, XKB_KEY_p},
    KeyEntry{37, XKB_KEY_l},
    KeyEntry{38, XKB_KEY_j},
    KeyEntry{39, XKB_KEY_apostrophe},
    KeyEntry{40, XKB_KEY_k},
    KeyEntry{41, XKB_KEY_semicolon},
    KeyEntry{42, XKB_KEY_backslash},
    KeyEntry{43, XKB_KEY_comma},
    KeyEntry{44, XKB_KEY_slash},
    KeyEntry{45, XKB_KEY_n},
    KeyEntry{46, XKB_KEY_m},
    KeyEntry{47, XKB_KEY_period},
    KeyEntry{50, XKB_KEY_grave},
    // Editing and navigation.
    KeyEntry{36, XKB_KEY_Return},
    KeyEntry{48, XKB_KEY_Tab},
    KeyEntry{49, XKB_KEY_space},
    KeyEntry{51, XKB_KEY_BackSpace},
    KeyEntry{53, XKB_KEY_Escape},
    KeyEntry{114, XKB_KEY_Insert}, // the Help key's place on a PC keyboard
    KeyEntry{115, XKB_KEY_Home},
    KeyEntry{116, XKB_KEY_Prior},
    KeyEntry{117, XKB_KEY_Delete},
    KeyEntry{119, XKB_KEY_End},
    KeyEntry{121, XKB_KEY_Next},
    KeyEntry{123, XKB_KEY_Left},
    KeyEntry{124, XKB_KEY_Right},
    KeyEntry{125, XKB_KEY_Down},
    KeyEntry{126, XKB_KEY_Up},
    // The numeric keypad.
    KeyEntry{65, XKB_KEY_KP_Decimal},
    KeyEntry{67, XKB_KEY_KP_Multiply},
    KeyEntry{69, XKB_KEY_KP_Add},
    KeyEntry{71, XKB_KEY_Clear},
    KeyEntry{75, XKB_KEY_KP_Divide},
    KeyEntry{76, XKB_KEY_KP_Enter},
    KeyEntry{78, XKB_KEY_KP_Subtract},
    KeyEntry{81, XKB_KEY_KP_Equal},
    KeyEntry{82, XKB_KEY_KP_0},
    KeyEntry{83, XKB_KEY_KP_1},
    KeyEntry{84, XKB_KEY_KP_2},
    KeyEntry{85, XKB_KEY_KP_3},
    KeyEntry{86, XKB_KEY_KP_4},
    KeyEntry{87, XKB_KEY_KP_5},
    KeyEntry{88, XKB_KEY_KP_6},
    KeyEntry{89, XKB_KEY_KP_7},
    KeyEntry{91, XKB_KEY_KP_8},
    KeyEntry{92, XKB_KEY_KP_9},
    // Function keys.
    KeyEntry{122, XKB_KEY_F1},
    KeyEntry{120, XKB_KEY_F2},
    KeyEntry{99, XKB_KEY_F3},
    KeyEntry{118, XKB_KEY_F4},
    KeyEntry{96, XKB_KEY_F5},
    KeyEntry{97, XKB_KEY_F6},
    KeyEntry{98, XKB_KEY_F7},
    KeyEntry{100, XKB_KEY_F8},
    KeyEntry{101, XKB_KEY_F9},
    KeyEntry{109, XKB_KEY_F10},
    KeyEntry{103, XKB_KEY_F11},
    KeyEntry{111, XKB_KEY_F12},
    KeyEntry{105, XKB_KEY_F13},
    KeyEntry{107, XKB_KEY_F14},
    KeyEntry{113, XKB_KEY_F15},
    KeyEntry{106, XKB_KEY_F16},
    KeyEntry{64, XKB_KEY_F17},
    KeyEntry{79, XKB_KEY_F18},
    KeyEntry{80, XKB_KEY_F19},
    KeyEntry{90, XKB_KEY_F20},
    // Volume keys.
    KeyEntry{72, XKB_KEY_XF86AudioRaiseVolume},
    KeyEntry{73, XKB_KEY_XF86AudioLowerVolume},
    KeyEntry{74, XKB_KEY_XF86AudioMute},
};

// One row of qtKeyTable, read from keysym to Qt key only. Several keysyms may therefore share a Qt
// key, and a keysym needs no virtual key code to be listed: ISO_Left_Tab has none in keyTable.
struct QtKeyEntry {
    std::uint32_t keysym;
    int qtKey;
};

// Keysyms whose Qt key is not the character they type: the named keys of the table above, Tab
// with Shift held (X names it ISO_Left_Tab; Qt and KDE, Backtab), and the keypad, which KDE's
// shortcuts match by the key typed.
constexpr std::array qtKeyTable{
    QtKeyEntry{XKB_KEY_Return, Qt::Key_Return},
    QtKeyEntry{XKB_KEY_Tab, Qt::Key_Tab},
    QtKeyEntry{XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
    QtKeyEntry{XKB_KEY_BackSpace, Qt::Key_Backspace},
    QtKeyEntry{XKB_KEY_Escape, Qt::Key_Escape},
    QtKeyEntry{XKB_KEY_Insert, Qt::Key_Insert},
    QtKeyEntry{XKB_KEY_Home, Qt::Key_Home},
    QtKeyEntry{XKB_KEY_Prior, Qt::Key_PageUp},
    QtKeyEntry{XKB_KEY_Delete, Qt::Key_Delete},
    QtKeyEntry{XKB_KEY_End, Qt::Key_End},
    QtKeyEntry{XKB_KEY_Next, Qt::Key_PageDown},
    QtKeyEntry{XKB_KEY_Left, Qt::Key_Left},
    QtKeyEntry{XKB_KEY_Right, Qt::Key_Right},
    QtKeyEntry{XKB_KEY_Down, Qt::Key_Down},
    QtKeyEntry{XKB_KEY_Up, Qt::Key_Up},
    QtKeyEntry{XKB_KEY_Clear, Qt::Key_Clear},
    QtKeyEntry{XKB_KEY_KP_Enter, Qt::Key_Enter},
    QtKeyEntry{XKB_KEY_KP_Decimal, Qt::Key_Period},
    QtKeyEntry{XKB_KEY_KP_Multiply, Qt::Key_Asterisk},
    QtKeyEntry{XKB_KEY_KP_Add, Qt::Key_Plus},
    QtKeyEntry{XKB_KEY_KP_Divide, Qt::Key_Slash},
    QtKeyEntry{XKB_KEY_KP_Subtract, Qt::Key_Minus},
    QtKeyEntry{XKB_KEY_KP_Equal, Qt::Key_Equal},
    QtKeyEntry{XKB_KEY_XF86AudioRaiseVolume, Qt::Key_VolumeUp},
    QtKeyEntry{XKB_KEY_XF86AudioLowerVolume, Qt::Key_VolumeDown},
    QtKeyEntry{XKB_KEY_XF86AudioMute, Qt::Key_VolumeMute},
};

} // namespace

// Codes are compared at their full width, so a negative or very large one matches no row instead
// of wrapping round to a valid one. Gaps in the table, such as 10, give none.
std::optional<std::uint32_t> keysymForVirtualKeyCode(std::int64_t keyCode) {
    for (const auto& entry : keyTable) {
        if (entry.keyCode == keyCode)
            return entry.keysym;
    }
    return std::nullopt;
}

// Takes the keysym of the key's unshifted level, apart from the case of letters: XKB_KEY_A finds
// code 0 just as XKB_KEY_a does, but XKB_KEY_exclam finds nothing, although Shift and the 1 key
// (code 18) type it on a US layout.
std::optional<std::int64_t> virtualKeyCodeForKeysym(std::uint32_t keysym) {
    // Keysyms without case come back unchanged, so this widens the match for letters only.
    const std::uint32_t lower = xkb_keysym_to_lower(keysym);
    for (const auto& entry : keyTable) {
        if (entry.keysym == keysym || entry.keysym == lower)
            return entry.keyCode;
    }
    return std::nullopt;
}

// The steps run from the most particular to the most general. The table has to come before the
// character step, because Return, Tab, BackSpace and Escape convert to control characters, which
// that step turns away.
std::optional<int> qtKeyForKeysym(std::uint32_t keysym) {
    for (const auto& entry : qtKeyTable) {
        if (entry.keysym == keysym)
            return entry.qtKey;
    }
    // Function keys type no character, so they must be caught here. Both numberings run without
    // gaps from F1 to F35, so the distance from F1 carries over: F5 is 4 above F1 and becomes
    // Qt::Key_F1 + 4, Qt::Key_F5.
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35)
        return Qt::Key_F1 + int(keysym - XKB_KEY_F1);
    // XKB_KEY_KP_7 becomes Qt::Key_0 + 7, the same Qt::Key_7 as the 7 in the digit row.
    if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9)
        return Qt::Key_0 + int(keysym - XKB_KEY_KP_0);
    // The conversion gives 0 for a keysym without a character, such as a modifier key's; the range
    // check below then rejects it along with the control characters.
    const char32_t character = xkb_keysym_to_utf32(keysym);
    // Control characters name no key here (the named keys above typed some of them).
    if (character < 0x20 || (character >= 0x7F && character < 0xA0))
        return std::nullopt;
    // Qt numbers the keys of Latin letters by their upper-case character: "a" is 0x61, its upper
    // case 0x41, which is Qt::Key_A. Digits and punctuation have no case and pass through as they
    // are.
    return int(QChar::toUpper(character));
}

} // namespace nimbrel
