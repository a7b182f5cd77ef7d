// The kernel matrix of dyadic + - x on int8, int16, int32 and float64 data:
// one kernel per function, argument form, attempt and pair of element types,
// run straight over both arguments' stored data (no conversion).
//
// A kernel returns 0 when every result fitted its cell's result type and
// non-zero when one did not (the result is then discarded and the next
// attempt, one type wider, runs). Integer kernels find overflow without a
// branch per element: they accumulate a "did not fit" word over the whole
// loop and test it once.
#pragma once
#include <cstdint>

namespace tv {

enum KernelForm : uint32_t { FORM_SV = 0, FORM_VS = 1, FORM_VV = 2 };

using MatrixKernel = uint32_t (*)(uint32_t n, const void* left, const void* right, void* result);

struct IntKernelCell {
  MatrixKernel kernel;   // null: no kernel in this cell
  uint32_t result_type;  // ElementType
};

// Function code 2 to 4, form 0 to 2, attempt 0 or 1, types 2 to 5. Checks
// nothing: the caller guarantees the ranges.
IntKernelCell int_kernel_lookup(uint32_t fn, uint32_t form, uint32_t attempt, uint32_t ltype,
                                uint32_t rtype);

// Which variant of the matrix is in use: 0 portable (baseline SSE2),
// 1 AVX2. Chosen once from the processor's features; tests may force 0.
int int_kernel_variant();
void int_kernel_force_variant(int v);

}  // namespace tv
