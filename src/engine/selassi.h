// Selective assignment: an assignment whose parenthesised left side selects
// part of one variable, (2↑A)←B, (⍉M)←B, (2⊃A)←B. The target's value is
// replaced, while the selection runs, by a placeholder; each function that
// meets it works on the target's positions instead, pick records its path,
// and the closing parenthesis turns what came out into the positions that
// the assignment stores at.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// What a parenthesis left of an arrow holds.
enum SelassiKind : int {
  SEL_NONE = 0,     // an ordinary expression
  SEL_NAMES = 1,    // a list of names (multiple assignment)
  SEL_BRACKET = 2,  // an indexed target such as (A[1])
  SEL_TARGET = 3,   // a selective assignment
};

// Look at the tokens left of the right parenthesis just read.
int selassi_scan();
// The parenthesis frame is pushed: the placeholder for the target name to
// the left becomes the value (the name's token is skipped). Returns an
// action code.
int selassi_begin();
// The selection is complete: the placeholder in `ph_slot` takes the
// positions that the value in the result slot stands for and becomes the
// result.
void selassi_finish(Ref ph_slot);
// Whether the function f works on the placeholder itself (pick, first and
// enlist narrow it) rather than on the target's positions.
bool selassi_meets_itself(uint32_t f, bool dyadic);
// A function meets the placeholder in `slot`: the slot gets the positions of
// the placeholder's current value instead.
void selassi_stash(Ref slot);
// Whether the simple integer array in `slot` is the positions that the
// functions so far chose in a selective target's current value (not among
// paths that ∊ or an each found).
bool selassi_chose_positions(Ref slot);
// Pick or first on such positions chose the position in the simple integer
// scalar `q` (1-based, in ravel order of the current value): the slot gets
// the target's placeholder, now standing for the item there.
void selassi_descend(Ref slot, Ref q);
// Pick on a placeholder standing for paths (∊ or an each found them) chose
// the path at position q of them (a simple integer scalar, 1-based): the
// placeholder in `slot` now stands for the item at the end of that path.
void selassi_choose_path(Ref slot, Ref q);

}  // namespace tv
