// ⎕NA calls: the cost of a call of a small entry point above a loop's own
// cost, arrays of doubles handed to a library and taken back against a plain
// copy of as many doubles, and callbacks from a library against a dfn's
// application by each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/execbc.h"
#include "engine/nested.h"

namespace tv {
namespace {

std::u32string lib() {
  std::string s = NATEST_LIBRARY;
  return std::u32string(s.begin(), s.end());
}

void run_once(benchmark::State& state, const std::u32string& text, double per, bool with_x = false, double peer = 0) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (with_x) {
    // X, a million doubles, made once outside the measured line.
    Ref x = pocket_alloc(ET_FLOAT64, 1, 1000000);
    for (uint32_t i = 0; i < 1000000; ++i) pocket_data_as<double>(x)[i] = 0.5 * i;
    bench::set_var(u"X", x);
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * per,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (peer > 0) bench::peer_ms(state, peer);
}

// A → loop of a million steps, each Z←id 5 (or Z←5 for the loop alone).
std::u32string loop(const std::u32string& step) {
  return U"⎕NA'I4 " + lib() + U"|id I4'⋄⎕FX'Z←L n' 'Z←0' 'A:" + step + U"' '→A×⍳0<n←n-1'⋄Z←L 1000000";
}
void BM_NaCallLoop(benchmark::State& state) { run_once(state, loop(U"Z←id 5"), 1e6); }
BENCHMARK(BM_NaCallLoop)->Unit(benchmark::kMillisecond);
void BM_PlainLoop(benchmark::State& state) { run_once(state, loop(U"Z←5"), 1e6); }
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

// A million calls of a small entry point applied by each, its results
// gathered.
void BM_NaEach(benchmark::State& state) {
  run_once(state, U"⎕NA'I4 " + lib() + U"|add1 I4'⋄Z←add1¨⍳1000000", 1e6, false, 60.6);
}
BENCHMARK(BM_NaEach)->Unit(benchmark::kMillisecond);

// :For of a million passes in a defined function, each Z←add1 i (or Z←i+1
// for the loop alone), interpreted and compiled as ⎕FX fixes it (checked to
// have run as asked): the difference is what a call costs in a loop.
void for_loop(benchmark::State& state, const std::u32string& step) {
  const bool compiled = state.range(0);
  bench::PreparedLine line(U"Z←F 1000000", 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  sysw(SW_PLAIN82) = compiled ? 2 : 0;  // 400⌶1: defined functions compiled as ⎕FX fixes them
  const std::u32string fix = U"⎕NA'I4 " + lib() + U"|add1 I4'⋄⎕FX 'Z←F n;i' 'Z←0' ':For i :In ⍳n' '" + step + U"' ':EndFor'";
  const int rc = apl_run_text(fix, 0, true);
  sysw(SW_PLAIN82) = 0;
  if (rc != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  const uint64_t before = g_bc_calls;
  for (auto _ : state) line.run(1);
  if (bench::z_value() != 1000001) state.SkipWithError("wrong result");
  if (compiled != (g_bc_calls != before)) state.SkipWithError("not run as asked");
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_NaForLoop(benchmark::State& state) { for_loop(state, U"Z←add1 i"); }
BENCHMARK(BM_NaForLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);
void BM_PlainForLoop(benchmark::State& state) { for_loop(state, U"Z←i+1"); }
BENCHMARK(BM_PlainForLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// A dfn's tail loop of a million passes, each calling a small entry point,
// interpreted and compiled as the dfn is made (the compiled calls are
// checked to have run).
void BM_NaDfnLoop(benchmark::State& state) {
  const bool compiled = state.range(0);
  bench::PreparedLine line(U"⎕NA'I4 " + lib() + U"|add1 I4'⋄Z←{⍺←0 ⋄ ⍵=0:⍺ ⋄ (add1 ⍺)∇⍵-1}1000000", 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  sysw(SW_PLAIN82) = compiled ? 8 : 0;  // 400⌶4: dfns compiled as they are made
  const uint64_t before = g_bc_calls;
  for (auto _ : state) line.run(1);
  sysw(SW_PLAIN82) = 0;
  if (bench::z_value() != 1000000) state.SkipWithError("wrong result");
  if (compiled != (g_bc_calls != before)) state.SkipWithError("not run as asked");
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NaDfnLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// A million doubles into a C sum, and out of a C fill.
void BM_NaDoublesIn(benchmark::State& state) {
  run_once(state, U"⎕NA'F8 " + lib() + U"|sumd <F8[] I4'⋄Z←{sumd X 1000000}⍣10⊢0", 1e7, true);
}
BENCHMARK(BM_NaDoublesIn)->Unit(benchmark::kMillisecond);
void BM_NaDoublesOut(benchmark::State& state) {
  run_once(state, U"⎕NA'" + lib() + U"|filld >F8[] I4'⋄Z←{1↑filld 1000000 1000000}⍣10⊢0", 1e7);
}
BENCHMARK(BM_NaDoublesOut)->Unit(benchmark::kMillisecond);

// A hundred thousand callbacks of {⍵} from a C loop, against one item of
// {⍵}¨ over a million.
std::u32string cb_lib() {
  std::string s = NACB_LIBRARY;
  return std::u32string(s.begin(), s.end());
}
void BM_NaCallbacks(benchmark::State& state) {
  run_once(state, U"⎕NA'I8 " + cb_lib() + U"|loop I4 ∇(P)'⋄f←{⍵}⋄Z←0⌈1⌊loop 100000 'f'", 1e5);
}
BENCHMARK(BM_NaCallbacks)->Unit(benchmark::kMillisecond);
void BM_DfnEach(benchmark::State& state) { run_once(state, U"Z←≢{⍵}¨⍳1000000", 1e6); }
BENCHMARK(BM_DfnEach)->Unit(benchmark::kMillisecond);

// The plain C++ copy of a million doubles the two above are measured against.
void BM_CopyDoubles(benchmark::State& state) {
  std::vector<double> a(1000000, 0.5), b(1000000);
  for (auto _ : state) {
    for (size_t i = 0; i < a.size(); ++i) b[i] = a[i];
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CopyDoubles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
