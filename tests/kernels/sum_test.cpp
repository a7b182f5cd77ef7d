// The int32 sum gives the exact sum on every path the processor offers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/sum.h"

namespace tv {
namespace {

TEST(SumKernel, EveryPathGivesTheExactSum) {
  std::mt19937 gen(11);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  // Lengths around the register and round widths (8, 16, 32), and long
  // enough for the prefetching loop; starts at every item of a 64-byte line;
  // items at the edges, where a 32-bit sum would wrap.
  for (uint32_t n : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 1000u, 4099u, 4111u, 10007u}) {
    for (uint32_t offset = 0; offset < 16; ++offset) {
      std::vector<int32_t> v(n + offset);
      for (int32_t& x : v) {
        const uint32_t r = gen();
        x = r % 4 == 0 ? kMin : r % 4 == 1 ? kMax : static_cast<int32_t>(gen());
      }
      int64_t expect = 0;
      for (uint32_t i = 0; i < n; ++i) expect += v[offset + i];
      EXPECT_EQ(expect, sum_i32(v.data() + offset, n)) << "n " << n;
      for (int path = 0; path < 3; ++path) {
        int64_t s = 0;
        if (sum_i32_by(path, v.data() + offset, n, &s)) {
          EXPECT_EQ(expect, s) << "path " << path << " n " << n;
        }
      }
    }
  }
  // All at the most negative: the 64-bit sum is far outside the int32 range.
  std::vector<int32_t> low(5000, kMin);
  EXPECT_EQ(5000 * static_cast<int64_t>(kMin), sum_i32(low.data(), low.size()));
  int64_t s = 0;
  EXPECT_TRUE(sum_i32_by(0, low.data(), low.size(), &s));
  // Past a million items, where a vector path's partial sums in narrower
  // lanes would have to be carried: all at either edge, then both mixed.
  for (int fill = 0; fill < 3; ++fill) {
    std::vector<int32_t> v(3 * 1048576 + 21);
    for (size_t i = 0; i < v.size(); ++i) v[i] = fill == 0 ? kMin : fill == 1 ? kMax : (gen() & 1 ? kMin : kMax);
    int64_t expect = 0;
    for (int32_t x : v) expect += x;
    for (int path = 0; path < 3; ++path) {
      if (sum_i32_by(path, v.data() + 5, v.size() - 5, &s)) {
        EXPECT_EQ(expect - v[0] - v[1] - v[2] - v[3] - v[4], s) << "path " << path << " fill " << fill;
      }
    }
  }
}

}  // namespace
}  // namespace tv
