// Real (float64) and integer kernels of the elementary scalar functions:
// power, exponential, logarithms, circle functions, factorial, binomial,
// tolerant residue, and the greatest common divisor and least common multiple.
//
// A real argument that needs a complex result (a negative base to a
// non-integral power, the logarithm of a negative number, the arcsine of 2)
// ends the call with a status asking for the next descriptor, which
// computes in complex; the driver reruns the whole call with it.
// No kernel stores an infinity or a NaN: each either reports DOMAIN ERROR
// in its status or leaves the floating flags raised for its descriptor's
// check. Every element function takes the call's status and sets it when
// it gives up (its return value is then not used).
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>

#include "base/error.h"
#include "base/config.h"
#include "kernels/fpu.h"
#include "scalar/kernels_impl.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "ws/util.h"

namespace tv {

using namespace sk;

namespace {

constexpr double PI = 3.141592653589793;
constexpr double FACT_LIMIT = 170.62437695630268;  // x! reaches the largest double
constexpr int BINOMIAL_PRODUCT_LIMIT = 150;
constexpr double CACHE_FLOOR = 1e-307;

bool integral(double x) { return x == std::floor(x); }

double need_complex(KernelStatus& s) {
  fpu_clear();
  s = kernel_wider();
  return 0;
}
double domain(KernelStatus& s, const char* file, int line) {
  s = kernel_error(EN_DOMAIN, 0, file, line);
  return 0;
}
// A logarithm that needs a complex result: DOMAIN ERROR under the older rules.
double log_needs_complex(KernelStatus& s) {
  if (complex_as_v12()) return domain(s, "darith", 79);
  return need_complex(s);
}

}  // namespace

bool complex_as_v12() {
  static const bool flag = [] {
    const char* v = config_lookup("APL_COMPLEX_AS_V12");
    return v && std::strcmp(v, "1") == 0;
  }();
  return flag;
}

double power_neg_base_v12(double r, double y, KernelStatus& s) {
  double a = std::fabs(y);
  const double f = std::floor(a);
  if (a < 4.656612875245797e-10) return a == 0 ? 1 : domain(s, "darith", 109);
  const double frac = a - f;
  double n = 0, d = 1;
  if (std::fabs(frac) > 1e-14) {
    while (std::fabs(frac - n / d) > 1e-14) {
      if (n / d < frac) {
        n += 1;
      } else {
        d += 1;
        n -= 1;
        if (d > 256) return -r;
      }
    }
  }
  if (std::fmod(d, 2) == 0) return domain(s, "darith", 130);
  const double N = d * f + n;
  if (!(N < 4294967296.0) || N != std::floor(N)) return domain(s, "darith", 134);
  return std::fmod(N, 2) == 1 ? -r : r;
}

namespace {

// ---- power ---------------------------------------------------------------------

// Successive exponents of one base that differ by one (x*⍳n) cost one
// multiplication each. One cache serves one kernel call: results never
// depend on an earlier call, nor on how a call is split.
struct PowerCache {
  int32_t n = 1;
  double x = 0, r = 0;
};

double real_power(double x, double y, KernelStatus& s) {
  if (x < 0) {
    if (!complex_as_v12()) return need_complex(s);
    const double r = real_power(-x, y, s);
    if (s.fault != KernelFault::none) return 0;
    return power_neg_base_v12(r, y, s);
  }
  if (y == 0.5) return std::sqrt(x);
  double r = std::pow(x, y);
  // Underflow gives 0 (not a fault); overflow and 0 to a negative power have
  // no value.
  if (!std::isfinite(r)) return domain(s, "power", 158);
  return r;
}

double real_power_int(double x, double y, PowerCache& c, KernelStatus& s) {
  if (!(y > -2147483648.0 && y <= 2147483647.0)) return real_power(x, y, s);
  const int32_t n = static_cast<int32_t>(y);
  if (n == 0) return 1;
  double r;
  if (x == c.x && n == c.n) return c.r;
  if (x == c.x && n == c.n - 1) {
    r = c.r / x;
  } else if (x == c.x && n == c.n + 1) {
    r = x * c.r;
  } else {
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double p = x;
    r = 1;
    while (m) {
      if (m & 1) r *= p;
      m >>= 1;
      if (m) p *= p;
    }
    if (n < 0) {
      if (!fpu_test_clear()) {
        r = 1 / r;
      } else {
        // x^|n| overflowed: the reciprocal may still be representable.
        r = std::pow(x, y);
        if (fpu_test_clear() || !std::isfinite(r)) return domain(s, "power", 273);
      }
    }
  }
  if (fpu_test_clear() || !std::isfinite(r)) return domain(s, "power", 287);
  if (r > CACHE_FLOOR) c = PowerCache{n, x, r};
  return r;
}

double real_exp(double y, KernelStatus& s) {
  if (y == 1) return 2.718281828459045;
  double r = std::exp(y);
  if (!std::isfinite(r)) return domain(s, "power", 1020);
  return r;
}

// ⍟0 has no value in complex either: it is refused here at once.
double real_ln(double y, KernelStatus& s) {
  if (y < 0) return log_needs_complex(s);
  if (y == 0) return domain(s, "power", 925);
  return std::log(y);
}

double real_log_base(double x, double y, KernelStatus& s) {
  if (x == y) return 1;
  if (y == 1) return 0;
  if (x == 1) return domain(s, "power", 932);
  if (x < 0 || y < 0) return log_needs_complex(s);
  if (x == 0 || y == 0) return domain(s, "power", 935);
  double r = std::log(y) / std::log(x);
  return r == 0 ? 0.0 : r;  // never a negative zero
}

// ---- circle functions ------------------------------------------------------

double circle_neg4(double y, KernelStatus& s) {
  if (std::fabs(y) < 1) return need_complex(s);
  // The older rules never give a negative result.
  if (complex_as_v12()) return std::fabs(y) >= 1e10 ? std::fabs(y) : std::sqrt(y * y - 1);
  if (std::fabs(y) >= 1e10) return y;
  if (y == -1) return 0;
  return (y + 1) * std::sqrt((y - 1) / (y + 1));
}

double real_circle(double k, double y, KernelStatus& s) {
  const double kn = std::nearbyint(k);
  // The selector is an integer to the fixed conversion tolerance.
  if (!(std::fabs(k - kn) <= 1e-14 * std::fmax(1.0, std::fabs(k))))
    return domain(s, "power", 596);
  if (kn < -12 || kn > 12) return domain(s, "power", 597);
  double r;
  switch (static_cast<int>(kn)) {
    case 0: r = std::sqrt((1 - y) * (1 + y)); break;
    case 1: r = std::sin(y); break;
    case 2: r = std::cos(y); break;
    case 3: r = std::tan(y); break;
    case 4: r = std::fabs(y) >= 1e10 ? std::fabs(y) : std::sqrt(y * y + 1); break;
    case 5: r = std::sinh(y); break;
    case 6: r = std::cosh(y); break;
    case 7: r = std::tanh(y); break;
    case 9: case -9: case -10: r = y; break;
    case 10: r = std::fabs(y); break;
    case 11: r = 0; break;
    case 12: r = y < 0 ? PI : 0; break;
    case -1: r = std::asin(y); break;
    case -2: r = std::acos(y); break;
    case -3: r = std::atan(y); break;
    case -4:
      r = circle_neg4(y, s);
      if (s.fault != KernelFault::none) return 0;
      break;
    case -5: r = std::asinh(y); break;
    case -6: r = std::acosh(y); break;
    case -7: r = std::fabs(1 - std::fabs(y)) <= 1e-14 ? NAN : std::atanh(y); break;
    default: return need_complex(s);  // 8, ¯8, ¯11, ¯12 of a real are never real
  }
  if (!std::isfinite(r)) return need_complex(s);
  return r;
}

// ---- factorial and binomial ------------------------------------------------

double fact_integral(double x) {
  double r = 1;
  for (double f = 2; f <= x; f += 1) r *= f;
  return r;
}

double real_factorial(double x, KernelStatus& s) {
  if (std::fabs(x) >= FACT_LIMIT) return domain(s, "factor", 349);
  if (integral(x)) {
    if (x < 0) return domain(s, "factor", 351);
    return fact_integral(x);
  }
  double r = std::tgamma(x + 1);
  if (!std::isfinite(r)) return domain(s, "factor", 365);
  return r;
}

// k!b for a non-negative integral k: the falling product.
double binomial_product(int k, double b) {
  double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (b - k + i) / i;
  return r;
}

double binomial_general(double k, double b, double j) {
  if (integral(k) && k >= 0 && k < BINOMIAL_PRODUCT_LIMIT) return binomial_product(static_cast<int>(k), b);
  if (integral(j) && j >= 0 && j < BINOMIAL_PRODUCT_LIMIT) return binomial_product(static_cast<int>(j), b);
  double m = std::fmax(std::fabs(b), std::fmax(std::fabs(k), std::fabs(j)));
  if (m + 1 < FACT_LIMIT) return std::tgamma(b + 1) / (std::tgamma(k + 1) * std::tgamma(j + 1));
  int sb, sk, sj;
  double l = lgamma_r(b + 1, &sb) - lgamma_r(k + 1, &sk) - lgamma_r(j + 1, &sj);
  double r = std::exp(l);
  return sb * sk * sj < 0 ? -r : r;
}

double real_binomial(double k, double b, KernelStatus& s) {
  double j = b - k;
  // k!b = j!b: make the integral one (of two, the smaller) k.
  if (integral(j) && (j < k || !integral(k))) std::swap(k, j);
  const bool K = integral(k) && k < 0, B = integral(b) && b < 0, J = integral(j) && j < 0;
  bool negate = false;
  double r;
  if (!K && B && !J) return domain(s, "factor", 464);
  if (K && !B) {
    r = 0;
  } else if (K && B && J) {
    r = 0;
  } else {
    if (K && B) {
      negate = std::fmod(j, 2) != 0;
      const double k0 = k, b0 = b;
      k = j;
      b = -1 - k0;
      j = -1 - b0;
    }
    r = binomial_general(k, b, j);
  }
  if (!std::isfinite(r)) return domain(s, "factor", 494);
  fpu_clear();  // the gamma functions may raise flags on the way to a finite result
  r = negate ? -r : r;
  return r == 0 ? 0.0 : r;
}

// ---- residue, GCD and LCM ---------------------------------------------------

}  // namespace

double float_residue(double a, double b, double ct, KernelStatus& s) {
  if (a == 0) return b;
  if (b == 0) return 0;
  double q = b / a;
  if (q == 0) q = (a < 0) == (b < 0) ? b : 0;
  if (!std::isfinite(q)) {
    fpu_clear();
    return 0;
  }
  const double n = std::nearbyint(q);
  if (n == 0 ? std::fabs(q) < ct : tolerant_eq(q, n, ct)) return 0;
  double r = b - a * std::floor(q);
  if (!std::isfinite(r)) return domain(s, "arith_su", 1270);
  return r == 0 ? 0.0 : r;
}

namespace {

// Both magnitudes 2147483648 is the one GCD that does not fit.
int32_t int_gcd(int32_t a, int32_t b, KernelStatus& s) {
  uint32_t u = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  uint32_t v = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
  const uint32_t big = u == 0 ? v : v == 0 ? u : u & v;
  if (big >> 31) {
    s = kernel_wider();
    return 0;
  }
  if (u == 0) return static_cast<int32_t>(v);
  if (v == 0) return static_cast<int32_t>(u);
  const int shift = __builtin_ctz(u | v);
  u >>= __builtin_ctz(u);
  v >>= __builtin_ctz(v);
  while (u != v) {
    if (u < v) std::swap(u, v);
    u -= v;
    u >>= __builtin_ctz(u);
  }
  return static_cast<int32_t>(u << shift);
}

}  // namespace

// The continued-fraction convergent p/q nearest x within the tolerance.
Rational rational_approx(double x, double ct, KernelStatus& s) {
  double p2 = 0, q2 = 1, p1 = 1, q1 = 0, y = x, p = 0, q = 1;
  for (int i = 0; i < 53; ++i) {
    const double g = std::floor(y);
    p = g * p1 + p2;
    q = g * q1 + q2;
    if (tolerant_eq(x, p / q, ct) || y == g) break;
    y = 1 / (y - g);
    p2 = p1, q2 = q1, p1 = p, q1 = q;
  }
  if (fpu_test_clear()) {
    domain(s, "arith_su", 956);
    return {0, 1};
  }
  return {p, q};
}

namespace {

double euclid(double c, double d) {
  while (d != 0) {
    const double r = std::fmod(c, d);
    c = d;
    d = r;
  }
  return std::fabs(c);
}

double float_gcd(double a, double b, double ct, KernelStatus& s) {
  if (a == 0) return std::fabs(b);
  if (b == 0) return std::fabs(a);
  const Rational x = rational_approx(a, ct, s);
  if (s.fault != KernelFault::none) return 0;
  const Rational y = rational_approx(b, ct, s);
  if (s.fault != KernelFault::none) return 0;
  const double qg = euclid(x.q, y.q);
  return euclid(x.p, y.p) / (x.q * y.q / qg);
}

double float_lcm(double a, double b, double ct, KernelStatus& s) {
  const double e = float_gcd(a, b, ct, s);
  if (e == 0) return 0;
  const double r = a * (b / e);
  return r == 0 ? 0.0 : r;
}

}  // namespace

// ---- kernels -------------------------------------------------------------------

template <double (*F)(double, double, KernelStatus&)>
KernelStatus k_real2(const ScalarArgs& a) {
  return ew_checked<double, double, double>(a, F);
}
template <double (*F)(double, KernelStatus&)>
KernelStatus k_real1(const ScalarArgs& a) {
  return mono_checked<double, double>(a, F);
}

KernelStatus k_power_int_f64(const ScalarArgs& a) {
  PowerCache cache;
  return ew_checked<double, double, double>(
      a, [&cache](double x, double y, KernelStatus& s) { return real_power_int(x, y, cache, s); });
}
KernelStatus k_power_f64(const ScalarArgs& a) { return k_real2<real_power>(a); }
KernelStatus k_log_f64(const ScalarArgs& a) { return k_real2<real_log_base>(a); }
KernelStatus k_circle_f64(const ScalarArgs& a) { return k_real2<real_circle>(a); }
KernelStatus k_binomial_f64(const ScalarArgs& a) { return k_real2<real_binomial>(a); }
KernelStatus k_exp_f64(const ScalarArgs& a) { return k_real1<real_exp>(a); }
KernelStatus k_ln_f64(const ScalarArgs& a) { return k_real1<real_ln>(a); }
double factorial_f64(double x, KernelStatus& s) {
  const double r = real_factorial(x, s);
  fpu_clear();
  return r;
}
double binomial_f64(double k, double b, KernelStatus& s) { return real_binomial(k, b, s); }

KernelStatus k_factorial_f64(const ScalarArgs& a) {
  return mono_checked<double, double>(a, [](double x, KernelStatus& s) {
    const double r = real_factorial(x, s);
    fpu_clear();  // the result is finite: flags raised inside Γ do not count
    return r;
  });
}

KernelStatus k_residue_f64(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return ew_checked<double, double, double>(
      a, [ct](double m, double b, KernelStatus& s) { return float_residue(m, b, ct, s); });
}

KernelStatus k_gcd_i32(const ScalarArgs& a) { return ew_checked<int32_t, int32_t, int32_t>(a, int_gcd); }
KernelStatus k_lcm_i32(const ScalarArgs& a) {
  return ew_checked<int32_t, int32_t, int32_t>(a, [](int32_t x, int32_t y, KernelStatus& s) -> int32_t {
    const int32_t g = int_gcd(x, y, s);
    if (g == 0) return 0;
    int32_t r;
    if (__builtin_mul_overflow(x, y / g, &r)) s = kernel_wider();
    return r;
  });
}
// The successor of the int32 form: its GCD may be 2147483648, so it is
// formed in 64 bits.
KernelStatus k_lcm_i32_f64(const ScalarArgs& a) {
  ew<int32_t, int32_t, double>(a, [](int32_t x, int32_t y) -> double {
    uint64_t u = x < 0 ? -static_cast<int64_t>(x) : x, v = y < 0 ? -static_cast<int64_t>(y) : y;
    while (v) {
      const uint64_t t = u % v;
      u = v;
      v = t;
    }
    if (u == 0) return 0;
    return static_cast<double>(static_cast<int64_t>(y) / static_cast<int64_t>(u)) * static_cast<double>(x);
  });
  return {};
}
KernelStatus k_gcd_f64(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return ew_checked<double, double, double>(
      a, [ct](double x, double y, KernelStatus& s) { return float_gcd(x, y, ct, s); });
}
KernelStatus k_lcm_f64(const ScalarArgs& a) {
  const double ct = a.env->ct;
  return ew_checked<double, double, double>(
      a, [ct](double x, double y, KernelStatus& s) { return float_lcm(x, y, ct, s); });
}

}  // namespace tv
