// Control structures at run time.
//
// The fixer links every keyword of a structure to the next keyword of the
// same structure (the closer back to the opener; :Leave and :Continue to the
// opener of their loop) and stores each keyword's depth. The engine hands
// every keyword that is not a dfn's to ctrl_execute after the expression to
// its right has its value (in the right slot). A jump never moves inside a
// statement: it sets the function frame's line (and statement) and restarts
// the engine there, so no loop nests on the machine stack.
//
// Structures that hold state (:For, :Select, :Trap, :Hold, :With,
// :Disposable) keep it in block records chained on the function frame's
// control-state word (FF_CTRL_STATE), newest first. A block is an internal
// record of class 9 whose code is the depth of its structure:
//   5 slot: the :For names; a :Select's or a caught :Trap's value (⎕EN);
//           the ⎕TRAP value outside an armed :Trap; :Hold's token names;
//           :Disposable's value
//   6 slot: the array a :For iterates; the ⎕DMX outside a :Trap; ⎕THIS before a :With
//   7 kind, 8 next index, 9 item count, 10 position of the opening keyword
// Opening a block at depth d first drops the blocks of depth d or more that
// a jump out of their structures left behind. Dropping a :Trap block puts
// ⎕TRAP and ⎕DMX back; leaving a :With (its end, :Leave, a jump out) makes
// its space current again as ⎕CS would. A → to a line outside a structure
// drops its block.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Runs control keyword k (its 111 byte at `pos`, partner at `link`). The
// value to its right, if any, is in the right slot. Returns 0 when the
// statement goes on leftwards, else the action code of a jump.
int ctrl_execute(uint32_t k, uint32_t pos, uint32_t link, uint32_t depth);
// Set by the object layer: the member statements (:Access, :Implements and
// the other keywords 43 to 65) as they are reached at run time; returns the
// engine's action code (0 goes on).
extern int (*g_ctrl_member_keyword)(uint32_t k);
// Set by the .NET layer: the value in the slot, a reference to an
// enumerable .NET object, is replaced (true) by an enumerator over its items
// when `lazy` (items then taken one at a time by g_for_take_next), else by
// the array of all its items; false leaves the slot as it was.
extern bool (*g_for_enumerate)(Ref slot, bool lazy);
// The next item of an enumerator g_for_enumerate made (a new reference), or
// 0 at the end.
extern Ref (*g_for_take_next)(Ref enumerator);
// Set by the .NET layer: the value of a :Disposable block that ends (a
// reference or an array of them): the .NET objects in it are disposed.
// Allocates nothing and never signals.
extern void (*g_block_disposed)(Ref value);

// A function frame is popped: its blocks go (a :Trap's ⎕TRAP and ⎕DMX come
// back; the frame itself gives back the space a :With changed). Allocates
// nothing.
void ctrl_blocks_close(Ref frame);

// → to `line` of the function in frame f (on top of the SI): the structures
// the line lies outside are left (their blocks dropped, a :Trap disarmed, a
// :With's space made current again, which allocates).
void ctrl_blocks_leave_to(Ref frame, uint32_t line);

// Block kinds.
enum CtrlBlockKind : uint32_t {
  CB_FOR = 1,
  CB_INEACH = 2,
  CB_SELECT = 3,
  CB_TRAP = 4,         // armed: slot 5 the ⎕TRAP outside, slot 6 the ⎕DMX outside
  CB_TRAP_CAUGHT = 5,  // in a handler: slot 5 ⎕EN, slot 6 the ⎕DMX outside
  CB_HOLD = 6,
  CB_DISPOSABLE = 7,
  CB_WITH = 8,         // slot 5 the space before the :With, slot 6 ⎕THIS before it
};
enum : uint32_t { CB_SLOT0 = 5, CB_SLOT1 = 6, CB_KIND = 7, CB_INDEX = 8, CB_COUNT = 9, CB_OPENER = 10 };
inline uint32_t ctrl_block_depth(Ref b) { return tw_record_code(type_word(b)); }

// Resumes the function in frame f at the handler of the :Trap whose first
// clause keyword is at `link` (depth `depth`) after error en was caught.
// Cuts the SI back to f and re-enters the engine; never returns.
[[noreturn]] void ctrl_trap_resume(Ref frame, uint32_t link, uint32_t depth);

// :Hold's acquisition, installed by the threads layer: the names in the
// right slot are taken (what the block is to keep is left there), waiting
// while another thread holds one; 0 when the :Else clause (has_else) runs
// instead. DEADLOCK where no wait could end.
extern int (*g_hold_acquire)(bool has_else);

}  // namespace tv
