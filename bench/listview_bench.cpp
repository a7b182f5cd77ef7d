// A ListView without a display given a hundred thousand Items (made with
// its Form by ⎕WC), against building a C++ vector of the same strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

constexpr uint32_t N = 100000;

std::u32string item_text(uint32_t i) {
  std::string d = std::to_string(i);
  // Decimal digits are ASCII, so widening each char gives the right code point; 42 becomes "Item
  // 42".
  return U"Item " + std::u32string(d.begin(), d.end());
}

void BM_ListViewItems(benchmark::State& state) {
  setenv("GUI", "headless", 1);
  // Each pass makes the Form and the ListView again and reads the Items back, so all of that is
  // timed, not just the setting.
  bench::PreparedLine line(U"'F'⎕WC'Form'⋄'F.L'⎕WC'ListView'('Items' items)('View' 'Report')⋄Z←≢'F.L'⎕WG'Items'");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, N));
    // Every slot is zeroed before the first string is allocated, so the rooted array never holds
    // uninitialised references while allocations run.
    for (uint32_t i = 0; i < N; ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < N; ++i) {
      // The string is allocated before the slot's address is worked out from the root, so an
      // allocation that moves the outer array leaves no stale address.
      Ref t = chars_pocket(item_text(i));
      W(pocket_data(r.get(0)), i) = t;
    }
    bench::set_var(u"items", r.take(0));
  }
  for (auto _ : state) line.run(1);
  // Z is the count read back, checked once, after the last pass.
  if (bench::z_value() != N) state.SkipWithError("the line failed");
  // Inverted rate: 10 passes taking 0.05 s give 0.05 / 1,000,000, or 50 ns an item.
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListViewItems)->Unit(benchmark::kMillisecond);

void BM_VectorOfStrings(benchmark::State& state) {
  std::vector<std::u32string> source;
  for (uint32_t i = 0; i < N; ++i) source.push_back(item_text(i));
  for (auto _ : state) {
    std::vector<std::u32string> v;
    // No reserve, so regrowth is timed along with the copies and the vector's destruction.
    for (const auto& s : source) v.push_back(s);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VectorOfStrings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
