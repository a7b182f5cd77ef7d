// The session's tray icon: a StatusNotifierItem on the user's session bus
// (org.kde.StatusNotifierItem-PID-1, object /StatusNotifierItem),
// registered with the StatusNotifierWatcher when one runs (now or later).
// Its host shows the icon and the tip; a click (Activate) brings the session
// forward, the menu (ContextMenu) offers the interrupts. The bus is the one
// DBUS_SESSION_BUS_ADDRESS names: without it there is no icon (a bus is
// never started for it).
//
// Calls arrive from the GLib main loop, which the interpreter's waits and,
// while APL runs, its polls serve; handlers only report to the session.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gui/backend/gtk3/tray.h"

namespace tv::gui::gtk3 {

namespace {

constexpr const char* kTrayPath = "/StatusNotifierItem";
constexpr const char* kTrayIface = "org.kde.StatusNotifierItem";

constexpr const char kTrayXml[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewToolTip'/>"
    " </interface>"
    "</node>";

struct Tray {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint object = 0, watch = 0;
  std::string name, tip;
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

// ---- the object on the bus

void on_tray_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                  GDBusMethodInvocation* call, gpointer) noexcept {
  gint x = 0, y = 0;
  if (g_str_equal(method, "Activate") || g_str_equal(method, "ContextMenu")) g_variant_get(args, "(ii)", &x, &y);
  if (g_str_equal(method, "Activate")) tray_report(TRAY_SHOW);
  else if (g_str_equal(method, "ContextMenu")) tray_menu(x, y);
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_tray_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer) noexcept {
  if (g_str_equal(property, "Category")) return g_variant_new_string("ApplicationStatus");
  if (g_str_equal(property, "Id")) return g_variant_new_string("tarvok");
  if (g_str_equal(property, "Title")) return g_variant_new_string(g_tray.tip.c_str());
  if (g_str_equal(property, "Status")) return g_variant_new_string("Active");
  if (g_str_equal(property, "IconName")) return g_variant_new_string("utilities-terminal");
  if (g_str_equal(property, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (g_str_equal(property, "ToolTip")) {
    GVariantBuilder icons;
    g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "utilities-terminal", &icons, g_tray.tip.c_str(), "");
  }
  return nullptr;
}

const GDBusInterfaceVTable kTrayVTable = {on_tray_call, on_tray_property, nullptr, {}};

// The watcher (the host's registry), whenever it appears: our item is
// announced to it; a refusal or no watcher leaves the item unseen.
void on_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) noexcept {
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "RegisterStatusNotifierItem", g_variant_new("(s)", g_tray.name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

bool tray_start(const std::string& tip, void (*command)(int)) {
  if (g_tray.bus) {
    tray_tip(tip);
    return true;
  }
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_tray.info = g_dbus_node_info_new_for_xml(kTrayXml, nullptr);
  g_tray.tip = tip;
  g_tray.command = command;
  g_tray.object = g_tray.info ? g_dbus_connection_register_object(bus, kTrayPath, g_tray.info->interfaces[0],
                                                                  &kTrayVTable, nullptr, nullptr, nullptr)
                              : 0;
  g_tray.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // The name asked for at once, so that the item is there when the session
  // window is.
  GVariant* r = g_tray.object ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "RequestName",
                                                            g_variant_new("(su)", g_tray.name.c_str(), 4u),
                                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                            nullptr)
                              : nullptr;
  if (!r) {
    if (g_tray.object) g_dbus_connection_unregister_object(bus, g_tray.object);
    if (g_tray.info) g_dbus_node_info_unref(g_tray.info);
    g_object_unref(bus);
    g_tray = Tray{};
    return false;
  }
  g_variant_unref(r);
  g_tray.bus = bus;
  g_tray.watch = g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher, nullptr, nullptr, nullptr);
  return true;
}

void tray_tip(const std::string& tip) {
  if (!g_tray.bus || tip == g_tray.tip) return;
  g_tray.tip = tip;
  for (const char* signal : {"NewTitle", "NewToolTip"})
    g_dbus_connection_emit_signal(g_tray.bus, nullptr, kTrayPath, kTrayIface, signal, nullptr, nullptr);
}

void tray_stop() {
  if (!g_tray.bus) return;
  if (g_tray.watch) g_bus_unwatch_name(g_tray.watch);
  if (g_tray.object) g_dbus_connection_unregister_object(g_tray.bus, g_tray.object);
  g_dbus_connection_flush_sync(g_tray.bus, nullptr, nullptr);
  g_dbus_connection_close_sync(g_tray.bus, nullptr, nullptr);
  g_object_unref(g_tray.bus);
  if (g_tray.info) g_dbus_node_info_unref(g_tray.info);
  g_tray = Tray{};
}

}  // namespace tv::gui::gtk3
