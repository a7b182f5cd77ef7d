// CoolBand objects: their order in the CoolBar. Each band holds its place
// (from 0; Index reads it in ⎕IO). A band made with an Index past the
// bands there is appended, one made without goes last; setting Index moves
// the band, clamped to the first and last places; a closed band's
// followers move up.
//
// The bands lie in the CoolBar in that order: each starts a row of its own
// unless its NewLine is 0, when it follows the band before it; a row is as
// high as its highest band, and the last band of a row takes what is left
// of the bar's width. Hidden bands take no room.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.h"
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

// Held beside the properties: the width the program gave a band (pixels),
// which the layout stretches the last band of a row beyond.
constexpr int K_WIDTH = -2;

int coolband_type() { return types::kCoolBand; }

bool cb_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != props::kIndex) return false;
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
bool cb_holds(int code) { return code == props::kIndex; }

int place_of(uint32_t h) {
  Ref v = held_value(h, props::kIndex);
  double d = 0;
  return v && is_num(v) && num_at(v, 0, &d) ? static_cast<int>(d) : 0;
}
void set_place(uint32_t h, int k) {
  LocalRoots r(1);
  r.set(0, scalar_int(k));
  hold_value(h, props::kIndex, r.slot(0));
}

// The bands of h's CoolBar other than h, in their order.
std::vector<uint32_t> others(uint32_t h) {
  std::vector<uint32_t> b;
  for (uint32_t k : children_of(parent_of(h)))
    if (k != h && type_of(k) == coolband_type() && held_value(k, props::kIndex)) b.push_back(k);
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

double held_number(uint32_t h, int code, double def) {
  Ref v = held_value(h, code);
  double d = def;
  if (v && is_num(v) && pocket_count(v) >= 1) num_at(v, 0, &d);
  return d;
}

void hold_pair(uint32_t h, int code, const double v[2]) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_FLOAT64, 1, 2));
  pocket_data_as<double>(r.get(0))[0] = v[0];
  pocket_data_as<double>(r.get(0))[1] = v[1];
  hold_value(h, code, r.slot(0));
}

bool g_laying = false;

// Place the bands of a CoolBar in their rows.
void lay_out(uint32_t bar) {
  if (g_laying || !entry_of(bar)) return;
  g_laying = true;
  std::vector<uint32_t> b;
  for (uint32_t k : children_of(bar))
    if (type_of(k) == coolband_type() && held_number(k, P_VISIBLE, 1) != 0) b.push_back(k);
  std::stable_sort(b.begin(), b.end(), [](uint32_t x, uint32_t y) { return place_of(x) < place_of(y); });
  double ch = 0, cw = 0;
  client_extent(bar, &ch, &cw);
  int top = 0, row = 0, x = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0 && held_number(b[i], props::kNewLine, 1) != 0) top += row, row = 0, x = 0;
    int bx, by, bw, bh;
    object_rect(b[i], &bx, &by, &bw, &bh);
    bw = static_cast<int>(held_number(b[i], K_WIDTH, bw));
    bool last = i + 1 == b.size() || held_number(b[i + 1], props::kNewLine, 1) != 0;
    int w = last ? std::max(static_cast<int>(cw) - x, 0) : bw;
    double px[2] = {static_cast<double>(top), static_cast<double>(x)}, sz[2] = {static_cast<double>(bh), static_cast<double>(w)};
    double pv[2], sv[2];
    object_from_pixels(b[i], px, pv, false);
    object_from_pixels(b[i], sz, sv, true);
    hold_pair(b[i], P_POSN, pv);
    hold_pair(b[i], P_SIZE, sv);
    prop_applied(b[i], P_SIZE);
    x += w;
    row = std::max(row, bh);
  }
  g_laying = false;
}

bool g_given = false;
int g_at = 0;
// The band's own width, as the program gave it.
void note_width(uint32_t h) {
  int x, y, w, ht;
  object_rect(h, &x, &y, &w, &ht);
  LocalRoots r(1);
  r.set(0, scalar_int(w));
  hold_value(h, K_WIDTH, r.slot(0));
}
void cb_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_given = false;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == props::kIndex) {
      double d = 0;
      num_at(item(slot_pocket(values_slot), static_cast<uint32_t>(i)), 0, &d);
      g_given = true;
      g_at = static_cast<int>(d);
    }
}
void cb_created(uint32_t h) {
  put(h, g_given ? g_at : INT32_MAX);
  g_given = false;
  lay_out(parent_of(h));
}
void cb_changed(uint32_t h) {
  if (g_given) put(h, g_at);
  g_given = false;
  lay_out(parent_of(h));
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

void coolbar_applied(uint32_t h, int code) {
  static constexpr int bar = types::kCoolBar;
  if (code == P_SIZE && type_of(h) == bar) lay_out(h);
  // A band shown or hidden, or given another row, moves the others.
  if ((code == P_VISIBLE || code == props::kNewLine || code == P_SIZE) && type_of(h) == coolband_type() && !g_laying) {
    if (code == P_SIZE) note_width(h);
    lay_out(parent_of(h));
  }
}

[[gnu::cold]] void coolbar_install() { set_type_owner(coolband_type(), &g_coolband); }

}  // namespace tv::gui
