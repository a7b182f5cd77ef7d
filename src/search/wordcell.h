// Searches of 4-byte major cells read as 32-bit integers (see wordcell.cpp).
#pragma once
#include <cstdint>

namespace tv {

struct SearchContext;

// The operations, in the order of their test I-beams (9140 + op).
enum WordOp : int {
  WC_INDEX = 0,      // ⍺⍳⍵, table ⍺
  WC_MEMBER = 1,     // ⍺∊⍵, table ⍵
  WC_WITHOUT = 2,    // ⍺~⍵
  WC_UNION = 3,      // ⍺∪⍵
  WC_INTERSECT = 4,  // ⍺∩⍵
  WC_COUNT = 5,      // ≢∪⍵
  WC_UNIQUE = 6,     // ∪⍵
  WC_SIEVE = 7,      // the first-occurrence mask of ⍵
  WC_TABLE = 8,      // the lookup structure built from ⍺
};

// Strategies of the search driver: each answers (true) or declines having
// changed nothing (false). Index of and membership write into the result
// already in the result slot; unique leaves the whole result there.
bool wordcell_index_of(SearchContext& c);
bool wordcell_member_of(SearchContext& c);
bool wordcell_unique(SearchContext& c);
// ∪ ∩ ~ of an int32 vector table side: the whole result left in the result
// slot.
bool wordcell_set(SearchContext& c);

// Index of on cells of three bytes or more of one exact element type, by
// their bytes (the result in the result slot, as for wordcell_index_of).
bool cellbytes_index_of(SearchContext& c);
// The cell-byte routine of a test I-beam: op 0 index of, 1 membership, 2 to
// 4 NONCE ERROR, 5 count of distinct cells, 6 unique, 7 first-occurrence
// mask, 8 the hash table; variant 2 hashes without CRC-32C. False (no
// result) when the arguments are not such cells.
bool cellbytes_run(int op, int variant);

// Index of on the rows of two nested matrices whose items are simple
// scalars or vectors, compared field by field (the result in the result
// slot, as for wordcell_index_of).
bool nested_rows_index_of(SearchContext& c);
// The nested-row routine of a test I-beam: op 0 index of, 1 the hash table
// of ⍺'s rows; variant 2 hashes without CRC-32C. False (no result) when the
// arguments are not such matrices.
bool nested_rows_run(int op, int variant);
// The column analysis of ⍺ and ⍵ (⍵ alone when monadic): per column its
// element type, bytes per element, item rank and uniform flag.
void nested_rows_describe();

// The row hash without CRC-32C: h continued over the b bytes at d.
uint32_t bytes_hash(uint32_t h, uint64_t b, const uint8_t* d);

// The operation on the argument slots, its result left in the result slot;
// false (no result) when the arguments are not word cells.
bool wordcell_run(WordOp op);

}  // namespace tv
