// Keys as the session's tables name them: a virtual-key number and a
// modifier set, as a keyboard driver reports a key press, and the US
// keyboard's mapping between them and the characters a terminal sends.
#pragma once
#include <cstdint>

namespace tv::platform {

// Modifier bits.
constexpr int KEY_SHIFT = 1, KEY_CTRL = 2, KEY_ALT = 4;

// Virtual-key numbers of the keys the terminal reports. Letters and digits
// are their upper-case ASCII codes.
enum VirtualKey : int {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_INSERT = 0x2D, VK_DELETE = 0x2E,
};

// The key and shift state that type a printable ASCII character on a US
// keyboard ('I' is Shift with the I key, '!' Shift with 1); false for
// another character.
bool us_key_for_char(int ch, int* vk, int* mods);
// The character a key types on a US keyboard with or without Shift; 0 when
// the key types no printable character.
int us_char_for_key(int vk, bool shift);

}  // namespace tv::platform
