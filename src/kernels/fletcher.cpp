#include "kernels/fletcher.h"

#include <immintrin.h>

#include "kernels/maxmin.h"
#include "platform/cpu.h"

namespace tv {

namespace {

// Over a block, with a and b the folded sums: s1 gains the sum of the 362
// halves h, and s2 gains 362·a plus the sum of (363 − i)·h_i. The vector
// paths take the halves as signed 16-bit numbers h − 32768 (so that the
// weights can multiply them) and add the 32768s back at the end; all sums
// wrap modulo 2^32 as the plain loop's do.
constexpr size_t kBlock = 724;
struct Weights {
  alignas(64) int16_t w[368];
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

// Each big-endian word's two bytes swapped into place by one byte shuffle
// (two shifts and an or took three vector operations, the step's largest
// share), its top bit flipped for the signed multiply-adds.
__attribute__((target("avx2"))) inline __m256i words_flipped(__m256i x) {
  const __m256i swap = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  return _mm256_xor_si256(_mm256_shuffle_epi8(x, swap), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
}

__attribute__((target("avx2"))) void blocks_avx2(uint32_t& sa, uint32_t& sb, const uint8_t* p, size_t n) {
  // The sums in registers: stores through the references would alias the
  // bytes read.
  uint32_t a = sa, b = sb;
  const __m256i ones = _mm256_set1_epi16(1);
  for (size_t k = 0; k < n; ++k, p += kBlock) {
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    __m256i w = _mm256_setzero_si256(), s = _mm256_setzero_si256();
    for (int c = 0; c < 22; ++c) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * c));
      x = words_flipped(x);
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
  sa = a;
  sb = b;
}

// 64 bytes a step, their halves swapped into place by a byte shuffle, and
// each weighted and plain sum one fused multiply-add; two sums of each kind
// take turns so that the additions overlap.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void blocks_avx512(uint32_t& sa, uint32_t& sb, const uint8_t* p,
                                                                          size_t n) {
  uint32_t a = sa, b = sb;
  const __m512i ones = _mm512_set1_epi16(1), flip = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  const __m512i swap = _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  __m512i wt[11];
  for (int c = 0; c < 11; ++c) wt[c] = _mm512_load_si512(kWeights.w + 32 * c);
  const __m128i wt_last = _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights.w + 352));
  for (size_t k = 0; k < n; ++k, p += kBlock) {
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    __m512i w0 = _mm512_setzero_si512(), w1 = w0, s0 = w0, s1 = w0;
#pragma GCC unroll 5
    for (int c = 0; c < 10; c += 2) {
      const __m512i x = _mm512_xor_si512(_mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * c), swap), flip);
      const __m512i y = _mm512_xor_si512(_mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * c + 64), swap), flip);
      w0 = _mm512_dpwssd_epi32(w0, x, wt[c]);
      s0 = _mm512_dpwssd_epi32(s0, x, ones);
      w1 = _mm512_dpwssd_epi32(w1, y, wt[c + 1]);
      s1 = _mm512_dpwssd_epi32(s1, y, ones);
    }
    const __m512i x = _mm512_xor_si512(_mm512_shuffle_epi8(_mm512_loadu_si512(p + 640), swap), flip);
    w0 = _mm512_dpwssd_epi32(_mm512_add_epi32(w0, w1), x, wt[10]);
    s0 = _mm512_dpwssd_epi32(_mm512_add_epi32(s0, s1), x, ones);
    const __m256i w8 = _mm256_add_epi32(_mm512_castsi512_si256(w0), _mm512_extracti64x4_epi64(w0, 1));
    const __m256i s8 = _mm256_add_epi32(_mm512_castsi512_si256(s0), _mm512_extracti64x4_epi64(s0, 1));
    // Words 176 to 179 in one 16-byte step.
    const __m128i h = halves(p + 704);
    __m128i w4 = _mm_add_epi32(_mm256_castsi256_si128(w8), _mm256_extracti128_si256(w8, 1));
    __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
    w4 = _mm_add_epi32(w4, _mm_madd_epi16(h, wt_last));
    s4 = _mm_add_epi32(s4, _mm_madd_epi16(h, _mm_set1_epi16(1)));
    finish(a, b, p, lanes_sum(s4), lanes_sum(w4));
  }
  sa = a;
  sb = b;
}
#pragma GCC diagnostic pop

int detect() {
  if (platform::cpu_has(platform::Cpu::AVX512BW) && platform::cpu_has(platform::Cpu::AVX512VNNI)) return 3;
  return platform::cpu_has(platform::Cpu::AVX2) ? 2 : 1;
}
const int kBest = detect();

void blocks_by(int path, uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n) {
  uint32_t a = *s1, b = *s2;
  if (path == 3) blocks_avx512(a, b, p, n);
  else if (path == 2) blocks_avx2(a, b, p, n);
  else if (path == 1) blocks_sse2(a, b, p, n);
  else blocks_plain(a, b, p, n);
  *s1 = a;
  *s2 = b;
}

// A run of m words with no fold among them, 16 halves a step: over the
// first n halves s1 gains their sum and s2 gains n·s1 + Σ(n − i)·h_i; the
// halves left over go one by one.
__attribute__((target("avx2"))) void run_avx2(uint32_t& sa, uint32_t& sb, const uint8_t* p, size_t m) {
  uint32_t a = sa, b = sb;
  const size_t halves = 2 * m, steps = halves / 16, n = 16 * steps;
  if (steps) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i sixteen = _mm256_set1_epi16(16);
    __m256i weight = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(n)),
                                      _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m256i w = _mm256_setzero_si256(), s = _mm256_setzero_si256();
    for (size_t c = 0; c < steps; ++c) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * c));
      x = words_flipped(x);
      w = _mm256_add_epi32(w, _mm256_madd_epi16(x, weight));
      s = _mm256_add_epi32(s, _mm256_madd_epi16(x, ones));
      weight = _mm256_sub_epi16(weight, sixteen);
    }
    const uint32_t nn = static_cast<uint32_t>(n);
    const uint32_t sum = lanes_sum(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
    const uint32_t weighted = lanes_sum(_mm_add_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    b += nn * a + weighted + 32768u * (nn * (nn + 1) / 2);
    a += sum + 32768u * nn;
  }
  for (size_t i = n; i < halves; ++i) {
    a += static_cast<uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
    b += a;
  }
  sa = a;
  sb = b;
}

const bool kRunAvx2 = [] {
  return platform::cpu_has(platform::Cpu::AVX2) != 0;
}();

}  // namespace

bool fletcher_run(uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t m) {
  if (!kRunAvx2 || !processor_kernels_enabled()) return false;
  run_avx2(*s1, *s2, p, m);
  return true;
}

void fletcher_blocks(uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n) {
  blocks_by(processor_kernels_enabled() ? kBest : 0, s1, s2, p, n);
}

bool fletcher_blocks_by(int path, uint32_t* s1, uint32_t* s2, const uint8_t* p, size_t n) {
  if (path > kBest) return false;
  blocks_by(path, s1, s2, p, n);
  return true;
}

}  // namespace tv
