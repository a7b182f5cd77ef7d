// Compiled dfns against the interpreter: each line runs interpreted and
// with its dfn compiled as it is made, both checking their result; and
// the time to compile a dfn of fib's size.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/dfn.h"
#include "engine/execbc.h"
#include "engine/nested.h"
#include "fndef/bytecode.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {
namespace {

using bench::z_value;

void run_line(benchmark::State& state, const std::u32string& text, double expect, bool compiled,
              bool expect_compiled = true, double peer = 0) {
  bench::PreparedLine line(text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  sysw(SW_PLAIN82) = compiled ? 8 : 0;  // 400⌶4: dfns compiled as they are made
  const uint64_t before = g_bc_calls;
  for (auto _ : state) line.run(1);
  if (z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  if (expect_compiled && compiled != (g_bc_calls != before)) state.SkipWithError("not run as asked");
  if (peer > 0) bench::peer_ms(state, peer);
}

// Interpreted, each's item loop keeps the dfn's frame from item to item;
// compiled, a dfn of one scalar step between ⍵ and a constant runs over
// the whole argument at once.
void BM_EachIncrement(benchmark::State& state) {
  run_line(state, U"Z←{⍵+1}¨⍳1000000", 2, state.range(0), true, 23.9);
}
BENCHMARK(BM_EachIncrement)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

void BM_EachGuardedChain(benchmark::State& state) {
  run_line(state, U"Z←{x←⍵×2 ⋄ x>5:x-1 ⋄ x+1}¨⍳1000000", 3, state.range(0));
}
BENCHMARK(BM_EachGuardedChain)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// The same dfn applied by a reduction, one call at a time.
void BM_ReduceGuardedChain(benchmark::State& state) {
  run_line(state, U"Z←{x←⍺+⍵ ⋄ x>1000:x-1000 ⋄ x}/⍳100000", 4900051000.0, state.range(0));
}
BENCHMARK(BM_ReduceGuardedChain)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// A dfn that calls itself twice a call (242785 calls), compiled: every
// call runs in the one executor run.
void BM_Fib(benchmark::State& state) {
  run_line(state, U"Z←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}25", 75025, state.range(0), true, 11);
}
BENCHMARK(BM_Fib)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// A dfn whose last act calls itself a million times (tail calls: the SI
// does not grow), with a default ⍺ and a guard.
void BM_TailLoop(benchmark::State& state) {
  run_line(state, U"Z←{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}1000000", 500000500000.0, state.range(0), true, 60);
}
BENCHMARK(BM_TailLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

// A defined function fixed after the line is prepared, compiled as ⎕FX
// fixes it (400⌶1) or not, called with 1e6.
void run_loop(benchmark::State& state, const std::u32string& fix, double expect, double peer) {
  const bool compiled = state.range(0);
  bench::PreparedLine line(U"Z←f 1000000", 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  sysw(SW_PLAIN82) = compiled ? 2 : 0;
  if (apl_run_text(fix, 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  const uint64_t before = g_bc_calls;
  for (auto _ : state) line.run(1);
  if (z_value() != expect) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  if (compiled != (g_bc_calls != before)) state.SkipWithError("not run as asked");
  bench::peer_ms(state, peer);
}

// The loops the peers are timed on: every value stays an integer (a sum of
// 1…n would leave int32 after about 65,000 passes and time the float64
// path: ctrl_bench.cpp times that shape).
void BM_BranchLoop(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+1' '→l×⍳n≥i←i+1'", 1000000, 33.1);
}
BENCHMARK(BM_BranchLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

void BM_ForLoop(benchmark::State& state) {
  run_loop(state, U"⎕FX 'r←f n;i' 'r←0' ':For i :In ⍳n' 'r←r+1' ':EndFor'", 1000000, 28.2);
}
BENCHMARK(BM_ForLoop)->Arg(0)->Arg(1)->ArgName("compiled")->Unit(benchmark::kMillisecond);

void BM_CompileDfn(benchmark::State& state) {
  bench::PreparedLine line(U"f←{⍵<2:⍵ ⋄ (⍵-1)+⍵-2}");
  line.run(1);
  Ref node = symtab_find_text(u"f", 1);
  Ref d = node ? W(node, 5) : 0;
  if (is_pocket_ref(d) && !is_dfn_record(d)) d = W(d, 3);
  if (!is_dfn_record(d)) {
    state.SkipWithError("no dfn");
    return;
  }
  for (auto _ : state) {
    if (!bc_compile_dfn(d, nullptr)) {
      state.SkipWithError("not compiled");
      return;
    }
    bc_discard(d);
  }
}
BENCHMARK(BM_CompileDfn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tv
