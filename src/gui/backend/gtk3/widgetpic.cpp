// Pictures of windows as the toolkit draws them (widgetpic.h).
#include "gui/backend/gtk3/widgetpic.h"

#include <gtk/gtkx.h>

#include <algorithm>

#include <cairo.h>

namespace tv::gui::gtk3 {

namespace {

// Draws w (allocated and mapped) into the picture.
bool widgetpic_draw(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  if (a.width <= 1 && a.height <= 1) return false;
  // The program's colours are the surface's own layout (32 bits, the top
  // byte unused): the toolkit draws straight into them.
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, pw);
  if (stride != pw * 4) return false;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_RGB24, pw, ph, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, a.width, a.height);
  cairo_clip(cr);
  gtk_widget_draw(w, cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  for (int i = 0; i < pw * ph; ++i) px[i] &= 0xFFFFFFu;
  return true;
}

void widgetpic_find_socket(GtkWidget* w, gpointer found) {
  if (GTK_IS_SOCKET(w)) *static_cast<bool*>(found) = true;
  else if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), widgetpic_find_socket, found);
}

// A window not on the screen: what it holds is lent to an offscreen window
// of the window's size, mapped there (nothing shows), drawn, and given back
// with the window's focus and default widget as they were.
bool widgetpic_offscreen(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  if (!top || !GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top) || gtk_widget_get_mapped(top)) return false;
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(top));
  if (!content || (w != top && !gtk_widget_is_ancestor(w, content))) return false;
  // A control hidden within the window has no picture of its own.
  for (GtkWidget* p = w; p && p != top; p = gtk_widget_get_parent(p))
    if (!gtk_widget_get_visible(p)) return false;
  // Another program's window in a socket would lose its place in the move.
  bool socket = false;
  widgetpic_find_socket(content, &socket);
  if (socket) return false;
  GtkWindow* win = GTK_WINDOW(top);
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  width = std::max(width, 1), height = std::max(height, 1);
  GtkWidget* focus = gtk_window_get_focus(win);
  GtkWidget* fallback = gtk_window_get_default_widget(win);
  if (focus) g_object_ref(focus);
  if (fallback) g_object_ref(fallback);
  g_object_ref(content);
  gtk_container_remove(GTK_CONTAINER(top), content);
  GtkWidget* off = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(off), content);
  gtk_widget_set_size_request(off, width, height);
  gtk_widget_show(off);
  // Exactly the window's size (no less than the least the content takes).
  int least = 0, natural = 0;
  gtk_widget_get_preferred_width(off, &least, &natural);
  GtkAllocation a{0, 0, std::max(width, least), 0};
  gtk_widget_get_preferred_height_for_width(off, a.width, &least, &natural);
  a.height = std::max(height, least);
  gtk_widget_size_allocate(off, &a);
  bool drawn = widgetpic_draw(w == top ? off : w, px, pw, ph, x, y, scale);
  gtk_container_remove(GTK_CONTAINER(off), content);
  gtk_widget_destroy(off);
  gtk_container_add(GTK_CONTAINER(top), content);
  g_object_unref(content);
  if (focus) {
    if (gtk_widget_is_ancestor(focus, top)) gtk_window_set_focus(win, focus);
    g_object_unref(focus);
  }
  if (fallback) {
    if (gtk_widget_is_ancestor(fallback, top)) gtk_window_set_default(win, fallback);
    g_object_unref(fallback);
  }
  return drawn;
}

}  // namespace

bool widget_picture(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale) {
  if (!w || !px || pw <= 0 || ph <= 0 || scale <= 0) return false;
  if (gtk_widget_get_mapped(w)) return widgetpic_draw(w, px, pw, ph, x, y, scale);
  return widgetpic_offscreen(w, px, pw, ph, x, y, scale);
}

}  // namespace tv::gui::gtk3
