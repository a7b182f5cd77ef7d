// Power, rank and the roll of a reshape against the plain forms they must
// keep up with, run as session lines through the engine. The session owns
// standard output here: give --benchmark_out=FILE to read the figures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_support.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {
namespace {

// An int32 array of the shape, items i mod 100.
Ref ints(std::initializer_list<uint32_t> shape) {
  Ref p = array_alloc(ET_INT32, static_cast<uint32_t>(shape.size()), shape.begin());
  const uint32_t n = pocket_count(p);
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<int32_t>(p)[i] = static_cast<int32_t>(i % 100);
  return p;
}

void run_line(benchmark::State& state, const std::u32string& text, int64_t runs,
              void (*setup)() = nullptr) {
  bench::PreparedLine line(text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (setup) setup();
  for (auto _ : state) line.run(runs);
}

// f⍣n runs its applications without the engine: against a million
// applications of the same derived function, each read by the engine.
void BM_PowerCount(benchmark::State& state) { run_line(state, U"(1∘+⍣1000000)0", 1); }
BENCHMARK(BM_PowerCount)->Unit(benchmark::kMillisecond);

void BM_PowerByEngine(benchmark::State& state) {
  std::u32string text = U"f←1∘+⋄x←";
  for (int i = 0; i < 1000; ++i) text += U"f ";
  text += U"0";
  run_line(state, text, 1000);
}
BENCHMARK(BM_PowerByEngine)->Unit(benchmark::kMillisecond);

// A 1e6×3 int32 matrix plus a 3-vector along its rows, against the scalar
// driver on two arguments of the same shapes.
void set_rows() {
  bench::set_var(u"M", ints({1000000, 3}));
  bench::set_var(u"V", ints({3}));
}
void set_matrices() {
  bench::set_var(u"M", ints({1000000, 3}));
  bench::set_var(u"N", ints({1000000, 3}));
}
void BM_RankPlusRows(benchmark::State& state) { run_line(state, U"Z←M+⍤1⊢V", 1, set_rows); }
BENCHMARK(BM_RankPlusRows)->Unit(benchmark::kMillisecond);
void BM_ScalarPlusSameShapes(benchmark::State& state) { run_line(state, U"Z←M+N", 1, set_matrices); }
BENCHMARK(BM_ScalarPlusSameShapes)->Unit(benchmark::kMillisecond);

// ,⍤2 of a 1e5×3×4 array: one reshape.
void set_cube() { bench::set_var(u"A", ints({100000, 3, 4})); }
void BM_RankRavelCells(benchmark::State& state) { run_line(state, U"Z←,⍤2⊢A", 1, set_cube); }
BENCHMARK(BM_RankRavelCells)->Unit(benchmark::kMillisecond);
void BM_Reshape(benchmark::State& state) { run_line(state, U"Z←100000 12⍴A", 1, set_cube); }
BENCHMARK(BM_Reshape)->Unit(benchmark::kMillisecond);

// X(?⍴)Y against ?X⍴Y.
void BM_RollOfReshape(benchmark::State& state) { run_line(state, U"Z←10000000(?⍴)6", 1); }
BENCHMARK(BM_RollOfReshape)->Unit(benchmark::kMillisecond);
void BM_RollReshaped(benchmark::State& state) { run_line(state, U"Z←?10000000⍴6", 1); }
BENCHMARK(BM_RollReshaped)->Unit(benchmark::kMillisecond);

// Reduce and scan: the typed roads (+/ +\ ∨/ of a million items) and the
// general item loop a dfn operand runs through, along the last axis and
// along the first axis of a matrix.
void set_v() { bench::set_var(u"V", ints({1000000})); }
void set_u() { bench::set_var(u"U", ints({100000})); }
void set_w() { bench::set_var(u"W", ints({1000})); }
void set_m() { bench::set_var(u"M", ints({300, 200})); }
void set_b() {
  Ref b = array_alloc(ET_BOOLEAN, 1, std::initializer_list<uint32_t>{1000000}.begin());
  std::memset(pocket_data_as<uint8_t>(b), 0, 1000000 / 8);
  bench::set_var(u"B", b);
}
void BM_PlusReduce(benchmark::State& state) { run_line(state, U"Z←+/V", 1, set_v); }
BENCHMARK(BM_PlusReduce)->Unit(benchmark::kMillisecond);
void BM_PlusScan(benchmark::State& state) { run_line(state, U"Z←+\\V", 1, set_v); }
BENCHMARK(BM_PlusScan)->Unit(benchmark::kMillisecond);
void BM_OrReduce(benchmark::State& state) { run_line(state, U"Z←∨/B", 1, set_b); }
BENCHMARK(BM_OrReduce)->Unit(benchmark::kMillisecond);
void BM_DfnReduce(benchmark::State& state) { run_line(state, U"Z←{⍺+⍵}/U", 1, set_u); }
BENCHMARK(BM_DfnReduce)->Unit(benchmark::kMillisecond);
void BM_DfnReduceFirst(benchmark::State& state) { run_line(state, U"Z←{⍺+⍵}⌿M", 1, set_m); }
BENCHMARK(BM_DfnReduceFirst)->Unit(benchmark::kMillisecond);
void BM_DfnScan(benchmark::State& state) { run_line(state, U"Z←{⍺+⍵}\\W", 1, set_w); }
BENCHMARK(BM_DfnScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
