// The key operator ⌸ and the counting of distinct items it shares with the
// tally-of-unique train.
//
// ⍺ f⌸ ⍵ applies f to each distinct major cell of the keys ⍺ and the major
// cells of ⍵ that carry it, in order of the keys' first appearance; f⌸ ⍵
// groups ⍳≢⍵ by the cells of ⍵. The meaning is an APL text run through
// magic_fn_run; operands recognised from their tokens or their function
// values ({≢⍵} {⍺,≢⍵} {⊂⍵} {f/⍵} {f⌿⍵} {≢∪⍵} and ⊢∘g forms) are computed by
// native kernels built on one step, the numbering of the groups.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// What the operand does with the key: ignores it ({… ⍵}), catenates it
// ({⍺,… ⍵}) or strands it ({⍺(… ⍵)}).
enum KeyColumn : int { KEY_NONE = 0, KEY_CATENATED = 1, KEY_STRANDED = 2 };

// The dispatcher's case for ⌸ (first entry; the derived function in curfn).
// 0 with the result in the result slot, or the action code of an APL text
// that takes the call over.
int key_apply();

// Group numbers of the major cells of the keys in the left slot: the
// 0-origin ordinal of each cell's key among the distinct keys in order of
// first appearance, as an int32 vector (float64 beyond 2^31−1 cells) in the
// result slot. Float64 keys under a non-zero ⎕CT are grouped tolerantly
// (NONCE ERROR for cells of more than one element). Returns the number of
// groups.
uint64_t key_group_ids();

// Slots of a hash table for n items: twice the smallest power of two not
// below n, at least 256 (2 for n = 0).
uint64_t hash_table_size(uint64_t n);

// The number of distinct items of n 4-byte or 8-byte items compared by their
// bits (for reals, −0 and 0 alike).
uint64_t count_distinct_u32(const uint32_t* v, uint64_t n);
uint64_t count_distinct_u64(const uint64_t* v, uint64_t n, bool reals);

// (≢∪)Y offered to the monadic atop at state 0: 1 when the count is in the
// result slot and the train frame is popped, 0 when it declines.
int train_tally_unique();

// Which path the last key application took (for tests and benchmarks).
enum KeyPath : int {
  KP_DEFINITION = 0,
  KP_TEXT = 1,
  KP_COUNT = 2,
  KP_COUNT_KEY = 3,
  KP_INDEX_GROUPS = 4,
  KP_DISTINCT = 5,
  KP_REDUCE = 6,
};
int key_last_path();

// Registers I-beam 1100 (group numbers).
void key_install();

// The keyed reductions (f one of + ⌈ ⌊ ∨ ∧ = ≠ along the first axis), keys
// in the left slot and ⍵ in the right one; g the number of groups already
// known from the map the caller built. 1 with the result in the result slot,
// 0 when the types are not the kernels'.
int key_reduce_kernels(uint32_t f);

}  // namespace tv
