// Dragging by the user in the GTK backend: a Dragable control dropped on
// another (DragDrop), the drag handles of a Sizeable control (Configure),
// and docking by dragging a Dockable Form's caption or a CoolBand's
// gripper (DockStart, DockMove, the let-go, DockCancel).
//
// Runs on the interpreter thread only, in the toolkit's handlers: nothing
// here runs APL, it reports events to the interpreter (report_native).
// Outlines are four thin pop-up windows, as no compositor need be there.
#include "gui/backend/gtk3/drags.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "gui/backend/gtk3/fixed.h"
#include "gui/backend/gtk3/natives.h"
#include "gui/backend/tools_screen.h"
#include "gui/controls/handleshape.h"
#include "gui/evnames.h"
#include "gui/tables.h"

namespace tv::gui::gtk3 {

// ---- a rectangle drawn on the screen during a drag

namespace {
gboolean on_line_draw(GtkWidget*, cairo_t* cr, gpointer) noexcept {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
}
}  // namespace

void widget_screen_origin(GtkWidget* w, int* x, int* y) {
  *x = *y = 0;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gw) return;
  int ox = 0, oy = 0, cx = 0, cy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  gtk_widget_translate_coordinates(w, top, 0, 0, &cx, &cy);
  *x = ox + cx, *y = oy + cy;
}

// An outline's lines take no input: the pointer's presses and moves go
// through them to the windows below (a handle dragged by its corner has the
// pointer on the outline's corner, and a press that comes before the
// outline of a drag just put away is gone lands where that outline was).
void screen_outline_show(GtkWidget* (&line)[4], int x, int y, int w, int h, int t) {
  const int r[4][4] = {{x, y, w, t}, {x, y + h - t, w, t}, {x, y, t, h}, {x + w - t, y, t, h}};
  for (int k = 0; k < 4; ++k) {
    if (!line[k]) {
      line[k] = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_widget_set_app_paintable(line[k], TRUE);
      g_signal_connect(line[k], "draw", G_CALLBACK(on_line_draw), nullptr);
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(line[k], none);
      cairo_region_destroy(none);
    }
    gtk_window_move(GTK_WINDOW(line[k]), r[k][0], r[k][1]);
    gtk_window_resize(GTK_WINDOW(line[k]), std::max(r[k][2], 1), std::max(r[k][3], 1));
    gtk_widget_show(line[k]);
  }
}

void screen_outline_hide(GtkWidget* (&line)[4]) {
  for (GtkWidget*& l : line)
    if (l) {
      gtk_widget_destroy(l);
      l = nullptr;
    }
}

namespace {

// A drag of a Dragable control: its outline (four thin pop-up windows, as
// no compositor need be there) follows the pointer from the left button's
// press to its release, which is DragDrop on the control under the pointer
// (the dragged object, y x h w in pixels of that control's client area,
// the shift state). Let go where it was pressed, nothing happens.
struct Drag {
  uint32_t native = 0;
  double x0 = 0, y0 = 0;       // the pointer at the press (root, units)
  int x = 0, y = 0, w = 0, h = 0;  // the control's rectangle at the press (root, units)
  GtkWidget* line[4] = {};
} g_drag;

void outline_rect(int x, int y, int w, int h) { screen_outline_show(g_drag.line, x, y, w, h, 1); }

void drag_outline(double dx, double dy) {
  outline_rect(g_drag.x + static_cast<int>(dx), g_drag.y + static_cast<int>(dy), g_drag.w, g_drag.h);
}

void outline_hide() { screen_outline_hide(g_drag.line); }

void drag_end() {
  outline_hide();
  g_drag.native = 0;
}

// Drag handles of a Sizeable control: eight black squares around it in
// its parent's client area, shown after a left press on it and gone when
// another control is pressed. A handle dragged draws the new outline; let
// go elsewhere it is Configure (1, then y x h w in pixels of the parent's
// client area), and the store moves the control when the program agrees.
struct Handles {
  uint32_t native = 0;       // the control that has them
  GtkWidget* box[8] = {};
  int edges = 0;             // the edges of the handle held (0: none)
  double x0 = 0, y0 = 0;     // the pointer at its press (root, units)
  HandleRect start;          // the control's rectangle then (root, units)
} g_handles;

void handles_drop() {
  for (GtkWidget*& b : g_handles.box)
    if (b) gtk_widget_destroy(b);  // its destroy handler clears the pointer
  if (g_handles.edges) outline_hide();
  g_handles = Handles{};
}

const char* const kHandleCursors[8] = {"nwse-resize", "ns-resize", "nesw-resize", "ew-resize",
                                       "nwse-resize", "ns-resize", "nesw-resize", "ew-resize"};

void on_handle_realize(GtkWidget* box, gpointer k) noexcept {
  GdkWindow* gw = gtk_widget_get_window(box);
  GdkCursor* c = gw ? gdk_cursor_new_from_name(gdk_window_get_display(gw), kHandleCursors[GPOINTER_TO_INT(k)]) : nullptr;
  if (c) {
    gdk_window_set_cursor(gw, c);
    g_object_unref(c);
  }
}

gboolean on_handle_button(GtkWidget*, GdkEventButton* b, gpointer k) noexcept {
  Widget* p = widget(g_handles.native);
  if (!p || b->button != 1) return TRUE;
  if (b->type == GDK_BUTTON_PRESS) {
    g_handles.edges = kHandleEdges[GPOINTER_TO_INT(k)];
    g_handles.x0 = b->x_root, g_handles.y0 = b->y_root;
    int x = 0, y = 0;
    widget_screen_origin(p->top, &x, &y);
    g_handles.start = {x, y, gtk_widget_get_allocated_width(p->top), gtk_widget_get_allocated_height(p->top)};
    outline_rect(x, y, g_handles.start.w, g_handles.start.h);
  } else if (b->type == GDK_BUTTON_RELEASE && g_handles.edges) {
    int edges = g_handles.edges, dx = static_cast<int>(b->x_root - g_handles.x0), dy = static_cast<int>(b->y_root - g_handles.y0);
    g_handles.edges = 0;
    outline_hide();
    Widget* parent = widget(p->parent);
    if ((dx == 0 && dy == 0) || !parent || !parent->fixed) return TRUE;
    HandleRect r = handle_resize(g_handles.start, edges, dx, dy);
    int px = 0, py = 0;
    widget_screen_origin(parent->fixed, &px, &py);
    report_native(p->native, E_CONFIGURE,
                  {1, to_device(r.y - py), to_device(r.x - px), to_device(r.h), to_device(r.w)});
  }
  return TRUE;
}

gboolean on_handle_motion(GtkWidget*, GdkEventMotion* m, gpointer) noexcept {
  if (!g_handles.edges) return TRUE;
  HandleRect r = handle_resize(g_handles.start, g_handles.edges, static_cast<int>(m->x_root - g_handles.x0),
                               static_cast<int>(m->y_root - g_handles.y0));
  outline_rect(r.x, r.y, std::max(r.w, 1), std::max(r.h, 1));
  return TRUE;
}

void handles_place() {
  Widget* p = widget(g_handles.native);
  Widget* parent = p ? widget(p->parent) : nullptr;
  if (!p || !p->handle_size || !parent || !parent->fixed || !gtk_widget_get_visible(p->top)) return handles_drop();
  HandleRect r{to_units(p->x), to_units(p->y), to_units(p->w), to_units(p->h)};
  int size = std::max(to_units(p->handle_size), 1);
  for (int k = 0; k < 8; ++k) {
    GtkWidget*& b = g_handles.box[k];
    if (!b) {
      b = gtk_event_box_new();
      gtk_widget_set_app_paintable(b, TRUE);
      gtk_widget_add_events(b, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
      g_signal_connect(b, "draw", G_CALLBACK(on_line_draw), nullptr);
      g_signal_connect(b, "realize", G_CALLBACK(on_handle_realize), GINT_TO_POINTER(k));
      g_signal_connect(b, "button-press-event", G_CALLBACK(on_handle_button), GINT_TO_POINTER(k));
      g_signal_connect(b, "button-release-event", G_CALLBACK(on_handle_button), GINT_TO_POINTER(k));
      g_signal_connect(b, "motion-notify-event", G_CALLBACK(on_handle_motion), nullptr);
      g_signal_connect(b, "destroy", G_CALLBACK(gtk_widget_destroyed), &b);
    }
    HandleRect h = handle_rect(r, k, size);
    tvk_fixed_place(parent->fixed, b, h.x, h.y, h.w, h.h);
    gtk_widget_show(b);
  }
}

// A left press on a control: the handles go to it when it is Sizeable,
// else they go.
void handles_press(uint32_t n) {
  Widget* p = widget(n);
  if (p && p->handle_size) {
    if (g_handles.native != n) handles_drop();
    g_handles.native = n;
    handles_place();
  } else if (g_handles.native) {
    handles_drop();
  }
}

// The deepest visible child of w at (x, y) in w's coordinates.
GtkWidget* widget_at(GtkWidget* w, int x, int y) {
  if (!GTK_IS_CONTAINER(w)) return w;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = g_list_last(kids); l && !found; l = l->prev) {
    auto* c = GTK_WIDGET(l->data);
    int cx = 0, cy = 0;
    if (!gtk_widget_get_visible(c) || !gtk_widget_translate_coordinates(w, c, x, y, &cx, &cy)) continue;
    if (cx >= 0 && cy >= 0 && cx < gtk_widget_get_allocated_width(c) && cy < gtk_widget_get_allocated_height(c))
      found = widget_at(c, cx, cy);
  }
  g_list_free(kids);
  return found ? found : w;
}

// ---- docking by dragging: a Dockable Form's caption (the window manager
// moves the window while the button is held) or a CoolBand's gripper, let
// go over a window that may hold it. The dragged object reports DockStart
// as the drag begins, DockMove as the pointer moves and DockRequest where
// it is let go (each: the host's object under the pointer (0: free space),
// y x of the pointer (pixels of the host's client area; of the screen in
// free space), its height and width, the shift state), or DockCancel when
// the drag is given up. The object's rules decide the rest. While it goes
// the outline of where it would go is drawn, as for a Dragable control.

using events::kDockCancel, events::kDockMove, events::kDockRequest;

bool dock_site_kind(int kind) {
  return kind == T_FORM || kind == T_SUBFORM || kind == kCoolBar || kind == kPropertySheet;
}

// k is native n or lies within it.
bool dock_related(const Widget* k, uint32_t n) {
  for (int hops = 0; k && hops < 4096; k = widget(k->parent), ++hops)
    if (k->native == n) return true;
  return false;
}

// The nearest site at or above the deepest widget at screen point x y
// (toolkit units) in a shown window, other than native n and what lies
// within it; *cx *cy: the point in its client area (device pixels).
Widget* dock_site_at(uint32_t n, int x, int y, int* cx, int* cy) {
  Widget* host = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !host; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    GdkWindow* gw = gtk_widget_get_window(top);
    if (!gw || !gtk_widget_get_mapped(top) || GTK_IS_OFFSCREEN_WINDOW(top)) continue;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    const int lx = x - ox, ly = y - oy;
    if (lx < 0 || ly < 0 || lx >= gtk_widget_get_allocated_width(top) || ly >= gtk_widget_get_allocated_height(top))
      continue;
    for (GtkWidget* w = widget_at(top, lx, ly); w && !host; w = gtk_widget_get_parent(w)) {
      Widget* k = widget(untag(g_object_get_data(G_OBJECT(w), kNative)));
      if (k && dock_site_kind(k->kind) && !dock_related(k, n)) host = k;
    }
  }
  g_list_free(tops);
  if (host) {
    int hx = 0, hy = 0;
    widget_screen_origin(host->fixed ? host->fixed : host->main, &hx, &hy);
    *cx = to_device(x - hx), *cy = to_device(y - hy);
  }
  return host;
}

uint32_t g_dock_dragging = 0;  // the native being dragged (0: none)
bool g_dock_plain = false;     // its DockStart refused: a plain move, no outline

// The pointer's place (toolkit units of the screen) and buttons.
void dock_pointer(int* x, int* y, GdkModifierType* mask) {
  *x = *y = 0;
  *mask = GdkModifierType(0);
  GdkDisplay* d = gdk_display_get_default();
  GdkDevice* pointer = d ? gdk_seat_get_pointer(gdk_display_get_default_seat(d)) : nullptr;
  if (!pointer) return;
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, mask);
  gdk_device_get_position(pointer, nullptr, x, y);
}

// A Dockable Form moved while the left button is held is dragged by its
// caption (the window manager moves it and may tell its place only at the
// end): while such Forms are shown the button is watched, their places
// taken as it goes down and compared as it comes up. A Form back where it
// started was not moved (the window manager puts it back when Esc ends its
// move), one of another size was sized by its border: neither docks.
struct CaptionDrags {
  std::set<uint32_t> forms;                     // the Dockable Forms' natives
  std::map<uint32_t, std::array<int, 4>> from;  // their places as the button went down
  bool down = false;
  int x = 0, y = 0;  // the pointer at the last look
  guint source = 0;
};
CaptionDrags g_caption_drags;

// A shown Form's outer corner and size (toolkit units).
bool caption_drag_place(uint32_t n, std::array<int, 4>* at) {
  Widget* p = widget(n);
  GdkWindow* gw = p && p->top ? gtk_widget_get_window(p->top) : nullptr;
  if (!gw || !gtk_widget_get_mapped(p->top)) return false;
  gdk_window_get_origin(gw, &(*at)[0], &(*at)[1]);
  (*at)[2] = gtk_widget_get_allocated_width(p->top), (*at)[3] = gtk_widget_get_allocated_height(p->top);
  return true;
}

gboolean caption_drag_poll(gpointer) noexcept {
  CaptionDrags& c = g_caption_drags;
  if (c.forms.empty()) {
    c.source = 0;
    c.from.clear();
    return G_SOURCE_REMOVE;
  }
  int x = 0, y = 0;
  GdkModifierType mask;
  dock_pointer(&x, &y, &mask);
  const bool down = mask & GDK_BUTTON1_MASK;
  uint32_t moved = 0;
  if (c.down)
    for (const auto& [n, was] : c.from)
      if (std::array<int, 4> at; caption_drag_place(n, &at) && (at[0] != was[0] || at[1] != was[1]) &&
                                 at[2] == was[2] && at[3] == was[3])
        moved = n;
  if (down && !c.down) {
    c.from.clear();
    for (uint32_t n : c.forms)
      if (std::array<int, 4> at; caption_drag_place(n, &at)) c.from[n] = at;
  } else if (!down && c.down) {
    const uint32_t dragged = g_dock_dragging;
    c.from.clear();
    c.down = false;
    if (moved)
      dock_drag_report(moved, kDockRequest, x, y, shift_state(mask));  // may dock it: its window goes
    else if (dragged) dock_drag_given_up(dragged);  // put back where it was
    return G_SOURCE_CONTINUE;
  } else if (down && moved && (moved != g_dock_dragging || x != c.x || y != c.y)) {
    dock_drag_report(moved, kDockMove, x, y, shift_state(mask));
  }
  c.x = x, c.y = y;
  c.down = down;
  return G_SOURCE_CONTINUE;
}

}  // namespace

// A left press on native n: the drag handles go to it or away, and a
// Dragable control starts its drag (true: the press is the drag's).
bool drag_press(GdkEventButton* b, uint32_t n) {
  if (b->button == 1) handles_press(n);
  Widget* p = widget(n);
  if (!p || !p->drag || b->button != 1 || !p->top) return false;
  drag_end();
  g_drag.native = n;
  g_drag.x0 = b->x_root, g_drag.y0 = b->y_root;
  widget_screen_origin(p->top, &g_drag.x, &g_drag.y);
  g_drag.w = gtk_widget_get_allocated_width(p->top), g_drag.h = gtk_widget_get_allocated_height(p->top);
  drag_outline(0, 0);
  return true;
}

// The left button let go while a Dragable control is dragged.
void drag_release(GdkEventButton* b) {
  Widget* p = widget(g_drag.native);
  double dx = b->x_root - g_drag.x0, dy = b->y_root - g_drag.y0;
  int x = g_drag.x + static_cast<int>(dx), y = g_drag.y + static_cast<int>(dy);
  drag_end();
  if (!p || (std::fabs(dx) < 1 && std::fabs(dy) < 1)) return;
  // The control under the pointer (the outline is gone first).
  GdkDisplay* d = gdk_display_get_default();
  GdkDevice* pointer = d ? gdk_seat_get_pointer(gdk_display_get_default_seat(d)) : nullptr;
  int wx = 0, wy = 0;
  GdkWindow* gw = pointer ? gdk_device_get_window_at_position(pointer, &wx, &wy) : nullptr;
  gpointer data = nullptr;
  if (gw) gdk_window_get_user_data(gw, &data);
  // The deepest widget there (many have no window of their own), then the
  // nearest control at or above it.
  auto* at = static_cast<GtkWidget*>(data);
  if (at) at = widget_at(at, wx, wy);
  Widget* target = nullptr;
  for (GtkWidget* w = at; w && !target; w = gtk_widget_get_parent(w))
    target = widget(untag(g_object_get_data(G_OBJECT(w), kNative)));
  if (!target) return;
  GtkWidget* client = target->fixed ? target->fixed : target->main;
  int cx = 0, cy = 0;
  widget_screen_origin(client, &cx, &cy);
  report_native(target->native, kDragDrop,
                {static_cast<int32_t>(p->object), to_device(y - cy), to_device(x - cx), p->h, p->w, shift_state(b->state) & 7});
}

// The native being dragged (0: none), and its outline following the
// pointer (screen place, units).
uint32_t dragged_native() { return g_drag.native; }

void drag_follow(double x_root, double y_root) { drag_outline(x_root - g_drag.x0, y_root - g_drag.y0); }

// Esc: a drag of a control or of a handle is put away (true: there was one).
bool drag_cancel() {
  bool any = g_drag.native || g_handles.edges;
  if (g_drag.native) drag_end();
  if (g_handles.edges) {
    g_handles.edges = 0;
    outline_hide();
  }
  return any;
}

// The control with the handles moved, changed or went.
void handles_follow(uint32_t n, bool gone) {
  if (g_handles.native != n) return;
  if (gone) return handles_drop();
  handles_place();
}

// Native n at screen point x y (toolkit units) with the shift state, as the
// drag goes (event kDockMove) or where it ends (kDockRequest): with Ctrl
// held no site is looked for.
void dock_drag_report(uint32_t n, int event, int x, int y, int shift) {
  Widget* p = widget(n);
  if (!p) return;
  if (event == kDockMove && g_dock_dragging != n) {
    g_dock_dragging = n;
    g_dock_plain = false;
    report_native(n, kDockStart, {});  // may refuse at once (dock_drag_refused)
  }
  int cx = to_device(x), cy = to_device(y);
  Widget* host = shift & 2 ? nullptr : dock_site_at(n, x, y, &cx, &cy);
  if (event != kDockMove)
    g_dock_dragging = 0, outline_hide();
  else if (g_dock_plain) outline_hide();
  else if (host) outline_rect(x, y, std::max(to_units(p->w), 2), std::max(to_units(p->h), 2));
  else if (p->kind != T_FORM) outline_rect(x - to_units(10), y - to_units(10), std::max(to_units(p->w), 2), std::max(to_units(p->h), 2));
  else outline_hide();  // a Form let go in free space only moves
  report_native(n, event, {host ? static_cast<int32_t>(host->object) : 0, cy, cx, p->h, p->w, shift});
}

void dock_drag_given_up(uint32_t n) {
  if (g_dock_dragging != n) return;
  g_dock_dragging = 0;
  outline_hide();
  report_native(n, kDockCancel, {});
}

void dock_drag_refused(uint32_t n, bool refused) {
  if (g_dock_dragging != n) return;  // that drag is over
  g_dock_plain = refused;
  if (refused) outline_hide();
}

void caption_drag_follow(uint32_t n, bool dockable) {
  CaptionDrags& c = g_caption_drags;
  if (dockable) c.forms.insert(n);
  else c.forms.erase(n), c.from.erase(n);
  if (!c.forms.empty() && !c.source) c.source = g_timeout_add(50, caption_drag_poll, nullptr);
}

// ---- names dragged from the Workspace Explorer onto a Form

namespace {

void on_names_dropped_on_form(GtkWidget* win, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                              guint time, gpointer d) noexcept {
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint n = gtk_selection_data_get_length(data);
  GtkWidget* client = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), "tarvok-names-client"));
  bool ok = bytes && n > 0 && client;
  if (ok) {
    int cx = x, cy = y;
    gtk_widget_translate_coordinates(win, client, x, y, &cx, &cy);
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    if (GdkDevice* dev = gdk_drag_context_get_device(context))
      gdk_window_get_device_position(gtk_widget_get_window(win), dev, nullptr, nullptr, &mask);
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    std::u32string names;
    glong count = 0;
    if (gunichar* u = g_utf8_to_ucs4(text.c_str(), -1, nullptr, &count, nullptr)) {
      names.assign(reinterpret_cast<const char32_t*>(u), static_cast<size_t>(count));
      g_free(u);
    }
    report_native_text(untag(d), events::kDropObjects, {to_device(cy), to_device(cx), shift_state(mask)}, names);
  }
  // The names stay where they were: the program was told of them.
  gtk_drag_finish(context, ok, FALSE, time);
}

}  // namespace

void names_drop_attach(GtkWidget* win, GtkWidget* client, uint32_t n) {
  static const GtkTargetEntry names[] = {{const_cast<gchar*>(kNamesTarget), GTK_TARGET_SAME_APP, 0}};
  gtk_drag_dest_set(win, GTK_DEST_DEFAULT_ALL, names, 1, GDK_ACTION_COPY);
  g_object_set_data(G_OBJECT(win), "tarvok-names-client", client);
  g_signal_connect(win, "drag-data-received", G_CALLBACK(on_names_dropped_on_form), tag(n));
}

}  // namespace tv::gui::gtk3
