// GUI events: a hundred thousand user events queued by ⎕NQ and dispatched
// by one ⎕DQ to a callback, against as many calls of the callback from a
// :For loop. GUI objects: a property read and set in namespace syntax a
// hundred thousand times, against a namespace variable; a Form given 10,000
// and 20,000 Buttons; as many Timers expunged one by one.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"

namespace tv {
namespace {

constexpr double N = 100000;
const std::u32string kCallback = U"⎕FX 'r←cb m' 'r←1'⋄";

void run_once(benchmark::State& state, const std::u32string& text) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
  state.counters["ns/event"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DqDispatchesQueuedEvents(benchmark::State& state) {
  run_once(state, kCallback + U"'F'⎕WC'Form' ('Event' (1001 'cb')(1002 1))⋄"
                              U"{}{⎕NQ'F' 1001}¨⍳100000⋄⎕NQ'F' 1002⋄Z←2⊃⎕DQ'F'");
}
BENCHMARK(BM_DqDispatchesQueuedEvents)->Unit(benchmark::kMillisecond);

void BM_ForLoopCallsCallback(benchmark::State& state) {
  run_once(state, kCallback + U"⎕FX 'Z←L' ':For i :In ⍳100000' 'Z←cb ''#.F'' 1001' ':EndFor'⋄Z←L");
}
BENCHMARK(BM_ForLoopCallsCallback)->Unit(benchmark::kMillisecond);

// A :For loop of 100000 runs of one statement (ns/event counts each run).
std::u32string loop_of(const std::u32string& setup, const std::u32string& statement) {
  return setup + U"⋄⎕FX 'Z←L' ':For i :In ⍳100000' '" + statement + U"' ':EndFor' 'Z←1'⋄Z←L";
}

void BM_ObjectPropertyRead(benchmark::State& state) {
  run_once(state, loop_of(U"'F'⎕WC'Form' 'x'", U"Z←F.Caption"));
}
BENCHMARK(BM_ObjectPropertyRead)->Unit(benchmark::kMillisecond);

void BM_NamespaceVariableRead(benchmark::State& state) {
  run_once(state, loop_of(U"n←⎕NS'' ⋄ n.v←'x'", U"Z←n.v"));
}
BENCHMARK(BM_NamespaceVariableRead)->Unit(benchmark::kMillisecond);

void BM_ObjectPropertySet(benchmark::State& state) {
  run_once(state, loop_of(U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'", U"F.B.Caption←''x''"));
}
BENCHMARK(BM_ObjectPropertySet)->Unit(benchmark::kMillisecond);

void BM_NamespaceVariableSet(benchmark::State& state) {
  run_once(state, loop_of(U"n←⎕NS''", U"n.v←''x''"));
}
BENCHMARK(BM_NamespaceVariableSet)->Unit(benchmark::kMillisecond);

// The Form and its Buttons made, then closed (ns/event: per Button over 1e5).
void BM_FormWithButtons(benchmark::State& state) {
  const std::u32string n = std::u32string(1, U'0' + static_cast<char32_t>(state.range(0)));
  run_once(state, U"'F'⎕WC'Form' ⋄ {('F.B',⍕⍵)⎕WC'Button' 'x'}¨⍳" + n + U"×10000 ⋄ ⎕EX'F' ⋄ Z←1");
}
BENCHMARK(BM_FormWithButtons)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 10,000 and 20,000 Timers made at the root, then expunged one at a time:
// closing an object with nothing under it looks at no other object, so the
// time per Timer stays the same (ns/event: per Timer over 1e5).
void BM_ObjectsExpungedOneByOne(benchmark::State& state) {
  const std::u32string n = std::u32string(1, U'0' + static_cast<char32_t>(state.range(0)));
  run_once(state, U"{}{('T',⍕⍵)⎕WC'Timer'}¨⍳" + n + U"×10000 ⋄ {}{⎕EX'T',⍕⍵}¨⍳" + n + U"×10000 ⋄ Z←1");
}
BENCHMARK(BM_ObjectsExpungedOneByOne)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
