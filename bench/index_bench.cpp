// Indexing and indexed assignment on large arrays, each next to the plain C
// loop that does the same work: V[I] against a gather loop, A[I]←B against a
// scatter loop, N[I]+←1 against a histogram loop; M[I;] copies whole rows;
// A[5]←1 on a large unshared A stores in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv {
namespace {

constexpr uint32_t kVec = 1000000, kIdx = 10000000, kScatter = 1000000, kCounters = 100000;

// Random 1-based positions below n.
Ref positions(uint32_t count, uint32_t n, uint32_t seed) {
  Ref p = pocket_alloc(ET_INT32, 1, count);
  std::mt19937 g(seed);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < count; ++i) d[i] = static_cast<int32_t>(g() % n) + 1;
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}
Ref ints(uint32_t n) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(i * 2654435761u);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// The name, which the prepared line made, takes the value.
void BM_GatherVI(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  slot_set(sys_slot(SLOT_WORK0 + 1), ints(kVec));
  slot_set(sys_slot(SLOT_WORK0 + 2), positions(kIdx, kVec, 1));
  for (auto _ : st) {
    Ref v = slot_pocket(sys_slot(SLOT_WORK0 + 1)), i = slot_pocket(sys_slot(SLOT_WORK0 + 2));
    pocket_ref(v);
    slot_set(sys_slot(SLOT_LEFT), v);
    pocket_ref(i);
    slot_set(sys_slot(SLOT_RIGHT), i);
    prim_bracket_index(BR_READ);
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * kIdx);
  slot_release(sys_slot(SLOT_WORK0 + 1));
  slot_release(sys_slot(SLOT_WORK0 + 2));
}
BENCHMARK(BM_GatherVI)->Unit(benchmark::kMillisecond);

void BM_GatherC(benchmark::State& st) {
  std::vector<int32_t> v(kVec), idx(kIdx), out(kIdx);
  std::mt19937 g(1);
  for (uint32_t i = 0; i < kVec; ++i) v[i] = static_cast<int32_t>(i * 2654435761u);
  for (uint32_t i = 0; i < kIdx; ++i) idx[i] = static_cast<int32_t>(g() % kVec) + 1;
  for (auto _ : st) {
    // The indices are checked as the interpreter checks them.
    for (uint32_t i = 0; i < kIdx; ++i)
      if (idx[i] < 1 || idx[i] > static_cast<int32_t>(kVec)) st.SkipWithError("index");
    for (uint32_t i = 0; i < kIdx; ++i) out[i] = v[idx[i] - 1];
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * kIdx);
}
BENCHMARK(BM_GatherC)->Unit(benchmark::kMillisecond);

// M[I;] of a 1000×1000 int32 matrix with 1000 random rows.
void BM_RowsMI(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  Ref m = matrix_alloc(ET_INT32, 1000, 1000);
  std::memset(pocket_data_as<int32_t>(m), 1, 4000000);
  slot_set(sys_slot(SLOT_WORK0 + 1), m);
  slot_set(sys_slot(SLOT_WORK0 + 2), positions(1000, 1000, 2));
  for (auto _ : st) {
    Ref rec = record_new(7, 2, 2);
    Ref i = slot_pocket(sys_slot(SLOT_WORK0 + 2));
    pocket_ref(i);
    W(rec, 5) = i;
    slot_set(sys_slot(SLOT_RIGHT), rec);
    Ref a = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    pocket_ref(a);
    slot_set(sys_slot(SLOT_LEFT), a);
    prim_bracket_index(BR_READ);
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetBytesProcessed(st.iterations() * 4000000);
  slot_release(sys_slot(SLOT_WORK0 + 1));
  slot_release(sys_slot(SLOT_WORK0 + 2));
}
BENCHMARK(BM_RowsMI)->Unit(benchmark::kMicrosecond);

// A[5]←1 on an unshared int32 A of 1e7 elements: per statement, with the
// engine's reading of the line.
void BM_StoreOne(benchmark::State& st) {
  bench::PreparedLine line(U"A[5]←1", 1ull << 30);
  bench::set_var(u"A", ints(kIdx));
  constexpr int kRuns = 10000;
  for (auto _ : st) line.run(kRuns);
  st.counters["ns/statement"] =
      benchmark::Counter(static_cast<double>(st.iterations()) * kRuns, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreOne)->Unit(benchmark::kMillisecond);

// A[I]←B: 1e6 positions into an unshared int32 A of 1e7.
void BM_ScatterAI(benchmark::State& st) {
  bench::PreparedLine line(U"A[I]←B", 1ull << 30);
  bench::set_var(u"A", ints(kIdx));
  bench::set_var(u"I", positions(kScatter, kIdx, 3));
  bench::set_var(u"B", ints(kScatter));
  for (auto _ : st) line.run(1);
  st.SetItemsProcessed(st.iterations() * kScatter);
}
BENCHMARK(BM_ScatterAI)->Unit(benchmark::kMillisecond);

void BM_ScatterC(benchmark::State& st) {
  std::vector<int32_t> a(kIdx), idx(kScatter), b(kScatter);
  std::mt19937 g(3);
  for (uint32_t i = 0; i < kScatter; ++i) idx[i] = static_cast<int32_t>(g() % kIdx) + 1;
  for (auto _ : st) {
    for (uint32_t i = 0; i < kScatter; ++i)
      if (idx[i] < 1 || idx[i] > static_cast<int32_t>(kIdx)) st.SkipWithError("index");
    for (uint32_t i = 0; i < kScatter; ++i) a[idx[i] - 1] = b[i];
    benchmark::DoNotOptimize(a.data());
  }
  st.SetItemsProcessed(st.iterations() * kScatter);
}
BENCHMARK(BM_ScatterC)->Unit(benchmark::kMillisecond);

// N[J]+←1: 1e7 positions into 1e5 int32 counters.
void BM_CountNI(benchmark::State& st) {
  bench::PreparedLine line(U"N[J]+←1", 1ull << 30);
  Ref n = pocket_alloc(ET_INT32, 1, kCounters);
  std::memset(pocket_data_as<int32_t>(n), 0, 4 * kCounters);
  bench::set_var(u"N", n);
  bench::set_var(u"J", positions(kIdx, kCounters, 4));
  for (auto _ : st) line.run(1);
  st.SetItemsProcessed(st.iterations() * kIdx);
}
BENCHMARK(BM_CountNI)->Unit(benchmark::kMillisecond);

// A,←1 from 1000 to 21000 elements, and the same by A←A,1 (which copies A
// each time): the append grows A where it lies.
void append_runs(benchmark::State& st, const char32_t* text) {
  bench::PreparedLine line(text, 1ull << 30);
  constexpr int kRuns = 20000;
  for (auto _ : st) {
    st.PauseTiming();
    bench::set_var(u"A", ints(1000));
    st.ResumeTiming();
    line.run(kRuns);
  }
  st.counters["ns/statement"] =
      benchmark::Counter(static_cast<double>(st.iterations()) * kRuns, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_AppendAssign(benchmark::State& st) { append_runs(st, U"A,←1"); }
BENCHMARK(BM_AppendAssign)->Unit(benchmark::kMillisecond);
void BM_AppendCatenate(benchmark::State& st) { append_runs(st, U"A←A,1"); }
BENCHMARK(BM_AppendCatenate)->Unit(benchmark::kMillisecond);

void BM_HistogramC(benchmark::State& st) {
  std::vector<int32_t> n(kCounters), idx(kIdx);
  std::mt19937 g(4);
  for (uint32_t i = 0; i < kIdx; ++i) idx[i] = static_cast<int32_t>(g() % kCounters) + 1;
  for (auto _ : st) {
    for (uint32_t i = 0; i < kIdx; ++i) n[idx[i] - 1] += 1;
    benchmark::DoNotOptimize(n.data());
  }
  st.SetItemsProcessed(st.iterations() * kIdx);
}
BENCHMARK(BM_HistogramC)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
