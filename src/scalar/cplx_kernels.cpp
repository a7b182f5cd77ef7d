// The complex kernels of the scalar functions: one typed loop each over
// contiguous 16-byte elements, the element operations of numeric/complex.
#include <cmath>

#include "base/error.h"
#include "numeric/complex.h"
#include "scalar/kernels_impl.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"

namespace tv {

using namespace sk;

namespace {

using C = Cplx;

// Runs f(x, y, status) over the elements; f reports a fault through the status, which becomes the
// kernel's result.
template <class F>
KernelStatus dy(const ScalarArgs& a, F f) {
  return ew_checked<C, C, C>(a, f);
}
// Z is the element type of the result: complex unless named, as k_mag_cx does with double.
template <class Z = C, class F>
KernelStatus mo(const ScalarArgs& a, F f) {
  return mono_checked<C, Z>(a, f);
}

// The selector of x○z: a real part that is an integer to the fixed
// tolerance, an imaginary part that is negligible beside it.
int circle_selector(C x, KernelStatus& s) {
  constexpr double tol = 1e-14;
  const double m = std::fabs(x.im);
  // The negated form also refuses a NaN, for which both comparisons are false. An imaginary part
  // of 1e-13 passes beside a real part of 100 (bound 1e-12) but not beside 1 (bound 1e-14).
  if (!(m <= tol || m <= tol * std::fabs(x.re))) {
    s = kernel_error(EN_DOMAIN, 0, "z", 366);
    return 0;
  }
  const double n = std::nearbyint(x.re), d = std::fabs(x.re - n);
  // The bound grows with the value: 12.0000000000001 is about 1e-13 from 12, within 1.2e-13, and
  // gives 12, while 1.0000000000001 is refused. An infinity makes d a NaN and is refused too.
  if (!(d <= tol || d <= tol * std::fabs(x.re))) {
    s = kernel_error(EN_DOMAIN, 0, "z", 367);
    return 0;
  }
  // Tested before the cast, since converting a double beyond the range of int is undefined.
  if (n < -12 || n > 12) {
    s = kernel_error(EN_DOMAIN, 0, "z", 368);
    return 0;
  }
  return static_cast<int>(n);
}

}  // namespace

// Addition, subtraction and multiplication use the loop without a status: their element functions
// report no fault, so the kernel returns a clear status.
KernelStatus k_add_cx(const ScalarArgs& a) {
  ew<C, C, C>(a, [](C x, C y) { return cplx_add(x, y); });
  return {};
}
KernelStatus k_sub_cx(const ScalarArgs& a) {
  ew<C, C, C>(a, [](C x, C y) { return cplx_sub(x, y); });
  return {};
}
KernelStatus k_mul_cx(const ScalarArgs& a) {
  ew<C, C, C>(a, [](C x, C y) { return cplx_mul(x, y); });
  return {};
}
KernelStatus k_div_cx(const ScalarArgs& a) {
  // The setting is read once, before the loop; a nonzero value of any kind counts as set.
  const bool zero = a.env->div != 0;
  return dy(a, [zero](C x, C y, KernelStatus& s) { return cplx_div_flag(x, y, zero, s); });
}
KernelStatus k_power_cx(const ScalarArgs& a) { return dy(a, cplx_pow); }
KernelStatus k_log_cx(const ScalarArgs& a) { return dy(a, cplx_log_base); }
KernelStatus k_residue_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return dy(a, [ct](C m, C b, KernelStatus& s) { return cplx_residue(m, b, ct, s); });
}
KernelStatus k_binomial_cx(const ScalarArgs& a) {
  return dy(a, [](C k, C b, KernelStatus& s) -> C {
    // Two real arguments take the real function, and the result gets a zero imaginary part.
    if (k.im == 0 && b.im == 0) return {binomial_f64(k.re, b.re, s), 0};
    return cplx_binomial(k, b, s);
  });
}
KernelStatus k_circle_cx(const ScalarArgs& a) {
  return dy(a, [](C x, C z, KernelStatus& s) -> C {
    const int k = circle_selector(x, s);
    // A refused selector comes back as 0, which is also a valid selector, so only the fault tells
    // them apart.
    if (s.fault != KernelFault::none) return {0, 0};
    return cplx_circle(k, z, s);
  });
}
KernelStatus k_power_pi_cx(const ScalarArgs& a) { return dy(a, cplx_power_pi_times); }
KernelStatus k_gcd_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return dy(a, [ct](C x, C y, KernelStatus& s) { return cplx_gcd(x, y, ct, s); });
}
KernelStatus k_lcm_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return dy(a, [ct](C x, C y, KernelStatus& s) { return cplx_lcm(x, y, ct, s); });
}
KernelStatus k_eq_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  // The comparison has no fault to report; ct is copied into the lambda ahead of the loop.
  ewb<C>(a, [ct](C x, C y) { return cplx_tolerant_eq(x, y, ct); });
  return {};
}

KernelStatus k_conj_cx(const ScalarArgs& a) { return mo(a, [](C z, KernelStatus&) { return cplx_conj(z); }); }
KernelStatus k_neg_cx(const ScalarArgs& a) { return mo(a, [](C z, KernelStatus&) { return cplx_neg(z); }); }
KernelStatus k_signum_cx(const ScalarArgs& a) { return mo(a, [](C z, KernelStatus&) { return cplx_direction(z); }); }
KernelStatus k_recip_cx(const ScalarArgs& a) {
  const bool zero = a.env->div != 0;
  return mo(a, [zero](C z, KernelStatus& s) { return cplx_recip_flag(z, zero, s); });
}
KernelStatus k_ceil_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return mo(a, [ct](C z, KernelStatus&) { return cplx_ceil(z, ct); });
}
KernelStatus k_floor_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return mo(a, [ct](C z, KernelStatus&) { return cplx_floor(z, ct); });
}
KernelStatus k_round_cx(const ScalarArgs& a) {
  const double ct = a.env->ct;
  // The half is added to the real part alone, so 2.5 becomes the floor of 3; the imaginary part
  // goes to cplx_floor unchanged.
  return mo(a, [ct](C z, KernelStatus&) { return cplx_floor({z.re + 0.5, z.im}, ct); });
}
KernelStatus k_exp_cx(const ScalarArgs& a) { return mo(a, cplx_exp); }
KernelStatus k_ln_cx(const ScalarArgs& a) { return mo(a, cplx_log); }
KernelStatus k_mag_cx(const ScalarArgs& a) { return mo<double>(a, cplx_magnitude); }
KernelStatus k_factorial_cx(const ScalarArgs& a) {
  return mo(a, [](C z, KernelStatus& s) -> C {
    // As in k_binomial_cx, a real argument takes the real function with its own fault reporting.
    if (z.im == 0) return {factorial_f64(z.re, s), 0};
    return cplx_factorial(z, s);
  });
}
KernelStatus k_pi_cx(const ScalarArgs& a) { return mo(a, [](C z, KernelStatus&) { return cplx_times_pi(z); }); }
KernelStatus k_exp_pi_cx(const ScalarArgs& a) { return mo(a, cplx_exp_pi); }

}  // namespace tv
