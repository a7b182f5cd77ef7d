// Decimal values from outside: random text through dec_from_string, and
// random 16-byte patterns (non-canonical declets, NaN payloads, every
// exponent) through every decimal operation and conversion. Each must give a
// value or NaN without reading outside its 16 bytes; a text's value must
// read back from its own string form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ws/decimal.h"

namespace {

using tv::Dec128;

Dec128 pattern(const uint8_t* p) {
  Dec128 d;
  std::memcpy(&d, p, 16);
  return d;
}

void check_same(Dec128 a, Dec128 b) {
  // A value read back from its text is the same value (NaN only as NaN).
  const bool na = !tv::dec_eq(a, a), nb = !tv::dec_eq(b, b);
  if (na != nb) std::abort();
  if (!na && !tv::dec_eq(a, b)) std::abort();
}

void exercise(Dec128 a, Dec128 b) {
  volatile double sink = 0;
  const Dec128 r[] = {tv::dec_add(a, b), tv::dec_sub(a, b), tv::dec_mul(a, b), tv::dec_div(a, b),
                      tv::dec_neg(a),    tv::dec_abs(a),    tv::dec_floor(a),  tv::dec_ceil(a),
                      tv::dec_sqrt(a),   tv::dec_exp(a),    tv::dec_ln(a),     tv::dec_power(a, b),
                      tv::dec_to_integral(a)};
  for (const Dec128& x : r) {
    sink = sink + tv::dec_to_double(x);
    check_same(x, tv::dec_from_string(tv::dec_to_string(x).c_str()));
  }
  int32_t i32;
  sink = sink + tv::dec_to_int32(a) + tv::dec_to_uint32(a) + static_cast<double>(tv::dec_to_int64(a)) +
         tv::dec_to_int32_exact(&i32, a);
  sink = sink + tv::dec_is_zero(a) + tv::dec_is_negative(a) + tv::dec_is_positive(a) + tv::dec_is_finite(a) +
         tv::dec_sign_bit(a) + tv::dec_lt(a, b) + tv::dec_le(a, b) + tv::dec_gt(a, b) + tv::dec_ge(a, b) +
         tv::dec_near_integral(a, b) + tv::dec_tolerant_eq(a, b, tv::dec_from_string("1E-28"));
  Dec128 two[2] = {a, b};
  sink = sink + tv::dec_squeeze_type(two, 2);
  tv::dec_status_clear();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    // Text: its value, and the value of its string form, agree.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Dec128 d = tv::dec_from_string(text.c_str());
    check_same(d, tv::dec_from_string(tv::dec_to_string(d).c_str()));
    exercise(d, d);
    return 0;
  }
  // Patterns: each 16-byte piece, copied out of the input exactly.
  uint8_t buf[32] = {};
  std::memcpy(buf, data + 1, size - 1 < 32 ? size - 1 : 32);
  exercise(pattern(buf), pattern(buf + 16));
  return 0;
}
