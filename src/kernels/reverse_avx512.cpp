// AVX-512 reversal: 16-bit, 32-bit and 64-bit items by one lane permutation,
// bytes by a shuffle within each 128-bit lane and a lane reversal.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx512f,avx512bw")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#endif

namespace tv::reverse_avx512 {

namespace {

// The row loop takes its step and its streaming alignment from this value, so it must equal the
// size of Vec.
constexpr uint64_t kBytes = 64;
constexpr uint64_t kStreamBytes = 32ull << 20;
using Vec = __m512i;

inline Vec load(const void* p) { return _mm512_loadu_si512(p); }
inline void store(void* p, Vec v) { _mm512_storeu_si512(p, v); }
// The address must be a multiple of 64, or the instruction faults; the row loop first writes
// single items until it is.
inline void stream(void* p, Vec v) { _mm512_stream_si512(static_cast<__m512i*>(p), v); }
// Orders the weakly ordered streaming stores before any store that follows.
inline void fence() { _mm_sfence(); }

template <unsigned W>
inline Vec flip(Vec v) {
  if constexpr (W == 8) {
    // Indices are listed from the highest lane down, so lane 0 takes item 7.
    return _mm512_permutexvar_epi64(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), v);
  } else if constexpr (W == 4) {
    return _mm512_permutexvar_epi32(_mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), v);
  } else if constexpr (W == 2) {
    // This 16-bit permutation across the whole register is an AVX512BW instruction, and spares the
    // two-step route bytes need.
    return _mm512_permutexvar_epi16(
        _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                         25, 26, 27, 28, 29, 30, 31),
        v);
  } else {
    // Reverses the 16 bytes inside each 128-bit lane; the lanes themselves stay in place until the
    // next step.
    const Vec in_lane = _mm512_set_epi64(0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                         0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
                                         0x0001020304050607, 0x08090a0b0c0d0e0f);
    Vec b = _mm512_shuffle_epi8(v, in_lane);
    // 0x1B picks lanes 3, 2, 1, 0. Byte 0 was moved to position 15 of lane 0 above and lands in
    // lane 3, at byte 63.
    return _mm512_shuffle_i64x2(b, b, 0x1B);
  }
}

#include "kernels/reverse_body.h"

}  // namespace

void reverse(void* d, const void* s, uint64_t rows, uint64_t m, unsigned width) {
  reverse_by_width(d, s, rows, m, width);
}

}  // namespace tv::reverse_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
