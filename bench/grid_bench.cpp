// Grids: painting the 40 × 12 visible cells of a 1e6 × 50 Grid against the
// same on a 1e3 × 50 Grid (painting must not grow with the rows), each a
// whole painting into the Grid's 776 × 836 picture; the same painted onto
// a Cairo image surface as the toolkit module paints a window, against
// Pango laying out and drawing the same 480 texts on such a surface
// directly; a scroll by one row (the kept picture moved, one row drawn);
// ⎕WS'Values' of a 1e5 × 50 matrix against a C++ loop copying its 5e6
// numbers; a block pasted into that Grid. The APL lines make their Grid
// and matrix each time: BM_GridMake is that part alone.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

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

// 40 rows of 20 and 12 columns of 60 pixels, with the titles and both
// scroll bars.
constexpr int kW = 40 + 12 * 60 + gui::grid::BAR, kH = 20 + 40 * 20 + gui::grid::BAR;

// Make the Grid of that many rows; its handle (0 when the line failed).
uint32_t make_grid(bench::PreparedLine& line) {
  if (!line.ok()) return 0;
  line.run(1);
  LocalRoots r(1);
  r.set(0, chars_pocket(U"F.G"));
  gui::grid::paint_ready();
  return gui::gui_object_arg(r.get(0));
}

std::u32string grid_line(const std::u32string& rows) {
  return U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 900 900)⋄'F.G'⎕WC'Grid'('Values'(" + rows +
         U" 50⍴0.5 1 'abc'))('Size' " + std::u32string(U"836 776") +
         U")('TitleWidth' 40)('TitleHeight' 20)('CellWidths' 60)('CellHeights' 20)⋄Z←1";
}

// A whole painting each time (the kept picture dropped first).
void paint(benchmark::State& state, const std::u32string& rows) {
  setup_env();
  bench::PreparedLine line(grid_line(rows));
  uint32_t h = make_grid(line);
  if (!h) {
    state.SkipWithError("no Grid");
    return;
  }
  for (auto _ : state) {
    gui::grid::paint_forget(h);
    benchmark::DoNotOptimize(gui::grid::picture(h, kW, kH).px.data());
  }
}

void BM_GridPaint1e3(benchmark::State& state) { paint(state, U"1000"); }
BENCHMARK(BM_GridPaint1e3)->Unit(benchmark::kMillisecond);

void BM_GridPaint1e6(benchmark::State& state) { paint(state, U"1000000"); }
BENCHMARK(BM_GridPaint1e6)->Unit(benchmark::kMillisecond);

// As a window is painted: the whole painting put on a Cairo context.
void BM_GridPaintCairo(benchmark::State& state) {
  setup_env();
  bench::PreparedLine line(grid_line(U"1000"));
  uint32_t h = make_grid(line);
  if (!h) {
    state.SkipWithError("no Grid");
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    gui::grid::paint_forget(h);
    gui::grid::paint(h, cr, kW, kH);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}
BENCHMARK(BM_GridPaintCairo)->Unit(benchmark::kMillisecond);

// The baseline: the 480 texts of those cells laid out and drawn by Pango
// on a Cairo image surface of the same size, in the Grid's font.
void BM_PangoTexts480(benchmark::State& state) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
  const char* texts[3] = {"0.5", "1", "abc"};
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 12; ++c) {
        PangoLayout* l = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(l, font);
        pango_layout_set_text(l, texts[(r * 50 + c) % 3], -1);
        cairo_move_to(cr, 45 + c * 60, 22 + r * 20);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
      }
    cairo_destroy(cr);
  }
  pango_font_description_free(font);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_PangoTexts480)->Unit(benchmark::kMillisecond);

// A scroll by one row and back: each painting moves the kept picture and
// draws one row.
void BM_GridScrollOneRow(benchmark::State& state) {
  setup_env();
  bench::PreparedLine line(grid_line(U"1000"));
  uint32_t h = make_grid(line);
  if (!h) {
    state.SkipWithError("no Grid");
    return;
  }
  gui::grid::picture(h, kW, kH);
  int top = 0;
  for (auto _ : state) {
    gui::grid::State st = gui::grid::state_of(h);
    st.top = top = 1 - top;
    gui::grid::set_state(h, st);
    benchmark::DoNotOptimize(gui::grid::picture(h, kW, kH).px.data());
  }
}
BENCHMARK(BM_GridScrollOneRow)->Unit(benchmark::kMillisecond);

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

// A 2 × 3 block pasted into the Grid of 1e5 × 50 numbers after that
// (less BM_GridValues1e5: the paste, which writes only the block).
void BM_GridPaste1e5(benchmark::State& state) {
  run_line(state, kMake + U"'F.G'⎕WS'Values'V⋄'F.G'⎕WS'SelItems'(1 2⍴5000 7)(1 2⍴5000 7)⋄"
                          U"Z←2 ⎕NQ'F.G' 'GridPaste'(2 3⍴0.25 1.5 2.5 3.5 4.5 5.5)");
}
BENCHMARK(BM_GridPaste1e5)->Unit(benchmark::kMillisecond);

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
