// Minimum and maximum of a numeric vector in one pass.
#pragma once
#include <cstdint>

namespace tv {

// The least and the greatest of n (at least 1) elements of type t (2 int8,
// 3 int16, 4 int32, 5 float64) at data, each written in the element's own
// width to *min and *max. Any other type is INTERNAL ERROR.
void maxmin_vector(uint32_t t, uint32_t n, const void* data, void* min, void* max);

}  // namespace tv
