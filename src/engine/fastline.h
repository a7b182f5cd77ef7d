// Lines of a defined function that are one plain statement on integer
// scalars, run without the token loop: an assignment of a name from a chain
// of + - × and comparisons on scalar constants and variables (i←i+1,
// s←s+i×2, i+←1), or a branch on such a chain (→l, →0, →l×⍳i<n, →(i<n)/l,
// →c⍴l).
//
// The line is read and its values worked out before anything changes; any
// token, value, name or state it does not know (another space's name, a
// watched target, a result that leaves the int32 range, a traced or
// stopped line, a profile or monitor in force, calls queued by triggers)
// leaves it to the engine with nothing done. What it
// does is exactly what the engine would do: the values and their types
// come from the scalar functions' own integer routes, the assignment
// follows the name-class rules of a variable, the branch those of →.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Tests turn the quick path off to compare it with the engine's, and count
// the lines it ran.
extern bool g_fast_lines;
extern uint64_t g_fast_lines_run;

enum FastLine : int {
  FAST_NOT_TAKEN = 0,  // nothing done: the engine runs the line
  FAST_NEXT = 1,       // the line ran: go on with the next
  FAST_BRANCH = 2,     // the line branched: the frame's line word says where
};

// Line `word` (its entry in the token block's line table) of the defined
// function fn, whose frame f is on top of the SI, with the slots empty.
int fast_line(Ref f, Ref fn, uint32_t word);

}  // namespace tv
