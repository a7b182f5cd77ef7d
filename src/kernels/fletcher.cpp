#include "kernels/fletcher.h"

#include <immintrin.h>

#include "kernels/maxmin.h"

namespace tv {

namespace {

// Over a block, with a and b the folded sums: s1 gains the sum of the 362
// halves h, and s2 gains 362·a plus the sum of (363 − i)·h_i. The vector
// paths take the halves as signed 16-bit numbers h − 32768 (so that the
// weights can multiply them) and add the 32768s back at the end; all sums
// wrap modulo 2^32 as the plain loop's do.
constexpr size_t kBlock = 724;
struct Weights {
  alignas(32) int16_t w[368];
  Weights() {
    for (int i = 0; i < 368; ++i) w[i] = static_cast<int16_t>(362 - i);
  }
};
const Weights kWeights;
// 32768 times the number of halves the vectors take (360) and times their
// weights (362 down to 3).
constexpr uint32_t kBiasSum = 32768u * 360u;
constexpr uint32_t kBiasWeighted = 32768u * 65700u;

void finish(uint32_t& a, uint32_t& b, const uint8_t* p, uint32_t sum, uint32_t weighted) {
  const uint32_t h1 = static_cast<uint32_t>(p[720] << 8 | p[721]), h2 = static_cast<uint32_t>(p[722] << 8 | p[723]);
  sum += kBiasSum + h1 + h2;
  weighted += kBiasWeighted + 2 * h1 + h2;
  b += 362u * a + weighted;
  a += sum;
}

inline uint32_t lanes_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// 16 bytes as eight signed halves h − 32768.
inline __m128i halves(const uint8_t* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return _mm_xor_si128(x, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
}

void blocks_plain(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    for (size_t i = 0; i < kBlock; i += 2) {
      a += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
      b += a;
    }
    p += kBlock;
  }
}

void blocks_sse2(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n) {
  const __m128i ones = _mm_set1_epi16(1);
  for (size_t k = 0; k < n; ++k, p += kBlock) {
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    __m128i w = _mm_setzero_si128(), s = _mm_setzero_si128();
    for (int c = 0; c < 45; ++c) {
      const __m128i x = halves(p + 16 * c);
      w = _mm_add_epi32(w, _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights.w + 8 * c))));
      s = _mm_add_epi32(s, _mm_madd_epi16(x, ones));
    }
    finish(a, b, p, lanes_sum(s), lanes_sum(w));
  }
}

__attribute__((target("avx2"))) void blocks_avx2(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n) {
  const __m256i ones = _mm256_set1_epi16(1), flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  for (size_t k = 0; k < n; ++k, p += kBlock) {
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    __m256i w = _mm256_setzero_si256(), s = _mm256_setzero_si256();
    for (int c = 0; c < 22; ++c) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * c));
      x = _mm256_xor_si256(_mm256_or_si256(_mm256_slli_epi16(x, 8), _mm256_srli_epi16(x, 8)), flip);
      w = _mm256_add_epi32(w, _mm256_madd_epi16(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWeights.w + 16 * c))));
      s = _mm256_add_epi32(s, _mm256_madd_epi16(x, ones));
    }
    // Words 176 to 179 in one 16-byte step.
    const __m128i x = halves(p + 704);
    __m128i w4 = _mm_add_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    w4 = _mm_add_epi32(w4, _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights.w + 352))));
    s4 = _mm_add_epi32(s4, _mm_madd_epi16(x, _mm_set1_epi16(1)));
    finish(a, b, p, lanes_sum(s4), lanes_sum(w4));
  }
}

const bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

void fletcher_blocks(uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n) {
  uint32_t a = *s1, b = *s2;
  if (!processor_kernels_enabled()) blocks_plain(a, b, p, n);
  else if (kAvx2) blocks_avx2(a, b, p, n);
  else blocks_sse2(a, b, p, n);
  *s1 = a;
  *s2 = b;
}

}  // namespace tv
