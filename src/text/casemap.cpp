/*
 * Maps case by arithmetic for ASCII and by binary search in the included pair tables above it.
 */
#include "text/casemap.h"

namespace tv {

namespace {

struct CasePair {
  uint32_t from, to;
};
#include "text/casemap_tables.inc"

// The pairs must ascend by from, or the search passes over entries and returns c unchanged.
template <int N>
uint32_t lookup(const CasePair (&t)[N], uint32_t c) {
  int lo = 0, hi = N - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (t[mid].from < c) lo = mid + 1;
    else if (t[mid].from > c) hi = mid - 1;
    else return t[mid].to;
  }
  return c;
}

}  // namespace

uint32_t char_upper(uint32_t c) {
  if (c < 128) return c - 'a' < 26u ? c - 32 : c;
  return lookup(kUpperPairs, c);
}

uint32_t char_lower(uint32_t c) {
  if (c < 128) return c - 'A' < 26u ? c + 32 : c;
  return lookup(kLowerPairs, c);
}

}  // namespace tv
