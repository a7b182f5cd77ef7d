// The key operator's keyed sums, (≢∪) and deal, each beside what it is
// measured against: ⍳⍨ on the same keys, ∪, and a plain C loop making the
// same draws.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <random>
#include <vector>

#include "ws/pocket.h"

namespace {

using namespace tv;

constexpr uint32_t kN = 1000000;

Ref ints(uint32_t n, uint32_t distinct, uint32_t top, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> pool(distinct);
  for (auto& v : pool) v = static_cast<int32_t>(rng() % (top + 1));
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = pool[rng() % distinct];
  return p;
}

Ref int8s(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Ref p = pocket_alloc(ET_INT8, 1, n);
  int8_t* d = pocket_data_as<int8_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int8_t>(rng());
  return p;
}

Ref floats(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Ref p = pocket_alloc(ET_FLOAT64, 1, n);
  double* d = pocket_data_as<double>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<double>(rng() % 1000000) / 7;
  return p;
}

// (≢∪) of 1e6 int32 in 0…1e5, and ∪ on the same.
void BM_TallyUniqueInt32(benchmark::State& st) {
  bench::PreparedLine line(U"Z←(≢∪)K", 1ull << 30);
  bench::set_var(u"K", ints(kN, kN, 100000, 1));
  for (auto _ : st) line.run(1);
}
void BM_UniqueInt32(benchmark::State& st) {
  bench::PreparedLine line(U"Z←∪K", 1ull << 30);
  bench::set_var(u"K", ints(kN, kN, 100000, 1));
  for (auto _ : st) line.run(1);
}
BENCHMARK(BM_TallyUniqueInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueInt32)->Unit(benchmark::kMillisecond);

// {≢⍵}⌸K of 1e6 int32 keys: arg 0 values in 0…1e5 (a span shorter than the
// keys, counted by value), 1 a thousand values in 0…1e9 (hashed), 2 a
// million values in 0…1e9 (too many to hash), 3 a million values in 0…1e6
// (counted by value, most of them distinct). The peer
// figure is the best other system's on the first shape.
void BM_KeyCountInt32(benchmark::State& st) {
  bench::PreparedLine line(U"Z←{≢⍵}⌸K", 1ull << 30);
  const int64_t shape = st.range(0);
  bench::set_var(u"K", shape == 0   ? ints(kN, kN, 100000, 1)
                       : shape == 1 ? ints(kN, 1000, 1000000000, 4)
                       : shape == 2 ? ints(kN, kN, 1000000000, 6)
                                    : ints(kN, kN, kN - 1, 7));
  for (auto _ : st) line.run(1);
  if (shape == 0) bench::peer_ms(st, 1.48);
}
BENCHMARK(BM_KeyCountInt32)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// K{+/⍵}⌸V: 1e6 int8 keys, 1e6 float64 values.
void BM_KeySumInt8Keys(benchmark::State& st) {
  bench::PreparedLine line(U"Z←K{+/⍵}⌸V", 1ull << 30);
  bench::set_var(u"K", int8s(kN, 2));
  bench::set_var(u"V", floats(kN, 3));
  for (auto _ : st) line.run(1);
}
BENCHMARK(BM_KeySumInt8Keys)->Unit(benchmark::kMillisecond);

// 1e6 int32 keys of 1000 distinct values in 0…1e9, and ⍳⍨ on them.
void BM_KeySumInt32Keys(benchmark::State& st) {
  bench::PreparedLine line(U"Z←K{+/⍵}⌸V", 1ull << 30);
  bench::set_var(u"K", ints(kN, 1000, 1000000000, 4));
  bench::set_var(u"V", floats(kN, 5));
  for (auto _ : st) line.run(1);
}
void BM_IndexOfSelfInt32Keys(benchmark::State& st) {
  bench::PreparedLine line(U"Z←K⍳K", 1ull << 30);
  bench::set_var(u"K", ints(kN, 1000, 1000000000, 4));
  for (auto _ : st) line.run(1);
}
BENCHMARK(BM_KeySumInt32Keys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOfSelfInt32Keys)->Unit(benchmark::kMillisecond);

// Deal under generator 1 (the 64-bit Twister).
void BM_DealPartial(benchmark::State& st) {
  bench::PreparedLine line(U"Z←5E5?1E9", 1ull << 30);
  for (auto _ : st) line.run(1);
}
void BM_DealFull(benchmark::State& st) {
  bench::PreparedLine line(U"Z←1E6?1E6", 1ull << 30);
  for (auto _ : st) line.run(1);
}
BENCHMARK(BM_DealPartial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DealFull)->Unit(benchmark::kMillisecond);

// The same draws in plain C: a 64-bit Twister, draws below n by masking and
// rejection, an open-addressing set or a shuffle.
int64_t below(std::mt19937_64& g, int64_t n) {
  uint64_t mask = 1;
  while (mask < static_cast<uint64_t>(n)) mask <<= 1;
  --mask;
  for (;;) {
    const uint64_t v = g() & mask;
    if (v < static_cast<uint64_t>(n)) return static_cast<int64_t>(v);
  }
}
void BM_DealPartialC(benchmark::State& st) {
  std::mt19937_64 g(7);
  const uint64_t count = 500000, size = 1u << 20;
  std::vector<int64_t> out(count), set(size);
  for (auto _ : st) {
    std::fill(set.begin(), set.end(), -1);
    for (uint64_t k = 0; k < count;) {
      const int64_t v = below(g, 1000000000) + 1;
      uint64_t s = static_cast<uint64_t>(v * 0x9E3779B97F4A7C15ull >> 44) & (size - 1);
      while (set[s] != -1 && set[s] != v) s = (s + 1) & (size - 1);
      if (set[s] == v) continue;
      set[s] = v;
      out[k++] = v;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_DealFullC(benchmark::State& st) {
  std::mt19937_64 g(7);
  const int64_t n = 1000000;
  std::vector<int32_t> out(n);
  for (auto _ : st) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(i + 1);
    for (int64_t i = 0; i + 1 < n; ++i) std::swap(out[i], out[i + below(g, n - i)]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DealPartialC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DealFullC)->Unit(benchmark::kMillisecond);

}  // namespace
