// Rich text: reading 1 MB of RTF (styled runs, \u characters, a skipped
// picture group) against a plain scan of the same bytes counting braces.
#include <benchmark/benchmark.h>

#include <string>

#include "gui/rtf.h"

namespace {

std::string sample() {
  std::string s = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;}";
  while (s.size() < (1u << 20)) {
    s += "\\plain\\f1\\fs20 Some plain text {\\b bold} and {\\i\\cf1 red italic} caf\\'e9 \\u8364? x\\tab y\\par ";
    s += "{\\*\\bkmkstart here}{\\pict 0123456789abcdef}";
  }
  return s + "}";
}

void BM_RtfRead(benchmark::State& state) {
  std::string s = sample();
  for (auto _ : state) {
    tv::gui::rtf::Doc d = tv::gui::rtf::read(s);
    benchmark::DoNotOptimize(d.runs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_RtfRead);

void BM_ByteScan(benchmark::State& state) {
  std::string s = sample();
  for (auto _ : state) {
    size_t depth = 0, words = 0;
    for (char c : s) {
      depth += c == '{';
      words += c == '\\';
    }
    benchmark::DoNotOptimize(depth + words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ByteScan);

}  // namespace
