// HotKeyControl objects: HotKey is a key combination (bits 0-7 the virtual
// key, 8-10 the modifiers 1 Shift, 2 Control, 4 Alt, 16-23 the scan code;
// 0 none), and the control's Text its name: "Alt+", "Control+" and
// "Shift+" in that order, then the key's name (none for key 0), "(None)"
// for nothing.
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/canvas.h"
#include "gui/keyname.h"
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

bool hk_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != props::kHotKey) return false;
  Ref v = slot_pocket(value_slot);
  double d = 0;
  if (!is_num(v) || pocket_count(v) != 1) gui_fail(EN_DOMAIN, 1790);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1791);
  num_at(v, 0, &d);
  if (d != std::floor(d) || d < 0 || d > 0xFFFFFF) gui_fail(EN_DOMAIN, 1792);
  slot_set(out_slot, scalar_int(static_cast<int32_t>(d)));
  return true;
}
bool hk_holds(int code) { return code == props::kHotKey; }
int64_t g_pending = -1;
void hk_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_pending = -1;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == props::kHotKey) {
      double d = 0;
      num_at(item(slot_pocket(values_slot), static_cast<uint32_t>(i)), 0, &d);
      g_pending = static_cast<int64_t>(d);
    }
}
void take(uint32_t h, bool creating) {
  if (g_pending < 0 && !creating) return;
  uint32_t value = g_pending < 0 ? 0 : static_cast<uint32_t>(g_pending);
  g_pending = -1;
  LocalRoots r(2);
  r.set(0, scalar_int(static_cast<int32_t>(value)));
  hold_value(h, props::kHotKey, r.slot(0));
  r.set(0, chars_pocket(hotkey_name(value)));
  parse_prop(type_of(h), h, P_TEXT, r.slot(0), r.slot(1));
  hold_value(h, P_TEXT, r.slot(1));
  prop_applied(h, P_TEXT);
}
}  // namespace

// The user pressed a combination in the control's window.
void hotkey_from_user(uint32_t h, int32_t value) {
  if (value < 0 || value > 0xFFFFFF) return;
  g_pending = value;
  take(h, false);
}

namespace {

void hk_created(uint32_t h) { take(h, true); }
void hk_changed(uint32_t h) { take(h, false); }
Ref hk_read(uint32_t h, int) {
  Ref v = held_value(h, props::kHotKey);
  if (!v) return scalar_int(0);
  pocket_ref(v);
  return v;
}
void hk_closed(uint32_t) {}

TypeOwner g_hotkey = {hk_parse, hk_check, hk_holds, hk_created, hk_changed, hk_read, hk_closed};

}  // namespace

[[gnu::cold]] void hotkey_install() { set_type_owner(types::kHotKeyControl, &g_hotkey); }

}  // namespace tv::gui
