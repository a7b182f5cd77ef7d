// Structural primitives on large arguments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "kernels/transpose8.h"
#include "struct/structural.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

using namespace tv;

namespace {

// The allocations below need the workspace this brings up, so a benchmark calls it before making a
// pocket. The static flag lets only the first call do the work: later benchmarks find the
// workspace as earlier ones left it, which is why each gives up the slots it filled.
void setup() {
  static bool done = false;
  if (!done) {
    g_maxws = 1ull << 30;
    ws_install();
    ws_clear_init();
    done = true;
  }
}

// The items are not 0, 1, 2 and so on: the 32-bit product wraps, so 1 gives 2654435761, which is
// -1640531535 as int32, and 2 gives 1013904226. The multiplier is odd, so no two items are equal
// and the check in BM_Reverse notices an item out of place.
Ref iota32(uint32_t n) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(i * 2654435761u);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// The argument stays in a work slot for the whole run and each pass lends it to the right slot.
// Building it is outside the timed loop; making and giving up the result is inside.
void BM_Reverse(benchmark::State& st) {
  setup();
  slot_set(sys_slot(SLOT_WORK0 + 1), iota32(10000000));
  for (auto _ : st) {
    Ref a = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    // Releasing the right slot gives up one reference, so one is added first. Without it the first
    // pass would give up the reference the work slot relies on.
    pocket_ref(a);
    slot_set(sys_slot(SLOT_RIGHT), a);
    prim_reverse(-1, 1);
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
  // One more call, checked item by item.
  Ref a = slot_pocket(sys_slot(SLOT_WORK0 + 1));
  pocket_ref(a);
  slot_set(sys_slot(SLOT_RIGHT), a);
  prim_reverse(-1, 1);
  const int32_t* x = pocket_data_as<int32_t>(slot_pocket(sys_slot(SLOT_WORK0 + 1)));
  const int32_t* z = pocket_data_as<int32_t>(slot_pocket(sys_slot(SLOT_RESULT)));
  // z[0] must be x[9999999] and z[9999999] must be x[0]; the first difference ends the check.
  for (uint32_t i = 0; i < 10000000; ++i)
    if (z[i] != x[9999999 - i]) {
      st.SkipWithError("wrong result");
      break;
    }
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_WORK0 + 1));
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMillisecond);

// The yardstick of ⌽: the same items copied in reverse order by the library.
void BM_PlainReverseInt32(benchmark::State& st) {
  // Both vectors are made before the loop, so this times the copying alone, while BM_Reverse also
  // pays for a new result in each pass.
  std::vector<int32_t> x(10000000), z(10000000);
  for (uint32_t i = 0; i < 10000000; ++i) x[i] = static_cast<int32_t>(i * 2654435761u);
  for (auto _ : st) {
    std::reverse_copy(x.begin(), x.end(), z.begin());
    // Nothing reads z, so these two calls keep the compiler from dropping the copy as dead.
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
}
BENCHMARK(BM_PlainReverseInt32)->Unit(benchmark::kMillisecond);

void BM_Transpose(benchmark::State& st) {
  setup();
  Ref a = matrix_alloc(ET_INT32, 3000, 3000);
  for (uint32_t i = 0; i < 9000000; ++i) pocket_data_as<int32_t>(a)[i] = static_cast<int32_t>(i);
  W(a, 2) |= POCKET_SQUEEZED;
  slot_set(sys_slot(SLOT_WORK0 + 1), a);
  for (auto _ : st) {
    Ref p = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    pocket_ref(p);
    slot_set(sys_slot(SLOT_RIGHT), p);
    prim_transpose();
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 9000000);
  slot_release(sys_slot(SLOT_WORK0 + 1));
}
BENCHMARK(BM_Transpose)->Unit(benchmark::kMillisecond);

// ⍉ of a 3000×3000 float64 matrix, checked item by item after the loop.
void BM_TransposeFloat64(benchmark::State& st) {
  setup();
  constexpr uint32_t n = 3000;
  Ref a = matrix_alloc(ET_FLOAT64, n, n);
  // Odd i give halves, such as 1.5 for 3. A double holds each of these exactly, which lets the
  // check compare with !=.
  for (uint32_t i = 0; i < n * n; ++i) pocket_data_as<double>(a)[i] = i * 0.5;
  slot_set(sys_slot(SLOT_WORK0 + 1), a);
  // Leaves its result in SLOT_RESULT for the caller to release: the loop does so at once, the
  // check only after reading it.
  auto once = [] {
    Ref p = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    pocket_ref(p);
    slot_set(sys_slot(SLOT_RIGHT), p);
    prim_transpose();
    slot_release(sys_slot(SLOT_RIGHT));
  };
  for (auto _ : st) {
    once();
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * n * n);
  bench::peer_ms(st, 18.2);
  once();
  const double* x = pocket_data_as<double>(slot_pocket(sys_slot(SLOT_WORK0 + 1)));
  const double* z = pocket_data_as<double>(slot_pocket(sys_slot(SLOT_RESULT)));
  // Item (i, j) of x must be item (j, i) of z: x[1], which is 0.5, belongs at z[3000].
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      if (z[j * n + i] != x[i * n + j]) {
        st.SkipWithError("wrong result");
        // The break leaves only the inner loop; setting i to n ends the outer one too.
        i = n;
        break;
      }
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_WORK0 + 1));
}
BENCHMARK(BM_TransposeFloat64)->Unit(benchmark::kMillisecond);

// The yardstick of ⍉: the plain loop a C programmer would write, in tiles
// of 32×32 so that both sides stay in the cache.
void BM_PlainTransposeFloat64(benchmark::State& st) {
  constexpr uint32_t n = 3000, b = 32;
  std::vector<double> x(n * n), z(n * n);
  for (uint32_t i = 0; i < n * n; ++i) x[i] = i * 0.5;
  for (auto _ : st) {
    // 3000 is 93 tiles of 32 and 24 over, so the last tile starts at 2976 and std::min cuts it off
    // at 3000. A full tile reads 8 KiB and writes 8 KiB.
    for (uint32_t i0 = 0; i0 < n; i0 += b)
      for (uint32_t j0 = 0; j0 < n; j0 += b)
        for (uint32_t i = i0; i < std::min(n, i0 + b); ++i)
          for (uint32_t j = j0; j < std::min(n, j0 + b); ++j) z[j * n + i] = x[i * n + j];
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * n * n);
}
BENCHMARK(BM_PlainTransposeFloat64)->Unit(benchmark::kMillisecond);

// The 8-byte transpose kernel alone, by path (0 portable, 1 AVX, 2 AVX-512).
void BM_Transpose8Path(benchmark::State& st) {
  constexpr uint32_t n = 3000;
  std::vector<uint64_t> x(n * n), z(n * n);
  for (uint32_t i = 0; i < n * n; ++i) x[i] = i;
  const int path = static_cast<int>(st.range(0));
  for (auto _ : st) {
    if (!transpose8_by(path, z.data(), n, x.data(), n, n, n)) {
      // SkipWithError does not leave the loop by itself, so the break has to.
      st.SkipWithError("path not on this processor");
      break;
    }
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  // x[i] is i, so the 3000 at row 1, column 0 must arrive at z[1], and the 1 at row 0, column 1
  // must arrive at z[3000]. Only these two items are looked at.
  if (z[1] != n || z[n] != 1) st.SkipWithError("wrong result");
  st.SetItemsProcessed(st.iterations() * n * n);
}
BENCHMARK(BM_Transpose8Path)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Iota(benchmark::State& st) {
  setup();
  for (auto _ : st) {
    // The scalar is made afresh in each pass because the release below gives it up.
    slot_set(sys_slot(SLOT_RIGHT), scalar_int(10000000));
    prim_iota();
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
}
BENCHMARK(BM_Iota)->Unit(benchmark::kMillisecond);

// Times 1000000⍴1000 2000 3000, which is 333333 full rounds and one more 1000. Both arguments are
// made inside the loop, since each pass releases them, so their cost is part of the time.
void BM_ReshapeShort(benchmark::State& st) {
  setup();
  for (auto _ : st) {
    Ref v = pocket_alloc(ET_INT32, 1, 3);
    pocket_data_as<int32_t>(v)[0] = 1000;
    pocket_data_as<int32_t>(v)[1] = 2000;
    pocket_data_as<int32_t>(v)[2] = 3000;
    slot_set(sys_slot(SLOT_RIGHT), v);
    slot_set(sys_slot(SLOT_LEFT), scalar_int(1000000));
    prim_reshape();
    slot_release(sys_slot(SLOT_LEFT));
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 1000000);
}
BENCHMARK(BM_ReshapeShort)->Unit(benchmark::kMicrosecond);

}  // namespace
