/*
 * Composes typed lines whose backspaces strike one character over another. compose_line walks the
 * text once, tracking the cursor, and asks overstrike_pair what an occupied column should show.
 * That function settles equal and blank characters itself, then searches a table sorted at compile
 * time, trying both orders.
 */
#include "text/overstrike.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/strings.h"

namespace tv {

namespace {

struct Pair {
  uint32_t first, second, result;
};

constexpr Pair kPairs[] = {
    {0x27, 0x2E, 0x21},     {0x27, 0x2395, 0x235E}, {0x3A, 0x2395, 0x2360}, {0x2395, 0x3D, 0x2338},
    {0x2218, 0xA8, 0x2364}, {0x5F, 0x2206, 0x2359}, {0x5F, 0x3D, 0x2261},   {0x5F, 0x2260, 0x2262},
    {0x5F, 0x220A, 0x2377}, {0x30, 0x7E, 0x236C},   {0x4C, 0x2D, 0xA3},     {0x53, 0x7C, 0x24},
    {0x2206, 0x7C, 0x234B}, {0xA8, 0x7E, 0x2368},   {0xA8, 0x2A, 0x2363},   {0x5B, 0x2218, 0x7B},
    {0x5B, 0x5D, 0x2337},   {0x2F, 0x2D, 0x233F},   {0x5C, 0x2D, 0x2340},   {0x5C, 0x25CB, 0x2349},
    {0x3C, 0x3E, 0x22C4},   {0x2228, 0x2227, 0x22C4}, {0x2228, 0x7E, 0x2371}, {0x2227, 0x7E, 0x2372},
    {0x2D, 0x25CB, 0x2296}, {0x2D, 0x7C, 0x26B},    {0x2D, 0x2C, 0x236A},   {0x2D, 0x28, 0x22A2},
    {0x2D, 0x29, 0x22A3},   {0x2D, 0x45, 0x20AC},   {0xF7, 0x2395, 0x2339}, {0x7E, 0x2207, 0x236B},
    {0x25CB, 0x2A, 0x235F}, {0x25CB, 0x7C, 0x233D}, {0x2207, 0x7C, 0x2352}, {0x2218, 0x2229, 0x235D},
    {0x2218, 0x22A5, 0x234E}, {0x2218, 0x22A4, 0x2355}, {0x2218, 0x5D, 0x7D}, {0x2282, 0x7C, 0xA2},
    {0x22A5, 0x22A4, 0x2336}, {0x2338, 0x22A4, 0x2336},
};

struct Keyed {
  uint64_t key;
  uint32_t result;
};

// The 42 pairs and the 26 underlined capitals, sorted by (first, second).
struct Table {
  // The size must match the pairs plus 26: one row too many fails to compile, one too few leaves a
  // zero row.
  std::array<Keyed, 68> rows;
  constexpr Table() : rows{} {
    size_t k = 0;
    for (const Pair& p : kPairs) rows[k++] = {static_cast<uint64_t>(p.first) << 32 | p.second, p.result};
    // Underscore with C (c = 2) gives 0x24B8.
    for (uint32_t c = 0; c < 26; ++c) rows[k++] = {0x5Full << 32 | ('A' + c), 0x24B6 + c};
    std::sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  }
};
constexpr Table kTable;

uint32_t overstrike_of(uint32_t a, uint32_t b) {
  uint64_t key = static_cast<uint64_t>(a) << 32 | b;
  auto it = std::lower_bound(kTable.rows.begin(), kTable.rows.end(), key,
                             [](const Keyed& r, uint64_t k) { return r.key < k; });
  return it != kTable.rows.end() && it->key == key ? it->result : 0;
}

}  // namespace

uint32_t overstrike_pair(uint32_t a, uint32_t b) {
  if (a == b) return a;
  if (a == ' ') return b;
  if (b == ' ') return a;
  uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  uint32_t r = overstrike_of(lo, hi);
  // Rows keep their pair in either order, so both are tried: A (0x41) sorts below underscore
  // (0x5F), and only this second lookup finds it.
  return r ? r : overstrike_of(hi, lo);
}

size_t compose_line(uint32_t* dst, const void* text, int code, size_t cap, size_t* read) {
  // back is the cursor's distance left of the line's end; 0 means appending.
  size_t len = 0, back = 0, i = 0;
  uint32_t type = code == 0 ? 7 : static_cast<uint32_t>(code);
  auto store = [&](size_t col, uint32_t c) {
    if (dst && col < cap) dst[col] = c;
  };
  // Unstored columns read as blank, which never changes the length.
  auto at_col = [&](size_t col) -> uint32_t { return dst && col < cap ? dst[col] : ' '; };
  for (;; ++i) {
    uint32_t c = char_at(text, type, i);
    if (!c) break;
    if (c == 8) {
      if (back < len) ++back;
      continue;
    }
    if (c == 9) {
      // Next multiple of 8 past the cursor: with len 12 and back 9 the cursor is at 3, stop is 8
      // and back becomes 4, erasing nothing.
      size_t stop = ((len - back) + 8) & ~size_t(7);
      if (stop > len) {
        back = 0;
        while (len < stop) store(len++, ' ');
      } else {
        back = len - stop;
      }
      continue;
    }
    if (c == 10 || c == 13) c = 13;
    else if (c < 0x20) c = 0x2337;
    if (!back) {
      store(len++, c);
      continue;
    }
    size_t col = len - back;
    uint32_t o = at_col(col);
    uint32_t r = overstrike_pair(o, c);
    // Without a symbol the later character replaces the earlier one.
    store(col, r ? r : c);
    --back;
  }
  if (read) *read = i;
  return len;
}

}  // namespace tv
