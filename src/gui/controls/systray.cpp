// A SysTrayItem: its icon's tip and menu go to the window system, which
// reports the clicks on it (gui/backend/backend.h: set_tray). Its balloon
// tip (ShowBalloonTip: text [title [icon [flags]]]): the text is cut to
// 255 characters and the title to 63; the icon is an Icon object or a
// number whose low four bits choose a standard one (0 none, 1 information,
// 2 warning, 3 error; the other bits are flags of their own), anything
// else DOMAIN ERROR; a message of more than six items is LENGTH ERROR. The
// result is 1 when the window system showed it.
#include <cmath>
#include <string>

#include "base/error.h"
#include "gui/backend/backend.h"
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

namespace tv::gui {

bool icon_picture_of(uint32_t o, Picture* out);

namespace {

Ref systray_message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

std::u32string systray_text(Ref v, size_t most) {
  if (!v || (is_pocket_ref(v) && pocket_count(v) == 0)) return U"";
  if (!is_chars(v) || pocket_rank(v) > 1) signal_msg(EN_DOMAIN, U"Invalid argument: character vector expected");
  std::u32string t = pocket_chars(v);
  return t.size() > most ? t.substr(0, most) : t;
}

bool systray_number(Ref v, double* out) {
  return v && is_num(v) && pocket_count(v) == 1 && pocket_rank(v) <= 1 && num_at(v, 0, out) && *out == std::floor(*out) &&
         std::fabs(*out) < 2147483648.0;
}

int systray_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev != events::kShowBalloonTip) return -1;
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  if (m && pocket_count(m) > 6) signal_msg(EN_LENGTH, U"Too many arguments");
  Balloon b;
  b.text = systray_text(systray_message_item(rec_slot, 2), 255);
  b.title = systray_text(systray_message_item(rec_slot, 3), 63);
  double d = 0;
  if (Ref icon = systray_message_item(rec_slot, 4)) {
    static constexpr int t_icon = types::kIcon;
    uint32_t o = 0;
    if (!is_num(icon)) {
      o = object_named_from(parent_of(h), icon);
      if (!o) o = object_named_from(ROOT_HANDLE, icon);
    }
    if (o && type_of(o) == t_icon) {
      b.icon_native = native_of(o);
      if (!icon_picture_of(o, &b.picture)) b.picture = Picture{};
    } else if (systray_number(icon, &d)) {
      auto n = static_cast<int64_t>(d);
      b.icon = static_cast<int>(n & 0xF);
      b.flags = static_cast<int>(n & ~int64_t{0xF});
    } else {
      signal_msg(EN_DOMAIN, U"Invalid argument passed at position 3: numeric value or ICON object expected");
    }
  }
  if (Ref f = systray_message_item(rec_slot, 5)) {
    if (!systray_number(f, &d)) signal_msg(EN_DOMAIN, U"Invalid argument passed at position 4: numeric value expected");
    b.flags |= static_cast<int>(static_cast<int64_t>(d) & ~int64_t{0xF});
  }
  uint32_t n = native_of(h);
  bool shown = enabled && n && backend().show_balloon(n, b);
  slot_set(work_slot, scalar_int(shown ? 1 : 0));
  return 1;
}

// The icon's tip (at most 63 characters shown) and the Menu its left
// button opens: Popup names it from the item, its parent or the root.
void systray_push(uint32_t h) {
  uint32_t n = native_of(h);
  if (!n) return;
  Ref t = held_value(h, props::kTip);
  std::u32string tip = t && is_chars(t) && pocket_rank(t) <= 1 && pocket_count(t) ? pocket_chars(t) : U"";
  if (tip.size() > 63) tip.resize(63);
  uint32_t menu = 0;
  if (Ref p = held_value(h, props::kPopup)) {
    for (uint32_t base : {h, parent_of(h), ROOT_HANDLE})
      if (!menu && base) menu = object_named_from(base, p);
    if (menu && type_of(menu) != T_MENU) menu = 0;
  }
  backend().set_tray(n, tip, menu ? native_of(menu) : 0);
}

TypeOwner g_systray = {
    [](int, Ref, Ref) { return false; },
    [](uint32_t, const std::vector<int>&, Ref) {},
    [](int) { return false; },
    systray_push,
    systray_push,
    [](uint32_t, int) -> Ref { return 0; },
    [](uint32_t) {},
    systray_process,
};

}  // namespace

[[gnu::cold]] void systray_install() { set_type_owner(types::kSysTrayItem, &g_systray); }

}  // namespace tv::gui
