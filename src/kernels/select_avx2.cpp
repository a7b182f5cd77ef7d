// AVX2 and BMI2 compress kernels: byte and 16-bit units by bit extraction
// of 64 bits, 32-bit units by one lane permutation per mask byte, 64-bit
// units by two; Boolean data by bit extraction of 64 bits at a time.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "kernels/select.h"
#include "kernels/select_tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#endif

namespace tv::select_avx2 {

namespace {

using select_tables::kTables;

// 0xFF in each byte whose mask bit is set.
constexpr uint64_t byte_lanes(unsigned mb) {
  uint64_t e = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (mb & (0x80u >> i)) e |= 0xFFull << (8 * i);
  return e;
}
// 0xFFFF in each 16-bit lane whose bit of the nibble is set.
constexpr uint64_t short_lanes(unsigned nib) {
  uint64_t e = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (nib & (8u >> i)) e |= 0xFFFFull << (16 * i);
  return e;
}
struct Lanes {
  uint64_t bytes[256];
  uint64_t shorts[16];
  alignas(32) uint32_t pairs[16][8];  // the 32-bit lanes of a nibble's 64-bit units
};
constexpr Lanes make_lanes() {
  Lanes l{};
  for (unsigned m = 0; m < 256; ++m) l.bytes[m] = byte_lanes(m);
  for (unsigned m = 0; m < 16; ++m) {
    l.shorts[m] = short_lanes(m);
    unsigned c = 0;
    for (unsigned i = 0; i < 4; ++i)
      if (m & (8u >> i)) {
        l.pairs[m][2 * c] = 2 * i;
        l.pairs[m][2 * c + 1] = 2 * i + 1;
        ++c;
      }
  }
  return l;
}
alignas(32) constexpr Lanes kLanes = make_lanes();

uint64_t units1(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  for (; j < nbytes && room - out >= 8; ++j, s += 8) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    const uint64_t r = _pext_u64(v, kLanes.bytes[mask[j]]);
    std::memcpy(d + out, &r, 8);
    out += kTables.count[mask[j]];
  }
  *written = out;
  return j;
}

uint64_t units2(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  for (; j < nbytes && room - out >= 8; ++j, s += 16) {
    uint64_t lo, hi;
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + 8, 8);
    const unsigned nl = mask[j] >> 4, nh = mask[j] & 0xF;
    const uint64_t rl = _pext_u64(lo, kLanes.shorts[nl]), rh = _pext_u64(hi, kLanes.shorts[nh]);
    std::memcpy(d + 2 * out, &rl, 8);
    out += static_cast<unsigned>(std::popcount(nl));
    std::memcpy(d + 2 * out, &rh, 8);
    out += static_cast<unsigned>(std::popcount(nh));
  }
  *written = out;
  return j;
}

inline __m256i permutation(unsigned mb) {
  uint64_t ix;
  std::memcpy(&ix, kTables.index[mb], 8);
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(ix)));
}

uint64_t units4(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  for (; j < nbytes && room - out >= 8; ++j, s += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * out), _mm256_permutevar8x32_epi32(v, permutation(mask[j])));
    out += kTables.count[mask[j]];
  }
  *written = out;
  return j;
}

uint64_t units8(void* dst, uint64_t room, const void* src, const uint8_t* mask, uint64_t nbytes, uint64_t* written) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint64_t j = 0, out = 0;
  for (; j < nbytes && room - out >= 8; ++j, s += 64) {
    // Four units at a time: each selected position as a pair of 32-bit lanes.
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned nib = half ? mask[j] & 0xF : mask[j] >> 4;
      const __m256i pairs = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLanes.pairs[nib]));
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * half));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * out), _mm256_permutevar8x32_epi32(v, pairs));
      out += static_cast<unsigned>(std::popcount(nib));
    }
  }
  *written = out;
  return j;
}

#define EXTRACT(v, mk) _pext_u64(v, mk)
#define COUNT(mk) _mm_popcnt_u64(mk)
#include "kernels/select_body.h"
#undef EXTRACT
#undef COUNT

}  // namespace

SelectUnits units(unsigned unit) {
  switch (unit) {
    case 1: return units1;
    case 2: return units2;
    case 4: return units4;
    default: return units8;
  }
}

uint64_t bit_rows(uint8_t* dst, const uint8_t* src, const uint8_t* mask, uint64_t rows, uint64_t m) {
  return bit_rows_body(dst, src, mask, rows, m);
}

uint64_t ones(const uint8_t* mask, uint64_t nbytes) {
  uint64_t n = 0, j = 0;
  for (; j + 8 <= nbytes; j += 8) {
    uint64_t w;
    std::memcpy(&w, mask + j, 8);
    n += static_cast<uint64_t>(_mm_popcnt_u64(w));
  }
  for (; j < nbytes; ++j) n += static_cast<uint64_t>(_mm_popcnt_u32(mask[j]));
  return n;
}

// 64 mask bits a step: a sparse word writes its positions one by one, a
// dense one a store of eight positions per mask byte (the byte's set-bit
// offsets widened to 32 bits and added to its first position).
uint64_t positions(int32_t* dst, uint64_t room, const uint8_t* mask, uint64_t nbytes, int32_t first, uint64_t* written) {
  uint64_t j = 0, out = 0;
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
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned mb = mask[j + b];
      const __m256i at = _mm256_set1_epi32(base + static_cast<int32_t>(8 * b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + out), _mm256_add_epi32(at, permutation(mb)));
      out += kTables.count[mb];
    }
  }
  *written = out;
  return j;
}

}  // namespace tv::select_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
