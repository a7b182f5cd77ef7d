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

// Every path the processor has against the plain loop, at lengths around
// one and two registers of every width (16, 32 and 64 bytes) and past them,
// the extremes placed first, in the middle and last.
template <class T>
void compare_paths(uint32_t type, std::mt19937& gen) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 1; n <= 140; ++n) lengths.push_back(n);
  for (uint32_t n : {255u, 256u, 257u, 1000u, 4099u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    for (uint32_t offset = 0; offset < 3; ++offset) {
      for (uint32_t place = 0; place < 3; ++place) {
        std::vector<T> v(n + offset);
        for (T& x : v) x = static_cast<T>(gen());
        if (n > 5) {
          const uint32_t at[3] = {0, n / 2, n - 1};
          v[offset + at[place]] = std::numeric_limits<T>::min();
          v[offset + at[(place + 1) % 3]] = std::numeric_limits<T>::max();
        }
        T l = v[offset], h = v[offset];
        for (uint32_t i = 0; i < n; ++i) l = std::min(l, v[offset + i]), h = std::max(h, v[offset + i]);
        for (int path = MAXMIN_PLAIN; path <= MAXMIN_AVX512; ++path) {
          T lo = 0, hi = 0;
          if (!maxmin_vector_on(path, type, n, v.data() + offset, &lo, &hi)) continue;
          ASSERT_EQ(l, lo) << "type " << type << " n " << n << " path " << path;
          ASSERT_EQ(h, hi) << "type " << type << " n " << n << " path " << path;
        }
        for (int on = 0; on < 2; ++on) {
          T lo = 0, hi = 0;
          processor_kernels_enable(on != 0);
          maxmin_vector(type, n, v.data() + offset, &lo, &hi);
          processor_kernels_enable(true);
          ASSERT_EQ(l, lo);
          ASSERT_EQ(h, hi);
        }
      }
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
