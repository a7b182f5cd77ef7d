// Class scripts, mutated, through ⎕FIX with its diagnostics counted but not
// written, then ⎕NEW of the class made (with no argument and with one), then
// a workspace check. Any APL error is an answer; crashes, sanitizer reports
// and an inconsistent workspace are faults.
//
// Input: the script as UTF-8 text, its lines separated by line feeds
// (malformed sequences read as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "oo/oo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  tv::g_fix_quiet = true;
  if (size == 0 || size > 4096) return 0;
  std::vector<std::u32string> lines(1);
  for (char32_t c : tv::test::decode_utf8_bytes(data, size)) {
    if (c == U'\n') lines.emplace_back();
    else lines.back().push_back(c ? c : 0xFFFD);
  }
  if (lines.size() > 200) return 0;
  // Each script line as a quoted character vector (one-item vectors through ,).
  std::u32string script = U"(⊂'')";
  for (const std::u32string& l : lines) {
    std::u32string q;
    for (char32_t c : l) {
      q.push_back(c);
      if (c == U'\'') q.push_back(c);
    }
    script += U",⊂,'" + q + U"'";
  }
  static tv::test::LineFeed feed;
  ws_clear_init();
  feed = {};
  feed.token_budget = 200000;
  feed.lines.push_back(U"c←⎕FIX 1↓" + script);
  feed.lines.push_back(U"i←⎕NEW c");
  feed.lines.push_back(U"j←⎕NEW c 1");
  feed.lines.push_back(U"⎕EX 'i' 'j' 'c'");
  g_services.read_line = [](bool) { return feed.read(); };
  g_services.session_input = nullptr;
  g_services.show_value = [] {};
  g_services.report_error = [](int, bool) {};
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  ws_check(1);
  return 0;
}
