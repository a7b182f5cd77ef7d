// Engine overhead: tokens read and primitives applied per second on lines of
// scalar arithmetic (tokenised once, run many times).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/engine.h"
#include "engine/si.h"
#include "host/install.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace tv {
namespace {

void run_line(benchmark::State& state, const std::u32string& text, int tokens, int calls, int runs = 1000) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(runs);
  state.counters["ns/token"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * runs * tokens, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * runs * calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScalarChain(benchmark::State& state) {
  // 1+1+...+1: 200 constants and 199 applications of +.
  std::u32string text = U"1";
  for (int i = 0; i < 199; ++i) text += U"+1";
  run_line(state, text, 399, 199);
}
BENCHMARK(BM_ScalarChain)->Unit(benchmark::kMillisecond);

void BM_NamesAndAssignment(benchmark::State& state) {
  // A←1 ⋄ B←A+A ⋄ ... : names read, values bound and assigned.
  std::u32string text = U"A←1";
  for (int i = 0; i < 50; ++i) text += U"⋄B←A+A⋄A←B-A";
  run_line(state, text, 1 + 50 * 10, 50 * 4);
}
BENCHMARK(BM_NamesAndAssignment)->Unit(benchmark::kMillisecond);

// A one-line dfn applied a million times (through each).
void BM_DfnCalls(benchmark::State& state) {
  run_line(state, U"{⍵+1}¨⍳1000000", 0, 1000000, 1);
}
BENCHMARK(BM_DfnCalls)->Unit(benchmark::kMillisecond);

// Recursive Fibonacci of 25: 242785 dfn calls.
void BM_Fibonacci25(benchmark::State& state) {
  run_line(state, U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}25", 0, 242785, 1);
}
BENCHMARK(BM_Fibonacci25)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
