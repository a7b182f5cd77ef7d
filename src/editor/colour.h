// Syntax colouring: one ColourClass byte per character of a source line.
//
// Classes: 1 comment, 2 open string, 3 blanks, 4 string, 5 number, 6 label,
// 7 global name, 8 # or ##, 9 ###…, 10 dfn meta-name, 11 misplaced ⍺ ⍵ ∇,
// 12 niladic ⎕-name, 13 system function, 14 system variable, 15 unknown
// ⎕-name, 17 colon and no keyword, 19 primitive, 20 unknown character, 21
// the name a header defines, 22 the name of name←{, 24 system operator, 32
// local name, 39 local system variable, 50 a name inside braces, 51 a GUI
// property, 52 "on" and a GUI event, 53 a GUI event (the later parts of a
// dotted name whose first part is global, when asked for), 56 a word
// of a script statement, 57 a name a script statement declares, 119 + k
// control keyword k (146 and 149 the braces), 187 + k a keyword without its
// partner, 255 a token not allowed where it stands.
//
// Lines are coloured in order: the brace depth and the local names of the
// function being coloured carry from one line to the next. A line's classes
// depend only on its text and on that carried state, so a caller that
// keeps the state at each line's end recolours a changed line alone unless
// its end state changed (ColourCarry's equality).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

struct ColourCarry {
  int32_t braces = 0;
  std::vector<std::u32string> locals;  // of the function above, if any
  bool in_function = false;
  // The later parts of a dotted name with a global first part are looked up
  // as GUI property and event names (the caller asks while ⎕WX is on).
  bool gui_names = false;
  bool operator==(const ColourCarry&) const = default;
};

// Colours the lines; edit type 1 reads the first line as a function
// header. Keywords are paired over all the lines given.
std::vector<std::vector<uint8_t>> colour_text_lines(const std::vector<std::u32string>& lines, uint32_t edit_type,
                                                    bool gui_names = false);
// One line from a carried state (the state is advanced); keywords are not
// paired.
std::vector<uint8_t> colour_line(const std::u32string& line, ColourCarry& carry, bool header);

// A control keyword (or dfn brace) of coloured lines and the keyword it
// pairs with: an opener's closer, a closer's opener, a middle keyword's
// opener, itself for a statement that stands alone; -1 for none.
struct CsKeyword {
  uint32_t line, start, length;
  uint8_t code;
  int32_t partner;
};
std::vector<CsKeyword> cs_pair(const std::vector<std::vector<uint8_t>>& classes);

// I-beam 200.
void colour_install();

}  // namespace tv::editor
