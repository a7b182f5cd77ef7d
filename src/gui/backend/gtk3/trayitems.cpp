// SysTrayItems' icons: each one an item of its own on the session bus
// (numbered from 2; the session's icon is 1), its tip and picture the
// object's, its clicks told to the backend by native number.
#include "gui/backend/gtk3/trayitems.h"

#include "gui/backend/gtk3/text.h"

#include <glib.h>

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

}  // namespace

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
