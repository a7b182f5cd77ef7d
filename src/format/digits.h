// Decimal digits of a double: the one digit generator behind every double the
// interpreter writes as text. It yields significant digits, the decimal-point
// position and the sign; laying them out (fixed or E-form, high minus) is the
// business of numtext.h.
//
// The value is 0.d1d2...dn x 10^decpt. Digits never have leading zeros (zero
// itself is the single digit "0" with decpt 1) and never trailing zeros.
#pragma once
#include <cstdint>

namespace tv {

enum DigitsMode : int {
  DIGITS_SHORTEST = 0,  // the shortest digits that read back as the same double
  DIGITS_AT_MOST = 4,   // at most n digits, correctly rounded; shorter when that reads back
};

// Decimal point position given for infinities and NaNs.
constexpr int DIGITS_NONFINITE_DECPT = 9999;

struct DoubleDigits {
  char digits[24];  // 0-terminated: "0"-"9", or "Infinity" / "NaN"
  int ndigits;
  int decpt;
  int sign;  // 1 for a negative double, -0 and -infinity included
};

// Each call returns its own record: nothing is shared between calls, so the
// caller need not copy before converting the next number.
DoubleDigits double_digits(double x, int mode, int ndigits);

}  // namespace tv
