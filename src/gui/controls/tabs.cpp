// Tab pages: a SubForm whose TabObj names a tab button is that button's
// page, and selecting the button brings the page forward. The TabControl
// keeps its TabButtons as items in order (a button made invisible leaves
// the items and comes back at the place it was first given), its current
// button, and fits its SubForm children into the area beside the tabs.
//
// What each object holds beside its properties (negative codes, saved
// with the workspace):
//   TabControl  K_CURRENT  the handle of the current TabButton (0: none)
//   TabButton   K_PLACE    the place it was first given among the items
#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv::gui {

namespace {

constexpr int K_CURRENT = -1, K_PLACE = -2;
// The thickness of a row of tabs beyond its text's height, in pixels.
constexpr int TAB_PAD = 20;

int t_control() { return types::kTabControl; }
int t_button() { return types::kTabButton; }
int t_btn() { return types::kTabBtn; }
bool is_tab(uint32_t h) { return h && entry_of(h) && (type_of(h) == t_button() || type_of(h) == t_btn()); }

std::u32string chars_of(Ref v) { return is_chars(v) && pocket_count(v) ? pocket_chars(v) : U""; }

int int_held(uint32_t h, int code, int def) {
  Ref v = held_value(h, code);
  double d = 0;
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d) ? static_cast<int>(d) : def;
}
void hold_int(uint32_t h, int code, int value) {
  LocalRoots r(1);
  r.set(0, scalar_int(value));
  hold_value(h, code, r.slot(0));
}
bool flag_held(uint32_t h, int code, bool def) { return int_held(h, code, def) != 0; }
void tabs_hold_pair(uint32_t h, int code, const double v[2]) {
  bool ints = v[0] == static_cast<int32_t>(v[0]) && v[1] == static_cast<int32_t>(v[1]);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ints ? ET_INT32 : ET_FLOAT64, 1, 2));
  for (int i = 0; i < 2; ++i) {
    if (ints) pocket_data_as<int32_t>(r.get(0))[i] = static_cast<int32_t>(v[i]);
    else pocket_data_as<double>(r.get(0))[i] = v[i];
  }
  hold_value(h, code, r.slot(0));
}

}  // namespace

namespace {

// The object a dotted name leads to from the namespace ns, or 0.
uint32_t object_named_in(Ref ns, const std::u32string& t) {
  size_t from = 0;
  if (t.rfind(U"#.", 0) == 0) ns = ns_root(), from = 2;
  while (ns) {
    size_t dot = t.find(U'.', from);
    std::u32string c = t.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from);
    if (c == U"##") {
      ns = ns_parent(ns);
    } else {
      Ref sym = ns_symbol(ns, std::u16string(c.begin(), c.end()), false);
      if (!sym || symbol_class(sym) != 9) return 0;
      ns = ns_of_ref(W(sym, 5));
    }
    if (dot == std::u32string::npos) break;
    from = dot + 1;
  }
  return ns ? object_of_ns(ns) : 0;
}

}  // namespace

// A name is looked for from the object given (a sibling's name), then as
// the program names it: from the current space, then from the root.
uint32_t object_named_from(uint32_t base, Ref v) {
  if (!v) return 0;
  if (Ref ns = ns_of_ref(v)) return object_of_ns(ns);
  std::u32string t = chars_of(v);
  while (!t.empty() && t.front() == U' ') t.erase(t.begin());
  while (!t.empty() && t.back() == U' ') t.pop_back();
  if (t.empty()) return 0;
  if (uint32_t h = object_named_in(base == ROOT_HANDLE ? ns_root() : ns_of_object(base), t)) return h;
  if (uint32_t h = object_named_in(ns_current(), t)) return h;
  return object_named_in(ns_root(), t);
}

namespace {

// The tab button a SubForm's TabObj names, or 0.
uint32_t tab_of(uint32_t page) {
  if (!entry_of(page) || type_of(page) != T_SUBFORM) return 0;
  uint32_t t = object_named_from(parent_of(page), held_value(page, props::kTabObj));
  return is_tab(t) ? t : 0;
}

// Every live SubForm (in handle order).
std::vector<uint32_t> subforms() {
  std::vector<uint32_t> out;
  for (uint32_t h = 1; h <= capacity(); ++h)
    if (entry_of(h) && type_of(h) == T_SUBFORM) out.push_back(h);
  return out;
}

// The page of a tab button: the SubForm whose TabObj names it, or 0.
uint32_t page_of(uint32_t tab) {
  if (!is_tab(tab)) return 0;
  for (uint32_t s : subforms())
    if (tab_of(s) == tab) return s;
  return 0;
}

// The current tab of a TabControl or TabBar, or 0.
uint32_t current_of(uint32_t c) {
  uint32_t t = static_cast<uint32_t>(int_held(c, K_CURRENT, 0));
  return is_tab(t) && parent_of(t) == c ? t : 0;
}
void set_current(uint32_t c, uint32_t t) { hold_int(c, K_CURRENT, static_cast<int>(t)); }

void set_shown(uint32_t h, bool on) {
  if (flag_held(h, P_VISIBLE, true) == on) return;
  hold_int(h, P_VISIBLE, on);
  prop_applied(h, P_VISIBLE);
}

// The TabButtons of a control in the order of their places.
std::vector<uint32_t> buttons(uint32_t c) {
  std::vector<uint32_t> b;
  for (uint32_t k : children_of(c))
    if (type_of(k) == t_button()) b.push_back(k);
  std::stable_sort(b.begin(), b.end(), [](uint32_t x, uint32_t y) { return int_held(x, K_PLACE, 0) < int_held(y, K_PLACE, 0); });
  return b;
}

// The display area of a TabControl in pixels of its client area: what the
// row of tabs leaves on the side they are aligned to.
void display_rect(uint32_t c, int* x, int* y, int* w, int* h) {
  double ch = 0, cw = 0;
  client_extent(c, &ch, &cw);
  int tw = 0, th = 0;
  backend().text_extent(U"M", &tw, &th);
  int t = th + TAB_PAD;
  std::u32string a;
  {
    LocalRoots r(1);
    r.set(0, read_prop(c, props::kAlign350));
    a = chars_of(r.get(0));
  }
  *x = 0, *y = 0, *w = static_cast<int>(cw), *h = static_cast<int>(ch);
  if (a == U"Bottom") *h -= t;
  else if (a == U"Left") *x = t, *w -= t;
  else if (a == U"Right") *w -= t;
  else *y = t, *h -= t;
  *w = std::max(*w, 0);
  *h = std::max(*h, 0);
}

// Fit the SubForm children of a TabControl into its display area.
void layout_pages(uint32_t c) {
  int x, y, w, h;
  display_rect(c, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return;
  for (uint32_t k : children_of(c)) {
    if (type_of(k) != T_SUBFORM) continue;
    double px[2] = {static_cast<double>(y), static_cast<double>(x)}, sz[2] = {static_cast<double>(h), static_cast<double>(w)};
    double pv[2], sv[2];
    object_from_pixels(k, px, pv, false);
    object_from_pixels(k, sz, sv, true);
    tabs_hold_pair(k, P_POSN, pv);
    tabs_hold_pair(k, P_SIZE, sv);
    prop_applied(k, P_SIZE);
  }
}

// Bring a tab's page forward: within a TabControl every other page of the
// control goes (its SubForm children and the pages of its other buttons).
void show_page(uint32_t tab) {
  uint32_t c = parent_of(tab);
  uint32_t page = page_of(tab);
  if (type_of(c) == t_control()) {
    for (uint32_t k : children_of(c)) {
      if (k == page) continue;
      if (type_of(k) == T_SUBFORM) set_shown(k, false);
      else if (type_of(k) == t_button())
        if (uint32_t p = page_of(k); p && p != page) set_shown(p, false);
    }
  } else {
    // Pages of a TabBar's other tabs stand beside it in its parent.
    for (uint32_t k : children_of(c))
      if (k != tab && type_of(k) == t_btn())
        if (uint32_t p = page_of(k); p && p != page) set_shown(p, false);
  }
  if (page) set_shown(page, true);
}

void select_tab(uint32_t tab) {
  uint32_t c = parent_of(tab);
  set_current(c, tab);
  if (uint32_t n = native_of(tab)) backend().set_flag(n, props::kTabObj, 1);
  show_page(tab);
  if (type_of(c) == t_control()) {
    layout_pages(c);
    if (uint32_t n = native_of(c)) backend().invalidate(n);
  }
}

// A SubForm's TabObj was set: its tab becomes the current one of a
// container that has none; a page of another tab than the current one is
// hidden; a page given to the current tab shows.
void page_named(uint32_t page) {
  uint32_t tab = tab_of(page);
  if (!tab) return;
  uint32_t c = parent_of(tab);
  uint32_t cur = current_of(c);
  if (!cur) {
    select_tab(tab);
    return;
  }
  if (cur == tab) show_page(tab);
  else set_shown(page, false);
  if (type_of(c) == t_control() && parent_of(page) == c) layout_pages(c);
}

// ---- TabControl

Ref tc_read_first(uint32_t h, int code) {
  if (code != props::kTabObj) return 0;
  uint32_t t = current_of(h);
  Ref ns = t ? ns_of_object(t) : 0;
  if (!ns) return chars_pocket(U"");
  Ref ref = W(ns, NSW_REF);
  pocket_ref(ref);
  return ref;
}
bool no_parse(int, Ref, Ref) { return false; }
void no_check(uint32_t, const std::vector<int>&, Ref) {}
bool holds_nothing(int) { return false; }
void tc_changed(uint32_t h) { layout_pages(h); }
Ref no_read(uint32_t, int) { return chars_pocket(U""); }
void nothing(uint32_t) {}

TypeOwner g_control = {no_parse, no_check, holds_nothing, nothing, tc_changed, no_read, nothing, nullptr, tc_read_first};

// ---- TabButton and TabBtn: Visible is the owner's, the page reads from
// the SubForms, Select brings the page forward.

int g_visible = -1;
bool tb_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != P_VISIBLE) return false;
  Ref v = slot_pocket(value_slot);
  double d = 0;
  if (!is_num(v) || pocket_count(v) != 1) gui_fail(EN_DOMAIN, 1800);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1801);
  num_at(v, 0, &d);
  if (d != 0 && d != 1) gui_fail(EN_DOMAIN, 1802);
  slot_set(out_slot, scalar_int(d != 0));
  return true;
}
void tb_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_visible = -1;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == P_VISIBLE) {
      double d = 1;
      num_at(item(slot_pocket(values_slot), static_cast<uint32_t>(i)), 0, &d);
      g_visible = d != 0;
    }
}
bool tb_holds(int code) { return code == P_VISIBLE; }

void tb_take_visible(uint32_t h) {
  if (g_visible < 0) return;
  bool on = g_visible;
  g_visible = -1;
  hold_int(h, P_VISIBLE, on);
  if (uint32_t n = native_of(h)) backend().set_visible(n, on);
  uint32_t c = parent_of(h);
  // A current button that goes: the first button still shown takes over.
  if (!on && current_of(c) == h) {
    for (uint32_t k : buttons(c))
      if (k != h && flag_held(k, P_VISIBLE, true)) {
        select_tab(k);
        return;
      }
  }
}
// A drawn tab is shaped by the side of its page it stands on (Align):
// above the page it is joined by its lower edge (4), below by its upper
// edge (1), left of it by its right edge (3), right of it by its left (2).
// A TabBtn has no window of its own to the store: the toolkit's drawn tab
// is given its rectangle here.
void show_side(uint32_t h) {
  uint32_t n = native_of(h);
  if (!n || type_of(h) != t_btn()) return;
  int x, y, w, ht;
  object_rect(h, &x, &y, &w, &ht);
  backend().set_geometry(n, x, y, w, ht);
  LocalRoots r(1);
  r.set(0, read_prop(h, P_ALIGN));
  std::u32string a = chars_of(r.get(0));
  backend().set_flag(n, P_ALIGN, a == U"Bottom" ? 1 : a == U"Right" ? 2 : a == U"Left" ? 3 : 4);
}

void tb_created(uint32_t h) {
  show_side(h);
  if (type_of(h) == t_button()) hold_int(h, K_PLACE, static_cast<int>(buttons(parent_of(h)).size()));
  tb_take_visible(h);
  // A page named before its button was made.
  if (!current_of(parent_of(h)))
    if (page_of(h)) select_tab(h);
}
void tb_changed(uint32_t h) {
  show_side(h);
  tb_take_visible(h);
}
Ref tb_read(uint32_t h, int) { return scalar_int(flag_held(h, P_VISIBLE, true)); }
Ref tb_read_first(uint32_t h, int code) {
  // A TabButton's State: 1 while it is the current tab of its control.
  if (code == P_STATE && type_of(h) == t_button()) return scalar_int(current_of(parent_of(h)) == h);
  if (code != props::kTabObj) return 0;
  uint32_t p = page_of(h);
  Ref ns = p ? ns_of_object(p) : 0;
  if (!ns) return chars_pocket(U"");
  Ref ref = W(ns, NSW_REF);
  pocket_ref(ref);
  return ref;
}
// Nothing is allocated while a closing object's namespace goes: a current
// button closed is no longer current because current_of checks it.
void tb_closed(uint32_t) {}
int tb_process(uint32_t h, int ev, bool enabled, Ref, Ref) {
  if (ev != E_SELECT) return -1;
  if (enabled && flag_held(h, P_VISIBLE, true)) select_tab(h);
  return 1;
}

TypeOwner g_button = {tb_parse, tb_check, tb_holds, tb_created, tb_changed, tb_read, tb_closed, tb_process, tb_read_first};

}  // namespace

void tabs_applied(uint32_t h, int code) {
  int t = type_of(h);
  if (t == T_SUBFORM && code == props::kTabObj)
    page_named(h);
  else if (t == t_button() && code == P_STATE) {
    // State 1 selects the tab, as a click does.
    if (flag_held(h, P_STATE, false) && flag_held(h, P_VISIBLE, true)) select_tab(h);
  }
  else if (t == t_btn() && (code == P_ALIGN || code == P_POSN || code == P_SIZE)) show_side(h);
  else if (t == t_control() && (code == P_SIZE || code == props::kAlign350))
    layout_pages(h);
}

std::vector<uint32_t> tab_items(uint32_t control) {
  std::vector<uint32_t> out;
  for (uint32_t k : buttons(control))
    if (flag_held(k, P_VISIBLE, true)) out.push_back(k);
  return out;
}

uint32_t tab_current(uint32_t container) { return current_of(container); }

[[gnu::cold]] void tabs_install() {
  set_type_owner(t_control(), &g_control);
  set_type_owner(t_button(), &g_button);
  set_type_owner(t_btn(), &g_button);
}

}  // namespace tv::gui
