/*
 * Turns bytes into base64 and back, three bytes to four characters, with a reverse table built at
 * compile time from the alphabet so that the two directions cannot disagree. Decoding stops
 * quietly at the first character outside the alphabet and keeps the whole bytes gathered so far.
 * base64_to_chars runs the decoder into a temporary buffer and hands that to the UTF-8 converter.
 */
#include "text/base64.h"

#include <vector>

#include "text/utf.h"

namespace tv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
  uint8_t v[256];
  constexpr DecodeTable() : v{} {
    // 255 marks a character outside the alphabet; real values end at 63.
    for (auto& x : v) x = 255;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

size_t base64_encode(char* dst, const uint8_t* src, size_t n) {
  size_t o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t w = static_cast<uint32_t>(src[i]) << 16 | src[i + 1] << 8 | src[i + 2];
    dst[o++] = kAlphabet[w >> 18];
    dst[o++] = kAlphabet[(w >> 12) & 63];
    dst[o++] = kAlphabet[(w >> 6) & 63];
    dst[o++] = kAlphabet[w & 63];
  }
  if (size_t r = n - i) {
    uint32_t w = static_cast<uint32_t>(src[i]) << 16 | (r > 1 ? src[i + 1] << 8 : 0);
    dst[o++] = kAlphabet[w >> 18];
    dst[o++] = kAlphabet[(w >> 12) & 63];
    dst[o++] = r > 1 ? kAlphabet[(w >> 6) & 63] : '=';
    dst[o++] = '=';
  }
  return o;
}

size_t base64_decode(uint8_t* dst, const char* src, size_t n) {
  size_t o = 0;
  uint32_t acc = 0;
  int k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = kDecode.v[static_cast<uint8_t>(src[i])];
    if (v == 255) break;  // "=" too
    acc = acc << 6 | v;
    if (++k == 4) {
      if (dst) {
        dst[o] = static_cast<uint8_t>(acc >> 16);
        dst[o + 1] = static_cast<uint8_t>(acc >> 8);
        dst[o + 2] = static_cast<uint8_t>(acc);
      }
      o += 3;
      acc = 0;
      k = 0;
    }
  }
  // Two characters left over hold one byte and three hold two; a single one has only 6 bits and is
  // dropped. For QUI the shift by 6 lines up the 18 bits, so 0x41 and 0x42 come out.
  if (k > 1) {
    acc <<= 6 * (4 - k);
    if (dst) {
      dst[o] = static_cast<uint8_t>(acc >> 16);
      if (k == 3) dst[o + 1] = static_cast<uint8_t>(acc >> 8);
    }
    o += static_cast<size_t>(k - 1);
  }
  return o;
}

int64_t base64_to_chars(const char* src, size_t n, uint32_t* dst, size_t cap) {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(n ? n : 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  size_t m = base64_decode(bytes.data(), src, n);
  return utf8_to_chars(bytes.data(), m, dst, 4, cap);
}

}  // namespace tv
