/*
 * Translates status codes to names and back by scanning one table in row order, so where rows
 * share a value the earliest supplies the name.
 */
#include "com/hresult.h"

#include <cstdio>

namespace tv::com {

const HresultName kHresultNames[] = {
#include "com/hresult_table.inc"
};
const uint32_t kHresultNameCount = sizeof kHresultNames / sizeof kHresultNames[0];

std::u16string hresult_name(uint32_t value) {
  for (const HresultName& r : kHresultNames)
    if (r.value == value) return r.name;
  // Eight hexadecimal digits and the terminator need 9 bytes.
  char buf[12];
  std::snprintf(buf, sizeof buf, "%X", value);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

bool hresult_of_name(const std::u32string& text, uint32_t& out) {
  auto upper = [](char32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (const HresultName& r : kHresultNames) {
    // Equal lengths keep both indexes in range below; out stays untouched when no row matches.
    size_t n = std::char_traits<char16_t>::length(r.name);
    if (n != text.size()) continue;
    size_t i = 0;
    while (i < n && upper(r.name[i]) == upper(text[i])) ++i;
    if (i == n) {
      out = r.value;
      return true;
    }
  }
  return false;
}

}  // namespace tv::com
