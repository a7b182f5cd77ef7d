// The screen refresh: show_screen of two large images that differ in every
// other row, beside a memcmp of the same images (the floor of any diff);
// and the work of one typed key in a 24 by 80 form (its text changed, the
// fields drawn again, the difference to the terminal written to memory).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "screen/buffer.h"
#include "screen/smform.h"

namespace {

using namespace tv;

void fill_rows(screen::Buffer& b, char32_t base) {
  for (int r = 0; r < b.rows(); ++r)
    for (int c = 0; c < b.cols(); ++c)
      b.at(r, c) = {static_cast<char32_t>(base + (r * 7 + c) % 26), static_cast<uint32_t>(r % 3)};
}

void BM_ShowScreenEveryOtherRow(benchmark::State& st) {
  screen::Buffer a(128, 512), b(128, 512);
  fill_rows(a, U'a');
  b.assign(a.view());
  for (int r = 0; r < 128; r += 2)
    for (int c = 0; c < 512; ++c) b.at(r, c).ch = U'A' + static_cast<char32_t>((r + c) % 26);
  screen::TermOut t;
  size_t bytes = 0;
  for (auto _ : st) {
    t.forget();
    screen::show_screen(t, a.view(), b.view());
    bytes = t.bytes().size();
    benchmark::DoNotOptimize(t.bytes().data());
    t.bytes().clear();
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ShowScreenEveryOtherRow);

// The floor: comparing the images and copying the bytes show_screen writes.
void BM_MemcmpAndCopySameImages(benchmark::State& st) {
  screen::Buffer a(128, 512), b(128, 512);
  fill_rows(a, U'a');
  b.assign(a.view());
  for (int r = 0; r < 128; r += 2)
    for (int c = 0; c < 512; ++c) b.at(r, c).ch = U'A' + static_cast<char32_t>((r + c) % 26);
  screen::TermOut t;
  screen::show_screen(t, a.view(), b.view());
  std::string bytes = t.take(), out;
  screen::Buffer a2(128, 512);
  a2.assign(a.view());  // equal images: memcmp reads them whole
  size_t n = sizeof(screen::Cell) * 128 * 512;
  for (auto _ : st) {
    int d = std::memcmp(a.view().cells, a2.view().cells, n);
    benchmark::DoNotOptimize(d);
    out.assign(bytes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MemcmpAndCopySameImages);

void BM_TypedKeyIn24x80Form(benchmark::State& st) {
  sm::Form form;
  for (int r = 0; r < 24; ++r)
    for (int k = 0; k < 4; ++k) {
      sm::Field f;
      f.top = r;
      f.left = k * 20;
      f.crows = 1;
      f.ccols = 18;
      f.depth = 1;
      f.width = 18;
      f.text = std::u32string(18, U'x');
      f.family = sm::FAM_CHAR;
      form.f.push_back(f);
    }
  form.top_count = static_cast<int>(form.f.size());
  screen::Buffer base(24, 80), shown(24, 80), next(24, 80);
  sm::draw_all(form, shown);
  screen::TermOut t;
  int i = 0;
  for (auto _ : st) {
    sm::Field& f = form.f[static_cast<size_t>(i % form.top_count)];
    f.text[static_cast<size_t>(i % 18)] = U'a' + static_cast<char32_t>(i % 26);
    next.assign(base.view());
    sm::draw_all(form, next);
    screen::show_screen(t, shown.view(), next.view());
    benchmark::DoNotOptimize(t.bytes().data());
    t.bytes().clear();
    shown.assign(next.view());
    ++i;
  }
}
BENCHMARK(BM_TypedKeyIn24x80Form);

}  // namespace
