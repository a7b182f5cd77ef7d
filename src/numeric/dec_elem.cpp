/*
 * Computes the circular, hyperbolic, inverse, factorial and binomial functions of decimal numbers.
 * The circular and hyperbolic ones widen their argument to 54 digits, choose a formula by its size
 * (a series, decNumber's own exponential or logarithm, or a fixed-point CORDIC loop) and round the
 * result back. The factorial and binomial stay in the narrow type: they report failure through a
 * nonzero *line, and clear the decimal status before the work that they then judge by taking it.
 * Constants are built once on first use, while the decNumber contexts are kept per thread.
 */
#include "numeric/dec_elem.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

// Must come before the header: it fixes how many digits a plain decNumber holds, and Wide and Long
// work out their extra storage from it.
#define DECNUMDIGITS 34
#include <decNumber.h>

namespace tv {

namespace {

#include "numeric/dec_tables.inc"

using Dc = Dec128;

// Series stop when the sum stops changing; the cap only guards against
// arguments no caller passes (a NaN never compares equal).
constexpr int SERIES_CAP = 2000;

Dc D(const char* s) { return dec_from_string(s); }

struct Constants {
  Dc zero = dec_zero(), one = D("1"), two = D("2"), half = D("0.5"), quarter = D("0.25");
  Dc log10e = D("0.4342944819032518276511289189166051");
  Dc ln10 = D("2.302585092994045684017991454684364");
  Dc ln2 = D("0.6931471805599453094172321214581766");
  Dc pi = D("3.141592653589793238462643383279503");
  Dc pi3_4 = D("2.356194490192344928846982537459627");
  Dc pi_2 = D("1.570796326794896619231321691639751");
  Dc pi_4 = D("0.7853981633974483096156608458198757");
  Dc two_pi = D("6.283185307179586476925286766559006");
  Dc inv_two_pi = D("0.1591549430918953357688837633725144");
  Dc sqrt_half = D("0.7071067811865475244008443621048490");
  Dc c001 = D("0.01"), c100 = D("100"), big20 = D("1E+20"), tiny20 = D("1E-20");
  Dc one_minus_gamma = D("0.4227843350984671393934879099175976");
  Dc fact_limit = dec_from_double(2123.549956662463);
  Dc gamma_series[99];
  Dc stirling[24];
  // 36! is the last entry because it is the last factorial that 34 digits hold exactly: it has 42
  // digits, of which the final 8 are zeros.
  Dc fact_table[37];
  Constants() {
    for (int i = 0; i < 99; ++i) gamma_series[i] = D(kGammaSeries[i]);
    for (int i = 0; i < 24; ++i) stirling[i] = D(kStirlingSeries[i]);
    fact_table[0] = one;
    for (int i = 1; i < 37; ++i) fact_table[i] = dec_mul(fact_table[i - 1], dec_from_int32(i));
    // Drops whatever flags the conversions above raised, so that a later dec_status_take does not
    // report them as the fault of a calculation.
    dec_status_clear();
  }
};

const Constants& K() {
  static const Constants k;
  return k;
}

Dc add(Dc a, Dc b) { return dec_add(a, b); }
Dc sub(Dc a, Dc b) { return dec_sub(a, b); }
Dc mul(Dc a, Dc b) { return dec_mul(a, b); }
Dc dvd(Dc a, Dc b) { return dec_div(a, b); }
// Negation that never gives a negative zero.
Dc neg(Dc a) { return dec_is_zero(a) ? dec_zero() : dec_neg(a); }

// Unlike a plain dec_error_marker(), this also sets errno, so an argument outside a function's
// domain can be told from a non-finite one given to sin, cos or tan.
Dc domain_marker() {
  errno = ERANGE;
  return dec_error_marker();
}

// ---- fixed point and CORDIC ------------------------------------------------

// Every index 1..123 once, and 1, 4, 13, 40, 121 twice: 128 steps.
struct Schedule {
  uint8_t step[128];
  int n;
};
// Lists the shifts in rising order and repeats the last one of each run. The runs end at 1, 4, 13,
// 40, 121 and finally 123, which is not repeated, so 123 + 5 = 128 steps. Hyperbolic CORDIC needs
// the repeats: without them the remaining angles cannot make up for a step taken in the wrong
// direction.
constexpr Schedule make_schedule() {
  Schedule s{};
  int n = 0, i = 1, r = 1;
  for (;;) {
    while (i <= r) s.step[n++] = static_cast<uint8_t>(i++);
    if (r == 123) break;
    s.step[n++] = static_cast<uint8_t>(i - 1);
    r = 3 * r + 1 > 123 ? 123 : 3 * r + 1;
  }
  s.n = n;
  return s;
}
constexpr Schedule kSchedule = make_schedule();
static_assert(kSchedule.n == 128);

Fix128 atanh_entry(int i) {
  return static_cast<Fix128>(static_cast<unsigned __int128>(kAtanhTable[i - 1][0]) << 64 | kAtanhTable[i - 1][1]);
}

// Fixed point holds values times 10³⁷, so the signed 128-bit range ends near ±17. The constants
// are put together from two factors because C++ has no 128-bit literals.
constexpr Fix128 kFixOne = static_cast<Fix128>(1000000000000000000ll) * 10000000000000000000ull;
// The reciprocal of the product of √(1 − 4⁻ⁱ) over the schedule, as used.
constexpr Fix128 kGain = static_cast<Fix128>(1394297514237386952ll) * 10000000000000000000ull + 9821657538482224128ull;

}  // namespace

// Follows only the sum cosh + sinh, which each step multiplies by 1 ± 2⁻ⁱ, so one register is
// enough. Driving z to zero turns the starting gain into e to the power z. The step angles add up
// to about 1.667, and a z beyond that in size does not converge.
Fix128 fix_exp_cordic(Fix128 z) {
  Fix128 x = kGain;
  for (int k = 0; k < kSchedule.n; ++k) {
    const int i = kSchedule.step[k];
    const Fix128 t = atanh_entry(i);
    if (z < 0) {
      x -= x >> i;
      z += t;
    } else {
      x += x >> i;
      z -= t;
    }
  }
  return x;
}

// Drives y to zero while z gathers the angle, so r.z ends as its starting value plus atanh(y / x).
// The gain affects only x and never the angle. r.y is left as it was.
void fix_atanh_cordic(FixRegisters& r) {
  Fix128 x = r.x, y = r.y, z = r.z;
  for (int k = 0; k < kSchedule.n; ++k) {
    const int i = kSchedule.step[k];
    // Both shifted values are taken before either register changes, since x and y must each be
    // updated from the other's old value.
    const Fix128 t = atanh_entry(i), xs = x >> i, ys = y >> i;
    if (y < 0) {
      x += ys;
      y += xs;
      z -= t;
    } else {
      x -= ys;
      y -= xs;
      z += t;
    }
  }
  r.x = x;
  r.z = z;
}

// Reads only r.z and starts from (gain, 0), so the growth of the steps cancels and x and y end as
// cosh z and sinh z. The limit of about 1.667 on |z| holds here too.
void fix_coshsinh_cordic(FixRegisters& r) {
  Fix128 x = kGain, y = 0, z = r.z;
  for (int k = 0; k < kSchedule.n; ++k) {
    const int i = kSchedule.step[k];
    const Fix128 t = atanh_entry(i), xs = x >> i, ys = y >> i;
    if (z < 0) {
      x -= ys;
      y -= xs;
      z += t;
    } else {
      x += ys;
      y += xs;
      z -= t;
    }
  }
  r.x = x;
  r.y = y;
}

Dec128 dec_error_marker() { return Dec128{0, 0x7E00000000000000ull}; }
// Compares only the sign and the six bits after it, so the payload is ignored. A quiet NaN, whose
// top byte is 0x7C, does not match.
bool dec_is_error_marker(Dec128 d) { return (d.hi >> 57) == (0x7E00000000000000ull >> 57); }

namespace {

// ---- series ----------------------------------------------------------------

// The circular functions sum their series in a working precision of 54
// digits and round once at the end: in 34 digits the range reduction and
// the halvings of the arctangent cost several units of the last digit.
constexpr int kWideDigits = 54;
// The coefficient of n runs on past the end of its own array into more, so the two members must
// stay adjacent and in this order. Copying the whole struct copies every digit; copying n alone
// would lose the upper ones.
struct Wide {
  decNumber n;
  decNumberUnit more[(kWideDigits - DECNUMDIGITS + DECDPUN - 1) / DECDPUN + 1];
};

// A working context of the given digits: a wide exponent range, rounding
// half even, nothing trapped.
decContext working_context(int32_t digits) {
  decContext k;
  decContextDefault(&k, DEC_INIT_BASE);
  k.digits = digits;
  k.emax = 99999;
  k.emin = -99999;
  k.round = DEC_ROUND_HALF_EVEN;
  k.traps = 0;
  return k;
}

// One context for each thread, because decNumber writes its status flags into the context on every
// operation.
decContext& wctx() {
  static thread_local decContext c = working_context(kWideDigits);
  return c;
}

Wide wide_of(const char* s) {
  Wide w;
  decNumberFromString(&w.n, s, &wctx());
  return w;
}
// Going through text is exact in this direction, as 34 digits fit in 54.
Wide wide_of(Dc d) { return wide_of(dec_to_string(d).c_str()); }
Wide wide_of(int64_t v) { return wide_of(std::to_string(v).c_str()); }
// The one rounding to 34 digits takes place in dec_from_string. The buffer covers the digits plus
// the sign, point and exponent that decNumberToString may add.
Dc narrow(const Wide& w) {
  char text[kWideDigits + 20];
  decNumberToString(&w.n, text);
  return dec_from_string(text);
}
#define TV_WIDE_OP(name, fn)                  \
  Wide name(const Wide& a, const Wide& b) { \
    Wide r;                                 \
    fn(&r.n, &a.n, &b.n, &wctx());          \
    return r;                               \
  }
TV_WIDE_OP(operator+, decNumberAdd)
TV_WIDE_OP(operator-, decNumberSubtract)
TV_WIDE_OP(operator*, decNumberMultiply)
TV_WIDE_OP(operator/, decNumberDivide)
#undef TV_WIDE_OP
Wide operator-(const Wide& a) { return wide_of("0") - a; }
// One operation of one argument at the working precision.
template <decNumber* (*Op)(decNumber*, const decNumber*, decContext*)>
Wide wide_unary(const Wide& a) {
  Wide r;
  Op(&r.n, &a.n, &wctx());
  return r;
}
Wide wsqrt(const Wide& a) { return wide_unary<decNumberSquareRoot>(a); }
Wide wabs(const Wide& a) { return wide_unary<decNumberAbs>(a); }
Wide wexp(const Wide& a) { return wide_unary<decNumberExp>(a); }
Wide wln(const Wide& a) { return wide_unary<decNumberLn>(a); }
// n × 10⁻³⁷, exactly (39 digits fit the working precision).
Wide wide_fix(Fix128 n) {
  // The magnitude is formed in unsigned arithmetic, since negating the most negative 128-bit value
  // would overflow.
  unsigned __int128 m = n < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                              : static_cast<unsigned __int128>(n);
  char text[48];
  char* p = text + sizeof text;
  *--p = 0;
  // The text is built from its end backwards, so the exponent E-37 is stored here in reverse.
  for (const char* e = "73-E"; *e; ++e) *--p = *e;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m);
  if (n < 0) *--p = '-';
  return wide_of(p);
}
// w × 10³⁷ truncated toward zero; |w| below 17.
Fix128 fix_of(const Wide& w) {
  Wide t = w;
  // Raising the exponent multiplies by 10³⁷ without touching a digit, so the only loss is the
  // truncation below.
  t.n.exponent += 37;
  Wide r;
  // A copy of the context, so that rounding down does not leak into the thread's other wide
  // operations.
  decContext c = wctx();
  c.round = DEC_ROUND_DOWN;
  decNumberToIntegralValue(&r.n, &t.n, &c);
  if (decNumberIsZero(&r.n) || !decNumberIsFinite(&r.n)) return 0;
  uint8_t bcd[kWideDigits + 4];
  decNumberGetBCD(&r.n, bcd);
  const bool negative = decNumberIsNegative(&r.n);
  unsigned __int128 v = 0;
  for (int i = 0; i < r.n.digits; ++i) v = v * 10 + bcd[i];
  // An integral value keeps a positive exponent, which must be multiplied out: w = 1 arrives here
  // as the digit 1 with exponent 37.
  for (int e = r.n.exponent; e > 0; --e) v *= 10;
  return negative ? -static_cast<Fix128>(v) : static_cast<Fix128>(v);
}
// w = m × 10ᵉ with 1 ≤ m < 10 (w positive).
Wide wfrexp10(const Wide& w, int32_t* e) {
  // Only the exponent changes, so the split is exact: 150, with three digits and exponent 0, gives
  // e = 2 and m = 1.50.
  Wide m = w;
  *e = w.n.exponent + w.n.digits - 1;
  m.n.exponent -= *e;
  return m;
}
// Comparing with a NaN gives a NaN, which is not zero, so the result is never 0 and loops that
// wait for equality run to their cap unless they test for finiteness.
int wcmp(const Wide& a, const Wide& b) {
  Wide r;
  decNumberCompare(&r.n, &a.n, &b.n, &wctx());
  return decNumberIsZero(&r.n) ? 0 : decNumberIsNegative(&r.n) ? -1 : 1;
}
bool wneg(const Wide& a) { return decNumberIsNegative(&a.n) && !decNumberIsZero(&a.n); }

// Members are initialised in the order of declaration, and later ones use earlier ones (pi_2 needs
// pi and two, ln2 needs two), so reordering them would read unset values.
struct WideConstants {
  Wide one = wide_of("1"), two = wide_of("2"), quarter = wide_of("0.25");
  Wide pi = wide_of("3.141592653589793238462643383279502884197169399375105820974944592307816");
  Wide pi_2 = pi / two, pi_4 = pi_2 / two;
  Wide sqrt_half = wsqrt(wide_of("0.5"));
  Wide half = wide_of("0.5"), c001 = wide_of("0.01"), c100 = wide_of("100"), big20 = wide_of("1E+20"), tiny20 = wide_of("1E-20");
  Wide ln2 = wln(two), ln10 = wln(wide_of("10"));
};
const WideConstants& WK() {
  static const WideConstants k;
  return k;
}

// Each term comes from the one before by x² / (d(d + 1)), with alternating signs. Starting d at 2
// gives the divisors 2·3, 4·5 of the sine, and at 1 the divisors 1·2, 3·4 of the cosine. The
// callers pass |x| ≤ π/4, where few terms are needed.
Wide sin_cos_series(const Wide& x, Wide sum, Wide term, int64_t first) {
  const Wide x2 = x * x;
  bool subtract = true;
  for (int64_t d = first, i = 0; i < SERIES_CAP; d += 2, ++i) {
    term = term / wide_of(d * (d + 1)) * x2;
    const Wide next = subtract ? sum - term : sum + term;
    subtract = !subtract;
    if (wcmp(next, sum) == 0) return next;
    sum = next;
  }
  return sum;
}
Wide sin_series(const Wide& x) { return sin_cos_series(x, x, x, 2); }
Wide cos_series(const Wide& x) { return sin_cos_series(x, WK().one, WK().one, 1); }

// The coefficients follow from (2n − 1)² / (2n(2n + 1)): 1/6 for x³, then 1/6 · 9/20 = 3/40 for
// x⁵. Convergence is slow near 1, so arcsin_wide keeps the argument at or below √½.
Wide arcsin_series(const Wide& x) {
  const Wide x2 = x * x;
  Wide sum = x, term = x;
  for (int64_t n = 1; n < SERIES_CAP; ++n) {
    const int64_t odd = 2 * n - 1;
    term = term * wide_of(odd * odd) / wide_of(2 * n * (2 * n + 1)) * x2;
    const Wide next = sum + term;
    if (!decNumberIsFinite(&next.n) || wcmp(next, sum) == 0) return next;
    sum = next;
  }
  return sum;
}

// Arguments are reduced by quarter turns, from the digits of 1/(2π) rather
// than by a division: x = m × 10ᵉ (m the coefficient) is m × 10ᵉ × 4/(2π)
// quarter turns, and only the digits of 1/(2π) from position e + 1 on can
// give that a fraction. 148 of them leave the fraction exact to 10⁻¹¹⁰ for
// a coefficient of up to 34 digits, whatever the exponent, so an argument
// next to a multiple of π/2 keeps its digits through the cancellation. The
// products are exact in the long precision.
constexpr int kReductionDigits = 148;
constexpr int kLongDigits = kWideDigits + kReductionDigits;
struct Long {
  decNumber n;
  decNumberUnit more[(kLongDigits - DECNUMDIGITS + DECDPUN - 1) / DECDPUN + 1];
};
static_assert(sizeof kInvTwoPiDigits - 1 >= 6144 + kReductionDigits, "digits for the largest exponent");

// x = (4k + quadrant) π/2 + r with |r| ≤ π/4.
struct Reduced {
  Wide r;
  int quadrant;
};

Reduced reduce_quarter_turns(const Wide& x) {
  // Besides saving work, this keeps tiny arguments away from the digit selection: above π/4 a
  // coefficient of up to 34 digits has an exponent no lower than −34, so last stays positive.
  if (wcmp(wabs(x), WK().pi_4) <= 0) return {x, 0};
  thread_local decContext c = working_context(kLongDigits);
  const int e = x.n.exponent;
  // The digits before first would add only whole turns and are left out. For 1E+1, e = 1 drops the
  // leading 1 of 0.15915…, so f = 0.59154… and 4f = 2.36619…; that is quadrant 2 and r = 0.36619…
  // · π/2 = 0.57522…, which is 10 − 3π + 0 turns of the half circle.
  const int first = e + 1 > 1 ? e + 1 : 1, last = e + kReductionDigits;
  std::string text(kInvTwoPiDigits + first - 1, static_cast<size_t>(last - first + 1));
  text += "E" + std::to_string(e - last);
  Long f, m, four, turns, whole;
  decNumberFromString(&f.n, text.c_str(), &c);
  decNumberFromString(&four.n, "4", &c);
  decNumberCopy(&m.n, &x.n);
  m.n.exponent = 0;
  decNumberMultiply(&m.n, &m.n, &four.n, &c);
  decNumberMultiply(&turns.n, &m.n, &f.n, &c);
  // Rounding to the nearest integer, not down, leaves a fraction within ±½ and so r within ±π/4.
  decNumberToIntegralValue(&whole.n, &turns.n, &c);
  decNumberSubtract(&turns.n, &turns.n, &whole.n, &c);
  decNumberRemainder(&whole.n, &whole.n, &four.n, &c);
  char buf[kLongDigits + 16];
  decNumberToString(&turns.n, buf);
  // The remainder takes the sign of its dividend, so 4 is added before the final modulus. For x =
  // −2 there are −1.273 quarter turns: whole is −1, the quadrant 3 and r = −0.273 · π/2.
  return {wide_of(buf) * WK().pi_2, (decNumberToInt32(&whole.n, &c) + 4) % 4};
}

Wide sin_wide(const Wide& x) {
  const Reduced d = reduce_quarter_turns(x);
  switch (d.quadrant) {
    case 0: return sin_series(d.r);
    case 1: return cos_series(d.r);
    case 2: return -sin_series(d.r);
    default: return -cos_series(d.r);
  }
}

Wide cos_wide(const Wide& x) {
  const Reduced d = reduce_quarter_turns(x);
  switch (d.quadrant) {
    case 0: return cos_series(d.r);
    case 1: return -sin_series(d.r);
    case 2: return -cos_series(d.r);
    default: return sin_series(d.r);
  }
}

// Zeros keep a positive sign.
Dc narrow_signed(const Wide& w) {
  const Dc r = narrow(w);
  return dec_is_zero(r) ? dec_zero() : r;
}

// ln(1 + y) for 0 ≤ y ≤ √2 by the CORDIC: 2 atanh(y / (2 + y)).
Wide log1p_cordic(const Wide& y) {
  FixRegisters r;
  r.y = fix_of(y);
  r.x = r.y + 2 * kFixOne;
  fix_atanh_cordic(r);
  return wide_fix(r.z * 2);
}

// Sums u − u²/2 + u³/3 − …, two terms in each pass so that no sign flag is needed. The callers
// here use it for small u, where forming 1 + u first would lose digits.
Wide log1p_series(const Wide& u) {
  const Wide& one = WK().one;
  Wide sum = u, term = u, a = one;
  for (int i = 0; i < SERIES_CAP; ++i) {
    Wide t = term * u;
    Wide next = sum - t / (a + one);
    if (wcmp(next, sum) == 0) return next;
    sum = next;
    t = t * u;
    a = a + WK().two;
    next = sum + t / a;
    if (wcmp(next, sum) == 0) return next;
    sum = next;
    term = t;
  }
  return sum;
}

}  // namespace

Dec128 dec_log1p_series(Dec128 u) { return narrow_signed(log1p_series(wide_of(u))); }

// ---- circular functions ------------------------------------------------------

Dec128 dec_sin(Dec128 x) {
  if (!dec_is_finite(x)) return dec_error_marker();
  return narrow_signed(sin_wide(wide_of(x)));
}

Dec128 dec_cos(Dec128 x) {
  if (!dec_is_finite(x)) return dec_error_marker();
  return narrow_signed(cos_wide(wide_of(x)));
}

Dec128 dec_tan(Dec128 x) {
  if (!dec_is_finite(x)) return dec_error_marker();
  const Wide w = wide_of(x), c = cos_wide(w);
  if (decNumberIsZero(&c.n)) return dec_div(K().one, dec_zero());
  return narrow_signed(sin_wide(w) / c);
}

namespace {

// From √½ upwards the series would converge slowly, so the complement is used: for 0.8 the cosine
// is 0.6, and π/2 − arcsin 0.6 = 0.9273. Negative arguments mirror this.
Wide arcsin_wide(const Wide& w) {
  const WideConstants& k = WK();
  // √(1 − x²) as √((1 − x)(1 + x)).
  auto cosine = [&](const Wide& v) { return wsqrt((k.one - v) * (k.one + v)); };
  if (!wneg(w)) {
    if (wcmp(w, k.sqrt_half) >= 0) return k.pi_2 - arcsin_series(cosine(w));
    return arcsin_series(w);
  }
  if (wcmp(w, -k.sqrt_half) <= 0) return arcsin_series(cosine(-w)) - k.pi_2;
  return -arcsin_series(-w);
}

}  // namespace

Dec128 dec_arcsin(Dec128 x) {
  const Constants& c = K();
  if (!(dec_ge(x, dec_neg(c.one)) && dec_le(x, c.one))) return domain_marker();
  return narrow_signed(arcsin_wide(wide_of(x)));
}

Dec128 dec_arccos(Dec128 x) {
  const Constants& c = K();
  if (!(dec_ge(x, dec_neg(c.one)) && dec_le(x, c.one))) return domain_marker();
  // The subtraction is done before rounding because it cancels near x = 1. For the largest
  // 34-digit value below 1 the result is about 1.4 × 10⁻¹⁷, which still leaves some 36 good digits
  // of the 54.
  return narrow_signed(WK().pi_2 - arcsin_wide(wide_of(x)));
}

Dec128 dec_arctan(Dec128 x) {
  if (!dec_is_finite(x)) return x;
  const WideConstants& k = WK();
  Wide w = wide_of(x), offset = wide_of("0"), mult = k.one;
  if (wcmp(wabs(w), k.one) > 0) {
    // Uses arctan x = ±π/2 − arctan(1/x), so the sum is later subtracted through a mult of −1.
    offset = wneg(w) ? -k.pi_2 : k.pi_2;
    mult = -k.one;
    w = k.one / w;
  }
  // Halve the angle until |x| ≤ ¼: tan(a/2) = (√(1 + x²) − 1) / x.
  for (int i = 0; i < 8 && wcmp(wabs(w), k.quarter) > 0; ++i) {
    const Wide t = -k.one / w;
    // With t = −1/w, the half-angle tangent is t plus or minus the root, the sign being chosen to
    // keep the sign of w. Each halving doubles mult: x = 1 goes to 0.4142 and then 0.1989, and the
    // series is multiplied by 4.
    const Wide root = wsqrt(t * t + k.one);
    w = wneg(t) ? t + root : t - root;
    mult = mult + mult;
  }
  const Wide x2n = -(w * w);
  Wide sum = w, term = w, n = k.one;
  for (int i = 0; i < SERIES_CAP; ++i) {
    term = term * x2n;
    n = n + k.two;
    const Wide next = sum + term / n;
    if (wcmp(next, sum) == 0) break;
    sum = next;
  }
  return narrow_signed(offset + mult * sum);
}

// ---- hyperbolic functions ------------------------------------------------------
// In the working precision too; the CORDIC serves the central bands.

Dec128 dec_sinh(Dec128 x) {
  const WideConstants& k = WK();
  const Wide w = wide_of(x), a = wabs(w);
  // Near zero eˣ − e⁻ˣ cancels, and fixed point has a fixed absolute error, so both would lose
  // relative accuracy; the series does not.
  if (wcmp(a, k.c001) <= 0) {
    const Wide x2 = w * w;
    Wide sum = w, term = w, c = k.one;
    for (int i = 0; i < SERIES_CAP; ++i) {
      c = c + k.two;
      term = x2 * (term / ((c - k.one) * c));
      const Wide next = sum + term;
      if (!decNumberIsFinite(&next.n) || wcmp(next, sum) == 0) break;
      sum = next;
    }
    return narrow_signed(sum);
  }
  if (wcmp(a, k.one) <= 0) {
    FixRegisters r;
    r.z = fix_of(w);
    fix_coshsinh_cordic(r);
    return fix_to_dec(r.y);
  }
  if (wcmp(a, k.c100) <= 0) {
    const Wide e = wexp(w);
    return narrow((e - k.one / e) * k.half);
  }
  if (!dec_is_finite(x)) return x;
  // Beyond 100 the other exponential is smaller by a factor of at least e²⁰⁰, far below the 54th
  // digit, and is left out.
  const Wide r = wexp(a) * k.half;
  return narrow(wneg(w) ? -r : r);
}

// Needs no band for small arguments, because the two exponentials are added and nothing cancels.
Dec128 dec_cosh(Dec128 x) {
  const WideConstants& k = WK();
  const Wide a = wabs(wide_of(x)), e = wexp(a);
  if (wcmp(a, k.c100) <= 0) return narrow(k.half * (e + k.one / e));
  return narrow(e * k.half);
}

Dec128 dec_tanh(Dec128 x) {
  static constexpr int num[7] = {1, 2, 17, 62, 1382, 21844, 929569};
  static constexpr int den[7] = {3, 15, 315, 2835, 155925, 6081075, 638512875};
  const WideConstants& k = WK();
  const Wide w = wide_of(x), a = wabs(w);
  // The seven fractions multiply x³ to x¹⁵, with the signs coming from the negated square. The
  // terms left out start at x¹⁷, at most 10⁻³² relative to x before their small coefficient.
  if (wcmp(a, k.c001) <= 0) {
    const Wide x2n = -(w * w);
    Wide p = w, sum = w;
    for (int i = 0; i < 7; ++i) {
      p = p * x2n;
      const Wide next = sum + p * wide_of(int64_t{num[i]}) / wide_of(int64_t{den[i]});
      if (wcmp(next, sum) == 0) break;
      sum = next;
    }
    return narrow_signed(sum);
  }
  if (wcmp(a, k.one) <= 0) {
    FixRegisters r;
    r.z = fix_of(w);
    fix_coshsinh_cordic(r);
    return narrow(wide_fix(r.y) / wide_fix(r.x));
  }
  if (wcmp(a, k.c100) <= 0) {
    const Wide e = wexp(w + w);
    return narrow((e - k.one) / (e + k.one));
  }
  if (!dec_eq(x, x)) return x;  // NaN
  return dec_sign_bit(x) ? dec_neg(K().one) : K().one;
}

Dec128 dec_arsinh(Dec128 x) {
  const WideConstants& k = WK();
  const bool negative = dec_sign_bit(x);
  const Wide v = wabs(wide_of(x));
  Wide r;
  if (!dec_eq(x, x)) return x;  // NaN
  if (wcmp(v, k.big20) >= 0) {
    r = wln(v) + k.ln2;
  } else if (wcmp(v, k.one) > 0) {
    r = wln(v + wsqrt(v * v + k.one));
  } else if (wcmp(v, k.tiny20) >= 0) {
    // Equals v + √(1 + v²) − 1, written so that nothing cancels for small v. It reaches √2 at v =
    // 1, the top of the range of log1p_cordic.
    const Wide y = v + v * v / (k.one + wsqrt(k.one + v * v));
    r = wcmp(v, k.c001) >= 0 ? log1p_cordic(y) : log1p_series(y);
  } else {
    // Below 10⁻²⁰ the next term of the series, v³/6, is less than 2 × 10⁻⁴¹ of v and cannot show
    // in 34 digits.
    r = v;
  }
  const Dc d = narrow_signed(r);
  return negative ? neg(d) : d;
}

Dec128 dec_arcosh(Dec128 x) {
  const WideConstants& k = WK();
  const Wide w = wide_of(x);
  if (wcmp(w, k.big20) >= 0 && dec_is_finite(x)) return narrow(wln(w) + k.ln2);
  if (!dec_ge(x, K().one)) return domain_marker();
  if (!dec_is_finite(x)) return x;
  const Wide s = wsqrt((w - k.one) * (w + k.one));
  // Close to 1 the logarithm of w + s would lose digits to the leading 1, so only the excess over
  // 1 is passed on.
  if (wcmp(s, k.c001) < 0) return narrow_signed(log1p_series(w - k.one + s));
  return narrow_signed(wln(w + s));
}

Dec128 dec_artanh(Dec128 x) {
  const Constants& c = K();
  if (!(dec_gt(x, dec_neg(c.one)) && dec_lt(x, c.one))) return domain_marker();
  const WideConstants& k = WK();
  const Wide w = wide_of(x);
  if (wcmp(wabs(w), k.c001) < 0) return narrow_signed(k.half * log1p_series((w + w) / (k.one - w)));
  int32_t e1, e2;
  // Uses artanh x = ½ ln((1 + x) / (1 − x)), with powers of ten split off. For x = 0.5 the parts
  // are 1.5 and 5 × 10⁻¹; CORDIC gives ½ ln(1.5 / 5) = −0.602, and one times ½ ln 10 = 1.151
  // brings it to 0.549.
  Wide m1 = wfrexp10(k.one + w, &e1), m2 = wfrexp10(k.one - w, &e2);
  const Wide five = wide_of("5"), tenth = wide_of("0.1");
  // Scaling one part down keeps f1 + f2 below 11, within the fixed-point range of 17; two parts
  // near 10 would overflow it. The ratio stays below 20, so the angle, at most about 1.5, still
  // converges.
  if (wcmp(m1, five) > 0) {
    m1 = m1 * tenth;
    ++e1;
  } else if (wcmp(m2, five) > 0) {
    m2 = m2 * tenth;
    ++e2;
  }
  FixRegisters r;
  const Fix128 f1 = fix_of(m1), f2 = fix_of(m2);
  r.x = f1 + f2;
  r.y = f1 - f2;
  fix_atanh_cordic(r);
  return narrow_signed(wide_fix(r.z) + wide_of(int64_t{e1 - e2}) * k.half * k.ln10);
}

// ---- gamma, factorial and binomial ----------------------------------------------------

namespace {

bool integral(Dc x) { return dec_eq(dec_floor(x), x); }

// Γ(x) for x within about ½ of 1: ln Γ(1 + x) by the zeta series, less ln x.
Dc gamma_series(Dc x, int* line) {
  const Constants& k = K();
  if (dec_sign_bit(x) && integral(x)) {
    *line = 278;
    return dec_zero();
  }
  // The expansion is that of ln Γ(x + 1) around x = 1, evaluated by Horner's rule from the highest
  // coefficient. At x = 1 both y and ln x are 0, which gives Γ(1) = 1.
  const Dc y = sub(x, k.one);
  Dc s = k.gamma_series[98];
  for (int i = 97; i >= 0; --i) s = add(mul(s, y), k.gamma_series[i]);
  return dec_exp(sub(add(mul(s, mul(y, y)), mul(k.one_minus_gamma, y)), dec_ln(dec_abs(x))));
}

// Moves x by whole steps to within about ½ of 1. For 3.4, n = 3 and m = 2, so the result is Γ(1.4)
// · 2.4 · 1.4. For −1.3, n = −1 and m = −2, so it is Γ(0.7) / (−1.3 · −0.3). An integer skips the
// series and is multiplied out.
Dc gamma_recurrence(Dc x, int* line) {
  const Constants& k = K();
  const int32_t n = dec_to_int32(dec_to_integral(x));
  if (dec_eq(x, dec_from_int32(n))) {
    Dc r = k.one;
    for (int32_t f = 2; f < n; ++f) r = mul(r, dec_from_int32(f));
    return r;
  }
  const int32_t m = n - 1;
  Dc g = gamma_series(sub(x, dec_from_int32(m)), line);
  if (*line) return g;
  if (m > 0) {
    for (int32_t i = 1; i <= m; ++i) g = mul(g, sub(x, dec_from_int32(i)));
  } else if (m < 0) {
    Dc p = x;
    for (int32_t i = 1; i < -m; ++i) p = mul(p, add(x, dec_from_int32(i)));
    g = dvd(g, p);
  }
  return g;
}

Dc gamma_checked(Dc x, int* line) {
  const Constants& k = K();
  if (integral(x) && dec_lt(x, k.one)) {
    *line = 314;
    return dec_zero();
  }
  if (dec_ge(dec_abs(sub(x, k.one)), k.fact_limit)) {
    *line = 315;
    return dec_zero();
  }
  return gamma_recurrence(x, line);
}

// ln x! for large x by Stirling's series.
Dc lnfact_stirling(Dc x) {
  const Constants& k = K();
  const Dc l = dec_ln(dec_abs(x));
  const Dc a = add(mul(x, sub(l, k.one)), mul(k.half, add(dec_ln(k.two_pi), l)));
  const Dc inv = dvd(k.one, x);
  Dc s = k.stirling[23];
  for (int i = 22; i >= 0; --i) s = add(mul(s, inv), k.stirling[i]);
  return add(a, dec_ln(dec_abs(s)));
}

struct SignedLog {
  int sign;
  Dc value;
};

// Returns the sign apart from ln |x!|, so that the binomial can combine factorials too large to
// represent. The value means nothing when *line is nonzero.
SignedLog signed_lnfact(Dc x, int* line) {
  const Constants& k = K();
  const Dc limit = k.fact_limit;
  if (dec_lt(x, limit) && dec_gt(x, dec_neg(limit))) {
    const Dc g = dec_factorial(x, line);
    return {dec_sign_bit(g) && !dec_is_zero(g) ? -1 : 1, dec_ln(dec_abs(g))};
  }
  if (!dec_sign_bit(x)) return {1, lnfact_stirling(x)};
  // Reflection by an even shift into the range of the factorial.
  const Dc fl = dec_floor(x);
  // The shift is made even because x! · (−1 − x)! repeats with period 2. For −3000.5, d = 2851 is
  // odd, so x2 = −148.5, and |x!| follows from x2! and the factorials of 2999.5 and 147.5.
  const Dc d = sub(dec_from_int32(-150), fl);
  const bool odd = !dec_is_zero(dec_remainder(d, k.two));
  const Dc x2 = add(add(x, d), odd ? k.one : k.zero);
  const Dc g = dec_factorial(x2, line);
  const Dc m1 = dec_neg(k.one);
  const Dc v = sub(dec_ln(dec_abs(g)), sub(lnfact_stirling(sub(m1, x)), lnfact_stirling(sub(m1, x2))));
  const bool even_floor = dec_is_zero(dec_remainder(fl, k.two));
  return {even_floor ? -1 : 1, v};
}

// k!b for an integral 0 ≤ k < 150 by Vandermonde's identity on halves of b.
Dc binomial_series(int n, Dc b) {
  const Constants& k = K();
  if (n == 0) return k.one;
  if (n == 1) return b;
  const bool odd_b = integral(b) && !dec_is_zero(dec_remainder(b, k.two));
  const Dc t = mul(odd_b ? sub(b, k.one) : b, k.half);
  Dc c[151];
  c[0] = k.one;
  c[1] = t;
  for (int i = 2; i <= n; ++i) c[i] = dvd(mul(c[i - 1], add(sub(t, dec_from_int32(i)), k.one)), dec_from_int32(i));
  if (!odd_b) {
    Dc s = c[n];
    for (int i = 1; i < n - i; ++i) s = add(s, mul(c[i], c[n - i]));
    s = add(s, s);
    // For an even n the middle product pairs with itself, so it is added once, after the doubling.
    if (n % 2 == 0) s = add(s, mul(c[n / 2], c[n / 2]));
    return s;
  }
  // Σ C(t, i)·C(t + 1, n − i), C(t + 1, j) = c[j] + c[j − 1].
  Dc s = add(c[n], add(mul(add(k.one, t), c[n - 1]), add(c[n - 1], c[n])));
  int lo = 1, hi = n - 2;
  for (; lo < hi; ++lo, --hi) {
    s = add(s, mul(c[lo], add(c[n - lo], c[n - lo - 1])));
    s = add(s, mul(c[hi], add(c[n - hi], c[n - hi - 1])));
  }
  if (lo == hi) s = add(s, mul(c[lo], add(c[n - lo], c[n - lo - 1])));
  return s;
}

}  // namespace

Dec128 dec_factorial(Dec128 x, int* line) {
  const Constants& k = K();
  *line = 0;
  if (!dec_is_finite(x) || dec_gt(x, k.fact_limit) || dec_le(x, dec_neg(k.fact_limit))) {
    *line = 349;
    return dec_zero();
  }
  if (integral(x)) {
    if (dec_sign_bit(x) && !dec_is_zero(x)) {
      *line = 351;
      return dec_zero();
    }
    const int32_t n = dec_to_int32(x);
    if (n < 37) return k.fact_table[n];
  }
  // Clears earlier flags, so that the dec_status_take below reports only on this gamma
  // calculation.
  dec_status_clear();
  const Dc r = gamma_checked(add(x, k.one), line);
  if (*line) return dec_zero();
  if (dec_status_take()) {
    *line = 363;
    return dec_zero();
  }
  if (!dec_is_finite(r)) {
    *line = 365;
    return dec_zero();
  }
  return r;
}

Dec128 dec_binomial(Dec128 k, Dec128 b, int* line) {
  const Constants& c = K();
  *line = 0;
  Dc j = sub(b, k);
  // k and b − k give the same result, so the smaller integer goes into k: 98 out of 100 becomes 2
  // out of 100 and takes the short series. It also turns a k above an integral b ≥ 0 into a
  // negative one, which gives 0 below.
  if (integral(j) && (dec_lt(j, k) || !integral(k))) std::swap(k, j);
  const bool K_ = integral(k) && dec_is_negative(k), B_ = integral(b) && dec_is_negative(b),
             J_ = integral(j) && dec_is_negative(j);
  if (!K_ && B_ && !J_) {
    *line = 464;
    return dec_zero();
  }
  if ((K_ && !B_) || (K_ && B_ && J_)) return dec_zero();
  bool negate = false;
  // Rewrites a negative b with non-negative arguments and the sign (−1)ʲ. For k = 1 and b = −2 the
  // swap has made k = −3 and j = 1; now k = 1 and b = 2, the series gives 2, and the negation −2.
  if (K_ && B_) {
    negate = !dec_is_zero(dec_remainder(j, c.two));
    const Dc k0 = k, b0 = b;
    k = j;
    b = sub(dec_neg(c.one), k0);
    j = sub(dec_neg(c.one), b0);
  }
  Dc r;
  if (integral(k) && !dec_is_negative(k) && dec_lt(k, dec_from_int32(150))) {
    dec_status_clear();
    r = binomial_series(dec_to_int32(k), b);
  } else {
    const SignedLog lk = signed_lnfact(k, line);
    // Checked after each call, because dec_factorial resets *line on entry and the next call could
    // wipe out a failure.
    if (*line) return dec_zero();
    const SignedLog lb = signed_lnfact(b, line);
    if (*line) return dec_zero();
    const SignedLog lj = signed_lnfact(j, line);
    if (*line) return dec_zero();
    // The flags raised by the logarithms are dropped here, so only the final exponential is
    // judged.
    dec_status_clear();
    r = dec_exp(sub(sub(lb.value, lk.value), lj.value));
    if (lk.sign * lb.sign * lj.sign < 0) r = dec_neg(r);
  }
  if (dec_status_take()) {
    *line = 491;
    return dec_zero();
  }
  if (!dec_is_finite(r)) {
    *line = 494;
    return dec_zero();
  }
  if (negate) r = dec_neg(r);
  return dec_is_zero(r) ? dec_zero() : r;
}

}  // namespace tv
