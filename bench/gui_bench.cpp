// GUI events: a hundred thousand user events queued by ⎕NQ and dispatched
// by one ⎕DQ to a callback, against as many calls of the callback from a
// :For loop.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"

namespace tv {
namespace {

constexpr double N = 100000;
const std::u32string kCallback = U"⎕FX 'r←cb m' 'r←1'⋄";

void run_once(benchmark::State& state, const std::u32string& text) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
  state.counters["ns/event"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DqDispatchesQueuedEvents(benchmark::State& state) {
  run_once(state, kCallback + U"'F'⎕WC'Form' ('Event' (1001 'cb')(1002 1))⋄"
                              U"{}{⎕NQ'F' 1001}¨⍳100000⋄⎕NQ'F' 1002⋄Z←2⊃⎕DQ'F'");
}
BENCHMARK(BM_DqDispatchesQueuedEvents)->Unit(benchmark::kMillisecond);

void BM_ForLoopCallsCallback(benchmark::State& state) {
  run_once(state, kCallback + U"⎕FX 'Z←L' ':For i :In ⍳100000' 'Z←cb ''#.F'' 1001' ':EndFor'⋄Z←L");
}
BENCHMARK(BM_ForLoopCallsCallback)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
