// The vector kernels behind ⌊ ⌈ and the fused ⌊0.5+, the leading-blank
// counts and the positions of a mask's ones: every path the processor
// offers gives what a plain model gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/blanks.h"
#include "kernels/select.h"
#include "kernels/tfloor.h"

namespace tv {
namespace {

// The tolerant floor and ceiling as defined, branch by branch.
double model_floor(double x, double ct) {
  if (ct == 0) return std::floor(x);
  const double r = std::nearbyint(x);
  // r is the nearest integer, so if it does not lie above x it is already the floor; the branches
  // below handle only an r that was rounded up.
  if (x >= r) return r;
  // A relative tolerance would shrink to nothing at zero, so here ct is compared with the distance
  // itself. The literal 0 also gives a positive zero, where r is -0.0 for a small negative x.
  if (r == 0) return -x <= ct ? 0 : -1;
  // The tolerance scales with the larger magnitude of x and r, which is r here and x below zero.
  // With ct 0.1, 2.75 gives 3 (0.25 <= 0.3), but 1.75 gives 1 (0.25 > 0.2).
  if (r > 0) return r - x <= ct * r ? r : r - 1;
  return r - x <= ct * std::fabs(x) ? r : r - 1;
}
double model_ceil(double x, double ct) {
  if (ct == 0) return std::ceil(x);
  const double r = std::nearbyint(x);
  if (x <= r) return r;
  if (r == 0) return x <= ct ? 0 : 1;
  // Mirror of the floor: x now lies above r, so x has the larger magnitude for positive values and
  // r for negative ones.
  if (r > 0) return x - r <= ct * x ? r : r + 1;
  return x - r <= ct * std::fabs(r) ? r : r + 1;
}

TEST(IdiomKernels, TolerantFloorAndCeilingOnEveryPath) {
  std::mt19937_64 gen(3);
  std::vector<double> x;
  // Near integers small and large, halves, signed zeros, the int32 edges,
  // values past 2^52 and far outside int32, random bit patterns.
  for (double v : {0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 1e-15, -1e-15, 0.49999999999999994, -0.49999999999999994,
                   2147483647.0, 2147483647.4, -2147483648.0, -2147483648.6, 2147483648.0, 4503599627370495.5,
                   -4503599627370495.5, 4503599627370496.0, 1e300, -1e300, 5e-324, -5e-324})
    x.push_back(v);
  for (int i = 0; i < 5000; ++i) {
    const double base = static_cast<double>(static_cast<int64_t>(gen() % 2000001) - 1000000);
    // The offset runs from whole numbers down to tiny fractions, so values fall on both sides of
    // each tolerance.
    const double e = std::ldexp(static_cast<double>(static_cast<int64_t>(gen() % 1000) - 500), -static_cast<int>(gen() % 60));
    x.push_back(base + e);
    x.push_back((base + e) * 1e-3);
    uint64_t u = gen();
    double r;
    std::memcpy(&r, &u, 8);
    if (std::isfinite(r)) x.push_back(r);
  }
  const size_t n = x.size();
  for (double ct : {0.0, 1e-14, 1e-10, 0.1})
    for (int dir : {-1, 1})
      for (double add : {0.0, 0.5}) {
        std::vector<double> want(n), got(n);
        for (size_t i = 0; i < n; ++i) want[i] = dir < 0 ? model_floor(x[i] + add, ct) : model_ceil(x[i] + add, ct);
        tolerant_round_f64(got.data(), x.data(), n, add, ct, dir);
        // Compared as bytes, so a zero of the wrong sign fails too.
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(0, std::memcmp(&want[i], &got[i], 8)) << x[i] << " ct " << ct << " dir " << dir << " add " << add;
        for (int path = 0; path < 3; ++path) {
          // 77 shows up an element the kernel skipped: a result outside int32 must be stored as 0,
          // not left alone.
          std::vector<int32_t> z(n, 77);
          bool fits = true;
          if (!tolerant_round_i32_by(path, z.data(), x.data(), n, add, ct, dir, &fits)) continue;
          bool all = true;
          for (size_t i = 0; i < n; ++i) {
            const bool in = want[i] >= -2147483648.0 && want[i] <= 2147483647.0;
            all &= in;
            ASSERT_EQ(in ? static_cast<int32_t>(want[i]) : 0, z[i]) << x[i] << " path " << path;
          }
          // The list holds 1e300, so this checks only that fits is cleared; the short runs below
          // check that it is set.
          EXPECT_EQ(all, fits) << "path " << path;
          // Values all inside int32 fit, on every length around the lanes.
          for (size_t m : {0, 1, 3, 4, 7, 8, 9, 17}) {
            // The result depends on ct: the ceiling of -3.7 with nothing added is -4 at ct 0.1
            // (0.3 <= 0.4) but -3 at the smaller ones.
            std::vector<double> small(m, -3.7);
            std::vector<int32_t> zs(m + 1, 5);
            ASSERT_TRUE(tolerant_round_i32_by(path, zs.data(), small.data(), m, add, ct, dir, &fits));
            EXPECT_TRUE(fits);
            const double w = dir < 0 ? model_floor(-3.7 + add, ct) : model_ceil(-3.7 + add, ct);
            for (size_t i = 0; i < m; ++i) EXPECT_EQ(static_cast<int32_t>(w), zs[i]);
            EXPECT_EQ(5, zs[m]);  // nothing written past the end
          }
        }
      }
}

// Counts the blanks before the first other character of each row; a row of blanks alone gives len.
template <typename C>
std::vector<int32_t> model_blanks(const std::vector<C>& d, uint64_t rows, uint64_t len) {
  std::vector<int32_t> out(rows);
  for (uint64_t r = 0; r < rows; ++r) {
    uint64_t k = 0;
    while (k < len && d[r * len + k] == C(' ')) ++k;
    out[r] = static_cast<int32_t>(k);
  }
  return out;
}

template <typename C>
void check_blanks(std::mt19937& gen, C other) {
  // Lengths just below, at and above powers of two exercise both whole vectors and the leftover
  // tail.
  for (uint64_t len : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 80u, 200u}) {
    const uint64_t rows = 50;
    std::vector<C> d(rows * len);
    for (uint64_t r = 0; r < rows; ++r) {
      // lead may equal len, giving a row of blanks. Blanks also recur after it, so the true count
      // can exceed lead and is taken from the model.
      const uint64_t lead = gen() % (len + 1);
      for (uint64_t c = 0; c < len; ++c)
        d[r * len + c] = c < lead || gen() % 3 == 0 ? C(' ') : gen() % 2 ? other : C('a');
    }
    const std::vector<int32_t> want = model_blanks(d, rows, len);
    for (int path = 0; path < 2; ++path) {
      std::vector<int32_t> got(rows + 1, -9);
      if (!leading_blank_counts_by(path, got.data(), d.data(), rows, len, sizeof(C))) continue;
      for (uint64_t r = 0; r < rows; ++r) ASSERT_EQ(want[r], got[r]) << "len " << len << " row " << r << " path " << path;
      EXPECT_EQ(-9, got[rows]);
    }
  }
}

// A character that shares its low byte with a blank catches a comparison of
// the wrong width.
TEST(IdiomKernels, LeadingBlankCountsOnEveryPathAndWidth) {
  std::mt19937 gen(5);
  check_blanks<uint8_t>(gen, uint8_t{0xA0});
  check_blanks<char16_t>(gen, char16_t{0x0120});
  // The low 16 bits of 0x10020 are a blank, so this catches a 16-bit comparison as well as an
  // 8-bit one.
  check_blanks<char32_t>(gen, char32_t{0x10020});
}

TEST(IdiomKernels, MaskPositionsOnEveryVariant) {
  std::mt19937 gen(8);
  const int best = select_variant();
  for (uint32_t per_mille : {0u, 10u, 100u, 500u, 990u, 1000u}) {
    std::vector<uint8_t> mask(1000);
    for (auto& b : mask) {
      b = 0;
      for (int i = 0; i < 8; ++i)
        if (gen() % 1000 < per_mille) b |= 0x80 >> i;
    }
    std::vector<int32_t> want;
    // Bits count from the top of each byte, and 5 is the base passed to the kernel: a first byte
    // of 0xA0 gives positions 5 and 7.
    for (uint32_t i = 0; i < 8000; ++i)
      if (mask[i >> 3] >> (7 - (i & 7)) & 1) want.push_back(static_cast<int32_t>(i) + 5);
    for (int v = 0; v <= best; ++v) {
      select_force_variant(v);
      // Half the room makes the kernel stop early, on a byte boundary it must report correctly.
      for (uint64_t room : {uint64_t{want.size()}, uint64_t{want.size() / 2}}) {
        std::vector<int32_t> got(room + 1, -1);
        uint64_t written = 0;
        const uint64_t used = mask_positions_i32(got.data(), room, mask.data(), mask.size(), 5, &written);
        ASSERT_LE(written, room);
        EXPECT_EQ(-1, got[room]);
        // What it wrote is every position of the bytes it consumed, and it
        // consumed all it could while room for a step was left.
        uint64_t expect = 0;
        while (expect < want.size() && static_cast<uint64_t>(want[expect] - 5) < 8 * used) ++expect;
        ASSERT_EQ(expect, written) << "variant " << v << " density " << per_mille;
        for (uint64_t i = 0; i < written; ++i) ASSERT_EQ(want[i], got[i]);
        // Eight mask bytes hold at most 64 ones, so with that much room left no more than eight
        // bytes may remain unread.
        if (room - written >= 64) {
          EXPECT_GE(used + 8, mask.size()) << "variant " << v;
        }
      }
    }
    // The forced variant outlasts the call, so the initial one is put back for whatever runs next.
    select_force_variant(best);
  }
}

}  // namespace
}  // namespace tv
