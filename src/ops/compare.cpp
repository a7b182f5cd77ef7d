// One-pass comparisons of two vectors (or a vector and a scalar) without the
// Boolean intermediate: the first index where X cmp Y gives b, and the
// count, any or all of X cmp Y. They serve the special trains (⍳∘b cmp),
// (b ⍳⍨ cmp), (f/ cmp), (b ∊ cmp), and the inner product f.cmp of vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cstring>

#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/fnvalue.h"
#include "ops/product.h"
#include "ops/reduce.h"
#include "struct/structutil.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

// The six comparison codes run without a gap from 19 to 24, and is_cmp tests only that range. No
// code here is 0 or 1, so count_compare can use those two values of op for the ∊ forms.
constexpr uint32_t TOK_PLUS = 2, TOK_OR = 15, TOK_AND = 16, TOK_LT = 19, TOK_LE = 20, TOK_EQ = 21, TOK_GE = 22,
                   TOK_GT = 23, TOK_NE = 24, TOK_IOTA = 35, TOK_EPSILON = 44, TOK_SLASH = 64, TOK_SLASH_FIRST = 65;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// Index of the first position where the items differ, n when there is none. A count of 1 means the
// single item stands for all n positions. Only bits are compared, so T need only have the width of
// the items.
template <class T>
uint64_t first_diff(uint64_t n, uint64_t nx, uint64_t ny, const T* x, const T* y) {
  constexpr uint64_t per = 8 / sizeof(T);
  uint64_t i = 0;
  if (n == 0) return 0;
  // One comparison settles all n positions, so the answer is either the first or none.
  if (nx == 1 && ny == 1) return x[0] != y[0] ? 0 : n;
  if (nx == 1 || ny == 1) {
    // The single item as a pattern of copies against eight bytes a step.
    const T v = nx == 1 ? x[0] : y[0];
    const T* a = nx == 1 ? y : x;
    uint64_t pat = 0;
    // Copying the item's bytes, rather than shifting its value, gives the pattern the same byte
    // order as the words loaded below.
    for (uint64_t k = 0; k < per; ++k) std::memcpy(reinterpret_cast<char*>(&pat) + k * sizeof(T), &v, sizeof(T));
    for (; i + per <= n; i += per) {
      uint64_t w;
      std::memcpy(&w, a + i, 8);
      // Only the word is known to differ here, and i stays at its start for the item loop to
      // finish. With bytes that first differ at index 13, this stops at i = 8 and the next loop
      // walks from 8 to 13.
      if (w != pat) break;
    }
    for (; i < n; ++i)
      if (a[i] != v) return i;
    return n;
  }
  // Whole steps only: the last, partial one goes item by item.
  for (; i + per <= n; i += per) {
    uint64_t u, w;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&w, y + i, 8);
    if (u != w) break;
  }
  for (; i < n; ++i)
    if (x[i] != y[i]) return i;
  return n;
}

// Comparison codes 19 to 24 on numbers; with ct (float64 present, ⎕CT not
// 0) equality is tolerant.
inline bool compare(uint32_t cmp, double x, double y, double ct) {
  // Equality is settled first so that every code agrees with it: for x a little below y but
  // tolerantly equal, < gives 0 while ≤, = and ≥ give 1.
  const bool e = x == y || (ct != 0 && tolerant_eq(x, y, ct));
  switch (cmp) {
    case TOK_LT: return x < y && !e;
    case TOK_LE: return x <= y || e;
    case TOK_EQ: return e;
    case TOK_GE: return x >= y || e;
    case TOK_GT: return x > y && !e;
    default: return !e;
  }
}

// Cmp is a template argument, so the choice of comparison is made at compile time and not once per
// element. int64_t holds every value of the integer and character types used here, so different
// widths compare by value.
template <class A, class B, uint32_t Cmp>
inline bool cmp_exact(A a, B b) {
  const int64_t x = a, y = b;
  if constexpr (Cmp == TOK_LT) return x < y;
  else if constexpr (Cmp == TOK_LE) return x <= y;
  else if constexpr (Cmp == TOK_EQ) return x == y;
  else if constexpr (Cmp == TOK_GE) return x >= y;
  else if constexpr (Cmp == TOK_GT) return x > y;
  else return x != y;
}

// What the loops compute: the count of positions where X cmp Y holds, or
// the first position where it equals `want` (n when none).
enum class Scan { Count, First };

// xa and ya say whether a side is indexed; a side whose flag is false supplies item 0 throughout.
// `want` matters only to Scan::First. For n = 0 both scans return 0, which for First also means
// none found.
template <class A, class B, uint32_t Cmp>
uint64_t exact_loop(Scan s, bool want, uint64_t n, const A* x, bool xa, const B* y, bool ya) {
  if (s == Scan::Count) {
    uint64_t c = 0;
    if (xa && ya) for (uint64_t i = 0; i < n; ++i) c += cmp_exact<A, B, Cmp>(x[i], y[i]);
    else if (xa) for (uint64_t i = 0; i < n; ++i) c += cmp_exact<A, B, Cmp>(x[i], y[0]);
    else for (uint64_t i = 0; i < n; ++i) c += cmp_exact<A, B, Cmp>(x[0], y[ya ? i : 0]);
    return c;
  }
  for (uint64_t i = 0; i < n; ++i)
    if (cmp_exact<A, B, Cmp>(x[xa ? i : 0], y[ya ? i : 0]) == want) return i;
  return n;
}

// Turns the run-time code into a template argument. Anything not listed runs as ≠, so cmp must
// have passed is_cmp before it gets here.
template <class A, class B>
uint64_t exact_by(uint32_t cmp, Scan s, bool want, uint64_t n, const void* x, bool xa, const void* y, bool ya) {
  const A* a = static_cast<const A*>(x);
  const B* b = static_cast<const B*>(y);
  switch (cmp) {
    case TOK_LT: return exact_loop<A, B, TOK_LT>(s, want, n, a, xa, b, ya);
    case TOK_LE: return exact_loop<A, B, TOK_LE>(s, want, n, a, xa, b, ya);
    case TOK_EQ: return exact_loop<A, B, TOK_EQ>(s, want, n, a, xa, b, ya);
    case TOK_GE: return exact_loop<A, B, TOK_GE>(s, want, n, a, xa, b, ya);
    case TOK_GT: return exact_loop<A, B, TOK_GT>(s, want, n, a, xa, b, ya);
    default: return exact_loop<A, B, TOK_NE>(s, want, n, a, xa, b, ya);
  }
}

// The default reads 16-bit characters. Callers admit only the three integer types and the two
// character types, and another type would be read at the wrong width.
template <class A>
uint64_t exact_right(uint32_t rt, uint32_t cmp, Scan s, bool want, uint64_t n, const void* x, bool xa, const void* y,
                     bool ya) {
  switch (rt) {
    case ET_INT8: return exact_by<A, int8_t>(cmp, s, want, n, x, xa, y, ya);
    case ET_INT16: return exact_by<A, int16_t>(cmp, s, want, n, x, xa, y, ya);
    case ET_INT32: return exact_by<A, int32_t>(cmp, s, want, n, x, xa, y, ya);
    case ET_WCHAR8: return exact_by<A, uint8_t>(cmp, s, want, n, x, xa, y, ya);
    default: return exact_by<A, uint16_t>(cmp, s, want, n, x, xa, y, ya);
  }
}

uint64_t exact_scan(uint32_t lt, uint32_t rt, uint32_t cmp, Scan s, bool want, uint64_t n, const void* x, bool xa,
                    const void* y, bool ya) {
  // Same-width searches for the first inequality go eight bytes a step.
  const bool diff = s == Scan::First && ((cmp == TOK_NE && want) || (cmp == TOK_EQ && !want));
  const uint64_t nx = xa ? n : 1, ny = ya ? n : 1;
  // Equal bits mean equal values only when both sides have the same width and are both characters
  // or both numbers: an int8 of ¯1 and a character of code 255 share the same byte.
  if (diff && et_bytes(lt) == et_bytes(rt) && (kElementTypes[lt].flags & ETF_CHAR) == (kElementTypes[rt].flags & ETF_CHAR)) {
    switch (et_bytes(lt)) {
      case 1: return first_diff_bytes(n, nx, ny, x, y);
      case 2: return first_diff_halves(n, nx, ny, x, y);
      default: return first_diff_words(n, nx, ny, x, y);
    }
  }
  switch (lt) {
    case ET_INT8: return exact_right<int8_t>(rt, cmp, s, want, n, x, xa, y, ya);
    case ET_INT16: return exact_right<int16_t>(rt, cmp, s, want, n, x, xa, y, ya);
    case ET_INT32: return exact_right<int32_t>(rt, cmp, s, want, n, x, xa, y, ya);
    case ET_WCHAR8: return exact_right<uint8_t>(rt, cmp, s, want, n, x, xa, y, ya);
    default: return exact_right<uint16_t>(rt, cmp, s, want, n, x, xa, y, ya);
  }
}

double number_at(uint32_t t, const void* d, uint64_t i) {
  switch (t) {
    case ET_INT8: return static_cast<const int8_t*>(d)[i];
    case ET_INT16: return static_cast<const int16_t*>(d)[i];
    case ET_INT32: return static_cast<const int32_t*>(d)[i];
    default: return static_cast<const double*>(d)[i];
  }
}

// Booleans are left out: they are packed eight to a byte, and the typed loops index whole items.
bool small_int(uint32_t t) { return t == ET_INT8 || t == ET_INT16 || t == ET_INT32; }
bool narrow_char(uint32_t t) { return t == ET_WCHAR8 || t == ET_WCHAR16; }
bool is_cmp(uint32_t c) { return c >= TOK_LT && c <= TOK_NE; }
// A word of a train may be a plain token code, so it must be known to be a pocket before its kind
// is read.
bool is_fn(uint32_t v) { return is_pocket_ref(v) && pocket_kind(v) == KIND_FUNCTION; }

// Counts m and k of the two sides (1 for a scalar) and the common length;
// LENGTH ERROR when neither is 1 and they differ.
uint64_t common_length(uint64_t m, uint64_t k, uint32_t line) {
  // Counts decide, not ranks, so a one-item vector extends like a scalar. One item against an
  // empty vector gives length 0, and 3 against 4 signals.
  if (m == 1) return k;
  if (k != 1 && k != m) TV_SIGNAL(EN_LENGTH, 0, "op", line);
  return m;
}

bool vector_or_scalar(Ref p) { return is_array(p) && pocket_rank(p) <= 1; }

// The result handed back by a special train.
void train_done(Ref value) {
  // Called only when the case is fully handled. A train function that returns 0 has left both
  // arguments and the frame in place for its caller.
  slot_set(SZ, value);
  slot_release(SL);
  slot_release(SR);
  frame_pop();
}

}  // namespace

uint64_t first_diff_bytes(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff(n, nx, ny, static_cast<const uint8_t*>(x), static_cast<const uint8_t*>(y));
}
uint64_t first_diff_halves(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff(n, nx, ny, static_cast<const uint16_t*>(x), static_cast<const uint16_t*>(y));
}
uint64_t first_diff_words(uint64_t n, uint64_t nx, uint64_t ny, const void* x, const void* y) {
  return first_diff(n, nx, ny, static_cast<const uint32_t*>(x), static_cast<const uint32_t*>(y));
}

// Returns 1 with the answer in the result slot, or 0 when the case is declined. Lengths are
// checked before types and before cmp, so a mismatch signals even for types that would be
// declined.
int count_compare(uint32_t op, uint32_t cmp) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (!l || !vector_or_scalar(l) || !vector_or_scalar(r)) return 0;
  const uint64_t m = pocket_count(l), k = pocket_count(r);
  const uint64_t n = common_length(m, k, 6835);
  bool negate = false;
  // 1 ∊ is "any", and 0 ∊ is "not all". For 1 2 3 = 1 2 4 the first failure is at 2, not at n = 3,
  // so "all" is 0 and the negated answer is 1.
  if (op == 1) op = TOK_OR;
  else if (op == 0) op = TOK_AND, negate = true;
  const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
  if (pocket_kind(l) != KIND_SIMPLE || pocket_kind(r) != KIND_SIMPLE || !is_cmp(cmp)) return 0;
  const bool ints = small_int(lt) && small_int(rt);
  if (!ints && !(narrow_char(lt) && narrow_char(rt) && (cmp == TOK_EQ || cmp == TOK_NE))) return 0;
  const void* x = at<void>(pocket_data(l));
  const void* y = at<void>(pocket_data(r));
  const bool xa = m != 1, ya = k != 1;
  uint64_t v;
  // Any and all stop at the first deciding position. With n = 0 the count is 0, any is 0 and all
  // is 1, the identity elements of the three reductions.
  if (op == TOK_PLUS) v = exact_scan(lt, rt, cmp, Scan::Count, true, n, x, xa, y, ya);
  else if (op == TOK_OR) v = exact_scan(lt, rt, cmp, Scan::First, true, n, x, xa, y, ya) < n;
  else v = exact_scan(lt, rt, cmp, Scan::First, false, n, x, xa, y, ya) == n;
  if (negate) v = !v;
  slot_set(SZ, scalar_uint(static_cast<uint32_t>(v)));
  return 1;
}

// Form 2 is (⍳∘b cmp), with b inside the derived function; otherwise it is (b ⍳⍨ cmp), with b as
// the train's own first item.
int train_first_index(int form) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (!l || !vector_or_scalar(l) || !vector_or_scalar(r)) return 0;
  const Ref train = W(si_top(), 5);
  uint32_t b_item, cmp;
  if (form == 2) {
    const uint32_t g = W(train, 3);
    if (!is_fn(g) || W(g, 3) != TOK_IOTA || W(g, 4) != FC_COMPOSE) return 0;
    b_item = W(g, 5);
    cmp = W(train, 4);
  } else {
    const uint32_t g = W(train, 4);
    if (!is_fn(g) || W(g, 3) != TOK_IOTA || W(g, 4) != FC_COMMUTE) return 0;
    b_item = W(train, 3);
    cmp = W(train, 5);
  }
  // b is recognised by identity with the shared pockets, not by value, so a 1 held in any other
  // pocket is declined.
  if (b_item != shared_one() && b_item != shared_zero()) return 0;
  if (!is_cmp(cmp)) return 0;
  const bool b = b_item == shared_one();
  // Two scalars compare to a scalar, which ⍳ does not accept on its left.
  if (pocket_rank(l) == 0 && pocket_rank(r) == 0) TV_SIGNAL(EN_RANK, 0, "op", 6658);
  const uint64_t m = pocket_count(l), k = pocket_count(r);
  const uint64_t n = common_length(m, k, 6659);
  if (pocket_kind(l) != KIND_SIMPLE || pocket_kind(r) != KIND_SIMPLE) return 0;
  const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
  const bool numbers = (small_int(lt) || lt == ET_FLOAT64) && (small_int(rt) || rt == ET_FLOAT64);
  if (!numbers && !(narrow_char(lt) && narrow_char(rt) && (cmp == TOK_EQ || cmp == TOK_NE))) return 0;
  const void* x = at<void>(pocket_data(l));
  const void* y = at<void>(pocket_data(r));
  const bool xa = m != 1, ya = k != 1;
  uint64_t pos;
  if (lt == ET_FLOAT64 || rt == ET_FLOAT64) {
    const double ct = quad_ct();
    // n stands for not found and is kept if the loop ends without a match.
    pos = n;
    for (uint64_t i = 0; i < n; ++i)
      if (compare(cmp, number_at(lt, x, xa ? i : 0), number_at(rt, y, ya ? i : 0), ct) == b) {
        pos = i;
        break;
      }
  } else {
    pos = exact_scan(lt, rt, cmp, Scan::First, b, n, x, xa, y, ya);
  }
  // For 3 5 8 > 4 and b = 1 the position is 1, which gives 2 when ⎕IO is 1. Not found gives n +
  // ⎕IO, here 4.
  train_done(scalar_uint(static_cast<uint32_t>(pos + static_cast<uint64_t>(quad_io()))));
  return 1;
}

int train_count_cmp(int form) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (!l || !vector_or_scalar(l) || !vector_or_scalar(r)) return 0;
  const Ref train = W(si_top(), 5);
  uint32_t op, cmp;
  if (form == 2) {
    const uint32_t f = W(train, 3);
    // Both slashes are accepted because a vector has only one axis to reduce.
    if (!is_fn(f) || (W(f, 4) != TOK_SLASH && W(f, 4) != TOK_SLASH_FIRST)) return 0;
    op = W(f, 3);
    if (op != TOK_PLUS && op != TOK_OR && op != TOK_AND) return 0;
    cmp = W(train, 4);
  } else {
    if (W(train, 4) != TOK_EPSILON) return 0;
    const uint32_t b = W(train, 3);
    if (b != shared_one() && b != shared_zero()) return 0;
    op = b == shared_one() ? 1 : 0;
    cmp = W(train, 5);
  }
  // cmp is tested before the call because count_compare checks lengths first: a train with some
  // other function there must be declined, not given a LENGTH ERROR.
  if (!is_cmp(cmp) || !count_compare(op, cmp)) return 0;
  // The value is taken out first because train_done stores into this same slot.
  Ref v = slot_take(SZ);
  train_done(v);
  return 1;
}

}  // namespace tv
