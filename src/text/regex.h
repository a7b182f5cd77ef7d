// ⎕R and ⎕S: search and replace with regular expressions.
//
// patterns ⎕R transformation and patterns ⎕S transformation derive a function
// whose right argument is the text. The text is converted to UTF-8 and run
// through the regular-expression library in blocks (a line at a time in line
// mode, the whole text in the document modes); offsets that reach APL are
// counted in characters. Compiled patterns live in a host-side cache of 16
// entries, most recently used first, emptied by any error during ⎕R or ⎕S
// and by )CLEAR; the workspace holds none of them.
//
// Options come from the variant operator's right operand: a lone number (the
// principal option, IC), a (name value) pair or a vector of such pairs.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// Kinds of line end.
enum EolKind : int {
  EOL_NONE = 0,
  EOL_END = 1,
  EOL_CR = 2,
  EOL_LF = 3,
  EOL_CRLF = 4,
  EOL_NEL = 5,
  EOL_FF = 6,
  EOL_LS = 7,
  EOL_PS = 8,
  EOL_VT = 9,
};

struct RsOptions {
  uint32_t compile_options = 0;  // library compile flags (caseless, multiline, dotall, ungreedy)
  int eol = EOL_CRLF;
  bool neol = false;
  bool line_mode = true;
  int match_limit = 0;  // ML n > 0
  int only_match = 0;   // ML −n
  bool overlap = false;
  int in_encoding = 3;  // UTF8
  int out_encoding = 0;
  int result_text = 2;  // 0 Simple, 1 Nested, 2 Implied
  int optimise = 1;
  bool ic = false, neol_set = false, ml_set = false, result_text_set = false, dotall = false;
};

// Reads the options bound by ⍠ to the derived function `derived` (0: none)
// into o (DOMAIN ERROR for what they cannot be). replace: they are for ⎕R.
void rs_options_read(RsOptions& o, Ref derived, bool replace);

// The dispatcher's case for ⎕R and ⎕S (codes 249 and 250, and the variant
// operator's code 252 over them): curfn is the derived function, the
// argument slots are filled. The result is left in the result slot.
int quad_rs_apply();
// Whether a variant-derived function (code 252) modifies ⎕R or ⎕S.
bool rs_variant_target(Ref fn);

// Empties the compiled-pattern cache.
void regex_cache_clear();
// Number of compilations since start (a test's probe: a cached pattern is
// never compiled again).
uint64_t regex_compile_count();

void regex_install();

// Tied native files as ⎕R and ⎕S read and write them, installed by the
// native files: a tie's descriptor (-1 when nothing is tied by that
// number), its size, its position, and writes at its position (their
// errors are the native files'). Without them no file is tied.
struct RsTies {
  int (*fd)(int32_t tie) = nullptr;
  int64_t (*size)(int32_t tie) = nullptr;
  int64_t (*position)(int32_t tie) = nullptr;
  void (*set_position)(int32_t tie, int64_t offset) = nullptr;
  void (*write)(int32_t tie, const void* bytes, uint64_t n) = nullptr;
};
extern RsTies g_rs_ties;

}  // namespace tv
