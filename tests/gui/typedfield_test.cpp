// Typed edit fields and day numbers: the keystroke rules, the conversions
// between text and value in the pinned English record, and the range of
// the day-number arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "gui/daynum.h"
#include "gui/typedfield.h"

namespace tv::test {
namespace {

using namespace tv::gui;

// Shared helpers for the field tests. They start their outputs at marker values, so a conversion
// that writes nothing shows up as the marker and not as a plausible result.
class TypedFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { field_locale_set(field_locale_english()); }
  // Type the keys one by one at the end: the text kept and the keys refused.
  static std::u32string type_keys(const FieldSpec& f, const std::u32string& keys, int* refused) {
    std::u32string t;
    *refused = 0;
    // Each key is judged against the text kept so far, with the caret at its end, so a refused key
    // leaves no trace for the next one. With two decimals, 12.345 keeps 12.34 and counts one
    // refusal.
    for (char32_t c : keys) {
      if (field_key_accepted(f, t, t.size(), c)) t.push_back(c);
      else ++*refused;
    }
    return t;
  }
  static double value(const FieldSpec& f, const std::u32string& t, int want = FIELD_VALUE) {
    double v = -12345;
    // A non-fatal check is needed here because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_EQ(want, field_text_to_value(f, t, &v)) << std::string(t.begin(), t.end());
    return v;
  }
  static std::u32string text(const FieldSpec& f, double v) {
    std::u32string t = U"<none>";
    // The result is not checked: a value that has no text leaves t at its marker, which the range
    // tests look for.
    field_value_to_text(f, v, &t);
    return t;
  }
};

TEST(DayNumbers, KnownDatesAndTheEdgesOfTheRange) {
  // Day 1 is 1 January 1900 and weekday 0 is Sunday. The hundred years from 1900 hold 24 leap
  // days, since 1900 has none, so 1 January 2000 is 1 + 36500 + 24 = 36525.
  struct Case { int32_t idn; int y, m, d, wd; } cases[] = {
      {1, 1900, 1, 1, 1}, {0, 1899, 12, 31, 0}, {36525, 2000, 1, 1, 6}, {36524, 1999, 12, 31, 5},
      {-109512, 1600, 3, 1, 3}, {IDN_MAX, 9999, 12, 31, 5}, {36584, 2000, 2, 29, 2},
  };
  for (const Case& c : cases) {
    CivilDate d;
    ASSERT_TRUE(idn_to_date(c.idn, &d)) << c.idn;
    EXPECT_EQ(c.y, d.year);
    EXPECT_EQ(c.m, d.month);
    EXPECT_EQ(c.d, d.day);
    EXPECT_EQ(c.wd, d.weekday) << c.idn;
    int32_t back = 0;
    ASSERT_TRUE(date_to_idn(c.y, c.m, c.d, &back));
    EXPECT_EQ(c.idn, back);
  }
  CivilDate d;
  EXPECT_FALSE(idn_to_date(IDN_MIN - 1, &d));
  EXPECT_FALSE(idn_to_date(int64_t{IDN_MAX} + 1, &d));
  EXPECT_FALSE(idn_to_date(INT32_MIN, &d));
  int32_t v = 0;
  // Before 1600-03-01 nothing converts (January and February 1600 included).
  EXPECT_FALSE(date_to_idn(1600, 2, 29, &v));
  EXPECT_FALSE(date_to_idn(1600, 1, 1, &v));
  EXPECT_FALSE(date_to_idn(10000, 1, 1, &v));
  EXPECT_FALSE(date_to_idn(2000, 13, 1, &v));
  EXPECT_FALSE(date_to_idn(INT32_MAX, 1, 1, &v));
  EXPECT_TRUE(is_valid_date(2000, 2, 29));
  EXPECT_FALSE(is_valid_date(1900, 2, 29));
  EXPECT_FALSE(is_valid_date(2024, 2, 30));
}

TEST(DayNumbers, EveryDayOfTheRangeConvertsBothWays) {
  // No day precedes the first one, so -1 skips its weekday check. After that each weekday must
  // follow the last, with 6 going back to 0.
  int32_t prev_wd = -1;
  for (int64_t n = IDN_MIN; n <= IDN_MAX; ++n) {
    CivilDate d;
    // ASSERT stops at the first bad day; the loop covers some three million, and each could
    // otherwise print a failure.
    ASSERT_TRUE(idn_to_date(n, &d));
    int32_t back = 0;
    ASSERT_TRUE(date_to_idn(d.year, d.month, d.day, &back) && back == n) << n;
    if (prev_wd >= 0) {
      ASSERT_EQ((prev_wd + 1) % 7, d.weekday);
    }
    prev_wd = d.weekday;
  }
}

TEST_F(TypedFieldTest, NumericKeysFollowDecimalsAndSign) {
  FieldSpec f{FT_NUMERIC, 2};
  int refused = 0;
  EXPECT_EQ(U"12.34", type_keys(f, U"12.345", &refused));
  EXPECT_EQ(1, refused);
  EXPECT_EQ(U"-5", type_keys(f, U"-5-", &refused));
  EXPECT_EQ(1, refused);
  EXPECT_FALSE(field_key_accepted(f, U"-5", 0, U'-'));  // the text has a sign already
  EXPECT_FALSE(field_key_accepted(f, U"-5", 0, U'1'));  // before the sign
  EXPECT_FALSE(field_key_accepted(f, U"1234", 1, U'.'));  // three characters would follow
  EXPECT_TRUE(field_key_accepted(f, U"1234", 2, U'.'));
  // The grouping comma is a key for the long numeric type and not for the plain one, though a
  // plain numeric field still reads it in finished text, as NumbersConvertAndShow checks.
  EXPECT_FALSE(field_key_accepted(f, U"12", 2, U','));
  EXPECT_TRUE(field_key_accepted(FieldSpec{FT_LONGNUMERIC, 2}, U"12", 1, U','));
  EXPECT_FALSE(field_key_accepted(FieldSpec{FT_NUMERIC, 0}, U"12", 2, U'.'));
  EXPECT_TRUE(field_key_accepted(f, U"12", 2, 8));  // backspace
  EXPECT_TRUE(field_key_accepted(FieldSpec{FT_CHAR}, U"", 0, U'x'));
  // Pastes: each character in turn; a line end is refused unless multi-line.
  EXPECT_TRUE(field_paste_accepted(f, U"1", 1, U"2.5", false));
  // Added to 1, the characters build 12.55 and the last 5 would be a third decimal, so the whole
  // paste is refused.
  EXPECT_FALSE(field_paste_accepted(f, U"1", 1, U"2.555", false));
  EXPECT_FALSE(field_paste_accepted(f, U"", 0, U"1\r\n", false));
  EXPECT_TRUE(field_paste_accepted(f, U"", 0, U"x\r\n", true));
}

TEST_F(TypedFieldTest, NumbersConvertAndShow) {
  EXPECT_EQ(1234.5, value(FieldSpec{FT_NUMERIC}, U"1,234.5"));
  EXPECT_EQ(1234.5, value(FieldSpec{FT_LONGNUMERIC}, U"1,234.5"));
  EXPECT_EQ(-5, value(FieldSpec{FT_NUMERIC}, U"¯5"));
  EXPECT_EQ(-5, value(FieldSpec{FT_LONGNUMERIC}, U"5-"));
  value(FieldSpec{FT_NUMERIC}, U"5-", FIELD_INVALID);
  value(FieldSpec{FT_NUMERIC}, U"1 2", FIELD_INVALID);
  value(FieldSpec{FT_NUMERIC}, U"1.2.3", FIELD_INVALID);
  value(FieldSpec{FT_NUMERIC, 0}, U"1.5", FIELD_INVALID);
  value(FieldSpec{FT_NUMERIC}, U"", FIELD_INVALID);
  value(FieldSpec{FT_NUMERIC, -1, true}, U"", FIELD_EMPTY);
  value(FieldSpec{FT_NUMERIC}, std::u32string(400, U'9'), FIELD_INVALID);  // no infinity
  EXPECT_EQ(U"1,234,567.89", text(FieldSpec{FT_LONGNUMERIC, 2}, 1234567.891));
  EXPECT_EQ(U"1234567.89", text(FieldSpec{FT_NUMERIC, 2}, 1234567.891));
  EXPECT_EQ(U"2.5", text(FieldSpec{FT_NUMERIC, -1}, 2.5));
  // The half rounds up here; printf's usual half-to-even would show 2.
  EXPECT_EQ(U"3", text(FieldSpec{FT_NUMERIC, 0}, 2.5));
  EXPECT_EQ(U"-2.25", text(FieldSpec{FT_NUMERIC, 2}, -2.25));
  EXPECT_EQ(U"0.00", text(FieldSpec{FT_NUMERIC, 2}, -0.001));  // no minus on a zero
  EXPECT_EQ(U"-123,456", text(FieldSpec{FT_LONGNUMERIC, 0}, -123456));
}

TEST_F(TypedFieldTest, CurrencyPatternsReadBackTheirOwnText) {
  FieldSpec f{FT_CURRENCY};
  EXPECT_EQ(U"$5.00", text(f, 5));
  EXPECT_EQ(U"($5.00)", text(f, -5));
  EXPECT_EQ(U"($0.50)", text(f, -0.5));
  EXPECT_EQ(-5, value(f, U"($5.00)"));
  EXPECT_EQ(-5, value(f, U"$5.00-"));
  value(f, U"$$5", FIELD_INVALID);
  value(f, U"5$x", FIELD_INVALID);
  // Every negative and positive pattern, blanks after the symbol included.
  FieldLocale l = field_locale_english();
  // 16 by 4 patterns with three amounts give 192 round trips. l is a copy passed to each call, so
  // the record set for the test stays as it was.
  for (int neg = 0; neg < 16; ++neg)
    for (int pos = 0; pos < 4; ++pos) {
      l.neg_currency = neg;
      l.pos_currency = pos;
      for (double v : {-1234.5, 7.0, 0.0}) {
        std::u32string t;
        ASSERT_TRUE(field_value_to_text(f, v, &t, l));
        double back = 99;
        EXPECT_EQ(FIELD_VALUE, field_text_to_value(f, t, &back, l)) << neg << " " << pos << " " << v;
        EXPECT_EQ(v, back) << neg << " " << pos;
      }
    }
  // An amount has the locale's digits whatever Decimals says.
  for (int dec : {0, 1, 4}) {
    FieldSpec g{FT_CURRENCY, dec};
    EXPECT_EQ(U"$5.25", text(g, 5.25)) << dec;
    EXPECT_EQ(5.25, value(g, U"$5.25")) << dec;
  }
  // Keys: the symbol only at an end, one sign, digits limited after the point.
  int refused = 0;
  EXPECT_EQ(U"$12.50", type_keys(f, U"$12.505", &refused));
  EXPECT_EQ(1, refused);
  EXPECT_FALSE(field_key_accepted(f, U"12", 1, U'$'));
  EXPECT_TRUE(field_key_accepted(f, U"($5", 3, U')'));
  EXPECT_TRUE(field_key_accepted(f, U"$", 1, U' '));
}

TEST_F(TypedFieldTest, DatesByTheShortPicture) {
  FieldSpec f{FT_DATE};
  EXPECT_EQ(36524, value(f, U"31/12/1999"));
  EXPECT_EQ(36525, value(f, U"1/1/2000"));
  EXPECT_EQ(36525, value(f, U"1 Jan 2000"));
  EXPECT_EQ(36525, value(f, U"1/janUARY/2000"));
  value(f, U"31/02/2000", FIELD_INVALID);
  // This is a real leap day, but it lies one day before the range of day numbers starts, so there
  // is no number to give.
  value(f, U"29/2/1600", FIELD_INVALID);
  value(f, U"1/1", FIELD_INVALID);
  value(f, U"1/13/2000", FIELD_INVALID);
  double v24 = value(f, U"1/1/24");
  CivilDate d;
  ASSERT_TRUE(idn_to_date(static_cast<int64_t>(v24), &d));
  // Either 1924 or 2024 would pass: the test fixes the last two digits and leaves the century
  // open.
  EXPECT_EQ(24, d.year % 100);
  EXPECT_GT(d.year, 1900);
  EXPECT_EQ(U"01/01/1900", text(f, 1));
  EXPECT_EQ(U"<none>", text(f, IDN_MIN - 1));
  // 1e10 does not fit in 32 bits, so it must be refused and not narrowed into some other day.
  EXPECT_EQ(U"<none>", text(f, 1e10));
  EXPECT_EQ(U"Monday 1 January 1900", text(FieldSpec{FT_LONGDATE}, 1));
  EXPECT_EQ(U"01/01/1900", text(FieldSpec{FT_LONGDATE, -1, false, true}, 1));
  int refused = 0;
  // No month name goes on from Ma with x, so x is dropped and the slash is then taken after the
  // unfinished name.
  EXPECT_EQ(U"5/Ma/2024", type_keys(f, U"5/Max/2024", &refused));
  EXPECT_EQ(1, refused);
  // Refused are the 2 that would make day 32, the 0 that would make month 120 and the fifth digit
  // of the year.
  EXPECT_EQ(U"3/12/1999", type_keys(f, U"32/120/19999", &refused));
  EXPECT_EQ(3, refused);
  EXPECT_FALSE(field_key_accepted(f, U"", 0, U'0'));  // no day begins with 0
  EXPECT_FALSE(field_key_accepted(f, U"1/2/3", 5, U'/'));  // a third separator
}

TEST_F(TypedFieldTest, TimesOnBothClocks) {
  FieldSpec f{FT_TIME};
  // Times count seconds from midnight: 13 * 3600 + 5 * 60 = 47100.
  EXPECT_EQ(47100, value(f, U"13:05:00"));
  EXPECT_EQ(47100, value(f, U"1:05:00 PM"));
  EXPECT_EQ(47100, value(f, U"1:05:00 pm"));
  // 12 AM is midnight, and midnight is shown as 12 AM: the text reads back.
  EXPECT_EQ(0, value(f, U"12:00:00 AM"));
  EXPECT_EQ(43200, value(f, U"12:00:00 PM"));
  EXPECT_EQ(U"12:00:00 AM", text(f, 0));
  value(f, U"13:05", FIELD_INVALID);
  value(f, U"24:00:00", FIELD_INVALID);
  value(f, U"1:05:00 XM", FIELD_INVALID);
  EXPECT_EQ(U"1:05:00 PM", text(f, 47100));
  // The last second of the day is 86399; 86400 would be the next midnight and has no text.
  EXPECT_EQ(U"<none>", text(f, 86400));
  FieldLocale l = field_locale_english();
  l.clock24 = true;
  l.hour_lead_zero = true;
  std::u32string t;
  ASSERT_TRUE(field_value_to_text(f, 47100, &t, l));
  EXPECT_EQ(U"13:05:00 PM", t);
  int refused = 0;
  // Hour 25 does not exist, so the 5 is dropped and 2 stays as the hour; the X after PM is the
  // second refusal.
  EXPECT_EQ(U"2:05:00 PM", type_keys(f, U"25:05:00 PMX", &refused));
  EXPECT_EQ(2, refused);
}

}  // namespace
}  // namespace tv::test
