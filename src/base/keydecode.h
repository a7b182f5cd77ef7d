// Terminal key decoders: bytes from the terminal become key codes (a
// character's code point, or an input code of base/keys.h). The line
// editor is one; the full-screen forms have their own, which also reads the
// keypad's editing keys, function keys and mouse reports.
#pragma once
#include <cstdint>

namespace tv {

// A move of the mouse with its first button held.
constexpr int32_t KEY_DRAG1 = -87110;

// The key an Alt-prefixed byte stands for (Escape then the byte), as the
// line editor's character keys give it: installed at start-up (none: no key).
extern int32_t (*g_alt_key)(int byte);

class KeyDecoder {
 public:
  virtual ~KeyDecoder() = default;
  // A key code, or IC_NONE while a sequence is incomplete.
  virtual int32_t decode_byte(int byte) = 0;
  // An escape sequence is begun and waits for its next byte.
  virtual bool sequence_pending() const = 0;
  // No byte followed in time: the begun sequence was a key of its own.
  virtual int32_t flush_sequence() = 0;
};

// The forms' keys: Enter ER, Tab TB, Shift-Tab BT, the arrows UC DC LC RC,
// Ctrl with an arrow UL DL LL RL, Shift with an arrow US DS LS RS, Home HO,
// End EN, Insert IN, Delete DI, Backspace DB, Page Up US, Page Down DS,
// Escape QT, Ctrl-C WI, Ctrl-K CT, Ctrl-Y PT, Ctrl-L RD, Ctrl-T HK,
// F1 to F12, mouse presses D1 to D3 and releases U1 to U3 (SGR reports;
// mouse_row/mouse_col give the place of the last one, 0-origin), and
// KEY_DRAG1 for a move made while the first button is held (terminals
// report those only when asked). A sequence
// the terminal's description gives for a cursor, editing or function key
// is that key first. Keys with modifiers reported as CSI 27;m;k~ or CSI k;m u
// are the keys their bytes give (Ctrl+Q as byte 17).
class FormKeyDecoder : public KeyDecoder {
 public:
  int32_t decode_byte(int byte) override;
  bool sequence_pending() const override { return seq_len_ > 0; }
  int32_t flush_sequence() override;
  // The Ctrl letter's byte (1..31) the last key came from when it was
  // reported as a sequence with modifiers, once; else 0.
  int take_control() {
    int c = control_;
    control_ = 0;
    return c;
  }
  // The modifiers the last key sequence reported (1 Shift, 2 Alt, 4 Ctrl).
  int modifiers() const { return mods_; }
  // The last byte of that sequence (A B C D for the arrows, H F Home End).
  char final_byte() const { return final_; }
  int mouse_row() const { return mouse_row_; }
  int mouse_col() const { return mouse_col_; }
  // The modifiers held at the last mouse report (1 Shift, 2 Alt, 4 Ctrl).
  int mouse_mods() const { return mouse_mods_; }

 private:
  int32_t sequence_done();
  char seq_[40] = {};
  int seq_len_ = 0;
  int utf8_need_ = 0;
  uint32_t utf8_acc_ = 0;
  int mouse_row_ = 0, mouse_col_ = 0, mouse_mods_ = 0;
  int control_ = 0;
  int mods_ = 0;
  char final_ = 0;
};

}  // namespace tv
