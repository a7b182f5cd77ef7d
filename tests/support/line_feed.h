// Lines handed to the engine as the session would: each read puts the next
// line, as a character vector, in the right slot. Also the byte decoder the
// fuzz targets use to turn random input into text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "ws/pocket.h"

namespace tv::test {

struct LineFeed {
  std::vector<std::u32string> lines;
  size_t next = 0;
  uint32_t token_budget = 1000000;  // per line: a line that runs for ever is interrupted

  bool read() {
    if (next >= lines.size()) return false;
    const std::u32string& t = lines[next++];
    Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size()));
    for (size_t i = 0; i < t.size(); ++i) pocket_data_as<char32_t>(v)[i] = t[i];
    slot_set(sys_slot(SLOT_RIGHT), v);
    g_eng.token_budget = token_budget;
    return true;
  }
};

// Bytes read as UTF-8. Invalid sequences become U+FFFD; so do surrogates and
// values past U+10FFFF.
inline std::u32string decode_utf8_bytes(const uint8_t* p, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t v = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      v = v << 6 | (p[i + k] & 0x3F);
    }
    if (!ok || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(v);
    i += len;
  }
  return out;
}

}  // namespace tv::test
