// The keyboard tables of the session: shortcuts (a key with modifiers gives
// an input code: Enter is ER, Up is UC ...) and the user's character keys
// (a key with modifiers types a character, for keyboards that cannot type
// APL symbols).
//
// Character keys come from the settings: one value per character, named
// "KeyboardShortcuts\chars\" and the character's code in decimal or in
// hexadecimal after "0x" (KeyboardShortcuts\chars\0x2373 and
// KeyboardShortcuts\chars\9075 both name ⍳). The value is the key in its
// low byte and the modifiers (1 Shift, 2 Ctrl, 4 Alt) in the next, as a
// decimal or "0x" number, or readable: modifier names and a key joined by
// "+", such as Alt+i, Alt+Shift+i (the same as Alt+I) or Alt+[.
// A settings file that names none gets the US table shipped as
// docs/apl-keys.settings (compiled in), so that Alt+i types ⍳ from the
// first start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

// ---- shortcuts ------------------------------------------------------------------------
// The input code of a key: the row whose assigned, then default, key and
// modifiers match; IC_ILLEGAL when no row does.
int32_t shortcut_code_for_key(int vk, int mods);
// The input code of a key as the session's windows take it: a function key
// F1 to F12 is its own code (with any modifiers), else shortcut_code_for_key.
int32_t key_code_for_key(int vk, int mods);
// The first item of a GUI object's KeyPress message: the name of the input
// code of the key and modifiers ("RC", "F5", "ER"; Escape and Tab alone
// are "EP" and "HT"), or the character the key typed (a key that types
// one is named by it), or '' for a key of neither.
std::u32string key_press_name(int vk, int mods, int32_t ch);
// Every shortcut, a line each: the code's name and the key's (as "RW
// Control+Right"), for the Language Bar's keyboard button.
std::u32string shortcut_list_text();

// ---- character keys ---------------------------------------------------------------------
// Read the character keys from the settings, else the shipped table (again:
// the table is replaced). Malformed names and values are skipped. Returns
// the number of keys.
size_t char_keys_load();
// Forgets them: the next look-up reads them again (a session starts so,
// and reads them only when a key or the start-up check needs them).
void char_keys_unload();
size_t char_keys_count();
// The character a key with modifiers types, or 0.
char32_t char_for_key(int vk, int mods);
// The key that types a character: modifiers × 256 + key, or 0xFFFF when no
// character key types it (a terminal tells nothing of its own keyboard).
int key_for_char_or_user(char32_t ch);

// A value's key and modifiers (false when malformed).
bool char_key_value_parse(const std::string& value, int* vk, int* mods);

// ---- the start-up check ---------------------------------------------------------------
// The line to show once at start-up when ⍳ cannot be typed: empty when the
// input is not a terminal, when character keys are defined or when
// IgnoreKeyboardWarning is set.
std::string apl_keyboard_check(bool input_terminal);

}  // namespace tv
