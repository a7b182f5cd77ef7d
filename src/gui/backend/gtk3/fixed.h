// TvkFixed: a container that gives each child exactly its rectangle.
//
// A child is placed at its (x, y) and drawn clipped to its (w, h), however
// large the toolkit would have it: a 40 × 12 button stays 40 × 12 on the
// screen. A child is allocated no less than its minimum size (smaller
// allocations upset the toolkit's own widgets), the part outside its
// rectangle is not drawn. The container asks for no room of its own.
#pragma once
#include <gtk/gtk.h>

namespace tv::gui::gtk3 {

GtkWidget* tvk_fixed_new();
// Place a child (added if it is not in the container yet).
void tvk_fixed_place(GtkWidget* fixed, GtkWidget* child, int x, int y, int w, int h);

}  // namespace tv::gui::gtk3
