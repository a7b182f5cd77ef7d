// 128-bit decimal values as the workspace stores them: IEEE decimal128 in
// densely packed decimal (34 digits, exponent -6176 to 6111), 16 bytes, the
// low-order 64 bits first. Arithmetic is done by decNumber; the encoding
// between decNumber and the stored form is our own, so the stored bytes do
// not depend on how the library would lay out its own decimal128 type.
//
// None of these operations raises an APL error: callers test the results.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

struct Dec128 {
  uint64_t lo;
  uint64_t hi;
};
static_assert(sizeof(Dec128) == 16);
inline bool operator==(const Dec128& a, const Dec128& b) { return a.lo == b.lo && a.hi == b.hi; }

// Construction.
Dec128 dec_from_int32(int32_t v);
Dec128 dec_from_uint32(uint32_t v);
Dec128 dec_from_int64(int64_t v);
// The double through its shortest round-trip digit string (so 0.1 becomes
// exactly 0.1). Infinities and NaN give the decimal infinities and NaN.
Dec128 dec_from_double(double x);
// Text in the usual decimal syntax ("1.5E-3", "-0", "Inf", "NaN"), rounded
// to 34 digits half-even. Syntax errors give NaN.
Dec128 dec_from_string(const char* s);

// Conversion out.
std::string dec_to_string(Dec128 d);       // scientific string form
double dec_to_double(Dec128 d);            // correctly rounded; beyond range ±inf
int32_t dec_to_int32(Dec128 d);            // truncated toward zero; out of range: saturated
uint32_t dec_to_uint32(Dec128 d);          // truncated toward zero; out of range: saturated
int64_t dec_to_int64(Dec128 d);            // truncated toward zero; out of range: saturated
// Non-zero, with the value in out, when d is an integer in the int32 range.
int dec_to_int32_exact(int32_t* out, Dec128 d);
// d rounded to an integral value, ties to even.
Dec128 dec_to_integral(Dec128 d);

// ⎕DCT of the current space.
Dec128 quad_dct_dec();

// Tests and comparisons (false when an operand is NaN).
bool dec_is_zero(Dec128 d);
bool dec_is_negative(Dec128 d);  // less than zero
bool dec_is_positive(Dec128 d);  // greater than zero
bool dec_is_finite(Dec128 d);
bool dec_sign_bit(Dec128 d);
bool dec_eq(Dec128 a, Dec128 b);
bool dec_lt(Dec128 a, Dec128 b);
bool dec_le(Dec128 a, Dec128 b);
bool dec_gt(Dec128 a, Dec128 b);
bool dec_ge(Dec128 a, Dec128 b);
// Equality of d with the integral value v within the fixed conversion
// tolerance 1E-14: when v is zero |d| < 1E-14, else |d-v| <= 1E-14 x max(|d|,|v|).
bool dec_near_integral(Dec128 d, Dec128 v);
// Tolerant equality: a and b of one sign (zero equals only zero) and
// |a-b| <= ct x max(|a|,|b|); with ct zero only equal values.
bool dec_tolerant_eq(Dec128 a, Dec128 b, Dec128 ct);

// Arithmetic in the decimal128 context (34 digits, half-even). Faults
// (division by zero, overflow, invalid operation) are not signalled: they
// accumulate in this thread's decimal status.
Dec128 dec_add(Dec128 a, Dec128 b);
Dec128 dec_sub(Dec128 a, Dec128 b);
Dec128 dec_mul(Dec128 a, Dec128 b);
Dec128 dec_div(Dec128 a, Dec128 b);
Dec128 dec_neg(Dec128 a);  // a zero keeps its sign inverted
Dec128 dec_abs(Dec128 a);
Dec128 dec_floor(Dec128 a);
Dec128 dec_ceil(Dec128 a);
Dec128 dec_sqrt(Dec128 a);
Dec128 dec_exp(Dec128 a);
Dec128 dec_ln(Dec128 a);
Dec128 dec_power(Dec128 a, Dec128 b);
// a − b × trunc(a ÷ b), exact (the sign of a).
Dec128 dec_remainder(Dec128 a, Dec128 b);
// x × 10ⁿ (exact unless the result leaves the exponent range).
Dec128 dec_scaleb(Dec128 x, int32_t n);
// x = m × 10ᵉ with 1 ≤ |m| < 10, for a finite non-zero x; m returned, e in *e.
Dec128 dec_frexp10(Dec128 x, int32_t* e);

// 128-bit fixed point with 37 decimal places (one is 10³⁷), the working
// form of the hyperbolic CORDIC (numeric/dec_elem.h).
using Fix128 = __int128;
// x × 10³⁷ truncated toward zero; |x| must stay below 17.
Fix128 dec_to_fix(Dec128 x);
// n × 10⁻³⁷, rounded once, half even, to 34 digits.
Dec128 fix_to_dec(Fix128 n);
// The decimal faults raised since the last call, as the floating-point
// flags of the processor name them (1 invalid, 4 zero divide, 8 overflow);
// the status is cleared.
uint32_t dec_status_take();
void dec_status_clear();
inline Dec128 dec_zero() { return Dec128{0x0, 0x2208000000000000ull}; }

// Narrowest element type (Boolean, int8, int16, int32) that holds every value
// of a decimal array exactly, else the decimal type; and the in-place rewrite.
uint32_t dec_squeeze_type(const Dec128* d, uint32_t n);
void dec_narrow(void* data, uint32_t n, uint32_t type);

}  // namespace tv
