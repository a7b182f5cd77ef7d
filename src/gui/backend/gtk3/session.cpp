// The session's frames in GTK: a window with a menu bar, a tool bar, a
// character grid drawn with Cairo and Pango, and a status bar.
//
// Signal handlers carry the frame's number, never a pointer, are noexcept
// and only report to the interpreter's SessionEvents.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

namespace {

std::string to_utf8(const std::u32string& s) {
  std::string o;
  for (char32_t c : s) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char b[8];
    int n = g_unichar_to_utf8(static_cast<gunichar>(c), b);
    o.append(b, static_cast<size_t>(n));
  }
  return o;
}

// A caption's & marks its mnemonic; the toolkit's mark is _.
std::string menu_text(const std::u32string& s) {
  std::u32string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U'&' && i + 1 < s.size() && s[i + 1] == U'&') {
      o += U'&';
      ++i;
    } else if (s[i] == U'&') {
      o += U'_';
    } else if (s[i] == U'_') {
      o += U"__";
    } else {
      o += s[i];
    }
  }
  return to_utf8(o);
}

struct Frame {
  int id = 0, kind = 0;
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* status[2] = {nullptr, nullptr};
  std::map<int, GtkWidget*> items;  // command → menu item
  std::vector<GridCell> cells;
  int rows = 0, cols = 0, crow = 0, ccol = 0, caret = 0;
  int shown_rows = 0, shown_cols = 0;  // what the allocation holds
};

const SessionEvents* g_events = nullptr;
std::map<int, Frame*> g_frames;
int g_next = 0;
int g_cell_w = 0, g_cell_h = 0, g_ascent = 0;
PangoFontDescription* g_font = nullptr;
PangoFontDescription* g_bold = nullptr;

Frame* frame(int id) {
  auto it = g_frames.find(id);
  return it == g_frames.end() ? nullptr : it->second;
}
gpointer tag(int id) { return GINT_TO_POINTER(id); }
int untag(gpointer p) { return GPOINTER_TO_INT(p); }

// The cell of the session font, measured once.
void measure(GtkWidget* w) {
  if (g_cell_w) return;
  g_font = pango_font_description_from_string("DejaVu Sans Mono 11");
  g_bold = pango_font_description_copy(g_font);
  pango_font_description_set_weight(g_bold, PANGO_WEIGHT_BOLD);
  PangoLayout* l = gtk_widget_create_pango_layout(w, "M");
  pango_layout_set_font_description(l, g_font);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(l, &ink, &logical);
  g_cell_w = std::max(1, logical.width);
  g_cell_h = std::max(1, logical.height);
  g_ascent = pango_layout_get_baseline(l) / PANGO_SCALE;
  g_object_unref(l);
}

// The colours: 0 the default, 129 + n the ANSI colour n, others a grey.
void rgb(uint32_t n, bool fg, double* r, double* g, double* b) {
  static const uint32_t ansi[16] = {0x000000, 0xB00000, 0x008000, 0x806000, 0x0000C0, 0x900090, 0x008080, 0xC0C0C0,
                                    0x606060, 0xE00000, 0x00B000, 0xB0A000, 0x3050FF, 0xD000D0, 0x00A0A0, 0xFFFFFF};
  uint32_t c = fg ? 0x000000 : 0xFFFFFF;
  if (n >= 129 && n < 145) c = ansi[n - 129];
  else if (n >= 1 && n < 129) c = n * 0x010101u;
  *r = ((c >> 16) & 0xFF) / 255.0;
  *g = ((c >> 8) & 0xFF) / 255.0;
  *b = (c & 0xFF) / 255.0;
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f) return FALSE;
  measure(w);
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  int r0 = std::max(0, static_cast<int>(y0) / g_cell_h);
  int r1 = std::min(f->rows, static_cast<int>(y1) / g_cell_h + 1);
  PangoLayout* l = gtk_widget_create_pango_layout(w, nullptr);
  for (int r = r0; r < r1; ++r) {
    const GridCell* row = f->cells.data() + static_cast<size_t>(r) * static_cast<size_t>(f->cols);
    int c = 0;
    while (c < f->cols) {
      // A run of one attribute.
      uint32_t a = row[c].attr & 0x00FFFFFF;
      int e = c + 1;
      while (e < f->cols && (row[e].attr & 0x00FFFFFF) == a) ++e;
      uint32_t mode = a & 0xFF, fgn = (a >> 8) & 0xFF, bgn = (a >> 16) & 0xFF;
      double fr, fg, fb, br, bg, bb;
      rgb(fgn, true, &fr, &fg, &fb);
      rgb(bgn, false, &br, &bg, &bb);
      if (mode & 4) std::swap(fr, br), std::swap(fg, bg), std::swap(fb, bb);
      double x = c * g_cell_w, y = r * g_cell_h;
      if (bgn || (mode & 4)) {
        cairo_set_source_rgb(cr, br, bg, bb);
        cairo_rectangle(cr, x, y, (e - c) * g_cell_w, g_cell_h);
        cairo_fill(cr);
      }
      cairo_set_source_rgb(cr, fr, fg, fb);
      pango_layout_set_font_description(l, (mode & 1) ? g_bold : g_font);
      // Each character in its own cell, so that a glyph of another width
      // (a fallback font's) cannot move the ones after it.
      for (int k = c; k < e; ++k) {
        char32_t ch = row[k].ch;
        if (ch == U' ' || ch < 32) continue;
        char b[8];
        int n = g_unichar_to_utf8(static_cast<gunichar>(ch > 0x10FFFF ? 0xFFFD : ch), b);
        pango_layout_set_text(l, b, n);
        cairo_move_to(cr, k * g_cell_w, y);
        pango_cairo_show_layout(cr, l);
      }
      if (mode & 2) {
        cairo_rectangle(cr, x, y + g_cell_h - 2, (e - c) * g_cell_w, 1);
        cairo_fill(cr);
      }
      c = e;
    }
  }
  g_object_unref(l);
  if (f->caret && f->crow >= 0 && f->crow < f->rows && f->ccol >= 0 && gtk_widget_has_focus(w)) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    if (f->caret == 2) {
      cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, f->ccol * g_cell_w, f->crow * g_cell_h, g_cell_w, g_cell_h);
    } else {
      cairo_rectangle(cr, f->ccol * g_cell_w, f->crow * g_cell_h, 2, g_cell_h);
    }
    cairo_fill(cr);
  }
  return TRUE;
}

void on_size(GtkWidget*, GdkRectangle* a, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_cell_w) return;
  int rows = std::max(1, a->height / g_cell_h), cols = std::max(1, a->width / g_cell_w);
  if (rows == f->shown_rows && cols == f->shown_cols) return;
  f->shown_rows = rows;
  f->shown_cols = cols;
  if (g_events->resized) g_events->resized(f->id);
}

int modifiers(guint state) {
  return ((state & GDK_SHIFT_MASK) ? 1 : 0) | ((state & GDK_CONTROL_MASK) ? 2 : 0) | ((state & GDK_MOD1_MASK) ? 4 : 0);
}

// The key number of a key that types no character (0 for a character key,
// -1 for a modifier alone).
int key_number(guint kv) {
  switch (kv) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 0x0D;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return 0x09;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return 0x22;
    case GDK_KEY_End: case GDK_KEY_KP_End: return 0x23;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return 0x24;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return 0x25;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return 0x26;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return 0x27;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return 0x28;
    case GDK_KEY_Insert: case GDK_KEY_KP_Insert: return 0x2D;
    case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return 0x2E;
    case GDK_KEY_Pause: case GDK_KEY_Break: return SK_PAUSE;
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: case GDK_KEY_Super_L:
    case GDK_KEY_Super_R: case GDK_KEY_Caps_Lock: case GDK_KEY_Num_Lock: case GDK_KEY_Scroll_Lock:
    case GDK_KEY_ISO_Level3_Shift: case GDK_KEY_Mode_switch:
      return -1;
    default: break;
  }
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F12) return SK_F1 + static_cast<int>(kv - GDK_KEY_F1);
  return 0;
}

gboolean on_key(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_events->key) return FALSE;
  int vk = key_number(k->keyval);
  if (vk < 0) return FALSE;
  char32_t ch = 0;
  if (vk == 0) {
    gunichar u = gdk_keyval_to_unicode(k->keyval);
    if (u == 0 || u > 0x10FFFF) return FALSE;  // a key of no meaning here
    ch = static_cast<char32_t>(u);
  }
  g_events->key(f->id, vk, ch, modifiers(k->state));
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  if (Frame* f = frame(untag(data)); f && g_events->close_request) g_events->close_request(f->id);
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  if (Frame* f = frame(untag(data))) {
    gtk_widget_queue_draw(f->area);
    if (g_events->focused) g_events->focused(f->id);
  }
  return FALSE;
}

// A menu item's command, and a menu's number, ride on the widget.
const char kCommand[] = "tvk-command";
const char kFrame[] = "tvk-frame";

void on_item(GtkMenuItem* item, gpointer) noexcept {
  int id = untag(g_object_get_data(G_OBJECT(item), kFrame));
  int cmd = untag(g_object_get_data(G_OBJECT(item), kCommand));
  GdkModifierType state = GdkModifierType(0);
  gtk_get_current_event_state(&state);
  if (frame(id) && g_events->command) g_events->command(id, cmd, modifiers(state));
}

void on_menu_open(GtkMenuItem* item, gpointer menu) noexcept {
  int id = untag(g_object_get_data(G_OBJECT(item), kFrame));
  if (frame(id) && g_events->menu_opening) g_events->menu_opening(id, untag(menu));
}

void on_tool(GtkToolButton* b, gpointer) noexcept {
  int id = untag(g_object_get_data(G_OBJECT(b), kFrame));
  int cmd = untag(g_object_get_data(G_OBJECT(b), kCommand));
  if (frame(id) && g_events->command) g_events->command(id, cmd, 0);
}

class GtkSession final : public SessionScreen {
 public:
  int open(int kind, const std::u32string& title, int x, int y, int w, int h) override {
    auto* f = new Frame;
    f->id = ++g_next;
    f->kind = kind;
    f->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f->window), to_utf8(title).c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(f->window), box);
    f->menubar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), f->menubar, FALSE, FALSE, 0);
    if (kind == FRAME_SESSION) {
      GtkWidget* tools = gtk_toolbar_new();
      gtk_toolbar_set_style(GTK_TOOLBAR(tools), GTK_TOOLBAR_ICONS);
      struct Tool {
        const char* icon;
        const char* tip;
        int command;
      };
      // Clear, Load, Save, Copy, Paste, Interrupt.
      static const Tool tools_of_session[] = {
          {"document-new", "Clear the workspace", 16385}, {"document-open", "Load a workspace", 16386},
          {"document-save", "Save the workspace", 16387},  {"edit-copy", "Copy", 16408},
          {"edit-paste", "Paste", 16407},                  {"process-stop", "Interrupt", 16427},
      };
      for (const Tool& t : tools_of_session) {
        GtkToolItem* b = gtk_tool_button_new(nullptr, t.tip);
        gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(b), t.icon);
        gtk_widget_set_tooltip_text(GTK_WIDGET(b), t.tip);
        gtk_widget_set_can_focus(GTK_WIDGET(b), FALSE);
        g_object_set_data(G_OBJECT(b), kFrame, tag(f->id));
        g_object_set_data(G_OBJECT(b), kCommand, tag(t.command));
        g_signal_connect(b, "clicked", G_CALLBACK(on_tool), nullptr);
        gtk_toolbar_insert(GTK_TOOLBAR(tools), b, -1);
      }
      gtk_box_pack_start(GTK_BOX(box), tools, FALSE, FALSE, 0);
    }
    f->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(f->area, TRUE);
    gtk_box_pack_start(GTK_BOX(box), f->area, TRUE, TRUE, 0);
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    for (int i = 0; i < 2; ++i) {
      f->status[i] = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(f->status[i]), 0);
      gtk_box_pack_start(GTK_BOX(bar), f->status[i], i == 0, TRUE, 4);
    }
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 2);
    measure(f->area);
    int cols = kind == FRAME_SESSION ? 80 : 60, rows = kind == FRAME_SESSION ? 25 : 16;
    gtk_widget_set_size_request(f->area, g_cell_w * 10, g_cell_h * 3);
    if (w > 0 && h > 0) {
      gtk_window_set_default_size(GTK_WINDOW(f->window), w, h);
      gtk_window_move(GTK_WINDOW(f->window), x, y);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(f->window), cols * g_cell_w, rows * g_cell_h + (kind == FRAME_SESSION ? 90 : 50));
    }
    f->shown_rows = rows;
    f->shown_cols = cols;
    g_signal_connect(f->area, "draw", G_CALLBACK(on_draw), tag(f->id));
    g_signal_connect(f->area, "size-allocate", G_CALLBACK(on_size), tag(f->id));
    g_signal_connect(f->window, "key-press-event", G_CALLBACK(on_key), tag(f->id));
    g_signal_connect(f->window, "delete-event", G_CALLBACK(on_delete), tag(f->id));
    g_signal_connect(f->window, "focus-in-event", G_CALLBACK(on_focus), tag(f->id));
    g_signal_connect(f->window, "focus-out-event", G_CALLBACK(on_focus), tag(f->id));
    g_frames[f->id] = f;
    gtk_widget_show_all(f->window);
    gtk_widget_grab_focus(f->area);
    return f->id;
  }
  void close(int id) override {
    Frame* f = frame(id);
    if (!f) return;
    g_frames.erase(id);
    gtk_widget_destroy(f->window);
    delete f;
  }
  void set_title(int id, const std::u32string& t) override {
    if (Frame* f = frame(id)) gtk_window_set_title(GTK_WINDOW(f->window), to_utf8(t).c_str());
  }
  void set_status(int id, int part, const std::u32string& t) override {
    if (Frame* f = frame(id); f && (part == 0 || part == 1)) gtk_label_set_text(GTK_LABEL(f->status[part]), to_utf8(t).c_str());
  }
  void set_menus(int id, const std::vector<MenuSpec>& menus) override {
    Frame* f = frame(id);
    if (!f) return;
    GList* old = gtk_container_get_children(GTK_CONTAINER(f->menubar));
    for (GList* p = old; p; p = p->next) gtk_widget_destroy(GTK_WIDGET(p->data));
    g_list_free(old);
    f->items.clear();
    int number = 0;
    for (const MenuSpec& m : menus) {
      GtkWidget* top = gtk_menu_item_new_with_mnemonic(menu_text(m.caption).c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      g_object_set_data(G_OBJECT(top), kFrame, tag(id));
      g_signal_connect(top, "activate", G_CALLBACK(on_menu_open), tag(number++));
      for (const MenuItemSpec& it : m.items) {
        GtkWidget* w = it.command ? gtk_menu_item_new_with_mnemonic(menu_text(it.caption).c_str()) : gtk_separator_menu_item_new();
        if (it.command) {
          g_object_set_data(G_OBJECT(w), kFrame, tag(id));
          g_object_set_data(G_OBJECT(w), kCommand, tag(it.command));
          g_signal_connect(w, "activate", G_CALLBACK(on_item), nullptr);
          gtk_widget_set_sensitive(w, it.enabled);
          f->items[it.command] = w;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(f->menubar), top);
    }
    gtk_widget_show_all(f->menubar);
  }
  void set_item(int id, int command, bool enabled, const std::u32string* caption) override {
    Frame* f = frame(id);
    if (!f) return;
    auto it = f->items.find(command);
    if (it == f->items.end()) return;
    gtk_widget_set_sensitive(it->second, enabled);
    if (caption) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), menu_text(*caption).c_str());
    if (caption) gtk_menu_item_set_use_underline(GTK_MENU_ITEM(it->second), TRUE);
  }
  void grid_size(int id, int* rows, int* cols) override {
    Frame* f = frame(id);
    *rows = f ? f->shown_rows : 25;
    *cols = f ? f->shown_cols : 80;
  }
  void paint(int id, int rows, int cols, const GridCell* cells, int crow, int ccol, int caret) override {
    Frame* f = frame(id);
    if (!f || rows < 0 || cols < 0) return;
    size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    bool whole = rows != f->rows || cols != f->cols;
    int old_crow = f->crow;
    if (whole) {
      f->cells.assign(cells, cells + n);
      f->rows = rows;
      f->cols = cols;
      gtk_widget_queue_draw(f->area);
    } else {
      // Only the rows that changed, and the caret's rows.
      for (int r = 0; r < rows; ++r) {
        GridCell* mine = f->cells.data() + static_cast<size_t>(r) * static_cast<size_t>(cols);
        const GridCell* theirs = cells + static_cast<size_t>(r) * static_cast<size_t>(cols);
        bool same = true;
        for (int c = 0; c < cols && same; ++c) same = mine[c].ch == theirs[c].ch && mine[c].attr == theirs[c].attr;
        if (same && !((r == old_crow || r == crow) && (crow != old_crow || ccol != f->ccol || caret != f->caret))) continue;
        std::copy(theirs, theirs + cols, mine);
        gtk_widget_queue_draw_area(f->area, 0, r * g_cell_h, cols * g_cell_w, g_cell_h);
      }
    }
    f->crow = crow;
    f->ccol = ccol;
    f->caret = caret;
  }
  void present(int id) override {
    if (Frame* f = frame(id)) {
      gtk_window_present(GTK_WINDOW(f->window));
      gtk_widget_grab_focus(f->area);
    }
  }
  bool rect(int id, int* x, int* y, int* w, int* h) override {
    Frame* f = frame(id);
    if (!f) return false;
    gtk_window_get_position(GTK_WINDOW(f->window), x, y);
    gtk_window_get_size(GTK_WINDOW(f->window), w, h);
    return true;
  }
  bool snapshot(int id, const char* file) override {
    Frame* f = frame(id);
    if (!f || !gtk_widget_get_realized(f->area)) return false;
    int w = gtk_widget_get_allocated_width(f->area), h = gtk_widget_get_allocated_height(f->area);
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(f->area, cr);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(s, file) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  }
  void beep() override { gdk_display_beep(gdk_display_get_default()); }
};

}  // namespace

}  // namespace tv::gui::gtk3

extern "C" __attribute__((visibility("default"))) tv::gui::SessionScreen* tarvok_gui_session_v1(
    const tv::gui::SessionEvents* events) {
  static tv::gui::gtk3::GtkSession session;
  if (!events) return nullptr;
  tv::gui::gtk3::g_events = events;
  return &session;
}
