// AVX-512 int32 sort: 16 lanes; a split step compresses the lanes on each
// side of the pivot to the front of a register and stores the wanted lanes
// under a mask.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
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
using V = __m512i;
constexpr int kLanes = 16;
constexpr T kMax = INT32_MAX;

inline __mmask16 first_lanes(unsigned k) { return static_cast<__mmask16>((1u << k) - 1); }
inline V load(const T* p) { return _mm512_loadu_si512(p); }
inline void store(T* p, V v) { _mm512_storeu_si512(p, v); }
inline V load_part(const T* p, unsigned k) { return _mm512_mask_loadu_epi32(_mm512_set1_epi32(kMax), first_lanes(k), p); }
inline void store_part(T* p, V v, unsigned k) { _mm512_mask_storeu_epi32(p, first_lanes(k), v); }
inline V splat(T x) { return _mm512_set1_epi32(x); }
inline V vmin(V a, V b) { return _mm512_min_epi32(a, b); }
inline V vmax(V a, V b) { return _mm512_max_epi32(a, b); }
inline V permute(V v, const int32_t* idx) { return _mm512_permutexvar_epi32(_mm512_load_si512(idx), v); }
template <unsigned M>
inline V exchange(V v, V p) {
  return _mm512_mask_max_epi32(_mm512_min_epi32(v, p), static_cast<__mmask16>(M), v, p);
}
inline unsigned below(V v, V p) { return _mm512_cmplt_epi32_mask(v, p); }
inline unsigned not_above(V v, V p) { return _mm512_cmple_epi32_mask(v, p); }
inline void put(V v, unsigned m, T*& lw, T*& rw) {
  const unsigned c = static_cast<unsigned>(__builtin_popcount(m));
  const __mmask16 k = static_cast<__mmask16>(m);
  _mm512_mask_compressstoreu_epi32(lw, k, v);
  lw += c;
  rw -= kLanes - c;
  _mm512_mask_compressstoreu_epi32(rw, static_cast<__mmask16>(~k), v);
}

}  // namespace

#include "kernels/vsort_body.h"

}  // namespace tv::vsort_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
