// Digit generation rides on std::to_chars, which gives the shortest
// round-trip digits (nearest to the double among the shortest, ties to even)
// and correctly rounded fixed-count digits of the exact binary value, and
// which allocates nothing. "At most n" is then: the shortest digits when they
// fit in n, else the correctly rounded n digits with trailing zeros dropped
// (if n rounded digits read back, the shortest cannot be longer than n).
#include "format/digits.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace tv {

namespace {

// Reads to_chars' scientific text "[-]d[.ddd]e(+|-)xx" into digits and decpt.
void take_scientific(const char* s, const char* end, DoubleDigits& r) {
  if (*s == '-') ++s;
  int n = 0;
  for (; s < end && *s != 'e'; ++s)
    if (*s != '.') r.digits[n++] = *s;
  while (n > 1 && r.digits[n - 1] == '0') --n;  // fixed-count form pads with zeros
  r.digits[n] = 0;
  r.ndigits = n;
  int exp10 = 0;
  std::from_chars(s + 1 + (s[1] == '+'), end, exp10);
  r.decpt = exp10 + 1;
}

}  // namespace

DoubleDigits double_digits(double x, int mode, int ndigits) {
  DoubleDigits r{};
  r.sign = std::signbit(x) ? 1 : 0;
  if (!std::isfinite(x)) {
    const char* word = std::isinf(x) ? "Infinity" : "NaN";
    std::strcpy(r.digits, word);
    r.ndigits = int(std::strlen(word));
    r.decpt = DIGITS_NONFINITE_DECPT;
    return r;
  }
  if (x == 0) {
    r.digits[0] = '0';
    r.ndigits = 1;
    r.decpt = 1;
    return r;
  }
  char text[64];
  if (mode != DIGITS_SHORTEST && ndigits <= 15 && std::fabs(x) >= DBL_MIN) {
    // A normal double is nearer to its shortest digits than half a unit of
    // the 15th digit, so the correctly rounded n digits (trailing zeros
    // dropped) are the shortest digits whenever those fit: one conversion
    // does.
    if (ndigits < 1) ndigits = 1;
    auto res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, ndigits - 1);
    take_scientific(text, res.ptr, r);
    return r;
  }
  auto res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  take_scientific(text, res.ptr, r);
  if (mode == DIGITS_SHORTEST) return r;
  if (ndigits < 1) ndigits = 1;
  if (r.ndigits <= ndigits) return r;
  res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, ndigits - 1);
  take_scientific(text, res.ptr, r);
  return r;
}

}  // namespace tv
