// Number to text and text to number.
//
// Layout turns a digit string (digits.h) into APL text: high minus for
// negatives, fixed form while -6 < decpt <= precision, E-form otherwise, an
// exponent without "+" (1.5E¯7, 1E20), and reports the widths of the parts
// so callers can align columns. The text goes to one process-wide buffer of
// 16-bit characters, overwritten by the next layout call: copy it or write it
// out at once.
//
// Text to number reads normalised text (digits, "-", ".", "E", as the
// scanner writes it) with the interpreter's overflow rule: overflow
// saturates at the largest finite value of the type instead of giving an
// infinity, and underflow is silent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/decconv.h"

namespace tv {

constexpr char16_t APL_MINUS = u'\u00AF';  // ¯

struct NumberWidths {
  int32_t integer;   // characters before the point, the minus sign included
  int32_t fraction;  // the point and the digits after it (0 with no point)
  int32_t exponent;  // the "E", its minus and its digits (0 in fixed form)
  int32_t total;     // length of the whole text
};

// Lays out digits whose value is 0.d1d2... x 10^decpt (no leading zeros
// unless the value is 0). min_fraction pads fixed and E-form texts with
// zeros after the point up to that many digits. Returns the 0-terminated text.
const char16_t* number_layout(const char* digits, int ndigits, int decpt, bool negative, int precision,
                              bool force_e, int min_fraction, NumberWidths& widths, char16_t point = u'.',
                              char16_t minus = APL_MINUS);

// At most `precision` significant digits, fewer when a shorter text reads back
// as the same double; -0 is written as 0.
const char16_t* format_double(double x, int precision, bool force_e, int min_fraction, NumberWidths& widths,
                              char16_t point = u'.', char16_t minus = APL_MINUS);

// At most min(precision, 34) significant digits, trailing zeros dropped.
const char16_t* format_decimal(decconv::Dec128 x, int precision, bool force_e, int min_fraction,
                               NumberWidths& widths, char16_t point = u'.', char16_t minus = APL_MINUS);

// The decimal digits of n, preceded by `minus` when negative; 0-terminated
// (out needs room for 21 characters). Returns the number of characters.
int int_to_wide(int64_t n, char16_t minus, char16_t* out);

// Converts normalised text. errno is cleared first, then: ERANGE stays set
// when the value overflowed (the result is then the largest double with the
// text's sign); underflow to a denormal or to 0 leaves errno clear.
double text_to_double(const char16_t* text);
// The same for len characters of ASCII text (no terminator needed).
double text_to_double(const char* text, size_t len);

// As text_to_double for decimals: overflow gives the largest finite decimal
// with the sign and sets ERANGE; a finite result below 1 clears ERANGE.
decconv::Dec128 text_to_decimal(const char16_t* text);
decconv::Dec128 text_to_decimal(const char* text, size_t len);

// True for -infinity, negative normals, negative denormals and -0.
bool is_negative_class(double x);

// The older splitter, kept for the screen-definition code. Splits x (finite;
// a non-finite x is a system error) into a mantissa 1 <= m < 10 rounded for
// `index` digits (0 to 15), a decimal exponent and the sign.
void float_decimal_split(int index, double x, bool& negative, double& mantissa, int& exponent);

// Writes n digit characters of a mantissa from float_decimal_split into a
// process-wide buffer (0-terminated, at most FLOAT_DIGITS_LEGACY_MAX digits);
// `last`, when given, receives the index of the last digit that is not "0"
// (-1 when all are "0").
constexpr int FLOAT_DIGITS_LEGACY_MAX = 64;
const char32_t* float_digits_legacy(int n, double x, int* last = nullptr);

}  // namespace tv
