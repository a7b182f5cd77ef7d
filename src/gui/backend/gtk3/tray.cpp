// The session's tray icon: the first icon of notifier.cpp (named
// org.kde.StatusNotifierItem-PID-1, object /StatusNotifierItem) with the
// session's tip. A click (Activate) brings the session forward, the menu
// (ContextMenu) offers the interrupts.
//
// Calls arrive from the GLib main loop, which the interpreter's waits and,
// while APL runs, its polls serve; handlers only report to the session.
#include <gtk/gtk.h>

#include <string>

#include "gui/backend/gtk3/notifier.h"
#include "gui/backend/gtk3/tray.h"

namespace tv::gui::gtk3 {

namespace {

struct Tray {
  NotifierItem* item = nullptr;
  void (*command)(int) = nullptr;
};
Tray g_tray;

void tray_report(int command) {
  if (g_tray.command) g_tray.command(command);
}

// ---- the menu: Cancel, Weak Interrupt, Strong Interrupt, Show Session

void on_tray_item(GtkMenuItem*, gpointer data) noexcept { tray_report(GPOINTER_TO_INT(data)); }

gboolean tray_menu_destroy(gpointer menu) noexcept {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}
void on_tray_menu_done(GtkMenuShell* menu, gpointer) noexcept { g_idle_add(tray_menu_destroy, menu); }

void tray_menu(int x, int y) {
  struct Entry {
    const char* label;
    int command;
  };
  static const Entry entries[] = {{"_Cancel", TRAY_CANCEL},
                                  {nullptr, 0},
                                  {"_Weak Interrupt", TRAY_WEAK},
                                  {"_Strong Interrupt", TRAY_STRONG},
                                  {nullptr, 0},
                                  {"S_how Session", TRAY_SHOW}};
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return;
  GtkWidget* menu = gtk_menu_new();
  for (const Entry& e : entries) {
    GtkWidget* item = e.label ? gtk_menu_item_new_with_mnemonic(e.label) : gtk_separator_menu_item_new();
    if (e.label) g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), GINT_TO_POINTER(e.command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_tray_menu_done), nullptr);
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void on_tray_call(void*, NotifierCall what, int x, int y) noexcept {
  if (what == NOTIFIER_ACTIVATE) tray_report(TRAY_SHOW);
  else if (what == NOTIFIER_MENU) tray_menu(x, y);
}

}  // namespace

bool tray_start(const std::string& tip, void (*command)(int)) {
  if (g_tray.item) {
    tray_tip(tip);
    return true;
  }
  g_tray.item = notifier_add(1, on_tray_call, nullptr);
  if (!g_tray.item) return false;
  g_tray.command = command;
  notifier_set_tip(g_tray.item, tip);
  return true;
}

void tray_tip(const std::string& tip) { notifier_set_tip(g_tray.item, tip); }

void tray_stop() {
  notifier_remove(g_tray.item);
  g_tray = Tray{};
}

}  // namespace tv::gui::gtk3
