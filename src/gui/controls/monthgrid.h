// A Calendar's months as every window system shows them: the size of one
// month, how many months a window of a given size shows (across, then
// down, at most twelve), where each month, day, title and button lies, and
// the days a window shows. Header only: the toolkit module draws and hit-
// tests with it, and the interpreter answers GetMinSize, GetVisibleRange
// and GetDayStates with it, so both backends give the same numbers.
#pragma once
#include <algorithm>
#include <cstdint>

#include "gui/daynum.h"

namespace tv::gui {

// Pixels.
constexpr int kCalCellW = 26, kCalCellH = 18, kCalTitleH = 26, kCalHeadH = 20, kCalTodayH = 20, kCalPad = 6;
constexpr int kCalButtonW = 20;
constexpr int kCalMaxMonths = 12;

struct CalOptions {
  bool week_numbers = false;
  bool today_line = true;  // HasToday: "Today: ..." under the months
  int first_day = 6;       // 0 Monday .. 6 Sunday
};

inline int cal_month_w(const CalOptions& o) { return (o.week_numbers ? 8 : 7) * kCalCellW + 2 * kCalPad; }
inline int cal_month_h() { return kCalTitleH + kCalHeadH + 6 * kCalCellH + kCalPad; }

// The least size that shows one whole month (and the today line).
inline void cal_min_size(const CalOptions& o, int* h, int* w) {
  *h = cal_month_h() + (o.today_line ? kCalTodayH : 0);
  *w = cal_month_w(o);
}

// The months of a window w × h: as many whole ones as fit, centred.
struct CalLayout {
  int across = 1, down = 1;
  int x0 = 0, y0 = 0;  // the first month's top-left corner
  int mw = 0, mh = 0;  // one month
  int count() const { return across * down; }
};

inline CalLayout cal_layout(int w, int h, const CalOptions& o) {
  CalLayout l;
  l.mw = cal_month_w(o);
  l.mh = cal_month_h();
  int today = o.today_line ? kCalTodayH : 0;
  l.across = std::clamp(w / l.mw, 1, kCalMaxMonths);
  l.down = std::clamp((h - today) / l.mh, 1, kCalMaxMonths);
  if (l.across * l.down > kCalMaxMonths) l.down = std::max(1, kCalMaxMonths / l.across);
  l.x0 = std::max(0, (w - l.across * l.mw) / 2);
  l.y0 = std::max(0, (h - today - l.down * l.mh) / 2);
  return l;
}

// Months as one number: year × 12 + month − 1.
inline int cal_index(int year, int month) { return year * 12 + month - 1; }
inline void cal_month_of(int index, int* year, int* month) {
  *year = index / 12;
  *month = index % 12 + 1;
}

// The first and last day number of a month (false outside the days).
inline bool cal_month_days(int index, int32_t* first, int32_t* last) {
  int y = 0, m = 0;
  cal_month_of(index, &y, &m);
  if (!date_to_idn(y, m, 1, first)) return false;
  *last = *first + month_length(y, m) - 1;
  return *last <= IDN_MAX;
}

// The day number in a month's first cell: the week begins on first_day.
inline int32_t cal_grid_start(int index, int first_day) {
  int32_t first = 0, last = 0;
  if (!cal_month_days(index, &first, &last)) return IDN_NOT_SET;
  CivilDate cd;
  idn_to_date(first, &cd);
  return first - (cd.weekday - (first_day + 1) % 7 + 7) % 7;
}

// The days shown by `count` months from `first_index`, the months partly
// shown before and after them included: from the first day of the month
// before to the last day of the month after (each kept within the days).
inline void cal_visible_range(int first_index, int count, int32_t* a, int32_t* b) {
  int32_t x = 0, y = 0;
  *a = cal_month_days(first_index - 1, &x, &y) ? x : IDN_MIN;
  *b = cal_month_days(first_index + count, &x, &y) ? y : IDN_MAX;
}

// The week of the year a row of a month's grid is (ISO: the week of its
// Thursday).
inline int cal_week_number(int32_t row_start) {
  CivilDate cd;
  int32_t thursday = row_start;
  if (!idn_to_date(row_start, &cd)) return 0;
  thursday += (4 - cd.weekday + 7) % 7;  // the Thursday of the row
  CivilDate t;
  if (!idn_to_date(thursday, &t)) return 0;
  int32_t jan1 = 0;
  if (!date_to_idn(t.year, 1, 1, &jan1)) return 0;
  return (thursday - jan1) / 7 + 1;
}

// What lies under a point: the area codes of CalendarDown and its kin
// (1 background, 2 a day of the month, 3 a day of the month after, 4 a day
// of the month before, 5 a weekday's name, 6 a week number, 7 a title,
// 8 the next button, 9 the previous button, 10 a month's name, 11 a year;
// 0 anything else; a title's month name ends 15 pixels right of its middle,
// where its year begins) with the value they carry (a day number for 2, 3, 4 and
// 6, the weekday from 0 Sunday for 5). `day` is the day under the point
// (2, 3, 4), `month` the shown month it lies in (from 0), `today` true on
// the today line.
struct CalHit {
  int area = 0;
  int32_t value = 0;
  int32_t day = IDN_NOT_SET;
  int month = -1;
  bool today = false;
};

inline CalHit cal_hit(const CalLayout& l, const CalOptions& o, int first_index, int x, int y) {
  CalHit r;
  int tx = x - l.x0, ty = y - l.y0;
  if (o.today_line && ty >= l.down * l.mh && ty < l.down * l.mh + kCalTodayH && tx >= 0 && tx < l.across * l.mw) {
    r.today = true;
    return r;
  }
  if (tx < 0 || ty < 0 || tx >= l.across * l.mw || ty >= l.down * l.mh) {
    r.area = 1;
    return r;
  }
  int col = tx / l.mw, row = ty / l.mh;
  int mx = tx - col * l.mw, my = ty - row * l.mh;
  r.month = row * l.across + col;
  int index = first_index + r.month;
  r.area = 1;
  if (my < kCalTitleH) {
    int centre = l.mw / 2;
    if (r.month == 0 && mx < kCalPad + kCalButtonW) r.area = 9;
    else if (r.month == l.across - 1 && mx >= l.mw - kCalPad - kCalButtonW) r.area = 8;
    else if (mx >= centre - 65 && mx < centre + 15) r.area = 10;
    else if (mx >= centre + 15 && mx < centre + 60) r.area = 11;
    else r.area = 7;
    return r;
  }
  int cx = mx - kCalPad - (o.week_numbers ? kCalCellW : 0);
  if (mx < kCalPad || cx >= 7 * kCalCellW) return r;
  if (my < kCalTitleH + kCalHeadH) {
    if (cx >= 0) {
      r.area = 5;
      r.value = (cx / kCalCellW + o.first_day + 1) % 7;
    }
    return r;
  }
  int cy = my - kCalTitleH - kCalHeadH;
  if (cy >= 6 * kCalCellH) return r;
  int32_t start = cal_grid_start(index, o.first_day);
  if (start == IDN_NOT_SET) return r;
  int32_t row_start = start + cy / kCalCellH * 7;
  if (cx < 0) {
    r.area = 6;
    r.value = row_start;
    return r;
  }
  int32_t d = row_start + cx / kCalCellW, first = 0, last = 0;
  if (!cal_month_days(index, &first, &last) || d < IDN_MIN || d > IDN_MAX) return r;
  if (d < first && r.month == 0) r.area = 4;
  else if (d > last && r.month == l.count() - 1) r.area = 3;
  else if (d >= first && d <= last) r.area = 2;
  else return r;
  r.day = d;
  r.value = d;
  return r;
}

// The rectangle of a day's cell (x, y of its top-left corner), when the
// day is drawn in shown month `month` (from 0); false when it is not.
inline bool cal_day_cell(const CalLayout& l, const CalOptions& o, int first_index, int month, int32_t day, int* x, int* y) {
  int index = first_index + month;
  int32_t start = cal_grid_start(index, o.first_day);
  if (start == IDN_NOT_SET || day < start || day >= start + 42) return false;
  int32_t first = 0, last = 0;
  if (!cal_month_days(index, &first, &last)) return false;
  if ((day < first && month != 0) || (day > last && month != l.count() - 1)) return false;
  int k = day - start;
  *x = l.x0 + month % l.across * l.mw + kCalPad + (o.week_numbers ? kCalCellW : 0) + k % 7 * kCalCellW;
  *y = l.y0 + month / l.across * l.mh + kCalTitleH + kCalHeadH + k / 7 * kCalCellH;
  return true;
}

}  // namespace tv::gui
