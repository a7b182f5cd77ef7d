// The decimal (128-bit, ⎕FR 1287) conversions that number text needs, kept
// behind this small interface so formatting does not depend on how the
// extended-numerics layer stores and computes decimals.
//
// decconv.cpp implements them with numeric/decimal.h. The names live in
// their own namespace so they cannot clash with the numeric layer's own.
#pragma once
#include <cstdint>

namespace tv::decconv {

// An IEEE 754 decimal128 in its densely-packed-decimal encoding.
struct Dec128 {
  uint64_t lo;
  uint64_t hi;
};

// Parses normalised number text (digits, "-", ".", "E"), exactly when the
// coefficient fits. Sets range_error when the exponent is out of range; the
// result may then be an infinity.
Dec128 dec_parse_text(const char16_t* text, bool& range_error);

// At most ndigits significant digits ("0"-"9", 0-terminated, room for 35),
// the decimal-point position (value = 0.digits x 10^decpt) and the sign.
void dec_to_digits(Dec128 x, int ndigits, char* digits, int& decpt, int& sign);

double dec_to_double(Dec128 x);
Dec128 dec_from_double(double x);  // through the shortest round-trip digits
bool dec_is_zero(Dec128 x);
bool dec_is_infinite(Dec128 x);
bool dec_sign_bit(Dec128 x);
bool dec_below_one(Dec128 x);  // |x| < 1
// The largest finite decimal128 (34 nines, largest exponent), with a sign.
Dec128 dec_largest(bool negative);

}  // namespace tv::decconv
