// Engine overhead: tokens read and primitives applied per second on lines of
// scalar arithmetic (tokenised once, run many times).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine.h"
#include "engine/si.h"
#include "host/install.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace tv {
namespace {

std::u32string g_text;
int64_t g_runs_left = 0;

constexpr uint32_t kHoldLine = 101, kHoldList = 102;

bool read_line(bool) { return g_runs_left-- > 0; }

// Reuse the line tokenised once: the engine releases what the slots hold, so
// each run takes new references.
int reuse_line() {
  pocket_ref(sysw(kHoldLine));
  slot_set(sys_slot(SLOT_FIRST), sysw(kHoldLine));
  pocket_ref(sysw(kHoldList));
  uint32_t old = sysw(SW_LINE_LIST);
  sysw(SW_LINE_LIST) = sysw(kHoldList);
  pocket_release(old);
  return 0;
}

void show_value() {}

void prepare(const std::u32string& text) {
  g_debug_flags = 0;
  g_maxws = 256ull << 20;
  install_subsystems();
  ws_clear_init();
  Ref t = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) pocket_data_as<char32_t>(t)[i] = text[i];
  slot_set(sys_slot(SLOT_RIGHT), t);
  if (!g_services.scan_line || g_services.scan_line() != 0) return;
  slot_release(sys_slot(SLOT_RIGHT));
  sysw(kHoldLine) = slot_pocket(sys_slot(SLOT_FIRST));
  slot_pocket(sys_slot(SLOT_FIRST)) = 0;
  sysw(kHoldList) = sysw(SW_LINE_LIST);
  sysw(SW_LINE_LIST) = 0;
}

void run_line(benchmark::State& state, const std::u32string& text, int tokens, int calls, int runs = 1000) {
  prepare(text);
  if (!sysw(kHoldLine)) {
    state.SkipWithError("no tokeniser");
    return;
  }
  EngineServices saved = g_services;
  g_services.read_line = read_line;
  g_services.scan_line = reuse_line;
  g_services.show_value = show_value;
  g_services.session_input = nullptr;
  for (auto _ : state) {
    g_runs_left = runs;
    engine_run(ACT_TOP);
  }
  g_services = saved;
  state.counters["ns/token"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * runs * tokens, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * runs * calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScalarChain(benchmark::State& state) {
  // 1+1+...+1: 200 constants and 199 applications of +.
  std::u32string text = U"1";
  for (int i = 0; i < 199; ++i) text += U"+1";
  run_line(state, text, 399, 199);
}
BENCHMARK(BM_ScalarChain)->Unit(benchmark::kMillisecond);

void BM_NamesAndAssignment(benchmark::State& state) {
  // A←1 ⋄ B←A+A ⋄ ... : names read, values bound and assigned.
  std::u32string text = U"A←1";
  for (int i = 0; i < 50; ++i) text += U"⋄B←A+A⋄A←B-A";
  run_line(state, text, 1 + 50 * 10, 50 * 4);
}
BENCHMARK(BM_NamesAndAssignment)->Unit(benchmark::kMillisecond);

// A one-line dfn applied a million times (through each).
void BM_DfnCalls(benchmark::State& state) {
  run_line(state, U"{⍵+1}¨⍳1000000", 0, 1000000, 1);
}
BENCHMARK(BM_DfnCalls)->Unit(benchmark::kMillisecond);

// Recursive Fibonacci of 25: 242785 dfn calls.
void BM_Fibonacci25(benchmark::State& state) {
  run_line(state, U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}25", 0, 242785, 1);
}
BENCHMARK(BM_Fibonacci25)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
