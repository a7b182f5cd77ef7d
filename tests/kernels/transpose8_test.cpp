// Every path of the 8-byte transpose gives what the plain loop gives, for
// shapes around the tile and block sizes, strides wider than a row and
// starts off any alignment; items outside the target are left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/transpose8.h"
#include "support/sanitized.h"

namespace tv {
namespace {

constexpr uint64_t kTransposeMark = 0xDEADBEEFDEADBEEFull;

// Runs each path (from `first`) and the chosen kernel on one case.
void check_transposed(std::mt19937_64& gen, uint64_t rows, uint64_t cols, uint64_t pad, uint64_t shift, int first) {
  const uint64_t ss = cols + pad, ds = rows + pad;
  std::vector<uint64_t> src(shift + rows * ss);
  for (uint64_t& x : src) x = gen();
  std::vector<uint64_t> expect(shift + cols * ds, kTransposeMark);
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j) expect[shift + j * ds + i] = src[shift + i * ss + j];
  for (int path = first; path <= 3; ++path) {
    std::vector<uint64_t> got(expect.size(), kTransposeMark);
    if (path == 3) transpose8(got.data() + shift, ds, src.data() + shift, ss, rows, cols);
    else if (!transpose8_by(path, got.data() + shift, ds, src.data() + shift, ss, rows, cols)) continue;
    EXPECT_TRUE(expect == got) << "path " << path << " shape " << rows << "×" << cols << " pad " << pad << " shift "
                               << shift;
  }
}

TEST(Transpose8Kernel, EveryPathMatchesThePlainLoop) {
  std::mt19937_64 gen(17);
  const uint64_t shapes[][2] = {{1, 1},  {1, 9},  {9, 1},  {3, 4},   {4, 4},    {7, 9},    {8, 8},
                                {9, 17}, {16, 8}, {64, 3}, {3, 64},  {65, 129}, {127, 64}, {3000, 5}};
  for (const auto& sh : shapes)
    for (uint64_t pad : {0u, 3u})
      for (uint64_t shift : {0u, 1u, 5u}) check_transposed(gen, sh[0], sh[1], pad, shift, 0);
}

// Results past the cache's size whose rows are whole lines are written
// around the cache: the first rows go one by one up to a line's start.
TEST(Transpose8Kernel, LargeResultsOfWholeLinesMatchThePlainLoop) {
  if (test::sanitized_run()) GTEST_SKIP() << "the release pass runs the large results";
  std::mt19937_64 gen(18);
  for (uint64_t shift : {0u, 1u, 5u, 7u}) check_transposed(gen, 2056, 2041, 0, shift, 1);
  check_transposed(gen, 2049, 2047, 7, 3, 1);  // odd sides: the last rows and columns one by one
}

}  // namespace
}  // namespace tv
