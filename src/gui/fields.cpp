// Edit fields of the object layer (see fields.h).
#include "gui/fields.h"

#include "gui/controls/grid/grid.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/daynum.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/gui.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/typedfield.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

// Keeps the text of an edit object and its held Value in step. Setting a property goes through
// field_parse_prop, which checks and normalises it, and then field_prop_applied, which reads the
// new value back from the store and rewrites the text; the value must therefore be held before the
// second call. Reading Value goes the other way, from the text, with the held Value as fallback.
// Keys change only the text, and field_focus_lost later turns that text into the held Value or
// fires kBadValue. Each path takes its rules from spec_of, which rebuilds them from the held
// properties on every call.
bool field_held_number(uint32_t h, int code, double* out) {
  Ref v = held_value(h, code);
  return v && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, out);
}

FieldSpec spec_of(uint32_t h, bool editing) {
  FieldSpec f;
  std::u32string t = held_chars(h, props::kFieldType217);
  f.type = FT_NONE;
  // The comparison is exact, which works because field_parse_prop stores the table's own spelling.
  // A word that matches none leaves FT_NONE.
  for (int i = 1; i < FIELD_TYPE_COUNT; ++i)
    if (t == kFieldTypeWords[i]) f.type = i;
  double d = -1;
  // When Decimals is not held as a single number, the default of FieldSpec stays.
  if (field_held_number(h, props::kDecimals, &d)) f.decimals = static_cast<int>(d);
  double e = 0;
  f.valid_if_empty = field_held_number(h, props::kValidIfEmpty, &e) && e != 0;
  f.editing = editing;
  return f;
}

Ref number_value(double v) {
  // Whole numbers strictly inside 2147483648 in magnitude become integers, and the test also keeps
  // the cast in range. So 3.0 gives integer 3, while 2.5 and 2147483648 stay floating.
  if (v == std::floor(v) && std::fabs(v) < 2147483648.0) return scalar_int(static_cast<int32_t>(v));
  return scalar_float(v);
}

Ref empty_numbers() { return pocket_alloc(ET_INT32, 1, 0); }

// With to_native false only the held text changes; field_keypress uses this when the window will
// type the character itself.
void set_text(uint32_t h, const std::u32string& t, bool to_native) {
  LocalRoots r(1);
  r.set(0, chars_pocket(t));
  hold_value(h, P_TEXT, r.slot(0));
  if (uint32_t n = native_of(h); n && to_native) backend().set_text(n, t);
}

void hold_cache(uint32_t h, Ref v) {
  LocalRoots r(1);
  r.set(0, v);
  hold_value(h, props::kValue, r.slot(0));
}

// The text of a value for a plain field: a character value as it is,
// numbers as APL shows them (high minus), separated by blanks.
std::u32string plain_text(Ref v) { return grid::value_text(v); }

// A text that is exactly one number (blanks around it allowed), as ⎕VFI
// reads it.
bool one_number_text(const std::u32string& t, double* out) {
  size_t a = t.find_first_not_of(U' '), b = t.find_last_not_of(U' ');
  if (a == std::u32string::npos) return false;
  std::string s;
  for (size_t i = a; i <= b; ++i) {
    char32_t c = t[i];
    // from_chars knows only the ASCII minus, so the high minus is translated: "¯2.5E3" becomes
    // "-2.5e3" and gives -2500. An ASCII minus in the text is refused, as is a blank between
    // characters.
    if (c == U'¯') s.push_back('-');
    else if ((c >= U'0' && c <= U'9') || c == U'.') s.push_back(static_cast<char>(c));
    else if (c == U'E' || c == U'e') s.push_back('e');
    else return false;
  }
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The parse must use up the whole string, otherwise "1.2.3" would pass as 1.2.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Show a typed field's value in its text; false when it has no text.
bool show_value(uint32_t h, double v, bool editing) {
  std::u32string t;
  if (!field_value_to_text(spec_of(h, editing), v, &t)) return false;
  set_text(h, t, true);
  return true;
}

int type_spinner() { return types::kSpinner; }

}  // namespace

bool is_field_kind(int type) {
  static constexpr int button_edit = types::kButtonEdit;
  return type == T_EDIT || type == T_LABEL || type == type_spinner() || type == button_edit;
}

bool field_parse_prop(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  switch (code) {
    case props::kFieldType217: {
      // An empty value of any element type is accepted and treated as empty text.
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8101);
      if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "objects", 8102);
      std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
      int k = -1;
      for (int i = 0; i < FIELD_TYPE_COUNT && k < 0; ++i) {
        std::u32string w = kFieldTypeWords[i];
        if (w.size() == t.size()) {
          bool same = true;
          // Setting bit 0x20 on both sides makes ASCII letters compare without case.
          for (size_t j = 0; j < w.size() && same; ++j) same = (w[j] | 0x20) == (t[j] | 0x20);
          if (same) k = i;
        }
      }
      if (k < 0) signal_msg(EN_DOMAIN, U"Invalid FieldType: ", t);
      // The table's spelling is stored, not the caller's, because spec_of compares exactly and
      // would otherwise take the field for untyped.
      slot_set(out_slot, chars_pocket(kFieldTypeWords[k]));
      return true;
    }
    case props::kDecimals:
    case props::kValidIfEmpty: {
      double d = 0;
      if (!is_num(v) || pocket_count(v) != 1) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8103);
      if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "objects", 8104);
      if (!num_at(v, 0, &d) || d != std::floor(d)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8105);
      // Decimals runs from -1 to 34, where -1 sets no limit; ValidIfEmpty is 0 or 1.
      if (code == props::kDecimals ? (d < -1 || d > 34) : (d != 0 && d != 1)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8106);
      slot_set(out_slot, scalar_int(static_cast<int32_t>(d)));
      return true;
    }
    case props::kValue: {
      if (!is_pocket_ref(v) || pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "objects", 8107);
      if (!is_chars(v) && !is_num(v) && pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8108);
      // The same value goes into out_slot without a copy, so it needs a reference of its own.
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    default:
      return false;
  }
}

Ref field_read_prop(uint32_t h, int code) {
  switch (code) {
    case props::kFieldType217: return chars_pocket(held_chars(h, props::kFieldType217));
    case props::kDecimals: {
      double d = -1;
      field_held_number(h, props::kDecimals, &d);
      return scalar_int(static_cast<int32_t>(d));
    }
    case props::kValidIfEmpty: {
      double d = 0;
      field_held_number(h, props::kValidIfEmpty, &d);
      return scalar_int(static_cast<int32_t>(d));
    }
    case props::kValue: break;
    default: return 0;
  }
  FieldSpec f = spec_of(h, false);
  std::u32string text = held_chars(h, P_TEXT);
  // A label's visible text is its caption, so that is what gets converted.
  if (type_of(h) == T_LABEL) text = held_chars(h, P_CAPTION);
  if (!field_is_typed(f.type)) {
    double d = 0;
    // With no field type, "12" reads as the number 12 but "12 13" stays text. Other untyped kinds
    // return their text even when it looks like a number.
    if (f.type == FT_NONE && one_number_text(text, &d)) return number_value(d);
    return chars_pocket(text);
  }
  double v = 0;
  switch (field_text_to_value(f, text, &v)) {
    case FIELD_VALUE: return number_value(v);
    case FIELD_EMPTY: return empty_numbers();
    default: {
      double c = 0;
      // The text does not convert, so the last good value answers; without one the result is an
      // empty numeric vector.
      if (field_held_number(h, props::kValue, &c)) return number_value(c);
      return empty_numbers();
    }
  }
}

int field_text_status(uint32_t h) {
  FieldSpec f = spec_of(h, false);
  std::u32string text = held_chars(h, P_TEXT);
  if (!field_is_typed(f.type)) return text.empty() ? FIELD_EMPTY : FIELD_VALUE;
  double v = 0;
  return field_text_to_value(f, text, &v);
}

// Acts only on Value and Decimals. For Value, the store already holds what the caller gave,
// possibly raw text, so each failing path below replaces it before signalling.
void field_prop_applied(uint32_t h, int code) {
  if (code != props::kValue && code != props::kDecimals) return;
  FieldSpec f = spec_of(h, false);
  bool label = type_of(h) == T_LABEL;
  if (code == props::kDecimals) {
    // The text read without a limit of decimals, shown with the new one.
    if (!field_is_typed(f.type)) return;
    FieldSpec any = f;
    any.decimals = -1;
    double v = 0;
    // The held Value is refreshed only once the text has been both read and shown, so a text that
    // does not convert leaves it alone.
    if (field_text_to_value(any, held_chars(h, P_TEXT), &v) == FIELD_VALUE && show_value(h, v, false))
      hold_cache(h, number_value(v));
    return;
  }
  Ref given = held_value(h, props::kValue);
  if (!field_is_typed(f.type)) {
    std::u32string t = plain_text(given);
    if (label) {
      LocalRoots r(1);
      r.set(0, chars_pocket(t));
      hold_value(h, P_CAPTION, r.slot(0));
      if (uint32_t n = native_of(h)) backend().set_text(n, t);
    } else {
      set_text(h, t, true);
    }
    return;
  }
  double v = 0;
  if (given && is_pocket_ref(given) && pocket_count(given) == 0) {
    // No value: the text goes too.
    set_text(h, U"", true);
    return;
  }
  if (given && is_chars(given)) {
    // A text given for a typed field: its value, when it has one.
    std::u32string t = pocket_chars(given);
    if (field_text_to_value(f, t, &v) != FIELD_VALUE || !show_value(h, v, false)) {
      // The refused text is sitting in Value at this point; it is replaced by an empty vector so
      // that later reads do not meet it.
      hold_cache(h, empty_numbers());
      TV_SIGNAL(EN_DOMAIN, 0, "objects", 8109);
    }
    hold_cache(h, number_value(v));
    return;
  }
  if (!given || pocket_count(given) != 1 || !num_at(given, 0, &v)) {
    // A wrong count is a length error; a missing value or a single item that is no number is a
    // domain error.
    int en = given && pocket_count(given) != 1 ? EN_LENGTH : EN_DOMAIN;
    hold_cache(h, empty_numbers());
    TV_SIGNAL(en, 0, "objects", 8110);
  }
  if (!show_value(h, v, false)) {
    // A value the field cannot show (a day number out of range).
    hold_cache(h, empty_numbers());
    TV_SIGNAL(EN_DOMAIN, 0, "objects", 8111);
  }
  if (label) {
    LocalRoots r(1);
    // show_value put the text under P_TEXT, while field_read_prop reads a label from P_CAPTION, so
    // it is copied across.
    r.set(0, chars_pocket(held_chars(h, P_TEXT)));
    hold_value(h, P_CAPTION, r.slot(0));
  }
}

bool object_is_typed_field(uint32_t h) { return is_field_kind(type_of(h)) && field_is_typed(spec_of(h, true).type); }

void field_keypress(uint32_t h, Ref rec_slot) {
  int32_t* w = record_words(slot_pocket(rec_slot));
  uint32_t token = static_cast<uint32_t>(w[R_TOKEN]);
  // The token is taken out of the record because this function now answers for it: each exit below
  // replays a nonzero token exactly once.
  w[R_TOKEN] = 0;
  int32_t args[5] = {0, 0, w[R_A0 + 2], w[R_A0 + 3], w[R_A0 + 4]};
  if (w[R_FLAGS] & RF_MESSAGE) {
    // A message carries its arguments from item 2 on: the key, a number and a further number. If
    // the second is missing or not numeric, the character code stands in for it; a missing third
    // becomes 0.
    Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
    uint32_t n = m && is_nested(m) ? pocket_count(m) : 0;
    Ref k = n > 2 ? item(m, 2) : 0;
    args[2] = key_item_char(k);
    double d = 0;
    args[3] = n > 3 && is_num(item(m, 3)) && num_at(item(m, 3), 0, &d) ? int32_cut(d) : args[2];
    args[4] = n > 4 && is_num(item(m, 4)) && num_at(item(m, 4), 0, &d) ? int32_cut(d) : 0;
  }
  char32_t c = static_cast<char32_t>(args[2]);
  // Control characters other than Backspace (8), Delete (127) and codes beyond Unicode skip the
  // field rules and go back to the window; a label never edits its text here.
  if (type_of(h) == T_LABEL || (c < 32 && c != 8) || c == 127 || c > 0x10FFFF) {
    if (token) backend().replay(token, true);
    return;
  }
  std::u32string text = held_chars(h, P_TEXT);
  FieldSpec f = spec_of(h, true);
  // A key from the window system goes in at the window's caret, over its
  // selection; one given by ⎕NQ at the end.
  size_t from = text.size(), to = text.size();
  const uint32_t n = token ? native_of(h) : 0;
  // The window's selection may not fit the held text. Any range that does not is collapsed to the
  // end, which keeps the erase and insert below within bounds.
  if (!n || !backend().text_selection(n, &from, &to) || from > to || to > text.size()) from = to = text.size();
  std::u32string rest = text;
  rest.erase(from, to - from);
  // The rules judge the key against the text without its selection. With "12345" and positions 1
  // to 3 selected, rest is "145", and an accepted 9 at 1 makes "1945".
  if (!field_key_accepted(f, rest, from, c)) {
    if (token) backend().replay(token, false);
    fire_native(h, events::kKeyError, args, 5, 0);
    return;
  }
  if (c == 8) {
    // Backspace takes the selection, else the character before the caret.
    if (from == to && from) rest.erase(--from, 1);
  } else {
    rest.insert(from, 1, c);
  }
  // A key from the window system is typed by the window itself; one given
  // by ⎕NQ is typed here.
  set_text(h, rest, token == 0);
  if (token) backend().replay(token, true);
}

bool field_insert_allowed(uint32_t h, const std::u32string& text, size_t position) {
  if (!entry_of(h) || !object_is_typed_field(h)) return true;
  std::u32string now = held_chars(h, P_TEXT);
  // The position is clamped because the held text may be shorter than the caller assumes.
  return field_paste_accepted(spec_of(h, true), now, std::min(position, now.size()), text, false);
}

void field_focus_gained(uint32_t h) {
  FieldSpec f = spec_of(h, true);
  if (f.type != FT_DATE && f.type != FT_LONGDATE) return;
  double v = 0;
  // The text is rebuilt from the held Value, in the form for editing; if no number is held, the
  // text stays as it is.
  if (field_held_number(h, props::kValue, &v)) show_value(h, v, true);
}

void field_focus_lost(uint32_t h, uint32_t other) {
  int type = type_of(h);
  if (type == T_LABEL) return;
  FieldSpec f = spec_of(h, false);
  if (!field_is_typed(f.type)) return;
  std::u32string style = held_chars(h, P_STYLE);
  // A multi-line edit is not checked as a single value.
  if (type == T_EDIT && style == U"Multi") return;
  double v = 0;
  switch (field_text_to_value(f, held_chars(h, P_TEXT), &v)) {
    case FIELD_VALUE:
      show_value(h, v, false);
      hold_cache(h, number_value(v));
      return;
    case FIELD_EMPTY:
      hold_cache(h, empty_numbers());
      return;
    // Neither the text nor the held Value is touched, so the user can correct the entry while
    // reads of Value still give the last good one.
    default: {
      int32_t args[2] = {0, static_cast<int32_t>(other)};
      fire_native(h, events::kBadValue, args, 2, 0);
      return;
    }
  }
}

void idn_to_date_method(Ref msg, Ref work_slot) {
  double d = 0;
  Ref a = msg && is_nested(msg) && pocket_count(msg) > 2 ? item(msg, 2) : 0;
  if (!a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d != std::floor(d))
    TV_SIGNAL(EN_DOMAIN, 0, "objects", 8120);
  CivilDate c;
  // Infinity passes the whole-number test above, so the range must be checked before the cast to
  // an integer, which would be undefined for it.
  if (!(d >= IDN_MIN && d <= IDN_MAX) || !idn_to_date(static_cast<int64_t>(d), &c))
    TV_SIGNAL(EN_DOMAIN, 0, "objects", 8121);
  Ref z = pocket_alloc_fixed(ET_INT32, 1, 4);
  int32_t* p = pocket_data_as<int32_t>(z);
  p[0] = c.year;
  p[1] = c.month;
  p[2] = c.day;
  p[3] = c.weekday == 0 ? 6 : c.weekday - 1;  // Monday 0 to Sunday 6
  slot_set(work_slot, z);
}

void date_to_idn_method(Ref msg, Ref work_slot) {
  // Parts left out keep these defaults: a year and month of 2024 3 mean the first of March 2024.
  double ymd[3] = {1900, 1, 1};
  uint32_t n = msg && is_nested(msg) ? pocket_count(msg) : 0;
  std::vector<double> given;
  for (uint32_t i = 2; i < n; ++i) {
    Ref a = item(msg, i);
    if (!is_num(a) || pocket_rank(a) > 1) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8122);
    // The parts may come as separate items, as one vector or as a mix; they are joined in order
    // and counted afterwards.
    for (uint32_t j = 0, m = pocket_count(a); j < m; ++j) {
      double d = 0;
      if (!num_at(a, j, &d)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8122);
      given.push_back(d);
    }
  }
  if (given.size() > 3) TV_SIGNAL(EN_LENGTH, 0, "objects", 8123);
  for (size_t i = 0; i < given.size(); ++i) {
    // The limit on size keeps the casts to int64_t below well in range.
    if (given[i] != std::floor(given[i]) || std::fabs(given[i]) > 1e6) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8124);
    ymd[i] = given[i];
  }
  int32_t idn = 0;
  auto y = static_cast<int64_t>(ymd[0]), m = static_cast<int64_t>(ymd[1]), d = static_cast<int64_t>(ymd[2]);
  if (!is_valid_date(y, m, d) || !date_to_idn(y, m, d, &idn)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8125);
  slot_set(work_slot, scalar_int(idn));
}

}  // namespace tv::gui
