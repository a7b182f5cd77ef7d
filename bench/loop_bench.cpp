// The event loop: what the engine's inline poll costs with nothing due
// (against a bare read of the coarse clock), a post from another thread to
// its handler, a timer's lateness, and the engine's loops that poll at every
// line or statement (build with -DTARVOK_NO_LOOP_POLL to compare without the
// poll).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "engine/nested.h"
#include "platform/eventloop.h"

namespace tv {
namespace {

void BM_PollPendingIdle(benchmark::State& state) {
  loop::init();
  for (auto _ : state) benchmark::DoNotOptimize(loop::poll_pending());
}
BENCHMARK(BM_PollPendingIdle);

// The same with a watcher live: the coarse clock is read at every poll.
void on_never(int, uint32_t, void*) noexcept {}
void BM_PollPendingWatching(benchmark::State& state) {
  loop::init();
  int p[2];
  if (pipe(p) != 0) return;
  int h = loop::watch(p[0], loop::EV_READ, on_never, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(loop::poll_pending());
  loop::unwatch(h);
  close(p[0]);
  close(p[1]);
}
BENCHMARK(BM_PollPendingWatching);

void BM_CoarseClock(benchmark::State& state) {
  for (auto _ : state) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_CoarseClock);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Stamp {
  int64_t posted;
  std::vector<double>* out;
};
void on_stamp(void* arg) noexcept {
  auto* s = static_cast<Stamp*>(arg);
  s->out->push_back(static_cast<double>(loop::now_ns() - s->posted) / 1000.0);
}

// A post from another thread reaching its handler on a waiting loop, in µs.
void BM_PostToHandler(benchmark::State& state) {
  loop::init();
  std::vector<double> us;
  for (auto _ : state) {
    Stamp s{0, &us};
    size_t before = us.size();
    std::thread t([&s] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      s.posted = loop::now_ns();
      loop::post(on_stamp, &s);
    });
    while (us.size() == before) loop::wait(loop::kNever);
    t.join();
  }
  state.counters["median_us"] = median(us);
}
BENCHMARK(BM_PostToHandler)->Iterations(500)->UseRealTime();

struct Late {
  int64_t due;
  std::vector<double>* out;
};
void on_late(void* arg) noexcept {
  auto* l = static_cast<Late*>(arg);
  l->out->push_back(static_cast<double>(loop::now_ns() - l->due) / 1000.0);
}

// How late a timer 2 ms ahead fires, in µs.
void BM_TimerLateness(benchmark::State& state) {
  loop::init();
  std::vector<double> us;
  for (auto _ : state) {
    Late l{loop::now_ns() + 2000000, &us};
    size_t before = us.size();
    loop::timer_at(l.due, on_late, &l);
    while (us.size() == before) loop::wait(loop::kNever);
  }
  state.counters["median_us"] = median(us);
}
BENCHMARK(BM_TimerLateness)->Iterations(300)->UseRealTime();

// The engine's loops that pass a poll point at every line or statement.
void run_line(benchmark::State& state, const std::u32string& text, const std::u32string& fix) {
  bench::PreparedLine line(text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (!fix.empty() && apl_run_text(fix, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(1);
}

void BM_BranchLoopPolled(benchmark::State& state) {
  run_line(state, U"Z←f 1000000", U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'");
}
BENCHMARK(BM_BranchLoopPolled)->Unit(benchmark::kMillisecond);

void BM_EachDfnPolled(benchmark::State& state) { run_line(state, U"Z←{⍵+1}¨⍳1000000", U""); }
BENCHMARK(BM_EachDfnPolled)->Unit(benchmark::kMillisecond);

// A dfn that calls itself by its name (not ∇) twice a call: 242,785 calls.
void BM_FibNamedPolled(benchmark::State& state) {
  run_line(state, U"Z←fib 25", U"fib←{⍵<2:⍵ ⋄ (fib ⍵-1)+fib ⍵-2}");
}
BENCHMARK(BM_FibNamedPolled)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
