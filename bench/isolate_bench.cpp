// Isolates: a request's round trip to an interpreter process beside a plain
// ping-pong of the same bytes on a socket pair, and one against two isolates
// each computing for a while (they run at once on two cores).
//
// The benchmark program serves as the isolate itself: started with
// ISOLATE=fd:3 it runs the isolate's side instead of the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bench_support.h"
#include "engine/nested.h"
#include "text/serial.h"
#include "platform/eventloop.h"
#include "threads/isoframe.h"
#include "threads/isolate.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

// The line runs after the isolates are started by `setup` in its workspace.
void run_with_isolates(benchmark::State& state, const std::u32string& line_text, const std::u32string& setup) {
  bench::PreparedLine line(line_text);
  loop::init();
  isolates_session_setup();
  LocalRoots r(1);
  if (!line.ok() || apl_run_text(setup, r.slot(0)) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 0) state.SkipWithError("no result");
  isolates_close_all();
}

const std::u32string kSetup =
    U"ns←⎕NS'' ⋄ ns.sq←{⍵×⍵} ⋄ ns.spin←{⍵{⍺=0:⍵ ⋄ (⍺-1)∇⍵++/⍳100000}0} ⋄ is←⎕SE.Isolates.Start¨2⍴⊂ns ⋄ i←⊃is";

// EVAL (name, kind, code, argument) to the isolate, VALUE back, the future read.
void BM_IsolateRoundTrip(benchmark::State& state) { run_with_isolates(state, U"Z←1+i.sq 5", kSetup); }
BENCHMARK(BM_IsolateRoundTrip)->Unit(benchmark::kMicrosecond);

// The same frames between two C++ threads on a socket pair.
void BM_SocketPairPingPong(benchmark::State& state) {
  bench::workspace_once(64ull << 20);
  std::vector<uint32_t> req, rep;
  {
    LocalRoots r(2);
    r.set(0, pocket_alloc(ET_NESTED, 1, 4));
    W(pocket_data(r.get(0)), 0) = chars_pocket(U"sq");
    W(pocket_data(r.get(0)), 1) = scalar_int(3);
    W(pocket_data(r.get(0)), 2) = scalar_int(6);
    W(pocket_data(r.get(0)), 3) = scalar_int(5);
    partner_write(r.slot(0), req, true);
    r.set(1, scalar_int(25));
    partner_write(r.slot(1), rep, true);
  }
  std::vector<uint8_t> ask = iso_words_payload(req), answer = iso_words_payload(rep);
  ask = iso_frame_encode(ISO_EVAL, 1, ask.data(), ask.size());
  answer = iso_frame_encode(ISO_VALUE, 1, answer.data(), answer.size());
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([&] {
    std::vector<uint8_t> buf(ask.size());
    for (;;) {
      size_t got = 0;
      while (got < buf.size()) {
        ssize_t n = read(fds[1], buf.data() + got, buf.size() - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      if (write(fds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
    }
  });
  std::vector<uint8_t> buf(answer.size());
  for (auto _ : state) {
    if (write(fds[0], ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) break;
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = read(fds[0], buf.data() + got, buf.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_SocketPairPingPong)->Unit(benchmark::kMicrosecond);

// One isolate computing, then two computing the same at once.
void BM_OneIsolateBusy(benchmark::State& state) { run_with_isolates(state, U"Z←0+i.spin 3000", kSetup); }
BENCHMARK(BM_OneIsolateBusy)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_TwoIsolatesBusy(benchmark::State& state) { run_with_isolates(state, U"Z←+/is.spin¨3000 3000", kSetup); }
BENCHMARK(BM_TwoIsolatesBusy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tv

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("ISOLATE")) {
    tv::bench::workspace_once(256ull << 20);
    tv::loop::init();
    return tv::isolate_child_main(spec);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
