// The terminal keys of the edit and trace windows.
#include "editor/termkeys.h"

#include <cctype>
#include <string>

#include "base/config.h"
#include "base/keys.h"

namespace tv::editor {

namespace {

// KeyboardShortcuts\keys\XX=Ctrl+L in the settings: Ctrl+L gives code XX.
struct Assigned {
  // Indexed by the control byte, 0 to 31; IC_NONE leaves the byte to the built-in keys in control.
  int32_t code[32];
  Assigned() {
    for (int32_t& c : code) c = IC_NONE;
    const std::string prefix = "KeyboardShortcuts\\keys\\";
    for (const auto& [full, value] : settings_with_prefix(prefix.c_str())) {
      std::string name = full.substr(prefix.size());
      int used = 0, reason = 0;
      int32_t k = keyname_parse(name.c_str(), &used, &reason);
      // The whole name must parse, and to a negative code: codes from 0 up are characters, not
      // commands.
      if (reason || used != static_cast<int>(name.size()) || k >= 0) continue;
      std::string v = value;
      for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // After upper-casing, exactly "CTRL+" and one character from @ to _ is accepted, the range
      // whose low five bits give the bytes 0 to 31.
      if (v.size() != 6 || v.compare(0, 5, "CTRL+") != 0 || v[5] < '@' || v[5] > '_') continue;
      // L is 0x4C, so Ctrl+L fills entry 12, the byte the terminal sends for it. When two settings
      // name the same letter, the one read last stays.
      code[v[5] & 0x1F] = k;
    }
  }
};

}  // namespace

int32_t WindowKeyDecoder::control(int byte) {
  // Built at the first call and kept, so settings changed later have no effect on these keys.
  static const Assigned assigned;
  if (byte >= 0 && byte < 32 && assigned.code[byte] != IC_NONE) return assigned.code[byte];
  switch (byte) {
    case 3: return IC_WI;
    case 17: return IC_QT;
    case 23: return IC_FX;
    case 15: return WC_ED;
    case 20: return WC_TC;
    case 21: return WC_RM;
    case 19: return WC_BP;
    case 14: return WC_TB;
    case 16: return WC_BT;
    case 6: return WC_SC;
    case 18: return WC_RP;
    case 7: return WC_NX;
    case 2: return WC_PV;
    case 26: return IC_BK;
    case 25: return IC_FD;
    case 11: return WC_CT;
    case 12: return WC_REDRAW;
    case 24: return WC_LOG;
    case 1: return IC_LL;
    case 5: return IC_RL;
    case 9: return IC_HT;
    case 13: case 10: return IC_ER;
    case 8: return IC_DB;
    default: return IC_NONE;
  }
}

int32_t WindowKeyDecoder::map(int32_t code) {
  switch (code) {
    // Ctrl+Q stays QT because control's results are returned without passing through here.
    case IC_QT: return IC_EP;   // Escape alone
    case -20: return IC_LL;     // Home
    case -48: return IC_RL;     // End
    // The windows use -5 for WC_TB, so an untranslated Tab would move to the next window.
    case -5: return IC_HT;      // Tab
    default: return code;
  }
}

bool WindowKeyDecoder::take_mouse(MouseAt* at) {
  // When nothing waits, the caller's place is left untouched.
  if (mouse_.empty()) return false;
  *at = mouse_.front();
  mouse_.pop_front();
  return true;
}

int32_t WindowKeyDecoder::decode_byte(int byte) {
  // Inside a sequence a control byte belongs to the forms' reader, and Escape goes there too
  // because it may start one.
  if (!forms_.sequence_pending() && byte >= 0 && byte < 32 && byte != 27) return control(byte);
  int32_t code = forms_.decode_byte(byte);
  if (int c = forms_.take_control()) return control(c);
  if ((code <= -56 && code >= -65) || code == KEY_DRAG1) {
    // The oldest report goes before the new one is added, so the queue stays at 64 at most.
    if (mouse_.size() >= 64) mouse_.pop_front();
    mouse_.push_back({forms_.mouse_row(), forms_.mouse_col(), forms_.mouse_mods()});
  }
  // This tests the Ctrl bit alone, so Ctrl+Shift+Delete is DK too; the three tests after it need
  // exactly one modifier.
  if (code == -25 && (forms_.modifiers() & 4)) return WC_DK;  // Ctrl+Delete
  if (code == -25 && forms_.modifiers() == 1) return WC_CT;  // Shift+Delete
  if (code == -23 && forms_.modifiers() == 4) return -32;    // Ctrl+Insert: CP
  if (code == -23 && forms_.modifiers() == 1) return WC_PT;  // Shift+Insert
  // Shift+Alt with an arrow extends it as a block.
  if (forms_.modifiers() == 3 && (code == -12 || code == -13 || code == -14 || code == -15)) {
    // The sequence's last letter tells which key it was; with any other ending the code goes on to
    // map unchanged.
    switch (forms_.final_byte()) {
      case 'A': return WC_BLOCK_UC;
      case 'B': return WC_BLOCK_DC;
      case 'C': return WC_BLOCK_RC;
      case 'D': return WC_BLOCK_LC;
      default: break;
    }
  }
  // Shift with an arrow, Home or End extends the selection.
  if (forms_.modifiers() == 1 && (code == -12 || code == -13 || code == -14 || code == -15 || code == -20 || code == -48)) {
    switch (forms_.final_byte()) {
      case 'A': return -72;  // Uc
      case 'B': return -73;  // Dc
      case 'C': return -67;  // Rc
      case 'D': return -66;  // Lc
      case 'H': return -74;  // Ll
      case 'F': return -75;  // Rl
      default: break;
    }
  }
  return map(code);
}

uint32_t window_key_word(int32_t code) {
  constexpr uint32_t shift = 0x100;
  // Virtual keys of letters are the capitals' codes: a gives 0x41, while A gives 0x141 with the
  // Shift bit.
  if (code >= 'a' && code <= 'z') return static_cast<uint32_t>(code - 32);
  if (code >= 'A' && code <= 'Z') return shift | static_cast<uint32_t>(code);
  if ((code >= '0' && code <= '9') || code == ' ') return static_cast<uint32_t>(code);
  // F1 is -257 and gives 0x70; F24 is -280 and gives 0x87.
  if (code <= -257 && code >= -280) return static_cast<uint32_t>(0x70 + (-256 - code) - 1);  // F1 … F24
  switch (code) {
    case IC_HT: return 0x09;
    case IC_ER: return 0x0D;
    case IC_EP: return 0x1B;  // Escape alone
    case IC_DB: return 0x08;
    case IC_IN: return 0x2D;
    case IC_DI: return 0x2E;
    case IC_LL: return 0x24;  // Home
    case IC_RL: return 0x23;  // End
    case WC_US: return 0x21;  // Page Up
    case WC_DS: return 0x22;  // Page Down
    case IC_LC: return 0x25;
    case IC_UC: return 0x26;
    case IC_RC: return 0x27;
    case IC_DC: return 0x28;
    // These are the codes decode_byte gives for Shift with an arrow; its codes for Shift+Home,
    // Shift+End and the block keys are not listed and give 0.
    case -66: return shift | 0x25;  // Shift with the arrows
    case -72: return shift | 0x26;
    case -67: return shift | 0x27;
    case -73: return shift | 0x28;
    case WC_DK: return 0x200 | 0x2E;  // Ctrl+Delete
    default: return 0;
  }
}

}  // namespace tv::editor
