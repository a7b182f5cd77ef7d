// Text crossing into the toolkit: the interpreter's characters as UTF-8.
#pragma once
#include <string>

namespace tv::gui::gtk3 {

// Code points past Unicode and lone surrogates become U+FFFD, and so does
// NUL where the text goes to a C string (nul_too).
inline std::string utf8(const std::u32string& s, bool nul_too = false) {
  std::string o;
  o.reserve(s.size());
  for (char32_t c : s) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (nul_too && c == 0)) c = 0xFFFD;
    if (c < 0x80) {
      o.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      o.push_back(static_cast<char>(0xC0 | (c >> 6)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      o.push_back(static_cast<char>(0xE0 | (c >> 12)));
      o.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      o.push_back(static_cast<char>(0xF0 | (c >> 18)));
      o.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return o;
}

}  // namespace tv::gui::gtk3
