// Random XML-like text through ⎕XML, with and without markup rows. Rejected
// text ends in an APL error; an accepted matrix must write as text that
// reads back as the same matrix. Crashes, sanitizer reports, a failure after
// acceptance and an inconsistent workspace are faults.
//
// Input: an option byte, then characters drawn from an XML-rich alphabet
// (bytes from F0 up are code points of their own, FF a lone surrogate).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr char32_t kAlphabet[] = U"<>/?!-=&;#x'\" \t\r\nabc:_.01AF[]DOCTYPEltgamp⍙é\x1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size == 0) return 0;
  std::u32string o = data[0] & 1 ? U"('markup' 'preserve')" : U"";
  std::u32string text = fuzz::ucs_field(data + 1, size - 1, kAlphabet);
  std::u32string line = U"m←" + o + U"⎕XML " + text + U" ⋄ 1 ⋄ m≡" + o + U"⎕XML ⎕XML m";
  fuzz::run_checked_line(line);
  return 0;
}
