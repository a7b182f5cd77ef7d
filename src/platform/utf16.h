// One code point as UTF-16: a surrogate pair above U+FFFF.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// Units one code point takes.
inline size_t utf16_units(uint32_t c) { return c >= 0x10000 ? 2 : 1; }

// Writes c at dst[n] (one or two units) and returns the new length.
inline size_t utf16_put(char16_t* dst, size_t n, uint32_t c) {
  if (c >= 0x10000) {
    dst[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    dst[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    dst[n++] = static_cast<char16_t>(c);
  }
  return n;
}

}  // namespace tv
