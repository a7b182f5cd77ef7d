// A Grid's scroll bars: drawn by the Grid itself at its right and bottom
// edges, driven by its own scroll state (the top row and left column), so
// that they look and act the same headless and on screen. VScroll and
// HScroll choose them: -1 (the default) a bar when the cells do not fit,
// -3 a bar always, disabled while the cells fit; any other value none.
// A press on an arrow scrolls one line, on the track one page, again and
// again while the button is held there (on the track until the thumb
// reaches the pointer); the thumb dragged follows the pointer; each scroll
// offers IndexChanged with the new top row and left column. The mouse
// wheel scrolls the rows.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/grid/grid.h"
#include "gui/draw/themes.h"
#include "gui/events.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "ws/pocket.h"
#include "engine/state.h"
#include "ws/util.h"
#include "ws/pockutil.h"

namespace tv::gui::grid {

namespace {

int bar_setting(uint32_t h, int code) {
  std::vector<double> x = numbers_of(held_value(h, code));
  return x.size() == 1 ? static_cast<int>(x[0]) : -1;
}

// One axis: the lines that scroll (from the first after the locked ones)
// counted in shown lines (hidden rows are 0 high and do not count).
struct Axis {
  bool needed = false;
  int shown = 0;      // scrolling lines shown at all
  int before = 0;     // of them, those above (left of) the origin
  int whole = 0;      // of them, those wholly in view from the origin
};

// The data lines in [from, to) whose size is 0 (rows hidden by depth or
// given no height). Without a size for each line nothing needs looking at.
int zero_lines(uint32_t h, bool rows, int from, int to) {
  Ref sizes = held_value(h, rows ? G_CELLHEIGHTS : G_CELLWIDTHS);
  Ref hidden = rows ? held_value(h, G_ROWHIDDENDEPTH) : 0;
  bool per_size = sizes && is_num(sizes) && pocket_count(sizes) > 1;
  bool per_hidden = hidden && is_num(hidden) && pocket_count(hidden) > 0;
  double one = -1;
  if (sizes && is_num(sizes) && pocket_count(sizes) == 1) num_at(sizes, 0, &one);
  if (!per_size && !per_hidden) return one == 0 ? std::max(to - from, 0) : 0;
  int n = 0;
  for (int i = from; i < to; ++i) n += (rows ? row_height(h, i) : col_width(h, i)) == 0;
  return n;
}

// extent: the client's size along the axis less what the other bar takes.
// Costs the lines in view and the locked ones, not all lines, unless each
// line has a size of its own.
Axis axis_of(uint32_t h, bool rows, int extent) {
  Axis a;
  Order o = order_of(h, rows);
  int locked = static_cast<int>(o.locked.size());
  int origin = std::clamp(first_scrolling(h, rows), locked, std::max(o.count, locked));
  auto size_of = [&](int data) { return shown_size(h, rows, data); };
  int at = rows ? title_height(h) : title_width(h);
  for (int d : o.locked) at += size_of(d);
  // Zero-sized lines among the scrolling positions [p0, p1): those of the
  // data range they span less the locked ones inside it.
  auto zeros = [&](int p0, int p1) {
    if (p1 <= p0) return 0;
    int d0 = o.data_at(p0), d1 = o.data_at(p1 - 1) + 1;
    int z = zero_lines(h, rows, d0, d1);
    for (int d : o.locked)
      if (d >= d0 && d < d1 && size_of(d) == 0) --z;
    return z;
  };
  a.shown = (o.count - locked) - zeros(locked, o.count);
  a.before = (origin - locked) - zeros(locked, origin);
  bool all_fit = origin == locked || a.before == 0;
  for (int p = origin; p < o.count; ++p) {
    int sz = size_of(o.data_at(p));
    if (sz <= 0) continue;
    // A line cut off by one pixel still counts as in view.
    if (at + sz > extent + 1) {
      all_fit = false;
      break;
    }
    ++a.whole;
    at += sz;
  }
  a.needed = !all_fit;
  return a;
}

}  // namespace

Bars bars_of(uint32_t h) {
  Bars b;
  double dh = 0, dw = 0;
  client_extent(h, &dh, &dw);
  b.w = static_cast<int>(dw);
  b.ht = static_cast<int>(dh);
  int vs = bar_setting(h, props::kVScroll), hs = bar_setting(h, props::kHScroll);
  int rn, cn;
  shape_of(h, &rn, &cn);
  // Each bar takes room from the other's axis: decided again once the
  // other is known, so that no line hides under a bar without one to reach it.
  auto decide = [&](int setting, int count, const Axis& a) {
    if (setting == -3) return true;
    return setting == -1 && count > 1 && a.needed;
  };
  bool hb = false, vb = false;
  for (int pass = 0; pass < 2; ++pass) {
    Axis ra = axis_of(h, true, b.ht - (hb ? BAR : 0));
    vb = decide(vs, rn, ra);
    Axis ca = axis_of(h, false, b.w - (vb ? BAR : 0));
    hb = decide(hs, cn, ca);
  }
  Axis ra = axis_of(h, true, b.ht - (hb ? BAR : 0)), ca = axis_of(h, false, b.w - (vb ? BAR : 0));
  b.v = vb && b.w > BAR;
  b.h = hb && b.ht > BAR;
  b.v_on = ra.needed;
  b.h_on = ca.needed;
  b.v_count = ra.shown;
  b.v_page = std::max(ra.whole, 1);
  b.v_pos = ra.before;
  b.h_count = ca.shown;
  b.h_page = std::max(ca.whole, 1);
  b.h_pos = ca.before;
  return b;
}

void cell_area(uint32_t h, int* w, int* ht) {
  Bars b = bars_of(h);
  *w = b.w - (b.v ? BAR : 0);
  *ht = b.ht - (b.h ? BAR : 0);
}

// The thumb of a bar: its start and length along the track.
void thumb_of(int track, int count, int page, int pos, int* start, int* len) {
  if (count <= 0 || page >= count) {
    *start = 0;
    *len = track;
    return;
  }
  *len = std::clamp(track * page / count, std::min(8, track), track);
  int room = count - page;
  *start = room > 0 ? (track - *len) * std::min(pos, room) / room : 0;
}

namespace {

// The rectangles of a bar's parts along its axis: arrow, track, arrow.
struct BarBox {
  bool rows;
  int x, y, len;  // the bar's origin and length (its thickness is BAR)
  int track() const { return std::max(len - 2 * BAR, 0); }
};

bool bar_box(const Bars& b, bool rows, BarBox* out) {
  if (rows ? !b.v : !b.h) return false;
  if (rows) *out = {true, b.w - BAR, 0, b.ht - (b.h ? BAR : 0)};
  else *out = {false, 0, b.ht - BAR, b.w - (b.v ? BAR : 0)};
  return out->len > 0;
}

// Scroll a step: lines (+ forward), or to a scrolling line by its place
// among those shown. Raises IndexChanged when the origin moved.
void scroll_lines(uint32_t h, bool rows, int lines, int to = -1) {
  Bars b = bars_of(h);
  int page = rows ? b.v_page : b.h_page, count = rows ? b.v_count : b.h_count;
  int now = rows ? b.v_pos : b.h_pos;
  int want = to >= 0 ? to : now + lines;
  // No empty room opens after the last line.
  want = std::clamp(want, 0, std::max(count - page, 0));
  if (want == now || count == 0) return;
  // The display position of the want-th scrolling line shown.
  Order o = order_of(h, rows);
  int p = static_cast<int>(o.locked.size());
  if (zero_lines(h, rows, 0, o.count) == 0) {
    p += want;
  } else {
    for (int seen = -1; p < o.count; ++p)
      if ((rows ? row_height(h, o.data_at(p)) : col_width(h, o.data_at(p))) > 0 && ++seen == want) break;
  }
  State s = state_of(h);
  (rows ? s.top : s.left) = std::min(p, o.count - 1);
  set_state(h, s);
  move_editor(h);
  if (uint32_t n = native_of(h)) backend().invalidate(n);
  int io = quad_io();
  Args a(2);
  a.add(scalar_int(s.top + io));
  a.add(scalar_int(s.left + io));
  raise(h, EV_INDEXCHANGED, a);
}

// A thumb being dragged: the bar, and the pointer's offset into the thumb.
struct ThumbDrag {
  bool rows;
  int grab;
};
std::unordered_map<uint32_t, ThumbDrag> g_thumbs;

// The part of a bar under a point: 0 none (or the thumb), -1 and 1 the
// arrows, -2 and 2 the track before and after the thumb.
int bar_part(uint32_t h, bool rows, int y, int x, bool* thumb = nullptr) {
  if (thumb) *thumb = false;
  Bars b = bars_of(h);
  BarBox box;
  if (!bar_box(b, rows, &box)) return 0;
  int along = rows ? y - box.y : x - box.x, across = rows ? x - box.x : y - box.y;
  if (across < 0 || across >= BAR || along < 0 || along >= box.len) return 0;
  int count = rows ? b.v_count : b.h_count, page = rows ? b.v_page : b.h_page, pos = rows ? b.v_pos : b.h_pos;
  int ts, tl;
  thumb_of(box.track(), count, page, pos, &ts, &tl);
  int t = along - BAR;
  if (along < BAR) return -1;
  if (along >= box.len - BAR) return 1;
  if (t < ts) return -2;
  if (t >= ts + tl) return 2;
  if (thumb) *thumb = true;
  return 0;
}

void bar_step(uint32_t h, bool rows, int part) {
  Bars b = bars_of(h);
  int page = std::max((rows ? b.v_page : b.h_page) - 1, 1);
  scroll_lines(h, rows, part == -1 ? -1 : part == 1 ? 1 : part == -2 ? -page : page);
}

// An arrow or the track held down: the part, and where the pointer is.
struct BarRepeat {
  uint32_t grid = 0;
  bool rows = true;
  int part = 0, y = 0, x = 0;
  uint64_t timer = 0;
};
BarRepeat g_repeat;
constexpr int kRepeatFirstMs = 400, kRepeatMs = 60;

void repeat_stop() {
  if (g_repeat.timer) loop::timer_cancel(g_repeat.timer);
  g_repeat = BarRepeat{};
}

// Another step while the part pressed is under the pointer.
void on_repeat(void*) noexcept {
  g_repeat.timer = 0;
  uint32_t h = g_repeat.grid;
  if (!h || !entry_of(h) || type_of(h) != T_GRID) {
    g_repeat = BarRepeat{};
    return;
  }
  g_repeat.timer = loop::timer_at(loop::deadline_after_ms(kRepeatMs), on_repeat, nullptr);
  try {
    if (bar_part(h, g_repeat.rows, g_repeat.y, g_repeat.x) == g_repeat.part) bar_step(h, g_repeat.rows, g_repeat.part);
  } catch (...) {
    // The workspace could not take the event: the repeat ends.
    repeat_stop();
  }
}

}  // namespace

bool bar_press(uint32_t h, int y, int x) {
  g_thumbs.erase(h);
  repeat_stop();
  Bars b = bars_of(h);
  for (bool rows : {true, false}) {
    BarBox box;
    if (!bar_box(b, rows, &box)) continue;
    int along = rows ? y - box.y : x - box.x, across = rows ? x - box.x : y - box.y;
    if (across < 0 || across >= BAR || along < 0 || along >= box.len) continue;
    if (!(rows ? b.v_on : b.h_on)) return true;  // a disabled bar
    bool thumb = false;
    int part = bar_part(h, rows, y, x, &thumb);
    if (thumb) {
      int count = rows ? b.v_count : b.h_count, page = rows ? b.v_page : b.h_page, pos = rows ? b.v_pos : b.h_pos;
      int ts, tl;
      thumb_of(box.track(), count, page, pos, &ts, &tl);
      g_thumbs[h] = {rows, along - BAR - ts};
      return true;
    }
    if (!part) return true;
    g_repeat = BarRepeat{h, rows, part, y, x, 0};
    g_repeat.timer = loop::timer_at(loop::deadline_after_ms(kRepeatFirstMs), on_repeat, nullptr);
    bar_step(h, rows, part);
    return true;
  }
  // The corner between two bars.
  return b.v && b.h && x >= b.w - BAR && y >= b.ht - BAR;
}

bool bar_drag(uint32_t h, int y, int x) {
  if (g_repeat.grid == h) {
    g_repeat.y = y;
    g_repeat.x = x;
    return true;
  }
  auto it = g_thumbs.find(h);
  if (it == g_thumbs.end()) return false;
  ThumbDrag d = it->second;
  Bars b = bars_of(h);
  BarBox box;
  if (!bar_box(b, d.rows, &box)) return true;
  int count = d.rows ? b.v_count : b.h_count, page = d.rows ? b.v_page : b.h_page;
  int ts, tl;
  thumb_of(box.track(), count, page, 0, &ts, &tl);
  int room = box.track() - tl, lines = count - page;
  if (room <= 0 || lines <= 0) return true;
  int t = (d.rows ? y - box.y : x - box.x) - BAR - d.grab;
  int to = (std::clamp(t, 0, room) * lines + room / 2) / room;
  scroll_lines(h, d.rows, 0, to);
  return true;
}

bool bar_release(uint32_t h) {
  bool held = g_repeat.grid == h;
  if (held) repeat_stop();
  return g_thumbs.erase(h) > 0 || held;
}

namespace {
std::unordered_map<uint32_t, int> g_wheel_rest;  // the part of the wheel's turn below a notch
}  // namespace

void wheel_scroll(uint32_t h, int delta, int keys) {
  if (keys) return;
  int& rest = g_wheel_rest[h];
  rest += std::clamp(delta, -120 * 1000, 120 * 1000);
  int notches = rest / 120;
  rest -= notches * 120;
  if (notches) scroll_lines(h, true, -notches * WHEEL_LINES);
}

void bar_forget(uint32_t h) {
  g_thumbs.erase(h);
  if (g_repeat.grid == h) repeat_stop();
  g_wheel_rest.erase(h);
}

void bar_shapes(uint32_t h, const Bars& b, std::vector<draw::Shape>* out, std::vector<Themed>* themed) {
  if (!b.v && !b.h) return;
  Backend& be = backend();
  uint32_t face = be.system_colour(15), light = be.system_colour(20), shadow = be.system_colour(16),
           track = be.system_colour(0), ink = be.system_colour(18), grey = be.system_colour(17);
  auto box = [&](int x, int y, int w, int ht, uint32_t fill) {
    draw::Shape s;
    s.kind = draw::SK_RECT;
    s.x = x, s.y = y, s.w = w, s.h = ht;
    s.fill = draw::FILL_SOLID;
    s.fill_col = fill;
    s.pen = false;
    out->push_back(s);
  };
  // A raised face: the face colour inside a one-pixel light and shadow edge.
  auto raised = [&](int x, int y, int w, int ht) {
    box(x, y, w, ht, face);
    draw::Shape e;
    e.kind = draw::SK_EDGE;
    e.x = x, e.y = y, e.w = w, e.h = ht;
    e.marker = 1;
    e.marker_size = 1;
    e.arcmode = 1;
    e.pen_col = light;
    e.fill_col = shadow;
    out->push_back(e);
  };
  // An arrow in a box: dir 0 up, 1 down, 2 left, 3 right.
  auto arrow = [&](int x, int y, int dir, bool on) {
    raised(x, y, BAR, BAR);
    double cx = x + BAR / 2.0 - 0.5, cy = y + BAR / 2.0 - 0.5;
    draw::Shape t;
    t.kind = draw::SK_POLY;
    t.closed = true;
    t.fill = draw::FILL_SOLID;
    t.fill_col = t.pen_col = on ? ink : grey;
    switch (dir) {
      case 0: t.pts = {cx - 3, cy + 1.5, cx + 3, cy + 1.5, cx, cy - 1.5}; break;
      case 1: t.pts = {cx - 3, cy - 1.5, cx + 3, cy - 1.5, cx, cy + 1.5}; break;
      case 2: t.pts = {cx + 1.5, cy - 3, cx + 1.5, cy + 3, cx - 1.5, cy}; break;
      default: t.pts = {cx - 1.5, cy - 3, cx - 1.5, cy + 3, cx + 1.5, cy}; break;
    }
    out->push_back(t);
  };
  // In the themed look each part is a step of the theme.
  auto step = [&](int part, int state, int x, int y, int w, int ht) {
    themed->push_back({out->size(), part, state, x, y, w, ht});
  };
  for (bool rows : {true, false}) {
    BarBox bx;
    if (!bar_box(b, rows, &bx)) continue;
    bool on = rows ? b.v_on : b.h_on;
    int bw = rows ? BAR : bx.len, bh = rows ? bx.len : BAR;
    int dir = (rows ? draw::TS_VERTICAL : 0) | (on ? draw::TS_NORMAL : draw::TS_DISABLED);
    if (themed) step(draw::TH_SCROLL_TROUGH, dir, bx.x, bx.y, bw, bh);
    else box(bx.x, bx.y, bw, bh, track);
    if (bx.len >= 2 * BAR) {
      int ex = rows ? bx.x : bx.x + bx.len - BAR, ey = rows ? bx.y + bx.len - BAR : bx.y;
      if (themed) {
        step(draw::TH_SCROLL_BUTTON, dir | draw::TS_BACKWARD, bx.x, bx.y, BAR, BAR);
        step(draw::TH_SCROLL_BUTTON, dir, ex, ey, BAR, BAR);
      } else {
        arrow(bx.x, bx.y, rows ? 0 : 2, on);
        arrow(ex, ey, rows ? 1 : 3, on);
      }
    }
    if (!on || bx.track() < 8) continue;
    int ts, tl;
    thumb_of(bx.track(), rows ? b.v_count : b.h_count, rows ? b.v_page : b.h_page, rows ? b.v_pos : b.h_pos, &ts,
             &tl);
    int tx = rows ? bx.x : bx.x + BAR + ts, ty = rows ? bx.y + BAR + ts : bx.y;
    if (themed) step(draw::TH_SCROLL_THUMB, dir, tx, ty, rows ? BAR : tl, rows ? tl : BAR);
    else raised(tx, ty, rows ? BAR : tl, rows ? tl : BAR);
  }
  if (b.v && b.h) box(b.w - BAR, b.ht - BAR, BAR, BAR, face);
  (void)h;
}

}  // namespace tv::gui::grid
