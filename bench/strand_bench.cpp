// Strands of n parts: names, parenthesised items and quoted strings, as a
// line of a function or a line given to ⍎ holds them. A strand is built in
// time linear in its parts: the time per part should not grow with n.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/nested.h"

namespace tv {
namespace {

using bench::z_value;

// The line Z←≢ followed by n copies of `part`, run once a pass.
void run_strand(benchmark::State& state, const std::u32string& part) {
  const int64_t n = state.range(0);
  std::u32string text = U"Z←≢";
  for (int64_t i = 0; i < n; ++i) text += part;
  bench::PreparedLine line(text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  if (apl_run_text(U"v←1 ⋄ w←'ab'", 0, true) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) line.run(1);
  if (z_value() != static_cast<double>(n)) state.SkipWithError(("wrong result " + std::to_string(z_value())).c_str());
  state.counters["ns_per_part"] = benchmark::Counter(static_cast<double>(n * state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StrandOfNames(benchmark::State& state) { run_strand(state, U"w "); }
BENCHMARK(BM_StrandOfNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StrandOfParentheses(benchmark::State& state) { run_strand(state, U"(v) "); }
BENCHMARK(BM_StrandOfParentheses)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StrandOfStrings(benchmark::State& state) { run_strand(state, U"'ab' "); }
BENCHMARK(BM_StrandOfStrings)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
