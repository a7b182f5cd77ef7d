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
// A window not on the screen (never shown, or hidden) is drawn off the
// screen at its size with the controls it holds, and a control of such a
// window so within it. False, with the picture left alone, for a control
// hidden itself, one in no window, a window holding another program's
// window (XEmbed: it would lose its place), or a widget of no size.
bool widget_picture(GtkWidget* w, uint32_t* px, int pw, int ph, int x, int y, int scale);

}  // namespace tv::gui::gtk3
