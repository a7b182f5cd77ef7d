// Allocation, release and compaction of the workspace.
#include <benchmark/benchmark.h>

#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {
namespace {

void fresh_workspace(uint64_t maxws) {
  g_debug_flags = 0;
  g_maxws = maxws;
  ws_install();
  ws_clear_init();
}

// One allocate + release pair of a small int32 vector.
void BM_AllocRelease(benchmark::State& state) {
  fresh_workspace(64ull << 20);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    Ref p = pocket_alloc(ET_INT32, 1, n);
    benchmark::DoNotOptimize(p);
    pocket_release(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocRelease)->Arg(1)->Arg(16)->Arg(256);

// Allocation churn with many live pockets (the rover and hint at work).
void BM_AllocReleaseChurn(benchmark::State& state) {
  fresh_workspace(64ull << 20);
  LocalRoots r(1024);
  uint32_t k = 0;
  for (auto _ : state) {
    r.set(k, pocket_alloc(ET_INT32, 1, 1 + (k * 7) % 64));
    k = (k + 1) % 1024;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocReleaseChurn);

// A full compaction of a 100 MB workspace in which every other pocket is
// garbage, so that half of the data slides.
void BM_Compact100MB(benchmark::State& state) {
  fresh_workspace(400ull << 20);
  constexpr uint32_t kItems = 25000;    // 25000 x 4 KB = 100 MB
  constexpr uint32_t kInts = 1021;
  uint64_t moved_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LocalRoots keep(1);
    keep.set(0, pocket_alloc(ET_NESTED, 1, kItems / 2));
    for (uint32_t i = 0; i < kItems; ++i) {
      Ref p = pocket_alloc(ET_INT32, 1, kInts);
      W(p, 2) |= POCKET_FIXED;
      if (i % 2)
        W(pocket_data(keep.get(0)), i / 2) = p;
      else
        pocket_release(p);
    }
    uint64_t used = 0;
    ws_usage(&used, nullptr);
    moved_bytes += used;
    state.ResumeTiming();
    compact(0, -1);
    state.PauseTiming();
    keep.set(0, 0);
    compact(0, -1);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(moved_bytes));
}
BENCHMARK(BM_Compact100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tv
