// AVX 8-byte transpose: 4 × 4 tiles, pairs of rows interleaved by unpack,
// then the 128-bit halves exchanged.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx")
#endif
#include <immintrin.h>

#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#endif

namespace tv::transpose8_avx {

namespace {

inline void tile(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss) {
  const double* a = reinterpret_cast<const double*>(s);
  double* z = reinterpret_cast<double*>(d);
  const __m256d r0 = _mm256_loadu_pd(a), r1 = _mm256_loadu_pd(a + ss), r2 = _mm256_loadu_pd(a + 2 * ss),
                r3 = _mm256_loadu_pd(a + 3 * ss);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  _mm256_storeu_pd(z, _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_storeu_pd(z + ds, _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_storeu_pd(z + 2 * ds, _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_storeu_pd(z + 3 * ds, _mm256_permute2f128_pd(t1, t3, 0x31));
}

}  // namespace

#include "kernels/transpose8_body.h"

void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  tiled<4, tile>(d, ds, s, ss, rows, cols);
}

}  // namespace tv::transpose8_avx

#if defined(__clang__)
#pragma clang attribute pop
#endif
