// The bit copier against a bit-by-bit reference at every pair of offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ws/bitcopy.h"

namespace tv::test {
namespace {

inline bool get(const std::vector<uint8_t>& v, uint64_t i) { return v[i / 8] >> (7 - i % 8) & 1; }
inline void set(std::vector<uint8_t>& v, uint64_t i, bool b) {
  uint8_t m = static_cast<uint8_t>(0x80 >> (i % 8));
  v[i / 8] = static_cast<uint8_t>(b ? v[i / 8] | m : v[i / 8] & ~m);
}

TEST(BitCopy, EveryOffsetPairAndLengthMatchesReference) {
  std::mt19937 rng(7);
  const uint64_t lengths[] = {0, 1, 2, 7, 8, 9, 13, 15, 16, 63, 64, 65, 127, 200, 517};
  std::vector<uint8_t> src(96), dst(96), want(96);
  for (uint32_t so = 0; so < 64; ++so)
    for (uint32_t d0 = 0; d0 < 64; ++d0)
      for (uint64_t n : lengths) {
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
        want = dst;
        for (uint64_t i = 0; i < n; ++i) set(want, d0 + i, get(src, so + i));
        // Source bytes past the run are poisoned through a copy that ends
        // exactly at the run: reading beyond it would show under the sanitizer.
        uint64_t src_bytes = (so + n + 7) / 8;
        std::vector<uint8_t> exact(src.begin(), src.begin() + static_cast<long>(src_bytes));
        bits_copy(dst.data() + d0 / 8, d0 % 8, exact.data() + so / 8, so % 8, n);
        ASSERT_EQ(want, dst) << "src offset " << so << " dst offset " << d0 << " n " << n;
      }
}

TEST(BitCopy, ThirteenBitsChangeExactlyThoseBits) {
  std::vector<uint8_t> src = {0xFF, 0xFF, 0xFF, 0xFF}, dst = {0, 0, 0, 0};
  bits_copy(dst.data(), 6, src.data(), 3, 13);
  EXPECT_EQ((std::vector<uint8_t>{0x03, 0xFF, 0xE0, 0x00}), dst);
}

}  // namespace
}  // namespace tv::test
