// One code point as UTF-16 for the operating system, over the system's one
// coder: a surrogate pair above U+FFFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf.h"

namespace tv {

// Units one code point takes.
inline size_t utf16_units(uint32_t c) { return c >= 0x10000 ? 2 : 1; }

// Writes c at dst[n] (one or two units) and returns the new length.
inline size_t utf16_put(char16_t* dst, size_t n, uint32_t c) {
  return n + static_cast<size_t>(utf16_encode_char(c, reinterpret_cast<uint16_t*>(dst + n)));
}

// A whole text as UTF-16.
inline std::u16string utf16_of(std::u32string_view s) {
  std::u16string t(2 * s.size(), u'\0');
  size_t n = 0;
  for (char32_t c : s) n = utf16_put(t.data(), n, c);
  t.resize(n);
  return t;
}

// A UTF-16 text as code points: a high surrogate pairs only with a low one
// after it, else it stands alone.
inline std::u32string utf32_of(std::u16string_view s) {
  std::u32string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t c;
    i += static_cast<size_t>(utf16_decode_char(&c, reinterpret_cast<const uint16_t*>(s.data() + i), s.size() - i));
    t.push_back(static_cast<char32_t>(c));
  }
  return t;
}

}  // namespace tv
