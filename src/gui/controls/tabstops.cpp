// Tab and Shift+Tab in a form that hosts controls: the keys go from control
// to control in TabIndex order (those without one after, in the order they
// were made), into and out of a hosted control that draws itself in the
// form, which the window system cannot give its focus. A hosted control
// reached takes the form's keys (the form's window has the focus meanwhile);
// one left gives them back. Tab between controls of the window system
// alone is the window system's.
#include <algorithm>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"

namespace tv::gui {

namespace {

double held_number(uint32_t h, int code, double absent) {
  Ref v = held_value(h, code);
  double d = absent;
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d) ? d : absent;
}

bool hosted(uint32_t c) { return type_of(c) == T_OCXCONTROL && g_hosted_hooks.ready && g_hosted_hooks.ready(c); }

// Types that own a window but take no keys from Tab, and the containers
// whose controls Tab goes through in their place.
bool passed_over(int type) {
  static const int kinds[] = {T_STATIC,         T_LABEL,          T_GROUP,           T_SUBFORM,
                              types::kToolBar,  types::kStatusBar, types::kTipField, T_MDICLIENT,
                              types::kProgressBar, T_FORM,         T_MENUBAR};
  return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

bool shown_and_active(uint32_t c) { return held_number(c, P_VISIBLE, 1) != 0 && held_number(c, P_ACTIVE, 1) != 0; }

// The controls under h that Tab stops at, in their order.
void tab_stops(uint32_t h, std::vector<uint32_t>& out, int depth) {
  std::vector<uint32_t> kids = children_of(h);
  std::stable_sort(kids.begin(), kids.end(), [](uint32_t a, uint32_t b) {
    double ia = held_number(a, props::kTabIndex, -1), ib = held_number(b, props::kTabIndex, -1);
    if ((ia >= 0) != (ib >= 0)) return ia >= 0;
    return ia >= 0 && ia < ib;
  });
  for (uint32_t c : kids) {
    if (!shown_and_active(c)) continue;
    if (hosted(c)) {
      out.push_back(c);
      continue;
    }
    if (!native_of(c)) continue;
    const int t = type_of(c);
    if (t == T_GROUP || t == T_SUBFORM) {
      if (depth < 32) tab_stops(c, out, depth + 1);
    } else if (!passed_over(t)) {
      out.push_back(c);
    }
  }
}

// Tab (back: Shift+Tab) reported at object h: true when it was taken here.
bool tab_key(uint32_t h, bool back) {
  HostedHooks& k = g_hosted_hooks;
  if (!k.key_window || !k.keys_with || !k.give_keys || !k.any) return false;
  const uint32_t form = k.key_window(h);
  if (!form) return false;
  std::vector<uint32_t> stops;
  tab_stops(form, stops, 0);
  if (std::none_of(stops.begin(), stops.end(), hosted)) return false;
  // Where the keys are: the hosted control that has them, else the control
  // with the window system's focus.
  uint32_t now = k.keys_with(form);
  const uint32_t focus = backend().focused();
  auto at = std::find_if(stops.begin(), stops.end(),
                         [&](uint32_t c) { return now ? c == now : focus && native_of(c) == focus; });
  const size_t n = stops.size();
  size_t next;
  if (at == stops.end()) next = back ? n - 1 : 0;
  else next = (static_cast<size_t>(at - stops.begin()) + (back ? n - 1 : 1)) % n;
  const uint32_t to = stops[next];
  if (!now && !hosted(to)) return false;  // between the window system's own controls
  if (hosted(to)) {
    k.give_keys(form, to);
    if (uint32_t w = native_of(form)) backend().set_focus(w);
  } else {
    k.give_keys(form, 0);
    backend().set_focus(native_of(to));
  }
  return true;
}

}  // namespace

[[gnu::cold]] void tabstops_install() { g_tab_key = tab_key; }

}  // namespace tv::gui
