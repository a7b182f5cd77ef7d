// Portable variant of the float64 matrix product and the choice between
// variants. The portable tile uses std::fma, so it rounds as the vector
// variants do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/gemm.h"
#include "platform/cpu.h"

#include <cmath>
#include <new>

namespace tv {

namespace gemm_avx2 {
void gemm(size_t L, size_t K, size_t R, const double* x, const double* y, double* z);
}
namespace gemm_avx512 {
void gemm(size_t L, size_t K, size_t R, const double* x, const double* y, double* z);
}

namespace gemm_base {
constexpr size_t MR = 4, NR = 4;
// c is read only when fresh is false, so a fresh tile may lie in memory that was never written.
inline void micro(size_t kc, const double* a, const double* b, double* c, size_t ldc, bool fresh) {
  double acc[MR][NR];
  for (size_t r = 0; r < MR; ++r)
    for (size_t t = 0; t < NR; ++t) acc[r][t] = fresh ? 0.0 : c[r * ldc + t];
  // k stays the outermost loop: each item takes its terms in ascending k with one rounding per
  // fma, the same chain the vector tiles follow.
  for (size_t k = 0; k < kc; ++k, a += MR, b += NR)
    for (size_t r = 0; r < MR; ++r)
      for (size_t t = 0; t < NR; ++t) acc[r][t] = std::fma(a[r], b[t], acc[r][t]);
  for (size_t r = 0; r < MR; ++r)
    for (size_t t = 0; t < NR; ++t) c[r * ldc + t] = acc[r][t];
}
#include "kernels/gemm_body.h"
}  // namespace gemm_base

namespace {

int detect() {
  if (platform::cpu_has(platform::Cpu::AVX512F)) return 2;
  // Both features are tested because the AVX2 tile is built from fused multiply-adds, a separate
  // processor feature.
  if (platform::cpu_has(platform::Cpu::AVX2) && platform::cpu_has(platform::Cpu::FMA)) return 1;
  return 0;
}
int g_variant = detect();

}  // namespace

int gemm_f64_variant() { return g_variant; }
// A request above the processor's best is lowered to it: 2 where the best is 1 gives 1.
void gemm_f64_force_variant(int v) {
  const int best = detect();
  g_variant = v < best ? v : best;
}

void gemm_f64(size_t L, size_t K, size_t R, const double* x, const double* y, double* z) {
  if (L == 0 || R == 0) return;
  // An empty sum is 0. The blocked loops would run no k-block here and leave z unwritten, so the
  // zeros are stored directly.
  if (K == 0) {
    for (size_t i = 0; i < L * R; ++i) z[i] = 0;
    return;
  }
  switch (g_variant) {
    case 2: return gemm_avx512::gemm(L, K, R, x, y, z);
    case 1: return gemm_avx2::gemm(L, K, R, x, y, z);
    default: return gemm_base::gemm_blocked(L, K, R, x, y, z);
  }
}

}  // namespace tv
