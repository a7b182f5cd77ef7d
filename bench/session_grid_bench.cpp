// The GTK session's character grid (needs a display: run under xvfb-run):
// a full repaint of a 120 × 50 grid into an image surface, against Pango
// laying out the same 50 lines once into one; and the repaint after a typed
// key, which draws its row only.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/backend/session_screen.h"

namespace tv {
namespace {

constexpr int kRows = 50, kCols = 120;

std::u32string row_text(int r) {
  std::u32string t;
  while (static_cast<int>(t.size()) < kCols) t += U"      z←(⍳" + std::u32string(1, U'0' + static_cast<char32_t>(r % 10)) + U")+.×⍉m ";
  return t.substr(0, kCols);
}

gui::SessionEvents g_events;

gui::SessionScreen* screen(benchmark::State& state, int* frame) {
  static gui::SessionScreen* scr = nullptr;
  static int f = 0;
  if (!scr) {
    setenv("TARVOK_MODULE_DIR", GTK_MODULE_DIR, 1);
    std::string why;
    scr = gui::session_screen(&g_events, &why);
    if (!scr) {
      state.SkipWithError(("no toolkit: " + why).c_str());
      return nullptr;
    }
    f = scr->open(gui::FRAME_SESSION, U"bench", 0, 0, 0, 0);
  }
  *frame = f;
  return scr;
}

std::vector<gui::GridCell> cells() {
  std::vector<gui::GridCell> c;
  for (int r = 0; r < kRows; ++r)
    for (char32_t ch : row_text(r)) c.push_back({ch, 0});
  return c;
}

void BM_GridFullRepaint(benchmark::State& state) {
  int frame = 0;
  gui::SessionScreen* scr = screen(state, &frame);
  if (!scr) return;
  std::vector<gui::GridCell> c = cells();
  scr->paint(frame, kRows, kCols, c.data(), 0, 0, 0);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 1200);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    scr->draw_grid(frame, cr);
    cairo_surface_flush(s);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}
BENCHMARK(BM_GridFullRepaint)->Unit(benchmark::kMillisecond);

void BM_PangoLaysOutTheLinesOnce(benchmark::State& state) {
  std::string text;
  for (int r = 0; r < kRows; ++r) {
    for (char32_t ch : row_text(r)) {
      char b[8];
      text.append(b, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(ch), b)));
    }
    text += '\n';
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 1200);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Mono 11");
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* l = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(l, font);
    pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
    cairo_surface_flush(s);
    cairo_destroy(cr);
  }
  pango_font_description_free(font);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_PangoLaysOutTheLinesOnce)->Unit(benchmark::kMillisecond);

// A key typed on row 20: the new cells are painted (only that row is
// queued) and the row drawn within its clip.
void BM_GridTypedKeyRepaint(benchmark::State& state) {
  int frame = 0;
  gui::SessionScreen* scr = screen(state, &frame);
  if (!scr) return;
  std::vector<gui::GridCell> c = cells();
  scr->paint(frame, kRows, kCols, c.data(), 20, 10, 1);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 1200);
  int k = 0;
  for (auto _ : state) {
    c[20 * kCols + 10].ch = (++k & 1) ? U'⍳' : U'⍴';
    scr->paint(frame, kRows, kCols, c.data(), 20, 11, 1);
    cairo_t* cr = cairo_create(s);
    cairo_rectangle(cr, 0, 20 * 18, 1600, 18);  // the row (cells of 18 pixels)
    cairo_clip(cr);
    scr->draw_grid(frame, cr);
    cairo_surface_flush(s);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(s);
}
BENCHMARK(BM_GridTypedKeyRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tv
