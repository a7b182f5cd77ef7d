// APL threads: a ⎕TPUT/⎕TGET hand-over, spawning and syncing many threads,
// a future's round trip and a request from another OS thread, each beside
// the call of {⍵} they are measured against.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench_support.h"
#include "text/serial.h"
#include "platform/eventloop.h"
#include "threads/requests.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

void run_line(benchmark::State& state, const std::u32string& text, int64_t per_run = 1) {
  bench::PreparedLine line(text);
  loop::init();
  if (!line.ok()) {
    state.SkipWithError("line does not scan");
    return;
  }
  for (auto _ : state) line.run(1);
  state.SetItemsProcessed(state.iterations() * per_run);
}

// The unit the others are measured in.
void BM_CallIdentity(benchmark::State& state) { run_line(state, U"Z←{⍵}1"); }
BENCHMARK(BM_CallIdentity);

// Thread 1 waits in ⎕TGET; thread 0 puts the token and syncs: two switches.
void BM_TputTgetHandover(benchmark::State& state) {
  run_line(state, U"t←{⎕TGET 1}&0 ⋄ Z←⎕TPUT 1 ⋄ Z←⎕TSYNC t");
}
BENCHMARK(BM_TputTgetHandover);

// Per thread: spawn, run {⍵}, deliver to ⎕TSYNC, end.
void BM_SpawnAndSync(benchmark::State& state) { run_line(state, U"Z←⎕TSYNC {⍵}&¨⍳1000", 1000); }
BENCHMARK(BM_SpawnAndSync)->Unit(benchmark::kMillisecond);

// A future made, computed by its thread and read.
void BM_FutureRoundTrip(benchmark::State& state) { run_line(state, U"id←{⍵} ⋄ Z←1+'id'(2504⌶)1"); }
BENCHMARK(BM_FutureRoundTrip);

// Another OS thread asks for {⍵} and waits for it while thread 0 serves
// requests in ⎕TGET: posts, a loop wake and the hand-back each way.
void BM_OsThreadRequest(benchmark::State& state) {
  bench::PreparedLine line(U"id←{⍵} ⋄ done←{⎕TPUT 1} ⋄ Z←⎕TGET 1");
  loop::init();
  std::vector<uint32_t> arg;
  {
    LocalRoots r(1);
    r.set(0, scalar_int(5));
    partner_write(r.slot(0), arg, true);
  }
  const int64_t per_run = 1000;
  for (auto _ : state) {
    std::thread asker([&] {
      std::vector<uint32_t> out;
      for (int64_t i = 0; i < per_run; ++i) thread_request_call(U"id", arg, &out);
      thread_request_call(U"done", arg, nullptr);
    });
    line.run(1);
    asker.join();
  }
  state.SetItemsProcessed(state.iterations() * per_run);
}
BENCHMARK(BM_OsThreadRequest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
