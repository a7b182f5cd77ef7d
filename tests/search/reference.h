// The plain reference of the set functions: every key compared with every
// item in turn by ≡ (match_arrays) under the tolerance in force. Shared by
// the differential test and the fuzz target.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "search/search.h"
#include "struct/structural.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::test {

// The items of an array, each a pocket of its own, in a nested vector (its
// first shape word is the item count, 0 included).
inline Ref boxed_items(Ref v) {
  LocalRoots r(2);
  r.hold(1, v);
  uint32_t n = pocket_count(v);
  r.set(0, pocket_alloc(ET_NESTED, 1, n ? n : 1));
  std::memset(at<uint32_t>(pocket_data(r.get(0))), 0, 4ull * (n ? n : 1));
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = array_item(r.get(1), i);
    W(pocket_data(r.get(0)), i) = it;
  }
  W(r.get(0), 3) = n;
  return r.take(0);
}

// What an operation must give on a (⍺; unused by unique) and b (⍵): the
// numbers of ∊ and ⍳ (⎕IO 1), or the items of the others as (0 for a, 1
// for b; position).
struct SearchExpect {
  std::vector<int64_t> numbers;
  std::vector<std::pair<int, uint32_t>> items;
};

inline SearchExpect search_reference(HashOp op, Ref a, Ref b) {
  LocalRoots r(2);
  if (op == HOP_UNIQUE) a = b;
  pocket_ref(a);
  pocket_ref(b);
  r.set(0, a);
  r.set(1, b);
  // Each allocation may move the others: box from the roots.
  r.set(0, boxed_items(r.get(0)));
  r.set(1, boxed_items(r.get(1)));
  uint32_t na = W(r.get(0), 3), nb = W(r.get(1), 3);
  auto eq = [&](uint32_t s, uint32_t i, uint32_t t, uint32_t j) {
    return match_arrays(W(pocket_data(r.get(s)), i), W(pocket_data(r.get(t)), j)) != 0;
  };
  auto found_in_b = [&](uint32_t i) {
    for (uint32_t j = 0; j < nb; ++j)
      if (eq(0, i, 1, j)) return true;
    return false;
  };
  SearchExpect e;
  switch (op) {
    case HOP_MEMBER:
      for (uint32_t i = 0; i < na; ++i) e.numbers.push_back(found_in_b(i));
      break;
    case HOP_INDEX:
      for (uint32_t j = 0; j < nb; ++j) {
        uint32_t i = 0;
        while (i < na && !eq(0, i, 1, j)) ++i;
        e.numbers.push_back(i + 1);
      }
      break;
    case HOP_UNION:
      for (uint32_t i = 0; i < na; ++i) e.items.push_back({0, i});
      for (uint32_t j = 0; j < nb; ++j) {
        bool f = false;
        for (uint32_t i = 0; i < na && !f; ++i) f = eq(0, i, 1, j);
        if (!f) e.items.push_back({1, j});
      }
      break;
    case HOP_INTERSECT:
    case HOP_WITHOUT:
      for (uint32_t i = 0; i < na; ++i)
        if (found_in_b(i) == (op == HOP_INTERSECT)) e.items.push_back({0, i});
      break;
    default:  // an item matching any earlier one, kept or not, is dropped
      for (uint32_t j = 0; j < nb; ++j) {
        bool f = false;
        for (uint32_t k = 0; k < j && !f; ++k) f = eq(1, k, 1, j);
        if (!f) e.items.push_back({1, j});
      }
  }
  return e;
}

// An empty string when the result z agrees with the expectation, else what
// differs.
inline std::string search_compare(HashOp op, Ref a, Ref b, const SearchExpect& e, Ref z) {
  LocalRoots r(3);
  pocket_ref(a ? a : b);
  r.set(0, a ? a : b);
  r.hold(1, b);
  r.hold(2, z);
  for (uint32_t k = 0; k < 3; ++k) r.set(k, boxed_items(r.get(k)));
  uint32_t nz = W(r.get(2), 3);
  if (op == HOP_MEMBER || op == HOP_INDEX) {
    if (nz != e.numbers.size()) return "count differs";
    for (uint32_t k = 0; k < nz; ++k) {
      Ref it = W(pocket_data(r.get(2)), k);
      int64_t v = pocket_etype(it) == ET_BOOLEAN ? pocket_data_as<uint8_t>(it)[0] >> 7
                  : pocket_etype(it) == ET_INT8  ? pocket_data_as<int8_t>(it)[0]
                  : pocket_etype(it) == ET_INT16 ? pocket_data_as<int16_t>(it)[0]
                                                 : pocket_data_as<int32_t>(it)[0];
      if (v != e.numbers[k]) return "item " + std::to_string(k) + " is " + std::to_string(v) + ", not " + std::to_string(e.numbers[k]);
    }
    return "";
  }
  if (nz != e.items.size()) return "count " + std::to_string(nz) + ", not " + std::to_string(e.items.size());
  for (uint32_t k = 0; k < nz; ++k) {
    auto [side, i] = e.items[k];
    if (!match_arrays(W(pocket_data(r.get(side)), i), W(pocket_data(r.get(2)), k))) return "item " + std::to_string(k) + " differs";
  }
  return "";
}

}  // namespace tv::test
