// The cost of an error with many levels on the SI. 1,000 errors trapped by a
// :Trap in the innermost of d nested functions: the search for the trap and
// the error's records should not grow with d. A function whose :Trap handler
// calls it one level deeper, d levels in all with an error at each: the
// time an error should not grow with d either.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"

namespace tv {
namespace {

using bench::number_text;
using bench::z_value;

void run_depth(benchmark::State& state, const std::u32string& fix, const std::u32string& line, double expect,
               double errors) {
  bench::PreparedLine prepared(line, 1ull << 30);
  if (!prepared.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (apl_run_text(fix, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) prepared.run(1);
  if (z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  state.counters["ns_per_error"] = benchmark::Counter(errors * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TrappedErrorsUnderDepth(benchmark::State& state) {
  run_depth(state,
            U"⎕FX 'r←lp n' 'r←0' ':For i :In ⍳n' ':Trap 11' '÷0' ':Else' 'r+←1' ':EndTrap' ':EndFor' ⋄ "
            U"⎕FX 'r←nest d' ':If d=0' 'r←lp 1000' ':Else' 'r←nest d-1' ':EndIf'",
            U"Z←nest " + number_text(state.range(0)), 1000, 1000);
}
BENCHMARK(BM_TrappedErrorsUnderDepth)->Arg(100)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_ErrorAtEveryLevel(benchmark::State& state) {
  run_depth(state, U"⎕FX 'r←f n' ':Trap 11' '÷0' ':Else' ':If n>0' 'r←1+f n-1' ':Else' 'r←0' ':EndIf' ':EndTrap'",
            U"Z←f " + number_text(state.range(0)), static_cast<double>(state.range(0)),
            static_cast<double>(state.range(0) + 1));
}
BENCHMARK(BM_ErrorAtEveryLevel)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
