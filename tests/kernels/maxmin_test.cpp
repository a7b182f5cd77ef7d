// The processor-feature kernels give the plain loops' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/maxmin.h"
#include "ws/types.h"

namespace tv {
namespace {

template <class T>
void compare_paths(uint32_t type, std::mt19937& gen) {
  for (uint32_t n = 1; n <= 70; ++n) {
    for (uint32_t offset = 0; offset < 3; ++offset) {
      std::vector<T> v(n + offset);
      for (T& x : v) x = static_cast<T>(gen());
      if (n > 5) {
        v[offset + n / 2] = std::numeric_limits<T>::min();
        v[offset + n - 1] = std::numeric_limits<T>::max();
      }
      T lo[2], hi[2];
      for (int on = 0; on < 2; ++on) {
        processor_kernels_enable(on != 0);
        maxmin_vector(type, n, v.data() + offset, &lo[on], &hi[on]);
      }
      processor_kernels_enable(true);
      ASSERT_EQ(lo[0], lo[1]) << "type " << type << " n " << n;
      ASSERT_EQ(hi[0], hi[1]) << "type " << type << " n " << n;
      T l = v[offset], h = v[offset];
      for (uint32_t i = 0; i < n; ++i) l = std::min(l, v[offset + i]), h = std::max(h, v[offset + i]);
      ASSERT_EQ(l, lo[1]);
      ASSERT_EQ(h, hi[1]);
    }
  }
}

TEST(ProcessorKernels, MaxMinPathsAgree) {
  std::mt19937 gen(3);
  compare_paths<int8_t>(ET_INT8, gen);
  compare_paths<int16_t>(ET_INT16, gen);
  compare_paths<int32_t>(ET_INT32, gen);
  compare_paths<double>(ET_FLOAT64, gen);
}

TEST(ProcessorKernels, Crc32cIsCastagnoli) {
  const char* s = "123456789";
  for (int on = 0; on < 2; ++on) {
    processor_kernels_enable(on != 0);
    // With the customary inversions, the check value of CRC-32C.
    EXPECT_EQ(0xE3069283u, crc32c_hash(0xFFFFFFFFu, 9, s) ^ 0xFFFFFFFFu);
    for (size_t n = 0; n < 9; ++n) {
      processor_kernels_enable(false);
      const uint32_t table = crc32c_hash(77, n, s);
      processor_kernels_enable(true);
      EXPECT_EQ(table, crc32c_hash(77, n, s)) << n;
    }
  }
  processor_kernels_enable(true);
}

}  // namespace
}  // namespace tv
