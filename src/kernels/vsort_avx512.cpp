// AVX-512 int32 sort: 16 lanes; a split step compresses the lanes on each
// side of the pivot to the front of a register and stores the wanted lanes
// under a mask.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-tree-loop-distribute-patterns")
#pragma GCC target("avx512f,avx512vl,popcnt")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,popcnt"))), apply_to = function)
#endif

namespace tv::vsort_avx512 {

namespace {

using T = int32_t;
using Idx = int32_t;
using V = __m512i;
constexpr int kLanes = 16;
constexpr T kMax = INT32_MAX;

// Sets the low k bits, so k = 3 gives 0b111. The shift is done in 32 bits, so even k = 16 would
// give a full mask.
inline __mmask16 first_lanes(unsigned k) { return static_cast<__mmask16>((1u << k) - 1); }
inline V load(const T* p) { return _mm512_loadu_si512(p); }
inline void store(T* p, V v) { _mm512_storeu_si512(p, v); }
// Masked-off lanes are not read, so a run may end right at the edge of its memory. They hold kMax
// and sort behind the real items; a real kMax equals the padding, so store_part still writes back
// the right values.
inline V load_part(const T* p, unsigned k) { return _mm512_mask_loadu_epi32(_mm512_set1_epi32(kMax), first_lanes(k), p); }
inline void store_part(T* p, V v, unsigned k) { _mm512_mask_storeu_epi32(p, first_lanes(k), v); }
inline V splat(T x) { return _mm512_set1_epi32(x); }
inline V vmin(V a, V b) { return _mm512_min_epi32(a, b); }
inline V vmax(V a, V b) { return _mm512_max_epi32(a, b); }
// The aligned load needs idx on a 64-byte boundary, hence the alignas(64) on the index tables in
// vsort_body.h.
inline V permute(V v, const int32_t* idx) { return _mm512_permutexvar_epi32(_mm512_load_si512(idx), v); }
template <unsigned M>
inline V exchange(V v, V p) {
  // The minimum fills every lane, then the lanes set in M are overwritten with the maximum.
  return _mm512_mask_max_epi32(_mm512_min_epi32(v, p), static_cast<__mmask16>(M), v, p);
}
inline unsigned below(V v, V p) { return _mm512_cmplt_epi32_mask(v, p); }
inline unsigned not_above(V v, V p) { return _mm512_cmple_epi32_mask(v, p); }
// A 16 by 16 transpose: interleaves of 32-bit and 64-bit items within each
// 128-bit lane, then two rounds of 128-bit lane shuffles.
inline void transpose_columns(V* r) {
  // All 16 rows pass through a and b before r is written, so the result can go back into r.
  V a[16], b[16];
  for (int i = 0; i < 8; ++i) {
    a[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 4; ++i) {
    b[4 * i] = _mm512_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
    b[4 * i + 1] = _mm512_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
    b[4 * i + 2] = _mm512_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm512_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
  }
  // b[4i+c] holds, in its 128-bit lane k, column 4k+c of rows 4i to 4i+3.
  for (int c = 0; c < 4; ++c) {
    // 0x44 joins 128-bit lanes 0 and 1 of both sources, 0xEE lanes 2 and 3. Below, 0x88 picks
    // lanes 0 and 2 of each, 0xDD lanes 1 and 3, so r[4 + c] gathers lane 1 of b[c], b[4 + c], b[8
    // + c] and b[12 + c].
    const V p = _mm512_shuffle_i32x4(b[c], b[4 + c], 0x44), q = _mm512_shuffle_i32x4(b[c], b[4 + c], 0xEE);
    const V p2 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0x44), q2 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0xEE);
    r[c] = _mm512_shuffle_i32x4(p, p2, 0x88);
    r[4 + c] = _mm512_shuffle_i32x4(p, p2, 0xDD);
    r[8 + c] = _mm512_shuffle_i32x4(q, q2, 0x88);
    r[12 + c] = _mm512_shuffle_i32x4(q, q2, 0xDD);
  }
}
inline void put(V v, unsigned m, T*& lw, T*& rw) {
  const unsigned c = static_cast<unsigned>(__builtin_popcount(m));
  const __mmask16 k = static_cast<__mmask16>(m);
  _mm512_mask_compressstoreu_epi32(lw, k, v);
  lw += c;
  // The compress store writes upward from its address, so rw steps back first: with 5 lanes
  // selected, 11 items go to the 11 places ending at the old rw.
  rw -= kLanes - c;
  _mm512_mask_compressstoreu_epi32(rw, static_cast<__mmask16>(~k), v);
}

inline void put_part(V v, unsigned m, unsigned k, T*& lw, T*& rw) {
  // Padding lanes can have their bit set in m, as kMax is not above a pivot of kMax, so both sides
  // are cut to the first k. With k = 5 and m = 0xFFE3, left is 0x03 and the other side 0x1C.
  const unsigned valid = (1u << k) - 1, left = m & valid;
  const unsigned c = static_cast<unsigned>(__builtin_popcount(left));
  _mm512_mask_compressstoreu_epi32(lw, static_cast<__mmask16>(left), v);
  lw += c;
  rw -= k - c;
  _mm512_mask_compressstoreu_epi32(rw, static_cast<__mmask16>(~m & valid), v);
}

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
