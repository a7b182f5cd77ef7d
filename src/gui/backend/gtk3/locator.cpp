// Locator runs (see locator.h): the seat is grabbed for the toplevel, the
// pointer's moves give the shape (locator_track.h), drawn after the area's
// own drawing with an inverting pen; a button released or a key that ends
// the run lets go of the grab and reports the Locator event. One run at a
// time; the area and toplevel are held for the run.
#include "gui/backend/gtk3/locator.h"

namespace tv::gui::gtk3 {

namespace {

// Drives one pointer drag from a single shared record. locator_track fills g_run, grabs the seat
// and connects four handlers; motion and release feed the tracker with points in the area's device
// pixels, and on_draw paints the shape the tracker holds at that moment. A release or an ending
// key goes through finish, which takes everything down and then reports. The handlers get no user
// data and read g_run directly, so top and area must stay set until finish has disconnected them.
struct Run {
  Backend* backend = nullptr;
  GtkWidget* top = nullptr;
  GtkWidget* area = nullptr;
  LocatorTrack t;
  // Handler numbers kept for finish: the first three are on top, draw is on area.
  gulong motion = 0, release = 0, key = 0, draw = 0;
  int scale = 1;  // device pixels (the shape's) to a toolkit unit
  bool on = false;
};
Run g_run;

// A point of the toplevel's window in the area's coordinates.
void to_area(double x, double y, int* ax, int* ay) {
  int tx = 0, ty = 0;
  // The event's fraction is dropped before scaling, so with scale 2 the area point (10, 5) becomes
  // (20, 10) and odd pixels are not reached.
  gtk_widget_translate_coordinates(g_run.top, g_run.area, static_cast<int>(x), static_cast<int>(y), &tx, &ty);
  *ax = tx * g_run.scale;
  *ay = ty * g_run.scale;
}

// One bit for each modifier, so Shift with Alt gives 1 + 4 = 5.
int shift_state(guint state) {
  return ((state & GDK_SHIFT_MASK) ? 1 : 0) | ((state & GDK_CONTROL_MASK) ? 2 : 0) | ((state & GDK_MOD1_MASK) ? 4 : 0);
}

void finish(int code, guint state) {
  Run& r = g_run;
  if (!r.on) return;
  // Cleared first, so a second call during the teardown returns at once.
  r.on = false;
  if (GdkDisplay* d = gtk_widget_get_display(r.top)) gdk_seat_ungrab(gdk_display_get_default_seat(d));
  g_signal_handler_disconnect(r.top, r.motion);
  g_signal_handler_disconnect(r.top, r.release);
  g_signal_handler_disconnect(r.top, r.key);
  g_signal_handler_disconnect(r.area, r.draw);
  // With the draw handler gone, this redraw wipes the shape off the area.
  gtk_widget_queue_draw(r.area);
  const LocatorSpec& s = r.t.s;
  // The shift state sits above the low 16 bits and the code is added, so a negative code borrows
  // from it: Escape with Shift gives 65536 - 3 = 65533. Each point goes out y first.
  NativeEvent e{s.object, LOCATOR_EVENT, {shift_state(state) * 65536 + code, s.y0, s.x0, s.y1, s.x1}, U"", 0};
  g_object_unref(r.top);
  g_object_unref(r.area);
  r.top = r.area = nullptr;
  // The sink is called last, when g_run is free again, so a new run can be started from inside it.
  if (Sink* sink = r.backend->sink()) sink->on_native(e);
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer) noexcept {
  int x = 0, y = 0;
  to_area(e->x, e->y, &x, &y);
  g_run.t.move(x, y);
  gtk_widget_queue_draw(g_run.area);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer) noexcept {
  int x = 0, y = 0;
  to_area(e->x, e->y, &x, &y);
  // The release point counts as a last move, so the reported end is where the button came up.
  g_run.t.move(x, y);
  finish(e->button == 3 ? LOCATOR_RIGHT_UP : e->button == 2 ? LOCATOR_MIDDLE_UP : LOCATOR_LEFT_UP, e->state);
  return TRUE;
}

gboolean on_locator_key(GtkWidget*, GdkEventKey* e, gpointer) noexcept {
  guint k = e->keyval;
  int dx = k == GDK_KEY_Left ? -1 : k == GDK_KEY_Right ? 1 : 0;
  int dy = k == GDK_KEY_Up ? -1 : k == GDK_KEY_Down ? 1 : 0;
  if (dx || dy) {
    // Arrows move the pointer 10 pixels (1 with Control).
    int step = (e->state & GDK_CONTROL_MASK) ? 1 : 10;
    GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(g_run.top)));
    GdkScreen* sc = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(p, &sc, &x, &y);
    // The tracker is not touched here; the shape follows when the warp's motion reaches on_motion.
    gdk_device_warp(p, sc, x + dx * step, y + dy * step);
    return TRUE;
  }
  switch (k) {
    // Modifier and lock keys pressed alone are swallowed, else holding Control for small steps
    // would end the run.
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Caps_Lock: case GDK_KEY_Num_Lock:
    case GDK_KEY_Scroll_Lock: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: case GDK_KEY_ISO_Level3_Shift:
      return TRUE;
    default: break;
  }
  // The key's input code: Escape quits (QT), Return enters (ER), others their character.
  int code = k == GDK_KEY_Escape ? -3 : (k == GDK_KEY_Return || k == GDK_KEY_KP_Enter) ? -4
                                                                                          : static_cast<int>(gdk_keyval_to_unicode(k));
  // A key without a character, such as F1, gives code 0 and ends the run too.
  finish(code, e->state);
  return TRUE;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) noexcept {
  const LocatorSpec& s = g_run.t.s;
  cairo_save(cr);
  cairo_scale(cr, 1.0 / g_run.scale, 1.0 / g_run.scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (s.lstyle > 0 && s.lstyle < 5) {
    const double dash[2] = {4, 2};
    cairo_set_dash(cr, dash, 2, 0);
  }
  // Half a pixel in, a line of width 1 covers one pixel row: 3.5 fills exactly row 3.
  double x0 = s.x0 + 0.5, y0 = s.y0 + 0.5, x1 = s.x1 + 0.5, y1 = s.y1 + 0.5;
  switch (s.style) {
    case LOC_LINE:
      cairo_move_to(cr, x0, y0);
      cairo_line_to(cr, x1, y1);
      cairo_stroke(cr);
      break;
    case LOC_RECT:
      cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
      cairo_stroke(cr);
      break;
    case LOC_ELLIPSE:
      // A flat ellipse would scale by zero, which puts the cairo context in an error state.
      if (x1 != x0 && y1 != y0) {
        cairo_save(cr);
        cairo_translate(cr, (x0 + x1) / 2, (y0 + y1) / 2);
        cairo_scale(cr, (x1 - x0) / 2, (y1 - y0) / 2);
        cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
        // The scale is undone before the stroke, else the pen would be stretched with the ellipse.
        cairo_restore(cr);
        cairo_stroke(cr);
      }
      break;
    default: break;
  }
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

bool locator_track(Backend* b, GtkWidget* top, GtkWidget* area, const LocatorSpec& s, int scale) {
  if (g_run.on || !top || !area || !gtk_widget_get_realized(top)) return false;
  GdkWindow* w = gtk_widget_get_window(top);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
  gtk_widget_add_events(top, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
  // Without owner events, pointer events come relative to the toplevel's window, which is what
  // to_area expects.
  if (gdk_seat_grab(seat, w, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr, nullptr) != GDK_GRAB_SUCCESS)
    return false;
  Run& r = g_run;
  r.backend = b;
  r.scale = scale > 0 ? scale : 1;
  r.top = GTK_WIDGET(g_object_ref(top));
  r.area = GTK_WIDGET(g_object_ref(area));
  int px = 0, py = 0, x = 0, y = 0;
  gdk_window_get_device_position(w, gdk_seat_get_pointer(seat), &px, &py, nullptr);
  to_area(px, py, &x, &y);
  r.t.start(s, x, y);
  r.motion = g_signal_connect(top, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  r.release = g_signal_connect(top, "button-release-event", G_CALLBACK(on_release), nullptr);
  r.key = g_signal_connect(top, "key-press-event", G_CALLBACK(on_locator_key), nullptr);
  // Connected after, so the shape lies over what the area draws itself.
  r.draw = g_signal_connect_after(area, "draw", G_CALLBACK(on_draw), nullptr);
  r.on = true;
  gtk_widget_queue_draw(area);
  return true;
}

}  // namespace tv::gui::gtk3
