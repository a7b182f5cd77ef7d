// .NET calls through the bridge: Math.Sqrt applied to each of 1e5 numbers
// against a C++ loop calling System.Math.Sqrt through Mono's embedding API
// (boxing included) in the same process; a double[1e6] from .NET to an APL
// vector and back against an 8 MB memcpy each way.
#include <benchmark/benchmark.h>
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tv {
namespace {

// The bridge module lies beside the program in the build tree.
void module_dir() { setenv("TARVOK_MODULE_DIR", TARVOK_BRIDGE_DIR, 0); }

void run_once(benchmark::State& state, const std::u32string& text, double per) {
  module_dir();
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);  // the runtime up, the names made
  if (bench::z_value() < 0) {
    state.SkipWithError("the line failed");
    return;
  }
  for (auto _ : state) line.run(1);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * per,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NetSqrtEach(benchmark::State& state) {
  run_once(state, U"⎕USING←'System'⋄Z←≢Math.Sqrt¨⍳100000", 1e5);
}
BENCHMARK(BM_NetSqrtEach)->Unit(benchmark::kMillisecond);

// A double[1e6] of APL handed to .NET and the same array taken back
// (Convert.ChangeType gives an array of the asked type as it is): one copy
// each way. The vector is made at the first run only.
void BM_NetDoublesRoundTrip(benchmark::State& state) {
  run_once(state,
           U"⎕USING←'System'⋄v←{0=⎕NC'v':0.5+⍳1000000⋄v}0⋄"
           U"Z←≢Convert.ChangeType v (Type.GetType⊂'System.Double[]')",
           1);
}
BENCHMARK(BM_NetDoublesRoundTrip)->Unit(benchmark::kMillisecond);

// One way only: the APL vector to .NET (Buffer.ByteLength reads its size).
void BM_NetDoublesToNet(benchmark::State& state) {
  run_once(state, U"⎕USING←'System'⋄v←{0=⎕NC'v':0.5+⍳1000000⋄v}0⋄Z←Buffer.ByteLength v", 1);
}
BENCHMARK(BM_NetDoublesToNet)->Unit(benchmark::kMillisecond);

// The baseline: System.Math.Sqrt through the embedding API, the argument
// boxed and the result unboxed, in the bridge's domain.
void BM_EmbeddedSqrtLoop(benchmark::State& state) {
  module_dir();
  bench::PreparedLine up(U"⎕USING←'System'⋄Z←Math.Sqrt 2");  // the runtime up
  if (up.ok()) up.run(1);
  if (bench::z_value() < 0) {
    state.SkipWithError("no bridge");
    return;
  }
  MonoClass* math = mono_class_from_name(mono_get_corlib(), "System", "Math");
  MonoMethod* sqrt = math ? mono_class_get_method_from_name(math, "Sqrt", 1) : nullptr;
  if (!sqrt) {
    state.SkipWithError("no Math.Sqrt");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 100000; ++i) {
      double x = i;
      MonoObject* boxed = mono_value_box(mono_domain_get(), mono_get_double_class(), &x);
      void* args[1] = {mono_object_unbox(boxed)};
      MonoObject* exc = nullptr;
      MonoObject* r = mono_runtime_invoke(sqrt, nullptr, args, &exc);
      sum += *static_cast<double*>(mono_object_unbox(r));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e5,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmbeddedSqrtLoop)->Unit(benchmark::kMillisecond);

void BM_Memcpy8MB(benchmark::State& state) {
  std::vector<double> a(1000000, 1.5), b(1000000);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), 8000000);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
