// Keyed reductions along the first axis: every group of major cells folded
// by + ⌈ ⌊ (integer and float64 data) or ∨ ∧ = ≠ + (Boolean data) in one
// pass over ⍵, through the map of the keys to their groups.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "fndef/token.h"
#include "ops/key.h"
#include "ops/key_map.h"
#include "ws/pockutil.h"

namespace tv {

namespace {


// z[group of i] ⊕= x[i], cell by cell (n elements each).
template <class In, class Out, class Op, class Ord>
void fold(const In* x, Out* z, uint64_t m, uint64_t n, Ord ord, Op op) {
  // With one element per cell the ordinal indexes z directly and the inner loop is spared. In both
  // forms z must already hold the start values, since the first cell of a group is combined with
  // them like any other.
  if (n == 1) {
    for (uint64_t i = 0; i < m; ++i) {
      Out& r = z[ord(i)];
      r = op(r, x[i]);
    }
    return;
  }
  for (uint64_t i = 0; i < m; ++i) {
    // The ordinal is an int32, so it is widened before the product: group 70000 with 40000
    // elements per cell would overflow 32 bits.
    Out* zc = z + static_cast<uint64_t>(ord(i)) * n;
    const In* xc = x + i * n;
    for (uint64_t j = 0; j < n; ++j) zc[j] = op(zc[j], xc[j]);
  }
}

// The result: the shape of ⍵ with g major cells, every element `start`.
template <class Out>
Ref result_alloc(uint32_t type, uint64_t g, uint64_t n, Out start) {
  // Needs ⍵ of rank 1 or more, as the first axis is replaced by g. Here n counts Out elements to
  // fill per cell, not always items: Boolean callers pass bytes, or 0 to fill nothing.
  Ref v = slotp(SLOT_RIGHT);
  uint32_t shape[15];
  const uint32_t rank = pocket_rank(v);
  std::memcpy(shape, pocket_shape(v), 4 * rank);
  shape[0] = static_cast<uint32_t>(g);
  Ref z = array_alloc(type, rank, shape);
  slot_set(sys_slot(SLOT_RESULT), z);
  Out* d = pocket_data_as<Out>(z);
  for (uint64_t i = 0; i < g * n; ++i) d[i] = start;
  return z;
}

// The data pointers are taken after the allocation, which may move pockets, and the walk itself
// allocates nothing.
template <class In, class Out, class Op>
void numeric(const KeyMap& km, uint32_t type, uint64_t m, uint64_t n, Out start, Op op) {
  Ref z = result_alloc<Out>(type, km.groups, n, start);
  const In* x = pocket_data_as<In>(slotp(SLOT_RIGHT));
  Out* d = pocket_data_as<Out>(z);
  key_map_walk(km, [&](auto ord) { fold(x, d, m, n, ord, op); });
}

// Totals accumulate in float64 whatever the type of ⍵, so int8 items 100 and 100 give 200 without
// wrapping. A total that is not finite signals DOMAIN ERROR before the squeeze.
template <class In>
void sum(const KeyMap& km, uint64_t m, uint64_t n) {
  numeric<In, double>(km, ET_FLOAT64, m, n, 0.0, [](double a, In b) { return a + static_cast<double>(b); });
  Ref z = slotp(SLOT_RESULT);
  const double* d = pocket_data_as<double>(z);
  for (uint64_t i = 0; i < km.groups * n; ++i)
    if (!std::isfinite(d[i])) TV_SIGNAL(EN_DOMAIN, 0, "key_template", 57);
  pocket_squeeze(z);
}

// Each accumulator starts at the far end of the type's range, so the first cell replaces it: int8
// items ¯5 and 3 under ⌈ go ¯128, ¯5, 3. lowest() is needed because min() of a double is positive.
// Integer results keep the type of ⍵.
template <class In>
void maxmin(const KeyMap& km, uint32_t type, uint64_t m, uint64_t n, bool max) {
  if (max)
    numeric<In, In>(km, type, m, n, std::numeric_limits<In>::lowest(), [](In a, In b) { return b < a ? a : b; });
  else
    numeric<In, In>(km, type, m, n, std::numeric_limits<In>::max(), [](In a, In b) { return b > a ? a : b; });
  if (type == ET_FLOAT64) pocket_squeeze(slotp(SLOT_RESULT));
}

// Works on eight items at once or on a single bit. Equality sets the high bits too (1 and 1 give
// 0xFF), so single-bit callers mask the result with 1.
uint8_t bool_op(uint32_t f, uint8_t a, uint8_t b) {
  switch (f) {
    case TK_OR: return a | b;
    case TK_AND: return a & b;
    case TK_EQUAL: return static_cast<uint8_t>(~(a ^ b));
    default: return a ^ b;
  }
}

// Boolean data: n = 1 folds bits into a byte per group, packed at the end;
// n a multiple of 8 folds the cells' bytes.
template <uint32_t F>
void boolean_fold(const KeyMap& km, uint64_t m, uint64_t n) {
  // The identity of F in every bit: ones for ∧ and =, zeros for ∨ and ≠.
  const uint8_t start = F == TK_AND || F == TK_EQUAL ? 0xFF : 0;
  const uint64_t g = km.groups;
  if (n == 1) {
    std::vector<uint8_t> acc(g, start & 1);
    const uint8_t* x = pocket_data_as<uint8_t>(slotp(SLOT_RIGHT));
    key_map_walk(km, [&](auto ord) {
      for (uint64_t i = 0; i < m; ++i) {
        uint8_t& r = acc[ord(i)];
        // Items are packed from the high bit down: item 10 is bit 5 of byte 1.
        r = bool_op(F, r, x[i >> 3] >> (7 - (i & 7)) & 1) & 1;
      }
    });
    // A cell size of 0 skips the fill, which would write g whole bytes into a vector of g bits.
    // The packed bytes are cleared below instead, 2 of them for 10 groups.
    Ref z = result_alloc<uint8_t>(ET_BOOLEAN, g, 0, 0);
    uint8_t* d = pocket_data_as<uint8_t>(z);
    std::memset(d, 0, (g + 7) / 8);
    for (uint64_t i = 0; i < g; ++i)
      if (acc[i]) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    return;
  }
  // Cells of whole bytes start on byte boundaries, so with n = 16 cell 3 starts at byte 6.
  const uint64_t b = n / 8;
  Ref z = result_alloc<uint8_t>(ET_BOOLEAN, g, b, start);
  const uint8_t* x = pocket_data_as<uint8_t>(slotp(SLOT_RIGHT));
  uint8_t* d = pocket_data_as<uint8_t>(z);
  key_map_walk(km, [&](auto ord) { fold(x, d, m, b, ord, [](uint8_t a, uint8_t c) { return bool_op(F, a, c); }); });
}

// Counts the ones bit by bit into int32; fewer than 2^31 key cells keep each count in range.
void boolean_sum(const KeyMap& km, uint64_t m, uint64_t n) {
  Ref z = result_alloc<int32_t>(ET_INT32, km.groups, n, 0);
  const uint8_t* x = pocket_data_as<uint8_t>(slotp(SLOT_RIGHT));
  int32_t* d = pocket_data_as<int32_t>(z);
  key_map_walk(km, [&](auto ord) {
    for (uint64_t i = 0; i < m; ++i) {
      int32_t* zc = d + static_cast<uint64_t>(ord(i)) * n;
      const uint64_t base = i * n;
      for (uint64_t j = 0; j < n; ++j) zc[j] += x[(base + j) >> 3] >> (7 - ((base + j) & 7)) & 1;
    }
  });
}

}  // namespace

int key_reduce_kernels(uint32_t f) {
  Ref v = slotp(SLOT_RIGHT);
  const uint32_t t = pocket_etype(v);
  const uint64_t m = W(v, 3);
  // Elements per major cell; ⍵ must have at least one major cell, as m divides.
  const uint64_t n = pocket_count(v) / m;
  const bool numeric_type = t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_FLOAT64;
  if (numeric_type) {
    if (f != TK_PLUS && f != TK_UPSTILE && f != TK_DOWNSTILE) return 0;
  } else if (t == ET_BOOLEAN) {
    if (f != TK_PLUS && f != TK_OR && f != TK_AND && f != TK_EQUAL && f != TK_NOT_EQUAL) return 0;
    // Other cell sizes would share bytes with their neighbours, which the bytewise fold cannot
    // separate.
    if (n != 1 && n % 8) return 0;
  } else {
    return 0;
  }
  KeyMap km;
  // Built only once the types are accepted, so a return of 0 leaves the slots as they were.
  key_map_build(km);
  const bool max = f == TK_UPSTILE;
  switch (t) {
    case ET_INT8: f == TK_PLUS ? sum<int8_t>(km, m, n) : maxmin<int8_t>(km, t, m, n, max); break;
    case ET_INT16: f == TK_PLUS ? sum<int16_t>(km, m, n) : maxmin<int16_t>(km, t, m, n, max); break;
    case ET_INT32: f == TK_PLUS ? sum<int32_t>(km, m, n) : maxmin<int32_t>(km, t, m, n, max); break;
    case ET_FLOAT64: f == TK_PLUS ? sum<double>(km, m, n) : maxmin<double>(km, t, m, n, max); break;
    // Only Boolean data reaches this case.
    default:
      switch (f) {
        case TK_PLUS: boolean_sum(km, m, n); break;
        case TK_OR: boolean_fold<TK_OR>(km, m, n); break;
        case TK_AND: boolean_fold<TK_AND>(km, m, n); break;
        case TK_EQUAL: boolean_fold<TK_EQUAL>(km, m, n); break;
        default: boolean_fold<TK_NOT_EQUAL>(km, m, n); break;
      }
  }
  return 1;
}

}  // namespace tv
