// The keys of the terminal's edit and trace windows: the shared key reader
// of the full-screen forms decodes the terminal's bytes, and the keys a
// terminal has no key of its own for are Ctrl letters:
//
//   Esc EP (fix and close)   Ctrl+Q QT (close)       Ctrl+W FX (fix)
//   Ctrl+O ED (edit)         Ctrl+T TC (trace)       Ctrl+U RM
//   Ctrl+S BP (stop mark)    Ctrl+N TB (next win.)   Ctrl+P BT (previous)
//   Ctrl+F SC (search)       Ctrl+R RP (replace)     Ctrl+G NX (next match)
//   Ctrl+B PV (prev. match)  Ctrl+Z BK (undo)        Ctrl+Y FD (redo)
//   Ctrl+K CT (cut the rest) Ctrl+L redraw           Ctrl+C WI (interrupt)
//   Ctrl+X the screen session's log file (save as, open, new) and session file
//
// A setting KeyboardShortcuts\keys\XX=Ctrl+L makes Ctrl+L the key of code
// XX (any of those above, by its two-letter name).
//
// Ctrl+Delete is DK (delete lines); Shift with the arrows, Home and End
// extends the selection (Lc Rc Uc Dc Ll Rl), Shift+Alt with the arrows
// extends it as a block (the screen session); Shift+Delete cuts (CT),
// Ctrl+Insert copies (CP) and Shift+Insert pastes (PT).
//
// Home and End go to the line's ends, Page Up and Down a screen up and
// down, Tab to the next tab stop (or accepts a completion).
#pragma once
#include <cstdint>
#include <deque>

#include "base/keydecode.h"

namespace tv::editor {

// Codes the windows act on besides those of base/keys.h.
enum WindowCode : int32_t {
  WC_TB = -5, WC_BT = -6, WC_US = -12, WC_DS = -13, WC_RS = -14, WC_LS = -15, WC_CT = -21, WC_PT = -22, WC_RD = -28, WC_DK = -30,
  WC_SC = -37, WC_RP = -38, WC_NX = -39, WC_PV = -40, WC_ED = -43, WC_TC = -44, WC_BP = -83,
  WC_RM = -87, WC_CB = -88, WC_REDRAW = -87100, WC_LOG = -87101,
  // Shift+Alt with an arrow: the selection extended as a block.
  WC_BLOCK_LC = -87102, WC_BLOCK_RC = -87103, WC_BLOCK_UC = -87104, WC_BLOCK_DC = -87105,
};

// The key code word (bits 0-7 the virtual key, 8-10 the modifiers 1 Shift,
// 2 Control, 4 Alt) of a code the windows take, for the settings that name
// keys that way; 0 for a code the terminal gives no single key for (a Ctrl
// letter becomes its command before the windows see it).
uint32_t window_key_word(int32_t code);

class WindowKeyDecoder : public KeyDecoder {
 public:
  int32_t decode_byte(int byte) override;
  bool sequence_pending() const override { return forms_.sequence_pending(); }
  int32_t flush_sequence() override { return map(forms_.flush_sequence()); }

  // Where the last mouse report was (0-based cell).
  int mouse_row() const { return forms_.mouse_row(); }
  int mouse_col() const { return forms_.mouse_col(); }
  // Keys are decoded as they are read and taken later from the key queue:
  // the place and modifiers (1 Shift, 2 Alt, 4 Ctrl) of each mouse report
  // wait here, oldest first, for the code of that report to be taken (the
  // newest 64 are kept). False when none waits.
  struct MouseAt {
    int row = 0, col = 0, mods = 0;
  };
  bool take_mouse(MouseAt* at);

  // A code of the forms' reader as the windows take it.
  static int32_t map(int32_t form_code);
  // The code of a Ctrl letter's byte (1..31), IC_NONE for none.
  static int32_t control(int byte);

 private:
  FormKeyDecoder forms_;
  std::deque<MouseAt> mouse_;
};

}  // namespace tv::editor
