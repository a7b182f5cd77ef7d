// Hashed search and the set functions: membership ∊, index of ⍳ (also on
// the major cells of a matrix or higher-rank left argument), union ∪,
// intersection ∩, without ~ and unique (monadic ∪). Handlers of the engine's
// tables: arguments in the left and right slots, the result left in the
// result slot.
#pragma once
#include <cstdint>
#include <vector>

namespace tv {

// The operation a search runs.
enum HashOp : int {
  HOP_MEMBER = 0,
  HOP_INDEX = 1,
  HOP_UNION = 2,
  HOP_INTERSECT = 3,
  HOP_WITHOUT = 4,
  HOP_UNIQUE = 5,
  HOP_ROWS = 6,
};

int prim_member_of();
int prim_index_of();
// F Y where F is X∘⍳ prepared by its first call (code 287): X⍳Y with the
// table kept in F.
int index_prepared();
int prim_union();
int prim_intersection();
int prim_without();
int prim_unique();
// Dyadic ?: ⍺ distinct integers drawn from ⍳⍵ (the random state loaded by
// the caller, rand_load).
int prim_deal();

// Which strategy answered the last search of this thread (for the tests
// and benchmarks that check a path is taken): the values of SearchStrategy.
int search_last_strategy();

// Registers the handlers in the engine's tables, and the search's I-beams.
void search_install();
void search_ibeams_install();
// The numbers of the search's I-beams, and a run of one of them on the
// argument slots as the I-beam operator runs it (false when the number is
// not one of them). For tests.
std::vector<int32_t> search_ibeam_numbers();
bool search_ibeam_run(int32_t number, bool dyadic);

}  // namespace tv
