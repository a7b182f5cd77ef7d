// AVX2 variant of the + - x kernel matrix: the same loops compiled for
// 256-bit registers. Used only when the processor reports AVX2.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernels/fpu.h"
#include "kernels/intmatrix.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace tv {
namespace mat_avx2 {
#include "kernels/matrix_body.h"
const std::array<IntKernelCell, 288>& table() { return kMatrix; }
}  // namespace mat_avx2
}  // namespace tv

#if defined(__clang__)
#pragma clang attribute pop
#endif
