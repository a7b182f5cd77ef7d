#include "ws/bitcopy.h"

#include <cstring>

namespace tv {

namespace {

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Replace the bits of *d selected by m with those of v.
inline void merge(uint8_t* d, uint8_t v, uint8_t m) { *d = static_cast<uint8_t>((*d & ~m) | (v & m)); }

// The 8 source bits starting at bit offset sh (1-7) of s[0].
inline uint8_t shifted(const uint8_t* s, uint32_t sh) {
  return static_cast<uint8_t>(s[0] << sh | s[1] >> (8 - sh));
}

}  // namespace

void bits_copy(uint8_t* dst, uint32_t dst_bit, const uint8_t* src, uint32_t src_bit, uint64_t n) {
  if (n == 0) return;
  // Complete the first destination byte.
  if (dst_bit) {
    uint64_t k = 8 - dst_bit;  // bits that fit into it
    if (k > n) k = n;
    // The k source bits, left-aligned in a 16-bit window.
    uint32_t w = static_cast<uint32_t>(src[0]) << 8;
    if (src_bit + k > 8) w |= src[1];
    uint32_t bits = (w << src_bit) >> 8 & 0xFF;  // source bits at the top of a byte
    uint8_t m = static_cast<uint8_t>((0xFF00u >> k) & 0xFF) >> dst_bit;
    merge(dst, static_cast<uint8_t>(bits >> dst_bit), m);
    n -= k;
    ++dst;
    src_bit += static_cast<uint32_t>(k);
    src += src_bit >> 3;
    src_bit &= 7;
    if (n == 0) return;
  }
  // The destination is byte-aligned now.
  uint64_t whole = n >> 3;
  uint32_t tail = static_cast<uint32_t>(n & 7);
  if (src_bit == 0) {
    std::memmove(dst, src, whole);
    if (tail) merge(dst + whole, src[whole], static_cast<uint8_t>(0xFF00u >> tail));
    return;
  }
  uint32_t sh = src_bit;
  uint64_t i = 0;
  // Eight destination bytes at a time: they take source bits from nine bytes,
  // all inside the run because 64 whole destination bits remain.
  for (; i + 8 <= whole; i += 8)
    store_be64(dst + i, load_be64(src + i) << sh | src[i + 8] >> (8 - sh));
  for (; i < whole; ++i) dst[i] = shifted(src + i, sh);
  if (tail) {
    // The last tail bits start at bit sh of src[whole]; the next byte is read
    // only when they reach into it.
    uint32_t w = static_cast<uint32_t>(src[whole]) << 8;
    if (sh + tail > 8) w |= src[whole + 1];
    merge(dst + whole, static_cast<uint8_t>((w << sh) >> 8), static_cast<uint8_t>(0xFF00u >> tail));
  }
}

}  // namespace tv
