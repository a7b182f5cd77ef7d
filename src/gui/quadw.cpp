// ⎕WC ⎕WG ⎕WS ⎕WN and properties in namespace syntax.
//
// ⎕WC works in four steps: resolve the name and find the parent; parse every
// property of the right argument into a staging list (nothing existing is
// touched); check the whole (ownership); then close what the name denoted
// and make the new object with its namespace. ⎕WS parses its whole list the
// same way before it applies anything, in ascending property code order. An
// error before the last step leaves the workspace as it was.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/localise.h"
#include "engine/chain.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "gui/backend/backend.h"
#include "gui/events.h"
#include "gui/popups.h"
#include "gui/evnames.h"
#include "gui/canvas.h"
#include "gui/controls/controls.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/sessionobj.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "oo/oo.h"
#include "persist/commands.h"
#include "persist/copy.h"
#include "base/output.h"
#include "ws/compact.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/names.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "platform/utf8.h"
#include "platform/utf16.h"

namespace tv::gui {

namespace {

inline Ref slotv(uint32_t k) { return slot_pocket(sys_slot(k)); }

// An empty nested vector whose prototype is the empty text.
Ref empty_list() {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 0));
  W(pocket_data(r.get(0)), 0) = 0;
  Ref c = chars_pocket(U"");
  W(pocket_data(r.get(0)), 0) = c;
  return r.take(0);
}

// Replace the value in the slot by a one-item vector holding it.
void enclose_slot(Ref slot) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 1));
  Ref v = slot_pocket(slot);
  pocket_ref(v);
  W(pocket_data(r.get(0)), 0) = v;
  slot_set(slot, r.take(0));
}

std::u32string quadw_trim(const std::u32string& s) {
  size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
  return a == std::u32string::npos ? U"" : s.substr(a, b - a + 1);
}

// The namespace a dotted prefix names, from the current space (VALUE ERROR
// for a missing component, DOMAIN ERROR for one that is no namespace).
Ref walk_path(const std::u32string& path) {
  Ref ns = ns_current();
  size_t from = 0;
  for (;;) {
    size_t dot = path.find(U'.', from);
    std::u32string c = quadw_trim(path.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from));
    if (c.empty()) TV_SIGNAL(EN_DOMAIN, 0, "gui", 301);
    if (c == U"#") {
      ns = ns_root();
    } else if (c == U"⎕SE" || c == U"⎕se") {
      ns = ns_session();
      if (!ns) TV_SIGNAL(EN_VALUE, 0, "gui", 302);
    } else if (c == U"##") {
      if (Ref p = ns_parent(ns)) ns = p;
    } else {
      Ref sym = ns_symbol(ns, utf16_of(c), false);
      if (!sym || symbol_class(sym) == 0) TV_SIGNAL(EN_VALUE, 0, "gui", 302);
      Ref n = ns_of_ref(W(sym, 5));
      if (symbol_class(sym) != 9 || !n) TV_SIGNAL(EN_DOMAIN, 0, "gui", 303);
      ns = n;
    }
    if (dot == std::u32string::npos) return ns;
    from = dot + 1;
  }
}

// The object an argument names: a reference or a name (0 when it is a
// namespace that is no GUI object; VALUE ERROR when it names nothing).
uint32_t object_arg(Ref v, Ref* ns_out = nullptr) {
  Ref ns = ns_of_ref(v);
  if (!ns) {
    if (!is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 304);
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 305);
    std::u32string t = quadw_trim(pocket_chars(v));
    if (t == U"#" || t == U".") ns = t == U"#" ? ns_root() : ns_current();
    else ns = walk_path(t);
  }
  ns = session_object_for(ns);
  if (ns_out) *ns_out = ns;
  if (ns == ns_root()) {
    store_ensure();
    return ROOT_HANDLE;
  }
  return object_of_ns(ns);
}

// The staging list: codes in `codes`, parsed values in a nested vector held
// by the caller's root slot.
struct Staged {
  int type = -1;
  std::vector<int> codes;
  LocalRoots values{1};
  void add(int code, Ref value_slot) {
    // A property given twice keeps the later value; Event pairs add up
    // (a later binding of the same event replaces the earlier one when
    // they are applied in order).
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) {
        if (code == P_EVENT) join_bindings(i, value_slot);
        Ref v = slot_pocket(value_slot);
        pocket_ref(v);
        Ref old = item(values.get(0), static_cast<uint32_t>(i));
        W(pocket_data(values.get(0)), static_cast<uint32_t>(i)) = v;
        pocket_release(old);
        return;
      }
    uint32_t n = static_cast<uint32_t>(codes.size());
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, n + 1));
    Ref old = values.get(0);
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = item(old, i);
      pocket_ref(it);
      W(pocket_data(r.get(0)), i) = it;
    }
    Ref v = slot_pocket(value_slot);
    pocket_ref(v);
    W(pocket_data(r.get(0)), n) = v;
    values.set(0, r.take(0));
    codes.push_back(code);
  }
  Ref value(size_t i) const { return item(values.get(0), static_cast<uint32_t>(i)); }
  // The staged bindings at i followed by those in the slot, into the slot.
  void join_bindings(size_t i, Ref value_slot) {
    Ref a = value(i), b = slot_pocket(value_slot);
    uint32_t na = is_nested(a) ? pocket_count(a) : 0, nb = is_nested(b) ? pocket_count(b) : 0;
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, na + nb));
    for (uint32_t k = 0; k < na + nb; ++k) W(pocket_data(r.get(0)), k) = 0;
    for (uint32_t k = 0; k < na + nb; ++k) {
      Ref e = k < na ? item(value(i), k) : item(slot_pocket(value_slot), k - na);
      pocket_ref(e);
      W(pocket_data(r.get(0)), k) = e;
    }
    slot_set(value_slot, r.take(0));
  }
};

// Is the item a (name value …) pair: a nested vector whose first item is a
// character vector naming a property of the type?
int pair_code(Ref it, int type, uint8_t mask) {
  if (!is_nested(it) || pocket_rank(it) != 1 || pocket_count(it) == 0) return -1;
  Ref name = item(it, 0);
  if (!is_chars(name) || pocket_rank(name) > 1) return -1;
  std::u32string t = pocket_chars(name);
  if (t.size() > 255) t.resize(255);
  return find_prop(t, type, mask);
}

// Parse the list in the right-argument slot (nested) for object h of the
// type (h 0 while creating: item 0 is then the type).
void parse_list(Staged& st, uint32_t h, Ref list_slot, bool creating) {
  LocalRoots r(3);
  int p = creating ? 0 : 1;
  uint32_t n = pocket_count(slot_pocket(list_slot));
  for (uint32_t i = 0; i < n; ++i) {
    g_list_position = static_cast<int>(i);
    Ref it = item(slot_pocket(list_slot), i);
    if (creating && i == 0) {
      // The type.
      Ref t = it;
      if (is_nested(t) && pocket_count(t) >= 1 && is_chars(item(t, 0))) {
        std::u32string w = pocket_chars(item(t, 0));
        if (keyword_index(kPropNames, 1, w) == 0 && pocket_count(t) == 2) t = item(t, 1);
      }
      if (!is_chars(t) || pocket_rank(t) > 1) gui_fail(EN_DOMAIN, 310);
      std::u32string w = pocket_chars(t);
      int type = find_type(w);
      if (type < 0 || !listed_prop_count(type) || type == T_ROOT) {
        // An unknown type is told by its name, not by its place in the list.
        g_list_position = -1;
        signal_msg(EN_DOMAIN, U"Invalid object type: ", w);
      }
      switch (type) {
        case T_OLESERVER: case T_OLECLIENT: case T_NETTYPE: case T_ACTIVEXCONTROL: case T_OCXCONTROL: case T_NETCONTROL:
        case T_MMCONTROL:
          // Made once their owner (src/com, src/dotnet) is installed.
          if (!type_owner(type)) gui_fail(EN_NONCE, 311);
          break;
        case 14: case 42: case T_OCXCLASS:
        case T_ACTIVEXCONTAINER: case T_NETCLIENT:
        case T_SESSIONSTATUS: case T_SESSIONEDITOR: case T_SESSIONSCRIPTCOMPILER:
          gui_fail(EN_NONCE, 311);
        default: break;
      }
      if (type == T_TCPSOCKET && !type_owner(type)) gui_fail(EN_NONCE, 311);
      st.type = type;
      p = 1;
      continue;
    }
    int c = pair_code(it, st.type, creating ? PA_CREATE : PA_SET);
    // A read-only property of an owned type: its owner says why not.
    if (c < 0 && type_owner(st.type)) c = pair_code(it, st.type, PA_GET);
    // Handle, TextSize and Exclusive are the system's to give.
    if (c < 0)
      if (int g = pair_code(it, st.type, PA_GET); g == P_HANDLE || g == 190 || g == 69) gui_fail(EN_NONCE, 316);
    if (c < 0 && !creating) {
      // ⎕WS: every item is a pair.
      if (is_nested(it) && pocket_count(it) && is_chars(item(it, 0))) {
        std::u32string t = pocket_chars(item(it, 0));
        signal_msg(EN_DOMAIN, U"Invalid property name: ", t.substr(0, 255));
      }
      gui_fail(EN_DOMAIN, 312);
    }
    if (c >= 0) {
      if (pocket_count(it) < 2) gui_fail(EN_LENGTH, 313);
      if (c == P_TYPE) gui_fail(creating ? EN_DOMAIN : EN_NONCE, 314);
      if (pocket_count(it) == 2) {
        Ref v = item(it, 1);
        r.hold(0, v);
      } else {
        uint32_t m = pocket_count(it) - 1;
        bool simple = true;
        for (uint32_t k = 1; k <= m && simple; ++k) {
          Ref e = item(it, k);
          simple = is_pocket_ref(e) && pocket_kind(e) == KIND_SIMPLE && pocket_rank(e) == 0;
        }
        r.set(0, pocket_alloc(ET_NESTED, 1, m));
        for (uint32_t k = 0; k < m; ++k) W(pocket_data(r.get(0)), k) = 0;
        for (uint32_t k = 0; k < m; ++k) {
          Ref e = item(item(slot_pocket(list_slot), i), k + 1);
          pocket_ref(e);
          W(pocket_data(r.get(0)), k) = e;
        }
        if (simple) nested_to_simple(r.slot(0));
      }
      parse_prop(st.type, h, c, r.slot(0), r.slot(1));
      st.add(c, r.slot(1));
      p = c + 1;
      continue;
    }
    // Positional: the next code the type may give to ⎕WC.
    while (p < PROP_COUNT && !(prop_access(p, st.type) & (PA_SET | PA_CREATE))) ++p;
    if (p >= PROP_COUNT) gui_fail(EN_LENGTH, 315);
    r.hold(0, it);
    parse_prop(st.type, h, p, r.slot(0), r.slot(1));
    st.add(p, r.slot(1));
    ++p;
  }
  g_list_position = -1;
}

// Before h's Coord changes: its coordinates follow.
void coord_change(uint32_t h, Ref value_slot) {
  if (h && class_of_type(type_of(h)) == class_of_type(T_POLY)) coord_changing_graphic(h, value_slot);
  else coord_changing(h, value_slot);
}

// Apply the staged values to h in ascending code order.
void apply(Staged& st, uint32_t h) {
  std::vector<size_t> order(st.codes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Coord first: the positions and sizes given with it are in its system.
  auto rank = [&](size_t i) { return st.codes[i] == P_COORD ? -1 : st.codes[i]; };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
  LocalRoots r(1);
  TypeOwner* owner = type_owner(st.type);
  for (size_t i : order) {
    if (!entry_of(h)) return;
    Ref v = st.value(i);
    r.hold(0, v);
    if (st.codes[i] == P_EVENT) bindings_apply(h, r.slot(0));
    else if (owner && owner->holds(st.codes[i])) continue;
    else {
      if (st.codes[i] == P_COORD) coord_change(h, r.slot(0));
      hold_value(h, st.codes[i], r.slot(0));
    }
    prop_applied(h, st.codes[i]);
  }
}

// The right argument as a nested list (a simple text is the type alone).
void list_of_right(Ref slot) {
  Ref v = slot_pocket(slot);
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 320);
  if (!is_nested(v)) enclose_slot(slot);
}

Ref text_result(const std::u32string& s) { return chars_pocket(s); }

// A reference to a class, or a nested vector whose first item is one.
bool is_class_arg(Ref v) {
  if (!is_pocket_ref(v)) return false;
  Ref ns = ns_of_ref(v);
  if (!ns && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 1 && pocket_count(v)) ns = ns_of_ref(W(pocket_data(v), 0));
  return ns && (ns_flags(ns) & NS_CLASS);
}

int quadwc_impl(bool dyadic) {
  LocalRoots hold(3);  // 0 left, 1 right, 2 the container namespace
  {
    Ref l = dyadic ? slotv(SLOT_LEFT) : 0;
    if (l) pocket_ref(l);
    hold.set(0, l);
    Ref rr = slotv(SLOT_RIGHT);
    hold.hold(1, rr);
  }
  // Monadic: the current space becomes the object, keeping what it holds.
  if (!dyadic) {
    if (ns_current() == ns_root()) TV_SIGNAL(EN_VALUE, 0, "gui", 333);
    hold.set(0, chars_pocket(ns_path(ns_current())));
  }
  Ref left = hold.get(0);
  if (!is_chars(left)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 331);
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 332);
  std::u32string text = pocket_chars(left);
  std::u32string name, prefix;
  size_t dot = text.rfind(U'.');
  bool unnamed = false;
  uint32_t existing = 0, parent = 0;
  Ref sym = 0;
  if (quadw_trim(text) == U"#" || quadw_trim(text) == U".") TV_SIGNAL(EN_VALUE, 0, "gui", 333);
  if (dot == std::u32string::npos) {
    name = quadw_trim(text);
    if (name.empty()) TV_SIGNAL(EN_DOMAIN, 0, "gui", 334);
  } else {
    if (quadw_trim(text.substr(0, dot)).empty()) TV_SIGNAL(EN_DOMAIN, 0, "gui", 335);
    prefix = text.substr(0, dot);
    name = quadw_trim(text.substr(dot + 1));
    unnamed = name.empty();
  }
  Ref container = prefix.empty() ? ns_current() : walk_path(prefix);
  hold.hold(2, container);
  container = session_object_for(container);
  if (unnamed) {
    parent = object_of_ns(container);
    if (container == ns_root()) {
      store_ensure();
      parent = ROOT_HANDLE;
    }
    if (!parent) TV_SIGNAL(EN_DOMAIN, 0, "gui", 336);
  } else {
    sym = ns_symbol(container, utf16_of(name), false);
    uint32_t cls = sym ? symbol_class(sym) : 0;
    if (cls == 9) {
      existing = object_of_ns(ns_of_ref(W(sym, 5)));
    } else if (cls != 0) {
      TV_SIGNAL(EN_DOMAIN, 0, "gui", 337);
    }
    parent = parent_object_from(container);
    store_ensure();
  }
  // A class, alone or with its argument: an instance as ⎕NEW makes it, bound to the name.
  if (!unnamed && is_class_arg(hold.get(1))) {
    LocalRoots t(1);
    t.set(0, pocket_alloc(ET_NESTED, 1, 2));
    W(pocket_data(t.get(0)), 0) = W(pocket_data(t.get(0)), 1) = 0;
    Ref ref = W(hold.get(2), NSW_REF);
    pocket_ref(ref);
    W(pocket_data(t.get(0)), 0) = ref;
    Ref n = chars_pocket(name);
    W(pocket_data(t.get(0)), 1) = n;
    slot_set(sys_slot(SLOT_RIGHT), hold.take(1));
    return new_bound_instance(t.slot(0));
  }
  // Stage.
  list_of_right(hold.slot(1));
  Staged st;
  st.values.set(0, empty_list());
  parse_list(st, 0, hold.slot(1), true);
  if (st.type < 0) TV_SIGNAL(EN_LENGTH, 0, "gui", 338);
  int ptype = type_of(parent);
  if (!can_own(ptype, st.type))
    refuse_owner(ptype, st.type);
  if (class_of_type(st.type) == 1 && !backend().shows(st.type)) signal_msg(EN_NONCE, to_u32(kTypeNames[st.type]), U" objects are not shown by this window system yet");
  if (st.type == T_SCROLL) {
    // A Scroll's Thumb lies within its Range.
    double thumb = 1, range = 100;
    for (size_t i = 0; i < st.codes.size(); ++i) {
      if (st.codes[i] == 130 && is_num(st.value(i)) && pocket_count(st.value(i)) == 1) num_at(st.value(i), 0, &thumb);
      if (st.codes[i] == 131 && is_num(st.value(i)) && pocket_count(st.value(i)) == 1) num_at(st.value(i), 0, &range);
    }
    if (thumb > range) TV_SIGNAL(EN_DOMAIN, 0, "gui", 339);
  }
  TypeOwner* owner = type_owner(st.type);
  if (owner) owner->check(0, st.codes, st.values.slot(0));
  // Create: the old object goes first.
  if (existing) store_close(existing);
  uint32_t h;
  LocalRoots made(1);
  if (unnamed) {
    h = store_new(st.type, parent, 0);
  } else if (!dyadic) {
    Ref own = ns_symbol(hold.get(2), utf16_of(name), false);
    Ref space = own && symbol_class(own) == 9 ? ns_of_ref(W(own, 5)) : 0;
    if (!space) TV_SIGNAL(EN_VALUE, 0, "gui", 330);
    made.set(0, space);
    pocket_ref(space);
    h = store_new(st.type, parent, made.get(0));
    if (std::find(st.codes.begin(), st.codes.end(), P_KEEPONCLOSE) == st.codes.end()) {
      LocalRoots one(1);
      one.set(0, scalar_int(1));
      hold_value(h, P_KEEPONCLOSE, one.slot(0));
    }
  } else {
    si_push_space_frame();
    ns_switch(hold.get(2));
    made.set(0, ns_create(ns_symbol(hold.get(2), utf16_of(name), true)));
    si_pop_space_frame();
    h = store_new(st.type, parent, made.get(0));
  }
  apply(st, h);
  native_make(h);
  if (owner) owner->created(h);
  if (made.get(0)) slot_set(sys_slot(SLOT_RESULT), text_result(ns_path(made.get(0))));
  else slot_set(sys_slot(SLOT_RESULT), text_result(ns_path(hold.get(2))));
  pflag_set(FLAG_SHY, true);
  return 0;
}

int quadwc() { return quadwc_impl(true); }
int quadwc_monadic() { return quadwc_impl(false); }

// ⎕NEW of a type by name: ⎕NEW'Form', ⎕NEW'Form' (⊂'Caption' 'x') or
// ⎕NEW'Form' (('Caption' 'x')('Posn' 1 1)). The object is unnamed, its
// namespace a child of the current space, and lives while a reference does.
// An object made by ⎕NEW: the type and its properties in list_slot (the
// type first), in the namespace in ns_slot (0: a new unnamed child of the
// current space), its parent the object `parent`. The namespace is left in
// ns_slot.
void new_object_in(Ref list_slot, Ref ns_slot, uint32_t parent) {
  Staged st;
  st.values.set(0, empty_list());
  parse_list(st, 0, list_slot, true);
  int ptype = type_of(parent);
  if (!can_own(ptype, st.type))
    refuse_owner(ptype, st.type);
  if (class_of_type(st.type) == 1 && !backend().shows(st.type)) signal_msg(EN_NONCE, to_u32(kTypeNames[st.type]), U" objects are not shown by this window system yet");
  TypeOwner* owner = type_owner(st.type);
  if (owner) owner->check(0, st.codes, st.values.slot(0));
  if (!slot_pocket(ns_slot)) slot_set(ns_slot, ns_create(0));
  uint32_t h = store_new(st.type, parent, slot_pocket(ns_slot));
  apply(st, h);
  native_make(h);
  if (owner) owner->created(h);
}

// The list of ⎕NEW's argument: the type, and a property pair or a vector of
// them: (type, pair...) in out_slot.
void new_list(Ref type, Ref props, Ref out_slot) {
  LocalRoots hold(2);
  hold.hold(0, type);
  if (props) {
    hold.hold(1, props);
  }
  bool one_pair = props && is_nested(props) && pocket_count(props) && is_chars(item(props, 0));
  uint32_t m = !props ? 0 : one_pair || !is_nested(props) ? 1 : pocket_count(props);
  if (props && pocket_rank(props) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 395);
  slot_set(out_slot, pocket_alloc(ET_NESTED, 1, m + 1));
  Ref out = slot_pocket(out_slot);
  for (uint32_t i = 0; i <= m; ++i) W(pocket_data(out), i) = 0;
  props = hold.get(1);
  for (uint32_t i = 0; i <= m; ++i) {
    Ref it = i == 0 ? hold.get(0) : m == 1 && (one_pair || !is_nested(props)) ? props : item(props, i - 1);
    pocket_ref(it);
    W(pocket_data(slot_pocket(out_slot)), i) = it;
  }
}

// ⎕NEW of a type by name: ⎕NEW'Form', ⎕NEW'Form' (⊂'Caption' 'x') or
// ⎕NEW'Form' (('Caption' 'x')('Posn' 1 1)). The object is unnamed, its
// namespace a child of the current space, and lives while a reference does.
int quadnew_gui() {
  LocalRoots hold(3);  // 1 the list, 2 the new namespace
  Ref v = slotv(SLOT_RIGHT);
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 395);
  if (!is_nested(v)) {
    hold.hold(1, v);
    enclose_slot(hold.slot(1));
  } else {
    uint32_t n = pocket_count(v);
    if (n == 0 || n > 2) TV_SIGNAL(EN_LENGTH, 0, "gui", 396);
    new_list(item(v, 0), n == 2 ? item(v, 1) : 0, hold.slot(1));
  }
  store_ensure();
  session_object_for(ns_current());  // the current space is held by the SI
  new_object_in(hold.slot(1), hold.slot(2), parent_object_from(ns_current()));
  slot_set(sys_slot(SLOT_RESULT), hold.take(2));
  return 0;
}

// An instance of a class based on an object type becomes an object of it.
void gui_base_make(Ref inst_slot, const std::u32string& type, Ref arg_slot) {
  LocalRoots hold(2);
  hold.set(0, chars_pocket(type));
  Ref a = slot_pocket(arg_slot);
  // An empty argument (:Base ⍬) gives no properties.
  new_list(hold.get(0), is_pocket_ref(a) && pocket_count(a) ? a : 0, hold.slot(1));
  store_ensure();
  if (Ref up = ns_parent(slot_pocket(inst_slot))) session_object_for(up);  // held by the instance
  Ref inst = slot_pocket(inst_slot);
  new_object_in(hold.slot(1), inst_slot, parent_object_from(ns_parent(inst) ? ns_parent(inst) : ns_root()));
}

int gui_type_named(const std::u32string& name) {
  int t = find_type(name);
  return t < 0 || t == T_ROOT || !listed_prop_count(t) ? -1 : t;
}

// ⎕WG ('TextSize' text [font]): the size of the text (a vector or a
// scalar) as the object draws it.
Ref text_size_request(uint32_t h, Ref req) {
  // The items after the name: the text, or the text and a font, alone or
  // as one nested item.
  uint32_t n = pocket_count(req);
  Ref t = 0, font = 0;
  if (n == 3) {
    t = item(req, 1);
    font = item(req, 2);
  } else if (n == 2 && !is_nested(item(req, 1))) {
    t = item(req, 1);
  } else if (n == 2) {
    Ref a = item(req, 1);
    if (pocket_rank(a) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 345);
    if (pocket_count(a) < 1 || pocket_count(a) > 2) TV_SIGNAL(EN_LENGTH, 0, "gui", 346);
    t = item(a, 0);
    if (pocket_count(a) == 2) font = item(a, 1);
  } else {
    TV_SIGNAL(EN_LENGTH, 0, "gui", 347);
  }
  if (!t || (!is_chars(t) && pocket_count(t) != 0)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 348);
  if (pocket_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 349);
  return text_size_value(h, pocket_count(t) ? pocket_chars(t) : U"", font);
}

// The values of the names in the list (the items of a ⎕WG right argument).
Ref get_values(uint32_t h, Ref names_slot, bool* single) {
  Ref v = slot_pocket(names_slot);
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 340);
  *single = is_chars(v);
  if (*single) enclose_slot(names_slot);
  else if (!is_nested(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 341);
  uint32_t n = pocket_count(slot_pocket(names_slot));
  if (!is_nested(slot_pocket(names_slot))) n = 0;
  int type = type_of(h);
  LocalRoots r(1);
  r.set(0, n ? pocket_alloc(ET_NESTED, 1, n) : empty_list());
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = item(slot_pocket(names_slot), i);
    if (is_nested(it)) {
      if (!pocket_count(it) || !is_chars(item(it, 0))) TV_SIGNAL(EN_DOMAIN, 0, "gui", 342);
      std::u32string t = pocket_chars(item(it, 0));
      int c = find_prop(t, type, PA_GET);
      if (c < 0) signal_msg(EN_DOMAIN, U"Invalid property name: ", t.substr(0, 255));
      if (c != P_EVENT && c != P_TEXTSIZE && c != 301) TV_SIGNAL(EN_DOMAIN, 0, "gui", 343);
      if (c == P_TEXTSIZE && pocket_count(it) > 1) {
        // The measured size is the whole answer when it is all that is asked.
        Ref val = text_size_request(h, it);
        W(pocket_data(r.get(0)), i) = val;
        if (n == 1) *single = true;
        continue;
      }
      Ref val = read_prop(h, c);
      W(pocket_data(r.get(0)), i) = val;
      continue;
    }
    if (!is_chars(it)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 344);
    std::u32string t = pocket_chars(it);
    int c = find_prop(t.substr(0, 255), type, PA_GET);
    if (c < 0) signal_msg(EN_DOMAIN, U"Invalid property name: ", t.substr(0, 255));
    Ref val = read_prop(h, c);
    W(pocket_data(r.get(0)), i) = val;
  }
  return r.take(0);
}

int quadwg() {
  LocalRoots hold(2);
  Ref rr = slotv(SLOT_RIGHT);
  hold.hold(1, rr);
  Ref space = 0;
  uint32_t h = object_arg(slotv(SLOT_LEFT), &space);
  if (!h) {
    // A namespace that is no object has a Type, and nothing else.
    Ref r = hold.get(1);
    if (space && is_chars(r) && pocket_rank(r) <= 1 && pocket_chars(r) == U"Type") {
      slot_set(sys_slot(SLOT_RESULT), chars_pocket(class_of_space(space) == space ? U"Class" : U"Namespace"));
      return 0;
    }
    TV_SIGNAL(EN_VALUE, 0, "gui", 350);
  }
  bool single = false;
  hold.set(0, get_values(h, hold.slot(1), &single));
  if (single) {
    Ref v = item(hold.get(0), 0);
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RESULT), v);
  } else {
    nested_to_simple(hold.slot(0));
    slot_set(sys_slot(SLOT_RESULT), hold.take(0));
  }
  return 0;
}

int quadws() {
  LocalRoots hold(3);
  Ref rr = slotv(SLOT_RIGHT);
  hold.hold(1, rr);
  Ref v = hold.get(1);
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 360);
  if (!is_nested(v)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 361);
  bool one = is_chars(item(v, 0));
  if (one) enclose_slot(hold.slot(1));
  uint32_t h = object_arg(slotv(SLOT_LEFT));
  if (!h) TV_SIGNAL(EN_VALUE, 0, "gui", 362);
  // The old values (the result), from the names of the pairs.
  {
    uint32_t n = pocket_count(hold.get(1));
    LocalRoots names(1);
    names.set(0, pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(names.get(0)), i) = 0;
    bool all_pairs = true;
    for (uint32_t i = 0; i < n && all_pairs; ++i) {
      Ref it = item(hold.get(1), i);
      all_pairs = is_nested(it) && pocket_count(it) >= 1 && is_chars(item(it, 0)) &&
                  pair_code(it, type_of(h), PA_GET) >= 0;
      if (!all_pairs) break;
      Ref nm = item(it, 0);
      pocket_ref(nm);
      W(pocket_data(names.get(0)), i) = nm;
    }
    if (all_pairs) {
      bool single = false;
      hold.set(2, get_values(h, names.slot(0), &single));
      if (one) {
        Ref x = item(hold.get(2), 0);
        hold.hold(2, x);
      } else {
        nested_to_simple(hold.slot(2));
      }
    }
  }
  Staged st;
  st.values.set(0, empty_list());
  st.type = type_of(h);
  parse_list(st, h, hold.slot(1), false);
  TypeOwner* owner = type_owner(st.type);
  if (owner) owner->check(h, st.codes, st.values.slot(0));
  apply(st, h);
  if (owner && entry_of(h)) owner->changed(h);
  if (hold.get(2)) slot_set(sys_slot(SLOT_RESULT), hold.take(2));
  else slot_set(sys_slot(SLOT_RESULT), chars_pocket(U""));
  pflag_set(FLAG_SHY, true);
  return 0;
}

int quadwn_impl(bool dyadic) {
  int want = -1;
  if (dyadic) {
    Ref l = slotv(SLOT_LEFT);
    if (!is_chars(l)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 370);
    if (pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 371);
    std::u32string t = pocket_chars(l);
    want = find_type(t);
    if (want < 0) signal_msg(EN_DOMAIN, U"Invalid object type: ", t);
  }
  Ref r = slotv(SLOT_RIGHT);
  bool refs = ns_of_ref(r) != 0;
  Ref ns = 0;
  uint32_t h = object_arg(r, &ns);
  if (!h) h = parent_object_from(ns);
  std::vector<uint32_t> kids = children_of(h);
  LocalRoots out(2);
  std::vector<uint32_t> keep;
  for (uint32_t k : kids) {
    // Named children whose namespace is a member of the one named.
    Ref kns = ns_of_object(k);
    if (!kns || ns_parent(kns) != ns || (want >= 0 && type_of(k) != want)) continue;
    if (!refs && !W(kns, NSW_NAME)) continue;
    keep.push_back(k);
  }
  if (keep.empty() && refs) {
    // The prototype, a reference to the parent, held before anything is
    // made (ns may move then).
    Ref p = W(ns, NSW_REF);
    out.hold(1, p);
  }
  out.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(keep.size())));
  for (uint32_t i = 0; i < keep.size(); ++i) W(pocket_data(out.get(0)), i) = 0;
  if (keep.empty()) {
    // The prototype: the parent's reference, or the empty name.
    W(pocket_data(out.get(0)), 0) = 0;
    Ref proto = refs ? out.take(1) : chars_pocket(U"");
    W(pocket_data(out.get(0)), 0) = proto;
  }
  for (uint32_t i = 0; i < keep.size(); ++i) {
    Ref kns = ns_of_object(keep[i]);
    Ref v;
    if (refs) {
      v = kns;  // the namespace itself, as its name gives it
      pocket_ref(v);
    } else {
      v = chars_pocket(ns_path(kns));
    }
    W(pocket_data(out.get(0)), i) = v;
  }
  slot_set(sys_slot(SLOT_RESULT), out.take(0));
  return 0;
}
int quadwn() { return quadwn_impl(false); }
int quadwn_dyadic() { return quadwn_impl(true); }

// ---- namespace syntax

// ⎕SE's properties are its members from the start: naming one there makes
// the session object first. Returns ns where it is now (making the object
// may move it, and the name's node); any other space, or another name, is
// left as it is.
Ref session_member_space(Ref ns, Ref* node) {
  if (W(ns, 9) || ns != ns_session()) return ns;
  if (find_prop_exact(reinterpret_cast<const char16_t*>(wp(symbol_name_address(*node))), symbol_name_length(*node),
                      T_SESSION) < 0)
    return ns;
  LocalRoots keep(1);
  pocket_ref(*node);
  keep.set(0, *node);
  ns = session_object_for(ns);
  *node = keep.get(0);
  return ns;
}

// A property of the object whose namespace is ns, named by the line's node
// (case kept): its code, else -1.
int member_code(Ref ns, Ref node, uint32_t* h) {
  *h = object_of_ns(ns);
  if (!*h || *h == ROOT_HANDLE) return -1;
  int code = find_prop_exact(reinterpret_cast<const char16_t*>(wp(symbol_name_address(node))),
                             symbol_name_length(node), type_of(*h));
  // A property the type leaves unlisted (a Form's Font: FontObj is its
  // listed twin) is no member: it is reached by ⎕WG and ⎕WS alone.
  return code >= 0 && (prop_access(code, type_of(*h)) & PA_UNLISTED) ? -1 : code;
}

int (*g_member_before)(Ref, Ref, bool, uint32_t*) = nullptr;
int (*g_special_read_before)(Ref, Ref, uint32_t*) = nullptr;
bool (*g_assign_before)(Ref) = nullptr;
bool (*g_keep_before)(Ref) = nullptr;
void (*g_clear_before)() = nullptr;

constexpr uint32_t GP_WORDS = 6;
// The object and property of the last target read through namespace syntax
// (obj.Caption←…): the assignment that follows sets it.
uint32_t g_target_handle = 0;
int g_target_code = -1;  // special pocket: word 4 the code, word 5 an event + 1 (obj.onSelect)
int g_target_event = -1;

// The symbol of a property in the object's namespace, holding a property
// special (made when missing): assignment through it sets the property.
Ref property_symbol(Ref ns, Ref node, int code, int event) {
  LocalRoots r(2);
  r.hold(0, ns);
  Ref sym = ns_symbol_by_node(ns, node, true);
  uint32_t v = W(sym, 5);
  if (!(is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_GUI_PROPERTY)) {
    r.hold(1, sym);
    Ref sp = special_alloc(GP_WORDS, SPECIAL_GUI_PROPERTY);
    W(sp, 4) = static_cast<uint32_t>(code);
    W(sp, 5) = static_cast<uint32_t>(event + 1);
    sym = r.get(1);
    uint32_t old = W(sym, 5);
    W(sym, 5) = sp;
    set_name_class(sym, NC_VARIABLE);
    if (is_pocket_ref(old)) pocket_release(old);
  }
  return sym;
}

// An event's binding named in namespace syntax (onSelect), or a method
// (GetTextSize): the event number, else -1.
int member_event(Ref node, uint32_t h, bool* method) {
  *method = false;
  if (!h) return -1;
  const char16_t* p = reinterpret_cast<const char16_t*>(wp(symbol_name_address(node)));
  uint32_t n = symbol_name_length(node);
  std::u32string t(p, p + n);
  int type = type_of(h);
  if (t.size() > 2 && t[0] == U'o' && t[1] == U'n') {
    int ev = parse_event_spec(type, t.substr(2), false, nullptr);
    if (ev > 0 && event_row(ev)) return ev;
  }
  for (const int16_t* m = type_methods(type); *m; ++m)
    if (const EventRow* r = event_row(*m); r && !(r->flags & EVF_HIDDEN) && to_u32(r->name) == t) {
      *method = true;
      return *m;
    }
  return -1;
}

int chain_member(Ref ns, Ref node, bool target, uint32_t* out) {
  uint32_t h;
  ns = session_member_space(ns, &node);
  if (W(ns, 9)) {
    int code = member_code(ns, node, &h);
    int ev = -1;
    if (code < 0 && h) {
      bool method = false;
      ev = member_event(node, h, &method);
      if (ev >= 0 && method) {
        if (target) TV_SIGNAL(EN_SYNTAX, 0, "gui", 383);
        *out = method_value(h, ev);
        return CHAIN_FUNCTION;
      }
      if (ev >= 0) code = P_EVENT;
    }
    if (code >= 0) {
      if (!target && ev >= 0) {
        *out = bindings_value(h, ev);
        return CHAIN_VALUE;
      }
      if (!target) {
        if (!(prop_access(code, type_of(h)) & PA_GET)) TV_SIGNAL(EN_VALUE, 0, "gui", 380);
        *out = read_prop(h, code);
        return CHAIN_VALUE;
      }
      Ref sym = property_symbol(ns, node, code, ev);
      g_target_handle = h;
      g_target_code = code;
      g_target_event = ev;
      pocket_ref(sym);
      *out = sym;
      return CHAIN_TARGET;
    }
  }
  return g_member_before ? g_member_before(ns, node, target, out) : 0;
}

// A link before a chain's last in an object's namespace: a property that
// gives a reference leads on (#.F.X.Container.Title). Nothing else is read.
bool (*g_step_before)(Ref, Ref, uint32_t*) = nullptr;
bool chain_step(Ref ns, Ref node, uint32_t* out) {
  uint32_t h = 0;
  int code = W(ns, 9) ? member_code(ns, node, &h) : -1;
  if (code < 0 || code == P_EVENT || !(prop_access(code, type_of(h)) & PA_GET))
    return g_step_before && g_step_before(ns, node, out);
  LocalRoots got(1);
  got.set(0, read_prop(h, code));
  if (!ns_of_ref(got.get(0))) return false;
  *out = got.take(0);
  return true;
}

// A name the object's namespace does not define, read or assigned there (in
// F.(Posn Size), or by a function of the space): a property or an event's
// binding of the object is made its member. Not a name a function localised.
bool (*g_unset_before)(Ref, Ref) = nullptr;
Ref (*g_target_unset_before)(Ref, Ref) = nullptr;

Ref member_symbol(Ref ns, Ref node) {
  uint32_t h;
  ns = session_member_space(ns, &node);
  if (!W(ns, 9)) return 0;
  if (Ref own = ns_symbol_by_node(ns, node, false); own && (type_word(own) & SYM_LOCALISED)) return 0;
  int code = member_code(ns, node, &h);
  int ev = -1;
  if (code < 0 && h) {
    bool method = false;
    ev = member_event(node, h, &method);
    if (ev < 0 || method) return 0;
    code = P_EVENT;
  }
  return code >= 0 ? property_symbol(ns, node, code, ev) : 0;
}

bool name_unset(Ref ns, Ref node) {
  if (g_unset_before && g_unset_before(ns, node)) return true;
  return member_symbol(ns, node) != 0;
}

Ref target_unset(Ref ns, Ref sym) {
  if (Ref made = member_symbol(ns, sym)) return made;
  return g_target_unset_before ? g_target_unset_before(ns, sym) : 0;
}

int special_read(Ref ns, Ref sym, uint32_t* out) {
  uint32_t v = W(sym, 5);
  if (is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_GUI_PROPERTY) {
    uint32_t h = object_of_ns(ns);
    if (!h) return CHAIN_UNDEFINED;
    int ev = static_cast<int>(W(v, 5)) - 1;
    *out = ev >= 0 ? bindings_value(h, ev) : read_prop(h, static_cast<int>(W(v, 4)));
    return CHAIN_VALUE;
  }
  return g_special_read_before ? g_special_read_before(ns, sym, out) : 0;
}

// Set one property from the value in the right-argument slot.
void set_property(uint32_t h, int code) {
  g_list_position = -1;  // one value, in no list (a list that failed may have left its place)
  int type = type_of(h);
  if (!(prop_access(code, type) & PA_SET)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 381);
  LocalRoots r(2);
  Ref v = slotv(SLOT_RIGHT);
  r.hold(0, v);
  special_force_value(r.slot(0));
  parse_prop(type, h, code, r.slot(0), r.slot(1));
  // The owner checks the value against the rest as ⎕WS has it checked, and
  // shows it once it is held.
  TypeOwner* owner = type_owner(type);
  if (owner) {
    LocalRoots one(1);
    one.set(0, pocket_alloc(ET_NESTED, 1, 1));
    Ref x = slot_pocket(r.slot(1));
    pocket_ref(x);
    W(pocket_data(one.get(0)), 0) = x;
    owner->check(h, std::vector<int>{code}, one.slot(0));
    if (owner->holds(code)) {
      owner->changed(h);
      return;
    }
  }
  if (code == P_COORD) coord_change(h, r.slot(1));
  hold_value(h, code, r.slot(1));
  prop_applied(h, code);
  if (owner && entry_of(h)) owner->changed(h);
}

bool assign_special(Ref sym) {
  uint32_t v = W(sym, 5);
  if (is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_GUI_PROPERTY) {
    // The namespace of the symbol: the current one, or the chain's.
    int code = static_cast<int>(W(v, 4));
    int ev = static_cast<int>(W(v, 5)) - 1;
    uint32_t h = 0;
    Ref cur = ns_current();
    uint32_t own = cur != ns_root() ? object_of_ns(cur) : 0;
    // The current object's own property (assigned from inside its namespace,
    // as each target of (obj1 obj2).Caption← is), else the chain's target.
    if (own && ns_symbol_by_node(cur, sym, false) == sym) h = own;
    else if (g_target_handle && g_target_code == code && g_target_event == ev) h = g_target_handle;
    else h = own;
    g_target_handle = 0;
    g_target_code = -1;
    g_target_event = -1;
    if (!h || !entry_of(h)) TV_SIGNAL(EN_VALUE, 0, "gui", 392);
    if (ev >= 0) {
      LocalRoots r(1);
      Ref x = slotv(SLOT_RIGHT);
      r.hold(0, x);
      special_force_value(r.slot(0));
      set_one_binding(h, ev, r.slot(0));
    } else {
      set_property(h, code);
    }
    return true;
  }
  return g_assign_before && g_assign_before(sym);
}

// A property changed where it stands (F.L.Items,←⊂'c1', F.S.Thumb+←1): its
// value now, read from the object whose namespace holds the symbol; the
// assignment that ends the change sets that object's property.
Ref (*g_target_special_before)(Ref) = nullptr;
Ref target_special(Ref sym) {
  uint32_t v = W(sym, 5);
  if (!(is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_GUI_PROPERTY))
    return g_target_special_before ? g_target_special_before(sym) : 0;
  Ref ns = ns_of_ref(W(sym, 6));
  uint32_t h = ns && W(ns, 9) ? object_of_ns(ns) : 0;
  if (!h || !entry_of(h)) TV_SIGNAL(EN_VALUE, 0, "gui", 393);
  const int code = static_cast<int>(W(v, 4)), ev = static_cast<int>(W(v, 5)) - 1;
  if (ev < 0 && !(prop_access(code, type_of(h)) & PA_GET)) TV_SIGNAL(EN_VALUE, 0, "gui", 380);
  g_target_handle = h;
  g_target_code = code;
  g_target_event = ev;
  // Changed on a copy: the object keeps its value until the changed one
  // passes the property's checks.
  LocalRoots r(1);
  r.set(0, ev >= 0 ? bindings_value(h, ev) : read_prop(h, code));
  pocket_unshare(r.slot(0));
  return r.take(0);
}

Ref special_fetch_gui(Ref special, uint32_t) {
  (void)special;
  TV_SIGNAL(EN_VALUE, 0, "gui", 390);
}
// A property changed where it stands by indexed or selective assignment
// (F.L.Items[2]←⊂'x'): the whole changed value, in the right slot, goes to
// the object target_special read it from.
void special_assign_gui(Ref special, uint32_t) {
  const uint32_t h = g_target_handle;
  const int code = static_cast<int>(W(special, 4)), ev = static_cast<int>(W(special, 5)) - 1;
  const bool ours = h && g_target_code == code && g_target_event == ev && entry_of(h);
  g_target_handle = 0;
  g_target_code = -1;
  g_target_event = -1;
  if (!ours || ev >= 0) TV_SIGNAL(EN_NONCE, 0, "gui", 391);
  set_property(h, code);
}

// A namespace about to go: its object closes with it.
bool keep_hook(Ref ns) {
  if (W(ns, 9)) {
    if (uint32_t h = object_of_ns(ns)) store_close(h);
  }
  return g_keep_before && g_keep_before(ns);
}

// The store's cell of an object holds its namespace's reference record
// weakly.
uint32_t weak_holds(Ref ns) { return ns != ns_root() && W(ns, 9) && object_of_ns(ns) ? 1 : 0; }

// What an unnamed namespace's object is, for its display name: its type.
std::u32string ns_object_type_text(Ref ns) {
  uint32_t h = W(ns, 9) ? object_of_ns(ns) : 0;
  int type = h ? type_of(h) : -1;
  if (type < 0 || type >= TYPE_COUNT || !kTypeNames[type]) return {};
  std::u32string s;
  for (const char16_t* c = kTypeNames[type]; *c; ++c) s += static_cast<char32_t>(*c);
  return s;
}

// At the prompt: objects whose namespace went with an enclosing one are
// closed (their cells name a dead namespace).
[[gnu::cold]] void at_event(int type) {
  if (type == EV_PROMPT) store_sweep();
  if (type == EV_SHUTDOWN) {
    timers_drop_all();
    natives_drop_all();
  }
}

// ⎕NS copies a tree holding objects: each is made again in its copy, with
// what it holds, its callbacks named inside the tree renamed into the copy.
std::u32string g_copy_from, g_copy_to;
// The copies holding properties that name objects: renamed when the whole
// tree is there (an object named may be copied after the one naming it).
std::vector<uint32_t> g_copy_named;

void copy_begin(Ref from, Ref to) {
  g_copy_from = ns_path(from);
  g_copy_to = ns_path(to);
  g_copy_named.clear();
}

// Properties whose values name other objects (a name, or names as items).
bool names_objects(int code) {
  if (code < 0 || code >= PROP_COUNT) return false;
  static const std::u16string_view kNaming[] = {
      u"SplitObj1", u"SplitObj2", u"ImageListObj", u"PageActiveObject", u"WaterMarkBitmap", u"HeaderBitmap",
      u"FontObj", u"Picture", u"BtnPix", u"IconObj", u"CursorObj", u"MetafileObj", u"MDIMenu", u"ClipObj",
      u"MDIActiveObject", u"HintObj", u"TipObj", u"TabObj", u"CellFonts", u"Input", u"FStyle", u"Popup",
      u"CurObj", u"ToolboxBitmap", u"Target"};
  for (std::u16string_view n : kNaming)
    if (n == kPropNames[code]) return true;
  return false;
}

// A value naming objects, its names inside the copied tree naming their
// copies: a text, or the texts among the items of a vector (a new reference).
Ref names_renamed(Ref v) {
  if (is_chars(v) && pocket_rank(v) <= 1) return chars_pocket(path_renamed(pocket_chars(v), g_copy_from, g_copy_to));
  pocket_ref(v);
  if (!is_nested(v) || pocket_rank(v) != 1) return v;
  LocalRoots r(2);
  r.set(0, v);
  const uint32_t n = pocket_count(v);
  r.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(1)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = item(r.get(0), i);
    Ref c = it;
    if (is_chars(it) && pocket_rank(it) <= 1) c = chars_pocket(path_renamed(pocket_chars(it), g_copy_from, g_copy_to));
    else pocket_ref(c);
    W(pocket_data(r.get(1)), i) = c;
  }
  return r.take(1);
}

void copy_end() {
  std::vector<uint32_t> named;
  named.swap(g_copy_named);
  LocalRoots r(1);
  for (uint32_t nh : named) {
    Ref codes = entry_of(nh) ? item(entry_of(nh), E_CODES) : 0;
    const uint32_t n = codes ? pocket_count(codes) : 0;
    for (uint32_t i = 0; i < n && entry_of(nh); ++i) {
      const int code = pocket_data_as<int32_t>(item(entry_of(nh), E_CODES))[i];
      Ref v = item(item(entry_of(nh), E_VALUES), i);
      if (!v || !names_objects(code)) continue;
      r.set(0, names_renamed(v));
      hold_value(nh, code, r.slot(0));
      prop_applied(nh, code);
    }
  }
}

// Before a copy: the place must be able to take the object (see
// g_ns_copy_check).
void copy_check(Ref from, Ref place, bool fill) {
  const uint32_t h = object_of_ns(from);
  if (!h || h == ROOT_HANDLE) return;
  if (fill && object_of_ns(place)) TV_SIGNAL(EN_NONCE, 0, "gui", 397);
  const int ptype = type_of(parent_object_from(place)), type = type_of(h);
  if (ptype >= 0 && !can_own(ptype, type))
    refuse_owner(ptype, type);
}

void copy_object(Ref from, Ref to) {
  const uint32_t h = object_of_ns(from);
  if (!h || h == ROOT_HANDLE) return;
  LocalRoots r(2);
  r.hold(0, to);
  const int type = type_of(h);
  const uint32_t parent = parent_object_from(to);
  if (!entry_of(parent) || !can_own(type_of(parent), type)) return;
  if (class_of_type(type) == 1 && !backend().shows(type)) return;
  const uint32_t nh = store_new(type, parent, r.get(0));
  Ref codes = item(entry_of(h), E_CODES);
  const uint32_t n = codes ? pocket_count(codes) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!entry_of(h) || !entry_of(nh)) return;
    const int code = pocket_data_as<int32_t>(item(entry_of(h), E_CODES))[i];
    if (code == P_EVENT) {
      r.set(1, bindings_renamed(h, g_copy_from, g_copy_to, r.get(0)));
    } else {
      Ref v = item(item(entry_of(h), E_VALUES), i);
      if (!v) continue;
      if (names_objects(code)) g_copy_named.push_back(nh);
      r.hold(1, v);
    }
    hold_value(nh, code, r.slot(1));
  }
  native_make(nh);
  if (TypeOwner* owner = type_owner(type)) owner->created(nh);
}

// A copy from a saved workspace brings objects (see g_copy_object_fits).
bool copied_object_fits(int type, Ref place) {
  if (type <= T_ROOT || type >= TYPE_COUNT || type == T_SESSION) return false;
  if (class_of_type(type) == 1 && !backend().shows(type)) return false;
  LocalRoots r(1);
  r.hold(0, place);
  store_ensure();  // (the first object makes the table, which may move the place)
  const int ptype = type_of(parent_object_from(r.get(0)));
  return ptype >= 0 && can_own(ptype, type);
}

uint32_t copied_object_make(Ref ns, Ref form_slot) {
  LocalRoots r(2);
  r.hold(0, ns);
  Ref form = slot_pocket(form_slot);
  if (!is_nested(form) || pocket_count(form) != 2) return 0;
  Ref tc = item(form, 0), values = item(form, 1);
  if (!tc || pocket_kind(tc) != KIND_SIMPLE || pocket_etype(tc) != ET_INT32 || pocket_count(tc) == 0) return 0;
  const uint32_t n = pocket_count(tc) - 1;
  if (n && (!values || !is_nested(values) || pocket_count(values) != n)) return 0;
  const int type = pocket_data_as<int32_t>(tc)[0];
  if (!copied_object_fits(type, r.get(0))) return 0;
  const uint32_t h = store_new(type, parent_object_from(r.get(0)), r.get(0));
  for (uint32_t i = 0; i < n && entry_of(h); ++i) {
    Ref f = slot_pocket(form_slot);
    const int code = pocket_data_as<int32_t>(item(f, 0))[i + 1];
    Ref v = item(item(f, 1), i);
    if (!v || code < 0 || code >= PROP_COUNT) continue;
    r.hold(1, v);
    hold_value(h, code, r.slot(1));
  }
  return entry_of(h) ? h : 0;
}

void copied_objects_done(const std::vector<uint32_t>& made) {
  for (uint32_t h : made) {
    if (!entry_of(h)) continue;
    native_make(h);
    if (TypeOwner* owner = type_owner(type_of(h))) owner->created(h);
  }
}

void before_clear() {
  canvas_forget();
  timers_drop_all();
  queue_clear();
  store_forget_all();
  natives_drop_all();
  if (g_clear_before) g_clear_before();
}

}  // namespace

uint32_t gui_object_arg(Ref v) { return object_arg(v); }

void gui_report_line(const std::string& utf8) { print_text((utf8 + "\n").c_str()); }

void gui_after_load() {
  timers_drop_all();
  queue_clear();
  std::vector<std::u32string> report = store_rebuild();
  canvas_after_load();
  show_rebuild_errors(report);
}

namespace {

// An object the tab key may stop at: a control that takes the keyboard,
// active and visible.
bool tab_stop(uint32_t h) {
  static const std::vector<int> kinds = {T_BUTTON,
                                         T_EDIT,
                                         T_LIST,
                                         T_SCROLL,
                                         T_COMBO,
                                         T_GRID,
                                         types::kTrackBar,
                                         types::kRichEdit,
                                         types::kTreeView,
                                         types::kListView,
                                         types::kUpDown,
                                         types::kSpinner,
                                         types::kToolControl,
                                         types::kCalendar,
                                         types::kDateTimePicker,
                                         types::kComboEx,
                                         types::kHotKeyControl,
                                         types::kButtonEdit};
  auto on = [&](int code) {
    Ref v = held_value(h, code);
    double d = 1;
    return !(v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d) && d == 0);
  };
  return std::find(kinds.begin(), kinds.end(), type_of(h)) != kinds.end() && on(P_ACTIVE) && on(P_VISIBLE);
}

// The next stop of the tab order from h (backwards: the one before): into
// a container its first (last) stop, else along h's siblings, wrapping; 0
// when the walk comes back to h or finds none.
uint32_t tab_step(uint32_t h, bool backwards, bool start) {
  std::vector<uint32_t> kids = children_of(h);
  if (backwards) std::reverse(kids.begin(), kids.end());
  if (start && !tab_stop(h))
    for (uint32_t k : kids)
      if (tab_stop(k)) return k;
  std::vector<uint32_t> sib = children_of(parent_of(h));
  if (backwards) std::reverse(sib.begin(), sib.end());
  auto at = std::find(sib.begin(), sib.end(), h);
  if (at == sib.end()) return 0;
  size_t i = static_cast<size_t>(at - sib.begin());
  for (size_t k = 1; k < sib.size(); ++k)
    if (uint32_t c = sib[(i + k) % sib.size()]; tab_stop(c)) return c;
  return 0;
}

// I-beam 2030: the objects the tab order reaches from an object, the
// object first. The argument: its reference, a direction (1 forward, any
// other backwards) and a mode (1).
void ib_tab_order(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "gui", 395);
  if (!is_pocket_ref(v) || !is_nested(v) || pocket_count(v) != 3) TV_SIGNAL(EN_DOMAIN, 0, "gui", 396);
  Ref ns = ns_of_ref(item(v, 0));
  uint32_t h = ns ? object_of_ns(ns) : 0;
  if (!h || h == ROOT_HANDLE) TV_SIGNAL(EN_DOMAIN, 0, "gui", 397);
  double dir = 1;
  if (Ref d = item(v, 1); !is_num(d) || pocket_count(d) != 1 || !num_at(d, 0, &dir)) TV_SIGNAL(EN_DOMAIN, 0, "gui", 398);
  std::vector<uint32_t> seen = {h};
  for (uint32_t at = h, next; (next = tab_step(at, dir != 1, at == h)) != 0; at = next) {
    if (std::find(seen.begin(), seen.end(), next) != seen.end()) break;
    seen.push_back(next);
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(seen.size())));
  for (uint32_t i = 0; i < seen.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < seen.size(); ++i) {
    Ref k = ns_of_object(seen[i]);
    pocket_ref(k);
    W(pocket_data(r.get(0)), i) = k;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
}

}  // namespace

[[gnu::cold]] void gui_install() {
  static bool done = false;
  if (done) return;
  done = true;
  sysfn_install(u"WC", quadwc_monadic, quadwc);
  sysfn_install(u"WG", nullptr, quadwg);
  sysfn_install(u"WS", nullptr, quadws);
  sysfn_install(u"WN", quadwn, quadwn_dyadic);
  ibeam_register(2030, ib_tab_order, IBEAM_MONADIC);
  g_member_before = g_chain_member;
  g_chain_member = chain_member;
  g_step_before = g_chain_step;
  g_chain_step = chain_step;
  g_special_read_before = g_chain_special_read;
  g_chain_special_read = special_read;
  g_unset_before = g_ns_name_unset;
  g_ns_name_unset = name_unset;
  g_target_unset_before = g_ns_target_unset;
  g_ns_target_unset = target_unset;
  g_assign_before = g_assign_special;
  g_assign_special = assign_special;
  g_target_special_before = g_target_special;
  g_target_special = target_special;
  g_keep_before = g_ns_keep_hook;
  g_ns_keep_hook = keep_hook;
  g_ns_weak_holds = weak_holds;
  g_ns_object_describe = ns_object_type_text;
  g_clear_before = g_ws_before_clear;
  g_ws_before_clear = before_clear;
  g_special_owners[SPECIAL_GUI_PROPERTY] = {special_fetch_gui, special_assign_gui};
  g_ws_after_load = gui_after_load;
  g_new_gui_object = quadnew_gui;
  g_gui_type_named = gui_type_named;
  g_gui_base_make = gui_base_make;
  g_ns_copy_begin = copy_begin;
  g_ns_copy_object = copy_object;
  g_ns_copy_check = copy_check;
  g_copy_object_fits = copied_object_fits;
  g_copy_object_make = copied_object_make;
  g_copy_objects_done = copied_objects_done;
  g_ns_copy_end = copy_end;
  event_hook_set(HOOK_WINDOW_MANAGER, at_event);
  events_install();
  controls_install();
  canvas_install();
  clipboard_install();
  richedit_install();
  animation_install();
  mmcontrol_install();
  listview_install();
  toolbar_install();
  coolbar_install();
  hotkey_install();
}

}  // namespace tv::gui
