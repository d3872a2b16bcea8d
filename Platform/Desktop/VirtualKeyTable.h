#pragma once

// The one table between the virtual key codes that shortcuts are stored with (Space 49, Return
// 36, the A key 0, ...) and the X keysyms of those keys on a US layout. Grabbing, recording and
// key labels all go through it, so a stored shortcut means the same key everywhere.

#include <cstdint>
#include <optional>

namespace nimbrel {

// The keysym of a virtual key code; none for codes that name no key we can grab (modifier keys,
// codes outside the table).
std::optional<std::uint32_t> keysymForVirtualKeyCode(std::int64_t keyCode);

// The virtual key code of a keysym; letters match in either case. None for keysyms that no
// virtual key code stands for.
std::optional<std::int64_t> virtualKeyCodeForKeysym(std::uint32_t keysym);

} // namespace nimbrel
