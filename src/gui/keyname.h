// The names of key combinations (a key code word: bits 0-7 the virtual
// key, 8-10 the modifiers 1 Shift, 2 Control, 4 Alt, 16-23 the scan code;
// 0 none): "Alt+", "Control+" and "Shift+" in that order, then the key's
// name as a US keyboard calls it (none for key 0); "(None)" for nothing.
// Pure text work, compiled into the toolkit module too.
#pragma once
#include <cstdint>
#include <string>

namespace tv::gui {

std::u32string hotkey_key_name(int vk);
std::u32string hotkey_name(uint32_t value);

}  // namespace tv::gui
