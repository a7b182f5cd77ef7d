// Indexing and indexed assignment: rectangular selection (brackets and
// squad), choose, reach and pick, the placeholder that turns a selection into
// an assignment target, and the merge of values into a target.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// The assignment-target placeholder (kind 4, seven words):
//   3 the target symbol
//   4 the target's current value (the item reached by picks, for selective assignment)
//   5 the 1-based positions of the selection (simple int32, or nested paths),
//     the index array of selective assignment, or the stored array (PH_STORED)
//   6 the pick path of selective assignment (an int32 vector) or 0
enum : uint32_t { PH_TARGET = 3, PH_VALUE = 4, PH_INDEX = 5, PH_PATH = 6, PH_WORDS = 7 };
constexpr uint32_t PH_STORED = 0x40;  // the selection stored the values itself
constexpr uint32_t PH_PICKS = 0x10;   // the positions are one bare pick path
constexpr uint32_t PH_PATHS = 0x80;   // the positions are the paths to the scalars that ∊ reached

inline bool is_placeholder(Ref p) { return is_pocket_ref(p) && tw_kind(type_word(p)) == KIND_SELECTIVE; }
// A new placeholder holding new references to the target and its value.
Ref placeholder_new(Ref target, Ref value);

// How a bracket is used: read, the target of a plain ← (the selection may
// store the value at once), or another assignment target.
enum BracketUse : int { BR_READ = 0, BR_ASSIGN = 1, BR_TARGET = 2 };

// Bracket indexing: the array (or the target symbol) in the left slot, the
// bracket's index (0: elided) or its record of indices in the right slot.
// With BR_ASSIGN the value waits in the pending-call frame on top of the SI.
// Leaves the selection, or a placeholder, in the result slot.
void prim_bracket_index(int use);
// Set by the object layer: bracket indexing of a class property or of an
// instance with a default property (the left slot holds it, or the target
// symbol naming it). Returns whether it produced the result.
extern bool (*g_index_object)(int use);

// I⌷A and L⊃A.
int prim_squad();
int prim_pick();

// The value of an assignment's target symbol, with a new reference (VALUE
// ERROR when it has none).
Ref target_value(Ref sym);
// Set by the object layer: the value a name holding a special value (a class
// property) gives as the target of a modified or selective assignment (a new
// reference), or 0 to fetch it as any special value.
extern Ref (*g_target_special)(Ref sym);

// Positions of every element of a target being assigned selectively: an
// int32 array of the value's shape holding 1 2 3 …
Ref index_array_for(Ref value);

// Merging values into a target value (the target slot ends holding the new
// value, which is the same pocket when it could be changed in place).
// expected: the references the caller's holders account for (the name and
// the target slot: 2).
void indexed_merge_flat(Ref target_slot, Ref pos, Ref val_slot, uint32_t expected);
void indexed_merge_paths(Ref target_slot, Ref pos, Ref val_slot, uint32_t expected);
// The shape rule between positions and values (LENGTH ERROR).
void indexed_conform(Ref pos, Ref val);
// The simple array in `slot` widened to element type nt (nested: one item
// per element); a new array replaces it.
void convert_for_merge(Ref slot, uint32_t nt);
// Store `item` at the path of 1-based positions (the int32 vector in
// path_slot) in the value held by target_slot; every array on the way is
// unshared before it changes, and a position 0 stores nothing. expected:
// the references to the target value its holders account for (as for
// indexed_merge_flat; 1 for a value the target slot alone holds).
void store_at_path(Ref target_slot, Ref path_slot, Ref item, uint32_t expected = 1);
// The item at the path (a new reference).
Ref item_at_path(Ref target_slot, Ref path_slot);
// The elements of the array in a_slot at the 1-based positions in the int32
// vector in pos_slot, as a vector.
Ref gather_positions(Ref a_slot, Ref pos_slot);
// The name takes the value (the slots are kept).
void assign_name_value(Ref sym, Ref value);
// The name takes the changed target value (nothing when it holds it
// already); a name whose value is a special value hands it to the owner.
void target_store(Ref sym, Ref value);
// A,←B (first_axis: A⍪←B) with the symbol in sym_slot and B in val_slot:
// appends in place and returns true, or returns false with nothing changed
// when the general modified assignment must do it.
bool append_assign(Ref sym_slot, Ref val_slot, bool first_axis);
// Appends that had to move the array (for the tests and benchmarks).
extern uint64_t g_append_moves;

// A f←B (operator-dispatcher code 58): first entry and continuation.
int modified_assign();

// Stand-in for the native-files check: a mapped array about to be written in
// place. Signals FILE ACCESS ERROR for a read-only mapping; until mapped
// arrays exist nothing is mapped.
extern void (*g_mapped_write_check)(Ref array);
inline void mapped_write_check(Ref a) {
  if (g_mapped_write_check && (type_word(a) & POCKET_MAPPED)) g_mapped_write_check(a);
}
// Whether a mapped array's mapping writes back to its file: the indexed
// assignment writes such an array where it lies and copies any other into
// the workspace first.
extern bool (*g_mapped_writable)(Ref array);

}  // namespace tv
