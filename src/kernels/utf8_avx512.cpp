// AVX-512 UTF-8 decoding, 64 bytes a step. The lead bytes (those not of
// the form 10xxxxxx) mark the characters; a window is cut at its last lead,
// so every character before the cut lies whole inside it. Compressing the
// bytes by the lead mask, and by the same mask moved one and two places,
// lines up each character's first, second and third byte in the lanes of
// three registers, and the code points are put together in 16-bit lanes.
// The window is taken only when the continuation bytes are exactly those
// its leads call for, no lead is of four bytes or more, and no sequence is
// overlong; else the caller's character loop decides.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")
// GCC 12's conversion and extract intrinsics start from an undefined
// register, which its own uninitialised-use check then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <bit>

#include "kernels/utf8.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))), \
                             apply_to = function)
#endif

namespace tv::utf8_avx512 {

namespace {

// 32 code points from the first, second and third bytes of 32 characters;
// false when one of the `live` lanes is overlong.
inline bool assemble(__m256i first, __m256i second, __m256i third, __mmask32 live, __m512i* out) {
  const __m512i b0 = _mm512_cvtepu8_epi16(first);
  const __m512i b1 = _mm512_and_si512(_mm512_cvtepu8_epi16(second), _mm512_set1_epi16(0x3F));
  const __m512i b2 = _mm512_and_si512(_mm512_cvtepu8_epi16(third), _mm512_set1_epi16(0x3F));
  const __mmask32 two = _mm512_mask_cmpge_epu16_mask(live, b0, _mm512_set1_epi16(0xC0));
  const __mmask32 three = _mm512_mask_cmpge_epu16_mask(live, b0, _mm512_set1_epi16(0xE0));
  // Two bytes: 110aaaaa 10bbbbbb; three: 1110aaaa 10bbbbbb 10cccccc.
  const __m512i cp2 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F)), 6), b1);
  const __m512i cp3 = _mm512_or_si512(
      _mm512_or_si512(_mm512_slli_epi16(b0, 12), _mm512_slli_epi16(b1, 6)), b2);
  __m512i cp = _mm512_mask_mov_epi16(b0, two, cp2);
  cp = _mm512_mask_mov_epi16(cp, three, cp3);
  const __mmask32 short2 = _mm512_mask_cmplt_epu16_mask(two & ~three, cp, _mm512_set1_epi16(0x80));
  const __mmask32 short3 = _mm512_mask_cmplt_epu16_mask(three, cp, _mm512_set1_epi16(0x800));
  *out = cp;
  return (short2 | short3) == 0;
}

template <class T>
inline void put(T* d, __m512i cp) {
  if constexpr (sizeof(T) == 1) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm512_cvtepi16_epi8(cp));
  } else if constexpr (sizeof(T) == 2) {
    _mm512_storeu_si512(d, cp);
  } else {
    _mm512_storeu_si512(d, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(cp)));
    _mm512_storeu_si512(d + 16, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(cp, 1)));
  }
}

template <class T>
inline void widen(T* d, __m512i v) {
  if constexpr (sizeof(T) == 1) {
    _mm512_storeu_si512(d, v);
  } else {
    put(d, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    put(d + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
  }
}

template <class T>
size_t decode(const uint8_t* src, size_t n, void* dst, size_t room, size_t* written) {
  T* d = static_cast<T*>(dst);
  size_t i = 0, o = 0;
  const __m512i c0 = _mm512_set1_epi8(static_cast<char>(0xC0));
  const __m512i c80 = _mm512_set1_epi8(static_cast<char>(0x80));
  while (n - i >= 64 && room - o >= 64) {
    const __m512i v = _mm512_loadu_si512(src + i);
    const uint64_t high = _mm512_movepi8_mask(v);
    if (!high) {
      widen(d + o, v);
      i += 64;
      o += 64;
      continue;
    }
    const uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, c0), c80);
    const uint64_t lead = ~cont;
    if (_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0))) || !lead) break;
    const int cut = 63 - std::countl_zero(lead);
    if (cut == 0) break;
    const uint64_t before = (uint64_t{1} << cut) - 1;
    const uint64_t upto = before | uint64_t{1} << cut;
    const uint64_t leads = lead & before;
    const uint64_t two = _mm512_cmpge_epu8_mask(v, c0) & before;
    const uint64_t three = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))) & before;
    if ((((two << 1) | (three << 2)) & upto) != (cont & upto)) break;
    const __m512i first = _mm512_maskz_compress_epi8(leads, v);
    const __m512i second = _mm512_maskz_compress_epi8(leads << 1, v);
    const __m512i third = _mm512_maskz_compress_epi8(leads << 2, v);
    const int k = std::popcount(leads);
    __m512i lo, hi;
    const __mmask32 live_lo = k >= 32 ? ~__mmask32{0} : (__mmask32{1} << k) - 1;
    if (!assemble(_mm512_castsi512_si256(first), _mm512_castsi512_si256(second), _mm512_castsi512_si256(third),
                  live_lo, &lo))
      break;
    if (k > 32) {
      const __mmask32 live_hi = (__mmask32{1} << (k - 32)) - 1;
      if (!assemble(_mm512_extracti64x4_epi64(first, 1), _mm512_extracti64x4_epi64(second, 1),
                    _mm512_extracti64x4_epi64(third, 1), live_hi, &hi))
        break;
      put(d + o, lo);
      put(d + o + 32, hi);
    } else {
      put(d + o, lo);
    }
    i += static_cast<size_t>(cut);
    o += static_cast<size_t>(k);
  }
  *written = o;
  return i;
}

}  // namespace

// The decoders for units of 1, 2 and 4 bytes.
extern const Utf8DecodeBlocks kDecoders[3] = {decode<uint8_t>, decode<uint16_t>, decode<uint32_t>};

}  // namespace tv::utf8_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
