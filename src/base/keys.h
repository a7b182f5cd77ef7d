// Key codes: a key is its character's code point, or a negative input code
// for a keyboard function (enter, cursor movement, interrupt ...). Function
// key n is -256 - n ("F" n), -512 - n is "M" n, 32767 is no key.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

enum InputCode : int32_t {
  IC_NONE = 32767,
  IC_WI = -1,   // weak interrupt
  IC_SI = -2,   // strong interrupt
  IC_QT = -3,   // quit
  IC_ER = -4,   // enter
  IC_TB = -5,   // tab
  IC_EP = -7,   // exit
  IC_UC = -8,   // up
  IC_DC = -9,   // down
  IC_RC = -10,  // right
  IC_LC = -11,  // left
  IC_RL = -18,  // right limit: the end of the line
  IC_LL = -19,  // left limit: the start of the line
  IC_HO = -20,
  IC_CT = -21,  // cut to the end of the line
  IC_PT = -22,
  IC_DP = -26,  // destructive space
  IC_DB = -27,  // destructive backspace
  IC_CP = -32,
  IC_TC = -44,  // enter the line and trace it
  IC_NB = -45,  // non-destructive backspace
  IC_NS = -46,  // non-destructive space
  IC_ST = -47,  // start of line
  IC_EN = -48,  // end of line
  IC_DI = -25,  // delete item (the character under the cursor)
  IC_HT = -85,  // horizontal tab
  IC_IN = -23,  // insert/overstrike toggle
  IC_FD = -34,  // redo
  IC_BK = -35,  // undo
  IC_FX = -51,  // fix and stay
  IC_LW = -68,  // word left
  IC_RW = -69,  // word right
  IC_ILLEGAL = -87024,
};

// The name of a key code as UTF-32 text: "WI", "F12", "M3", the character
// itself for a code of 0 or more (0 gives the empty text), the empty text for
// a code without a name.
std::u32string keycode_text(int32_t code);

// Parse a key name at the start of text. Returns the code and sets *used to
// the characters read; on failure returns 0 and sets *reason (1 no digits,
// 2 number too large, 3 "-" not followed by "M", 4 name not found).
int32_t keyname_parse(const char* text, int* used, int* reason);

// The table sorted by name, once before the first lookup by name.
void keycodes_sort();

}  // namespace tv
