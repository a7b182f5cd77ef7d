// Every path of the int32 sort gives what std::sort gives, in place and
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
#include <random>
#include <string>
#include <vector>

#include "kernels/maxmin.h"
#include "kernels/vsort.h"

namespace tv {
namespace {

constexpr int32_t kMark = 0x5A5A5A5A;

using Pattern = std::vector<int32_t> (*)(uint64_t n, std::mt19937& g);

std::vector<int32_t> random_full(uint64_t n, std::mt19937& g) {
  std::vector<int32_t> v(n);
  for (auto& x : v) x = static_cast<int32_t>(g());
  return v;
}
std::vector<int32_t> all_equal(uint64_t n, std::mt19937&) { return std::vector<int32_t>(n, -7); }
std::vector<int32_t> ascending(uint64_t n, std::mt19937&) {
  std::vector<int32_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(i) - 100;
  return v;
}
std::vector<int32_t> descending(uint64_t n, std::mt19937&) {
  std::vector<int32_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(n - i);
  return v;
}
std::vector<int32_t> organ_pipe(uint64_t n, std::mt19937&) {
  std::vector<int32_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(std::min(i, n - 1 - i));
  return v;
}
std::vector<int32_t> few_distinct(uint64_t n, std::mt19937& g) {
  std::vector<int32_t> v(n);
  for (auto& x : v) x = static_cast<int32_t>(g() % 3) * 1000 - 1000;
  return v;
}
// The extremes of the type, which pad the sorting network's registers.
std::vector<int32_t> extremes(uint64_t n, std::mt19937& g) {
  std::vector<int32_t> v(n);
  for (auto& x : v) x = g() % 2 ? INT32_MAX : g() % 2 ? INT32_MIN : static_cast<int32_t>(g() % 5);
  return v;
}
// Musser's sequence that drives a median-of-three quicksort quadratic.
std::vector<int32_t> median3_killer(uint64_t n, std::mt19937&) {
  std::vector<int32_t> v(n);
  const uint64_t k = n / 2;
  for (uint64_t i = 1; i <= k; ++i) {
    v[i - 1] = static_cast<int32_t>(i % 2 ? i : k + i - 1);
    v[k + i - 1] = static_cast<int32_t>(2 * i);
  }
  if (n % 2) v[n - 1] = static_cast<int32_t>(n);
  return v;
}

const std::pair<const char*, Pattern> kPatterns[] = {
    {"random", random_full},   {"equal", all_equal},       {"ascending", ascending},
    {"descending", descending}, {"organ pipe", organ_pipe}, {"few distinct", few_distinct},
    {"extremes", extremes},     {"median-3 killer", median3_killer}};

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

// Sorts v by the path (3: the automatic choice) in place and from a copy and
// compares both with std::sort. False when the processor lacks the path.
bool check(int path, const std::vector<int32_t>& v, const std::string& what, int depth = -1) {
  std::vector<int32_t> expect = v;
  std::sort(expect.begin(), expect.end());
  const uint64_t n = v.size();
  std::vector<int32_t> in = v, out(n + 2, kMark), src = v;
  auto run = [&](int32_t* dst, const int32_t* s) {
    if (path == 3) {
      vsort_int32(dst, s, n);
      return true;
    }
    return vsort_int32_by(path, dst, s, n, depth);
  };
  if (!run(in.data(), in.data())) return false;
  EXPECT_TRUE(in == expect) << "in place, path " << path << ", " << what << ", n " << n;
  run(out.data() + 1, src.data());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + 1)) << "copy, path " << path << ", " << what << ", n " << n;
  EXPECT_EQ(out.front(), kMark);
  EXPECT_EQ(out.back(), kMark);
  EXPECT_TRUE(src == v);
  return true;
}

TEST(VsortKernel, EveryPathMatchesStdSortOnEveryPattern) {
  std::mt19937 g(31);
  for (int path = 0; path <= 3; ++path)
    for (const auto& [name, make] : kPatterns)
      for (uint64_t n : lengths()) {
        std::vector<int32_t> v = make(n, g);
        if (!check(path, v, name)) break;
      }
}

// The heap sort behind the depth limit gives the same order, whether it
// takes the whole input or parts left after one or more levels of splits.
TEST(VsortKernel, TheDepthLimitHandsPartsToTheHeapSort) {
  std::mt19937 g(32);
  for (int path = 1; path <= 2; ++path)
    for (int depth : {0, 1, 2, 5})
      for (const auto& [name, make] : kPatterns) {
        std::vector<int32_t> v = make(5000, g);
        if (!check(path, v, std::string(name) + " depth " + std::to_string(depth), depth)) break;
      }
}

// With the processor kernels switched off the library sort runs; the order
// is the same.
TEST(VsortKernel, KernelsOffGivesTheSameOrder) {
  std::mt19937 g(33);
  const std::vector<int32_t> v = few_distinct(3000, g);
  processor_kernels_enable(false);
  check(3, v, "kernels off");
  processor_kernels_enable(true);
  check(3, v, "kernels on");
}

}  // namespace
}  // namespace tv
