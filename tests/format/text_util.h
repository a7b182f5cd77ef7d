// Test helpers: compare 16-bit texts as UTF-8 so failures print readably.
#pragma once
#include <string>

namespace tv::test {

inline std::string utf8(const char16_t* s) {
  std::string out;
  for (; *s; ++s) {
    char32_t c = *s;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 test text to 32-bit characters (the texts used here are at most 3 bytes a character).
inline std::u32string utf32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += char32_t(b);
      i += 1;
    } else if (b < 0xE0) {
      out += char32_t(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      out += char32_t(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

}  // namespace tv::test
