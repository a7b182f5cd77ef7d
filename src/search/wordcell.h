// Searches of 4-byte major cells read as 32-bit integers (see wordcell.cpp).
#pragma once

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

// The operation on the argument slots, its result left in the result slot;
// false (no result) when the arguments are not word cells.
bool wordcell_run(WordOp op);

}  // namespace tv
