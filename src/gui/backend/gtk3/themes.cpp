/*
 * Paints one part of a header or scroll bar into a caller's pixel buffer by letting GTK render the
 * background, frame and arrow of CSS nodes that belong to no real widget. theme_draw wraps the
 * buffer in a cairo surface, clips to the box, picks the node for the part and has box_of render
 * it. The nodes sit in one table shared by all calls: make_nodes fills it when it is empty, and a
 * change of the theme's name empties it through drop_nodes. tarvok_gtk3_theme sets that name and
 * so sets off the same path.
 */
#include "gui/backend/gtk3/themes.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "gui/draw/themes.h"

namespace tv::gui::gtk3 {

namespace {

using namespace tv::gui::draw;

// One style context per node kind, each the child of its parent's.
enum Node { N_VIEW, N_HEADER, N_HEADER_BUTTON, N_VBAR, N_VCONTENTS, N_VTROUGH, N_VSLIDER, N_VBUTTON,
            // The horizontal run must keep the vertical one's order: make_nodes and theme_draw
            // reach a part by its distance from the bar's entry, + 1 contents, + 2 trough, + 3
            // slider, + 4 button.
            N_HBAR, N_HCONTENTS, N_HTROUGH, N_HSLIDER, N_HBUTTON, N_COUNT };
GtkStyleContext* g_nodes[N_COUNT] = {};
bool g_watching = false;

// The caller owns the reference returned. Starting from a copy of the parent's path lets theme
// rules for nested nodes match, such as a slider inside a vertical scroll bar.
GtkStyleContext* node(GtkStyleContext* parent, GType type, const char* name, const char* c1 = nullptr,
                      const char* c2 = nullptr) {
  GtkWidgetPath* path = parent ? gtk_widget_path_copy(gtk_style_context_get_path(parent)) : gtk_widget_path_new();
  gtk_widget_path_append_type(path, type);
  gtk_widget_path_iter_set_object_name(path, -1, name);
  if (c1) gtk_widget_path_iter_add_class(path, -1, c1);
  if (c2) gtk_widget_path_iter_add_class(path, -1, c2);
  GtkStyleContext* sc = gtk_style_context_new();
  gtk_style_context_set_path(sc, path);
  gtk_style_context_set_parent(sc, parent);
  gtk_widget_path_unref(path);
  return sc;
}

void drop_nodes() {
  // Children first: each holds a reference to its parent.
  for (int i = N_COUNT - 1; i >= 0; --i)
    if (g_nodes[i]) {
      g_object_unref(g_nodes[i]);
      g_nodes[i] = nullptr;
    }
}

void on_theme_changed(GObject*, GParamSpec*, gpointer) noexcept { drop_nodes(); }

void make_nodes() {
  // The table is filled and emptied as a whole, so its first slot answers for the rest.
  if (g_nodes[0]) return;
  if (!g_watching) {
    if (GtkSettings* s = gtk_settings_get_default()) {
      g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), nullptr);
      g_watching = true;
    }
  }
  g_nodes[N_VIEW] = node(nullptr, GTK_TYPE_TREE_VIEW, "treeview", "view");
  g_nodes[N_HEADER] = node(g_nodes[N_VIEW], G_TYPE_NONE, "header");
  g_nodes[N_HEADER_BUTTON] = node(g_nodes[N_HEADER], GTK_TYPE_BUTTON, "button");
  for (int v = 0; v < 2; ++v) {
    int at = v ? N_VBAR : N_HBAR;
    g_nodes[at] = node(nullptr, GTK_TYPE_SCROLLBAR, "scrollbar", v ? "vertical" : "horizontal");
    g_nodes[at + 1] = node(g_nodes[at], G_TYPE_NONE, "contents");
    g_nodes[at + 2] = node(g_nodes[at + 1], G_TYPE_NONE, "trough");
    g_nodes[at + 3] = node(g_nodes[at + 2], G_TYPE_NONE, "slider");
    g_nodes[at + 4] = node(g_nodes[at + 1], GTK_TYPE_BUTTON, "button");
  }
}

GtkStateFlags flags_of(int state) {
  switch (state & 0xFF) {
    case TS_HOT: return GTK_STATE_FLAG_PRELIGHT;
    case TS_PRESSED: return GTK_STATE_FLAG_ACTIVE;
    case TS_DISABLED: return GTK_STATE_FLAG_INSENSITIVE;
    default: return GTK_STATE_FLAG_NORMAL;
  }
}

// Background and frame of a node in the box, less its margin.
void box_of(cairo_t* cr, GtkStyleContext* sc, GtkStateFlags f, double x, double y, double w, double h) {
  gtk_style_context_set_state(sc, f);
  GtkBorder m;
  gtk_style_context_get_margin(sc, f, &m);
  x += m.left;
  y += m.top;
  w -= m.left + m.right;
  h -= m.top + m.bottom;
  // A margin can use up a small box.
  if (w <= 0 || h <= 0) return;
  gtk_render_background(sc, cr, x, y, w, h);
  gtk_render_frame(sc, cr, x, y, w, h);
}

}  // namespace

bool theme_draw(uint32_t* px, int w, int h, int part, int state, const int* b) {
  if (!px) return part == TH_PROBE;
  if (part < TH_HEADER || part > TH_SCROLL_BUTTON || w <= 0 || h <= 0) return false;
  make_nodes();
  // Cairo draws straight into the caller's pixels, four bytes each, so a row is w * 4 bytes and
  // nothing is copied back.
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, b[0], b[1], b[2], b[3]);
  cairo_clip(cr);
  GtkStateFlags f = flags_of(state);
  bool vertical = (state & TS_VERTICAL) != 0;
  int bar = vertical ? N_VBAR : N_HBAR;
  switch (part) {
    case TH_HEADER:
      box_of(cr, g_nodes[N_HEADER], GTK_STATE_FLAG_NORMAL, b[0], b[1], b[2], b[3]);
      box_of(cr, g_nodes[N_HEADER_BUTTON], f, b[0], b[1], b[2], b[3]);
      break;
    case TH_SCROLL_TROUGH:
      box_of(cr, g_nodes[bar], f, b[0], b[1], b[2], b[3]);
      box_of(cr, g_nodes[bar + 2], f, b[0], b[1], b[2], b[3]);
      break;
    case TH_SCROLL_THUMB:
      box_of(cr, g_nodes[bar + 3], f, b[0], b[1], b[2], b[3]);
      break;
    default: {
      GtkStyleContext* sc = g_nodes[bar + 4];
      // One context serves both arrow buttons, so the class left by the last drawing must go
      // first.
      gtk_style_context_remove_class(sc, "up");
      gtk_style_context_remove_class(sc, "down");
      gtk_style_context_add_class(sc, state & TS_BACKWARD ? "up" : "down");
      box_of(cr, sc, f, b[0], b[1], b[2], b[3]);
      // Half the shorter side, centred: a box 16 by 20 gets an arrow of 8, 4 in and 6 down.
      double size = std::min(b[2], b[3]) / 2.0;
      // The toolkit's angles start upwards and run clockwise: 0 up, half pi right, pi down, one
      // and a half pi left.
      double angle = vertical ? (state & TS_BACKWARD ? 0 : G_PI) : (state & TS_BACKWARD ? 1.5 * G_PI : 0.5 * G_PI);
      gtk_render_arrow(sc, cr, angle, b[0] + (b[2] - size) / 2, b[1] + (b[3] - size) / 2, size);
      break;
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  // Our pictures keep the top byte clear.
  for (int y = std::max(b[1], 0); y < std::min(b[1] + b[3], h); ++y)
    for (int x = std::max(b[0], 0); x < std::min(b[0] + b[2], w); ++x) px[static_cast<size_t>(y) * w + x] &= 0xFFFFFF;
  return true;
}

}  // namespace tv::gui::gtk3

// The toolkit's theme changed by name, as the desktop's settings change it
// (tests); the theme named in GTK_THEME no longer overrides the settings.
extern "C" __attribute__((visibility("default"))) int tarvok_gtk3_theme(const char* name) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s || !name) return 0;
  g_unsetenv("GTK_THEME");
  g_object_set(s, "gtk-theme-name", name, nullptr);
  return 1;
}
