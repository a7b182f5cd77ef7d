// Grades and the value sort on a million items.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "bench_support.h"
#include "fndef/idiom.h"
#include "kernels/maxmin.h"
#include "kernels/vsort.h"
#include "platform/vmem.h"
#include "sort/grade.h"
#include "sort/qsort.h"
#include "ws/pockutil.h"

using namespace tv;

namespace {

constexpr uint32_t kN = 1000000;

Ref random_ints(uint32_t n, uint32_t spread) {
  std::mt19937 rng(42);
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(spread ? rng() % spread : rng());
  return p;
}

Ref random_floats(uint32_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  Ref p = pocket_alloc(ET_FLOAT64, 1, n);
  double* d = pocket_data_as<double>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = dist(rng);
  return p;
}

// Keys that drive a median-of-three quicksort to its worst case: values are
// fixed lazily while the sort runs, every undecided value answering "high"
// (the adversary of McIlroy's "A Killer Adversary for Quicksort").
std::vector<uint32_t> quicksort_killer(uint32_t n) {
  const uint32_t gas = n;
  std::vector<uint32_t> val(n, gas);
  uint32_t solid = 0;
  int32_t candidate = 0;
  std::vector<int32_t> p(n);
  std::iota(p.begin(), p.end(), 0);
  index_sort(p.data(), n, [&](int32_t a, int32_t b) {
    if (val[a] == gas && val[b] == gas) val[a == candidate ? a : b] = solid++;
    if (val[a] == gas) candidate = a;
    else if (val[b] == gas) candidate = b;
    return val[a] < val[b] || (val[a] == val[b] && a < b);
  });
  for (uint32_t& v : val)
    if (v == gas) v = solid++;
  return val;
}

// n rows of three bytes holding the values, most significant byte first.
Ref three_byte_rows(const std::vector<uint32_t>& v) {
  uint32_t shape[2] = {static_cast<uint32_t>(v.size()), 3};
  Ref p = array_alloc(ET_WCHAR8, 2, shape);
  uint8_t* d = pocket_data_as<uint8_t>(p);
  for (size_t i = 0; i < v.size(); ++i) {
    d[3 * i] = static_cast<uint8_t>(v[i] >> 16);
    d[3 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    d[3 * i + 2] = static_cast<uint8_t>(v[i]);
  }
  return p;
}

// The handler applied to the array held in work slot 1, its result dropped.
template <class F>
void run_on(benchmark::State& st, Ref array, F handler) {
  bench::workspace_once(1ull << 30);
  slot_set(sys_slot(SLOT_WORK0 + 1), array);
  for (auto _ : st) {
    Ref a = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    pocket_ref(a);
    slot_set(sys_slot(SLOT_RIGHT), a);
    handler();
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * pocket_shape(slot_pocket(sys_slot(SLOT_WORK0 + 1)))[0]);
  slot_release(sys_slot(SLOT_WORK0 + 1));
}

// The processor paths the sorts may take while a benchmark runs, from its
// argument: 2 every kernel the processor has (AVX-512 here), 1 the
// vectorised quicksort limited to AVX2 (what a processor without AVX-512
// runs), 0 the processor kernels off.
struct KernelPaths {
  explicit KernelPaths(int64_t level) {
    vsort_limit(static_cast<int>(level));
    processor_kernels_enable(level > 0);
  }
  ~KernelPaths() {
    vsort_limit(2);
    processor_kernels_enable(true);
  }
  KernelPaths(const KernelPaths&) = delete;
  KernelPaths& operator=(const KernelPaths&) = delete;
};

void BM_GradeInt32FullRange(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  KernelPaths paths(st.range(0));
  run_on(st, random_ints(kN, 0), prim_grade_up);
}
BENCHMARK(BM_GradeInt32FullRange)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GradeDownInt32FullRange(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  run_on(st, random_ints(kN, 0), prim_grade_down);
}
BENCHMARK(BM_GradeDownInt32FullRange)->Unit(benchmark::kMillisecond);

void BM_GradeInt32Range(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  KernelPaths paths(st.range(0));
  run_on(st, random_ints(kN, kN), prim_grade_up);
}
BENCHMARK(BM_GradeInt32Range)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A million int32 values over narrower ranges: counting over the range, or
// the radix passes the range leaves.
void BM_GradeInt32Spread(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  run_on(st, random_ints(kN, static_cast<uint32_t>(st.range(0))), prim_grade_up);
}
BENCHMARK(BM_GradeInt32Spread)->Arg(1 << 14)->Arg(1 << 16)->Arg(1 << 17)->Arg(1 << 18)->Arg(1 << 19)->Unit(benchmark::kMillisecond);

void BM_GradeFloat64(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  KernelPaths paths(st.range(0));
  run_on(st, random_floats(kN), prim_grade_up);
}
BENCHMARK(BM_GradeFloat64)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SortValuesInt32(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  KernelPaths paths(st.range(0));
  run_on(st, random_ints(kN, 0), [] { sort_values(1); });
}
BENCHMARK(BM_SortValuesInt32)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A yardstick for the machine the figures come from: std::sort of the same
// million int32 values (values only, no grade).
void BM_StdSortInt32(benchmark::State& st) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(kN), w(kN);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  for (auto _ : st) {
    w = v;
    std::sort(w.begin(), w.end());
    benchmark::DoNotOptimize(w.data());
  }
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_StdSortInt32)->Unit(benchmark::kMillisecond);

// A second yardstick: what this machine allows a radix grade. A plain LSD
// radix sort, with no interpreter around it, of a million items key<<32|index
// built from random int32 keys: all three 11-bit digits counted in one read,
// then three scattering passes. Arg 0 keeps the two work areas on ordinary
// (4 KB) pages, arg 1 on huge pages.
struct PlainArea {
  char* span = nullptr;
  size_t span_bytes = 0;
  uint64_t* p = nullptr;
  PlainArea(size_t bytes, bool huge) {
    constexpr size_t kHuge = 2u << 20;
    bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
    span_bytes = bytes + kHuge;
    span = static_cast<char*>(platform::vm_reserve(span_bytes));
    char* a = huge ? reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(span) + kHuge - 1) & ~(kHuge - 1)) : span;
    platform::vm_commit(a, bytes);
    if (huge) platform::vm_advise_huge(a, bytes);
    p = reinterpret_cast<uint64_t*>(a);
  }
  ~PlainArea() { platform::vm_release(span, span_bytes); }
};

void BM_PlainRadixUint64(benchmark::State& st) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(kN);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  const bool huge = st.range(0) != 0;
  PlainArea area_a(8ull * kN, huge), area_b(8ull * kN, huge);
  uint64_t* a = area_a.p;
  uint64_t* b = area_b.p;
  for (auto _ : st) {
    uint32_t cnt[3][2048] = {};
    for (uint32_t i = 0; i < kN; ++i) {
      const uint32_t k = static_cast<uint32_t>(v[i]) ^ 0x80000000u;
      ++cnt[0][k & 2047];
      ++cnt[1][k >> 11 & 2047];
      ++cnt[2][k >> 22];
    }
    for (auto& c : cnt) {
      uint32_t sum = 0;
      for (uint32_t& x : c) {
        const uint32_t t = x;
        x = sum;
        sum += t;
      }
    }
    for (uint32_t i = 0; i < kN; ++i) {
      const uint64_t k = static_cast<uint32_t>(v[i]) ^ 0x80000000u;
      a[cnt[0][k & 2047]++] = k << 32 | i;
    }
    for (uint32_t i = 0; i < kN; ++i) {
      const uint64_t e = a[i];
      b[cnt[1][e >> 43 & 2047]++] = e;
    }
    for (uint32_t i = 0; i < kN; ++i) {
      const uint64_t e = b[i];
      a[cnt[2][e >> 54]++] = e;
    }
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
  for (uint32_t i = 1; i < kN; ++i)
    if (a[i - 1] > a[i]) st.SkipWithError("not sorted");
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_PlainRadixUint64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The vectorised int32 quicksort by itself, from the million random values
// into a result on huge pages (as sort_values writes into the workspace):
// arg 0 the library sort, 1 AVX2, 2 AVX-512.
void BM_VsortInt32(benchmark::State& st) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(kN);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  PlainArea area(4ull * kN, true);
  int32_t* out = reinterpret_cast<int32_t*>(area.p);
  const int path = static_cast<int>(st.range(0));
  if (path > vsort_variant()) {
    st.SkipWithError("no such path on this processor");
    return;
  }
  for (auto _ : st) {
    vsort_int32_by(path, out, v.data(), kN);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  if (!std::is_sorted(out, out + kN)) st.SkipWithError("not sorted");
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_VsortInt32)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The value sort of random full-range int32 at sizes around its method
// choice, and the vectorised quicksort alone on the same values.
void BM_SortValuesInt32Sizes(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  run_on(st, random_ints(static_cast<uint32_t>(st.range(0)), 0), [] { sort_values(1); });
}
BENCHMARK(BM_SortValuesInt32Sizes)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 18)->Arg(3 << 17)->Arg(1 << 19)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_GradeInt32Sizes(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  run_on(st, random_ints(static_cast<uint32_t>(st.range(0)), 0), prim_grade_up);
}
BENCHMARK(BM_GradeInt32Sizes)->Arg(1 << 14)->Arg(1 << 15)->Arg(1 << 16)->Arg(1 << 17)->Arg((1 << 18) - 1)->Arg(1 << 18)->Unit(benchmark::kMicrosecond);

void BM_VsortInt32Sizes(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  std::mt19937 rng(42);
  std::vector<int32_t> v(n), out(n);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  for (auto _ : st) {
    vsort_int32(out.data(), v.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_VsortInt32Sizes)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 18)->Arg(3 << 17)->Arg(1 << 19)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// A grade of the million random int32 values (index origin 1) by the int64
// sort of items key<<32 | index: the items made, sorted in place, their
// indices taken (all three steps timed). Arg as for BM_VsortInt32.
void BM_VsortGradeInt32(benchmark::State& st) {
  std::mt19937 rng(42);
  std::vector<int32_t> v(kN);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  PlainArea items_area(8ull * kN, true), out_area(4ull * kN, true);
  int64_t* items = reinterpret_cast<int64_t*>(items_area.p);
  int32_t* out = reinterpret_cast<int32_t*>(out_area.p);
  const int path = static_cast<int>(st.range(0));
  if (path > vsort_variant()) {
    st.SkipWithError("no such path on this processor");
    return;
  }
  for (auto _ : st) {
    for (uint32_t i = 0; i < kN; ++i) items[i] = static_cast<int64_t>(v[i]) * (int64_t{1} << 32) | i;
    vsort_int64_by(path, items, items, kN);
    for (uint32_t i = 0; i < kN; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(items[i])) + 1;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  for (uint32_t i = 1; i < kN; ++i)
    if (v[out[i - 1] - 1] > v[out[i] - 1]) st.SkipWithError("not sorted");
  st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_VsortGradeInt32)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The comparison path on 3-byte rows: random, and the quicksort killer.
void BM_GradeRows3Random(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  std::mt19937 rng(7);
  std::vector<uint32_t> v(kN);
  for (uint32_t& x : v) x = rng() & 0xFFFFFF;
  run_on(st, three_byte_rows(v), prim_grade_up);
}
BENCHMARK(BM_GradeRows3Random)->Unit(benchmark::kMillisecond);

void BM_GradeRows3Killer(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  KernelPaths paths(st.range(0));
  run_on(st, three_byte_rows(quicksort_killer(kN)), prim_grade_up);
}
BENCHMARK(BM_GradeRows3Killer)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

// Y[⍋Y] as written, through the engine: /1 read as a sort, /0 with the
// idioms off (the grade, then indexing by it).
void BM_IndexByGradeAsWritten(benchmark::State& st) {
  g_idioms = st.range(0) != 0;
  bench::PreparedLine line(U"Y[⍋Y]", 1ull << 30);
  bench::set_var(u"Y", random_ints(kN, 0));
  for (auto _ : st) line.run(1);
  g_idioms = true;
  st.SetItemsProcessed(st.iterations() * kN);
  bench::peer_ms(st, 8.97);
}
BENCHMARK(BM_IndexByGradeAsWritten)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
