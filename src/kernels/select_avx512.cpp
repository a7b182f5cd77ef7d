// AVX-512 compress kernels: one register of units compressed per step by
// the mask bits of its positions (64 bytes, 32 16-bit, 16 32-bit or 8
// 64-bit units), stored whole; the output advances by the count.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")
#endif
#include <immintrin.h>

#include <cstring>

#include "kernels/select.h"
#include "kernels/select_tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))), apply_to = function)
#endif

namespace tv::select_avx512 {

namespace {

using select_tables::reverse_in_bytes;

// The lane mask of `bytes` mask bytes (1, 2, 4 or 8) from p.
template <unsigned Bytes>
inline uint64_t lane_mask(const uint8_t* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, Bytes);
  return reverse_in_bytes(w);
}

template <unsigned Unit>
uint64_t units(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  constexpr unsigned kLanes = 64 / Unit, kBytes = kLanes / 8;
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  for (; j + kBytes <= nbytes && room - out >= kLanes; j += kBytes, s += 64) {
    const uint64_t k = lane_mask<kBytes>(mask + j);
    const __m512i v = _mm512_loadu_si512(s);
    __m512i c;
    if constexpr (Unit == 1) c = _mm512_maskz_compress_epi8(k, v);
    else if constexpr (Unit == 2) c = _mm512_maskz_compress_epi16(static_cast<__mmask32>(k), v);
    else if constexpr (Unit == 4) c = _mm512_maskz_compress_epi32(static_cast<__mmask16>(k), v);
    else c = _mm512_maskz_compress_epi64(static_cast<__mmask8>(k), v);
    _mm512_storeu_si512(d + Unit * out, c);
    out += static_cast<uint64_t>(_mm_popcnt_u64(k));
  }
  *written = out;
  return j;
}

}  // namespace

SelectUnits units(unsigned unit) {
  switch (unit) {
    case 1: return units<1>;
    case 2: return units<2>;
    case 4: return units<4>;
    default: return units<8>;
  }
}

// 64 mask bits a step: a sparse word writes its positions one by one, a
// dense one sixteen positions per two mask bytes, compressed by their bits
// and stored whole; the output advances by the count.
uint64_t positions(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first, uint64_t* written) {
  uint64_t j = 0, out = 0;
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (; j + 8 <= nbytes && room - out >= 64; j += 8) {
    uint64_t w;
    std::memcpy(&w, mask + j, 8);
    if (!w) continue;
    const int32_t base = first + static_cast<int32_t>(8 * j);
    if (_mm_popcnt_u64(w) <= 6) {
      for (uint64_t x = __builtin_bswap64(w); x; x &= ~((uint64_t{1} << 63) >> __builtin_clzll(x)))
        dst[out++] = base + __builtin_clzll(x);
      continue;
    }
    w = reverse_in_bytes(w);
    __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(base), iota);
    for (unsigned q = 0; q < 4; ++q, w >>= 16, pos = _mm512_add_epi32(pos, _mm512_set1_epi32(16))) {
      const __mmask16 k = static_cast<__mmask16>(w);
      _mm512_storeu_si512(dst + out, _mm512_maskz_compress_epi32(k, pos));
      out += static_cast<uint64_t>(_mm_popcnt_u32(k));
    }
  }
  *written = out;
  return j;
}

}  // namespace tv::select_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
