// UTF-8: appending one code point, and decoding a NUL-terminated text
// (a stray continuation byte or a cut sequence yields what was gathered).
#pragma once
#include <cstdint>
#include <string>

namespace tv {

// The UTF-8 bytes of a code point in b; returns their count. What is not a
// Unicode scalar value (a lone surrogate, or beyond the last plane) is
// written as the replacement character U+FFFD.
inline int utf8_encode(unsigned char* b, uint32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    b[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | c >> 6);
    b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    b[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  b[0] = static_cast<unsigned char>(0xF0 | c >> 18);
  b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

inline void utf8_append(std::string& out, uint32_t c) {
  unsigned char b[4];
  out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(utf8_encode(b, c)));
}

inline std::u32string utf8_decode(const char* s) {
  std::u32string u;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    for (; extra && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3F);
    u += static_cast<char32_t>(c);
  }
  return u;
}

}  // namespace tv
