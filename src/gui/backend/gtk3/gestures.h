// Touch gestures of a window (GtkGestureZoom, GtkGestureRotate, a one-finger
// drag as a pan, GtkGestureLongPress as a press and tap), reported as the
// gesture events with their five words (controls/gesture.h). They watch in
// the bubble phase and claim nothing: the window's own handling of the
// touches (and of the pointer the toolkit makes of them) goes on.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace tv::gui::gtk3 {

using GestureReport = void (*)(uint32_t native, int event, const std::vector<int32_t>& words);
void gestures_init(GestureReport report);
// The gestures of a window widget, which keeps them.
void gestures_attach(GtkWidget* w, uint32_t native);

}  // namespace tv::gui::gtk3
