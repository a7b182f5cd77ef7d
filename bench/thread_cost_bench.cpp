// What APL threads cost code that makes none: a → loop of 1e6 passes and
// {⍵+1}¨⍳1e6 in a workspace where no thread was ever made, after threads
// ran and ended (the thread table exists), and beside a thread waiting in
// ⎕TGET (the slice timer arms the poll now and then); and spawning and
// syncing 1e4 threads, per thread.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"
#include "platform/eventloop.h"

namespace tv {
namespace {

enum Threads { kNever, kEnded, kWaiting };

void run(benchmark::State& state, const std::u32string& text, const std::u32string& fix, double expect,
         Threads threads) {
  bench::PreparedLine line(text, 1ull << 30);
  loop::init();
  if (!line.ok() || (!fix.empty() && apl_run_text(fix, 0, true) != 0)) {
    state.SkipWithError("set-up failed");
    return;
  }
  if (threads == kEnded && apl_run_text(U"{}⎕TSYNC {⍵}&¨1 2", 0, true) != 0) state.SkipWithError("no threads");
  // ⎕DL lets the new thread start and reach its ⎕TGET.
  if (threads == kWaiting && apl_run_text(U"t←{⎕TGET 1}&0 ⋄ ⎕DL 0.01", 0, true) != 0)
    state.SkipWithError("no thread");
  for (auto _ : state) line.run(1);
  if (bench::z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(bench::z_value())).c_str());
  if (threads == kWaiting) apl_run_text(U"⎕TKILL t", 0, true);
  state.counters["ns_per_pass"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr double kLoopSum = 500000500000.0;
constexpr double kEachSum = 500001500000.0;
const std::u32string kLoop = U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'";

void BM_BranchLoop(benchmark::State& state) {
  run(state, U"Z←f 1000000", kLoop, kLoopSum, static_cast<Threads>(state.range(0)));
}
BENCHMARK(BM_BranchLoop)->ArgName("threads")->Arg(kNever)->Arg(kEnded)->Arg(kWaiting)->Unit(benchmark::kMillisecond);

void BM_EachDfn(benchmark::State& state) {
  run(state, U"Z←+/{⍵+1}¨⍳1000000", U"", kEachSum, static_cast<Threads>(state.range(0)));
}
BENCHMARK(BM_EachDfn)->ArgName("threads")->Arg(kNever)->Arg(kEnded)->Arg(kWaiting)->Unit(benchmark::kMillisecond);

// Per thread: spawn, run {⍵}, deliver to ⎕TSYNC, end; 1e4 threads at once.
void BM_SpawnAndSync10k(benchmark::State& state) {
  bench::PreparedLine line(U"Z←≢⎕TSYNC {⍵}&¨⍳10000", 1ull << 30);
  loop::init();
  for (auto _ : state) line.run(1);
  if (bench::z_value() != 10000) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["per_thread"] = benchmark::Counter(1e4 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpawnAndSync10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
