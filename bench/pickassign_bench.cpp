// Pick assignment into an array only its name holds: a loop of
// ((i 2)⊃X)←i over a nested X of n pairs and of (i⊃V)←i over a simple V of
// n numbers, against V[i]←i. The time an assignment should not grow with n.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"

namespace tv {
namespace {

using bench::number_text;
using bench::z_value;

// The loop runs once a pass over the n items; the time per assignment is
// reported.
void run_loop(benchmark::State& state, const std::u32string& make, const std::u32string& body) {
  const int64_t n = state.range(0);
  bench::PreparedLine line(U"Z←f " + number_text(n), 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  std::u32string fix = make + number_text(n) + U" ⋄ ⎕FX 'r←f n' ':For i :In ⍳n' '" + body + U"' ':EndFor' 'r←n'";
  if (apl_run_text(fix, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(1);
  if (z_value() != static_cast<double>(n)) state.SkipWithError("wrong result");
  state.counters["ns_per_assignment"] = benchmark::Counter(static_cast<double>(n * state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PickAssignNested(benchmark::State& state) { run_loop(state, U"X←{⍵ ⍵}¨⍳", U"((i 2)⊃X)←i"); }
BENCHMARK(BM_PickAssignNested)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PickAssignSimple(benchmark::State& state) { run_loop(state, U"V←⍳", U"(i⊃V)←i"); }
BENCHMARK(BM_PickAssignSimple)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IndexAssignSimple(benchmark::State& state) { run_loop(state, U"V←⍳", U"V[i]←i"); }
BENCHMARK(BM_IndexAssignSimple)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
