// GCC 12 warns inside its own AVX-512 headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "kernels/sum.h"

#include <immintrin.h>

#include "kernels/maxmin.h"
#include "platform/cpu.h"

namespace tv {

namespace {

int64_t sum_plain(const int32_t* d, uint64_t n) {
  int64_t t = 0;
  for (uint64_t i = 0; i < n; ++i) t += d[i];
  return t;
}

// The vector loops read whole aligned lines: the items before the first
// line boundary are added one by one. Each load widens straight from memory
// into int64 lanes, four sums so that the adds do not wait on each other.
// A long array is read from the last level cache or memory at the rate of
// its misses; a prefetch into the second level cache kFar bytes ahead
// keeps more lines in flight than the hardware prefetcher alone, and the
// time stays steady when the machine is busy (1e7 items: 1.5-2.2 ms before,
// 1.43-1.5 ms with it). Arrays shorter than 2 kFar are summed without it.
constexpr uint64_t kFar = 16384;

uint64_t head(const int32_t* d, uint64_t n, uint64_t line) {
  const uint64_t off = reinterpret_cast<uintptr_t>(d) & (line - 1);
  const uint64_t h = off == 0 ? 0 : (line - off) / 4;  // int32 data is 4-aligned
  return h < n ? h : n;
}

template <bool kPrefetch>
__attribute__((target("avx2"))) __m256i avx2_rounds(const int32_t* d, uint64_t rounds, __m256i s) {
  __m256i s0 = s, s1 = _mm256_setzero_si256(), s2 = s1, s3 = s1;
  for (uint64_t r = 0; r < rounds; ++r, d += 16) {
    if (kPrefetch) _mm_prefetch(reinterpret_cast<const char*>(d) + kFar, _MM_HINT_T1);
    s0 = _mm256_add_epi64(s0, _mm256_cvtepi32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(d))));
    s1 = _mm256_add_epi64(s1, _mm256_cvtepi32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(d + 4))));
    s2 = _mm256_add_epi64(s2, _mm256_cvtepi32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(d + 8))));
    s3 = _mm256_add_epi64(s3, _mm256_cvtepi32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(d + 12))));
  }
  return _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3));
}

// 16 items (one 64-byte line) a round.
__attribute__((target("avx2"))) int64_t sum_avx2(const int32_t* d, uint64_t n) {
  const uint64_t h = head(d, n, 64);
  int64_t t = sum_plain(d, h);
  d += h;
  n -= h;
  const uint64_t rounds = n / 16;
  __m256i s = _mm256_setzero_si256();
  if (n * 4 >= 2 * kFar) {
    const uint64_t near = kFar / 64;  // the last rounds, whose lines are already fetched
    s = avx2_rounds<true>(d, rounds - near, s);
    s = avx2_rounds<false>(d + 16 * (rounds - near), near, s);
  } else {
    s = avx2_rounds<false>(d, rounds, s);
  }
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
  return t + lanes[0] + lanes[1] + lanes[2] + lanes[3] + sum_plain(d + 16 * rounds, n - 16 * rounds);
}

template <bool kPrefetch>
__attribute__((target("avx512f"))) __m512i avx512_rounds(const int32_t* d, uint64_t rounds, __m512i s) {
  __m512i s0 = s, s1 = _mm512_setzero_si512(), s2 = s1, s3 = s1;
  for (uint64_t r = 0; r < rounds; ++r, d += 32) {
    if (kPrefetch) {
      _mm_prefetch(reinterpret_cast<const char*>(d) + kFar, _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(d) + kFar + 64, _MM_HINT_T1);
    }
    s0 = _mm512_add_epi64(s0, _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(d))));
    s1 = _mm512_add_epi64(s1, _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(d + 8))));
    s2 = _mm512_add_epi64(s2, _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(d + 16))));
    s3 = _mm512_add_epi64(s3, _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(d + 24))));
  }
  return _mm512_add_epi64(_mm512_add_epi64(s0, s1), _mm512_add_epi64(s2, s3));
}

// 32 items (two 64-byte lines) a round.
__attribute__((target("avx512f"))) int64_t sum_avx512(const int32_t* d, uint64_t n) {
  const uint64_t h = head(d, n, 64);
  int64_t t = sum_plain(d, h);
  d += h;
  n -= h;
  const uint64_t rounds = n / 32;
  __m512i s = _mm512_setzero_si512();
  if (n * 4 >= 2 * kFar) {
    const uint64_t near = kFar / 128;
    s = avx512_rounds<true>(d, rounds - near, s);
    s = avx512_rounds<false>(d + 32 * (rounds - near), near, s);
  } else {
    s = avx512_rounds<false>(d, rounds, s);
  }
  return t + _mm512_reduce_add_epi64(s) + sum_plain(d + 32 * rounds, n - 32 * rounds);
}

int detect() {
  if (platform::cpu_has(platform::Cpu::AVX512F)) return 2;
  return platform::cpu_has(platform::Cpu::AVX2) ? 1 : 0;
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
