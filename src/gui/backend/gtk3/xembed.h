// Windows of other clients of the display shown in ours, and ours in
// theirs (the XEmbed protocol: GtkSocket and GtkPlug), on X11 only.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

namespace tv::gui::gtk3 {

// A socket for a window of another client, or null off X11.
GtkWidget* xembed_socket_new();
// Takes the client window into the socket when it holds none yet (0: none
// given) and answers the socket's own window id, in which a client may make
// its window (the socket takes the first made there); 0 when `socket` is no
// socket or it cannot be realized.
uintptr_t xembed_socket_take(GtkWidget* socket, uintptr_t client);

// The widget taken from its parent into a plug of the socket window of
// another program (or of this one); the plug goes with the widget. The
// plug's window id, 0 off X11 or when the widget is in another plug.
uintptr_t xembed_plug_take(GtkWidget* widget, uintptr_t socket);

}  // namespace tv::gui::gtk3
