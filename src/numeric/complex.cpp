// The element operations on complex numbers.
#include "numeric/complex.h"

#include <cfloat>
#include <cmath>

#include "base/error.h"
#include "kernels/fpu.h"
#include "scalar/scalar_internal.h"
#include "ws/util.h"

namespace tv {

namespace {

// Computes division, logarithms, powers, tolerant floor, residue and GCD, circle functions,
// factorials and binomials on complex numbers held as two doubles. The functions build on one
// another: powers use the logarithm and exponential, square roots use powers, inverse circle
// functions use roots and logarithms, and binomials use factorials or their logarithms. A failure
// is recorded in the KernelStatus passed along, and the value returned with it is only a filler,
// so callers test the status before they use a result. Some products also rely on the
// floating-point flags, shared state that must be cleared before the arithmetic and tested after
// it.
constexpr double PI = 3.141592653589793;
constexpr double HALF_PI = 1.5707963267948966;
constexpr double LN2 = 0.6931471805599453;
// With both parts inside this bound each square is at most MAX/2, so the sum of the two squares
// cannot overflow.
constexpr double SCALE_LIMIT = 9.480751908109176e153;   // √(MAX/2)
// Past this bound the square of a part exceeds 2⁵³, where adding or subtracting 1 is lost to
// rounding.
constexpr double SQUARE_LIMIT = 94906265.62425156;      // √2⁵³
constexpr double EXP_UPPER = 709.782712893384;
constexpr double EXP_LOWER = -745.1332191019412;
// From here on neighbouring doubles are at least 16 apart, more than a full turn of 2π, so a sine
// or cosine of such an angle would carry no information.
constexpr double EXP_IM_LIMIT = 7.205759403792794e16;   // 2⁵⁶
constexpr double SQRT2 = 1.4142135623730951;
constexpr double GCD_SHRINK = 0.9;
constexpr double GCD_PART_LIMIT = 1.99584e292;
constexpr double GCD_SPREAD = 9.0072e15;
constexpr double GCD_MIN_START = 1e300;
constexpr Cplx ONE{1, 0}, ZERO{0, 0};
constexpr Cplx QUARTER_TURNS[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// The zero returned is also a legitimate result elsewhere, so only the status tells a failure from
// a true zero.
Cplx fail(KernelStatus& s, int line) {
  s = kernel_error(EN_DOMAIN, 0, "z", line);
  return ZERO;
}

inline bool within(double x, double b) { return x >= -b && x <= b; }
inline Cplx times_i(Cplx z) { return {-z.im, z.re}; }
inline Cplx times_minus_i(Cplx z) { return {z.im, -z.re}; }
inline Cplx scale(Cplx z, double k) { return {z.re * k, z.im * k}; }
inline bool ok(const KernelStatus& s) { return s.fault == KernelFault::none; }

// The power routine treats ½ as a half-integral exponent when z is a negative real, so √¯4 is
// exactly 0J2 with no rounding residue in the real part.
Cplx csqrt(Cplx z, KernelStatus& s) { return cplx_pow(z, {0.5, 0}, s); }

}  // namespace

// Accepts whole numbers from −2147483647 to 2147483647. The negated test also turns NaN away, and
// it must come before the cast, which is undefined out of range. A fractional x still overwrites
// n, so n means something only when the result is true.
bool double_is_int32(double x, int32_t& n) {
  if (!(x > -2147483647.5 && x < 2147483647.5)) return false;
  n = static_cast<int32_t>(x);
  return static_cast<double>(n) == x;
}

// Uses the textbook quotient while the squares of the divisor stay in range, and polar form
// otherwise. For a divisor of exactly zero, zero_result takes precedence and gives 0; without it
// 0÷0 is 1 and anything else fails.
Cplx cplx_div_flag(Cplx a, Cplx b, bool zero_result, KernelStatus& s) {
  const double c = b.re, d = b.im;
  if (within(c, SCALE_LIMIT) && within(d, SCALE_LIMIT)) {
    const double l = c * c + d * d;
    if (l != 0) return {(a.re * c + a.im * d) / l, (a.im * c - a.re * d) / l};
    if (c == 0 && d == 0) {
      if (zero_result) return ZERO;
      if (a.re == 0 && a.im == 0) return ONE;
      return fail(s, 159);
    }
    // The squares underflowed: the divisor is tiny but not zero.
  }
  // Polar form needs no squares: each magnitude is the number projected on its own direction. For
  // 1÷1E¯200 the square underflows to 0, but here r2 is 1E¯200 and the quotient comes out as
  // 1E200.
  const double t1 = std::atan2(a.im, a.re), t2 = std::atan2(d, c);
  const double r1 = a.re * std::cos(t1) + a.im * std::sin(t1);
  const double r2 = c * std::cos(t2) + d * std::sin(t2);
  const double k = r1 / r2;
  return {k * std::cos(t1 - t2), k * std::sin(t1 - t2)};
}

// Divides through by the larger part, so no square of a part is formed that could overflow on its
// own. For 3J4, r is 0.75 and e is 1÷6.25 = 0.16, giving 0.12J¯0.16. Only an exact zero reaches
// the last two lines.
Cplx cplx_recip_flag(Cplx z, bool zero_result, KernelStatus& s) {
  const double a = z.re, b = z.im;
  if (std::fabs(a) < std::fabs(b)) {
    const double r = a / b, e = 1 / (b + a * r);
    return {r * e, -e};
  }
  if (a != 0) {
    const double r = b / a, e = 1 / (a + b * r);
    return {e, -r * e};
  }
  if (zero_result) return ZERO;
  return fail(s, 85);
}

double cplx_magnitude(Cplx z, KernelStatus& s) {
  const double m = std::hypot(z.re, z.im);
  if (std::isinf(m)) {
    fail(s, 176);
    return 0;
  }
  return m;
}

// Gives z divided by its magnitude without computing the magnitude, so huge parts cannot overflow.
// The sign is taken from the larger part: for ¯3J4, r is ¯0.75 and k is 0.8, giving ¯0.6J0.8. Zero
// has no direction and stays zero.
Cplx cplx_direction(Cplx z) {
  const double a = z.re, b = z.im;
  if (std::fabs(a) < std::fabs(b)) {
    const double r = a / b, k = std::copysign(1 / std::sqrt(r * r + 1), b);
    return {k * r, k};
  }
  if (a != 0) {
    const double r = b / a, k = std::copysign(1 / std::sqrt(r * r + 1), a);
    return {k, k * r};
  }
  return ZERO;
}

Cplx cplx_log(Cplx z, KernelStatus& s) {
  // Real arguments are handled apart so that a negative one gets +π even when its imaginary part
  // is a negative zero, for which atan2 would give −π.
  if (z.im == 0) {
    if (z.re > 0) return {std::log(z.re), 0};
    if (z.re < 0) return {std::log(-z.re), PI};
    return fail(s, 206);
  }
  const bool small = within(z.re, SCALE_LIMIT) && within(z.im, SCALE_LIMIT);
  // Huge parts are halved before the magnitude is taken, since it could overflow although its
  // logarithm is small; LN2 puts the factor back. The angle is unaffected by the scaling and uses
  // z itself.
  const double k = small ? 1 : 0.5;
  const double m = cplx_magnitude(scale(z, k), s);
  if (!ok(s)) return ZERO;
  return {std::log(m) + (small ? 0 : LN2), std::atan2(z.im, z.re)};
}

Cplx cplx_exp(Cplx z, KernelStatus& s) {
  const double a = z.re, b = z.im;
  // This test comes before the one on the angle, so a result that vanishes is 0 even when the
  // imaginary part is too large to have a usable sine.
  if (a <= EXP_LOWER) return ZERO;
  if (b <= -EXP_IM_LIMIT || b >= EXP_IM_LIMIT) return fail(s, 217);
  if (a <= EXP_UPPER) {
    const double e = std::exp(a);
    return {e * std::cos(b), e * std::sin(b)};
  }
  // Each part in the logarithmic domain.
  auto part = [&](double c, int line) -> double {
    if (c == 0) return 0;
    // Above EXP_UPPER e^a overflows alone, yet its product with a small cosine or sine may fit.
    // With a = 710 and a cosine of 0.5, t is about 709.31 and the part is finite. A zero factor is
    // taken out first because it has no logarithm.
    const double t = std::log(std::fabs(c)) + a;
    if (t > EXP_UPPER) {
      fail(s, line);
      return 0;
    }
    return std::copysign(std::exp(t), c);
  };
  const double re = part(std::cos(b), 219);
  if (!ok(s)) return ZERO;
  const double im = part(std::sin(b), 220);
  if (!ok(s)) return ZERO;
  return {re, im};
}

// Integral exponents, and half-integral exponents of negative reals, go through repeated squaring,
// which keeps exact cases exact; other exponents use e^(w·ln z). A zero base is settled first
// because it has no logarithm or reciprocal.
Cplx cplx_pow(Cplx z, Cplx w, KernelStatus& s) {
  const double a = z.re, b = z.im, c = w.re, d = w.im;
  if (a == 0 && b == 0) {
    if (c < 0 && d == 0) return fail(s, 246);
    if (c == 0 && d == 0) return ONE;
    return ZERO;
  }
  int32_t n;
  Cplx p;
  if (d == 0 && double_is_int32(c, n)) {
    p = z;
  } else if (d == 0 && b == 0 && a < 0 && double_is_int32(2 * c, n)) {
    // The base becomes its own square root and n the doubled exponent. For ¯4 to the power 1.5, p
    // is 0J2 and n is 3, and the loop gives 0J¯8.
    p = {0, std::sqrt(-a)};
  } else {
    const Cplx l = cplx_log(z, s);
    if (!ok(s)) return ZERO;
    return cplx_exp(cplx_mul(w, l), s);
  }
  fpu_clear();
  if (n < 0) {
    p = cplx_recip_flag(p, false, s);
    if (!ok(s)) return ZERO;
  }
  // The negation is done in unsigned arithmetic, where it cannot overflow.
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  Cplx r = ONE;
  for (;;) {
    if (m & 1) r = cplx_mul(r, p);
    m >>= 1;
    // Leaving before the next squaring matters: a square nobody uses could overflow, set a flag
    // and make the test after the loop fail a good result.
    if (!m) break;
    p = {p.re * p.re - p.im * p.im, 2 * p.re * p.im};
  }
  if (fpu_test_clear()) return fail(s, 267);
  return r;
}

// x is the base: 2 and 8 give 3. The two shortcuts come before the logarithms, so equal arguments
// give 1 and y = 1 gives 0 even where the logarithm of x would fail or be zero.
Cplx cplx_log_base(Cplx x, Cplx y, KernelStatus& s) {
  if (cplx_same(x, y)) return ONE;
  if (y.re == 1 && y.im == 0) return ZERO;
  const Cplx ly = cplx_log(y, s);
  if (!ok(s)) return ZERO;
  const Cplx lx = cplx_log(x, s);
  if (!ok(s)) return ZERO;
  return cplx_div(ly, lx, s);
}

bool cplx_tolerant_eq(Cplx x, Cplx y, double t) {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  if (a == c && b == d) return true;
  // Numbers whose parts differ in sign on both axes lie in opposite quadrants and are never equal,
  // whatever the tolerance. Zero counts as positive here.
  if ((a < 0) != (c < 0) && (b < 0) != (d < 0)) return false;
  const double dr = a - c, di = b - d;
  if (std::fabs(dr) > DBL_MAX || std::fabs(di) > DBL_MAX) {
    // The overflow of the difference is an answer, not an error, so its flag must not be left for
    // a later test to find.
    fpu_clear();
    return false;
  }
  const double m = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), std::fmax(std::fabs(c), std::fabs(d)));
  // A cheap rejection before the magnitudes are taken. No magnitude exceeds √2 times the largest
  // part, and the distance is at least its larger part, so a pair dropped here would fail the
  // exact test too.
  if (std::fmax(std::fabs(dr), std::fabs(di)) > t * SQRT2 * m) return false;
  return std::hypot(dr, di) <= t * std::fmax(std::hypot(a, b), std::hypot(c, d));
}

// Rounds to nearest and steps down only if that went up by more than the tolerance. 2.7 rounds to
// 3 and comes back to 2; a value a hair under 3 stays 3.
double tolerant_floor(double x, double t) {
  const double r = std::nearbyint(x);
  if (x < r && !tolerant_eq(x, r, t)) return r - 1;
  return r;
}

// Floors the parts separately, then moves up one unit along the axis with the larger fraction if
// the fractions add to 1 or more; a tie goes to the real axis. For 1.7J2.6 the fractions 0.7 and
// 0.6 add to 1.3, so 1J2 becomes 2J2. This keeps the remainder's magnitude below 1, apart from
// tolerance, which the residue and the GCD depend on.
Cplx cplx_floor(Cplx z, double t) {
  double fr = tolerant_floor(z.re, t), fi = tolerant_floor(z.im, t);
  const double x = z.re - fr, y = z.im - fi;
  if (x + y >= 1) {
    if (x >= y) fr += 1;
    else fi += 1;
  }
  return {fr, fi};
}

// The left argument is the modulus: 3 and 7 give 7 − 3×2 = 1. A zero modulus returns b unchanged
// and so avoids the division.
Cplx cplx_residue(Cplx a, Cplx b, double t, KernelStatus& s) {
  if (a.re == 0 && a.im == 0) return b;
  const Cplx q0 = cplx_div(b, a, s);
  if (!ok(s)) return ZERO;
  return cplx_sub(b, cplx_mul(a, cplx_floor(q0, t)));
}

namespace {

double fmod_gcd(double x, double y) {
  double u = std::fabs(x), v = std::fabs(y);
  while (v != 0) {
    const double r = std::fmod(u, v);
    u = v;
    v = r;
  }
  return u;
}

// Turns z by quarter turns until neither part is negative, and moves the positive imaginary axis
// onto the real one. Such a turn does not change what z divides, so this only picks one
// representative: ¯3J4 becomes 4J3 after three turns.
Cplx gauss_normalise(Cplx z) {
  for (int i = 0; i < 4 && (z.re < 0 || z.im < 0); ++i) z = times_i(z);
  if (z.re == 0) z = {z.im, 0};
  return z;
}

double norm2(Cplx z) { return z.re * z.re + z.im * z.im; }

// Euclid's algorithm on complex integers, with the larger norm first. For 6 and 4 the residues are
// 2 and then 0, so the answer is 2.
Cplx gauss_gcd(Cplx z1, Cplx z2, double t, KernelStatus& s) {
  z1 = gauss_normalise(z1);
  z2 = gauss_normalise(z2);
  if (norm2(z1) < norm2(z2)) std::swap(z1, z2);
  while (norm2(z2) != 0) {
    const Cplx r = cplx_residue(z2, z1, t, s);
    if (!ok(s)) return ZERO;
    const double rho = norm2(r) / norm2(z2);
    z1 = z2;
    z2 = r;
    // Each residue must have a clearly smaller norm than its divisor. Without this check rounding
    // or a wide tolerance could keep the loop from ever reaching zero.
    if (rho >= GCD_SHRINK) return fail(s, 316);
  }
  return gauss_normalise(z1);
}

}  // namespace

// Turns the four parts into fractions, scales them to integers by a common denominator L, takes
// the integer GCD and divides L out again. For 0.5 and 0.75 the fractions are 1/2 and 3/4, L is 4,
// the integers 2 and 3 have GCD 1, and the result is 0.25.
Cplx cplx_gcd(Cplx a, Cplx b, double t, KernelStatus& s) {
  const double parts[4] = {a.re, a.im, b.re, b.im};
  Rational q[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = parts[i] == 0 ? Rational{0, 1} : rational_approx(parts[i], t, s);
    if (!ok(s)) return ZERO;
  }
  double L = q[0].q;
  // Least common multiple of the denominators so far; dividing by the GCD before multiplying keeps
  // the intermediate value small.
  for (int i = 1; i < 4; ++i) L = (q[i].q / fmod_gcd(L, q[i].q)) * L;
  double n[4], M = 0, m = GCD_MIN_START;
  for (int i = 0; i < 4; ++i) {
    n[i] = std::nearbyint((L / q[i].q) * q[i].p);
    const double v = std::fabs(n[i]);
    M = std::fmax(M, v);
    if (v != 0 && v < m) m = v;
  }
  if (M == 0) return ZERO;
  // m is the smallest nonzero integer part and M the largest. If they lie too far apart, or even
  // the smallest is huge, the call fails rather than run Euclid on them.
  if (m > GCD_PART_LIMIT || m * GCD_SPREAD < M) return fail(s, 346);
  const Cplx g = gauss_gcd({n[0], n[1]}, {n[2], n[3]}, t, s);
  if (!ok(s)) return ZERO;
  return {g.re / L, g.im / L};
}

// Divides before it multiplies: for 0.5 and 0.75 the GCD is 0.25, the quotient 3 and the result
// 1.5. When both arguments are zero the GCD is zero too, and the zero_result flag makes the answer
// 0 instead of an error.
Cplx cplx_lcm(Cplx a, Cplx b, double t, KernelStatus& s) {
  const Cplx g = cplx_gcd(a, b, t, s);
  if (!ok(s)) return ZERO;
  const Cplx q = cplx_div_flag(b, g, true, s);
  if (!ok(s)) return ZERO;
  return cplx_mul(a, q);
}

// Computes e^(πz). Whole and half multiples of πi are looked up, because the rounded π would leave
// a small residue in a part that should be 0. The remainder is taken before the cast to keep it in
// range, and the mask maps negative ones too: ¯0.5 gives −1, then index 3, which is 0J¯1.
Cplx cplx_exp_pi(Cplx z, KernelStatus& s) {
  if (z.re == 0 && z.im == std::floor(z.im)) {
    const int k = static_cast<int>(2 * std::fmod(z.im, 2));
    return QUARTER_TURNS[k & 3];
  }
  if (z.re == 0 && 2 * z.im == std::floor(2 * z.im)) {
    const int k = static_cast<int>(std::fmod(2 * z.im, 4));
    return QUARTER_TURNS[k & 3];
  }
  return cplx_exp(cplx_times_pi(z), s);
}

Cplx cplx_power_pi_times(Cplx a, Cplx b, KernelStatus& s) {
  // Only the double nearest to e takes the exact route, so e to the power π×0J1 is exactly ¯1.
  if (a.re == 2.718281828459045 && a.im == 0) return cplx_exp_pi(b, s);
  return cplx_pow(a, cplx_times_pi(b), s);
}

// ---- circle functions -------------------------------------------------------

namespace {

// Near the imaginary axis (e^z ∓ e^−z)/2 cancels in the part that carries
// sinh of the real part, and a small sine lost half its digits there
// (1○1E¯10J1E¯10 had 1.00000008E¯10 for its imaginary part): below a real
// part of 1, where nothing can overflow, the parts are taken one by one.
Cplx sinh_c(Cplx z, KernelStatus& s) {
  if (std::fabs(z.re) < 1) {
    if (z.im <= -EXP_IM_LIMIT || z.im >= EXP_IM_LIMIT) return fail(s, 217);
    return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)};
  }
  const Cplx p = cplx_exp(z, s);
  if (!ok(s)) return ZERO;
  const Cplx m = cplx_exp(cplx_neg(z), s);
  return scale(cplx_sub(p, m), 0.5);
}
Cplx cosh_c(Cplx z, KernelStatus& s) {
  if (std::fabs(z.re) < 1) {
    if (z.im <= -EXP_IM_LIMIT || z.im >= EXP_IM_LIMIT) return fail(s, 217);
    return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)};
  }
  const Cplx p = cplx_exp(z, s);
  if (!ok(s)) return ZERO;
  const Cplx m = cplx_exp(cplx_neg(z), s);
  return scale(cplx_add(p, m), 0.5);
}
// sin z is −i·sinh(iz), so the real part that sinh_c tests against 1 is here the negated imaginary
// part of z.
Cplx sin_c(Cplx z, KernelStatus& s) { return times_minus_i(sinh_c(times_i(z), s)); }
Cplx cos_c(Cplx z, KernelStatus& s) { return cosh_c(times_i(z), s); }

// √(c − z²) for c = 1 or −1; beyond the square limit ±iz.
Cplx sqrt_const_minus_sq(double c, Cplx z, KernelStatus& s) {
  if (within(z.re, SQUARE_LIMIT) && within(z.im, SQUARE_LIMIT))
    return csqrt(cplx_sub({c, 0}, cplx_mul(z, z)), s);
  // Far out the constant no longer counts and the root is iz or −iz. The choice keeps the real
  // part from being negative, as the principal root requires, and on the imaginary axis takes the
  // upper half: both 1E9 and ¯1E9 give 0J1E9.
  if (z.im < 0 || (z.im == 0 && z.re >= 0)) return times_i(z);
  return times_minus_i(z);
}
Cplx sqrt_one_plus_sq(Cplx z, KernelStatus& s) {
  if (within(z.re, SQUARE_LIMIT) && within(z.im, SQUARE_LIMIT)) return csqrt(cplx_add(cplx_mul(z, z), ONE), s);
  if (z.re > 0 || (z.re == 0 && z.im >= 0)) return z;
  return cplx_neg(z);
}

// Evaluates −i·ln(iz + √(1 − z²)). The sum can cancel to exactly zero, as for 0J1E9, where iz is
// ¯1E9 and the root 1E9. Zero is then returned as a poor candidate instead of a failed logarithm,
// and asin_c sorts it out.
Cplx asin_candidate(Cplx z, KernelStatus& s) {
  const Cplx r = sqrt_const_minus_sq(1, z, s);
  if (!ok(s)) return ZERO;
  const Cplx w = cplx_add(times_i(z), r);
  if (w.re == 0 && w.im == 0) return ZERO;
  return times_minus_i(cplx_log(w, s));
}

// The arcsine is odd, so it is computed from z and from −z, and the candidate whose sine lies
// closer to z wins; a tie keeps the first. For 0J1E9 the first candidate cancels to 0, while the
// second gives about 0J21.4, whose sine is right.
Cplx asin_c(Cplx z, KernelStatus& s) {
  const Cplx a1 = asin_candidate(z, s);
  if (!ok(s)) return ZERO;
  const Cplx a2 = cplx_neg(asin_candidate(cplx_neg(z), s));
  if (!ok(s)) return ZERO;
  const double e2 = cplx_magnitude(cplx_sub(z, sin_c(a2, s)), s);
  if (!ok(s)) return ZERO;
  const double e1 = cplx_magnitude(cplx_sub(z, sin_c(a1, s)), s);
  if (!ok(s)) return ZERO;
  return e2 < e1 ? a2 : a1;
}

// Computes (z+1)·√((z−1)÷(z+1)) rather than √(z²−1), which puts the sign on the side of z: ¯2
// gives −√3, not √3. At z = ¯1 the quotient is forced to 0, and so is the result.
Cplx circle_neg4(Cplx z, KernelStatus& s) {
  const Cplx zp = cplx_add(z, ONE);
  const Cplx q = cplx_div_flag(cplx_sub(z, ONE), zp, true, s);
  if (!ok(s)) return ZERO;
  return cplx_mul(zp, csqrt(q, s));
}

}  // namespace

Cplx cplx_circle(int k, Cplx z, KernelStatus& s) {
  switch (k) {
    case 0: return sqrt_const_minus_sq(1, z, s);
    case 1: return sin_c(z, s);
    case 2: return cos_c(z, s);
    case 3: {
      const Cplx a = sin_c(z, s);
      if (!ok(s)) return ZERO;
      const Cplx b = cos_c(z, s);
      if (!ok(s)) return ZERO;
      return cplx_div(a, b, s);
    }
    case 4: return sqrt_one_plus_sq(z, s);
    case 5: return sinh_c(z, s);
    case 6: return cosh_c(z, s);
    case 7: {
      const Cplx a = sinh_c(z, s);
      if (!ok(s)) return ZERO;
      const Cplx b = cosh_c(z, s);
      if (!ok(s)) return ZERO;
      return cplx_div(a, b, s);
    }
    case 8: return sqrt_const_minus_sq(-1, z, s);
    case 9: return {z.re, 0};
    case 10: return {cplx_magnitude(z, s), 0};
    case 11: return {z.im, 0};
    case 12: return {std::atan2(z.im, z.re), 0};
    case -1: return asin_c(z, s);
    case -2: {
      const Cplx a = asin_c(z, s);
      return {HALF_PI - a.re, -a.im};
    }
    case -3: {
      // At z = 0J1 or 0J¯1 the reciprocal is forced to 0, so the domain error comes from the
      // logarithm below. The inverse hyperbolic tangent in case ¯7 does the same at 1 and ¯1.
      const Cplx r = cplx_recip_flag(cplx_add(ONE, cplx_mul(z, z)), true, s);
      if (!ok(s)) return ZERO;
      const Cplx q = csqrt(r, s);
      if (!ok(s)) return ZERO;
      return times_minus_i(cplx_log(cplx_mul(cplx_add(ONE, times_i(z)), q), s));
    }
    case -4: return circle_neg4(z, s);
    case -5: {
      const Cplx r = sqrt_one_plus_sq(z, s);
      if (!ok(s)) return ZERO;
      return cplx_log(cplx_add(z, r), s);
    }
    case -6: {
      const Cplx r = circle_neg4(z, s);
      if (!ok(s)) return ZERO;
      return cplx_log(cplx_add(z, r), s);
    }
    case -7: {
      const Cplx r = cplx_recip_flag(cplx_sub(ONE, cplx_mul(z, z)), true, s);
      if (!ok(s)) return ZERO;
      const Cplx q = csqrt(r, s);
      if (!ok(s)) return ZERO;
      return cplx_log(cplx_mul(cplx_add(ONE, z), q), s);
    }
    case -8: return cplx_neg(sqrt_const_minus_sq(-1, z, s));
    case -9: return z;
    case -10: return cplx_conj(z);
    case -11: return times_i(z);
    case -12: return cplx_exp(times_i(z), s);
    default: return fail(s, 368);
  }
}

// ---- factorial and binomial --------------------------------------------------

namespace {

constexpr double FACT_LIMIT = 170.62437695630268;
constexpr double ONE_MINUS_GAMMA = 0.42278433509846713;
constexpr double TWO_PI = 6.283185307179586;
// (−1)ᵏ(ζ(k) − 1)/k for k = 2..40.
constexpr double GAMMA_SERIES[39] = {
    0.3224670334241132,     -0.0673523010531981,     0.020580808427784546,   -0.007385551028673986,
    0.0028905103307415234,  -0.001192753911703261,   0.0005096695247430425,  -0.00022315475845357939,
    9.945751278180853e-05,  -4.492623673813314e-05,  2.050721277567069e-05,  -9.439488275268397e-06,
    4.374866789907488e-06,  -2.039215753801366e-06,  9.55141213040742e-07,   -4.492469198764566e-07,
    2.1207184805554665e-07, -1.0043224823968099e-07, 4.7698101693639804e-08, -2.2711094608943164e-08,
    1.0838659214896955e-08, -5.183475041970047e-09,  2.4836745438024785e-09, -1.1921401405860912e-09,
    5.731367241678862e-10,  -2.7595228851242334e-10, 1.330476437424449e-10,  -6.4229645638381e-11,
    3.1044247747322276e-11, -1.5021384080754142e-11, 7.275974480239079e-12,  -3.527742476575915e-12,
    1.711991790559618e-12,  -8.315385841420285e-13,  4.04220052528944e-13,   -1.9664756310966165e-13,
    9.573630387838556e-14,  -4.6640760264283744e-14, 2.2737369600659724e-14};
// The asymptotic series of Γ in powers of 1/x.
constexpr double STIRLING_SERIES[16] = {
    1.0, 0.08333333333333333, 0.003472222222222222, -0.0026813271604938273, -0.00022947209362139917,
    0.0007840392217200666, 6.972813758365857e-05, -0.0005921664373536939, -5.171790908260592e-05,
    0.0008394987206720873, 7.204895416020011e-05, -0.0019144384985654776, -0.00016251626278391583,
    0.00640336283380807, 0.0005401647678926045, -0.02952788094569912};

bool c_integral(Cplx z) { return z.im == 0 && z.re == std::floor(z.re); }

// Sums the series for ln Γ(x+1) in y = x − 1, by Horner's rule from the highest term, then
// subtracts ln x to get ln Γ(x). It is accurate only near x = 1, so callers first bring the real
// part into ½ to 1½ and the imaginary part within ½.
Cplx cplx_gamma_series(Cplx x, KernelStatus& s) {
  if (c_integral(x) && x.re < 0) return fail(s, 278);
  const Cplx y = cplx_sub(x, ONE);
  Cplx acc{GAMMA_SERIES[38], 0};
  for (int k = 37; k >= 0; --k) acc = cplx_add(cplx_mul(acc, y), {GAMMA_SERIES[k], 0});
  const Cplx lx = cplx_log(x, s);
  if (!ok(s)) return ZERO;
  const Cplx e = cplx_sub(cplx_add(cplx_mul(acc, cplx_mul(y, y)), scale(y, ONE_MINUS_GAMMA)), lx);
  return cplx_exp(e, s);
}

// Shifts x by m whole steps to near 1 and undoes the shift with Γ(x+1) = x·Γ(x). For 3.7, m is 3:
// the series is taken at 0.7 and multiplied by 2.7, 1.7 and 0.7. For ¯1.3, m is ¯2 and the result
// is divided by ¯1.3 and ¯0.3. Integral x below 1 must be ruled out beforehand, as the empty
// product would give 1.
Cplx cplx_gamma_recurrence(Cplx x, KernelStatus& s) {
  const double nr = std::floor(x.re + 0.5);
  const int32_t n = static_cast<int32_t>(nr);
  if (x.im == 0 && x.re == nr) {
    double r = 1;
    for (int32_t i = 2; i < n; ++i) r *= i;
    return {r, 0};
  }
  const int32_t m = n - 1;
  Cplx g = cplx_gamma_series(cplx_sub(x, {static_cast<double>(m), 0}), s);
  if (!ok(s)) return ZERO;
  if (m > 0) {
    for (int32_t i = 1; i <= m; ++i) g = cplx_mul(g, cplx_sub(x, {static_cast<double>(i), 0}));
  } else if (m < 0) {
    Cplx p = ONE;
    for (int32_t i = 0; i < -m; ++i) p = cplx_mul(p, cplx_add(x, {static_cast<double>(i), 0}));
    g = cplx_div(g, p, s);
  }
  return g;
}

Cplx cplx_gamma_checked(Cplx x, KernelStatus& s) {
  if (c_integral(x) && x.re < 1) return fail(s, 314);
  if (std::fabs(x.re - 1) >= FACT_LIMIT || std::fabs(x.im - 1) >= FACT_LIMIT) return fail(s, 315);
  // The number of factors, chosen so that the imaginary part divided by n is at most ½: 3.2 gives
  // n = 7 and about 0.457.
  const int n = static_cast<int>(std::ceil(std::fabs(2 * x.im)));
  if (n < 2) return cplx_gamma_recurrence(x, s);
  // Gauss's multiplication formula brings the imaginary part within ½.
  const double nd = n;
  const Cplx root = csqrt({TWO_PI / nd, 0}, s);
  const Cplx zn = cplx_div(x, {nd, 0}, s);
  if (!ok(s)) return ZERO;
  const Cplx f = cplx_pow({nd, 0}, zn, s);
  if (!ok(s)) return ZERO;
  // The power of n and the powers of 2π are spread over the factors of the loop instead of being
  // applied at once, which holds the running product nearer to its final size.
  const Cplx fk = scale(f, 1 / std::sqrt(TWO_PI));
  Cplx r = root;
  for (int k = 0; k < n; ++k) {
    const Cplx g = cplx_gamma_recurrence(cplx_div(cplx_add(x, {static_cast<double>(k), 0}), {nd, 0}, s), s);
    if (!ok(s)) return ZERO;
    r = cplx_mul(r, cplx_mul(fk, g));
  }
  return r;
}

// ln x! for large x, as x(ln x − 1) + ½(ln 2π + ln x) plus the logarithm of the series in 1/x. The
// series is asymptotic, so it is of use only when x is far from zero.
Cplx cplx_lnfact_stirling(Cplx x, KernelStatus& s) {
  const Cplx L = cplx_log(x, s);
  if (!ok(s)) return ZERO;
  const Cplx A = cplx_add(cplx_mul(x, cplx_sub(L, ONE)), scale(cplx_add({std::log(TWO_PI), 0}, L), 0.5));
  const Cplx inv = cplx_recip_flag(x, false, s);
  if (!ok(s)) return ZERO;
  Cplx S{STIRLING_SERIES[15], 0};
  for (int i = 14; i >= 0; --i) S = cplx_add(cplx_mul(S, inv), {STIRLING_SERIES[i], 0});
  return cplx_add(A, cplx_log(S, s));
}

// Logarithm of x! with its sign kept: a negative factorial has π as the imaginary part, and the
// exponential in the binomial turns that back into a minus.
Cplx cplx_signed_lnfact(Cplx x, KernelStatus& s) {
  if (std::fabs(x.re) < FACT_LIMIT && std::fabs(x.im) < FACT_LIMIT) {
    const Cplx f = cplx_factorial(x, s);
    if (!ok(s)) return ZERO;
    return cplx_log(f, s);
  }
  if (x.re >= 0) return cplx_lnfact_stirling(x, s);
  // Reflection by an even shift of the real part.
  double d = -150 - std::floor(x.re);
  // The shift must be even, since an odd one would flip the sign of the factorial. For ¯200.5, d
  // is 51 and becomes 52, so x2 is ¯148.5, whose factorial is computed directly; the ratio of the
  // two comes from the factorials of 199.5 and 147.5.
  if (std::fmod(d, 2) != 0) d += 1;
  const Cplx x2 = cplx_add(x, {d, 0});
  const Cplx f = cplx_factorial(x2, s);
  if (!ok(s)) return ZERO;
  const Cplx lf = cplx_log(f, s);
  if (!ok(s)) return ZERO;
  const Cplx a = cplx_lnfact_stirling(cplx_sub({-1, 0}, x), s);
  if (!ok(s)) return ZERO;
  const Cplx b = cplx_lnfact_stirling(cplx_sub({-1, 0}, x2), s);
  return cplx_sub(lf, cplx_sub(a, b));
}

// k!b for an integral k in 0..149 (Vandermonde's identity on halves of b).
Cplx cplx_binomial_series(int n, Cplx b) {
  if (n == 0) return ONE;
  if (n == 1) return b;
  const bool odd = c_integral(b) && std::fmod(b.re, 2) != 0;
  const Cplx t = odd ? scale(cplx_sub(b, ONE), 0.5) : scale(b, 0.5);
  Cplx c[151];
  c[0] = ONE;
  for (int i = 1; i <= n; ++i)
    c[i] = scale(cplx_mul(c[i - 1], cplx_sub(t, {static_cast<double>(i - 1), 0})), 1.0 / i);
  Cplx r = ZERO;
  for (int i = 0; i <= n; ++i) {
    const Cplx other = odd ? (n - i - 1 >= 0 ? cplx_add(c[n - i], c[n - i - 1]) : c[n - i]) : c[n - i];
    r = cplx_add(r, cplx_mul(c[i], other));
  }
  return r;
}

}  // namespace

// Whole numbers are multiplied out and negative ones fail, being poles; the rest is Γ(x+1). The
// flags are cleared first so that the later test sees only what the gamma code raised.
Cplx cplx_factorial(Cplx x, KernelStatus& s) {
  if (std::fabs(x.re) >= FACT_LIMIT || std::fabs(x.im) >= FACT_LIMIT) return fail(s, 349);
  if (c_integral(x)) {
    if (x.re < 0) return fail(s, 351);
    double r = 1;
    for (double f = 2; f <= x.re; f += 1) r *= f;
    return {r, 0};
  }
  fpu_clear();
  const Cplx r = cplx_gamma_checked(cplx_add(x, ONE), s);
  if (!ok(s)) return ZERO;
  if (fpu_test_clear()) return fail(s, 363);
  if (!std::isfinite(r.re) && !std::isfinite(r.im)) return fail(s, 365);
  return r;
}

Cplx cplx_binomial(Cplx k, Cplx b, KernelStatus& s) {
  Cplx j = cplx_sub(b, k);
  // k and j = b − k are interchangeable, so an integral, smaller one is put in k to suit the
  // series: 98 of 100 becomes 2 of 100. It also ensures that when j is a negative integer k is one
  // too, which the tests below rely on.
  if (c_integral(j) && (!c_integral(k) || j.re < k.re)) std::swap(k, j);
  const bool K = c_integral(k) && k.re < 0, B = c_integral(b) && b.re < 0, J = c_integral(j) && j.re < 0;
  bool negate = false;
  if (!K && B && !J) return fail(s, 464);
  if (K && !B) return ZERO;
  if (K && B && J) return ZERO;
  // With b and k negative integers and j not, the case is reflected to non-negative arguments,
  // with a minus when j is odd. For k = ¯5 and b = ¯3, j is 2, so it becomes 2 of 4, which is 6.
  if (K && B) {
    negate = std::fmod(j.re, 2) != 0;
    const Cplx k0 = k, b0 = b;
    k = j;
    b = cplx_sub({-1, 0}, k0);
    j = cplx_sub({-1, 0}, b0);
  }
  fpu_clear();
  Cplx r;
  // The bound of 150 keeps the series within its array of 151 coefficients; other cases go through
  // logarithms of factorials.
  if (c_integral(k) && k.re >= 0 && k.re < 150) {
    r = cplx_binomial_series(static_cast<int>(k.re), b);
  } else {
    const Cplx lk = cplx_signed_lnfact(k, s);
    if (!ok(s)) return ZERO;
    const Cplx lb = cplx_signed_lnfact(b, s);
    if (!ok(s)) return ZERO;
    const Cplx lj = cplx_signed_lnfact(j, s);
    if (!ok(s)) return ZERO;
    r = cplx_exp(cplx_sub(cplx_sub(lb, lk), lj), s);
    if (!ok(s)) return ZERO;
  }
  if (fpu_test_clear()) return fail(s, 491);
  if (!std::isfinite(r.re) || !std::isfinite(r.im)) return fail(s, 494);
  return negate ? cplx_neg(r) : r;
}

}  // namespace tv
