// Classes: a public method called through an instance against the same
// function called plainly, a simple property read, ⎕NEW with a niladic
// constructor and three fields, and instances with destructors released in
// one line (at two sizes, to show the time is linear).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"

namespace tv {
namespace {

const std::u32string kClass =
    U"⎕FIX ':Class C' ':Field Public A←1' ':Field Public B←2' ':Field Public Z←3' '∇make' ':Access Public' "
    U"':Implements Constructor' '∇' '∇r←M x' ':Access Public' 'r←x' '∇' ':Property P' ':Access Public' '∇r←get' "
    U"'r←A' '∇' ':EndProperty' ':EndClass' ⋄ i←⎕NEW C ⋄ ";
const std::u32string kDestructor =
    U"⎕FIX ':Class D' ':Field Public A←1' '∇make' ':Access Public' ':Implements Constructor' '∇' '∇gone' "
    U"':Implements Destructor' 'A←0' '∇' ':EndClass' ⋄ ";

void run_line(benchmark::State& state, const std::u32string& text, int64_t items) {
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(items),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainCall(benchmark::State& state) {
  run_line(state, U"⎕FX 'r←F x' 'r←x' ⋄ {F ⍵}¨⍳1000000", 1000000);
}
BENCHMARK(BM_PlainCall)->Unit(benchmark::kMillisecond);

void BM_MethodCall(benchmark::State& state) { run_line(state, kClass + U"{i.M ⍵}¨⍳1000000", 1000000); }
BENCHMARK(BM_MethodCall)->Unit(benchmark::kMillisecond);

void BM_PropertyRead(benchmark::State& state) { run_line(state, kClass + U"{i.P}¨⍳1000000", 1000000); }
BENCHMARK(BM_PropertyRead)->Unit(benchmark::kMillisecond);

void BM_New(benchmark::State& state) { run_line(state, kClass + U"{⎕NEW C}¨⍳100000", 100000); }
BENCHMARK(BM_New)->Unit(benchmark::kMillisecond);

void BM_NewAndDestroy(benchmark::State& state) {
  std::string n = std::to_string(state.range(0));
  run_line(state, kDestructor + U"x←{⎕NEW D}¨⍳" + std::u32string(n.begin(), n.end()) + U" ⋄ ⎕EX 'x'", state.range(0));
}
BENCHMARK(BM_NewAndDestroy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
