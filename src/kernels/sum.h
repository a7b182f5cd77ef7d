// The exact sum of int32 data in 64 bits: n is below 2^32 and each item at
// most 2^31 in magnitude, so no partial sum can overflow. Lanes of int64
// with AVX-512 or AVX2, chosen once from what the processor offers, else a
// plain loop; every path gives the same sum.
#pragma once
#include <cstdint>

namespace tv {

int64_t sum_i32(const int32_t* d, uint64_t n);

// Tests compare the paths: 0 plain, 1 AVX2, 2 AVX-512. False when the
// processor lacks the path's instructions.
bool sum_i32_by(int path, const int32_t* d, uint64_t n, int64_t* sum);

}  // namespace tv
