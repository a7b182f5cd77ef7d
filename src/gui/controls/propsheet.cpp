// PropertySheet and PropertyPage objects: the sheet's pages are its
// PropertyPage children in the order they were made; one of them is
// current (the first from the start; none after the current one closed,
// until one is chosen or made). PageActive (in ⎕IO) and
// PageActiveObject read and set it. A page that becomes current is told
// PageActivate and the one it replaces PageDeactivate; in a wizard sheet
// (a Style other than "Standard") the sheet is then told SetWizard with the
// buttons the page wants: Back when a page comes before it, Next when one
// comes after it, Finish on the last. PageNext and PageBack move to the
// next and the previous page; PageFinish leaves the sheet open. A
// PageActivate sent to a page makes it current.
//
// A page's Changed mark: PageChanged (argument 1) is its first change by
// the user and, unless refused, sets the mark; it is not reported again
// until the mark is cleared (by the program, or by PageApply). OK applies
// each page (PageApply where marked) and reports Close on the sheet from
// the last page only.
//
// Held beside the properties: K_CURRENT (the current page's handle) and
// K_WIZARD (the wizard buttons back, next, finish) on the sheet, and
// K_ASKED (the buttons last asked for with SetWizard); K_PENDING on a
// page whose PageChanged waits in the queue.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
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
#include "ws/util.h"

namespace tv::gui {

namespace {

constexpr int K_CURRENT = -1, K_WIZARD = -2, K_ASKED = -3, K_PENDING = -4;

int t_sheet() { return types::kPropertySheet; }
int t_page() { return types::kPropertyPage; }

int int_held(uint32_t h, int code, int def) {
  Ref v = held_value(h, code);
  double d = 0;
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d) ? static_cast<int>(d) : def;
}
void hold_ref(uint32_t h, int code, Ref v) {
  LocalRoots r(1);
  r.set(0, v);
  hold_value(h, code, r.slot(0));
}

std::vector<uint32_t> pages(uint32_t sheet) {
  std::vector<uint32_t> p;
  for (uint32_t k : children_of(sheet))
    if (type_of(k) == t_page()) p.push_back(k);
  return p;
}
uint32_t current_of(uint32_t sheet) {
  uint32_t p = static_cast<uint32_t>(int_held(sheet, K_CURRENT, 0));
  return p && entry_of(p) && type_of(p) == t_page() && parent_of(p) == sheet ? p : 0;
}
bool wizard(uint32_t sheet) {
  Ref v = held_value(sheet, P_STYLE);
  return v && is_chars(v) && pocket_chars(v) != U"Standard";
}

// Raise an event with numbers as its arguments (fire_message's answer);
// report: true when its default processing is to run now (nobody
// listens), false when it was queued (the default runs as ⎕DQ serves it)
// or refused.
int fire_message_args(uint32_t h, int ev, const std::vector<int>& args) {
  LocalRoots r(1);
  if (!args.empty()) {
    const uint32_t n = static_cast<uint32_t>(args.size());
    r.set(0, pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref x = scalar_int(args[i]);
      W(pocket_data(r.get(0)), i) = x;
    }
  }
  return fire_message(h, ev, args.empty() ? 0 : r.slot(0));
}
bool report(uint32_t h, int ev, const std::vector<int>& args) { return fire_message_args(h, ev, args) == 0; }

void set_wizard(uint32_t sheet, int back, int next, int finish, int code = K_WIZARD) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, 3));
  int32_t* d = pocket_data_as<int32_t>(r.get(0));
  d[0] = back != 0, d[1] = next != 0, d[2] = finish != 0;
  hold_value(sheet, code, r.slot(0));
  // The window's buttons follow what the sheet set.
  if (uint32_t n = code == K_WIZARD ? native_of(sheet) : 0)
    backend().set_flag(n, events::kSetWizard, (back != 0) | (next != 0) << 1 | (finish != 0) << 2);
}
std::vector<int> buttons_held(uint32_t sheet, int code) {
  std::vector<int> b;
  Ref v = held_value(sheet, code);
  for (uint32_t i = 0; v && is_num(v) && i < pocket_count(v); ++i) {
    double d = 0;
    num_at(v, i, &d);
    b.push_back(static_cast<int>(d));
  }
  return b;
}

// The wizard buttons a page wants: Back, Next, Finish.
std::vector<int> wanted(uint32_t sheet, uint32_t page) {
  std::vector<uint32_t> p = pages(sheet);
  size_t at = static_cast<size_t>(std::find(p.begin(), p.end(), page) - p.begin());
  return {at > 0, at + 1 < p.size(), at + 1 >= p.size()};
}
void ask_buttons(uint32_t sheet, uint32_t page) {
  std::vector<int> b = wanted(sheet, page);
  set_wizard(sheet, b[0], b[1], b[2], K_ASKED);
  if (report(sheet, events::kSetWizard, b)) set_wizard(sheet, b[0], b[1], b[2]);
}

// The window shows the current page, the sheet's style and whether a page
// has a change not yet applied.
void show_current(uint32_t sheet) {
  uint32_t n = native_of(sheet);
  if (!n) return;
  std::vector<uint32_t> p = pages(sheet);
  auto it = std::find(p.begin(), p.end(), current_of(sheet));
  if (it != p.end()) backend().set_flag(n, props::kPageActive, static_cast<int>(it - p.begin()));
}
void show_style(uint32_t sheet) {
  if (uint32_t n = native_of(sheet)) backend().set_flag(n, props::kStyle52, wizard(sheet));
}
void show_changed(uint32_t sheet) {
  uint32_t n = native_of(sheet);
  if (!n) return;
  bool any = false;
  for (uint32_t k : pages(sheet)) any = any || int_held(k, props::kChanged, 0) != 0;
  backend().set_flag(n, props::kChanged, any);
}

void set_mark(uint32_t page, bool on);
void pg_move(uint32_t h, int ev);

// How a page became current: by the user's own tab (the window shows it
// already, or has moved on since: it is not told), by a PageActivate the
// program sent (its callbacks have had it: it is not raised again).
enum : unsigned { BY_PROGRAM = 0, BY_TAB = 1, BY_NQ = 2 };

void select_page(uint32_t sheet, uint32_t page, unsigned by = BY_PROGRAM) {
  uint32_t old = current_of(sheet);
  if (old == page) return;
  if (old) report(old, events::kPageDeactivate, {});
  if (!entry_of(sheet) || !entry_of(page)) return;
  hold_ref(sheet, K_CURRENT, scalar_int(static_cast<int32_t>(page)));
  if (!(by & BY_TAB)) show_current(sheet);
  if (!(by & BY_NQ)) report(page, events::kPageActivate, {});
  if (!entry_of(sheet) || !entry_of(page) || !wizard(sheet)) return;
  ask_buttons(sheet, page);
}

// ---- the sheet

uint32_t g_want = 0;
bool g_given = false;

bool sh_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != props::kPageActive && code != props::kPageActiveObject) return false;
  Ref v = slot_pocket(value_slot);
  if (code == props::kPageActive) {
    double d = 0;
    if (!is_num(v) || pocket_count(v) != 1) gui_fail(EN_DOMAIN, 1820);
    if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1821);
    num_at(v, 0, &d);
    if (d != std::floor(d) || std::fabs(d) > 1e9) gui_fail(EN_DOMAIN, 1822);
    slot_set(out_slot, scalar_int(static_cast<int32_t>(d) - quad_io()));
  } else {
    if (!ns_of_ref(v) && !is_chars(v)) gui_fail(EN_DOMAIN, 1823);
    pocket_ref(v);
    slot_set(out_slot, v);
  }
  return true;
}
void sh_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  g_given = false;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != props::kPageActive && codes[i] != props::kPageActiveObject) continue;
    Ref v = item(slot_pocket(values_slot), static_cast<uint32_t>(i));
    uint32_t p = 0;
    if (codes[i] == props::kPageActive) {
      double d = -1;
      num_at(v, 0, &d);
      std::vector<uint32_t> all = h ? pages(h) : std::vector<uint32_t>{};
      if (d < 0 || d >= static_cast<double>(all.size())) gui_fail(EN_DOMAIN, 1824);
      p = all[static_cast<size_t>(d)];
    } else {
      p = object_named_from(h ? h : ROOT_HANDLE, v);
      if (!h || !p || parent_of(p) != h || type_of(p) != t_page()) gui_fail(EN_DOMAIN, 1825);
    }
    g_want = p;
    g_given = true;
  }
}
bool sh_holds(int code) { return code == props::kPageActive || code == props::kPageActiveObject; }
void sh_created(uint32_t h) {
  g_given = false;
  show_style(h);
}
void sh_changed(uint32_t h) {
  show_style(h);
  if (!g_given) return;
  g_given = false;
  select_page(h, g_want);
}
Ref sh_read(uint32_t h, int code) {
  uint32_t p = current_of(h);
  if (code == props::kPageActive) {
    std::vector<uint32_t> all = pages(h);
    auto it = std::find(all.begin(), all.end(), p);
    return it == all.end() ? pocket_alloc(ET_INT32, 1, 0) : scalar_int(static_cast<int32_t>(it - all.begin()) + quad_io());
  }
  Ref ns = p ? ns_of_object(p) : 0;
  if (!ns) return chars_pocket(U"");
  Ref ref = W(ns, NSW_REF);
  pocket_ref(ref);
  return ref;
}
void sh_closed(uint32_t) {}

Ref message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

// The buttons of the sheet's window: Back, Next and Finish are the current
// page's events, offered to it first; OK (PageApply 1) applies every page
// and closes the sheet from the last; Apply (PageApply 0) applies every
// page; a tab chosen (PageActivate with its place) makes its page current.
// The answer to a tab comes late when the interpreter is busy: the user may
// have chosen another tab since, which the window must keep showing.
int sheet_button(uint32_t h, int ev, bool enabled, int arg) {
  if (!enabled) return 1;
  if (ev == events::kPageActivate) {
    std::vector<uint32_t> p = pages(h);
    if (arg >= 0 && static_cast<size_t>(arg) < p.size()) select_page(h, p[static_cast<size_t>(arg)], BY_TAB);
    else show_current(h);
    return 1;
  }
  if (ev == events::kPageApply) {
    if (arg) {
      sheet_ok(h);
      return 1;
    }
    for (uint32_t page : pages(h))
      if (entry_of(page) && int_held(page, props::kChanged, 0) && report(page, events::kPageApply, {}))
        set_mark(page, false);
    return 1;
  }
  uint32_t page = current_of(h);
  if (!page) return 1;
  int rv = fire_message_args(page, ev, {});
  if (rv == 0) pg_move(page, ev);
  return 1;
}

int sh_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref) {
  if (ev == events::kPageApply || ev == events::kPageBack || ev == events::kPageNext || ev == events::kPageFinish ||
      ev == events::kPageActivate) {
    const int32_t* w = record_words(slot_pocket(rec_slot));
    int arg = w[R_FLAGS] & RF_MESSAGE ? -1 : w[R_A0];
    return sheet_button(h, ev, enabled, arg);
  }
  if (ev != events::kSetWizard) return -1;
  if (!enabled) return 1;
  int b[3] = {0, 0, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    Ref a = message_item(rec_slot, 2 + i);
    double d = 0;
    if (!a) break;
    if (!is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || (d != 0 && d != 1)) gui_fail(EN_DOMAIN, 1826);
    b[i] = static_cast<int>(d);
  }
  set_wizard(h, b[0], b[1], b[2]);
  return 1;
}

TypeOwner g_sheet = {sh_parse, sh_check, sh_holds, sh_created, sh_changed, sh_read, sh_closed, sh_process};

// ---- the pages

bool pg_parse(int, Ref, Ref) { return false; }
void pg_check(uint32_t, const std::vector<int>&, Ref) {}
bool pg_holds(int) { return false; }
void pg_created(uint32_t h) {
  uint32_t s = parent_of(h);
  if (type_of(s) != t_sheet()) return;
  uint32_t cur = current_of(s);
  if (!cur) select_page(s, h);
  // A page after the current one: it wants other buttons now.
  else if (wizard(s) && wanted(s, cur) != buttons_held(s, K_ASKED)) ask_buttons(s, cur);
}
void pg_changed(uint32_t) {}
Ref pg_read(uint32_t, int) { return chars_pocket(U""); }
Ref pg_read_first(uint32_t h, int code) {
  return code == props::kChanged ? scalar_int(int_held(h, props::kChanged, 0) != 0) : 0;
}
// A closed page allocates nothing while its namespace goes: a current page
// closed leaves the sheet without one (current_of checks the page).
void pg_closed(uint32_t) {}

void set_mark(uint32_t page, bool on) {
  hold_ref(page, props::kChanged, scalar_int(on));
  prop_applied(page, props::kChanged);
  if (entry_of(page)) show_changed(parent_of(page));
}

void pg_move(uint32_t h, int ev) {
  uint32_t s = parent_of(h);
  std::vector<uint32_t> p = pages(s);
  auto it = std::find(p.begin(), p.end(), h);
  if (it == p.end()) return;
  if (ev == events::kPageNext && it + 1 != p.end()) select_page(s, *(it + 1));
  if (ev == events::kPageBack && it != p.begin()) select_page(s, *(it - 1));
}

int pg_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref) {
  switch (ev) {
    case events::kPageNext:
    case events::kPageBack:
      if (enabled) pg_move(h, ev);
      return 1;
    case events::kPageActivate:
      // A PageActivate the program sent makes its page current; the one
      // the sheet raised itself is news of that and moves nothing.
      if (enabled && record_words(slot_pocket(rec_slot))[R_FLAGS] & RF_NQED && type_of(parent_of(h)) == t_sheet())
        select_page(parent_of(h), h, BY_NQ);
      return 1;
    case events::kPageChanged:
      hold_ref(h, K_PENDING, scalar_int(0));
      if (enabled) set_mark(h, true);
      return 1;
    case events::kPageApply:
      if (enabled) set_mark(h, false);
      return 1;
    case events::kPageFinish:
    case events::kPageDeactivate:
    case 351:
    case 352: return 1;
    default:
      return -1;
  }
}

TypeOwner g_page = {pg_parse, pg_check, pg_holds, pg_created, pg_changed, pg_read, pg_closed, pg_process, pg_read_first};

}  // namespace

std::vector<int> sheet_wizard_buttons(uint32_t sheet) { return buttons_held(sheet, K_WIZARD); }

void page_user_changed(uint32_t h) {
  for (uint32_t hops = 0; h && h != ROOT_HANDLE && hops < 256; ++hops, h = parent_of(h)) {
    if (type_of(h) != t_page()) continue;
    if (int_held(h, props::kChanged, 0) || int_held(h, K_PENDING, 0)) return;
    int rv = fire_message_args(h, events::kPageChanged, {1});
    if (rv == 0) set_mark(h, true);
    else if (rv == 1) hold_ref(h, K_PENDING, scalar_int(1));
    return;
  }
}

void sheet_ok(uint32_t sheet) {
  std::vector<uint32_t> p = pages(sheet);
  for (size_t i = 0; i < p.size(); ++i) {
    uint32_t page = p[i];
    if (!entry_of(page)) continue;
    if (int_held(page, props::kChanged, 0) && report(page, events::kPageApply, {})) set_mark(page, false);
    if (i + 1 == p.size() && entry_of(sheet)) {
      if (report(sheet, E_CLOSE, {})) delete_object_by_handle(sheet);
    }
  }
}

[[gnu::cold]] void propsheet_install() {
  set_type_owner(t_sheet(), &g_sheet);
  set_type_owner(t_page(), &g_page);
}

}  // namespace tv::gui
