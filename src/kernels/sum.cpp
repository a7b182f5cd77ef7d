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

// The AVX2 rounds add each item into int32 lanes twice: whole (wrapping)
// and its upper half (shifted down with its sign, which cannot wrap within
// a block of kBlockRounds rounds). A lane's sum is then its upper halves'
// sum × 65536 plus its lower halves' sum, and that one is the whole sum
// less the upper halves' × 65536 taken modulo 2^32, exact while below 2^32.
// Three additions and a shift per 8 items, where widening each load to
// int64 lanes took one of the processor's slower conversions per 4.
constexpr uint64_t kBlockRounds = 65536;

template <bool kPrefetch>
__attribute__((target("avx2"))) int64_t avx2_block(const int32_t* d, uint64_t rounds) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, h0 = s0, h1 = s0;
#pragma GCC unroll 2
  for (uint64_t r = 0; r < rounds; ++r, d += 16) {
    if (kPrefetch) _mm_prefetch(reinterpret_cast<const char*>(d) + kFar, _MM_HINT_T1);
    __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(d));
    __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(d + 8));
    // Each vector in a register, loaded once (the compiler would fold a
    // load into each of its two uses).
    __asm__("" : "+x"(v0), "+x"(v1));
    s0 = _mm256_add_epi32(s0, v0);
    h0 = _mm256_add_epi32(h0, _mm256_srai_epi32(v0, 16));
    s1 = _mm256_add_epi32(s1, v1);
    h1 = _mm256_add_epi32(h1, _mm256_srai_epi32(v1, 16));
  }
  alignas(32) int32_t hi[16];
  alignas(32) uint32_t lo[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi), h0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi + 8), h1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo), _mm256_sub_epi32(s0, _mm256_slli_epi32(h0, 16)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo + 8), _mm256_sub_epi32(s1, _mm256_slli_epi32(h1, 16)));
  int64_t t = 0;
  for (int i = 0; i < 16; ++i) t += static_cast<int64_t>(hi[i]) * 65536 + lo[i];
  return t;
}

template <bool kPrefetch>
__attribute__((target("avx2"))) int64_t avx2_rounds(const int32_t* d, uint64_t rounds) {
  int64_t t = 0;
  for (uint64_t r = 0; r < rounds; r += kBlockRounds) {
    const uint64_t b = rounds - r < kBlockRounds ? rounds - r : kBlockRounds;
    t += avx2_block<kPrefetch>(d + 16 * r, b);
  }
  return t;
}

// 16 items (one 64-byte line) a round.
__attribute__((target("avx2"))) int64_t sum_avx2(const int32_t* d, uint64_t n) {
  const uint64_t h = head(d, n, 64);
  int64_t t = sum_plain(d, h);
  d += h;
  n -= h;
  const uint64_t rounds = n / 16;
  if (n * 4 >= 2 * kFar) {
    const uint64_t near = kFar / 64;  // the last rounds, whose lines are already fetched
    t += avx2_rounds<true>(d, rounds - near);
    t += avx2_rounds<false>(d + 16 * (rounds - near), near);
  } else {
    t += avx2_rounds<false>(d, rounds);
  }
  return t + sum_plain(d + 16 * rounds, n - 16 * rounds);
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
