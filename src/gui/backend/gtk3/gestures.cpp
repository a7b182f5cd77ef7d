/*
 * Recognises touch gestures on a widget and reports them as events with a list of numbers.
 * gestures_attach puts four GTK recognisers on the widget (zoom, rotate, pan, long press), each
 * carrying the native's number. Their signal handlers read the touch points, have them packed by
 * the functions of gesture.h, and pass them through tell to the one function given to
 * gestures_init. Zoom, rotate and pan go through phases: 0 at the start, 1 for each change, 2 at
 * the end.
 */
#include "gui/backend/gtk3/gestures.h"

#include "gui/controls/gesture.h"

namespace tv::gui::gtk3 {

// File-local helpers, in a namespace of their own (the module's files may
// be compiled together).
namespace gtk_gestures {

// Shared by all widgets; until gestures_init sets it, gestures are recognised but not reported.
GestureReport g_gesture_report = nullptr;

// The number is stored in the pointer value itself, so there is nothing to free.
uint32_t gesture_native(GtkGesture* g) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(g), "tvk-gesture-native"));
}

void tell(GtkGesture* g, int event, const std::vector<int32_t>& words) {
  if (g_gesture_report) g_gesture_report(gesture_native(g), event, words);
}

// The two touches of a two-finger gesture (false: not two).
bool two_points(GtkGesture* g, double* x1, double* y1, double* x2, double* y2) {
  GList* seqs = gtk_gesture_get_sequences(g);
  // The count is tested first: `seqs->next` is read only when there are two touches. The list is
  // the caller's to free, its sequences are not.
  bool ok = g_list_length(seqs) >= 2 &&
            gtk_gesture_get_point(g, static_cast<GdkEventSequence*>(seqs->data), x1, y1) &&
            gtk_gesture_get_point(g, static_cast<GdkEventSequence*>(seqs->next->data), x2, y2);
  g_list_free(seqs);
  return ok;
}

// Begin and change need both touches; when one cannot be read, that report is left out.
void zoom_phase(GtkGesture* g, int phase) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (two_points(g, &x1, &y1, &x2, &y2)) tell(g, GESTURE_ZOOM, zoom_words(phase, x1, y1, x2, y2));
}
void on_zoom_begin(GtkGesture* g, GdkEventSequence*, gpointer) noexcept { zoom_phase(g, 0); }
void on_zoom_scale(GtkGestureZoom* g, gdouble, gpointer) noexcept { zoom_phase(GTK_GESTURE(g), 1); }
void on_zoom_end(GtkGesture* g, GdkEventSequence*, gpointer) noexcept {
  // The last points the gesture saw (one finger may already be up).
  double x = 0, y = 0;
  // The centre stands for both touches, so the end is reported with two equal points and carries
  // no distance.
  if (gtk_gesture_get_bounding_box_center(g, &x, &y)) tell(g, GESTURE_ZOOM, zoom_words(2, x, y, x, y));
}

// The angle turned so far, kept on the gesture.
void rotate_phase(GtkGesture* g, int phase, double turned) {
  double x = 0, y = 0;
  // No centre, no report: this holds for the end of a turn as well.
  if (!gtk_gesture_get_bounding_box_center(g, &x, &y)) return;
  tell(g, GESTURE_ROTATE, rotate_words(phase, x, y, turned));
}
// The number belongs to the gesture and is freed with it; null when none was attached.
double* turned_of(GtkGesture* g) { return static_cast<double*>(g_object_get_data(G_OBJECT(g), "tvk-gesture-turned")); }
void on_rotate_begin(GtkGesture* g, GdkEventSequence*, gpointer) noexcept {
  if (double* t = turned_of(g)) *t = 0;
  rotate_phase(g, 0, 0);
}
// `delta` is measured from the start of the gesture, not from the last signal, so it replaces the
// stored angle instead of being added: 0.5 and then 0.75 leave -0.75.
void on_rotate_angle(GtkGestureRotate* r, gdouble, gdouble delta, gpointer) noexcept {
  GtkGesture* g = GTK_GESTURE(r);
  // The toolkit's angle grows clockwise on the screen.
  if (double* t = turned_of(g)) *t = -delta;
  rotate_phase(g, 1, -delta);
}
// The "end" signal brings no angle, so the last one stored is reported.
void on_rotate_end(GtkGesture* g, GdkEventSequence*, gpointer) noexcept {
  double* t = turned_of(g);
  rotate_phase(g, 2, t ? *t : 0);
}

void on_pan_begin(GtkGestureDrag* d, gdouble x, gdouble y, gpointer) noexcept {
  tell(GTK_GESTURE(d), GESTURE_PAN, pan_words(0, x, y));
}
// The signal gives the distance from the start point, while the report wants a position: a start
// at (100, 50) moved by (-20, 5) is reported as (80, 55).
void on_pan_update(GtkGestureDrag* d, gdouble dx, gdouble dy, gpointer) noexcept {
  double x = 0, y = 0;
  gtk_gesture_drag_get_start_point(d, &x, &y);
  tell(GTK_GESTURE(d), GESTURE_PAN, pan_words(1, x + dx, y + dy));
}
void on_pan_end(GtkGestureDrag* d, gdouble dx, gdouble dy, gpointer) noexcept {
  double x = 0, y = 0;
  gtk_gesture_drag_get_start_point(d, &x, &y);
  tell(GTK_GESTURE(d), GESTURE_PAN, pan_words(2, x + dx, y + dy));
}

// A single report without phases; the one touch serves as both points.
void on_long_press(GtkGestureLongPress* l, gdouble x, gdouble y, gpointer) noexcept {
  tell(GTK_GESTURE(l), GESTURE_PRESSANDTAP, press_tap_words(x, y, x, y));
}

// Ties the gesture's life to the widget: the constructor's reference is handed to the widget's
// data and dropped with it. In the bubble phase the widget's children get the touches before it
// does.
GtkGesture* keep(GtkWidget* w, GtkGesture* g, uint32_t native, const char* key) {
  g_object_set_data(G_OBJECT(g), "tvk-gesture-native", GUINT_TO_POINTER(native));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(g), GTK_PHASE_BUBBLE);
  g_object_set_data_full(G_OBJECT(w), key, g, g_object_unref);
  return g;
}

}  // namespace gtk_gestures

void gestures_init(GestureReport report) { gtk_gestures::g_gesture_report = report; }

// The zoom gesture's key marks a widget as done. A second call changes nothing, so the native
// number of the first call stays.
void gestures_attach(GtkWidget* w, uint32_t native) {
  using namespace gtk_gestures;
  if (!w || g_object_get_data(G_OBJECT(w), "tvk-gesture-zoom")) return;
  // Touch events reach the widget only when its event mask asks for them.
  gtk_widget_add_events(w, GDK_TOUCH_MASK);
  GtkGesture* z = keep(w, gtk_gesture_zoom_new(w), native, "tvk-gesture-zoom");
  g_signal_connect(z, "begin", G_CALLBACK(on_zoom_begin), nullptr);
  g_signal_connect(z, "scale-changed", G_CALLBACK(on_zoom_scale), nullptr);
  g_signal_connect(z, "end", G_CALLBACK(on_zoom_end), nullptr);
  GtkGesture* r = keep(w, gtk_gesture_rotate_new(w), native, "tvk-gesture-rotate");
  // Attached before the signals are connected, so the handlers find it from the first turn.
  g_object_set_data_full(G_OBJECT(r), "tvk-gesture-turned", new double(0),
                         [](gpointer p) { delete static_cast<double*>(p); });
  g_signal_connect(r, "begin", G_CALLBACK(on_rotate_begin), nullptr);
  g_signal_connect(r, "angle-changed", G_CALLBACK(on_rotate_angle), nullptr);
  g_signal_connect(r, "end", G_CALLBACK(on_rotate_end), nullptr);
  GtkGesture* p = keep(w, gtk_gesture_drag_new(w), native, "tvk-gesture-pan");
  // Without this a drag with the mouse would count as a pan too. Zoom and rotate need no such
  // limit, as they take two touches.
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(p), TRUE);
  g_signal_connect(p, "drag-begin", G_CALLBACK(on_pan_begin), nullptr);
  g_signal_connect(p, "drag-update", G_CALLBACK(on_pan_update), nullptr);
  g_signal_connect(p, "drag-end", G_CALLBACK(on_pan_end), nullptr);
  GtkGesture* l = keep(w, gtk_gesture_long_press_new(w), native, "tvk-gesture-press");
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(l), TRUE);
  g_signal_connect(l, "pressed", G_CALLBACK(on_long_press), nullptr);
}

}  // namespace tv::gui::gtk3
