// Menus of a MenuBar in a ToolControl (see toolmenus.h).
#include "gui/backend/gtk3/toolmenus.h"

#include <vector>

#include "gui/backend/gtk3/natives.h"
#include "gui/evnames.h"
#include "gui/tables.h"

namespace tv::gui::gtk3 {

namespace {

constexpr char kToolMenuOf[] = "tvk-tool-menu";  // on a button: its Menu's native number
constexpr char kToolMenuBar[] = "tvk-tool-bar";  // and its MenuBar's

uint32_t g_toolmenu_open = 0;  // the Menu whose drop-down is open (native number)
uint32_t g_toolmenu_hot = 0;   // keyboard menu mode: the Menu whose button is hot
bool g_toolmenu_alt = false;   // Alt is down with no other key pressed since

Widget* toolmenu_record(uint32_t n) {
  Widget* w = widget(n);
  return w && w->kind == T_MENU && w->top && GTK_IS_TOOL_ITEM(w->top) && w->bar ? w : nullptr;
}

void toolmenu_pressed(Widget* w, bool on) {
  GtkWidget* b = gtk_bin_get_child(GTK_BIN(w->top));
  if (!b) return;
  if (on) gtk_widget_set_state_flags(b, GTK_STATE_FLAG_ACTIVE, FALSE);
  else gtk_widget_unset_state_flags(b, GTK_STATE_FLAG_ACTIVE);
}

bool toolmenu_has_items(GtkWidget* menu) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  bool any = false;
  for (GList* k = kids; k && !any; k = k->next) any = gtk_widget_get_visible(GTK_WIDGET(k->data));
  g_list_free(kids);
  return any;
}

// A key press on the button's window standing for the key or call that
// opens a menu when no event of the toolkit's is under way (a mnemonic
// given back after APL heard it, a ⎕NQ): the menu's grab needs one.
GdkEvent* toolmenu_trigger(Widget* w) {
  GdkWindow* win = gtk_widget_get_window(w->top);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* keys = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  if (!win || !keys) return nullptr;
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(win));
  e->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(e, keys);
  return e;
}

// Pop w's drop-down under its button; the one open closes first.
void toolmenu_pop(Widget* w, const GdkEvent* trigger) {
  GdkEvent* own = trigger ? nullptr : toolmenu_trigger(w);
  if (own) trigger = own;
  if (g_toolmenu_open && g_toolmenu_open != w->native)
    if (Widget* o = toolmenu_record(g_toolmenu_open)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(o->bar));
  g_toolmenu_open = w->native;
  toolmenu_pressed(w, true);
  gtk_widget_show_all(w->bar);
  gtk_menu_popup_at_widget(GTK_MENU(w->bar), w->top, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  // By the keyboard the first item is chosen at once, as in a menu bar.
  if (!trigger || trigger->type == GDK_KEY_PRESS) gtk_menu_shell_select_first(GTK_MENU_SHELL(w->bar), TRUE);
  if (own) gdk_event_free(own);
}

// The open menu's neighbour in direction step among the buttons of its MenuBar.
Widget* toolmenu_neighbour(Widget* w, int step) {
  GtkWidget* bar = gtk_widget_get_parent(w->top);
  if (!bar || !GTK_IS_TOOLBAR(bar)) return nullptr;
  gpointer menubar = g_object_get_data(G_OBJECT(w->top), kToolMenuBar);
  std::vector<Widget*> row;
  int at = -1;
  for (int i = 0, n = gtk_toolbar_get_n_items(GTK_TOOLBAR(bar)); i < n; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(bar), i);
    if (g_object_get_data(G_OBJECT(item), kToolMenuBar) != menubar) continue;
    Widget* m = toolmenu_record(untag(g_object_get_data(G_OBJECT(item), kToolMenuOf)));
    if (!m) continue;
    if (m == w) at = static_cast<int>(row.size());
    row.push_back(m);
  }
  int count = static_cast<int>(row.size());
  if (at < 0) return nullptr;
  for (int k = 1; k < count; ++k) {
    Widget* c = row[static_cast<size_t>(((at + (step < 0 ? -k : k)) % count + count) % count)];
    if (gtk_widget_get_visible(c->top) && gtk_tool_item_get_visible_horizontal(GTK_TOOL_ITEM(c->top)) && gtk_widget_is_sensitive(c->top) && toolmenu_has_items(c->bar)) return c;
  }
  return nullptr;
}

bool toolmenu_move(Widget* w, int step, const GdkEvent* trigger) {
  Widget* next = toolmenu_neighbour(w, step);
  if (!next) return false;
  toolmenu_pop(next, trigger);
  report_native(next->native, kDropDown, {});
  return true;
}

void on_toolmenu_clicked(GtkToolButton*, gpointer n) noexcept {
  Widget* w = toolmenu_record(untag(n));
  if (!w || !toolmenu_has_items(w->bar)) return;
  GdkEvent* e = gtk_get_current_event();
  toolmenu_pop(w, e);
  if (e) gdk_event_free(e);
  report_native(w->native, kDropDown, {});
}

void on_toolmenu_closed(GtkMenuShell*, gpointer n) noexcept {
  if (g_toolmenu_hot == untag(n)) g_toolmenu_hot = 0;
  if (Widget* w = toolmenu_record(untag(n))) toolmenu_pressed(w, false);
  if (g_toolmenu_open == untag(n)) g_toolmenu_open = 0;
}

// ← and → in any menu below a tool bar's button (submenus included).
gboolean on_toolmenu_key(GtkWidget* menu, GdkEventKey* e, gpointer n) noexcept {
  if (e->keyval != GDK_KEY_Left && e->keyval != GDK_KEY_Right && e->keyval != GDK_KEY_KP_Left &&
      e->keyval != GDK_KEY_KP_Right)
    return FALSE;
  bool left = e->keyval == GDK_KEY_Left || e->keyval == GDK_KEY_KP_Left;
  // The button's Menu above this one.
  Widget* w = widget(untag(n));
  bool top = true;
  while (w && w->kind == T_MENU && !toolmenu_record(w->native)) {
    w = widget(w->parent);
    top = false;
  }
  w = w ? toolmenu_record(w->native) : nullptr;
  if (!w) return FALSE;
  if (left) {
    // In a submenu ← goes back to its parent, as the toolkit does.
    if (!top) return FALSE;
  } else {
    GtkWidget* chosen = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    if (chosen && GTK_IS_MENU_ITEM(chosen) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(chosen))) return FALSE;
  }
  return toolmenu_move(w, left ? -1 : 1, reinterpret_cast<GdkEvent*>(e)) ? TRUE : FALSE;
}

// The pointer moved while a button's menu is open: over another button
// of the same MenuBar (shown, active, with items), that one's menu opens.
gboolean on_toolmenu_motion(GtkWidget*, GdkEventMotion* e, gpointer n) noexcept {
  Widget* w = toolmenu_record(untag(n));
  if (!w || g_toolmenu_open != w->native) return FALSE;
  GtkWidget* bar = gtk_widget_get_parent(w->top);
  if (!bar || !GTK_IS_TOOLBAR(bar)) return FALSE;
  gpointer menubar = g_object_get_data(G_OBJECT(w->top), kToolMenuBar);
  for (int i = 0, count = gtk_toolbar_get_n_items(GTK_TOOLBAR(bar)); i < count; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(bar), i);
    if (g_object_get_data(G_OBJECT(item), kToolMenuBar) != menubar) continue;
    Widget* m = toolmenu_record(untag(g_object_get_data(G_OBJECT(item), kToolMenuOf)));
    GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(item));
    if (!m || m == w || !win || !gtk_widget_get_mapped(GTK_WIDGET(item))) continue;
    int ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(item), &a);
    double x = e->x_root - ox - a.x, y = e->y_root - oy - a.y;
    if (x < 0 || y < 0 || x >= a.width || y >= a.height) continue;
    if (!gtk_widget_is_sensitive(m->top) || !toolmenu_has_items(m->bar)) return FALSE;
    toolmenu_pop(m, reinterpret_cast<GdkEvent*>(e));
    report_native(m->native, kDropDown, {});
    return TRUE;
  }
  return FALSE;
}

// Keyboard menu mode: the hot button is drawn as under the pointer.
void toolmenu_set_hot(uint32_t native) {
  for (uint32_t n : {g_toolmenu_hot, native}) {
    Widget* w = toolmenu_record(n);
    GtkWidget* b = w ? gtk_bin_get_child(GTK_BIN(w->top)) : nullptr;
    if (!b) continue;
    if (n == native) gtk_widget_set_state_flags(b, GTK_STATE_FLAG_PRELIGHT, FALSE);
    else gtk_widget_unset_state_flags(b, GTK_STATE_FLAG_PRELIGHT);
  }
  g_toolmenu_hot = native;
}

bool toolmenu_can_open(Widget* m) {
  return gtk_widget_get_mapped(m->top) && gtk_widget_is_sensitive(m->top) && toolmenu_has_items(m->bar);
}

// The first button of the tool bar whose menu can open (null: none).
Widget* toolmenu_first(GtkWidget* toolbar) {
  for (int i = 0, n = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)); i < n; ++i) {
    Widget* m = toolmenu_record(untag(g_object_get_data(G_OBJECT(gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i)), kToolMenuOf)));
    if (m && toolmenu_can_open(m)) return m;
  }
  return nullptr;
}

// The button whose caption's mnemonic is key, from the last to the first.
Widget* toolmenu_of_key(GtkWidget* toolbar, guint key) {
  for (int i = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)) - 1; i >= 0; --i) {
    Widget* m = toolmenu_record(untag(g_object_get_data(G_OBJECT(gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i)), kToolMenuOf)));
    GtkWidget* text = m ? gtk_tool_button_get_label_widget(GTK_TOOL_BUTTON(m->top)) : nullptr;
    if (text && GTK_IS_LABEL(text) && gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(text))) == key &&
        toolmenu_can_open(m))
      return m;
  }
  return nullptr;
}

void toolmenu_open_hot(Widget* m, GdkEventKey* e) {
  toolmenu_set_hot(0);
  toolmenu_pop(m, reinterpret_cast<GdkEvent*>(e));
  report_native(m->native, kDropDown, {});
}

// Keys of the window that holds a menu-bar tool bar: F10, or Alt pressed
// and released alone, makes the first button hot when no menu is open;
// then ←/→ move the hot button (wrapping), ↓ or Enter opens its menu, a
// letter the menu of that mnemonic, and Escape (or F10, or Alt) leaves.
gboolean on_toolmenu_window_key(GtkWidget*, GdkEventKey* e, gpointer toolbar) noexcept {
  bool alt = e->keyval == GDK_KEY_Alt_L || e->keyval == GDK_KEY_Alt_R;
  bool toggle = false;
  if (e->type == GDK_KEY_RELEASE) {
    toggle = alt && g_toolmenu_alt;
    g_toolmenu_alt = false;
    if (!toggle) return FALSE;
  } else {
    g_toolmenu_alt = alt;
    toggle = e->keyval == GDK_KEY_F10 && !(e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK));
  }
  if (g_toolmenu_open) return FALSE;
  Widget* hot = toolmenu_record(g_toolmenu_hot);
  if (hot && gtk_widget_get_parent(hot->top) != toolbar) return FALSE;
  if (toggle) {
    Widget* first = hot ? nullptr : toolmenu_first(GTK_WIDGET(toolbar));
    toolmenu_set_hot(first ? first->native : 0);
    return first || hot ? TRUE : FALSE;
  }
  if (!hot) {
    if (g_toolmenu_hot) toolmenu_set_hot(0);
    return FALSE;
  }
  switch (e->keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: case GDK_KEY_Right: case GDK_KEY_KP_Right: {
      bool left = e->keyval == GDK_KEY_Left || e->keyval == GDK_KEY_KP_Left;
      if (Widget* next = toolmenu_neighbour(hot, left ? -1 : 1)) toolmenu_set_hot(next->native);
      return TRUE;
    }
    case GDK_KEY_Down: case GDK_KEY_KP_Down: case GDK_KEY_Return: case GDK_KEY_KP_Enter:
      toolmenu_open_hot(hot, e);
      return TRUE;
    case GDK_KEY_Escape:
      toolmenu_set_hot(0);
      return TRUE;
    default:
      if (alt || e->is_modifier) return TRUE;
      if (Widget* m = toolmenu_of_key(GTK_WIDGET(toolbar), gdk_keyval_to_lower(e->keyval))) toolmenu_open_hot(m, e);
      return TRUE;
  }
}

// A click in the window, or the window losing the focus, leaves keyboard menu mode.
gboolean on_toolmenu_window_leave(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (g_toolmenu_hot) toolmenu_set_hot(0);
  g_toolmenu_alt = false;
  return FALSE;
}

void on_toolmenu_item_clicked(GtkToolButton*, gpointer n) noexcept { report_native(untag(n), E_SELECT, {}); }

}  // namespace

GtkWidget* toolmenu_item_new(uint32_t native, const char* label) {
  if (!label) return GTK_WIDGET(gtk_separator_tool_item_new());
  GtkWidget* text = gtk_label_new_with_mnemonic(label);
  gtk_widget_show(text);
  GtkToolItem* b = gtk_tool_button_new(text, nullptr);
  if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(b))) gtk_label_set_mnemonic_widget(GTK_LABEL(text), inner);
  g_signal_connect(b, "clicked", G_CALLBACK(on_toolmenu_item_clicked), tag(native));
  return GTK_WIDGET(b);
}

GtkWidget* toolmenu_new(uint32_t native, const char* label, GtkWidget** menu) {
  // A label of its own: a tool button's own label drops the mnemonic.
  GtkWidget* text = gtk_label_new_with_mnemonic(label);
  gtk_widget_show(text);
  GtkToolItem* b = gtk_tool_button_new(text, nullptr);
  if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(b))) gtk_label_set_mnemonic_widget(GTK_LABEL(text), inner);
  g_object_set_data(G_OBJECT(b), kToolMenuOf, tag(native));
  g_signal_connect(b, "clicked", G_CALLBACK(on_toolmenu_clicked), tag(native));
  GtkWidget* m = gtk_menu_new();
  g_object_ref(m);
  gtk_menu_attach_to_widget(GTK_MENU(m), GTK_WIDGET(b), nullptr);
  toolmenu_keys(m, native);
  g_signal_connect(m, "deactivate", G_CALLBACK(on_toolmenu_closed), tag(native));
  g_signal_connect(m, "motion-notify-event", G_CALLBACK(on_toolmenu_motion), tag(native));
  *menu = m;
  return GTK_WIDGET(b);
}

void toolmenu_insert(GtkWidget* toolbar, GtkWidget* button, uint32_t bar_native, int position) {
  g_object_set_data(G_OBJECT(button), kToolMenuBar, tag(bar_native));
  int at = -1, seen = 0;
  if (position > 0)
    for (int i = 0, n = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)); i < n && at < 0; ++i)
      if (g_object_get_data(G_OBJECT(gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i)), kToolMenuBar) == tag(bar_native) &&
          ++seen == position)
        at = i;
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), GTK_TOOL_ITEM(button), at);
  // The window's keys for keyboard menu mode, once for each tool bar.
  GtkWidget* top = gtk_widget_get_toplevel(toolbar);
  if (GTK_IS_WINDOW(top) && !g_object_get_data(G_OBJECT(toolbar), "tvk-tool-keys")) {
    g_object_set_data(G_OBJECT(toolbar), "tvk-tool-keys", top);
    g_signal_connect_object(top, "key-press-event", G_CALLBACK(on_toolmenu_window_key), toolbar, G_CONNECT_DEFAULT);
    g_signal_connect_object(top, "key-release-event", G_CALLBACK(on_toolmenu_window_key), toolbar, G_CONNECT_DEFAULT);
    g_signal_connect_object(top, "button-press-event", G_CALLBACK(on_toolmenu_window_leave), toolbar, G_CONNECT_DEFAULT);
    g_signal_connect_object(top, "focus-out-event", G_CALLBACK(on_toolmenu_window_leave), toolbar, G_CONNECT_DEFAULT);
  }
}

void toolmenu_bar_visible(GtkWidget* toolbar, uint32_t bar_native, bool on) {
  for (int i = 0, n = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)); i < n; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i);
    if (g_object_get_data(G_OBJECT(item), kToolMenuBar) != tag(bar_native)) continue;
    gtk_tool_item_set_visible_horizontal(item, on);
    gtk_tool_item_set_visible_vertical(item, on);
  }
}

void toolmenu_keys(GtkWidget* menu, uint32_t native) {
  g_signal_connect(menu, "key-press-event", G_CALLBACK(on_toolmenu_key), tag(native));
}

void toolmenu_label(GtkWidget* button, const char* label) {
  GtkWidget* text = gtk_tool_button_get_label_widget(GTK_TOOL_BUTTON(button));
  if (text && GTK_IS_LABEL(text)) gtk_label_set_text_with_mnemonic(GTK_LABEL(text), label);
}

bool toolmenu_is(uint32_t native) { return toolmenu_record(native) != nullptr; }

void toolmenu_step(uint32_t native, int step) {
  Widget* w = toolmenu_record(native);
  if (!w) return;
  if (step == 0 || step == 2) {
    if (!toolmenu_has_items(w->bar)) return;
    toolmenu_pop(w, nullptr);
    if (step == 2) report_native(native, kDropDown, {});
  } else if (g_toolmenu_open == native) {
    toolmenu_move(w, step, nullptr);
  }
}

}  // namespace tv::gui::gtk3
