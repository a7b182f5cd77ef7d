// Range controls and the Static for the GTK backend: the ProgressBar (a
// progress bar), the TrackBar (a scale) and the Static (a frame or a box
// drawn in black, grey or white).
#pragma once
#include <gtk/gtk.h>

#include <cstdint>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

// A TrackBar moved by the user (native number, scroll code, position;
// dragging: true while its thumb is dragged, when the position is the
// ThumbDrag's). The scale does not move by itself but under a drag: the
// position comes back by range_show.
using TrackMoved = void (*)(uint32_t native, int code, int position, bool dragging);

GtkWidget* progress_new(bool vertical);
GtkWidget* trackbar_new(uint32_t native, TrackMoved moved);
// Show minimum ≤ position ≤ maximum on a progress bar or a scale.
void range_show(GtkWidget* w, int minimum, int maximum, int position);
// Its look beyond them (kept, and applied again with each range_show).
void range_look(GtkWidget* w, const RangeLook& look);
// A scale's channel (which 0) or thumb (1): top, left, height, width in
// the toolkit's units; false before it is laid out.
bool range_rect(GtkWidget* w, int which, int* out4);
// A Static of Style `style` (10 to 17: BlackFrame … WhiteBox; scale: device
// pixels to a toolkit unit, for the frame's width).
GtkWidget* static_new(int style, int scale);
// The toolkit's scroll types as a Scroll event's codes: 0 the position
// given, ±1 a line, ±2 a page, ±3 an end.
int scroll_code(GtkScrollType t);

}  // namespace tv::gui::gtk3
