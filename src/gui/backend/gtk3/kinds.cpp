#include "gui/backend/gtk3/kinds.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/backend/gtk3/range.h"
#include "gui/backend/gtk3/text.h"
#include "gui/daynum.h"

namespace tv::gui::gtk3 {

namespace {

KindEvent g_event = nullptr;
KindState g_state = nullptr;

constexpr int kScrollEvent = 37, kSelDateChange = 265, kDateTimeChange = 267;
constexpr int kDropDown = 45, kCloseUp = 46, kColorChange = 430;
const char kNative[] = "tvk-kind-native";
const char kValue[] = "tvk-kind-value";
const char kQuiet[] = "tvk-kind-quiet";

uint32_t native_of(gpointer w) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kNative)); }
int value_of(gpointer w) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kValue)); }
void set_value(gpointer w, int v) { g_object_set_data(G_OBJECT(w), kValue, GINT_TO_POINTER(v)); }
bool quiet(gpointer w) { return g_object_get_data(G_OBJECT(w), kQuiet) != nullptr; }
void set_quiet(gpointer w, bool on) { g_object_set_data(G_OBJECT(w), kQuiet, on ? GINT_TO_POINTER(1) : nullptr); }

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
  GtkAdjustment* a = gtk_range_get_adjustment(r);
  double hi = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a);
  int pos = static_cast<int>(std::lround(std::fmin(std::fmax(value, gtk_adjustment_get_lower(a)), hi)));
  if (pos == static_cast<int>(std::lround(gtk_adjustment_get_value(a))) && scroll_code(t) == 0) return TRUE;
  event(native_of(r), kScrollEvent, {0, scroll_code(t), pos});
  return TRUE;
}

// ---- UpDown: two arrows drawn in one area (up above down, or left
// before right). A press on one is the control's MouseDown, whose default
// processing in the store steps the value (Limits, Step, Wrap) and offers
// it as Spin first.

bool horizontal(GtkWidget* w) { return g_object_get_data(G_OBJECT(w), "tvk-across") != nullptr; }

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
    cairo_rectangle(cr, x + 0.5, y + 0.5, bw - 1, bh - 1);
    cairo_stroke(cr);
    GdkRGBA c;
    gtk_style_context_get_color(sc, gtk_style_context_get_state(sc), &c);
    gdk_cairo_set_source_rgba(cr, &c);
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

// ---- Calendar and DateTimePicker: day numbers. Each calendar keeps its
// look (DateLook): the days that may be chosen, the bold days (marked anew
// for each month shown) and a picker's text and time of day.

const char kLook[] = "tvk-date-look";

const DateLook* look_of(gpointer w) { return static_cast<const DateLook*>(g_object_get_data(G_OBJECT(w), kLook)); }

// A day brought within the limits a calendar's look gives.
int32_t within_limits(gpointer w, int32_t idn) {
  const DateLook* k = look_of(w);
  if (!k || idn == IDN_NOT_SET) return idn;
  if (k->min != IDN_NOT_SET && idn < k->min) idn = k->min;
  if (k->max != IDN_NOT_SET && idn > k->max) idn = k->max;
  return idn;
}

// The bold days of the month the calendar shows.
void mark_days(GtkCalendar* c, const DateLook* k) {
  gtk_calendar_clear_marks(c);
  if (!k) return;
  guint y = 0, m = 0;
  gtk_calendar_get_date(c, &y, &m, nullptr);
  int32_t first = 0;
  if (!date_to_idn(y, m + 1, 1, &first)) return;
  int32_t last = first + month_length(y, static_cast<int>(m) + 1) - 1;
  for (auto it = std::lower_bound(k->bold.begin(), k->bold.end(), first); it != k->bold.end() && *it <= last; ++it)
    gtk_calendar_mark_day(c, static_cast<guint>(*it - first + 1));
}

void on_month(GtkCalendar* c, gpointer owner) noexcept { mark_days(c, look_of(owner ? owner : c)); }

int32_t calendar_idn(GtkCalendar* c) {
  guint y = 0, m = 0, d = 0;
  gtk_calendar_get_date(c, &y, &m, &d);
  int32_t idn = 0;
  return d && date_to_idn(y, m + 1, d, &idn) ? idn : IDN_NOT_SET;
}

void calendar_select(GtkCalendar* c, int32_t idn) {
  CivilDate cd;
  if (!idn_to_date(idn, &cd)) return;
  set_quiet(c, true);
  gtk_calendar_select_month(c, static_cast<guint>(cd.month - 1), static_cast<guint>(cd.year));
  gtk_calendar_select_day(c, static_cast<guint>(cd.day));
  set_quiet(c, false);
}

// Moving to another month or year by the arrows (or keys) carries the
// chosen day's number with it: that is no choice of the user's. The chosen
// day stays marked when its month is shown, else none is.
const char kMoved[] = "tvk-date-moved";

void on_move(GtkCalendar* c, gpointer) noexcept { g_object_set_data(G_OBJECT(c), kMoved, GINT_TO_POINTER(1)); }

bool moved_only(GtkCalendar* c, int32_t chosen) {
  if (!g_object_get_data(G_OBJECT(c), kMoved)) return false;
  g_object_set_data(G_OBJECT(c), kMoved, nullptr);
  guint y = 0, m = 0;
  gtk_calendar_get_date(c, &y, &m, nullptr);
  CivilDate cd;
  bool here = idn_to_date(chosen, &cd) && cd.year == static_cast<int>(y) && cd.month == static_cast<int>(m) + 1;
  set_quiet(c, true);
  gtk_calendar_select_day(c, here ? static_cast<guint>(cd.day) : 0);
  set_quiet(c, false);
  return true;
}

void watch_moves(GtkWidget* c) {
  for (const char* s : {"prev-month", "next-month", "prev-year", "next-year"})
    g_signal_connect(c, s, G_CALLBACK(on_move), nullptr);
}

void on_day(GtkCalendar* c, gpointer) noexcept {
  if (quiet(c) || moved_only(c, value_of(c))) return;
  int32_t got = calendar_idn(c), idn = within_limits(c, got);
  if (idn != got) calendar_select(c, idn);
  if (idn == IDN_NOT_SET || idn == value_of(c)) return;
  set_value(c, idn);
  uint32_t n = native_of(c);
  event(n, kSelDateChange, {idn, idn});
  state(n, {idn, idn});
}

std::string date_text(int32_t idn) {
  CivilDate cd;
  if (!idn_to_date(idn, &cd)) return "";
  GDate* g = g_date_new_dmy(static_cast<GDateDay>(cd.day), static_cast<GDateMonth>(cd.month), static_cast<GDateYear>(cd.year));
  char buf[64] = "";
  if (g && g_date_valid(g)) g_date_strftime(buf, sizeof buf, "%x", g);
  if (g) g_date_free(g);
  return buf;
}

struct Picker {
  GtkWidget* entry;
  GtkWidget* popover;
  GtkWidget* calendar;
};

void picker_set(GtkWidget* box, int32_t idn) {
  auto* p = static_cast<Picker*>(g_object_get_data(G_OBJECT(box), "tvk-picker"));
  if (!p) return;
  set_value(box, idn);
  const DateLook* k = look_of(box);
  gtk_entry_set_text(GTK_ENTRY(p->entry), k && !k->text.empty() ? utf8(k->text).c_str() : date_text(idn).c_str());
  calendar_select(GTK_CALENDAR(p->calendar), idn);
}

void on_picker_day(GtkCalendar* c, gpointer box) noexcept {
  if (quiet(c) || moved_only(c, value_of(box))) return;
  int32_t idn = within_limits(box, calendar_idn(c));
  auto* p = static_cast<Picker*>(g_object_get_data(G_OBJECT(box), "tvk-picker"));
  if (idn == IDN_NOT_SET || !p) return;
  gtk_popover_popdown(GTK_POPOVER(p->popover));
  if (idn == value_of(box)) return;
  picker_set(GTK_WIDGET(box), idn);
  // The time of day stays as it was.
  const DateLook* k = look_of(box);
  int32_t t = k ? k->seconds : 0;
  std::vector<int32_t> v = {idn, t / 3600, t / 60 % 60, t % 60};
  uint32_t n = native_of(box);
  state(n, v);
  event(n, kDateTimeChange, v);
}

void on_picker_drop(GtkWidget*, gpointer box) noexcept {
  auto* p = static_cast<Picker*>(g_object_get_data(G_OBJECT(box), "tvk-picker"));
  if (!p) return;
  event(native_of(box), kDropDown, {});
  gtk_popover_popup(GTK_POPOVER(p->popover));
}

void on_picker_closed(GtkPopover*, gpointer box) noexcept { event(native_of(box), kCloseUp, {}); }

// ---- ColorButton: a swatch of CurrentColor; a click drops down a chooser
// whose answer is ColorChange (red, green, blue).

gboolean on_swatch_draw(GtkWidget* w, cairo_t* cr, gpointer button) noexcept {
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

void on_chooser(GtkDialog* d, gint response, gpointer button) noexcept {
  if (response == GTK_RESPONSE_OK) {
    GdkRGBA c;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(d), &c);
    auto part = [](double x) { return static_cast<int32_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    int32_t r = part(c.red), g = part(c.green), b = part(c.blue);
    colorbutton_show(GTK_WIDGET(button), static_cast<uint32_t>(r << 16 | g << 8 | b));
    uint32_t n = native_of(button);
    state(n, {r, g, b});
    event(n, kColorChange, {r, g, b});
  }
  g_object_set_data(G_OBJECT(button), "tvk-chooser", nullptr);
  gtk_widget_destroy(GTK_WIDGET(d));
  g_object_unref(button);
}

void on_color_click(GtkWidget* b, gpointer) noexcept {
  if (g_object_get_data(G_OBJECT(b), "tvk-chooser")) return;
  event(native_of(b), kDropDown, {});
  GtkWidget* top = gtk_widget_get_toplevel(b);
  GtkWidget* d = gtk_color_chooser_dialog_new("Colour", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  auto rgb = static_cast<uint32_t>(value_of(b));
  GdkRGBA c{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(d), FALSE);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(d), &c);
  g_object_set_data(G_OBJECT(b), "tvk-chooser", d);
  g_signal_connect(d, "response", G_CALLBACK(on_chooser), g_object_ref(b));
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
  g_signal_connect(s, "change-value", G_CALLBACK(on_scroll_change), nullptr);
  return s;
}

void scroll_show(GtkWidget* bar, int range, int thumb) {
  if (!GTK_IS_RANGE(bar)) return;
  range = std::clamp(range, 1, 32767);
  GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(bar));
  set_quiet(bar, true);
  gtk_adjustment_configure(a, std::clamp(thumb, 1, range), 1, range + 1, 1, std::max(1, range / 10), 0);
  set_quiet(bar, false);
}

GtkWidget* updown_new(uint32_t native, bool across) {
  GtkWidget* d = gtk_drawing_area_new();
  g_object_set_data(G_OBJECT(d), kNative, GUINT_TO_POINTER(native));
  if (across) g_object_set_data(G_OBJECT(d), "tvk-across", GINT_TO_POINTER(1));
  gtk_widget_add_events(d, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(d, "draw", G_CALLBACK(on_updown_draw), nullptr);
  return d;
}

void updown_value(GtkWidget* updown, int thumb) { set_value(updown, thumb); }

GtkWidget* calendar_new(uint32_t native) {
  GtkWidget* c = gtk_calendar_new();
  g_object_set_data(G_OBJECT(c), kNative, GUINT_TO_POINTER(native));
  set_value(c, calendar_idn(GTK_CALENDAR(c)));
  g_signal_connect(c, "day-selected", G_CALLBACK(on_day), nullptr);
  g_signal_connect(c, "month-changed", G_CALLBACK(on_month), nullptr);
  watch_moves(c);
  return c;
}

void calendar_show(GtkWidget* calendar, int32_t idn) {
  CivilDate cd;
  if (!GTK_IS_CALENDAR(calendar) || !idn_to_date(idn, &cd)) return;
  set_value(calendar, idn);
  calendar_select(GTK_CALENDAR(calendar), idn);
}

GtkWidget* datepicker_new(uint32_t native, GtkWidget** entry) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_set_data(G_OBJECT(box), kNative, GUINT_TO_POINTER(native));
  GtkWidget* e = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  GtkWidget* b = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
  gtk_widget_set_can_focus(b, FALSE);
  gtk_box_pack_start(GTK_BOX(box), e, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  GtkWidget* pop = gtk_popover_new(b);
  GtkWidget* cal = gtk_calendar_new();
  gtk_container_add(GTK_CONTAINER(pop), cal);
  gtk_widget_show(cal);
  auto* p = new Picker{e, pop, cal};
  g_object_set_data_full(G_OBJECT(box), "tvk-picker", p, [](gpointer x) { delete static_cast<Picker*>(x); });
  set_value(box, IDN_NOT_SET);
  g_signal_connect(b, "clicked", G_CALLBACK(on_picker_drop), box);
  g_signal_connect(pop, "closed", G_CALLBACK(on_picker_closed), box);
  g_signal_connect(cal, "day-selected", G_CALLBACK(on_picker_day), box);
  g_signal_connect(cal, "month-changed", G_CALLBACK(on_month), box);
  watch_moves(cal);
  gtk_widget_show(e);
  gtk_widget_show(b);
  *entry = e;
  return box;
}

void datepicker_show(GtkWidget* box, int32_t idn) {
  CivilDate cd;
  if (idn_to_date(idn, &cd)) picker_set(box, idn);
}

void date_look(GtkWidget* w, const DateLook& look) {
  g_object_set_data_full(G_OBJECT(w), kLook, new DateLook(look), [](gpointer x) { delete static_cast<DateLook*>(x); });
  GtkCalendar* c = GTK_IS_CALENDAR(w) ? GTK_CALENDAR(w) : nullptr;
  if (auto* p = static_cast<Picker*>(g_object_get_data(G_OBJECT(w), "tvk-picker"))) {
    c = GTK_CALENDAR(p->calendar);
    if (!look.text.empty()) gtk_entry_set_text(GTK_ENTRY(p->entry), utf8(look.text).c_str());
  }
  if (!c) return;
  auto opts = gtk_calendar_get_display_options(c);
  auto want = look.week_numbers ? opts | GTK_CALENDAR_SHOW_WEEK_NUMBERS
                                : static_cast<GtkCalendarDisplayOptions>(opts & ~GTK_CALENDAR_SHOW_WEEK_NUMBERS);
  if (want != opts) gtk_calendar_set_display_options(c, static_cast<GtkCalendarDisplayOptions>(want));
  mark_days(c, look_of(w));
}

bool calendar_month(GtkWidget* calendar, int* year, int* month) {
  if (!GTK_IS_CALENDAR(calendar)) return false;
  guint y = 0, m = 0;
  gtk_calendar_get_date(GTK_CALENDAR(calendar), &y, &m, nullptr);
  *year = static_cast<int>(y);
  *month = static_cast<int>(m) + 1;
  return true;
}

GtkWidget* colorbutton_new(uint32_t native, const char* caption) {
  GtkWidget* b = gtk_button_new();
  g_object_set_data(G_OBJECT(b), kNative, GUINT_TO_POINTER(native));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* swatch = gtk_drawing_area_new();
  gtk_widget_set_size_request(swatch, 12, 8);
  g_signal_connect(swatch, "draw", G_CALLBACK(on_swatch_draw), b);
  gtk_box_pack_start(GTK_BOX(row), swatch, TRUE, TRUE, 0);
  if (caption && *caption) gtk_box_pack_start(GTK_BOX(row), gtk_label_new(caption), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b), row);
  gtk_widget_show_all(row);
  g_object_set_data(G_OBJECT(b), "tvk-swatch", swatch);
  g_signal_connect(b, "clicked", G_CALLBACK(on_color_click), nullptr);
  return b;
}

void colorbutton_show(GtkWidget* button, uint32_t rgb) {
  set_value(button, static_cast<int>(rgb & 0xFFFFFF));
  if (auto* s = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "tvk-swatch"))) gtk_widget_queue_draw(s);
}

GtkWidget* statusfield_new(const char* text, GtkWidget** label) {
  GtkWidget* f = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(f), GTK_SHADOW_IN);
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  gtk_widget_set_margin_start(l, 2);
  gtk_container_add(GTK_CONTAINER(f), l);
  gtk_widget_show(l);
  *label = l;
  return f;
}

}  // namespace tv::gui::gtk3
