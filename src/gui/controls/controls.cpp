#include "gui/controls/controls.h"

#include "ws/ws.h"
#include "gui/controls/grid/grid.h"
#include "gui/nethooks.h"

namespace tv::gui {

void spinner_install();
void buttonedit_install();
bool spinner_key(uint32_t h, Ref rec_slot);
bool buttonedit_key(uint32_t h, Ref rec_slot);

namespace {

bool key_first(uint32_t h, Ref rec_slot) {
  return grid::grid_key(h, rec_slot) || spinner_key(h, rec_slot) || buttonedit_key(h, rec_slot);
}

}  // namespace

void controls_install() {
  grid::install();
  spinner_install();
  buttonedit_install();
  g_key_first = key_first;
}

}  // namespace tv::gui
