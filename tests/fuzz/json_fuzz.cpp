// Random JSON-like text through 7159⌶ in each format. Rejected text ends in
// an APL error; accepted text must write with 7160⌶ and read back, and its
// text then stays the same through another read and write (numbers as their
// %.16g text, member names as the first write left them). Crashes, sanitizer
// reports, a failure after acceptance and an inconsistent workspace are
// faults.
//
// Input: a format byte, then characters drawn from a JSON-rich alphabet
// (bytes from F0 up are code points of their own, FF a lone surrogate).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr char32_t kAlphabet[] = U"{}[],:\"\\/ \t\r\n0123456789.eE+-truefalsnubc_⍙é\x1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size == 0) return 0;
  std::u32string f(1, static_cast<char32_t>(U'0' + data[0] % 3));
  std::u32string text = fuzz::ucs_field(data + 1, size - 1, kAlphabet);
  // Shown values: 1 once the text is accepted, then whether the second
  // write gave the first write's text.
  std::u32string line = U"v←" + f + U"(7159⌶)" + text + U" ⋄ 1 ⋄ a←" + f + U"(7160⌶)v ⋄ a≡" + f + U"(7160⌶)" + f +
                        U"(7159⌶)a";
  fuzz::run_checked_line(line);
  return 0;
}
