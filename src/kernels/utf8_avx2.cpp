// AVX2 UTF-8 decoding, 32 bytes a step. As in the AVX-512 form, the lead
// bytes (those not of the form 10xxxxxx) mark the characters and a window
// is cut at its last lead. Each byte position gets the code point of a
// character that would start there, from the byte and the one and two
// after it (the window moved by one and two bytes); the positions that are
// leads are then packed together eight 16-bit lanes at a time, through a
// table of byte shuffles indexed by the eight lanes' lead bits. The window
// is taken only when the continuation bytes are exactly those its leads
// call for, no lead is of four bytes or more, and no sequence is overlong;
// else the caller's character loop decides.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx2,bmi,popcnt")
#endif
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "kernels/utf8.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,popcnt"))), apply_to = function)
#endif

namespace tv::utf8_avx2 {

namespace {

// For each set of chosen lanes among eight 16-bit lanes (bit k: lane k),
// the shuffle that moves the chosen lanes to the front in order.
constexpr std::array<std::array<uint8_t, 16>, 256> pack_table() {
  std::array<std::array<uint8_t, 16>, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned o = 0;
    for (unsigned k = 0; k < 8; ++k)
      if (m >> k & 1) {
        t[m][o++] = static_cast<uint8_t>(2 * k);
        t[m][o++] = static_cast<uint8_t>(2 * k + 1);
      }
    for (; o < 16; ++o) t[m][o] = 0x80;
  }
  return t;
}
alignas(64) constexpr std::array<std::array<uint8_t, 16>, 256> kPack = pack_table();

inline __m256i set8(unsigned v) { return _mm256_set1_epi8(static_cast<char>(v)); }

// The mask of the bytes at or above b (unsigned).
inline uint32_t at_least(__m256i v, unsigned b) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, set8(b)), v)));
}

// Sixteen code points, one for each byte position of a half window, from
// the bytes there (b0) and one and two places on (b1, b2).
inline __m256i code_points(__m128i first, __m128i second, __m128i third) {
  const __m256i b0 = _mm256_cvtepu8_epi16(first);
  const __m256i low6 = _mm256_set1_epi16(0x3F);
  const __m256i b1 = _mm256_and_si256(_mm256_cvtepu8_epi16(second), low6);
  const __m256i b2 = _mm256_and_si256(_mm256_cvtepu8_epi16(third), low6);
  // Two bytes: 110aaaaa 10bbbbbb; three: 1110aaaa 10bbbbbb 10cccccc (the
  // shift by 12 drops the lead's marker bits).
  const __m256i cp2 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), b1);
  const __m256i cp3 = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12), _mm256_slli_epi16(b1, 6)), b2);
  const __m256i two = _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xBF));
  const __m256i three = _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xDF));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(b0, cp2, two), cp3, three);
}

// Writes the chosen lanes (bits of m) of eight code points at d; eight
// units are stored, those past the chosen ones being scratch.
template <class T>
inline void put8(T* d, __m128i cp, unsigned m) {
  const __m128i packed =
      _mm_shuffle_epi8(cp, _mm_load_si128(reinterpret_cast<const __m128i*>(kPack[m].data())));
  if constexpr (sizeof(T) == 1) {
    const __m128i low = _mm_and_si128(packed, _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(low, low));
  } else if constexpr (sizeof(T) == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_cvtepu16_epi32(packed));
  }
}

template <class T>
inline void widen(T* d, __m256i v) {
  if constexpr (sizeof(T) == 1) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  } else if constexpr (sizeof(T) == 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
  } else {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_cvtepu8_epi32(lo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), _mm256_cvtepu8_epi32(hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 24), _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
  }
}

template <class T>
size_t decode(const uint8_t* src, size_t n, void* dst, size_t room, size_t* written) {
  constexpr size_t W = 32;
  T* d = static_cast<T*>(dst);
  size_t i = 0, o = 0;
  while (n - i >= W && room - o >= W) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    if (!high) {
      widen(d + o, v);
      i += W;
      o += W;
      continue;
    }
    const auto cont = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, set8(0xC0)), set8(0x80))));
    const uint32_t lead = ~cont;
    if (at_least(v, 0xF0) || !lead) break;
    const int cut = 31 - std::countl_zero(lead);
    if (cut == 0) break;
    const uint32_t before = (uint32_t{1} << cut) - 1;
    const uint32_t upto = before | uint32_t{1} << cut;
    const uint32_t leads = lead & before;
    const uint32_t two = at_least(v, 0xC0) & before;
    const uint32_t three = at_least(v, 0xE0) & before;
    if ((((two << 1) | (three << 2)) & upto) != (cont & upto)) break;
    // The window moved on by one and two bytes (zeros past its end, which
    // only positions from the cut on would read).
    const __m256i next = _mm256_permute2x128_si256(v, v, 0x81);
    const __m256i v1 = _mm256_alignr_epi8(next, v, 1), v2 = _mm256_alignr_epi8(next, v, 2);
    // Overlong: C0 and C1 leads; E0 followed by less than A0.
    const uint32_t e0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, set8(0xE0)))) & before;
    if ((two & ~at_least(v, 0xC2)) | (e0 & ~at_least(v1, 0xA0))) break;
    const __m256i lo = code_points(_mm256_castsi256_si128(v), _mm256_castsi256_si128(v1), _mm256_castsi256_si128(v2));
    const __m256i hi =
        code_points(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(v1, 1), _mm256_extracti128_si256(v2, 1));
    const __m128i quarters[4] = {_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1),
                                 _mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)};
    for (int q = 0; q < 4; ++q) {
      const unsigned m = leads >> (8 * q) & 0xFF;
      put8(d + o, quarters[q], m);
      o += static_cast<size_t>(std::popcount(m));
    }
    i += static_cast<size_t>(cut);
  }
  *written = o;
  return i;
}

}  // namespace

// The decoders for units of 1, 2 and 4 bytes.
extern const Utf8DecodeBlocks kDecoders[3] = {decode<uint8_t>, decode<uint16_t>, decode<uint32_t>};

}  // namespace tv::utf8_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
