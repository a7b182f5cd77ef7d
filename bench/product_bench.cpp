// Scan, outer product and inner product through the operator dispatcher:
// +\ of 1e7 int32 values of 0 to 99, of ⍳1e7 (one restart to float64), of
// float64 and Boolean data; 1000 ∘.× 1000 against the plain C loop writing
// the same result (into one place, and into four in turn as the workspace
// places fresh results); +.× of 500×500 float64 matrices (each kernel variant) and
// of int8, int32 and complex matrices; ∧.= of the rows of a character matrix with its
// columns and ∘.≡ of a vector of character vectors, which compare indices of
// first occurrence.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "kernels/gemm.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace {

using namespace tv;

constexpr uint32_t PLUS = 2, TIMES = 4, AND = 16, NE = 24, JOT = 56;
constexpr Ref KEEP_L = sys_slot(SLOT_WORK0 + 2), KEEP_R = sys_slot(SLOT_WORK0 + 3);

void init() { bench::workspace_once(1ull << 31); }

// An array of the given shape whose element i is value(i).
template <class T, class F>
Ref filled(uint32_t type, std::vector<uint32_t> shape, F value) {
  Ref p = array_alloc(type, static_cast<uint32_t>(shape.size()), shape.data());
  const uint32_t n = pocket_count(p);
  T* d = at<T>(pocket_data(p));
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<T>(value(i));
  return p;
}

Ref bits(uint32_t n) {
  Ref p = pocket_alloc(ET_BOOLEAN, 1, n);
  uint8_t* d = at<uint8_t>(pocket_data(p));
  uint32_t x = 12345;
  for (uint32_t i = 0; i < (n + 7) / 8; ++i) d[i] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return p;
}

uint32_t lcg(uint32_t i) { return (i * 2654435761u) >> 16; }

// Applies the derived function (code, words 3 and 5) to the kept arguments.
void apply(benchmark::State& st, uint32_t code, uint32_t w3, uint32_t w5, bool dyadic) {
  for (auto _ : st) {
    Ref fn = fn_pocket_new(code);
    W(fn, 3) = w3;
    W(fn, 5) = w5;
    curfn() = fn;
    if (dyadic) {
      pocket_ref(slot_pocket(KEEP_L));
      slot_set(sys_slot(SLOT_LEFT), slot_pocket(KEEP_L));
    }
    pocket_ref(slot_pocket(KEEP_R));
    slot_set(sys_slot(SLOT_RIGHT), slot_pocket(KEEP_R));
    op_dispatch(0, code);
    benchmark::DoNotOptimize(slot_pocket(sys_slot(SLOT_RESULT)));
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(KEEP_L);
  slot_release(KEEP_R);
}

constexpr uint32_t N = 10000000;

void BM_PlusScanInt32(benchmark::State& st) {
  init();
  slot_set(KEEP_R, filled<int32_t>(ET_INT32, {N}, [](uint32_t i) { return lcg(i) % 100; }));
  apply(st, FC_SCAN, PLUS, 0, false);
}
void BM_PlusScanIota(benchmark::State& st) {
  init();
  slot_set(KEEP_R, filled<int32_t>(ET_INT32, {N}, [](uint32_t i) { return i + 1; }));
  apply(st, FC_SCAN, PLUS, 0, false);
}
void BM_PlusScanFloat64(benchmark::State& st) {
  init();
  slot_set(KEEP_R, filled<double>(ET_FLOAT64, {N}, [](uint32_t i) { return (lcg(i) % 1000) * 0.25; }));
  apply(st, FC_SCAN, PLUS, 0, false);
}
void BM_BoolScan(benchmark::State& st, uint32_t fn) {
  init();
  slot_set(KEEP_R, bits(N));
  apply(st, FC_SCAN, fn, 0, false);
}
void BM_PlainPrefixSumInt32(benchmark::State& st) {
  std::vector<int32_t> x(N), z(N);
  for (uint32_t i = 0; i < N; ++i) x[i] = static_cast<int32_t>(lcg(i) % 100);
  for (auto _ : st) {
    int64_t s = 0;
    for (uint32_t i = 0; i < N; ++i) z[i] = static_cast<int32_t>(s += x[i]);
    benchmark::DoNotOptimize(z.data());
  }
}

void BM_OuterTimes(benchmark::State& st, uint32_t type) {
  init();
  for (Ref s : {KEEP_L, KEEP_R}) {
    if (type == ET_INT32) slot_set(s, filled<int32_t>(ET_INT32, {1000}, [](uint32_t i) { return lcg(i) % 100; }));
    else slot_set(s, filled<double>(ET_FLOAT64, {1000}, [](uint32_t i) { return (lcg(i) % 100) * 0.5; }));
  }
  apply(st, FC_PRODUCT, JOT, TIMES, true);
}
template <class T>
void BM_PlainOuterLoop(benchmark::State& st) {
  std::vector<T> x(1000), y(1000), z(1000000);
  for (uint32_t i = 0; i < 1000; ++i) x[i] = y[i] = static_cast<T>(lcg(i) % 100);
  for (auto _ : st) {
    for (uint32_t i = 0; i < 1000; ++i)
      for (uint32_t j = 0; j < 1000; ++j) z[i * 1000 + j] = x[i] * y[j];
    benchmark::DoNotOptimize(z.data());
  }
}

// The same loop writing each result to the next of four places in turn:
// a fresh result in the workspace lands past the last one (next fit), so
// successive results of ∘.× cover four times the memory of one.
template <class T>
void BM_PlainOuterLoopFourPlaces(benchmark::State& st) {
  std::vector<T> x(1000), y(1000);
  std::vector<std::vector<T>> z(4, std::vector<T>(1000000));
  for (uint32_t i = 0; i < 1000; ++i) x[i] = y[i] = static_cast<T>(lcg(i) % 100);
  uint32_t k = 0;
  for (auto _ : st) {
    T* r = z[k++ % 4].data();
    for (uint32_t i = 0; i < 1000; ++i)
      for (uint32_t j = 0; j < 1000; ++j) r[i * 1000 + j] = x[i] * y[j];
    benchmark::DoNotOptimize(r);
  }
}

void BM_PlusTimes(benchmark::State& st, uint32_t type, int variant) {
  init();
  const int best = gemm_f64_variant();
  if (variant > best) {
    st.SkipWithError("the processor lacks this variant");
    return;
  }
  gemm_f64_force_variant(variant);
  for (Ref s : {KEEP_L, KEEP_R}) {
    switch (type) {
      case ET_INT8: slot_set(s, filled<int8_t>(ET_INT8, {500, 500}, [](uint32_t i) { return lcg(i) % 200 - 100; })); break;
      case ET_INT32: slot_set(s, filled<int32_t>(ET_INT32, {500, 500}, [](uint32_t i) { return lcg(i) % 20000; })); break;
      default: slot_set(s, filled<double>(ET_FLOAT64, {500, 500}, [](uint32_t i) { return (lcg(i) % 1000) * 0.001; }));
    }
  }
  apply(st, FC_PRODUCT, PLUS, TIMES, true);
  if (type == ET_FLOAT64) bench::peer_ms(st, 6.09);
  gemm_f64_force_variant(best);
}

// +.× of 200×200 complex matrices of small Gaussian integers.
void BM_PlusTimesComplex(benchmark::State& st) {
  init();
  for (Ref s : {KEEP_L, KEEP_R}) {
    slot_set(s, filled<double>(ET_CMPX, {200, 200}, [](uint32_t) { return 0.0; }));
    double* d = at<double>(pocket_data(slot_pocket(s)));
    for (uint32_t i = 0; i < 2 * 200 * 200; ++i) d[i] = static_cast<double>(lcg(i) % 19) - 9;
  }
  apply(st, FC_PRODUCT, PLUS, TIMES, true);
}

// 2000 rows of 8 characters of four letters against themselves.
Ref letter_rows() {
  return filled<uint8_t>(ET_CHAR8, {2000, 8}, [](uint32_t i) { return 'a' + lcg(i * 7 + 3) % 4; });
}

void BM_RowsEqualColumns(benchmark::State& st) {
  bench::PreparedLine line(U"Z←X∧.=⍉X", 1ull << 31);
  bench::set_var(u"X", letter_rows());
  for (auto _ : st) line.run(1);
  if (bench::z_value() != 1) st.SkipWithError("wrong result");
}

void BM_OuterMatchWords(benchmark::State& st) {
  bench::PreparedLine line(U"Z←V∘.≡V", 1ull << 31);
  slot_set(KEEP_R, letter_rows());
  slot_set(KEEP_L, pocket_alloc(ET_NESTED, 1, 2000));
  for (uint32_t i = 0; i < 2000; ++i) {
    Ref w = filled<uint8_t>(ET_CHAR8, {8}, [i](uint32_t k) { return at<uint8_t>(pocket_data(slot_pocket(KEEP_R)))[i * 8 + k]; });
    W(pocket_data(slot_pocket(KEEP_L)), i) = w;
  }
  pocket_ref(slot_pocket(KEEP_L));
  bench::set_var(u"V", slot_pocket(KEEP_L));
  slot_release(KEEP_L);
  slot_release(KEEP_R);
  for (auto _ : st) line.run(1);
  if (bench::z_value() != 1) st.SkipWithError("wrong result");
}

BENCHMARK(BM_PlusScanInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlusScanIota)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPrefixSumInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlusScanFloat64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoolScan, plus, PLUS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoolScan, ne, NE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BoolScan, and, AND)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OuterTimes, int32, ET_INT32)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainOuterLoop, int32_t)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OuterTimes, float64, ET_FLOAT64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainOuterLoop, double)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainOuterLoopFourPlaces, double)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlusTimes, float64_portable, ET_FLOAT64, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlusTimes, float64_avx2, ET_FLOAT64, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlusTimes, float64_avx512, ET_FLOAT64, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlusTimes, int8, ET_INT8, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlusTimes, int32, ET_INT32, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlusTimesComplex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsEqualColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OuterMatchWords)->Unit(benchmark::kMillisecond);

}  // namespace
