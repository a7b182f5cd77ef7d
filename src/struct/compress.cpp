// Boolean compress kernels. Each full mask byte is handled without a branch
// per unit: the portable kernels store all 8 units at positions counted
// from the mask (unselected ones are overwritten by the next selected one),
// and where the processor has them, byte units go through a bit-extract of
// eight bytes and 4- and 8-byte units through a lane permutation, one per
// mask byte. A row's last partial mask byte, and the tail of the output,
// take the plain loop so that nothing is read or written past the data.
#include "struct/compress.h"

#include <bit>
#include <cstring>

#include <immintrin.h>

#include "ws/bitcopy.h"
#include "ws/pocket.h"

namespace tv {

namespace {

// Selection tables built once: for each mask byte, the positions of its set
// bits (most significant first), and their number.
struct SelectTables {
  uint8_t index[256][8];
  uint8_t count[256];
  uint64_t bytes[256];  // 0xFF in each byte whose bit is set (for bit extraction)
  SelectTables() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned c = 0;
      uint64_t bm = 0;
      for (unsigned i = 0; i < 8; ++i) {
        index[m][i] = 0;
        if (m & (0x80u >> i)) {
          index[m][c++] = static_cast<uint8_t>(i);
          bm |= 0xFFull << (8 * i);
        }
      }
      count[m] = static_cast<uint8_t>(c);
      bytes[m] = bm;
    }
  }
};
const SelectTables& tables() {
  static const SelectTables t;
  return t;
}

// The mask byte j of a row of m bits, bits past m masked off.
inline unsigned mask_byte(const uint8_t* mask, uint64_t j, uint64_t m) {
  unsigned v = mask[j];
  uint64_t left = m - 8 * j;
  if (left < 8) v &= 0xFF00u >> left;
  return v & 0xFF;
}

// The plain loop: the selected units among the next `n` (at most 8).
// Units need not be aligned to their size (a unit of 8 bytes may be two
// 4-byte elements): every unit is read and written through memcpy.
template <class T>
inline T load_unit(const T* s, unsigned i) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(s) + sizeof(T) * i, sizeof(T));
  return v;
}

template <class T>
inline void store_unit(T* d, unsigned i, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(d) + sizeof(T) * i, &v, sizeof(T));
}

template <class T>
inline T* select_tail(T* d, const T* s, unsigned mb) {
  const SelectTables& t = tables();
  for (unsigned i = 0; i < t.count[mb]; ++i) store_unit(d, i, load_unit(s, t.index[mb][i]));
  return d + t.count[mb];
}

// Portable full byte: every unit stored, the pointer advanced by the count.
template <class T>
inline T* select8(T* d, const T* s, unsigned mb) {
  const SelectTables& t = tables();
  const uint8_t* ix = t.index[mb];
  T v[8];
  for (unsigned i = 0; i < 8; ++i) v[i] = load_unit(s, ix[i]);
  for (unsigned i = 0; i < 8; ++i) store_unit(d, i, v[i]);
  return d + t.count[mb];
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return yes;
}

// Rows of units of type T. `wide` picks the processor kernel for full bytes.
template <class T, class Full>
uint64_t compress_rows(T* dst, const T* src, const uint8_t* mask, CompressShape s, T* end, Full full) {
  T* d = dst;
  uint64_t mb_count = (s.m + 7) / 8;
  for (uint64_t r = 0; r < s.rows; ++r, src += s.m) {
    uint64_t j = 0;
    for (; j + 1 < mb_count || (j < mb_count && s.m % 8 == 0); ++j) {
      unsigned mb = mask[j];
      if (end - d >= 8) d = full(d, src + 8 * j, mb);
      else d = select_tail(d, src + 8 * j, mb);
    }
    if (j < mb_count) d = select_tail(d, src + 8 * j, mask_byte(mask, j, s.m));
  }
  return static_cast<uint64_t>(d - dst);
}

[[gnu::target("avx2,bmi2")]] uint8_t* select8_1_x(uint8_t* d, const uint8_t* s, unsigned mb) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  uint64_t r = _pext_u64(v, tables().bytes[mb]);
  std::memcpy(d, &r, 8);
  return d + tables().count[mb];
}

// 0xFFFF in each 16-bit lane whose bit of the nibble is set.
constexpr uint64_t lanes16(unsigned nib) {
  uint64_t e = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (nib & (8u >> i)) e |= 0xFFFFull << (16 * i);
  return e;
}
constexpr uint64_t kLanes16[16] = {lanes16(0),  lanes16(1),  lanes16(2),  lanes16(3), lanes16(4),  lanes16(5),
                                   lanes16(6),  lanes16(7),  lanes16(8),  lanes16(9), lanes16(10), lanes16(11),
                                   lanes16(12), lanes16(13), lanes16(14), lanes16(15)};

[[gnu::target("avx2,bmi2")]] uint16_t* select8_2_x(uint16_t* d, const uint16_t* s, unsigned mb) {
  // Two halves of four units, each a bit extraction of 64 bits.
  uint64_t lo, hi;
  std::memcpy(&lo, s, 8);
  std::memcpy(&hi, s + 4, 8);
  unsigned nl = mb >> 4, nh = mb & 0xF;
  uint64_t rl = _pext_u64(lo, kLanes16[nl]), rh = _pext_u64(hi, kLanes16[nh]);
  std::memcpy(d, &rl, 8);
  d += std::popcount(nl);
  std::memcpy(d, &rh, 8);
  return d + std::popcount(nh);
}

[[gnu::target("avx2,bmi2")]] uint32_t* select8_4_x(uint32_t* d, const uint32_t* s, unsigned mb) {
  uint64_t ix;
  std::memcpy(&ix, tables().index[mb], 8);
  __m256i perm = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(ix)));
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permutevar8x32_epi32(v, perm));
  return d + tables().count[mb];
}

[[gnu::target("avx2,bmi2")]] uint64_t* select8_8_x(uint64_t* d, const uint64_t* s, unsigned mb) {
  // Four units at a time: the nibble's positions as pairs of 32-bit lanes.
  const SelectTables& t = tables();
  for (unsigned half = 0; half < 2; ++half) {
    unsigned nib = half ? mb & 0xF : mb >> 4;
    const uint8_t* ix = t.index[nib << 4];
    alignas(32) uint32_t lanes[8];
    for (unsigned i = 0; i < 4; ++i) lanes[2 * i] = 2u * ix[i], lanes[2 * i + 1] = 2u * ix[i] + 1;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * half));
    __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permutevar8x32_epi32(v, perm));
    d += t.count[nib << 4];
  }
  return d;
}

template <class T>
uint64_t compress_typed(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s, uint64_t total) {
  T* d = reinterpret_cast<T*>(dst);
  const T* a = reinterpret_cast<const T*>(src);
  T* end = d + total;
  uint64_t n;
  if (have_avx2()) {
    if constexpr (sizeof(T) == 1) n = compress_rows(d, a, mask, s, end, select8_1_x);
    else if constexpr (sizeof(T) == 2) n = compress_rows(d, a, mask, s, end, select8_2_x);
    else if constexpr (sizeof(T) == 4) n = compress_rows(d, a, mask, s, end, select8_4_x);
    else n = compress_rows(d, a, mask, s, end, select8_8_x);
  } else {
    n = compress_rows(d, a, mask, s, end, select8<T>);
  }
  return n * sizeof(T);
}

// Calls f(start, stop) for each run of set bits of a row of m mask bits.
template <class F>
void for_each_run(const uint8_t* mask, uint64_t m, F&& f) {
  uint64_t i = 0;
  while (i < m) {
    uint64_t start = bits_next_one(mask, i, m);
    if (start >= m) return;
    uint64_t stop = start + 1;
    while (stop < m && (mask[stop >> 3] >> (7 - (stop & 7)) & 1)) ++stop;
    f(start, stop);
    i = stop;
  }
}

// Units of any other size: runs of adjacent selected units copied as one block.
uint64_t compress_blocks(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s, uint32_t unit) {
  uint8_t* d = dst;
  for (uint64_t r = 0; r < s.rows; ++r, src += s.m * unit)
    for_each_run(mask, s.m, [&](uint64_t start, uint64_t stop) {
      std::memcpy(d, src + start * unit, (stop - start) * unit);
      d += (stop - start) * unit;
    });
  return static_cast<uint64_t>(d - dst);
}

}  // namespace

uint64_t compress_units(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s, uint32_t unit) {
  uint64_t ones = 0;
  for (uint64_t j = 0; j < (s.m + 7) / 8; ++j) ones += std::popcount(mask_byte(mask, j, s.m));
  uint64_t total = ones * s.rows;
  switch (unit) {
    case 1: return compress_typed<uint8_t>(dst, src, mask, s, total);
    case 2: return compress_typed<uint16_t>(dst, src, mask, s, total);
    case 4: return compress_typed<uint32_t>(dst, src, mask, s, total);
    case 8: return compress_typed<uint64_t>(dst, src, mask, s, total);
    default: return compress_blocks(dst, src, mask, s, unit);
  }
}

uint64_t compress_refs(uint32_t* dst, const uint32_t* src, const uint8_t* mask, CompressShape s) {
  uint64_t n = compress_units(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src), mask, s, 4) / 4;
  for (uint64_t i = 0; i < n; ++i) pocket_ref(dst[i]);
  return n;
}

uint64_t compress_bits(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s) {
  uint64_t out = 0, in = 0;
  for (uint64_t r = 0; r < s.rows; ++r, in += s.m * s.b)
    for_each_run(mask, s.m, [&](uint64_t start, uint64_t stop) {
      uint64_t from = in + start * s.b, n = (stop - start) * s.b;
      bits_copy(dst + (out >> 3), out & 7, src + (from >> 3), from & 7, n);
      out += n;
    });
  return out;
}

uint64_t bits_next_one(const uint8_t* d, uint64_t from, uint64_t n) {
  while (from < n) {
    unsigned v = static_cast<uint8_t>(d[from >> 3] << (from & 7));
    if (v) {
      uint64_t p = from + static_cast<unsigned>(std::countl_zero(static_cast<uint8_t>(v)));
      return p < n ? p : n;
    }
    from = (from | 7) + 1;
  }
  return n;
}

uint64_t bits_next_one_words(const uint8_t* d, uint64_t from, uint64_t n) {
  // Up to a byte boundary, then 64 bits at a time while whole words remain.
  while (from < n && (from & 7)) {
    if (d[from >> 3] >> (7 - (from & 7)) & 1) return from;
    ++from;
  }
  while (from + 64 <= n) {
    uint64_t w;
    std::memcpy(&w, d + (from >> 3), 8);
    w = __builtin_bswap64(w);
    if (w) return from + static_cast<unsigned>(std::countl_zero(w));
    from += 64;
  }
  return bits_next_one(d, from, n);
}

}  // namespace tv
