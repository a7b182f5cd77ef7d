// Random bytes compressed and expanded again at every method and level, with
// the header and without (the expected length given), under the moving-block
// mode: the bytes come back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/ws_fixture.h"
#include "text/compress.h"

namespace tv::test {
namespace {

class ZipTest : public WsTest {};

// Bytes of one kind: uniform noise, long runs, or a small alphabet.
std::vector<uint8_t> sample(std::mt19937& rng, int kind, size_t n) {
  std::vector<uint8_t> b(n);
  uint8_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (kind == 0) b[i] = static_cast<uint8_t>(rng());
    else if (kind == 1) b[i] = rng() % 50 ? run : (run = static_cast<uint8_t>(rng()));
    else b[i] = static_cast<uint8_t>("ab\0\xff"[rng() % 4]);
  }
  return b;
}

std::vector<uint8_t> bytes_of(Ref v) {
  EXPECT_EQ(ET_INT8, pocket_etype(v));
  const uint8_t* d = pocket_data_as<uint8_t>(v);
  return std::vector<uint8_t>(d, d + pocket_count(v));
}

TEST_F(ZipTest, RandomBytesRoundTripAtEveryMethodAndLevel) {
  std::mt19937 rng(2194);
  LocalRoots r(3);
  for (int method = 1; method <= 3; ++method) {
    for (int level = -1; level <= (method == 1 ? -1 : 9); ++level) {
      if (level == 0) continue;
      for (int header = 0; header <= 1; ++header) {
        int kind = static_cast<int>(rng() % 3);
        size_t n = rng() % 3 == 0 ? rng() % 4 : rng() % 5000;
        std::vector<uint8_t> in = sample(rng, kind, n);
        Ref v = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(n));
        if (n) std::memcpy(pocket_data_as<uint8_t>(v), in.data(), n);
        r.set(0, v);
        g_debug_flags = 0x20;  // every allocation moves every block
        ASSERT_EQ(0, zip_run_protected(r.slot(0), r.slot(1), method, header, level)) << method << " " << level;
        if (header) {
          ASSERT_EQ(0, zip_run_protected(r.slot(1), r.slot(2), 0, 1, -1)) << method << " " << level;
        } else {
          ASSERT_EQ(0, zip_run_protected(r.slot(1), r.slot(2), -method, 0, static_cast<int64_t>(n)));
        }
        g_debug_flags = 0;
        EXPECT_EQ(in, bytes_of(r.get(2))) << "method " << method << " level " << level << " kind " << kind;
      }
    }
  }
}

}  // namespace
}  // namespace tv::test
