// Portable (baseline SSE2) variant of the + - x kernel matrix, and the
// choice between variants.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/intmatrix.h"
#include "platform/cpu.h"

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels/fpu.h"

namespace tv {
namespace mat_base {
#include "kernels/matrix_body.h"
}
namespace mat_avx2 {
extern const std::array<IntKernelCell, 288>& table();
}

namespace {
int detect_variant() {
  return platform::cpu_has(platform::Cpu::AVX2) ? 1 : 0;
}
int g_variant = detect_variant();
}  // namespace

int int_kernel_variant() { return g_variant; }
// Any nonzero v runs detection again instead of being stored, so the AVX2 table cannot be forced
// on a processor without AVX2.
void int_kernel_force_variant(int v) { g_variant = v ? detect_variant() : 0; }

IntKernelCell int_kernel_lookup(uint32_t fn, uint32_t form, uint32_t attempt, uint32_t ltype,
                                uint32_t rtype) {
  // The 202 shifts the smallest codes to cell 0: fn 2, form 0, attempt 0, types 2 and 2 give 192 +
  // 8 + 2 - 202 = 0. The largest give 489 - 202 = 287, the last cell.
  uint32_t i = 96 * fn + 32 * form + 16 * attempt + 4 * ltype + rtype - 202;
  return g_variant ? mat_avx2::table()[i] : mat_base::kMatrix[i];
}

}  // namespace tv
