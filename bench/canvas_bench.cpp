// Drawing: a 1000 × 1000 Rect filled with DrawMode 7 (exclusive or) into a
// Bitmap against a C++ loop XOR-ing the same pixels; ⎕WG'CBits' of a
// 1000 × 1000 Bitmap against a loop packing the pixels into int32; MakePNG
// of it against Cairo's libpng writer called directly; a Poly of 1e5
// points against Cairo stroking the same path. The APL lines make their
// Bitmap each time: BM_Bitmap1000 is that part alone.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tv {
namespace {

// Has to run before PreparedLine, whose constructor installs the subsystems, so that the variable
// is already set for them. The final 1 replaces a value inherited from the environment.
void module_dir() { setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1); }

void run_line(benchmark::State& state, const std::u32string& text) {
  module_dir();
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  // Each line ends by giving Z a number that is not negative, and z_value answers -1 when Z is
  // missing or not a simple numeric array. One check after the loop covers the last run.
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
}

// Pixel k, counted from 0, is ((k mod 997) + 1) × 16807. The largest, 997 × 16807 = 16,756,579,
// still fits in 24 bits. The closing ⋄ lets each benchmark append its own statement, which must
// set Z.
const std::u32string kBitmap = U"'B'⎕WC'Bitmap'('CBits'(1000 1000⍴(⍳997)×16807))('Coord' 'Pixel')⋄";

void BM_Bitmap1000(benchmark::State& state) { run_line(state, kBitmap + U"Z←1"); }
BENCHMARK(BM_Bitmap1000)->Unit(benchmark::kMillisecond);

void BM_RectDrawMode7(benchmark::State& state) {
  // The colour 0 255 255 is 0x00FFFF, the value BM_CppXorLoop applies, and the rectangle covers
  // the whole Bitmap.
  run_line(state, kBitmap + U"'B.R'⎕WC'Rect'(0 0)(1000 1000)('FStyle' 0)('FCol' 0 255 255)('DrawMode' 7)⋄Z←1");
}
BENCHMARK(BM_RectDrawMode7)->Unit(benchmark::kMillisecond);

// The two sums read every pixel and are timed along with fetching CBits and making the Bitmap.
void BM_CBits(benchmark::State& state) { run_line(state, kBitmap + U"Z←+/+/B.CBits"); }
BENCHMARK(BM_CBits)->Unit(benchmark::kMillisecond);

void BM_MakePNG(benchmark::State& state) { run_line(state, kBitmap + U"Z←≢2 ⎕NQ'B' 'MakePNG'"); }
BENCHMARK(BM_MakePNG)->Unit(benchmark::kMillisecond);

void BM_Poly1e5(benchmark::State& state) {
  run_line(state, kBitmap + U"'B.P'⎕WC'Poly'((1000|7×⍳100000)(1000|13×⍳100000))⋄Z←1");
}
BENCHMARK(BM_Poly1e5)->Unit(benchmark::kMillisecond);

// ---- the C++ baselines

std::vector<uint32_t> pixels() {
  std::vector<uint32_t> p(1000 * 1000);
  // The same values as kBitmap: i = 0 gives 16807, and i = 997 gives 16807 again.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint32_t>((i % 997 + 1) * 16807) & 0xFFFFFF;
  return p;
}

void BM_CppXorLoop(benchmark::State& state) {
  std::vector<uint32_t> p = pixels();
  for (auto _ : state) {
    for (uint32_t& v : p) v ^= 0x00FFFF;
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(BM_CppXorLoop)->Unit(benchmark::kMillisecond);

void BM_CppPackInt32(benchmark::State& state) {
  std::vector<uint32_t> p = pixels();
  std::vector<int32_t> out(p.size());
  for (auto _ : state) {
    for (size_t i = 0; i < p.size(); ++i) out[i] = static_cast<int32_t>(p[i] & 0xFFFFFF);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CppPackInt32)->Unit(benchmark::kMillisecond);

// Counts the PNG bytes and drops them, so the direct writer is timed without any file output; c
// points to the caller's size_t.
cairo_status_t sink(void* c, const unsigned char*, unsigned int n) {
  *static_cast<size_t*>(c) += n;
  return CAIRO_STATUS_SUCCESS;
}

void BM_CairoPngDirect(benchmark::State& state) {
  std::vector<uint32_t> p = pixels();
  for (auto _ : state) {
    // The surface draws on p's own memory without copying it, so p must outlive it. The stride of
    // 4000 is 1000 pixels of 4 bytes.
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.data()),
                                                             CAIRO_FORMAT_RGB24, 1000, 1000, 4000);
    size_t n = 0;
    cairo_surface_write_to_png_stream(s, sink, &n);
    cairo_surface_destroy(s);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CairoPngDirect)->Unit(benchmark::kMillisecond);

void BM_CairoStrokeDirect(benchmark::State& state) {
  std::vector<uint32_t> p = pixels();
  for (auto _ : state) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.data()),
                                                             CAIRO_FORMAT_RGB24, 1000, 1000, 4000);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 7 % 1000 + 0.5, 13 % 1000 + 0.5);
    // Starts at 2 because the move above placed the first point, which makes 1e5 points in all.
    // For i = 2 the point is (26.5, 14.5), the half being a pixel's centre.
    for (int i = 2; i <= 100000; ++i) cairo_line_to(cr, (13 * i) % 1000 + 0.5, (7 * i) % 1000 + 0.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}
BENCHMARK(BM_CairoStrokeDirect)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
