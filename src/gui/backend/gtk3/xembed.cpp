// XEmbed sockets (see xembed.h).
#include "gui/backend/gtk3/xembed.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace tv::gui::gtk3 {

namespace {
// Joins windows of separate X clients in both directions: a socket made here can hold another
// client's window, and a widget from here can move into a plug inside a foreign socket. Making
// either one needs an X11 display, and a null or 0 answers when it cannot be done. A socket has to
// be placed under a toplevel before xembed_socket_take, because asking for its id realizes it.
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
  // A socket already holding a plug keeps it, so a repeated call only reads the id again.
  if (client && !gtk_socket_get_plug_window(s)) gtk_socket_add_id(s, static_cast<Window>(client));
  return static_cast<uintptr_t>(gtk_socket_get_id(s));
}

uintptr_t xembed_plug_take(GtkWidget* widget, uintptr_t socket) {
  if (!widget || !socket || !on_x11()) return 0;
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent && GTK_IS_PLUG(parent)) {
    GtkPlug* plug = GTK_PLUG(parent);
    // A second call for the same widget makes no new plug: it repeats the waiting plug's id, or
    // gives 0 once that plug is embedded.
    return gtk_plug_get_embedded(plug) || !gtk_widget_get_realized(parent) ? 0
                                                                              : static_cast<uintptr_t>(gtk_plug_get_id(plug));
  }
  GtkWidget* plug = gtk_plug_new(static_cast<Window>(socket));
  // The parent may hold the last reference, so without this one the removal could free the widget
  // before the plug takes it.
  g_object_ref(widget);
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), widget);
  gtk_container_add(GTK_CONTAINER(plug), widget);
  g_object_unref(widget);
  // Swapped, the handler destroys the plug rather than the widget, and it is disconnected by
  // itself if the plug goes first.
  g_signal_connect_object(widget, "destroy", G_CALLBACK(gtk_widget_destroy), plug, G_CONNECT_SWAPPED);
  gtk_widget_show(widget);
  gtk_widget_show(plug);
  return static_cast<uintptr_t>(gtk_plug_get_id(GTK_PLUG(plug)));
}

}  // namespace tv::gui::gtk3
