/*
 * Parses a window setting and expands two-digit years through it, with 0 as the answer for a year
 * that the window leaves out.
 */
#include "sysfn/yywindow.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// A fixed current year keeps the relative settings repeatable.
constexpr int kYear = 2026;

struct Case {
  const char* setting;
  int year;      // two-digit year
  int expanded;  // 0: outside the window
};

TEST(YyWindowTest, ExpandsThroughTheWindow) {
  // A lone first year opens a window of 100 years: 1950 covers 1950 to 2049. Relative settings
  // count from 2026, so -50 starts at 1976, and -10,5 covers 2016 to 2031, which leaves out 32.
  const Case cases[] = {
      {"1950", 49, 2049}, {"1950", 50, 1950},  {"1980,2010", 85, 1985}, {"1980,2010", 5, 2005},
      {"1980,2010", 50, 0}, {"-50", 76, 1976}, {"-50", 75, 2075},       {"-50", 0, 2000},
      {"1980, 1999", 99, 1999}, {"1980,1999", 0, 0}, {" 19 50 ", 50, 1950}, {"-10,5", 16, 2016},
      {"-10,5", 31, 2031}, {"-10,5", 32, 0},
      // A relative first year whose second year passes 1000 stays relative.
      {"950", 76, 2976}, {"950", 75, 3075},
      // Years the window would put before year 1 are excluded.
      {"-7788", 38, 0}, {"-2026", 0, 0}, {"-2026", 1, 1},
  };
  for (const Case& c : cases) {
    YyWindow w;
    ASSERT_TRUE(yy_window_parse(c.setting, kYear, &w)) << c.setting;
    EXPECT_TRUE(w.set) << c.setting;
    EXPECT_EQ(yy_expand(w, c.year, kYear), c.expanded) << c.setting << " " << c.year;
  }
}

TEST(YyWindowTest, RefusesMalformedSettings) {
  const char* bad[] = {"12345", "19,50,60", "a1950", "1900,2050", "2010,1980", "-", "1950-", "19,",
                       ",19",   "1950,-",   "--5",   "1950,20100"};
  for (const char* s : bad) {
    YyWindow w;
    EXPECT_FALSE(yy_window_parse(s, kYear, &w)) << s;
    // A refused setting must not leave a half-filled window marked as set.
    EXPECT_FALSE(w.set) << s;
  }
}

TEST(YyWindowTest, WithoutAWindowTheSystemMaximumDecides) {
  YyWindow w;
  ASSERT_TRUE(yy_window_parse("", kYear, &w));
  EXPECT_FALSE(w.set);
  EXPECT_EQ(yy_expand(w, 29, kYear), 2029);
  EXPECT_EQ(yy_expand(w, 30, kYear), 1930);
  // 100 is not a two-digit year, so it gives 0.
  EXPECT_EQ(yy_expand(w, 100, kYear), 0);
}

}  // namespace
}  // namespace tv
