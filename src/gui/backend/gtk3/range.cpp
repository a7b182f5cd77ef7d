#include "gui/backend/gtk3/range.h"

#include <cmath>

namespace tv::gui::gtk3 {

namespace {

TrackMoved g_moved = nullptr;

// The toolkit's scroll types as the Scroll event's codes: 0 the position
// given, ±1 a line, ±2 a page, ±3 an end.
int scroll_code(GtkScrollType t) {
  switch (t) {
    case GTK_SCROLL_STEP_BACKWARD: case GTK_SCROLL_STEP_UP: case GTK_SCROLL_STEP_LEFT: return -1;
    case GTK_SCROLL_STEP_FORWARD: case GTK_SCROLL_STEP_DOWN: case GTK_SCROLL_STEP_RIGHT: return 1;
    case GTK_SCROLL_PAGE_BACKWARD: case GTK_SCROLL_PAGE_UP: case GTK_SCROLL_PAGE_LEFT: return -2;
    case GTK_SCROLL_PAGE_FORWARD: case GTK_SCROLL_PAGE_DOWN: case GTK_SCROLL_PAGE_RIGHT: return 2;
    case GTK_SCROLL_START: return -3;
    case GTK_SCROLL_END: return 3;
    default: return 0;
  }
}

gboolean on_change_value(GtkRange* r, GtkScrollType t, gdouble value, gpointer n) noexcept {
  GtkAdjustment* a = gtk_range_get_adjustment(r);
  double v = std::fmin(std::fmax(value, gtk_adjustment_get_lower(a)), gtk_adjustment_get_upper(a));
  if (g_moved) g_moved(GPOINTER_TO_UINT(n), scroll_code(t), static_cast<int>(std::lround(v)));
  return TRUE;
}

struct StaticLook {
  int style, scale;
};

gboolean on_static_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  auto* s = static_cast<StaticLook*>(data);
  int k = s->style >= 10 && s->style <= 17 ? s->style - 10 : 0;
  double grey = (k % 4 == 0) ? 0 : (k % 4 == 3) ? 1 : 0.5;
  cairo_set_source_rgb(cr, grey, grey, grey);
  double wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  if (k >= 4) {
    cairo_rectangle(cr, 0, 0, wd, ht);
    cairo_fill(cr);
  } else {
    double line = 1.0 / (s->scale > 0 ? s->scale : 1);
    cairo_set_line_width(cr, line);
    cairo_rectangle(cr, line / 2, line / 2, wd - line, ht - line);
    cairo_stroke(cr);
  }
  return FALSE;
}

void free_look(gpointer data, GClosure*) { delete static_cast<StaticLook*>(data); }

}  // namespace

GtkWidget* progress_new(bool vertical) {
  GtkWidget* p = gtk_progress_bar_new();
  if (vertical) {
    // Filled from the bottom up.
    gtk_orientable_set_orientation(GTK_ORIENTABLE(p), GTK_ORIENTATION_VERTICAL);
    gtk_progress_bar_set_inverted(GTK_PROGRESS_BAR(p), TRUE);
  }
  return p;
}

GtkWidget* trackbar_new(uint32_t native, TrackMoved moved) {
  g_moved = moved;
  GtkWidget* s = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 20, 1);
  gtk_scale_set_draw_value(GTK_SCALE(s), FALSE);
  gtk_range_set_increments(GTK_RANGE(s), 1, 5);
  g_signal_connect(s, "change-value", G_CALLBACK(on_change_value), GUINT_TO_POINTER(native));
  return s;
}

void range_show(GtkWidget* w, int minimum, int maximum, int position) {
  if (GTK_IS_PROGRESS_BAR(w)) {
    double f = maximum > minimum ? static_cast<double>(position - minimum) / (maximum - minimum) : 0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), std::fmin(std::fmax(f, 0), 1));
  } else if (GTK_IS_RANGE(w)) {
    // A range of one value still shows its thumb (the toolkit wants lower < upper).
    gtk_range_set_range(GTK_RANGE(w), minimum, maximum > minimum ? maximum : minimum + 1);
    gtk_range_set_value(GTK_RANGE(w), position);
  }
}

GtkWidget* static_new(int style, int scale) {
  GtkWidget* d = gtk_drawing_area_new();
  g_signal_connect_data(d, "draw", G_CALLBACK(on_static_draw), new StaticLook{style, scale}, free_look,
                        static_cast<GConnectFlags>(0));
  return d;
}

}  // namespace tv::gui::gtk3
