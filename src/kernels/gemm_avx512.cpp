// AVX-512 variant of the float64 matrix product: an 8×24 register tile
// (twenty-four 8-double accumulators).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx512f,fma")
#endif
#include <immintrin.h>

#include <cstddef>
#include <new>

// Clang does not take GCC's target pragma: give every function below the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,fma"))), apply_to = function)
#endif

namespace tv::gemm_avx512 {

constexpr size_t MR = 8, NR = 24;

inline void micro(size_t kc, const double* a, const double* b, double* c, size_t ldc, bool fresh) {
  __m512d acc[MR][3];
  for (size_t r = 0; r < MR; ++r)
    for (size_t v = 0; v < 3; ++v) acc[r][v] = fresh ? _mm512_setzero_pd() : _mm512_loadu_pd(c + r * ldc + 8 * v);
  for (size_t k = 0; k < kc; ++k, a += MR, b += NR) {
    const __m512d b0 = _mm512_loadu_pd(b), b1 = _mm512_loadu_pd(b + 8), b2 = _mm512_loadu_pd(b + 16);
    for (size_t r = 0; r < MR; ++r) {
      const __m512d av = _mm512_set1_pd(a[r]);
      acc[r][0] = _mm512_fmadd_pd(av, b0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_pd(av, b1, acc[r][1]);
      acc[r][2] = _mm512_fmadd_pd(av, b2, acc[r][2]);
    }
  }
  for (size_t r = 0; r < MR; ++r)
    for (size_t v = 0; v < 3; ++v) _mm512_storeu_pd(c + r * ldc + 8 * v, acc[r][v]);
}

#include "kernels/gemm_body.h"

void gemm(size_t L, size_t K, size_t R, const double* x, const double* y, double* z) {
  gemm_blocked(L, K, R, x, y, z);
}

}  // namespace tv::gemm_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
