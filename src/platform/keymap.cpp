/*
 * Translates between characters and US-layout keys in both directions. Letters, digits and the
 * space are worked out from their ASCII codes, which are also their key numbers; two tables cover
 * the other characters. Both directions read the same tables, so an edit there changes both at
 * once.
 */
#include "platform/keymap.h"

namespace tv::platform {

namespace {

// Punctuation keys of the US layout: the key, its character, its shifted one.
struct PunctKey {
  int vk;
  char plain, shifted;
};
constexpr PunctKey kPunct[] = {
    {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'},
    {0xBE, '.', '>'}, {0xBF, '/', '?'}, {0xC0, '`', '~'},  {0xDB, '[', '{'},
    {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
};
// Indexed by the digit: Shift with 1 gives entry 1, '!', and Shift with 0 gives entry 0, ')'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

bool us_key_for_char(int ch, int* vk, int* mods) {
  *mods = 0;
  if (ch >= 'a' && ch <= 'z') {
    *vk = ch - 'a' + 'A';
    return true;
  }
  if (ch >= 'A' && ch <= 'Z') {
    *vk = ch;
    *mods = KEY_SHIFT;
    return true;
  }
  if (ch >= '0' && ch <= '9') {
    *vk = ch;
    return true;
  }
  if (ch == ' ') {
    *vk = VK_SPACE;
    return true;
  }
  // The bound of 10 leaves out the array's closing NUL, so ch 0 matches nothing here.
  for (int d = 0; d < 10; ++d)
    if (kShiftedDigits[d] == ch) {
      *vk = '0' + d;
      *mods = KEY_SHIFT;
      return true;
    }
  for (const PunctKey& k : kPunct) {
    if (k.plain == ch || k.shifted == ch) {
      *vk = k.vk;
      *mods = k.shifted == ch ? KEY_SHIFT : 0;
      return true;
    }
  }
  return false;
}

int us_char_for_key(int vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return shift ? vk : vk - 'A' + 'a';
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : vk;
  if (vk == VK_SPACE) return ' ';
  for (const PunctKey& k : kPunct)
    if (k.vk == vk) return shift ? k.shifted : k.plain;
  return 0;
}

}  // namespace tv::platform
