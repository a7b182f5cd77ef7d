// Keys the session's dialogs with a grid of cells typed in place share.
#pragma once
#include <gtk/gtk.h>

namespace tv::gui::gtk3 {

// Does this key cancel the dialog `window`? Escape does, unless a cell of a
// grid is being typed in: there it only leaves the cell, as the toolkit does.
inline bool escape_cancels(GtkWidget* window, const GdkEventKey* k) {
  if (k->keyval != GDK_KEY_Escape) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  return !(focus && GTK_IS_ENTRY(focus) && gtk_widget_get_ancestor(focus, GTK_TYPE_TREE_VIEW));
}

}  // namespace tv::gui::gtk3
