// System functions over many names and large values: ⎕NL over 1e5 names,
// ⎕SIZE of a nested array of 1e6 items, and the cost per line of a defined
// function with ⎕PROFILE off and on. Each checks its result.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {
namespace {

using bench::z_value;

// The line is prepared first (which clears the workspace), then the set-up
// runs, then the line is timed.
void run_after(benchmark::State& state, const std::u32string& line_text, const std::u32string& setup,
               double expect, int64_t runs = 1) {
  bench::PreparedLine line(line_text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (apl_run_text(setup, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(runs);
  if (expect >= 0 && z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
}

void BM_NameListOf1e5(benchmark::State& state) {
  // The names are made by 25 functions of 4000 names each (4 strand
  // assignments of 1000), which are then erased; Z, made first, is one more.
  run_after(state, U"Z←≢⎕NL 2 3",
            U"Z←0 ⋄ f←{_←⎕FX(⊂'mk'),{'(',(∊(⊂' v'),¨⍕¨⍵+⍳1000),')←1'}¨⍵+1000×¯1+⍳4 ⋄ mk ⋄ 0} ⋄ "
            U"_←f¨4000×¯1+⍳25 ⋄ ⎕EX 3 2⍴'mkf _ '",
            100001);
}
BENCHMARK(BM_NameListOf1e5)->Unit(benchmark::kMillisecond);

void BM_SizeOfNested1e6(benchmark::State& state) {
  run_after(state, U"Z←⎕SIZE'N'", U"N←⍳¨1000000⍴⍳3", -1);
}
BENCHMARK(BM_SizeOfNested1e6)->Unit(benchmark::kMillisecond);

// A function of 1000 lines of one assignment each, called once per run:
// the time per line, with the profiler stopped and running.
const char32_t* kLines =
    U"⎕FX(⊂'r←lines'),(1000⍴⊂'r←1'),⊂'r←2'";

void lines_bench(benchmark::State& state, bool profile) {
  std::u32string setup = kLines;
  if (profile) setup += U" ⋄ ⎕PROFILE'start'";
  run_after(state, U"Z←lines", setup, 2, 100);
  state.counters["ns/line"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100 * 1001,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_LinesProfileOff(benchmark::State& state) { lines_bench(state, false); }
void BM_LinesProfileOn(benchmark::State& state) { lines_bench(state, true); }
BENCHMARK(BM_LinesProfileOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesProfileOn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
