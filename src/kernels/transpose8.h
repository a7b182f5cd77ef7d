// Transpose of a matrix of 8-byte items (float64 or any other 8-byte unit).
// The variant is chosen once from the processor's features: AVX-512 moves
// 8 × 8 tiles by unpack and lane shuffles (and writes results larger than
// the cache around it, a whole line per tile row), AVX 8 × 8 tiles of four
// 4 × 4 tiles likewise, the portable loop goes item by item; all work in
// 16 × 16 blocks.
#pragma once
#include <cstdint>

namespace tv {

// dst[j·dst_stride + i] = src[i·src_stride + j] for i < rows, j < cols.
// Strides are in items; neither side needs any alignment.
void transpose8(uint64_t* dst, uint64_t dst_stride, const uint64_t* src, uint64_t src_stride, uint64_t rows,
                uint64_t cols);

// The same by one path (0 portable, 1 AVX, 2 AVX-512); false, doing
// nothing, when the processor lacks it. For tests and benchmarks.
bool transpose8_by(int path, uint64_t* dst, uint64_t dst_stride, const uint64_t* src, uint64_t src_stride,
                   uint64_t rows, uint64_t cols);

// The variant in use (0, 1 or 2).
int transpose8_variant();

}  // namespace tv
