// Splitter objects: a bar between two panes (SplitObj1 before it,
// SplitObj2 after it) in the client area of their parent. Style "Vert" is
// a vertical bar (panes left and right, its place an x), "Horz" a
// horizontal one. Moving the bar moves the edges that met it: every window
// beside it whose far edge touched the bar's near side, or whose near edge
// touched its far side, along the bar's length; so the panes of a bar
// nested in one of the panes follow too. The bar stays inside the span from
// the first pane's near edge to the second pane's far edge (no pane
// becomes narrower than nothing).
//
// Posn and Size are the bar's. A Splitter made without a
// Posn stands between its panes, along their common length; without panes
// across the middle of its parent, 3 pixels wide. The end of a drag is
// EndSplit and a step of it Splitting (the message: y x h w of the bar):
// their default processing moves the bar there. When the parent is resized
// (its attached panes moved), each bar goes back between its panes.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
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

constexpr int P_BARPOSN = P_POSN, P_BARSIZE = P_SIZE;
constexpr int BAR_WIDTH = 3;
// Held beside the properties: the bar's near edge as the layout last put
// it (pixels), where the edges that met it are.
constexpr int K_LAID = -1;

int t_splitter() { return types::kSplitter; }

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

bool vertical(uint32_t s) {
  Ref v = held_value(s, P_STYLE);
  return !(v && is_chars(v) && pocket_chars(v) == U"Horz");
}

uint32_t pane(uint32_t s, int code) {
  uint32_t p = object_named_from(parent_of(s), held_value(s, code));
  return p && p != s && parent_of(p) == parent_of(s) ? p : 0;
}

bool pair_of(uint32_t h, int code, double out[2]) {
  Ref v = held_value(h, code);
  if (!v || !is_num(v) || pocket_count(v) != 2) return false;
  return num_at(v, 0, &out[0]) && num_at(v, 1, &out[1]);
}
void hold_pair_of(uint32_t h, int code, const double v[2]) {
  bool ints = v[0] == std::floor(v[0]) && v[1] == std::floor(v[1]) && std::fabs(v[0]) < 2e9 && std::fabs(v[1]) < 2e9;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ints ? ET_INT32 : ET_FLOAT64, 1, 2));
  for (int i = 0; i < 2; ++i) {
    if (ints) pocket_data_as<int32_t>(r.get(0))[i] = static_cast<int32_t>(v[i]);
    else pocket_data_as<double>(r.get(0))[i] = v[i];
  }
  hold_value(h, code, r.slot(0));
}

Rect window_rect(uint32_t k) {
  Rect r;
  object_rect(k, &r.x, &r.y, &r.w, &r.h);
  return r;
}
void set_window_rect(uint32_t k, const Rect& r) {
  double pp[2] = {static_cast<double>(r.y), static_cast<double>(r.x)};
  double sp[2] = {static_cast<double>(std::max(r.h, 0)), static_cast<double>(std::max(r.w, 0))};
  double p[2], z[2];
  object_from_pixels(k, pp, p, false);
  object_from_pixels(k, sp, z, true);
  hold_pair_of(k, P_POSN, p);
  hold_pair_of(k, P_SIZE, z);
  prop_applied(k, P_SIZE);
}

bool has_bar(uint32_t s) {
  double d[2];
  return pair_of(s, P_BARPOSN, d) && pair_of(s, P_BARSIZE, d);
}
Rect bar_rect(uint32_t s) {
  double p[2] = {0, 0}, z[2] = {0, 0}, pp[2], zp[2];
  pair_of(s, P_BARPOSN, p);
  pair_of(s, P_BARSIZE, z);
  object_to_pixels(s, p, pp, false);
  object_to_pixels(s, z, zp, true);
  return Rect{static_cast<int>(std::lround(pp[1])), static_cast<int>(std::lround(pp[0])), static_cast<int>(std::lround(zp[1])),
              static_cast<int>(std::lround(zp[0]))};
}
void set_bar_rect(uint32_t s, const Rect& r) {
  double pp[2] = {static_cast<double>(r.y), static_cast<double>(r.x)};
  double zp[2] = {static_cast<double>(std::max(r.h, 0)), static_cast<double>(std::max(r.w, 0))};
  double p[2], z[2];
  object_from_pixels(s, pp, p, false);
  object_from_pixels(s, zp, z, true);
  hold_pair_of(s, P_BARPOSN, p);
  hold_pair_of(s, P_BARSIZE, z);
  if (uint32_t n = native_of(s)) backend().set_geometry(n, r.x, r.y, r.w, r.h);
}

// Along the bar's axis (a: position, l: extent) and across it (c, m).
int& along(Rect& r, bool v) { return v ? r.x : r.y; }
int& across(Rect& r, bool v) { return v ? r.y : r.x; }
int& length_along(Rect& r, bool v) { return v ? r.w : r.h; }
int& length_across(Rect& r, bool v) { return v ? r.h : r.w; }

// The span the bar's near edge may take: from the first pane's near edge
// to the second pane's far edge less the bar (the parent's client area
// where a pane is missing).
void limits(uint32_t s, int* lo, int* hi) {
  bool v = vertical(s);
  double ph = 0, pw = 0;
  client_extent(parent_of(s), &ph, &pw);
  Rect b = bar_rect(s);
  *lo = 0;
  *hi = static_cast<int>(v ? pw : ph);
  if (uint32_t a = pane(s, props::kSplitObj1)) {
    Rect r = window_rect(a);
    *lo = along(r, v);
  }
  if (uint32_t z = pane(s, props::kSplitObj2)) {
    Rect r = window_rect(z);
    *hi = along(r, v) + length_along(r, v);
  }
  *hi -= length_along(b, v);
  if (*hi < *lo) *hi = *lo;
}

bool g_moving = false;

void set_laid(uint32_t s, int at) {
  LocalRoots r(1);
  r.set(0, scalar_int(at));
  hold_value(s, K_LAID, r.slot(0));
}

// Put the bar's near edge at `to` (limited), and the edges that met the
// bar with it.
void move_bar(uint32_t s, int to) {
  bool v = vertical(s);
  int lo, hi;
  limits(s, &lo, &hi);
  to = std::clamp(to, lo, hi);
  Rect b = bar_rect(s);
  int from = along(b, v), w = length_along(b, v);
  if (Ref laid = held_value(s, K_LAID)) {
    double d = 0;
    if (is_num(laid) && pocket_count(laid) == 1 && num_at(laid, 0, &d)) from = static_cast<int>(d);
  }
  int c0 = across(b, v), c1 = c0 + length_across(b, v);
  g_moving = true;
  uint32_t first = pane(s, props::kSplitObj1), second = pane(s, props::kSplitObj2);
  for (uint32_t k : children_of(parent_of(s))) {
    if (k == s) continue;
    bool bar = type_of(k) == t_splitter();
    if (bar && (vertical(k) == v || !has_bar(k))) continue;
    if (!bar && class_of_type(type_of(k)) != 1) continue;
    Rect r = bar ? bar_rect(k) : window_rect(k);
    int a0 = across(r, v), a1 = a0 + length_across(r, v);
    bool beside = a0 < c1 && a1 > c0;
    int n0 = along(r, v), n1 = n0 + length_along(r, v);
    bool before = k == first || (beside && n1 == from);
    bool after = k == second || (beside && n0 == from + w);
    if (!before && !after) continue;
    if (before) n1 = to;
    if (after) n0 = to + w;
    along(r, v) = n0;
    length_along(r, v) = std::max(n1 - n0, 0);
    if (bar) set_bar_rect(k, r);
    else set_window_rect(k, r);
  }
  along(b, v) = to;
  set_bar_rect(s, b);
  set_laid(s, to);
  g_moving = false;
}

// Where a bar stands by its panes: after the first, along their common
// length (false when it has no panes).
bool bar_from_panes(uint32_t s, Rect* out) {
  bool v = vertical(s);
  uint32_t a = pane(s, props::kSplitObj1), z = pane(s, props::kSplitObj2);
  if (!a && !z) return false;
  Rect b = has_bar(s) ? bar_rect(s) : Rect{};
  int w = has_bar(s) && length_along(b, v) > 0 ? length_along(b, v) : BAR_WIDTH;
  Rect ra = a ? window_rect(a) : Rect{}, rz = z ? window_rect(z) : Rect{};
  int c0, c1;
  if (a && z) {
    c0 = std::min(across(ra, v), across(rz, v));
    c1 = std::max(across(ra, v) + length_across(ra, v), across(rz, v) + length_across(rz, v));
  } else {
    Rect& r = a ? ra : rz;
    c0 = across(r, v), c1 = c0 + length_across(r, v);
  }
  Rect n;
  along(n, v) = a ? along(ra, v) + length_along(ra, v) : along(rz, v) - w;
  length_along(n, v) = w;
  across(n, v) = c0;
  length_across(n, v) = c1 - c0;
  *out = n;
  return true;
}

// Across the middle of the parent, 3 pixels wide.
Rect default_bar(uint32_t s) {
  bool v = vertical(s);
  double ph = 0, pw = 0;
  client_extent(parent_of(s), &ph, &pw);
  Rect n;
  int ext = static_cast<int>(v ? pw : ph);
  along(n, v) = (ext - BAR_WIDTH) / 2;
  length_along(n, v) = BAR_WIDTH;
  across(n, v) = 0;
  length_across(n, v) = static_cast<int>(v ? ph : pw);
  return n;
}

// ---- the owner

bool g_creating = false, g_posn_given = false, g_size_given = false;

bool sp_parse(int, Ref, Ref) { return false; }
void sp_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  if (h) {
    // The two panes are siblings: a pane given whose parent is not the
    // other's is refused before either changes.
    auto named = [&](int code) {
      Ref v = held_value(h, code);
      for (size_t i = codes.size(); i-- > 0;)
        if (codes[i] == code) {
          v = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
          break;
        }
      return v ? object_named_from(parent_of(h), v) : 0;
    };
    if (std::find(codes.begin(), codes.end(), props::kSplitObj1) == codes.end() &&
        std::find(codes.begin(), codes.end(), props::kSplitObj2) == codes.end())
      return;
    uint32_t a = named(props::kSplitObj1), z = named(props::kSplitObj2);
    if (a && z && parent_of(a) != parent_of(z)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 960);
    return;
  }
  g_creating = true;
  g_posn_given = std::find(codes.begin(), codes.end(), P_BARPOSN) != codes.end();
  g_size_given = std::find(codes.begin(), codes.end(), P_BARSIZE) != codes.end();
}
bool sp_holds(int) { return false; }
void sp_created(uint32_t s) {
  g_creating = false;
  bool v = vertical(s);
  Rect b;
  if (!bar_from_panes(s, &b)) b = default_bar(s);
  Rect given = has_bar(s) ? bar_rect(s) : Rect{};
  if (g_posn_given) along(b, v) = along(given, v), across(b, v) = across(given, v);
  if (g_size_given) length_along(b, v) = length_along(given, v), length_across(b, v) = length_across(given, v);
  set_bar_rect(s, b);
  set_laid(s, along(b, v));
  move_bar(s, along(b, v));
}
void sp_changed(uint32_t) {}
Ref sp_read(uint32_t, int) { return chars_pocket(U""); }
void sp_closed(uint32_t) {}

Ref message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

int sp_process(uint32_t s, int ev, bool enabled, Ref rec_slot, Ref) {
  if (ev != events::kStartSplit && ev != events::kSplitting && ev != events::kEndSplit) return -1;
  if (!enabled || ev == events::kStartSplit) return 1;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  double px[2];
  if (!(w[R_FLAGS] & RF_MESSAGE)) {
    // From the window: y x of the bar in pixels of the parent.
    px[0] = w[R_A0 + 1], px[1] = w[R_A0 + 2];
  } else {
    // Where the bar was dragged: y x in the Splitter's coordinates.
    double at[2];
    for (uint32_t i = 0; i < 2; ++i) {
      Ref a = message_item(rec_slot, 2 + i);
      if (!a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &at[i]) || !std::isfinite(at[i]) || std::fabs(at[i]) > 1e7)
        gui_fail(EN_DOMAIN, 1810);
    }
    object_to_pixels(s, at, px, false);
  }
  move_bar(s, static_cast<int>(std::lround(vertical(s) ? px[1] : px[0])));
  return 1;
}

TypeOwner g_owner = {sp_parse, sp_check, sp_holds, sp_created, sp_changed, sp_read, sp_closed, sp_process};

}  // namespace

void splitter_applied(uint32_t h, int code) {
  if (g_creating || g_moving) return;
  if (type_of(h) == t_splitter()) {
    if (code == P_BARPOSN || code == P_BARSIZE) {
      Rect b = bar_rect(h);
      move_bar(h, along(b, vertical(h)));
    } else if (code == props::kSplitObj1 || code == props::kSplitObj2 || code == P_STYLE) {
      Rect b;
      if (!bar_from_panes(h, &b)) b = default_bar(h);
      set_bar_rect(h, b);
      set_laid(h, along(b, vertical(h)));
      move_bar(h, along(b, vertical(h)));
    }
    return;
  }
  if (code != P_SIZE) return;
  // The parent resized: each bar goes back between its panes.
  for (uint32_t k : children_of(h))
    if (type_of(k) == t_splitter()) {
      Rect b;
      if (!bar_from_panes(k, &b)) continue;
      set_bar_rect(k, b);
      set_laid(k, along(b, vertical(k)));
    }
}

[[gnu::cold]] void splitter_install() { set_type_owner(t_splitter(), &g_owner); }

}  // namespace tv::gui
