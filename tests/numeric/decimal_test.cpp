// Decimal128 values in densely packed decimal.
#include <gtest/gtest.h>

#include <cstring>

#include "ws/decimal.h"
#include "ws/types.h"

namespace tv::test {
namespace {

// Pins the bit layout of decimal128 values and the conversions built on it. Most checks start from
// text through dec_from_string and compare either the two 64-bit halves, the text printed back, or
// the value by dec_eq, which ignores how a number is encoded. The last test goes on to choose a
// narrower element type for an array and to rewrite the array in place. This helper takes the high
// half first, as the constants are written, while the struct stores the low half first.
Dec128 bits(uint64_t hi, uint64_t lo) { return Dec128{lo, hi}; }

TEST(Decimal, KnownEncodings) {
  // The exponent is stored with 6176 added. 1E-6176 therefore has a zero exponent field and an
  // all-zero high half, while 1.00 stores 6174 and differs from 1 in the high half as well as in
  // the coefficient.
  struct Case {
    const char* text;
    uint64_t hi, lo;
  } cases[] = {
      {"0", 0x2208000000000000ull, 0},
      {"1", 0x2208000000000000ull, 1},
      {"-1", 0xA208000000000000ull, 1},
      {"1.00", 0x2207800000000000ull, 0x080},  // coefficient 100, exponent -2
      {"999", 0x2208000000000000ull, 0x0FF},   // one declet 9 9 9 (canonical form)
      {"9.999999999999999999999999999999999E+6144", 0x77FFCFF3FCFF3FCFull, 0xF3FCFF3FCFF3FCFFull},
      {"1E-6176", 0x0000000000000000ull, 1},
      {"Inf", 0x7800000000000000ull, 0},
      {"-Inf", 0xF800000000000000ull, 0},
      {"NaN", 0x7C00000000000000ull, 0},
  };
  for (const Case& c : cases) {
    Dec128 d = dec_from_string(c.text);
    EXPECT_EQ(c.hi, d.hi) << c.text;
    EXPECT_EQ(c.lo, d.lo) << c.text;
  }
}

TEST(Decimal, RoundTripThroughDenselyPackedForm) {
  // Three digits share a declet, whose layout depends on how many of them are 8 or 9: none in 123,
  // one in 080, two in 808 and three in 989. The texts cover these cases and both ends of the
  // exponent range.
  const char* texts[] = {
      "0", "1", "-1", "123", "-0.5", "1234567890123456789012345678901234",
      "-9999999999999999999999999999999999", "1.234567890123456789012345678901234E-6100",
      "8.888888888888888888888888888888888E+6000", "98989898989898989898989898989898.98",
      "1E+6111", "1E-6176", "7.00E-3", "80808080808080808080808080808080E-50",
  };
  for (const char* t : texts) {
    Dec128 d = dec_from_string(t);
    Dec128 again = dec_from_string(dec_to_string(d).c_str());
    EXPECT_EQ(d, again) << t << " -> " << dec_to_string(d);
    EXPECT_TRUE(dec_eq(d, again)) << t;
  }
  EXPECT_EQ("1234567890123456789012345678901234", dec_to_string(dec_from_string("1234567890123456789012345678901234")));
  EXPECT_EQ("-0.5", dec_to_string(dec_from_string("-0.5")));
  // The exponent survives the trip, so the trailing zeros are printed; 7E-3 would be equal in
  // value but not in text.
  EXPECT_EQ("0.00700", dec_to_string(dec_from_string("7.00E-3")));
  EXPECT_EQ("-0", dec_to_string(dec_from_string("-0")));
}

TEST(Decimal, Rounds35DigitsHalfEven) {
  // The dropped digit 5 is a tie and the 34 nines end in an odd digit, so the round up carries
  // through all of them and raises the exponent.
  EXPECT_TRUE(dec_eq(dec_from_string("1.000000000000000000000000000000000E+35"),
                     dec_from_string("99999999999999999999999999999999995")));
  EXPECT_TRUE(dec_eq(dec_from_string("1234567890123456789012345678901234E+1"),
                     dec_from_string("12345678901234567890123456789012345")));  // 4|5 ties to even
  EXPECT_TRUE(dec_eq(dec_from_string("1234567890123456789012345678901236E+1"),
                     dec_from_string("12345678901234567890123456789012355")));
}

// When all three digits are 8 or 9 the two top bits of the declet carry nothing, so 0x0FF, 0x1FF,
// 0x2FF and 0x3FF all mean 999.
TEST(Decimal, RedundantDecletsDecodeLikeCanonical) {
  // 999 in a declet whose two ignored bits are set.
  EXPECT_TRUE(dec_eq(dec_from_string("999"), bits(0x2208000000000000ull, 0x3FF | 0x300)));
  EXPECT_TRUE(dec_eq(dec_from_string("999"), bits(0x2208000000000000ull, 0x0FF)));
}

TEST(Decimal, ConversionsWithDoublesAndIntegers) {
  // The double nearest 0.1 is slightly larger than 0.1; the conversion must give the short
  // decimal, not the full binary expansion.
  EXPECT_EQ("0.1", dec_to_string(dec_from_double(0.1)));
  EXPECT_EQ("1E+300", dec_to_string(dec_from_double(1e300)));
  EXPECT_EQ(0.1, dec_to_double(dec_from_string("0.1")));
  EXPECT_EQ(-2.5e-300, dec_to_double(dec_from_double(-2.5e-300)));
  // The magnitude of INT64_MIN does not fit in int64_t, so a plain negation would overflow.
  EXPECT_EQ("-9223372036854775808", dec_to_string(dec_from_int64(INT64_MIN)));
  EXPECT_EQ(INT64_MIN, dec_to_int64(dec_from_int64(INT64_MIN)));
  // Conversion to an integer drops the fraction toward zero, and a value out of range, such as
  // 1E20 below, gives the nearest limit.
  EXPECT_EQ(-3, dec_to_int32(dec_from_string("-3.9")));
  EXPECT_EQ(INT32_MAX, dec_to_int32(dec_from_string("1E20")));
  EXPECT_EQ(4294967295u, dec_to_uint32(dec_from_string("4294967295.7")));
  int32_t v = 0;
  // The exact form accepts a zero fraction but refuses 1.5 and anything past the range.
  EXPECT_TRUE(dec_to_int32_exact(&v, dec_from_string("-2147483648.000")));
  EXPECT_EQ(INT32_MIN, v);
  EXPECT_FALSE(dec_to_int32_exact(&v, dec_from_string("2147483648")));
  EXPECT_FALSE(dec_to_int32_exact(&v, dec_from_string("1.5")));
  // Ties go to the even neighbour: 2.5 to 2 and -3.5 to -4.
  EXPECT_TRUE(dec_eq(dec_from_string("2"), dec_to_integral(dec_from_string("2.5"))));
  EXPECT_TRUE(dec_eq(dec_from_string("-4"), dec_to_integral(dec_from_string("-3.5"))));
}

TEST(Decimal, FixedToleranceAroundIntegers) {
  Dec128 three = dec_from_int32(3), zero = dec_from_int32(0);
  // Near 3 a gap of 2E-14 passes and 1E-13 does not; near 0 the limit is tighter, and 1E-14 itself
  // is already refused.
  EXPECT_TRUE(dec_near_integral(dec_from_string("3.00000000000002"), three));
  EXPECT_FALSE(dec_near_integral(dec_from_string("3.0000000000001"), three));
  EXPECT_TRUE(dec_near_integral(dec_from_string("9.9E-15"), zero));
  EXPECT_FALSE(dec_near_integral(dec_from_string("1E-14"), zero));
  EXPECT_TRUE(dec_is_negative(dec_from_string("-1E-6000")));
  EXPECT_FALSE(dec_is_negative(dec_from_string("-0")));
  EXPECT_TRUE(dec_sign_bit(dec_from_string("-0")));
}

TEST(Decimal, SqueezeLadder) {
  auto type_of = [](std::initializer_list<const char*> ts) {
    std::vector<Dec128> v;
    for (const char* t : ts) v.push_back(dec_from_string(t));
    return dec_squeeze_type(v.data(), static_cast<uint32_t>(v.size()));
  };
  // The value decides, not the notation: 1.0 still counts as Boolean.
  EXPECT_EQ(ET_BOOLEAN, type_of({"0", "1.0", "1"}));
  EXPECT_EQ(ET_INT8, type_of({"-128", "127"}));
  EXPECT_EQ(ET_INT16, type_of({"-129", "1"}));
  EXPECT_EQ(ET_INT32, type_of({"40000", "1"}));
  EXPECT_EQ(ET_DECF_DPD, type_of({"1", "0.5"}));
  // An integer above the int32 range has no wider integer step here and stays decimal.
  EXPECT_EQ(ET_DECF_DPD, type_of({"3000000000"}));

  Dec128 v[10];
  // Ones fall at 0, 3, 6 and 9. Items are packed from the high bit down, giving 10010010 and then
  // 01.
  for (int i = 0; i < 10; ++i) v[i] = dec_from_int32(i % 3 == 0);
  dec_narrow(v, 10, ET_BOOLEAN);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
  EXPECT_EQ(0x92, b[0]);  // 1 0 0 1 0 0 1 0
  // Ten items use only two bits of the second byte, so the rest is masked off.
  EXPECT_EQ(0x40, b[1] & 0xC0);  // 0 1
  // Narrowing has overwritten the array, so it is filled again before the next type is tried.
  for (int i = 0; i < 10; ++i) v[i] = dec_from_int32(1000 * i - 3000);
  dec_narrow(v, 10, ET_INT16);
  int16_t out[10];
  std::memcpy(out, v, sizeof out);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(1000 * i - 3000, out[i]);
}

}  // namespace
}  // namespace tv::test
