// Random patterns, transformations and texts through ⎕R and ⎕S, with
// options chosen by the first byte, each run as a session line with a token
// budget. Errors are expected; crashes, sanitizer reports and an
// inconsistent workspace are not. Matching is bounded by the library's
// limits, so a backtracking pattern ends in a result or DOMAIN ERROR.
//
// Input: an option byte, then the pattern, the transformation and the text,
// separated by 0 bytes; every other byte is a character drawn from a
// regular-expression-rich alphabet.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/state.h"
#include "fuzz_support.h"
#include "support/line_feed.h"
#include "ws/compact.h"

namespace {

using namespace tv;

tv::test::LineFeed g_feed;
bool read_line(bool) { return g_feed.read(); }

constexpr char32_t kAlphabet[] = U"ab(|)*+?.[]^$\\{}1,-&%uln<>xé⍳\r\n\v ";

// (⎕UCS n n …) for the characters of one field.
std::u32string field(const uint8_t* d, size_t n) {
  std::u32string s = U"(⎕UCS ⍬";
  for (size_t i = 0; i < n; ++i) {
    char32_t c = d[i] < 0xF0 ? kAlphabet[d[i] % (sizeof kAlphabet / sizeof *kAlphabet - 1)] : d[i] == 0xFF ? 0xD800 : d[i];
    std::string num = std::to_string(static_cast<uint32_t>(c));
    s += U",";
    s.append(num.begin(), num.end());
  }
  return s + U")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  ws_clear_init();
  if (size == 0) return 0;
  uint8_t opt = data[0];
  std::u32string parts[3];
  size_t from = 1;
  for (int k = 0; k < 3; ++k) {
    size_t to = from;
    while (to < size && data[to] != 0) ++to;
    if (from < size) parts[k] = field(data + from, to - from);
    else parts[k] = U"''";
    from = to + 1;
  }
  static const char32_t* const kOptions[] = {
      U"",          U"⍠'Mode' 'D'", U"⍠'Mode' 'M'", U"⍠('OM' 1)", U"⍠('ML' ¯2)", U"⍠('Optimise' 0)",
      U"⍠('IC' 1)", U"⍠('Greedy' 0)",
  };
  std::u32string o = kOptions[opt & 7];
  std::u32string line = U"p←" + parts[0] + U" ⋄ t←" + parts[1] + U" ⋄ x←" + parts[2] + U" ⋄ ";
  switch ((opt >> 3) & 3) {
    case 0: line += U"p ⎕R t " + o + U" ⊢x"; break;
    case 1: line += U"p ⎕S 0 1 2 3 " + o + U" ⊢x"; break;
    case 2: line += U"p ⎕S t " + o + U" ⊢x"; break;
    default: line += U"(p t) ⎕R {m←⍵ ⋄ m.Match,m.Block} " + o + U" ⊢x (⌽x)"; break;
  }
  g_feed = {};
  g_feed.token_budget = 20000;
  g_feed.lines.push_back(line);
  g_services.read_line = read_line;
  g_services.session_input = nullptr;
  g_services.show_value = [] {};
  g_services.report_error = [](int, bool) {};
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  ws_check(1);
  return 0;
}
