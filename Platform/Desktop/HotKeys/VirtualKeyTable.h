#pragma once

// The one table between the virtual key codes that shortcuts are stored with (Space 49, Return
// 36, the A key 0, ...) and the X keysyms of those keys on a US layout. Grabbing, recording and
// key labels all go through it, so a stored shortcut means the same key everywhere. Desktop
// services that name keys as Qt does (KDE's) get a keysym's Qt key from here too.

#include <cstdint>
#include <optional>

namespace nimbrel {

// The keysym of a virtual key code; none for codes that name no key we can grab (modifier keys,
// codes outside the table).
std::optional<std::uint32_t> keysymForVirtualKeyCode(std::int64_t keyCode);

// The virtual key code of a keysym; letters match in either case. None for keysyms that no
// virtual key code stands for.
std::optional<std::int64_t> virtualKeyCodeForKeysym(std::uint32_t keysym);

// The Qt key (a Qt::Key value) that Qt and KDE name a keysym's key by: the named keys of the
// table (keypad keys as the keys they type: KDE's shortcuts do not tell the keypad apart), and
// for a key that types a character, that character in upper case ("a" and "A" are Qt::Key_A, "!"
// is Qt::Key_Exclam). None for a keysym that types nothing and has no such name.
std::optional<int> qtKeyForKeysym(std::uint32_t keysym);

} // namespace nimbrel
