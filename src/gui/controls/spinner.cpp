// The Spinner: an edit field with arrows. Its value lies in Limits and
// moves by Step (Thumb reads it); the field shows the value through the
// FieldType, or the item of Items the value counts to. Up and Down (the
// arrows, or the keys) step it, offered first as Spin; with Wrap a step
// past one end comes round to the other. The UpDown (arrows alone) keeps
// the same rules: a press on an arrow steps its Thumb, offered as Spin.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/codes.h"
#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/fields.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui {

std::vector<SpinAccel> spin_acceleration(double minimum, double maximum, double step) {
  std::vector<SpinAccel> out;
  int n = 1;
  double c = step > 0 ? step : 1;
  while (c < (maximum - minimum) * 0.25 && n < 31) {
    c *= 2;
    ++n;
  }
  for (int j = 0; j < n; ++j) out.push_back({j, 1 << j});
  return out;
}

double spin_step(double v, double minimum, double maximum, double step, int dir, bool wrap) {
  double n = v + dir * step;
  if (wrap) {
    if (n > maximum) n = n + minimum - maximum - step;
    else if (n < minimum) n = n + maximum - minimum + step;
  }
  return std::fmin(std::fmax(n, minimum), maximum);
}

namespace {

int spinner_type() { return types::kSpinner; }
int updown_type() { return types::kUpDown; }

struct Spin {
  double min = 0, max = 100, value = 0, step = 1;
};

Spin spin_of(uint32_t h) {
  Spin s;
  if (type_of(h) == updown_type()) s.max = 2147483647.0;
  std::vector<double> l = grid::numbers_of(held_value(h, props::kLimits));
  if (l.size() == 2 && l[0] <= l[1]) {
    s.min = l[0];
    s.max = l[1];
  }
  std::vector<double> st = grid::numbers_of(held_value(h, props::kStep));
  if (st.size() == 1 && st[0] > 0) s.step = st[0];
  std::vector<double> t = grid::numbers_of(held_value(h, props::kThumb));
  s.value = t.size() == 1 ? t[0] : s.min;
  s.value = std::fmin(std::fmax(s.value, s.min), s.max);
  return s;
}

bool typed(uint32_t h) {
  Ref f = held_value(h, props::kFieldType217);
  if (!f || !is_chars(f) || pocket_count(f) == 0) return false;
  std::u32string t = pocket_chars(f);
  return t != U"Char" && t != U"Password";
}

Ref number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 2147483648.0) return scalar_int(static_cast<int32_t>(v));
  return scalar_float(v);
}

void put_text(uint32_t h, const std::u32string& t) {
  grid::hold(h, props::kText15, chars_pocket(t));
  prop_applied(h, props::kText15);
}

// The text of the value: the item it counts to, else the number.
std::u32string value_text(uint32_t h, double v) {
  Ref items = held_value(h, props::kItems14);
  if (items && is_pocket_ref(items) && pocket_count(items)) {
    int k = static_cast<int>(std::trunc(v)) - 1;
    if (k < 0 || static_cast<uint32_t>(k) >= pocket_count(items)) return U"";
    if (!is_nested(items)) return is_chars(items) ? std::u32string(1, pocket_chars(items)[static_cast<size_t>(k)]) : U"";
    Ref it = item(items, static_cast<uint32_t>(k));
    return is_chars(it) || is_num(it) ? grid::value_text(it) : U"";
  }
  LocalRoots r(1);
  r.set(0, number(v));
  return grid::value_text(r.get(0));
}

void show(uint32_t h) {
  Spin s = spin_of(h);
  grid::hold(h, props::kThumb, number(s.value));
  if (type_of(h) == updown_type()) {
    prop_applied(h, props::kThumb);
    return;
  }
  Ref items = held_value(h, props::kItems14);
  if (!(items && pocket_count(items)) && typed(h)) {
    grid::hold(h, props::kValue, number(s.value));
    field_prop_applied(h, props::kValue);
    return;
  }
  std::u32string t = value_text(h, s.value);
  grid::Args a(2);
  a.add(chars_pocket(t));
  a.add(number(s.value));
  if (grid::raise(h, events::kSetSpinnerText, a) == 0) put_text(h, t);
}

// A text the user typed becomes the value when it is a number within the
// limits; false when it is not (BadValue).
bool check_text(uint32_t h) {
  Ref items = held_value(h, props::kItems14);
  if (items && pocket_count(items)) return true;
  Ref t = held_value(h, props::kText15);
  std::u32string text = t && is_chars(t) && pocket_count(t) ? pocket_chars(t) : U"";
  Spin s = spin_of(h);
  if (text.empty() || text == value_text(h, s.value)) return true;
  LocalRoots r(1);
  r.set(0, read_prop(h, props::kValue));
  double d = 0;
  if (!is_num(r.get(0)) || pocket_count(r.get(0)) != 1 || !num_at(r.get(0), 0, &d) || d < s.min || d > s.max) {
    grid::Args a(1);
    a.add(chars_pocket(U""));
    grid::raise(h, events::kBadValue, a);
    return false;
  }
  grid::hold(h, props::kThumb, number(d));
  return true;
}

void step(uint32_t h, int dir) {
  if (!check_text(h)) return;
  Spin s = spin_of(h);
  double wrapv = 0;
  Ref w = held_value(h, props::kWrap135);
  bool wrap = w && is_num(w) && num_at(w, 0, &wrapv) && wrapv != 0;
  double n = spin_step(s.value, s.min, s.max, s.step, dir, wrap);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  grid::Args a(3);
  a.add(scalar_int(static_cast<int32_t>(ms.count() & 0x7FFFFFFF)));
  a.add(number(n));
  a.add(number(dir * s.step));
  if (grid::raise(h, events::kSpin, a) != 0) return;
  grid::hold(h, props::kThumb, number(n));
  show(h);
}

bool sp_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  switch (code) {
    case props::kLimits:
    case props::kStep:
    case props::kThumb: {
      std::vector<double> x = grid::numbers_of(v);
      if (!is_num(v) || x.size() != pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "spinner", 1);
      if (x.size() != (code == props::kLimits ? 2u : 1u)) TV_SIGNAL(EN_LENGTH, 0, "spinner", 2);
      for (double d : x)
        if (!std::isfinite(d)) TV_SIGNAL(EN_DOMAIN, 0, "spinner", 3);
      if (code == props::kLimits && x[0] > x[1]) TV_SIGNAL(EN_DOMAIN, 0, "spinner", 4);
      if (code == props::kStep && x[0] <= 0) TV_SIGNAL(EN_DOMAIN, 0, "spinner", 5);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    default:
      return false;
  }
}

std::vector<int> g_pending;
void sp_check(uint32_t, const std::vector<int>& codes, Ref) { g_pending = codes; }
bool sp_holds(int) { return false; }
Ref sp_read(uint32_t, int) { return 0; }
// A Value given by the program becomes the value when it is a number
// within the limits (with Items, the place of an item, or the item itself);
// any other value is the minimum.
void take_value(uint32_t h) {
  LocalRoots r(1);
  r.set(0, read_prop(h, props::kValue));
  Ref v = r.get(0);
  Ref items = held_value(h, props::kItems14);
  double d = 0;
  const bool one = v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d);
  if (items && is_nested(items) && pocket_count(items)) {
    if (one && d == std::floor(d) && d >= 1 && d <= pocket_count(items)) {
      grid::hold(h, props::kThumb, number(d));
      return;
    }
    std::u32string want = v && (is_chars(v) || is_num(v)) ? grid::value_text(v) : U"";
    for (uint32_t k = 0; k < pocket_count(items); ++k) {
      Ref it = item(items, k);
      if ((is_chars(it) || is_num(it)) && grid::value_text(it) == want) {
        grid::hold(h, props::kThumb, number(k + 1));
        return;
      }
    }
    // None of the items: the minimum, which names no item (the field empty).
    grid::hold(h, props::kThumb, number(spin_of(h).min));
    return;
  }
  Spin s = spin_of(h);
  grid::hold(h, props::kThumb, number(one && d >= s.min && d <= s.max ? d : s.min));
}

void sp_apply(uint32_t h) {
  std::vector<int> codes;
  codes.swap(g_pending);
  bool value = false, again = false;
  for (int c : codes) {
    value |= c == props::kValue;
    again |= c == props::kLimits || c == props::kStep || c == props::kThumb || c == props::kItems14;
  }
  if (value) take_value(h);
  if (value || again) show(h);
}
void sp_created(uint32_t h) {
  g_pending.push_back(props::kThumb);
  sp_apply(h);
}
void sp_closed(uint32_t) {}

Ref sp_read_first(uint32_t h, int code) {
  Spin s = spin_of(h);
  switch (code) {
    case props::kThumb: return number(s.value);
    case props::kLimits: {
      LocalRoots r(1);
      r.set(0, pocket_alloc(ET_FLOAT64, 1, 2));
      pocket_data_as<double>(r.get(0))[0] = s.min;
      pocket_data_as<double>(r.get(0))[1] = s.max;
      nested_to_simple(r.slot(0));
      return r.take(0);
    }
    case props::kStep: return number(s.step);
    default: return 0;
  }
}

int sp_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref) {
  if (ev != events::kSpin && ev != events::kSetSpinnerText) return -1;
  if (!enabled) return 1;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  if (!(w[R_FLAGS] & RF_MESSAGE)) {
    // From the window: the new value is the second number.
    if (ev == events::kSpin) {
      grid::hold(h, props::kThumb, number(w[R_A0 + 1]));
      show(h);
    }
    return 1;
  }
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  uint32_t n = m && is_nested(m) ? pocket_count(m) : 0;
  if (ev == events::kSetSpinnerText) {
    Ref t = n > 2 ? item(m, 2) : 0;
    if (t && is_chars(t)) put_text(h, pocket_count(t) ? pocket_chars(t) : U"");
    return 1;
  }
  double d = 0;
  Ref x = n > 3 ? item(m, 3) : 0;
  if (!x || !is_num(x) || !num_at(x, 0, &d)) TV_SIGNAL(EN_DOMAIN, 0, "spinner", 6);
  grid::hold(h, props::kThumb, number(d));
  show(h);
  return 1;
}

TypeOwner g_owner = {sp_parse, sp_check, sp_holds, sp_created, sp_apply, sp_read, sp_closed, sp_process, sp_read_first};

}  // namespace

bool spinner_key(uint32_t h, Ref rec_slot) {
  if (type_of(h) != spinner_type()) return false;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int ch = w[R_A0 + 2], key = w[R_A0 + 3];
  if (w[R_FLAGS] & RF_MESSAGE) {
    Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
    uint32_t n = m && is_nested(m) ? pocket_count(m) : 0;
    Ref k = n > 2 ? item(m, 2) : 0;
    ch = key_item_char(k);
    double d = ch;
    if (n > 3 && is_num(item(m, 3))) num_at(item(m, 3), 0, &d);
    key = int32_cut(d);
  }
  if (ch != 0 || (key != 38 && key != 40)) return false;
  step(h, key == 38 ? 1 : -1);
  return true;
}

bool updown_across(uint32_t h) {
  std::vector<double> hs = grid::numbers_of(held_value(h, props::kHScroll));
  return hs.size() == 1 && hs[0] < 0;
}

// A press of the left button on an UpDown's arrow (y x in pixels of the
// control): the upper arrow (the right one when it lies across, HScroll
// negative) steps up, the other down.
bool updown_press(uint32_t h, Ref rec_slot) {
  if (type_of(h) != updown_type()) return false;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  double y = w[R_A0 + 3], x = w[R_A0 + 4], button = w[R_A0 + 1];
  if (w[R_FLAGS] & RF_MESSAGE) {
    Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
    uint32_t n = m && is_nested(m) ? pocket_count(m) : 0;
    auto at = [&](uint32_t i, double dflt) {
      double d = dflt;
      Ref v = i < n ? item(m, i) : 0;
      if (!v || !is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d) || !std::isfinite(d)) d = dflt;
      return d;
    };
    y = at(2, 0), x = at(3, 0), button = at(4, 1);
  }
  if (button != 1) return true;
  int px, py, pw, ph;
  object_rect(h, &px, &py, &pw, &ph);
  bool across = updown_across(h);
  bool first = across ? x < pw / 2.0 : y < ph / 2.0;
  step(h, across ? (first ? -1 : 1) : (first ? 1 : -1));
  return true;
}

[[gnu::cold]] void spinner_install() {
  set_type_owner(spinner_type(), &g_owner);
  set_type_owner(updown_type(), &g_owner);
}

}  // namespace tv::gui
