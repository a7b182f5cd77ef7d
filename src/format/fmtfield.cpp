// Fields of ⎕FMT and dyadic ⍕. See fmtfield.h.
#include "format/fmtfield.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "format/digits.h"

namespace tv {

namespace {

// Values at or beyond 10^6145 are beyond every decimal the system holds.
constexpr int MAX_DECPT = 6145;
// The default negative prefix, supplied by fmt_phrase_limits when a phrase has no DECO_M text.
constexpr char32_t APL_MINUS32 = U'\u00AF';

// Restores the normal form: no trailing zeros, and zero as no digits, decpt 0 and no sign.
// fmt_number_equal compares field by field and depends on it, and a negative value rounded to zero
// loses its sign here.
void strip_trailing_zeros(FmtNumber& x) {
  while (x.n > 0 && x.d[x.n - 1] == '0') --x.n;
  if (x.n == 0) {
    x.decpt = 0;
    x.neg = false;
  }
}

// Keeps the digits of the first `keep` significant positions, rounding half
// away from zero on the next one. keep may be 0 or negative.
void round_at(FmtNumber& x, int keep) {
  if (x.n <= keep) return;
  // The value is below a tenth of the last kept place, so it cannot round up: 0.004 to one decimal
  // has decpt -2 and keep -1.
  if (keep < 0) {
    x.n = 0;
    strip_trailing_zeros(x);
    return;
  }
  // With keep 0 the first digit alone decides: 0.6 to no decimals goes up and becomes 1 through
  // the carry below, while 0.4 becomes zero.
  const bool up = x.d[keep] >= '5';
  x.n = keep;
  if (up) {
    int j = keep - 1;
    while (j >= 0 && x.d[j] == '9') --j;
    if (j < 0) {
      // All nines (or nothing kept): the value becomes 10^decpt.
      x.d[0] = '1';
      x.n = 1;
      ++x.decpt;
      return;
    }
    ++x.d[j];
    // Nines passed by the carry are dropped, not turned into zeros, which keeps the normal form:
    // 12996 to four digits becomes 13 with decpt unchanged.
    x.n = j + 1;
  }
  strip_trailing_zeros(x);
}

// Rounded to d decimals.
void round_decimals(FmtNumber& x, int d) {
  if (x.zero()) return;
  // decpt counts the digits before the point, so 12.345 to one decimal keeps 2 + 1 = 3 digits.
  round_at(x, x.decpt + d);
}

// The digit at significant index j as shown: "0" past the digits, "_" past
// the precision.
inline char32_t digit_at(const FmtNumber& x, int j, int precision, const FmtSymbols& s) {
  if (x.zero() || j < 0) return U'0';
  // Tested before the digit count, so even the zeros of 10^20 show the lost-digit symbol from the
  // 18th place on when precision is 17.
  if (j >= precision) return s.c[SYM_LOST];
  return j < x.n ? char32_t(x.d[j]) : U'0';
}

// A window of w columns on the caller's buffer. put drops whatever falls outside it, so the
// layouts below may compute positions beyond either edge.
struct Field {
  char32_t* out;
  int64_t w;
  void put(int64_t i, char32_t c) {
    if (i >= 0 && i < w) out[i] = c;
  }
  void put(int64_t i, const std::u32string& t) {
    for (size_t k = 0; k < t.size(); ++k) put(i + int64_t(k), t[k]);
  }
  void fill(char32_t c) { std::fill(out, out + w, c); }
};

// Paints the whole field before anything else; columns that the later steps leave alone keep it.
// The R text repeats from the left edge: "ab" over five columns gives "ababa".
void background(const FmtPhrase& p, Field& f) {
  const std::u32string& r = p.deco[DECO_R];
  if (!(p.decos & (1u << DECO_R)) || r.empty()) return f.fill(U' ');
  for (int64_t i = 0; i < f.w; ++i) f.out[i] = r[size_t(i) % r.size()];
}

// The O qualifier: true when the value has a text of its own (written).
bool value_text(const FmtPhrase& p, const FmtSymbols& s, const FmtValueTexts& values, const FmtNumber& v,
                Field& f) {
  if (!(p.flags & FMT_O)) return false;
  for (const FmtValueText& e : values) {
    // The first equal entry wins. The comparison is exact and sees the value before scaling and
    // rounding.
    if (!fmt_number_equal(e.value, v)) continue;
    const int64_t n = int64_t(e.text.size());
    if (n > f.w)
      f.fill(s.c[SYM_OVERFLOW]);
    else
      f.put((p.flags & FMT_L) ? 0 : f.w - n, e.text);
    // True even when the text was too wide and the field holds overflow symbols: the number must
    // not be laid out over them.
    return true;
  }
  return false;
}

// Multiplies by 10^k by moving the point alone, so no digit changes. Too large a result is a
// DOMAIN ERROR; too small a one becomes zero.
void scale(const FmtPhrase& p, FmtNumber& x) {
  if (x.zero() || p.k == 0) return;
  x.decpt += p.k;
  if (x.decpt > MAX_DECPT) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1700);
  if (x.decpt < -MAX_DECPT) {
    x.n = 0;
    strip_trailing_zeros(x);
  }
}

// I and F: the integer digits (grouped with C), the point and d decimals.
void fixed_field(const FmtPhrase& p, const FmtSymbols& s, FmtNumber x, int precision, Field& f) {
  const int d = p.pattern == U'F' ? p.d : 0;
  round_decimals(x, d);
  round_at(x, precision);
  if ((p.flags & FMT_B) && x.zero()) return;
  const bool neg = x.neg && !x.zero();
  const int int_digits = x.zero() ? 0 : std::max(0, x.decpt);
  const int room = neg ? p.digits_neg : p.digits_pos;
  if (int_digits > room) return f.fill(s.c[SYM_OVERFLOW]);
  // A value below one gets a "0" before the point only if there is room for it; otherwise it
  // starts with the point.
  const int shown = std::max(int_digits, room > 0 ? 1 : 0);
  const bool commas = (p.flags & FMT_C) != 0;
  // 1,234,567.89 has shown 7, two commas from (7 - 1) / 3, and 1 + 2 for the point and decimals:
  // 12 columns.
  const int64_t len = shown + (commas && shown > 0 ? (shown - 1) / 3 : 0) + (p.pattern == U'F' ? 1 + d : 0);
  const std::u32string& pre = p.deco[neg ? DECO_M : DECO_P];
  const std::u32string& suf = p.deco[neg ? DECO_N : DECO_Q];
  const int64_t lpre = int64_t(pre.size());
  int64_t at = (p.flags & FMT_L) ? 0 : f.w - lpre - len - int64_t(suf.size());
  if ((p.flags & (FMT_Z | FMT_L)) == FMT_Z) {
    // Zeros from the prefix up to the digits.
    f.put(0, pre);
    for (int64_t i = lpre; i < at + lpre; ++i) f.put(i, s.c[SYM_ZERO]);
  } else {
    f.put(at, pre);
  }
  at += lpre;
  const int lead = shown - int_digits;  // a lone "0" before the point
  for (int i = 0; i < shown; ++i) {
    // A comma goes where the digits still to come are a multiple of three: with five digits,
    // before the third.
    if (commas && i > 0 && (shown - i) % 3 == 0) f.put(at++, s.c[SYM_COMMA]);
    f.put(at++, i < lead ? U'0' : digit_at(x, i - lead, precision, s));
  }
  if (p.pattern == U'F') {
    f.put(at++, s.c[SYM_POINT]);
    // Decimals start at significant index decpt. For 0.05 that is -1, which digit_at shows as "0",
    // and the next index gives the 5.
    for (int j = 0; j < d; ++j) f.put(at++, digit_at(x, x.decpt + j, precision, s));
  }
  f.put(at, suf);
}

// Here d counts significant digits, the one before the point included. The exponent is placed last
// and may take over columns of the final decimals.
void exp_field(const FmtPhrase& p, const FmtSymbols& s, FmtNumber x, int precision, Field& f) {
  const int d = p.d;
  if (!x.zero()) round_at(x, std::min(d, precision));
  if ((p.flags & FMT_B) && x.zero()) return;
  const bool neg = x.neg && !x.zero();
  // decpt assumes 0.ddd while the field shows d.ddd, hence one less: 1234 has decpt 4 and is shown
  // with E3.
  const int exponent = x.zero() ? 0 : x.decpt - 1;
  char32_t etext[16];
  int e = 0;
  etext[e++] = U'E';
  if (exponent < 0) etext[e++] = s.c[SYM_MINUS];
  {
    char buf[12];
    int nb = 0;
    for (unsigned m = unsigned(std::abs(exponent)); nb == 0 || m; m /= 10) buf[nb++] = char('0' + m % 10);
    while (nb) etext[e++] = char32_t(buf[--nb]);
  }
  const std::u32string& pre = p.deco[neg ? DECO_M : DECO_P];
  const std::u32string& suf = p.deco[neg ? DECO_N : DECO_Q];
  int64_t r = neg ? p.eroom_neg : p.eroom_pos;
  const int64_t t = int64_t(d) + 1 + e;
  // Negative room alone is no overflow, since the reserve in fmt_phrase_limits may exceed what
  // this exponent needs; the real length must fail to fit too.
  if (f.w < int64_t(pre.size() + suf.size()) + t && r < 0) return f.fill(s.c[SYM_OVERFLOW]);
  r = std::max<int64_t>(r, 0);
  const int64_t start = (p.flags & FMT_L) ? 0 : r;
  // The number of columns by which the text overshoots the field. With w 10, d 4, no decorations
  // and start 1, E¯100 takes five columns and o is 1. A negative o leaves background at the right.
  const int64_t o = int64_t(suf.size()) - f.w + int64_t(pre.size()) + d + e + 1 + start;
  if (o > d) return f.fill(s.c[SYM_OVERFLOW]);
  int64_t at = start;
  f.put(at, pre);
  at += int64_t(pre.size());
  f.put(at++, digit_at(x, 0, precision, s));
  f.put(at++, s.c[SYM_POINT]);
  for (int j = 1; j < d; ++j) f.put(at++, digit_at(x, j, precision, s));
  // Steps back over the last decimals so that the exponent and suffix end at the field's edge; in
  // the example 1.234 keeps only 1.23 before E¯100.
  if (o > 0) at -= o;
  for (int j = 0; j < e; ++j) f.put(at++, etext[j]);
  f.put(at, suf);
}

// Lays the rounded integer into the phrase's text. Selectors take digits, right-aligned by place;
// text before the first and after the last selector is written whatever the value, and text
// between selectors only inside the shown range fp to lp.
void g_field(const FmtPhrase& p, const FmtSymbols& s, FmtNumber x, int precision, Field& f) {
  round_decimals(x, 0);
  if ((p.flags & FMT_B) && x.zero()) return;
  const bool neg = x.neg && !x.zero();
  const int ndig = x.zero() ? 0 : x.decpt;
  if (ndig > (neg ? p.digits_neg : p.digits_pos)) return f.fill(s.c[SYM_OVERFLOW]);
  const std::u32string& t = p.text;
  auto is_sel = [&](char32_t c) { return c == s.c[SYM_DIGIT] || c == s.c[SYM_ZDIGIT]; };
  int64_t first_sel = -1, last_sel = -1, nsel = 0;
  for (size_t i = 0; i < t.size(); ++i)
    if (is_sel(t[i])) {
      if (first_sel < 0) first_sel = int64_t(i);
      last_sel = int64_t(i);
      ++nsel;
    }
  if (first_sel < 0) return;
  for (int64_t i = 0; i < first_sel; ++i) f.put(i, t[size_t(i)]);
  for (int64_t i = last_sel + 1; i < int64_t(t.size()); ++i) f.put(i, t[size_t(i)]);
  // Selector k (left to right) holds the digit of place nsel - 1 - k.
  auto digit_of = [&](int64_t k, char32_t& c) -> bool {
    const int64_t j = ndig - nsel + k;  // significant index
    // Stripped trailing zeros count as absent too: 1200 holds two digits, so its last two places
    // return false.
    if (x.zero() || j < 0 || j >= x.n) return false;
    c = j >= precision ? U'0' : char32_t(x.d[j]);
    return true;
  };
  int64_t fp = -1, lp = -1;
  for (int64_t i = first_sel, k = 0; i <= last_sel; ++i) {
    if (!is_sel(t[size_t(i)])) continue;
    char32_t c;
    // A SYM_DIGIT selector shows for every value, a SYM_ZDIGIT one only where digit_of finds a
    // digit.
    if (t[size_t(i)] == s.c[SYM_DIGIT] || digit_of(k, c)) {
      if (fp < 0) fp = i;
      lp = i;
    }
    ++k;
  }
  if (fp < 0) return;
  const std::u32string& pre = p.deco[neg ? DECO_M : DECO_P];
  const std::u32string& suf = p.deco[neg ? DECO_N : DECO_Q];
  // The prefix must fit to the left of the first shown column and the suffix to the right of the
  // last; both may cover text written above.
  if (fp < int64_t(pre.size()) || lp + 1 + int64_t(suf.size()) > f.w) return f.fill(s.c[SYM_OVERFLOW]);
  f.put(fp - int64_t(pre.size()), pre);
  int64_t k = 0;
  // Selectors skipped before fp still count, or the digits would move to the wrong places.
  for (int64_t i = first_sel; i < fp; ++i) k += is_sel(t[size_t(i)]);
  for (int64_t i = fp; i <= lp; ++i) {
    const char32_t c = t[size_t(i)];
    if (!is_sel(c)) {
      f.put(i, c);
      continue;
    }
    char32_t dg;
    f.put(i, digit_of(k, dg) ? dg : s.c[SYM_ZERO]);
    ++k;
  }
  f.put(lp + 1, suf);
}

}  // namespace

FmtNumber fmt_number_of_double(double x) {
  if (!std::isfinite(x)) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1701);
  FmtNumber r;
  if (x == 0) return r;
  // Rounding later works on these shortest digits, not on the exact binary value: 0.15 is "15", so
  // one decimal gives 0.2.
  const DoubleDigits dd = double_digits(x, DIGITS_SHORTEST, 0);
  r.n = dd.ndigits;
  std::memcpy(r.d, dd.digits, size_t(r.n));
  r.decpt = dd.decpt;
  r.neg = dd.sign != 0;
  strip_trailing_zeros(r);
  return r;
}

FmtNumber fmt_number_of_int(int64_t v) {
  FmtNumber r;
  if (v == 0) return r;
  // Negating as unsigned keeps the most negative int64 correct, whose magnitude does not fit in
  // int64_t.
  uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  char buf[24];
  int nb = 0;
  for (; m; m /= 10) buf[nb++] = char('0' + m % 10);
  for (int i = 0; i < nb; ++i) r.d[i] = buf[nb - 1 - i];
  r.n = nb;
  // Set before the zeros are stripped: 1200 ends as digits 12 with decpt 4.
  r.decpt = nb;
  r.neg = v < 0;
  strip_trailing_zeros(r);
  return r;
}

FmtNumber fmt_number_of_decimal(decconv::Dec128 x) {
  FmtNumber r;
  if (decconv::dec_is_infinite(x)) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1702);
  if (decconv::dec_is_zero(x)) return r;
  int sign = 0;
  // 34 digits hold any decimal128 coefficient, so nothing is rounded here; r.d also receives the
  // terminator.
  decconv::dec_to_digits(x, 34, r.d, r.decpt, sign);
  r.n = int(std::strlen(r.d));
  r.neg = sign != 0;
  strip_trailing_zeros(r);
  return r;
}

bool fmt_number_equal(const FmtNumber& a, const FmtNumber& b) {
  if (a.zero() || b.zero()) return a.zero() && b.zero();
  return a.neg == b.neg && a.n == b.n && a.decpt == b.decpt && std::memcmp(a.d, b.d, size_t(a.n)) == 0;
}

// Must run before fmt_number_field, which reads the room computed here and the default minus
// prefix. Only an E phrase can be refused, when its digit count does not suit its width.
bool fmt_phrase_limits(FmtPhrase& p, const FmtSymbols& s, bool decimal_rules) {
  const bool numeric = p.pattern == U'E' || p.pattern == U'F' || p.pattern == U'G' || p.pattern == U'I';
  if (!numeric) return true;
  if (!(p.decos & (1u << DECO_M))) {
    p.deco[DECO_M].assign(1, APL_MINUS32);
    p.decos |= 1u << DECO_M;
  }
  const int64_t lm = int64_t(p.deco[DECO_M].size()), ln = int64_t(p.deco[DECO_N].size());
  const int64_t lp = int64_t(p.deco[DECO_P].size()), lq = int64_t(p.deco[DECO_Q].size());
  auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x40000000, 0x40000000)); };
  switch (p.pattern) {
    case U'E': {
      const int64_t reserve = decimal_rules ? 5 : 3;
      // The 2 stands for the point and the "E"; reserve is the space for the exponent's sign and
      // digits.
      p.eroom_pos = clamp32(int64_t(p.w) - lq - lp - p.d - 2 - reserve);
      p.eroom_neg = clamp32(int64_t(p.w) - ln - lm - p.d - 2 - reserve);
      return p.d >= 1 && p.d < p.w - 1;
    }
    case U'F':
    case U'I': {
      const int64_t d = p.pattern == U'F' ? int64_t(p.d) + 1 : 0;
      int64_t pos = int64_t(p.w) - lq - d - lp, neg = int64_t(p.w) - ln - d - lm;
      if (p.flags & FMT_C) {
        // Every fourth column goes to a comma: seven columns hold six digits, as in 123,456.
        pos -= pos / 4;
        neg -= neg / 4;
      }
      // A negative room is kept, so that fixed_field overflows even for a value without integer
      // digits.
      p.digits_pos = clamp32(pos);
      p.digits_neg = clamp32(neg);
      return true;
    }
    default: {  // G: the digit selectors
      int64_t n = 0;
      for (char32_t c : p.text) n += c == s.c[SYM_DIGIT] || c == s.c[SYM_ZDIGIT];
      p.digits_pos = p.digits_neg = clamp32(n);
      return true;
    }
  }
}

void fmt_number_field(const FmtPhrase& p, const FmtSymbols& s, const FmtValueTexts& values, const FmtNumber& v,
                      int precision, char32_t* out) {
  // A G field is as wide as its text; the other patterns use the phrase's w.
  Field f{out, p.pattern == U'G' ? int64_t(p.text.size()) : int64_t(p.w)};
  background(p, f);
  // Comes before scaling, so the texts are matched against the value as the caller gave it.
  if (value_text(p, s, values, v, f)) return;
  FmtNumber x = v;
  scale(p, x);
  switch (p.pattern) {
    case U'E':
      return exp_field(p, s, x, precision, f);
    case U'G':
      return g_field(p, s, x, precision, f);
    default:
      return fixed_field(p, s, x, precision, f);
  }
}

void fmt_char_field(const FmtPhrase& p, char32_t c, char32_t* out) {
  Field f{out, p.w};
  background(p, f);
  // The character sits in the last column over the background; a field of no width gets nothing.
  if (f.w > 0) f.out[f.w - 1] = c;
}

}  // namespace tv
