// Interpretive work: each with small item results, dfn recursion, a branch
// loop and a chain of scalar additions make and drop small pockets at every
// step.
// Each benchmark checks its result and that the workspace's accounting is
// exact after its loop (ws_check, and the bytes in use against the blocks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {
namespace {

// The value of Z after the line, as a number (the last item of a vector).
double z_last() {
  Ref node = symtab_find_text(u"Z", 1);
  if (!node || !is_pocket_ref(W(node, 5))) return NAN;
  Ref v = W(node, 5);
  if (tw_kind(type_word(v)) != KIND_SIMPLE) return NAN;
  uint32_t n = pocket_count(v);
  if (n == 0) return NAN;
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return (pocket_data_as<uint8_t>(v)[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1;
    case ET_INT8: return pocket_data_as<int8_t>(v)[n - 1];
    case ET_INT16: return pocket_data_as<int16_t>(v)[n - 1];
    case ET_INT32: return pocket_data_as<int32_t>(v)[n - 1];
    case ET_FLOAT64: return pocket_data_as<double>(v)[n - 1];
    default: return NAN;
  }
}

void run_checked(benchmark::State& state, const std::u32string& text, double expect, int64_t runs = 1) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(runs);
  if (z_last() != expect) {
    state.SkipWithError(("wrong result " + std::to_string(z_last())).c_str());
    return;
  }
  uint64_t used = 0;
  ws_usage(&used, nullptr);
  ArenaStats st = arena_stats();
  if (ws_check_trapped(1) != 0 || st.used_bytes != used ||
      st.used_bytes + st.free_bytes + 4 != st.arena_bytes)
    state.SkipWithError("workspace accounting");
  state.counters["compactions"] = static_cast<double>(g_compactions);
  state.counters["growths"] = static_cast<double>(st.growths);
  state.counters["committedMB"] = static_cast<double>(st.committed_bytes >> 20);
}

void BM_EachPlusOne(benchmark::State& state) {
  run_checked(state, U"Z←{⍵+1}¨⍳1000000", 1000001);
}
BENCHMARK(BM_EachPlusOne)->Unit(benchmark::kMillisecond);

// The same with float64 item results: an aligned scalar made and dropped
// an item.
void BM_EachPlusOneFloat(benchmark::State& state) {
  run_checked(state, U"Z←{⍵+1}¨0.5+⍳1000000", 1000001.5);
}
BENCHMARK(BM_EachPlusOneFloat)->Unit(benchmark::kMillisecond);

void BM_SumEachTimesTwo(benchmark::State& state) {
  run_checked(state, U"Z←+/{⍵×2}¨⍳1000000", 1000001000000.0);
}
BENCHMARK(BM_SumEachTimesTwo)->Unit(benchmark::kMillisecond);

// Reduce and n-wise reduce with a dfn operand: one call a step.
void BM_ReduceDfn(benchmark::State& state) {
  run_checked(state, U"Z←{⍺+⍵}/⍳100000", 5000050000.0);
}
BENCHMARK(BM_ReduceDfn)->Unit(benchmark::kMillisecond);

void BM_PairwiseDfn(benchmark::State& state) {
  run_checked(state, U"Z←+/2{⍺×⍵}/⍳100000", 333333333300000.0);
}
BENCHMARK(BM_PairwiseDfn)->Unit(benchmark::kMillisecond);

// Outer product and compose with dfn operands: one call an item.
void BM_OuterDfn(benchmark::State& state) {
  run_checked(state, U"Z←+/,(⍳300)∘.{⍺+⍵}⍳300", 27090000);
}
BENCHMARK(BM_OuterDfn)->Unit(benchmark::kMillisecond);

void BM_ComposeDfn(benchmark::State& state) {
  run_checked(state, U"Z←+/{⍵+1}∘{⍵×2}¨⍳100000", 10000200000.0);
}
BENCHMARK(BM_ComposeDfn)->Unit(benchmark::kMillisecond);

void BM_Fib25(benchmark::State& state) {
  run_checked(state, U"Z←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}25", 75025);
}
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);

// A defined function's → loop of two lines, a million times round.
void BM_BranchLoop(benchmark::State& state) {
  run_checked(state, U"⎕FX 'r←loop n;i' 'i←0' 'l:i←i+1' '→l×⍳i<n' 'r←i' ⋄ Z←loop 1000000", 1000000);
}
BENCHMARK(BM_BranchLoop)->Unit(benchmark::kMillisecond);

// One tokenised line of 200 scalar additions, 1+1+…+1: the cost of a
// primitive call on scalars (divide the time by 200). The line runs 100
// times an entry into the engine, each run starting afresh as a session's
// line does: leaving the engine at the end of the harness's input costs
// about a microsecond (an exception), which a session pays once.
void BM_ScalarChain(benchmark::State& state) {
  std::u32string text = U"Z←1";
  for (int i = 0; i < 200; ++i) text += U"+1";
  run_checked(state, text, 201, 100);
  state.counters["ns_per_call"] = benchmark::Counter(200.0 * 100.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScalarChain);

// A yardstick for the machine the figures come from: std::sort of a million
// random int32 values, run beside the interpretive benchmarks.
void BM_YardstickSortInt32(benchmark::State& state) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(1000000), w(1000000);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  for (auto _ : state) {
    w = v;
    std::sort(w.begin(), w.end());
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_YardstickSortInt32)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
