/*
 * Turns terminal bytes, one at a time, into key codes for the full-screen forms. decode_byte is a
 * state machine: bytes either extend an escape sequence held in seq_, extend a UTF-8 character
 * gathered in utf8_acc_, or stand for a key directly. A finished sequence goes to sequence_done,
 * which asks the terminal's description first and falls back on built-in forms. The decoder has no
 * clock, so its caller must call flush_sequence when a begun sequence gets no further byte.
 */
#include "base/keydecode.h"

#include "base/keys.h"

#include <cstdlib>

#include "platform/term.h"

namespace tv {

int32_t (*g_alt_key)(int byte) = nullptr;

namespace {

// These numbers must agree with the rows of g_keys in base/keys.cpp, because keycode_text finds a
// name by the number alone.
enum : int32_t {
  K_QT = -3, K_ER = -4, K_TB = -5, K_BT = -6, K_UC = -8, K_DC = -9, K_RC = -10, K_LC = -11,
  K_US = -12, K_DS = -13, K_RS = -14, K_LS = -15, K_UL = -16, K_DL = -17, K_RL = -18, K_LL = -19,
  K_HO = -20, K_CT = -21, K_PT = -22, K_IN = -23, K_DI = -25, K_DB = -27, K_RD = -28, K_EN = -48,
  K_HK = -50, K_D1 = -56, K_U1 = -61,
};

int32_t fkey(int n) { return -256 - n; }

// The Alt keys type what the line editor's character keys give them.
int32_t alt_key(int byte) { return g_alt_key ? g_alt_key(byte) : IC_NONE; }

}  // namespace

// Length 2 is reached here only by Escape with "[" or "O", since decode_byte settles other second
// bytes at once; so a late flush reads it as Alt with that character. A longer fragment is
// dropped.
int32_t FormKeyDecoder::flush_sequence() {
  int n = seq_len_;
  seq_len_ = 0;
  if (n == 1) return K_QT;  // Escape alone
  if (n == 2) return alt_key(static_cast<unsigned char>(seq_[1]));
  return IC_NONE;
}

// The terminal description's key strings: a sequence one of them names.
static int32_t described_key(const char* seq, int n) {
  static const struct {
    const char* cap;
    int32_t code;
  } kCodes[] = {{"kcuu1", K_UC}, {"kcud1", K_DC}, {"kcuf1", K_RC}, {"kcub1", K_LC}, {"khome", K_HO}, {"kend", K_EN},
                {"kich1", K_IN}, {"kdch1", K_DI}, {"kpp", K_US},    {"knp", K_DS},    {"kcbt", K_BT}};
  const platform::TermInfo& ti = platform::term_probe();
  if (!ti.usable) return IC_NONE;
  for (const auto& [cap, str] : ti.strings.keys) {
    // seq has no terminating zero, so the length is compared first and the whole string must
    // match, not a prefix.
    if (str.size() != static_cast<size_t>(n) || str.compare(0, str.size(), seq, static_cast<size_t>(n)) != 0) continue;
    // "kf12" gives atoi 12 and so -268. A matching capability that is neither "kf" nor in kCodes
    // lets the search go on to later ones.
    if (cap.rfind("kf", 0) == 0) return fkey(std::atoi(cap.c_str() + 2));
    for (const auto& c : kCodes)
      if (cap == c.cap) return c.code;
  }
  return IC_NONE;
}

// Needs at least three bytes in seq_, the second being "[" or "O". The modifiers and the length
// are cleared first: a described key then reports no modifiers, and the decode_byte calls below
// take their byte as a fresh one.
int32_t FormKeyDecoder::sequence_done() {
  mods_ = 0;
  final_ = 0;
  int n = seq_len_;
  seq_len_ = 0;
  if (int32_t k = described_key(seq_, n); k != IC_NONE) return k;
  char intro = seq_[1];
  char final = seq_[n - 1];
  if (intro == 'O') {
    switch (final) {
      case 'A': return K_UC;
      case 'B': return K_DC;
      case 'C': return K_RC;
      case 'D': return K_LC;
      case 'H': return K_HO;
      case 'F': return K_EN;
      case 'P': return fkey(1);
      case 'Q': return fkey(2);
      case 'R': return fkey(3);
      case 'S': return fkey(4);
      default: return IC_NONE;
    }
  }
  // ESC [ parameters final. A mouse report: ESC [ < b ; x ; y M|m.
  bool mouse = n > 3 && seq_[2] == '<';
  int p[3] = {0, 0, 0}, k = 0;
  for (int i = mouse ? 3 : 2; i < n - 1; ++i) {
    char c = seq_[i];
    if (c == ';') {
      if (++k > 2) return IC_NONE;
    } else if (c >= '0' && c <= '9') {
      // Digits stop counting once the value reaches 100000, so a parameter stays at or below
      // 999999 and cannot overflow.
      if (p[k] < 100000) p[k] = p[k] * 10 + (c - '0');
    } else {
      // A console's ESC [ [ A ends here, so such keys are known only through the terminal's
      // description.
      return IC_NONE;
    }
  }
  if (mouse) {
    if (final != 'M' && final != 'm') return IC_NONE;
    int b = p[0];
    if (b & 64) return IC_NONE;  // the wheel
    bool drag = b & 32;
    // A move with the first button held; with another, none, or released.
    if (drag && ((b & 3) != 0 || final != 'M')) return IC_NONE;
    mouse_mods_ = ((b & 4) ? 1 : 0) | ((b & 8) ? 2 : 0) | ((b & 16) ? 4 : 0);
    b &= 3;
    if (b > 2) return IC_NONE;
    // Reports count from 1, and the stored place is held within 0 to 9999. ESC [ < 2 ; 10 ; 5 m is
    // the third button released at column 9, row 4: K_U1 - 2 = -63.
    mouse_col_ = p[1] > 0 ? (p[1] > 10000 ? 9999 : p[1] - 1) : 0;
    mouse_row_ = p[2] > 0 ? (p[2] > 10000 ? 9999 : p[2] - 1) : 0;
    if (drag) return KEY_DRAG1;
    return (final == 'M' ? K_D1 : K_U1) - b;
  }
  // The parameter is one more than the modifier bits: ESC [ 1 ; 5 A gives 4, Ctrl, and so K_UL.
  int mods = p[1] > 1 ? p[1] - 1 : 0;  // 1 Shift, 2 Alt, 4 Ctrl
  mods_ = mods;
  final_ = final;
  // A key with modifiers as terminals report it when asked to (CSI 27;m;k~
  // and CSI k;m u): the key as its byte would give it.
  if ((final == '~' && p[0] == 27 && k == 2) || (final == 'u' && k <= 1)) {
    int key = final == 'u' ? p[0] : p[2];
    if (key <= 0 || key > 0x10FFFF) return IC_NONE;
    // Ctrl+q arrives as 113; 113 - 32 = 81, and its low five bits are 17. decode_byte(17) gives no
    // key, so control_ is how the caller learns of it through take_control.
    if ((mods & 4) && key < 128 && ((key >= '@' && key <= '_') || (key >= 'a' && key <= 'z'))) {
      int byte = (key >= 'a' ? key - 32 : key) & 0x1F;
      control_ = byte;
      return decode_byte(byte);
    }
    if (key == 9 && (mods & 1)) return K_BT;
    // Key 27 begins a sequence again, so Escape reported this way comes out of a later flush or
    // the next byte.
    if (key < 32 || key == 127) return decode_byte(key);
    if ((mods & 2) && key < 128) return alt_key(key);
    return key;
  }
  switch (final) {
    // Ctrl is tested before Shift, so an arrow with both counts as the Ctrl arrow.
    case 'A': return mods & 4 ? K_UL : mods & 1 ? K_US : K_UC;
    case 'B': return mods & 4 ? K_DL : mods & 1 ? K_DS : K_DC;
    case 'C': return mods & 4 ? K_RL : mods & 1 ? K_RS : K_RC;
    case 'D': return mods & 4 ? K_LL : mods & 1 ? K_LS : K_LC;
    case 'H': return K_HO;
    case 'F': return K_EN;
    case 'Z': return K_BT;
    case '~':
      switch (p[0]) {
        case 1: case 7: return K_HO;
        case 4: case 8: return K_EN;
        case 2: return K_IN;
        case 3: return K_DI;
        // Page Up has the same code as Shift with the up arrow; final_ is "~" here and "A" there.
        case 5: return K_US;
        case 6: return K_DS;
        case 11: return fkey(1);
        case 12: return fkey(2);
        case 13: return fkey(3);
        case 14: return fkey(4);
        case 15: return fkey(5);
        case 17: return fkey(6);
        case 18: return fkey(7);
        case 19: return fkey(8);
        case 20: return fkey(9);
        case 21: return fkey(10);
        case 23: return fkey(11);
        case 24: return fkey(12);
        default: return IC_NONE;
      }
    default: return IC_NONE;
  }
}

int32_t FormKeyDecoder::decode_byte(int byte) {
  if (seq_len_ > 0) {
    seq_[seq_len_++] = static_cast<char>(byte);
    if (seq_len_ == 2) {
      if (byte == '[' || byte == 'O') return IC_NONE;
      seq_len_ = 0;
      // A byte of 0x80 or more starts afresh as text, and the Escape before it is dropped.
      if (byte >= 0x80) return decode_byte(byte);
      // Of two Escapes the first is a key, and the second may still open a sequence.
      if (byte == 27) {
        seq_len_ = 1;
        return K_QT;
      }
      return alt_key(byte);
    }
    // ESC O takes exactly one more byte.
    if (seq_[1] == 'O') return sequence_done();
    // "<" opens a mouse report; "[[" a console's function key.
    if (byte >= 0x40 && byte <= 0x7E && !(seq_len_ == 3 && (byte == '<' || byte == '['))) return sequence_done();
    // The next byte would be stored past the end of seq_, so a sequence that fills it is given up.
    if (seq_len_ >= static_cast<int>(sizeof seq_)) seq_len_ = 0;  // not a sequence of ours
    return IC_NONE;
  }
  if (utf8_need_) {
    if ((byte & 0xC0) != 0x80) {
      utf8_need_ = 0;
      return 0xFFFD;
    }
    utf8_acc_ = utf8_acc_ << 6 | (byte & 0x3F);
    if (--utf8_need_) return IC_NONE;
    // Past the last character, or a surrogate: not a character.
    if (utf8_acc_ > 0x10FFFF || (utf8_acc_ >= 0xD800 && utf8_acc_ < 0xE000)) return 0xFFFD;
    return static_cast<int32_t>(utf8_acc_);
  }
  if (byte >= 0xC0) {
    utf8_need_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    // The shift leaves the lead byte's payload bits: 0xE2 needs 2 more bytes, the mask is 0x0F,
    // and 2 is kept.
    utf8_acc_ = static_cast<uint32_t>(byte) & (0x3Fu >> utf8_need_);
    return IC_NONE;
  }
  switch (byte) {
    case 27:
      seq_[0] = 27;
      seq_len_ = 1;
      return IC_NONE;
    case 13: case 10: return K_ER;
    case 9: return K_TB;
    case 127: case 8: return K_DB;
    case 3: return IC_WI;
    case 11: return K_CT;
    case 25: return K_PT;
    case 12: return K_RD;
    case 20: return K_HK;
    case 1: return K_HO;
    case 5: return K_EN;
    default: return byte < 32 ? IC_NONE : byte;
  }
}

}  // namespace tv
