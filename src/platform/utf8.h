// UTF-8 for the operating system's text (terminal, file names), over the
// system's one coder: appending one code point, and decoding a
// NUL-terminated text (a byte that starts no valid sequence stands for
// itself).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/utf.h"

namespace tv {

// The UTF-8 bytes of a code point in b (room for 6); returns their count.
// What is not a Unicode scalar value (a lone surrogate, or beyond the last
// plane) is written as the replacement character U+FFFD, so the system
// hands out only well-formed UTF-8.
inline int utf8_encode(unsigned char* b, uint32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  return utf8_encode_char(c, b);
}

inline void utf8_append(std::string& out, uint32_t c) {
  unsigned char b[6];
  out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(utf8_encode(b, c)));
}

inline std::string utf8_string(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

inline std::u32string utf8_decode(const char* s) {
  std::u32string u;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  const uint8_t* end = p + std::strlen(s);
  while (p < end) u += static_cast<char32_t>(utf8_next_lenient(p, end));
  return u;
}

}  // namespace tv
