// AVX2 int32 sort: 8 lanes; a split step permutes the lanes below the pivot
// to the front and the rest behind them by a table indexed by the lane mask,
// and stores the whole register at both write ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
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
inline void put(V v, unsigned m, T*& lw, T*& rw) {
  const V idx = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(kSplitOrder[m])),
                                  _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const V w = _mm256_permutevar8x32_epi32(v, idx);
  const unsigned c = static_cast<unsigned>(__builtin_popcount(m));
  store(lw, w);
  store(rw - kLanes, w);
  lw += c;
  rw -= kLanes - c;
}

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
