// Accelerator keys of GUI objects.
#include "com/accel.h"

#include <unordered_map>

#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"

namespace tv::com {

namespace accel_detail {

using namespace tv::gui;

constexpr size_t kAccelStep = 10;

struct AccelTable {
  std::vector<AccelEntry> slots;
};
// By window object. The tables are derived from the objects' Accelerator
// values: once every native object has gone (a workspace cleared, replaced
// or loaded) they are made again from the objects at the next use.
std::unordered_map<uint32_t, AccelTable> g_accel_tables;
bool g_accel_stale = true;
// The window each object's entry sits in.
std::unordered_map<uint32_t, uint32_t> g_accel_window_of;

// A property that reads true unless it holds a zero.
bool accel_flag(uint32_t h, int code) {
  Ref v = held_value(h, code);
  double d = 1;
  return !(v && is_num(v) && pocket_count(v) >= 1 && num_at(v, 0, &d) && d == 0);
}

// The object's key and shift state, or false when it holds none.
bool accel_value(uint32_t h, int* key, int* shift) {
  Ref v = held_value(h, gui::props::kAccelerator);
  double k = 0, s = 0;
  if (!v || !is_num(v) || pocket_count(v) != 2 || !num_at(v, 0, &k) || !num_at(v, 1, &s)) return false;
  *key = static_cast<int16_t>(static_cast<int64_t>(k));
  *shift = static_cast<int16_t>(static_cast<int64_t>(s));
  return true;
}

bool accel_usable(uint32_t h) {
  for (uint32_t o = h; o && o != ROOT_HANDLE; o = parent_of(o)) {
    if (!entry_of(o) || !accel_flag(o, P_ACTIVE) || !accel_flag(o, P_VISIBLE)) return false;
    if (type_of(o) == T_SESSION) break;
  }
  return true;
}

void accel_set_raw(uint32_t window, uint32_t object, int key, int shift) {
  AccelTable& t = g_accel_tables[window];
  for (AccelEntry& e : t.slots)
    if (e.object == object) {
      e.key = key;
      e.shift = shift;
      return;
    }
  size_t i = 0;
  while (i < t.slots.size() && t.slots[i].object) ++i;
  if (i == t.slots.size()) t.slots.resize(t.slots.size() + kAccelStep);
  t.slots[i] = {object, key, shift};
  g_accel_window_of[object] = window;
}

void accel_remove_raw(uint32_t window, uint32_t object) {
  auto it = g_accel_tables.find(window);
  if (it == g_accel_tables.end()) return;
  std::vector<AccelEntry>& s = it->second.slots;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].object == object) {
      for (size_t j = i; j + 1 < s.size(); ++j) s[j] = s[j + 1];
      s.back() = AccelEntry{};
      break;
    }
  auto w = g_accel_window_of.find(object);
  if (w != g_accel_window_of.end() && w->second == window) g_accel_window_of.erase(w);
}

// Made again from the objects, in handle order, when stale.
void accel_sync() {
  if (!g_accel_stale) return;
  g_accel_tables.clear();
  g_accel_window_of.clear();
  g_accel_stale = false;
  for (uint32_t h = 2, cap = capacity(); h <= cap; ++h) {
    int key = 0, shift = 0;
    if (!entry_of(h) || !accel_value(h, &key, &shift)) continue;
    if (uint32_t w = accel_top_level_of(h)) accel_set_raw(w, h, key, shift);
  }
}

void accel_applied(uint32_t h) {
  accel_sync();
  // The object may have moved under another window since it was set.
  if (auto it = g_accel_window_of.find(h); it != g_accel_window_of.end()) accel_remove_raw(it->second, h);
  int key = 0, shift = 0;
  if (!accel_value(h, &key, &shift)) return;
  if (uint32_t w = accel_top_level_of(h)) accel_set_raw(w, h, key, shift);
}

void accel_closed(uint32_t h) {
  if (g_accel_stale) return;  // made again at the next use
  if (auto it = g_accel_window_of.find(h); it != g_accel_window_of.end()) accel_remove_raw(it->second, h);
  g_accel_tables.erase(h);
}

uint32_t accel_key(uint32_t h, int key, int shift) {
  uint32_t w = accel_top_level_of(h);
  return w ? accelerator_find(w, key, shift) : 0;
}

}  // namespace accel_detail

uint32_t accel_top_level_of(uint32_t h) {
  using namespace accel_detail;
  for (uint32_t o = h; o && o != ROOT_HANDLE && entry_of(o); o = parent_of(o)) {
    int t = type_of(o);
    if (t == gui::types::kTabBar || class_of_type(t) != 1) continue;
    if (t == T_FORM || t == T_SESSION || t == gui::types::kPropertyPage || t == T_ACTIVEXCONTROL) return o;
    if (t == T_SUBFORM && (type_of(parent_of(o)) == T_MDICLIENT || held_value(o, gui::props::kTabObj))) return o;
  }
  return 0;
}

void accelerator_set(uint32_t window, uint32_t object, int key, int shift) {
  using namespace accel_detail;
  accel_sync();
  accel_set_raw(window, object, key, shift);
}

void accelerator_remove(uint32_t window, uint32_t object) {
  using namespace accel_detail;
  accel_sync();
  accel_remove_raw(window, object);
}

uint32_t accelerator_find(uint32_t window, int key, int shift) {
  using namespace accel_detail;
  accel_sync();
  for (uint32_t w = window; w && w != ROOT_HANDLE;) {
    if (auto it = g_accel_tables.find(w); it != g_accel_tables.end())
      for (const AccelEntry& e : it->second.slots)
        if (e.object && e.key == key && e.shift == shift && accel_usable(e.object)) return e.object;
    // On to the nearest enabled window above.
    uint32_t a = parent_of(w);
    while (a && a != ROOT_HANDLE && !(class_of_type(type_of(a)) == 1 && accel_flag(a, P_ACTIVE))) a = parent_of(a);
    w = a;
  }
  return 0;
}

std::vector<AccelEntry> accelerator_slots(uint32_t window) {
  using namespace accel_detail;
  accel_sync();
  auto it = g_accel_tables.find(window);
  return it == g_accel_tables.end() ? std::vector<AccelEntry>{} : it->second.slots;
}

void accel_install() {
  using namespace accel_detail;
  gui::g_accel.applied = accel_applied;
  gui::g_accel.reset = [] { g_accel_stale = true; };
  gui::g_accel.closed = accel_closed;
  gui::g_accel.key = accel_key;
}

}  // namespace tv::com
