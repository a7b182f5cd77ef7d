// Whole statements on a large array held by a name, as a user types them in
// a 2 GB workspace: Z←Y+1 against Z←Y×2 (the same memory traffic), and the
// same on an argument nothing else holds, against a plain loop that reads
// one array and writes another (the yardstick).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <vector>

namespace {

using namespace tv;
constexpr uint32_t N = 10000000;

Ref iota_int32() {
  Ref p = pocket_alloc(ET_INT32, 1, N);
  W(p, 3) = N;
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < N; ++i) d[i] = static_cast<int32_t>(i + 1);
  return p;
}

void statement(benchmark::State& st, const std::u32string& text) {
  bench::PreparedLine line(text, 2ull << 30);
  bench::set_var(u"Y", iota_int32());
  if (!line.ok()) {
    st.SkipWithError("the line did not prepare");
    return;
  }
  const uint64_t compactions = g_compactions, trims = arena_stats().trims;
  for (auto _ : st) line.run(1);
  if (bench::z_value() < 0) st.SkipWithError("no numeric result");
  // Compacting the workspace, or giving memory back that the next pass
  // faults in again, shows here.
  const double passes = static_cast<double>(st.iterations());
  st.counters["compactions"] = static_cast<double>(g_compactions - compactions) / passes;
  st.counters["trims"] = static_cast<double>(arena_stats().trims - trims) / passes;
  st.counters["ns/elem"] =
      benchmark::Counter(static_cast<double>(N) * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LargePlainInt32PlusOne(benchmark::State& st) {
  std::vector<int32_t> y(N, 3), z(N);
  for (auto _ : st) {
    for (uint32_t i = 0; i < N; ++i) z[i] = y[i] + 1;
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  st.counters["ns/elem"] =
      benchmark::Counter(static_cast<double>(N) * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_LargeNamedPlusOne(benchmark::State& st) { statement(st, U"Z←Y+1"); }
void BM_LargeNamedTimesTwo(benchmark::State& st) { statement(st, U"Z←Y×2"); }
void BM_LargeFreshPlusOne(benchmark::State& st) { statement(st, U"Z←(Y+Y)+1"); }
void BM_LargeFreshTimesTwo(benchmark::State& st) { statement(st, U"Z←(Y+Y)×2"); }

}  // namespace

BENCHMARK(BM_LargePlainInt32PlusOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeNamedPlusOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeNamedTimesTwo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFreshPlusOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFreshTimesTwo)->Unit(benchmark::kMillisecond);
