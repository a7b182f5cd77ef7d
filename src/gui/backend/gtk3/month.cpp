/*
 * Draws a month calendar on a GTK drawing area and turns clicks and keys on it into a choice of
 * days. A Month record hangs on each widget as object data; the handlers fetch it with month_of
 * and do nothing without it. Drawing and hit tests both take their geometry from the cal_
 * functions, worked out afresh from the widget's allocated size. Clicks and keys that pick a day
 * end in choose, which either calls a picker's function or reports the new selection. Those
 * reports go to the two functions that month_init stores, so it has to run before they can reach
 * anyone.
 */
#include "gui/backend/gtk3/month.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/backend/gtk3/text.h"
#include "gui/codes.h"
#include "gui/controls/monthgrid.h"
#include "gui/daynum.h"

namespace tv::gui::gtk3 {

namespace {

// Shared by all calendars; while it is null, report drops the event.
MonthEvent g_event = nullptr;
MonthState g_state = nullptr;

using events::kCalendarDblClick, events::kCalendarDown, events::kCalendarMove, events::kCalendarUp,
    events::kGetDayStates, events::kSelDateChange;
const char kMonth[] = "tvk-month";

// One calendar's state. It belongs to its widget: month_new hands it over with a delete function,
// so it lives until the widget's data goes.
struct Month {
  uint32_t native = 0;
  DateLook look;
  int first = 0;  // the first month shown (controls/monthgrid.h: cal_index)
  // The choice runs from sel_a to sel_b, both included. The anchor is the end that stays put while
  // Shift extends the range, and also the day that gets the focus rectangle.
  int32_t sel_a = IDN_NOT_SET, sel_b = IDN_NOT_SET, anchor = IDN_NOT_SET;
  // Set only for a picker's drop-down. Its presence switches the behaviour throughout: one day at
  // a time, no selection or shown-months events, and a size request of its own.
  void (*chosen)(gpointer, int32_t) = nullptr;
  gpointer data = nullptr;
};

Month* month_of(gpointer w) { return static_cast<Month*>(g_object_get_data(G_OBJECT(w), kMonth)); }

// A native number of 0 stands for no object, so nothing is reported for it.
void report(uint32_t n, int ev, const std::vector<int32_t>& args) {
  if (g_event && n) g_event(n, ev, args);
}

// The first day is held to 0 to 6 because on_draw builds an index into day_names from it; a look
// that says 9 is treated as 6.
CalOptions options(const Month& m) {
  CalOptions o;
  o.week_numbers = m.look.week_numbers;
  o.today_line = m.look.has_today;
  o.first_day = std::clamp(m.look.first_day, 0, 6);
  return o;
}

CalLayout layout(GtkWidget* w, const Month& m) {
  return cal_layout(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w), options(m));
}

// The look's own today wins over the clock. Otherwise the local date is read on each call, so the
// mark moves on at the first redraw after midnight. Day 1 stands in when no clock time can be had.
int32_t today_of(const Month& m) {
  if (m.look.today != IDN_NOT_SET) return m.look.today;
  GDateTime* now = g_date_time_new_now_local();
  int32_t idn = 1;
  if (now) {
    date_to_idn(g_date_time_get_year(now), g_date_time_get_month(now), g_date_time_get_day_of_month(now), &idn);
    g_date_time_unref(now);
  }
  return idn;
}

// The nearest day that may be chosen: first inside the calendar's own range, then inside the
// look's min and max. With min 100 and max 200, day 250 becomes 200.
int32_t within(const Month& m, int32_t d) {
  d = std::clamp(d, IDN_MIN, IDN_MAX);
  if (m.look.min != IDN_NOT_SET && d < m.look.min) d = m.look.min;
  if (m.look.max != IDN_NOT_SET && d > m.look.max) d = m.look.max;
  return d;
}

// A limit of IDN_NOT_SET leaves that side open.
bool allowed(const Month& m, int32_t d) {
  return (m.look.min == IDN_NOT_SET || d >= m.look.min) && (m.look.max == IDN_NOT_SET || d <= m.look.max);
}

// The running number of the month that holds d; a day without a date falls back to January 1900.
int index_of(int32_t d) {
  CivilDate cd;
  return idn_to_date(d, &cd) ? cal_index(cd.year, cd.month) : cal_index(1900, 1);
}

// The months move so that day d is shown; true when they moved.
bool bring_into_view(GtkWidget* w, Month& m, int32_t d) {
  if (d == IDN_NOT_SET) return false;
  // As many months as the interpreter counts for the object's Size.
  int k = index_of(d), count = std::max(1, m.look.months);
  (void)w;
  // The months move no further than needed. With first 10 and three months, 10 to 12 are shown:
  // month 13 makes first 11, so it comes last, and month 8 makes first 8.
  if (k >= m.first && k < m.first + count) return false;
  m.first = k < m.first ? k : k - count + 1;
  return true;
}

// Other months are shown: the Calendar's GetDayStates.
void shown_changed(GtkWidget* w, Month& m) {
  gtk_widget_queue_draw(w);
  // A picker's drop-down has no day states to ask for, so it is only redrawn.
  if (m.chosen) return;
  int32_t a = 0, b = 0;
  cal_visible_range(m.first, std::max(1, m.look.months), &a, &b);
  report(m.native, kGetDayStates, {a, b});
}

void move_months(GtkWidget* w, Month& m, int by) {
  // The month of IDN_MIN and that of IDN_MAX stay out of reach: the first month shown is at least
  // one past the former, and the last one shown at most one before the latter. The inner max keeps
  // the upper bound from falling below the lower, which std::clamp requires.
  int lo = index_of(IDN_MIN) + 1, hi = index_of(IDN_MAX) - layout(w, m).count();
  int to = std::clamp(m.first + by, lo, std::max(lo, hi));
  if (to == m.first) return;
  m.first = to;
  shown_changed(w, m);
}

// The user's choice: a day (and, with Style Multi and Shift, the range from
// the anchor to it, at most MaxSelCount days). In a picker's drop-down the
// keys only move the marked day (commit false) until Return or Space.
void choose(GtkWidget* w, Month& m, int32_t d, bool extend, bool commit = true) {
  // Limits are applied before anything else, so a key or click beyond min or max lands on the
  // limit itself.
  d = within(m, d);
  int32_t a = d, b = d;
  if (extend && m.look.multi && m.anchor != IDN_NOT_SET) {
    // MaxSelCount counts days while span is the distance between the ends, hence the 1 less; a
    // count below 1 is taken as 1.
    int span = std::max(1, m.look.max_sel) - 1;
    a = std::min(m.anchor, d);
    b = std::max(m.anchor, d);
    // A range that is too long is cut at the moving end, never at the anchor. With anchor 100 and
    // at most 7 days, span is 6: day 110 gives 100 to 106, and day 90 gives 94 to 100.
    if (b - a > span) (d < m.anchor ? a : b) = d < m.anchor ? m.anchor - span : m.anchor + span;
  } else {
    // A choice without a range starts a new anchor, from which a later Shift choice extends.
    m.anchor = d;
  }
  bool moved = bring_into_view(w, m, d);
  if (moved) shown_changed(w, m);
  gtk_widget_queue_draw(w);
  // This comes before the test for an unchanged choice, so picking the day already marked still
  // calls the picker's function.
  if (m.chosen) {
    m.sel_a = m.sel_b = d;
    if (commit) m.chosen(m.data, d);
    return;
  }
  // Choosing the same days again reports nothing.
  if (a == m.sel_a && b == m.sel_b) return;
  // The record is updated before the event goes out, so a handler that asks for the calendar's
  // state meets the new choice.
  m.sel_a = a;
  m.sel_b = b;
  report(m.native, kSelDateChange, {a, b});
  if (g_state) g_state(m.native, {a, b});
}

// Shift is 1, Ctrl 2 and Alt 4, added together: Shift with Alt gives 5.
int shift_state(guint state) {
  return (state & GDK_SHIFT_MASK ? 1 : 0) | (state & GDK_CONTROL_MASK ? 2 : 0) | (state & GDK_MOD1_MASK ? 4 : 0);
}

// GDK numbers the buttons left 1, middle 2, right 3; the events use bits, left 1, right 2, middle
// 4. Other buttons give 0.
int button_bit(guint b) { return b == 1 ? 1 : b == 3 ? 2 : b == 2 ? 4 : 0; }

// ---- drawing

void set_rgb(cairo_t* cr, uint32_t c) {
  // The colour is 0xRRGGBB, and cairo wants each part from 0 to 1: 0xFF8000 becomes 1, about 0.5
  // and 0.
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// Text centred in the box x y w h (or from x when align is 0, ending at x
// + w when align is 2).
void text_at(GtkWidget* w, cairo_t* cr, const std::string& s, double x, double y, double wd, double ht, int align,
             bool bold) {
  PangoLayout* l = gtk_widget_create_pango_layout(w, s.c_str());
  if (bold) {
    PangoAttrList* at = pango_attr_list_new();
    pango_attr_list_insert(at, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_layout_set_attributes(l, at);
    // The layout holds its own reference to the attributes, so this one can be dropped.
    pango_attr_list_unref(at);
  }
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(l, &tw, &th);
  double tx = align == 0 ? x : align == 2 ? x + wd - tw : x + (wd - tw) / 2;
  // Rounded down to whole units, so that centring does not put the text at a fraction.
  cairo_move_to(cr, std::floor(tx), std::floor(y + (ht - th) / 2));
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

// A filled triangle 4 wide and 8 high around cx, cy, in the colour set last.
void arrow(cairo_t* cr, double cx, double cy, bool left) {
  double s = 4;
  cairo_move_to(cr, cx + (left ? s / 2 : -s / 2), cy - s);
  cairo_line_to(cr, cx + (left ? -s / 2 : s / 2), cy);
  cairo_line_to(cr, cx + (left ? s / 2 : -s / 2), cy + s);
  cairo_close_path(cr);
  cairo_fill(cr);
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  Month* mp = month_of(w);
  if (!mp) return FALSE;
  Month& m = *mp;
  // The colours by use: 0 behind everything, 1 behind a month, 2 the days and the today line, 3
  // the title bar, the weekday names and the fill of chosen days, 4 the text on that fill, 5 week
  // numbers and greyed days.
  const uint32_t* col = m.look.colours;
  CalOptions o = options(m);
  CalLayout l = layout(w, m);
  double wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  set_rgb(cr, col[0]);
  cairo_paint(cr);
  int32_t today = today_of(m);
  std::vector<int32_t>& bold = m.look.bold;
  for (int k = 0; k < l.count(); ++k) {
    int index = m.first + k, year = 0, month = 0;
    cal_month_of(index, &year, &month);
    // Months fill the rows from left to right; the division comes before the multiplication and
    // drops the remainder. With 3 across, month 4 stands in column 1 of row 1, counted from 0.
    double mx = l.x0 + k % l.across * l.mw, my = l.y0 + k / l.across * l.mh;
    set_rgb(cr, col[1]);
    cairo_rectangle(cr, mx, my, l.mw, l.mh);
    cairo_fill(cr);
    // The title: the month's name and the year, the arrows at the ends.
    set_rgb(cr, col[3]);
    cairo_rectangle(cr, mx + 2, my + 2, l.mw - 4, kCalTitleH - 4);
    cairo_fill(cr);
    set_rgb(cr, col[4]);
    double centre = mx + l.mw / 2.0;
    // The name ends 12 right of the centre (-65 + 77) and the year starts at 18, so a gap of 6
    // stays between them whatever the name's length.
    text_at(w, cr, utf8(m.look.month_names[month - 1]), centre - 65, my, 77, kCalTitleH, 2, true);
    text_at(w, cr, std::to_string(year), centre + 18, my, 42, kCalTitleH, 0, true);
    // One pair of arrows serves all the months: the left one on the first month, the right one on
    // the last month of the top row.
    if (k == 0) arrow(cr, mx + kCalPad + kCalButtonW / 2.0, my + kCalTitleH / 2.0, true);
    if (k == l.across - 1) arrow(cr, mx + l.mw - kCalPad - kCalButtonW / 2.0, my + kCalTitleH / 2.0, false);
    // The weekdays' names over a line.
    double gx = mx + kCalPad + (o.week_numbers ? kCalCellW : 0), gy = my + kCalTitleH;
    set_rgb(cr, col[3]);
    for (int c = 0; c < 7; ++c) {
      // The cut is made on whole code points, before the conversion to UTF-8, so no character is
      // split. The remainder wraps the week: first day 6 and column 1 give name 0.
      std::u32string name = m.look.day_names[(o.first_day + c) % 7].substr(0, 2);
      text_at(w, cr, utf8(name), gx + c * kCalCellW, gy, kCalCellW, kCalHeadH - 2, 1, false);
    }
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, gx, gy + kCalHeadH - 1.5);
    cairo_line_to(cr, gx + 7 * kCalCellW, gy + kCalHeadH - 1.5);
    cairo_stroke(cr);
    // The days, their week numbers in the column before them.
    int32_t start = cal_grid_start(index, o.first_day), first = 0, last = 0;
    // A month the calendar cannot count keeps its title and weekday names but gets no days.
    if (start == IDN_NOT_SET || !cal_month_days(index, &first, &last)) continue;
    double dy = gy + kCalHeadH;
    // Six rows always suffice: 31 days after at most 6 leading ones make 37 of the 42 cells.
    for (int r = 0; r < 6; ++r) {
      if (o.week_numbers) {
        set_rgb(cr, col[5]);
        text_at(w, cr, std::to_string(cal_week_number(start + 7 * r)), mx + kCalPad, dy + r * kCalCellH, kCalCellW,
                kCalCellH, 1, false);
      }
      for (int c = 0; c < 7; ++c) {
        int32_t d = start + 7 * r + c;
        bool mine = d >= first && d <= last;
        // Days of neighbouring months appear only before the first month shown and after the last.
        // In between they would repeat days that the next grid already has.
        bool other = (d < first && k == 0) || (d > last && k == l.count() - 1);
        if (!mine && !other) continue;
        CivilDate cd;
        if (!idn_to_date(d, &cd)) continue;
        double x = gx + c * kCalCellW, y = dy + r * kCalCellH;
        // Only a month's own days are marked, so a chosen day is not marked again where it trails
        // another month.
        bool chosen = mine && m.sel_a != IDN_NOT_SET && d >= m.sel_a && d <= std::max(m.sel_a, m.sel_b);
        if (chosen) {
          set_rgb(cr, col[3]);
          cairo_rectangle(cr, x + 1, y, kCalCellW - 2, kCalCellH);
          cairo_fill(cr);
        }
        // The chosen colour goes first, then grey for days of other months and days outside the
        // limits.
        set_rgb(cr, chosen ? col[4] : !mine || !allowed(m, d) ? col[5] : col[2]);
        bool b = mine && std::binary_search(bold.begin(), bold.end(), d);
        text_at(w, cr, std::to_string(cd.day), x, y, kCalCellW, kCalCellH, 1, b);
        if (mine && d == today && m.look.circle_today) {
          cairo_set_source_rgb(cr, 0.8, 0, 0);
          // The circle is scaled to an ellipse that fits the cell. The transform is undone before
          // the stroke, since it would otherwise stretch the pen too; the path itself survives
          // cairo_restore.
          cairo_save(cr);
          cairo_translate(cr, x + kCalCellW / 2.0, y + kCalCellH / 2.0);
          cairo_scale(cr, kCalCellW / 2.0 - 1.5, kCalCellH / 2.0 - 1);
          cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
          cairo_restore(cr);
          cairo_stroke(cr);
        }
      }
    }
  }
  if (o.today_line) {
    CivilDate cd;
    if (idn_to_date(today, &cd)) {
      double y = l.y0 + l.down * l.mh;
      std::string s = "Today: " + std::to_string(cd.day) + " " + utf8(m.look.month_names[cd.month - 1]) + " " +
                      std::to_string(cd.year);
      set_rgb(cr, col[2]);
      if (m.look.circle_today) {
        cairo_set_source_rgb(cr, 0.8, 0, 0);
        cairo_rectangle(cr, l.x0 + kCalPad + 2.5, y + 4.5, 16, kCalTodayH - 9);
        cairo_stroke(cr);
        set_rgb(cr, col[2]);
      }
      text_at(w, cr, s, l.x0 + kCalPad + 24, y, wd, kCalTodayH, 0, true);
    }
  }
  if (gtk_widget_has_focus(w) && m.sel_a != IDN_NOT_SET) {
    for (int k = 0; k < l.count(); ++k) {
      int x = 0, y = 0;
      // The rectangle follows the anchor, and sel_a when there is none; just the month that owns
      // the day draws it.
      int32_t f = m.anchor != IDN_NOT_SET ? m.anchor : m.sel_a;
      int32_t first = 0, last = 0;
      if (!cal_month_days(m.first + k, &first, &last) || f < first || f > last) continue;
      if (!cal_day_cell(l, o, m.first, k, f, &x, &y)) continue;
      static const double dash[] = {1, 1};
      set_rgb(cr, col[2]);
      cairo_set_dash(cr, dash, 2, 0);
      cairo_rectangle(cr, x + 1.5, y + 0.5, kCalCellW - 3, kCalCellH - 1);
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0);
    }
  }
  (void)ht;
  return FALSE;
}

// ---- the mouse and the keys

gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer) noexcept {
  Month* mp = month_of(w);
  if (!mp) return FALSE;
  Month& m = *mp;
  if (gtk_widget_get_can_focus(w)) gtk_widget_grab_focus(w);
  CalHit h = cal_hit(layout(w, m), options(m), m.first, static_cast<int>(e->x), static_cast<int>(e->y));
  // GDK sends the ordinary presses of a double click as well, so the day is already chosen by then
  // and the double click is only reported.
  bool dbl = e->type == GDK_2BUTTON_PRESS;
  if (e->type == GDK_3BUTTON_PRESS) return TRUE;
  // Reported before the click takes effect, so the value and area describe what was under the
  // pointer when it went down.
  report(m.native, dbl ? kCalendarDblClick : kCalendarDown,
         {h.value, button_bit(e->button), shift_state(e->state), h.area});
  if (e->button != 1 || dbl) return TRUE;
  // Without a MonthDelta an arrow turns a whole page, as many months as the widget has room for.
  int delta = m.look.month_delta > 0 ? m.look.month_delta : layout(w, m).count();
  // Area 8 moves the months forward and 9 back; areas 2 to 4 choose the day that the hit carries.
  if (h.today) choose(w, m, today_of(m), false);
  else if (h.area == 8) move_months(w, m, delta);
  else if (h.area == 9) move_months(w, m, -delta);
  else if (h.area >= 2 && h.area <= 4) choose(w, m, h.day, (e->state & GDK_SHIFT_MASK) != 0);
  return TRUE;
}

gboolean on_release(GtkWidget* w, GdkEventButton* e, gpointer) noexcept {
  Month* m = month_of(w);
  if (!m) return FALSE;
  // Looked up anew, since the press may have moved the months under the pointer.
  CalHit h = cal_hit(layout(w, *m), options(*m), m->first, static_cast<int>(e->x), static_cast<int>(e->y));
  report(m->native, kCalendarUp, {h.value, button_bit(e->button), shift_state(e->state), h.area});
  return TRUE;
}

gboolean on_motion(GtkWidget* w, GdkEventMotion* e, gpointer) noexcept {
  Month* m = month_of(w);
  if (!m) return FALSE;
  CalHit h = cal_hit(layout(w, *m), options(*m), m->first, static_cast<int>(e->x), static_cast<int>(e->y));
  report(m->native, kCalendarMove, {h.value, 0, shift_state(e->state), h.area});
  // FALSE lets other handlers see the motion too; presses and releases end here.
  return FALSE;
}

gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer) noexcept {
  Month* mp = month_of(w);
  if (!mp) return FALSE;
  Month& m = *mp;
  // The day the key starts from: the anchor, or with Shift the end of the range that is not the
  // anchor. With anchor 100 and days 94 to 100 chosen, Shift and Left go from 94 to 93.
  int32_t at = m.anchor != IDN_NOT_SET && !(e->state & GDK_SHIFT_MASK) ? m.anchor : m.sel_a;
  if (e->state & GDK_SHIFT_MASK && m.sel_a != IDN_NOT_SET) at = m.sel_a == m.anchor ? m.sel_b : m.sel_a;
  if (at == IDN_NOT_SET) at = today_of(m);
  CivilDate cd;
  if (!idn_to_date(at, &cd)) return FALSE;
  int32_t to = at;
  auto month_step = [&](int by) {
    int k = cal_index(cd.year, cd.month) + by, y = 0, mo = 0;
    cal_month_of(k, &y, &mo);
    int32_t d = 0;
    // The day is cut to the length of the month reached, so 31 March goes back to the last day of
    // February.
    return date_to_idn(y, mo, std::min(cd.day, month_length(y, mo)), &d) ? d : at;
  };
  switch (e->keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: to = at - 1; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: to = at + 1; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: to = at - 7; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: to = at + 7; break;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: to = month_step(e->state & GDK_CONTROL_MASK ? -12 : -1); break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: to = month_step(e->state & GDK_CONTROL_MASK ? 12 : 1); break;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: to = at - cd.day + 1; break;
    case GDK_KEY_End: case GDK_KEY_KP_End: to = at - cd.day + month_length(cd.year, cd.month); break;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_space:
      // A Calendar leaves Return and Space to others; in a drop-down they choose the marked day.
      if (!m.chosen) return FALSE;
      break;
    default: return FALSE;
  }
  bool extend = (e->state & GDK_SHIFT_MASK) != 0;
  // Without an anchor choose would take a single day, so the range begins at the starting day.
  if (extend && m.look.multi && m.anchor == IDN_NOT_SET) m.anchor = at;
  bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_space;
  choose(w, m, to, extend, !m.chosen || enter);
  return TRUE;
}

gboolean on_focus(GtkWidget* w, GdkEvent*, gpointer) noexcept {
  // The dotted rectangle shows only with the focus, so gaining or losing it needs a redraw.
  gtk_widget_queue_draw(w);
  return FALSE;
}

}  // namespace

void month_init(MonthEvent event, MonthState state) {
  g_event = event;
  g_state = state;
}

GtkWidget* month_new(uint32_t native, void (*chosen)(gpointer, int32_t), gpointer data) {
  GtkWidget* d = gtk_drawing_area_new();
  auto* m = new Month;
  m->native = native;
  m->chosen = chosen;
  m->data = data;
  m->first = index_of(today_of(*m));
  g_object_set_data_full(G_OBJECT(d), kMonth, m, [](gpointer x) { delete static_cast<Month*>(x); });
  gtk_widget_set_can_focus(d, TRUE);
  // A drawing area gets no button, motion or key events unless its mask asks for them.
  gtk_widget_add_events(d, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                               GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(d, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(d, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(d, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(d, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(d, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(d, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(d, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  // A drop-down asks for the size of one month; a Calendar gets no size request here.
  if (chosen) {
    int h = 0, w = 0;
    cal_min_size(options(*m), &h, &w);
    gtk_widget_set_size_request(d, w, h);
  }
  return d;
}

void month_look(GtkWidget* w, const DateLook& look) {
  Month* m = month_of(w);
  if (!m) return;
  m->look = look;
  // on_draw looks the bold days up with a binary search, which needs them in order.
  std::sort(m->look.bold.begin(), m->look.bold.end());
  // Week numbers or the today line may have come or gone, which changes the size a month needs.
  if (m->chosen) {
    int h = 0, wd = 0;
    cal_min_size(options(*m), &h, &wd);
    gtk_widget_set_size_request(w, wd, h);
  }
  if (look.sel_first != IDN_NOT_SET) month_select(w, look.sel_first, look.sel_last);
  gtk_widget_queue_draw(w);
}

void month_select(GtkWidget* w, int32_t first, int32_t last) {
  Month* m = month_of(w);
  CivilDate cd;
  // A first day without a date leaves the choice as it was; a missing or earlier last day makes it
  // a single day.
  if (!m || !idn_to_date(first, &cd)) return;
  if (last == IDN_NOT_SET || last < first) last = first;
  // The same choice again leaves the months where the user took them.
  if (m->sel_a == first && m->sel_b == last) return;
  // The program's own choice sends no events, unlike the user's in choose, even when the months
  // move.
  m->anchor = first;
  m->sel_a = first;
  m->sel_b = last;
  bring_into_view(w, *m, first);
  gtk_widget_queue_draw(w);
}

bool month_first(GtkWidget* w, int* year, int* month) {
  Month* m = month_of(w);
  if (!m) return false;
  cal_month_of(m->first, year, month);
  return true;
}

void month_min_size(GtkWidget* w, int* h, int* wd) {
  Month* m = month_of(w);
  // Without a record the default options give the size.
  CalOptions o;
  if (m) o = options(*m);
  cal_min_size(o, h, wd);
}

}  // namespace tv::gui::gtk3
