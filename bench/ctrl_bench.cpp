// Control structures: a loop of 1e6 passes adding its counter, written as
// :For, :While and a → loop, and a :Trap entered and left 1e6 times.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {
namespace {

using bench::z_value;

// The function is fixed after the line is prepared; the line calls it with
// 1e6 and the time per pass is reported.
void run_loop(benchmark::State& state, const std::u32string& fix, double expect) {
  bench::PreparedLine line(U"Z←f 1000000", 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (apl_run_text(fix, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(1);
  if (z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  state.counters["ns_per_pass"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr double kSum = 500000500000.0;

void BM_BranchLoop(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'", kSum);
}
BENCHMARK(BM_BranchLoop)->Unit(benchmark::kMillisecond);

void BM_ForLoop(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0' ':For i :In ⍳n' 'r←r+i' ':EndFor'", kSum);
}
BENCHMARK(BM_ForLoop)->Unit(benchmark::kMillisecond);

void BM_WhileLoop(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' ':While i≤n' 'r←r+i ⋄ i←i+1' ':EndWhile'", kSum);
}
BENCHMARK(BM_WhileLoop)->Unit(benchmark::kMillisecond);

// A → loop whose body enters and leaves a :Trap without an error; subtract
// BM_BranchLoop for the cost of the :Trap.
void BM_TrapEnteredAndLeft(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l::Trap 11' 'r←r+i' ':EndTrap' '→l×⍳n≥i←i+1'", kSum);
}
BENCHMARK(BM_TrapEnteredAndLeft)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
