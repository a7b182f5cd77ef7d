// Between the scalar tables, the drivers and the pre-checks.
#pragma once
#include <cstdint>

#include "ws/decimal.h"
#include "scalar/scalar.h"

namespace tv {

bool scalar_tables_fill();

int precheck_plus_minus(uint32_t fn);
int precheck_times(uint32_t fn);
int precheck_max_min(uint32_t fn);
int precheck_power(uint32_t fn);
int precheck_or(uint32_t fn);
int precheck_and(uint32_t fn);
int precheck_compare(uint32_t fn);
int precheck_equal(uint32_t fn);
int precheck_roll(uint32_t fn);
int precheck_residue(uint32_t fn);
int precheck_conjugate(uint32_t fn);
int precheck_boolean_identity(uint32_t fn);
int precheck_integer_identity(uint32_t fn);
int precheck_not(uint32_t fn);
int kinds_differ(uint32_t fn, uint32_t ltype, uint32_t rtype);
// Real and integer kernels of the elementary functions (elementary.cpp).
KernelStatus k_power_int_f64(const ScalarArgs& a);
KernelStatus k_power_f64(const ScalarArgs& a);
KernelStatus k_log_f64(const ScalarArgs& a);
KernelStatus k_circle_f64(const ScalarArgs& a);
KernelStatus k_binomial_f64(const ScalarArgs& a);
KernelStatus k_exp_f64(const ScalarArgs& a);
KernelStatus k_ln_f64(const ScalarArgs& a);
KernelStatus k_factorial_f64(const ScalarArgs& a);
// Their element operations, for the complex kernels of real values.
// Under that flag, a negative base to a real power: the exponent as a
// fraction n÷d with d at most 256; an odd d gives the real root, negated
// for an odd numerator; an even d is DOMAIN ERROR. The magnitude's power
// r is given.
double power_neg_base_v12(double r, double y, KernelStatus& s);
double factorial_f64(double x, KernelStatus& s);
double binomial_f64(double k, double b, KernelStatus& s);
// Decimal kernels (dec_kernels.cpp).
KernelStatus k_add_dec(const ScalarArgs& a);
KernelStatus k_sub_dec(const ScalarArgs& a);
KernelStatus k_mul_dec(const ScalarArgs& a);
KernelStatus k_div_dec(const ScalarArgs& a);
KernelStatus k_div_dec_careful(const ScalarArgs& a);
KernelStatus k_max_dec(const ScalarArgs& a);
KernelStatus k_min_dec(const ScalarArgs& a);
KernelStatus k_le_dec(const ScalarArgs& a);
KernelStatus k_ge_dec(const ScalarArgs& a);
KernelStatus k_eq_dec(const ScalarArgs& a);
KernelStatus k_residue_dec(const ScalarArgs& a);
KernelStatus k_power_dec(const ScalarArgs& a);
KernelStatus k_log_dec(const ScalarArgs& a);
KernelStatus k_neg_dec(const ScalarArgs& a);
KernelStatus k_abs_dec(const ScalarArgs& a);
KernelStatus k_signum_dec(const ScalarArgs& a);
KernelStatus k_recip_dec(const ScalarArgs& a);
KernelStatus k_floor_dec(const ScalarArgs& a);
KernelStatus k_ceil_dec(const ScalarArgs& a);
KernelStatus k_round_dec(const ScalarArgs& a);
KernelStatus k_exp_dec(const ScalarArgs& a);
KernelStatus k_ln_dec(const ScalarArgs& a);
KernelStatus k_pi_dec(const ScalarArgs& a);
KernelStatus k_circle_dec(const ScalarArgs& a);
KernelStatus k_power_pi_dec(const ScalarArgs& a);
KernelStatus k_exp_pi_dec(const ScalarArgs& a);
KernelStatus k_factorial_dec(const ScalarArgs& a);
KernelStatus k_binomial_dec(const ScalarArgs& a);
KernelStatus k_gcd_dec(const ScalarArgs& a);
KernelStatus k_lcm_dec(const ScalarArgs& a);
// Complex kernels (cplx_kernels.cpp).
KernelStatus k_add_cx(const ScalarArgs& a);
KernelStatus k_sub_cx(const ScalarArgs& a);
KernelStatus k_mul_cx(const ScalarArgs& a);
KernelStatus k_div_cx(const ScalarArgs& a);
KernelStatus k_power_cx(const ScalarArgs& a);
KernelStatus k_log_cx(const ScalarArgs& a);
KernelStatus k_residue_cx(const ScalarArgs& a);
KernelStatus k_binomial_cx(const ScalarArgs& a);
KernelStatus k_circle_cx(const ScalarArgs& a);
KernelStatus k_power_pi_cx(const ScalarArgs& a);
KernelStatus k_gcd_cx(const ScalarArgs& a);
KernelStatus k_lcm_cx(const ScalarArgs& a);
KernelStatus k_eq_cx(const ScalarArgs& a);
KernelStatus k_conj_cx(const ScalarArgs& a);
KernelStatus k_neg_cx(const ScalarArgs& a);
KernelStatus k_signum_cx(const ScalarArgs& a);
KernelStatus k_recip_cx(const ScalarArgs& a);
KernelStatus k_ceil_cx(const ScalarArgs& a);
KernelStatus k_floor_cx(const ScalarArgs& a);
KernelStatus k_round_cx(const ScalarArgs& a);
KernelStatus k_exp_cx(const ScalarArgs& a);
KernelStatus k_ln_cx(const ScalarArgs& a);
KernelStatus k_mag_cx(const ScalarArgs& a);
KernelStatus k_factorial_cx(const ScalarArgs& a);
KernelStatus k_pi_cx(const ScalarArgs& a);
KernelStatus k_exp_pi_cx(const ScalarArgs& a);
// The continued-fraction convergent p/q of x within the tolerance ct
// (DOMAIN ERROR in the status when the floating flags rose on the way).
struct Rational {
  double p, q;
};
Rational rational_approx(double x, double ct, KernelStatus& s);
// Tolerant residue a|b of doubles with tolerance ct.
double float_residue(double a, double b, double ct, KernelStatus& s);
// m|b of decimals under the tolerance ct (zero for exact).
Dec128 dec_residue(Dec128 m, Dec128 b, Dec128 ct, KernelStatus& s);
KernelStatus k_residue_f64(const ScalarArgs& a);
KernelStatus k_gcd_i32(const ScalarArgs& a);
KernelStatus k_lcm_i32(const ScalarArgs& a);
KernelStatus k_lcm_i32_f64(const ScalarArgs& a);
KernelStatus k_gcd_f64(const ScalarArgs& a);
KernelStatus k_lcm_f64(const ScalarArgs& a);
// Roll (random.cpp): integers of their own width, anything else as int64
// to float64.
template <class T>
KernelStatus k_roll_int(const ScalarArgs& a);
KernelStatus k_roll_float(const ScalarArgs& a);
KernelStatus k_roll_dec(const ScalarArgs& a);
// The operators apply these functions item by item.
int op_precheck_none(uint32_t fn, uint32_t ltype, uint32_t rtype);

}  // namespace tv
