// The object store (see store.h).
#include "gui/store.h"

#include <algorithm>
#include <unordered_set>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

static_assert(P_EVENT == EVENT_PROPERTY, "the Event property's code in the workspace record");

namespace {

// The process's side of the store: the next-handle hint, the native
// number of each handle (index h) and the type each live cell's object has
// (-1: free), which outlives a namespace that went before its cell was
// freed, so that the type's owner still hears of the close. Beside them
// the parent each live cell was counted under and the number of live
// cells counted under each handle: closing an object that has none (most
// objects) then looks at no other cell.
struct StoreGlobals {
  uint32_t hint = 1;
  std::vector<uint32_t> native;
  std::vector<int> type;
  std::vector<uint32_t> parent, kids;
};
StoreGlobals g_store;

void note_type(uint32_t h, int type);

// Cell h counted as a child of p (0: as nobody's), uncounted from the
// parent it had.
void note_parent(uint32_t h, uint32_t p) {
  if (g_store.parent.size() <= h) g_store.parent.resize(h + 1, 0);
  if (uint32_t was = g_store.parent[h]; was && was < g_store.kids.size() && g_store.kids[was]) --g_store.kids[was];
  g_store.parent[h] = p;
  if (!p) return;
  if (g_store.kids.size() <= p) g_store.kids.resize(p + 1, 0);
  ++g_store.kids[p];
}

void forget_parents() {
  g_store.parent.clear();
  g_store.kids.clear();
}

void note_type(uint32_t h, int type) {
  if (g_store.type.size() <= h) g_store.type.resize(h + 1, -1);
  g_store.type[h] = type;
}
// A table grown by `more` cells, the references moved over.
void grow(uint32_t more) {
  Ref old = table();
  uint32_t n = old ? pocket_count(old) : 0;
  Ref t = nested_zeroed(n + more);
  old = table();
  for (uint32_t i = 0; i < n; ++i) {
    W(pocket_data(t), i) = item(old, i);
    W(pocket_data(old), i) = 0;
  }
  sysw(SW_GUI_STATE) = t;
  if (old) pocket_release(old);
}

Ref new_entry(int type, int cls, uint32_t parent) {
  LocalRoots r(2);
  r.set(0, nested_zeroed(E_ITEMS));
  Ref d = pocket_alloc_fixed(ET_INT32, 1, D_WORDS);
  int32_t* w = pocket_data_as<int32_t>(d);
  w[D_HANDLE] = 0;
  w[D_TYPE] = type;
  w[D_CLASS] = cls;
  w[D_PARENT] = static_cast<int32_t>(parent);
  w[D_FLAGS] = 0;
  W(pocket_data(r.get(0)), E_DESC) = d;
  return r.take(0);
}

// The handle the entry in `slot` gets. The table holds the reference record
// of the entry's namespace (which the namespace's word 9 holds the entry
// through; a reference record does not keep its namespace alive), or the
// entry itself for an object without a namespace.
uint32_t allocate(Ref entry_slot, Ref ns_slot) {
  uint32_t cap = capacity();
  uint32_t h = 0;
  for (uint32_t k = std::max<uint32_t>(g_store.hint, 1); k <= cap && !h; ++k)
    if (!item(table(), k - 1)) h = k;
  for (uint32_t k = 1; k < g_store.hint && k <= cap && !h; ++k)
    if (!item(table(), k - 1)) h = k;
  if (!h) {
    if (cap > 0xFFFFFF - TABLE_STEP) gui_fail(EN_LIMIT, 101);
    // By 10 cells while small, then by half again (whole steps of 10), so
    // that many objects cost no more each than a few.
    grow(std::max(TABLE_STEP, cap / 2 / TABLE_STEP * TABLE_STEP));
    h = cap + 1;
  }
  Ref e = slot_pocket(entry_slot);
  Ref ns = ns_slot ? slot_pocket(ns_slot) : 0;
  Ref held = ns ? W(ns, NSW_REF) : e;
  pocket_ref(held);
  W(pocket_data(table()), h - 1) = held;
  desc(e)[D_HANDLE] = static_cast<int32_t>(h);
  g_store.hint = h;
  if (g_store.native.size() <= h) g_store.native.resize(h + 1, 0);
  g_store.native[h] = 0;
  note_type(h, desc(e)[D_TYPE]);
  note_parent(h, static_cast<uint32_t>(desc(e)[D_PARENT]));
  return h;
}

// The entry a table item names (0 when its namespace is gone or carries
// no entry).
Ref entry_in(Ref held) {
  if (!is_pocket_ref(held)) return 0;
  if (type_word(held) != NSREF_TYPE_WORD) return held;
  Ref ns = W(held, 3);
  if (!ns) return 0;
  uint32_t e = W(ns, 9);
  return is_pocket_ref(e) && pocket_kind(e) == KIND_NESTED && pocket_rank(e) == 1 && pocket_count(e) == E_ITEMS ? e : 0;
}

// Free cell h (the table's reference goes).
void free_cell(uint32_t h) {
  Ref t = table();
  if (!t || h == 0 || h > pocket_count(t)) return;
  Ref held = item(t, h - 1);
  if (!held) return;
  // The owner of the object's type hears first, with the type the cell
  // last had when the namespace (and the entry with it) is already gone.
  int type = type_of(h);
  if (type < 0 && h < g_store.type.size()) type = g_store.type[h];
  if (h < g_store.type.size()) g_store.type[h] = -1;
  note_parent(h, 0);
  if (g_object_closed && type >= 0) {
    g_object_closed(h, type);
    t = table();
    held = item(t, h - 1);
  }
  W(pocket_data(t), h - 1) = 0;
  Ref e = entry_in(held);
  if (e && is_pocket_ref(item(e, E_DESC)) && pocket_count(item(e, E_DESC)) == D_WORDS &&
      desc(e)[D_HANDLE] == static_cast<int32_t>(h))
    desc(e)[D_HANDLE] = 0;
  pocket_release(held);
}

}  // namespace

void (*g_object_closed)(uint32_t h, int type) = nullptr;

uint32_t capacity() { return table() ? pocket_count(table()) : 0; }

Ref entry_of(uint32_t h) {
  Ref t = table();
  if (!t || h == 0 || h > pocket_count(t)) return 0;
  Ref e = entry_in(item(t, h - 1));
  return e && desc(e)[D_HANDLE] == static_cast<int32_t>(h) ? e : 0;
}

int type_of(uint32_t h) {
  Ref e = entry_of(h);
  return e ? desc(e)[D_TYPE] : -1;
}

uint32_t parent_of(uint32_t h) {
  Ref e = entry_of(h);
  return e ? static_cast<uint32_t>(desc(e)[D_PARENT]) : 0;
}

uint32_t next_handle_hint() { return g_store.hint; }

void store_ensure() {
  if (table()) return;
  // A new workspace: what the last one showed goes.
  natives_drop_all();
  g_store.native.assign(1, 0);
  forget_parents();
  grow(TABLE_STEP);
  LocalRoots r(1);
  r.set(0, new_entry(T_ROOT, 0, 0));
  allocate(r.slot(0), 0);
}

uint32_t store_new(int type, uint32_t parent, Ref ns) {
  LocalRoots r(2);
  if (ns) pocket_ref(ns);
  r.set(1, ns);
  // The first object makes the table (which may move the namespace).
  store_ensure();
  r.set(0, new_entry(type, class_of_type(type), parent));
  if (Ref n = r.get(1)) {
    Ref e = r.get(0);
    pocket_ref(e);
    uint32_t old = W(n, 9);
    W(n, 9) = e;
    if (is_pocket_ref(old)) pocket_release(old);
  }
  return allocate(r.slot(0), r.slot(1));
}

std::vector<uint32_t> children_of(uint32_t h) {
  std::vector<uint32_t> out;
  for (uint32_t k = 2, cap = capacity(); k <= cap; ++k)
    if (Ref e = entry_of(k); e && static_cast<uint32_t>(desc(e)[D_PARENT]) == h) out.push_back(k);
  return out;
}

void store_close(uint32_t h) {
  if (h <= ROOT_HANDLE || !entry_of(h)) return;
  if (h >= g_store.kids.size() || !g_store.kids[h]) {
    // Nothing under it.
    if (h < g_store.native.size() && g_store.native[h]) {
      backend().destroy(g_store.native[h]);
      g_store.native[h] = 0;
    }
    free_cell(h);
    return;
  }
  // Every object under h, found in one pass over the table: an object is
  // under h when its parent is h or is under h. Parents may have higher
  // handles than their children (handles are reused), so repeat to a fixed
  // point.
  uint32_t cap = capacity();
  std::vector<uint8_t> under(cap + 1, 0);
  under[h] = 1;
  for (bool more = true; more;) {
    more = false;
    for (uint32_t k = 2; k <= cap; ++k) {
      Ref e = entry_of(k);
      if (!e || under[k]) continue;
      uint32_t p = static_cast<uint32_t>(desc(e)[D_PARENT]);
      if (p <= cap && under[p]) under[k] = more = 1;
    }
  }
  // Children before parents: by depth, deepest first.
  std::vector<std::pair<int, uint32_t>> order;
  for (uint32_t k = 2; k <= cap; ++k) {
    if (!under[k]) continue;
    int depth = 0;
    for (uint32_t p = k; p != h && depth <= static_cast<int>(cap); p = parent_of(p)) ++depth;
    order.push_back({-depth, k});
  }
  std::sort(order.begin(), order.end());
  for (auto [d, k] : order) {
    (void)d;
    if (k < g_store.native.size() && g_store.native[k]) {
      backend().destroy(g_store.native[k]);
      g_store.native[k] = 0;
    }
    free_cell(k);
  }
}

void store_sweep() {
  Ref t = table();
  if (!t) return;
  for (uint32_t k = 2, cap = pocket_count(t); k <= cap; ++k) {
    Ref held = item(table(), k - 1);
    if (!held || type_word(held) != NSREF_TYPE_WORD || W(held, 3)) continue;
    if (k < g_store.native.size() && g_store.native[k]) {
      backend().destroy(g_store.native[k]);
      g_store.native[k] = 0;
    }
    free_cell(k);
  }
}

uint32_t object_of_ns(Ref ns) {
  if (!ns) return 0;
  if (ns == ns_root()) return table() ? ROOT_HANDLE : 0;
  uint32_t e = W(ns, 9);
  if (!is_pocket_ref(e) || pocket_kind(e) != KIND_NESTED || pocket_count(e) != E_ITEMS) return 0;
  uint32_t h = static_cast<uint32_t>(desc(e)[D_HANDLE]);
  return entry_of(h) == e ? h : 0;
}

Ref ns_of_object(uint32_t h) {
  if (!entry_of(h)) return 0;
  if (h == ROOT_HANDLE) return ns_root();
  Ref held = item(table(), h - 1);
  return type_word(held) == NSREF_TYPE_WORD ? W(held, 3) : 0;
}

uint32_t parent_object_from(Ref ns) {
  for (uint32_t hops = 0; ns && hops <= NS_MAX_DEPTH; ++hops, ns = ns_parent(ns))
    if (uint32_t h = object_of_ns(ns)) return h;
  return ROOT_HANDLE;
}

Ref held_value(uint32_t h, int code) {
  Ref e = entry_of(h);
  if (!e) return 0;
  Ref codes = item(e, E_CODES);
  if (!codes) return 0;
  const int32_t* c = pocket_data_as<int32_t>(codes);
  for (uint32_t i = 0, n = pocket_count(codes); i < n; ++i)
    if (c[i] == code) return item(item(e, E_VALUES), i);
  return 0;
}

std::u32string held_chars(uint32_t h, int code) {
  Ref v = held_value(h, code);
  return v && is_chars(v) && pocket_count(v) ? pocket_chars(v) : U"";
}

void (*g_value_held)(uint32_t h, int code) = nullptr;

void hold_value(uint32_t h, int code, Ref value_slot) {
  Ref e = entry_of(h);
  if (!e) return;
  if (g_value_held) g_value_held(h, code);
  Ref codes = item(e, E_CODES);
  uint32_t n = codes ? pocket_count(codes) : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (pocket_data_as<int32_t>(codes)[i] == code) {
      Ref v = slot_pocket(value_slot);
      pocket_ref(v);
      Ref vals = item(e, E_VALUES);
      Ref old = item(vals, i);
      W(pocket_data(vals), i) = v;
      if (old) pocket_release(old);
      return;
    }
  // One more: both vectors are made again (a handful of properties each).
  LocalRoots r(3);
  r.hold(0, e);
  r.set(1, pocket_alloc_fixed(ET_INT32, 1, n + 1));
  r.set(2, nested_zeroed(n + 1));
  e = r.get(0);
  codes = item(e, E_CODES);
  Ref vals = item(e, E_VALUES);
  for (uint32_t i = 0; i < n; ++i) {
    pocket_data_as<int32_t>(r.get(1))[i] = pocket_data_as<int32_t>(codes)[i];
    W(pocket_data(r.get(2)), i) = item(vals, i);
    W(pocket_data(vals), i) = 0;
  }
  pocket_data_as<int32_t>(r.get(1))[n] = code;
  Ref v = slot_pocket(value_slot);
  pocket_ref(v);
  W(pocket_data(r.get(2)), n) = v;
  W(pocket_data(e), E_CODES) = r.take(1);
  W(pocket_data(e), E_VALUES) = r.take(2);
  if (codes) pocket_release(codes);
  if (vals) pocket_release(vals);
}

void store_retype(uint32_t h, int type) {
  Ref e = entry_of(h);
  if (!e) return;
  desc(e)[D_TYPE] = type;
  desc(e)[D_CLASS] = class_of_type(type);
  note_type(h, type);
}

void store_reparent(uint32_t h, uint32_t parent) {
  Ref e = entry_of(h);
  if (!e) return;
  desc(e)[D_PARENT] = static_cast<int32_t>(parent);
  note_parent(h, parent);
}

void store_forget_all() {
  for (uint32_t k = ROOT_HANDLE + 1; k < g_store.type.size(); ++k) {
    int type = g_store.type[k];
    g_store.type[k] = -1;
    if (type >= 0 && g_object_closed) g_object_closed(k, type);
  }
  g_store.type.assign(1 + ROOT_HANDLE, -1);
  forget_parents();
}

uint32_t native_of(uint32_t h) { return h < g_store.native.size() ? g_store.native[h] : 0; }

void set_native(uint32_t h, uint32_t native) {
  if (g_store.native.size() <= h) g_store.native.resize(h + 1, 0);
  g_store.native[h] = native;
}

void natives_drop_all() {
  for (uint32_t& n : g_store.native)
    if (n) {
      backend().destroy(n);
      n = 0;
    }
  g_store.hint = 1;
  if (g_accel.reset) g_accel.reset();
}

std::vector<std::u32string> store_rebuild() {
  std::vector<std::u32string> report;
  natives_drop_all();
  Ref t = table();
  if (!t) return report;
  // The table itself: a nested vector of a whole number of steps.
  if (pocket_kind(t) != KIND_NESTED || pocket_rank(t) != 1 || pocket_count(t) == 0 ||
      pocket_count(t) % TABLE_STEP != 0) {
    report.push_back(U"The GUI object table is damaged: no objects were made");
    sysw(SW_GUI_STATE) = 0;
    pocket_release(t);
    return report;
  }
  uint32_t cap = pocket_count(t);
  g_store.native.assign(cap + 1, 0);
  g_store.type.assign(cap + 1, -1);
  forget_parents();
  std::vector<uint8_t> ok(cap + 1, 0);
  std::unordered_set<Ref> seen;
  auto path = [](uint32_t h) -> std::u32string {
    Ref ns = ns_of_object(h);
    std::u32string p = ns ? ns_path(ns) : U"[unnamed]";
    if (p.size() > 48) p = p.substr(0, 45) + U"...";
    return p;
  };
  auto number_text = [](int v) {
    const std::string d = std::to_string(v);
    return std::u32string(d.begin(), d.end());
  };
  // A line of the report: the path, the type in parentheses, what is wrong.
  auto bad = [&](uint32_t k, const char32_t* why) {
    Ref held = item(t, k - 1);
    Ref e = held ? entry_in(held) : 0;
    const int type_number = e ? desc(e)[D_TYPE] : -1;
    std::u32string type = type_number >= 0 && type_number < TYPE_COUNT ? to_u32(kTypeNames[type_number])
                                                                       : U"type " + number_text(type_number);
    report.push_back(path(k) + U" (" + type + U"). " + why);
    free_cell(k);
  };
  for (uint32_t k = 1; k <= cap; ++k) {
    Ref held = item(t, k - 1);
    if (!held) continue;
    Ref e = entry_in(held);
    if (!e) {
      report.push_back(U"An object without its namespace was dropped");
      W(pocket_data(t), k - 1) = 0;
      pocket_release(held);
      continue;
    }
    bool shape_ok = is_pocket_ref(e) && pocket_kind(e) == KIND_NESTED && pocket_rank(e) == 1 &&
                    pocket_count(e) == E_ITEMS && is_pocket_ref(item(e, E_DESC)) &&
                    pocket_kind(item(e, E_DESC)) == KIND_SIMPLE && pocket_etype(item(e, E_DESC)) == ET_INT32 &&
                    pocket_count(item(e, E_DESC)) == D_WORDS;
    if (shape_ok) {
      Ref c = item(e, E_CODES), v = item(e, E_VALUES);
      if (c || v)
        shape_ok = c && v && pocket_kind(c) == KIND_SIMPLE && pocket_etype(c) == ET_INT32 &&
                   pocket_kind(v) == KIND_NESTED && pocket_count(c) == pocket_count(v);
    }
    if (!shape_ok) {
      report.push_back(U"An object's saved record is damaged: it was dropped");
      W(pocket_data(t), k - 1) = 0;
      pocket_release(held);
      continue;
    }
    const int32_t* d = desc(e);
    if (d[D_HANDLE] != static_cast<int32_t>(k)) {
      bad(k, U"Its record names another handle");
      continue;
    }
    if (d[D_TYPE] < 0 || d[D_TYPE] >= TYPE_COUNT) {
      bad(k, U"Unknown object type");
      continue;
    }
    if (k == ROOT_HANDLE ? (d[D_TYPE] != T_ROOT || d[D_CLASS] != 0) : d[D_CLASS] != class_of_type(d[D_TYPE])) {
      bad(k, U"Its class is not its type's");
      continue;
    }
    // One entry in two cells (nothing allocates while the table is read,
    // so the entries stay where they are).
    if (!seen.insert(e).second) {
      bad(k, U"Saved twice");
      continue;
    }
    ok[k] = 1;
    note_type(k, d[D_TYPE]);
    note_parent(k, static_cast<uint32_t>(d[D_PARENT]));
  }
  if (!ok[ROOT_HANDLE]) {
    report.push_back(U"The Root object is damaged: no objects were made");
    for (uint32_t k = 2; k <= cap; ++k) free_cell(k);
    sysw(SW_GUI_STATE) = 0;
    pocket_release(t);
    return report;
  }
  // Parents first: make what can be made until nothing more can.
  std::vector<uint8_t> made(cap + 1, 0);
  made[ROOT_HANDLE] = 1;
  for (bool more = true; more;) {
    more = false;
    for (uint32_t k = 2; k <= cap; ++k) {
      if (!ok[k] || made[k]) continue;
      Ref e = entry_of(k);
      uint32_t p = static_cast<uint32_t>(desc(e)[D_PARENT]);
      if (p == 0 || p > cap || !ok[p]) {
        bad(k, U"Its parent is missing");
        ok[k] = 0;
        more = true;
        continue;
      }
      if (!made[p]) continue;
      int pt = type_of(p);
      if (!can_own(pt, desc(e)[D_TYPE])) {
        bad(k, U"Its parent cannot own it");
        ok[k] = 0;
        more = true;
        continue;
      }
      native_make(k);
      made[k] = 1;
      more = true;
    }
  }
  for (uint32_t k = 2; k <= cap; ++k)
    if (ok[k] && !made[k]) bad(k, U"Its parents form a loop");
  g_store.hint = 1;
  return report;
}

}  // namespace tv::gui
