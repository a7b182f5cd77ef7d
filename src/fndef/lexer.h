// The editor's lexer: splits a line of APL text into classified tokens
// without creating names, constants or token lines. Syntax colouring, the
// editor's name finding and completion read it; the tokeniser does not.
//
// It never signals: text it does not know becomes tokens of kind 20. The
// only state carried from line to line is the dfn brace depth.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum LexKind : uint8_t {
  LEX_COMMENT = 1,        // ⍝ to the end of the line
  LEX_OPEN_STRING = 2,    // a string without its closing quote
  LEX_BLANKS = 3,
  LEX_STRING = 4,
  LEX_NUMBER = 5,
  LEX_LABEL = 6,          // the label name at the start of a line
  LEX_NAME = 7,
  LEX_HASH = 8,           // # or ##
  LEX_HASHES = 9,         // three or more #
  LEX_META = 10,          // ⍺ ⍵ ∇ ⍺⍺ ⍵⍵ ∇∇ inside braces
  LEX_BAD_META = 11,      // a run of ∇ ⍺ ⍵ that is not a meta-name
  LEX_NILADIC = 12,       // niladic ⎕-name
  LEX_SYSFN = 13,         // system function
  LEX_SYSVAR = 14,        // system variable, ⎕ alone, ⍞
  LEX_BAD_QUAD = 15,      // unknown ⎕-name
  LEX_KEYWORD = 16,       // value: the keyword code ({ 27, } 30, ∇ 61, guard 28)
  LEX_BAD_KEYWORD = 17,   // a colon and a word that is no keyword
  LEX_PRIMITIVE = 19,     // primitives, brackets, ←, ⋄, ; and the like
  LEX_OTHER = 20,         // a character that is not APL (tabs included)
  LEX_HEADER_NAME = 21,   // the name a function header defines
  LEX_DFN_NAME = 22,      // the name of name←{
  LEX_IDIOM = 23,
  LEX_SYSOP = 24,         // system operator
};

struct LexToken {
  uint8_t kind;
  uint8_t value;   // keyword code, or ⎕-name code
  uint32_t start;  // first character
  uint32_t length;
};

struct LexState {
  int32_t braces = 0;          // dfn braces open (carried to the next line)
  bool braces_plain = false;   // braces are ordinary characters
};

// The tokens of one line, in order, covering every character.
void lex_line(const char32_t* text, size_t n, LexState& state, std::vector<LexToken>& out);
inline std::vector<LexToken> lex_line(const std::u32string& text, LexState& state) {
  std::vector<LexToken> out;
  lex_line(text.data(), text.size(), state, out);
  return out;
}

// The function name a header line defines: kind 21 (a traditional header)
// or 22 (name←{), with its position; kind 0 when the line is no header.
LexToken header_fn_name(const std::u32string& text);

// Characters of names (a name starts with a letter, _, ∆, ⍙ or a circled
// capital; digits follow).
bool lex_name_start(char32_t c);
bool lex_name_char(char32_t c);

}  // namespace tv
