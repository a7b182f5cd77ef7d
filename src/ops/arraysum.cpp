// The sum of every element of a simple numeric array. Integers are summed
// exactly in 64 bits (narrow types in blocks short enough for a 32-bit
// partial sum that cannot overflow, so the inner loops vectorise; int32 in
// int64 lanes by the processor's widest instructions); doubles
// are added in index order, each partial sum rounded to double, so the
// result never depends on how the loop is compiled.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <bit>
#include <cstring>

#include "kernels/sum.h"
#include "ops/reduce.h"
#include "ws/pocket.h"
#include "ws/util.h"

namespace tv {

namespace {

// Narrow integers: blocks of `block` elements summed in int32.
template <class T, uint64_t block>
int64_t sum_blocks(const T* d, uint64_t n) {
  int64_t t = 0;
  for (uint64_t i = 0; i < n; i += block) {
    const uint64_t m = n - i < block ? n - i : block;
    int32_t s = 0;
    for (uint64_t k = 0; k < m; ++k) s += d[i + k];
    t += s;  // at most 2^32 blocks of at most 2^31: no 64-bit overflow
  }
  return t;
}

double sum_f64(const double* d, uint64_t n) {
  double s = 0;
  for (uint64_t i = 0; i < n; ++i) s += d[i];
  return s;
}

uint64_t count_bits(const uint8_t* d, uint64_t n) {
  uint64_t c = 0, i = 0, w;
  const uint64_t whole = n >> 3;
  for (; i + 8 <= whole; i += 8) {
    std::memcpy(&w, d + i, 8);
    c += static_cast<uint64_t>(std::popcount(w));
  }
  for (; i < whole; ++i) c += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(d[i])));
  if (n & 7) c += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(d[whole] & (0xFF00 >> (n & 7)) & 0xFF)));
  return c;
}

}  // namespace

uint32_t array_sum(Ref a, void* value) {
  const uint64_t n = pocket_count(a);
  const void* d = at<void>(pocket_data(a));
  int64_t t;
  switch (pocket_etype(a)) {
    case ET_BOOLEAN: t = static_cast<int64_t>(count_bits(static_cast<const uint8_t*>(d), n)); break;
    case ET_INT8: t = sum_blocks<int8_t, (1ull << 24)>(static_cast<const int8_t*>(d), n); break;
    case ET_INT16: t = sum_blocks<int16_t, (1ull << 16)>(static_cast<const int16_t*>(d), n); break;
    case ET_INT32: t = sum_i32(static_cast<const int32_t*>(d), n); break;
    case ET_FLOAT64: {
      if (quad_fr() == 1287) return 0;  // decimal accumulation
      double s = sum_f64(static_cast<const double*>(d), n);
      std::memcpy(value, &s, 8);
      return ET_FLOAT64;
    }
    default:
      return 0;
  }
  // Fewer than 2^32 elements of at most 2^31 in magnitude: t is exact.
  if (t >= INT32_MIN && t <= INT32_MAX) {
    int32_t v = static_cast<int32_t>(t);
    std::memcpy(value, &v, 4);
    return ET_INT32;
  }
  if (quad_fr() == 1287) return 0;
  double s = static_cast<double>(t);
  std::memcpy(value, &s, 8);
  return ET_FLOAT64;
}

}  // namespace tv
