// XEmbed sockets (see xembed.h).
#include "gui/backend/gtk3/xembed.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace tv::gui::gtk3 {

namespace {
bool on_x11() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d);
}
// The client went: the socket stays, empty, in its place (the default
// would destroy the socket under the object).
gboolean xembed_keep_socket(GtkSocket*, gpointer) noexcept { return TRUE; }
}  // namespace

GtkWidget* xembed_socket_new() {
  if (!on_x11()) return nullptr;
  GtkWidget* s = gtk_socket_new();
  g_signal_connect(s, "plug-removed", G_CALLBACK(xembed_keep_socket), nullptr);
  return s;
}

uintptr_t xembed_socket_take(GtkWidget* socket, uintptr_t client) {
  if (!socket || !GTK_IS_SOCKET(socket) || !gtk_widget_get_toplevel(socket) ||
      !gtk_widget_is_toplevel(gtk_widget_get_toplevel(socket)))
    return 0;
  GtkSocket* s = GTK_SOCKET(socket);
  if (client && !gtk_socket_get_plug_window(s)) gtk_socket_add_id(s, static_cast<Window>(client));
  return static_cast<uintptr_t>(gtk_socket_get_id(s));
}

}  // namespace tv::gui::gtk3
