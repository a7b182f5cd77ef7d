// Boolean compress kernels. Full mask bytes go to the processor's kernels
// (kernels/select.h) without a branch per unit; a row's last partial mask
// byte, and the tail of the output, take the plain loop so that nothing is
// read or written past the data.
#include "struct/compress.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "kernels/select.h"
#include "kernels/select_tables.h"
#include "ws/bitcopy.h"
#include "ws/pocket.h"

namespace tv {

namespace {

using select_tables::kTables;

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
inline T* select_tail(T* d, const T* s, unsigned mb) {
  for (unsigned i = 0; i < kTables.count[mb]; ++i)
    std::memcpy(reinterpret_cast<uint8_t*>(d) + sizeof(T) * i, reinterpret_cast<const uint8_t*>(s) + sizeof(T) * kTables.index[mb][i],
                sizeof(T));
  return d + kTables.count[mb];
}

// Rows of units of type T: the processor's kernel over the row's full mask
// bytes while it has room for whole vectors, the portable kernel while 8
// units of room remain, then unit by unit.
template <class T>
uint64_t compress_typed(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s, uint64_t total) {
  const SelectUnits fast = select_units_kernel(sizeof(T));
  const SelectUnits plain = select_units_portable(sizeof(T));
  T* d = reinterpret_cast<T*>(dst);
  T* const end = d + total;
  const T* a = reinterpret_cast<const T*>(src);
  const uint64_t full = s.m / 8;
  for (uint64_t r = 0; r < s.rows; ++r, a += s.m) {
    uint64_t j = 0;
    for (SelectUnits k : {fast, plain}) {
      uint64_t wrote = 0;
      j += k(d, static_cast<uint64_t>(end - d), a + 8 * j, mask + j, full - j, &wrote);
      d += wrote;
    }
    for (; j < full; ++j) d = select_tail(d, a + 8 * j, mask[j]);
    if (s.m % 8) d = select_tail(d, a + 8 * full, mask_byte(mask, full, s.m));
  }
  return static_cast<uint64_t>(d - reinterpret_cast<T*>(dst)) * sizeof(T);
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
  const uint64_t total = mask_ones(mask, s.m) * s.rows;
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
  if (s.b == 1) return select_bit_rows(dst, src, mask, s.rows, s.m);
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
