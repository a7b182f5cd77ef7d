// +/ over 1e7 int32 and float64 elements through the operator, against the
// plain loops a C programmer would write (int32 summed in 64 bits; doubles
// added in index order, which is the order the reduction keeps).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "engine/engine.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "scalar/scalar.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace {

using namespace tv;
constexpr uint32_t N = 10000000;

void init() { bench::workspace_once(1ull << 30); }

// Fills N elements from a fixed seed, so each run sums the same data.
Ref filled(uint32_t type) {
  Ref p = pocket_alloc(type, 1, N);
  uint32_t x = 7;
  Ref d = pocket_data(p);
  for (uint32_t i = 0; i < N; ++i) {
    x = x * 1103515245u + 12345u;
    // The shift leaves 20 bits, 0 to 1048575, so items run from -524288 to 524287. The doubles are
    // quarters from 0 to 4194303.75; even N of them sum far below the point where a double loses
    // quarters, so the check at the end can compare exactly.
    if (type == ET_INT32) at<int32_t>(d)[i] = static_cast<int32_t>(x >> 12) - (1 << 19);
    else at<double>(d)[i] = static_cast<double>(x >> 8) * 0.25;
  }
  return p;
}

void plus_reduce(benchmark::State& st, uint32_t type) {
  init();
  Ref a = filled(type);
  // This slot keeps the argument alive between calls.
  slot_set(sys_slot(SLOT_WORK0 + 2), a);
  auto once = [] {
    Ref fn = fn_pocket_new(FC_REDUCE);
    W(fn, 3) = 2;  // +
    curfn() = fn;
    // The count is raised before the array goes into the right argument slot, because the work
    // slot goes on holding it for the next call.
    pocket_ref(slot_pocket(sys_slot(SLOT_WORK0 + 2)));
    slot_set(sys_slot(SLOT_RIGHT), slot_pocket(sys_slot(SLOT_WORK0 + 2)));
    op_dispatch(0, FC_REDUCE);
  };
  for (auto _ : st) {
    once();
    benchmark::DoNotOptimize(slot_pocket(sys_slot(SLOT_RESULT)));
    // Releasing the result is part of the timed work, as is making the function pocket in once.
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * N * (type == ET_INT32 ? 4 : 8));
  // One more call, its sum checked against the plain loop's.
  once();
  Ref d = pocket_data(slot_pocket(sys_slot(SLOT_WORK0 + 2)));
  double expect = 0;
  if (type == ET_INT32) {
    // A total can reach about 5.2e12 in size, beyond int32 but still exact as a double.
    int64_t t = 0;
    for (uint32_t i = 0; i < N; ++i) t += at<int32_t>(d)[i];
    expect = static_cast<double>(t);
  } else {
    for (uint32_t i = 0; i < N; ++i) expect += at<double>(d)[i];
  }
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  const uint32_t zt = pocket_etype(z);
  // The sum may come back as int32 or float64; another element type gives -1, which counts as
  // wrong unless the expected sum is -1.
  const double got = zt == ET_INT32 ? pocket_data_as<int32_t>(z)[0] : zt == ET_FLOAT64 ? pocket_data_as<double>(z)[0] : -1;
  if (got != expect) st.SkipWithError("wrong result");
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_WORK0 + 2));
}

void BM_PlusReduceInt32(benchmark::State& st) { plus_reduce(st, ET_INT32); }
void BM_PlusReduceFloat64(benchmark::State& st) { plus_reduce(st, ET_FLOAT64); }

void BM_PlainLoopInt32(benchmark::State& st) {
  std::vector<int32_t> v(N);
  // The product wraps at 32 bits before the shift: i = 1 gives 648055 - 524288 = 123767.
  for (uint32_t i = 0; i < N; ++i) v[i] = static_cast<int32_t>(i * 2654435761u >> 12) - (1 << 19);
  for (auto _ : st) {
    int64_t s = 0;
    for (uint32_t i = 0; i < N; ++i) s += v[i];
    // Without this use of the sum the compiler could drop the loop.
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * N * 4);
}
void BM_PlainLoopFloat64(benchmark::State& st) {
  std::vector<double> v(N);
  for (uint32_t i = 0; i < N; ++i) v[i] = static_cast<double>(i * 2654435761u >> 8) * 0.25;
  for (auto _ : st) {
    double s = 0;
    // Under strict floating-point rules the compiler may not regroup these additions.
    for (uint32_t i = 0; i < N; ++i) s += v[i];
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * N * 8);
}

BENCHMARK(BM_PlusReduceInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlusReduceFloat64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopFloat64)->Unit(benchmark::kMillisecond);

}  // namespace
