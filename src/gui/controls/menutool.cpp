// A MenuBar in a ToolControl: its Menus are the tool bar's buttons, and a
// button pops its Menu's drop-down (gui/backend/backend.h: tool_menu). The
// window system opens them for a click, the mnemonic and ←/→ in an open
// menu, and reports DropDown on the Menu it opened. The same keys given
// by ⎕NQ reach the window here:
//   DropDown on such a Menu             opens it (its default processing);
//   KeyPress Left or Right on it        opens the neighbouring button's
//                                       menu, wrapping at both ends;
//   KeyPress of a character on the      opens the last Menu whose Caption
//   ToolControl                         has & before it (case ignored),
//                                       reported as DropDown.
#include <string>

#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

constexpr int kMenuToolLeft = 37, kMenuToolRight = 39;

int (*g_menutool_next)(uint32_t, int, bool, Ref, Ref) = nullptr;

// The ToolControl whose tool bar shows Menu h as a button, or 0.
uint32_t menutool_bar(uint32_t h) {
  if (type_of(h) != T_MENU) return 0;
  uint32_t bar = parent_of(h);
  if (!bar || type_of(bar) != T_MENUBAR) return 0;
  uint32_t tool = parent_of(bar);
  return tool && type_of(tool) == types::kToolControl ? tool : 0;
}

bool menutool_flag(uint32_t h, int code) {
  LocalRoots r(1);
  r.set(0, read_prop(h, code));
  double d = 1;
  return !r.get(0) || !is_num(r.get(0)) || !num_at(r.get(0), 0, &d) || d != 0;
}

// The character key of Caption c's mnemonic (the one after &), upper-cased; 0 none.
char32_t menutool_mnemonic(const std::u32string& c) {
  for (size_t i = 0; i + 1 < c.size(); ++i)
    if (c[i] == U'&') {
      if (c[i + 1] != U'&') return c[i + 1] >= U'a' && c[i + 1] <= U'z' ? c[i + 1] - 32 : c[i + 1];
      ++i;
    }
  return 0;
}

Ref menutool_message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

void menutool_open(uint32_t menu) {
  if (uint32_t n = native_of(menu)) backend().tool_menu(n, 0);
}

// A key given by ⎕NQ to a tool bar's Menu or to the ToolControl.
bool menutool_key(uint32_t h, Ref rec_slot) {
  const int32_t* w = record_words(slot_pocket(rec_slot));
  if (!(w[R_FLAGS] & RF_MESSAGE)) return false;
  if (menutool_bar(h)) {
    double d = 0;
    Ref k = menutool_message_item(rec_slot, 4);
    if (!k || !is_num(k) || !num_at(k, 0, &d)) return false;
    int step = d == kMenuToolLeft ? -1 : d == kMenuToolRight ? 1 : 0;
    if (!step) return false;
    if (uint32_t n = native_of(h)) backend().tool_menu(n, step);
    return true;
  }
  if (type_of(h) != types::kToolControl) return false;
  Ref k = menutool_message_item(rec_slot, 2);
  if (!k || !is_chars(k) || pocket_count(k) != 1) return false;
  char32_t c = menutool_mnemonic(std::u32string(U"&") + pocket_chars(k));
  // From the last button to the first, as the tool bar searches.
  uint32_t found = 0;
  for (uint32_t bar : children_of(h)) {
    if (type_of(bar) != T_MENUBAR || !menutool_flag(bar, P_VISIBLE)) continue;
    for (uint32_t m : children_of(bar)) {
      if (type_of(m) != T_MENU || !menutool_flag(m, P_ACTIVE) || !menutool_flag(m, P_VISIBLE)) continue;
      LocalRoots r(1);
      r.set(0, read_prop(m, P_CAPTION));
      if (r.get(0) && is_chars(r.get(0)) && menutool_mnemonic(pocket_chars(r.get(0))) == c) found = m;
    }
  }
  // Opened as the window opens it for the key, which reports DropDown.
  if (uint32_t n = found ? native_of(found) : 0) backend().tool_menu(n, 2);
  return found != 0;
}

// DropDown given by ⎕NQ to a tool bar's Menu opens it; the window's own
// report of a menu it opened needs nothing more.
int menutool_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev == events::kDropDown && menutool_bar(h)) {
    const int32_t* w = record_words(slot_pocket(rec_slot));
    if (enabled && (w[R_FLAGS] & RF_MESSAGE)) menutool_open(h);
    return 1;
  }
  return g_menutool_next ? g_menutool_next(h, ev, enabled, rec_slot, work_slot) : -1;
}

}  // namespace

// KeyPress given to a tool bar's menus (controls.cpp's first look at input).
bool menutool_keypress(uint32_t h, Ref rec_slot) { return menutool_key(h, rec_slot); }

[[gnu::cold]] void menutool_install() {
  static bool chained = false;
  if (!chained) {
    chained = true;
    g_menutool_next = g_owner_process;
    g_owner_process = menutool_process;
  }
}

}  // namespace tv::gui
