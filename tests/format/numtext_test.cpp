// Number layout and widths, text to number with its overflow rule, and the
// number scanner over a table of valid and invalid texts at every width.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/numscan.h"
#include "format/numtext.h"
#include "base/syserror.h"
#include "support/ws_fixture.h"
#include "text_util.h"

namespace tv {
namespace {

using test::error_of;
using test::utf32;
using test::utf8;

TEST(FormatDouble, FormsAndWidths) {
  struct Case {
    double x;
    int pp;
    bool force_e;
    int min_fraction;
    const char* text;
    NumberWidths w;  // integer, fraction, exponent, total
  };
  const Case cases[] = {
      {0.1, 17, false, 0, "0.1", {1, 2, 0, 3}},
      {1.0 / 3, 10, false, 0, "0.3333333333", {1, 11, 0, 12}},
      {123456, 5, false, 0, "1.2346E5", {1, 5, 2, 8}},
      {1e-6, 10, false, 0, "0.000001", {1, 7, 0, 8}},
      {9.5e-7, 10, false, 0, "9.5E¯7", {1, 2, 3, 6}},
      {-0.0, 10, false, 0, "0", {1, 0, 0, 1}},
      {1e20, 10, false, 0, "1E20", {1, 0, 3, 4}},
      {-123.45, 10, false, 0, "¯123.45", {4, 3, 0, 7}},
      {-1.5e-7, 10, false, 0, "¯1.5E¯7", {2, 2, 3, 7}},
      {1234, 4, false, 0, "1234", {4, 0, 0, 4}},
      {12345, 4, false, 0, "1.234E4", {1, 4, 2, 7}},  // an exact half rounds to even
      {-0.00123, 10, false, 0, "¯0.00123", {2, 6, 0, 8}},
      // min_fraction pads with zeros after the point, in E-form too.
      {1.5, 10, true, 3, "1.500E0", {1, 4, 2, 7}},
      {1.5, 10, false, 3, "1.500", {1, 4, 0, 5}},
      {7, 10, false, 2, "7.00", {1, 3, 0, 4}},
      {1.23456, 10, false, 2, "1.23456", {1, 6, 0, 7}},
      {-25, 10, true, 0, "¯2.5E1", {2, 2, 2, 6}},
      {0, 10, true, 0, "0E0", {1, 0, 2, 3}},
      {INFINITY, 10, false, 0, "Infinity", {8, 0, 0, 8}},
      {-INFINITY, 10, false, 0, "¯Infinity", {9, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    NumberWidths w{-1, -1, -1, -1};
    EXPECT_EQ(c.text, utf8(format_double(c.x, c.pp, c.force_e, c.min_fraction, w))) << c.x;
    EXPECT_EQ(c.w.integer, w.integer) << c.text;
    EXPECT_EQ(c.w.fraction, w.fraction) << c.text;
    EXPECT_EQ(c.w.exponent, w.exponent) << c.text;
    EXPECT_EQ(c.w.total, w.total) << c.text;
  }
  // The caller's point and minus are used throughout.
  NumberWidths w;
  EXPECT_EQ("-1,5E-7", utf8(format_double(-1.5e-7, 10, false, 0, w, u',', u'-')));
}

TEST(NumberLayout, LongTextsFitTheBuffer) {
  // A 34-digit decimal at a high precision, and a wide zero padding.
  NumberWidths w;
  std::string text = utf8(number_layout("1234567890123456789012345678901234", 34, 34, true, 34, false, 400, w));
  EXPECT_EQ(1 + 34 + 1 + 400, int(text.size()) - 1);  // ¯ is two bytes
  EXPECT_EQ(436, w.total);
  EXPECT_EQ(401, w.fraction);
  text = utf8(number_layout("5", 1, -6100, false, 34, false, 0, w));
  EXPECT_EQ("5E¯6101", text);
}

TEST(IntToWide, Extremes) {
  char16_t out[24];
  EXPECT_EQ(1, int_to_wide(0, APL_MINUS, out));
  EXPECT_EQ("0", utf8(out));
  EXPECT_EQ(20, int_to_wide(INT64_MIN, APL_MINUS, out));
  EXPECT_EQ("¯9223372036854775808", utf8(out));
  EXPECT_EQ(19, int_to_wide(INT64_MAX, APL_MINUS, out));
  EXPECT_EQ("9223372036854775807", utf8(out));
}

TEST(TextToDouble, OverflowSaturatesUnderflowIsSilent) {
  struct Case {
    const char16_t* text;
    double value;
    int err;
  };
  const Case cases[] = {
      {u"0.1", 0.1, 0},
      {u"-12.5E-3", -0.0125, 0},
      {u"1E309", DBL_MAX, ERANGE},
      {u"-1E309", -DBL_MAX, ERANGE},
      {u"1.7976931348623157E308", DBL_MAX, 0},
      {u"4.9406564584124654E-324", 5e-324, 0},  // a denormal: no range error
      {u"1E-400", 0, 0},
      {u"-1E-400", -0.0, 0},
  };
  for (const Case& c : cases) {
    errno = EINVAL;  // stale status must not survive
    double v = text_to_double(c.text);
    EXPECT_EQ(c.value, v) << utf8(c.text);
    EXPECT_EQ(std::signbit(c.value), std::signbit(v)) << utf8(c.text);
    EXPECT_EQ(c.err, errno) << utf8(c.text);
  }
}

TEST(IsNegativeClass, ByFloatingPointClass) {
  EXPECT_TRUE(is_negative_class(-INFINITY));
  EXPECT_TRUE(is_negative_class(-1.0));
  EXPECT_TRUE(is_negative_class(-5e-324));
  EXPECT_TRUE(is_negative_class(-0.0));
  EXPECT_FALSE(is_negative_class(0.0));
  EXPECT_FALSE(is_negative_class(2.0));
  EXPECT_FALSE(is_negative_class(-NAN));
}

// ---------------------------------------------------------------- scanner

struct ScanCase {
  const char* text;  // UTF-8
  int err;
  size_t used;
  uint32_t kind;
  double re, im;
};

// Runs the scanner on the text at all three character widths.
void expect_scan(const NumScanLists* lists, const ScanCase& c, int precision = PRECISION_DOUBLE) {
  std::u32string t32 = utf32(c.text);
  std::u16string t16(t32.begin(), t32.end());
  std::vector<uint8_t> t8(t32.begin(), t32.end());
  for (int width : {32, 16, 8}) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" width " << width);
    size_t used = 9999;
    errno = 0;
    NumValue v = width == 32   ? numeric_scan_c32(lists, t32.data(), t32.size(), used, precision)
                 : width == 16 ? numeric_scan_c16(lists, t16.data(), t16.size(), used, precision)
                               : numeric_scan_c8(lists, t8.data(), t8.size(), used, precision);
    EXPECT_EQ(c.err, errno);
    EXPECT_EQ(c.used, used);
    EXPECT_EQ(c.kind, v.kind);
    if (v.kind == ET_CMPX) {
      EXPECT_EQ(c.re, v.parts[0]);
      EXPECT_EQ(c.im, v.parts[1]);
    } else {
      EXPECT_EQ(c.re, v.real);
    }
  }
}

constexpr uint32_t D = ET_FLOAT64;
constexpr uint32_t Z = ET_CMPX;

TEST(NumericScan, AplSyntax) {
  const std::string digits300 = "1" + std::string(299, '0');
  const std::string digits400 = "1" + std::string(399, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const ScanCase cases[] = {
      {"¯12.5E¯3", 0, 8, D, -0.0125, 0},
      {"42", 0, 2, D, 42, 0},
      {".5", 0, 2, D, 0.5, 0},
      {"5.", 0, 2, D, 5, 0},
      {"1e5", 0, 3, D, 1e5, 0},
      {"¯0", 0, 2, D, 0, 0},
      // Complex: the separator counts only when a number follows it.
      {"3J¯4", 0, 4, Z, 3, -4},
      {"2j.5", 0, 4, Z, 2, 0.5},
      {"¯1.5E2J2E¯1", 0, 11, Z, -150, 0.2},
      {"1J0", 0, 3, D, 1, 0},
      {"3J", 0, 1, D, 3, 0},
      {"2J.x", 0, 1, D, 2, 0},
      // An exponent marker without a following digit or minus is not part of the number.
      {"1E", 0, 1, D, 1, 0},
      {"1Ex", 0, 1, D, 1, 0},
      // Blanks end a number and do not start one.
      {"1 ", 0, 1, D, 1, 0},
      {"12 34", 0, 2, D, 12, 0},
      {" 1", EINVAL, 1, D, 0, 0},
      // Invalid: the count runs to the offending character.
      {"E5", EINVAL, 1, D, 0, 0},
      {"1.2.3", EINVAL, 4, D, 0, 0},
      {"1¯2", EINVAL, 2, D, 0, 0},
      {"1E5.5", EINVAL, 4, D, 0, 0},
      {"1E¯", EINVAL, 3, D, 0, 0},
      {".", EINVAL, 1, D, 0, 0},
      {"¯", EINVAL, 1, D, 0, 0},
      {"¯x", EINVAL, 2, D, 0, 0},
      {"-1", EINVAL, 1, D, 0, 0},
      {"", EINVAL, 0, D, 0, 0},
      {"1J¯", EINVAL, 3, D, 1, 0},
      {"1J2.3.4", EINVAL, 6, D, 1, 0},
      // Out of range: saturated with ERANGE; underflow is silent.
      {"1E309", ERANGE, 5, D, DBL_MAX, 0},
      {"¯1E309", ERANGE, 6, D, -DBL_MAX, 0},
      {"1J1E309", ERANGE, 7, Z, 1, DBL_MAX},
      {"1E¯400", 0, 6, D, 0, 0},
      {"5E¯324", 0, 6, D, 5e-324, 0},
      // Texts longer than the working buffer.
      {digits300.c_str(), 0, 300, D, 1e299, 0},
      {digits400.c_str(), ERANGE, 400, D, DBL_MAX, 0},
      {tiny.c_str(), 0, tiny.size(), D, 0, 0},
  };
  for (const ScanCase& c : cases) expect_scan(&apl_scan_lists(), c);
}

TEST(NumericScan, CallerLists) {
  // A locale's lists: "-" minus, "," point, "." thousands separator, no complex.
  const char32_t minus[] = {U'-'}, point[] = {U','}, exp[] = {U'E', U'e'}, thousands[] = {U'.'};
  const NumScanLists locale = {{{1, minus}, {1, point}, {2, exp}, {1, thousands}, {0, nullptr}}};
  const ScanCase local_cases[] = {
      {"-1,5", 0, 4, D, -1.5, 0},
      {"1.234.567,25", 0, 12, D, 1234567.25, 0},
      {"1,2.3", 0, 3, D, 1.2, 0},  // separators are skipped in the integer part only
      {"3J4", 0, 1, D, 3, 0},      // no complex separators given
      {"¯1", EINVAL, 1, D, 0, 0},
  };
  for (const ScanCase& c : local_cases) expect_scan(&locale, c);

  // APL syntax with the comma as thousands separator.
  const char32_t aplminus[] = {U'\u00AF'}, aplpoint[] = {U'.'}, comma[] = {U','}, cplx[] = {U'J'};
  const NumScanLists grouped = {{{1, aplminus}, {1, aplpoint}, {2, exp}, {1, comma}, {1, cplx}}};
  expect_scan(&grouped, {"1,234", 0, 5, D, 1234, 0});
  expect_scan(&grouped, {"1.2,3", 0, 3, D, 1.2, 0});

  // With no lists at all only plain digits are a number.
  expect_scan(nullptr, {"12.5", 0, 2, D, 12, 0});
}

TEST(NumericScan, WideCharactersAreComparedWhole) {
  // U+10030 and U+100AF share their low 16 bits with "0" and "¯": neither
  // may be taken for them.
  const char32_t text[] = {U'1', char32_t(0x10030), U'5'};
  size_t used = 0;
  NumValue v = numeric_scan_c32(&apl_scan_lists(), text, 3, used, PRECISION_DOUBLE);
  EXPECT_EQ(0, errno);
  EXPECT_EQ(1u, used);
  EXPECT_EQ(1.0, v.real);
  const char32_t neg[] = {char32_t(0x100AF), U'2'};
  numeric_scan_c32(&apl_scan_lists(), neg, 2, used, PRECISION_DOUBLE);
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(1u, used);
}

TEST(NumericScan, ScanDoubleAndConversions) {
  std::u32string t = U"3J4";
  errno = 0;
  EXPECT_EQ(3.0, scan_double(t.data(), t.size()));
  EXPECT_EQ(EINVAL, errno);
  t = U"¯2.5";
  EXPECT_EQ(-2.5, scan_double(t.data(), t.size()));
  EXPECT_EQ(0, errno);

  t = U"3";
  NumValue z = scan_number_as(t.data(), t.size(), PRECISION_DOUBLE, ET_CMPX);
  EXPECT_EQ(uint32_t(ET_CMPX), z.kind);
  EXPECT_EQ(3.0, z.parts[0]);
  EXPECT_EQ(0.0, z.parts[1]);
  t = U"3J4";
  z = scan_number_as(t.data(), t.size(), PRECISION_DOUBLE, ET_CMPX);
  EXPECT_EQ(4.0, z.parts[1]);
  EXPECT_EQ(EN_NONCE, error_of([&] { scan_number_as(t.data(), t.size(), PRECISION_DOUBLE, ET_FLOAT64); }));

  EXPECT_TRUE(is_minus_char(&apl_scan_lists(), U'\u00AF'));
  EXPECT_FALSE(is_minus_char(&apl_scan_lists(), U'-'));
  EXPECT_TRUE(is_point_char(&apl_scan_lists(), U'.'));
  EXPECT_FALSE(is_point_char(nullptr, U'.'));
}

// Decimal precision reads the text exactly (0.1 is one tenth, not the
// nearest double) and reaches beyond the double range.
TEST(NumericScan, DecimalPrecisionIsExactAndWide) {
  std::u32string t = U"0.1";
  size_t used = 0;
  NumValue v = numeric_scan_c32(&apl_scan_lists(), t.data(), t.size(), used, PRECISION_DECIMAL);
  EXPECT_EQ(0, errno);
  ASSERT_EQ(uint32_t(ET_DECF_DPD), v.kind);
  char digits[40];
  int decpt = 0, sign = 0;
  decconv::dec_to_digits(v.dec, 34, digits, decpt, sign);
  EXPECT_STREQ("1", digits);
  EXPECT_EQ(0, decpt);
  t = U"\u00AF1E400";
  v = numeric_scan_c32(&apl_scan_lists(), t.data(), t.size(), used, PRECISION_DECIMAL);
  EXPECT_EQ(0, errno);
  decconv::dec_to_digits(v.dec, 34, digits, decpt, sign);
  EXPECT_EQ(401, decpt);
  EXPECT_EQ(1, sign);
  t = U"1E99999";  // beyond the decimal range too
  v = numeric_scan_c32(&apl_scan_lists(), t.data(), t.size(), used, PRECISION_DECIMAL);
  EXPECT_EQ(ERANGE, errno);
  // Invalid text needs no decimal arithmetic.
  t = U"x";
  v = numeric_scan_c32(&apl_scan_lists(), t.data(), t.size(), used, PRECISION_DECIMAL);
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(uint32_t(ET_DECF_DPD), v.kind);
}

// ------------------------------------------------------------ old splitter

TEST(LegacySplitter, MantissaExponentAndDigits) {
  struct Case {
    int index;
    double x;
    bool negative;
    int exponent;
    int ndigits;
    const char* digits;
    int last;
  };
  const Case cases[] = {
      {5, 123456.0, false, 5, 5, "12346", 4},
      {3, -0.000999, true, -4, 3, "999", 2},
      {1, 9.6, false, 1, 1, "1", 0},  // rounding carries into a new place
      {15, 5e-324, false, -324, 3, "494", 2},
      {15, 1.7976931348623157e308, false, 308, 4, "1797", 3},
      {4, 2.5, false, 0, 6, "250050", 4},  // the rounding term shows past `index` digits
      {0, 0.0, false, 0, 2, "00", -1},
      {0, -0.0, false, 0, 1, "0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x);
    bool negative = !c.negative;
    double m = -1;
    int e = 99;
    float_decimal_split(c.index, c.x, negative, m, e);
    EXPECT_EQ(c.negative, negative);
    EXPECT_EQ(c.exponent, e);
    EXPECT_TRUE(c.x == 0 ? m == 0 : (m >= 1 && m < 10)) << m;
    int last = 99;
    std::u32string d = float_digits_legacy(c.ndigits, m, &last);
    EXPECT_EQ(utf32(c.digits), d);
    EXPECT_EQ(c.last, last);
  }
  // The digit buffer is bounded whatever count is asked for.
  EXPECT_EQ(size_t(FLOAT_DIGITS_LEGACY_MAX), std::u32string(float_digits_legacy(1000, 1.5)).size());
}

TEST(LegacySplitter, NonFiniteIsSystemError) {
  g_syserror_trapped = 1;
  bool negative;
  double m;
  int e;
  int number = 0;
  try {
    float_decimal_split(5, INFINITY, negative, m, e);
  } catch (const SysErrorTrap& t) {
    number = t.number;
  }
  EXPECT_EQ(36, number);
}

}  // namespace
}  // namespace tv
