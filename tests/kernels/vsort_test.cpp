// Every path of the int32 and int64 sorts gives what std::sort gives, in place and
// from a separate source, on the inputs that trouble quicksorts (all equal,
// sorted, reversed, organ pipe, few distinct values, a median-of-three
// killer, the extremes of the type) at lengths around each register and
// network size of both vector widths; a small depth limit hands the rest to
// the heap sort at each level; the source is left alone and nothing outside
// the result is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/maxmin.h"
#include "kernels/vsort.h"

namespace tv {
namespace {

template <class T>
using Pattern = std::vector<T> (*)(uint64_t n, std::mt19937_64& g);

template <class T>
std::vector<T> random_full(uint64_t n, std::mt19937_64& g) {
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(g());
  return v;
}
template <class T>
std::vector<T> all_equal(uint64_t n, std::mt19937_64&) {
  return std::vector<T>(n, -7);
}
template <class T>
std::vector<T> ascending(uint64_t n, std::mt19937_64&) {
  std::vector<T> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(i) - 100;
  return v;
}
template <class T>
std::vector<T> descending(uint64_t n, std::mt19937_64&) {
  std::vector<T> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(n - i);
  return v;
}
template <class T>
std::vector<T> organ_pipe(uint64_t n, std::mt19937_64&) {
  std::vector<T> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(std::min(i, n - 1 - i));
  return v;
}
template <class T>
std::vector<T> few_distinct(uint64_t n, std::mt19937_64& g) {
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(g() % 3) * 1000 - 1000;
  return v;
}
// The extremes of the type, which pad the sorting network's registers.
template <class T>
std::vector<T> extremes(uint64_t n, std::mt19937_64& g) {
  std::vector<T> v(n);
  for (auto& x : v)
    x = g() % 2 ? std::numeric_limits<T>::max() : g() % 2 ? std::numeric_limits<T>::min() : static_cast<T>(g() % 5);
  return v;
}
// Musser's sequence that drives a median-of-three quicksort quadratic.
template <class T>
std::vector<T> median3_killer(uint64_t n, std::mt19937_64&) {
  std::vector<T> v(n);
  const uint64_t k = n / 2;
  for (uint64_t i = 1; i <= k; ++i) {
    v[i - 1] = static_cast<T>(i % 2 ? i : k + i - 1);
    v[k + i - 1] = static_cast<T>(2 * i);
  }
  if (n % 2) v[n - 1] = static_cast<T>(n);
  return v;
}

template <class T>
const std::pair<const char*, Pattern<T>> kPatterns[] = {
    {"random", random_full<T>},    {"equal", all_equal<T>},         {"ascending", ascending<T>},
    {"descending", descending<T>}, {"organ pipe", organ_pipe<T>},   {"few distinct", few_distinct<T>},
    {"extremes", extremes<T>},     {"median-3 killer", median3_killer<T>}};

// Lengths at each register and network boundary of 8 and 16 lanes (runs of
// 1, 2, 4, 8 and 16 registers; two registers for a split), and a few parts
// long enough to be split several times.
std::vector<uint64_t> lengths() {
  std::vector<uint64_t> n = {0, 1, 2, 3};
  for (uint64_t b : {8u, 16u, 32u, 64u, 128u, 256u, 512u})
    for (uint64_t d : {b - 1, b, b + 1}) n.push_back(d);
  for (uint64_t d : {1000u, 4099u, 65536u + 7}) n.push_back(d);
  return n;
}

bool sort_by(int path, int32_t* dst, const int32_t* src, uint64_t n, int depth) {
  if (path == 3) vsort_int32(dst, src, n);
  return path == 3 || vsort_int32_by(path, dst, src, n, depth);
}
bool sort_by(int path, int64_t* dst, const int64_t* src, uint64_t n, int depth) {
  if (path == 3) vsort_int64(dst, src, n);
  return path == 3 || vsort_int64_by(path, dst, src, n, depth);
}

// Sorts v by the path (3: the automatic choice) in place and from a copy and
// compares both with std::sort; the source is left alone and nothing is
// written around the result. False when the processor lacks the path.
template <class T>
bool check(int path, const std::vector<T>& v, const std::string& what, int depth = -1) {
  constexpr T kMark = static_cast<T>(0x5A5A5A5A);
  std::vector<T> expect = v;
  std::sort(expect.begin(), expect.end());
  const uint64_t n = v.size();
  std::vector<T> in = v, out(n + 2, kMark), src = v;
  const std::string where = std::string(sizeof(T) == 4 ? "int32" : "int64") + ", path " + std::to_string(path) +
                            ", " + what + ", n " + std::to_string(n);
  if (!sort_by(path, in.data(), in.data(), n, depth)) return false;
  EXPECT_TRUE(in == expect) << "in place, " << where;
  sort_by(path, out.data() + 1, src.data(), n, depth);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + 1)) << "copy, " << where;
  EXPECT_EQ(out.front(), kMark) << where;
  EXPECT_EQ(out.back(), kMark) << where;
  EXPECT_TRUE(src == v) << where;
  return true;
}

template <class T>
void every_path_on_every_pattern(uint64_t seed) {
  std::mt19937_64 g(seed);
  for (int path = 0; path <= 3; ++path)
    for (const auto& [name, make] : kPatterns<T>)
      for (uint64_t n : lengths())
        if (!check(path, make(n, g), name)) break;
}

TEST(VsortKernel, EveryPathMatchesStdSortOnEveryPattern) {
  every_path_on_every_pattern<int32_t>(31);
  every_path_on_every_pattern<int64_t>(34);
}

// The heap sort behind the depth limit gives the same order, whether it
// takes the whole input or parts left after one or more levels of splits.
TEST(VsortKernel, TheDepthLimitHandsPartsToTheHeapSort) {
  std::mt19937_64 g(32);
  for (int path = 1; path <= 2; ++path)
    for (int depth : {0, 1, 2, 5})
      for (const auto& [name, make] : kPatterns<int32_t>) {
        check(path, make(5000, g), std::string(name) + " depth " + std::to_string(depth), depth);
        check(path, kPatterns<int64_t>[0].second(5000, g), "int64 random depth " + std::to_string(depth), depth);
      }
}

// With the processor kernels switched off the library sort runs; the order
// is the same.
TEST(VsortKernel, KernelsOffGivesTheSameOrder) {
  std::mt19937_64 g(33);
  const std::vector<int32_t> v = few_distinct<int32_t>(3000, g);
  const std::vector<int64_t> w = few_distinct<int64_t>(3000, g);
  processor_kernels_enable(false);
  check(3, v, "kernels off");
  check(3, w, "kernels off");
  processor_kernels_enable(true);
  check(3, v, "kernels on");
  check(3, w, "kernels on");
}

// Items key<<32 | index sorted as int64 give a stable grade of the keys.
TEST(VsortKernel, KeyAndIndexItemsGiveAStableGrade) {
  std::mt19937_64 g(35);
  for (uint64_t n : {100u, 5000u, 70000u}) {
    std::vector<int32_t> key(n);
    for (auto& k : key) k = static_cast<int32_t>(g() % 50) - 25;
    key[0] = INT32_MIN;
    key[n - 1] = INT32_MAX;
    std::vector<int64_t> items(n);
    for (uint64_t i = 0; i < n; ++i) items[i] = static_cast<int64_t>(key[i]) * (int64_t{1} << 32) | static_cast<int64_t>(i);
    vsort_int64(items.data(), items.data(), n);
    std::vector<uint32_t> expect(n);
    for (uint32_t i = 0; i < n; ++i) expect[i] = i;
    std::stable_sort(expect.begin(), expect.end(), [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<uint32_t>(items[i]), expect[i]) << "n " << n << " at " << i;
  }
}

}  // namespace
}  // namespace tv
