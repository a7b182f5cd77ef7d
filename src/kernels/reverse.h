// Reversal of the items of each row: dst row j holds src row j backwards.
// Items are 1, 2, 4 or 8 bytes wide. The variant is chosen once from the
// processor's features: AVX-512 and AVX2 reverse a whole register per step
// (and write results larger than the cache around it), the portable loop
// goes item by item.
#pragma once
#include <cstdint>

namespace tv {

// dst[j·m + i] = src[j·m + m−1−i] for j < rows, i < m, in items of `width`
// bytes. Neither side needs any alignment; the two must not overlap.
void reverse_rows(void* dst, const void* src, uint64_t rows, uint64_t m, unsigned width);

// The same by one path (0 portable, 1 AVX2, 2 AVX-512); false, doing
// nothing, when the processor lacks it. For tests and benchmarks.
bool reverse_rows_by(int path, void* dst, const void* src, uint64_t rows, uint64_t m, unsigned width);

// The variant in use (0, 1 or 2).
int reverse_variant();

}  // namespace tv
