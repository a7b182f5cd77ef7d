// The Explorer's picture of a GUI object (objpreview.h).
#include "devtools/objpreview.h"

#include <vector>

#include "devtools/wsaccess.h"
#include "gui/backend/backend.h"
#include "gui/preview.h"
#include "gui/store.h"

namespace tv::devtools {

bool show_object_preview(gui::ToolsScreen* scr, int window, const std::u32string& path) {
  if (!scr) return false;
  uint32_t h = path.empty() ? 0 : gui::object_of_ns(space_of_path(path));
  gui::draw::Pixels px;
  if (h) {
    px.w = OBJ_PREVIEW_W;
    px.h = OBJ_PREVIEW_H;
    // The window's face, as a tool window's client area.
    px.px.assign(static_cast<size_t>(px.w) * px.h, gui::backend().system_colour(15) & 0xFFFFFF);
  }
  if (!h || !gui::draw_object_preview(h, px)) {
    scr->set_picture(window, 0, 0, {});
    return false;
  }
  scr->set_picture(window, px.w, px.h, px.px);
  return true;
}

}  // namespace tv::devtools
