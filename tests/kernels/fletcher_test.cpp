// The checksum's block sums are the same on every path the processor
// offers, from any starting sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/fletcher.h"

namespace tv {
namespace {

TEST(FletcherKernel, EveryPathGivesThePortableSums) {
  std::mt19937 gen(5);
  // All ones (the largest halves and sums), zeros, and random bytes; sums
  // that start folded, near the top of their range, or anywhere; an
  // unaligned start.
  std::vector<uint8_t> d(724 * 40 + 3);
  for (int round = 0; round < 60; ++round) {
    const size_t blocks = gen() % 41, at = gen() % 4;
    for (uint8_t& x : d) x = round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0 : static_cast<uint8_t>(gen());
    const uint32_t a0 = round % 2 ? 0xFFFFFFFFu - gen() % 5 : static_cast<uint32_t>(gen());
    const uint32_t b0 = round % 2 ? 0xFFFF : static_cast<uint32_t>(gen());
    uint32_t ea = a0, eb = b0;
    ASSERT_TRUE(fletcher_blocks_by(0, &ea, &eb, d.data() + at, blocks));
    int paths = 0;
    for (int path = 1; path <= 3; ++path) {
      uint32_t a = a0, b = b0;
      if (!fletcher_blocks_by(path, &a, &b, d.data() + at, blocks)) continue;
      ++paths;
      EXPECT_EQ(ea, a) << "path " << path << " blocks " << blocks;
      EXPECT_EQ(eb, b) << "path " << path << " blocks " << blocks;
    }
    EXPECT_GE(paths, 1);
  }
}

TEST(FletcherKernel, ARunGivesTheSumsOfWordByWord) {
  std::mt19937 gen(9);
  std::vector<uint8_t> d(4 * 180 + 3);
  for (size_t m = 0; m <= 180; ++m) {
    for (int round = 0; round < 3; ++round) {
      const size_t at = gen() % 4;
      for (uint8_t& x : d) x = round == 0 ? 0xFF : static_cast<uint8_t>(gen());
      const uint32_t a0 = round == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(gen()), b0 = static_cast<uint32_t>(gen());
      uint32_t ea = a0, eb = b0;
      for (size_t i = 0; i < 2 * m; ++i) {
        ea += static_cast<uint32_t>(d[at + 2 * i] << 8 | d[at + 2 * i + 1]);
        eb += ea;
      }
      uint32_t a = a0, b = b0;
      if (!fletcher_run(&a, &b, d.data() + at, m)) GTEST_SKIP() << "no vector path on this processor";
      EXPECT_EQ(ea, a) << "m " << m;
      EXPECT_EQ(eb, b) << "m " << m;
    }
  }
}

}  // namespace
}  // namespace tv
