// Structural primitives on large arguments.
#include <benchmark/benchmark.h>

#include <cstring>

#include "struct/structural.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

using namespace tv;

namespace {

void setup() {
  static bool done = false;
  if (!done) {
    g_maxws = 1ull << 30;
    ws_install();
    ws_clear_init();
    done = true;
  }
}

Ref iota32(uint32_t n) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(i * 2654435761u);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

void BM_Reverse(benchmark::State& st) {
  setup();
  slot_set(sys_slot(SLOT_WORK0 + 1), iota32(10000000));
  for (auto _ : st) {
    Ref a = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    pocket_ref(a);
    slot_set(sys_slot(SLOT_RIGHT), a);
    prim_reverse(-1, 1);
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
  slot_release(sys_slot(SLOT_WORK0 + 1));
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMillisecond);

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

void BM_Iota(benchmark::State& st) {
  setup();
  for (auto _ : st) {
    slot_set(sys_slot(SLOT_RIGHT), scalar_int(10000000));
    prim_iota();
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
}
BENCHMARK(BM_Iota)->Unit(benchmark::kMillisecond);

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
