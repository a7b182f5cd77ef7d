// Every path of the row reversal gives what the plain loop gives, for each
// item width, row lengths around the register width, many rows and starts
// off any alignment, and results large enough to be written past the cache;
// bytes outside the target are left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/reverse.h"
#include "support/sanitized.h"

namespace tv {
namespace {

constexpr uint8_t kMark = 0xA5;

void check_reversed(std::mt19937_64& gen, unsigned width, uint64_t rows, uint64_t m, uint64_t shift) {
  const uint64_t bytes = rows * m * width;
  std::vector<uint8_t> src(shift + bytes + 8);
  for (uint8_t& x : src) x = static_cast<uint8_t>(gen());
  std::vector<uint8_t> expect(shift + bytes + 8, kMark);
  for (uint64_t j = 0; j < rows; ++j)
    for (uint64_t i = 0; i < m; ++i)
      std::memcpy(&expect[shift + (j * m + i) * width], &src[shift + (j * m + m - 1 - i) * width], width);
  for (int path = 0; path <= 3; ++path) {
    std::vector<uint8_t> got(expect.size(), kMark);
    if (path == 3) reverse_rows(got.data() + shift, src.data() + shift, rows, m, width);
    else if (!reverse_rows_by(path, got.data() + shift, src.data() + shift, rows, m, width)) continue;
    EXPECT_TRUE(expect == got) << "path " << path << " width " << width << " rows " << rows << " m " << m
                               << " shift " << shift;
  }
}

TEST(ReverseKernel, EveryPathMatchesThePlainLoop) {
  std::mt19937_64 gen(29);
  const uint64_t shapes[][2] = {{1, 1},  {1, 2},  {1, 7},  {1, 8},   {1, 15}, {1, 16}, {1, 17}, {1, 31},
                                {1, 32}, {1, 33}, {1, 64}, {1, 65},  {1, 1000}, {5, 3}, {7, 16}, {3, 67},
                                {100, 2}, {2, 129}};
  for (unsigned width : {1u, 2u, 4u, 8u})
    for (const auto& sh : shapes)
      for (uint64_t shift : {0u, 1u, 4u, 12u}) check_reversed(gen, width, sh[0], sh[1], shift);
}

// Results of 32 MB or more are written around the cache, starting a line's
// worth of items one by one; the items stay in order at every start.
TEST(ReverseKernel, LargeResultsMatchThePlainLoop) {
  if (test::sanitized_run()) GTEST_SKIP() << "the release pass runs the large results";
  std::mt19937_64 gen(30);
  for (unsigned width : {1u, 4u, 8u})
    for (uint64_t shift : {0u, 4u, 8u}) check_reversed(gen, width, 1, (32ull << 20) / width + 37, shift);
  check_reversed(gen, 2, 3, (12ull << 20) + 5, 2);  // several rows, each streamed from its own first line
}

}  // namespace
}  // namespace tv
