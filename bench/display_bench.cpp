// Display of large values to a session sink that discards the text.
#include <benchmark/benchmark.h>

#include "format/display.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {
namespace {

// Times the formatting of large values, either line by line into a sink that only counts
// characters or as a whole character result. Each benchmark starts from a newly installed 512 MiB
// workspace, whose size is set before ws_install, and puts its value in SLOT_RIGHT once. The timed
// loop then formats that same value in every round.
void fresh_workspace() {
  g_debug_flags = 0;
  g_maxws = 512ull << 20;
  ws_install();
  ws_clear_init();
}

size_t g_chars = 0;

DisplayOutput discard() {
  DisplayOutput o;
  o.line = [](void*, int, const char32_t*, size_t n, bool) { g_chars += n; };
  return o;
}

void float_matrix() {
  const Ref m = matrix_alloc(ET_FLOAT64, 1000, 1000);
  double* d = pocket_data_as<double>(m);
  // Values run from about -500 to 837 in steps of 1.37. Every third element gains 0.001 (k = 0
  // gives -500.249, k = 1 gives -498.88), and as 1000 is not a multiple of 3, each column mixes
  // both kinds.
  for (uint32_t k = 0; k < 1000000; ++k) d[k] = (k % 977) * 1.37 - 500.25 + (k % 3 ? 0 : 1e-3);
  slot_set(sys_slot(SLOT_RIGHT), m);
}

// 1e5 items cycling through an integer, a float, a character vector and an
// integer vector.
void mixed_nested() {
  const uint32_t n = 100000;
  // Keeps the vector rooted while its items are allocated.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) {
    Ref it;
    switch (k % 4) {
      case 0:
        it = pocket_alloc(ET_INT32, 0, 1);
        pocket_data_as<int32_t>(it)[0] = int32_t(k);
        break;
      case 1:
        it = pocket_alloc(ET_FLOAT64, 0, 1);
        pocket_data_as<double>(it)[0] = k / 7.0;
        break;
      case 2:
        it = pocket_alloc(ET_WCHAR8, 1, 3);
        for (int j = 0; j < 3; ++j) pocket_data_as<uint8_t>(it)[j] = uint8_t('a' + j);
        break;
      default:
        it = pocket_alloc(ET_INT8, 1, 3);
        for (int j = 0; j < 3; ++j) pocket_data_as<int8_t>(it)[j] = int8_t(j + 1);
        break;
    }
    // Looked up after the item is made, so the address is current even if that allocation moved
    // the vector.
    W(pocket_data(r.get(0)), k) = it;
  }
  slot_set(sys_slot(SLOT_RIGHT), r.take(0));
}

void BM_SessionFloatMatrix(benchmark::State& state) {
  fresh_workspace();
  float_matrix();
  const DisplayOutput out = discard();
  DisplayOptions o;
  // At width 80 the 1000 columns have to be folded; at 1 << 30 the lines stay whole.
  o.pw = int(state.range(0));
  o.output = &out;
  for (auto _ : state) display_session_value(o);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SessionFloatMatrix)->Arg(80)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

void BM_FormatMatrixFloat(benchmark::State& state) {
  fresh_workspace();
  float_matrix();
  for (auto _ : state) {
    format_matrix(DisplayOptions{});
    slot_release(sys_slot(SLOT_RESULT));
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_FormatMatrixFloat)->Unit(benchmark::kMillisecond);

void BM_SessionMixedNested(benchmark::State& state) {
  fresh_workspace();
  mixed_nested();
  const DisplayOutput out = discard();
  DisplayOptions o;
  o.pw = int(state.range(0));
  o.output = &out;
  for (auto _ : state) display_session_value(o);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SessionMixedNested)->Arg(80)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
