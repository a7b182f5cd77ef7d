// The editor core: colouring a 10,000-line function beside the tokeniser
// scanning the same lines, recolouring one line from its carried state,
// typing and undoing, and completion in a large namespace beside a plain
// prefix loop over the same names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "editor/buffer.h"
#include "editor/colour.h"
#include "editor/complete.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace {

using namespace tv;

const std::vector<std::u32string>& function_lines() {
  static std::vector<std::u32string> lines = [] {
    std::vector<std::u32string> l{U"r←foo x;a;b;i"};
    const char32_t* body[] = {U"a←x+1 ⍝ add", U":If a>10", U"  b←'text'⍴⍨a", U":Else",
                              U"  b←{⍺+⍵}/⍳a", U":EndIf", U"r←a b ⎕IO", U"i←(⍴b)⍴⍳10"};
    for (int i = 0; l.size() < 10000; ++i) l.push_back(body[i % 8]);
    return l;
  }();
  return lines;
}

void BM_ColourTextLines(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(editor::colour_text_lines(function_lines(), 1));
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ColourTextLines)->Unit(benchmark::kMillisecond);

// The tokeniser over the same lines, one at a time, as the session scans.
void BM_ScanLines(benchmark::State& st) {
  bench::workspace_once(256ull << 20);
  for (auto _ : st) {
    for (const std::u32string& text : function_lines()) {
      slot_set(sys_slot(SLOT_RIGHT), chars_pocket(text));
      g_services.scan_line();
      slot_release(sys_slot(SLOT_RIGHT));
      slot_release(sys_slot(SLOT_FIRST));
    }
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ScanLines)->Unit(benchmark::kMillisecond);

// A character typed on one line of the 10,000: that line alone is coloured
// again, from the state carried to it; its end state decides whether any
// other line needs it.
void BM_RecolourOneLine(benchmark::State& st) {
  const auto& lines = function_lines();
  editor::ColourCarry carry;
  for (size_t i = 0; i < 5000; ++i) editor::colour_line(lines[i], carry, i == 0);
  std::u32string line = lines[5000] + U"x";
  for (auto _ : st) {
    editor::ColourCarry c = carry;
    benchmark::DoNotOptimize(editor::colour_line(line, c, false));
  }
}
BENCHMARK(BM_RecolourOneLine);

// 100,000 characters typed in lines of 50, then undone and redone: time per
// step (a typed character, or an undo or redo record).
void BM_TypeCharacters(benchmark::State& st) {
  for (auto _ : st) {
    editor::EditBuffer b;
    for (int i = 0; i < 100000; ++i) {
      if (i % 50 == 49) b.enter(false);
      else b.type_char('a' + i % 26);
    }
    benchmark::DoNotOptimize(b.line_count());
  }
  st.SetItemsProcessed(st.iterations() * 100000);
}
BENCHMARK(BM_TypeCharacters)->Unit(benchmark::kMillisecond);

void BM_UndoRedoAll(benchmark::State& st) {
  editor::EditBuffer b;
  for (int i = 0; i < 100000; ++i) {
    if (i % 50 == 49) b.enter(false);
    else b.type_char('a' + i % 26);
  }
  int64_t steps = 0;
  for (auto _ : st) {
    while (b.undo(true)) ++steps;
    while (b.undo(false)) ++steps;
  }
  st.SetItemsProcessed(steps);
}
BENCHMARK(BM_UndoRedoAll)->Unit(benchmark::kMillisecond);

// 100,000 names in the root; completion of a two-letter prefix, beside a
// loop comparing the prefix with every name.
std::vector<std::u16string>& many_names() {
  static std::vector<std::u16string> names;
  return names;
}
void make_names() {
  bench::workspace_once(256ull << 20);
  if (!many_names().empty()) return;
  for (int i = 0; i < 100000; ++i) {
    std::u16string n = u"n";
    for (int v = i; v; v /= 26) n += static_cast<char16_t>(u'a' + v % 26);
    many_names().push_back(n);
    Ref node = symtab_lookup(n.data(), static_cast<uint32_t>(n.size()), 2, symbol_create, 0);
    W(node, 5) = scalar_int(i);
    set_name_class(node, NC_VARIABLE);
  }
}

void BM_CompleteTwoLetters(benchmark::State& st) {
  make_names();
  uint32_t prefix = 0;
  for (auto _ : st) benchmark::DoNotOptimize(editor::complete_candidates(U"nb", editor::CS_NAMES, &prefix));
}
BENCHMARK(BM_CompleteTwoLetters)->Unit(benchmark::kMillisecond);

void BM_PrefixLoop(benchmark::State& st) {
  make_names();
  for (auto _ : st) {
    std::vector<std::u32string> out;
    for (Ref node = symtab_next(0); node; node = symtab_next(node)) {
      std::u16string n = symbol_text(node);
      if (n.size() > 2 && n[0] == u'n' && n[1] == u'b') out.emplace_back(n.begin(), n.end());
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PrefixLoop)->Unit(benchmark::kMillisecond);

}  // namespace
