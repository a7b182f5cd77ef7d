/*
 * Implements 128-bit decimal floating point in the densely packed (DPD) encoding on top of the
 * decNumber library. An operation decodes its operands to decNumber, computes at 34 digits and
 * encodes the result again. The arithmetic functions run through one wrapper that gathers error
 * bits in a per-thread status, which the caller later takes or clears; conversions and comparisons
 * discard theirs. The rest converts to and from integers, doubles, text and a fixed-point form,
 * compares with and without tolerance, and narrows integral arrays in place.
 */
#include "ws/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Must come before the include, since it sizes the digit array inside every decNumber.
#define DECNUMDIGITS 34
#include <decNumber.h>

#include "ws/pocket.h"
#include "ws/types.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr int kDigits = 34;
constexpr int kBias = 6176;        // biased exponent = exponent + bias
constexpr int kExpMax = 6111;      // largest exponent of the coefficient's last digit
constexpr int kExpMin = -6176;

decContext make_context() {
  // With no traps set, an error only leaves bits in the status word instead of raising a signal.
  decContext c;
  decContextDefault(&c, DEC_INIT_DECIMAL128);
  c.traps = 0;
  return c;
}

decContext& ctx() {
  // One context per thread, shared by the functions here. Whoever uses it must leave its status at
  // 0, or the bits would be charged to the next arithmetic operation.
  static thread_local decContext c = make_context();
  return c;
}

// ---------------------------------------------------------------- declets
//
// A declet packs three decimal digits in ten bits; digits 0-7 keep their
// three low bits in place, and the indicator bits (v, w, x) say which of
// the digits are 8 or 9.

struct DeclTables {
  uint16_t enc[1000];
  uint16_t dec[1024];
};

uint16_t declet_encode(unsigned d2, unsigned d1, unsigned d0) {
  // a, e and i are 1 for a digit of 8 or 9. Such a digit needs only its low bit, which frees two
  // bits for the middle bits of a small digit. Example 805: only a is set, so case 4 gives hi = 4,
  // mid = 0, lo = 0xD, that is 0x20D.
  unsigned a = d2 >> 3, e = d1 >> 3, i = d0 >> 3;
  unsigned b1 = (d1 >> 1) & 3, b0 = (d0 >> 1) & 3;  // middle two bits
  unsigned l2 = d2 & 1, l1 = d1 & 1, l0 = d0 & 1;                       // low bits
  unsigned hi, mid, lo;  // three-bit groups p q r, s t u, and v w x y
  switch (a << 2 | e << 1 | i) {
    case 0: hi = d2; mid = d1; lo = d0; break;                                  // 0 w x y
    case 1: hi = d2; mid = d1; lo = 0x8 | l0; break;                            // 1 0 0 y
    case 2: hi = d2; mid = b0 << 1 | l1; lo = 0xA | l0; break;                  // 1 0 1 y
    case 4: hi = b0 << 1 | l2; mid = d1; lo = 0xC | l0; break;                  // 1 1 0 y
    case 6: hi = b0 << 1 | l2; mid = l1; lo = 0xE | l0; break;                  // s t = 0 0
    case 5: hi = b1 << 1 | l2; mid = 2 | l1; lo = 0xE | l0; break;              // s t = 0 1
    case 3: hi = d2; mid = 4 | l1; lo = 0xE | l0; break;                        // s t = 1 0
    default: hi = l2; mid = 6 | l1; lo = 0xE | l0; break;                       // s t = 1 1
  }
  return static_cast<uint16_t>(hi << 7 | mid << 4 | lo);
}

const DeclTables& tables() {
  static const DeclTables t = [] {
    DeclTables r{};
    for (unsigned v = 0; v < 1000; ++v) {
      uint16_t c = declet_encode(v / 100, v / 10 % 10, v % 10);
      r.enc[v] = c;
      r.dec[c] = static_cast<uint16_t>(v);
    }
    // The redundant forms of 8xx/9xx digits (p q ignored) decode like the
    // canonical one.
    for (unsigned c = 0; c < 1024; ++c)
      if ((c & 0x6E) == 0x6E) {
        // Digits 999 encode as 0x0FF, but 0x1FF, 0x2FF and 0x3FF are also valid input for it.
        // Without this pass those entries would stay 0 and read as 000.
        unsigned d2 = 8 + (c >> 7 & 1), d1 = 8 + (c >> 4 & 1), d0 = 8 + (c & 1);
        r.dec[c] = static_cast<uint16_t>(d2 * 100 + d1 * 10 + d0);
      }
    return r;
  }();
  return t;
}

// ---------------------------------------------------------------- encoding

// Bits of the 128-bit word: sign 127, combination 126-122, exponent
// continuation 121-110, coefficient continuation 109-0 (eleven declets, the
// most significant first).
Dec128 encode(const decNumber& in) {
  decNumber n;
  if (!decNumberIsSpecial(&in) && decNumberIsZero(&in)) {
    // Keep the sign of a zero (addition to zero would drop it).
    n = in;
    // Only the exponent of a zero is clamped; its value cannot change by that.
    if (n.exponent > kExpMax) n.exponent = kExpMax;
    if (n.exponent < kExpMin) n.exponent = kExpMin;
  } else {
    // A large exponent with a short coefficient is padded with zeros: 1E+6144 becomes 1 followed
    // by 33 zeros with exponent 6111, the largest that can be stored.
    decNumberPlus(&n, &in, &ctx());  // round to 34 digits and fold the exponent into range
    // Rounding flags raised here are dropped; arith has already saved the status of its operation
    // before it calls encode.
    ctx().status = 0;
  }
  uint64_t sign = (n.bits & DECNEG) ? 1 : 0;
  Dec128 r{0, sign << 63};
  if (n.bits & DECINF) {
    r.hi |= 0x1Eull << 58;
    return r;
  }
  // Only the kind of NaN and its sign are stored; a payload is not carried over.
  if (n.bits & (DECNAN | DECSNAN)) {
    r.hi |= 0x1Full << 58;
    if (n.bits & DECSNAN) r.hi |= 1ull << 57;
    return r;
  }
  uint8_t bcd[kDigits] = {};
  uint8_t raw[kDigits];
  decNumberGetBCD(&n, raw);
  // Right-aligns the digits, so bcd[0] is the leading digit of the full 34 and is 0 for a shorter
  // number.
  std::memcpy(bcd + kDigits - n.digits, raw, static_cast<size_t>(n.digits));
  // Lies in 0 to 12287 after the rounding or clamping above, so its top two bits are at most 2.
  // That keeps finite numbers clear of the combinations 0x1E and 0x1F, used for infinity and NaN.
  unsigned exp = static_cast<unsigned>(n.exponent + kBias);
  unsigned msd = bcd[0];
  // A leading digit of 8 or 9 needs one bit after the marker 0x18, a smaller one three bits. For
  // the number 1 the exponent is 6176 = 0x1820 and the leading digit 0, giving 8.
  unsigned comb = msd < 8 ? ((exp >> 12) << 3 | msd) : (0x18 | (exp >> 12) << 1 | (msd & 1));
  r.hi |= static_cast<uint64_t>(comb) << 58 | static_cast<uint64_t>(exp & 0xFFF) << 46;
  const DeclTables& t = tables();
  for (int k = 0; k < 11; ++k) {  // declet k covers bits 100-10k .. 109-10k
    const uint8_t* d = bcd + 1 + 3 * k;
    uint64_t c = t.enc[d[0] * 100 + d[1] * 10 + d[2]];
    int pos = 100 - 10 * k;
    if (pos >= 64) {
      r.hi |= c << (pos - 64);
    } else if (pos + 10 <= 64) {
      r.lo |= c << pos;
    } else {
      // Declet 4 sits at bits 60-69: its low four bits go to the top of lo and the other six to
      // the bottom of hi.
      r.lo |= c << pos;
      r.hi |= c >> (64 - pos);
    }
  }
  return r;
}

void decode(Dec128 v, decNumber* n) {
  decNumberZero(n);
  uint8_t sign = (v.hi >> 63) ? DECNEG : 0;
  unsigned comb = static_cast<unsigned>(v.hi >> 58) & 0x1F;
  // Infinity and NaN return early with the zero coefficient and exponent that decNumberZero set.
  if ((comb & 0x1E) == 0x1E) {
    n->bits = sign | ((comb & 1) == 0 ? DECINF : ((v.hi >> 57 & 1) ? DECSNAN : DECNAN));
    return;
  }
  unsigned exp_hi, msd;
  if ((comb & 0x18) == 0x18) {
    exp_hi = comb >> 1 & 3;
    msd = 8 + (comb & 1);
  } else {
    exp_hi = comb >> 3;
    msd = comb & 7;
  }
  unsigned exp = exp_hi << 12 | (static_cast<unsigned>(v.hi >> 46) & 0xFFF);
  uint8_t bcd[kDigits];
  bcd[0] = static_cast<uint8_t>(msd);
  const DeclTables& t = tables();
  for (int k = 0; k < 11; ++k) {
    int pos = 100 - 10 * k;
    uint64_t c;
    if (pos >= 64) c = v.hi >> (pos - 64);
    else if (pos + 10 <= 64) c = v.lo >> pos;
    else c = v.lo >> pos | v.hi << (64 - pos);
    unsigned d = t.dec[c & 0x3FF];
    bcd[1 + 3 * k] = static_cast<uint8_t>(d / 100);
    bcd[2 + 3 * k] = static_cast<uint8_t>(d / 10 % 10);
    bcd[3 + 3 * k] = static_cast<uint8_t>(d % 10);
  }
  // Leading zeros are skipped, but the last digit stays even if it is 0, so a zero still has one
  // digit. The number 1 gives first = 33.
  int first = 0;
  while (first < kDigits - 1 && bcd[first] == 0) ++first;
  n->digits = kDigits - first;  // the library places the units from this count
  decNumberSetBCD(n, bcd + first, static_cast<uint32_t>(kDigits - first));
  n->exponent = static_cast<int32_t>(exp) - kBias;
  // Set last, and for zeros as well, so that -0 survives a round trip.
  n->bits = sign;
}

decNumber num(Dec128 d) {
  decNumber n;
  decode(d, &n);
  return n;
}

// Compare: -1, 0, 1, or 2 when unordered.
int cmp(const decNumber& a, const decNumber& b) {
  decNumber r;
  decNumberCompare(&r, &a, &b, &ctx());
  // A comparison must not report anything through the next arithmetic operation, so its status is
  // dropped.
  ctx().status = 0;
  if (decNumberIsNaN(&r)) return 2;
  if (decNumberIsZero(&r)) return 0;
  return decNumberIsNegative(&r) ? -1 : 1;
}

// An integral decNumber (exponent >= 0 or trailing-zero free) as int64,
// saturated.
int64_t integral_to_int64(const decNumber& n) {
  if (decNumberIsNaN(&n)) return 0;
  bool neg = decNumberIsNegative(&n);
  if (decNumberIsInfinite(&n)) return neg ? INT64_MIN : INT64_MAX;
  uint8_t bcd[kDigits + 2];
  decNumberGetBCD(&n, bcd);
  unsigned __int128 v = 0;
  // v stays below 2^64 before each step, so multiplying by ten cannot overflow 128 bits. The loops
  // stop at the first excess and the result saturates.
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 64;
  bool over = false;
  for (int i = 0; i < n.digits && !over; ++i) {
    v = v * 10 + bcd[i];
    over = v >= cap;
  }
  int e = n.exponent;
  // The test for v != 0 ends this at once for a zero with a large exponent.
  for (; e > 0 && !over && v != 0; --e) {
    v *= 10;
    over = v >= cap;
  }
  for (; e < 0; ++e) v /= 10;  // only when the caller passed a fraction
  if (neg) {
    // Exactly 2^63 is allowed through, because its negation is INT64_MIN itself.
    if (over || v > static_cast<unsigned __int128>(1) << 63) return INT64_MIN;
    return static_cast<int64_t>(-static_cast<__int128>(v));
  }
  if (over || v > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

decNumber truncated(Dec128 d) {
  decNumber n = num(d), r;
  // Works on a copy, so neither the rounding mode nor any status reaches the shared context. 12.7
  // becomes 12 and -12.7 becomes -12; infinities and NaN stay special.
  decContext c = ctx();
  c.round = DEC_ROUND_DOWN;
  decNumberToIntegralValue(&r, &n, &c);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- construction

Dec128 dec_from_int32(int32_t v) {
  decNumber n;
  decNumberFromInt32(&n, v);
  return encode(n);
}

Dec128 dec_from_uint32(uint32_t v) {
  decNumber n;
  decNumberFromUInt32(&n, v);
  return encode(n);
}

// Goes through decimal text because decNumber's integer constructors take 32 bits. The longest
// text is 20 characters, and 34 digits hold it without rounding.
Dec128 dec_from_int64(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, v);
  *res.ptr = 0;
  return dec_from_string(buf);
}

Dec128 dec_from_double(double x) {
  if (std::isnan(x)) return dec_from_string("NaN");
  if (std::isinf(x)) return dec_from_string(x < 0 ? "-Inf" : "Inf");
  char buf[40];
  // Converts the shortest text that reads back as the same double, so 0.1 becomes exactly 0.1 and
  // not the long binary expansion. The sign of -0.0 is kept.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, x);  // shortest round trip
  *res.ptr = 0;
  return dec_from_string(buf);
}

Dec128 dec_from_string(const char* s) {
  decNumber n;
  // Text that is not a number yields NaN; the status is cleared, so the NaN is the caller's only
  // sign of it.
  decNumberFromString(&n, s, &ctx());
  ctx().status = 0;
  return encode(n);
}

// ---------------------------------------------------------------- conversion out

std::string dec_to_string(Dec128 d) {
  decNumber n = num(d);
  // The library asks for the digit count plus 14 characters; this leaves two more.
  char buf[kDigits + 16];
  decNumberToString(&n, buf);
  return buf;
}

double dec_to_double(Dec128 d) {
  std::string s = dec_to_string(d);
  decNumber n = num(d);
  if (decNumberIsNaN(&n)) return std::nan("");
  if (decNumberIsInfinite(&n)) return decNumberIsNegative(&n) ? -HUGE_VAL : HUGE_VAL;
  // Reading the decimal text lets strtod do the rounding to binary. A finite value too large for a
  // double comes back as plus or minus HUGE_VAL.
  return std::strtod(s.c_str(), nullptr);
}

// Truncates toward zero, saturates at the int64 limits and turns NaN into 0. The 32-bit
// conversions clip this result further.
int64_t dec_to_int64(Dec128 d) { return integral_to_int64(truncated(d)); }

int32_t dec_to_int32(Dec128 d) {
  int64_t v = dec_to_int64(d);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Negative values give 0, and 5E+9 gives UINT32_MAX.
uint32_t dec_to_uint32(Dec128 d) {
  int64_t v = dec_to_int64(d);
  return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Returns 1 and writes *out only for an integral value within int32; otherwise *out is untouched.
// 2.0 gives 2, while 2.5 fails because its truncation compares unequal. -0 is accepted as 0.
int dec_to_int32_exact(int32_t* out, Dec128 d) {
  decNumber n = num(d);
  if (decNumberIsSpecial(&n)) return 0;
  decNumber t = truncated(d);
  if (cmp(n, t) != 0) return 0;
  // Saturation keeps a huge value such as 1E+30 outside the int32 range, so the test below rejects
  // it.
  int64_t v = integral_to_int64(t);
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

Dec128 dec_to_integral(Dec128 d) {
  decNumber n = num(d), r;
  decContext c = ctx();
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The copied context keeps status
  // out of the shared one.
  c.round = DEC_ROUND_HALF_EVEN;
  decNumberToIntegralValue(&r, &n, &c);
  return encode(r);
}

// ---------------------------------------------------------------- arithmetic

namespace {

// Holds decNumber's own status bits, accumulated over operations until dec_status_take or
// dec_status_clear.
thread_local uint32_t t_dec_status = 0;

// Runs one decNumber operation and moves the context's status into the
// thread's decimal status.
template <class F>
Dec128 arith(F f) {
  decNumber r;
  decContext& c = ctx();
  f(&r, &c);
  // The bits must be moved before encode runs, since encode zeroes the context's status.
  if (c.status) {
    t_dec_status |= c.status;
    c.status = 0;
  }
  return encode(r);
}

}  // namespace

Dec128 dec_add(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberAdd(r, &x, &y, c); });
}
Dec128 dec_sub(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberSubtract(r, &x, &y, c); });
}
Dec128 dec_mul(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberMultiply(r, &x, &y, c); });
}
Dec128 dec_div(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberDivide(r, &x, &y, c); });
}
Dec128 dec_neg(Dec128 a) {
  // Works on the encoding alone, so nothing is rounded, no status is set and zeros and NaN change
  // sign too.
  a.hi ^= 1ull << 63;
  return a;
}
Dec128 dec_abs(Dec128 a) {
  a.hi &= ~(1ull << 63);
  return a;
}
Dec128 dec_floor(Dec128 a) {
  const decNumber x = num(a);
  return arith([&](decNumber* r, decContext* c) {
    decContext k = *c;
    k.round = DEC_ROUND_FLOOR;
    decNumberToIntegralValue(r, &x, &k);
    // Rounding ran on the copy k, and arith looks only at c, so the status has to be carried back.
    // Floor turns -2.5 into -3, ceiling into -2.
    c->status |= k.status;
  });
}
Dec128 dec_ceil(Dec128 a) {
  const decNumber x = num(a);
  return arith([&](decNumber* r, decContext* c) {
    decContext k = *c;
    k.round = DEC_ROUND_CEILING;
    decNumberToIntegralValue(r, &x, &k);
    c->status |= k.status;
  });
}
Dec128 dec_sqrt(Dec128 a) {
  const decNumber x = num(a);
  return arith([&](decNumber* r, decContext* c) { decNumberSquareRoot(r, &x, c); });
}
Dec128 dec_exp(Dec128 a) {
  const decNumber x = num(a);
  return arith([&](decNumber* r, decContext* c) { decNumberExp(r, &x, c); });
}
Dec128 dec_ln(Dec128 a) {
  const decNumber x = num(a);
  return arith([&](decNumber* r, decContext* c) { decNumberLn(r, &x, c); });
}
Dec128 dec_power(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberPower(r, &x, &y, c); });
}

// The quotient is truncated, so the result has the sign of a: -7 and 3 give -1. A quotient of more
// than 34 digits gives NaN with an invalid-operation status.
Dec128 dec_remainder(Dec128 a, Dec128 b) {
  const decNumber x = num(a), y = num(b);
  return arith([&](decNumber* r, decContext* c) { decNumberRemainder(r, &x, &y, c); });
}
// Adds n to the exponent: 1.5 with n = 3 gives 1.5E+3. decNumber refuses an n beyond 2 x (34 +
// 6144) = 12356 in magnitude and returns NaN.
Dec128 dec_scaleb(Dec128 x, int32_t n) {
  const decNumber v = num(x);
  decNumber s;
  decNumberFromInt32(&s, n);
  return arith([&](decNumber* r, decContext* c) { decNumberScaleB(r, &v, &s, c); });
}
// Splits x into a value with one digit before the point and a power of ten. 1234.5 has five digits
// and exponent -1, so *e = 3 and the result is 1.2345. Infinity and NaN come back unchanged with
// *e = 0; a zero reports its own exponent.
Dec128 dec_frexp10(Dec128 x, int32_t* e) {
  decNumber v = num(x);
  *e = v.exponent + v.digits - 1;
  v.exponent -= *e;
  return encode(v);
}

Fix128 dec_to_fix(Dec128 x) {
  decNumber n = num(x);
  if (decNumberIsZero(&n) || !decNumberIsFinite(&n)) return 0;
  uint8_t bcd[kDigits + 2];
  decNumberGetBCD(&n, bcd);
  // 1.5 is digits 15 with exponent -1, so e = 36 and the result is 15 x 10^36. The scaled value
  // must fit Fix128.
  int e = n.exponent + 37;  // the power of ten of the last digit, in units of 10⁻³⁷
  unsigned __int128 v = 0;
  // Digits below one unit are dropped, which truncates toward zero: 1.25E-37 has e = -2, keeps one
  // digit and gives 1. A negative keep skips the loop and gives 0.
  const int keep = e >= 0 ? n.digits : n.digits + e;  // digits above the units
  for (int i = 0; i < keep; ++i) v = v * 10 + bcd[i];
  for (; e > 0; --e) v *= 10;
  const Fix128 r = static_cast<Fix128>(v);
  return decNumberIsNegative(&n) ? -r : r;
}

Dec128 fix_to_dec(Fix128 n) {
  // Negating in unsigned arithmetic also works for the most negative value, which has no positive
  // counterpart.
  unsigned __int128 m = n < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                              : static_cast<unsigned __int128>(n);
  char text[48];
  char* p = text + sizeof text;
  *--p = 0;
  // Fills the buffer from its end; the do loop makes sure zero still produces one digit.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m);
  if (n < 0) *--p = '-';
  decNumber r;
  decContext c = ctx();
  decNumberFromString(&r, p, &c);  // the one rounding, half even
  // Scales by moving the exponent, so no second rounding occurs. Trailing zeros can remain: 1.5
  // comes back with 34 digits, equal in value to 1.5 but encoded differently.
  r.exponent -= 37;
  return encode(r);
}

// Reports and resets what has gathered since the last take or clear. 1/0 gives 4 and 0/0 gives 1;
// inexact and underflow bits are discarded.
uint32_t dec_status_take() {
  const uint32_t s = t_dec_status;
  t_dec_status = 0;
  uint32_t f = 0;
  if (s & DEC_IEEE_854_Invalid_operation) f |= 1;
  if (s & DEC_IEEE_854_Division_by_zero) f |= 4;
  if (s & DEC_IEEE_854_Overflow) f |= 8;
  return f;
}
void dec_status_clear() { t_dec_status = 0; }

// ---------------------------------------------------------------- tests

Dec128 quad_dct_dec() {
  uint32_t w[4];
  quad_dct(w);
  Dec128 d;
  // Words 0 and 1 land in lo, words 2 and 3 in hi.
  std::memcpy(&d, w, 16);
  return d;
}

bool dec_is_zero(Dec128 d) {
  // Decoding makes zeros of either sign and of any exponent count.
  decNumber n = num(d);
  return !decNumberIsSpecial(&n) && decNumberIsZero(&n);
}
// True for -0 and for a NaN with the bit set, unlike dec_is_negative.
bool dec_sign_bit(Dec128 d) { return d.hi >> 63; }
// Tests the top four combination bits, which are all ones only for infinity and NaN, so no
// decoding is needed.
bool dec_is_finite(Dec128 d) { return ((d.hi >> 59) & 0xF) != 0xF; }
// The constant is zero with exponent 0. Comparing by value makes -0 neither negative nor positive,
// and NaN likewise.
bool dec_is_negative(Dec128 d) { return dec_lt(d, Dec128{0x0, 0x2208000000000000ull}); }
bool dec_is_positive(Dec128 d) { return dec_gt(d, Dec128{0x0, 0x2208000000000000ull}); }
bool dec_eq(Dec128 a, Dec128 b) { return cmp(num(a), num(b)) == 0; }
bool dec_lt(Dec128 a, Dec128 b) { return cmp(num(a), num(b)) == -1; }
bool dec_le(Dec128 a, Dec128 b) {
  int c = cmp(num(a), num(b));
  // Tests the accepted results instead of negating dec_gt, because an unordered pair gives 2 and
  // must be false.
  return c == -1 || c == 0;
}
bool dec_gt(Dec128 a, Dec128 b) { return cmp(num(a), num(b)) == 1; }
bool dec_ge(Dec128 a, Dec128 b) {
  int c = cmp(num(a), num(b));
  return c == 1 || c == 0;
}

namespace {

// |x - y| <= tol x max(|x|, |y|).
bool within_relative(const decNumber& x, const decNumber& y, const decNumber& tol) {
  decNumber diff, ax, ay, m, lim;
  decNumberSubtract(&diff, &x, &y, &ctx());
  decNumberAbs(&diff, &diff, &ctx());
  decNumberAbs(&ax, &x, &ctx());
  decNumberAbs(&ay, &y, &ctx());
  decNumberMax(&m, &ax, &ay, &ctx());
  decNumberMultiply(&lim, &m, &tol, &ctx());
  ctx().status = 0;
  // An unordered result of 2 would pass too, so callers sort out NaN and infinity in x and y
  // beforehand.
  return cmp(diff, lim) != 1;
}

}  // namespace

bool dec_near_integral(Dec128 d, Dec128 v) {
  decNumber a = num(d), b = num(v), tol;
  if (decNumberIsSpecial(&a) || decNumberIsSpecial(&b)) return false;
  decNumberFromString(&tol, "1E-14", &ctx());
  // Against zero a relative limit is useless: it would be a tiny fraction of |a| itself and no
  // non-zero a could meet it. An absolute limit of 1E-14 is used instead.
  if (decNumberIsZero(&b)) {
    decNumberAbs(&a, &a, &ctx());
    bool r = cmp(a, tol) == -1;
    ctx().status = 0;
    return r;
  }
  return within_relative(a, b, tol);
}

bool dec_tolerant_eq(Dec128 a, Dec128 b, Dec128 ct) {
  // Comes before the NaN test, so a NaN matches an identical one.
  if (a == b) return true;
  decNumber x = num(a), y = num(b);
  if (decNumberIsNaN(&x) || decNumberIsNaN(&y)) return false;
  if (cmp(x, y) == 0) return true;  // other encodings of one value (1.0 and 1)
  // Equal infinities have already matched. An infinity must stop here, since both the difference
  // and the limit would be infinite and the relative test would accept any partner.
  if (decNumberIsSpecial(&x) || decNumberIsSpecial(&y)) return false;
  bool xpos = !decNumberIsNegative(&x) && !decNumberIsZero(&x);
  bool ypos = !decNumberIsNegative(&y) && !decNumberIsZero(&y);
  bool xneg = decNumberIsNegative(&x) && !decNumberIsZero(&x);
  bool yneg = decNumberIsNegative(&y) && !decNumberIsZero(&y);
  // Tolerance applies only between non-zero values of the same sign. With ct = 1E-13, 1 and
  // 1.00000000000005 match, as their difference 5E-14 is below the limit.
  if (!((xpos && ypos) || (xneg && yneg))) return false;
  decNumber tol = num(ct);
  if (decNumberIsZero(&tol)) return false;
  return within_relative(x, y, tol);
}

// ---------------------------------------------------------------- squeeze

uint32_t dec_squeeze_type(const Dec128* d, uint32_t n) {
  // The first value that is not an exact int32 keeps the whole array decimal. 0 and 1 give
  // Boolean, 3 and -7 int8, 1 and 200 int16; an empty array gives Boolean.
  int32_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t v;
    if (!dec_to_int32_exact(&v, d[i])) return ET_DECF_DPD;
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
  }
  if (lo >= 0 && hi <= 1) return ET_BOOLEAN;
  if (lo >= -128 && hi <= 127) return ET_INT8;
  if (lo >= -32768 && hi <= 32767) return ET_INT16;
  return ET_INT32;
}

// Expects the integer type dec_squeeze_type chose for the same data; a smaller type would cut
// values off, and any type without its own case is stored as int32.
void dec_narrow(void* data, uint32_t n, uint32_t type) {
  // Front to back: element i is read before any narrower element at or
  // below its offset is written.
  const Dec128* s = static_cast<const Dec128*>(data);
  uint8_t* b = static_cast<uint8_t*>(data);
  uint8_t acc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t v = dec_to_int32(s[i]);
    switch (type) {
      case ET_BOOLEAN:
        // Bits fill each byte from the top: 1, 0, 1 gives 0xA0. A byte is stored after eight
        // elements or at the last one, with its unused bits 0.
        acc = static_cast<uint8_t>(acc | (v & 1) << (7 - (i & 7)));
        if ((i & 7) == 7 || i + 1 == n) {
          b[i / 8] = acc;
          acc = 0;
        }
        break;
      case ET_INT8: reinterpret_cast<int8_t*>(b)[i] = static_cast<int8_t>(v); break;
      case ET_INT16: {
        int16_t w = static_cast<int16_t>(v);
        std::memcpy(b + 2 * i, &w, 2);
        break;
      }
      default: std::memcpy(b + 4 * i, &v, 4); break;
    }
  }
}

}  // namespace tv
