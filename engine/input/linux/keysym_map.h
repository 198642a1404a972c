#pragma once

#include <cstdint>

namespace zel {

// The X keysym of the key a Windows virtual-key code names: letters and
// digits as their unshifted keys, F1-F24, arrows, left and right modifiers
// (the side-less codes as the left key), editing and navigation keys, the
// numeric keypad, the OEM punctuation keys of a US layout, and the browser,
// media and volume keys. 0 for a code X has no key for (mouse buttons, IME
// keys, unassigned codes).
unsigned long keysym_for_virtual_key(uint8_t virtualKey);

}  // namespace zel
