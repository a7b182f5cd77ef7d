// The names of key combinations.
#include "gui/keyname.h"

namespace tv::gui {

// The name of a virtual key as a US keyboard calls it.
std::u32string hotkey_key_name(int vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::u32string(1, static_cast<char32_t>(vk));
  // The code just below F1's is subtracted, so 0x70 gives "F1" and 0x87 gives "F24".
  if (vk >= 0x70 && vk <= 0x87) {  // F1 to F24
    std::string s = "F" + std::to_string(vk - 0x6F);
    // The string holds only ASCII, so widening it char by char gives the right code points.
    return std::u32string(s.begin(), s.end());
  }
  if (vk >= 0x60 && vk <= 0x69) return U"Num " + std::u32string(1, static_cast<char32_t>('0' + vk - 0x60));
  switch (vk) {
    case 0x08: return U"Back";
    case 0x09: return U"Tab";
    // The keypad 5 sends this code with Num Lock off and 0x65 with it on; both give the same name,
    // so a name does not always lead back to one code.
    case 0x0C: return U"Num 5";
    case 0x0D: return U"Enter";
    case 0x13: return U"Pause";
    case 0x14: return U"Caps Lock";
    case 0x1B: return U"Esc";
    case 0x20: return U"Space";
    case 0x21: return U"Page Up";
    case 0x22: return U"Page Down";
    case 0x23: return U"End";
    case 0x24: return U"Home";
    case 0x25: return U"Left";
    case 0x26: return U"Up";
    case 0x27: return U"Right";
    case 0x28: return U"Down";
    case 0x2C: return U"Prnt Scrn";
    case 0x2D: return U"Insert";
    case 0x2E: return U"Delete";
    case 0x6A: return U"Num *";
    case 0x6B: return U"Num +";
    case 0x6D: return U"Num -";
    case 0x6E: return U"Num Del";
    case 0x6F: return U"Num /";
    case 0x90: return U"Num Lock";
    case 0x91: return U"Scroll Lock";
    case 0xBA: return U";";
    case 0xBB: return U"=";
    case 0xBC: return U",";
    case 0xBD: return U"-";
    case 0xBE: return U".";
    case 0xBF: return U"/";
    case 0xC0: return U"`";
    case 0xDB: return U"[";
    case 0xDC: return U"\\";
    case 0xDD: return U"]";
    case 0xDE: return U"'";
    // A code without a name adds nothing in hotkey_name: with Control held the result is just
    // "Control+".
    default: return U"";
  }
}

// Bits above 10 are ignored, so words differing only in scan code share a name. 0x0670 has
// modifiers 6 and key 0x70, giving "Alt+Control+F1".
std::u32string hotkey_name(uint32_t value) {
  std::u32string t;
  int mods = static_cast<int>((value >> 8) & 7), vk = static_cast<int>(value & 0xFF);
  if (mods & 4) t += U"Alt+";
  if (mods & 2) t += U"Control+";
  if (mods & 1) t += U"Shift+";
  if (vk) t += hotkey_key_name(vk);
  // The text is tested, not the value, so an unnamed key without modifiers also gives "(None)".
  return t.empty() ? U"(None)" : t;
}

}  // namespace tv::gui
