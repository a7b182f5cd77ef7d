// Scalar functions over 1e7 elements against plain loops with the same
// memory traffic (two reads and one write per element).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstring>
#include <vector>

#include "scalar/scalar.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace {

using namespace tv;
// N is divisible by 64, so the boolean data fills whole bytes (1250000) and whole 64-bit words
// (156250) with no tail to handle.
constexpr uint32_t N = 10000000;

// Two float64 arguments and a float64 result hold 80 MB of data each, 240 MB of this 1 GiB.
void init() { bench::workspace_once(1ull << 30); }

// Builds a vector of N pseudo-random items. The same seed gives the same data, so runs are
// repeatable; shift affects int32 items only.
Ref filled(uint32_t type, uint32_t seed, int shift = 8) {
  Ref p = pocket_alloc(type, 1, N);
  W(p, 3) = N;
  uint32_t x = seed;
  // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  Ref d = pocket_data(p);
  for (uint32_t i = 0; i < N; ++i) {
    switch (type) {
      // Centres the values on zero. Shift 8 gives -8388608 to 8388607, whose products can pass
      // int32; shift 18 gives -8192 to 8191, whose products reach at most 67108864 and fit.
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(next() >> shift) - static_cast<int32_t>(1u << (31 - shift)); break;
      // Runs from 1 to 8388608.5, so a float64 divisor is never zero.
      case ET_FLOAT64: at<double>(d)[i] = static_cast<double>(next() >> 8) * 0.5 + 1; break;
      default: break;
    }
  }
  // Booleans are packed eight to a byte, so they are filled by byte, outside the switch.
  if (type == ET_BOOLEAN)
    for (uint32_t i = 0; i < N / 8; ++i) at<uint8_t>(d)[i] = static_cast<uint8_t>(next() >> 13);
  return p;
}

void run(benchmark::State& st, uint32_t fn, uint32_t type, bool fast = true, int shift = 8) {
  init();
  // Both arguments stay in their slots for the whole loop; only the result is released after each
  // call, inside the timed region.
  slot_set(sys_slot(SLOT_LEFT), filled(type, 1, shift));
  slot_set(sys_slot(SLOT_RIGHT), filled(type, 2, shift));
  g_scalar_fast_path = fast;
  for (auto _ : st) {
    scalar_dyadic_fn(fn);
    slot_release(sys_slot(SLOT_RESULT));
  }
  // The flag is global: left false, it would put later benchmarks on the descriptor path too.
  g_scalar_fast_path = true;
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT}) slot_release(sys_slot(s));
  // Elements per second, inverted to seconds per element: a 10 ms pass over 1e7 elements gives
  // 1e-9, which is 1 ns.
  st.counters["ns/elem"] =
      benchmark::Counter(static_cast<double>(N) * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class T, class Z, class Op>
void plain(benchmark::State& st, Op op, size_t n = N) {
  // Filling the vectors here also touches their memory before timing starts.
  std::vector<T> a(n, 3), b(n, 4);
  std::vector<Z> z(n);
  for (auto _ : st) {
    for (size_t i = 0; i < n; ++i) z[i] = op(a[i], b[i]);
    // Together with the clobber, this makes the stores to z count as observed, so the compiler
    // can't drop the loop.
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  // Divides by N, not n, so a packed loop over N / 64 words still reports time per boolean.
  st.counters["ns/elem"] =
      benchmark::Counter(static_cast<double>(N) * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainInt32Add(benchmark::State& st) { plain<int32_t, int32_t>(st, [](int32_t x, int32_t y) { return x + y; }); }
void BM_PlainFloat64Add(benchmark::State& st) { plain<double, double>(st, [](double x, double y) { return x + y; }); }
void BM_PlainBitAnd(benchmark::State& st) {
  plain<uint64_t, uint64_t>(st, [](uint64_t x, uint64_t y) { return x & y; }, N / 64);
}
void BM_Int32Add(benchmark::State& st) { run(st, 2, ET_INT32); }
void BM_Int32AddDescriptorPath(benchmark::State& st) { run(st, 2, ET_INT32, false); }
// Products that overflow int32 (a discarded attempt, then float64)...
void BM_Int32TimesOverflowing(benchmark::State& st) { run(st, 4, ET_INT32); }
// ...and products that fit.
void BM_Int32Times(benchmark::State& st) { run(st, 4, ET_INT32, true, 18); }
void BM_Float64Add(benchmark::State& st) { run(st, 2, ET_FLOAT64); }
void BM_Float64AddDescriptorPath(benchmark::State& st) { run(st, 2, ET_FLOAT64, false); }
void BM_Float64Divide(benchmark::State& st) { run(st, 5, ET_FLOAT64); }
// int32 ÷ int32 widens both sides to float64 as the kernel runs; ÷ by a
// scalar is (⍳N)÷N. The plain loop converts as it divides.
void BM_Int32Divide(benchmark::State& st) { run(st, 5, ET_INT32); }
void BM_Int32DivideByScalar(benchmark::State& st) {
  init();
  Ref v = pocket_alloc(ET_INT32, 1, N);
  for (uint32_t i = 0; i < N; ++i) pocket_data_as<int32_t>(v)[i] = static_cast<int32_t>(i + 1);
  slot_set(sys_slot(SLOT_LEFT), v);
  Ref s = pocket_alloc(ET_INT32, 0, 1);
  // With rank 0 there is no length word, so word 3 is the scalar's value; in a vector it holds the
  // length.
  W(s, 3) = N;
  slot_set(sys_slot(SLOT_RIGHT), s);
  for (auto _ : st) {
    scalar_dyadic_fn(5);
    Ref z = slot_pocket(sys_slot(SLOT_RESULT));
    // The items are 1 to N divided by N, so the last is 1.0 and item 5000000 is 0.5, both exact. z
    // is read before its slot is released.
    if (pocket_etype(z) != ET_FLOAT64 || pocket_data_as<double>(z)[N - 1] != 1.0 ||
        pocket_data_as<double>(z)[N / 2 - 1] != 0.5)
      st.SkipWithError("wrong result");
    slot_release(sys_slot(SLOT_RESULT));
  }
  for (uint32_t k : {SLOT_LEFT, SLOT_RIGHT}) slot_release(sys_slot(k));
}
void BM_PlainInt32Divide(benchmark::State& st) {
  // Without the casts, 3 / 4 would be an integer division giving 0 instead of 0.75.
  plain<int32_t, double>(st, [](int32_t x, int32_t y) { return static_cast<double>(x) / static_cast<double>(y); });
}
void BM_Int32Less(benchmark::State& st) { run(st, 19, ET_INT32); }
void BM_Int32Equal(benchmark::State& st) { run(st, 21, ET_INT32); }
void BM_Float64LessTolerant(benchmark::State& st) { run(st, 19, ET_FLOAT64); }
void BM_BooleanAnd(benchmark::State& st) { run(st, 16, ET_BOOLEAN); }

// Benchmarks run in the order registered, which keeps plain loops close to the functions they are
// measured against.
BENCHMARK(BM_PlainInt32Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32AddDescriptorPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Times)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32TimesOverflowing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFloat64Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float64Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float64AddDescriptorPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float64Divide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInt32Divide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Divide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32DivideByScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Less)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32Equal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float64LessTolerant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBitAnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BooleanAnd)->Unit(benchmark::kMillisecond);

}  // namespace
