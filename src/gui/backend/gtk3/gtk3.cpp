// The GTK 3 backend, built as the module tarvok-gtk3.so.
//
// Runs on the interpreter thread only. GLib's main context blocks in the
// event loop's place (ModuleHost::set_host): the loop's epoll descriptor is
// one of its sources, so a wait serves X events, toolkit timers and the
// loop's own descriptors alike. Every toolkit callback here is noexcept and
// runs no APL: it reports a NativeEvent (or a state change) to the sink.
// A key the sink holds back is kept as a copy and given to the toolkit
// again by replay().
//
// Native objects are records in the interpreter's handle table; signal
// handlers carry the handle number, never a pointer, so a late signal of a
// closed object finds nothing.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui/backend/gtk3/text.h"
#include "gui/backend/backend.h"
#include "gui/backend/gtk3/clip.h"
#include "gui/backend/gtk3/drags.h"
#include "gui/backend/gtk3/fixed.h"
#include "gui/backend/gtk3/foreign.h"
#include "gui/backend/gtk3/gestures.h"
#include "gui/backend/gtk3/hostloop.h"
#include "gui/backend/gtk3/keytext.h"
#include "gui/backend/gtk3/kinds.h"
#include "gui/backend/gtk3/locator.h"
#include "gui/backend/gtk3/month.h"
#include "gui/backend/gtk3/looks.h"
#include "gui/backend/gtk3/themes.h"
#include "gui/backend/gtk3/trayitems.h"
#include "gui/backend/gtk3/modal.h"
#include "gui/backend/gtk3/natives.h"
#include "gui/backend/gtk3/panes.h"
#include "gui/backend/gtk3/partpics.h"
#include "gui/backend/gtk3/range.h"
#include "gui/backend/gtk3/richview.h"
#include "gui/backend/gtk3/toolmenus.h"
#include "gui/backend/gtk3/views.h"
#include "gui/backend/gtk3/widgetpic.h"
#include "gui/backend/gtk3/xembed.h"
#include "gui/controls/handleshape.h"
#include "gui/controls/tipshape.h"
#include "gui/evnames.h"
#include "gui/tables.h"
#include "platform/eventloop.h"

namespace tv::gui::gtk3 {

namespace {

const ModuleHost* g_host = nullptr;
// The display's scale (GDK_SCALE, or the monitor's): the toolkit places
// widgets in units of that many device pixels, while the pixels of APL
// (and of its Posn and Size) are the screen's own. Read once at start.
int g_scale = 1;

}  // namespace

namespace {

// AutoDPI: the toolkit's resolution (what its text is sized by, and what
// screen() reports) made the display's own, its width in device pixels
// over its width in inches, read once. The X server gives two widths: the
// monitor's (RandR, from the display itself) and the screen's; either is
// often a fixed 96-dpi stand-in (a desktop that sets the screen's so, a
// virtual server's monitor), so the larger resolution of the two is the
// display's. Nothing when neither gives a size.
void take_display_dpi(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  double px = static_cast<double>(r.width) * g_scale, dpi = 0;
  if (int mm = gdk_monitor_get_width_mm(m); mm > 0) dpi = px * 25.4 / mm;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkScreen* sc = gdk_screen_get_default();
  if (sc && gdk_display_get_n_monitors(gdk_monitor_get_display(m)) == 1)
    if (int mm = gdk_screen_get_width_mm(sc); mm > 0) dpi = std::max(dpi, px * 25.4 / mm);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (sc && dpi >= 1) gdk_screen_set_resolution(sc, std::round(dpi) / g_scale);
}

}  // namespace

Widget* widget(uint32_t n) { return n ? static_cast<Widget*>(g_host->handle_object(n)) : nullptr; }

int to_units(int v) { return v >= 0 ? v / g_scale : -((-v + g_scale - 1) / g_scale); }
int to_device(double v) { return static_cast<int>(std::clamp(std::floor(v * g_scale), -32767.0, 32767.0)); }

int shift_state(guint state) {
  return ((state & GDK_SHIFT_MASK) ? 1 : 0) | ((state & GDK_CONTROL_MASK) ? 2 : 0) |
         ((state & GDK_MOD1_MASK) ? 4 : 0);
}

namespace {

// On a plug holding an ActiveXControl: its pointer events are reported.
const char kPlugInput[] = "tvk-plug-input";
// kNative as a quark, for the lookups made on every key.
GQuark native_quark() {
  static GQuark q = g_quark_from_static_string(kNative);
  return q;
}
constexpr uint32_t kColours[SYSTEM_COLOUR_COUNT] = {
    0xC8C8C8, 0x3A6EA5, 0x000080, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
    0xFFFFFF, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC,
    0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

void release_widget(void* p) noexcept {
  auto* w = static_cast<Widget*>(p);
  // A tool bar's Menu holds its drop-down itself.
  if (w->kind == T_MENU && w->bar && w->top && GTK_IS_TOOL_ITEM(w->top)) {
    gtk_widget_destroy(w->bar);
    g_object_unref(w->bar);
  }
  if (w->top) {
    gtk_widget_destroy(w->top);
    g_object_unref(w->top);
  }
  if (w->store) g_object_unref(w->store);
  if (w->open_label) g_object_unref(w->open_label);
  if (w->no_radio) {
    gtk_widget_destroy(w->no_radio);
    g_object_unref(w->no_radio);
  }
  delete w;
}


std::u32string u32(const char* s) {
  std::u32string o;
  if (!s) return o;
  glong n = 0;
  gunichar* u = g_utf8_to_ucs4(s, -1, nullptr, &n, nullptr);
  if (!u) return o;
  o.assign(reinterpret_cast<char32_t*>(u), static_cast<size_t>(n));
  g_free(u);
  return o;
}

int clamp16(int v) { return std::clamp(v, -32767, 32767); }


// ---- the loop host: GLib blocks in the event loop's place

struct GlibHost final : loop::LoopHost {
  guint source = 0;
  int fd = -1;
  bool timed_out = false;
  static gboolean on_ready(gint, GIOCondition, gpointer) noexcept { return G_SOURCE_CONTINUE; }
  static gboolean on_timeout(gpointer self) noexcept {
    static_cast<GlibHost*>(self)->timed_out = true;
    return G_SOURCE_REMOVE;
  }
  void block(int epoll_fd, int timeout_ms) override {
    if (fd != epoll_fd) {
      if (source) g_source_remove(source);
      source = g_unix_fd_add(epoll_fd, G_IO_IN, on_ready, nullptr);
      fd = epoll_fd;
    }
    timed_out = false;
    guint t = timeout_ms >= 0 ? g_timeout_add(static_cast<guint>(timeout_ms), on_timeout, this) : 0;
    // One dispatch of whatever is ready: X events, the toolkit's timers,
    // the loop's descriptor (served by the round that follows).
    g_main_context_iteration(nullptr, TRUE);
    if (t && !timed_out) g_source_remove(t);
  }
};
GlibHost g_loop_host;

void gui_hook() noexcept {
  for (int i = 0; i < 64 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// ---- the backend

Widget* menu_form(Widget* w);
gboolean on_button(GtkWidget*, GdkEventButton* b, gpointer n) noexcept;
gboolean on_plug_key(GtkWidget* plug, GdkEventKey* k, gpointer n) noexcept;
gboolean on_grid_motion(GtkWidget*, GdkEventMotion* m, gpointer n) noexcept;
void keep_client(Widget* f);
// Whether the type has a builder of its widgets (make).
bool builds(int kind);

class Gtk3 final : public Backend {
 public:
  const char* name() const override { return "gtk"; }

  uint32_t create(const CreateSpec& s) override;
  bool shows(int kind) const override { return builds(kind); }
  void destroy(uint32_t n) override {
    Widget* p = widget(n);
    if (!p) return;
    handles_follow(n, true);
    caption_drag_follow(n, false);
    if (p->kind == kSysTrayItem) {
      trayitem_drop(n);
      tray_held_forget(n);
    }
    Widget* form = menu_form(p);
    // A page leaves its sheet's notebook without the sheet hearing of it.
    if (Widget* s = widget(p->parent); s && p->kind == kPropertyPage && s->kind == kPropertySheet)
      sheet_remove_page(s->bar, p->top);
    --live_;
    g_host->handle_detach(n);
    keep_client(form);
  }
  void set_geometry(uint32_t n, int x, int y, int w, int h) override;
  void invalidate(uint32_t n) override {
    if (Widget* p = widget(n); p && p->fixed) gtk_widget_queue_draw(p->fixed);
    else if (p && p->kind == T_GRID && p->main) gtk_widget_queue_draw(p->main);
  }
  void set_visible(uint32_t n, bool on) override {
    Widget* p = widget(n);
    if (p && p->kind == T_MENUBAR && !p->top) {
      // On a ToolControl: its Menus' buttons, each keeping its own Visible.
      p->bar_hidden = !on;
      if (Widget* t = widget(p->parent); t && t->kind == kToolControl && t->bar) toolmenu_bar_visible(t->bar, n, on);
      return;
    }
    if (!p || !p->top || ((p->kind == T_MENU || p->kind == T_MENUITEM) && !GTK_IS_TOOL_ITEM(p->top))) return;
    if (on) gtk_widget_show(p->top);
    else gtk_widget_hide(p->top);
    keep_client(menu_form(p));
  }
  void set_enabled(uint32_t n, bool on) override {
    if (Widget* p = widget(n); p && p->top) gtk_widget_set_sensitive(p->top, on);
  }
  void set_focus(uint32_t n) override {
    Widget* p = widget(n);
    if (!p) return;
    if (p->kind == T_FORM || p->kind == kPropertySheet) gtk_window_present(GTK_WINDOW(p->top));
    else if (p->main) gtk_widget_grab_focus(p->main);
  }
  void set_text(uint32_t n, const std::u32string& text) override;
  bool text_selection(uint32_t n, size_t* from, size_t* to) override {
    Widget* p = widget(n);
    if (!p || !p->main || !GTK_IS_ENTRY(p->main)) return false;
    gint a = 0, b = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(p->main), &a, &b))
      a = b = gtk_editable_get_position(GTK_EDITABLE(p->main));
    *from = static_cast<size_t>(std::max(std::min(a, b), 0));
    *to = static_cast<size_t>(std::max(std::max(a, b), 0));
    return true;
  }
  void set_items(uint32_t n, const std::vector<std::u32string>& items) override;
  void set_selection(uint32_t n, const std::vector<int32_t>& rows) override {
    Widget* p = widget(n);
    if (p && (p->kind == kListView || p->kind == kTreeView)) return view_select(p->main, rows);
    if (p && p->top && (p->kind == T_COMBO || p->kind == kComboEx)) {
      // The item chosen shows in the field (its text is the program's already).
      bool was = quiet_;
      quiet_ = true;
      gtk_combo_box_set_active(GTK_COMBO_BOX(p->top), rows.empty() ? -1 : rows[0]);
      quiet_ = was;
      return;
    }
    if (!p || !p->store || !GTK_IS_TREE_VIEW(p->main)) return;
    bool was = quiet_;
    quiet_ = true;  // the program's choice is not reported back
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(p->main));
    if (rows.size() > 1) gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
    gtk_tree_selection_unselect_all(sel);
    int count = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(p->store), nullptr);
    for (int32_t r : rows) {
      if (r < 0 || r >= count) continue;
      GtkTreePath* path = gtk_tree_path_new_from_indices(r, -1);
      gtk_tree_selection_select_path(sel, path);
      gtk_tree_path_free(path);
    }
    quiet_ = was;
  }
  void set_flag(uint32_t n, int code, int value) override;
  void set_range(uint32_t n, int minimum, int maximum, int position) override;
  void set_view(uint32_t n, const ViewLook& look) override {
    if (Widget* p = widget(n); p && (p->kind == kListView || p->kind == kTreeView)) view_look(p->main, look);
  }
  void set_rich_text(uint32_t n, const std::string& rtf, int wrap) override {
    Widget* p = widget(n);
    if (!p || p->kind != kRichEdit || !p->main) return;
    bool was = quiet_;
    quiet_ = true;  // the program's text is not reported back
    richview_show(p->main, rtf, wrap > 0 ? std::max(wrap / g_scale, 1) : 0);
    quiet_ = was;
  }
  void anim_open(uint32_t n, const std::string& gif) override {
    if (Widget* p = widget(n); p && p->kind == kAnimation) anim_load(p->main, gif);
  }
  void anim_pictures(uint32_t n, int w, int h, const std::vector<std::vector<uint32_t>>& frames) override {
    if (Widget* p = widget(n); p && p->kind == kAnimation) anim_load_pictures(p->main, w, h, frames);
  }
  void anim_frame(uint32_t n, int frame) override {
    if (Widget* p = widget(n); p && p->kind == kAnimation) anim_show(p->main, frame);
  }
  void show_tip(uint32_t n, const std::u32string& text, int x, int y) override {
    Widget* p = widget(n);
    if (!p || p->kind != kTipField) return;
    if (text.empty()) {
      tip_hide();
      return;
    }
    std::string t = utf8(text);
    int tw = 0, th = 0, sw = 0, sh = 0;
    tip_measure(p->top, t.c_str(), &tw, &th, &sw, &sh);
    GdkRectangle a{0, 0, 1280, 1024};
    if (GdkDisplay* d = gdk_display_get_default())
      if (GdkMonitor* m = gdk_display_get_monitor_at_point(d, x / g_scale, y / g_scale)) gdk_monitor_get_workarea(m, &a);
    TipRect r = tip_rect(x / g_scale, y / g_scale, tw, th, sw, sh, a.x, a.y, a.width, a.height);
    tip_show(p->top, t.c_str(), r.x, r.y, r.w, r.h);
  }
  void set_range_look(uint32_t n, const RangeLook& look) override;
  void set_date_look(uint32_t n, const DateLook& look) override;
  bool shown_month(uint32_t n, int* year, int* month) override;
  bool range_rect(uint32_t n, int which, int* out) override;
  void screen(int* w, int* h, int* dpi) const override {
    *w = 1280;
    *h = 1024;
    *dpi = 96;
    GdkDisplay* d = gdk_display_get_default();
    if (GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr; m || (d && (m = gdk_display_get_monitor(d, 0)))) {
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      *w = r.width * g_scale;
      *h = r.height * g_scale;
    }
    // The font resolution (Xft.dpi) is in the toolkit's units: the screen
    // has the scale's times as many dots per inch (DpiPercent 200 at
    // GDK_SCALE=2 and 96 dpi).
    if (GdkScreen* sc = gdk_screen_get_default()) {
      double r = gdk_screen_get_resolution(sc);
      if (r > 0) *dpi = static_cast<int>(r * g_scale + 0.5);
    }
  }
  void text_extent(const std::u32string& text, int* w, int* h) override {
    if (!measure_) measure_ = G_OBJECT(g_object_ref_sink(gtk_label_new("")));
    PangoLayout* l = gtk_widget_create_pango_layout(GTK_WIDGET(measure_), utf8(text).c_str());
    pango_layout_get_pixel_size(l, w, h);
    *w *= g_scale;
    *h *= g_scale;
    g_object_unref(l);
  }
  // What the toolkit's button of the kind (push, check or radio) asks
  // beyond a caption "W", measured once.
  void button_room(int style, int* w, int* h) override {
    const int kind = style == 2 || style == 3 ? style - 1 : 0;
    if (!room_[kind][0]) {
      GtkWidget* b = kind == 1   ? gtk_check_button_new_with_label("W")
                     : kind == 2 ? gtk_radio_button_new_with_label(nullptr, "W")
                                 : gtk_button_new_with_label("W");
      g_object_ref_sink(b);
      gtk_widget_show(b);  // a hidden widget asks for no room
      int bw = 0, bh = 0, tw = 0, th = 0;
      gtk_widget_get_preferred_width(b, nullptr, &bw);
      gtk_widget_get_preferred_height(b, nullptr, &bh);
      g_object_unref(b);
      text_extent(U"W", &tw, &th);
      room_[kind][0] = std::max(10, bw * g_scale - tw);
      room_[kind][1] = std::max(10, bh * g_scale - th);
    }
    *w = room_[kind][0];
    *h = room_[kind][1];
  }
  uint32_t system_colour(int index) const override {
    return index >= 0 && index < SYSTEM_COLOUR_COUNT ? kColours[index] : 0;
  }
  // The toolkit reads a clipboard only in a nested main loop: the lines
  // this process gave it are what it reads back.
  std::vector<std::u32string> clipboard_text() override { return clip_; }
  void set_clipboard_text(const std::vector<std::u32string>& lines) override {
    clip_ = lines;
    std::u32string all;
    for (size_t i = 0; i < lines.size(); ++i) all += (i ? U"\n" : U"") + lines[i];
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8(all).c_str(), -1);
  }
  void clip_put(const std::vector<std::pair<std::string, std::string>>& f) override { gtk3::clip_put(f); }
  void clip_offer(const std::vector<std::string>& types, ClipRender render) override { gtk3::clip_offer(types, render); }
  void clip_request(const std::string& type, ClipReply fn, void* ctx) override { gtk3::clip_request(type, fn, ctx); }
  void clip_formats(ClipReply fn, void* ctx) override { gtk3::clip_formats(fn, ctx); }
  void clip_watch(void (*changed)()) override { gtk3::clip_watch(changed); }
  bool track_locator(const LocatorSpec& s) override {
    Widget* p = widget(s.parent);
    if (!p || !p->fixed) return false;
    GtkWidget* top = gtk_widget_get_toplevel(p->fixed);
    return gtk3::locator_track(this, top, p->fixed, s, g_scale);
  }
  void replay(uint32_t token, bool perform) override {
    if (auto t = tray_held_.find(token); t != tray_held_.end()) {
      TrayHeld h = t->second;
      tray_held_.erase(t);
      if (perform) tray_menu_open(h);
      return;
    }
    auto it = held_.find(token);
    if (it == held_.end()) return;
    GdkEvent* e = it->second;
    held_.erase(it);
    std::vector<GdkEvent*> after;
    if (auto b = behind_.find(token); b != behind_.end()) {
      after = std::move(b->second);
      behind_.erase(b);
    }
    if (perform) give(e);
    gdk_event_free(e);
    // What came after it while it was held, in order (performed: APL let
    // those through already).
    for (GdkEvent* x : after) {
      give(x);
      gdk_event_free(x);
    }
  }
  void give(GdkEvent* e) {
    GdkEvent* was = replaying_;
    replaying_ = e;
    gtk_main_do_event(e);
    replaying_ = was;
  }
  uint32_t live_count() const override { return live_; }
  bool show_dialog(const DialogSpec& s) override;
  bool show_report(const std::u32string& title, const std::u32string& heading, const std::u32string& text) override {
    report_window(title, heading, text);
    return true;
  }
  bool choose_font(FontChoice* io) override {
    int w = 0, h = 0, dpi = 96;
    screen(&w, &h, &dpi);
    return font_dialog(g_host->wait_round, owner_window(io->owner), dpi / g_scale, io);
  }
  bool print_setup(PrintSetup* io) override { return print_setup_dialog(g_host->wait_round, owner_window(io->owner), io); }
  void set_cursor(uint32_t n, int standard, const Picture* picture) override {
    if (Widget* p = widget(n)) cursor_show(p->kind == T_FORM ? p->top : p->main, standard, picture, g_scale);
  }
  void set_icon(uint32_t n, const Picture* picture) override {
    if (Widget* p = widget(n); p && p->kind == T_FORM) icon_show(GTK_WINDOW(p->top), picture);
    else if (p && p->kind == kSysTrayItem) trayitem_icon(n, picture, on_tray_click);
  }
  void set_part_pictures(uint32_t n, const std::vector<Picture>& pictures) override;
  void set_tray(uint32_t n, const std::u32string& tip, uint32_t menu) override {
    if (Widget* p = widget(n); p && p->kind == kSysTrayItem) trayitem_set(n, utf8(tip), menu, on_tray_click);
  }
  // A SysTrayItem's icon clicked (or its menu asked for) by the desktop's
  // host: MouseDown then MouseUp with the button's message and the keys
  // held now. The left button's MouseDown opens the item's Menu at the
  // pointer unless its callback refuses (held meanwhile under a token).
  static void on_tray_click(uint32_t n, NotifierCall what, int x, int y) noexcept;
  // Its balloon: BalloonShow once the desktop shows it, BalloonTimeout,
  // BalloonHide, BalloonUserClick as the desktop tells.
  bool show_balloon(uint32_t n, const Balloon& b) override {
    Widget* p = widget(n);
    return p && p->kind == kSysTrayItem && trayitem_balloon(n, b, b.picture.w > 0 ? &b.picture : nullptr, on_balloon);
  }
  static void on_balloon(uint32_t n, NotifierBalloon what) noexcept;
  // A SysTrayItem's MouseDown held for APL: the item, the button's message
  // and where the host was clicked.
  struct TrayHeld {
    uint32_t native;
    int down, x, y;
  };
  void tray_press(uint32_t n, int down, int shift, int x, int y) {
    Widget* p = widget(n);
    Sink* s = sink();
    if (!p || !s || quiet_) return;
    NativeEvent e{p->object, E_MOUSEDOWN, {down, shift}, U"", ++next_token_};
    tray_held_[e.token] = TrayHeld{n, down, x, y};
    if (!s->on_native(e)) replay(e.token, true);
  }
  void tray_held_forget(uint32_t n) {
    for (auto it = tray_held_.begin(); it != tray_held_.end();) it = it->second.native == n ? tray_held_.erase(it) : std::next(it);
  }
  void tool_menu(uint32_t n, int step) override { toolmenu_step(n, step); }
  // The left button's default: the item's Menu pops up at x y.
  void tray_menu_open(const TrayHeld& t) {
    if (t.down != 513) return;
    Widget* m = widget(trayitem_menu(t.native));
    GdkWindow* root = gdk_get_default_root_window();
    if (!m || m->kind != T_MENU || !m->bar || !root) return;
    GdkRectangle at{t.x / g_scale, t.y / g_scale, 1, 1};
    gtk_widget_show_all(m->bar);
    gtk_menu_popup_at_rect(GTK_MENU(m->bar), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }
  uintptr_t embed_socket(uint32_t n, uintptr_t client) override {
    Widget* p = widget(n);
    Widget* parent = p ? widget(p->parent) : nullptr;
    if (!p || (!p->top && !(parent && parent->fixed))) return 0;
    if (!p->top) {
      GtkWidget* s = xembed_socket_new();
      if (!s) return 0;
      p->top = p->main = GTK_WIDGET(g_object_ref_sink(s));
      g_object_set_data(G_OBJECT(s), kNative, tag(n));
      tvk_fixed_place(parent->fixed, s, to_units(p->x), to_units(p->y), to_units(p->w), to_units(p->h));
      gtk_widget_show(s);
    }
    return xembed_socket_take(p->top, client);
  }
  uintptr_t embed_plug(uint32_t n, uintptr_t socket) override {
    Widget* p = widget(n);
    if (!p || !p->top || p->kind != T_ACTIVEXCONTROL) return 0;
    const uintptr_t id = xembed_plug_take(p->top, socket);
    if (!id) return 0;
    p->parent = 0;  // placed by the other program's socket from now on
    // The object's container has no window of its own: the pointer comes to
    // the plug's, which reports it for the object (its coordinates are the
    // object's, the plug holding nothing else).
    GtkWidget* plug = gtk_widget_get_parent(p->top);
    if (plug && !g_object_get_data(G_OBJECT(plug), kPlugInput)) {
      g_object_set_data(G_OBJECT(plug), kPlugInput, tag(n));
      gtk_widget_add_events(plug, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_KEY_PRESS_MASK);
      g_signal_connect(plug, "button-press-event", G_CALLBACK(on_button), tag(n));
      g_signal_connect(plug, "button-release-event", G_CALLBACK(on_button), tag(n));
      g_signal_connect(plug, "motion-notify-event", G_CALLBACK(on_grid_motion), tag(n));
      g_signal_connect(plug, "key-press-event", G_CALLBACK(on_plug_key), tag(n));
      // The container gives the control the focus (moving it into the
      // socket): keys then come to the plug.
      gtk_widget_set_can_focus(p->top, TRUE);
    }
    return id;
  }
  void serve_in_host_loop(int loop_fd, int (*ready)(), void (*round)()) override {
    host_loop_attach(loop_fd, ready, round);
  }
  bool draw_window(uint32_t n, uint32_t* px, int w, int h, int x, int y) override;
  bool draw_themed(uint32_t* px, int w, int h, int part, int state, const int* box) override {
    return theme_draw(px, w, h, part, state, box);
  }
  void set_button_pictures(uint32_t n, const std::vector<Picture>& pictures, int mode) override {
    if (Widget* p = widget(n); p && p->kind == T_BUTTON) button_pictures(p->main, pictures, mode, g_scale);
  }
  // The toplevel window of a native object (null: none).
  static GtkWindow* owner_window(uint32_t n) {
    Widget* p = widget(n);
    GtkWidget* t = p && p->top ? gtk_widget_get_toplevel(p->top) : nullptr;
    return t && GTK_IS_WINDOW(t) ? GTK_WINDOW(t) : nullptr;
  }
  int message_box(const std::u32string& text, const std::u32string& caption,
                  const std::vector<std::u32string>& buttons, int default_button, bool* checked) override;

  // ---- reports from the toolkit (on the interpreter thread, runs no APL)
  bool report(uint32_t n, int event, std::vector<int32_t> args, const std::u32string& text = U"",
              GdkEvent* hold = nullptr) {
    Widget* p = widget(n);
    Sink* s = sink();
    if (!p || !s || quiet_) return false;
    NativeEvent e{p->object, event, std::move(args), text, 0};
    if (hold) e.token = ++next_token_;
    bool held = s->on_native(e);
    if (held && hold) {
      held_[e.token] = gdk_event_copy(hold);
    } else if (hold && !held_.empty()) {
      // An earlier event is still held for APL: this one waits behind it,
      // so that the window sees them in order (a button's release after
      // its press).
      behind_[held_.rbegin()->first].push_back(gdk_event_copy(hold));
      held = true;
    }
    return held;
  }
  void state(uint32_t n, int what, std::vector<int32_t> args, const std::u32string& text = U"") {
    Widget* p = widget(n);
    Sink* s = sink();
    if (!p || !s || quiet_) return;
    s->on_state(NativeEvent{p->object, what, std::move(args), text, 0});
  }
  bool replaying(GdkEvent* e) const { return e == replaying_; }
  bool is_quiet() const { return quiet_; }
  uint32_t object_of(uint32_t n) {
    Widget* p = widget(n);
    return p ? p->object : 0;
  }
  void dialog_answer(uint32_t object, int event) {
    if (Sink* s = sink()) s->on_native(NativeEvent{object, event, {}, U"", 0});
  }
  // The LostFocus waiting for the object that gains the focus.
  uint32_t losing_ = 0;
  // The object whose window took the focus last, until it loses it.
  uint32_t focused_ = 0;
  uint32_t focused() const override { return focused_ && widget(focused_) ? focused_ : 0; }

 private:
  GtkWidget* make(Widget* w, const CreateSpec& s);
  void connect_common(Widget* w);
  void tab_order(Widget* parent);
  int live_ = 0;
  uint32_t next_token_ = 0, serial_ = 0;
  bool quiet_ = false;  // changes made by the store are not reported back
  std::map<uint32_t, GdkEvent*> held_;
  std::map<uint32_t, std::vector<GdkEvent*>> behind_;  // by the held event's token
  std::map<uint32_t, TrayHeld> tray_held_;
  GdkEvent* replaying_ = nullptr;
  GObject* measure_ = nullptr;
  int room_[3][2] = {};  // button_room by kind, once measured
  std::vector<std::u32string> clip_;
  friend struct Quiet;
};
Gtk3* g_backend = nullptr;

}  // namespace

bool report_native(uint32_t n, int event, std::vector<int32_t> args) {
  return g_backend && g_backend->report(n, event, std::move(args));
}

bool report_native_text(uint32_t n, int event, std::vector<int32_t> args, const std::u32string& text) {
  return g_backend && g_backend->report(n, event, std::move(args), text);
}

namespace {

void Gtk3::on_balloon(uint32_t n, NotifierBalloon what) noexcept {
  static const int events[] = {861, 862, 863, 864};  // shown, hidden, timed out, clicked
  if (g_backend) g_backend->report(n, events[what], {});
}

void Gtk3::on_tray_click(uint32_t n, NotifierCall what, int x, int y) noexcept {
  if (!g_backend) return;
  int down = what == NOTIFIER_ACTIVATE ? 513 : what == NOTIFIER_MENU ? 516 : 519;
  GdkDisplay* d = gdk_display_get_default();
  int shift = d ? shift_state(gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(d))) : 0;
  if (tray_double_click(n, down, x, y)) g_backend->report(n, E_MOUSEDBLCLICK, {down + 2, shift});
  else g_backend->tray_press(n, down, shift, x, y);
  g_backend->report(n, E_MOUSEUP, {down + 1, shift});
}

struct Quiet {
  bool was;
  Quiet() : was(g_backend->quiet_) { g_backend->quiet_ = true; }
  ~Quiet() { g_backend->quiet_ = was; }
};

bool Gtk3::draw_window(uint32_t n, uint32_t* px, int w, int h, int x, int y) {
  Widget* p = widget(n);
  // A window drawn off the screen sizes and places its controls anew:
  // nothing of that is reported to the program.
  Quiet q;
  return p && widget_picture(p->top ? p->top : p->main, px, w, h, x, y, g_scale);
}

// A Form's Size is its client area: the window is as much taller as its
// menu bar (in the toolkit's units; 0 without a bar shown).
int menu_units(const Widget* f) {
  if (!f || f->kind != T_FORM || !f->bar) return 0;
  int least = 0, natural = 0;
  gtk_widget_get_preferred_height(f->bar, &least, &natural);
  return std::max(natural, 0);
}

// Where a Form's client area lies from the outer corner of its window
// (units): inside the frame a window manager adds (known once the window
// is shown), below the menu bar.
void client_offset(Widget* f, int* dx, int* dy) {
  *dx = 0;
  *dy = menu_units(f);
  GdkWindow* g = gtk_widget_get_window(f->top);
  if (!g || !gtk_widget_get_mapped(f->top)) return;
  GdkRectangle frame;
  int ox = 0, oy = 0;
  gdk_window_get_frame_extents(g, &frame);
  gdk_window_get_origin(g, &ox, &oy);
  *dx += std::max(ox - frame.x, 0);
  *dy += std::max(oy - frame.y, 0);
}

// The Form's window placed and sized for its client area (Posn and Size)
// with its menu bar as it is now. Until the window has that place and
// size, a configure of another is one the X server sent before the
// request (at most a few are let pass unheard).
void keep_client(Widget* f) {
  if (!f || f->kind != T_FORM || !f->top) return;
  int dx = 0, dy = 0;
  client_offset(f, &dx, &dy);
  f->asked_x = to_units(f->x) - dx;
  f->asked_y = to_units(f->y) - dy;
  f->asked_w = std::max(to_units(f->w), 1);
  f->asked_h = std::max(to_units(f->h), 1) + menu_units(f);
  f->stale = 0;
  gtk_window_move(GTK_WINDOW(f->top), f->asked_x, f->asked_y);
  gtk_window_resize(GTK_WINDOW(f->top), f->asked_w, f->asked_h);
}

// The Form whose menu bar this MenuBar is, or a Menu of (null for another object).
Widget* menu_form(Widget* w) {
  if (w && w->kind == T_MENU) w = widget(w->parent);
  if (!w || w->kind != T_MENUBAR) return nullptr;
  Widget* f = widget(w->parent);
  return f && f->kind == T_FORM ? f : nullptr;
}

// The native number of the nearest widget of ours at or above w.
uint32_t native_at(GtkWidget* w) {
  GQuark q = native_quark();
  for (; w; w = gtk_widget_get_parent(w))
    if (uint32_t n = untag(g_object_get_qdata(G_OBJECT(w), q))) return n;
  return 0;
}

// ---- signal handlers (noexcept, no APL)

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer n) noexcept {
  g_backend->report(untag(n), E_CLOSE, {});
  return TRUE;  // the window closes when its object does
}

// A key for a Form's window, before the toolkit sees it: APL hears of it
// first (reported at the focused control); true when the sink holds it,
// for replay() to give to the toolkit later, or when it put away a drag.
bool key_for_apl(GtkWidget* win, GdkEventKey* k) {
  tip_hide();
  // Escape puts away a control or a handle being dragged: nothing moves.
  if (k->keyval == GDK_KEY_Escape && drag_cancel()) return true;
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(win));
  uint32_t n = native_at(f ? f : win);
  if (!n) return false;
  int32_t ch = 0, num = 0;
  key_codes(k, &ch, &num);
  std::u32string text = ch >= 32 ? std::u32string(1, static_cast<char32_t>(ch)) : U"";
  return g_backend->report(n, E_KEYPRESS, {0, 0, ch, num, shift_state(k->state)}, text,
                           reinterpret_cast<GdkEvent*>(k));
}

// A key for a plugged ActiveXControl (its container gave the plug the
// focus): no Form's window, so the filter lets it through; APL hears of it
// here, at the focused control inside the plug or else at the control, and
// the plug sees it only when replay() gives it back.
gboolean on_plug_key(GtkWidget* plug, GdkEventKey* k, gpointer n) noexcept {
  if (k->is_modifier) return FALSE;
  auto* e = reinterpret_cast<GdkEvent*>(k);
  if (g_backend->replaying(e)) return FALSE;
  tip_hide();
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(plug));
  uint32_t at = f ? native_at(f) : 0;
  int32_t ch = 0, num = 0;
  key_codes(k, &ch, &num);
  std::u32string text = ch >= 32 ? std::u32string(1, static_cast<char32_t>(ch)) : U"";
  return g_backend->report(at ? at : untag(n), E_KEYPRESS, {0, 0, ch, num, shift_state(k->state)}, text, e);
}

// The key the filter has given to the toolkit after APL let it pass.
GdkEvent* g_key_passed = nullptr;

gboolean on_key(GtkWidget* win, GdkEventKey* k, gpointer form) noexcept {
  if (k->is_modifier) return FALSE;
  auto* e = reinterpret_cast<GdkEvent*>(k);
  // Keys the filter did not take (it takes those of a window the toolkit
  // gives them to) are APL's here.
  if (e != g_key_passed && !g_backend->replaying(e) && key_for_apl(win, k)) return TRUE;
  // Escape presses the Form's Cancel button.
  if (k->keyval == GDK_KEY_Escape && !(k->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    Widget* p = widget(untag(form));
    Widget* c = p ? widget(p->cancel) : nullptr;
    if (c && c->main && gtk_widget_is_sensitive(c->main) && gtk_widget_get_visible(c->main)) {
      gtk_widget_activate(c->main);
      return TRUE;
    }
  }
  return FALSE;
}

// The Form window a key press goes to as the toolkit would route it (to
// the window of a grab, such as an open menu's, when the grab is not
// within the key's own window), or null: not a Form's.
GtkWidget* key_form_window(GdkEvent* e) {
  GtkWidget* w = gtk_get_event_widget(e);
  if (!w) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  if (!GTK_IS_WINDOW(top)) return nullptr;
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(top)));
  if (grab && grab != w && !(gtk_widget_is_sensitive(w) && gtk_widget_is_ancestor(w, grab))) {
    top = gtk_widget_get_toplevel(grab);
    if (!GTK_IS_WINDOW(top)) return nullptr;
  }
  Widget* p = widget(untag(g_object_get_qdata(G_OBJECT(top), native_quark())));
  return p && p->kind == T_FORM && p->main == top ? top : nullptr;
}

}  // namespace

// Every event from the display comes here first (gdk_event_handler_set).
// A key press for a Form's window is APL's before the toolkit's: held,
// the toolkit sees it only when replay() gives it back. Everything else
// goes straight to the toolkit.
void event_filter(GdkEvent* e, gpointer) noexcept {
  if (e->type == GDK_KEY_PRESS && !e->key.is_modifier && g_backend && !g_backend->replaying(e)) {
    if (GtkWidget* win = key_form_window(e)) {
      if (key_for_apl(win, &e->key)) return;
      GdkEvent* was = g_key_passed;
      g_key_passed = e;
      gtk_main_do_event(e);
      g_key_passed = was;
      return;
    }
  }
  gtk_main_do_event(e);
}

namespace {

// The pointer at rest over a control for half a second: its tip may show
// (Sink::on_rest). A press, a key or the pointer leaving hides the tip.
struct Rest {
  guint source = 0;
  uint32_t native = 0;
  double x = 0, y = 0;
} g_rest;

gboolean rest_fire(gpointer) noexcept {
  g_rest.source = 0;
  Widget* p = widget(g_rest.native);
  Sink* s = g_backend ? g_backend->sink() : nullptr;
  if (p && s) s->on_rest(p->object, to_device(g_rest.x), to_device(g_rest.y));
  return G_SOURCE_REMOVE;
}

void rest_stop() {
  if (g_rest.source) g_source_remove(g_rest.source);
  g_rest.source = 0;
}

gboolean on_rest_motion(GtkWidget*, GdkEventMotion* m, gpointer n) noexcept {
  if (dragged_native() && dragged_native() == untag(n)) {
    drag_follow(m->x_root, m->y_root);
    return TRUE;
  }
  // A tip shown for this control stays where it is while the pointer moves on it.
  if (tip_shown() && g_rest.native == untag(n)) return FALSE;
  rest_stop();
  g_rest.native = untag(n);
  g_rest.x = m->x_root, g_rest.y = m->y_root;
  g_rest.source = g_timeout_add(500, rest_fire, nullptr);
  return FALSE;
}

gboolean on_rest_leave(GtkWidget*, GdkEventCrossing*, gpointer n) noexcept {
  if (g_rest.native != untag(n)) return FALSE;
  rest_stop();
  g_rest.native = 0;
  tip_hide();
  return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* b, gpointer n) noexcept {
  if (b->type == GDK_BUTTON_PRESS) {
    rest_stop();
    tip_hide();
    if (drag_press(b, untag(n))) return TRUE;
  }
  if (b->type == GDK_BUTTON_RELEASE && dragged_native()) {
    if (dragged_native() != untag(n)) return FALSE;
    drag_release(b);
    return TRUE;
  }
  auto* e = reinterpret_cast<GdkEvent*>(b);
  if (g_backend->replaying(e)) return FALSE;
  int ev = b->type == GDK_BUTTON_PRESS     ? E_MOUSEDOWN
           : b->type == GDK_BUTTON_RELEASE ? E_MOUSEUP
           : b->type == GDK_2BUTTON_PRESS  ? E_MOUSEDBLCLICK
                                           : 0;
  if (!ev) return FALSE;
  int button = b->button == 1 ? 1 : b->button == 3 ? 2 : b->button == 2 ? 4 : 0;
  // Held for APL: the window sees the press or release (a Button's click)
  // only when the callback lets it.
  return g_backend->report(untag(n), ev,
                           {0, button, shift_state(b->state), to_device(b->y), to_device(b->x)},
                           U"", e);
}

// The wheel over a Grid: MouseWheel (8) with the turn in 120ths of a
// notch (+ away from the user), whose default scrolls the rows.
gboolean on_wheel(GtkWidget*, GdkEventScroll* s, gpointer n) noexcept {
  int delta = s->direction == GDK_SCROLL_UP ? 120 : s->direction == GDK_SCROLL_DOWN ? -120 : 0;
  if (!delta) return TRUE;
  int buttons = (s->state & GDK_BUTTON1_MASK ? 1 : 0) | (s->state & GDK_BUTTON3_MASK ? 2 : 0) |
                (s->state & GDK_BUTTON2_MASK ? 4 : 0);
  g_backend->report(untag(n), 8, {delta, buttons, shift_state(s->state), to_device(s->y), to_device(s->x)});
  return TRUE;
}

void on_clicked(GtkWidget*, gpointer n) noexcept { g_backend->report(untag(n), E_SELECT, {}); }

// A check box, toggle or radio button changed (by a click, Space, or a
// radio button of its group checked): its State.
void on_toggled(GtkToggleButton* b, gpointer n) noexcept {
  g_backend->state(untag(n), STATE_CHECK, {gtk_toggle_button_get_active(b) ? 1 : 0});
}

// A Check or Radio ToolButton clicked: its new State, which the store
// gives back to this button and to the Radio buttons it clears. A Radio
// button stays down when clicked again.
void on_tool_toggled(GtkToggleToolButton* b, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p || g_backend->is_quiet()) return;
  bool on = gtk_toggle_tool_button_get_active(b);
  if (p->radio && !on) {
    Quiet q;
    gtk_toggle_tool_button_set_active(b, TRUE);
    on = true;
  }
  g_backend->state(p->native, STATE_CHECK, {on ? 1 : 0});
}

// After the program checked a radio button: the State of each button of
// its group as the toolkit left it (in a later dispatch, outside the
// store's change).
gboolean report_group(gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p || !p->main || !GTK_IS_RADIO_BUTTON(p->main)) return G_SOURCE_REMOVE;
  for (GSList* l = gtk_radio_button_get_group(GTK_RADIO_BUTTON(p->main)); l; l = l->next)
    if (uint32_t m = untag(g_object_get_data(G_OBJECT(l->data), kNative)))
      g_backend->state(m, STATE_CHECK, {gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(l->data)) ? 1 : 0});
  return G_SOURCE_REMOVE;
}

// A Spinner's arrows step it as the Up and Down keys do; a ButtonEdit's
// button asks for its drop-down.
void on_spin_up(GtkWidget*, gpointer n) noexcept { g_backend->report(untag(n), E_KEYPRESS, {0, 0, 0, 38, 0}); }
void on_spin_down(GtkWidget*, gpointer n) noexcept { g_backend->report(untag(n), E_KEYPRESS, {0, 0, 0, 40, 0}); }
void on_drop_button(GtkWidget*, gpointer n) noexcept { g_backend->report(untag(n), kDropDown, {}); }
// The pointer over a Grid (a comment shows where it rests) or over a
// plugged ActiveXControl: MouseMove.
gboolean on_grid_motion(GtkWidget*, GdkEventMotion* m, gpointer n) noexcept {
  int button = m->state & GDK_BUTTON1_MASK ? 1 : m->state & GDK_BUTTON3_MASK ? 2 : m->state & GDK_BUTTON2_MASK ? 4 : 0;
  g_backend->report(untag(n), E_MOUSEMOVE, {0, button, shift_state(m->state), to_device(m->y), to_device(m->x)});
  return FALSE;
}

void on_menu_activate(GtkMenuItem* item, gpointer n) noexcept {
  // A Menu's own item opens its submenu: no Select of its own.
  if (gtk_menu_item_get_submenu(item)) return;
  // The check mark shows Checked, which only the program changes.
  if (Widget* p = widget(untag(n)); p && GTK_IS_CHECK_MENU_ITEM(item) &&
      gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != p->checked) {
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_menu_activate), n);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), p->checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_menu_activate), n);
  }
  g_backend->report(untag(n), E_SELECT, {});
}

void on_entry_changed(GtkEditable* e, gpointer n) noexcept;

// Text going into an entry: typed by its own key (the current event a key
// whose character it is) it has passed the field's rules already; anything
// else (a paste by key, menu or middle button, a drop) is asked about.
void on_entry_insert(GtkEditable* e, gchar* text, gint len, gint* pos, gpointer n) noexcept {
  if (g_backend->is_quiet() || !text) return;
  std::u32string t = u32(std::string(text, len < 0 ? std::strlen(text) : static_cast<size_t>(len)).c_str());
  if (GdkEvent* ev = gtk_get_current_event()) {
    bool typed = false;
    if (ev->type == GDK_KEY_PRESS) {
      int32_t ch = 0, num = 0;
      key_codes(&ev->key, &ch, &num);
      typed = t.size() == 1 && ch == static_cast<int32_t>(t[0]);
    }
    gdk_event_free(ev);
    if (typed) return;
  }
  // A paste over a selection has taken the selection out already, but the
  // entry says it changed only once the paste is done: the object hears of
  // the text as it is first, so the rules judge the paste against it.
  if (GTK_IS_ENTRY(e)) on_entry_changed(e, n);
  Sink* s = g_backend->sink();
  if (s && !s->insert_allowed(g_backend->object_of(untag(n)), t, pos ? static_cast<size_t>(std::max(*pos, 0)) : 0))
    g_signal_stop_emission_by_name(e, "insert-text");
}

void on_entry_changed(GtkEditable* e, gpointer n) noexcept {
  g_backend->state(untag(n), STATE_TEXT, {}, u32(gtk_entry_get_text(GTK_ENTRY(e))));
}

void on_text_changed(GtkTextBuffer* b, gpointer n) noexcept {
  GtkTextIter a, z;
  gtk_text_buffer_get_bounds(b, &a, &z);
  gchar* t = gtk_text_buffer_get_text(b, &a, &z, FALSE);
  g_backend->state(untag(n), STATE_TEXT, {}, u32(t));
  g_free(t);
}

void on_list_changed(GtkTreeSelection* sel, gpointer n) noexcept {
  std::vector<int32_t> chosen;
  GList* rows = gtk_tree_selection_get_selected_rows(sel, nullptr);
  for (GList* l = rows; l; l = l->next) {
    gint* ix = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(l->data));
    if (ix) chosen.push_back(ix[0]);
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  std::sort(chosen.begin(), chosen.end());
  g_backend->state(untag(n), STATE_SELECTION, chosen);
  if (!chosen.empty()) g_backend->report(untag(n), E_SELECT, {});
}

void on_combo_changed(GtkComboBox* c, gpointer n) noexcept {
  int k = gtk_combo_box_get_active(c);
  if (k < 0) return;  // typed text: the entry reports it
  g_backend->state(untag(n), STATE_SELECTION, {k});
  g_backend->report(untag(n), E_SELECT, {});
}

gboolean on_configure(GtkWidget* win, GdkEventConfigure*, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p) return FALSE;
  int x, y, w, h;
  gtk_window_get_position(GTK_WINDOW(win), &x, &y);
  gtk_window_get_size(GTK_WINDOW(win), &w, &h);
  if (p->asked_w) {
    bool there = x == p->asked_x && y == p->asked_y;
    if ((w != p->asked_w || h != p->asked_h || !there) && ++p->stale <= 3) return FALSE;
    p->asked_w = p->asked_h = 0;
  }
  // Posn is where the client area is.
  int dx = 0, dy = 0;
  client_offset(p, &dx, &dy);
  x += dx, y += dy;
  h = std::max(h - menu_units(p), 0);
  // Where the program put it, in the toolkit's units: unchanged (its
  // device pixels may not divide by the scale).
  if (x == to_units(p->x) && y == to_units(p->y) && w == to_units(p->w) && h == to_units(p->h)) return FALSE;
  x = to_device(x), y = to_device(y), w = to_device(w), h = to_device(h);
  p->x = x, p->y = y, p->w = w, p->h = h;
  g_backend->state(p->native, STATE_RECT, {x, y, w, h});
  g_backend->report(p->native, E_CONFIGURE, {0, y, x, h, w});
  return FALSE;
}

// The window manager minimised, maximised or restored a Form: its State
// (0 normal, 1 minimised, 2 maximised) follows, and StateChange is told.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p || !(e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED))) return FALSE;
  const int st = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED ? 1 : e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED ? 2 : 0;
  g_backend->state(p->native, STATE_CHECK, {st});
  g_backend->report(p->native, E_STATECHANGE, {0, st});
  return FALSE;
}

gboolean flush_lost(gpointer) noexcept {
  if (uint32_t n = g_backend->losing_) {
    g_backend->losing_ = 0;
    g_backend->report(n, E_LOSTFOCUS, {0, 0});
  }
  return G_SOURCE_REMOVE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p) return FALSE;
  if (uint32_t was = g_backend->losing_) {
    g_backend->losing_ = 0;
    if (was != p->native) g_backend->report(was, E_LOSTFOCUS, {0, static_cast<int32_t>(p->object)});
    else return FALSE;
  }
  g_backend->focused_ = p->native;
  g_backend->report(p->native, E_GOTFOCUS, {0, 0});
  return FALSE;
}

// The user chose a tab: Select of its TabButton (whose default brings
// its page forward).
void on_tab_switch(GtkNotebook*, GtkWidget* page, guint, gpointer) noexcept {
  if (uint32_t n = untag(g_object_get_data(G_OBJECT(page), kNative))) g_backend->report(n, E_SELECT, {});
}

// A Splitter's drag: the pointer where the left button went down, in
// the screen's pixels.
struct SplitDrag {
  uint32_t native = 0;
  double x = 0, y = 0;
} g_split;

// The bar in the face's shadow colour.
gboolean on_split_draw(GtkWidget*, cairo_t* cr, gpointer) noexcept {
  uint32_t c = kColours[16];
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
  cairo_paint(cr);
  return TRUE;
}

void on_split_realize(GtkWidget* d, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p) return;
  GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(d), p->w <= p->h ? "col-resize" : "row-resize");
  gdk_window_set_cursor(gtk_widget_get_window(d), c);
  if (c) g_object_unref(c);
}

gboolean on_split_button(GtkWidget*, GdkEventButton* e, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  if (!p || e->button != 1) return FALSE;
  if (e->type == GDK_BUTTON_PRESS) {
    g_split = SplitDrag{p->native, e->x_root, e->y_root};
    g_backend->report(p->native, kStartSplit, {0, p->y, p->x, p->h, p->w});
    return FALSE;
  }
  if (e->type != GDK_BUTTON_RELEASE || g_split.native != p->native) return FALSE;
  g_split.native = 0;
  // Along the bar's axis only.
  bool vertical = p->w <= p->h;
  int dx = vertical ? to_device(e->x_root - g_split.x) : 0;
  int dy = vertical ? 0 : to_device(e->y_root - g_split.y);
  g_backend->report(p->native, kEndSplit, {0, p->y + dy, p->x + dx, p->h, p->w});
  return FALSE;
}

void on_track_moved(uint32_t n, int code, int position, bool dragging) noexcept {
  g_backend->report(n, dragging ? kThumbDrag : kScroll, {0, code, position});
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer n) noexcept {
  if (g_backend->focused_ == untag(n)) g_backend->focused_ = 0;
  if (g_backend->losing_) flush_lost(nullptr);
  g_backend->losing_ = untag(n);
  g_idle_add(flush_lost, nullptr);
  return FALSE;
}

// ---- making and changing native objects

void Gtk3::connect_common(Widget* w) {
  GtkWidget* m = w->main;
  g_object_set_data(G_OBJECT(m), kNative, tag(w->native));
  if (w->top != m) g_object_set_data(G_OBJECT(w->top), kNative, tag(w->native));
  // A Form's or SubForm's window reports touch gestures.
  if (w->kind == T_FORM || w->kind == T_SUBFORM) gestures_attach(m, w->native);
  if (w->kind == T_FORM || w->kind == T_MENU || w->kind == T_MENUITEM || w->kind == T_MENUBAR ||
      w->kind == kPropertySheet || w->kind == kTipField)
    return;
  gtk_widget_add_events(m, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                               GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(m, "motion-notify-event", G_CALLBACK(on_rest_motion), tag(w->native));
  g_signal_connect(m, "leave-notify-event", G_CALLBACK(on_rest_leave), tag(w->native));
  g_signal_connect(m, "button-press-event", G_CALLBACK(on_button), tag(w->native));
  g_signal_connect(m, "button-release-event", G_CALLBACK(on_button), tag(w->native));
  if (w->kind == T_GRID) {
    gtk_widget_add_events(m, GDK_SCROLL_MASK);
    g_signal_connect(m, "scroll-event", G_CALLBACK(on_wheel), tag(w->native));
  }
  if (gtk_widget_get_can_focus(m)) {
    g_signal_connect(m, "focus-in-event", G_CALLBACK(on_focus_in), tag(w->native));
    g_signal_connect(m, "focus-out-event", G_CALLBACK(on_focus_out), tag(w->native));
  }
}

// A container draws: the graphical children of its object are painted
// first (the store's Sink), its child widgets over them.
gboolean on_fixed_draw(GtkWidget* fixed, cairo_t* cr, gpointer n) noexcept {
  Widget* p = widget(untag(n));
  // An MDIClient's ground is the application workspace colour.
  if (p && p->kind == kMDIClient) {
    uint32_t c = kColours[12];
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    cairo_paint(cr);
  }
  // A status bar's or tool bar's face under its children.
  if (p && (p->kind == kStatusBar || p->kind == kToolBar || p->kind == kCoolBar)) {
    GtkStyleContext* sc = gtk_widget_get_style_context(fixed);
    double w = gtk_widget_get_allocated_width(fixed), h = gtk_widget_get_allocated_height(fixed);
    gtk_render_background(sc, cr, 0, 0, w, h);
    gtk_render_frame(sc, cr, 0, 0, w, h);
  }
  Sink* sink = g_backend ? g_backend->sink() : nullptr;
  if (!p || !sink) return FALSE;
  // In a plug of a socket of this same program (a container that links the
  // interpreter) the toolkit shows nothing of an RGB24 picture painted
  // straight onto the window's buffer, though solid paint shows: the
  // picture goes through a group (a surface of the window's own kind).
  GtkWidget* holder = gtk_widget_get_parent(fixed);
  bool plugged = holder && g_object_get_data(G_OBJECT(holder), kPlugInput);
  if (plugged) cairo_push_group(cr);
  sink->on_paint(p->object, cr, gtk_widget_get_allocated_width(fixed), gtk_widget_get_allocated_height(fixed));
  if (plugged) {
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }
  return FALSE;
}

// A container whose bar (tabs, tool buttons) lies under its children:
// the bar fills it, the children are placed over it.
GtkWidget* bar_under_children(Widget* w, gpointer n, GtkWidget* bar, const CreateSpec& s) {
  w->fixed = tvk_fixed_new();
  g_signal_connect(w->fixed, "draw", G_CALLBACK(on_fixed_draw), n);
  tvk_fixed_place(w->fixed, bar, 0, 0, to_units(s.w), to_units(s.h));
  gtk_widget_show(bar);
  w->bar = bar;
  w->main = w->fixed;
  return w->fixed;
}

GtkWidget* build_form(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), utf8(s.text).c_str());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w->bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w->fixed = tvk_fixed_new();
  g_signal_connect(w->fixed, "draw", G_CALLBACK(on_fixed_draw), n);
  gtk_box_pack_start(GTK_BOX(box), w->bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->fixed, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_widget_show_all(box);
  gtk_window_set_default_size(GTK_WINDOW(win), std::max(to_units(s.w), 1), std::max(to_units(s.h), 1));
  gtk_window_move(GTK_WINDOW(win), to_units(s.x), to_units(s.y));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), n);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), n);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), n);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), n);
  names_drop_attach(win, w->fixed, w->native);
  w->main = win;
  return win;
}

GtkWidget* build_container(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  w->fixed = tvk_fixed_new();
  g_signal_connect(w->fixed, "draw", G_CALLBACK(on_fixed_draw), n);
  if (s.kind != T_GROUP) {
    // A status bar and a tool bar have the face of a bar of the window.
    if (s.kind == kStatusBar) gtk_style_context_add_class(gtk_widget_get_style_context(w->fixed), "statusbar");
    if (s.kind == kToolBar || s.kind == kCoolBar)
      gtk_style_context_add_class(gtk_widget_get_style_context(w->fixed), "toolbar");
    w->main = w->fixed;
    return w->fixed;
  }
  GtkWidget* f = gtk_frame_new(s.text.empty() ? nullptr : utf8(s.text).c_str());
  gtk_container_add(GTK_CONTAINER(f), w->fixed);
  gtk_widget_show(w->fixed);
  w->main = f;
  return f;
}

GtkWidget* build_propertysheet(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // A window of its own: the pages in a notebook, the buttons under it.
  GtkWidget* win = sheet_new(w->native, utf8(s.text).c_str(), false, &w->bar);
  gtk_window_set_default_size(GTK_WINDOW(win), std::max(to_units(s.w), 1), std::max(to_units(s.h), 1));
  gtk_window_move(GTK_WINDOW(win), to_units(s.x), to_units(s.y));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), n);
  w->main = win;
  return win;
}

GtkWidget* build_coolband(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  GtkWidget* band = coolband_new(w->native, utf8(s.text).c_str(), &w->fixed);
  g_signal_connect(w->fixed, "draw", G_CALLBACK(on_fixed_draw), n);
  w->main = band;
  return band;
}

GtkWidget* build_animation(Widget* w, const CreateSpec&) {
  w->main = anim_new();
  return w->main;
}

GtkWidget* build_tipfield(Widget* w, const CreateSpec&) {
  // Shown by show_tip only.
  w->main = tip_new(w->native);
  return w->main;
}

GtkWidget* build_tabbtn(Widget* w, const CreateSpec& s) {
  w->main = tabbtn_new(w->native, utf8(s.text).c_str(), 4);
  return w->main;
}

GtkWidget* build_tabcontrol(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // The row of tabs is a notebook of empty pages under the children:
  // the SubForm pages are placed by the object over its display area.
  GtkWidget* nb = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(nb), TRUE);
  g_signal_connect(nb, "switch-page", G_CALLBACK(on_tab_switch), nullptr);
  return bar_under_children(w, n, nb, s);
}

GtkWidget* build_toolcontrol(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // The buttons go in a tool bar under the other children.
  GtkWidget* tb = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(tb), GTK_TOOLBAR_TEXT);
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(tb), FALSE);
  return bar_under_children(w, n, tb, s);
}

GtkWidget* build_toolbutton(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // Style Check (2) and Radio (3) stay down while their State is 1.
  bool check = s.style[0] == 2 || s.style[0] == 3;
  GtkToolItem* b = check ? gtk_toggle_tool_button_new() : gtk_tool_button_new(nullptr, nullptr);
  gtk_tool_button_set_label(GTK_TOOL_BUTTON(b), mnemonic_text(s.text).c_str());
  gtk_tool_button_set_use_underline(GTK_TOOL_BUTTON(b), TRUE);
  if (check) {
    w->radio = s.style[0] == 3;
    g_signal_connect(b, "toggled", G_CALLBACK(on_tool_toggled), n);
  }
  g_signal_connect(b, "clicked", G_CALLBACK(on_clicked), n);
  w->main = GTK_WIDGET(b);
  return w->main;
}

GtkWidget* build_scroll(Widget* w, const CreateSpec& s) {
  // Moved by the user: the Scroll event and the new Thumb.
  w->main = scroll_new(w->native, s.style[0] == kVert);
  return w->main;
}

GtkWidget* build_updown(Widget* w, const CreateSpec& s) {
  w->main = updown_new(w->native, s.style[0] == 1);
  return w->main;
}

GtkWidget* build_calendar(Widget* w, const CreateSpec&) {
  w->main = calendar_new(w->native);
  return w->main;
}

GtkWidget* build_datepicker(Widget* w, const CreateSpec&) {
  GtkWidget* box = datepicker_new(w->native, &w->main);
  w->bar = box;
  return box;
}

GtkWidget* build_colorbutton(Widget* w, const CreateSpec& s) {
  w->main = colorbutton_new(w->native, utf8(s.text).c_str());
  return w->main;
}

GtkWidget* build_statusfield(Widget* w, const CreateSpec& s) {
  return statusfield_new(utf8(s.text).c_str(), &w->main);
}

GtkWidget* build_splitter(Widget* w, const CreateSpec&) {
  gpointer n = tag(w->native);
  // A bar dragged by the left button: where it is let go is EndSplit
  // (y x h w of the bar), whose default processing moves it.
  GtkWidget* d = gtk_drawing_area_new();
  gtk_widget_add_events(d, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(d, "button-press-event", G_CALLBACK(on_split_button), n);
  g_signal_connect(d, "button-release-event", G_CALLBACK(on_split_button), n);
  g_signal_connect(d, "realize", G_CALLBACK(on_split_realize), n);
  g_signal_connect(d, "draw", G_CALLBACK(on_split_draw), nullptr);
  w->main = d;
  return d;
}

GtkWidget* build_progressbar(Widget* w, const CreateSpec& s) {
  w->main = progress_new(s.style[0] == kVert);
  return w->main;
}

GtkWidget* build_trackbar(Widget* w, const CreateSpec&) {
  // Moved by the user: the Scroll event, whose default processing
  // moves it (set_range).
  w->main = trackbar_new(w->native, on_track_moved);
  return w->main;
}

GtkWidget* build_static(Widget* w, const CreateSpec& s) {
  w->main = static_new(static_cast<int>(s.style[0]), g_scale);
  return w->main;
}

GtkWidget* build_tabbutton(Widget* w, const CreateSpec&) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w->main = page;
  return page;
}

GtkWidget* build_grid(Widget* w, const CreateSpec&) {
  gpointer n = tag(w->native);
  // The cells are painted by the store (on_paint) into an area that
  // takes the focus, so the keys come to the Grid.
  GtkWidget* d = gtk_drawing_area_new();
  gtk_widget_set_can_focus(d, TRUE);
  gtk_widget_add_events(d, GDK_KEY_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(d, "draw", G_CALLBACK(on_fixed_draw), n);
  g_signal_connect(d, "motion-notify-event", G_CALLBACK(on_grid_motion), n);
  w->main = d;
  return d;
}

GtkWidget* build_button(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // By Style: 1 Toggle, 2 Check, 3 Radio (the radio buttons of one
  // parent are one group), else a push button.
  std::string t = mnemonic_text(s.text);
  GtkWidget* b = nullptr;
  if (s.style[0] == 1) {
    b = gtk_toggle_button_new_with_mnemonic(t.c_str());
  } else if (s.style[0] == 2) {
    b = gtk_check_button_new_with_mnemonic(t.c_str());
  } else if (s.style[0] == 3) {
    // The group's hidden member is checked while none of the others is
    // (the toolkit keeps one of a group checked).
    Widget* parent = widget(s.parent);
    if (parent && !parent->no_radio) parent->no_radio = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
    b = gtk_radio_button_new_with_mnemonic_from_widget(parent ? GTK_RADIO_BUTTON(parent->no_radio) : nullptr,
                                                       t.c_str());
  } else {
    b = gtk_button_new_with_mnemonic(t.c_str());
  }
  if (GTK_IS_TOGGLE_BUTTON(b)) g_signal_connect(b, "toggled", G_CALLBACK(on_toggled), n);
  g_signal_connect(b, "clicked", G_CALLBACK(on_clicked), n);
  w->main = b;
  return b;
}

GtkWidget* build_label(Widget* w, const CreateSpec& s) {
  GtkWidget* l = gtk_label_new(nullptr);
  gtk_label_set_text_with_mnemonic(GTK_LABEL(l), mnemonic_text(s.text).c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_yalign(GTK_LABEL(l), 0);
  w->main = l;
  return l;
}

GtkWidget* build_edit(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(e), utf8(s.text).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
  g_signal_connect(e, "changed", G_CALLBACK(on_entry_changed), n);
  g_signal_connect(e, "insert-text", G_CALLBACK(on_entry_insert), n);
  w->main = e;
  return e;
}

GtkWidget* build_entry_and_buttons(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // An entry with arrows (Spinner) or a button (ButtonEdit) beside it.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(e), utf8(s.text).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  g_signal_connect(e, "changed", G_CALLBACK(on_entry_changed), n);
  g_signal_connect(e, "insert-text", G_CALLBACK(on_entry_insert), n);
  gtk_box_pack_start(GTK_BOX(box), e, TRUE, TRUE, 0);
  if (s.kind == kSpinner) {
    // Side by side: stacked they would make the box taller than its place.
    GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* up = gtk_button_new_from_icon_name("pan-up-symbolic", GTK_ICON_SIZE_MENU);
    GtkWidget* down = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_can_focus(up, FALSE);
    gtk_widget_set_can_focus(down, FALSE);
    g_signal_connect(up, "clicked", G_CALLBACK(on_spin_up), n);
    g_signal_connect(down, "clicked", G_CALLBACK(on_spin_down), n);
    gtk_box_pack_start(GTK_BOX(arrows), up, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(arrows), down, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), arrows, FALSE, FALSE, 0);
  } else {
    GtkWidget* b = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_can_focus(b, FALSE);
    g_signal_connect(b, "clicked", G_CALLBACK(on_drop_button), n);
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(box);
  w->main = e;
  return box;
}

GtkWidget* build_richedit(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  // The text view shows the plain text; the rich text is the object's.
  GtkWidget* v = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(v), GTK_WRAP_WORD_CHAR);
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(v));
  gtk_text_buffer_set_text(b, utf8(s.text).c_str(), -1);
  g_signal_connect(b, "changed", G_CALLBACK(on_text_changed), n);
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(sw), v);
  gtk_widget_show(v);
  w->main = v;
  return sw;
}

GtkWidget* build_view(Widget* w, const CreateSpec& s) {
  return view_new(w->native, s.kind == kTreeView, &w->main);
}

GtkWidget* build_netcontrol(Widget* w, const CreateSpec& s) {
  // The widget the toolkit's .NET binding made in this process.
  w->main = foreign_widget(s.foreign);
  return w->main;
}

GtkWidget* build_hotkey(Widget* w, const CreateSpec& s) {
  w->main = hotkey_new(w->native);
  gtk_entry_set_text(GTK_ENTRY(w->main), utf8(s.text).c_str());
  return w->main;
}

GtkWidget* build_list(Widget* w, const CreateSpec&) {
  gpointer n = tag(w->native);
  w->store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkWidget* v = gtk_tree_view_new_with_model(GTK_TREE_MODEL(w->store));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(v), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(v), -1, "", gtk_cell_renderer_text_new(), "text", 0,
                                              nullptr);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(v)), "changed", G_CALLBACK(on_list_changed), n);
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(sw), v);
  gtk_widget_show(v);
  w->main = v;
  return sw;
}

GtkWidget* build_combo(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  GtkWidget* c = gtk_combo_box_text_new_with_entry();
  GtkWidget* e = gtk_bin_get_child(GTK_BIN(c));
  gtk_entry_set_text(GTK_ENTRY(e), utf8(s.text).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  g_signal_connect(c, "changed", G_CALLBACK(on_combo_changed), n);
  g_signal_connect(e, "changed", G_CALLBACK(on_entry_changed), n);
  w->main = e;
  return c;
}

GtkWidget* build_menubar(Widget* w, const CreateSpec&) {
  // In a ToolControl its Menus are buttons of the control's tool bar.
  if (Widget* p = widget(w->parent); p && p->kind == kToolControl) return nullptr;
  GtkWidget* b = gtk_menu_bar_new();
  w->main = b;
  return b;
}

GtkWidget* build_menu(Widget* w, const CreateSpec& s) {
  if (Widget* b = widget(w->parent); b && b->kind == T_MENUBAR && !b->top) {
    Widget* t = widget(b->parent);
    if (t && t->kind == kToolControl) {
      w->main = toolmenu_new(w->native, mnemonic_text(s.text).c_str(), &w->bar);
      return w->main;
    }
  }
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_text(s.text).c_str());
  w->bar = gtk_menu_new();
  toolmenu_keys(w->bar, w->native);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), w->bar);
  w->main = item;
  return item;
}

GtkWidget* build_menuitem(Widget* w, const CreateSpec& s) {
  gpointer n = tag(w->native);
  if (Widget* b = widget(w->parent); b && b->kind == T_MENUBAR && !b->top) {
    Widget* t = widget(b->parent);
    if (t && t->kind == kToolControl) {
      // A button of the tool bar: a divider, or one whose click is the item's Select.
      w->main = toolmenu_item_new(w->native, s.kind == T_SEPARATOR ? nullptr : mnemonic_text(s.text).c_str());
      return w->main;
    }
  }
  if (s.kind == T_SEPARATOR) {
    GtkWidget* item = gtk_separator_menu_item_new();
    w->main = item;
    return item;
  }
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_text(s.text).c_str());
  g_signal_connect(item, "activate", G_CALLBACK(on_menu_activate), n);
  w->main = item;
  return item;
}

// What makes each type's widgets: the table of builders by type (none:
// the type shows no window).
using Builder = GtkWidget* (*)(Widget* w, const CreateSpec& s);
constexpr std::array<Builder, TYPE_COUNT> kBuilders = [] {
  std::array<Builder, TYPE_COUNT> b{};
  auto each = [&b](std::initializer_list<int> kinds, Builder f) {
    for (int t : kinds) b[t] = f;
  };
  b[T_FORM] = build_form;
  each({T_GROUP, T_SUBFORM, kStatusBar, kToolBar, kMDIClient, kCoolBar, kTabBar, kPropertyPage,
        T_ACTIVEXCONTROL, types::kMMControl},
       build_container);
  b[kPropertySheet] = build_propertysheet;
  b[kCoolBand] = build_coolband;
  b[kAnimation] = build_animation;
  b[kTipField] = build_tipfield;
  b[kTabBtn] = build_tabbtn;
  b[kTabControl] = build_tabcontrol;
  b[kToolControl] = build_toolcontrol;
  b[kToolButton] = build_toolbutton;
  b[T_SCROLL] = build_scroll;
  b[kUpDown] = build_updown;
  b[kCalendar] = build_calendar;
  b[kDatePicker] = build_datepicker;
  b[kColorButton] = build_colorbutton;
  b[kStatusField] = build_statusfield;
  b[kSplitter] = build_splitter;
  b[kProgressBar] = build_progressbar;
  b[kTrackBar] = build_trackbar;
  b[T_STATIC] = build_static;
  b[kTabButton] = build_tabbutton;
  b[T_GRID] = build_grid;
  b[T_BUTTON] = build_button;
  b[T_LABEL] = build_label;
  b[T_EDIT] = build_edit;
  each({kSpinner, kButtonEdit}, build_entry_and_buttons);
  b[kRichEdit] = build_richedit;
  each({kListView, kTreeView}, build_view);
  b[T_NETCONTROL] = build_netcontrol;
  b[kHotKey] = build_hotkey;
  b[T_LIST] = build_list;
  each({T_COMBO, kComboEx}, build_combo);
  b[T_MENUBAR] = build_menubar;
  b[T_MENU] = build_menu;
  each({T_MENUITEM, T_SEPARATOR}, build_menuitem);
  return b;
}();

Builder builder_of(int kind) { return kind >= 0 && kind < TYPE_COUNT ? kBuilders[kind] : nullptr; }

bool builds(int kind) { return builder_of(kind) != nullptr; }

GtkWidget* Gtk3::make(Widget* w, const CreateSpec& s) {
  Builder b = builder_of(s.kind);
  return b ? b(w, s) : nullptr;
}

uint32_t Gtk3::create(const CreateSpec& s) {
  Widget* parent = widget(s.parent);
  auto* w = new Widget;
  w->kind = s.kind;
  w->object = s.object;
  w->parent = s.parent;
  w->x = clamp16(s.x), w->y = clamp16(s.y), w->w = clamp16(s.w), w->h = clamp16(s.h);
  uint32_t n = g_host->handle_new(w, [](void* p) { release_widget(p); });
  if (!n) {
    delete w;
    return 0;
  }
  w->native = n;
  Quiet q;
  GtkWidget* top = make(w, s);
  if (!top) {
    // A kind this backend does not show: a record without a widget.
    if (s.kind == T_MENUBAR) w->bar_hidden = !s.visible;
    ++live_;
    return n;
  }
  w->top = GTK_WIDGET(g_object_ref_sink(top));
  connect_common(w);
  if (!s.enabled) gtk_widget_set_sensitive(top, FALSE);
  bool menu = s.kind == T_MENU || s.kind == T_MENUITEM || s.kind == T_SEPARATOR;
  if (s.kind == T_FORM || s.kind == kPropertySheet) {
    if (s.visible) gtk_widget_show(top);
  } else if (s.kind == kTipField) {
    // A pop-up of its own, hidden until a tip shows.
  } else if (s.kind == kPropertyPage) {
    // A page of its sheet's notebook.
    if (parent && parent->kind == kPropertySheet) {
      if (s.visible) gtk_widget_show(top);
      sheet_add_page(parent->bar, top, utf8(s.text).c_str());
    }
  } else if (s.kind == T_MENUBAR) {
    if (parent && parent->kind == T_FORM) gtk_box_pack_start(GTK_BOX(parent->bar), top, FALSE, FALSE, 0);
    if (s.visible) gtk_widget_show(top);
    keep_client(menu_form(w));
  } else if (menu && GTK_IS_TOOL_ITEM(top)) {
    // A button of the ToolControl's tool bar, among its MenuBar's.
    Widget* t = parent ? widget(parent->parent) : nullptr;
    if (t && t->bar) toolmenu_insert(t->bar, top, s.parent, s.position);
    if (t && t->bar && parent->bar_hidden) toolmenu_bar_visible(t->bar, s.parent, false);
    if (s.visible) gtk_widget_show(top);
  } else if (menu) {
    GtkWidget* shell = parent ? (parent->kind == T_MENUBAR ? parent->main : parent->bar) : nullptr;
    if (shell && GTK_IS_MENU_SHELL(shell)) {
      if (s.position > 0) gtk_menu_shell_insert(GTK_MENU_SHELL(shell), top, s.position - 1);
      else gtk_menu_shell_append(GTK_MENU_SHELL(shell), top);
    }
    gtk_widget_show(top);
    // The first menu gives the bar its height.
    keep_client(menu_form(w));
  } else if (s.kind == kToolButton) {
    // A button of its control's tool bar.
    if (parent && parent->kind == kToolControl) {
      gtk_toolbar_insert(GTK_TOOLBAR(parent->bar), GTK_TOOL_ITEM(top), -1);
      if (s.visible) gtk_widget_show(top);
    }
  } else if (s.kind == kTabButton) {
    // A tab of its control's row, hidden with its page.
    if (parent && parent->kind == kTabControl) {
      gtk_notebook_append_page(GTK_NOTEBOOK(parent->bar), top, nullptr);
      tab_text(parent->bar, top, utf8(s.text));
      if (s.visible) gtk_widget_show(top);
    }
  } else if (parent && parent->fixed) {
    tvk_fixed_place(parent->fixed, top, to_units(w->x), to_units(w->y), to_units(w->w), to_units(w->h));
    if (s.visible) gtk_widget_show(top);
    w->serial = ++serial_;
    // A Label's mnemonic focuses the control made after it.
    if (parent->open_label && s.kind != T_LABEL && gtk_widget_get_can_focus(w->main)) {
      gtk_label_set_mnemonic_widget(GTK_LABEL(parent->open_label), w->main);
      g_object_unref(parent->open_label);
      parent->open_label = nullptr;
    }
    if (s.kind == T_LABEL && s.text.find(U'&') != std::u32string::npos) {
      if (parent->open_label) g_object_unref(parent->open_label);
      parent->open_label = GTK_WIDGET(g_object_ref(w->main));
    }
  }
  ++live_;
  return n;
}

void Gtk3::set_flag(uint32_t n, int code, int value) {
  Widget* p = widget(n);
  if (!p || !p->main) return;
  // Justify: a field's or label's text at the left (0, 1), the right (2)
  // or the middle (3, 4).
  if (code == props::kJustify66) {
    const float x = value == 2 ? 1.0f : value >= 3 ? 0.5f : 0.0f;
    if (GTK_IS_ENTRY(p->main)) gtk_entry_set_alignment(GTK_ENTRY(p->main), x);
    else if (GTK_IS_LABEL(p->main)) gtk_label_set_xalign(GTK_LABEL(p->main), x);
    else if (GTK_IS_TEXT_VIEW(p->main))
      gtk_text_view_set_justification(GTK_TEXT_VIEW(p->main), value == 2 ? GTK_JUSTIFY_RIGHT : value >= 3 ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
    return;
  }
  // Moveable 0 on a Form told at its making: a bare window, undecorated.
  if (code == props::kMoveable && p->kind == T_FORM) {
    if (p->top && GTK_IS_WINDOW(p->top)) gtk_window_set_decorated(GTK_WINDOW(p->top), value != 0);
    return;
  }
  // A StatusField's text colour, 0xRRGGBB (-1: the theme's).
  if (code == props::kFCol163 && p->kind == kStatusField && GTK_IS_LABEL(p->main)) {
    PangoAttrList* a = nullptr;
    if (value >= 0) {
      a = pango_attr_list_new();
      pango_attr_list_insert(a, pango_attr_foreground_new(((value >> 16) & 255) * 257, ((value >> 8) & 255) * 257, (value & 255) * 257));
    }
    gtk_label_set_attributes(GTK_LABEL(p->main), a);
    if (a) pango_attr_list_unref(a);
    return;
  }
  // Dockable "Always": a Form's caption drag may dock it.
  if (code == kDockable) {
    caption_drag_follow(n, p->kind == T_FORM && value == 1);
    return;
  }
  // DockStart's answer for the drag going on: 0 makes it a plain move.
  if (code == kDockStart) {
    dock_drag_refused(n, value == 0);
    return;
  }
  // A ButtonEdit's button on the left (1) or the right (0) of its field.
  if (p->kind == kButtonEdit && code == kAlign) {
    GtkWidget* box = gtk_widget_get_parent(p->main);
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = kids; l; l = l->next)
      if (l->data != p->main) gtk_box_reorder_child(GTK_BOX(box), GTK_WIDGET(l->data), value ? 0 : -1);
    g_list_free(kids);
    return;
  }
  Widget* form = p;
  while (form && form->kind != T_FORM) form = widget(form->parent);
  switch (code) {
    case kRange: case kThumb:  // a Scroll's positions, an UpDown's value
      if (p->kind == T_SCROLL) {
        (code == kRange ? p->range : p->thumb) = value;
        scroll_show(p->main, p->range, p->thumb);
      } else if (p->kind == kUpDown && code == kThumb) {
        updown_value(p->main, value);
      }
      return;
    case kSelDate:
      if (p->kind == kCalendar) {
        Quiet q;
        calendar_show(p->main, value);
      }
      return;
    case kDateTime:
      if (p->kind == kDatePicker) {
        Quiet q;
        datepicker_show(p->bar, value);
      }
      return;
    case kCurrentColor:
      if (p->kind == kColorButton && value >= 0) colorbutton_show(p->main, static_cast<uint32_t>(value));
      return;
    case kTabObj:  // a TabButton made current: its tab is chosen
      if (p->kind == kTabBtn) tabbtn_current(p->main, value != 0);
      if (Widget* c = widget(p->parent); c && p->kind == kTabButton && c->kind == kTabControl) {
        Quiet q;
        int k = gtk_notebook_page_num(GTK_NOTEBOOK(c->bar), p->top);
        if (k >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(c->bar), k);
      }
      return;
    case 63:  // Default: Enter in the Form presses it
      if (p->kind != T_BUTTON || !form) return;
      gtk_widget_set_can_default(p->main, TRUE);
      if (value) gtk_window_set_default(GTK_WINDOW(form->top), p->main);
      else if (gtk_window_get_default_widget(GTK_WINDOW(form->top)) == p->main)
        gtk_window_set_default(GTK_WINDOW(form->top), nullptr);
      return;
    case 64:  // Cancel: Escape presses it
      if (p->kind != T_BUTTON || !form) return;
      if (value) form->cancel = n;
      else if (form->cancel == n) form->cancel = 0;
      return;
    case 149:  // Checked: a MenuItem becomes a check item the first time
      if (p->kind != T_MENUITEM || GTK_IS_TOOL_ITEM(p->top)) return;
      p->checked = value != 0;
      if (!GTK_IS_CHECK_MENU_ITEM(p->main)) {
        GtkWidget* shell = gtk_widget_get_parent(p->top);
        GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(p->main)));
        if (shell && GTK_IS_MENU_SHELL(shell)) {
          GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
          int at = g_list_index(kids, p->top);
          g_list_free(kids);
          gtk_menu_shell_insert(GTK_MENU_SHELL(shell), item, at);
        }
        gtk_widget_set_sensitive(item, gtk_widget_get_sensitive(p->top));
        gtk_widget_destroy(p->top);
        g_object_unref(p->top);
        p->top = p->main = GTK_WIDGET(g_object_ref_sink(item));
        g_object_set_data(G_OBJECT(item), kNative, tag(n));
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_activate), tag(n));
        gtk_widget_show(item);
      }
      {
        GtkCheckMenuItem* c = GTK_CHECK_MENU_ITEM(p->main);
        g_signal_handlers_block_by_func(c, reinterpret_cast<gpointer>(on_menu_activate), tag(n));
        gtk_check_menu_item_set_active(c, p->checked);
        g_signal_handlers_unblock_by_func(c, reinterpret_cast<gpointer>(on_menu_activate), tag(n));
      }
      return;
    case 62:  // State: a check box, toggle or radio button's check
      if (p->kind == kToolButton && GTK_IS_TOGGLE_TOOL_BUTTON(p->main)) {
        Quiet q;
        gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(p->main), value != 0);
        return;
      }
      if (p->kind != T_BUTTON || !GTK_IS_TOGGLE_BUTTON(p->main)) return;
      {
        Quiet q;
        Widget* parent = widget(p->parent);
        if (value || !GTK_IS_RADIO_BUTTON(p->main)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->main), value != 0);
        else if (parent && parent->no_radio && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p->main)))
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(parent->no_radio), TRUE);
      }
      if (GTK_IS_RADIO_BUTTON(p->main)) g_idle_add(report_group, tag(n));
      return;
    case kPageActive:
      if (p->kind == kPropertySheet) sheet_current(p->top, value);
      return;
    case kSetWizard:
      if (p->kind == kPropertySheet) sheet_wizard(p->top, value);
      return;
    case kStyle:
      if (p->kind == kPropertySheet) sheet_style(p->top, value != 0);
      return;
    case kChanged:
      if (p->kind == kPropertySheet) sheet_changed(p->top, value != 0);
      return;
    case kAlign:
      if (p->kind == kTabBtn) tabbtn_align(p->main, value);
      return;
    case kDragable:
      p->drag = value != 0;
      return;
    case kSizeable:
      p->handle_size = std::max(value, 0);
      handles_follow(n, false);
      return;
    case 421:  // TabIndex
      p->tab_index = value;
      tab_order(widget(p->parent));
      return;
    default: return;
  }
}

// Tab goes through a container's controls by TabIndex, then in the order
// they were made.
void Gtk3::tab_order(Widget* parent) {
  if (!parent || !parent->fixed) return;
  std::vector<Widget*> kids;
  GList* all = gtk_container_get_children(GTK_CONTAINER(parent->fixed));
  for (GList* l = all; l; l = l->next)
    if (Widget* c = widget(untag(g_object_get_data(G_OBJECT(l->data), kNative)))) kids.push_back(c);
  g_list_free(all);
  std::stable_sort(kids.begin(), kids.end(), [](const Widget* a, const Widget* b) {
    bool ai = a->tab_index >= 0, bi = b->tab_index >= 0;
    if (ai != bi) return ai;
    if (ai && a->tab_index != b->tab_index) return a->tab_index < b->tab_index;
    return a->serial < b->serial;
  });
  GList* chain = nullptr;
  for (Widget* c : kids) chain = g_list_append(chain, c->top);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(parent->fixed), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
}

void Gtk3::set_geometry(uint32_t n, int x, int y, int w, int h) {
  Widget* p = widget(n);
  if (!p) return;
  // A record kept without a widget keeps its place for one made later.
  p->x = clamp16(x), p->y = clamp16(y), p->w = clamp16(w), p->h = clamp16(h);
  if (!p->top) return;
  if (p->kind == T_FORM) {
    keep_client(p);
    return;
  }
  if (p->kind == kPropertySheet) {
    gtk_window_move(GTK_WINDOW(p->top), to_units(p->x), to_units(p->y));
    gtk_window_resize(GTK_WINDOW(p->top), std::max(to_units(p->w), 1), std::max(to_units(p->h), 1));
    return;
  }
  Widget* parent = widget(p->parent);
  if (parent && parent->fixed)
    tvk_fixed_place(parent->fixed, p->top, to_units(p->x), to_units(p->y), to_units(p->w), to_units(p->h));
  if (p->kind == kTabControl || p->kind == kToolControl)
    tvk_fixed_place(p->fixed, p->bar, 0, 0, to_units(p->w), to_units(p->h));
  handles_follow(n, false);
}

void Gtk3::set_date_look(uint32_t n, const DateLook& look) {
  Widget* p = widget(n);
  if (!p || !p->main) return;
  Quiet q;
  if (p->kind == kCalendar) date_look(p->main, look);
  if (p->kind == kDatePicker) date_look(p->bar, look);
}

bool Gtk3::shown_month(uint32_t n, int* year, int* month) {
  Widget* p = widget(n);
  return p && p->main && p->kind == kCalendar && calendar_month(p->main, year, month);
}

void Gtk3::set_range_look(uint32_t n, const RangeLook& look) {
  Widget* p = widget(n);
  if (!p || !p->main) return;
  Quiet q;
  range_look(p->main, look);
}

bool Gtk3::range_rect(uint32_t n, int which, int* out) {
  Widget* p = widget(n);
  if (!p || !p->main || !gtk3::range_rect(p->main, which, out)) return false;
  for (int i = 0; i < 4; ++i) out[i] = clamp16(out[i] * g_scale);
  return true;
}

void Gtk3::set_range(uint32_t n, int minimum, int maximum, int position) {
  Widget* p = widget(n);
  if (!p || !p->main) return;
  Quiet q;
  range_show(p->main, minimum, maximum, position);
}

void Gtk3::set_text(uint32_t n, const std::u32string& text) {
  Widget* p = widget(n);
  if (!p || !p->main) return;
  Quiet q;
  switch (p->kind) {
    case T_FORM: case kPropertySheet: gtk_window_set_title(GTK_WINDOW(p->top), utf8(text).c_str()); break;
    case kPropertyPage:
      if (Widget* c = widget(p->parent); c && c->kind == kPropertySheet) sheet_page_caption(c->bar, p->top, utf8(text).c_str());
      break;
    case kCoolBand: coolband_caption(p->main, utf8(text).c_str()); break;
    case kTabBtn: tabbtn_caption(p->main, utf8(text).c_str()); break;
    case T_BUTTON: gtk_button_set_label(GTK_BUTTON(p->main), mnemonic_text(text).c_str()); break;
    case T_LABEL: gtk_label_set_text_with_mnemonic(GTK_LABEL(p->main), mnemonic_text(text).c_str()); break;
    case T_EDIT: case T_COMBO: case kComboEx: case kSpinner: case kButtonEdit: case kHotKey: {
      std::string t = utf8(text);
      if (t != gtk_entry_get_text(GTK_ENTRY(p->main))) gtk_entry_set_text(GTK_ENTRY(p->main), t.c_str());
      if (p->kind == kSpinner || p->kind == kButtonEdit) gtk_editable_set_position(GTK_EDITABLE(p->main), 0);
      break;
    }
    case kTabButton:
      if (Widget* c = widget(p->parent); c && c->kind == kTabControl) tab_text(c->bar, p->top, utf8(text));
      break;
    case T_GROUP: gtk_frame_set_label(GTK_FRAME(p->main), text.empty() ? nullptr : utf8(text).c_str()); break;
    case kStatusField: gtk_label_set_text(GTK_LABEL(p->main), utf8(text).c_str()); break;
    case kToolButton: gtk_tool_button_set_label(GTK_TOOL_BUTTON(p->main), mnemonic_text(text).c_str()); break;
    case kRichEdit: {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(p->main));
      GtkTextIter a, z;
      gtk_text_buffer_get_bounds(b, &a, &z);
      gchar* now = gtk_text_buffer_get_text(b, &a, &z, FALSE);
      std::string t = utf8(text);
      if (t != now) gtk_text_buffer_set_text(b, t.c_str(), -1);
      g_free(now);
      break;
    }
    case T_MENU: case T_MENUITEM:
      if (GTK_IS_TOOL_BUTTON(p->main)) {
        toolmenu_label(p->main, mnemonic_text(text).c_str());
        break;
      }
      gtk_menu_item_set_label(GTK_MENU_ITEM(p->main), mnemonic_text(text).c_str());
      gtk_menu_item_set_use_underline(GTK_MENU_ITEM(p->main), TRUE);
      break;
    default: break;
  }
}

void Gtk3::set_part_pictures(uint32_t n, const std::vector<Picture>& pictures) {
  Widget* p = widget(n);
  if (!p || !p->top) return;
  const Picture* one = pictures.empty() ? nullptr : &pictures[0];
  Widget* c = widget(p->parent);
  switch (p->kind) {
    case kToolButton: toolbutton_picture(c && c->kind == kToolControl ? c->bar : nullptr, p->main, one); break;
    case kTabButton:
      if (c && c->kind == kTabControl) tab_picture(c->bar, p->top, one);
      break;
    case kCoolBand: {
      GdkPixbuf* b = one ? picture_pixbuf(*one) : nullptr;
      coolband_picture(p->main, b);
      if (b) g_object_unref(b);
      break;
    }
    case kButtonEdit: buttonedit_picture(p->top, one); break;
    case kComboEx: combo_pictures(p->top, pictures); break;
    default: break;
  }
}

void Gtk3::set_items(uint32_t n, const std::vector<std::u32string>& items) {
  Widget* p = widget(n);
  if (!p || !p->top) return;
  Quiet q;
  if (p->kind == kListView || p->kind == kTreeView) {
    view_items(p->main, items);
  } else if (p->kind == T_LIST) {
    gtk_list_store_clear(p->store);
    for (const auto& s : items) gtk_list_store_insert_with_values(p->store, nullptr, -1, 0, utf8(s).c_str(), -1);
  } else if (p->kind == T_COMBO || p->kind == kComboEx) {
    GtkComboBoxText* c = GTK_COMBO_BOX_TEXT(p->top);
    gtk_combo_box_text_remove_all(c);
    for (const auto& s : items) gtk_combo_box_text_append_text(c, utf8(s).c_str());
  }
}

// ---- dialogs: shown without a nested loop; the answer is an event

struct DialogState {
  uint32_t object;
  int cancel_button;
  int buttons;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer data) noexcept {
  auto* st = static_cast<DialogState*>(data);
  int k = response >= 1 && response <= st->buttons ? response : st->cancel_button;
  if (k < 1) return;  // no button answers Escape: the box stays
  uint32_t object = st->object;
  gtk_widget_destroy(GTK_WIDGET(d));  // frees st
  g_backend->dialog_answer(object, 60 + k);  // MsgBtn1 to MsgBtn3
}

struct ChooserState {
  uint32_t object;
  bool browse;
  std::vector<GtkFileFilter*> filters;
};

void on_chooser_response(GtkDialog* d, gint response, gpointer data) noexcept {
  auto* st = static_cast<ChooserState*>(data);
  uint32_t object = st->object;
  bool browse = st->browse;
  std::vector<std::string> paths;
  int filter = 0;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* l = names; l; l = l->next) paths.emplace_back(static_cast<const char*>(l->data));
    g_slist_free_full(names, g_free);
    GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d));
    for (size_t i = 0; i < st->filters.size(); ++i)
      if (st->filters[i] == f) filter = static_cast<int>(i);
  }
  gtk_widget_destroy(GTK_WIDGET(d));  // frees st
  Sink* sink = g_backend->sink();
  if (!sink) return;
  if (!browse) {
    sink->on_files(object, paths, filter);
    return;
  }
  // A folder: FileBoxOK with its name, when it is a full path in UTF-8.
  if (paths.size() == 1 && g_utf8_validate(paths[0].c_str(), -1, nullptr) && paths[0][0] == '/')
    sink->on_native(NativeEvent{object, 71, {}, u32(paths[0].c_str()), 0});
  else
    sink->on_native(NativeEvent{object, 72, {}, U"", 0});
}

bool show_chooser(const DialogSpec& s) {
  bool browse = s.kind != T_FILEBOX;
  GtkFileChooserAction action = browse ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : s.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* d = gtk_file_chooser_dialog_new(utf8(s.caption).c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                             s.save ? "_Save" : browse ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT,
                                             nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(fc, s.multi && !s.save && !browse);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  auto* st = new ChooserState{s.object, browse, {}};
  if (!s.directory.empty()) {
    if (gchar* f = g_filename_from_utf8(utf8(s.directory).c_str(), -1, nullptr, nullptr, nullptr)) {
      gtk_file_chooser_set_current_folder(fc, f);
      g_free(f);
    }
  }
  if (!browse && !s.file.empty()) {
    if (s.save) gtk_file_chooser_set_current_name(fc, utf8(s.file).c_str());
    else if (!s.directory.empty())
      if (gchar* f = g_filename_from_utf8(utf8(s.directory + s.file).c_str(), -1, nullptr, nullptr, nullptr)) {
        gtk_file_chooser_select_filename(fc, f);
        g_free(f);
      }
  }
  for (size_t i = 0; !browse && i + 1 < s.filters.size(); i += 2) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, utf8(s.filters[i + 1]).c_str());
    // Patterns separated by ; as in "*.txt;*.text".
    std::u32string pats = s.filters[i];
    size_t a = 0;
    while (a <= pats.size()) {
      size_t b = pats.find(U';', a);
      if (b == std::u32string::npos) b = pats.size();
      if (b > a) gtk_file_filter_add_pattern(f, utf8(pats.substr(a, b - a)).c_str());
      a = b + 1;
    }
    gtk_file_chooser_add_filter(fc, f);  // the chooser holds it
    st->filters.push_back(f);
  }
  if (s.filter_index >= 0 && static_cast<size_t>(s.filter_index) < st->filters.size())
    gtk_file_chooser_set_filter(fc, st->filters[static_cast<size_t>(s.filter_index)]);
  g_signal_connect_data(d, "response", G_CALLBACK(on_chooser_response), st,
                        [](gpointer p, GClosure*) { delete static_cast<ChooserState*>(p); }, GConnectFlags(0));
  gtk_widget_show(d);
  return true;
}

bool Gtk3::show_dialog(const DialogSpec& s) {
  if (s.kind != T_MSGBOX) return show_chooser(s);
  GtkMessageType type = GTK_MESSAGE_OTHER;
  if (s.icon == U"Info") type = GTK_MESSAGE_INFO;
  else if (s.icon == U"Warn") type = GTK_MESSAGE_WARNING;
  else if (s.icon == U"Error") type = GTK_MESSAGE_ERROR;
  else if (s.icon == U"Query") type = GTK_MESSAGE_QUESTION;
  // A box of a Form's stays over that Form (no buttons of its own to
  // minimise or maximise it), shows the icon of its Style and is wide
  // enough for its whole title.
  GtkWidget* d = gtk_message_dialog_new(owner_window(s.owner), GtkDialogFlags(0), type, GTK_BUTTONS_NONE,
                                        "%s", utf8(s.text).c_str());
  gtk_window_set_title(GTK_WINDOW(d), utf8(s.caption).c_str());
  gtk_window_set_type_hint(GTK_WINDOW(d), GDK_WINDOW_TYPE_HINT_DIALOG);
  const char* icon = type == GTK_MESSAGE_INFO      ? "dialog-information"
                     : type == GTK_MESSAGE_WARNING ? "dialog-warning"
                     : type == GTK_MESSAGE_ERROR   ? "dialog-error"
                     : type == GTK_MESSAGE_QUESTION ? "dialog-question"
                                                    : nullptr;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  if (GtkWidget* row = area ? gtk_widget_get_parent(area) : nullptr; icon && row && GTK_IS_BOX(row)) {
    GtkWidget* img = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(img, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), img, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), img, 0);
    gtk_widget_show(img);
  }
  {
    PangoLayout* l = gtk_widget_create_pango_layout(d, utf8(s.caption).c_str());
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    g_object_unref(l);
    gtk_window_set_default_size(GTK_WINDOW(d), tw + 160, -1);
  }
  int count = static_cast<int>(std::min<size_t>(s.buttons.size(), 3));
  for (int i = 0; i < count; ++i)
    gtk_dialog_add_button(GTK_DIALOG(d), mnemonic_text(s.buttons[static_cast<size_t>(i)]).c_str(), i + 1);
  if (s.default_button >= 1 && s.default_button <= count) gtk_dialog_set_default_response(GTK_DIALOG(d), s.default_button);
  auto* st = new DialogState{s.object, s.cancel_button, count};
  g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), st,
                        [](gpointer p, GClosure*) { delete static_cast<DialogState*>(p); }, GConnectFlags(0));
  gtk_widget_show(d);
  return true;
}

// ---- the interpreter's own boxes: modal, waiting in the event loop
//
// The box takes the input of every window of the process (a modal
// window's grab) while rounds of the one event loop wait for its answer:
// no nested main loop, no gtk_dialog_run. Events of other windows that
// come meanwhile are queued by the sink as always.

struct BoxState {
  int answer = 0;       // the position pressed (1 to 3)
  int on_close = 0;     // the position that Escape or the close button means (0: none)
  bool gone = false;    // destroyed from outside (the display went away)
};

void on_box_response(GtkDialog*, gint response, gpointer data) noexcept {
  auto* st = static_cast<BoxState*>(data);
  if (st->answer) return;
  if (response >= 1 && response <= 3) st->answer = response;
  else if (response == GTK_RESPONSE_DELETE_EVENT) st->answer = st->on_close;
}
gboolean on_box_delete(GtkWidget*, GdkEvent*, gpointer) noexcept { return TRUE; }  // the answer closes it
void on_box_destroy(GtkWidget*, gpointer data) noexcept { static_cast<BoxState*>(data)->gone = true; }

int Gtk3::message_box(const std::u32string& text, const std::u32string& caption,
                      const std::vector<std::u32string>& buttons, int default_button, bool* checked) {
  if (!g_host->wait_round || buttons.empty()) return 0;
  int count = static_cast<int>(std::min<size_t>(buttons.size(), 3));
  BoxState st;
  // Escape (or the window's close button) is Cancel, or the only button.
  for (int i = 0; i < count; ++i)
    if (buttons[static_cast<size_t>(i)] == U"Cancel") st.on_close = i + 1;
  if (!st.on_close && count == 1) st.on_close = 1;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                        utf8(text).c_str());
  g_object_ref_sink(d);
  gtk_window_set_title(GTK_WINDOW(d), utf8(caption).c_str());
  for (int i = 0; i < count; ++i)
    gtk_dialog_add_button(GTK_DIALOG(d), mnemonic_text(buttons[static_cast<size_t>(i)]).c_str(), i + 1);
  gtk_dialog_set_default_response(GTK_DIALOG(d), std::clamp(default_button, 1, count));
  GtkWidget* tick = nullptr;
  if (checked) {
    *checked = false;
    tick = gtk_check_button_new_with_label("Don't show me this message again");
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), tick, FALSE, FALSE, 0);
    gtk_widget_show(tick);
  }
  gulong r = g_signal_connect(d, "response", G_CALLBACK(on_box_response), &st);
  gulong x = g_signal_connect(d, "delete-event", G_CALLBACK(on_box_delete), nullptr);
  gulong y = g_signal_connect(d, "destroy", G_CALLBACK(on_box_destroy), &st);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_present(GTK_WINDOW(d));
  while (!st.answer && !st.gone) g_host->wait_round(500);
  if (checked && tick && !st.gone) *checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tick));
  if (!st.gone) {
    g_signal_handler_disconnect(d, r);
    g_signal_handler_disconnect(d, x);
    g_signal_handler_disconnect(d, y);
    gtk_widget_destroy(d);
  }
  g_object_unref(d);
  return st.answer;
}

// ---- for tests: the cursor and the picture of a native object

int cursor_of(uint32_t n) {
  Widget* p = widget(n);
  if (!p) return -1;
  return cursor_shown(p->kind == T_FORM ? p->top : p->main);
}


bool snapshot(uint32_t n, const char* file) {
  Widget* p = widget(n);
  if (!p || !p->top || !gtk_widget_get_realized(p->top)) return false;
  bool window = p->kind == T_FORM || p->kind == kPropertySheet;
  GtkWidget* w = window ? gtk_bin_get_child(GTK_BIN(p->top)) : p->top;
  // Sizes asked for and not yet given out (the toolkit lays out at its next
  // frame, late on a loaded machine) are given out first: a widget is not
  // drawn before it has its place.
  if (GtkWidget* top = gtk_widget_get_toplevel(w); GTK_IS_CONTAINER(top)) gtk_container_check_resize(GTK_CONTAINER(top));
  // In device pixels: the toolkit draws in its units, the scale's times larger.
  int width = gtk_widget_get_allocated_width(w) * g_scale, height = gtk_widget_get_allocated_height(w) * g_scale;
  if (!window) width = p->w, height = p->h;
  if (width <= 0 || height <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(s, g_scale, g_scale);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_rectangle(cr, 0, 0, static_cast<double>(width) / g_scale, static_cast<double>(height) / g_scale);
  cairo_clip(cr);
  gtk_widget_draw(w, cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, file) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

}  // namespace tv::gui::gtk3

using namespace tv::gui;

extern "C" __attribute__((visibility("default"))) Backend* tarvok_gui_backend_v1(const ModuleHost* host, char* why,
                                                                                  unsigned long n) {
  auto fail = [&](const char* t) -> Backend* {
    if (why && n) std::snprintf(why, n, "%s", t);
    return nullptr;
  };
  if (!host || host->version != MODULE_HOST_VERSION || host->size < sizeof(ModuleHost)) return fail("GTK module: host of another version");
  if (gtk3::g_backend) return gtk3::g_backend;
  if (const char* v = gtk_check_version(3, 24, 0)) return fail(v);
  // Windows are placed by X11 unless the user chose otherwise.
  setenv("GDK_BACKEND", "x11", 0);
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK cannot open the display");
  gtk3::g_host = host;
  gdk_event_handler_set(gtk3::event_filter, nullptr, nullptr);
  if (GdkDisplay* d = gdk_display_get_default()) {
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (m) gtk3::g_scale = std::clamp(gdk_monitor_get_scale_factor(m), 1, 8);
    if (m && host->auto_dpi) gtk3::take_display_dpi(m);
  }
  gtk3::g_backend = new gtk3::Gtk3;
  gtk3::kinds_init([](uint32_t n, int event, const std::vector<int32_t>& args) { gtk3::g_backend->report(n, event, args); },
                   [](uint32_t n, const std::vector<int32_t>& v) { gtk3::g_backend->state(n, STATE_VALUE, v); });
  gtk3::views_init([](uint32_t n, int what, const std::vector<int32_t>& args) { gtk3::g_backend->state(n, what, args); },
                   [](uint32_t n, int event, const std::vector<int32_t>& args) { gtk3::g_backend->report(n, event, args); },
                   [](uint32_t n, int event, const std::vector<int32_t>& args, const std::u32string& text) {
                     gtk3::g_backend->report(n, event, args, text);
                   },
                   [](GdkEvent* e) { return gtk3::g_backend->replaying(e); });
  gtk3::gestures_init(
      [](uint32_t n, int event, const std::vector<int32_t>& words) { gtk3::g_backend->report(n, event, words); });
  gtk3::panes_init([](uint32_t n, int event, const std::vector<int32_t>& args) {
    if (event == gtk3::kGripperGivenUp) gtk3::dock_drag_given_up(n);
    else if ((event == gtk3::kGripperMoved || event == gtk3::kGripperLetGo) && args.size() == 3)
      gtk3::dock_drag_report(n, -event, args[0], args[1], args[2]);
    else gtk3::g_backend->report(n, event, args);
  });
  gtk3::month_init([](uint32_t n, int event, const std::vector<int32_t>& args) { gtk3::g_backend->report(n, event, args); },
                   [](uint32_t n, const std::vector<int32_t>& v) { gtk3::g_backend->state(n, STATE_VALUE, v); });
  host->set_host(&gtk3::g_loop_host);
  host->set_gui_hook(gtk3::gui_hook);
  return gtk3::g_backend;
}

// The cursor shown over a native object (tests): 0 none of its own, a
// standard shape's number + 1, a picture's width × 1000 + height.
extern "C" __attribute__((visibility("default"))) int tarvok_gtk3_cursor(uint32_t native) {
  return tv::gui::gtk3::g_backend ? tv::gui::gtk3::cursor_of(native) : -1;
}

// The picture of a native object in a PNG file (tests).
extern "C" __attribute__((visibility("default"))) int tarvok_gtk3_snapshot(uint32_t native, const char* file) {
  return tv::gui::gtk3::g_backend && tv::gui::gtk3::snapshot(native, file) ? 1 : 0;
}

// An event given as the display would give it: through the filter in
// front of the toolkit (benchmarks hand it synthetic keys).
extern "C" __attribute__((visibility("default"))) void tarvok_gtk3_event(GdkEvent* e) {
  if (e) tv::gui::gtk3::event_filter(e, nullptr);
}
