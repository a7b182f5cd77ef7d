// AVX2 reversal: 32-bit and 64-bit items by one lane permutation, bytes and
// 16-bit items by a shuffle within each 128-bit half and a swap of halves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx2")
#endif
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace tv::reverse_avx2 {

namespace {

constexpr uint64_t kBytes = 32;
// 32 MiB, compared with the size of the whole result and not of one row: 4096 rows of 1024 8-byte
// items just reach it.
constexpr uint64_t kStreamBytes = 32ull << 20;
using Vec = __m256i;

inline Vec load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, Vec v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// The address must be a multiple of 32, or the instruction faults.
inline void stream(void* p, Vec v) { _mm256_stream_si256(static_cast<__m256i*>(p), v); }
// Streaming stores are weakly ordered; the fence makes them visible before any later store.
inline void fence() { _mm_sfence(); }

template <unsigned W>
inline Vec flip(Vec v) {
  if constexpr (W == 8) {
    // 0x1B selects quarters 3, 2, 1, 0.
    return _mm256_permute4x64_epi64(v, 0x1B);
  } else if constexpr (W == 4) {
    // The set intrinsic lists the highest lane first, so lane 0 receives item 7.
    return _mm256_permutevar8x32_epi32(v, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  } else {
    // For 16-bit items the indices move in pairs, 0e 0f first, so each item keeps its own byte
    // order.
    const Vec in_half = W == 2 ? _mm256_set_epi64x(0x0100030205040706, 0x09080b0a0d0c0f0e, 0x0100030205040706,
                                                   0x09080b0a0d0c0f0e)
                               : _mm256_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                                   0x08090a0b0c0d0e0f);
    // The byte shuffle cannot cross the 128-bit halves, so 0x4E then exchanges them.
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, in_half), 0x4E);
  }
}

#include "kernels/reverse_body.h"

}  // namespace

void reverse(void* d, const void* s, uint64_t rows, uint64_t m, unsigned width) {
  reverse_by_width(d, s, rows, m, width);
}

}  // namespace tv::reverse_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
