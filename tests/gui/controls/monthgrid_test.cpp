#include "gui/controls/monthgrid.h"

#include <gtest/gtest.h>

namespace tv::gui {
namespace {

int32_t idn(int y, int m, int d) {
  int32_t v = 0;
  EXPECT_TRUE(date_to_idn(y, m, d, &v));
  return v;
}

TEST(MonthGrid, MonthsThatFitTheSize) {
  struct Case {
    int w, h;
    bool weeks, today;
    int across, down;
  } cases[] = {
      {194, 180, false, true, 1, 1},   // exactly one month
      {100, 50, false, true, 1, 1},    // too small: still one
      {400, 200, false, true, 2, 1},   {600, 400, false, true, 3, 2},
      {440, 160, true, false, 2, 1},   // week numbers widen a month; no today line
      {439, 180, true, true, 1, 1},
      {2000, 2000, false, true, 10, 1},  // at most twelve months
  };
  for (const Case& c : cases) {
    CalOptions o;
    o.week_numbers = c.weeks;
    o.today_line = c.today;
    CalLayout l = cal_layout(c.w, c.h, o);
    EXPECT_EQ(c.across, l.across) << c.w << "x" << c.h;
    EXPECT_EQ(c.down, l.down) << c.w << "x" << c.h;
  }
  CalOptions o;
  int h = 0, w = 0;
  cal_min_size(o, &h, &w);
  EXPECT_EQ(180, h);
  EXPECT_EQ(194, w);
}

TEST(MonthGrid, WeeksBeginOnTheFirstDay) {
  // December 1999 begins on a Wednesday.
  int dec = cal_index(1999, 12);
  EXPECT_EQ(idn(1999, 11, 29), cal_grid_start(dec, 0));  // Monday first
  EXPECT_EQ(idn(1999, 11, 28), cal_grid_start(dec, 6));  // Sunday first
  EXPECT_EQ(idn(1999, 12, 1), cal_grid_start(dec, 2));   // Wednesday first
  // ISO week numbers of rows, whatever day a row begins on.
  EXPECT_EQ(52, cal_week_number(idn(1999, 12, 27)));
  EXPECT_EQ(1, cal_week_number(idn(2000, 1, 3)));
  EXPECT_EQ(1, cal_week_number(idn(2000, 1, 2)));  // a Sunday-first row
  EXPECT_EQ(53, cal_week_number(idn(2004, 12, 27)));
}

TEST(MonthGrid, WhatLiesUnderAPoint) {
  // Two months across (December 1999 and January 2000), Monday first.
  CalOptions o;
  o.first_day = 0;
  CalLayout l = cal_layout(400, 200, o);
  ASSERT_EQ(6, l.x0);
  ASSERT_EQ(10, l.y0);
  int dec = cal_index(1999, 12);
  struct Case {
    int x, y, area;
    int32_t value;
  } cases[] = {
      {77, 101, 2, idn(1999, 12, 15)},   // a day of the month
      {25, 61, 4, idn(1999, 11, 29)},    // the month before's, in the first month
      {155, 133, 1, 0},                  // 1 January in December's grid: blank
      {211, 151, 2, idn(2000, 1, 31)},   // the last month's own day
      {237, 151, 3, idn(2000, 2, 1)},    // the month after's, in the last month
      {25, 46, 5, 1},                    // the weekdays' names: Monday
      {16, 23, 9, 0}, {378, 23, 8, 0},   // the arrows
      {60, 23, 10, 0}, {125, 23, 11, 0}, {165, 23, 7, 0}, {210, 23, 7, 0},
      {2, 2, 1, 0},                      // outside the months
  };
  for (const Case& c : cases) {
    CalHit h = cal_hit(l, o, dec, c.x, c.y);
    EXPECT_EQ(c.area, h.area) << c.x << "," << c.y;
    EXPECT_EQ(c.value, h.value) << c.x << "," << c.y;
  }
  EXPECT_TRUE(cal_hit(l, o, dec, 100, 175).today);
  o.week_numbers = true;
  l = cal_layout(460, 200, o);
  CalHit h = cal_hit(l, o, dec, l.x0 + kCalPad + 3, l.y0 + kCalTitleH + kCalHeadH + 3);
  EXPECT_EQ(6, h.area);
  EXPECT_EQ(idn(1999, 11, 29), h.value);
  int x = 0, y = 0;
  ASSERT_TRUE(cal_day_cell(l, o, dec, 0, idn(1999, 12, 15), &x, &y));
  h = cal_hit(l, o, dec, x + 1, y + 1);
  EXPECT_EQ(idn(1999, 12, 15), h.day);
}

TEST(MonthGrid, DaysShownIncludeTheMonthsAround) {
  int32_t a = 0, b = 0;
  cal_visible_range(cal_index(1999, 12), 2, &a, &b);
  EXPECT_EQ(idn(1999, 11, 1), a);
  EXPECT_EQ(idn(2000, 2, 29), b);
  // At the ends of the days the range stops there.
  cal_visible_range(cal_index(1600, 3), 1, &a, &b);
  EXPECT_EQ(IDN_MIN, a);
  cal_visible_range(cal_index(9999, 12), 1, &a, &b);
  EXPECT_EQ(IDN_MAX, b);
}

}  // namespace
}  // namespace tv::gui
