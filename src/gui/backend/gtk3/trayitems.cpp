// SysTrayItems' icons: each one an item of its own on the session bus
// (numbered from 2; the session's icon is 1), its tip and picture the
// object's, its clicks told to the backend by native number.
#include "gui/backend/gtk3/trayitems.h"

#include "gui/backend/gtk3/text.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <string>

namespace tv::gui::gtk3 {

namespace {

struct TrayItem {
  NotifierItem* item = nullptr;
  uint32_t menu = 0;
  TrayClick click = nullptr;
  TrayTold told = nullptr;
};
std::map<uint32_t, TrayItem> g_trayitems;
int g_trayitem_next = 1;

void on_trayitem_call(void* ctx, NotifierCall what, int x, int y) noexcept {
  auto native = static_cast<uint32_t>(GPOINTER_TO_UINT(ctx));
  auto it = g_trayitems.find(native);
  if (it != g_trayitems.end() && it->second.click) it->second.click(native, what, x, y);
}

void on_trayitem_told(void* ctx, NotifierBalloon what) noexcept {
  auto native = static_cast<uint32_t>(GPOINTER_TO_UINT(ctx));
  auto it = g_trayitems.find(native);
  if (it != g_trayitems.end() && it->second.told) it->second.told(native, what);
}

// The item of a native number, made on the first call (its icon stays
// away without a session bus, and the record is kept all the same).
TrayItem& trayitem_of(uint32_t native, TrayClick click) {
  auto [it, fresh] = g_trayitems.try_emplace(native);
  if (fresh) it->second.item = notifier_add(++g_trayitem_next, on_trayitem_call, GUINT_TO_POINTER(native));
  it->second.click = click;
  return it->second;
}

// The last click told of an icon (tray_double_click).
struct TrayLastClick {
  uint32_t native = 0;
  int down = 0, x = 0, y = 0;
  gint64 at = 0;  // microseconds, 0: none
};
TrayLastClick g_tray_last_click;

}  // namespace

bool tray_double_click(uint32_t n, int down, int x, int y) {
  TrayLastClick& l = g_tray_last_click;
  int time_ms = 400, distance = 5;
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-double-click-time", &time_ms, "gtk-double-click-distance", &distance, nullptr);
  const gint64 now = g_get_monotonic_time();
  const bool second = l.at && l.native == n && l.down == down && now - l.at <= gint64{time_ms} * 1000 &&
                      std::abs(x - l.x) <= distance && std::abs(y - l.y) <= distance;
  l = second ? TrayLastClick{} : TrayLastClick{n, down, x, y, now};
  return second;
}

void trayitem_set(uint32_t native, const std::string& tip, uint32_t menu, TrayClick click) {
  TrayItem& t = trayitem_of(native, click);
  t.menu = menu;
  notifier_set_tip(t.item, tip);
}

void trayitem_icon(uint32_t native, const Picture* picture, TrayClick click) {
  TrayItem& t = trayitem_of(native, click);
  if (picture) notifier_set_icon(t.item, "", picture->w, picture->h, picture->argb);
  else notifier_set_icon(t.item, "utilities-terminal", 0, 0, {});
}

uint32_t trayitem_menu(uint32_t native) {
  auto it = g_trayitems.find(native);
  return it == g_trayitems.end() ? 0 : it->second.menu;
}

bool trayitem_balloon(uint32_t native, const Balloon& b, const Picture* picture, TrayTold told) {
  auto it = g_trayitems.find(native);
  if (it == g_trayitems.end() || !it->second.item) return false;
  it->second.told = told;
  static const char* const standard[] = {"", "dialog-information", "dialog-warning", "dialog-error"};
  std::string icon = b.icon >= 0 && b.icon <= 3 ? standard[b.icon] : "";
  if (picture && picture->w > 0) return notifier_balloon(it->second.item, utf8(b.title, true), utf8(b.text, true), "", picture->w,
                                                         picture->h, picture->argb, on_trayitem_told);
  return notifier_balloon(it->second.item, utf8(b.title, true), utf8(b.text, true), icon, 0, 0, {}, on_trayitem_told);
}

void trayitem_drop(uint32_t native) {
  auto it = g_trayitems.find(native);
  if (it == g_trayitems.end()) return;
  notifier_remove(it->second.item);
  g_trayitems.erase(it);
}

}  // namespace tv::gui::gtk3
