/*
 * Adds, subtracts and multiplies int32 arrays with wrapping arithmetic and one overflow answer per
 * call, and compares int32 or double arrays into packed bits. The array arithmetic ORs an overflow
 * indicator into one word and tests it after the loop, so z is completely written even when the
 * answer is true. The comparisons choose a loop template by op, collect lanes as a mask with lane
 * 0 in the low bit, and reverse each mask byte through a table before storing it. Elements left
 * over after the full batches take a tail path that leaves unused bits of the last byte zero.
 */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/i32.h"

#include <emmintrin.h>


namespace tv {

namespace {
// Sign bit set when a+b (or a-b) overflowed.
inline uint32_t add_bad(uint32_t a, uint32_t b, uint32_t w) { return (a ^ w) & (b ^ w); }
// A difference overflows only when the operands' signs differ and the result's sign differs from
// a's. For a = -2147483648, b = 1, w is 0x7FFFFFFF: a^b is 0x80000001 and a^w is 0xFFFFFFFF, so
// the sign bit survives the AND.
inline uint32_t sub_bad(uint32_t a, uint32_t b, uint32_t w) { return (a ^ b) & (a ^ w); }
// The product in double precision is exact while it is below 2^53 and far
// outside the int32 range beyond, so its range test decides overflow; unlike
// a 64-bit product it vectorises.
inline uint32_t mul_bad(int32_t a, int32_t b) {
  // Unlike add_bad and sub_bad the answer is 0 or 1 rather than a sign bit: 65536 × 32768 =
  // 2147483648 is one above the limit and gives 1.
  double p = static_cast<double>(a) * static_cast<double>(b);
  return static_cast<uint32_t>(p < -2147483648.0) | static_cast<uint32_t>(p > 2147483647.0);
}
}  // namespace

// The sum is formed in uint32_t, where wrapping is defined; signed overflow would not be.
// __restrict promises that z overlaps neither input, which lets the loop vectorise without overlap
// checks.
bool add_i32_vv(uint32_t n, const int32_t* __restrict l, const int32_t* __restrict r,
                int32_t* __restrict z) {
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = static_cast<uint32_t>(l[i]), b = static_cast<uint32_t>(r[i]), w = a + b;
    z[i] = static_cast<int32_t>(w);
    bad |= add_bad(a, b, w);
  }
  // Only the top bit of bad means overflow. The lower bits are leftovers of the XORs and may be
  // set when every sum fitted, so bad != 0 would be wrong here.
  return (bad >> 31) != 0;
}

bool add_i32_sv(uint32_t n, int32_t v, const int32_t* __restrict r, int32_t* __restrict z) {
  uint32_t bad = 0;
  const uint32_t a = static_cast<uint32_t>(v);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = static_cast<uint32_t>(r[i]), w = a + b;
    z[i] = static_cast<int32_t>(w);
    bad |= add_bad(a, b, w);
  }
  return (bad >> 31) != 0;
}

// The builtin stores the wrapped result in w even when it reports overflow, matching the array
// loops.
bool add_i32_ss(int32_t a, int32_t b, int32_t* w) { return __builtin_add_overflow(a, b, w); }

bool sub_i32_vv(uint32_t n, const int32_t* __restrict l, const int32_t* __restrict r,
                int32_t* __restrict z) {
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = static_cast<uint32_t>(l[i]), b = static_cast<uint32_t>(r[i]), w = a - b;
    z[i] = static_cast<int32_t>(w);
    bad |= sub_bad(a, b, w);
  }
  return (bad >> 31) != 0;
}

// Subtraction does not commute, so a scalar on the right has its own loop, apart from sub_i32_sv
// with the scalar on the left.
bool sub_i32_vs(uint32_t n, const int32_t* __restrict l, int32_t v, int32_t* __restrict z) {
  uint32_t bad = 0;
  const uint32_t b = static_cast<uint32_t>(v);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = static_cast<uint32_t>(l[i]), w = a - b;
    z[i] = static_cast<int32_t>(w);
    bad |= sub_bad(a, b, w);
  }
  return (bad >> 31) != 0;
}

bool sub_i32_sv(uint32_t n, int32_t v, const int32_t* __restrict r, int32_t* __restrict z) {
  uint32_t bad = 0;
  const uint32_t a = static_cast<uint32_t>(v);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = static_cast<uint32_t>(r[i]), w = a - b;
    z[i] = static_cast<int32_t>(w);
    bad |= sub_bad(a, b, w);
  }
  return (bad >> 31) != 0;
}

bool sub_i32_ss(int32_t a, int32_t b, int32_t* w) { return __builtin_sub_overflow(a, b, w); }

bool mul_i32_vv(uint32_t n, const int32_t* __restrict l, const int32_t* __restrict r,
                int32_t* __restrict z) {
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The low 32 bits of a product are the same for signed and unsigned factors, so the unsigned
    // multiply gives the wrapped signed result.
    z[i] = static_cast<int32_t>(static_cast<uint32_t>(l[i]) * static_cast<uint32_t>(r[i]));
    bad |= mul_bad(l[i], r[i]);
  }
  // mul_bad reports in bit 0, so the whole word is tested; the shift by 31 used for sums would
  // lose it.
  return bad != 0;
}

bool mul_i32_sv(uint32_t n, int32_t v, const int32_t* __restrict r, int32_t* __restrict z) {
  uint32_t bad = 0;
  const uint32_t ua = static_cast<uint32_t>(v);
  for (uint32_t i = 0; i < n; ++i) {
    z[i] = static_cast<int32_t>(ua * static_cast<uint32_t>(r[i]));
    bad |= mul_bad(v, r[i]);
  }
  return bad != 0;
}

bool mul_i32_ss(int32_t a, int32_t b, int32_t* w) { return __builtin_mul_overflow(a, b, w); }

// ---- packed comparisons ------------------------------------------------

namespace {

// Bit-reversal of a byte: movemask numbers lanes from the low bit, Boolean
// data numbers elements from the high bit.
struct Rev8 {
  // t[i] is i with its bits in opposite order: 0x01 gives 0x80, and 0x06 gives 0x40 | 0x20 = 0x60.
  uint8_t t[256];
  constexpr Rev8() : t() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      t[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr Rev8 kRev8;

// Any op other than 0 or 1 means equality, as in the dispatching switches below.
inline bool cmp1(int op, int32_t a, int32_t b) {
  return op == 0 ? a <= b : op == 1 ? a >= b : a == b;
}

// 16 lanes: a mask of 16 bits (lane k in bit k) of the comparison.
template <int OP>
inline uint32_t cmp16(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i b0, __m128i b1,
                      __m128i b2, __m128i b3) {
  __m128i c0, c1, c2, c3;
  if constexpr (OP == 2) {
    c0 = _mm_cmpeq_epi32(a0, b0); c1 = _mm_cmpeq_epi32(a1, b1);
    c2 = _mm_cmpeq_epi32(a2, b2); c3 = _mm_cmpeq_epi32(a3, b3);
  } else if constexpr (OP == 0) {  // a<=b is not a>b
    c0 = _mm_cmpgt_epi32(a0, b0); c1 = _mm_cmpgt_epi32(a1, b1);
    c2 = _mm_cmpgt_epi32(a2, b2); c3 = _mm_cmpgt_epi32(a3, b3);
  } else {  // a>=b is not a<b
    c0 = _mm_cmplt_epi32(a0, b0); c1 = _mm_cmplt_epi32(a1, b1);
    c2 = _mm_cmplt_epi32(a2, b2); c3 = _mm_cmplt_epi32(a3, b3);
  }
  // Each lane is 0 or -1, which signed saturation keeps unchanged while narrowing from 32 to 16 to
  // 8 bits. Lane order is kept too, so byte k of p belongs to element k.
  __m128i p = _mm_packs_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
  uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(p));
  // The two ordered cases computed the opposite comparison and are inverted here. Masking to 16
  // bits keeps m >> 8 within the 256-entry table in cmp_loop.
  return OP == 2 ? m : ~m & 0xFFFF;
}

// la and ra say whether a side is an array; otherwise its first item is broadcast. Both first
// items are read before the loop, so each side needs one readable element even when n is 0. With n
// = 20 the vector loop fills bytes 0 and 1, and the tail puts elements 16 to 19 in the high half
// of byte 2.
template <int OP>
void cmp_loop(uint32_t n, const int32_t* l, bool la, const int32_t* r, bool ra, uint8_t* z) {
  uint32_t i = 0;
  const __m128i lb = _mm_set1_epi32(l[0]), rb = _mm_set1_epi32(r[0]);
  for (; i + 16 <= n; i += 16) {
    __m128i a0, a1, a2, a3, b0, b1, b2, b3;
    if (la) {
      const __m128i* p = reinterpret_cast<const __m128i*>(l + i);
      a0 = _mm_loadu_si128(p); a1 = _mm_loadu_si128(p + 1);
      a2 = _mm_loadu_si128(p + 2); a3 = _mm_loadu_si128(p + 3);
    } else {
      a0 = a1 = a2 = a3 = lb;
    }
    if (ra) {
      const __m128i* p = reinterpret_cast<const __m128i*>(r + i);
      b0 = _mm_loadu_si128(p); b1 = _mm_loadu_si128(p + 1);
      b2 = _mm_loadu_si128(p + 2); b3 = _mm_loadu_si128(p + 3);
    } else {
      b0 = b1 = b2 = b3 = rb;
    }
    uint32_t m = cmp16<OP>(a0, a1, a2, a3, b0, b1, b2, b3);
    z[i >> 3] = kRev8.t[m & 0xFF];
    z[(i >> 3) + 1] = kRev8.t[m >> 8];
  }
  // Tail: whole and partial bytes, bit by bit.
  for (; i < n; i += 8) {
    uint32_t byte = 0;
    for (uint32_t k = 0; k < 8 && i + k < n; ++k)
      byte |= static_cast<uint32_t>(cmp1(OP, la ? l[i + k] : l[0], ra ? r[i + k] : r[0])) << (7 - k);
    z[i >> 3] = static_cast<uint8_t>(byte);
  }
}

// Two lanes of the tolerant comparison as a 2-bit movemask.
template <int OP>
inline uint32_t cmpf2(__m128d x, __m128d y, __m128d ct, __m128d ctnz) {
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  // Clearing the sign bit gives the magnitudes. For operands of one sign, L - S is then |x - y|.
  __m128d ax = _mm_andnot_pd(sign, x), ay = _mm_andnot_pd(sign, y);
  __m128d L = _mm_max_pd(ax, ay), S = _mm_min_pd(ax, ay);
  __m128d t = _mm_mul_pd(ct, L);
  // Zero has neither strict sign, so it is never tolerantly equal to a nonzero value.
  __m128d same = _mm_or_pd(_mm_and_pd(_mm_cmpgt_pd(x, zero), _mm_cmpgt_pd(y, zero)),
                           _mm_and_pd(_mm_cmplt_pd(x, zero), _mm_cmplt_pd(y, zero)));
  __m128d close = _mm_cmple_pd(_mm_sub_pd(L, S), t);
  // Where ct × L underflowed to 0, the difference test is too strict, so the ratio test is used as
  // well. The division runs on both lanes, and tiny discards the lane that did not need it.
  __m128d tiny = _mm_and_pd(_mm_cmpeq_pd(t, zero), _mm_cmpneq_pd(L, zero));
  if (_mm_movemask_pd(tiny))
    close = _mm_or_pd(close, _mm_and_pd(tiny, _mm_cmple_pd(_mm_sub_pd(one, _mm_div_pd(S, L)), ct)));
  // Exact equality stands on its own: it covers two zeros and equal infinities, which the tolerant
  // part misses. For 100 and 101 with ct = 0.015, t is 1.515 and the difference 1, so they count
  // as equal, and 101 <= 100 holds as well.
  __m128d eq = _mm_or_pd(_mm_cmpeq_pd(x, y), _mm_and_pd(_mm_and_pd(same, close), ctnz));
  if constexpr (OP == 0) eq = _mm_or_pd(eq, _mm_cmple_pd(x, y));
  if constexpr (OP == 1) eq = _mm_or_pd(eq, _mm_cmpge_pd(x, y));
  return static_cast<uint32_t>(_mm_movemask_pd(eq));
}

template <int OP>
void cmpf_loop(uint32_t n, const double* l, bool la, const double* r, bool ra, double ctv, uint8_t* z) {
  const __m128d ct = _mm_set1_pd(ctv);
  // All ones or all zeros per lane: a ct of 0 switches the tolerant part off in cmpf2.
  const __m128d ctnz = _mm_castsi128_pd(_mm_set1_epi64x(ctv != 0 ? -1 : 0));
  const __m128d lb = _mm_set1_pd(l[0]), rb = _mm_set1_pd(r[0]);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint32_t m = 0;
    for (uint32_t k = 0; k < 8; k += 2) {
      __m128d x = la ? _mm_loadu_pd(l + i + k) : lb;
      __m128d y = ra ? _mm_loadu_pd(r + i + k) : rb;
      m |= cmpf2<OP>(x, y, ct, ctnz) << k;
    }
    z[i >> 3] = kRev8.t[m];
  }
  if (i < n) {
    // The leftovers are copied into zero-filled arrays, so the two-lane loads never read past the
    // ends of l or r.
    double xs[8] = {}, ys[8] = {};
    for (uint32_t k = 0; i + k < n; ++k) {
      xs[k] = la ? l[i + k] : l[0];
      ys[k] = ra ? r[i + k] : r[0];
    }
    uint32_t m = 0;
    for (uint32_t k = 0; k < 8; k += 2) m |= cmpf2<OP>(_mm_loadu_pd(xs + k), _mm_loadu_pd(ys + k), ct, ctnz) << k;
    // Padding lanes compare 0 with 0 and come out true for every op, so they must be cut off. With
    // n = 11, three elements remain and the mask is 7; if all three are true the stored byte is
    // 0xE0.
    m &= (1u << (n - i)) - 1;
    z[i >> 3] = kRev8.t[m];
  }
}

}  // namespace

void cmp_f64_bits(int op, uint32_t n, const double* l, bool la, const double* r, bool ra, double ct,
                  uint8_t* z) {
  switch (op) {
    case 0: cmpf_loop<0>(n, l, la, r, ra, ct, z); break;
    case 1: cmpf_loop<1>(n, l, la, r, ra, ct, z); break;
    default: cmpf_loop<2>(n, l, la, r, ra, ct, z); break;
  }
}

// op becomes a template argument here, once per call, so the loops carry no test of it per
// element.
void cmp_i32_bits(int op, uint32_t n, const int32_t* l, bool la, const int32_t* r, bool ra,
                  uint8_t* z) {
  switch (op) {
    case 0: cmp_loop<0>(n, l, la, r, ra, z); break;
    case 1: cmp_loop<1>(n, l, la, r, ra, z); break;
    default: cmp_loop<2>(n, l, la, r, ra, z); break;
  }
}

}  // namespace tv
