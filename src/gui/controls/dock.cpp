// Docking: a Form, SubForm or CoolBand whose Dockable is "Always" is
// docked into a host (a Form or SubForm, a CoolBar, a PropertySheet) or
// floated again as a Form, keeping its name, its namespace and its children.
//
// A drop names the host (empty: free space), a side code, the mouse point
// and a rectangle (y x h w in the object's coordinates once it is there;
// empty when it floats at its saved place). The object hears DockRequest
// (obj 'DockRequest' host edge y x rect), then the host DockAccept (host
// 'DockAccept' obj edge y x rect); a callback returning 0, or the message
// with its edge set to ¯1, refuses. The edge is the side code's name: 'Top',
// 'Bottom', 'Left', 'Right', or 'None' when it floats (side code 0); a
// message made by ⎕NQ or given back by a callback may name it or give the
// code (1 top, 2 bottom, 3 left, 4 right, 0 none). A callback that changes the rectangle
// changes only what the next event sees: the object goes where the drop
// said. Then the object takes the type its host needs: a CoolBand in a
// CoolBar, a PropertyPage in a PropertySheet, a SubForm anywhere else; a
// Form when it floats (under the Root with UndocksToRoot 1, else under the
// Form it was docked in). Its properties of the other types are kept as
// its other incarnations, so undocking gives back the Form as it was; the
// properties both types have come along. DockEnd (obj 'DockEnd' host
// oldparent docked) follows.
//
// Dragged by the user (its caption moved by the window manager, or a
// CoolBand's gripper) and let go over another object's window that may
// hold it, a Dockable object docks there at the point it was let go, at
// the host's edge nearest to it; let go in free space, a docked object
// floats there. Let go within the host it is in, it stays. The window
// system gives pixels: its events show the point in the coordinates of the
// object that hears them and the rectangle in those the object would have
// under the host, and the object takes it so. The drag's events keep their order: what the window
// system reports while DockStart's callback has not yet run waits for it,
// and goes on as reported when the callback lets docking go on; when it
// refuses, the rest of the drag is a plain move (the window system is
// told, and draws no outline).
//
// A top-level Form that docks keeps its placement (pixels, and whether it
// was maximised); floated without a rectangle it opens there again, or at
// left 100, top 100, right 800, bottom 500 when it has none.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

// Held beside the properties: the object's other incarnations (a nested
// vector of (type, codes, values)), and a top-level Form's placement
// (top, left, height, width in pixels, maximised).
constexpr int K_ALTS = -40, K_PLACE = -41;

int type_named(const char32_t* name) { return find_type(name); }

Ref message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

// The side codes' names, by code (0: none, a float).
constexpr const char32_t* kEdgeNames[5] = {U"None", U"Top", U"Bottom", U"Left", U"Right"};

bool one_int(Ref v, int* out) {
  double d = 0;
  if (!v || !is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d) || d != std::floor(d) || std::fabs(d) > 1e9) return false;
  *out = static_cast<int>(d);
  return true;
}

// A message's side: an edge's name or a side code (¯1 refuses).
bool side_of(Ref v, int* out) {
  if (v && is_chars(v) && pocket_rank(v) <= 1) {
    const std::u32string t = pocket_chars(v);
    for (int k = 0; k < 5; ++k)
      if (t == kEdgeNames[k]) return *out = k, true;
    return false;
  }
  return one_int(v, out) && *out >= -1 && *out <= 4;
}

// A rectangle item: 4 finite numbers, or empty (none).
bool rect_of(Ref v, std::vector<double>* out) {
  out->clear();
  if (!v || !is_num(v)) return v && is_pocket_ref(v) && pocket_count(v) == 0;
  if (pocket_count(v) == 0) return true;
  if (pocket_count(v) != 4) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    double d = 0;
    if (!num_at(v, i, &d) || !std::isfinite(d) || std::fabs(d) > 32767) return false;
    out->push_back(d);
  }
  return true;
}

Ref num_item(double d) {
  return d == std::floor(d) && std::fabs(d) < 2e9 ? scalar_int(static_cast<int32_t>(d)) : scalar_float(d);
}

Ref ref_of(uint32_t h) {
  Ref ns = h == ROOT_HANDLE ? ns_root() : ns_of_object(h);
  Ref r = ns ? W(ns, NSW_REF) : 0;
  if (!r) return chars_pocket(U"");
  pocket_ref(r);
  return r;
}

// The object a message item names: a reference, or a name from the Root
// (else from the object's own space); 0 for an empty item or none.
uint32_t named(uint32_t h, Ref v) {
  if (!v) return 0;
  if (uint32_t k = object_named_from(ROOT_HANDLE, v)) return k;
  return object_named_from(h, v);
}

bool dockable(uint32_t h) {
  Ref v = held_value(h, props::kDockable);
  return v && is_chars(v) && pocket_chars(v) == U"Always";
}

bool flag(uint32_t h, int code) {
  int k = 0;
  return one_int(held_value(h, code), &k) && k != 0;
}

// What the engine proposed for a drop in progress: the object goes by
// these, whatever the callbacks made of the messages' copies.
struct Drop {
  int side = 0;
  std::vector<double> rect;
  bool pixels = false;   // the rectangle is in pixels (a drag by the user)
  bool refused = false;  // refused, unless a callback's message follows
  double y = 0, x = 0;   // the point DockRequest showed
};
std::map<uint32_t, Drop> g_drops;

// A callback that gives a message back is heard as a refusal of its event,
// then as that message: the drop proposed is put away in a later round,
// unless the message has taken it up meanwhile.
void dock_drop_posted(void* arg) noexcept {
  auto it = g_drops.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
  if (it != g_drops.end() && it->second.refused) g_drops.erase(it);
}

void dock_drop_refused(uint32_t h) {
  auto it = g_drops.find(h);
  if (it == g_drops.end()) return;
  it->second.refused = true;
  if (!loop::post(dock_drop_posted, reinterpret_cast<void*>(static_cast<uintptr_t>(h)))) g_drops.erase(it);
}

// args: other object, the side's edge name, y, x, rectangle.
Ref dock_args(uint32_t other, int side, double y, double x, const std::vector<double>& rect) {
  LocalRoots r(1);
  r.set(0, nested_zeroed(5));
  Ref o = other ? ref_of(other) : chars_pocket(U"");
  W(pocket_data(r.get(0)), 0) = o;
  Ref s = chars_pocket(side >= 0 && side <= 4 ? kEdgeNames[side] : U"");
  W(pocket_data(r.get(0)), 1) = s;
  Ref a = num_item(y);
  W(pocket_data(r.get(0)), 2) = a;
  Ref b = num_item(x);
  W(pocket_data(r.get(0)), 3) = b;
  Ref q = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(rect.size()));
  for (size_t i = 0; i < rect.size(); ++i) pocket_data_as<double>(q)[i] = rect[i];
  W(pocket_data(r.get(0)), 4) = q;
  return r.take(0);
}

// A drop's point and rectangle as the events of dragged object h show
// them. A drag by the user (pixels) gives the point in pixels of the
// host's client area (of the screen in free space), shown as extents in
// the coordinates of `on`, the object that hears the event, and the
// rectangle shown in the coordinates h would have under the host (under
// the Root in free space). A message's values are shown as they are.
struct DockShown {
  double y = 0, x = 0;
  std::vector<double> rect;
};
DockShown dock_shown(uint32_t h, uint32_t on, uint32_t host, double y, double x, const std::vector<double>& rect,
                     bool pixels) {
  if (!pixels) return {y, x, rect};
  const double in[2] = {y, x};
  double out[2];
  object_from_pixels(on, in, out, true);
  DockShown d{out[0], out[1], {}};
  if (rect.size() == 4) {
    const uint32_t p = host ? host : ROOT_HANDLE;
    double pos[2], size[2];
    object_from_pixels_under(h, p, rect.data(), pos, false);
    object_from_pixels_under(h, p, rect.data() + 2, size, true);
    d.rect = {pos[0], pos[1], size[0], size[1]};
  }
  return d;
}

// Every object under h (not h), parents before children.
std::vector<uint32_t> under(uint32_t h) {
  std::vector<uint32_t> out = children_of(h);
  for (size_t i = 0; i < out.size(); ++i)
    for (uint32_t k : children_of(out[i])) out.push_back(k);
  return out;
}

bool is_under(uint32_t k, uint32_t h) {
  for (uint32_t p = k, hops = 0; p > ROOT_HANDLE && hops < 100000; p = parent_of(p), ++hops)
    if (p == h) return true;
  return false;
}

void hold_rect(uint32_t h, const std::vector<double>& r) {
  LocalRoots l(1);
  for (int k = 0; k < 2; ++k) {
    l.set(0, pocket_alloc(ET_FLOAT64, 1, 2));
    pocket_data_as<double>(l.get(0))[0] = r[2 * k];
    pocket_data_as<double>(l.get(0))[1] = r[2 * k + 1];
    hold_value(h, k ? P_SIZE : P_POSN, l.slot(0));
  }
}

// A top-level Form's placement, kept as it docks.
void save_placement(uint32_t h) {
  int x, y, w, ht;
  object_rect(h, &x, &y, &w, &ht);
  int state = 0;
  one_int(held_value(h, P_STATE), &state);
  LocalRoots l(1);
  l.set(0, pocket_alloc(ET_FLOAT64, 1, 5));
  double* d = pocket_data_as<double>(l.get(0));
  d[0] = y, d[1] = x, d[2] = ht, d[3] = w, d[4] = state == 1;
  hold_value(h, K_PLACE, l.slot(0));
}

// A floating Form's place without a rectangle: its saved placement, else
// the default one.
void restore_placement(uint32_t h) {
  double px[4] = {100, 100, 400, 700};
  bool maximised = false;
  if (Ref v = held_value(h, K_PLACE); v && is_num(v) && pocket_count(v) == 5) {
    for (uint32_t i = 0; i < 4; ++i) num_at(v, i, &px[i]);
    double m = 0;
    num_at(v, 4, &m);
    maximised = m != 0;
  }
  double p[2], s[2];
  object_from_pixels(h, px, p, false);
  object_from_pixels(h, px + 2, s, true);
  hold_rect(h, {p[0], p[1], s[0], s[1]});
  if (maximised) {
    LocalRoots l(1);
    l.set(0, scalar_int(1));
    hold_value(h, P_STATE, l.slot(0));
  }
}

// h becomes an object of type `to` under `parent`: the native objects of
// it and everything under it go, its held properties are swapped for its
// incarnation of that type (the common ones coming along), the natives are
// made again, parents first.
void convert(uint32_t h, int to, uint32_t parent) {
  std::vector<uint32_t> sub = under(h);
  for (auto it = sub.rbegin(); it != sub.rend(); ++it)
    if (uint32_t n = native_of(*it)) backend().destroy(n), set_native(*it, 0);
  if (uint32_t n = native_of(h)) backend().destroy(n), set_native(h, 0);
  int from = type_of(h);
  if (TypeOwner* o = type_owner(from); o && o->closed) o->closed(h);
  // 0 codes, 1 values (taken out of the entry), 2 alternates, 3 the
  // incarnation wanted, 4 the new alternates, 5 scratch, 6 placement.
  LocalRoots r(7);
  Ref e = entry_of(h);
  r.set(0, item(e, E_CODES));
  r.set(1, item(e, E_VALUES));
  W(pocket_data(e), E_CODES) = 0;
  W(pocket_data(e), E_VALUES) = 0;
  uint32_t n = r.get(0) ? pocket_count(r.get(0)) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    int c = pocket_data_as<int32_t>(r.get(0))[i];
    Ref v = item(r.get(1), i);
    pocket_ref(v);
    if (c == K_ALTS) r.set(2, v);
    else if (c == K_PLACE) r.set(6, v);
    else pocket_release(v);
  }
  // The alternates: the wanted type's taken out, this one's put in.
  uint32_t na = r.get(2) && is_nested(r.get(2)) ? pocket_count(r.get(2)) : 0;
  r.set(4, nested_zeroed(na + 1));
  uint32_t kept = 0;
  for (uint32_t i = 0; i < na; ++i) {
    Ref a = item(r.get(2), i);
    int t = -1;
    if (a && is_nested(a) && pocket_count(a) == 3 && one_int(item(a, 0), &t) && t == to && !r.get(3)) {
      r.hold(3, a);
      continue;
    }
    if (!a) continue;
    pocket_ref(a);
    W(pocket_data(r.get(4)), kept++) = a;
  }
  r.set(5, nested_zeroed(3));
  {
    Ref t = scalar_int(from);
    W(pocket_data(r.get(5)), 0) = t;
    Ref c = r.get(0), v = r.get(1);
    if (c) pocket_ref(c);
    if (v) pocket_ref(v);
    W(pocket_data(r.get(5)), 1) = c;
    W(pocket_data(r.get(5)), 2) = v;
  }
  W(pocket_data(r.get(4)), kept++) = r.take(5);
  // The new alternates (exactly `kept` items).
  r.set(5, nested_zeroed(kept));
  for (uint32_t i = 0; i < kept; ++i) {
    W(pocket_data(r.get(5)), i) = item(r.get(4), i);
    W(pocket_data(r.get(4)), i) = 0;
  }
  r.set(4, r.take(5));

  store_retype(h, to);
  store_reparent(h, parent);

  // The incarnation's own values first, then the common ones of the one
  // it leaves (its place and size and its style words excepted).
  if (r.get(3)) {
    for (uint32_t i = 0, m = item(r.get(3), 1) ? pocket_count(item(r.get(3), 1)) : 0; i < m; ++i) {
      r.set(5, item(item(r.get(3), 2), i));
      if (r.get(5)) pocket_ref(r.get(5));
      hold_value(h, pocket_data_as<int32_t>(item(r.get(3), 1))[i], r.slot(5));
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    int c = pocket_data_as<int32_t>(r.get(0))[i];
    if (c < 0 || c >= PROP_COUNT || c == P_POSN || c == P_SIZE || c == props::kIndex || c == props::kDocked ||
        c == P_STATE)
      continue;
    uint8_t acc = prop_access(c, to);
    if (!acc || (acc & PA_STYLE)) continue;
    r.set(5, item(r.get(1), i));
    pocket_ref(r.get(5));
    hold_value(h, c, r.slot(5));
  }
  hold_value(h, K_ALTS, r.slot(4));
  if (r.get(6)) hold_value(h, K_PLACE, r.slot(6));
}

// The native objects of h and everything under it, parents first.
void remake(uint32_t h) {
  native_make(h);
  for (uint32_t k : under(h))
    if (entry_of(k)) native_make(k);
}

// The drop itself, once nobody refused.
void dock(uint32_t h, uint32_t host, const Drop& drop) {
  if (!entry_of(h) || (host && !entry_of(host))) return;
  static const int coolbar = type_named(U"CoolBar"), coolband = type_named(U"CoolBand"),
                   sheet = type_named(U"PropertySheet"), page = type_named(U"PropertyPage"),
                   toolcontrol = type_named(U"ToolControl");
  int from = type_of(h);
  if (from == toolcontrol) return;
  uint32_t old_parent = parent_of(h);
  bool floating = host == 0 || host == ROOT_HANDLE;
  uint32_t parent = host;
  int to = T_SUBFORM;
  if (floating) {
    to = T_FORM;
    parent = ROOT_HANDLE;
    // Under the Form it was docked in, unless it undocks to the Root.
    if (!flag(h, props::kUndocksToRoot))
      for (uint32_t p = old_parent; p > ROOT_HANDLE; p = parent_of(p))
        if (type_of(p) == T_FORM) {
          parent = p;
          break;
        }
    if (from == T_FORM && parent_of(h) == parent) return;  // already floating there
  } else {
    int ht = type_of(host);
    to = ht == coolbar ? coolband : ht == sheet ? page : T_SUBFORM;
    // Never into itself or what lies under it, nor where it cannot live;
    // nor into a TabControl, whose pages need a tab made for them.
    static const int tabcontrol = type_named(U"TabControl");
    if (host == h || is_under(host, h) || !can_own(ht, to) || ht == tabcontrol) return;
  }
  if (!floating && from == T_FORM && old_parent == ROOT_HANDLE) save_placement(h);
  convert(h, to, parent);
  LocalRoots r(1);
  r.set(0, scalar_int(floating ? 0 : 1));
  if (prop_access(props::kDocked, to)) hold_value(h, props::kDocked, r.slot(0));
  if (to == coolband) {
    // A band goes last in its bar, which lays it out.
    if (TypeOwner* o = type_owner(coolband); o && o->created) o->created(h);
  } else if (drop.rect.size() == 4 && drop.pixels) {
    // In its coordinates under its new parent.
    double p[2], s[2];
    object_from_pixels(h, drop.rect.data(), p, false);
    object_from_pixels(h, drop.rect.data() + 2, s, true);
    hold_rect(h, {p[0], p[1], s[0], s[1]});
  } else if (drop.rect.size() == 4) {
    hold_rect(h, drop.rect);
  } else if (floating) {
    restore_placement(h);
  }
  remake(h);
  // Splitters under it place their panes afresh in their new windows.
  for (uint32_t k : under(h)) prop_applied(k, P_SIZE);
  prop_applied(h, P_SIZE);
  r.set(0, nested_zeroed(3));
  Ref a = floating ? chars_pocket(U"") : ref_of(host);
  W(pocket_data(r.get(0)), 0) = a;
  Ref b = ref_of(old_parent);
  W(pocket_data(r.get(0)), 1) = b;
  Ref c = scalar_int(floating ? 0 : 1);
  W(pocket_data(r.get(0)), 2) = c;
  fire_message(h, events::kDockEnd, r.slot(0));
}

// The host has accepted (or nobody asked it): dock as the drop proposed.
void accepted(uint32_t h, uint32_t host) {
  Drop drop;
  if (auto it = g_drops.find(h); it != g_drops.end()) drop = it->second, g_drops.erase(it);
  dock(h, host, drop);
}

// DockAccept raised on the host; docked at once when nobody listens.
void ask_host(uint32_t h, uint32_t host, int side, double y, double x, const std::vector<double>& rect,
              bool pixels) {
  uint32_t on = host ? host : ROOT_HANDLE;
  const DockShown d = dock_shown(h, on, host, y, x, rect, pixels);
  LocalRoots r(1);
  r.set(0, dock_args(h, side, d.y, d.x, d.rect));
  int fired = fire_message(on, events::kDockAccept, r.slot(0));
  if (fired == 0) accepted(h, host);
  else if (fired < 0) g_drops.erase(h);
}

// Drags by the user whose DockStart was fired to a callback. Until its
// default processing runs, what the window system reports of the drag is
// held, in order; letting docking go on, it erases the entry and the held
// reports go on as reported. Refused, the rest of the drag is a plain move:
// no DockMove, no docking at its end, no DockCancel.
struct DockStarted {
  bool refused = false;
  std::vector<std::pair<int, std::vector<int32_t>>> held;  // event, args
};
std::map<uint32_t, DockStarted> g_dock_starts;

void dock_dragged(uint32_t h, int ev, const std::vector<int32_t>& a);

// A refused drag's reports are put away up to its end (its let-go, or
// DockCancel); once it has ended, what came after (a later drag, from its
// DockStart on) goes on as reported.
void dock_refused_settle(uint32_t h) {
  auto it = g_dock_starts.find(h);
  if (it == g_dock_starts.end() || !it->second.refused) return;
  auto& held = it->second.held;
  auto end = std::find_if(held.begin(), held.end(), [](const auto& r) { return r.first != events::kDockMove; });
  if (end == held.end()) return held.clear();  // still going: a plain move
  std::vector<std::pair<int, std::vector<int32_t>>> rest(end + 1, held.end());
  g_dock_starts.erase(it);
  for (const auto& [e, args] : rest) dock_dragged(h, e, args);
}

void dock_refused_posted(void* arg) noexcept {
  dock_refused_settle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
}

int (*g_next_process)(uint32_t, int, bool, Ref, Ref) = nullptr;

// The default processing of DockStart (a drag by the user goes on, or is
// a plain move), DockRequest (on the object) and DockAccept (on the host),
// after their callbacks or from ⎕NQ.
int dock_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev == events::kDockStart) {
    // After its callback (enabled: docking may go on) or from ⎕NQ. A
    // callback that gives a message back is heard as a refusal of this one,
    // then as that message: so a refusal is undone by a later go-on.
    auto it = g_dock_starts.find(h);
    if (it == g_dock_starts.end()) return 1;
    if (!enabled) {
      // Settled in a later round, after a message the callback gave back.
      it->second.refused = true;
      if (uint32_t n = native_of(h)) backend().set_flag(n, events::kDockStart, 0);
      if (!loop::post(dock_refused_posted, reinterpret_cast<void*>(static_cast<uintptr_t>(h)))) dock_refused_settle(h);
      return 1;
    }
    if (it->second.refused)
      if (uint32_t n = native_of(h)) backend().set_flag(n, events::kDockStart, 1);
    std::vector<std::pair<int, std::vector<int32_t>>> held = std::move(it->second.held);
    g_dock_starts.erase(it);
    for (const auto& [e, args] : held) dock_dragged(h, e, args);
    return 1;
  }
  if (ev != events::kDockRequest && ev != events::kDockAccept)
    return g_next_process ? g_next_process(h, ev, enabled, rec_slot, work_slot) : -1;
  int side = 0;
  std::vector<double> rect;
  double yx[2] = {0, 0};
  for (uint32_t i = 0; i < 2; ++i) {
    Ref a = message_item(rec_slot, 4 + i);
    if (a && is_num(a) && pocket_count(a) == 1) num_at(a, 0, &yx[i]);
  }
  Ref other = message_item(rec_slot, 2);
  uint32_t k = named(h, other);
  bool named_nothing = other && !(is_pocket_ref(other) && pocket_count(other) == 0) && !k;
  const bool valid = side_of(message_item(rec_slot, 3), &side) && side != -1 &&
                     rect_of(message_item(rec_slot, 6), &rect) && !named_nothing;
  if (!enabled || !valid) {
    if (ev == events::kDockRequest) {
      // From ⎕NQ the message is the drop, kept for a callback's message.
      if (valid && !g_drops.count(h)) g_drops[h] = Drop{side, rect, false, false, yx[0], yx[1]};
      dock_drop_refused(h);
    } else if (k) {
      dock_drop_refused(k);
    }
    return 1;
  }
  if (ev == events::kDockRequest) {
    if (!dockable(h)) return 1;
    // The drop proposed, or (from ⎕NQ, or a message at another point than
    // the one refused) the message.
    auto it = g_drops.find(h);
    if (it != g_drops.end() && it->second.refused && (it->second.y != yx[0] || it->second.x != yx[1])) {
      g_drops.erase(it);
      it = g_drops.end();
    }
    if (it == g_drops.end()) g_drops[h] = Drop{side, rect, false, false, yx[0], yx[1]};
    else it->second.refused = false;
    ask_host(h, k, side, yx[0], yx[1], rect, false);
  } else if (k) {
    accepted(k, h == ROOT_HANDLE ? 0 : h);
  }
  return 1;
}

}  // namespace

namespace {

void dock_drop_as(uint32_t h, uint32_t host, int side, double y, double x, const std::vector<double>& rect,
                  bool pixels) {
  if (!entry_of(h) || !dockable(h) || side == -1) return;
  const DockShown d = dock_shown(h, h, host, y, x, rect, pixels);
  g_drops[h] = Drop{side, rect, pixels, false, d.y, d.x};
  LocalRoots r(1);
  r.set(0, dock_args(host, side, d.y, d.x, d.rect));
  int fired = fire_message(h, events::kDockRequest, r.slot(0));
  if (fired == 0) ask_host(h, host, side, y, x, rect, pixels);
  else if (fired < 0) g_drops.erase(h);
}

}  // namespace

void dock_drop(uint32_t h, uint32_t host, int side, double y, double x, const std::vector<double>& rect) {
  dock_drop_as(h, host, side, y, x, rect, false);
}

namespace {

// Where a drag's args (host (0: free space), y x, height, width, shift)
// would put the object (side code, rectangle): false when that is where
// it is.
bool dock_drag_target(uint32_t h, const std::vector<int32_t>& a, uint32_t* host, int* side,
                      std::vector<double>* rect) {
  *host = a[0] > 0 && entry_of(static_cast<uint32_t>(a[0])) ? static_cast<uint32_t>(a[0]) : 0;
  const double y = a[1], x = a[2];
  *side = 0;
  *rect = {y, x, static_cast<double>(a[3]), static_cast<double>(a[4])};
  if (*host) {
    int hx = 0, hy = 0, hw = 0, hh = 0;
    object_rect(*host, &hx, &hy, &hw, &hh);
    const double edges[4] = {y, hh - y, x, hw - x};
    *side = 1 + static_cast<int>(std::min_element(edges, edges + 4) - edges);
  } else {
    // Floating: its top-left corner a little above and left of the pointer.
    (*rect)[0] = std::max(0.0, y - 10), (*rect)[1] = std::max(0.0, x - 10);
  }
  return *host != parent_of(h) && (*host || type_of(h) != T_FORM);  // else it moved where it is
}

// The message of a DockStart or DockCancel: no arguments.
void dock_fire_plain(uint32_t h, int ev, int* fired) {
  LocalRoots r(1);
  r.set(0, nested_zeroed(0));
  *fired = fire_message(h, ev, r.slot(0));
}

// A drag by the user, as the backend reports it: DockStart (480) as it
// begins, DockMove (481) as the pointer moves (args as at the let-go), the
// let-go (482; args host, y x, height, width, shift), DockCancel (485) when
// it ends without a drop (put back by Esc, or let go where it started).
// A DockStart callback returning 0 makes the rest a plain move.
void dock_dragged(uint32_t h, int ev, const std::vector<int32_t>& a) {
  if (!entry_of(h) || !dockable(h)) {
    g_dock_starts.erase(h);
    return;
  }
  if (auto started = g_dock_starts.find(h); started != g_dock_starts.end()) {
    started->second.held.emplace_back(ev, a);  // its callback has not run yet, or refused
    dock_refused_settle(h);
    return;
  }
  int fired = 0;
  if (ev == events::kDockStart) {
    dock_fire_plain(h, events::kDockStart, &fired);
    if (fired > 0) {
      g_dock_starts[h] = DockStarted{};
    } else if (fired < 0) {
      g_dock_starts[h] = DockStarted{true, {}};
      if (uint32_t n = native_of(h)) backend().set_flag(n, events::kDockStart, 0);
    }
    return;
  }
  if (ev == events::kDockCancel) {
    dock_fire_plain(h, events::kDockCancel, &fired);
    return;
  }
  uint32_t host = 0;
  int side = 0;
  std::vector<double> rect;
  if (a.size() < 6) return;
  const bool elsewhere = dock_drag_target(h, a, &host, &side, &rect);
  if (ev == events::kDockRequest) {
    if (elsewhere) dock_drop_as(h, host, side, a[1], a[2], rect, true);
    return;
  }
  // DockMove: the object itself, the edge it would dock at ('None' where
  // it would stay), the point, the rectangle.
  const DockShown d = dock_shown(h, h, host, a[1], a[2], rect, true);
  LocalRoots r(1);
  r.set(0, dock_args(h, elsewhere ? side : 0, d.y, d.x, d.rect));
  fire_message(h, events::kDockMove, r.slot(0));
}

}  // namespace

[[gnu::cold]] void dock_install() {
  static bool chained = false;
  if (!chained) {
    chained = true;
    g_dock_dragged = dock_dragged;
    g_next_process = g_owner_process;
    g_owner_process = dock_process;
  }
}

}  // namespace tv::gui
