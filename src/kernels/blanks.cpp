#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/blanks.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include "platform/cpu.h"

namespace tv {

namespace {

// Eight bytes at a time: the first character that differs from a blank is
// the lowest non-zero one of the word XORed with blanks (little-endian).
template <typename C>
uint64_t row_plain(const C* s, uint64_t len) {
  constexpr unsigned per = 8 / sizeof(C);
  constexpr uint64_t blanks = sizeof(C) == 1   ? 0x2020202020202020ull
                              : sizeof(C) == 2 ? 0x0020002000200020ull
                                               : 0x0000002000000020ull;
  uint64_t k = 0;
  for (; k + per <= len; k += per) {
    uint64_t w;
    std::memcpy(&w, s + k, 8);
    if (w ^= blanks) return k + static_cast<uint64_t>(std::countr_zero(w)) / (8 * sizeof(C));
  }
  while (k < len && s[k] == C(' ')) ++k;
  return k;
}

template <typename C>
void rows_plain(int32_t* out, const C* d, uint64_t rows, uint64_t len) {
  for (uint64_t i = 0; i < rows; ++i) out[i] = static_cast<int32_t>(row_plain(d + i * len, len));
}

void plain(int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width) {
  if (width == 1) rows_plain(out, static_cast<const uint8_t*>(data), rows, len);
  else if (width == 2) rows_plain(out, static_cast<const char16_t*>(data), rows, len);
  else rows_plain(out, static_cast<const char32_t*>(data), rows, len);
}

// The non-blanks among 32 bytes as a bit mask, a bit per byte.
template <unsigned W>
__attribute__((target("avx2,bmi"))) inline uint32_t nonblank(const uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i eq;
  if constexpr (W == 1) eq = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '));
  else if constexpr (W == 2) eq = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(' '));
  else eq = _mm256_cmpeq_epi32(v, _mm256_set1_epi32(' '));
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(eq));
}

// A row of at least 32 bytes: its chunks of 32 bytes, the last one ending
// at the row's end (overlapping the one before it), looked at from the last
// to the first; the first chunk holding a non-blank gives the count.
template <unsigned W>
__attribute__((target("avx2,bmi"))) void rows_avx2(int32_t* out, const uint8_t* d, uint64_t rows, uint64_t len) {
  const uint64_t bytes = len * W, whole = bytes / 32, tail = bytes - 32;
  const unsigned part = static_cast<unsigned>(bytes % 32);
  for (uint64_t i = 0; i < rows; ++i, d += bytes) {
    // The tail chunk: bytes from `tail` on; only those past the whole chunks count.
    const uint32_t t = part ? nonblank<W>(d + tail) >> (32 - part) << (32 - part) : 0;
    uint64_t at = t ? tail + _tzcnt_u32(t) : bytes;
    for (uint64_t c = whole; c-- > 0;) {
      const uint32_t m = nonblank<W>(d + 32 * c);
      at = m ? 32 * c + _tzcnt_u32(m) : at;
    }
    out[i] = static_cast<int32_t>(at / W);
  }
}

void avx2(int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width) {
  if (len * width < 32) return plain(out, data, rows, len, width);
  const uint8_t* d = static_cast<const uint8_t*>(data);
  if (width == 1) rows_avx2<1>(out, d, rows, len);
  else if (width == 2) rows_avx2<2>(out, d, rows, len);
  else rows_avx2<4>(out, d, rows, len);
}

const bool g_avx2 = [] {
  return platform::cpu_has(platform::Cpu::AVX2) && platform::cpu_has(platform::Cpu::BMI);
}();

}  // namespace

uint64_t leading_blank_count(const void* data, uint64_t len, unsigned width) {
  if (width == 1) return row_plain(static_cast<const uint8_t*>(data), len);
  if (width == 2) return row_plain(static_cast<const char16_t*>(data), len);
  return row_plain(static_cast<const char32_t*>(data), len);
}

void leading_blank_counts(int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width) {
  if (g_avx2) avx2(out, data, rows, len, width);
  else plain(out, data, rows, len, width);
}

bool leading_blank_counts_by(int path, int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width) {
  if (path == 1 && !g_avx2) return false;
  if (path == 1) avx2(out, data, rows, len, width);
  else plain(out, data, rows, len, width);
  return true;
}

}  // namespace tv
