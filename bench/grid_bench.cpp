// Grids: the shapes of the visible cells of a 1e6 × 50 Grid against those
// of a 1e3 × 50 Grid (painting must not grow with the rows), each drawn
// into an 800 × 320 picture; ⎕WS'Values' of a 1e5 × 50 matrix against a
// C++ loop copying its 5e6 numbers. The APL lines make their Grid and
// matrix each time: BM_GridMake is that part alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/gui.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

void setup_env() {
  setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);
  setenv("GUI", "headless", 1);
}

void paint(benchmark::State& state, const std::u32string& rows) {
  setup_env();
  bench::PreparedLine line(U"'F'⎕WC'Form'('Coord' 'Pixel')⋄'F.G'⎕WC'Grid'('Values'(" + rows + U" 50⍴0.5 1 'abc'))('Size' 320 800)⋄Z←1");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);
  LocalRoots r(1);
  r.set(0, chars_pocket(U"F.G"));
  uint32_t h = gui::gui_object_arg(r.get(0));
  gui::draw::Pixels px;
  px.w = 800;
  px.h = 320;
  for (auto _ : state) {
    px.px.assign(800 * 320, 0xFFFFFF);
    std::vector<gui::draw::Shape> s = gui::grid::shapes(h, 800, 320);
    gui::drawing().render(px, s);
    benchmark::DoNotOptimize(px.px.data());
  }
}

void BM_GridPaint1e3(benchmark::State& state) { paint(state, U"1000"); }
BENCHMARK(BM_GridPaint1e3)->Unit(benchmark::kMillisecond);

void BM_GridPaint1e6(benchmark::State& state) { paint(state, U"1000000"); }
BENCHMARK(BM_GridPaint1e6)->Unit(benchmark::kMillisecond);

void run_line(benchmark::State& state, const std::u32string& text) {
  setup_env();
  bench::PreparedLine line(text, 1ull << 30);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
}

const std::u32string kMake = U"V←1e5 50⍴0.5⋄'F'⎕WC'Form'⋄'F.G'⎕WC'Grid'⋄";

void BM_GridMake(benchmark::State& state) { run_line(state, kMake + U"Z←1"); }
BENCHMARK(BM_GridMake)->Unit(benchmark::kMillisecond);

void BM_GridValues1e5(benchmark::State& state) { run_line(state, kMake + U"'F.G'⎕WS'Values'V⋄Z←1"); }
BENCHMARK(BM_GridValues1e5)->Unit(benchmark::kMillisecond);

void BM_CopyNumbers5e6(benchmark::State& state) {
  std::vector<double> a(5000000, 0.5), b(5000000);
  for (auto _ : state) {
    for (size_t i = 0; i < a.size(); ++i) b[i] = a[i];
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_CopyNumbers5e6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
