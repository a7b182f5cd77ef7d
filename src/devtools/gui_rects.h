// The rectangles of the GTK session's windows kept in the settings file
// for the next start: WindowRects\NAME=left,top,right,bottom (Session,
// EditWindow, TraceWindow and the tool windows').
#pragma once

namespace tv {

// The rectangle stored under WindowRects\NAME as x, y, w, h. False (and
// nothing set) when none is stored, or the text is not four whole numbers,
// or the rectangle has no width or no height: such a window is placed as
// if nothing were stored, never made 0 rows high or 0 columns wide.
bool window_rect_setting(const char* name, int* x, int* y, int* w, int* h);
void window_rect_store(const char* name, int x, int y, int w, int h);

}  // namespace tv
