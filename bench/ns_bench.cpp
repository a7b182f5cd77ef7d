// Namespaces: a dotted name read in a loop against a plain name, a name read
// across an array of 1e5 namespaces, namespaces made and dropped, and a
// namespace of 1e5 variables dropped. Each checks its result.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {
namespace {

using bench::z_value;

// The timed run, apart so that callgrind can count it alone
// (--toggle-collect='*timed_run*').
__attribute__((noinline)) void timed_run(bench::PreparedLine& line) { line.run(1); }

// Prepares the timed line (which clears the workspace), runs the set-up, then
// times the line; `items` is how many items one run handles.
void run_after(benchmark::State& state, const std::u32string& line_text, const std::u32string& setup, double expect,
               double items) {
  bench::PreparedLine line(line_text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (apl_run_text(setup, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) timed_run(line);
  if (expect >= 0 && z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  state.counters["ns_per_item"] = benchmark::Counter(items * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char32_t* const kLoop = U"⎕FX 'r←loop n;i' 'i←r←0' 'l:r←r+V' '→l×⍳n>i←i+1'";
const char32_t* const kDottedLoop = U"⎕FX 'r←dloop n;i' 'i←r←0' 'l:r←r+N.V' '→l×⍳n>i←i+1'";

// A plain global read in a → loop of 1e6 passes, and the same loop reading
// N.V (a namespace's variable): the dotted read within twice the plain one.
void BM_LoopPlainName(benchmark::State& state) {
  run_after(state, U"Z←loop 1000000", std::u32string(kLoop) + U" ⋄ V←1", 1000000, 1e6);
}
BENCHMARK(BM_LoopPlainName)->Unit(benchmark::kMillisecond);

void BM_LoopDottedName(benchmark::State& state) {
  run_after(state, U"Z←dloop 1000000", std::u32string(kDottedLoop) + U" ⋄ N←⎕NS'' ⋄ N.V←1", 1000000, 1e6);
}
BENCHMARK(BM_LoopDottedName)->Unit(benchmark::kMillisecond);

// (refs).x over 1e5 namespaces: the cost per namespace.
void BM_NameAcrossRefs(benchmark::State& state) {
  run_after(state, U"Z←+/R.x", U"R←⎕NS¨100000⍴⊂'' ⋄ R.x←⍳100000", 5000050000.0, 1e5);
}
BENCHMARK(BM_NameAcrossRefs)->Unit(benchmark::kMillisecond);

// ⎕NS'' made and dropped 1e5 times (a → loop; the loop's own cost is in
// BM_LoopPlainName).
void BM_NamespaceMadeAndDropped(benchmark::State& state) {
  run_after(state, U"Z←mk 100000", U"⎕FX 'r←mk n;i;x' 'i←r←0' 'l:x←⎕NS''''' '→l×⍳n>i←i+1' 'r←i'", 100000, 1e5);
}
BENCHMARK(BM_NamespaceMadeAndDropped)->Unit(benchmark::kMillisecond);

// A namespace of n variables dropped (made, untimed, before each run): the
// cost per variable stays flat as n grows.
void BM_DropNamespaceOfVariables(benchmark::State& state) {
  std::string s = std::to_string(state.range(0));
  std::u32string n(s.begin(), s.end());
  bench::PreparedLine line(U"X←0", 1ull << 30);
  if (!line.ok() || apl_run_text(U"NAMES←'v',¨⍕¨⍳" + n + U" ⋄ T←'mk names;i' ':For i :In names' '⍎i,''←1''' ':EndFor'",
                                 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (apl_run_text(U"X←⎕NS'' ⋄ X.⎕FX T ⋄ X.mk NAMES ⋄ Z←≢X.⎕NL 2", 0, true) != 0 ||
        z_value() != static_cast<double>(state.range(0))) {
      state.SkipWithError("namespace not made");
      break;
    }
    state.ResumeTiming();
    timed_run(line);
  }
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DropNamespaceOfVariables)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Yardstick for the drop: a nested array of n two-item vectors (as many
// pockets as the namespace's values) released by the same line.
void BM_DropNestedOfItems(benchmark::State& state) {
  std::string s = std::to_string(state.range(0));
  std::u32string n(s.begin(), s.end());
  bench::PreparedLine line(U"X←0", 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (apl_run_text(U"X←{⍵ ⍵}¨⍳" + n + U" ⋄ Z←≢X", 0, true) != 0 || z_value() != static_cast<double>(state.range(0))) {
      state.SkipWithError("array not made");
      break;
    }
    state.ResumeTiming();
    timed_run(line);
  }
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DropNestedOfItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
