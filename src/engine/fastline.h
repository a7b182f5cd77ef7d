// Lines of a defined function that are one plain statement on integer or
// float64 scalars, run without the token loop: an assignment of a name from
// a chain of + - × and comparisons on scalar constants and variables (i←i+1,
// s←s+i×2, i+←1), or a branch on such a chain (→l, →0, →l×⍳i<n, →(i<n)/l,
// →c⍴l), which may assign one name inside it (→l×⍳n≥i←i+1); and the
// :EndFor of a loop over a simple integer array, which assigns the next
// item to the loop's one name and goes on after the :For.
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

#include "engine/state.h"
#include "fndef/token.h"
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

// Line `line`, whose entry in the token block's line table is `word`, of
// the defined function fn, whose frame f is on top of the SI, with the
// slots empty. Each line is read once into a plan kept outside the
// workspace (fastline.cpp says when it is read again); the plans made are
// counted.
// When the line ran, the lines after it that are such lines run in the
// same call while nothing the line runner sees to between lines is due
// (a round of the event loop, an interrupt, another thread's turn, a
// stop, a trace, a monitor, the function's end): the frame's line word is
// then left at the first line not run (FAST_BRANCH).
int fast_line(Ref f, Ref fn, uint32_t line, uint32_t word);
extern uint64_t g_line_plans_made;

// Does the line whose last byte is at `end` of the token block b go on
// inside a dfn (end with keyword 35, a final separator aside)? The lines
// after it up to the dfn's end are run by it.
inline bool line_goes_on(const uint8_t* b, uint32_t end) {
  if (b[end] == TK_DIAMOND) end -= 3;
  return b[end] == TK_KEYWORD && b[end - 1] == 35;
}

// A scalar worked out by the quick path: its pocket, type and value (f for
// a float64, v for the others).
struct FastScalar {
  Ref p;  // the pocket when the value is an operand as it stands, else 0
  uint32_t t;
  int32_t v;
  double f;
};

// Dfn statements that are one such chain on scalars: ⍵, ⍺, names,
// constants, + - × ⌈ ⌊ and the comparisons on Boolean to int32 values,
// + - × and the comparisons (under ⎕CT) also on float64 ones. The engine's dfn step then does with the value
// what it does with the token loop's (dfnrun.cpp, dfn_quick_statement). A
// longer statement whose right end is such a chain, ended by a token that
// takes its value (a scalar function, ← or ∇: (∇⍵-1)+∇⍵-2), has the chain's
// value given to the token loop as if it had been read whole.
extern uint64_t g_fast_dfn_run;
constexpr uint32_t kFastDfnOperands = 8;  // the most a statement's chain may have
struct FastDfnStatement {
  uint32_t open_code;  // the keyword opening it: 27 {, 28 :, 29 ⋄, 34 ::, 35 a line start;
                       // 0 for a chain that starts a longer statement
  uint32_t open_pos;   // that keyword's code byte, or that of the token left of the chain
  uint32_t link;       // its link: the statement's end
  uint32_t fn_pos;     // the last function applied (0 for none): an error making the value is its
  FastScalar value;
  const void* plan;  // what it was valued by, for fast_dfn_again: set by fast_dfn_plan
  // Set with it: the operands other than ⍺ and ⍵ as they were valued, which
  // only ⍺ and ⍵ may differ from while an item loop's step alone runs.
  FastScalar held[kFastDfnOperands];
};
// The statement of the running dfn d whose end keyword's code byte is at
// `end` of its body, read and valued with nothing changed; false when it
// is left to the token loop. With `end` at a ) of the body: the chain at
// the right end of what the parenthesis holds, taken by such a token
// (open_code 0: (∇⍵-1), (1+⍵×2)).
bool fast_dfn_statement(Ref d, Ref body, uint32_t end, FastDfnStatement& q);
// The dfn that name `index` of the line's symbol list names as the running
// space reads it (borrowed), 0 when it names anything else.
Ref named_dfn(Ref list, uint32_t index);
// The dfn named_dfn found for the name that takes the chain of a statement
// fast_dfn_statement valued (the name at its open_pos), found again once
// blocks may have moved: no APL ran meanwhile, so the name's class and value
// are as that check found them, only their places may differ.
inline Ref named_dfn_again(Ref list, uint32_t index) { return W(W(W(list, 3 + index), 5), 3); }
// Whether the quick path may take a dfn's statements now (not while a
// monitor or profile counts them, under a harness's token limit near its
// end, or where tests turned it off).
bool fast_dfn_allowed();
// What the statement at `end` of body was valued by, into q.plan, and its
// operands that are neither ⍺ nor ⍵, into q.held, right after
// fast_dfn_statement valued it to q (only fast_dfn_again needs them).
void fast_dfn_plan(Ref body, uint32_t end, FastDfnStatement& q);
// The same statement of the same running dfn valued again where nothing
// but an item loop's step (new ⍺ and ⍵, nothing allocated) has run since
// q was valued: by q.plan, without reading the statement again, and with
// only ⍺ and ⍵ read anew (no block moved meanwhile: the pockets q.held
// names stand where they stood). False as for fast_dfn_statement.
bool fast_dfn_again(Ref d, FastDfnStatement& q);
// Its value as a guard's condition: 0, 1, or -1 for any other value.
int fast_dfn_condition(const FastDfnStatement& q);
// Its value as a pocket: a new reference (which may move every block).
Ref fast_dfn_value(const FastDfnStatement& q);
// Count a statement run (and its tokens against a harness's limit: a few
// tokens a statement).
inline void fast_dfn_ran() {
  ++g_fast_dfn_run;
  if (g_eng.token_budget) g_eng.token_budget -= 8;
}

}  // namespace tv
