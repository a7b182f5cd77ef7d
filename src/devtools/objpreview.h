// The Explorer's picture of a GUI object: its preview (gui/preview.h) for
// the namespace a path names, on the window system's tool window.
#pragma once
#include <string>

#include "gui/backend/tools_screen.h"

namespace tv::devtools {

// Preview size in pixels.
constexpr int OBJ_PREVIEW_W = 200, OBJ_PREVIEW_H = 120;

// Shows the picture of the object at path on the window (none when the path
// names no GUI object or one without a preview). False when none is shown.
// The window is registered as the preview of a window object
// (gui::set_preview_window): shown again, such an object keeps the picture
// it has until a paint or a change of it draws it anew, unless `again`
// (the object was chosen, or the window opened). Other objects are drawn
// each time.
bool show_object_preview(gui::ToolsScreen* scr, int window, const std::u32string& path, bool again = false);

}  // namespace tv::devtools
