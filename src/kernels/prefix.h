// Running sums of int32 data in blocks: the sums wrap, and the smallest and
// largest items seen (with 0) let the caller decide whether any of them left
// the int32 range; or the sums are exact integers written as float64.
#pragma once
#include <cstdint>

namespace tv {

// z[k] = a + x[0] + ... + x[k] for k < m, wrapped to 32 bits; lo and hi become
// the smallest and largest of x[0..m) and 0. Returns the last sum (a when m is 0).
int32_t prefix_sum_i32(const int32_t* x, int32_t* z, uint32_t m, int32_t a, int32_t& lo, int32_t& hi);

// z[k] = a + x[0] + ... + x[k] for k < m as float64, exact: the caller sees to
// it that every sum stays below 2^51 in magnitude. Returns the last sum.
int64_t prefix_sum_i32_f64(const int32_t* x, double* z, uint32_t m, int64_t a);

}  // namespace tv
