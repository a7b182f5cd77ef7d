// ⎕NA descriptors through the parser and the program compiler. A descriptor
// either parses and compiles or is refused by an APL error; nothing the
// parse made may outlive it (the leak check sees every item).
//
// Input: the descriptor as UTF-8; bytes that are not UTF-8 are taken one by
// one. Descriptor text is mostly ASCII, so a few special characters are
// given single bytes: 0x01 ∇, 0x02 ∣, 0x03 ⎕.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "extern/nacompile.h"
#include "extern/naparse.h"
#include "text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::u16string text;
  for (size_t i = 0; i < size;) {
    uint32_t c = data[i];
    int n = 1;
    if (c == 1) c = u'∇';
    else if (c == 2) c = u'∣';
    else if (c == 3) c = u'⎕';
    else if (c >= 0x80 && (n = tv::utf8_decode_char(&c, data + i, size - i)) <= 0) {
      c = data[i];
      n = 1;
    }
    i += static_cast<size_t>(n);
    if (c >= 0x10000) c = 0xFFFD;
    text.push_back(static_cast<char16_t>(c));
  }
  try {
    tv::NaParse p;
    tv::na_parse(text, &p);
    std::vector<uint8_t> program = tv::na_compile(p);
    if (program.empty() || program.back() != 0) __builtin_trap();
  } catch (const tv::AplError& e) {
    if (e.en == tv::EN_DOMAIN && tv::na_last_error().size() > tv::NA_MESSAGE_MAX) __builtin_trap();
  }
  return 0;
}
