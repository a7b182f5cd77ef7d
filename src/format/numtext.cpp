// Number layout and conversion of normalised number text. See numtext.h for
// the forms written and the overflow rule.
#include "format/numtext.h"

#include <cerrno>
#include <charconv>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "format/digits.h"
#include "base/syserror.h"

namespace tv {

namespace {

// The layout buffer grows to the longest text asked for; it never shrinks, so
// steady use allocates nothing.
char16_t* text_buffer(size_t need) {
  static std::vector<char16_t> buf(512);
  if (buf.size() < need) buf.resize(need);
  return buf.data();
}

// Normalised text is read in the C locale whatever the process locale is:
// its point is always ".".
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

}  // namespace

int int_to_wide(int64_t n, char16_t minus, char16_t* out) {
  char16_t rev[24];
  int len = 0;
  uint64_t m = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  do {
    rev[len++] = char16_t(u'0' + m % 10);
    m /= 10;
  } while (m != 0);
  int k = 0;
  if (n < 0) out[k++] = minus;
  while (len > 0) out[k++] = rev[--len];
  out[k] = 0;
  return k;
}

const char16_t* number_layout(const char* digits, int ndigits, int decpt, bool negative, int precision,
                              bool force_e, int min_fraction, NumberWidths& widths, char16_t point,
                              char16_t minus) {
  if (min_fraction < 0) min_fraction = 0;
  const bool e_form = force_e || !(-6 < decpt && decpt <= precision);
  const int fixed_decpt = e_form ? 1 : decpt;
  // Sign, "0.", the zeros before or after the digits, padding, exponent.
  const int64_t need = 8 + int64_t(std::abs(int64_t(fixed_decpt))) + ndigits + min_fraction + 24;
  char16_t* const out = text_buffer(size_t(need));
  char16_t* p = out;

  if (negative) *p++ = minus;
  if (fixed_decpt < 1) {
    *p++ = u'0';
    widths.fraction = 0;
    if (digits[0] != '0') {
      *p++ = point;
      for (int i = 0; i < -fixed_decpt; ++i) *p++ = u'0';
      for (int i = 0; i < ndigits; ++i) *p++ = char16_t(digits[i]);
      widths.fraction = ndigits - fixed_decpt + 1;
    }
    widths.integer = 1 + negative;
  } else {
    bool has_point = false;
    if (ndigits <= fixed_decpt) {
      for (int i = 0; i < ndigits; ++i) *p++ = char16_t(digits[i]);
      for (int i = ndigits; i < fixed_decpt; ++i) *p++ = u'0';
      widths.fraction = 0;
    } else {
      for (int i = 0; i < fixed_decpt; ++i) *p++ = char16_t(digits[i]);
      *p++ = point;
      has_point = true;
      for (int i = fixed_decpt; i < ndigits; ++i) *p++ = char16_t(digits[i]);
      widths.fraction = ndigits - fixed_decpt + 1;
    }
    const int after_point = ndigits > fixed_decpt ? ndigits - fixed_decpt : 0;
    if (min_fraction != 0 && after_point < min_fraction) {
      if (!has_point) *p++ = point;
      for (int i = after_point; i < min_fraction; ++i) *p++ = u'0';
      widths.fraction = min_fraction + 1;
    }
    widths.integer = fixed_decpt + negative;
  }
  widths.exponent = 0;
  if (e_form) {
    char16_t* e = p;
    *p++ = u'E';
    p += int_to_wide(int64_t(decpt) - 1, minus, p);
    widths.exponent = int32_t(p - e);
  }
  *p = 0;
  widths.total = int32_t(p - out);
  return out;
}

const char16_t* format_double(double x, int precision, bool force_e, int min_fraction, NumberWidths& widths,
                              char16_t point, char16_t minus) {
  if (x == 0) x = 0.0;  // -0 shows as 0
  DoubleDigits d = double_digits(x, DIGITS_AT_MOST, precision);
  if (d.decpt == DIGITS_NONFINITE_DECPT) {
    // Not digits: write the word itself rather than lay it out as a mantissa.
    char16_t* out = text_buffer(16);
    char16_t* p = out;
    if (d.sign && !std::isnan(x)) *p++ = minus;
    for (int i = 0; i < d.ndigits; ++i) *p++ = char16_t(d.digits[i]);
    *p = 0;
    widths = NumberWidths{int32_t(p - out), 0, 0, int32_t(p - out)};
    return out;
  }
  return number_layout(d.digits, d.ndigits, d.decpt, d.sign != 0, precision, force_e, min_fraction, widths,
                       point, minus);
}

const char16_t* format_decimal(decconv::Dec128 x, int precision, bool force_e, int min_fraction,
                               NumberWidths& widths, char16_t point, char16_t minus) {
  if (precision > 34) precision = 34;
  if (precision < 1) precision = 1;
  char digits[40];
  int decpt = 0, sign = 0;
  decconv::dec_to_digits(x, precision, digits, decpt, sign);
  int n = int(std::strlen(digits));
  while (n > 1 && digits[n - 1] == '0') --n;
  return number_layout(digits, n, decpt, sign != 0, precision, force_e, min_fraction, widths, point, minus);
}

double text_to_double(const char16_t* text) {
  // Normalised text is ASCII; anything else ends the conversion.
  size_t len = 0;
  while (text[len] != 0) ++len;
  char small[320];
  std::vector<char> big;
  char* narrow = small;
  if (len + 1 > sizeof small) {
    big.resize(len + 1);
    narrow = big.data();
  }
  for (size_t i = 0; i < len; ++i) narrow[i] = text[i] < 0x80 ? char(text[i]) : '\x01';
  narrow[len] = 0;
  return text_to_double(narrow, len);
}

double text_to_double(const char* narrow, size_t len) {
  errno = 0;
  double v = 0;
  const auto res = std::from_chars(narrow, narrow + len, v);
  if (res.ec == std::errc() && res.ptr == narrow + len) return v;
  // Out of range (or not the whole text): strtod tells overflow from
  // underflow and gives denormals.
  errno = 0;
  std::string copy(narrow, len);
  v = strtod_l(copy.c_str(), nullptr, c_locale());
  if (errno == ERANGE && std::fabs(v) < 1) errno = 0;  // underflow is silent
  if (std::isinf(v)) {
    v = std::copysign(DBL_MAX, v);  // ERANGE stays set
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  return v;
}

decconv::Dec128 text_to_decimal(const char* text, size_t len) {
  std::u16string wide(text, text + len);
  return text_to_decimal(wide.c_str());
}

decconv::Dec128 text_to_decimal(const char16_t* text) {
  bool range = false;
  decconv::Dec128 r = decconv::dec_parse_text(text, range);
  errno = range ? ERANGE : 0;
  if (decconv::dec_is_infinite(r)) {
    r = decconv::dec_largest(decconv::dec_sign_bit(r));
    errno = ERANGE;
  } else if (decconv::dec_below_one(r)) {
    errno = 0;
  }
  return r;
}

bool is_negative_class(double x) { return std::signbit(x) && !std::isnan(x); }

void float_decimal_split(int index, double x, bool& negative, double& mantissa, int& exponent) {
  if (!std::isfinite(x)) syserror(36);
  static const double kPowers[] = {1e256, 1e128, 1e64, 1e32, 1e16, 1e8, 1e4, 1e2, 1e1};
  static const int kExps[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
  // Half a unit in the last of `index` digits; 15 digits use a smaller term.
  static const double kRound[] = {0,     0.5,   0.05,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,
                                  5e-8,  5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 2e-15};
  if (index < 0) index = 0;
  if (index > 15) index = 15;
  negative = x < 0;
  x = std::fabs(x);
  int e = 0;
  if (x != 0) {
    // After each power P: 1 <= x < P, so after 10 the mantissa is in [1, 10).
    for (int k = 0; k < 9; ++k) {
      while (x < 1) {
        x *= kPowers[k];
        e -= kExps[k];
      }
      while (x >= kPowers[k]) {
        x /= kPowers[k];
        e += kExps[k];
      }
    }
    x += kRound[index];
    if (x >= 10) {
      x /= 10;
      ++e;
    }
  }
  mantissa = x;
  exponent = e;
}

const char32_t* float_digits_legacy(int n, double x, int* last) {
  static char32_t buf[FLOAT_DIGITS_LEGACY_MAX + 1];
  // 1E-15 times the base-2 logarithm of each digit: the error a digit step
  // leaves behind, added back before scaling.
  static const double kCorrection[10] = {0,       0,       1e-15,  1.58e-15, 2e-15,
                                         2.32e-15, 2.58e-15, 2.8e-15, 3e-15,    3.16e-15};
  if (n < 0) n = 0;
  if (n > FLOAT_DIGITS_LEGACY_MAX) n = FLOAT_DIGITS_LEGACY_MAX;
  int last_nonzero = -1;
  for (int i = 0; i < n; ++i) {
    x += 3.45e-15;
    int d = x < 0 ? 0 : x >= 9 ? 9 : int(x);
    buf[i] = char32_t(U'0' + d);
    if (d != 0) last_nonzero = i;
    x = (x - d + kCorrection[d]) * 10;
  }
  buf[n] = 0;
  if (last) *last = last_nonzero;
  return buf;
}

}  // namespace tv
