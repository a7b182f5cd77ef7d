// Two services on the tokeniser: 60⌶, the texts of the tokens a line of
// APL is split into, and the binding of an auxiliary processor's functions
// to names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// The state carried from line to line: the dfn depth at a line's start and
// what the open dfns use, so that a dfn may span lines.
struct TokeniseState {
  uint32_t depth[2] = {0, 0};
  std::vector<uint32_t> usage;
  TokeniseState();
};

// The texts of the tokens of one line, in order: a numeric constant gives
// one text per number, a separator ⋄ (not the one that closes the line),
// blanks, idiom markers and continuation keywords nothing, every other
// token the text the detokeniser writes for it. LIMIT ERROR when the line
// cannot be tokenised (too many names).
std::vector<std::u32string> tokenise_line(TokeniseState& state, const std::u32string& text);

// 60⌶: monadic; the right argument a character vector (one line), a
// character matrix (a line a row) or a vector of character vectors (a line
// each). Result: the token texts of the line, or a vector of those of each
// line.
void tokenise_ibeam(bool dyadic);

// Binds the auxiliary processor's functions: the left slot holds a vector
// of names (character vectors or scalars), the right slot a vector of as
// many external-function pockets. Each name must be one valid name (after
// backspaces and tabs are composed) and each function's syntax flags sound
// (no bit 0 or 1, no left argument without a right one, no optional left
// argument without a left one, no shy result without a result, no operator
// bit); otherwise DOMAIN ERROR and nothing is bound. Each name in the
// current namespace then takes its function (its old value released), and
// the function records its name. Both slots are released.
void fix_ap_functions();

// Registers 60⌶.
void tokenise_install();

}  // namespace tv
