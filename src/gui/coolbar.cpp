// CoolBand objects: their order in the CoolBar. Each band holds its place
// (from 0; Index reads it in ⎕IO). A band made with an Index past the
// bands there is appended, one made without goes last; setting Index moves
// the band, clamped to the first and last places; a closed band's
// followers move up.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/error.h"
#include "gui/canvas.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

namespace {

constexpr int P_INDEX = 174;

int coolband_type() {
  static const int t = find_type(U"CoolBand");
  return t;
}

bool cb_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != P_INDEX) return false;
  Ref v = slot_pocket(value_slot);
  double d = 0;
  if (!is_num(v) || pocket_count(v) != 1) gui_fail(EN_DOMAIN, 1780);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1781);
  num_at(v, 0, &d);
  if (d != std::floor(d) || std::fabs(d) > 1e9) gui_fail(EN_DOMAIN, 1782);
  // Held from 0 in the staged form.
  slot_set(out_slot, scalar_int(static_cast<int32_t>(d) - quad_io()));
  return true;
}
bool cb_holds(int code) { return code == P_INDEX; }

int place_of(uint32_t h) {
  Ref v = held_value(h, P_INDEX);
  double d = 0;
  return v && is_num(v) && num_at(v, 0, &d) ? static_cast<int>(d) : 0;
}
void set_place(uint32_t h, int k) {
  LocalRoots r(1);
  r.set(0, scalar_int(k));
  hold_value(h, P_INDEX, r.slot(0));
}

// The bands of h's CoolBar other than h, in their order.
std::vector<uint32_t> others(uint32_t h) {
  std::vector<uint32_t> b;
  for (uint32_t k : children_of(parent_of(h)))
    if (k != h && type_of(k) == coolband_type() && held_value(k, P_INDEX)) b.push_back(k);
  std::stable_sort(b.begin(), b.end(), [](uint32_t x, uint32_t y) { return place_of(x) < place_of(y); });
  return b;
}

// Put h at place `at` (clamped), the others renumbered around it.
void put(uint32_t h, int at) {
  std::vector<uint32_t> b = others(h);
  at = std::clamp(at, 0, static_cast<int>(b.size()));
  b.insert(b.begin() + at, h);
  for (size_t k = 0; k < b.size(); ++k) set_place(b[k], static_cast<int>(k));
}

bool g_given = false;
int g_at = 0;
void cb_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_given = false;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == P_INDEX) {
      double d = 0;
      num_at(item(slot_pocket(values_slot), static_cast<uint32_t>(i)), 0, &d);
      g_given = true;
      g_at = static_cast<int>(d);
    }
}
void cb_created(uint32_t h) {
  put(h, g_given ? g_at : INT32_MAX);
  g_given = false;
}
void cb_changed(uint32_t h) {
  if (g_given) put(h, g_at);
  g_given = false;
}
// A band's Index is its rank among the bands left: a closed band leaves a
// gap in the places held, and closing makes nothing (the band's space is
// being released then, when nothing may be made in the workspace).
Ref cb_read(uint32_t h, int) {
  int rank = 0, mine = place_of(h);
  for (uint32_t k : others(h)) rank += place_of(k) < mine;
  return scalar_int(rank + quad_io());
}
void cb_closed(uint32_t) {}

TypeOwner g_coolband = {cb_parse, cb_check, cb_holds, cb_created, cb_changed, cb_read, cb_closed};

}  // namespace

void coolbar_install() { set_type_owner(coolband_type(), &g_coolband); }

}  // namespace tv::gui
