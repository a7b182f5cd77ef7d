// ToolButton objects: their State. Setting a "Radio" button on clears the
// State of the "Radio" buttons next to it (the run of Radio buttons around
// it among the tool bar's buttons, in the order they were made); a button
// of another style ends the run. A window shows the State of each button
// whose State changed, and a click on a Check or Radio button comes back
// as its new State (`toolbutton_clicked`).
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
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

bool tb_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != P_STATE) return false;
  Ref v = slot_pocket(value_slot);
  double d = 0;
  if (!is_num(v) || pocket_count(v) != 1) gui_fail(EN_DOMAIN, 1770);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1771);
  num_at(v, 0, &d);
  if (d != 0 && d != 1) gui_fail(EN_DOMAIN, 1772);
  slot_set(out_slot, scalar_int(d != 0));
  return true;
}
bool tb_holds(int code) { return code == P_STATE; }

int g_pending = -1;
void tb_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_pending = -1;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == P_STATE) {
      double d = 0;
      num_at(item(slot_pocket(values_slot), static_cast<uint32_t>(i)), 0, &d);
      g_pending = d != 0;
    }
}

bool is_radio(uint32_t h) {
  if (type_of(h) != types::kToolButton) return false;
  LocalRoots r(1);
  r.set(0, read_prop(h, props::kStyle20));
  return is_chars(r.get(0)) && pocket_chars(r.get(0)) == U"Radio";
}

// The State held, and shown by the button's window when it has one.
void hold_state(uint32_t h, int on) {
  LocalRoots r(1);
  r.set(0, scalar_int(on));
  hold_value(h, P_STATE, r.slot(0));
  if (uint32_t n = native_of(h)) backend().set_flag(n, P_STATE, on);
}

void set_state(uint32_t h, int on) {
  if (on && is_radio(h)) {
    std::vector<uint32_t> kids = children_of(parent_of(h));
    size_t at = 0;
    while (at < kids.size() && kids[at] != h) ++at;
    for (size_t k = at; k-- > 0 && is_radio(kids[k]);) hold_state(kids[k], 0);
    for (size_t k = at + 1; k < kids.size() && is_radio(kids[k]); ++k) hold_state(kids[k], 0);
  }
  hold_state(h, on);
}

void toolbar_take(uint32_t h) {
  if (g_pending < 0) return;
  int on = g_pending;
  g_pending = -1;
  set_state(h, on);
}

void tb_created(uint32_t h) { toolbar_take(h); }
void tb_changed(uint32_t h) { toolbar_take(h); }
Ref tb_read(uint32_t h, int) {
  Ref v = held_value(h, P_STATE);
  if (!v) return scalar_int(0);
  pocket_ref(v);
  return v;
}
void tb_closed(uint32_t) {}

TypeOwner g_toolbutton = {tb_parse, tb_check, tb_holds, tb_created, tb_changed, tb_read, tb_closed};

}  // namespace

[[gnu::cold]] void toolbar_install() { set_type_owner(types::kToolButton, &g_toolbutton); }

void toolbutton_clicked(uint32_t h, int on) {
  if (entry_of(h) && type_of(h) == types::kToolButton) set_state(h, on != 0);
}

}  // namespace tv::gui
