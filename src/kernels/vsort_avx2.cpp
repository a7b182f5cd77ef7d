// AVX2 int32 sort: 8 lanes; a split step permutes the lanes below the pivot
// to the front and the rest behind them by a table indexed by the lane mask,
// and stores the whole register at both write ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-tree-loop-distribute-patterns")
#pragma GCC target("avx2,popcnt")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#endif

namespace tv::vsort_avx2 {

namespace {

using T = int32_t;
using Idx = int32_t;
using V = __m256i;
constexpr int kLanes = 8;
constexpr T kMax = INT32_MAX;

// For each mask of 8 lanes, the source lane of each result lane in 4-bit
// fields (lane 0 lowest): the selected lanes in order, then the others.
constexpr std::array<uint32_t, 256> kSplitOrder = [] {
  std::array<uint32_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    uint32_t packed = 0;
    unsigned out = 0;
    for (unsigned side = 0; side < 2; ++side)
      for (unsigned l = 0; l < 8; ++l)
        if (((m >> l) & 1) == (side == 0 ? 1u : 0u)) packed |= l << (4 * out++);
    t[m] = packed;
  }
  return t;
}();

inline V first_lanes(unsigned k) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
inline V load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(T* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline V load_part(const T* p, unsigned k) {
  const V m = first_lanes(k);
  return _mm256_blendv_epi8(_mm256_set1_epi32(kMax), _mm256_maskload_epi32(p, m), m);
}
inline void store_part(T* p, V v, unsigned k) { _mm256_maskstore_epi32(p, first_lanes(k), v); }
inline V splat(T x) { return _mm256_set1_epi32(x); }
inline V vmin(V a, V b) { return _mm256_min_epi32(a, b); }
inline V vmax(V a, V b) { return _mm256_max_epi32(a, b); }
inline V permute(V v, const int32_t* idx) {
  return _mm256_permutevar8x32_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(idx)));
}
template <unsigned M>
inline V exchange(V v, V p) {
  return _mm256_blend_epi32(_mm256_min_epi32(v, p), _mm256_max_epi32(v, p), static_cast<int>(M));
}
inline unsigned lane_bits(V m) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }
inline unsigned below(V v, V p) { return lane_bits(_mm256_cmpgt_epi32(p, v)); }
inline unsigned not_above(V v, V p) { return lane_bits(_mm256_cmpgt_epi32(v, p)) ^ 0xFFu; }
// Item e of 16 registers from register e % 16, lane e / 16 to register
// e / 8, lane e % 8: registers 0-7 transposed give the even registers,
// registers 8-15 the odd ones.
inline void transpose_columns(V* r) {
  V out[16];
  for (int h = 0; h < 2; ++h) {
    const V* x = r + 8 * h;
    V a[8], b[8];
    for (int i = 0; i < 4; ++i) {
      a[2 * i] = _mm256_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
      a[2 * i + 1] = _mm256_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
      b[4 * i] = _mm256_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
      b[4 * i + 1] = _mm256_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
      b[4 * i + 2] = _mm256_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
      b[4 * i + 3] = _mm256_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int c = 0; c < 4; ++c) {
      out[2 * c + h] = _mm256_permute2x128_si256(b[c], b[4 + c], 0x20);
      out[2 * (4 + c) + h] = _mm256_permute2x128_si256(b[c], b[4 + c], 0x31);
    }
  }
  for (int i = 0; i < 16; ++i) r[i] = out[i];
}
#include "kernels/vsort_avx2_put.h"

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
