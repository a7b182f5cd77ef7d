// AVX2 int64 sort: 4 lanes; a split step permutes the lanes below the pivot
// to the front and the rest behind them by a table indexed by the lane mask,
// and stores the whole register at both write ends, as the int32 form does.
// AVX2 has no 64-bit minimum or maximum: a comparison picks the lanes.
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

namespace tv::vsort64_avx2 {

namespace {

using T = int64_t;
using Idx = int64_t;
using V = __m256i;
constexpr int kLanes = 4;
constexpr T kMax = INT64_MAX;

// Each 64-bit lane is a pair of 32-bit lanes for the 32-bit permute and blend.
constexpr unsigned pairs_of(unsigned m) {
  unsigned w = 0;
  for (unsigned l = 0; l < 4; ++l)
    if (m >> l & 1) w |= 3u << (2 * l);
  return w;
}

// For each mask of 4 lanes, the 32-bit source lane of each 32-bit result
// lane in 4-bit fields (lane 0 lowest): the selected lanes in order, then
// the others.
constexpr std::array<uint32_t, 16> kSplitOrder = [] {
  std::array<uint32_t, 16> t{};
  for (unsigned m = 0; m < 16; ++m) {
    uint32_t packed = 0;
    unsigned out = 0;
    for (unsigned side = 0; side < 2; ++side)
      for (unsigned l = 0; l < 4; ++l)
        if (((m >> l) & 1) == (side == 0 ? 1u : 0u)) {
          packed |= (2 * l) << (4 * out++);
          packed |= (2 * l + 1) << (4 * out++);
        }
    t[m] = packed;
  }
  return t;
}();

inline V first_lanes(unsigned k) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(k)), _mm256_setr_epi64x(0, 1, 2, 3));
}
inline V load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(T* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline V load_part(const T* p, unsigned k) {
  const V m = first_lanes(k);
  return _mm256_blendv_epi8(_mm256_set1_epi64x(kMax), _mm256_maskload_epi64(reinterpret_cast<const long long*>(p), m), m);
}
inline void store_part(T* p, V v, unsigned k) { _mm256_maskstore_epi64(reinterpret_cast<long long*>(p), first_lanes(k), v); }
inline V splat(T x) { return _mm256_set1_epi64x(x); }
inline V vmin(V a, V b) { return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b)); }
inline V vmax(V a, V b) { return _mm256_blendv_epi8(b, a, _mm256_cmpgt_epi64(a, b)); }
inline V permute(V v, const Idx* idx) {
  const V twice = _mm256_slli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(idx)), 1);
  const V pair = _mm256_or_si256(twice, _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32));
  return _mm256_permutevar8x32_epi32(v, pair);
}
template <unsigned M>
inline V exchange(V v, V p) {
  const V gt = _mm256_cmpgt_epi64(v, p);
  return _mm256_blend_epi32(_mm256_blendv_epi8(v, p, gt), _mm256_blendv_epi8(p, v, gt), static_cast<int>(pairs_of(M)));
}
inline unsigned lane_bits(V m) { return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(m))); }
inline unsigned below(V v, V p) { return lane_bits(_mm256_cmpgt_epi64(p, v)); }
inline unsigned not_above(V v, V p) { return lane_bits(_mm256_cmpgt_epi64(v, p)) ^ 0xFu; }

// Item e of 16 registers from register e % 16, lane e / 16 to register
// e / 4, lane e % 4: each group of four registers 4g .. 4g+3 transposed
// gives registers g, g+4, g+8 and g+12.
inline void transpose_columns(V* r) {
  V out[16];
  for (int g = 0; g < 4; ++g) {
    const V* x = r + 4 * g;
    const V t0 = _mm256_unpacklo_epi64(x[0], x[1]), t1 = _mm256_unpackhi_epi64(x[0], x[1]);
    const V t2 = _mm256_unpacklo_epi64(x[2], x[3]), t3 = _mm256_unpackhi_epi64(x[2], x[3]);
    out[g] = _mm256_permute2x128_si256(t0, t2, 0x20);
    out[g + 4] = _mm256_permute2x128_si256(t1, t3, 0x20);
    out[g + 8] = _mm256_permute2x128_si256(t0, t2, 0x31);
    out[g + 12] = _mm256_permute2x128_si256(t1, t3, 0x31);
  }
  for (int i = 0; i < 16; ++i) r[i] = out[i];
}
#include "kernels/vsort_avx2_put.h"

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort64_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
