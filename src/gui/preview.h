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

// ---- preview windows: a picture made again only when its object changed
//
// A tool window (its number, > 0) that shows the preview of a window object
// registers itself on it; a paint of the object's window (or of a window
// within it) and a property set on it or on an object within it invalidate
// the preview, and the repaint function set below is called once for it on
// the interpreter thread in a later round of the event loop, to draw the
// picture again. Drawing a preview (which paints the window) invalidates
// nothing.
//
// Registers `window` as the preview of window object h (window 0: removes
// h's); false, with nothing changed, for an object that is no window object
// (class 1). A window shows one object: registering it on h drops it from
// the object it showed.
bool set_preview_window(uint32_t h, int window);
// The tool window registered on h (0: none).
int preview_window(uint32_t h);
// The preview registered on h or on a window object h lies within is made
// again (the repaint is posted once however often this is called before it
// runs).
void invalidate_preview(uint32_t h);
// Whether the preview of h is drawn by the control itself (an ActiveX
// class or control the COM layer holds ready), which tells no paint: its
// preview is made again whenever the tool shows it.
bool preview_needs_control(uint32_t h);
// What draws a registered preview again (the development tools).
void set_preview_repaint(void (*repaint)(int window, uint32_t h));
// Object h closed: the preview registered on it goes.
void preview_object_closed(uint32_t h);

}  // namespace tv::gui
