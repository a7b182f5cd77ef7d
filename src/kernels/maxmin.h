// Processor-feature kernels: minimum and maximum of a vector in one pass,
// and CRC-32C hashing. Each chooses its instructions once, at first use, from
// what the processor offers, and gives the same results on every path.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// The least and the greatest of n (at least 1) elements of type t (2 int8,
// 3 int16, 4 int32, 5 float64) at data, each written in the element's own
// width to *min and *max. Any other type is INTERNAL ERROR.
void maxmin_vector(uint32_t t, uint32_t n, const void* data, void* min, void* max);

// The instruction sets of the integer scan, narrowest first.
enum : int { MAXMIN_PLAIN = 0, MAXMIN_SSE = 1, MAXMIN_AVX2 = 2, MAXMIN_AVX512 = 3 };
// The same on the given path (tests compare them): false, having done
// nothing, when the processor lacks it for that type. Float64 always runs
// the plain loop.
bool maxmin_vector_on(int path, uint32_t t, uint32_t n, const void* data, void* min, void* max);

// CRC-32C (Castagnoli) of n bytes from the initial value h, without the
// customary inversions before and after: what the SSE4.2 crc32 instruction
// computes, with a table where the processor lacks it.
uint32_t crc32c_hash(uint32_t h, size_t n, const void* data);

// Tests compare the paths: false runs the plain loops (and the table CRC)
// whatever the processor offers.
void processor_kernels_enable(bool on);
bool processor_kernels_enabled();

}  // namespace tv
