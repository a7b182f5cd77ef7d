// The themed look's switch and the step that hands a part to the backend.
#include "gui/controls/themes.h"

#include "gui/backend/backend.h"
#include "gui/draw/themes.h"
#include "base/config.h"

namespace tv::gui {

namespace {
int g_active = -1;  // -1: not read yet
}  // namespace

bool themes_active() {
  if (g_active < 0) {
    bool asked = config_int("XPLookAndFeel", 0) != 0;
    int box[4] = {0, 0, 0, 0};
    g_active = asked && backend().draw_themed(nullptr, 0, 0, draw::TH_PROBE, 0, box) ? 1 : 0;
  }
  return g_active == 1;
}

bool draw_themed(uint32_t* px, int pw, int ph, int part, int state, int x, int y, int w, int h) {
  if (!themes_active() || !px || w <= 0 || h <= 0) return false;
  int box[4] = {x, y, w, h};
  return backend().draw_themed(px, pw, ph, part, state, box);
}

void themes_reset(int active) { g_active = active; }

}  // namespace tv::gui
