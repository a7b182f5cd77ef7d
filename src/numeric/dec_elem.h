// Decimal128 elementary functions beyond exp, ln, power and square root:
// the circular and hyperbolic functions and their inverses, the gamma
// function behind factorial and binomial, and the hyperbolic CORDIC
// kernels in 128-bit fixed point that serve them.
//
// Every function computes in the calling thread's decimal context and keeps
// no state between calls (the CORDIC registers are local to each call), so
// worker threads may run them at once. None raises an APL error. A domain
// failure (arcsine of 2, artanh of 1, arcosh below 1, a sine of an
// infinity) returns the error marker, a signalling NaN, with errno ERANGE
// where the argument is outside the domain; overflow and invalid operation
// inside go to the decimal status.
#pragma once
#include "ws/decimal.h"

namespace tv {

// The three registers of the hyperbolic CORDIC.
struct FixRegisters {
  Fix128 z = 0, x = 0, y = 0;
};

// e^z for |z| ≤ 1.6674.
Fix128 fix_exp_cordic(Fix128 z);
// Vectoring: z += atanh(y/x) for x > 0, |y/x| ≤ 0.9312; x holds the last x.
void fix_atanh_cordic(FixRegisters& r);
// Rotation: x = cosh z, y = sinh z for |z| ≤ 1.6674; z is kept.
void fix_coshsinh_cordic(FixRegisters& r);

Dec128 dec_error_marker();
bool dec_is_error_marker(Dec128 d);

Dec128 dec_sin(Dec128 x);
Dec128 dec_cos(Dec128 x);
Dec128 dec_tan(Dec128 x);
Dec128 dec_arcsin(Dec128 x);
Dec128 dec_arccos(Dec128 x);
Dec128 dec_arctan(Dec128 x);
Dec128 dec_sinh(Dec128 x);
Dec128 dec_cosh(Dec128 x);
Dec128 dec_tanh(Dec128 x);
Dec128 dec_arsinh(Dec128 x);
Dec128 dec_arcosh(Dec128 x);
Dec128 dec_artanh(Dec128 x);
// ln(1 + u) for small |u| (below 0.021).
Dec128 dec_log1p_series(Dec128 u);

// Factorial and binomial of decimals. Each returns the value, or sets *line
// to the line of the DOMAIN ERROR that the kernel reports.
Dec128 dec_factorial(Dec128 x, int* line);
Dec128 dec_binomial(Dec128 k, Dec128 b, int* line);

}  // namespace tv
