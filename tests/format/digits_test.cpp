// Digits of doubles: hard cases in both modes, exact text at every ⎕PP from
// 1 to 17, and a randomized round trip through text and the scanner.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "format/digits.h"
#include "format/numscan.h"
#include "format/numtext.h"
#include "text_util.h"

namespace tv {
namespace {

using test::utf8;

// One expected decomposition: the value is 0.digits times 10 to the power decpt, with sign 1 for a
// negative number. So 0.1 is "1" with decpt 0, and 1e23 is "1" with decpt 24.
struct DigitsCase {
  double x;
  int mode;
  // The digit limit for DIGITS_AT_MOST; the shortest-mode rows all pass 0.
  int n;
  const char* digits;
  int decpt;
  int sign;
};

TEST(DoubleDigits, HardCases) {
  // From 2^53 upwards neighbouring doubles are 2 apart, so two53 + 2 is the very next double. Its
  // shortest digits must still end in 4 and not collapse into those of two53.
  const double two53 = 9007199254740992.0;
  // Trailing zeros are never part of the expected digits. 9.96 to two digits carries to 10, which
  // is written as "1" with decpt 2 rather than "10". Zero keeps one digit, with decpt 1, and its
  // sign is reported even though -0.0 equals 0.0.
  const DigitsCase cases[] = {
      {0.1, DIGITS_SHORTEST, 0, "1", 0, 0},
      {0.1, DIGITS_AT_MOST, 17, "1", 0, 0},
      {1e23, DIGITS_SHORTEST, 0, "1", 24, 0},
      {5e-324, DIGITS_SHORTEST, 0, "5", -323, 0},
      {5e-324, DIGITS_AT_MOST, 17, "5", -323, 0},
      {-5e-324, DIGITS_AT_MOST, 1, "5", -323, 1},
      {2.225073858507201e-308, DIGITS_SHORTEST, 0, "2225073858507201", -307, 0},  // largest denormal
      {DBL_MIN, DIGITS_SHORTEST, 0, "22250738585072014", -307, 0},
      {DBL_MAX, DIGITS_SHORTEST, 0, "17976931348623157", 309, 0},
      {DBL_MAX, DIGITS_AT_MOST, 5, "17977", 309, 0},
      {-DBL_MAX, DIGITS_AT_MOST, 1, "2", 309, 1},
      {two53 - 1, DIGITS_SHORTEST, 0, "9007199254740991", 16, 0},
      {two53, DIGITS_SHORTEST, 0, "9007199254740992", 16, 0},
      {two53 + 2, DIGITS_SHORTEST, 0, "9007199254740994", 16, 0},
      {two53 + 2, DIGITS_AT_MOST, 15, "900719925474099", 16, 0},
      {1.0 / 3, DIGITS_AT_MOST, 10, "3333333333", 0, 0},
      {2.0 / 3, DIGITS_AT_MOST, 10, "6666666667", 0, 0},
      {2.0 / 3, DIGITS_SHORTEST, 0, "6666666666666666", 0, 0},
      {-0.0, DIGITS_SHORTEST, 0, "0", 1, 1},
      {0.0, DIGITS_AT_MOST, 10, "0", 1, 0},
      // Exact halves round to even; a carry adds a digit place.
      {2.5, DIGITS_AT_MOST, 1, "2", 1, 0},
      {3.5, DIGITS_AT_MOST, 1, "4", 1, 0},
      {0.125, DIGITS_AT_MOST, 2, "12", 0, 0},
      {9.96, DIGITS_AT_MOST, 2, "1", 2, 0},
      {100, DIGITS_AT_MOST, 0, "1", 3, 0},  // fewer than one digit means one
      {INFINITY, DIGITS_SHORTEST, 0, "Infinity", DIGITS_NONFINITE_DECPT, 0},
      {-INFINITY, DIGITS_AT_MOST, 5, "Infinity", DIGITS_NONFINITE_DECPT, 1},
      {NAN, DIGITS_SHORTEST, 0, "NaN", DIGITS_NONFINITE_DECPT, 0},
  };
  for (const DigitsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " mode " << c.mode << " n " << c.n);
    // In each row ndigits must agree with the terminated string, so a caller may use either to
    // find the end.
    DoubleDigits d = double_digits(c.x, c.mode, c.n);
    EXPECT_STREQ(c.digits, d.digits);
    EXPECT_EQ(int(std::strlen(c.digits)), d.ndigits);
    EXPECT_EQ(c.decpt, d.decpt);
    EXPECT_EQ(c.sign, d.sign);
  }
}

TEST(FormatDouble, EveryPrintPrecision) {
  struct Row {
    double x;
    // Each row must supply all 17 strings: a shorter list still compiles, but leaves null pointers
    // that the comparison below would read as text.
    const char* text[17];  // ⎕PP 1 to 17
  };
  // Neighbouring entries may repeat because trailing zeros are dropped: pi to 13 digits is
  // 3.141592653590, so ⎕PP 12 and 13 show the same text. The form also changes along a row:
  // 123456.789 has six integer digits, so ⎕PP 5 gives 1.2346E5 and ⎕PP 6 gives 123457.
  const Row rows[] = {
      {M_PI,
       {"3", "3.1", "3.14", "3.142", "3.1416", "3.14159", "3.141593", "3.1415927", "3.14159265", "3.141592654",
        "3.1415926536", "3.14159265359", "3.14159265359", "3.1415926535898", "3.14159265358979",
        "3.141592653589793", "3.141592653589793"}},
      {123456.789,
       {"1E5", "1.2E5", "1.23E5", "1.235E5", "1.2346E5", "123457", "123456.8", "123456.79", "123456.789",
        "123456.789", "123456.789", "123456.789", "123456.789", "123456.789", "123456.789", "123456.789",
        "123456.789"}},
      {-2.0 / 3,
       {"¯0.7", "¯0.67", "¯0.667", "¯0.6667", "¯0.66667", "¯0.666667", "¯0.6666667", "¯0.66666667",
        "¯0.666666667", "¯0.6666666667", "¯0.66666666667", "¯0.666666666667", "¯0.6666666666667",
        "¯0.66666666666667", "¯0.666666666666667", "¯0.6666666666666666", "¯0.6666666666666666"}},
      // Rounding to ⎕PP digits decides the form: 999999.5 at 6 digits is 1E6.
      {999999.5,
       {"1E6", "1E6", "1E6", "1E6", "1E6", "1E6", "999999.5", "999999.5", "999999.5", "999999.5", "999999.5",
        "999999.5", "999999.5", "999999.5", "999999.5", "999999.5", "999999.5"}},
      {1.5e-7,
       {"1E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7",
        "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7", "1.5E¯7"}},
      {0.00000123456,
       {"0.000001", "0.0000012", "0.00000123", "0.000001235", "0.0000012346", "0.00000123456",
        "0.00000123456", "0.00000123456", "0.00000123456", "0.00000123456", "0.00000123456", "0.00000123456",
        "0.00000123456", "0.00000123456", "0.00000123456", "0.00000123456", "0.00000123456"}},
      {1234567890123456789.0,
       {"1E18", "1.2E18", "1.23E18", "1.235E18", "1.2346E18", "1.23457E18", "1.234568E18", "1.2345679E18",
        "1.23456789E18", "1.23456789E18", "1.2345678901E18", "1.23456789012E18", "1.234567890123E18",
        "1.2345678901235E18", "1.23456789012346E18", "1.234567890123457E18", "1.2345678901234568E18"}},
      {DBL_MAX,
       {"2E308", "1.8E308", "1.8E308", "1.798E308", "1.7977E308", "1.79769E308", "1.797693E308",
        "1.7976931E308", "1.79769313E308", "1.797693135E308", "1.7976931349E308", "1.79769313486E308",
        "1.797693134862E308", "1.7976931348623E308", "1.79769313486232E308", "1.797693134862316E308",
        "1.7976931348623157E308"}},
      // The smallest denormal reads back from one digit at every ⎕PP.
      {4.9406564584124654e-324,
       {"5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324",
        "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324", "5E¯324"}},
  };
  for (const Row& r : rows) {
    for (int pp = 1; pp <= 17; ++pp) {
      NumberWidths w;
      EXPECT_EQ(r.text[pp - 1], utf8(format_double(r.x, pp, false, 0, w)))
          << "x=" << r.x << " ⎕PP=" << pp;
    }
  }
}

// Shortest text of random doubles (random bit patterns cover every binary
// exponent, denormals included) read back through the scanner to the same bits.
TEST(DoubleDigits, RandomShortestTextRoundTrips) {
  // The fixed seed gives the same sequence on every run, so a failing value can be reproduced.
  std::mt19937_64 rng(0x5eed1234);
  int tested = 0;
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // NaN, infinities and both zeros are left out; they have their own rows in HardCases.
    if (!std::isfinite(x) || x == 0) continue;
    ++tested;
    DoubleDigits shortest = double_digits(x, DIGITS_SHORTEST, 0);
    DoubleDigits at17 = double_digits(x, DIGITS_AT_MOST, 17);
    // Limiting to 17 digits must give the shortest digits and not 17 padded ones: 0.1 stays "1",
    // not 10000000000000001.
    ASSERT_STREQ(shortest.digits, at17.digits) << x;
    ASSERT_LE(shortest.ndigits, 17);

    NumberWidths w;
    std::u16string text = format_double(x, 17, false, 0, w);
    // The reported width has to equal the number of UTF-16 units written.
    ASSERT_EQ(size_t(w.total), text.size());
    size_t used = 0;
    // Cleared first because successful library calls do not reset errno, so an old error would
    // fail the check below.
    errno = 0;
    NumValue v = numeric_scan_c16(&apl_scan_lists(), text.data(), text.size(), used, PRECISION_DOUBLE);
    ASSERT_EQ(0, errno) << utf8(text.c_str());
    // The scan must consume the whole text; stopping early, for instance at the E, could otherwise
    // go unnoticed.
    ASSERT_EQ(text.size(), used) << utf8(text.c_str());
    ASSERT_EQ(uint32_t(ET_FLOAT64), v.kind);
    uint64_t back;
    // Comparing bit patterns allows no tolerance: a result one unit away in the last place fails.
    std::memcpy(&back, &v.real, sizeof back);
    ASSERT_EQ(bits, back) << utf8(text.c_str());
  }
  // Only an exponent field of all ones (1 in 2048, about 49 of 100000) or a zero is skipped, so a
  // lower count means that the filter drops ordinary values and the loop proves less than it seems
  // to.
  EXPECT_GT(tested, 99000);
}

}  // namespace
}  // namespace tv
