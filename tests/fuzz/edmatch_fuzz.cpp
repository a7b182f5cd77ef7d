// Random patterns through the editor's matcher: compiled with the options of
// the first byte and searched, forwards and backwards, over a 4-character
// text that also bounds the line. A search must end (the matcher gives up
// after a bounded number of steps), report a start inside the range and a
// length inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/edmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  if (size < 5) return 0;
  static constexpr char32_t kAlphabet[] = U"ab.*[]∧^-$\\(){},0123456789<>N\r⍳αω_x";
  constexpr size_t kLetters = sizeof kAlphabet / sizeof *kAlphabet - 1;
  uint8_t opt = data[0];
  std::u32string text;
  for (size_t i = 1; i < 5; ++i) text += kAlphabet[data[i] % kLetters];
  std::u32string pattern;
  for (size_t i = 5; i < size; ++i) pattern += kAlphabet[data[i] % kLetters];
  // An empty pattern means "search with the program compiled before", which
  // lives in the caller's buffer: a fresh buffer here has none.
  if (pattern.empty()) return 0;
  std::vector<uint32_t> buf(3 * pattern.size() + 256);
  if (re_compile(pattern.data(), buf.data(), buf.data() + buf.size(), pattern.size(), opt & 1, opt & 2, opt & 4)) return 0;
  for (bool first : {true, false}) {
    size_t len = 0;
    const char32_t* at = re_search(buf.data(), text.data(), text.size(), &len, first, text.data(), text.size());
    if (at && (at < text.data() || at >= text.data() + text.size() || len > static_cast<size_t>(text.data() + text.size() - at)))
      std::abort();
  }
  return 0;
}
