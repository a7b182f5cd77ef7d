// Bulk conversions and the bit copier over 1e7 elements.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstring>
#include <vector>

#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/bitcopy.h"
#include "ws/bulkcopy.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace {

using namespace tv;
constexpr uint32_t N = 10000000;

// Only the first call in a process makes the workspace; later calls return at once and keep its
// size.
void init() { bench::workspace_once(512ull << 20); }

void run(benchmark::State& st, uint32_t src_type, uint32_t dst_type) {
  init();
  LocalRoots r(2);
  r.set(0, pocket_alloc(src_type, 1, N));
  // N divides by 8, so a boolean source is exactly 1,250,000 bytes with no part byte at its end;
  // an int32 source is 4 × N, 40 MB.
  std::memset(at<char>(pocket_data(r.get(0))), 0x5A, src_type == ET_BOOLEAN ? N / 8 : 4ull * N);
  LocalAccessor src, dst;
  acc_open_want(src.ref(), r.slot(0), static_cast<int32_t>(src_type));
  dst->type = static_cast<int32_t>(dst_type);
  dst->rank = 1;
  dst->count = N;
  dst->shape[0] = N;
  dst->kind = static_cast<int32_t>(dst_type);
  acc_alloc(dst.ref(), r.slot(1));
  for (auto _ : st) {
    // Both ends go back to item 0 before each copy: the source by asking for item 0 again, the
    // target by its data start and mask 0x80, the top bit of a byte.
    acc_want(src.ref(), r.slot(0), static_cast<int32_t>(src_type), 0);
    dst->cursor = dst->data;
    dst->mask = 0x80;
    acc_copy(dst.operator->(), src.operator->(), N);
    benchmark::ClobberMemory();
  }
  // An inverted rate is elapsed time over items, so a 10 ms round of 1e7 items shows as 1 ns.
  st.counters["ns/elem"] = benchmark::Counter(static_cast<double>(N) * st.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Int32ToFloat64(benchmark::State& st) { run(st, ET_INT32, ET_FLOAT64); }
void BM_BooleanToInt8(benchmark::State& st) { run(st, ET_BOOLEAN, ET_INT8); }

void BM_BitCopyOddOffset(benchmark::State& st) {
  // Source bits 5 to 10,000,004 reach into the byte at index N / 8, so N / 8 bytes alone would be
  // too short.
  std::vector<uint8_t> src(N / 8 + 2, 0xA5), dst(N / 8 + 2);
  for (auto _ : st) {
    bits_copy(dst.data(), 3, src.data(), 5, N);
    benchmark::ClobberMemory();
  }
  st.counters["ns/byte"] = benchmark::Counter(static_cast<double>(N / 8) * st.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Int32ToFloat64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BooleanToInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitCopyOddOffset)->Unit(benchmark::kMillisecond);

}  // namespace
