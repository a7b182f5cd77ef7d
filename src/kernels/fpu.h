// Floating-point status of the SSE unit, which does all scalar double
// arithmetic on x86-64. Exceptions stay masked: a kernel raises only sticky
// flags, and its caller tests them once after the whole loop.
#pragma once
#include <cstdint>
#include <xmmintrin.h>

namespace tv {

// Invalid operation, division by zero and overflow (bits 0, 2 and 3).
constexpr uint32_t FP_TRAP_BITS = 0xD;

// The exception bits among FP_TRAP_BITS; when any is set every sticky flag
// is cleared before returning.
inline uint32_t fpu_test_clear() {
  uint32_t csr = _mm_getcsr();
  uint32_t f = csr & FP_TRAP_BITS;
  if (f) _mm_setcsr(csr & ~0x3Fu);
  return f;
}
// Clear every sticky flag.
inline void fpu_clear() { _mm_setcsr(_mm_getcsr() & ~0x3Fu); }
// The overflow flag alone, tested and cleared (8 or 0).
inline uint32_t fpu_overflow_take() {
  uint32_t csr = _mm_getcsr();
  if (!(csr & 8u)) return 0;
  _mm_setcsr(csr & ~8u);
  return 8;
}

}  // namespace tv
