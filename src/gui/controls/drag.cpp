// Dragging objects: the window moves an object whose Dragable is set with
// the mouse and reports where it was let go as DragDrop (11) on the object
// under the pointer, with the dragged object's handle and its new top,
// left, height and width in pixels of the target's client area, and the
// shift state (1 Shift, 2 Ctrl, 4 Alt). The target hears DragDrop with the
// dragged object, y x h w in its own coordinates and the shift state;
// unless its callback refuses, a drop on the dragged object's parent moves
// the object there.
//
// A Sizeable object (not a Form, SubForm, ToolBar or StatusBar) gets eight
// drag handles DragHandleSize pixels square (default 5) when it is
// clicked; a handle let go elsewhere is Configure on the object with its
// new top, left, height and width, applied unless the callback refuses.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "base/config.h"
#include "engine/ns.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/events.h"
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

void hold_pair(uint32_t h, int code, const double v[2]) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_FLOAT64, 1, 2));
  pocket_data_as<double>(r.get(0))[0] = v[0];
  pocket_data_as<double>(r.get(0))[1] = v[1];
  hold_value(h, code, r.slot(0));
}

// The dragged object moved to y x (the target's coordinates) when the
// target is its parent.
void move_dragged(uint32_t target, uint32_t dragged, const double yx[2]) {
  if (!entry_of(dragged) || !entry_of(target) || parent_of(dragged) != target) return;
  double px[2], pv[2];
  object_to_pixels(dragged, yx, px, false);
  object_from_pixels(dragged, px, pv, false);
  hold_pair(dragged, P_POSN, pv);
  prop_applied(dragged, P_POSN);
}

int (*g_next_process)(uint32_t, int, bool, Ref, Ref) = nullptr;

Ref drag_message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

// The default processing of a DragDrop (a callback let it through, or
// ⎕NQ): the dragged object named in the message moves to its y x.
int drag_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev != events::kDragDrop) return g_next_process ? g_next_process(h, ev, enabled, rec_slot, work_slot) : -1;
  if (!enabled) return 1;
  Ref d = drag_message_item(rec_slot, 2);
  uint32_t dragged = d ? object_named_from(h, d) : 0;
  double yx[2];
  for (uint32_t i = 0; i < 2; ++i) {
    Ref a = drag_message_item(rec_slot, 3 + i);
    if (!dragged || !a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &yx[i]) || !std::isfinite(yx[i])) return 1;
  }
  move_dragged(h, dragged, yx);
  return 1;
}

// The window's report: args dragged handle, y x h w (pixels of the
// target's client area), shift state.
void dropped(uint32_t target, const std::vector<int32_t>& a) {
  if (a.size() < 6 || !entry_of(target)) return;
  uint32_t dragged = static_cast<uint32_t>(a[0]);
  if (dragged == target || !entry_of(dragged)) return;
  if (!ns_of_object(dragged)) return;
  double px[2] = {static_cast<double>(a[1]), static_cast<double>(a[2])}, sz[2] = {static_cast<double>(a[3]), static_cast<double>(a[4])};
  double yx[2], hw[2];
  object_from_pixels(dragged, px, yx, false);
  object_from_pixels(dragged, sz, hw, true);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 6));
  for (uint32_t i = 0; i < 6; ++i) W(pocket_data(r.get(0)), i) = 0;
  Ref ref = W(ns_of_object(dragged), NSW_REF);
  pocket_ref(ref);
  W(pocket_data(r.get(0)), 0) = ref;
  const double v[5] = {yx[0], yx[1], hw[0], hw[1], static_cast<double>(a[5])};
  for (uint32_t i = 0; i < 5; ++i) {
    Ref x = v[i] == std::floor(v[i]) && std::fabs(v[i]) < 2e9 ? scalar_int(static_cast<int32_t>(v[i])) : scalar_float(v[i]);
    W(pocket_data(r.get(0)), 1 + i) = x;
  }
  if (fire_message(target, events::kDragDrop, r.slot(0)) == 0) move_dragged(target, dragged, yx);
}

// Names dragged from the Workspace Explorer let go on window object h at
// y x (pixels of its client area) with the shift state; the text is the
// drag's: the names' space, then a name a line. DropObjects goes to the
// deepest object under the point that asks for it, else to h, with the
// full names, ¯1 (no item of a list) and the shift state; nothing is done
// by default.
void names_dropped(uint32_t h, const std::vector<int32_t>& a, const std::u32string& text) {
  if (a.size() < 3 || !entry_of(h)) return;
  std::vector<std::u32string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(U'\n', at);
    if (end == std::u32string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::u32string> names;
  for (size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) names.push_back(lines[0].empty() ? lines[i] : lines[0] + U"." + lines[i]);
  if (names.empty()) return;
  uint32_t target = h;
  int y = a[0], x = a[1];
  for (uint32_t at = h, hops = 0; at && hops < 64; ++hops) {
    uint32_t hit = 0;
    int hx = 0, hy = 0;
    for (uint32_t c : children_of(at)) {
      if (!native_of(c)) continue;  // graphical objects and those without a window
      int cx, cy, cw, chh;
      object_rect(c, &cx, &cy, &cw, &chh);
      if (x >= cx && x < cx + cw && y >= cy && y < cy + chh) hit = c, hx = cx, hy = cy;  // the last made is on top
    }
    if (!hit) break;
    x -= hx, y -= hy, at = hit;
    if (binding_action(hit, events::kDropObjects) != A_NONE) target = hit;
  }
  LocalRoots r(1);
  r.set(0, nested_zeroed(3));
  Ref list = texts_vector(names);
  W(pocket_data(r.get(0)), 0) = list;
  Ref item = scalar_int(-1);
  W(pocket_data(r.get(0)), 1) = item;
  Ref shift = scalar_int(a[2]);
  W(pocket_data(r.get(0)), 2) = shift;
  fire_message(target, events::kDropObjects, r.slot(0));
}

// Objects whose handle was let go, and the rectangle the window asked for
// (object coordinates: y x h w), until Configure's default processing.
std::map<uint32_t, std::vector<double>> g_sizing;

void apply_rect(uint32_t h, const std::vector<double>& r) {
  double p[2] = {r[0], r[1]}, s[2] = {r[2], r[3]};
  hold_pair(h, P_POSN, p);
  hold_pair(h, P_SIZE, s);
  prop_applied(h, P_SIZE);
}

void handle_sized(uint32_t h, const std::vector<int32_t>& a) {
  if (a.size() < 5 || !entry_of(h)) return;
  double px[2] = {static_cast<double>(a[1]), static_cast<double>(a[2])}, sz[2] = {static_cast<double>(a[3]), static_cast<double>(a[4])};
  double yx[2], hw[2];
  object_from_pixels(h, px, yx, false);
  object_from_pixels(h, sz, hw, true);
  std::vector<double> r = {yx[0], yx[1], hw[0], hw[1]};
  LocalRoots m(1);
  m.set(0, pocket_alloc(ET_NESTED, 1, 4));
  for (uint32_t i = 0; i < 4; ++i) W(pocket_data(m.get(0)), i) = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    Ref x = r[i] == std::floor(r[i]) && std::fabs(r[i]) < 2e9 ? scalar_int(static_cast<int32_t>(r[i])) : scalar_float(r[i]);
    W(pocket_data(m.get(0)), i) = x;
  }
  g_sizing[h] = r;
  int fired = fire_message(h, events::kConfigure, m.slot(0));
  if (fired == 0 && g_sizing.count(h)) {
    g_sizing.erase(h);
    if (entry_of(h)) apply_rect(h, r);
  } else if (fired < 0) {
    g_sizing.erase(h);
  }
}

// Configure's default processing: the rectangle a handle asked for, when
// the message still gives it.
void configure_default(uint32_t h, Ref rec_slot) {
  auto it = g_sizing.find(h);
  if (it == g_sizing.end()) return;
  std::vector<double> want = it->second;
  g_sizing.erase(it);
  for (uint32_t i = 0; i < 4; ++i) {
    Ref a = drag_message_item(rec_slot, 2 + i);
    double d = 0;
    if (!a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d != want[i]) return;
  }
  apply_rect(h, want);
}

}  // namespace

// What the window is told of an object's handles: their size in pixels
// when the object is Sizeable and may have them, else 0.
int drag_handle_size(uint32_t h) {
  int t = type_of(h);
  static constexpr int toolbar = types::kToolBar, statusbar = types::kStatusBar;
  if (t == T_FORM || t == T_SUBFORM || t == toolbar || t == statusbar || parent_of(h) == ROOT_HANDLE) return 0;
  Ref v = held_value(h, P_SIZEABLE);
  double d = 0;
  if (!v || !is_num(v) || pocket_count(v) < 1 || !num_at(v, 0, &d) || d == 0) return 0;
  static const int size = std::clamp(config_int("DragHandleSize", 5), 1, 64);
  return size;
}

[[gnu::cold]] void drag_install() {
  g_handle_sized = handle_sized;
  g_configure_default = configure_default;
  g_drag_drop = dropped;
  g_names_dropped = names_dropped;
  static bool chained = false;
  if (!chained) {
    chained = true;
    g_next_process = g_owner_process;
    g_owner_process = drag_process;
  }
}

}  // namespace tv::gui
