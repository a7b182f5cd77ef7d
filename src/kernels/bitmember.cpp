// Bitmap membership with AVX2: the eight keys of a register are clamped
// to the range, those outside pointed at a clear bit, and the eight bitmap
// words fetched by one gather.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/bitmember.h"

#include <immintrin.h>

#include <array>
#include "platform/cpu.h"

namespace tv {

namespace {

constexpr std::array<uint8_t, 256> reversed_bytes() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
    t[b] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReversed = reversed_bytes();

__attribute__((target("avx2"))) uint64_t member_avx2(const int32_t* y, uint64_t p, const uint32_t* bits, int32_t lo,
                                                     uint32_t range, uint8_t* out) {
  const __m256i vlo = _mm256_set1_epi32(lo);
  const __m256i vout = _mm256_set1_epi32(static_cast<int32_t>(range)), low5 = _mm256_set1_epi32(31);
  const __m256i one = _mm256_set1_epi32(1);
  uint64_t j = 0;
  for (; j + 8 <= p; j += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j));
    // v - lo taken unsigned: a key below lo wraps above the range, and the
    // unsigned minimum sends every key outside to the entry past it.
    const __m256i u = _mm256_min_epu32(_mm256_sub_epi32(v, vlo), vout);
    const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm256_srli_epi32(u, 5), 4);
    const __m256i b = _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_and_si256(u, low5)), one);
    const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(b, 31)));
    out[j >> 3] = kReversed[m];
  }
  return j;
}

bool has_avx2() {
  return platform::cpu_has(platform::Cpu::AVX2) != 0;
}
const bool g_avx2 = has_avx2();

}  // namespace

uint64_t bitmap_member_i32(const int32_t* y, uint64_t p, const uint32_t* bits, int32_t lo, uint64_t range,
                           uint8_t* out) {
  // Lanes hold u = key - lo up to range (the clear bit past the values).
  if (!g_avx2 || range == 0 || range >= (1ull << 31)) return 0;
  return member_avx2(y, p, bits, lo, static_cast<uint32_t>(range), out);
}

}  // namespace tv
