// ⎕SE as the session object (see sessionobj.h).
#include "gui/sessionobj.h"

#include "engine/ns.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

constexpr int kChecked = 149;

// Only a single numeric element counts, with anything but 0 as true; a missing value or one of
// another shape or type gives def.
bool held_on(uint32_t h, int code, bool def) {
  Ref v = held_value(h, code);
  double d;
  return v && pocket_count(v) == 1 && num_at(v, 0, &d) ? d != 0 : def;
}

std::u32string caption_of(uint32_t h) {
  Ref v = held_value(h, P_CAPTION);
  return v && is_chars(v) && pocket_rank(v) <= 1 ? pocket_chars(v) : U"";
}

// The items of a menu, those of its menus after their own caption.
void items_of(uint32_t menu, std::vector<SessionMenuItem>& out, int depth) {
  // Children of other types are passed over, and so is a hidden menu with all its items. Nesting
  // stops at depth 8, where a further submenu is left out whole.
  for (uint32_t k : children_of(menu)) {
    int t = type_of(k);
    if (!held_on(k, P_VISIBLE, true)) continue;
    if (t == T_SEPARATOR) {
      out.push_back({U"", 0, true, false});
    } else if (t == T_MENUITEM) {
      out.push_back({caption_of(k), k, held_on(k, P_ACTIVE, true), held_on(k, kChecked, false)});
    } else if (t == T_MENU && depth < 8) {
      // A menu inside a menu: its caption (no command), then its items.
      out.push_back({caption_of(k), 0, false, false});
      out.back().caption += U" ▸";
      items_of(k, out, depth + 1);
    }
  }
}

}  // namespace

uint32_t session_object() {
  Ref se = ns_session();
  if (!se) return 0;
  // Looked up first, so that repeated calls give the same object instead of making a second one.
  if (uint32_t h = object_of_ns(se)) return h;
  return store_new(T_SESSION, ROOT_HANDLE, se);
}

Ref session_object_for(Ref ns) {
  Ref se = ns_session();
  if (!se || !ns || !ns_is_within(ns, se) || object_of_ns(se)) return ns;
  // Making the object may move ns, so it is held as a root meanwhile and read back from there for
  // the return.
  LocalRoots keep(1);
  keep.hold(0, ns);
  session_object();
  return keep.get(0);
}

bool drawn_by_session(uint32_t h) {
  // Climbs the parents for at most 64 steps, so the walk ends whatever the chain looks like.
  for (uint32_t hops = 0; h && hops < 64; ++hops, h = parent_of(h)) {
    int t = type_of(h);
    if (t == T_SESSION) return true;
    if (t == T_FORM || t == T_ROOT || t < 0) return false;
  }
  return false;
}

std::vector<SessionMenu> session_menus() {
  std::vector<SessionMenu> out;
  Ref se = ns_session();
  // Only looks the object up; listing the menus does not make one.
  uint32_t s = se ? object_of_ns(se) : 0;
  if (!s) return out;
  for (uint32_t bar : children_of(s)) {
    if (type_of(bar) != T_MENUBAR || !held_on(bar, P_VISIBLE, true)) continue;
    for (uint32_t m : children_of(bar)) {
      if (type_of(m) != T_MENU || !held_on(m, P_VISIBLE, true)) continue;
      SessionMenu menu;
      menu.caption = caption_of(m);
      menu.object = m;
      menu.enabled = held_on(m, P_ACTIVE, true);
      items_of(m, menu.items, 0);
      out.push_back(std::move(menu));
    }
  }
  return out;
}

bool session_item_chosen(uint32_t h, std::u32string* action) {
  action->clear();
  // Checked again at the time of the choice, since the object may have gone since the menus were
  // listed.
  if (type_of(h) != T_MENUITEM || !drawn_by_session(h)) return false;
  *action = binding_command(h, E_SELECT);
  // The event is fired only when the binding names no session action, so a choice never does both.
  if (action->empty()) fire_native(h, E_SELECT, nullptr, 0, 0);
  return true;
}

}  // namespace tv::gui
