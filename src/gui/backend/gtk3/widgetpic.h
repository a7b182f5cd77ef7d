// Pictures of windows as the toolkit draws them (widgetpic.cpp): a widget
// with its children painted into pixels of the program's own, for the
// development tools' previews.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

namespace tv::gui::gtk3 {

// Draws `w` (a toplevel window or a control, with what it holds) into a
// picture of pw × ph colours 0xRRGGBB, its top-left corner at x y (device
// pixels; `scale` device pixels to a toolkit unit), clipped to the picture.
// False, with the picture left alone, when the widget has not been
// realised (a window never shown has no size to draw at).
bool widget_picture(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale);

}  // namespace tv::gui::gtk3
