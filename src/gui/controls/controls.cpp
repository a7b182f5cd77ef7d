#include "gui/controls/controls.h"

#include "ws/ws.h"
#include "gui/controls/grid/grid.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"

namespace tv::gui {

void spinner_install();
void buttonedit_install();
void tabs_install();
bool spinner_key(uint32_t h, Ref rec_slot);
bool buttonedit_key(uint32_t h, Ref rec_slot);

namespace {

bool input_first(uint32_t h, int ev, Ref rec_slot) {
  if (grid::grid_input(h, ev, rec_slot)) return true;
  return ev == E_KEYPRESS && (spinner_key(h, rec_slot) || buttonedit_key(h, rec_slot));
}

bool input_wanted(uint32_t h, int ev) {
  int t = type_of(h);
  if (t == T_GRID) return true;
  if (ev != E_KEYPRESS) return false;
  static const int spinner = find_type(U"Spinner"), buttonedit = find_type(U"ButtonEdit");
  return t == spinner || t == buttonedit || grid::is_editor(h);
}

}  // namespace

void controls_install() {
  grid::install();
  spinner_install();
  buttonedit_install();
  tabs_install();
  g_input_first = input_first;
  g_input_wanted = input_wanted;
}

void grid_paint(uint32_t h, void* cairo_context, int w, int ht) { grid::paint(h, cairo_context, w, ht); }

}  // namespace tv::gui
