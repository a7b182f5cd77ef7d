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

#include "gui/backend/gtk3/classsel.h"
#include "gui/backend/gtk3/edittools.h"
#include "gui/backend/gtk3/binddlg.h"
#include "gui/backend/gtk3/refactordlg.h"
#include "gui/backend/gtk3/tabdrag.h"
#include "gui/backend/gtk3/text.h"
#include "gui/backend/gtk3/textdrop.h"
#include "gui/backend/gtk3/fixed.h"
#include "gui/backend/gtk3/hotkey.h"
#include "gui/backend/gtk3/tray.h"
#include "gui/backend/dock_caption.h"
#include "gui/backend/session_screen.h"
#include "gui/backend/tools_screen.h"

namespace tv::gui::gtk3 {

namespace {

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
  return utf8(o);
}

struct Frame {
  int id = 0, kind = 0;
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* ruler = nullptr;  // an edit or trace frame's column ruler (hidden unless asked for)
  GtkWidget* toolbar = nullptr;  // an edit or trace frame's tool bar (edittools.h; hidden without buttons)
  GtkWidget* box = nullptr;      // the frame's column of bars and grid
  GtkWidget* tree = nullptr;     // an edit frame's structure pane (edittools.h; hidden without rows)
  GtkWidget* dock = nullptr;  // the session frame's dock area
  GtkWidget* bars = nullptr;  // the session frame's docked bars, under its tool bar
  GtkWidget* page = nullptr;  // a tab's page in the editor frame (window: that frame)
  GtkWidget* dpage = nullptr;  // a trace window's page in the Debugger (window: the Debugger)
  int tid = 0;                 // the APL thread of a Debugger page
  std::string title;           // the window's title (a Debugger page's, for when it floats)
  GtkWidget* status[2] = {nullptr, nullptr};  // the session frame's fields
  GtkWidget* progress = nullptr;  // the session frame's progress bar, between them
  int progress_pct = -1;          // what it shows (-1: nothing)
  GtkWidget* sline = nullptr;  // an edit, trace or tip frame's status line, drawn in parts
  bool tip = false;
  std::string state, position;     // its parts 0 and 2
  std::vector<std::string> alternates;  // part 1's texts, the longest first
  std::map<int, GtkWidget*> items;  // command → menu item
  std::vector<GridCell> cells;
  int rows = 0, cols = 0, crow = 0, ccol = 0, caret = 0;
  int shown_rows = 0, shown_cols = 0;  // what the allocation holds
  int lead = 0;                        // the cells left of the mark columns (the line numbers')
  int mark_cols = 0;                   // the mark columns shown (MARK_COL_* bits)
  std::vector<std::string> failures;   // each row's compile-failure tip (empty: none)
  std::vector<uint8_t> marks;          // each row's marks
  std::vector<uint8_t> outline;        // each row's outline bytes (OUTLINE_*)
  int press_row = -1, press_mark = 0;  // a press on a mark, until its release
  int ruler_col = -2;                  // the text column of a drag on the ruler (-2: none)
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

// The colour scheme's elements (set_scheme; empty: none).
std::vector<uint32_t> g_scheme_fg, g_scheme_bg;

// The colours: 0 the default, 129 + n the ANSI colour n, others a grey;
// with ATTR_SCHEME in the attribute, the scheme's element n.
void rgb(uint32_t n, bool fg, double* r, double* g, double* b, uint32_t attr = 0) {
  static const uint32_t ansi[16] = {0x000000, 0xB00000, 0x008000, 0x806000, 0x0000C0, 0x900090, 0x008080, 0xC0C0C0,
                                    0x606060, 0xE00000, 0x00B000, 0xB0A000, 0x3050FF, 0xD000D0, 0x00A0A0, 0xFFFFFF};
  uint32_t c = fg ? 0x000000 : 0xFFFFFF;
  const std::vector<uint32_t>& scheme = fg ? g_scheme_fg : g_scheme_bg;
  if ((attr & ATTR_SCHEME) && n < scheme.size()) c = scheme[n];
  else if (n >= 129 && n < 145) c = ansi[n - 129];
  else if (n >= 1 && n < 129) c = n * 0x010101u;
  *r = ((c >> 16) & 0xFF) / 255.0;
  *g = ((c >> 8) & 0xFF) / 255.0;
  *b = (c & 0xFF) / 255.0;
}

// ---- the mark columns: 10 pixels each, trace, stop and monitor from the
// left, as many as the column setting shows.

constexpr int kMarkPx = 10;
struct MarkCol {
  int column;  // MARK_COL_*
  int mark;    // the line's bit
};
constexpr MarkCol kMarkCols[] = {{MARK_COL_TRACE, 2}, {MARK_COL_STOP, 1}, {MARK_COL_MONITOR, 4}};

int mark_count(int columns) {
  int n = 0;
  for (const MarkCol& m : kMarkCols) n += (columns & m.column) ? 1 : 0;
  return n;
}

// The mark whose box holds x (0: none).
int mark_at(int columns, double x) {
  int k = 0;
  for (const MarkCol& m : kMarkCols) {
    if (!(columns & m.column)) continue;
    if (x >= k * kMarkPx && x < (k + 1) * kMarkPx) return m.mark;
    ++k;
  }
  return 0;
}

// A set mark in its box: a red disc for a stop, a blue diamond for a
// trace, a green square for a monitor.
void draw_mark(cairo_t* cr, int mark, double x, double y) {
  double cx = x + kMarkPx / 2.0, cy = y + g_cell_h / 2.0;
  if (mark == 1) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_arc(cr, cx, cy, 3.5, 0, 2 * G_PI);
  } else if (mark == 2) {
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.9);
    cairo_move_to(cr, cx, cy - 4);
    cairo_line_to(cr, cx + 4, cy);
    cairo_line_to(cr, cx, cy + 4);
    cairo_line_to(cr, cx - 4, cy);
    cairo_close_path(cr);
  } else {
    cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
    cairo_rectangle(cr, cx - 3, cy - 3, 6, 6);
  }
  cairo_fill(cr);
}

// The outline column: 14 pixels right of the mark columns; a block's box
// (10 × 10 at 2 to 12, a minus, a plus when collapsed) on its first row, a
// guide at 7 down to its last row while it is open.
constexpr int kOutlinePx = 14;

int margin_px(int columns) { return mark_count(columns) * kMarkPx + ((columns & MARK_COL_OUTLINE) ? kOutlinePx : 0); }

// The cells of the mark columns: their pixels rounded up to whole cells,
// and the compile-failure column's cell.
int mark_cells_of(int columns) {
  int cw = std::max(g_cell_w, 1);
  return (margin_px(columns) + cw - 1) / cw + ((columns & MARK_COL_FAILED) ? 1 : 0);
}
// Where a frame's mark columns begin, right of its line numbers.
int lead_px(const Frame* f) { return f->lead * g_cell_w; }

// Whether x lies on the outline column's box.
bool on_outline_box(int columns, double x) {
  int x0 = mark_count(columns) * kMarkPx;
  return (columns & MARK_COL_OUTLINE) && x >= x0 && x < x0 + kOutlinePx;
}

void draw_outline(cairo_t* cr, const Frame* f, int r0, int r1) {
  if (!(f->mark_cols & MARK_COL_OUTLINE)) return;
  double x0 = mark_count(f->mark_cols) * kMarkPx;
  cairo_set_line_width(cr, 1);
  for (int r = r0; r < r1 && r < static_cast<int>(f->outline.size()); ++r) {
    uint8_t o = f->outline[static_cast<size_t>(r)];
    if (!o) continue;
    double top = r * g_cell_h, box = top + (g_cell_h - 13) / 2;
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    if (o & (OUTLINE_PASS | OUTLINE_END)) {
      cairo_move_to(cr, x0 + 7.5, top);
      cairo_line_to(cr, x0 + 7.5, (o & OUTLINE_PASS) ? top + g_cell_h : top + g_cell_h / 2);
      cairo_move_to(cr, x0 + 7.5, top + g_cell_h / 2);
      if (o & OUTLINE_END) cairo_line_to(cr, x0 + 12, top + g_cell_h / 2);
      cairo_stroke(cr);
    }
    if (o & OUTLINE_BELOW) {
      cairo_move_to(cr, x0 + 7.5, box + 12);
      cairo_line_to(cr, x0 + 7.5, top + g_cell_h);
      cairo_stroke(cr);
    }
    if (o & OUTLINE_BOX) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, x0 + 2, box + 2, 10, 10);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
      cairo_rectangle(cr, x0 + 2.5, box + 2.5, 10, 10);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, x0 + 5, box + 7, 5, 1);
      if (o & OUTLINE_COLLAPSED) cairo_rectangle(cr, x0 + 7, box + 5, 1, 5);
      cairo_fill(cr);
    }
  }
}

// The mark of a compiled line: a small green right-pointing triangle at the
// right end of the row, one pixel inside, centred on the row.
void draw_compiled(cairo_t* cr, const Frame* f, int r0, int r1) {
  int right = gtk_widget_get_allocated_width(f->area) - 1;
  cairo_set_source_rgb(cr, 0, 160 / 255.0, 0);
  for (int r = r0; r < r1 && r < static_cast<int>(f->marks.size()); ++r) {
    uint8_t m = f->marks[static_cast<size_t>(r)];
    if ((m & MARK_ROW_NONE) || !(m & MARK_ROW_COMPILED)) continue;
    double mid = r * g_cell_h + g_cell_h / 2.0;
    cairo_move_to(cr, right - 6, mid - 4);
    cairo_line_to(cr, right, mid);
    cairo_line_to(cr, right - 6, mid + 4);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

// A line the compiler refuses: a one-pixel red line down the middle of
// its row's cell in the compile-failure column.
void draw_failures(cairo_t* cr, const Frame* f, int r0, int r1) {
  if (!(f->mark_cols & MARK_COL_FAILED)) return;
  double x = lead_px(f) + (mark_cells_of(f->mark_cols) - 1) * g_cell_w + g_cell_w / 2;
  cairo_set_source_rgb(cr, 1, 0, 0);
  for (int r = r0; r < r1 && r < static_cast<int>(f->failures.size()); ++r)
    if (!f->failures[static_cast<size_t>(r)].empty()) cairo_rectangle(cr, x, r * g_cell_h, 1, g_cell_h);
  cairo_fill(cr);
}

void draw_marks(cairo_t* cr, const Frame* f, int r0, int r1) {
  draw_compiled(cr, f, r0, r1);
  draw_failures(cr, f, r0, r1);
  cairo_save(cr);
  cairo_translate(cr, lead_px(f), 0);
  draw_outline(cr, f, r0, r1);
  int n = mark_count(f->mark_cols);
  if (n || (f->mark_cols & MARK_COL_OUTLINE)) {
    // A faint rule where the margin ends.
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_rectangle(cr, margin_px(f->mark_cols), r0 * g_cell_h, 1, (r1 - r0) * g_cell_h);
    cairo_fill(cr);
  }
  for (int r = r0; n && r < r1 && r < static_cast<int>(f->marks.size()); ++r) {
    uint8_t m = f->marks[static_cast<size_t>(r)];
    if (m & MARK_ROW_NONE) continue;
    int k = 0;
    for (const MarkCol& c : kMarkCols) {
      if (!(f->mark_cols & c.column)) continue;
      if (m & c.mark) draw_mark(cr, c.mark, k * kMarkPx, r * g_cell_h);
      ++k;
    }
  }
  cairo_restore(cr);
}

// The tip of a row's compile-failure mark while the pointer rests on it.
gboolean on_query_tooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || keyboard || !g_cell_h || !(f->mark_cols & MARK_COL_FAILED)) return FALSE;
  int left = lead_px(f) + (mark_cells_of(f->mark_cols) - 1) * g_cell_w;
  size_t row = static_cast<size_t>(std::max(y, 0) / g_cell_h);
  if (x < left || x >= left + g_cell_w || row >= f->failures.size() || f->failures[row].empty()) return FALSE;
  gtk_tooltip_set_text(tip, f->failures[row].c_str());
  return TRUE;
}

// The ruler: white, with a tick in the shadow colour from the bottom up to
// a quarter of the line's height at the last pixel of every column.
gboolean on_ruler_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  measure(w);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  int width = gtk_widget_get_allocated_width(w), h = g_cell_h;
  cairo_set_source_rgb(cr, 0.63, 0.63, 0.63);
  for (int x = g_cell_w - 1; x < width; x += g_cell_w) cairo_rectangle(cr, x, 3 * h / 4 - 2, 1, h / 4);
  cairo_fill(cr);
  return TRUE;
}

// The status line of an edit or trace frame: parts ending 150 pixels from
// the left, 150 before the right edge and at the end (a tip: 150 and the
// end), each text on one line cut with an ellipsis; part 1 shows the first
// of its texts that fits.
int status_parts(const Frame* f, int width, int* edges) {
  edges[0] = std::min(150, width);
  if (f->tip) {
    edges[1] = width;
    return 2;
  }
  edges[1] = std::max(edges[0], width - 150);
  edges[2] = width;
  return 3;
}

gboolean on_sline_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f) return FALSE;
  int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
  cairo_paint(cr);
  int edges[3];
  int n = status_parts(f, width, edges);
  PangoLayout* l = gtk_widget_create_pango_layout(w, nullptr);
  for (int i = 0, x0 = 0; i < n; x0 = edges[i], ++i) {
    int room = edges[i] - x0 - 8;
    if (i < n - 1) {
      // A sunken edge between two parts.
      cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
      cairo_rectangle(cr, edges[i] - 2, 2, 1, height - 4);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, edges[i] - 1, 2, 1, height - 4);
      cairo_fill(cr);
    }
    if (room <= 0) continue;
    pango_layout_set_width(l, -1);
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_NONE);
    const std::string* text = i == 0 ? &f->state : i == 2 ? &f->position : nullptr;
    if (i == 1) {
      for (const std::string& a : f->alternates) {
        text = &a;
        pango_layout_set_text(l, a.c_str(), static_cast<int>(a.size()));
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(l, &tw, &th);
        if (tw < room) break;
      }
    }
    if (!text || text->empty()) continue;
    pango_layout_set_text(l, text->c_str(), static_cast<int>(text->size()));
    pango_layout_set_width(l, room * PANGO_SCALE);
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x0 + 4, (height - th) / 2);
    pango_cairo_show_layout(cr, l);
  }
  g_object_unref(l);
  return TRUE;
}

int sline_height(GtkWidget* w);

// An edit, trace or tip frame's status line at the foot of its column;
// its height.
int add_status_line(Frame* f) {
  f->sline = gtk_drawing_area_new();
  int h = sline_height(f->sline);
  gtk_widget_set_size_request(f->sline, -1, h);
  g_signal_connect(f->sline, "draw", G_CALLBACK(on_sline_draw), tag(f->id));
  gtk_box_pack_start(GTK_BOX(f->box), f->sline, FALSE, FALSE, 0);
  return h;
}

// The status line's height: a line of the interface font and a margin.
int sline_height(GtkWidget* w) {
  PangoLayout* l = gtk_widget_create_pango_layout(w, "Ag");
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(l, &tw, &th);
  g_object_unref(l);
  return th + 6;
}

// The pointer over a mark's box: an arrow with that mark beside it (made
// once); elsewhere the frame's own.
GdkCursor* mark_cursor(int mark) {
  static GdkCursor* made[8] = {};
  GdkDisplay* d = gdk_display_get_default();
  if (mark <= 0 || mark > 4 || !d) return nullptr;
  if (made[mark]) return made[mark];
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  cairo_t* cr = cairo_create(s);
  cairo_move_to(cr, 1, 1);
  cairo_line_to(cr, 1, 15);
  cairo_line_to(cr, 5, 11);
  cairo_line_to(cr, 8, 17);
  cairo_line_to(cr, 10, 16);
  cairo_line_to(cr, 7, 10);
  cairo_line_to(cr, 12, 10);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  int h = g_cell_h;
  g_cell_h = 10;  // draw_mark centres on a cell's height
  draw_mark(cr, mark, 12, 12);
  g_cell_h = h;
  cairo_destroy(cr);
  made[mark] = gdk_cursor_new_from_surface(d, s, 1, 1);
  cairo_surface_destroy(s);
  return made[mark];
}

gboolean on_area_motion(GtkWidget* w, GdkEventMotion* m, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_cell_h) return FALSE;
  int row = static_cast<int>(m->y) / g_cell_h;
  int mark = mark_at(f->mark_cols, m->x);
  if (row < 0 || row >= static_cast<int>(f->marks.size()) || (f->marks[static_cast<size_t>(row)] & MARK_ROW_NONE)) mark = 0;
  if (GdkWindow* gw = gtk_widget_get_window(w)) {
    GdkCursor* c = mark_cursor(mark);
    if (gdk_window_get_cursor(gw) != c) gdk_window_set_cursor(gw, c);
  }
  return FALSE;
}

// The mark columns' menu (the right button on them): which columns show,
// and monitoring set or cleared on every line; each a command of the
// frame.
gboolean popup_destroy(gpointer menu) noexcept {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}
void on_popup_deactivate(GtkMenuShell* menu, gpointer) noexcept { g_idle_add(popup_destroy, menu); }
void on_item(GtkMenuItem* item, gpointer) noexcept;
// A menu item's command, and a menu's number, ride on the widget.
const char kCommand[] = "tvk-command";
const char kFrame[] = "tvk-frame";

void mark_menu(Frame* f, GdkEvent* e) {
  struct Entry {
    const char* label;
    int command, column;
  };
  static const Entry entries[] = {{"_Trace", 16635, MARK_COL_TRACE},
                                  {"_Stop", 16636, MARK_COL_STOP},
                                  {"_Monitor", 16637, MARK_COL_MONITOR},
                                  {nullptr, 0, 0},
                                  {"Set Monitor on _All Lines", 16644, 0},
                                  {"_Clear Monitor on All Lines", 16645, 0}};
  GtkWidget* menu = gtk_menu_new();
  for (const Entry& en : entries) {
    GtkWidget* w;
    if (!en.label) {
      w = gtk_separator_menu_item_new();
    } else {
      w = en.column ? gtk_check_menu_item_new_with_mnemonic(en.label) : gtk_menu_item_new_with_mnemonic(en.label);
      if (en.column) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), (f->mark_cols & en.column) != 0);
      g_object_set_data(G_OBJECT(w), kFrame, tag(f->id));
      g_object_set_data(G_OBJECT(w), kCommand, tag(en.command));
      g_signal_connect(w, "activate", G_CALLBACK(on_item), nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), f->area, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), e);
}

// A drag on the ruler: the text column under the pointer, reported when it
// changes and where the button is let go (the column within the text,
// right of the margin's cells; nothing left of it).
int ruler_column(const Frame* f, double x) {
  if (!g_cell_w) return -1;
  int margin = f->lead + mark_cells_of(f->mark_cols);
  return x < 0 ? -1 : static_cast<int>(x) / g_cell_w - margin;
}

gboolean on_ruler_button(GtkWidget*, GdkEventButton* b, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || b->button != 1) return FALSE;
  int col = ruler_column(f, b->x);
  if (b->type == GDK_BUTTON_PRESS) {
    f->ruler_col = col;
  } else if (b->type == GDK_BUTTON_RELEASE && f->ruler_col != -2) {
    f->ruler_col = -2;
    if (col >= 0 && g_events->ruler) g_events->ruler(f->id, col, true);
  }
  return TRUE;
}

gboolean on_ruler_motion(GtkWidget*, GdkEventMotion* m, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || f->ruler_col == -2) return FALSE;
  int col = ruler_column(f, m->x);
  if (col >= 0 && col != f->ruler_col && g_events->ruler) g_events->ruler(f->id, col, false);
  f->ruler_col = col;
  return TRUE;
}

// ---- the long-line window: the whole of a row's line in a pop-up while
// the middle button that went down on the row is held.

struct LongLine {
  int frame = 0, row = -1;  // the press waiting for its line (frame 0: none)
  GtkWidget* window = nullptr;
  std::u32string text;
  int margin = 0, cols = 1, indent = 0;  // cells a row, and of the later rows' indent
};
LongLine g_long;

void long_line_close() {
  if (g_long.window) gtk_widget_destroy(g_long.window);
  g_long = LongLine{};
}

// A tip's colours: black on pale yellow.
gboolean on_long_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  cairo_set_source_rgb(cr, 1, 1, 0xE1 / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* l = gtk_widget_create_pango_layout(w, nullptr);
  pango_layout_set_font_description(l, g_font);
  size_t at = 0;
  for (int row = 0; at < g_long.text.size(); ++row) {
    int x0 = row ? g_long.indent : 0;
    for (int c = x0; c < g_long.cols && at < g_long.text.size(); ++c, ++at) {
      char32_t ch = g_long.text[at];
      if (ch == U' ') continue;
      char b[8];
      int n = g_unichar_to_utf8(static_cast<gunichar>(ch > 0x10FFFF ? 0xFFFD : ch), b);
      pango_layout_set_text(l, b, n);
      cairo_move_to(cr, 1 + c * g_cell_w, 1 + row * g_cell_h);
      pango_cairo_show_layout(cr, l);
    }
  }
  g_object_unref(l);
  int height = gtk_widget_get_allocated_height(w);
  if (g_long.indent && height > g_cell_h + 2) {
    cairo_rectangle(cr, 1 + g_long.indent * g_cell_w - 4, 1 + g_cell_h, 2, height - g_cell_h - 1);
    cairo_fill(cr);
  }
  return TRUE;
}

void long_line_show(Frame* f, int row, const std::u32string& whole, int margin) {
  GdkWindow* gw = gtk_widget_get_window(f->area);
  GdkDisplay* d = gdk_display_get_default();
  if (!gw || !d || !g_cell_w || !g_cell_h) return;
  int ox = 0, oy = 0, px = 0, py = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
  GdkMonitor* mon = gdk_display_get_monitor_at_point(d, px, py);
  GdkRectangle wa{0, 0, 0, 0};
  if (mon) gdk_monitor_get_workarea(mon, &wa);
  if (wa.width < g_cell_w * 4 || wa.height < g_cell_h) return;
  // No more characters than the screen holds cells.
  size_t most = static_cast<size_t>(wa.width / g_cell_w + 1) * static_cast<size_t>(wa.height / g_cell_h + 1);
  std::u32string text = whole.substr(0, most);
  int n = static_cast<int>(text.size()) + 2;
  int right = wa.x + wa.width;
  int left = std::max(wa.x, std::min(ox, right - n * g_cell_w));
  if (n * g_cell_w > wa.width) left = wa.x + 12;
  int cols = std::max(1, (right - left - 2) / g_cell_w);
  // Later rows step in past the margin (not when that leaves no room); the
  // rows are counted with that indent.
  int indent = cols > margin + 1 + 8 ? margin + 1 : 0;
  int rows = 1;
  if (n > cols) rows += (n - cols + (cols - indent) - 1) / (cols - indent);
  long_line_close();
  g_long.frame = f->id;
  g_long.row = row;
  g_long.text = text;
  g_long.margin = margin;
  g_long.cols = cols;
  g_long.indent = rows > 1 ? indent : 0;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(win), "Tarvok Line");
  gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  if (GtkWidget* top = gtk_widget_get_toplevel(f->area); GTK_IS_WINDOW(top))
    gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(top));
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(on_long_draw), nullptr);
  gtk_container_add(GTK_CONTAINER(win), area);
  int w = (rows == 1 ? n : cols) * g_cell_w + 2, h = rows * g_cell_h + 2;
  gtk_widget_set_size_request(area, w, h);
  gtk_window_move(GTK_WINDOW(win), left - 3, oy + row * g_cell_h - 1);
  gtk_widget_show_all(win);
  g_long.window = win;
}

// Whether the cell at row, col was painted as part of a URL.
bool link_at(const Frame* f, int row, int col) {
  if (row < 0 || col < 0 || col >= f->cols) return false;
  size_t k = static_cast<size_t>(row) * static_cast<size_t>(f->cols) + static_cast<size_t>(col);
  return k < f->cells.size() && (f->cells[k].attr & ATTR_LINK);
}

// A mark toggles when the first button goes down and up on its box.
gboolean on_press(GtkWidget* w, GdkEventButton* b, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_cell_h || b->type != GDK_BUTTON_PRESS) return FALSE;
  if (b->button == 2) {
    // The middle button asks for the row's whole line.
    long_line_close();
    g_long.frame = f->id;
    g_long.row = static_cast<int>(b->y) / g_cell_h;
    if (g_events->line_press) g_events->line_press(f->id, g_long.row);
    return TRUE;
  }
  double mx = b->x - lead_px(f);  // within the mark columns
  if (b->button == 3 && (f->mark_cols & ~MARK_COL_FAILED) && mx >= 0 && mx < margin_px(f->mark_cols)) {
    gtk_widget_grab_focus(w);
    mark_menu(f, reinterpret_cast<GdkEvent*>(b));
    return TRUE;
  }
  if (b->button != 1) return FALSE;
  int row = static_cast<int>(b->y) / g_cell_h;
  if (on_outline_box(f->mark_cols, mx) && row >= 0 && row < static_cast<int>(f->outline.size()) &&
      (f->outline[static_cast<size_t>(row)] & OUTLINE_BOX)) {
    gtk_widget_grab_focus(w);
    f->press_row = row;
    f->press_mark = MARK_OUTLINE;
    return TRUE;
  }
  int mark = mx < 0 ? 0 : mark_at(f->mark_cols, mx);
  if (!mark || row < 0 || row >= static_cast<int>(f->marks.size()) || (f->marks[static_cast<size_t>(row)] & MARK_ROW_NONE)) {
    // Elsewhere in an edit or trace frame's grid the caret goes to the
    // cell (the interpreter leaves the margin's cells alone).
    if (f->kind == FRAME_SESSION && link_at(f, row, static_cast<int>(b->x) / g_cell_w) && g_events->link_click &&
        !(b->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
      g_events->link_click(f->id, row, static_cast<int>(b->x) / g_cell_w);
      return TRUE;
    }
    if (f->kind == FRAME_SESSION || row < 0 || b->x < 0) return FALSE;
    gtk_widget_grab_focus(w);
    if (g_events->cell_click) g_events->cell_click(f->id, row, static_cast<int>(b->x) / g_cell_w);
    return TRUE;
  }
  gtk_widget_grab_focus(w);
  f->press_row = row;
  f->press_mark = mark;
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* b, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (b->button == 2 && g_long.frame) {
    long_line_close();
    return TRUE;
  }
  if (!f || !g_cell_h || b->button != 1 || f->press_row < 0) return FALSE;
  int row = static_cast<int>(b->y) / g_cell_h;
  double mx = b->x - lead_px(f);
  int mark = mx < 0 ? 0 : on_outline_box(f->mark_cols, mx) ? MARK_OUTLINE : mark_at(f->mark_cols, mx);
  bool same = row == f->press_row && mark == f->press_mark;
  f->press_row = -1;
  if (same && g_events->mark_click) g_events->mark_click(f->id, row, mark);
  return TRUE;
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f) return FALSE;
  measure(w);
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  // The ground: white, or a scheme's background as the last cell shows it.
  double gr = 1, gg = 1, gb = 1;
  uint32_t last_attr = f->cells.empty() ? 0 : f->cells.back().attr;
  if (last_attr & ATTR_SCHEME) rgb((last_attr >> 16) & 0xFF, false, &gr, &gg, &gb, last_attr);
  cairo_set_source_rgb(cr, gr, gg, gb);
  cairo_paint(cr);
  int r0 = std::max(0, static_cast<int>(y0) / g_cell_h);
  int r1 = std::min(f->rows, static_cast<int>(y1) / g_cell_h + 1);
  PangoLayout* l = gtk_widget_create_pango_layout(w, nullptr);
  for (int r = r0; r < r1; ++r) {
    const GridCell* row = f->cells.data() + static_cast<size_t>(r) * static_cast<size_t>(f->cols);
    int c = 0;
    while (c < f->cols) {
      // A run of one attribute.
      constexpr uint32_t kLooks = ATTR_SCHEME | 0x00FFFFFF;
      uint32_t a = row[c].attr & kLooks;
      int e = c + 1;
      while (e < f->cols && (row[e].attr & kLooks) == a) ++e;
      uint32_t mode = a & 0xFF, fgn = (a >> 8) & 0xFF, bgn = (a >> 16) & 0xFF;
      double fr, fg, fb, br, bg, bb;
      rgb(fgn, true, &fr, &fg, &fb, a);
      rgb(bgn, false, &br, &bg, &bb, a);
      if (mode & 4) std::swap(fr, br), std::swap(fg, bg), std::swap(fb, bb);
      double x = c * g_cell_w, y = r * g_cell_h;
      if (bgn || (mode & 4) || (a & ATTR_SCHEME)) {
        cairo_set_source_rgb(cr, br, bg, bb);
        cairo_rectangle(cr, x, y, (e - c) * g_cell_w, g_cell_h);
        cairo_fill(cr);
      }
      cairo_set_source_rgb(cr, fr, fg, fb);
      pango_layout_set_font_description(l, (mode & 1) ? g_bold : g_font);
      // The run as one text when its glyphs fill exactly their cells;
      // else each character in its own cell, so that a glyph of another
      // width (a fallback font's) cannot move the ones after it.
      int last = e;
      while (last > c && (row[last - 1].ch == U' ' || row[last - 1].ch < 32)) --last;
      std::string text;
      for (int k = c; k < last; ++k) {
        char32_t ch = row[k].ch;
        char b[8];
        int n = g_unichar_to_utf8(static_cast<gunichar>(ch < 32 ? U' ' : ch > 0x10FFFF ? 0xFFFD : ch), b);
        text.append(b, static_cast<size_t>(n));
      }
      if (!text.empty()) {
        pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
        int width = 0, height = 0;
        pango_layout_get_pixel_size(l, &width, &height);
        if (width == (last - c) * g_cell_w) {
          cairo_move_to(cr, x, y);
          pango_cairo_show_layout(cr, l);
        } else {
          for (int k = c; k < last; ++k) {
            char32_t ch = row[k].ch;
            if (ch == U' ' || ch < 32) continue;
            char b[8];
            int n = g_unichar_to_utf8(static_cast<gunichar>(ch > 0x10FFFF ? 0xFFFD : ch), b);
            pango_layout_set_text(l, b, n);
            cairo_move_to(cr, k * g_cell_w, y);
            pango_cairo_show_layout(cr, l);
          }
        }
      }
      if (mode & 2) {
        cairo_rectangle(cr, x, y + g_cell_h - 2, (e - c) * g_cell_w, 1);
        cairo_fill(cr);
      }
      c = e;
    }
  }
  g_object_unref(l);
  draw_marks(cr, f, r0, r1);
  if (f->caret && f->crow >= 0 && f->crow < f->rows && f->ccol >= 0 && gtk_widget_has_focus(w)) {
    // In the text's colour (a scheme's foreground of the caret's cell).
    double cr_r = 0, cr_g = 0, cr_b = 0;
    if (f->ccol < f->cols) {
      uint32_t a = f->cells[static_cast<size_t>(f->crow) * static_cast<size_t>(f->cols) + static_cast<size_t>(f->ccol)].attr;
      if (a & ATTR_SCHEME) rgb((a >> 8) & 0xFF, true, &cr_r, &cr_g, &cr_b, a);
    }
    cairo_set_source_rgb(cr, cr_r, cr_g, cr_b);
    if (f->caret == 2) {
      cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, f->ccol * g_cell_w, f->crow * g_cell_h, g_cell_w, g_cell_h);
    } else {
      cairo_rectangle(cr, f->ccol * g_cell_w, f->crow * g_cell_h, 2, g_cell_h);
    }
    cairo_fill(cr);
  }
  text_drop_paint(w, cr);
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


int g_session_frame = 0;

// ---- the status bar's progress bar: nothing while none is under way, else
// a sunken box filled from the left.

constexpr int kProgressWidth = 160;

void progress_paint(cairo_t* cr, int pct, int w, int h) {
  cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
  cairo_rectangle(cr, 0, 2, w, h - 4);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 2.5, w - 1, h - 5);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.35, 0.8);
  cairo_rectangle(cr, 2, 4, (w - 4) * std::clamp(pct, 0, 100) / 100.0, h - 8);
  cairo_fill(cr);
}

gboolean on_progress_draw(GtkWidget* w, cairo_t* cr, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || f->progress_pct < 0) return FALSE;
  progress_paint(cr, f->progress_pct, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  return TRUE;
}

// The bar drawn at once, the toolkit's loop not run: a save or load goes on
// meanwhile, and nothing else may be served.
void progress_draw_now(Frame* f) {
  GtkWidget* w = f->progress;
  GdkWindow* gw = w ? gtk_widget_get_window(w) : nullptr;
  if (!gw || !gtk_widget_is_drawable(w)) return;
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  if (a.width <= 4 || a.height <= 8) return;
  cairo_rectangle_int_t r{0, 0, a.width, a.height};
  if (!gtk_widget_get_has_window(w)) r.x = a.x, r.y = a.y;
  cairo_region_t* region = cairo_region_create_rectangle(&r);
  GdkDrawingContext* dc = gdk_window_begin_draw_frame(gw, region);
  if (cairo_t* cr = dc ? gdk_drawing_context_get_cairo_context(dc) : nullptr) {
    cairo_translate(cr, r.x, r.y);
    progress_paint(cr, f->progress_pct, a.width, a.height);
  }
  if (dc) gdk_window_end_draw_frame(gw, dc);
  cairo_region_destroy(region);
  gdk_display_flush(gdk_window_get_display(gw));
}

bool has_children(GtkWidget* box) {
  GList* c = gtk_container_get_children(GTK_CONTAINER(box));
  bool any = c != nullptr;
  g_list_free(c);
  return any;
}

// A rectangle off every monitor comes onto the nearest one's work area.
void onto_work_area(int* x, int* y, int* w, int* h) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  int n = gdk_display_get_n_monitors(d);
  GdkRectangle best{0, 0, 0, 0};
  long best_dist = -1;
  for (int i = 0; i < n; ++i) {
    GdkRectangle wa;
    gdk_monitor_get_workarea(gdk_display_get_monitor(d, i), &wa);
    long dx = *x < wa.x ? wa.x - *x : *x >= wa.x + wa.width ? *x - (wa.x + wa.width - 1) : 0;
    long dy = *y < wa.y ? wa.y - *y : *y >= wa.y + wa.height ? *y - (wa.y + wa.height - 1) : 0;
    long dist = dx * dx + dy * dy;
    if (best_dist < 0 || dist < best_dist) best = wa, best_dist = dist;
  }
  if (best_dist < 0 || best.width <= 0 || best.height <= 0) return;
  *w = std::clamp(*w, 1, best.width);
  *h = std::clamp(*h, 1, best.height);
  *x = std::clamp(*x, best.x, best.x + best.width - *w);
  *y = std::clamp(*y, best.y, best.y + best.height - *h);
}

// ---- tool windows: a caption row and a read-only text view, docked in
// the session frame or floating in a window of their own.

// ---- cancel windows: a progress bar, a message line and a Cancel button

struct CancelWin {
  int id = 0;
  GtkWidget* window = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* message = nullptr;
  int pos = 0, top = 100;
  guint timer = 0;
};
std::map<int, CancelWin*> g_cancels;
int g_next_cancel = 0;

CancelWin* cancel_of(int id) {
  auto it = g_cancels.find(id);
  return it == g_cancels.end() ? nullptr : it->second;
}

void cancel_show_bar(CancelWin* c) {
  if (c->bar) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->bar), c->top > 0 ? double(c->pos) / c->top : 0);
}

void cancel_advance(CancelWin* c) {
  c->pos = c->pos < c->top ? c->pos + 1 : 0;
  cancel_show_bar(c);
}

gboolean on_cancel_timer(gpointer data) noexcept {
  if (CancelWin* c = cancel_of(untag(data))) cancel_advance(c);
  return G_SOURCE_CONTINUE;
}

void on_cancel_clicked(GtkButton*, gpointer data) noexcept {
  if (cancel_of(untag(data)) && g_events && g_events->cancel) g_events->cancel(untag(data));
}

// Closing it by the window's button is its Cancel too; it stays until the
// operation closes it.
gboolean on_cancel_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  on_cancel_clicked(nullptr, data);
  return TRUE;
}

struct ToolWin {
  int id = 0;
  std::u32string title;
  GtkWidget* body = nullptr;   // held: moves between the dock and the window
  GtkWidget* view = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* close = nullptr;  // shown only while floating
  GtkWidget* toggle = nullptr; // Dock / Float
  GtkWidget* on_top = nullptr; // shown only while floating
  GtkWidget* window = nullptr; // while floating
  GtkWidget* scroll = nullptr; // the view's scroller (hidden while the pane is collapsed)
  GtkWidget* band = nullptr;   // the caption
  GtkWidget* minimise = nullptr, *maximise = nullptr;  // shown only while docked
  bool docked = false, shown = false, above = false;
  bool collapsed = false, enlarged = false;  // the docked pane's state
  // The docked caption's buttons (dock_caption.h): a session tool window
  // docked has no Close (it shows while floating).
  int caption_flags = DOCK_CAPTION_MINIMISE | DOCK_CAPTION_MAXIMISE;
  int paned_was = -1;                        // the dock's divider before it was enlarged
  int x = 100, y = 100, w = 700, h = 400;
  // A list shown in place of the text view (held while it is out).
  GtkWidget* list = nullptr;
  std::vector<std::u32string> list_titles;
  std::vector<std::vector<std::u32string>> list_rows;
};
std::map<int, ToolWin*> g_tools;

ToolWin* tool_of(int id) {
  auto it = g_tools.find(id);
  return it == g_tools.end() ? nullptr : it->second;
}

void place_tool(ToolWin* t, bool docked);

void tool_report(ToolWin* t, bool closed) {
  if (g_events && g_events->tool_changed) g_events->tool_changed(t->id, t->docked, closed);
}

void on_tool_toggle(GtkButton*, gpointer data) noexcept {
  if (ToolWin* t = tool_of(untag(data))) {
    place_tool(t, !t->docked);
    tool_report(t, false);
  }
}

void on_tool_on_top(GtkToggleButton* b, gpointer data) noexcept {
  ToolWin* t = tool_of(untag(data));
  if (!t) return;
  bool on = gtk_toggle_button_get_active(b);
  if (on == t->above) return;  // set by the interpreter
  t->above = on;
  if (t->window) gtk_window_set_keep_above(GTK_WINDOW(t->window), on);
  if (g_events && g_events->tool_on_top) g_events->tool_on_top(t->id, on);
}

void hide_tool(ToolWin* t) {
  if (t->window) {
    gtk_window_get_position(GTK_WINDOW(t->window), &t->x, &t->y);
    gtk_window_get_size(GTK_WINDOW(t->window), &t->w, &t->h);
    gtk_container_remove(GTK_CONTAINER(t->window), t->body);
    gtk_widget_destroy(t->window);
    t->window = nullptr;
  }
  if (GtkWidget* p = gtk_widget_get_parent(t->body)) {
    gtk_container_remove(GTK_CONTAINER(p), t->body);
    if (!has_children(p)) gtk_widget_hide(p);
  }
  t->shown = false;
}

void on_tool_close(GtkButton*, gpointer data) noexcept {
  if (ToolWin* t = tool_of(untag(data))) {
    hide_tool(t);
    tool_report(t, true);
  }
}

gboolean on_tool_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  on_tool_close(nullptr, data);
  return TRUE;
}

// The docked pane's buttons and their tips: Minimize or Restore, Maximize
// or Restore, each followed by the title.
void caption_buttons(ToolWin* t) {
  std::string title = utf8(t->title);
  gtk_button_set_image(GTK_BUTTON(t->minimise),
                       gtk_image_new_from_icon_name(t->collapsed ? "window-restore-symbolic" : "window-minimize-symbolic",
                                                    GTK_ICON_SIZE_MENU));
  gtk_button_set_image(GTK_BUTTON(t->maximise),
                       gtk_image_new_from_icon_name(t->enlarged ? "window-restore-symbolic" : "window-maximize-symbolic",
                                                    GTK_ICON_SIZE_MENU));
  gtk_widget_set_tooltip_text(t->minimise, ((t->collapsed ? "Restore " : "Minimize ") + title).substr(0, 79).c_str());
  gtk_widget_set_tooltip_text(t->maximise, ((t->enlarged ? "Restore " : "Maximize ") + title).substr(0, 79).c_str());
  // Docked, the buttons of the flags (packed from the right end in their
  // order, make_tool); floating, Close alone.
  std::vector<int> shown = t->docked ? dock_caption_buttons(t->caption_flags) : std::vector<int>{DOCK_BUTTON_CLOSE};
  for (auto [type, b] : {std::pair{DOCK_BUTTON_CLOSE, t->close}, std::pair{DOCK_BUTTON_MAXIMISE, t->maximise},
                         std::pair{DOCK_BUTTON_MINIMISE, t->minimise}})
    gtk_widget_set_visible(b, std::find(shown.begin(), shown.end(), type) != shown.end());
}

// The caption's title as it fits the label's width, its end cut to "..."
// (none when not one character fits), set once the caption is laid out.
gboolean on_caption_fit(gpointer data) noexcept {
  ToolWin* t = tool_of(untag(data));
  if (!t) return G_SOURCE_REMOVE;
  PangoLayout* l = gtk_widget_create_pango_layout(t->label, nullptr);
  auto width = [l](const std::u32string& text) {
    pango_layout_set_text(l, utf8(text).c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    return w;
  };
  std::string fit = utf8(dock_fit_title(t->title, gtk_widget_get_allocated_width(t->label), width));
  g_object_unref(l);
  if (fit != gtk_label_get_text(GTK_LABEL(t->label))) gtk_label_set_text(GTK_LABEL(t->label), fit.c_str());
  return G_SOURCE_REMOVE;
}

void on_caption_label_size(GtkWidget*, GdkRectangle*, gpointer data) noexcept {
  g_idle_add(on_caption_fit, data);
}

// The session frame's divider between its grid and the dock.
GtkPaned* dock_paned() {
  Frame* f = frame(g_session_frame);
  GtkWidget* p = f && f->dock ? gtk_widget_get_parent(f->dock) : nullptr;
  return p && GTK_IS_PANED(p) ? GTK_PANED(p) : nullptr;
}

// A docked pane collapsed to its caption, enlarged to take the frame but
// three rows of the grid, or restored (each undoes the other).
void pane_state(ToolWin* t, bool collapsed, bool enlarged) {
  if (!t->docked) return;
  GtkPaned* p = dock_paned();
  if (enlarged != t->enlarged && p) {
    if (enlarged) {
      t->paned_was = gtk_paned_get_position(p);
      gtk_paned_set_position(p, 3 * std::max(g_cell_h, 1));
    } else if (t->paned_was >= 0) {
      gtk_paned_set_position(p, t->paned_was);
    }
  }
  t->enlarged = enlarged;
  t->collapsed = collapsed && !enlarged;
  gtk_widget_set_visible(t->scroll, !t->collapsed);
  if (t->collapsed && p) {
    // The divider down to the dock's captions.
    int whole = gtk_widget_get_allocated_height(GTK_WIDGET(p));
    int natural = 0;
    Frame* f = frame(g_session_frame);
    gtk_widget_get_preferred_height(f->dock, nullptr, &natural);
    if (whole > natural) gtk_paned_set_position(p, whole - natural);
  }
  caption_buttons(t);
}

void on_tool_minimise(GtkButton*, gpointer data) noexcept {
  if (ToolWin* t = tool_of(untag(data))) pane_state(t, !t->collapsed, false);
}
void on_tool_maximise(GtkButton*, gpointer data) noexcept {
  if (ToolWin* t = tool_of(untag(data))) pane_state(t, false, !t->enlarged);
}

// The docker menu (the right button on a tool window's caption): the
// pane's Restore, Minimize and Maximize while docked, then UnDock or Dock.
void on_docker_item(GtkMenuItem* item, gpointer data) noexcept {
  ToolWin* t = tool_of(untag(data));
  if (!t) return;
  switch (untag(g_object_get_data(G_OBJECT(item), kCommand))) {
    case 1: pane_state(t, false, false); break;
    case 2: pane_state(t, true, false); break;
    case 3: pane_state(t, false, true); break;
    case 4:
      place_tool(t, !t->docked);
      tool_report(t, false);
      break;
    default: break;
  }
}

// At the pointer for a click, else under the caption's left end.
void docker_menu(ToolWin* t, GdkEvent* e, bool at_pointer) {
  struct Entry {
    const char* label;
    int command;
    bool enabled;
  };
  const Entry entries[] = {{"_Restore", 1, t->docked && (t->collapsed || t->enlarged)},
                           {"Mi_nimize", 2, t->docked && !t->collapsed},
                           {"Ma_ximize", 3, t->docked && !t->enlarged},
                           {nullptr, 0, true},
                           {t->docked ? "_UnDock" : "_Dock", 4, true}};
  GtkWidget* menu = gtk_menu_new();
  for (const Entry& en : entries) {
    GtkWidget* w = en.label ? gtk_menu_item_new_with_mnemonic(en.label) : gtk_separator_menu_item_new();
    if (en.label) {
      g_object_set_data(G_OBJECT(w), kCommand, tag(en.command));
      g_signal_connect(w, "activate", G_CALLBACK(on_docker_item), tag(t->id));
      gtk_widget_set_sensitive(w, en.enabled);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), t->body, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  if (at_pointer) gtk_menu_popup_at_pointer(GTK_MENU(menu), e);
  else gtk_menu_popup_at_widget(GTK_MENU(menu), t->band, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, e);
  if (!at_pointer) gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
}

gboolean on_caption_press(GtkWidget*, GdkEventButton* b, gpointer data) noexcept {
  ToolWin* t = tool_of(untag(data));
  if (!t) return FALSE;
  if (b->button == 1 && b->type == GDK_2BUTTON_PRESS && t->docked) {
    // A double click: Maximize, or Restore a pane collapsed or enlarged.
    pane_state(t, false, !(t->collapsed || t->enlarged));
    return TRUE;
  }
  if (b->button != 3 || b->type != GDK_BUTTON_PRESS) return FALSE;
  docker_menu(t, reinterpret_cast<GdkEvent*>(b), true);
  return TRUE;
}

// Alt+= in a tool window: its docker menu.
gboolean on_tool_key(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  ToolWin* t = tool_of(untag(data));
  if (!t || k->keyval != GDK_KEY_equal || !(k->state & GDK_MOD1_MASK)) return FALSE;
  docker_menu(t, reinterpret_cast<GdkEvent*>(k), false);
  return TRUE;
}

void place_tool(ToolWin* t, bool docked) {
  // A pane leaves its collapsed or enlarged state where it goes.
  if (t->docked && (t->collapsed || t->enlarged)) pane_state(t, false, false);
  t->collapsed = t->enlarged = false;
  hide_tool(t);
  t->docked = docked;
  Frame* f = frame(g_session_frame);
  if (docked && f && f->dock) {
    gtk_box_pack_start(GTK_BOX(f->dock), t->body, TRUE, TRUE, 0);
    gtk_widget_show(f->dock);
  } else {
    t->docked = false;
    t->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(t->window), utf8(t->title).c_str());
    onto_work_area(&t->x, &t->y, &t->w, &t->h);
    gtk_window_set_default_size(GTK_WINDOW(t->window), t->w, t->h);
    gtk_window_move(GTK_WINDOW(t->window), t->x, t->y);
    gtk_container_add(GTK_CONTAINER(t->window), t->body);
    g_signal_connect(t->window, "delete-event", G_CALLBACK(on_tool_delete), tag(t->id));
    gtk_window_set_keep_above(GTK_WINDOW(t->window), t->above);
    gtk_widget_show_all(t->window);
  }
  gtk_widget_show_all(t->body);
  gtk_widget_set_visible(t->on_top, !t->docked);
  gtk_widget_set_visible(t->scroll, true);
  caption_buttons(t);
  gtk_button_set_label(GTK_BUTTON(t->toggle), t->docked ? "_Float" : "_Dock");
  t->shown = true;
}

ToolWin* make_tool(int id, const std::u32string& title) {
  auto* t = new ToolWin;
  t->id = id;
  t->title = title;
  t->body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(t->body);
  // The caption: an event box, so that the right button opens the docker
  // menu and a double click enlarges the pane.
  GtkWidget* band = t->band = gtk_event_box_new();
  gtk_widget_add_events(band, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(band, "button-press-event", G_CALLBACK(on_caption_press), tag(id));
  GtkWidget* caption = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_add(GTK_CONTAINER(band), caption);
  t->label = gtk_label_new(utf8(title).c_str());
  gtk_label_set_xalign(GTK_LABEL(t->label), 0);
  // A title too long for the caption ends in "..."; the caption is
  // never made narrower than a title of up to 20 characters shown whole.
  gtk_label_set_ellipsize(GTK_LABEL(t->label), PANGO_ELLIPSIZE_END);
  {
    std::string whole = utf8(title);
    if (g_utf8_strlen(whole.c_str(), -1) > 20) whole.resize(g_utf8_offset_to_pointer(whole.c_str(), 20) - whole.c_str());
    PangoLayout* l = gtk_widget_create_pango_layout(t->label, whole.c_str());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    gtk_widget_set_size_request(t->label, w, -1);
  }
  gtk_box_pack_start(GTK_BOX(caption), t->label, TRUE, TRUE, 4);
  g_signal_connect(t->label, "size-allocate", G_CALLBACK(on_caption_label_size), tag(id));
  t->toggle = gtk_button_new_with_mnemonic("_Float");
  t->close = gtk_button_new_with_mnemonic("_Close");
  t->on_top = gtk_toggle_button_new_with_mnemonic("On _Top");
  t->minimise = gtk_button_new();
  t->maximise = gtk_button_new();
  for (GtkWidget* b : {t->minimise, t->maximise}) {
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(b, FALSE);
    gtk_widget_set_no_show_all(b, TRUE);
  }
  for (GtkWidget* b : {t->close, t->maximise, t->minimise, t->toggle, t->on_top})
    gtk_box_pack_end(GTK_BOX(caption), b, FALSE, FALSE, 0);
  g_signal_connect(t->on_top, "toggled", G_CALLBACK(on_tool_on_top), tag(id));
  g_signal_connect(t->toggle, "clicked", G_CALLBACK(on_tool_toggle), tag(id));
  g_signal_connect(t->close, "clicked", G_CALLBACK(on_tool_close), tag(id));
  g_signal_connect(t->minimise, "clicked", G_CALLBACK(on_tool_minimise), tag(id));
  g_signal_connect(t->maximise, "clicked", G_CALLBACK(on_tool_maximise), tag(id));
  gtk_box_pack_start(GTK_BOX(t->body), band, FALSE, FALSE, 0);
  t->scroll = gtk_scrolled_window_new(nullptr, nullptr);
  t->view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(t->view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(t->view), TRUE);
  gtk_container_add(GTK_CONTAINER(t->scroll), t->view);
  gtk_widget_set_size_request(t->scroll, -1, 80);
  gtk_box_pack_start(GTK_BOX(t->body), t->scroll, TRUE, TRUE, 0);
  g_signal_connect(t->body, "key-press-event", G_CALLBACK(on_tool_key), tag(id));
  g_tools[id] = t;
  return t;
}

// ---- the greeting: a picture in a borderless window

GtkWidget* g_greet = nullptr;
cairo_surface_t* g_greet_picture = nullptr;

gboolean on_greet_draw(GtkWidget*, cairo_t* cr, gpointer) noexcept {
  if (!g_greet_picture) return FALSE;
  cairo_set_source_surface(cr, g_greet_picture, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// ---- the boxes that do not wait

void on_file_response(GtkDialog* d, gint response, gpointer data) noexcept {
  int token = untag(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* n = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      path = n;
      g_free(n);
    }
  }
  int chosen = -1;
  if (GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d))) {
    GSList* all = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
    chosen = g_slist_index(all, f);
    g_slist_free(all);
  }
  gtk_widget_destroy(GTK_WIDGET(d));
  if (g_events && g_events->file_filter && !path.empty()) g_events->file_filter(token, chosen);
  if (g_events && g_events->file_chosen) g_events->file_chosen(token, path);
}

void on_exit_response(GtkDialog* d, gint response, gpointer) noexcept {
  int word = 0;
  if (response == GTK_RESPONSE_YES) {
    word = 0x1000;
    static const int bits[3] = {0x2000, 0x4000, 0x8000};
    for (int i = 0; i < 3; ++i) {
      std::string key = "box" + std::to_string(i);
      auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), key.c_str()));
      if (b && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b))) word |= bits[i];
    }
  }
  gtk_widget_destroy(GTK_WIDGET(d));
  if (g_events && g_events->exit_answer) g_events->exit_answer(word);
}

void on_confirm_response(GtkDialog* d, gint response, gpointer data) noexcept {
  // Escape and the close button give the toolkit's delete response: Cancel.
  int button = response == 6 || response == 7 ? response : 2;
  gtk_widget_destroy(GTK_WIDGET(d));
  if (g_events && g_events->confirm_answer) g_events->confirm_answer(untag(data), button);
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
  // F10 opens the menu bar.
  if (kv == GDK_KEY_F10) return -1;
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F12) return SK_F1 + static_cast<int>(kv - GDK_KEY_F1);
  return 0;
}

gboolean on_key(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_events->key) return FALSE;
  // Keys typed while a long line shows are lost.
  if (g_long.frame) return TRUE;
  // A key in a docked tool window is that window's.
  GtkWidget* focus = GTK_IS_WINDOW(f->window) ? gtk_window_get_focus(GTK_WINDOW(f->window)) : nullptr;
  if (f->dock && focus && gtk_widget_is_ancestor(focus, f->dock)) return FALSE;
  // So is a key in the tool bar's search box or the structure pane.
  if (focus && ((f->toolbar && gtk_widget_is_ancestor(focus, f->toolbar)) || (f->tree && gtk_widget_is_ancestor(focus, f->tree))))
    return FALSE;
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

gboolean on_key_release(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_events->key_up) return FALSE;
  int vk = key_number(k->keyval);
  if (vk < 0) return FALSE;
  gunichar u = vk == 0 ? gdk_keyval_to_unicode(k->keyval) : 0;
  if (vk == 0 && (u == 0 || u > 0x10FFFF)) return FALSE;
  g_events->key_up(f->id, vk, static_cast<char32_t>(u), modifiers(k->state));
  return FALSE;
}

// Names dragged from the Workspace Explorer ("LOCATION\nNAME…", see
// tools_screen.h) are typed into the frame: their full names, a blank
// between.
bool names_typed(int id, const std::string& t) {
  Frame* f = frame(id);
  if (!f || !g_events->key) return false;
  size_t nl = t.find('\n');
  std::string where = t.substr(0, nl), typed;
  while (nl != std::string::npos) {
    size_t next = t.find('\n', nl + 1);
    std::string name = t.substr(nl + 1, next == std::string::npos ? std::string::npos : next - nl - 1);
    if (!name.empty()) typed += (typed.empty() ? "" : " ") + where + "." + name;
    nl = next;
  }
  glong count = 0;
  if (gunichar* u = g_utf8_to_ucs4(typed.c_str(), -1, nullptr, &count, nullptr)) {
    for (glong i = 0; i < count; ++i) g_events->key(f->id, 0, static_cast<char32_t>(u[i]), 0);
    g_free(u);
  }
  return count > 0;
}

void grid_cell_size(int* w, int* h) { *w = g_cell_w, *h = g_cell_h; }

// The grids take the Explorer's names and text from any program (textdrop.h).
TextDropSite g_drop_site;
void grid_drop_target(Frame* f) {
  g_drop_site = {g_events, grid_cell_size, names_typed};
  text_drop_attach(f->area, f->id, &g_drop_site);
}

// The pointer over a grid: its cell, and a rest after the delay.
struct PointerState {
  int delay = 0;  // milliseconds, 0: no rests
  int frame = 0, row = -1, col = -1, x = 0, y = 0;
  guint timer = 0;
};
PointerState g_pointer;

void pointer_timer_stop() {
  if (g_pointer.timer) g_source_remove(g_pointer.timer);
  g_pointer.timer = 0;
}

int modifiers(guint state);

gboolean on_pointer_rest(gpointer) noexcept {
  g_pointer.timer = 0;
  GdkKeymap* km = gdk_keymap_get_for_display(gdk_display_get_default());
  int mods = modifiers(gdk_keymap_get_modifier_state(km));
  if (frame(g_pointer.frame) && g_events->pointer)
    g_events->pointer(g_pointer.frame, g_pointer.row, g_pointer.col, g_pointer.x, g_pointer.y, mods, true);
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* m, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_cell_w || !g_events->pointer) return FALSE;
  int row = static_cast<int>(m->y) / g_cell_h, col = static_cast<int>(m->x) / g_cell_w;
  g_pointer.x = static_cast<int>(m->x_root);
  g_pointer.y = static_cast<int>(m->y_root);
  if (f->id == g_pointer.frame && row == g_pointer.row && col == g_pointer.col) return FALSE;
  g_pointer.frame = f->id;
  g_pointer.row = row;
  g_pointer.col = col;
  pointer_timer_stop();
  g_events->pointer(f->id, row, col, g_pointer.x, g_pointer.y, modifiers(m->state), false);
  if (g_pointer.delay > 0) g_pointer.timer = g_timeout_add(static_cast<guint>(g_pointer.delay), on_pointer_rest, nullptr);
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* c, gpointer data) noexcept {
  Frame* f = frame(untag(data));
  if (!f || !g_events->pointer) return FALSE;
  pointer_timer_stop();
  g_pointer.row = g_pointer.col = -1;
  g_events->pointer(f->id, -1, -1, static_cast<int>(c->x_root), static_cast<int>(c->y_root), modifiers(c->state), false);
  return FALSE;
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

// ---- the editor frame: edit and trace frames as its tabs

GtkWidget* g_editor = nullptr;  // the window
GtkWidget* g_notebook = nullptr;

gboolean on_editor_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  std::vector<int> pages;
  for (auto& [id, f] : g_frames)
    if (f->page) pages.push_back(id);
  for (int id : pages)
    if (g_events->close_request) g_events->close_request(id);
  return TRUE;
}

void on_switch_page(GtkNotebook*, GtkWidget* page, guint, gpointer) noexcept {
  int id = untag(g_object_get_data(G_OBJECT(page), kFrame));
  if (Frame* f = frame(id)) {
    gtk_widget_grab_focus(f->area);
    if (g_events->focused) g_events->focused(id);
  }
}

// The editor frame, made at its first tab: it fills the work area.
GtkWidget* editor_frame() {
  if (g_editor) return g_editor;
  g_editor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_editor), "Editor");
  g_notebook = gtk_notebook_new();
  gtk_widget_set_can_focus(g_notebook, FALSE);
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(g_notebook), TRUE);
  gtk_container_add(GTK_CONTAINER(g_editor), g_notebook);
  int x = 0, y = 0, w = 1 << 20, h = 1 << 20;
  onto_work_area(&x, &y, &w, &h);
  gtk_window_set_default_size(GTK_WINDOW(g_editor), w, h);
  gtk_window_move(GTK_WINDOW(g_editor), x, y);
  gtk_window_maximize(GTK_WINDOW(g_editor));
  g_signal_connect(g_editor, "delete-event", G_CALLBACK(on_editor_delete), nullptr);
  g_signal_connect(g_notebook, "switch-page", G_CALLBACK(on_switch_page), nullptr);
  return g_editor;
}

// ---- the Debugger: a tab for each thread with trace windows, each tab a
// stack of that thread's trace windows

GtkWidget* g_debugger = nullptr;
GtkWidget* g_dnotebook = nullptr;
std::map<int, GtkWidget*> g_dstacks;  // thread → its stack
// Above 0 while the session itself changes the Debugger's tabs: a page
// switched then is no choice of the user's.
int g_dsetting = 0;
struct DebuggerSetting {
  DebuggerSetting() { ++g_dsetting; }
  ~DebuggerSetting() { --g_dsetting; }
  DebuggerSetting(const DebuggerSetting&) = delete;
  DebuggerSetting& operator=(const DebuggerSetting&) = delete;
};
constexpr const char* kThread = "tarvok-thread";  // a stack's APL thread

gboolean on_debugger_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  std::vector<int> pages;
  for (auto& [id, f] : g_frames)
    if (f->dpage) pages.push_back(id);
  for (int id : pages)
    if (g_events->close_request) g_events->close_request(id);
  return TRUE;
}

// A tab chosen by the user: its trace window in front takes the keyboard,
// and the session hears which thread it stands for.
void on_debugger_switch(GtkNotebook*, GtkWidget* page, guint, gpointer) noexcept {
  if (g_dsetting) return;
  GtkWidget* front = gtk_stack_get_visible_child(GTK_STACK(page));
  int shown = 0;
  for (auto& [id, f] : g_frames)
    if (f->dpage && f->dpage == front) {
      gtk_widget_grab_focus(f->area);
      shown = id;
    }
  if (g_events && g_events->thread_tab) g_events->thread_tab(shown, untag(g_object_get_data(G_OBJECT(page), kThread)));
}

// The tab strip shows with more than one thread's tab, or with the tab of
// a thread other than 0.
void debugger_strip() {
  bool shown = g_dstacks.size() > 1 || (g_dstacks.size() == 1 && g_dstacks.begin()->first != 0);
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(g_dnotebook), shown);
}

void on_thread_tab_dropped(GtkWidget* stack, int x, int y);

// The stack of the thread's trace windows, made with its tab (and the
// Debugger at the rectangle, when there is none).
GtkWidget* debugger_stack(int tid, int x, int y, int w, int h) {
  DebuggerSetting setting;
  if (!g_debugger) {
    g_debugger = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_debugger), "Debugger");
    g_dnotebook = gtk_notebook_new();
    gtk_widget_set_can_focus(g_dnotebook, FALSE);
    gtk_container_add(GTK_CONTAINER(g_debugger), g_dnotebook);
    if (w <= 0 || h <= 0) x = 120, y = 120, w = 60 * g_cell_w, h = 17 * g_cell_h + 50;
    onto_work_area(&x, &y, &w, &h);
    gtk_window_set_default_size(GTK_WINDOW(g_debugger), w, h);
    gtk_window_move(GTK_WINDOW(g_debugger), x, y);
    g_signal_connect(g_debugger, "delete-event", G_CALLBACK(on_debugger_delete), nullptr);
    // (After the switch: the page chosen shows and can take the keyboard.)
    g_signal_connect_after(g_dnotebook, "switch-page", G_CALLBACK(on_debugger_switch), nullptr);
    tab_drag_attach(GTK_NOTEBOOK(g_dnotebook), g_debugger, on_thread_tab_dropped);
  }
  auto it = g_dstacks.find(tid);
  if (it != g_dstacks.end()) return it->second;
  GtkWidget* st = gtk_stack_new();
  g_object_set_data(G_OBJECT(st), kThread, tag(tid));
  // Tabs in thread order: "0: Tid" (a thread without a name).
  int at = 0;
  for (auto& [t, w2] : g_dstacks) at += t < tid;
  std::string label = std::to_string(tid) + ": Tid";
  gtk_notebook_insert_page(GTK_NOTEBOOK(g_dnotebook), st, gtk_label_new(label.c_str()), at);
  g_dstacks[tid] = st;
  debugger_strip();
  gtk_widget_show_all(g_debugger);
  return st;
}

// A trace window's page leaves the Debugger; an empty tab goes, the tab
// after it (else the one before) is selected, and the Debugger goes with
// its last tab.
void debugger_remove(Frame* f) {
  DebuggerSetting setting;
  auto it = g_dstacks.find(f->tid);
  if (it == g_dstacks.end()) return;
  GtkWidget* st = it->second;
  gtk_container_remove(GTK_CONTAINER(st), f->dpage);
  f->dpage = nullptr;
  if (has_children(st)) return;
  int n = gtk_notebook_page_num(GTK_NOTEBOOK(g_dnotebook), st);
  gtk_notebook_remove_page(GTK_NOTEBOOK(g_dnotebook), n);
  g_dstacks.erase(it);
  if (g_dstacks.empty()) {
    gtk_widget_destroy(g_debugger);
    g_debugger = g_dnotebook = nullptr;
    return;
  }
  int pages = gtk_notebook_get_n_pages(GTK_NOTEBOOK(g_dnotebook));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(g_dnotebook), std::min(n, pages - 1));
  debugger_strip();
}

// A trace window's page goes to the tab of thread tid (made when there is
// none; the tab it leaves goes when it is empty) and shows.
void debugger_move(Frame* f, int tid) {
  DebuggerSetting setting;
  auto from = g_dstacks.find(f->tid);
  if (!f->dpage || !g_debugger || f->tid == tid || from == g_dstacks.end()) return;
  GtkWidget* to = debugger_stack(tid, 0, 0, 0, 0);
  GtkWidget* old = from->second;
  g_object_ref(f->dpage);
  gtk_container_remove(GTK_CONTAINER(old), f->dpage);
  gtk_container_add(GTK_CONTAINER(to), f->dpage);
  g_object_unref(f->dpage);
  f->tid = tid;
  if (!has_children(old)) {
    gtk_notebook_remove_page(GTK_NOTEBOOK(g_dnotebook), gtk_notebook_page_num(GTK_NOTEBOOK(g_dnotebook), old));
    g_dstacks.erase(from);
  }
  gtk_widget_show_all(to);
  gtk_stack_set_visible_child(GTK_STACK(to), f->dpage);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(g_dnotebook), gtk_notebook_page_num(GTK_NOTEBOOK(g_dnotebook), to));
  debugger_strip();
}

// A thread's tab dragged out of the Debugger and let go at x, y: over the
// Debugger it stays; elsewhere each trace window of that thread floats as
// a window of its own there, the one in front last (on top), and the tab
// goes.
void on_thread_tab_dropped(GtkWidget* stack, int x, int y) {
  GdkRectangle r{};
  if (GdkWindow* gw = g_debugger ? gtk_widget_get_window(g_debugger) : nullptr) gdk_window_get_frame_extents(gw, &r);
  if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return;
  GtkWidget* front = gtk_stack_get_visible_child(GTK_STACK(stack));
  std::vector<Frame*> pages;
  for (auto& [id, f] : g_frames)
    if (f->dpage && gtk_widget_get_parent(f->dpage) == stack) pages.insert(f->dpage == front ? pages.end() : pages.begin(), f);
  const int pw = gtk_widget_get_allocated_width(stack), ph = gtk_widget_get_allocated_height(stack);
  for (Frame* f : pages) {
    GtkWidget* box = GTK_WIDGET(g_object_ref(f->dpage));
    debugger_remove(f);
    f->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f->window), f->title.c_str());
    gtk_container_add(GTK_CONTAINER(f->window), box);
    g_object_unref(box);
    int fx = x, fy = y, w = pw, h = ph;
    onto_work_area(&fx, &fy, &w, &h);
    gtk_window_set_default_size(GTK_WINDOW(f->window), w, h);
    gtk_window_move(GTK_WINDOW(f->window), fx, fy);
    g_signal_connect(f->window, "delete-event", G_CALLBACK(on_delete), tag(f->id));
    gtk_widget_show_all(f->window);
    gtk_widget_grab_focus(f->area);
  }
}

class GtkSession final : public SessionScreen {
 public:
  int open(int kind, const std::u32string& title, int x, int y, int w, int h) override {
    auto* f = new Frame;
    f->id = ++g_next;
    bool tabbed = (kind & FRAME_TABBED) && (kind & 0xFF) != FRAME_SESSION;
    bool tip = (kind & FRAME_TIP) && (kind & 0xFF) != FRAME_SESSION;
    if (tip) tabbed = false;
    bool debug = (kind & FRAME_DEBUGGER) && (kind & 0xFF) == FRAME_TRACE && !tabbed && !tip;
    bool cells = (kind & FRAME_CELLS) && !tabbed && !tip && !debug;
    bool bare = (kind & FRAME_NO_STATUS) && !tip;  // no status line
    kind &= 0xFF;
    f->kind = kind;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    f->box = box;
    f->title = utf8(title);
    if (tabbed) {
      f->window = editor_frame();
      f->page = box;
      g_object_set_data(G_OBJECT(box), kFrame, tag(f->id));
    } else if (debug) {
      DebuggerSetting setting;
      measure(g_session_frame && frame(g_session_frame) ? frame(g_session_frame)->area : box);
      GtkWidget* st = debugger_stack(0, x, y, w, h);
      f->window = g_debugger;
      f->dpage = box;
      f->tid = 0;
      gtk_container_add(GTK_CONTAINER(st), box);
    } else {
      f->window = gtk_window_new(tip ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(f->window), utf8(title).c_str());
      gtk_container_add(GTK_CONTAINER(f->window), box);
      if (tip) {
        gtk_window_set_type_hint(GTK_WINDOW(f->window), GDK_WINDOW_TYPE_HINT_TOOLTIP);
        gtk_window_set_accept_focus(GTK_WINDOW(f->window), FALSE);
      }
    }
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
      f->bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(box), f->bars, FALSE, FALSE, 0);
    }
    f->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(f->area, TRUE);
    if (!tip) grid_drop_target(f);
    if (kind == FRAME_SESSION) {
      GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
      gtk_paned_pack1(GTK_PANED(paned), f->area, TRUE, FALSE);
      f->dock = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_paned_pack2(GTK_PANED(paned), f->dock, FALSE, FALSE);
      gtk_box_pack_start(GTK_BOX(box), paned, TRUE, TRUE, 0);
      g_session_frame = f->id;
    } else {
      if (!tip) {
        measure(f->area);
        // The tool bar, then the ruler, above the grid.
        f->toolbar = edit_toolbar_new(f->id, f->area, g_events);
        gtk_box_pack_start(GTK_BOX(box), f->toolbar, FALSE, FALSE, 0);
        f->ruler = gtk_drawing_area_new();
        gtk_widget_set_size_request(f->ruler, -1, g_cell_h + 2);
        gtk_widget_set_no_show_all(f->ruler, TRUE);
        g_signal_connect(f->ruler, "draw", G_CALLBACK(on_ruler_draw), nullptr);
        gtk_widget_add_events(f->ruler, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
        g_signal_connect(f->ruler, "button-press-event", G_CALLBACK(on_ruler_button), tag(f->id));
        g_signal_connect(f->ruler, "button-release-event", G_CALLBACK(on_ruler_button), tag(f->id));
        g_signal_connect(f->ruler, "motion-notify-event", G_CALLBACK(on_ruler_motion), tag(f->id));
        // The structure pane left of the ruler and grid (hidden: no
        // divider shows).
        GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(inner), f->ruler, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(inner), f->area, TRUE, TRUE, 0);
        f->tree = edit_tree_new(f->id, f->area, g_events);
        GtkWidget* split = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_paned_pack1(GTK_PANED(split), f->tree, FALSE, FALSE);
        gtk_paned_pack2(GTK_PANED(split), inner, TRUE, FALSE);
        gtk_box_pack_start(GTK_BOX(box), split, TRUE, TRUE, 0);
      } else {
        gtk_box_pack_start(GTK_BOX(box), f->area, TRUE, TRUE, 0);
      }
    }
    int sline_h = 0;
    if (kind == FRAME_SESSION) {
      GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      for (int i = 0; i < 2; ++i) {
        f->status[i] = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(f->status[i]), 0);
        gtk_box_pack_start(GTK_BOX(bar), f->status[i], i == 0, TRUE, 4);
        if (i == 0) {
          f->progress = gtk_drawing_area_new();
          gtk_widget_set_size_request(f->progress, kProgressWidth, -1);
          g_signal_connect(f->progress, "draw", G_CALLBACK(on_progress_draw), tag(f->id));
          gtk_box_pack_start(GTK_BOX(bar), f->progress, FALSE, FALSE, 0);
        }
      }
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 2);
    } else if (!bare) {
      f->tip = tip;
      sline_h = add_status_line(f);
    }
    // A tip is its grid and its status line.
    if (tip) gtk_widget_set_no_show_all(f->menubar, TRUE);
    measure(f->area);
    int cols = kind == FRAME_SESSION ? 80 : 60, rows = kind == FRAME_SESSION ? 25 : 16;
    if (cells && w > 0 && h > 0) {
      cols = w, rows = h;
      w = h = 0;
    }
    gtk_widget_set_size_request(f->area, g_cell_w * 10, g_cell_h * 3);
    if (tabbed || debug) {
      // The frame's size is the editor frame's, or the Debugger's.
    } else if (w > 0 && h > 0) {
      // A tip's grid is sized in cells, at least as wide as its status
      // line's two parts need.
      if (tip) w = std::max(w * g_cell_w, 300), h = h * g_cell_h + sline_h;
      onto_work_area(&x, &y, &w, &h);
      gtk_window_set_default_size(GTK_WINDOW(f->window), w, h);
      gtk_window_move(GTK_WINDOW(f->window), x, y);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(f->window), cols * g_cell_w, rows * g_cell_h + (kind == FRAME_SESSION ? 90 : 50));
    }
    f->shown_rows = rows;
    f->shown_cols = cols;
    g_signal_connect(f->area, "draw", G_CALLBACK(on_draw), tag(f->id));
    g_signal_connect(f->area, "size-allocate", G_CALLBACK(on_size), tag(f->id));
    if (!tip) {
      gtk_widget_add_events(f->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
      g_signal_connect(f->area, "button-press-event", G_CALLBACK(on_press), tag(f->id));
      g_signal_connect(f->area, "button-release-event", G_CALLBACK(on_release), tag(f->id));
      g_signal_connect(f->area, "query-tooltip", G_CALLBACK(on_query_tooltip), tag(f->id));
    }
    if (kind != FRAME_SESSION && !tip) g_signal_connect(f->area, "motion-notify-event", G_CALLBACK(on_area_motion), tag(f->id));
    if (kind == FRAME_SESSION) {
      gtk_widget_add_events(f->area, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
      g_signal_connect(f->area, "motion-notify-event", G_CALLBACK(on_motion), tag(f->id));
      g_signal_connect(f->area, "leave-notify-event", G_CALLBACK(on_leave), tag(f->id));
    }
    // A tab hears its keys on its grid, a window on the window (before its
    // menu bar's keys).
    GtkWidget* keys = tabbed || debug ? f->area : f->window;
    g_signal_connect(keys, "key-press-event", G_CALLBACK(on_key), tag(f->id));
    g_signal_connect(keys, "key-release-event", G_CALLBACK(on_key_release), tag(f->id));
    g_signal_connect(keys, "focus-in-event", G_CALLBACK(on_focus), tag(f->id));
    g_signal_connect(keys, "focus-out-event", G_CALLBACK(on_focus), tag(f->id));
    if (!tabbed && !debug) g_signal_connect(f->window, "delete-event", G_CALLBACK(on_delete), tag(f->id));
    g_frames[f->id] = f;
    if (tabbed) {
      GtkWidget* label = gtk_label_new(utf8(title).c_str());
      int at = gtk_notebook_append_page(GTK_NOTEBOOK(g_notebook), box, label);
      gtk_widget_show_all(box);
      gtk_widget_show_all(f->window);
      gtk_notebook_set_current_page(GTK_NOTEBOOK(g_notebook), at);
    } else if (debug) {
      gtk_widget_show_all(box);
      gtk_stack_set_visible_child(GTK_STACK(g_dstacks[0]), box);
      gtk_widget_show_all(f->window);
    } else {
      gtk_widget_show_all(f->window);
    }
    if (f->dock && !has_children(f->dock)) gtk_widget_hide(f->dock);
    if (!tip) gtk_widget_grab_focus(f->area);
    return f->id;
  }
  void close(int id) override {
    Frame* f = frame(id);
    if (!f) return;
    if (g_long.frame == id) long_line_close();
    if (id == g_session_frame) {
      tray_stop();
      // The tool windows go with the session frame.
      for (auto& [n, t] : g_tools) {
        hide_tool(t);
        g_object_unref(t->body);
        delete t;
      }
      g_tools.clear();
      g_session_frame = 0;
    }
    g_frames.erase(id);
    if (g_pointer.frame == id) {
      pointer_timer_stop();
      g_pointer.frame = 0;
    }
    if (f->dpage) {
      debugger_remove(f);
    } else if (f->page) {
      gtk_notebook_remove_page(GTK_NOTEBOOK(g_notebook), gtk_notebook_page_num(GTK_NOTEBOOK(g_notebook), f->page));
      // The editor frame goes with its last tab.
      if (gtk_notebook_get_n_pages(GTK_NOTEBOOK(g_notebook)) == 0) {
        gtk_widget_destroy(g_editor);
        g_editor = g_notebook = nullptr;
      }
    } else {
      gtk_widget_destroy(f->window);
    }
    delete f;
  }
  void set_title(int id, const std::u32string& t) override {
    Frame* f = frame(id);
    if (!f) return;
    // Only a change: each one is a round of the toolkit's own.
    std::string u = utf8(t);
    f->title = u;
    if (f->dpage) {
      // The Debugger keeps its title.
    } else if (f->page) {
      const char* was = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(g_notebook), f->page);
      if (!was || u != was) gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(g_notebook), f->page, u.c_str());
    } else {
      const char* was = gtk_window_get_title(GTK_WINDOW(f->window));
      if (!was || u != was) gtk_window_set_title(GTK_WINDOW(f->window), u.c_str());
    }
  }
  void set_status(int id, int part, const std::u32string& t) override {
    Frame* f = frame(id);
    if (!f || (part != 0 && part != 1) || !f->status[part]) return;
    std::string u = utf8(t);
    if (u != gtk_label_get_text(GTK_LABEL(f->status[part]))) gtk_label_set_text(GTK_LABEL(f->status[part]), u.c_str());
  }
  bool desktop_hotkey(void (*fire)()) override {
    if (fire) return desktop_hotkey_start(fire);
    desktop_hotkey_stop();
    return false;
  }
  bool tray(const std::u32string& tip) override {
    if (tip.empty()) {
      tray_stop();
      return false;
    }
    return tray_start(utf8(tip), g_events ? g_events->tray : nullptr);
  }
  void set_toolbar(int id, const std::vector<ToolButtonSpec>& buttons) override {
    if (Frame* f = frame(id)) edit_toolbar_set(f->toolbar, buttons);
  }
  void set_tree(int id, const std::vector<TreeRowSpec>& rows) override {
    if (Frame* f = frame(id)) edit_tree_set(f->tree, rows);
  }
  void set_frame_thread(int id, int tid) override {
    if (Frame* f = frame(id)) debugger_move(f, tid);
  }
  void debugger_tabs(int current, const std::vector<std::pair<int, std::u32string>>& texts) override {
    if (!g_debugger) return;
    DebuggerSetting setting;
    GtkNotebook* nb = GTK_NOTEBOOK(g_dnotebook);
    for (const auto& [tid, text] : texts) {
      auto it = g_dstacks.find(tid);
      if (it == g_dstacks.end()) continue;
      std::string u = utf8(text);
      const char* was = gtk_notebook_get_tab_label_text(nb, it->second);
      if (!was || u != was) gtk_notebook_set_tab_label_text(nb, it->second, u.c_str());
    }
    auto cur = g_dstacks.find(current);
    if (cur != g_dstacks.end()) gtk_notebook_set_current_page(nb, gtk_notebook_page_num(nb, cur->second));
    debugger_strip();
  }
  void refactor_dialog(int id, int token, const RefactorDialogSpec& spec) override {
    Frame* f = frame(id);
    refactor_dialog_show(f && f->window ? GTK_WINDOW(f->window) : nullptr, token, spec, g_events);
  }
  void refactor_dialog_close(int token) override { refactor_dialog_end(token); }
  void bind_dialog(int id, int token, const BindDialogSpec& spec) override {
    Frame* f = frame(id);
    bind_dialog_show(f && f->window ? GTK_WINDOW(f->window) : nullptr, token, spec, g_events);
  }
  void bind_dialog_close(int token) override { bind_dialog_end(token); }
  void class_selector(int id, int token, const std::vector<ToolNode>& nodes) override {
    Frame* f = frame(id);
    class_selector_show(f && f->window ? GTK_WINDOW(f->window) : nullptr, token, nodes, g_events);
  }
  void class_selector_close(int token) override { class_selector_end(token); }
  void show_status_line(int id, bool on) override {
    Frame* f = frame(id);
    if (!f || f->kind == FRAME_SESSION || f->tip || on == (f->sline != nullptr)) return;
    if (on) {
      add_status_line(f);
      gtk_widget_show(f->sline);
    } else {
      gtk_widget_destroy(f->sline);
      f->sline = nullptr;
    }
  }
  void long_line(int id, int row, const std::u32string& text, int margin) override {
    Frame* f = frame(id);
    // Only while the press that asked for it is held.
    if (f && g_long.frame == id && g_long.row == row && !g_long.window) long_line_show(f, row, text, margin);
  }
  void set_status_line(int id, const std::u32string& state, const std::vector<std::u32string>& alternates,
                       const std::u32string& position) override {
    Frame* f = frame(id);
    if (!f || !f->sline) return;
    std::vector<std::string> alts;
    for (const std::u32string& a : alternates) alts.push_back(utf8(a));
    std::string st = utf8(state), pos = utf8(position);
    if (st == f->state && pos == f->position && alts == f->alternates) return;
    f->state = std::move(st);
    f->position = std::move(pos);
    f->alternates = std::move(alts);
    gtk_widget_queue_draw(f->sline);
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
        GtkWidget* w = !it.command ? gtk_separator_menu_item_new()
                       : it.check  ? gtk_check_menu_item_new_with_mnemonic(menu_text(it.caption).c_str())
                                   : gtk_menu_item_new_with_mnemonic(menu_text(it.caption).c_str());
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
  void set_ruler(int id, bool on) override {
    Frame* f = frame(id);
    if (f && f->ruler) gtk_widget_set_visible(f->ruler, on);
  }
  void set_checked(int id, int command, bool on) override {
    Frame* f = frame(id);
    if (!f) return;
    if (edit_toolbar_check(f->toolbar, command, on)) return;
    auto it = f->items.find(command);
    if (it == f->items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
    // Set quietly: the item's activate is the user's choice only.
    g_signal_handlers_block_by_func(it->second, reinterpret_cast<gpointer>(on_item), nullptr);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
    g_signal_handlers_unblock_by_func(it->second, reinterpret_cast<gpointer>(on_item), nullptr);
  }
  int mark_cells(int columns) override {
    if (!g_cell_w) {
      Frame* s = frame(g_session_frame);
      if (!s) return 0;
      measure(s->area);
    }
    return mark_cells_of(columns);
  }
  void set_marks(int id, int lead, int columns, const std::vector<uint8_t>& rows, const std::vector<uint8_t>& outline,
                 const std::vector<std::u32string>& failures) override {
    Frame* f = frame(id);
    if (!f) return;
    columns &= MARK_COL_TRACE | MARK_COL_STOP | MARK_COL_MONITOR | MARK_COL_OUTLINE | MARK_COL_FAILED;
    lead = std::max(lead, 0);
    std::vector<std::string> tips;
    for (const std::u32string& t : failures) tips.push_back(utf8(t));
    if (lead == f->lead && columns == f->mark_cols && rows == f->marks && outline == f->outline && tips == f->failures)
      return;
    // The pointer resting on a failure mark shows its tip.
    bool any_tip = std::any_of(tips.begin(), tips.end(), [](const std::string& t) { return !t.empty(); });
    if (any_tip != static_cast<bool>(gtk_widget_get_has_tooltip(f->area))) gtk_widget_set_has_tooltip(f->area, any_tip);
    if (lead != f->lead || columns != f->mark_cols || tips != f->failures) {
      gtk_widget_queue_draw(f->area);
    } else {
      // Only the rows whose marks or outline changed.
      size_t n = std::max({rows.size(), f->marks.size(), outline.size(), f->outline.size()});
      auto at = [](const std::vector<uint8_t>& v, size_t r) { return r < v.size() ? v[r] : uint8_t{0}; };
      for (size_t r = 0; r < n; ++r)
        if (at(rows, r) != at(f->marks, r) || at(outline, r) != at(f->outline, r)) {
          // The compiled mark lies at the row's right end.
          int w = (at(rows, r) ^ at(f->marks, r)) & MARK_ROW_COMPILED ? gtk_widget_get_allocated_width(f->area)
                                                                      : lead_px(f) + margin_px(columns) + 1;
          gtk_widget_queue_draw_area(f->area, 0, static_cast<int>(r) * g_cell_h, w, g_cell_h);
        }
    }
    f->lead = lead;
    f->mark_cols = columns;
    f->marks = rows;
    f->outline = outline;
    f->failures = std::move(tips);
  }
  void grid_size(int id, int* rows, int* cols) override {
    Frame* f = frame(id);
    *rows = f ? f->shown_rows : 25;
    *cols = f ? f->shown_cols : 80;
  }
  void progress(int id, int percent) override {
    Frame* f = frame(id);
    if (!f || !f->progress) return;
    percent = percent < 0 ? -1 : std::min(percent, 100);
    if (percent == f->progress_pct) return;
    f->progress_pct = percent;
    if (percent >= 0) progress_draw_now(f);
    else gtk_widget_queue_draw(f->progress);
  }
  void set_scheme(const std::vector<uint32_t>& fg, const std::vector<uint32_t>& bg) override {
    g_scheme_fg = fg;
    g_scheme_bg = bg;
    for (auto& [id, f] : g_frames)
      if (f->area) gtk_widget_queue_draw(f->area);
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
  void set_pointer_delay(int ms) override {
    g_pointer.delay = std::max(0, ms);
    if (!g_pointer.delay) pointer_timer_stop();
  }
  void present(int id) override {
    if (Frame* f = frame(id)) {
      if (f->page)
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_notebook), gtk_notebook_page_num(GTK_NOTEBOOK(g_notebook), f->page));
      if (f->dpage && g_dstacks.count(f->tid)) {
        DebuggerSetting setting;
        GtkWidget* st = g_dstacks[f->tid];
        gtk_stack_set_visible_child(GTK_STACK(st), f->dpage);
        gtk_notebook_set_current_page(GTK_NOTEBOOK(g_dnotebook), gtk_notebook_page_num(GTK_NOTEBOOK(g_dnotebook), st));
      }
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
  void draw_grid(int id, void* cairo) override {
    if (Frame* f = frame(id)) on_draw(f->area, static_cast<cairo_t*>(cairo), tag(id));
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
  void set_busy(bool busy) override {
    GdkDisplay* d = gdk_display_get_default();
    GdkCursor* c = busy && d ? gdk_cursor_new_from_name(d, "wait") : nullptr;
    for (auto& [id, f] : g_frames)
      if (GdkWindow* w = gtk_widget_get_window(f->window)) gdk_window_set_cursor(w, c);
    if (c) g_object_unref(c);
  }
  void ask_file(int id, int token, const FileBoxSpec& spec) override {
    Frame* f = frame(id);
    GtkWidget* d = gtk_file_chooser_dialog_new(utf8(spec.title).c_str(), f ? GTK_WINDOW(f->window) : nullptr,
                                               spec.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               "_Cancel", GTK_RESPONSE_CANCEL, spec.save ? "_Save" : "_Open",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!spec.folder.empty()) gtk_file_chooser_set_current_folder(fc, spec.folder.c_str());
    if (!spec.name.empty()) {
      if (spec.save) {
        if (gchar* u = g_filename_to_utf8(spec.name.c_str(), -1, nullptr, nullptr, nullptr)) {
          gtk_file_chooser_set_current_name(fc, u);
          g_free(u);
        }
      }
    }
    for (size_t i = 0; i + 1 < spec.filters.size(); i += 2) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, utf8(spec.filters[i]).c_str());
      const std::u32string& pats = spec.filters[i + 1];
      size_t a = 0;
      while (a < pats.size()) {
        size_t b = pats.find(U';', a);
        if (b == std::u32string::npos) b = pats.size();
        if (b > a) gtk_file_filter_add_pattern(ff, utf8(pats.substr(a, b - a)).c_str());
        a = b + 1;
      }
      gtk_file_chooser_add_filter(fc, ff);
    }
    g_signal_connect(d, "response", G_CALLBACK(on_file_response), tag(token));
    gtk_widget_show(d);
  }
  void ask_exit(int id, int word) override {
    Frame* f = frame(id);
    GtkWidget* d = gtk_dialog_new_with_buttons(f ? gtk_window_get_title(GTK_WINDOW(f->window)) : "Tarvok APL/V",
                                               f ? GTK_WINDOW(f->window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               "_Yes", GTK_RESPONSE_YES, "_No", GTK_RESPONSE_NO, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_box_pack_start(GTK_BOX(area), gtk_label_new("Quit Tarvok APL. Are you sure?"), FALSE, FALSE, 8);
    static const char* const texts[3] = {"Save _Session Configuration", "Save _Continue Workspace", "Save Session _Log"};
    static const int bits[3] = {0x2000, 0x4000, 0x8000};
    for (int i = 0; i < 3; ++i) {
      GtkWidget* b = gtk_check_button_new_with_mnemonic(texts[i]);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), (word & bits[i]) != 0);
      gtk_box_pack_start(GTK_BOX(area), b, FALSE, FALSE, 2);
      g_object_set_data(G_OBJECT(d), ("box" + std::to_string(i)).c_str(), b);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    g_signal_connect(d, "response", G_CALLBACK(on_exit_response), nullptr);
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_YES));
  }
  bool greet(int w, int h, const std::vector<uint32_t>& px) override {
    if (g_greet) return true;
    if (w <= 0 || h <= 0 || px.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return false;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride))[x] =
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF;
    cairo_surface_mark_dirty(s);
    g_greet_picture = s;
    g_greet = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_role(GTK_WINDOW(g_greet), "greeting");
    gtk_window_set_type_hint(GTK_WINDOW(g_greet), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_accept_focus(GTK_WINDOW(g_greet), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(g_greet), TRUE);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(on_greet_draw), nullptr);
    gtk_container_add(GTK_CONTAINER(g_greet), area);
    // In the middle of the primary monitor (a picture larger than it shows
    // its top left part).
    int x = 0, y = 0, mw = w, mh = h;
    if (GdkDisplay* d = gdk_display_get_default()) {
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        mw = std::min(w, g.width), mh = std::min(h, g.height);
        x = g.x + (g.width - mw) / 2, y = g.y + (g.height - mh) / 2;
      }
    }
    gtk_window_set_default_size(GTK_WINDOW(g_greet), mw, mh);
    gtk_window_move(GTK_WINDOW(g_greet), x, y);
    gtk_widget_show_all(g_greet);
    return true;
  }
  void greet_end() override {
    if (g_greet) gtk_widget_destroy(g_greet);
    if (g_greet_picture) cairo_surface_destroy(g_greet_picture);
    g_greet = nullptr;
    g_greet_picture = nullptr;
  }
  int cancel_open(int options, const std::u32string& title, int period) override {
    auto* c = new CancelWin;
    c->id = ++g_next_cancel;
    c->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(c->window), utf8(title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(c->window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(c->window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(c->window), FALSE);
    // Each control exactly at its rectangle.
    GtkWidget* fixed = tvk_fixed_new();
    int y = 0;
    if (options & CANCEL_BAR) {
      c->bar = gtk_progress_bar_new();
      tvk_fixed_place(fixed, c->bar, 10, 10, 380, 20);
      y = 30;
    }
    if (options & CANCEL_MESSAGE) {
      c->message = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(c->message), 0);
      gtk_label_set_ellipsize(GTK_LABEL(c->message), PANGO_ELLIPSIZE_END);
      tvk_fixed_place(fixed, c->message, 10, y + 10, 380, 20);
      y += 30;
    }
    if (!(options & CANCEL_NO_BUTTON)) {
      GtkWidget* b = gtk_button_new_with_label("Cancel");
      tvk_fixed_place(fixed, b, 160, y + 10, 80, 20);
      g_signal_connect(b, "clicked", G_CALLBACK(on_cancel_clicked), tag(c->id));
      y += 40;
    }
    gtk_widget_set_size_request(fixed, 400, std::max(y, 1));
    gtk_container_add(GTK_CONTAINER(c->window), fixed);
    g_signal_connect(c->window, "delete-event", G_CALLBACK(on_cancel_delete), tag(c->id));
    if (options & CANCEL_TIMER)
      c->timer = g_timeout_add(static_cast<guint>(period > 0 ? period : 1000), on_cancel_timer, tag(c->id));
    g_cancels[c->id] = c;
    gtk_widget_show_all(fixed);
    if (!(options & CANCEL_HIDDEN)) gtk_widget_show(c->window);
    return c->id;
  }
  void cancel_text(int id, const std::u32string& text) override {
    CancelWin* c = cancel_of(id);
    if (!c) return;
    if (c->message) gtk_label_set_text(GTK_LABEL(c->message), utf8(text).c_str());
    gtk_widget_show(c->window);
  }
  void cancel_step(int id) override {
    if (CancelWin* c = cancel_of(id)) cancel_advance(c);
  }
  void cancel_range(int id, int pos, int top) override {
    if (CancelWin* c = cancel_of(id)) {
      c->top = std::max(top, 0);
      c->pos = std::clamp(pos, 0, c->top);
      cancel_show_bar(c);
    }
  }
  void cancel_close(int id) override {
    CancelWin* c = cancel_of(id);
    if (!c) return;
    g_cancels.erase(id);
    if (c->timer) g_source_remove(c->timer);
    gtk_widget_destroy(c->window);
    delete c;
  }
  void ask_confirm(int id, int token, const ConfirmSpec& spec) override {
    Frame* f = frame(id);
    GtkWidget* d = gtk_dialog_new_with_buttons(utf8(spec.title).c_str(), f ? GTK_WINDOW(f->window) : nullptr,
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               "_Yes", 6, "_No", 7, "_Cancel", 2, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
    const std::u32string* texts[3] = {&spec.question, &spec.existing, &spec.replacing};
    for (int i = 0; i < 3; ++i) {
      if (!spec.icons[i].empty())
        gtk_grid_attach(GTK_GRID(grid), gtk_image_new_from_icon_name(spec.icons[i].c_str(), GTK_ICON_SIZE_DIALOG), 0, i, 1, 1);
      GtkWidget* l = gtk_label_new(utf8(*texts[i]).c_str());
      gtk_label_set_xalign(GTK_LABEL(l), 0);
      gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
      gtk_grid_attach(GTK_GRID(grid), l, 1, i, 1, 1);
    }
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), grid, TRUE, TRUE, 0);
    gtk_dialog_set_default_response(GTK_DIALOG(d), 6);
    g_signal_connect(d, "response", G_CALLBACK(on_confirm_response), tag(token));
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), 6));
  }
  void tool(int id, const std::u32string& title, bool docked, int x, int y, int w, int h) override {
    ToolWin* t = tool_of(id);
    if (!t) t = make_tool(id, title);
    if (w > 0 && h > 0) t->x = x, t->y = y, t->w = w, t->h = h;
    if (t->shown && t->docked == docked) {
      if (t->window) gtk_window_present(GTK_WINDOW(t->window));
      return;
    }
    place_tool(t, docked);
  }
  void tool_set_on_top(int id, bool on) override {
    ToolWin* t = tool_of(id);
    if (!t) return;
    t->above = on;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t->on_top), on);
    if (t->window) gtk_window_set_keep_above(GTK_WINDOW(t->window), on);
  }
  void tool_text(int id, const std::u32string& text) override {
    if (ToolWin* t = tool_of(id)) {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(t->view));
      gtk_text_buffer_set_text(b, utf8(text).c_str(), -1);
    }
  }
  void tool_list(int id, const std::vector<std::u32string>& titles,
                 const std::vector<std::vector<std::u32string>>& rows) override {
    ToolWin* t = tool_of(id);
    if (!t || titles.empty()) return;
    if (t->list && titles == t->list_titles && rows == t->list_rows) return;
    if (!t->list || titles != t->list_titles) {
      // The columns change: a new view of as many text columns.
      if (t->list) {
        gtk_container_remove(GTK_CONTAINER(t->scroll), t->list);
      } else {
        g_object_ref(t->view);  // kept for tool_text and tool_state
        gtk_container_remove(GTK_CONTAINER(t->scroll), t->view);
      }
      std::vector<GType> types(titles.size(), G_TYPE_STRING);
      GtkListStore* store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
      t->list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
      g_object_unref(store);
      for (size_t c = 0; c < titles.size(); ++c) {
        GtkCellRenderer* r = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* col =
            gtk_tree_view_column_new_with_attributes(utf8(titles[c]).c_str(), r, "text", static_cast<gint>(c), nullptr);
        gtk_tree_view_column_set_resizable(col, TRUE);
        gtk_tree_view_append_column(GTK_TREE_VIEW(t->list), col);
      }
      gtk_container_add(GTK_CONTAINER(t->scroll), t->list);
      gtk_widget_show(t->list);
      t->list_titles = titles;
      t->list_rows.clear();
    }
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(t->list)));
    const size_t n = titles.size();
    // Rows that only grew at the end (the oldest may have gone from the
    // front): those that stay are kept, the new ones added.
    size_t drop = 0;
    const auto& old_rows = t->list_rows;
    while (drop < old_rows.size() && !std::equal(old_rows.begin() + static_cast<long>(drop), old_rows.end(), rows.begin(),
                                                 rows.begin() + static_cast<long>(std::min(rows.size(), old_rows.size() - drop))))
      ++drop;
    size_t kept = old_rows.size() - drop;
    if (kept > rows.size()) kept = 0, drop = old_rows.size();
    if (kept == 0) {
      gtk_list_store_clear(store);
    } else {
      for (size_t i = 0; i < drop; ++i) {
        GtkTreeIter it;
        if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &it)) gtk_list_store_remove(store, &it);
      }
    }
    for (size_t r = kept; r < rows.size(); ++r) {
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      for (size_t c = 0; c < n && c < rows[r].size(); ++c)
        gtk_list_store_set(store, &it, static_cast<gint>(c), utf8(rows[r][c]).c_str(), -1);
    }
    t->list_rows = rows;
    if (!rows.empty()) {
      GtkTreePath* last = gtk_tree_path_new_from_indices(static_cast<gint>(rows.size() - 1), -1);
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(t->list), last, nullptr, FALSE, 0, 0);
      gtk_tree_path_free(last);
    }
  }
  bool tool_state(int id, bool* docked, int* x, int* y, int* w, int* h, std::u32string* text, bool* closable) override {
    ToolWin* t = tool_of(id);
    if (!t || !t->shown) return false;
    if (t->window) {
      gtk_window_get_position(GTK_WINDOW(t->window), &t->x, &t->y);
      gtk_window_get_size(GTK_WINDOW(t->window), &t->w, &t->h);
    }
    *docked = t->docked;
    *x = t->x, *y = t->y, *w = t->w, *h = t->h;
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(t->view));
    GtkTextIter s0, s1;
    gtk_text_buffer_get_bounds(b, &s0, &s1);
    gchar* u = gtk_text_buffer_get_text(b, &s0, &s1, FALSE);
    text->clear();
    if (u) {
      glong n = 0;
      if (gunichar* w4 = g_utf8_to_ucs4(u, -1, nullptr, &n, nullptr)) {
        text->assign(reinterpret_cast<char32_t*>(w4), static_cast<size_t>(n));
        g_free(w4);
      }
      g_free(u);
    }
    *closable = gtk_widget_get_visible(t->close);
    return true;
  }
};

}  // namespace

GtkWidget* session_bar_box() {
  Frame* f = frame(g_session_frame);
  return f ? f->bars : nullptr;
}

GtkWidget* session_dock_box() {
  Frame* f = frame(g_session_frame);
  return f ? f->dock : nullptr;
}

}  // namespace tv::gui::gtk3

extern "C" __attribute__((visibility("default"))) tv::gui::SessionScreen* tarvok_gui_session_v1(
    const tv::gui::SessionEvents* events) {
  static tv::gui::gtk3::GtkSession session;
  if (!events) return nullptr;
  tv::gui::gtk3::g_events = events;
  return &session;
}
