// Previews of GUI objects for the development tools: a picture of an object
// drawn into a tool window's client area (w × h pixels).
#pragma once
#include <cstdint>

#include "gui/draw/draw_api.h"

namespace tv::gui {

// Draw object h over what `target` holds (the caller paints the background):
// - Bitmap: its picture at its own size from the top-left corner;
// - Icon, Cursor: the picture at (0, 0), the Mask's pixels left clear;
// - Metafile: played into the whole area;
// - ImageList: its pictures left to right in rows, within the area less 20
//   pixels each way;
// - Font: the sample of the characters 0-255, 16 lines of 16 (the control
//   characters, which have no glyphs, drawn as spaces);
// - Menu: its items one below the other on the menu colour (a check mark
//   for a checked item, a line for a separator) in a raised frame.
// - Button of the push style without colours of its own: a flat face of
//   its size with its picture and caption centred (the caption grey when
//   the Button is not enabled);
// - StatusField: as the window system draws it, 10 pixels in from the
//   area's top-left corner;
// - OCXControl: the hosted control draws itself (the COM layer);
// - any other window object: as the window system draws it (with its
//   children) at the area's top-left corner (Backend::draw_window).
// False, with nothing drawn, for the other types and for a picture the
// object does not have (a window not shown yet).
bool draw_object_preview(uint32_t h, draw::Pixels& target);

}  // namespace tv::gui
