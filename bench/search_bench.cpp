// Index of, membership and unique on a million int32 items.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/maxmin.h"
#include "platform/vmem.h"
#include "search/search.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace {

using namespace tv;

void init() { bench::workspace_once(512ull << 20); }

// n int32 values drawn from 0..top.
Ref ints(uint32_t n, uint32_t top, uint32_t seed) {
  std::mt19937 rng(seed);
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(rng() % (top + 1));
  return p;
}

// Runs the primitive on the two arrays (no left one for a monadic call).
void run(benchmark::State& st, int (*prim)(), Ref left, Ref right) {
  LocalRoots r(2);
  r.set(0, left);
  r.set(1, right);
  for (auto _ : st) {
    if (r.get(0)) {
      pocket_ref(r.get(0));
      slot_set(sys_slot(SLOT_LEFT), r.get(0));
    }
    pocket_ref(r.get(1));
    slot_set(sys_slot(SLOT_RIGHT), r.get(1));
    prim();
    slot_release(sys_slot(SLOT_LEFT));
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.counters["strategy"] = search_last_strategy();
}

// int32 ⍳ 1e6 in 1e6, values 0…2e6: the direct table.
void BM_IndexOfNarrowRange(benchmark::State& st) {
  init();
  run(st, prim_index_of, ints(1000000, 2000000, 1), ints(1000000, 2000000, 2));
}

// The same with values 0…1e9: the hash table.
void BM_IndexOfWideRange(benchmark::State& st) {
  init();
  run(st, prim_index_of, ints(1000000, 1000000000, 3), ints(1000000, 1000000000, 4));
}

// ∊ of 1e6 int32 in 1e5 int32, values 0…2e5.
void BM_MemberOf(benchmark::State& st) {
  init();
  run(st, prim_member_of, ints(1000000, 200000, 5), ints(100000, 200000, 6));
}

// ∪ of 1e6 int32 in 0…1e5.
void BM_Unique(benchmark::State& st) {
  init();
  run(st, prim_unique, 0, ints(1000000, 100000, 7));
}

// Real numbers under the default tolerance: ⍳ of 1e6 in 1e6.
void BM_IndexOfRealsTolerant(benchmark::State& st) {
  init();
  std::mt19937 rng(8);
  Ref a = pocket_alloc(ET_FLOAT64, 1, 1000000), b = pocket_alloc(ET_FLOAT64, 1, 1000000);
  for (uint32_t i = 0; i < 1000000; ++i) {
    pocket_data_as<double>(a)[i] = (rng() % 2000000) * 0.25;
    pocket_data_as<double>(b)[i] = (rng() % 2000000) * 0.25;
  }
  run(st, prim_index_of, a, b);
}

// Complex numbers under the default tolerance: ⍳ of 1e5 in 1e5, the keys
// within the tolerance of table items or between them.
void BM_IndexOfComplexTolerant(benchmark::State& st) {
  init();
  std::mt19937 rng(9);
  Ref a = pocket_alloc(ET_CMPX, 1, 100000), b = pocket_alloc(ET_CMPX, 1, 100000);
  for (uint32_t i = 0; i < 100000; ++i) {
    double k = rng() % 200000, f = 1 + (rng() % 3) * 4e-15;
    pocket_data_as<double>(a)[2 * i] = (rng() % 200000) * 0.5;
    pocket_data_as<double>(a)[2 * i + 1] = pocket_data_as<double>(a)[2 * i] * 2;
    pocket_data_as<double>(b)[2 * i] = k * 0.5 * f;
    pocket_data_as<double>(b)[2 * i + 1] = k * f;
  }
  run(st, prim_index_of, a, b);
}

// The yardstick of the direct table: the plain loop of BM_IndexOfNarrowRange
// on the same values in host memory (a table of first positions cleared,
// filled backwards and read, the entries fetched ahead), the table on huge
// pages as the workspace is.
void BM_PlainDirectIndexOf(benchmark::State& st) {
  const uint32_t n = 1000000, top = 2000000;
  std::mt19937 rx(1), ry(2);
  std::vector<int32_t> x(n), y(n), z(n);
  const size_t table_bytes = ((4ull * (top + 1)) | ((2u << 20) - 1)) + 1;
  int32_t* tab = static_cast<int32_t*>(std::aligned_alloc(2u << 20, table_bytes));
  platform::vm_advise_huge(tab, table_bytes);
  for (int32_t& v : x) v = static_cast<int32_t>(rx() % (top + 1));
  for (int32_t& v : y) v = static_cast<int32_t>(ry() % (top + 1));
  const int32_t miss = static_cast<int32_t>(n) + 1;
  for (auto _ : st) {
    std::memset(tab, 0, 4ull * (top + 1));
    for (uint32_t i = n; i-- > 0;) {
      if (i >= 32) __builtin_prefetch(&tab[x[i - 32]], 1);
      tab[x[i]] = static_cast<int32_t>(i) + 1 - miss;
    }
    for (uint32_t j = 0; j < n; ++j) {
      if (j + 32 < n) __builtin_prefetch(&tab[y[j + 32]]);
      z[j] = tab[y[j]] + miss;
    }
    benchmark::DoNotOptimize(z.data());
  }
  std::free(tab);
}

// The int32 min/max scan the direct tables start with, on each path the
// processor has (0 plain, 1 SSE4.1, 2 AVX2, 3 AVX-512), 64K items (in the
// second-level cache) and 1M items.
void BM_MaxMinInt32(benchmark::State& st) {
  const int path = static_cast<int>(st.range(0));
  std::mt19937 rng(10);
  std::vector<int32_t> v(static_cast<size_t>(st.range(1)));
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  int32_t lo, hi;
  if (!maxmin_vector_on(path, ET_INT32, static_cast<uint32_t>(v.size()), v.data(), &lo, &hi)) {
    st.SkipWithError("path not on this processor");
    return;
  }
  for (auto _ : st) {
    maxmin_vector_on(path, ET_INT32, static_cast<uint32_t>(v.size()), v.data(), &lo, &hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}

// A yardstick for the machine the figures come from: std::sort of a million
// random int32 values.
void BM_StdSortInt32(benchmark::State& st) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(1000000), w(1000000);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  for (auto _ : st) {
    w = v;
    std::sort(w.begin(), w.end());
    benchmark::DoNotOptimize(w.data());
  }
}

// First, so that the CSV reporter, which takes its columns from the first
// benchmark, has the strategy column.
BENCHMARK(BM_IndexOfNarrowRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDirectIndexOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOfWideRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unique)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOfRealsTolerant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOfComplexTolerant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxMinInt32)->ArgsProduct({{0, 1, 2, 3}, {1 << 16, 1000000}})->Unit(benchmark::kMicrosecond);

}  // namespace
