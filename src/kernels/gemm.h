// Float64 matrix product z = x × y (x: L rows of K, y: K rows of R, z: L
// rows of R, all row-major and contiguous; z's old items are not read),
// cache-blocked: panels of y and
// x are packed, and a register tile of z takes fused multiply-adds over k in
// ascending order, one k-block after another. Every variant computes each
// item as the same chain z = fma(x[i;k], y[k;j], z) for k = 0, 1, ..., so
// results do not depend on the processor.
#pragma once
#include <cstddef>

namespace tv {

void gemm_f64(size_t L, size_t K, size_t R, const double* x, const double* y, double* z);

// The variant in use: 0 portable, 1 AVX2 and FMA, 2 AVX-512. Chosen once
// from the processor's features; tests and benchmarks may force a lower one.
int gemm_f64_variant();
void gemm_f64_force_variant(int v);

}  // namespace tv
