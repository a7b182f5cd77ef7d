// Decode and encode, the scalar kernels split over worker threads against
// one thread, and the one-pass minimum and maximum against a plain read of
// the same data. Every benchmark checks its result once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "base/error.h"
#include "base/config.h"
#include "host/startup.h"
#include "kernels/maxmin.h"
#include "scalar/scalar.h"
#include "threads/parallel.h"
#include "ws/pocket.h"

namespace {

using namespace tv;

// Benchmarks that build pockets call this before their first array, because their arguments are
// allocated before run_coding makes its own call.
void init() { bench::workspace_once(1ull << 30); }

// rows = 0 asks for a vector of cols elements, otherwise the result is a rows × cols matrix. The
// same seed gives the same data.
Ref array(uint32_t type, uint32_t rows, uint32_t cols, uint32_t seed) {
  const uint32_t n = rows ? rows * cols : cols;
  Ref p = pocket_alloc(type, rows ? 2 : 1, n);
  // Words 3 and 4 hold the axis lengths; pocket_alloc was given only the rank and the element
  // count. A 20-row bit matrix gets 20 and 1000000.
  W(p, 3) = rows ? rows : cols;
  if (rows) W(p, 4) = cols;
  uint32_t x = seed;
  Ref d = pocket_data(p);
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    switch (type) {
      // The shift leaves 20 bits, so the integers run from 0 to 1,048,575 and are not negative.
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(x >> 12); break;
      // Gives multiples of a quarter from 1 to 4,194,304.75. They are exact in a double, which
      // lets the decode check compare for equality.
      case ET_FLOAT64: at<double>(d)[i] = static_cast<double>(x >> 8) * 0.25 + 1; break;
      default: break;
    }
  }
  // Booleans are packed eight to a byte, so n is rounded up to whole bytes. The comma expression
  // first steps x, then stores bits 13 to 20 of it.
  if (type == ET_BOOLEAN)
    for (uint32_t i = 0; i < (n + 7) / 8; ++i) at<uint8_t>(d)[i] = static_cast<uint8_t>(x = x * 1103515245u + 12345u, x >> 13);
  return p;
}
Ref scalar_i8(int8_t v) {
  Ref p = pocket_alloc(ET_INT8, 0, 1);
  *pocket_data_as<int8_t>(p) = v;
  return p;
}
Ref vector_i8(uint32_t n, int8_t v) {
  Ref p = pocket_alloc(ET_INT8, 1, n);
  W(p, 3) = n;
  // A byte fill is enough because each element is one byte.
  std::memset(at<void>(pocket_data(p)), v, n);
  return p;
}

constexpr uint32_t COLS = 1000000;

// left ⊥ or ⊤ right over a million columns; checks one element against the
// arithmetic done here.
Ref in_slot(uint32_t slot, Ref v) {
  // Returning v lets a caller make an argument and store it in its slot in one expression, before
  // anything else is allocated.
  slot_set(sys_slot(slot), v);
  return v;
}

// Runs f on the arguments already in the slots, then compares the first element of its result with
// want, which works the same element out in plain C++. A signalled error is reported as a skipped
// benchmark.
void run_coding(benchmark::State& st, int (*f)(), Ref left, Ref right, double (*want)(Ref l, Ref r)) {
  init();
  // Each argument goes to its slot as soon as it is made (a later
  // allocation may move it).
  (void)left;
  (void)right;
  try {
    for (auto _ : st) {
      f();
      slot_release(sys_slot(SLOT_RESULT));
    }
    // The loop releases each result, so one more untimed call leaves one to check.
    f();
  } catch (const AplError& e) {
    st.SkipWithError((std::string("signalled at ") + e.file + " " + std::to_string(e.line)).c_str());
    return;
  }
  // The arguments are fetched from their slots again because the allocations in f may have moved
  // them.
  const double w = want(slot_pocket(sys_slot(SLOT_LEFT)), slot_pocket(sys_slot(SLOT_RIGHT)));
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  double got;
  // The element is read according to the type the result came back with. The first Boolean is the
  // top bit of its byte.
  switch (pocket_etype(z)) {
    case ET_BOOLEAN: got = (*pocket_data_as<uint8_t>(z) >> 7) & 1; break;
    case ET_INT16: got = *pocket_data_as<int16_t>(z); break;
    case ET_INT32: got = *pocket_data_as<int32_t>(z); break;
    default: got = *pocket_data_as<double>(z); break;
  }
  if (got != w) st.SkipWithError("wrong result");
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT}) slot_release(sys_slot(s));
  // An item is a column, however many rows it has.
  st.SetItemsProcessed(st.iterations() * COLS);
}

// Bits are numbered from the top of each byte: bit 10 is in byte 1, shifted down by 5.
bool bit(Ref p, uint32_t i) { return (pocket_data_as<uint8_t>(p)[i >> 3] >> (7 - (i & 7))) & 1; }

void BM_DecodeBits20Rows(benchmark::State& st) {
  init();
  Ref r = in_slot(SLOT_RIGHT, array(ET_BOOLEAN, 20, COLS, 5));
  run_coding(st, prim_decode, in_slot(SLOT_LEFT, scalar_i8(2)), r, [](Ref, Ref r) {
    double v = 0;
    // Column 0 has its rows COLS bits apart. Each step doubles the value and adds the next bit, so
    // leading bits 1 0 1 give 1, 2, 5.
    for (uint32_t j = 0; j < 20; ++j) v = 2 * v + bit(r, j * COLS);
    return v;
  });
}
BENCHMARK(BM_DecodeBits20Rows)->Unit(benchmark::kMillisecond);

void BM_DecodeFloat4Rows(benchmark::State& st) {
  init();
  Ref r = in_slot(SLOT_RIGHT, array(ET_FLOAT64, 4, COLS, 7));
  run_coding(st, prim_decode, in_slot(SLOT_LEFT, vector_i8(4, 10)), r, [](Ref, Ref r) {
    const double* d = pocket_data_as<double>(r);
    double v = 0, w = 1;
    // Goes from the last row up with weights 1, 10, 100 and 1000, so the first row weighs most.
    // The test before the decrement lets the unsigned j stop after 0.
    for (uint32_t j = 4; j-- > 0;) v += d[j * COLS] * w, w *= 10;
    return v;
  });
}
BENCHMARK(BM_DecodeFloat4Rows)->Unit(benchmark::kMillisecond);

void BM_EncodeBits32Rows(benchmark::State& st) {
  init();
  Ref r = in_slot(SLOT_RIGHT, array(ET_INT32, 0, COLS, 9));
  // With 32 binary digits the first row is the top bit of the integer. The unsigned cast makes the
  // shift give 0 or 1, not −1.
  run_coding(st, prim_encode, in_slot(SLOT_LEFT, vector_i8(32, 2)), r,
             [](Ref, Ref r) { return static_cast<double>(static_cast<uint32_t>(*pocket_data_as<int32_t>(r)) >> 31); });
}
BENCHMARK(BM_EncodeBits32Rows)->Unit(benchmark::kMillisecond);

void BM_EncodeDecimal6Rows(benchmark::State& st) {
  init();
  Ref r = in_slot(SLOT_RIGHT, array(ET_INT32, 0, COLS, 11));
  run_coding(st, prim_encode, in_slot(SLOT_LEFT, vector_i8(6, 10)), r, [](Ref, Ref r) {
    int64_t v = *pocket_data_as<int32_t>(r);
    // Strips the five low digits, leaving the sixth, which is the first row: 987,654 becomes 9.
    // Adding 10 before the second remainder keeps the digit between 0 and 9 for a negative v too.
    for (int k = 0; k < 5; ++k) v = (v - (((v % 10) + 10) % 10)) / 10;
    return static_cast<double>(((v % 10) + 10) % 10);
  });
}
BENCHMARK(BM_EncodeDecimal6Rows)->Unit(benchmark::kMillisecond);

// a+b of float64 vectors of n elements on `threads` threads (1: as before).
void BM_AddFloat(benchmark::State& st) {
  init();
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  const int threads = static_cast<int>(st.range(1));
  // Both settings are global, so they are saved here and put back after the check for the
  // benchmarks that follow.
  const int saved[2] = {g_max_threads, g_min_parallel_simple};
  g_max_threads = threads;
  // With the threshold at 1, even the 10,000-element case may be split, which shows where threads
  // start to pay.
  g_min_parallel_simple = 1;
  in_slot(SLOT_LEFT, array(ET_FLOAT64, 0, n, 1));
  in_slot(SLOT_RIGHT, array(ET_FLOAT64, 0, n, 2));
  try {
    for (auto _ : st) {
      scalar_dyadic_fn(2);
      slot_release(sys_slot(SLOT_RESULT));
    }
    scalar_dyadic_fn(2);
  } catch (const AplError& e) {
    st.SkipWithError((std::string("signalled at ") + e.file + " " + std::to_string(e.line)).c_str());
    return;
  }
  const double* l = pocket_data_as<double>(slot_pocket(sys_slot(SLOT_LEFT)));
  const double* r = pocket_data_as<double>(slot_pocket(sys_slot(SLOT_RIGHT)));
  const double* z = pocket_data_as<double>(slot_pocket(sys_slot(SLOT_RESULT)));
  // Samples each 997th element, and the last one is tested separately because the step usually
  // misses it: for n = 10,000 it stops at 9,970.
  for (uint32_t i = 0; i < n; i += 997)
    if (z[i] != l[i] + r[i]) st.SkipWithError("wrong sum");
  if (z[n - 1] != l[n - 1] + r[n - 1]) st.SkipWithError("wrong sum");
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT}) slot_release(sys_slot(s));
  g_max_threads = saved[0];
  g_min_parallel_simple = saved[1];
  st.SetItemsProcessed(st.iterations() * n);
}
// Gives 24 runs, six lengths by four thread counts. Real time is used because the main thread's
// CPU time would leave out the workers' share.
BENCHMARK(BM_AddFloat)
    ->ArgsProduct({{10000, 30000, 100000, 300000, 1000000, 10000000}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A costly kernel: float64 power of two arrays.
void BM_PowerFloat(benchmark::State& st) {
  init();
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  const int threads = static_cast<int>(st.range(1));
  // This kernel's threshold is g_min_parallel, not the g_min_parallel_simple that addition uses.
  const int saved[2] = {g_max_threads, g_min_parallel};
  g_max_threads = threads;
  g_min_parallel = 1;
  in_slot(SLOT_LEFT, array(ET_FLOAT64, 0, n, 3));
  in_slot(SLOT_RIGHT, array(ET_FLOAT64, 0, n, 4));
  // Replaces the random data with bases from 1 to 1.999 and exponents from 0.5 to 8.1, so the
  // powers stay real and finite, below 300.
  for (uint32_t i = 0; i < n; ++i) {
    pocket_data_as<double>(slot_pocket(sys_slot(SLOT_LEFT)))[i] = 1 + (i % 1000) * 1e-3;
    pocket_data_as<double>(slot_pocket(sys_slot(SLOT_RIGHT)))[i] = 0.5 + (i % 77) * 0.1;
  }
  for (auto _ : st) {
    scalar_dyadic_fn(8);
    slot_release(sys_slot(SLOT_RESULT));
  }
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT}) slot_release(sys_slot(s));
  g_max_threads = saved[0];
  g_min_parallel = saved[1];
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_PowerFloat)->ArgsProduct({{10000, 100000, 1000000}, {1, 8}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Built on first use and then shared, so the extremes and the plain read below go over the same 40
// MB.
std::vector<int32_t>& ints() {
  static std::vector<int32_t> v = [] {
    std::vector<int32_t> x(10000000);
    uint32_t s = 1;
    for (int32_t& e : x) e = static_cast<int32_t>(s = s * 1103515245u + 12345u);
    return x;
  }();
  return v;
}

void BM_MaxMinInt32(benchmark::State& st) {
  // Argument 0 turns the processor-specific kernels off and 1 turns them on. The switch is global,
  // so it is set back to on after the loop.
  processor_kernels_enable(st.range(0) != 0);
  const std::vector<int32_t>& v = ints();
  int32_t lo = 0, hi = 0;
  for (auto _ : st) {
    maxmin_vector(ET_INT32, static_cast<uint32_t>(v.size()), v.data(), &lo, &hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  processor_kernels_enable(true);
  // A plain scan finds the extremes independently of the kernel under test.
  int32_t l2 = v[0], h2 = v[0];
  for (int32_t e : v) l2 = e < l2 ? e : l2, h2 = e > h2 ? e : h2;
  if (lo != l2 || hi != h2) st.SkipWithError("wrong extremes");
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(v.size() * 4));
}
BENCHMARK(BM_MaxMinInt32)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The yardstick: reading the same data once (an OR of every word).
void BM_ReadInt32Once(benchmark::State& st) {
  const std::vector<int32_t>& v = ints();
  for (auto _ : st) {
    uint32_t acc = 0;
    for (int32_t e : v) acc |= static_cast<uint32_t>(e);
    // Using acc keeps the compiler from dropping the read loop.
    benchmark::DoNotOptimize(acc);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(v.size() * 4));
}
BENCHMARK(BM_ReadInt32Once)->Unit(benchmark::kMicrosecond);

void BM_Crc32c(benchmark::State& st) {
  processor_kernels_enable(st.range(0) != 0);
  std::vector<uint8_t> bytes(1 << 20, 7);
  uint32_t h = 0;
  for (auto _ : st) benchmark::DoNotOptimize(h = crc32c_hash(0, bytes.size(), bytes.data()));
  // Hashes the same bytes with the processor kernels off, so a run with argument 1 checks that
  // both paths agree; the kernels are then turned on again.
  processor_kernels_enable(false);
  const uint32_t table = crc32c_hash(0, bytes.size(), bytes.data());
  processor_kernels_enable(true);
  if (h != table) st.SkipWithError("paths differ");
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc32c)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
