// The decimal128 kernels of the scalar functions (⎕FR 1287): typed loops
// over 16-byte elements. Each kernel starts with a clear decimal status and
// hands the faults it raised to its descriptor's check in the status's
// flags, named as the processor's floating flags.
#include <cstring>

#include "base/error.h"
#include <cerrno>

#include "numeric/dec_elem.h"
#include "ws/decimal.h"
#include "scalar/kernels_impl.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"

namespace tv {

using namespace sk;

namespace {

using Dc = Dec128;

// Built on the first call, as the values are converted from text at run time. The accessors below
// pick by position, so the order of the list must match them.
const Dc& dconst(int k) {
  static const Dc c[] = {dec_from_int32(1), dec_from_string("1E-14"), dec_from_string("0.5"),
                         dec_from_string("3.141592653589793238462643383279503")};
  return c[k];
}
const Dc& ONE() { return dconst(0); }
const Dc& ZERO_BOUND() { return dconst(1); }
const Dc& HALF() { return dconst(2); }
const Dc& PI() { return dconst(3); }

// Copied as bytes, so the field in env need not have the type or alignment of a Dec128.
Dc dct_of(const ScalarArgs& a) {
  Dc d;
  std::memcpy(&d, a.env->dct, 16);
  return d;
}

// Must run after the loop. In dy_checked and mo the loop is the argument, so it has finished
// before the flags are collected.
KernelStatus with_status(KernelStatus s) {
  s.fp = static_cast<uint8_t>(s.fp | dec_status_take());
  return s;
}

// For operations without a status of their own: a fault shows only in the decimal flags gathered
// after the loop.
template <class F>
KernelStatus dy(const ScalarArgs& a, F f) {
  dec_status_clear();
  ew<Dc, Dc, Dc>(a, f);
  return with_status({});
}
template <class F>
KernelStatus dy_checked(const ScalarArgs& a, F f) {
  dec_status_clear();
  return with_status(ew_checked<Dc, Dc, Dc>(a, f));
}
template <class Z = Dc, class F>
KernelStatus mo(const ScalarArgs& a, F f) {
  dec_status_clear();
  return with_status(mono_checked<Dc, Z>(a, f));
}

// Gives up the real result and asks for the wider kernel. The flags of the abandoned attempt are
// cleared, and the zero returned is only a filler.
Dc need_complex(KernelStatus& s) {
  dec_status_clear();
  s = kernel_wider();
  return dec_zero();
}

Dc log_needs_complex(KernelStatus& s) {
  if (!complex_as_v12()) return need_complex(s);
  s = kernel_error(EN_DOMAIN, 0, "darith", 79);
  return dec_zero();
}

// The zero-divisor rule for a quotient that is not finite: "Divide by
// zero" only for a divisor that is 0, else an overflow.
Dc zero_divisor(Dc x, Dc y, int32_t div, bool reciprocal, KernelStatus& s) {
  // A divisor above 1E-14 in magnitude is not treated as zero, so the quotient overflowed: 1E6140
  // divided by 1E-10 exceeds the decimal128 range.
  if (dec_gt(dec_abs(y), ZERO_BOUND())) {
    s = kernel_error(EN_DOMAIN, 0, "arith_su", 2334);
    return dec_zero();
  }
  // The rules below now decide the result, so the division's own flags must not be reported beside
  // a substituted 0 or 1.
  dec_status_clear();
  if (div) return dec_zero();
  // With div 0, zero divided by zero is 1, and a dividend up to 1E-14 counts as zero. A reciprocal
  // has the dividend 1 and goes on to the error.
  if (!reciprocal && !dec_gt(dec_abs(x), ZERO_BOUND())) return ONE();
  s = kernel_error(EN_DOMAIN, dec_is_zero(y) ? 1 : 0, "arith_su", 2336);
  return dec_zero();
}

// Tolerant floor with ⎕DCT.
Dc tfloor(Dc x, Dc ct) {
  const Dc r = dec_to_integral(x);
  // When rounding takes 2.7 up to 3, the step down gives 2. If x lies within ct of 3, the 3
  // stands.
  if (dec_lt(x, r) && !dec_tolerant_eq(x, r, ct)) return dec_sub(r, ONE());
  return r;
}
// The ceiling is the negated floor of the negation: 2.3 goes through -2.3 and -3 to 3.
Dc tceil(Dc x, Dc ct) { return dec_neg(tfloor(dec_neg(x), ct)); }

}  // namespace

KernelStatus k_add_dec(const ScalarArgs& a) { return dy(a, dec_add); }
KernelStatus k_sub_dec(const ScalarArgs& a) { return dy(a, dec_sub); }
KernelStatus k_mul_dec(const ScalarArgs& a) { return dy(a, dec_mul); }
// Does not consult the div setting; a zero divisor shows only in the flags. k_div_dec_careful
// inspects each quotient and applies the setting.
KernelStatus k_div_dec(const ScalarArgs& a) { return dy(a, dec_div); }
KernelStatus k_div_dec_careful(const ScalarArgs& a) {
  const int32_t div = a.env->div;
  return dy_checked(a, [div](Dc x, Dc y, KernelStatus& s) {
    const Dc q = dec_div(x, y);
    if (dec_is_finite(q)) return q;
    return zero_divisor(x, y, div, false, s);
  });
}
KernelStatus k_max_dec(const ScalarArgs& a) { return dy(a, [](Dc x, Dc y) { return dec_lt(x, y) ? y : x; }); }
KernelStatus k_min_dec(const ScalarArgs& a) { return dy(a, [](Dc x, Dc y) { return dec_lt(y, x) ? y : x; }); }

KernelStatus k_le_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  // The tolerant test is needed only when the exact one fails: an x just above y still counts as
  // less or equal when within ct.
  ewb<Dc>(a, [ct](Dc x, Dc y) { return dec_le(x, y) || dec_tolerant_eq(x, y, ct); });
  return {};
}
KernelStatus k_ge_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  ewb<Dc>(a, [ct](Dc x, Dc y) { return dec_ge(x, y) || dec_tolerant_eq(x, y, ct); });
  return {};
}
KernelStatus k_eq_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  ewb<Dc>(a, [ct](Dc x, Dc y) { return dec_tolerant_eq(x, y, ct); });
  return {};
}

// Computes b - m × floor(b ÷ m) after the special cases. For m = 3 and b = -7 the quotient is
// about -2.33, its floor -3, and the result -7 + 9 = 2, which has the sign of m.
Dec128 dec_residue(Dec128 m, Dec128 b, Dec128 ct, KernelStatus& s) {
  if (dec_is_zero(m)) return b;
  if (dec_is_zero(b)) return dec_zero();
  const Dc q = dec_div(b, m);
  // Neither argument is zero here, so the quotient underflowed and b is tiny beside m. It is its
  // own residue when the signs agree, else the result is 0.
  if (dec_is_zero(q)) return dec_sign_bit(m) == dec_sign_bit(b) ? b : dec_zero();
  if (!dec_is_finite(q)) {
    // A quotient out of range gives 0, and the overflow it raised is not reported.
    dec_status_clear();
    return dec_zero();
  }
  // A quotient within ct of an integer counts as exact division, so rounding noise does not appear
  // as a small residue.
  if (dec_tolerant_eq(q, dec_to_integral(q), ct)) return dec_zero();
  const Dc r = dec_sub(b, dec_mul(m, dec_floor(q)));
  if (!dec_is_finite(r)) s = kernel_error(EN_DOMAIN, 0, "arith_su", 1335);
  return dec_is_zero(r) ? dec_zero() : r;
}

KernelStatus k_residue_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  return dy_checked(a, [ct](Dc m, Dc b, KernelStatus& s) { return dec_residue(m, b, ct, s); });
}

namespace {

// x*y: integral exponents up to 2³⁰ by squaring; others by the library's power.
Dc real_power(Dc x, Dc y, KernelStatus& s) {
  int32_t n;
  if (dec_to_int32_exact(&n, y) && n >= -1073741824 && n <= 1073741824) {
    // Comes before the look at x, so 0 to the power 0 is 1.
    if (n == 0) return ONE();
    Dc p = x;
    if (n < 0) {
      if (dec_is_zero(x)) {
        s = kernel_error(EN_DOMAIN, 0, "darith", 478);
        return dec_zero();
      }
      // The reciprocal is raised, not the result inverted: 2 to the power -3 starts from 0.5 and
      // gives 0.5 × 0.25 = 0.125.
      p = dec_div(ONE(), x);
    }
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    Dc r = ONE();
    // Walks the exponent's bits from the lowest. For 5 (binary 101), r takes x, p becomes x² and
    // then x⁴, and r ends as x⁵. Leaving before the next squaring avoids an overflow flag from a
    // power that is not used.
    for (;;) {
      if (m & 1) r = dec_mul(r, p);
      m >>= 1;
      if (!m) break;
      p = dec_mul(p, p);
    }
    if (!dec_is_finite(r)) s = kernel_error(EN_DOMAIN, 0, "darith", 492);
    return r;
  }
  if (dec_sign_bit(x) && !dec_is_zero(x)) {
    if (!complex_as_v12()) return need_complex(s);
    // The older rules: the real root by the fraction the exponent is.
    const Dc r = dec_power(dec_neg(x), y);
    // With 1 in place of the base this call supplies only the sign, or a fault in s; the magnitude
    // is already in r.
    const double sign = power_neg_base_v12(1, dec_to_double(y), s);
    return sign < 0 ? dec_neg(r) : r;
  }
  if (dec_eq(y, HALF())) return dec_sqrt(x);
  if (dec_is_zero(x)) {
    // Zero to a negative power is a fault; to a positive one it is 0.
    if (dec_is_negative(y)) s = kernel_error(EN_DOMAIN, 0, "darith", 348);
    return dec_zero();
  }
  const Dc r = dec_power(x, y);
  if (!dec_is_finite(r)) s = kernel_error(EN_DOMAIN, 0, "darith", dec_sign_bit(y) ? 348 : 355);
  return r;
}

// The selector of ○: an integer to within 1E-14 (absolute), in −12..12.
int circle_index(Dc x, KernelStatus& s) {
  static const Dc tol = dec_from_string("1E-14");
  const Dc r = dec_to_integral(x);
  // The tolerance does not grow with x, so 12.0000000000001 is refused here.
  if (!dec_eq(r, x) && !(dec_le(dec_sub(x, tol), r) && dec_le(r, dec_add(x, tol)))) {
    s = kernel_error(EN_DOMAIN, 0, "power", 724);
    return 0;
  }
  int32_t k;
  if (!dec_to_int32_exact(&k, r)) {
    s = kernel_error(EN_DOMAIN, 0, "power", 730);
    return 0;
  }
  if (k < -12 || k > 12) {
    s = kernel_error(EN_DOMAIN, 0, "power", 741);
    return 0;
  }
  return k;
}

Dc circle(int k, Dc y, KernelStatus& s) {
  static const Dc big = dec_from_string("1E+10");
  // The decimal functions may report a domain failure through errno, which is read after the
  // switch, so an old value must not survive.
  errno = 0;
  Dc r;
  switch (k) {
    // The product form keeps digits near 1 and -1 that 1 - y² would lose. Beyond them the radicand
    // is negative, and the check after the switch turns to the complex kernel.
    case 0: r = dec_sqrt(dec_mul(dec_add(ONE(), y), dec_sub(ONE(), y))); break;
    case 1: r = dec_sin(y); break;
    case 2: r = dec_cos(y); break;
    case 3: r = dec_tan(y); break;
    // From 1E+10 on, |y| is used for the root, so a huge y is not squared into an overflow.
    case 4: r = dec_ge(dec_abs(y), big) ? dec_abs(y) : dec_sqrt(dec_add(dec_mul(y, y), ONE())); break;
    case 5: r = dec_sinh(y); break;
    case 6: r = dec_cosh(y); break;
    case 7: r = dec_tanh(y); break;
    case 9: case -9: case -10: r = y; break;
    case 10: r = dec_abs(y); break;
    case 11: r = dec_zero(); break;
    case 12: r = dec_is_negative(y) ? PI() : dec_zero(); break;
    case -1: r = dec_arcsin(y); break;
    case -2: r = dec_arccos(y); break;
    case -3: r = dec_arctan(y); break;
    case -4:
      if (dec_lt(dec_abs(y), ONE())) return need_complex(s);
      if (dec_ge(dec_abs(y), big)) {
        r = complex_as_v12() ? dec_abs(y) : y;
      } else {
        r = dec_sqrt(dec_sub(dec_mul(y, y), ONE()));
        // Outside the complex_as_v12 rules the root takes the sign of y: -2 gives -√3, where those
        // rules give √3.
        if (!complex_as_v12() && dec_sign_bit(y)) r = dec_neg(r);
      }
      break;
    case -5: r = dec_arsinh(y); break;
    case -6: r = dec_arcosh(y); break;
    case -7: r = dec_artanh(y); break;
    default: return need_complex(s);  // 8, ¯8, ¯11, ¯12 of a real are never real
  }
  // A domain failure (or a NaN from a negative radicand) wants the complex row.
  if (errno || dec_is_error_marker(r) || (dec_is_finite(y) && !dec_eq(r, r))) return need_complex(s);
  return r;
}

// The continued-fraction convergent p/q nearest x within ⎕DCT.
bool rational_approx(Dc x, Dc ct, Dc& p, Dc& q) {
  Dc p2 = dec_zero(), q2 = ONE(), p1 = ONE(), q1 = dec_zero(), y = x;
  p = dec_zero();
  q = ONE();
  for (int i = 0; i < 106; ++i) {
    const Dc g = dec_floor(y);
    p = dec_add(dec_mul(g, p1), p2);
    q = dec_add(dec_mul(g, q1), q2);
    // Stopping at a whole y also keeps the next line from dividing by zero.
    if (dec_tolerant_eq(x, dec_div(p, q), ct) || dec_eq(y, g)) break;
    y = dec_div(ONE(), dec_sub(y, g));
    p2 = p1, q2 = q1, p1 = p, q1 = q;
  }
  return dec_status_take() == 0;
}

Dc euclid(Dc c, Dc d) {
  c = dec_abs(c);
  d = dec_abs(d);
  for (int i = 0; i < 10000 && !dec_is_zero(d); ++i) {
    const Dc r = dec_remainder(c, d);
    c = d;
    d = r;
  }
  // On a raised flag or an unfinished loop the answer is 1, which as a divisor changes nothing.
  if (dec_status_take() || !dec_is_zero(d)) return ONE();
  return c;
}

// Works on fractions: the gcd of the numerators over the lcm of the denominators. For 0.75 and
// 0.5, that is 3/4 and 1/2, it is 1 over 8 ÷ 2 = 4, so 0.25. A zero argument gives the magnitude
// of the other.
Dc gcd(Dc a, Dc b, Dc ct, KernelStatus& s) {
  if (dec_is_zero(a)) return dec_abs(b);
  if (dec_is_zero(b)) return dec_abs(a);
  Dc p1, q1, p2, q2;
  if (!rational_approx(a, ct, p1, q1) || !rational_approx(b, ct, p2, q2)) {
    s = kernel_error(EN_DOMAIN, 0, "arith_su", 994);
    return dec_zero();
  }
  const Dc qg = euclid(q1, q2);
  return dec_div(euclid(p1, p2), dec_div(dec_mul(q1, q2), qg));
}

}  // namespace

KernelStatus k_power_dec(const ScalarArgs& a) { return dy_checked(a, real_power); }
KernelStatus k_power_pi_dec(const ScalarArgs& a) {
  return dy_checked(a, [](Dc x, Dc y, KernelStatus& s) { return real_power(x, dec_mul(PI(), y), s); });
}
KernelStatus k_exp_pi_dec(const ScalarArgs& a) {
  return mo(a, [](Dc x, KernelStatus&) { return dec_exp(dec_mul(PI(), x)); });
}
KernelStatus k_circle_dec(const ScalarArgs& a) {
  return dy_checked(a, [](Dc k, Dc y, KernelStatus& s) -> Dc {
    const int i = circle_index(k, s);
    if (s.fault != KernelFault::none) return dec_zero();
    const Dc r = circle(i, y, s);
    // Only the fault should be reported, not flags raised on the way to it.
    if (s.fault != KernelFault::none) dec_status_clear();
    return r;
  });
}
KernelStatus k_factorial_dec(const ScalarArgs& a) {
  return mo(a, [](Dc x, KernelStatus& s) {
    int line;
    const Dc r = dec_factorial(x, &line);
    // A nonzero line marks failure and is passed on as the line of the error.
    if (line) s = kernel_error(EN_DOMAIN, 0, "factor", line);
    return r;
  });
}
KernelStatus k_binomial_dec(const ScalarArgs& a) {
  return dy_checked(a, [](Dc k, Dc b, KernelStatus& s) {
    int line;
    const Dc r = dec_binomial(k, b, &line);
    if (line) s = kernel_error(EN_DOMAIN, 0, "factor", line);
    return r;
  });
}
KernelStatus k_gcd_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  return dy_checked(a, [ct](Dc x, Dc y, KernelStatus& s) { return gcd(x, y, ct, s); });
}
KernelStatus k_lcm_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  return dy_checked(a, [ct](Dc x, Dc y, KernelStatus& s) {
    const Dc e = gcd(x, y, ct, s);
    // The gcd is 0 when both arguments are 0; the lcm is then 0, without dividing by it.
    if (s.fault != KernelFault::none || dec_is_zero(e)) return dec_zero();
    // Dividing first keeps the intermediate value small: for 6 and 4 the gcd is 2, and 6 × 2 = 12.
    const Dc r = dec_mul(x, dec_div(y, e));
    return dec_is_zero(r) ? dec_zero() : r;
  });
}

KernelStatus k_log_dec(const ScalarArgs& a) {
  return dy_checked(a, [](Dc x, Dc y, KernelStatus& s) -> Dc {
    // The order of the tests matters: equal arguments give 1 even when both are 1 or 0, and y = 1
    // gives 0 for other bases, before base 1 is refused.
    if (dec_eq(x, y)) return ONE();
    if (dec_eq(y, ONE())) return dec_zero();
    if (dec_eq(x, ONE())) {
      s = kernel_error(EN_DOMAIN, 0, "darith", 950);
      return dec_zero();
    }
    if (dec_is_positive(x) && dec_is_positive(y)) return dec_div(dec_ln(y), dec_ln(x));
    return log_needs_complex(s);
  });
}

KernelStatus k_neg_dec(const ScalarArgs& a) { return mo(a, [](Dc x, KernelStatus&) { return dec_neg(x); }); }
KernelStatus k_abs_dec(const ScalarArgs& a) { return mo(a, [](Dc x, KernelStatus&) { return dec_abs(x); }); }
KernelStatus k_signum_dec(const ScalarArgs& a) {
  return mo<int8_t>(a, [](Dc x, KernelStatus&) -> int8_t { return dec_is_zero(x) ? 0 : dec_sign_bit(x) ? -1 : 1; });
}
KernelStatus k_recip_dec(const ScalarArgs& a) {
  const int32_t div = a.env->div;
  return mo(a, [div](Dc y, KernelStatus& s) {
    const Dc q = dec_div(ONE(), y);
    if (dec_is_finite(q)) return q;
    // The reciprocal of 0 is thus 0 when div is nonzero, and otherwise a fault.
    return zero_divisor(ONE(), y, div, true, s);
  });
}
KernelStatus k_floor_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  // With zero tolerance the exact floor is enough, and the nearness test is skipped.
  return mo(a, [ct](Dc x, KernelStatus&) { return dec_is_zero(ct) ? dec_floor(x) : tfloor(x, ct); });
}
KernelStatus k_ceil_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  return mo(a, [ct](Dc x, KernelStatus&) { return dec_is_zero(ct) ? dec_ceil(x) : tceil(x, ct); });
}
KernelStatus k_round_dec(const ScalarArgs& a) {
  const Dc ct = dct_of(a);
  return mo(a, [ct](Dc x, KernelStatus&) {
    // Halves go up: 2.5 becomes 3 and -2.5 becomes -2.
    const Dc y = dec_add(x, HALF());
    return dec_is_zero(ct) ? dec_floor(y) : tfloor(y, ct);
  });
}
KernelStatus k_exp_dec(const ScalarArgs& a) { return mo(a, [](Dc x, KernelStatus&) { return dec_exp(x); }); }
KernelStatus k_ln_dec(const ScalarArgs& a) {
  return mo(a, [](Dc x, KernelStatus& s) -> Dc {
    if (!dec_is_positive(x)) {
      // Zero is a fault under both rules, while a negative x may still go to the complex kernel.
      if (dec_is_zero(x)) {
        s = kernel_error(EN_DOMAIN, 0, "z", 206);
        return dec_zero();
      }
      return log_needs_complex(s);
    }
    return dec_ln(x);
  });
}
KernelStatus k_pi_dec(const ScalarArgs& a) { return mo(a, [](Dc x, KernelStatus&) { return dec_mul(PI(), x); }); }

}  // namespace tv
