// Random text through the editor's lexer and syntax colouring: every
// character covered by one token, kinds and classes from their sets, and
// the same result twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/colour.h"
#include "fndef/lexer.h"

namespace {

bool known_class(uint8_t c) {
  return (c >= 1 && c <= 24 && c != 18) || c == 32 || c == 39 || c == 50 || c == 56 || c == 57 || c >= 119;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes a character, so that APL characters and controls both occur.
  std::vector<std::u32string> lines(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    char32_t c = static_cast<char32_t>(data[i] | data[i + 1] << 8);
    if (c == 0x0A0A) lines.emplace_back();
    else lines.back() += c;
  }
  for (const std::u32string& l : lines) {
    tv::LexState a, b;
    std::vector<tv::LexToken> t = tv::lex_line(l, a), u = tv::lex_line(l, b);
    uint32_t pos = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      if (t[k].start != pos || !t[k].length || t[k].kind != u[k].kind) abort();
      if (t[k].kind < 1 || t[k].kind > 24 || t[k].kind == 18 || t[k].kind == 23) abort();
      pos += t[k].length;
    }
    if (pos != l.size()) abort();
  }
  auto c1 = tv::editor::colour_text_lines(lines, data[0] & 1);
  auto c2 = tv::editor::colour_text_lines(lines, data[0] & 1);
  if (c1 != c2) abort();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (c1[i].size() != lines[i].size()) abort();
    for (uint8_t c : c1[i])
      if (!known_class(c)) abort();
  }
  return 0;
}
