// Ascending sort of int32 values by a vectorised quicksort. A register of
// values is split around the pivot per step (compress and permute), runs of
// up to 16 registers are sorted by a sorting network held in registers, the
// pivot is the median of a sample taken at pseudo-random positions, and a
// part still unsorted past twice the binary logarithm of the length in
// levels is heap-sorted, so no input makes it quadratic. The order of equal
// values is not kept (equal int32 values cannot be told apart). The variant
// is chosen once from the processor's features: AVX-512 (16 lanes), AVX2
// (8 lanes), or the portable library sort; switched off with the other
// processor kernels (processor_kernels_enable).
#pragma once
#include <cstdint>

namespace tv {

// dst[0,n) gets the values of src[0,n) in ascending order. src may be dst
// (sorted in place); otherwise the two must not overlap. With a separate
// source the first split reads src and writes dst, so no copy is made.
void vsort_int32(int32_t* dst, const int32_t* src, uint64_t n);

// The same by one path (0 portable, 1 AVX2, 2 AVX-512); false, doing
// nothing, when the processor lacks it. For tests and benchmarks: a depth of
// 0 or more heap-sorts whatever is left unsorted after that many levels of
// splits (-1: the usual limit).
bool vsort_int32_by(int path, int32_t* dst, const int32_t* src, uint64_t n, int depth = -1);

// The best path this processor has (0, 1 or 2), or the limit below.
int vsort_variant();

// Tests and benchmarks: use no path above this one (2 lets the processor
// decide; 1 gives on AVX-512 what a processor with AVX2 alone runs).
void vsort_limit(int path);

// The same for int64 values (AVX2: 4 lanes, AVX-512: 8). Keys
// key<<32 | index sort int32 keys stably.
void vsort_int64(int64_t* dst, const int64_t* src, uint64_t n);
bool vsort_int64_by(int path, int64_t* dst, const int64_t* src, uint64_t n, int depth = -1);

}  // namespace tv
