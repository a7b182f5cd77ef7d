// Cursors, icons and button pictures of the GTK backend (see looks.h).
#include "gui/backend/gtk3/looks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace tv::gui::gtk3 {

// A picture as the toolkit's pixbuf (straight, not premultiplied, alpha);
// null for an empty one.
GdkPixbuf* picture_pixbuf(const Picture& p) {
  if (p.w <= 0 || p.h <= 0 || p.argb.size() != static_cast<size_t>(p.w) * p.h) return nullptr;
  GdkPixbuf* b = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, p.w, p.h);
  if (!b) return nullptr;
  guchar* px = gdk_pixbuf_get_pixels(b);
  int stride = gdk_pixbuf_get_rowstride(b);
  for (int y = 0; y < p.h; ++y) {
    guchar* row = px + static_cast<size_t>(y) * stride;
    for (int x = 0; x < p.w; ++x) {
      uint32_t c = p.argb[static_cast<size_t>(y) * p.w + x];
      row[4 * x] = static_cast<guchar>(c >> 16);
      row[4 * x + 1] = static_cast<guchar>(c >> 8);
      row[4 * x + 2] = static_cast<guchar>(c);
      row[4 * x + 3] = static_cast<guchar>(c >> 24);
    }
  }
  return b;
}

namespace {

const char kCursor[] = "tvk-cursor";        // GdkCursor* (owned), or none
const char kCursorKind[] = "tvk-cursor-kind";  // the standard number + 1, or a picture's width × 1000 + height
const char kPictures[] = "tvk-pictures";    // ButtonPictures*

// The names of the standard shapes in the cursor theme, with the X
// cursor font's where a theme has none.
const char* const kStandard[16][2] = {
    {"default", "left_ptr"},  {"wait", "watch"},           {"crosshair", "crosshair"}, {"text", "xterm"},
    {"move", "fleur"},        {"nesw-resize", "bottom_left_corner"}, {"ns-resize", "sb_v_double_arrow"},
    {"nwse-resize", "bottom_right_corner"}, {"ew-resize", "sb_h_double_arrow"}, {"n-resize", "center_ptr"},
    {"default", "left_ptr"},  {"all-scroll", "fleur"},     {"not-allowed", "X_cursor"}, {"progress", "watch"},
    {"pointer", "hand2"},     {"default", "left_ptr"},
};

// The window a widget's cursor goes on: its own, a button's input window,
// or for a toplevel its window.
GdkWindow* cursor_window(GtkWidget* w) {
  if (!gtk_widget_get_realized(w)) return nullptr;
  if (GTK_IS_BUTTON(w)) return gtk_button_get_event_window(GTK_BUTTON(w));
  if (gtk_widget_get_has_window(w) || gtk_widget_is_toplevel(w)) return gtk_widget_get_window(w);
  return nullptr;
}

void apply_cursor(GtkWidget* w) {
  if (GdkWindow* win = cursor_window(w)) gdk_window_set_cursor(win, static_cast<GdkCursor*>(g_object_get_data(G_OBJECT(w), kCursor)));
}
void on_realize_cursor(GtkWidget* w, gpointer) noexcept { apply_cursor(w); }

struct ButtonPictures {
  std::vector<GdkPixbuf*> pix;  // normal, pressed, disabled (null: none)
  int mode = 3;
  int scale = 1;
  gulong handler = 0;
  ~ButtonPictures() {
    for (GdkPixbuf* b : pix)
      if (b) g_object_unref(b);
  }
};
void free_pictures(gpointer p) { delete static_cast<ButtonPictures*>(p); }

// The picture into the face's rectangle (x y w h, toolkit units) in its
// mode: at the top-left, tiled, scaled or centred (one pixel more for an
// odd extent), cut to the rectangle.
void draw_picture(cairo_t* cr, GdkPixbuf* b, int scale, double x, double y, double w, double h, int mode) {
  double pw = static_cast<double>(gdk_pixbuf_get_width(b)) / scale, ph = static_cast<double>(gdk_pixbuf_get_height(b)) / scale;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  if (mode == 2) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / gdk_pixbuf_get_width(b), h / gdk_pixbuf_get_height(b));
    gdk_cairo_set_source_pixbuf(cr, b, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
  } else if (mode == 1) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    gdk_cairo_set_source_pixbuf(cr, b, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
  } else {
    double px = x, py = y;
    if (mode == 3) {
      px = x + std::floor((w - pw) / 2) + (static_cast<int>(w) % 2);
      py = y + std::floor((h - ph) / 2) + (static_cast<int>(h) % 2);
    }
    cairo_translate(cr, px, py);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    gdk_cairo_set_source_pixbuf(cr, b, 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// After the button drew its face and caption: the picture of its state on
// the face inside the frame, then the caption again over it.
gboolean on_button_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  auto* bp = static_cast<ButtonPictures*>(g_object_get_data(G_OBJECT(w), kPictures));
  if (!bp || bp->pix.empty()) return FALSE;
  GtkStateFlags st = gtk_widget_get_state_flags(w);
  size_t i = (st & GTK_STATE_FLAG_INSENSITIVE) ? 2 : (st & (GTK_STATE_FLAG_ACTIVE | GTK_STATE_FLAG_CHECKED)) ? 1 : 0;
  GdkPixbuf* b = bp->pix.size() == 1 ? bp->pix[0] : i < bp->pix.size() ? bp->pix[i] : nullptr;
  if (!b) return FALSE;
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  GtkBorder border;
  gtk_style_context_get_border(sc, st, &border);
  double x = border.left, y = border.top;
  double fw = gtk_widget_get_allocated_width(w) - border.left - border.right;
  double fh = gtk_widget_get_allocated_height(w) - border.top - border.bottom;
  if (fw <= 0 || fh <= 0) return FALSE;
  draw_picture(cr, b, bp->scale, x, y, fw, fh, bp->mode);
  const char* label = gtk_button_get_label(GTK_BUTTON(w));
  if (label && *label) {
    PangoLayout* l = gtk_widget_create_pango_layout(w, nullptr);
    // The caption without its mnemonic mark.
    std::string t;
    for (const char* p = label; *p; ++p) {
      if (*p == '_' && gtk_button_get_use_underline(GTK_BUTTON(w))) {
        if (p[1] == '_') t.push_back(*++p);
        continue;
      }
      t.push_back(*p);
    }
    pango_layout_set_text(l, t.c_str(), -1);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(l, &lw, &lh);
    gtk_render_layout(sc, cr, x + (fw - lw) / 2, y + (fh - lh) / 2, l);
    g_object_unref(l);
  }
  return FALSE;
}

}  // namespace

void cursor_show(GtkWidget* w, int standard, const Picture* picture, int scale) {
  if (!w) return;
  GdkDisplay* d = gtk_widget_get_display(w);
  GdkCursor* c = nullptr;
  int kind = 0;
  if (standard >= 0 && standard < 16) {
    c = gdk_cursor_new_from_name(d, kStandard[standard][0]);
    if (!c) c = gdk_cursor_new_from_name(d, kStandard[standard][1]);
    kind = standard + 1;
  } else if (standard == -1 && picture) {
    if (GdkPixbuf* b = picture_pixbuf(*picture)) {
      // A cursor of the toolkit's units: a scaled display shows it as large
      // as its device pixels.
      if (scale > 1) {
        cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(b, scale, nullptr);
        c = gdk_cursor_new_from_surface(d, s, static_cast<double>(picture->hot_x) / scale,
                                        static_cast<double>(picture->hot_y) / scale);
        cairo_surface_destroy(s);
      } else {
        c = gdk_cursor_new_from_pixbuf(d, b, std::clamp(picture->hot_x, 0, picture->w - 1),
                                       std::clamp(picture->hot_y, 0, picture->h - 1));
      }
      g_object_unref(b);
      kind = picture->w * 1000 + picture->h;
    }
  }
  g_object_set_data_full(G_OBJECT(w), kCursor, c, c ? g_object_unref : nullptr);
  g_object_set_data(G_OBJECT(w), kCursorKind, GINT_TO_POINTER(kind));
  if (!g_object_get_data(G_OBJECT(w), "tvk-cursor-hooked")) {
    g_signal_connect_after(w, "realize", G_CALLBACK(on_realize_cursor), nullptr);
    g_object_set_data(G_OBJECT(w), "tvk-cursor-hooked", GINT_TO_POINTER(1));
  }
  apply_cursor(w);
}

int cursor_shown(GtkWidget* w) {
  auto* c = static_cast<GdkCursor*>(g_object_get_data(G_OBJECT(w), kCursor));
  GdkWindow* win = cursor_window(w);
  if (!c || !win || gdk_window_get_cursor(win) != c) return 0;
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kCursorKind));
}

void icon_show(GtkWindow* w, const Picture* picture) {
  if (!w) return;
  GdkPixbuf* b = picture ? picture_pixbuf(*picture) : nullptr;
  gtk_window_set_icon(w, b);
  if (b) g_object_unref(b);
}

void button_pictures(GtkWidget* button, const std::vector<Picture>& pictures, int mode, int scale) {
  if (!button || !GTK_IS_BUTTON(button)) return;
  auto* old = static_cast<ButtonPictures*>(g_object_get_data(G_OBJECT(button), kPictures));
  gulong handler = old ? old->handler : 0;
  if (pictures.empty()) {
    if (handler) g_signal_handler_disconnect(button, handler);
    g_object_set_data(G_OBJECT(button), kPictures, nullptr);
    gtk_widget_queue_draw(button);
    return;
  }
  auto bp = std::make_unique<ButtonPictures>();
  for (const Picture& p : pictures) bp->pix.push_back(picture_pixbuf(p));
  bp->mode = std::clamp(mode, 0, 3);
  bp->scale = std::max(scale, 1);
  bp->handler = handler ? handler : g_signal_connect_after(button, "draw", G_CALLBACK(on_button_draw), nullptr);
  g_object_set_data_full(G_OBJECT(button), kPictures, bp.release(), free_pictures);
  gtk_widget_queue_draw(button);
}

}  // namespace tv::gui::gtk3
