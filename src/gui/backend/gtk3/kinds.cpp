/*
 * Builds the GTK widgets behind several kinds of control (scroll bar, arrow pair, date picker,
 * colour button, status field) and turns what the user does with them into calls of two registered
 * functions. A control's native number and present value ride on its widget as object data, so a
 * signal handler needs only the widget to know whom to report for. A new day or colour of the
 * user's is reported as state first and as an event second. The show functions work the other way:
 * they put a value into the widget and report nothing. kinds_init has to run before the first
 * report, or that report is dropped.
 */
#include "gui/backend/gtk3/kinds.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/backend/gtk3/month.h"
#include "gui/backend/gtk3/range.h"
#include "gui/backend/gtk3/text.h"
#include "gui/codes.h"
#include "gui/daynum.h"

namespace tv::gui::gtk3 {

namespace {

// Both stay null until kinds_init sets them; event and state test them at each call.
KindEvent g_event = nullptr;
KindState g_state = nullptr;

using events::kCloseUp, events::kColorChange, events::kDateTimeChange, events::kDropDown, events::kScroll;
const char kNative[] = "tvk-kind-native";
const char kValue[] = "tvk-kind-value";

// A widget without the number reads as 0, which event and state take as nobody to report to.
uint32_t native_of(gpointer w) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kNative)); }
int value_of(gpointer w) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kValue)); }
// The integer is packed into the pointer itself, so nothing is allocated or freed. Storing 0
// removes the entry, and value_of still reads 0 then.
void set_value(gpointer w, int v) { g_object_set_data(G_OBJECT(w), kValue, GINT_TO_POINTER(v)); }

void event(uint32_t n, int ev, const std::vector<int32_t>& args) {
  if (g_event && n) g_event(n, ev, args);
}
void state(uint32_t n, const std::vector<int32_t>& v) {
  if (g_state && n) g_state(n, v);
}

// ---- Scroll: positions 1 to Range; the user's move is the Scroll event
// (code, position). The bar stays where it is: the store moves it (Thumb)
// when the event's default processing runs, so a callback may refuse it.

gboolean on_scroll_change(GtkRange* r, GtkScrollType t, gdouble value, gpointer) noexcept {
  // The toolkit hands over the value it would like to move to, which may lie outside the
  // adjustment, so it is brought within the bounds before it is rounded.
  GtkAdjustment* a = gtk_range_get_adjustment(r);
  double hi = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a);
  int pos = static_cast<int>(std::lround(std::fmin(std::fmax(value, gtk_adjustment_get_lower(a)), hi)));
  // A move too small to change the rounded position is dropped, but only under code 0: any other
  // code is reported even when the position is the same.
  if (pos == static_cast<int>(std::lround(gtk_adjustment_get_value(a))) && scroll_code(t) == 0) return TRUE;
  event(native_of(r), kScroll, {0, scroll_code(t), pos});
  // TRUE keeps the toolkit's own handler from running, which would move the bar at once.
  return TRUE;
}

// ---- UpDown: two arrows drawn in one area (up above down, or left
// before right). A press on one is the control's MouseDown, whose default
// processing in the store steps the value (Limits, Step, Wrap) and offers
// it as Spin first.

bool horizontal(GtkWidget* w) { return g_object_get_data(G_OBJECT(w), "tvk-across") != nullptr; }

// Each pass draws one half: face, border, then arrow. An upright control 20 wide and 30 high gives
// two halves of 20 by 15, the second starting at y 15.
gboolean on_updown_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  double wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  bool across = horizontal(w);
  for (int k = 0; k < 2; ++k) {
    double x = across ? k * wd / 2 : 0, y = across ? 0 : k * ht / 2;
    double bw = across ? wd / 2 : wd, bh = across ? ht : ht / 2;
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_rectangle(cr, x, y, bw, bh);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    // The half pixel puts a line of width 1 on whole pixels, so it comes out sharp.
    cairo_rectangle(cr, x + 0.5, y + 0.5, bw - 1, bh - 1);
    cairo_stroke(cr);
    GdkRGBA c;
    gtk_style_context_get_color(sc, gtk_style_context_get_state(sc), &c);
    gdk_cairo_set_source_rgba(cr, &c);
    // s is half the arrow's base and also its height: a quarter of the half's shorter side (15
    // gives 3.75), and at least 1.5 so that a tiny control still shows an arrow.
    double cx = x + bw / 2, cy = y + bh / 2, s = std::max(1.5, std::min(bw, bh) / 4);
    if (!across && k == 0) cairo_move_to(cr, cx - s, cy + s / 2), cairo_line_to(cr, cx + s, cy + s / 2), cairo_line_to(cr, cx, cy - s / 2);
    if (!across && k == 1) cairo_move_to(cr, cx - s, cy - s / 2), cairo_line_to(cr, cx + s, cy - s / 2), cairo_line_to(cr, cx, cy + s / 2);
    if (across && k == 0) cairo_move_to(cr, cx + s / 2, cy - s), cairo_line_to(cr, cx + s / 2, cy + s), cairo_line_to(cr, cx - s / 2, cy);
    if (across && k == 1) cairo_move_to(cr, cx - s / 2, cy - s), cairo_line_to(cr, cx - s / 2, cy + s), cairo_line_to(cr, cx + s / 2, cy);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  return FALSE;
}

// ---- DateTimePicker: an entry showing the value by the picker's
// picture, and a button that drops a month calendar down (month.cpp). Each
// picker keeps its look (DateLook): the days that may be chosen, its text,
// its time of day and where each part of the text lies.

const char kDateLook[] = "tvk-date-look";

// Null until date_look has run for the picker, so callers test the answer. The pointer lasts only
// until the next date_look, which frees the old look.
const DateLook* date_look_of(gpointer w) { return static_cast<const DateLook*>(g_object_get_data(G_OBJECT(w), kDateLook)); }

// A day brought within the limits a picker's look gives.
int32_t within_limits(gpointer w, int32_t idn) {
  // Without a look, or for a day not set, the number passes through unchanged. Either limit may be
  // missing on its own.
  const DateLook* k = date_look_of(w);
  if (!k || idn == IDN_NOT_SET) return idn;
  if (k->min != IDN_NOT_SET && idn < k->min) idn = k->min;
  if (k->max != IDN_NOT_SET && idn > k->max) idn = k->max;
  return idn;
}

// The day in the locale's own date format, for a picker whose look gives no text; empty when the
// number is no date.
std::string date_text(int32_t idn) {
  CivilDate cd;
  if (!idn_to_date(idn, &cd)) return "";
  GDate* g = g_date_new_dmy(static_cast<GDateDay>(cd.day), static_cast<GDateMonth>(cd.month), static_cast<GDateYear>(cd.year));
  char buf[64] = "";
  if (g && g_date_valid(g)) g_date_strftime(buf, sizeof buf, "%x", g);
  if (g) g_date_free(g);
  return buf;
}

// Plain pointers without references: the widgets belong to the widget tree, and the struct is
// freed with the box that carries it.
struct Picker {
  GtkWidget* entry;
  GtkWidget* popover;
  GtkWidget* calendar;
};

Picker* picker_of(gpointer box) { return static_cast<Picker*>(g_object_get_data(G_OBJECT(box), "tvk-picker")); }

// Brings value, text and calendar in line without reporting, so it serves both the program's
// changes and the user's. A look's own text is shown as it stands; it is not worked out again from
// idn here.
void picker_set(GtkWidget* box, int32_t idn) {
  Picker* p = picker_of(box);
  if (!p) return;
  set_value(box, idn);
  const DateLook* k = date_look_of(box);
  gtk_entry_set_text(GTK_ENTRY(p->entry), k && !k->text.empty() ? utf8(k->text).c_str() : date_text(idn).c_str());
  month_select(p->calendar, idn, idn);
}

// A new value of the user's: the state, then DateTimeChange.
void picker_changed(gpointer box, int32_t idn, int32_t seconds) {
  // The day, then hours, minutes and seconds: 3725 seconds become 1, 2, 5.
  std::vector<int32_t> v = {idn, seconds / 3600, seconds / 60 % 60, seconds % 60};
  uint32_t n = native_of(box);
  state(n, v);
  event(n, kDateTimeChange, v);
}

// The popover closes before the days are compared, so choosing the day already shown still closes
// it but reports no change. The comparison uses the limited day: a choice beyond a limit that
// falls back on the present day is no change either.
void on_picker_day(gpointer box, int32_t day) {
  Picker* p = picker_of(box);
  int32_t idn = within_limits(box, day);
  if (idn == IDN_NOT_SET || !p) return;
  gtk_popover_popdown(GTK_POPOVER(p->popover));
  if (idn == value_of(box)) return;
  picker_set(GTK_WIDGET(box), idn);
  // The time of day stays as it was.
  const DateLook* k = date_look_of(box);
  picker_changed(box, idn, k ? k->seconds : 0);
}

void on_picker_drop(GtkWidget*, gpointer box) noexcept {
  Picker* p = picker_of(box);
  if (!p) return;
  // The event goes out before the popover opens, so its callback runs while the calendar is still
  // hidden.
  event(native_of(box), kDropDown, {});
  gtk_popover_popup(GTK_POPOVER(p->popover));
  gtk_widget_grab_focus(p->calendar);
}

// Runs however the popover closes, by a day chosen or by a click elsewhere.
void on_picker_closed(GtkPopover*, gpointer box) noexcept { event(native_of(box), kCloseUp, {}); }

// The part of the picker's text at the caret (or the selection's start):
// its place among the parts (three numbers each), or -1.
int part_at(GtkEditable* e, const DateLook& look) {
  int a = 0, b = 0;
  int caret = gtk_editable_get_selection_bounds(e, &a, &b) ? a : gtk_editable_get_position(e);
  int found = -1;
  // The end of a part counts as inside it, and the first match wins. With parts at 0 and 3, each
  // two long, caret 2 gives part 0 and caret 3 gives part 1.
  for (size_t i = 0; i + 2 < look.parts.size(); i += 3)
    if (found < 0 && caret >= look.parts[i] && caret <= look.parts[i] + look.parts[i + 1]) found = static_cast<int>(i / 3);
  return found;
}

void select_part(GtkEditable* e, const DateLook& look, int k) {
  // A negative k makes a meaningless index here; the test of k comes first in the next line, so it
  // is never used.
  size_t i = static_cast<size_t>(k) * 3;
  if (k >= 0 && i + 2 < look.parts.size()) gtk_editable_select_region(e, look.parts[i], look.parts[i] + look.parts[i + 1]);
}

// In the field, Left and Right choose the part before or after (shown
// selected); Up and Down step the chosen part of the value (day, month,
// year, hours, minutes, seconds, AM or PM), within the limits: the new
// value is the user's.
gboolean on_picker_key(GtkWidget* e, GdkEventKey* k, gpointer box) noexcept {
  const DateLook* look = date_look_of(box);
  int32_t idn = value_of(box);
  // FALSE leaves the key to the entry when there is nothing to step or choose.
  if (!look || idn == IDN_NOT_SET || look->parts.empty()) return FALSE;
  GtkEditable* ed = GTK_EDITABLE(e);
  int at = part_at(ed, *look), count = static_cast<int>(look->parts.size() / 3);
  int side = k->keyval == GDK_KEY_Left || k->keyval == GDK_KEY_KP_Left     ? -1
             : k->keyval == GDK_KEY_Right || k->keyval == GDK_KEY_KP_Right ? 1
                                                                            : 0;
  if (side) {
    // With the caret in no part the first one is chosen. At either end the choice stays: Right on
    // part 2 of 3 gives 3, clamped back to 2.
    select_part(ed, *look, std::clamp(at < 0 ? 0 : at + side, 0, count - 1));
    return TRUE;
  }
  int by = k->keyval == GDK_KEY_Up || k->keyval == GDK_KEY_KP_Up       ? 1
           : k->keyval == GDK_KEY_Down || k->keyval == GDK_KEY_KP_Down ? -1
                                                                        : 0;
  if (!by) return FALSE;
  // The key is used up although no part is chosen, so the entry does not act on it.
  if (at < 0) return TRUE;
  char kind = static_cast<char>(look->parts[static_cast<size_t>(at) * 3 + 2]);
  int32_t t = look->seconds;
  CivilDate cd;
  if (!idn_to_date(idn, &cd)) return TRUE;
  // Steps within 0 to n-1 and wraps without a carry into the next unit. The second addition is for
  // steps below zero: 0 down by 1 in 60 is -1, then 59.
  auto on = [](int v, int by, int n) { return ((v + by) % n + n) % n; };
  int32_t day = idn;
  switch (kind) {
    case 'd': day = idn + by; break;
    case 'M': case 'y': {
      // Months counted in one row, so that a step crosses the year by itself: January 2024 is
      // 24288, one down is 24287, which divides into year 2023 and month 12.
      int index = cd.year * 12 + cd.month - 1 + (kind == 'M' ? by : 12 * by);
      int y = index / 12, m = index % 12 + 1;
      // The day is cut to the length of the new month: 31 January 2024 up one month is 29
      // February. A date that cannot be made leaves the value alone.
      if (!date_to_idn(y, m, std::min(cd.day, month_length(y, m)), &day)) return TRUE;
      break;
    }
    // Only the hour changes, and the day stays: 23:30 up gives 0:30 of the same day.
    case 'h': case 'H': t = on(t / 3600, by, 24) * 3600 + t % 3600; break;
    // The hour and the seconds are put back around the new minute: 10:59:20 up gives 10:00:20.
    case 'm': t = t / 3600 * 3600 + on(t / 60 % 60, by, 60) * 60 + t % 60; break;
    case 's': t = t / 60 * 60 + on(t % 60, by, 60); break;
    // Half a day further, whichever way the key points: 15:00 becomes 3:00, and 3:00 becomes
    // 15:00.
    case 't': t = (t + 12 * 3600) % 86400; break;
    default: return TRUE;
  }
  day = within_limits(box, day);
  // A limit may have undone the step; then nothing is reported.
  if (day == idn && t == look->seconds) return TRUE;
  // Stored before the reports, because a date_look called during them takes the calendar's
  // selected day from this value.
  set_value(box, day);
  // The reports may replace the look and so free the one that look points to; it must not be used
  // after this call, which is why it is fetched anew below.
  picker_changed(box, day, t);
  // The new text keeps the same part chosen.
  if (const DateLook* now = date_look_of(box)) select_part(ed, *now, at);
  return TRUE;
}

// ---- ColorButton: a swatch of CurrentColor; a click drops down a chooser
// whose answer is ColorChange (red, green, blue).

gboolean on_swatch_draw(GtkWidget* w, cairo_t* cr, gpointer button) noexcept {
  // The value lives on the button, not on the swatch, as 0xRRGGBB.
  auto rgb = static_cast<uint32_t>(value_of(button));
  double wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_rectangle(cr, 0, 0, wd, ht);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, wd - 1, ht - 1);
  cairo_stroke(cr);
  return FALSE;
}

// Any answer but OK, closing the dialog included, leaves the colour alone and only tidies up.
void on_chooser(GtkDialog* d, gint response, gpointer button) noexcept {
  if (response == GTK_RESPONSE_OK) {
    GdkRGBA c;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(d), &c);
    // The toolkit's parts run from 0 to 1; 0.5 gives 127.5, rounded to 128.
    auto part = [](double x) { return static_cast<int32_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    int32_t r = part(c.red), g = part(c.green), b = part(c.blue);
    colorbutton_show(GTK_WIDGET(button), static_cast<uint32_t>(r << 16 | g << 8 | b));
    uint32_t n = native_of(button);
    state(n, {r, g, b});
    event(n, kColorChange, {r, g, b});
  }
  // With the mark gone, the next click may open a chooser again.
  g_object_set_data(G_OBJECT(button), "tvk-chooser", nullptr);
  gtk_widget_destroy(GTK_WIDGET(d));
  // Gives back the reference taken in on_color_click. It comes last, since the button may go with
  // it.
  g_object_unref(button);
}

void on_color_click(GtkWidget* b, gpointer) noexcept {
  // One chooser for each button: clicks while it is open do nothing.
  if (g_object_get_data(G_OBJECT(b), "tvk-chooser")) return;
  event(native_of(b), kDropDown, {});
  GtkWidget* top = gtk_widget_get_toplevel(b);
  // For a button in no window the topmost widget is not a window, and the dialog then gets no
  // parent.
  GtkWidget* d = gtk_color_chooser_dialog_new("Colour", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  auto rgb = static_cast<uint32_t>(value_of(b));
  GdkRGBA c{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(d), FALSE);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(d), &c);
  g_object_set_data(G_OBJECT(b), "tvk-chooser", d);
  // The reference keeps the button alive until the answer comes, even if its window is destroyed
  // meanwhile.
  g_signal_connect(d, "response", G_CALLBACK(on_chooser), g_object_ref(b));
  // Does not wait: the click handler returns and the answer arrives in on_chooser.
  gtk_widget_show(d);
}

}  // namespace

void kinds_init(KindEvent e, KindState s) {
  g_event = e;
  g_state = s;
}

GtkWidget* scroll_new(uint32_t native, bool vertical) {
  GtkAdjustment* a = gtk_adjustment_new(1, 1, 101, 1, 10, 0);
  GtkWidget* s = gtk_scrollbar_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, a);
  g_object_set_data(G_OBJECT(s), kNative, GUINT_TO_POINTER(native));
  // This signal comes from the user's moves only, so the positions set by scroll_show are not sent
  // back as events.
  g_signal_connect(s, "change-value", G_CALLBACK(on_scroll_change), nullptr);
  return s;
}

void scroll_show(GtkWidget* bar, int range, int thumb) {
  if (!GTK_IS_RANGE(bar)) return;
  // The range is limited first, because the thumb is then clamped between 1 and it: a range of 0
  // would leave no valid bounds.
  range = std::clamp(range, 1, 32767);
  GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(bar));
  // A page is a tenth of the range, at least 1: 250 gives 25, and 5 gives 1.
  gtk_adjustment_configure(a, std::clamp(thumb, 1, range), 1, range + 1, 1, std::max(1, range / 10), 0);
}

GtkWidget* updown_new(uint32_t native, bool across) {
  GtkWidget* d = gtk_drawing_area_new();
  g_object_set_data(G_OBJECT(d), kNative, GUINT_TO_POINTER(native));
  // Only the presence of the mark counts; horizontal does not look at its value.
  if (across) g_object_set_data(G_OBJECT(d), "tvk-across", GINT_TO_POINTER(1));
  // A drawing area gets no button presses unless it asks for them.
  gtk_widget_add_events(d, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(d, "draw", G_CALLBACK(on_updown_draw), nullptr);
  return d;
}

// Nothing is redrawn, since the arrows look the same at any value.
void updown_value(GtkWidget* updown, int thumb) { set_value(updown, thumb); }

GtkWidget* calendar_new(uint32_t native) { return month_new(native); }

void calendar_show(GtkWidget* calendar, int32_t idn) { month_select(calendar, idn, IDN_NOT_SET); }

GtkWidget* datepicker_new(uint32_t native, GtkWidget** entry) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_set_data(G_OBJECT(box), kNative, GUINT_TO_POINTER(native));
  GtkWidget* e = gtk_entry_new();
  // The user cannot type a date: the value changes through on_picker_key and the calendar alone.
  gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
  // Lets the entry shrink below its usual width; the packing still stretches it to fill the box.
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  GtkWidget* b = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
  // A click on the arrow button leaves the keyboard focus where it was.
  gtk_widget_set_can_focus(b, FALSE);
  gtk_box_pack_start(GTK_BOX(box), e, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  GtkWidget* pop = gtk_popover_new(b);
  // The day chosen comes back through the function given, with the box as its data, so the picker
  // reports it under its own number.
  GtkWidget* cal = month_new(0, [](gpointer bx, int32_t day) { on_picker_day(bx, day); }, box);
  gtk_container_add(GTK_CONTAINER(pop), cal);
  gtk_widget_show(cal);
  auto* p = new Picker{e, pop, cal};
  g_object_set_data_full(G_OBJECT(box), "tvk-picker", p, [](gpointer x) { delete static_cast<Picker*>(x); });
  // Until a day is shown, on_picker_key leaves all keys to the entry.
  set_value(box, IDN_NOT_SET);
  g_signal_connect(b, "clicked", G_CALLBACK(on_picker_drop), box);
  g_signal_connect(pop, "closed", G_CALLBACK(on_picker_closed), box);
  g_signal_connect(e, "key-press-event", G_CALLBACK(on_picker_key), box);
  // The children are shown here, but the box itself is left to the caller.
  gtk_widget_show(e);
  gtk_widget_show(b);
  *entry = e;
  return box;
}

void datepicker_show(GtkWidget* box, int32_t idn) {
  CivilDate cd;
  // A number that is no date leaves the picker as it was. The look's limits are not applied to a
  // value set this way.
  if (idn_to_date(idn, &cd)) picker_set(box, idn);
}

void date_look(GtkWidget* w, const DateLook& look) {
  // Only a picker's box carries a Picker; any other widget is taken for a month calendar and gets
  // the look directly.
  if (Picker* p = picker_of(w)) {
    // The picker keeps its own copy, and the one before is freed here. The caller must therefore
    // not pass the stored look itself, which is read again below.
    g_object_set_data_full(G_OBJECT(w), kDateLook, new DateLook(look), [](gpointer x) { delete static_cast<DateLook*>(x); });
    if (!look.text.empty()) gtk_entry_set_text(GTK_ENTRY(p->entry), utf8(look.text).c_str());
    DateLook inner = look;
    // The calendar in the popover marks the picker's one day, whatever selection the look brings.
    inner.sel_first = inner.sel_last = value_of(w);
    month_look(p->calendar, inner);
    return;
  }
  month_look(w, look);
}

bool calendar_month(GtkWidget* calendar, int* year, int* month) { return month_first(calendar, year, month); }

GtkWidget* colorbutton_new(uint32_t native, const char* caption) {
  GtkWidget* b = gtk_button_new();
  g_object_set_data(G_OBJECT(b), kNative, GUINT_TO_POINTER(native));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* swatch = gtk_drawing_area_new();
  gtk_widget_set_size_request(swatch, 12, 8);
  // The button goes along as the handler's data, because the colour is read from it.
  g_signal_connect(swatch, "draw", G_CALLBACK(on_swatch_draw), b);
  gtk_box_pack_start(GTK_BOX(row), swatch, TRUE, TRUE, 0);
  if (caption && *caption) gtk_box_pack_start(GTK_BOX(row), gtk_label_new(caption), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b), row);
  gtk_widget_show_all(row);
  // Lets colorbutton_show find the swatch to redraw.
  g_object_set_data(G_OBJECT(b), "tvk-swatch", swatch);
  g_signal_connect(b, "clicked", G_CALLBACK(on_color_click), nullptr);
  return b;
}

// Reports nothing, so on_chooser can use it too and send its own reports afterwards. Bits above
// the 24 of the colour are dropped.
void colorbutton_show(GtkWidget* button, uint32_t rgb) {
  set_value(button, static_cast<int>(rgb & 0xFFFFFF));
  if (auto* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "tvk-swatch"))) gtk_widget_queue_draw(s);
}

GtkWidget* statusfield_new(const char* text, GtkWidget** label) {
  GtkWidget* f = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(f), GTK_SHADOW_IN);
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  // A text too long for the field ends in dots instead of forcing the field wider.
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  gtk_widget_set_margin_start(l, 2);
  gtk_container_add(GTK_CONTAINER(f), l);
  // Only the label is shown here; the caller shows the frame, and gets the label as well to change
  // its text later.
  gtk_widget_show(l);
  *label = l;
  return f;
}

}  // namespace tv::gui::gtk3
