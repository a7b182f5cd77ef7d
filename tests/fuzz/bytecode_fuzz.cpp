// Random damage to compiled functions: the bytes choose words of their
// bytecode vectors and what to write there. Every other input then goes
// through the check a loaded workspace gets, which must drop each damaged
// vector; the rest run unchecked, where the executor must stop (and leave
// the call to the interpreter) or give some value. The calls run under a
// token budget; the workspace must stay sound.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <iterator>
#include <string>

#include "engine/dfn.h"
#include "fndef/bytecode.h"
#include "fuzz_support.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace {

using namespace tv;

tv::test::LineFeed g_feed;

void run_lines(std::vector<std::u32string> lines) {
  g_feed = {};
  g_feed.token_budget = 20000;
  g_feed.lines = std::move(lines);
  tv::fuzz::limit_waits();
  engine_run(ACT_TOP);
  tv::fuzz::end_waits();
  g_eng.token_budget = 0;
}

Ref code_of(const std::u16string& name) {
  const Ref node = symtab_find_text(name.data(), static_cast<uint32_t>(name.size()));
  Ref fn = node ? W(node, 5) : 0;
  if (is_pocket_ref(fn) && !is_dfn_record(fn) && tw_kind(type_word(fn)) != KIND_DEFFN) fn = W(fn, 3);  // a dfn's value
  return is_pocket_ref(fn) ? bc_code_of(fn) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tv::fuzz::interpreter_once();
  if (size < 1) return 0;
  ws_clear();
  g_services.read_line = [](bool) { return g_feed.read(); };
  g_services.session_input = nullptr;
  g_services.show_value = [] {};
  g_services.report_error = [](int, bool) {};
  run_lines({U"⍬⍴400⌶5", U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
             U"⎕FX 'r←g v;i' 'r←0' ':For i :In v' 'r←r+i×2' ':EndFor'",
             U"⎕FX 'r←a h b' 'r←0' ':While b>0' ':If 2|b' 'r←r+a' ':Else' 'r←r-1' ':EndIf' 'b←b-1' ':EndWhile'",
             U"fib←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}"});
  static const std::u16string names[] = {u"f", u"g", u"h", u"fib"};
  const bool check = data[0] & 1;
  std::vector<uint32_t> before[std::size(names)];
  for (size_t f = 0; f < std::size(names); ++f)
    if (const Ref vec = code_of(names[f]))
      before[f].assign(pocket_data_as<uint32_t>(vec), pocket_data_as<uint32_t>(vec) + pocket_count(vec));
  // Six bytes a change: the function, the word, the value.
  for (size_t at = 1; at + 6 <= size; at += 6) {
    const Ref vec = code_of(names[data[at] % std::size(names)]);
    if (!vec) continue;
    const uint32_t i = data[at + 1] % pocket_count(vec);
    pocket_data_as<uint32_t>(vec)[i] =
        data[at + 2] | data[at + 3] << 8 | data[at + 4] << 16 | uint32_t{data[at + 5]} << 24;
  }
  if (check) {
    bool damaged[std::size(names)] = {};
    for (size_t f = 0; f < std::size(names); ++f)
      if (const Ref vec = code_of(names[f]))
        damaged[f] = !std::equal(before[f].begin(), before[f].end(), pocket_data_as<uint32_t>(vec));
    bc_verify_all();
    for (size_t f = 0; f < std::size(names); ++f)
      if (damaged[f] && code_of(names[f])) {
        std::fprintf(stderr, "a damaged vector passed the check\n");
        std::abort();
      }
  }
  run_lines({U"f 10", U"g 1 2 300", U"3 h 5", U"fib 7", U"f 'a'", U"g ⍬", U"⍬⍴400⌶0"});
  ws_check(1);
  ws_clear();
  return 0;
}
