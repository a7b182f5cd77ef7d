/*
 * Creates and drives progress bars, scales and drawn frames or boxes, with the extra state of the
 * first two kept on the widget itself. A user's move of a scale is caught before the toolkit
 * applies it and reported through one shared function; outside a drag the scale stays put until
 * range_show sets the position. Under a drag the handler moves the thumb itself, and the release
 * of the button sends the final report. range_look and range_show both feed one record, from which
 * ticks, thumb, marquee and selection band are made, so the two may be called in either order.
 */
#include "gui/backend/gtk3/range.h"

#include <cmath>

namespace tv::gui::gtk3 {

namespace {

// Shared by the scales: trackbar_new sets it at each call, so the last function given serves them
// all.
TrackMoved g_moved = nullptr;

const char kLook[] = "tvk-range-look";
const char kDrag[] = "tvk-range-drag";  // the position the drag reached, plus one (0: no drag)

// Is the current event a move of the pointer with a button held (the
// thumb dragged)?
bool dragging_now() {
  // The toolkit returns a copy of the event, to be freed here, or null when no event is being
  // handled.
  GdkEvent* e = gtk_get_current_event();
  bool drag = e && e->type == GDK_MOTION_NOTIFY;
  if (e) gdk_event_free(e);
  return drag;
}

// Returning TRUE stops the scale's own handler, so the value changes only where this code sets it.
// The value is first held within the adjustment's limits and rounded: on 0 to 20, 7.6 becomes 8
// and 23 becomes 20.
gboolean on_change_value(GtkRange* r, GtkScrollType t, gdouble value, gpointer n) noexcept {
  GtkAdjustment* a = gtk_range_get_adjustment(r);
  double v = std::fmin(std::fmax(value, gtk_adjustment_get_lower(a)), gtk_adjustment_get_upper(a));
  int pos = static_cast<int>(std::lround(v));
  if (t == GTK_SCROLL_JUMP && dragging_now()) {
    // The thumb follows the pointer; the position is ThumbDrag's, and the
    // Scroll's when the button is let go.
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r), kDrag)) == pos + 1) return TRUE;
    // Position 0 is kept as 1, to differ from a missing entry. The test above drops pointer moves
    // that round to the position already reported.
    g_object_set_data(G_OBJECT(r), kDrag, GINT_TO_POINTER(pos + 1));
    // The default handler will not run, so the thumb is moved here, onto the whole position.
    gtk_adjustment_set_value(a, pos);
    if (g_moved) g_moved(GPOINTER_TO_UINT(n), 0, pos, true);
    return TRUE;
  }
  // A step, a page or a jump without a pointer move: the scale is left where it is, and the
  // receiver answers through range_show.
  if (g_moved) g_moved(GPOINTER_TO_UINT(n), scroll_code(t), pos, false);
  return TRUE;
}

// The end of a drag: the Scroll with the position reached.
gboolean on_track_release(GtkWidget* w, GdkEventButton*, gpointer n) noexcept {
  // A release with no drag before it reports nothing. After a drag to 8 the entry holds 9, and 8
  // is reported with dragging false. FALSE lets the scale finish its own handling of the release.
  int reached = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kDrag));
  if (!reached) return FALSE;
  g_object_set_data(G_OBJECT(w), kDrag, nullptr);
  if (g_moved) g_moved(GPOINTER_TO_UINT(n), 0, reached - 1, false);
  return FALSE;
}

// Kept in the widget's object data and freed with it by free_look_data.
struct Look {
  RangeLook look;
  guint pulse = 0;  // a marquee's timer
  int pulse_ms = 0;  // its period
  // The range last given to range_show, needed here because the ticks and the band are worked out
  // from it.
  int min = 0, max = 0;
  // Set just while the thumb is hidden; this record holds a reference of its own.
  GtkCssProvider* css = nullptr;
};

void free_look_data(gpointer p) {
  auto* k = static_cast<Look*>(p);
  // The timer holds a bare pointer to the widget, so it must not outlive it.
  if (k->pulse) g_source_remove(k->pulse);
  if (k->css) g_object_unref(k->css);
  delete k;
}

// Makes the record at first use. The draw handler and range_show look the data up directly
// instead, since they have to tell a missing record from a default one.
Look* look_of(GtkWidget* w) {
  auto* k = static_cast<Look*>(g_object_get_data(G_OBJECT(w), kLook));
  if (!k) {
    k = new Look;
    g_object_set_data_full(G_OBJECT(w), kLook, k, free_look_data);
  }
  return k;
}

gboolean on_pulse(gpointer w) noexcept {
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w));
  return G_SOURCE_CONTINUE;
}

// Where a value lies along a scale's channel, in its units.
double value_at(GtkRange* r, double v, int min, int max) {
  GdkRectangle rr;
  gtk_range_get_range_rect(r, &rr);
  gint s0 = 0, s1 = 0;
  gtk_range_get_slider_range(r, &s0, &s1);
  bool up = gtk_orientable_get_orientation(GTK_ORIENTABLE(r)) == GTK_ORIENTATION_VERTICAL;
  double start = up ? rr.y : rr.x, len = up ? rr.height : rr.width, slider = s1 - s0;
  double f = max > min ? (v - min) / (max - min) : 0;
  // The centre of the thumb travels the channel's length less one thumb, starting half a thumb in.
  // With a channel from 10, 200 long, a thumb of 20 and a range 0 to 20, the value 5 lies at 10 +
  // 10 + 0.25 × 180 = 65.
  return start + slider / 2 + f * (len - slider);
}

// The selection range: a band along the channel.
gboolean on_track_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  auto* k = static_cast<Look*>(g_object_get_data(G_OBJECT(w), kLook));
  // A negative start, or an end before the start, means no selection.
  if (!k || k->look.sel_start < 0 || k->look.sel_end < k->look.sel_start) return FALSE;
  GtkRange* r = GTK_RANGE(w);
  GdkRectangle rr;
  gtk_range_get_range_rect(r, &rr);
  bool up = gtk_orientable_get_orientation(GTK_ORIENTABLE(r)) == GTK_ORIENTATION_VERTICAL;
  double a = value_at(r, std::fmax(k->look.sel_start, k->min), k->min, k->max);
  double b = value_at(r, std::fmin(k->look.sel_end, k->max), k->min, k->max);
  cairo_set_source_rgba(cr, 0.2, 0.4, 0.9, 0.6);
  // The band is 4 units thick, centred across the channel, and at least 1 long, so a selection of
  // a single value still shows.
  if (up) cairo_rectangle(cr, rr.x + rr.width / 2.0 - 2, a, 4, std::fmax(b - a, 1));
  else cairo_rectangle(cr, a, rr.y + rr.height / 2.0 - 2, std::fmax(b - a, 1), 4);
  cairo_fill(cr);
  return FALSE;
}

// Brings the widget in line with the record; it can run again at any time, so each step first
// undoes or checks what an earlier run did.
void apply_look(GtkWidget* w, Look* k) {
  const RangeLook& l = k->look;
  GtkOrientation o = l.vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
  if (gtk_orientable_get_orientation(GTK_ORIENTABLE(w)) != o) gtk_orientable_set_orientation(GTK_ORIENTABLE(w), o);
  if (GTK_IS_PROGRESS_BAR(w)) {
    // Upright, filled from the bottom; a marquee moves on its own.
    gtk_progress_bar_set_inverted(GTK_PROGRESS_BAR(w), l.vertical);
    // A running timer cannot change its period, so a new interval removes it and the next step
    // starts another.
    if (k->pulse && (!l.marquee || k->pulse_ms != l.interval)) {
      g_source_remove(k->pulse);
      k->pulse = 0;
    }
    if (l.marquee && !k->pulse) {
      k->pulse = g_timeout_add(static_cast<guint>(l.interval), on_pulse, w);
      k->pulse_ms = l.interval;
      // The first pulse comes at once instead of after a whole interval.
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w));
    }
    return;
  }
  if (!GTK_IS_SCALE(w)) return;
  gtk_range_set_increments(GTK_RANGE(w), l.line, l.page);
  // Marks add up in the toolkit, so the old ones go first.
  gtk_scale_clear_marks(GTK_SCALE(w));
  // From 0 to 20 with spacing 5, marks stand at 0, 5, 10, 15 and 20. A range of more than 1000
  // spacings gets none, which bounds the loop and the drawing.
  if (l.ticks && l.tick_spacing > 0 && k->max >= k->min && (k->max - k->min) / l.tick_spacing <= 1000)
    for (int v = k->min; v <= k->max; v += l.tick_spacing) {
      // Side 0 puts marks at the bottom or right, side 1 at the top or left, and another value at
      // both.
      if (l.tick_side != 1) gtk_scale_add_mark(GTK_SCALE(w), v, l.vertical ? GTK_POS_RIGHT : GTK_POS_BOTTOM, nullptr);
      if (l.tick_side != 0) gtk_scale_add_mark(GTK_SCALE(w), v, l.vertical ? GTK_POS_LEFT : GTK_POS_TOP, nullptr);
    }
  // No thumb: its slider drawn as nothing.
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  // The provider is added at the change to hidden and removed at the change back, so repeated
  // calls do not stack it.
  if (!l.show_thumb && !k->css) {
    k->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        k->css, "slider { background: none; border-color: transparent; box-shadow: none; outline: none; }", -1, nullptr);
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(k->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  } else if (l.show_thumb && k->css) {
    gtk_style_context_remove_provider(sc, GTK_STYLE_PROVIDER(k->css));
    g_object_unref(k->css);
    k->css = nullptr;
  }
  gtk_widget_queue_draw(w);
}

struct StaticLook {
  int style, scale;
};

gboolean on_static_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  auto* s = static_cast<StaticLook*>(data);
  // Styles 10 to 17 become 0 to 7, and others are drawn as 0, a black frame. From 4 on the box is
  // filled; the remainder by 4 gives the colour. So 12 becomes 2, a grey frame, and 17 becomes 7,
  // a white box.
  int k = s->style >= 10 && s->style <= 17 ? s->style - 10 : 0;
  double grey = (k % 4 == 0) ? 0 : (k % 4 == 3) ? 1 : 0.5;
  cairo_set_source_rgb(cr, grey, grey, grey);
  double wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  if (k >= 4) {
    cairo_rectangle(cr, 0, 0, wd, ht);
    cairo_fill(cr);
  } else {
    // One device pixel in toolkit units: 0.5 at scale 2. The rectangle is set in by half of that,
    // because a stroke is centred on its path and its outer half would be cut off.
    double line = 1.0 / (s->scale > 0 ? s->scale : 1);
    cairo_set_line_width(cr, line);
    cairo_rectangle(cr, line / 2, line / 2, wd - line, ht - line);
    cairo_stroke(cr);
  }
  return FALSE;
}

// Runs when the draw handler's closure goes, which ends the life of the StaticLook made in
// static_new.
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
  g_signal_connect(s, "button-release-event", G_CALLBACK(on_track_release), GUINT_TO_POINTER(native));
  // Connected after the default handler, so the selection band is painted over the scale.
  g_signal_connect_after(s, "draw", G_CALLBACK(on_track_draw), nullptr);
  return s;
}

void range_look(GtkWidget* w, const RangeLook& look) {
  Look* k = look_of(w);
  k->look = look;
  apply_look(w, k);
}

bool range_rect(GtkWidget* w, int which, int* out) {
  // The rectangles mean nothing before the widget is realized, and out is left untouched then.
  if (!GTK_IS_SCALE(w) || !gtk_widget_get_realized(w)) return false;
  GtkRange* r = GTK_RANGE(w);
  GdkRectangle rr;
  gtk_range_get_range_rect(r, &rr);
  if (which == 0) {
    out[0] = rr.y, out[1] = rr.x, out[2] = rr.height, out[3] = rr.width;
    return true;
  }
  gint s0 = 0, s1 = 0;
  // The toolkit gives just the thumb's start and end along the channel; its extent across is taken
  // from the channel's rectangle.
  gtk_range_get_slider_range(r, &s0, &s1);
  if (gtk_orientable_get_orientation(GTK_ORIENTABLE(w)) == GTK_ORIENTATION_VERTICAL)
    out[0] = s0, out[1] = rr.x, out[2] = s1 - s0, out[3] = rr.width;
  else
    out[0] = rr.y, out[1] = s0, out[2] = rr.height, out[3] = s1 - s0;
  return true;
}

void range_show(GtkWidget* w, int minimum, int maximum, int position) {
  if (GTK_IS_PROGRESS_BAR(w)) {
    // The cast avoids a whole-number division: 15 in 10 to 30 gives 0.25. An empty or reversed
    // range shows as 0.
    double f = maximum > minimum ? static_cast<double>(position - minimum) / (maximum - minimum) : 0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), std::fmin(std::fmax(f, 0), 1));
  } else if (GTK_IS_RANGE(w)) {
    // A range of one value still shows its thumb (the toolkit wants lower < upper).
    gtk_range_set_range(GTK_RANGE(w), minimum, maximum > minimum ? maximum : minimum + 1);
    // Setting the value here does not raise change-value, so it is not reported back as a move by
    // the user.
    gtk_range_set_value(GTK_RANGE(w), position);
  }
  // The ticks follow the range.
  if (auto* k = static_cast<Look*>(g_object_get_data(G_OBJECT(w), kLook)); k && (k->min != minimum || k->max != maximum)) {
    // The look is applied again just when the range changes, so a change of position alone does
    // not rebuild the marks.
    k->min = minimum, k->max = maximum;
    apply_look(w, k);
  } else if (!k && GTK_IS_SCALE(w)) {
    // The first range of a scale without a record is stored for a later range_look; there is no
    // look to apply yet.
    Look* n = look_of(w);
    n->min = minimum, n->max = maximum;
  }
}

GtkWidget* static_new(int style, int scale) {
  GtkWidget* d = gtk_drawing_area_new();
  g_signal_connect_data(d, "draw", G_CALLBACK(on_static_draw), new StaticLook{style, scale}, free_look,
                        static_cast<GConnectFlags>(0));
  return d;
}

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

}  // namespace tv::gui::gtk3
