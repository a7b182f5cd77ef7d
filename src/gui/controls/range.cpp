// The TrackBar and the ProgressBar: a position (Thumb) within Limits, whole
// numbers within ±32767. Limits defaults to 0 100 (0 20 for a TrackBar),
// Thumb to the minimum. A Thumb is brought into the Limits (at most the
// maximum, then at least the minimum); a ProgressBar's with Wrap past the
// maximum comes round from the minimum. A TrackBar moved by the user is its Scroll event (code,
// position), whose default processing puts the position in Thumb; while
// its thumb is dragged it reports ThumbDrag (code 5, position). Its look
// (upright with VScroll ¯1, steps, ticks, the selection range, the thumb
// shown or not) and a ProgressBar's (upright, marquee) go to the window
// with the range; TrackRect and ThumbRect are read from the window.
// ProgressStep moves a ProgressBar's Thumb on by its Step.
#include <cmath>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui {

namespace {

constexpr double kEdge = 32767;

int trackbar_type() { return types::kTrackBar; }

struct Range {
  int min = 0, max = 100, pos = 0;
};

bool wrap_of(uint32_t h) {
  double w = 0;
  Ref v = held_value(h, props::kWrap135);
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &w) && w != 0;
}

// A Thumb brought into the range (the value the control holds).
int settle(int type, int pos, int min, int max, bool wrap) {
  if (pos < min) return min;
  if (pos <= max) return pos;
  if (type != trackbar_type() && wrap) return min + (pos - min) % (max - min + 1);
  return max;
}

Range range_of(uint32_t h) {
  int type = type_of(h);
  Range r;
  if (type == trackbar_type()) r.max = 20;
  // What a workspace of another version holds may be out of these rules:
  // taken only when it keeps them.
  std::vector<double> l = grid::numbers_of(held_value(h, props::kLimits));
  if (l.size() == 2 && l[0] >= -kEdge && l[0] <= l[1] && l[1] <= kEdge && (type == trackbar_type() || l[0] >= 0))
    r.min = static_cast<int>(l[0]), r.max = static_cast<int>(l[1]);
  std::vector<double> t = grid::numbers_of(held_value(h, props::kThumb));
  r.pos = t.size() == 1 && std::isfinite(t[0]) ? static_cast<int>(std::fmin(std::fmax(t[0], -kEdge), kEdge)) : r.min;
  r.pos = settle(type, r.pos, r.min, r.max, wrap_of(h));
  return r;
}

// Whole numbers within ±32767, n of them.
std::vector<double> whole_numbers(Ref v, size_t n) {
  std::vector<double> x = grid::numbers_of(v);
  if (!is_num(v) || x.size() != pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "range", 1);
  if (x.size() != n) TV_SIGNAL(EN_LENGTH, 0, "range", 2);
  for (double d : x)
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > kEdge) TV_SIGNAL(EN_DOMAIN, 0, "range", 3);
  return x;
}

bool rg_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != props::kLimits && code != props::kThumb) return false;
  Ref v = slot_pocket(value_slot);
  std::vector<double> x = whole_numbers(v, code == props::kLimits ? 2 : 1);
  if (code == props::kLimits && x[1] < x[0]) TV_SIGNAL(EN_DOMAIN, 0, "range", 4);
  LocalRoots r(1);
  r.set(0, code == props::kLimits ? grid::int_vector({static_cast<int32_t>(x[0]), static_cast<int32_t>(x[1])})
                                  : scalar_int(static_cast<int32_t>(x[0])));
  slot_set(out_slot, r.take(0));
  return true;
}

// A ProgressBar's minimum is not negative. (A Thumb outside the Limits is
// brought into them: at most the maximum, then at least the minimum.)
void check(bool track, uint32_t, const std::vector<int>& codes, Ref values_slot) {
  Ref vals = slot_pocket(values_slot);
  std::vector<double> limits;
  for (size_t i = 0; i < codes.size(); ++i) {
    Ref v = vals && is_nested(vals) && i < pocket_count(vals) ? item(vals, static_cast<uint32_t>(i)) : 0;
    if (codes[i] == props::kLimits) limits = grid::numbers_of(v);
  }
  if (!track && limits.size() == 2 && limits[0] < 0) TV_SIGNAL(EN_DOMAIN, 0, "range", 5);
}

void track_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) { check(true, h, codes, values_slot); }
void progress_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  check(false, h, codes, values_slot);
}

double number_or(uint32_t h, int code, size_t i, double dflt) {
  std::vector<double> x = grid::numbers_of(held_value(h, code));
  return i < x.size() && std::isfinite(x[i]) ? x[i] : dflt;
}

std::u32string word_of(uint32_t h, int code) {
  Ref v = held_value(h, code);
  return v && is_chars(v) && pocket_count(v) ? pocket_chars(v) : U"";
}

int whole(double d, int lo, int hi) { return static_cast<int>(std::fmin(std::fmax(std::round(d), lo), hi)); }

RangeLook look_of(uint32_t h, const Range& r) {
  RangeLook k;
  if (type_of(h) == trackbar_type()) {
    k.vertical = number_or(h, props::kVScroll, 0, 0) == -1;
    k.line = whole(number_or(h, props::kStep, 0, 1), 1, 32767);
    k.page = whole(number_or(h, props::kStep, 1, std::fmax(1, (r.max - r.min) / 5)), 1, 32767);
    k.ticks = number_or(h, props::kHasTicks, 0, 0) != 0;
    k.tick_spacing = whole(number_or(h, props::kTickSpacing, 0, 1), 0, 32767);
    std::u32string a = word_of(h, props::kTickAlign);
    k.tick_side = a == U"Both" ? 2 : a == U"Top" || a == U"Left" ? 1 : 0;
    k.show_thumb = number_or(h, props::kShowThumb, 0, 1) != 0;
    std::vector<double> sel = grid::numbers_of(held_value(h, props::kSelRange));
    if (sel.size() == 2 && std::isfinite(sel[0]) && std::isfinite(sel[1]) && sel[0] >= 0 && sel[1] >= sel[0]) {
      k.sel_start = whole(sel[0], -32767, 32767);
      k.sel_end = whole(sel[1], -32767, 32767);
    }
  } else {
    Ref st = held_value(h, props::kStyle52);
    k.vertical = st && is_chars(st) && pocket_chars(st) == U"Vert";
    // An Interval of ¯1 stops the marquee where it stands.
    k.marquee = word_of(h, props::kProgressStyle) == U"Marquee" && number_or(h, props::kInterval422, 0, 100) >= 0;
    k.interval = whole(number_or(h, props::kInterval422, 0, 100), 10, 60000);
  }
  return k;
}

void show_range(uint32_t h) {
  Range r = range_of(h);
  grid::hold(h, props::kThumb, scalar_int(r.pos));
  if (uint32_t n = native_of(h)) {
    backend().set_range_look(n, look_of(h, r));
    backend().set_range(n, r.min, r.max, r.pos);
  }
}

bool rg_holds(int) { return false; }
Ref rg_read(uint32_t, int) { return 0; }
void rg_created(uint32_t h) { show_range(h); }
void rg_changed(uint32_t h) {
  if (entry_of(h)) show_range(h);
}
void rg_closed(uint32_t) {}

Ref rg_read_first(uint32_t h, int code) {
  if (code == props::kTrackRect || code == props::kThumbRect) {
    int q[4];
    uint32_t n = native_of(h);
    if (!n || !backend().range_rect(n, code == props::kThumbRect ? 1 : 0, q)) return 0;
    return grid::int_vector({q[0], q[1], q[2], q[3]});
  }
  Range r = range_of(h);
  if (code == props::kThumb) return scalar_int(r.pos);
  if (code == props::kLimits) return grid::int_vector({r.min, r.max});
  return 0;
}

// Scroll: the position goes into Thumb, within the limits.

// A Scroll event's position: its third argument, from the words of a
// native event or the message of one made by ⎕NQ (DOMAIN ERROR when that
// is no finite number).
double scroll_position(Ref rec_slot, int line) {
  const int32_t* w = record_words(slot_pocket(rec_slot));
  double pos = w[R_A0 + 2];
  if (w[R_FLAGS] & RF_MESSAGE) {
    Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
    Ref p = m && is_nested(m) && pocket_count(m) > 3 ? item(m, 3) : 0;
    if (!p || !is_num(p) || pocket_count(p) != 1 || !num_at(p, 0, &pos) || !std::isfinite(pos))
      TV_SIGNAL(EN_DOMAIN, 0, "range", line);
  }
  return pos;
}

int rg_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref) {
  if (ev == events::kProgressStep && type_of(h) != trackbar_type()) {
    // The position moves on by the Step (10 when none is set), within the
    // Limits or round them with Wrap.
    Range r = range_of(h);
    double step = number_or(h, props::kStep, 0, 10);
    double pos = std::fmin(std::fmax(r.pos + step, -kEdge), kEdge);
    grid::hold(h, props::kThumb, scalar_int(settle(type_of(h), static_cast<int>(pos), r.min, r.max, wrap_of(h))));
    show_range(h);
    return 1;
  }
  if (ev != events::kScroll || type_of(h) != trackbar_type()) return -1;
  if (!enabled) return 1;
  double pos = scroll_position(rec_slot, 7);
  Range r = range_of(h);
  pos = std::fmin(std::fmax(std::round(pos), r.min), r.max);
  grid::hold(h, props::kThumb, scalar_int(static_cast<int32_t>(pos)));
  show_range(h);
  return 1;
}

// A Scroll keeps its properties in the core; its Scroll event (code,
// position) moves it only through this default processing, so a callback
// that answers 0 keeps it where it was. Positions run from 1 to Range
// (100 when none is given).
int (*g_next_process)(uint32_t, int, bool, Ref, Ref) = nullptr;

int sc_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev != events::kScroll || type_of(h) != T_SCROLL)
    return g_next_process ? g_next_process(h, ev, enabled, rec_slot, work_slot) : -1;
  if (!enabled) return 1;
  double pos = scroll_position(rec_slot, 8);
  double range = number_or(h, props::kRange, 0, 100);
  range = std::fmin(std::fmax(std::round(range), 1), kEdge);
  pos = std::fmin(std::fmax(std::round(pos), 1), range);
  grid::hold(h, props::kThumb, scalar_int(static_cast<int32_t>(pos)));
  prop_applied(h, props::kThumb);
  return 1;
}

TypeOwner g_track = {rg_parse, track_check, rg_holds, rg_created, rg_changed, rg_read, rg_closed, rg_process, rg_read_first};
TypeOwner g_progress = {rg_parse,   progress_check, rg_holds,   rg_created,   rg_changed,
                        rg_read,    rg_closed,      rg_process, rg_read_first};

}  // namespace

[[gnu::cold]] void range_install() {
  set_type_owner(trackbar_type(), &g_track);
  set_type_owner(types::kProgressBar, &g_progress);
  static bool chained = false;
  if (!chained) {
    chained = true;
    g_next_process = g_owner_process;
    g_owner_process = sc_process;
  }
}

}  // namespace tv::gui
