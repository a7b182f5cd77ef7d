// Locator runs: ⎕DQ on a Locator gives the backend its first shape (Posn
// and Size in pixels of the parent, the pointer's position along an axis
// without Posn; with Sizeable its Step); the backend tracks the pointer
// (locator_track.h) and reports the Locator event when a button is
// released or a key pressed. A backend that cannot track (no display) ends
// the run at once with the first shape and code 0. The event's
// coordinates are pixels of the parent's client area.
#include <cmath>
#include <map>

#include "gui/backend/backend.h"
#include "gui/backend/locator_track.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

constexpr double kUnset = 32765;

std::map<uint32_t, bool> g_running;  // Locator → ended

bool pair(uint32_t h, int code, double out[2]) {
  Ref v = held_value(h, code);
  if (!v || !is_num(v) || pocket_count(v) != 2) return false;
  return num_at(v, 0, &out[0]) && num_at(v, 1, &out[1]);
}

int style_code(uint32_t h) {
  LocalRoots r(1);
  r.set(0, read_prop(h, P_STYLE));
  std::u32string t = is_chars(r.get(0)) ? pocket_chars(r.get(0)) : U"";
  for (char32_t& c : t) c = c >= U'A' && c <= U'Z' ? c + 32 : c;
  if (t == U"point") return LOC_POINT;
  if (t == U"line") return LOC_LINE;
  if (t == U"rect") return LOC_RECT;
  if (t == U"ellipse") return LOC_ELLIPSE;
  return 0;
}

}  // namespace

void locator_run(uint32_t h) {
  LocatorSpec s;
  s.object = h;
  uint32_t p = parent_of(h);
  s.parent = p ? native_of(p) : 0;
  s.style = style_code(h);
  double posn[2] = {kUnset, kUnset}, size[2] = {0, 0}, px[2] = {0, 0}, sz[2] = {0, 0};
  pair(h, P_POSN, posn);
  pair(h, P_SIZE, size);
  for (double& d : size)
    if (d >= kUnset || std::fabs(d) < 1e-14) d = 0;
  s.y_unset = posn[0] >= kUnset;
  s.x_unset = posn[1] >= kUnset;
  double at[2] = {s.y_unset ? 0 : posn[0], s.x_unset ? 0 : posn[1]};
  object_to_pixels(h, at, px, false);
  object_to_pixels(h, size, sz, true);
  s.y0 = static_cast<int>(std::lround(px[0]));
  s.x0 = static_cast<int>(std::lround(px[1]));
  s.y1 = s.y0 + static_cast<int>(std::lround(sz[0]));
  s.x1 = s.x0 + static_cast<int>(std::lround(sz[1]));
  // A rectangle's far corner is inside it.
  if (s.style == LOC_RECT || s.style == LOC_ELLIPSE) {
    --s.x1;
    --s.y1;
  }
  double step[2] = {0, 0};
  LocalRoots r(1);
  r.set(0, read_prop(h, P_SIZEABLE));
  double sizeable = 0;
  if (is_num(r.get(0)) && pocket_count(r.get(0)) == 1) num_at(r.get(0), 0, &sizeable);
  if (sizeable == 1 && pair(h, props::kStep, step)) {
    s.step_y = static_cast<int>(std::fmax(0, std::fmin(1e6, step[0])));
    s.step_x = static_cast<int>(std::fmax(0, std::fmin(1e6, step[1])));
  }
  Ref ls = held_value(h, props::kLStyle);
  double l = 0;
  if (ls && is_num(ls) && pocket_count(ls) == 1 && num_at(ls, 0, &l)) s.lstyle = static_cast<int>(l);
  g_running[h] = false;
  if (backend().track_locator(s)) return;
  NativeEvent e{h, LOCATOR_EVENT, {0, s.y0, s.x0, s.y1, s.x1}, U"", 0};
  if (Sink* sink = backend().sink()) sink->on_native(e);
  else locator_answer(e);
}

void locator_answer(const NativeEvent& e) {
  if (e.event != LOCATOR_EVENT) return;
  auto it = g_running.find(e.object);
  if (it != g_running.end()) it->second = true;
}

bool locator_done(uint32_t h) {
  auto it = g_running.find(h);
  if (it == g_running.end() || !it->second) return false;
  if (!entry_of(h) || type_of(h) != T_LOCATOR) {
    g_running.erase(it);
    return false;
  }
  return !queue_holds(h, LOCATOR_EVENT);
}

}  // namespace tv::gui
