// The Calendar and the DateTimePicker: dates as day numbers (daynum.h).
//
// A Calendar holds its selection (SelDate, first and last day; one day
// with Style Single), the days that may be chosen (MinDate, MaxDate) and
// the days the program shows in bold (given by its GetDayStates method;
// they stay marked as the user moves from month to month). A picker holds
// DateTime (a day number and a time of day, or nothing when its check box
// is cleared) and shows it as its FieldType says: Date, LongDate and
// DateCentury by the locale's date pictures, Time by its time of day,
// Custom by the CustomFormat picture. A day the user chooses keeps the
// time of day. Every value is checked before anything is held, so a
// refused one leaves the object as it was.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/controls/monthgrid.h"
#include "gui/daynum.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/canvas.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/typedfield.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

// The earliest day a calendar can show: 1601-01-01.
constexpr int32_t kEarliest = -109206;

const char32_t* const kPickerTypes[] = {U"", U"Date", U"LongDate", U"DateCentury", U"Time", U"Custom"};

[[noreturn]] void fail(int en, int line) { gui_fail(en, line); }

// A day and time of day shown by a picture; parts (when given) gets where
// each part of the value lies: start, length and its letter.
std::u32string picture_text(const std::u32string& pic, int32_t idn, int32_t seconds, const FieldLocale& l,
                            std::vector<int32_t>* parts);

std::vector<double> calendar_numbers(Ref v, int line) {
  if (!v || !is_pocket_ref(v)) fail(EN_DOMAIN, line);
  if (pocket_rank(v) > 1) fail(EN_RANK, line);
  if (pocket_count(v) && !is_num(v)) fail(EN_DOMAIN, line);
  std::vector<double> x = grid::numbers_of(v);
  for (double d : x)
    if (!std::isfinite(d) || d != std::floor(d)) fail(EN_DOMAIN, line);
  return x;
}

bool day_ok(double d, int32_t low = IDN_MIN) { return d >= low && d <= IDN_MAX; }

Ref ints(const std::vector<double>& x) {
  std::vector<int32_t> v;
  for (double d : x) v.push_back(static_cast<int32_t>(d));
  return grid::int_vector(v);
}

bool cal_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  LocalRoots r(1);
  switch (code) {
    case props::kSelDate: {
      std::vector<double> x = calendar_numbers(v, 1);
      if (x.empty() || x.size() > 2) fail(EN_LENGTH, 2);
      for (double d : x)
        if (!day_ok(d, kEarliest)) fail(EN_DOMAIN, 3);
      if (x.size() == 1) x.push_back(x[0]);
      if (x[1] < x[0]) fail(EN_DOMAIN, 4);
      r.set(0, ints(x));
      break;
    }
    case props::kMinDate:
    case props::kMaxDate:
    case props::kToday: {
      // One day number; an empty vector takes the limit away.
      std::vector<double> x = calendar_numbers(v, 5);
      if (x.size() > 1 || (x.empty() && code == props::kToday)) fail(EN_LENGTH, 6);
      if (!x.empty() && !day_ok(x[0], kEarliest)) fail(EN_DOMAIN, 7);
      r.set(0, x.empty() ? grid::int_vector({}) : scalar_int(static_cast<int32_t>(x[0])));
      break;
    }
    case props::kFirstDay:
    case props::kMaxSelCount:
    case props::kMonthDelta: {
      std::vector<double> x = calendar_numbers(v, 8);
      if (x.size() != 1) fail(EN_LENGTH, 9);
      double lo = code == props::kMaxSelCount ? 1 : 0, hi = code == props::kFirstDay ? 6 : 32767;
      if (x[0] < lo || x[0] > hi) fail(EN_DOMAIN, 10);
      r.set(0, scalar_int(static_cast<int32_t>(x[0])));
      break;
    }
    case props::kCalendarCols:
      if (!is_pocket_ref(v) || pocket_rank(v) != 1) fail(EN_RANK, 11);
      if (pocket_count(v) != 6) fail(EN_LENGTH, 12);
      return false;  // each colour as the core holds colours
    case props::kDateTime: {
      // Empty: no date; else a day number, then hours, minutes, seconds.
      std::vector<double> x = calendar_numbers(v, 13);
      if (x.size() > 4) fail(EN_LENGTH, 14);
      if (!x.empty()) {
        if (!day_ok(x[0], kEarliest)) fail(EN_DOMAIN, 15);
        x.resize(4, 0);
        if (x[1] < 0 || x[1] > 23 || x[2] < 0 || x[2] > 59 || x[3] < 0 || x[3] > 59) fail(EN_DOMAIN, 16);
      }
      r.set(0, ints(x));
      break;
    }
    case props::kFieldType128: {
      std::u32string t = is_chars(v) && pocket_count(v) ? pocket_chars(v) : U"";
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) fail(EN_DOMAIN, 17);
      int k = -1;
      for (int i = 0; i < 6; ++i)
        if (t == kPickerTypes[i]) k = i;
      if (k < 0) signal_msg(EN_DOMAIN, U"Invalid field type: ", t);
      r.set(0, chars_pocket(kPickerTypes[k]));
      break;
    }
    case props::kCustomFormat:
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) fail(EN_DOMAIN, 18);
      if (pocket_rank(v) > 1) fail(EN_RANK, 19);
      r.set(0, chars_pocket(pocket_count(v) ? pocket_chars(v) : U""));
      break;
    default:
      return false;
  }
  slot_set(out_slot, r.take(0));
  return true;
}

// A staged value (by code), else the held one; 0 when neither.
Ref staged_or_held(uint32_t h, int code, const std::vector<int>& codes, Ref vals) {
  for (size_t i = codes.size(); i-- > 0;)
    if (codes[i] == code) return vals && is_nested(vals) && i < pocket_count(vals) ? item(vals, static_cast<uint32_t>(i)) : 0;
  return h ? held_value(h, code) : 0;
}

std::vector<double> nums(Ref v) { return v && is_num(v) ? grid::numbers_of(v) : std::vector<double>{}; }

// MinDate not after MaxDate, with what is staged and what is held.
void check_limits(uint32_t h, const std::vector<int>& codes, Ref vals) {
  std::vector<double> lo = nums(staged_or_held(h, props::kMinDate, codes, vals)),
                      hi = nums(staged_or_held(h, props::kMaxDate, codes, vals));
  if (lo.size() == 1 && hi.size() == 1 && lo[0] > hi[0]) fail(EN_DOMAIN, 21);
}

// While a Calendar is being made: whether its Size and Posn were given.
bool g_size_given = true, g_posn_given = true;

void calendar_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  Ref vals = slot_pocket(values_slot);
  if (!h) {
    g_size_given = std::find(codes.begin(), codes.end(), P_SIZE) != codes.end();
    g_posn_given = std::find(codes.begin(), codes.end(), P_POSN) != codes.end();
  }
  check_limits(h, codes, vals);
  // Style Single chooses one day.
  Ref st = staged_or_held(h, P_STYLE, codes, vals);
  bool multi = st && is_chars(st) && pocket_chars(st) == U"Multi";
  std::vector<double> sel = nums(staged_or_held(h, props::kSelDate, codes, vals));
  if (!multi && sel.size() == 2 && sel[0] != sel[1]) fail(EN_DOMAIN, 20);
}

void picker_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  Ref vals = slot_pocket(values_slot);
  check_limits(h, codes, vals);
  // Without a check box a picker always holds a date.
  Ref dt = staged_or_held(h, props::kDateTime, codes, vals);
  std::vector<double> cb = nums(staged_or_held(h, props::kHasCheckBox, codes, vals));
  if (dt && is_pocket_ref(dt) && pocket_count(dt) == 0 && !(cb.size() == 1 && cb[0] == 1)) fail(EN_DOMAIN, 22);
}

bool cal_holds(int) { return false; }
Ref cal_read(uint32_t, int) { return 0; }

// The days in bold, by object (ascending, no repeats).
std::map<uint32_t, std::vector<int32_t>>& bold_days() {
  static std::map<uint32_t, std::vector<int32_t>> m;
  return m;
}

int32_t held_day(uint32_t h, int code, size_t i = 0) {
  std::vector<double> x = nums(held_value(h, code));
  return i < x.size() && day_ok(x[i], kEarliest) ? static_cast<int32_t>(x[i]) : IDN_NOT_SET;
}

std::u32string held_word(uint32_t h, int code) {
  Ref v = held_value(h, code);
  return v && is_chars(v) && pocket_count(v) ? pocket_chars(v) : U"";
}

int32_t today_idn() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  int32_t idn = 1;
  return date_to_idn(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, &idn) ? idn : 1;
}

// The picture a picker shows its value by.
std::u32string picker_picture(uint32_t h, const FieldLocale& l) {
  std::u32string ft = held_word(h, props::kFieldType128), custom = held_word(h, props::kCustomFormat);
  if (ft == U"LongDate") return l.long_date;
  if (ft == U"Time") return std::u32string(l.clock24 ? U"H" : U"h") + (l.hour_lead_zero ? l.clock24 ? U"H" : U"h" : U"") + U":mm:ss" +
                            (l.clock24 ? U"" : U" tt");
  if (ft == U"Custom" && !custom.empty()) return custom;
  std::u32string p = l.short_date;
  if (ft == U"DateCentury" && p.find(U"yyyy") == std::u32string::npos) {
    size_t y = p.find(U"yy");
    if (y != std::u32string::npos) p.replace(y, 2, U"yyyy");
  }
  return p;
}

// A tri-state flag (0 off, 1 on, 2 the control's own choice).
bool flag3(uint32_t h, int code, bool dflt) {
  std::vector<double> x = nums(held_value(h, code));
  return x.size() == 1 && x[0] != 2 ? x[0] == 1 : dflt;
}

// The first day of the week, 0 Monday .. 6 Sunday: FirstDay, else the
// locale's.
int first_day(uint32_t h) {
  std::vector<double> x = nums(held_value(h, props::kFirstDay));
  if (x.size() == 1 && x[0] >= 0 && x[0] <= 6) return static_cast<int>(x[0]);
  return field_locale().first_day;
}

int months_shown(uint32_t h);

CalOptions options_of(uint32_t h) {
  CalOptions o;
  o.week_numbers = flag3(h, props::kWeekNumbers, false);
  o.today_line = flag3(h, props::kHasToday, true);
  o.first_day = first_day(h);
  return o;
}

// CalendarCols: six colours, each (r g b), a system colour (negative) or
// empty (the default's system colour).
void calendar_colours(uint32_t h, uint32_t out[6]) {
  static const int system[6] = {3, 6, 9, 3, 10, 5};
  Ref v = held_value(h, props::kCalendarCols);
  for (uint32_t i = 0; i < 6; ++i) {
    out[i] = backend().system_colour(system[i] - 1);
    Ref c = v && is_nested(v) && pocket_count(v) == 6 ? item(v, i) : 0;
    std::vector<double> x = nums(c);
    if (x.size() == 1 && x[0] < 0 && x[0] >= -127 && x[0] == std::floor(x[0])) {
      out[i] = backend().system_colour(static_cast<int>(-x[0]) - 1);
    } else if (x.size() == 3) {
      uint32_t k = 0;
      for (double d : x) k = k << 8 | static_cast<uint32_t>(std::clamp(d, 0.0, 255.0));
      out[i] = k;
    }
  }
}

void show(uint32_t h) {
  uint32_t n = native_of(h);
  if (!n) return;
  DateLook look;
  look.min = held_day(h, props::kMinDate);
  look.max = held_day(h, props::kMaxDate);
  auto b = bold_days().find(h);
  if (b != bold_days().end()) look.bold = b->second;
  CalOptions o = options_of(h);
  look.week_numbers = o.week_numbers;
  look.has_today = o.today_line;
  look.circle_today = flag3(h, props::kCircleToday, true);
  look.first_day = o.first_day;
  look.today = held_day(h, props::kToday);
  if (look.today == IDN_NOT_SET) look.today = today_idn();
  look.multi = held_word(h, P_STYLE) == U"Multi";
  std::vector<double> k = nums(held_value(h, props::kMaxSelCount));
  if (k.size() == 1) look.max_sel = static_cast<int>(k[0]);
  k = nums(held_value(h, props::kMonthDelta));
  if (k.size() == 1) look.month_delta = static_cast<int>(k[0]);
  if (type_of(h) == types::kCalendar) look.months = months_shown(h);
  look.sel_first = held_day(h, props::kSelDate, 0);
  look.sel_last = held_day(h, props::kSelDate, 1);
  calendar_colours(h, look.colours);
  const FieldLocale& l = field_locale();
  for (int i = 0; i < 12; ++i) look.month_names[i] = l.month_full[i];
  for (int i = 0; i < 7; ++i) look.day_names[i] = l.day_abbr[i];
  if (type_of(h) == types::kDateTimePicker) {
    std::vector<double> dt = nums(held_value(h, props::kDateTime));
    if (dt.size() == 4) {
      look.seconds = static_cast<int32_t>(dt[1] * 3600 + dt[2] * 60 + dt[3]);
      look.text = picture_text(picker_picture(h, l), static_cast<int32_t>(dt[0]), look.seconds, l, &look.parts);
    }
  }
  backend().set_date_look(n, look);
}

// A Calendar made without a Size takes the size of one whole month (and
// its today line); without a Posn it is then centred in its parent.
void fit_new_calendar(uint32_t h) {
  bool size = g_size_given, posn = g_posn_given;
  g_size_given = g_posn_given = true;
  if (type_of(h) != types::kCalendar || size) return;
  int ph = 0, pw = 0;
  cal_min_size(options_of(h), &ph, &pw);
  double px[2] = {static_cast<double>(ph), static_cast<double>(pw)}, out[2];
  object_from_pixels(h, px, out, true);
  LocalRoots r(1);
  Ref z = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(z)[0] = out[0];
  pocket_data_as<double>(z)[1] = out[1];
  r.set(0, z);
  hold_value(h, P_SIZE, r.slot(0));
  prop_applied(h, P_SIZE);
  if (posn) return;
  double eh = 0, ew = 0;
  client_extent(parent_of(h), &eh, &ew);
  double at[2] = {std::max(0.0, std::floor((eh - ph) / 2)), std::max(0.0, std::floor((ew - pw) / 2))};
  object_from_pixels(h, at, out, false);
  z = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(z)[0] = out[0];
  pocket_data_as<double>(z)[1] = out[1];
  r.set(0, z);
  hold_value(h, P_POSN, r.slot(0));
  prop_applied(h, P_POSN);
}

void cal_created(uint32_t h) {
  fit_new_calendar(h);
  show(h);
}
void cal_changed(uint32_t h) {
  if (entry_of(h)) show(h);
}
void cal_closed(uint32_t h) { bold_days().erase(h); }

// The first month a Calendar shows: the backend's, else its selection's
// (else today's).
int first_shown(uint32_t h) {
  int y = 0, m = 0;
  if (uint32_t n = native_of(h); n && backend().shown_month(n, &y, &m)) return cal_index(y, m);
  int32_t d = held_day(h, props::kSelDate);
  CivilDate cd;
  if (!idn_to_date(d == IDN_NOT_SET ? today_idn() : d, &cd)) idn_to_date(1, &cd);
  return cal_index(cd.year, cd.month);
}

// How many months the Calendar's window shows.
int months_shown(uint32_t h) {
  int x = 0, y = 0, w = 0, ht = 0;
  object_rect(h, &x, &y, &w, &ht);
  return cal_layout(w, ht, options_of(h)).count();
}

// The days shown: from the first of the month before the first one shown
// to the last of the month after the last (the months partly shown).
void visible_range(uint32_t h, int32_t* first, int32_t* last) {
  cal_visible_range(first_shown(h), months_shown(h), first, last);
}

// The bold days within a range.
std::vector<int32_t> marked(uint32_t h, int32_t a, int32_t b) {
  std::vector<int32_t> shown;
  for (int32_t d : bold_days()[h])
    if (d >= a && d <= b) shown.push_back(d);
  return shown;
}

int cal_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev == events::kGetVisibleRange) {
    int32_t a = 0, b = 0;
    visible_range(h, &a, &b);
    slot_set(work_slot, grid::int_vector({a, b}));
    return 1;
  }
  if (ev == events::kGetMinSize) {
    // Height and width of one whole month, in the object's coordinates.
    int ph = 0, pw = 0;
    cal_min_size(options_of(h), &ph, &pw);
    double px[2] = {static_cast<double>(ph), static_cast<double>(pw)}, out[2];
    object_from_pixels(h, px, out, true);
    if (out[0] == std::floor(out[0]) && out[1] == std::floor(out[1])) {
      slot_set(work_slot, grid::int_vector({static_cast<int32_t>(out[0]), static_cast<int32_t>(out[1])}));
    } else {
      Ref z = pocket_alloc(ET_FLOAT64, 1, 2);
      pocket_data_as<double>(z)[0] = out[0];
      pocket_data_as<double>(z)[1] = out[1];
      slot_set(work_slot, z);
    }
    return 1;
  }
  if (ev != events::kGetDayStates || type_of(h) != types::kCalendar) return -1;
  // The days to show in bold (the message's third item); the result is
  // those of them within the days shown. As the event the window raised
  // for the months it shows (the days then the first and last day shown),
  // the days replace the bold ones of that range only.
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  size_t count = m && is_nested(m) ? pocket_count(m) : 0;
  Ref days = count > 2 ? item(m, 2) : 0;
  int32_t a = 0, b = 0;
  bool event_form = false;
  if (count == 5) {
    std::vector<double> ends = nums(item(m, 3)), more = nums(item(m, 4));
    if (ends.size() == 1 && more.size() == 1 && day_ok(ends[0]) && day_ok(more[0])) {
      a = static_cast<int32_t>(ends[0]);
      b = static_cast<int32_t>(more[0]);
      event_form = true;
    }
  }
  if (days) {
    if (!is_pocket_ref(days) || pocket_rank(days) > 1 || (pocket_count(days) && !is_num(days))) fail(EN_DOMAIN, 23);
    std::vector<int32_t> marks;
    for (double d : grid::numbers_of(days)) {
      if (!std::isfinite(d) || d != std::floor(d)) fail(EN_DOMAIN, 24);
      if (day_ok(d, kEarliest) && (!event_form || (d >= a && d <= b))) marks.push_back(static_cast<int32_t>(d));
    }
    if (event_form)
      for (int32_t d : bold_days()[h])
        if (d < a || d > b) marks.push_back(d);
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    if (enabled) {
      bold_days()[h] = marks;
      show(h);
    }
  }
  if (!event_form) visible_range(h, &a, &b);
  slot_set(work_slot, grid::int_vector(marked(h, a, b)));
  return 1;
}

// The window shows other months: GetDayStates with the bold days of the
// days it shows, then the first and last of them. Its default processing
// (or a callback's answer) gives the bold days of that range again.
void window_months(uint32_t h, const std::vector<int32_t>& a) {
  if (a.size() < 2 || !entry_of(h) || type_of(h) != types::kCalendar) return;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 3; ++i) W(pocket_data(r.get(0)), i) = 0;
  Ref days = grid::int_vector(marked(h, a[0], a[1]));
  W(pocket_data(r.get(0)), 0) = days;
  Ref first = scalar_int(a[0]);
  W(pocket_data(r.get(0)), 1) = first;
  Ref last = scalar_int(a[1]);
  W(pocket_data(r.get(0)), 2) = last;
  fire_message(h, events::kGetDayStates, r.slot(0));
}

TypeOwner g_calendar = {cal_parse, calendar_check, cal_holds, cal_created, cal_changed, cal_read, cal_closed, cal_process};
TypeOwner g_picker = {cal_parse, picker_check, cal_holds, cal_created, cal_changed, cal_read, cal_closed, cal_process};

void put_number(std::u32string* o, long v, int width) {
  std::u32string d;
  do {
    d.insert(d.begin(), static_cast<char32_t>(U'0' + v % 10));
    v /= 10;
  } while (v > 0);
  while (static_cast<int>(d.size()) < width) d.insert(d.begin(), U'0');
  *o += d;
}

}  // namespace

namespace {

std::u32string picture_text(const std::u32string& pic, int32_t idn, int32_t seconds, const FieldLocale& l,
                            std::vector<int32_t>* parts) {
  CivilDate cd;
  if (!idn_to_date(idn, &cd)) return U"";
  seconds = std::clamp(seconds, 0, 86399);
  int hh = seconds / 3600, mi = seconds / 60 % 60, ss = seconds % 60;
  int wd = (cd.weekday + 6) % 7;  // the locale's names run Monday first
  std::u32string o;
  for (size_t i = 0; i < pic.size();) {
    char32_t c = pic[i];
    if (c == U'\'') {
      // Quoted text as it stands; two quotes are one.
      size_t j = i + 1;
      if (j < pic.size() && pic[j] == U'\'') {
        o += U'\'';
        i = j + 1;
        continue;
      }
      for (; j < pic.size(); ++j) {
        if (pic[j] != U'\'') {
          o += pic[j];
        } else if (j + 1 < pic.size() && pic[j + 1] == U'\'') {
          o += U'\'';
          ++j;
        } else {
          break;
        }
      }
      i = j + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < pic.size() && pic[i + n] == c) ++n;
    int k = static_cast<int>(n);
    size_t at = o.size();
    switch (c) {
      case U'd':
        if (k <= 2) put_number(&o, cd.day, k);
        else o += k == 3 ? l.day_abbr[wd] : l.day_full[wd];
        break;
      case U'M':
        if (k <= 2) put_number(&o, cd.month, k);
        else o += k == 3 ? l.month_abbr[cd.month - 1] : l.month_full[cd.month - 1];
        break;
      case U'y':
        if (k == 1) put_number(&o, cd.year % 10, 1);
        else if (k == 2) put_number(&o, cd.year % 100, 2);
        else put_number(&o, cd.year, 4);
        break;
      case U'h': put_number(&o, hh % 12 == 0 ? 12 : hh % 12, std::min(k, 2)); break;
      case U'H': put_number(&o, hh, std::min(k, 2)); break;
      case U'm': put_number(&o, mi, std::min(k, 2)); break;
      case U's': put_number(&o, ss, std::min(k, 2)); break;
      case U't': {
        const std::u32string& ap = hh < 12 ? l.am : l.pm;
        o += k == 1 ? ap.substr(0, 1) : ap;
        break;
      }
      default: o.append(n, c); break;
    }
    if (parts && std::u32string_view(U"dMyhHmst").find(c) != std::u32string_view::npos)
      parts->insert(parts->end(), {static_cast<int32_t>(at), static_cast<int32_t>(o.size() - at), static_cast<int32_t>(c)});
    i += n;
  }
  return o;
}

}  // namespace

std::u32string date_picture_text(const std::u32string& pic, int32_t idn, int32_t seconds, const FieldLocale& l) {
  return picture_text(pic, idn, seconds, l, nullptr);
}

[[gnu::cold]] void calendar_install() {
  set_type_owner(types::kCalendar, &g_calendar);
  set_type_owner(types::kDateTimePicker, &g_picker);
  g_months_shown = window_months;
}

}  // namespace tv::gui
