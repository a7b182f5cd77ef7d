// Reduce (f/ and f⌿), the pieces other operators share with it (descriptor
// choice, identity results), the whole-array sum and the packed-bit
// reductions of Boolean arrays.
#pragma once
#include <cstdint>

#include "scalar/scalar.h"
#include "ws/ws.h"

namespace tv {

// f/ (dispatcher code 64) and f⌿ (65) of the right slot. axis -1: from the
// axis slot, else the last (64) or first (65) axis; operand 0: the current
// function's word 3. Result in the result slot; the argument and the current
// function are consumed. Returns the engine's action code when a defined
// operand is to run (the record stays on the SI and continues on resume),
// else 0.
int op_reduce(int axis, uint32_t operand);
// n f/ X: windows of |n| items along the axis, the left slot holding n.
// Also continues an n-wise record on resume (g_eng.op_stage non-zero).
int op_reduce_nwise(uint32_t axis, uint32_t operand);
// The item-loop step of a plain reduction's loop (line_fold_item_step), not
// an n-wise one's.
bool reduce_item_step();
// Whether the record on the SI is an n-wise reduction's (not a plain one's).
bool nwise_record(Ref rec);
// +/-style entry for idiom handlers: code 64, first entry.
void reduce_direct();

// The general loop reduce and scan share, for operands that have no typed
// road: result item k folds items of one line of the argument from the
// right (the first of them is ⍵, each earlier one ⍺ with the value so far
// as ⍵). A reduction's item folds its whole line; a scan's item j of a line
// folds the line's items j down to 0. The loop keeps its counters in its
// record on the SI.
enum class LineFold : uint32_t { reduce = 0, scan = 1 };
// Start it on the argument in the right slot (taken; its pocket already
// opened): count result items of the rank and shape given, n items along
// the axis, q cells after it. operand: an explicit immediate operand (0:
// the derived function's). Returns as op_reduce does.
int line_fold_start(LineFold kind, uint64_t count, uint64_t n, uint64_t q, uint32_t rank, const uint32_t* shape,
                    uint32_t operand);
// Its continuation on resume, after an application of the operand.
int line_fold_resume();
// Its item-loop step (ops/dispatch.h item_loop_step): the dfn's value
// becomes its ⍵ and the line's next item its ⍺, while the item has steps
// left.
bool line_fold_item_step();

// A namespace or namespace reference.
bool is_ns_value(Ref p);
// Plain wrappers (code 0) and namespace-qualified values (69) stand for the
// function inside them.
uint32_t operand_unwrap(uint32_t f);
// The slot's pocket, the slot left empty.
Ref slot_take(Ref slot);

// The descriptor an operator's typed road runs for scalar function fn on
// arguments of types lt and rt, or null when fn has no array kernel for
// them. exact: the type map's choice, not the long-reduction descriptor.
// attempt n > 0 steps n descriptors further along the run, past those that
// change their type (the reruns after overflows).
const ScalarFnDescriptor* scalar_descriptor_pick(uint32_t fn, uint32_t lt, uint32_t rt, int exact,
                                                 uint32_t attempt = 0);

// The result of a reduction over an empty axis: the result accessor holds
// its rank, shape and count. Releases the arguments and the current function.
void reduce_identity(uint32_t operand);

// +/ ×/ ⌈/ ⌊/ along an axis of an array of rank 2 or more; 1 when done.
int reduce_fast_cells(uint32_t axis, uint32_t operand);

// Sum of every element of a simple numeric array into value (16 bytes):
// returns the sum's element type (ET_INT32, ET_FLOAT64), or 0 when it
// cannot be summed here (characters, nested, complex, decimal, and sums
// that would need decimal arithmetic under ⎕FR 1287).
uint32_t array_sum(Ref array, void* value);

// Packed-bit reductions of the Boolean right argument along an axis of
// length n >= 2 (outer blocks of n rows of inner bits); result in the result
// slot: Boolean, or int32 counts.
void bool_reduce_xor(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);
void bool_reduce_xnor(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);
void bool_reduce_and(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);
void bool_reduce_or(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);
void bool_reduce_count(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner);

// Read-only byte tables: parity and number of ones of a byte, and its bits
// spread into eight bytes (byte k = bit k from the most significant).
extern const uint8_t bit_parity_table[256];
extern const uint8_t bit_count_table[256];
extern const uint64_t bit_expand_table[256];

}  // namespace tv
