// The ButtonEdit: an edit field with a button beside it (left with Align
// "Left", else right). The button, or Alt+Down in the field, raises
// DropDown so that the program can show a list, a calendar or a dialog.
#include <algorithm>

#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"

namespace tv::gui {

ButtonEditLayout buttonedit_layout(int w, int h, bool button_left) {
  ButtonEditLayout l;
  l.button_x = button_left ? 0 : std::max(w - h, 0);
  l.edit_x = button_left ? h : 2;
  l.edit_w = std::max(w - h - 4, 0);
  return l;
}

namespace {

int buttonedit_type() { return types::kButtonEdit; }

}  // namespace

bool buttonedit_key(uint32_t h, Ref rec_slot) {
  if (type_of(h) != buttonedit_type()) return false;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int ch = w[R_A0 + 2], key = w[R_A0 + 3], shift = w[R_A0 + 4];
  if (w[R_FLAGS] & RF_MESSAGE) {
    Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
    uint32_t n = m && is_nested(m) ? pocket_count(m) : 0;
    Ref k = n > 2 ? item(m, 2) : 0;
    ch = key_item_char(k);
    double d = ch, s = 0;
    if (n > 3 && is_num(item(m, 3))) num_at(item(m, 3), 0, &d);
    if (n > 4 && is_num(item(m, 4))) num_at(item(m, 4), 0, &s);
    key = int32_cut(d);
    shift = int32_cut(s);
  }
  // Alt+Down: the drop-down is asked for, and the key goes no further.
  if (ch != 0 || key != 40 || !(shift & 4)) return false;
  grid::Args a(0);
  grid::raise(h, events::kDropDown, a);
  return true;
}

void buttonedit_align(uint32_t h) {
  if (type_of(h) != buttonedit_type()) return;
  uint32_t n = native_of(h);
  if (!n) return;
  Ref a = held_value(h, P_ALIGN);
  bool left = a && is_chars(a) && pocket_chars(a) == U"Left";
  backend().set_flag(n, P_ALIGN, left ? 1 : 0);
}

[[gnu::cold]] void buttonedit_install() {}

}  // namespace tv::gui
