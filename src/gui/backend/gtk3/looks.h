// The looks of windows that come from pictures of the program: the mouse
// cursor (a standard shape or a Cursor object's picture), a window's icon
// and a Button's pictures, drawn on its face with the caption over them.
// What each widget shows is kept in its object data and shown again when
// it is realised.
#pragma once
#include <gtk/gtk.h>

#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

// The cursor over `w` and what lies in it: standard 0 to 15, -1 the picture,
// -2 none of its own; `scale` device pixels to a toolkit unit.
void cursor_show(GtkWidget* w, int standard, const Picture* picture, int scale);
// The window's icon (null: the toolkit's default).
void icon_show(GtkWindow* w, const Picture* picture);
// A Button's pictures (see Backend::set_button_pictures).
void button_pictures(GtkWidget* button, const std::vector<Picture>& pictures, int mode, int scale);
// A picture as the toolkit's pixbuf (a new reference; null for an empty
// picture).
GdkPixbuf* picture_pixbuf(const Picture& p);
// For tests: the cursor shown over `w`: 0 none of its own (or not shown),
// a standard shape's number + 1, a picture's width × 1000 + height.
int cursor_shown(GtkWidget* w);

}  // namespace tv::gui::gtk3
