// The terminal session's costs: a character typed at the end of a line in a
// 60 by 200 edit window (the bytes its refresh sends), a whole 60 by 200
// repaint beside formatting its cells into memory, and 1e5 lines of output
// into the screen session's log beside writing them to a pipe as the line
// session does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "platform/utf8.h"
#include "screen/buffer.h"
#include "session/screensession.h"

namespace {

using namespace tv;

std::u32string text_line(int r) {
  std::u32string t = U"r←" + std::u32string(1, U'a' + static_cast<char32_t>(r % 26)) + U"+1 ⍝ line of a function";
  while (t.size() < 60) t += U'x';
  return t;
}

void fill(screen::Buffer& b) {
  for (int r = 0; r < b.rows(); ++r) {
    std::u32string t = text_line(r);
    for (int c = 0; c < b.cols(); ++c) b.at(r, c) = {c < static_cast<int>(t.size()) ? t[static_cast<size_t>(c)] : U' ', 0};
  }
}

void BM_TypedCharacter60x200(benchmark::State& st) {
  screen::Buffer a(60, 200), b(60, 200);
  fill(a);
  b.assign(a.view());
  b.at(30, 60).ch = U'⍳';
  screen::TermOut t;
  size_t bytes = 0;
  for (auto _ : st) {
    t.forget();
    screen::show_screen(t, a.view(), b.view());
    bytes = t.bytes().size();
    t.bytes().clear();
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TypedCharacter60x200);

void BM_Repaint60x200(benchmark::State& st) {
  screen::Buffer a(60, 200);
  fill(a);
  screen::TermOut t;
  for (auto _ : st) {
    t.forget();
    screen::redraw_all(t, a.view());
    benchmark::DoNotOptimize(t.bytes().data());
    t.bytes().clear();
  }
}
BENCHMARK(BM_Repaint60x200);

// The floor: the cells' characters formatted into memory as UTF-8.
void BM_FormatCells60x200(benchmark::State& st) {
  screen::Buffer a(60, 200);
  fill(a);
  std::string out;
  for (auto _ : st) {
    out.clear();
    for (int r = 0; r < 60; ++r) {
      for (int c = 0; c < 200; ++c) utf8_append(out, a.at(r, c).ch);
      out += '\n';
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatCells60x200);

constexpr int kLines = 100000;
const std::u32string& output_line() {
  static const std::u32string s = U"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20";
  return s;
}

void BM_OutputLinesScreenLog(benchmark::State& st) {
  for (auto _ : st) {
    ScreenLog log;
    for (int k = 0; k < kLines; ++k) {
      for (char32_t c : output_line()) log.output(c);
      log.output(13);
    }
    benchmark::DoNotOptimize(log.count());
  }
}
BENCHMARK(BM_OutputLinesScreenLog)->Unit(benchmark::kMillisecond);

// The line session: each line encoded and written to a pipe (drained by a
// thread of its own).
void BM_OutputLinesToPipe(benchmark::State& st) {
  int p[2];
  if (pipe(p) != 0) return;
  std::thread drain([fd = p[0]] {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  for (auto _ : st) {
    std::string line;
    for (int k = 0; k < kLines; ++k) {
      line.clear();
      for (char32_t c : output_line()) utf8_append(line, c);
      line += "\r\n";
      if (write(p[1], line.data(), line.size()) < 0) break;
    }
  }
  close(p[1]);
  drain.join();
  close(p[0]);
}
BENCHMARK(BM_OutputLinesToPipe)->Unit(benchmark::kMillisecond);

}  // namespace
