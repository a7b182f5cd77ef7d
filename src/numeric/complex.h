// Complex numbers (element type cmpx): the real part then the imaginary
// part, each a double. The operations are pure functions of their
// arguments; those that can fail take the kernel status of their call and
// set it (DOMAIN ERROR) instead of signalling, so they run on any thread.
// A zero imaginary part is kept: results are narrowed only by the drivers.
#pragma once
#include <cstdint>

#include "scalar/scalar.h"

namespace tv {

struct Cplx {
  double re, im;
};
static_assert(sizeof(Cplx) == 16);

inline Cplx cplx_add(Cplx a, Cplx b) { return {a.re + b.re, a.im + b.im}; }
inline Cplx cplx_sub(Cplx a, Cplx b) { return {a.re - b.re, a.im - b.im}; }
inline Cplx cplx_mul(Cplx a, Cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cplx cplx_neg(Cplx a) { return {-a.re, -a.im}; }
inline Cplx cplx_conj(Cplx a) { return {a.re, -a.im}; }
inline Cplx cplx_times_pi(Cplx a) { return {a.re * 3.141592653589793, a.im * 3.141592653589793}; }
inline bool cplx_same(Cplx a, Cplx b) { return a.re == b.re && a.im == b.im; }

// Quotient; a zero divisor gives 0 when zero_result, else 1 for a zero
// dividend and DOMAIN ERROR otherwise. Divisors beyond √(MAX/2) take the
// polar form.
Cplx cplx_div_flag(Cplx a, Cplx b, bool zero_result, KernelStatus& s);
inline Cplx cplx_div(Cplx a, Cplx b, KernelStatus& s) { return cplx_div_flag(a, b, false, s); }
Cplx cplx_recip_flag(Cplx a, bool zero_result, KernelStatus& s);
double cplx_magnitude(Cplx a, KernelStatus& s);
Cplx cplx_direction(Cplx a);
Cplx cplx_log(Cplx a, KernelStatus& s);
Cplx cplx_exp(Cplx a, KernelStatus& s);
Cplx cplx_pow(Cplx z, Cplx w, KernelStatus& s);
Cplx cplx_log_base(Cplx x, Cplx y, KernelStatus& s);
// Tolerant equality with tolerance t.
bool cplx_tolerant_eq(Cplx a, Cplx b, double t);
double tolerant_floor(double x, double t);
Cplx cplx_floor(Cplx a, double t);
inline Cplx cplx_ceil(Cplx a, double t) { return cplx_neg(cplx_floor(cplx_neg(a), t)); }
Cplx cplx_residue(Cplx a, Cplx b, double t, KernelStatus& s);
Cplx cplx_gcd(Cplx a, Cplx b, double t, KernelStatus& s);
Cplx cplx_lcm(Cplx a, Cplx b, double t, KernelStatus& s);
// e to the power πz, exact on the quarter turns.
Cplx cplx_exp_pi(Cplx a, KernelStatus& s);
// a to the power πb (e exactly as a takes the exact quarter turns).
Cplx cplx_power_pi_times(Cplx a, Cplx b, KernelStatus& s);
// x○z for the selector k (-12 to 12, checked by the caller).
Cplx cplx_circle(int k, Cplx z, KernelStatus& s);
// x! and k!b of complex numbers.
Cplx cplx_factorial(Cplx x, KernelStatus& s);
Cplx cplx_binomial(Cplx k, Cplx b, KernelStatus& s);
// True, with n the value, when x is an integer strictly within ±2147483647.5.
bool double_is_int32(double x, int32_t& n);

}  // namespace tv
