#pragma GCC optimize("O3")
// GCC 12 warns inside its own AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "kernels/sum.h"

#include <immintrin.h>

#include "kernels/maxmin.h"

namespace tv {

namespace {

int64_t sum_plain(const int32_t* d, uint64_t n) {
  int64_t t = 0;
  for (uint64_t i = 0; i < n; ++i) t += d[i];
  return t;
}

// 32 items a round: each half-register widened to four int64 lanes, four
// sums so that the adds do not wait on each other.
__attribute__((target("avx2"))) int64_t sum_avx2(const int32_t* d, uint64_t n) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 8));
    s0 = _mm256_add_epi64(s0, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)));
    s1 = _mm256_add_epi64(s1, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
    s2 = _mm256_add_epi64(s2, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(y)));
    s3 = _mm256_add_epi64(s3, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(y, 1)));
  }
  const __m256i s = _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3));
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + sum_plain(d + i, n - i);
}

__attribute__((target("avx512f"))) int64_t sum_avx512(const int32_t* d, uint64_t n) {
  __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i x = _mm512_loadu_si512(d + i);
    const __m512i y = _mm512_loadu_si512(d + i + 16);
    s0 = _mm512_add_epi64(s0, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(x)));
    s1 = _mm512_add_epi64(s1, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(x, 1)));
    s2 = _mm512_add_epi64(s2, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(y)));
    s3 = _mm512_add_epi64(s3, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(y, 1)));
  }
  const __m512i s = _mm512_add_epi64(_mm512_add_epi64(s0, s1), _mm512_add_epi64(s2, s3));
  return _mm512_reduce_add_epi64(s) + sum_plain(d + i, n - i);
}

int detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}
const int kBest = detect();

}  // namespace

int64_t sum_i32(const int32_t* d, uint64_t n) {
  const int path = processor_kernels_enabled() ? kBest : 0;
  return path == 2 ? sum_avx512(d, n) : path == 1 ? sum_avx2(d, n) : sum_plain(d, n);
}

bool sum_i32_by(int path, const int32_t* d, uint64_t n, int64_t* sum) {
  if (path > kBest) return false;
  *sum = path == 2 ? sum_avx512(d, n) : path == 1 ? sum_avx2(d, n) : sum_plain(d, n);
  return true;
}

}  // namespace tv
