// AVX-512 int64 sort: 8 lanes; a split step compresses the lanes on each
// side of the pivot into place at both write ends. Keys of the form
// key<<32 | index make it a stable grade of int32 keys.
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

namespace tv::vsort64_avx512 {

namespace {

using T = int64_t;
using Idx = int64_t;
using V = __m512i;
constexpr int kLanes = 8;
constexpr T kMax = INT64_MAX;

inline __mmask8 first_lanes(unsigned k) { return static_cast<__mmask8>((1u << k) - 1); }
inline V load(const T* p) { return _mm512_loadu_si512(p); }
inline void store(T* p, V v) { _mm512_storeu_si512(p, v); }
inline V load_part(const T* p, unsigned k) { return _mm512_mask_loadu_epi64(_mm512_set1_epi64(kMax), first_lanes(k), p); }
inline void store_part(T* p, V v, unsigned k) { _mm512_mask_storeu_epi64(p, first_lanes(k), v); }
inline V splat(T x) { return _mm512_set1_epi64(x); }
inline V vmin(V a, V b) { return _mm512_min_epi64(a, b); }
inline V vmax(V a, V b) { return _mm512_max_epi64(a, b); }
inline V permute(V v, const Idx* idx) { return _mm512_permutexvar_epi64(_mm512_load_si512(idx), v); }
template <unsigned M>
inline V exchange(V v, V p) {
  return _mm512_mask_max_epi64(_mm512_min_epi64(v, p), static_cast<__mmask8>(M), v, p);
}
inline unsigned below(V v, V p) { return _mm512_cmplt_epi64_mask(v, p); }
inline unsigned not_above(V v, V p) { return _mm512_cmple_epi64_mask(v, p); }

// Item e of 16 registers from register e % 16, lane e / 16 to register
// e / 8, lane e % 8: registers 0-7 transposed give the even registers,
// registers 8-15 the odd ones. An 8 by 8 transpose interleaves 64-bit items
// within each 128-bit lane, then shuffles 128-bit lanes twice.
inline void transpose_columns(V* r) {
  V out[16];
  for (int h = 0; h < 2; ++h) {
    const V* x = r + 8 * h;
    V a[8];
    for (int i = 0; i < 4; ++i) {
      a[2 * i] = _mm512_unpacklo_epi64(x[2 * i], x[2 * i + 1]);
      a[2 * i + 1] = _mm512_unpackhi_epi64(x[2 * i], x[2 * i + 1]);
    }
    // a[2i+c] holds, in its 128-bit lane k, column 2k+c of rows 2i, 2i+1.
    for (int c = 0; c < 2; ++c) {
      const V p = _mm512_shuffle_i64x2(a[c], a[2 + c], 0x44), q = _mm512_shuffle_i64x2(a[c], a[2 + c], 0xEE);
      const V p2 = _mm512_shuffle_i64x2(a[4 + c], a[6 + c], 0x44), q2 = _mm512_shuffle_i64x2(a[4 + c], a[6 + c], 0xEE);
      out[2 * c + h] = _mm512_shuffle_i64x2(p, p2, 0x88);
      out[2 * (2 + c) + h] = _mm512_shuffle_i64x2(p, p2, 0xDD);
      out[2 * (4 + c) + h] = _mm512_shuffle_i64x2(q, q2, 0x88);
      out[2 * (6 + c) + h] = _mm512_shuffle_i64x2(q, q2, 0xDD);
    }
  }
  for (int i = 0; i < 16; ++i) r[i] = out[i];
}

inline void put(V v, unsigned m, T*& lw, T*& rw) {
  const unsigned c = static_cast<unsigned>(__builtin_popcount(m));
  const __mmask8 k = static_cast<__mmask8>(m);
  _mm512_mask_compressstoreu_epi64(lw, k, v);
  lw += c;
  rw -= kLanes - c;
  _mm512_mask_compressstoreu_epi64(rw, static_cast<__mmask8>(~k), v);
}

inline void put_part(V v, unsigned m, unsigned k, T*& lw, T*& rw) {
  const unsigned valid = (1u << k) - 1, left = m & valid;
  const unsigned c = static_cast<unsigned>(__builtin_popcount(left));
  _mm512_mask_compressstoreu_epi64(lw, static_cast<__mmask8>(left), v);
  lw += c;
  rw -= k - c;
  _mm512_mask_compressstoreu_epi64(rw, static_cast<__mmask8>(~m & valid), v);
}

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort64_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
