// The Explorer's picture of a GUI object (objpreview.h).
#include "devtools/objpreview.h"

#include <map>
#include <vector>

#include "devtools/wsaccess.h"
#include "gui/backend/backend.h"
#include "gui/preview.h"
#include "gui/store.h"

namespace tv::devtools {

namespace {

// What each tool window's picture shows: the object (0: none), whether a
// picture of it is shown, and the screen it is shown on.
struct ObjPreviewShown {
  uint32_t object = 0;
  bool drawn = false;
  gui::ToolsScreen* scr = nullptr;
};
std::map<int, ObjPreviewShown> g_objpreview_shown;

// Draws h's picture on the window (none when it has none).
bool objpreview_draw(gui::ToolsScreen* scr, int window, uint32_t h) {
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

// A registered window object changed (painted, or a property set): its
// picture again while the window still shows it.
void objpreview_repaint(int window, uint32_t h) {
  auto it = g_objpreview_shown.find(window);
  if (it == g_objpreview_shown.end() || it->second.object != h || !it->second.scr || !gui::entry_of(h) ||
      !it->second.scr->shown(window))
    return;
  it->second.drawn = objpreview_draw(it->second.scr, window, h);
}

}  // namespace

bool show_object_preview(gui::ToolsScreen* scr, int window, const std::u32string& path, bool again) {
  if (!scr) return false;
  uint32_t h = path.empty() ? 0 : gui::object_of_ns(space_of_path(path));
  ObjPreviewShown& shown = g_objpreview_shown[window];
  // A window object registered here tells of its changes (its repaint
  // comes posted): its picture stands until then. Other objects paint
  // nothing that would tell, and are drawn each time.
  if (!again && h && h == shown.object && scr == shown.scr && gui::preview_window(h) == window && !gui::preview_needs_control(h))
    return shown.drawn;
  gui::set_preview_repaint(objpreview_repaint);
  if (shown.object && shown.object != h && gui::preview_window(shown.object) == window)
    gui::set_preview_window(shown.object, 0);
  shown.object = h;
  shown.scr = scr;
  if (h) gui::set_preview_window(h, window);
  shown.drawn = objpreview_draw(scr, window, h);
  return shown.drawn;
}

}  // namespace tv::devtools
