// The AVX2 forms of the kernels that also have an AVX-512 form, each beside
// the speed its bytes allow: a loop of AVX2 loads reading the same bytes
// (for the kernels that read a vector and make a few numbers of it: sum,
// maxmin, Fletcher's checksum) or of loads and stores moving them (for those
// that read one vector and write another: reverse, compress, the tolerant
// floor), four registers a step. (Not the C library's memcpy: on this
// processor kind its string-move form runs some cache-sized copies at a
// tenth of this.) The
// counter x_roof is the kernel's time over the reference's: at sizes past the
// caches both are bound by memory and 1.0 is the best any form can do; in the
// first-level cache a kernel that computes per element (the checksum's two
// running sums, the floor's comparisons) is bound by its arithmetic instead.
// Sizes: 16 KiB (first-level cache), 512 KiB (second level), 64 MiB (memory).
//
// Where a kernel computes per element, its own bound: the counter x_bound
// is the kernel's time over the larger of the reference's and the least time
// its operations can take on this processor kind (four vector pipes, two of
// them for shuffles and shifts, two 32-byte loads and one 32-byte store a
// cycle), in cycles per 32 bytes of input, the clock measured by a chain of
// dependent additions:
//   sum        0.75  an add of the item, a shift and an add of its upper half
//   maxmin     0.5   a minimum and a maximum
//   fletcher   1.5   a byte shuffle, a flip, two multiply-adds, two adds
//   reverse    1.0   one store
//   compress   1.0   one store (all kept)
//   floor      4.5   add, two magnitudes, round, two maxima, a multiply, two
//                    subtractions, two compares, two blends, the range's two
//                    compares and two masks, a two-part conversion: 18 over
//                    four pipes
// (1.0 is then the best this algorithm's AVX2 form can do.)
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kernels/fletcher.h"
#include "kernels/maxmin.h"
#include "kernels/reverse.h"
#include "kernels/select.h"
#include "kernels/sum.h"
#include "kernels/tfloor.h"
#include "platform/cpu.h"
#include "ws/types.h"

namespace {

using namespace tv;
constexpr int kAvx2 = 1;  // the *_by functions' path number of the AVX2 form

std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Seconds per call of f, the median of a few timed batches.
__attribute__((target("avx2"))) uint64_t read_all(const uint8_t* p, size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  a = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  uint64_t r = static_cast<uint64_t>(_mm256_extract_epi64(a, 0) | _mm256_extract_epi64(a, 3));
  for (; i < n; ++i) r |= p[i];
  return r;
}

__attribute__((target("avx2"))) void move_all(uint8_t* z, const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 128 <= n; i += 128)
    for (int k = 0; k < 4; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i + 32 * k),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32 * k)));
  for (; i < n; ++i) z[i] = p[i];
}

template <class F>
double seconds_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    int calls = 0;
    auto t0 = clock::now();
    double took = 0;
    do {
      f();
      ++calls;
      took = std::chrono::duration<double>(clock::now() - t0).count();
    } while (took < 0.02);
    best = std::min(best, took / calls);
  }
  return best;
}

// Cycles a second: a chain of dependent additions, one a cycle.
double clock_hz() {
  static const double hz = [] {
    constexpr uint64_t kSteps = 50000000;
    return static_cast<double>(kSteps) / seconds_per_call([] {
      uint64_t x = 0;
      for (uint64_t i = 0; i < kSteps; ++i) __asm__ volatile("add $1, %0" : "+r"(x));
      benchmark::DoNotOptimize(x);
    });
  }();
  return hz;
}

// Runs the kernel under the benchmark's clock and reports x_roof against the
// reading or copying reference over `ref_bytes` bytes, and x_bound against
// the larger of that and `cycles_per_32` cycles for each 32 input bytes
// (`in_bytes`).
template <class K>
void roofline(benchmark::State& st, size_t ref_bytes, bool copies, double cycles_per_32, size_t in_bytes, K&& kernel) {
  if (!platform::cpu_has(platform::Cpu::AVX2)) {
    st.SkipWithError("no AVX2 on this processor");
    return;
  }
  std::vector<uint8_t> src = bytes_of(ref_bytes), dst(ref_bytes);
  auto reference = [&] {
    if (copies) move_all(dst.data(), src.data(), ref_bytes);
    else benchmark::DoNotOptimize(read_all(src.data(), ref_bytes));
    benchmark::ClobberMemory();
  };
  for (auto _ : st) kernel();
  double ref = seconds_per_call(reference);
  double own = seconds_per_call(kernel);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * ref_bytes));
  st.counters["x_roof"] = own / ref;
  const double least = static_cast<double>(in_bytes) / 32 * cycles_per_32 / clock_hz();
  st.counters["x_bound"] = own / std::max(ref, least);
}

void sum_i32_avx2(benchmark::State& st) {
  size_t n = static_cast<size_t>(st.range(0)) / 4;
  std::vector<int32_t> d(n, 3);
  int64_t s = 0;
  roofline(st, n * 4, false, 0.75, n * 4, [&] {
    sum_i32_by(kAvx2, d.data(), n, &s);
    benchmark::DoNotOptimize(s);
  });
}

void maxmin_i32_avx2(benchmark::State& st) {
  size_t n = static_cast<size_t>(st.range(0)) / 4;
  std::vector<int32_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>((i * 2654435761u) % 100003);
  int32_t lo = 0, hi = 0;
  roofline(st, n * 4, false, 0.5, n * 4, [&] {
    maxmin_vector_on(MAXMIN_AVX2, ET_INT32, static_cast<uint32_t>(n), d.data(), &lo, &hi);
    benchmark::DoNotOptimize(hi);
  });
}

void fletcher_avx2(benchmark::State& st) {
  constexpr size_t kBlock = 724;  // the checksum's block
  size_t blocks = static_cast<size_t>(st.range(0)) / kBlock;
  std::vector<uint8_t> d = bytes_of(blocks * kBlock);
  roofline(st, blocks * kBlock, false, 1.5, blocks * kBlock, [&] {
    uint32_t a = 0, b = 0;
    fletcher_blocks_by(2 /* AVX2 */, &a, &b, d.data(), blocks);
    benchmark::DoNotOptimize(b);
  });
}

void reverse_i32_avx2(benchmark::State& st) {
  size_t n = static_cast<size_t>(st.range(0)) / 4;
  std::vector<int32_t> s(n, 1), z(n);
  roofline(st, n * 4, true, 1.0, n * 4, [&] {
    reverse_rows_by(kAvx2, z.data(), s.data(), 1, n, 4);
    benchmark::ClobberMemory();
  });
}

void compress_i32_avx2(benchmark::State& st) {
  size_t n = static_cast<size_t>(st.range(0)) / 4;
  std::vector<int32_t> s(n, 1), z(n);
  std::vector<uint8_t> mask(n / 8 + 1, 0xFF);  // all kept: the whole vector moves
  select_force_variant(1);
  SelectUnits k = select_units_kernel(4);
  roofline(st, n * 4, true, 1.0, n * 4, [&] {
    uint64_t written = 0;
    benchmark::DoNotOptimize(k(z.data(), n, s.data(), mask.data(), n * 4, &written));
    benchmark::ClobberMemory();
  });
  select_force_variant(99);
}

void floor_f64_i32_avx2(benchmark::State& st) {
  size_t n = static_cast<size_t>(st.range(0)) / 8;
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i % 1000) * 0.37;
  std::vector<int32_t> z(n);
  bool fits = false;
  // Reads 8 bytes and writes 4 an element: against copying 8 bytes.
  roofline(st, n * 8, true, 4.5, n * 8, [&] {
    tolerant_round_i32_by(kAvx2, z.data(), x.data(), n, 0, 1e-14, -1, &fits);
    benchmark::ClobberMemory();
  });
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(16 << 10)->Arg(512 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond); }

BENCHMARK(sum_i32_avx2)->Apply(sizes);
BENCHMARK(maxmin_i32_avx2)->Apply(sizes);
BENCHMARK(fletcher_avx2)->Apply(sizes);
BENCHMARK(reverse_i32_avx2)->Apply(sizes);
BENCHMARK(compress_i32_avx2)->Apply(sizes);
BENCHMARK(floor_f64_i32_avx2)->Apply(sizes);

}  // namespace
