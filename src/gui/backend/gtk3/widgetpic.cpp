// Pictures of windows as the toolkit draws them (widgetpic.h).
#include "gui/backend/gtk3/widgetpic.h"

#include <cairo.h>

namespace tv::gui::gtk3 {

bool widget_picture(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale) {
  if (!w || !px || pw <= 0 || ph <= 0 || scale <= 0 || !gtk_widget_get_realized(w)) return false;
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

}  // namespace tv::gui::gtk3
