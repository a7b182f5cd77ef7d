// The record of one running search and the pieces its strategies share.
//
// Every search has its own SearchContext, made by the primitive's entry and
// passed by reference: the sides are named by the slots that hold them (the
// pockets are re-read after every allocation), and the tables a strategy
// builds live on the context's local roots. A search started while another
// runs (a nested comparison, a special value) cannot disturb it.
#pragma once
#include <cstdint>

#include "ws/decimal.h"
#include "search/search.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/ws.h"

namespace tv {

// How the items of the two sides are compared.
enum class Compare : uint8_t {
  INTEGER,  // Boolean and integers, or characters of one family: exact values
  FLOAT,    // real numbers with a float64 side: tolerant under ⎕CT
  COMPLEX,  // real and complex numbers with a complex side: tolerant under ⎕CT
  GENERIC,  // nested, mixed, complex, decimal, 64-bit: item by item as ≡ does
};

// The strategies, in the order the driver tries them.
enum SearchStrategy : int {
  STRATEGY_NONE = -1,
  STRATEGY_HASH = 0,       // exact open-addressing hash table
  STRATEGY_SORTED = 1,     // binary search in the graded table side
  STRATEGY_RANGE = 2,      // direct table indexed by value
  STRATEGY_TYPE_PAIR = 3,  // tolerant hash of real or complex numbers
  STRATEGY_SMALL = 4,      // nested loop over raw data (few items)
  STRATEGY_LINEAR = 5,     // item by item, the last resort
  STRATEGY_WORD = 6,       // 4-byte cells as 32-bit integers
  STRATEGY_CELLS = 7,      // cells hashed and compared by their bytes
  STRATEGY_ROWS = 8,       // rows of nested matrices of records, by field
};

// One side of a search: the slot holding the array, its element type and
// its number of items (elements, or major cells of cell_length elements).
struct SearchSide {
  Ref slot = 0;
  uint32_t type = 0;
  uint32_t items = 0;
  Ref pocket() const { return slot_pocket(slot); }
  Ref data() const { return pocket_data(slot_pocket(slot)); }
};

struct SearchContext {
  explicit SearchContext(HashOp o) : op(o) {}
  HashOp op;
  SearchSide table;  // the side entered in tables (none for unique)
  SearchSide keys;   // the side looked up
  uint32_t cell_length = 1;  // elements per item
  int io = 0;                // index origin of ⍳ results
  double ct = 0;             // tolerance in force (0: exact)
  Dec128 dct{};              // decimal tolerance under ⎕FR 1287
  bool decimal = false;      // ⎕FR 1287: floats compare as decimals
  Compare compare = Compare::GENERIC;
  int strategy = STRATEGY_NONE;  // what answered
  // 0 the strategy's table, 1 the positions of the kept keys (∪ ∩ ~ unique).
  LocalRoots work{2};
  uint32_t kept = 0;
  // The current function is a prepared search of this table side (the outer
  // product ∘.⍳ and its kin): the table a strategy builds is kept in it, and
  // one kept by an earlier call is used again.
  bool prepared = false;
};

// Prepared searches: a function value (the current function while the
// primitive runs) of code 287 (⍳), 288 (∊), 289 (∪), 290 (∩) or 291 (~)
// whose word 3 holds the table side and word 5 the kept table (0 until one
// is stored); bits 8-15 of its type word say which kind of table that is.
constexpr uint32_t PREPARED_INDEX = 287, PREPARED_MEMBER = 288, PREPARED_UNION = 289, PREPARED_INTERSECT = 290,
                   PREPARED_WITHOUT = 291;
// Sets c.prepared when the current function is a prepared search of c.op
// whose table side is the array in c.table's slot.
void prepared_check(SearchContext& c, uint32_t code);

// A strategy that cannot finish throws this; the driver goes on with the
// next one. Nothing of the abandoned work remains.
struct SearchAbandon {};
[[noreturn]] inline void search_abort() { throw SearchAbandon{}; }
// Runs a strategy's work with c's work slot: the slot is emptied whatever
// happens (and the result slot too when the work is abandoned, if asked);
// the strategy is noted when the work finishes. False when abandoned.
template <class Work>
bool search_run_strategy(SearchContext& c, int strategy, Work work, bool drop_result = false) {
  try {
    work();
  } catch (const SearchAbandon&) {
    slot_release(c.work.slot(0));
    if (drop_result) slot_release(sys_slot(SLOT_RESULT));
    return false;
  }
  slot_release(c.work.slot(0));
  c.strategy = strategy;
  return true;
}

// Fills the tolerance and the comparison class from ⎕CT, ⎕DCT, ⎕FR and the
// two element types (table_type is the key type itself for unique).
void search_setup(SearchContext& c);
// Notes the strategy that answered (search_last_strategy).
void set_last_strategy(int strategy);
// Runs the cascade of strategies. ∊ and ⍳ write the result pocket already in
// the result slot; ∪ ∩ ~ and unique leave the positions of the keys they keep
// in work slot 1 (c.kept of them).
void hashed_search(SearchContext& c);

// Generic items (nested, mixed and other types): equality as ≡ sees it and
// a hash consistent with it. hash_item sets *tolerant when the item holds a
// value that only tolerant comparison can place (the hash cannot be trusted).
bool items_equal(const SearchContext& c, const SearchSide& a, uint64_t i, const SearchSide& b,
                 uint64_t j);
uint64_t hash_item(const SearchContext& c, const SearchSide& s, uint64_t i, bool* tolerant);

// Element i of a simple real side as a decimal.
Dec128 decimal_item(const SearchSide& s, uint64_t i);

// Decimal comparison (⎕FR 1287, or a decimal side) of simple real sides:
// the table side graded once, every key found by a binary search. False
// when the sides are not of that kind.
bool sorted_search(SearchContext& c);

// A fresh int32 table of n words in work slot 0, its first `set` words
// (all of them by default) filled with `fill` (0 or -1).
Ref work_table(SearchContext& c, uint32_t n, int32_t fill, uint32_t set = UINT32_MAX);

}  // namespace tv
