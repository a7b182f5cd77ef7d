// Property values (see props.h).
//
// An object holds each property it was given in one canonical form, the
// value ⎕WG gives back: keywords as the table writes them (FileMode 'READ'
// is held as 'Read'), coordinates as numbers, texts as character vectors.
// A property never given reads a default worked out from the type and the
// parent. Validation happens here, before anything is held, so a refused
// value leaves the object as it was.
#include "gui/props.h"
#include "gui/sessionobj.h"
#include "gui/statefields.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "base/config.h"
#include "base/output.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/canvas.h"
#include "gui/dialogs.h"
#include "gui/fields.h"
#include "gui/nethooks.h"
#include "gui/preview.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::gui {

int g_list_position = -1;

void signal_msg(int en, const std::u32string& text, const std::u32string& more) {
  // A value of a ⎕WC or ⎕WS list is told by its position in the list.
  if (g_list_position >= 0) gui_fail(en, 0);
  const std::u16string t = utf16_of(text), u = utf16_of(more.substr(0, 256));
  MsgArg args[2] = {MsgArg(t.c_str()), MsgArg(u.c_str())};
  dmx_pending_args(args, 2);
  signal_error_at(en, MSG_TWO_TEXTS, 0, "gui", 0);
}

void refuse_owner(int parent_type, int child_type) {
  status_output(utf16_of(U"A " + to_u32(kTypeNames[parent_type]) + U" cannot own a " + to_u32(kTypeNames[child_type])), 2);
  signal_error_at(EN_DOMAIN, 0, 0, "gui", 0);
}

void gui_fail(int en, int line) {
  if (g_list_position >= 0) {
    MsgArg arg(static_cast<int64_t>(g_list_position));
    g_list_position = -1;
    dmx_pending_args(&arg, 1);
    signal_error_at(en, MSG_AT_POSITION, 0, "gui", line);
  }
  signal_error_at(en, 0, 0, "gui", line);
}

namespace {

// The numbers of a simple numeric array (DOMAIN ERROR otherwise; RANK
// ERROR above rank 1).
std::vector<double> numbers(Ref v) {
  if (!is_num(v)) gui_fail(EN_DOMAIN, 201);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 202);
  std::vector<double> r(pocket_count(v));
  for (uint32_t i = 0; i < r.size(); ++i)
    if (!num_at(v, i, &r[i])) gui_fail(EN_DOMAIN, 203);
  return r;
}

Ref num_vector(const std::vector<double>& x) {
  bool ints = std::all_of(x.begin(), x.end(), [](double d) { return d == std::floor(d) && std::fabs(d) < 2147483648.0; });
  Ref z = pocket_alloc(ints ? ET_INT32 : ET_FLOAT64, 1, static_cast<uint32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    if (ints) pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(x[i]);
    else pocket_data_as<double>(z)[i] = x[i];
  }
  pocket_squeeze(z);
  return z;
}

Ref num_scalar(double x) {
  if (x == std::floor(x) && std::fabs(x) < 2147483648.0) return scalar_int(static_cast<int32_t>(x));
  return scalar_float(x);
}

// A keyword of the list, the canonical word held.
Ref keyword(const char16_t* const* words, int count, Ref v, const char32_t* message, int empty) {
  if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 206);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 207);
  std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
  int k = t.empty() ? empty : keyword_index(words, count, t);
  if (k < 0) signal_msg(EN_DOMAIN, message, t);
  return chars_pocket(to_u32(words[k]));
}

bool is_boolean_prop(int code) {
  switch (code) {
    case P_ACTIVE: case P_VISIBLE: case P_KEEPONCLOSE: case P_SIZEABLE: case 63: case 64:
    case 141: case 142: case 143: case 144: case 145: case 146: case 149: case 167:
    case P_SORTITEMS: case 133: case 134: case 377: case 378: case 380:
      return true;
    default:
      return false;
  }
}

// One number in a range.
double one_number(Ref v) {
  std::vector<double> x = numbers(v);
  if (x.size() != 1) gui_fail(EN_LENGTH, 208);
  return x[0];
}

Ref text_items(Ref v) {
  // A vector of texts, a character matrix (its rows) or one text.
  LocalRoots r(1);
  if (is_chars(v)) {
    std::vector<std::u32string> rows;
    std::u32string all = pocket_chars(v);
    if (pocket_rank(v) == 2) {
      uint32_t n = pocket_shape(v)[0], m = pocket_shape(v)[1];
      for (uint32_t i = 0; i < n; ++i) {
        std::u32string row = all.substr(i * m, m);
        while (!row.empty() && row.back() == U' ') row.pop_back();
        rows.push_back(row);
      }
    } else if (pocket_rank(v) > 2) {
      gui_fail(EN_RANK, 209);
    } else {
      rows.push_back(all);
    }
    return texts_vector(rows);
  }
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) {
    if (is_pocket_ref(v) && pocket_count(v) == 0) return texts_vector({});
    gui_fail(EN_DOMAIN, 210);
  }
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 211);
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    if (!is_chars(it) || pocket_rank(it) > 1) gui_fail(EN_DOMAIN, 212);
  }
  pocket_ref(v);
  return v;
}

std::vector<std::u32string> texts_of(Ref items) {
  std::vector<std::u32string> r;
  if (!items || pocket_kind(items) != KIND_NESTED) return r;
  for (uint32_t i = 0, n = pocket_count(items); i < n; ++i) r.push_back(pocket_chars(W(pocket_data(items), i)));
  return r;
}

bool is_window_class(int type) { return class_of_type(type) == 1; }

int coord_found(uint32_t h);

}  // namespace

int pixel_type() {
  // Read once: the setting's word, ScaledPixel or RealPixel (anything else).
  static const int type = [] {
    const char* v = getconfig("TARVOK_PIXEL_TYPE");
    return v && std::string(v) == "ScaledPixel" ? 5 : 6;
  }();
  return type;
}

namespace {

// Effective coordinate system of an object (Inherit resolved up the chain,
// Pixel as the configured pixel type).
int coord_of(uint32_t h) {
  int k = coord_found(h);
  return k == 1 ? pixel_type() : k;
}

}  // namespace

int dpi_percent() {
  int w = 0, h = 0, dpi = 96;
  backend().screen(&w, &h, &dpi);
  return dpi > 0 ? static_cast<int>(std::lround(dpi * 100.0 / 96)) : 100;
}

int scale_for_scaled_pixel(int n) {
  // The Session object that lives (none made here); else the setting.
  Ref se = ns_session();
  uint32_t s = se ? object_of_ns(se) : 0;
  int c = s && entry_of(s) ? coord_of(s) : pixel_type();
  if (c != 5) return n;
  int pct = dpi_percent();
  return pct == 100 ? n : static_cast<int>(std::lround(static_cast<double>(n) * pct / 100));
}

namespace {

int coord_found(uint32_t h) {
  for (uint32_t hops = 0; h && hops < 1024; ++hops, h = parent_of(h)) {
    if (h == ROOT_HANDLE) {
      Ref v = held_value(h, P_COORD);
      return v ? keyword_index(kCoordWords, 7, pocket_chars(v)) : 0;
    }
    if (Ref v = held_value(h, P_COORD)) {
      int k = keyword_index(kCoordWords, 7, pocket_chars(v));
      if (k != 2) return k;
    }
  }
  return 0;
}

// Size in pixels of the client area of an object (the screen for the Root).
void client_pixels(uint32_t h, double* ph, double* pw);

// The parent's ranges of a User system: y0 y1 x0 x1 (0 100 0 100 unless set).
void parent_ranges(uint32_t p, double r[4]) {
  r[0] = 0, r[1] = 100, r[2] = 0, r[3] = 100;
  Ref yr = held_value(p, P_YRANGE), xr = held_value(p, P_XRANGE);
  if (yr && pocket_count(yr) == 2) { num_at(yr, 0, &r[0]); num_at(yr, 1, &r[1]); }
  if (xr && pocket_count(xr) == 2) { num_at(xr, 0, &r[2]); num_at(xr, 1, &r[3]); }
}

// One coordinate v in system c as pixels along an axis of extent e (pixels)
// and range a0..a1; a size takes no origin. A zero extent or an empty range
// leaves the value as it stands.
double axis_to_pixels(int c, double v, double e, double a0, double a1, int dpi, bool size) {
  switch (c) {
    case 0: return v * e / 100;
    case 3: return a1 == a0 ? v : (size ? v : v - a0) * e / (a1 - a0);
    case 5: return v * dpi / 96;
    default: return v;
  }
}
double axis_from_pixels(int c, double v, double e, double a0, double a1, int dpi, bool size) {
  switch (c) {
    case 0: return e == 0 ? v : v * 100 / e;
    case 3: return e == 0 ? v : (size ? 0 : a0) + v * (a1 - a0) / e;
    case 5: return v * 96 / dpi;
    default: return v;
  }
}

}  // namespace

Ref texts_vector(const std::vector<std::u32string>& rows) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(rows.size())));
  for (uint32_t i = 0; i < rows.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    Ref c = chars_pocket(rows[i]);
    W(pocket_data(r.get(0)), i) = c;
  }
  if (rows.empty()) {
    // An empty list's prototype: the empty text.
    W(pocket_data(r.get(0)), 0) = 0;
    Ref c = chars_pocket(U"");
    W(pocket_data(r.get(0)), 0) = c;
  }
  return r.take(0);
}

double coord_convert(int from, int to, double v, double e, double a0, double a1, int dpi, bool size) {
  if (from == to) return v;
  if (from == 1 || to == 1 || from == 4 || to == 4) gui_fail(EN_NONCE, 246);
  return axis_from_pixels(to, axis_to_pixels(from, v, e, a0, a1, dpi, size), e, a0, a1, dpi, size);
}

namespace {

// Pixels of a (y, x) pair given in system c, relative to h's parent.
void pair_to_pixels(uint32_t h, int c, const double in[2], double out[2], bool size) {
  uint32_t p = parent_of(h);
  double ph, pw, r[4];
  client_pixels(p ? p : ROOT_HANDLE, &ph, &pw);
  parent_ranges(p, r);
  int sw, sh, dpi;
  backend().screen(&sw, &sh, &dpi);
  out[0] = axis_to_pixels(c, in[0], ph, r[0], r[1], dpi, size);
  out[1] = axis_to_pixels(c, in[1], pw, r[2], r[3], dpi, size);
}

// A (y, x) pair of pixels of p's client area in system c, as a child of p
// has it. Along an axis p has no extent on, the value kept[] (the stored
// one) stays.
void pair_from_pixels_under(uint32_t p, int c, const double in[2], double out[2], bool size,
                            const double* kept = nullptr) {
  double ph, pw, r[4];
  client_pixels(p ? p : ROOT_HANDLE, &ph, &pw);
  parent_ranges(p, r);
  int sw, sh, dpi;
  backend().screen(&sw, &sh, &dpi);
  const double e[2] = {ph, pw};
  for (int k = 0; k < 2; ++k) {
    bool none = (c == 0 || c == 3) && e[k] == 0;
    out[k] = none && kept ? kept[k] : axis_from_pixels(c, in[k], e[k], r[2 * k], r[2 * k + 1], dpi, size);
  }
}

// A (y, x) pair of pixels relative to h's parent in system c.
void pair_from_pixels(uint32_t h, int c, const double in[2], double out[2], bool size,
                      const double* kept = nullptr) {
  pair_from_pixels_under(parent_of(h), c, in, out, size, kept);
}

void to_pixels(uint32_t h, const double in[2], double out[2], bool size) {
  pair_to_pixels(h, coord_of(h), in, out, size);
}
void from_pixels(uint32_t h, const double in[2], double out[2], bool size) {
  pair_from_pixels(h, coord_of(h), in, out, size);
}

bool pair_held(uint32_t h, int code, double out[2]) {
  Ref v = held_value(h, code);
  if (!v || pocket_count(v) != 2) return false;
  return num_at(v, 0, &out[0]) && num_at(v, 1, &out[1]);
}

// The default Posn or Size of an object, in its own coordinates.
void rect_pixels(uint32_t h, int* x, int* y, int* w, int* hh);
std::u32string held_text(uint32_t h, int code);
bool held_flag(uint32_t h, int code, bool def);
void default_pair(uint32_t h, int code, double out[2]);

// The side a bar stands along: its Align, else the bar's own (a StatusBar
// at the foot, the others at the head); "" for any other object.
std::u32string bar_side(uint32_t h, int type) {
  static constexpr int status = types::kStatusBar, tool = types::kToolBar, cool = types::kCoolBar,
                       tabbar = types::kTabBar, toolctl = types::kToolControl;
  if (type != status && type != tool && type != cool && type != tabbar && type != toolctl) return U"";
  Ref v = held_value(h, P_ALIGN);
  std::u32string a = v && is_chars(v) ? pocket_chars(v) : U"";
  if (a == U"Top" || a == U"Bottom" || a == U"Left" || a == U"Right") return a;
  return a.empty() && type == status ? U"Bottom" : U"Top";
}

// The Attach that keeps a bar (or a Scroll) given an Align on its side:
// its top and bottom edges, left and right, to the parent's side of the
// Align, the edges across it to the parent's two sides (a Scroll's free).
// 0 for an object without an Align given, or of another type.
Ref attach_from_align(uint32_t h, int type) {
  static constexpr int kinds[] = {T_SCROLL,       types::kToolBar, types::kStatusBar,   types::kStatusField,
                                  types::kTabBar, types::kCoolBar, types::kToolControl, types::kTabControl};
  if (std::find(std::begin(kinds), std::end(kinds), type) == std::end(kinds)) return 0;
  Ref v = held_value(h, P_ALIGN);
  if (!v || !is_chars(v)) return 0;
  const std::u32string a = pocket_chars(v);
  const int s = type == T_SCROLL ? 0 : 255, e = type == T_SCROLL ? 0 : 1;
  int m[4] = {0, 0, 0, 0};  // top left bottom right: 255 the near side, 1 the far one
  if (a == U"Top") m[0] = m[2] = 255, m[1] = s, m[3] = e;
  else if (a == U"Left") m[1] = m[3] = 255, m[0] = s, m[2] = e;
  else if (a == U"Right") m[1] = m[3] = 1, m[0] = s, m[2] = e;
  else if (a == U"Bottom") m[0] = m[2] = 1, m[1] = s, m[3] = e;
  std::vector<std::u32string> words;
  for (int i = 0; i < 4; ++i)
    words.push_back(m[i] == 0 ? U"None" : i % 2 == 0 ? (m[i] == 255 ? U"Top" : U"Bottom") : (m[i] == 255 ? U"Left" : U"Right"));
  return texts_vector(words);
}

// Where a bar goes when its Posn or Size is not given: along its side of
// the parent's client area, across all of it, as deep as its kind's default
// (a StatusBar 24 pixels, a TabBar 25, the others 30).
void bar_default(uint32_t h, int type, const std::u32string& side, int code, double out[2]) {
  static constexpr int status = types::kStatusBar, tabbar = types::kTabBar;
  double ph, pw;
  client_pixels(parent_of(h), &ph, &pw);
  const double deep = type == status ? 24 : type == tabbar ? 25 : 30;
  const bool across = side == U"Top" || side == U"Bottom";
  double sz[2] = {across ? deep : ph, across ? pw : deep}, given[2];
  if (pair_held(h, P_SIZE, given)) to_pixels(h, given, sz, true);
  double px[2] = {0, 0};
  if (code == P_SIZE) {
    px[0] = sz[0], px[1] = sz[1];
  } else {
    if (side == U"Bottom") px[0] = ph - sz[0];
    if (side == U"Right") px[1] = pw - sz[1];
  }
  from_pixels(h, px, out, code == P_SIZE);
}

// A StatusField without Posn or Size: 18 by 100 pixels, the first 3 down
// and 7 in, each next one 7 pixels right of the field before it.
void status_field_default(uint32_t h, int code, double out[2]) {
  double px[2] = {18, 100};
  if (code == P_POSN) {
    px[0] = 3, px[1] = 7;
    uint32_t before = 0;
    for (uint32_t k : children_of(parent_of(h))) {
      if (k == h) break;
      if (type_of(k) == type_of(h)) before = k;
    }
    if (before) {
      int x, y, w, hh;
      rect_pixels(before, &x, &y, &w, &hh);
      px[0] = y, px[1] = x + w + 7;
    }
  }
  from_pixels(h, px, out, code == P_SIZE);
}

// The lines and the widest line of a text value (rows_if_vector for a
// simple vector): a vector of lines, a matrix, or one line.
void text_dimensions(Ref v, double rows_if_vector, double* rows, double* cols) {
  *rows = rows_if_vector, *cols = 0;
  if (!v) return;
  if (is_nested(v)) {
    *rows = pocket_count(v);
    for (const std::u32string& t : texts_of(v)) *cols = std::max(*cols, static_cast<double>(t.size()));
  } else if (pocket_rank(v) == 2) {
    *rows = pocket_shape(v)[0], *cols = pocket_shape(v)[1];
  } else if (pocket_rank(v) == 0) {
    *rows = *cols = 1;
  } else {
    *cols = pocket_count(v);
  }
}

// An Edit without Size: its text's lines in "W" heights (a single line 1.6
// of one, more lines 1.2 of theirs), its widest line in "W" widths and one
// more for the border; no text takes half the parent's extent.
void edit_default_size(uint32_t h, double out[2]) {
  Ref style = held_value(h, P_STYLE);
  const bool single = !style || !is_chars(style) || pocket_chars(style) != U"Multi";
  double rows, cols;
  text_dimensions(held_value(h, P_TEXT), single ? 1 : 0, &rows, &cols);
  int cw = 0, ch = 0;
  backend().text_extent(U"W", &cw, &ch);
  double ph, pw;
  client_pixels(parent_of(h), &ph, &pw);
  double px[2];
  px[0] = rows == 0 ? std::floor(ph / 2) : std::floor((single ? 1.6 : 1.2) * ch * rows);
  px[1] = cols == 0 ? std::floor(pw / 2) : std::min(pw, cw * cols + (held_flag(h, P_BORDER, true) ? cw : 0));
  from_pixels(h, px, out, true);
}

// A child of a ToolBar without Posn: from the bar's corner (2 2), right of
// the child before it, a new row 3 pixels below the others when the bar is
// full.
void tool_child_default_posn(uint32_t h, double out[2]) {
  double px[2] = {2, 2};
  uint32_t bar = parent_of(h), before = 0;
  for (uint32_t k : children_of(bar)) {
    if (k == h) break;
    if (class_of_type(type_of(k)) == 1) before = k;
  }
  if (before) {
    int x, y, w, hh, bx, by, bw, bh, mx, my, mw, mh;
    rect_pixels(before, &x, &y, &w, &hh);
    rect_pixels(bar, &bx, &by, &bw, &bh);
    double s[2], sp[2] = {0, 0};
    if (!pair_held(h, P_SIZE, s)) default_pair(h, P_SIZE, s);
    to_pixels(h, s, sp, true);
    px[0] = y, px[1] = x + w;
    if (px[1] + sp[1] > bw) {
      int bottom = 0;
      for (uint32_t k : children_of(bar)) {
        if (k == h) break;
        if (class_of_type(type_of(k)) != 1) continue;
        rect_pixels(k, &mx, &my, &mw, &mh);
        bottom = std::max(bottom, my + mh);
      }
      px[0] = bottom + 3, px[1] = 2;
    }
  }
  from_pixels(h, px, out, false);
}

void default_pair(uint32_t h, int code, double out[2]) {
  if (h == ROOT_HANDLE) {
    // The screen, from its top left corner, in the Root's own system.
    double px[2] = {0, 0};
    if (code == P_SIZE) client_pixels(ROOT_HANDLE, &px[0], &px[1]);
    pair_from_pixels_under(ROOT_HANDLE, coord_of(ROOT_HANDLE), px, out, code == P_SIZE);
    return;
  }
  int type = type_of(h);
  if (std::u32string side = bar_side(h, type); !side.empty()) {
    bar_default(h, type, side, code, out);
    return;
  }
  if (type == types::kStatusField) {
    status_field_default(h, code, out);
    return;
  }
  if (type == T_FORM || type == types::kSubForm) {
    double px[2];
    double ph, pw;
    client_pixels(parent_of(h), &ph, &pw);
    double v = code == P_POSN ? 0.25 : 0.5;
    px[0] = ph * v;
    px[1] = pw * v;
    from_pixels(h, px, out, code == P_SIZE);
    return;
  }
  if (code == P_SIZE && type == T_EDIT) {
    edit_default_size(h, out);
    return;
  }
  if (code == P_POSN && type_of(parent_of(h)) == types::kToolBar && class_of_type(type) == 1) {
    tool_child_default_posn(h, out);
    return;
  }
  if (code == P_SIZE && type == T_COMBO) {
    // As wide as its longest item or text in "W" widths and two more, one
    // line and six tenths high.
    size_t cols = held_text(h, P_TEXT).size();
    for (const std::u32string& t : texts_of(held_value(h, P_ITEMS))) cols = std::max(cols, t.size());
    int cw = 0, ch = 0;
    backend().text_extent(U"W", &cw, &ch);
    double px[2] = {std::floor(1.6 * ch), static_cast<double>(cw) * static_cast<double>(cols + 2)};
    from_pixels(h, px, out, true);
    return;
  }
  if (code == P_SIZE) {
    Ref cap = held_value(h, P_CAPTION);
    if (!cap) cap = held_value(h, P_TEXT);
    std::u32string t = cap && is_chars(cap) ? pocket_chars(cap) : U"";
    // An & marks the mnemonic letter and takes no room.
    std::erase(t, U'&');
    // A button without a caption is as big as one saying "Default".
    if (t.empty() && type == T_BUTTON) t = U"Default";
    int w = 0, hh = 0, rw = 10, rh = 10;
    backend().text_extent(t, &w, &hh);
    // A Button's frame, as the window system draws its kind, around that.
    if (type == T_BUTTON) {
      Ref st = held_value(h, P_STYLE);
      int k = st && is_chars(st) ? keyword_index(kStyleWords, std::size(kStyleWords), pocket_chars(st)) : 0;
      backend().button_room(std::max(k, 0), &rw, &rh);
    }
    double px[2] = {static_cast<double>(hh + rh), static_cast<double>(w + rw)};
    from_pixels(h, px, out, true);
    return;
  }
  if (class_of_type(type) == 1 && parent_of(h) != ROOT_HANDLE) {
    // A window without Posn is centred in its parent.
    double ph, pw, s[2], sp[2];
    client_pixels(parent_of(h), &ph, &pw);
    if (!pair_held(h, P_SIZE, s)) default_pair(h, P_SIZE, s);
    to_pixels(h, s, sp, true);
    double px[2] = {std::floor((ph - sp[0]) / 2), std::floor((pw - sp[1]) / 2)};
    from_pixels(h, px, out, false);
    return;
  }
  out[0] = out[1] = 0;
}

void client_pixels(uint32_t h, double* ph, double* pw) {
  if (h <= ROOT_HANDLE) {
    int w, hh, dpi;
    backend().screen(&w, &hh, &dpi);
    *ph = hh;
    *pw = w;
    return;
  }
  double s[2], px[2];
  if (!pair_held(h, P_SIZE, s)) default_pair(h, P_SIZE, s);
  to_pixels(h, s, px, true);
  *ph = px[0];
  *pw = px[1];
}

void rect_pixels(uint32_t h, int* x, int* y, int* w, int* hh) {
  double p[2], s[2], pp[2], sp[2];
  if (!pair_held(h, P_POSN, p)) default_pair(h, P_POSN, p);
  if (!pair_held(h, P_SIZE, s)) default_pair(h, P_SIZE, s);
  to_pixels(h, p, pp, false);
  to_pixels(h, s, sp, true);
  // A range far smaller than the extent makes pixels past any window's
  // (1E306): they stand at the window system's last pixel.
  auto cut = [](double v) { return std::isnan(v) ? 0 : static_cast<int>(std::lround(std::clamp(v, -32767.0, 32767.0))); };
  *y = cut(pp[0]);
  *x = cut(pp[1]);
  *hh = cut(sp[0]);
  *w = cut(sp[1]);
}

bool held_flag(uint32_t h, int code, bool def) {
  Ref v = held_value(h, code);
  double d;
  return v && pocket_count(v) == 1 && num_at(v, 0, &d) ? d != 0 : def;
}

// The text a window shows: a vector as it is, the rows of a matrix or the
// items of a vector of vectors joined by CR LF.
std::u32string held_text(uint32_t h, int code) {
  Ref v = held_value(h, code);
  if (v && is_chars(v) && pocket_rank(v) == 2) {
    std::u32string all = pocket_chars(v), out;
    const uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
    for (uint32_t r = 0; r < rows; ++r) {
      if (r) out += U"\r\n";
      out += all.substr(static_cast<size_t>(r) * cols, cols);
    }
    return out;
  }
  if (v && is_nested(v) && pocket_rank(v) == 1) {
    std::u32string out;
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      Ref it = item(v, i);
      if (i) out += U"\r\n";
      if (is_chars(it)) out += pocket_chars(it);
    }
    return out;
  }
  return v && is_chars(v) ? pocket_chars(v) : U"";
}

// The names of the listed properties of a type.
Ref prop_list(int type) {
  std::vector<std::u32string> names;
  for (int p = 0; p < PROP_COUNT; ++p)
    if (prop_access(p, type) && !(prop_access(p, type) & PA_UNLISTED)) names.push_back(to_u32(kPropNames[p]));
  return texts_vector(names);
}

}  // namespace

Ref text_size_value(uint32_t h, const std::u32string& text, Ref font) {
  if (!font) font = held_value(h, props::kFontObj);
  if (!font) font = held_value(h, props::kFont);
  int type = type_of(h), w = 0, ht = 0;
  if (font || type == T_BITMAP || type == T_PRINTER) text_size_drawn(font, {text}, &ht, &w);
  else backend().text_extent(text, &w, &ht);
  double px[2] = {static_cast<double>(std::max(ht, 0)), static_cast<double>(std::max(w, 0))}, out[2];
  from_pixels(h, px, out, true);
  return num_vector({std::max(out[0], 0.0), std::max(out[1], 0.0)});
}

void client_extent(uint32_t h, double* ph, double* pw) { client_pixels(h, ph, pw); }
void object_to_pixels(uint32_t h, const double in[2], double out[2], bool size) { to_pixels(h, in, out, size); }
void object_from_pixels(uint32_t h, const double in[2], double out[2], bool size) { from_pixels(h, in, out, size); }
void object_from_pixels_under(uint32_t h, uint32_t p, const double in[2], double out[2], bool size) {
  Ref v = held_value(h, P_COORD);
  int k = v ? keyword_index(kCoordWords, 7, pocket_chars(v)) : 2;
  pair_from_pixels_under(p, k == 2 ? coord_of(p) : k == 1 ? pixel_type() : k, in, out, size);
}
int object_coord(uint32_t h) { return coord_of(h); }
void object_rect(uint32_t h, int* x, int* y, int* w, int* ht) { rect_pixels(h, x, y, w, ht); }

// Events and methods by type: the common ones, and those of a few types.
std::vector<std::u32string> event_list(int type);
std::vector<std::u32string> method_list(int type);

bool combo_drops(uint32_t h);

uint32_t g_parse_object = 0;

void parse_prop(int type, uint32_t h, int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  auto put = [&](Ref z) { slot_set(out_slot, z); };
  if (code == P_SIZE && h && combo_drops(h) && is_num(v) && pocket_count(v) == 2) {
    double cur[2], w = 0;
    if (!pair_held(h, P_SIZE, cur)) default_pair(h, P_SIZE, cur);
    num_at(v, 1, &w);
    slot_set(value_slot, num_vector({cur[0], w}));
    v = slot_pocket(value_slot);
  }
  if (std::u32string word; is_chars(v) && pocket_rank(v) <= 1) {
    // A word of a property kept as style bits reads back as the table has it.
    int k = style_word(type, code, pocket_count(v) ? pocket_chars(v) : U"", &word);
    if (k == 0) gui_fail(EN_DOMAIN, 247);
    if (k > 0) {
      slot_set(value_slot, chars_pocket(word));
      v = slot_pocket(value_slot);
    }
  }
  g_parse_object = h;
  if (TypeOwner* o = type_owner(type); o && code != P_EVENT && o->parse(code, value_slot, out_slot)) return;
  if (is_field_kind(type) && field_parse_prop(code, value_slot, out_slot)) return;
  if (is_dialog_type(type) && dialog_parse_prop(type, code, value_slot, out_slot)) return;
  if (code == props::kVScroll || code == props::kHScroll) {
    // VScroll and HScroll: a scroll bar's mode, ¯2 (¯3 for a Grid) to 255.
    double d = one_number(v);
    if (d != std::floor(d) || d < (type == T_GRID ? -3 : -2) || d > 255) gui_fail(EN_NONCE, 220);
    put(scalar_int(static_cast<int32_t>(d)));
    return;
  }
  if ((code == props::kFCol163 || code == props::kBCol164) && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) {
    // A window's colour: none (⍬), a system colour (a number not above 0),
    // or red, green and blue of 0 to 255.
    const uint32_t n = pocket_count(v);
    if (n && !is_num(v)) gui_fail(EN_DOMAIN, 250);
    if (n == 2 || n > 3) gui_fail(EN_LENGTH, 251);
    for (uint32_t i = 0; i < n; ++i) {
      double d = 0;
      num_at(v, i, &d);
      if (d != std::floor(d) || (n == 3 && (d < 0 || d > 255))) gui_fail(EN_DOMAIN, 252);
    }
  }
  // A Form's Sizeable is given when it is made: its frame stays.
  if (code == props::kSizeable && type == T_FORM && h) gui_fail(EN_NONCE, 248);
  if (is_boolean_prop(code)) {
    double d = one_number(v);
    if (d != 0 && d != 1) gui_fail(EN_DOMAIN, 220);
    put(scalar_int(static_cast<int32_t>(d)));
    return;
  }
  if (code == props::kRotate && type == T_FONT) {
    // A font's Rotate (radians) is kept to a tenth of a degree.
    double d = one_number(v);
    if (!std::isfinite(d)) gui_fail(EN_DOMAIN, 241);
    put(num_scalar(std::round(d * 1800 / M_PI) * M_PI / 1800));
    return;
  }
  if (code == props::kThumb && type == T_SCROLL) {
    // A Scroll's Thumb: a whole number; set on a live one, past its Range
    // it stands at the Range (⎕WC refuses one past it).
    double d = one_number(v);
    if (d != std::floor(d) || std::fabs(d) > 2147483647.0) gui_fail(EN_DOMAIN, 240);
    double range[1] = {100};
    if (Ref r = h ? held_value(h, props::kRange) : 0; r && is_num(r) && pocket_count(r) == 1) num_at(r, 0, &range[0]);
    if (h) d = std::min(d, range[0]);
    put(scalar_int(static_cast<int32_t>(d)));
    return;
  }
  // Cursor and CursorObj: a Cursor object or one cursor number, never a
  // list of numbers.
  if ((code == props::kCursor || code == props::kCursorObj) && is_num(v) && pocket_count(v) > 1)
    gui_fail(EN_LENGTH, 237);
  switch (code) {
    case P_TYPE:
      gui_fail(EN_NONCE, 221);  // an object's type stays
    case 376: {
      // Dockable: Never, Always or Disabled, in any case.
      static const char16_t* const words[] = {u"Never", u"Always", u"Disabled"};
      std::u32string t = is_chars(v) && pocket_rank(v) <= 1 && pocket_count(v) ? pocket_chars(v) : U"";
      int k = keyword_index(words, 3, t);
      if (k < 0) signal_msg(EN_DOMAIN, U"Invalid Dockable value: ", is_chars(v) ? t : grid::value_text(v));
      put(chars_pocket(to_u32(words[k])));
      return;
    }
    case P_CAPTION: case P_TEXT: case 212: case 214: case 437: case 438: {
      if (code == P_TEXT && is_nested(v)) {
        // A vector of lines (a multi-line text, read back as it was given).
        if (pocket_rank(v) > 1) gui_fail(EN_RANK, 223);
        for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
          Ref line = item(v, i);
          if (!line || !(is_chars(line) || pocket_count(line) == 0)) gui_fail(EN_DOMAIN, 222);
          if (pocket_rank(line) > 1) gui_fail(EN_RANK, 223);
        }
        pocket_ref(v);
        put(v);
        return;
      }
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 222);
      if (code != P_TEXT && pocket_rank(v) > 1) gui_fail(EN_RANK, 223);
      if (pocket_rank(v) <= 1) {
        put(chars_pocket(pocket_count(v) ? pocket_chars(v) : U""));
      } else {
        pocket_ref(v);
        put(v);
      }
      return;
    }
    case P_SIZE:
      if (type == T_FONT) {
        // A font's size is one number: its cell height.
        double d = one_number(v);
        if (d != std::floor(d)) gui_fail(EN_DOMAIN, 238);
        if (d < -32767 || d > 32767) gui_fail(EN_LIMIT, 225);
        put(num_scalar(d));
        return;
      }
      [[fallthrough]];
    case P_POSN: case P_YRANGE: case P_XRANGE: {
      if ((code == P_POSN || code == P_SIZE) && is_nested(v) && pocket_rank(v) == 1 && pocket_count(v) == 2) {
        // (⍬ 40): an empty item keeps that coordinate as it stands.
        double old[2] = {0, 0};
        if (!h || !pair_held(h, code, old)) if (h) default_pair(h, code, old);
        std::vector<double> x(2);
        for (uint32_t i = 0; i < 2; ++i) {
          Ref e = item(v, i);
          if (e && pocket_count(e) == 0) x[i] = old[i];
          else x[i] = one_number(e);
        }
        LocalRoots one(1);
        one.set(0, num_vector(x));
        parse_prop(type, h, code, one.slot(0), out_slot);
        return;
      }
      std::vector<double> x = numbers(v);
      if (x.size() > 2 || x.empty()) gui_fail(EN_LENGTH, 224);
      if (code == P_POSN || code == P_SIZE) {
        for (double d : x)
          if (d < -32767 || d > 32767) gui_fail(EN_LIMIT, 225);
        if (code == P_SIZE)
          for (double d : x)
            if (d < 0) gui_fail(EN_DOMAIN, 226);
      }
      if (x.size() == 1) {
        // One number: the first of the pair, the second as it stands.
        double old[2] = {0, 0};
        if (!h || !pair_held(h, code, old)) {
          if (h && (code == P_POSN || code == P_SIZE)) default_pair(h, code, old);
          else if (code == P_YRANGE || code == P_XRANGE) old[1] = 100;
        }
        x.push_back(old[1]);
      }
      if (h && coord_of(h) == 6) {
        // RealPixel positions are whole pixels.
        for (double& d : x) d = std::floor(d + 0.5);
      }
      put(num_vector(x));
      return;
    }
    case P_INTERVAL: case P_INTERVAL2: {
      double d = one_number(v);
      if (d != std::floor(d)) gui_fail(EN_DOMAIN, 227);
      if (d > 2147483647.0) gui_fail(EN_NONCE, 228);
      // A ProgressBar's ¯1 stops its marquee.
      if (d < 0 && !(code == P_INTERVAL2 && d == -1)) gui_fail(EN_DOMAIN, 229);
      put(num_scalar(d));
      return;
    }
    case P_STATE: {
      double d = one_number(v);
      int top = type == T_FORM || type == types::kSubForm ? 2 : 1;
      if (d != std::floor(d) || d < 0 || d > top) gui_fail(EN_DOMAIN, 230);
      put(scalar_int(static_cast<int32_t>(d)));
      return;
    }
    case 387: {
      // Redraw: 0 holds the drawing back, 1 lets it go on, 2 draws now and
      // goes on (it reads 1 then).
      double d = one_number(v);
      if (d != 0 && d != 1 && d != 2) gui_fail(EN_DOMAIN, 220);
      put(scalar_int(d != 0));
      return;
    }
    case 150: {
      // Dragable: 0, 1 (the outline is dragged) or 2 (the object itself).
      double d = one_number(v);
      if (d != 0 && d != 1 && d != 2) gui_fail(EN_DOMAIN, 220);
      put(scalar_int(static_cast<int32_t>(d)));
      return;
    }
    case P_BORDER: {
      double d = one_number(v);
      if (d != std::floor(d) || d < 0 || d > (type == T_BUTTON ? 1 : 3)) gui_fail(EN_DOMAIN, 231);
      put(scalar_int(static_cast<int32_t>(d)));
      return;
    }
    case P_FILEMODE: put(keyword(kFileModeWords, 2, v, U"Bad file mode: ", 1)); return;
    case P_COORD: {
      put(keyword(kCoordWords, 7, v, U"Invalid Coord Type: ", -1));
      // The Root has no parent to inherit from.
      if ((type == T_ROOT || h == ROOT_HANDLE) && pocket_chars(slot_pocket(out_slot)) == U"Inherit") gui_fail(EN_DOMAIN, 233);
      return;
    }
    case P_ALIGN: case 291: put(keyword(kAlignWords, 12, v, U"Invalid align type: ", 0)); return;
    case P_JUSTIFY: put(keyword(kJustifyWords, 5, v, U"Invalid justification type: ", 0)); return;
    case P_EDGESTYLE: case 192: put(keyword(kEdgeWords, 8, v, U"Invalid 3D type: ", 0)); return;
    case 276:
      put(keyword(kTranslateWords, 4, v, U"Invalid translation type: ", -1));
      // The Root has no parent to inherit from.
      if ((type == T_ROOT || h == ROOT_HANDLE) && pocket_chars(slot_pocket(out_slot)) == U"Inherit") gui_fail(EN_DOMAIN, 249);
      return;
    case P_STYLE: {
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 232);
      std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
      int k = t.empty() ? style_default(type) : keyword_index(kStyleWords, 59, t);
      // A word that appears twice in the list: the position this type takes.
      if (k >= 0 && !style_accepted(type, k))
        for (int j = k + 1; j < 59; ++j)
          if (keyword_index(kStyleWords + j, 1, t) == 0 && style_accepted(type, j)) k = j;
      if (k < 0 || !style_accepted(type, k)) signal_msg(EN_DOMAIN, U"Invalid Style Type: ", t);
      put(chars_pocket(to_u32(kStyleWords[k])));
      return;
    }
    case P_ITEMS: case 14: {
      put(text_items(v));
      return;
    }
    case 216:
      // TabObj: a reference or a name (looked up when it is used).
      if (!ns_of_ref(v) && !is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 235);
      if (!ns_of_ref(v) && pocket_rank(v) > 1) gui_fail(EN_RANK, 236);
      pocket_ref(v);
      put(v);
      return;
    case P_SELITEMS: {
      std::vector<double> x = numbers(v);
      for (double d : x)
        if (d != 0 && d != 1) gui_fail(EN_DOMAIN, 233);
      pocket_ref(v);
      put(v);
      return;
    }
    case P_EVENT:
      parse_event_value(type, value_slot, out_slot);
      return;
    case P_HANDLE: case P_TEXTSIZE:
      gui_fail(EN_NONCE, 234);
    case P_PROPLIST: case P_CHILDLIST: case P_EVENTLIST: case P_METHODLIST:
      gui_fail(EN_DOMAIN, 234);
    default:
      pocket_ref(v);
      put(v);
      return;
  }
}

namespace {

// A coordinate value read in device pixels: each number to the nearest
// whole pixel, halves away from zero (a new reference).
Ref device_pixels(Ref v) {
  LocalRoots r(2);
  r.hold(1, v);
  if (is_nested(v)) {
    const uint32_t n = pocket_count(v);
    std::vector<uint32_t> shape(pocket_shape(v), pocket_shape(v) + pocket_rank(v));
    r.set(0, array_alloc(ET_NESTED, pocket_rank(v), shape.data()));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref c = device_pixels(item(r.get(1), i));
      W(pocket_data(r.get(0)), i) = c;
    }
    return r.take(0);
  }
  const uint32_t n = pocket_count(v);
  bool whole = true;
  for (uint32_t i = 0; i < n && whole; ++i) {
    double d;
    whole = !num_at(v, i, &d) || d == std::floor(d);
  }
  if (!is_num(v) || whole) return r.take(1);
  std::vector<uint32_t> shape(pocket_shape(v), pocket_shape(v) + pocket_rank(v));
  r.set(0, array_alloc(ET_INT32, pocket_rank(v), shape.data()));
  v = r.get(1);
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    num_at(v, i, &d);
    pocket_data_as<int32_t>(r.get(0))[i] = static_cast<int32_t>(std::clamp(std::round(d), -2147483648.0, 2147483647.0));
  }
  return r.take(0);
}

// The Root's DevCaps: the screen's (height width) in pixels and in
// millimetres, and its colours (¯1: more than a palette holds).
Ref screen_devcaps() {
  int w = 0, hh = 0, dpi = 96;
  backend().screen(&w, &hh, &dpi);
  const double mm = 25.4 / (dpi > 0 ? dpi : 96);
  return devcaps_value(hh, w, static_cast<int32_t>(std::lround(hh * mm)), static_cast<int32_t>(std::lround(w * mm)));
}

}  // namespace

namespace {
// What a property not given reads on a few types (0 when the general rule
// holds): the lines of graphical objects, a calendar's today mark, a Form's
// icon place, a grid's clipping.
Ref plain_default(int type, int code) {
  static constexpr int calendar = types::kCalendar;
  if (class_of_type(type) == 3) {
    switch (code) {
      case 29: case 30: case 31: case 32: case 39: case 342: return scalar_int(0);  // Start End ArcMode LStyle HAlign RadiusMode
      case 33: return scalar_int(1);                                                  // LWidth
      case 34: return scalar_int(-1);                                                 // FStyle
      case 38: return scalar_int(4);                                                  // VAlign
      case 27: return num_vector({0, 0, 0});                                          // FCol
      default: return 0;
    }
  }
  if (type == calendar && (code == props::kHasToday || code == props::kCircleToday || code == props::kWeekNumbers))
    return scalar_int(code != props::kWeekNumbers);
  if (type == T_FORM && code == props::kIconPosn) return num_vector({-1, -1});  // IconPosn
  if (type == T_GRID && (code == props::kClipCells || code == props::kResizeRows))
    return scalar_int(code == props::kClipCells);  // ClipCells ResizeRows
  return 0;
}

}  // namespace

namespace {
// The place of a menu's item among its menu's items: each is put at the
// Posn it was given (counted from 1), else after those before it.
std::vector<uint32_t> menu_order(uint32_t menu) {
  std::vector<uint32_t> order;
  for (uint32_t k : children_of(menu)) {
    const int t = type_of(k);
    if (t != T_MENU && t != T_MENUITEM && t != T_SEPARATOR) continue;
    double p[2] = {0, 0};
    size_t at = order.size();
    if (pair_held(k, P_POSN, p) && p[0] >= 1) at = std::min(order.size(), static_cast<size_t>(p[0]) - 1);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), k);
  }
  return order;
}
Ref menu_place(uint32_t h) {
  const std::vector<uint32_t> order = menu_order(parent_of(h));
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == h) return scalar_int(static_cast<int32_t>(i + 1));
  return scalar_int(0);
}
}  // namespace

Ref read_prop(uint32_t h, int code) {
  int type = type_of(h);
  if (type == types::kStatusField && (code == P_TEXT || code == props::kFCol163)) state_fields_refresh(false);
  if (code == P_TYPE) return chars_pocket(to_u32(kTypeNames[type]));
  if (code == P_PROPLIST) return prop_list(type);
  if (code == P_EVENTLIST) return texts_vector(event_list(type));
  if (code == P_EVENT) return bindings_value(h);
  if (code == P_POSN && (type == T_MENU || type == T_MENUITEM || type == T_SEPARATOR) &&
      (type_of(parent_of(h)) == T_MENU || type_of(parent_of(h)) == T_MENUBAR))
    return menu_place(h);
  if (code == P_POSN && type == T_MENU && !held_value(h, P_POSN)) {
    // A popup menu not shown yet has no place.
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, 2));
    W(pocket_data(r.get(0)), 0) = W(pocket_data(r.get(0)), 1) = 0;
    for (uint32_t i = 0; i < 2; ++i) {
      Ref e = pocket_alloc(ET_INT32, 1, 0);
      W(pocket_data(r.get(0)), i) = e;
    }
    return r.take(0);
  }
  if (code == P_METHODLIST) return texts_vector(method_list(type));
  if (code == P_CHILDLIST) {
    std::vector<std::u32string> names;
    for (int t = 0; t < TYPE_COUNT; ++t)
      if (can_own(type, t) && listed_prop_count(t)) names.push_back(to_u32(kTypeNames[t]));
    return texts_vector(names);
  }
  if (code == P_HANDLE) return scalar_int(static_cast<int32_t>(native_of(h)));
  if (code == props::kDevCaps && h == ROOT_HANDLE) return screen_devcaps();
  if (TypeOwner* o = type_owner(type); o && o->holds(code)) return o->read(h, code);
  if (TypeOwner* o = type_owner(type); o && o->read_first)
    if (Ref z = o->read_first(h, code)) return z;
  if (is_field_kind(type))
    if (Ref z = field_read_prop(h, code)) return z;
  if (type == T_FONT && code == props::kPName)
    // A font's PName: the face the font machinery chose for the name given.
    if (Ref n = held_value(h, props::kPName); n && is_chars(n) && pocket_rank(n) <= 1 && pocket_count(n))
      if (draw::Module* m = drawing_module(nullptr)) return chars_pocket(utf8_decode(m->face_chosen(utf8_string(pocket_chars(n))).c_str()));
  if (Ref v = held_value(h, code)) {
    if ((code == P_POSN || code == P_SIZE || code == P_POINTS || code == props::kRadius) &&
        (coord_of(h) == 1 || coord_of(h) == 6))
      return device_pixels(v);
    if (code == P_ITEMS && held_flag(h, P_SORTITEMS, false)) {
      std::vector<std::u32string> t = texts_of(v);
      std::stable_sort(t.begin(), t.end());
      return texts_vector(t);
    }
    pocket_ref(v);
    return v;
  }
  if (Ref z = plain_default(type, code)) return z;
  // A Simple Combo's list shows the rows that fit under its field.
  if (type == T_COMBO && code == props::kRows && !combo_drops(h)) {
    // (Its field is a line and six tenths high, as a drop-down one's.)
    int x, y, w, ht, tw = 0, th = 0;
    rect_pixels(h, &x, &y, &w, &ht);
    backend().text_extent(U"W", &tw, &th);
    return scalar_int(th > 0 ? std::max(0, (ht - static_cast<int>(std::floor(1.6 * th))) / th) : 0);
  }
  // A drop-down Combo opens with a row an item, ten at most.
  if (type == T_COMBO && code == props::kRows)
    return scalar_int(static_cast<int32_t>(std::min<size_t>(texts_of(held_value(h, P_ITEMS)).size(), 10)));
  // A message box says its message with one button, OK.
  if (type == T_MSGBOX && code == P_STYLE) return chars_pocket(U"Msg");
  if (type == T_MSGBOX && code == props::kBtns) return chars_pocket(U"OK");
  // A Scroll's Thumb starts at 1 of a Range of 100.
  if (type == T_SCROLL && (code == props::kThumb || code == props::kRange))
    return scalar_int(code == props::kThumb ? 1 : 100);
  switch (code) {
    case P_POSN: case P_SIZE: {
      double d[2];
      default_pair(h, code, d);
      return num_vector({d[0], d[1]});
    }
    case P_YRANGE: case P_XRANGE: return num_vector({0, 100});
    case P_CAPTION: case P_TEXT: case 212: case 214: return chars_pocket(U"");
    case P_COORD: return chars_pocket(h == ROOT_HANDLE ? U"Prop" : U"Inherit");
    case P_ACTIVE: case P_VISIBLE: case 378: return scalar_int(1);
    case 377: case 380: return scalar_int(0);
    case 376: return chars_pocket(U"Never");
    case P_STATE: return scalar_int(0);
    case P_INTERVAL: case P_INTERVAL2: return scalar_int(1000);
    case P_FILEMODE: return chars_pocket(U"Read");
    case P_STYLE: return chars_pocket(to_u32(kStyleWords[style_default(type)]));
    case P_ALIGN:
      if (std::u32string side = bar_side(h, type); !side.empty()) return chars_pocket(side);
      return chars_pocket(U"None");
    case P_JUSTIFY: {
      // A field of numbers or amounts stands at the right unless told.
      static const char16_t* const kFigures[3] = {u"Numeric", u"LongNumeric", u"Currency"};
      Ref f = held_value(h, props::kFieldType217);
      bool figures = f && is_chars(f) && pocket_count(f) && pocket_rank(f) <= 1 && keyword_index(kFigures, 3, pocket_chars(f)) >= 0;
      return chars_pocket(figures ? U"Right" : U"None");
    }
    case P_EDGESTYLE: return chars_pocket(U"None");
    case 179:
      if (Ref z = attach_from_align(h, type)) return z;
      return pocket_alloc(ET_INT32, 1, 0);
    case 276: return chars_pocket(U"Inherit");
    case P_BORDER: {
      int b = 0;
      if (type == T_FORM) b = parent_of(h) == ROOT_HANDLE;
      else if (type == T_EDIT || type == T_LIST || type == T_GROUP || type == T_COMBO || type == types::kSpinner ||
               type == types::kTreeView || type == types::kListView || type == T_GRID)
        b = 1;
      return scalar_int(b);
    }
    case P_ITEMS: case 14: return texts_vector({});
    case P_TEXTSIZE: return text_size_value(h, held_text(h, P_CAPTION), 0);
    default:
      if (code == props::kDefault && type == T_MSGBOX) return scalar_int(1);  // the first button
      if (is_boolean_prop(code)) return scalar_int(code == P_SIZEABLE && (type == T_FORM || type == types::kSubForm));
      return pocket_alloc(ET_INT32, 1, 0);
  }
}

namespace {

// ---- attachment to the parent's edges (Attach)

// An attached child's edges: modes (0 free, 255 the parent's top or left
// side, 1 its bottom or right side) for top, left, bottom, right, and the
// distances recorded for them.
struct Attachment {
  int mode[4] = {0, 0, 0, 0};
  int dist[4] = {0, 0, 0, 0};
};
std::map<uint32_t, Attachment> g_attach;  // by handle; refreshed whenever recorded

bool attach_modes(uint32_t h, int mode[4]) {
  Ref v = held_value(h, props::kAttach);
  bool any = false;
  for (int i = 0; i < 4; ++i) mode[i] = 0;
  if (!v || !is_nested(v) || pocket_count(v) != 4) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    Ref k = item(v, i);
    std::u32string t = k && is_chars(k) ? pocket_chars(k) : U"";
    mode[i] = t == U"Top" || t == U"Left" ? 255 : t == U"Bottom" || t == U"Right" ? 1 : 0;
    any |= mode[i] != 0;
  }
  return any;
}

// Record the child's distances from its parent's edges (as it stands now).
void attach_record(uint32_t h) {
  Attachment a;
  if (!attach_modes(h, a.mode)) {
    g_attach.erase(h);
    return;
  }
  int x, y, w, hh;
  rect_pixels(h, &x, &y, &w, &hh);
  double ph, pw;
  client_pixels(parent_of(h), &ph, &pw);
  int edge[4] = {y, x, y + hh, x + w};
  int extent[4] = {static_cast<int>(ph), static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(pw)};
  for (int i = 0; i < 4; ++i)
    a.dist[i] = a.mode[i] == 1 ? extent[i] - edge[i] : a.mode[i] == 255 ? edge[i] : 0;
  g_attach[h] = a;
}

void props_hold_pair(uint32_t h, int code, double a, double b) {
  LocalRoots r(1);
  r.set(0, num_vector({a, b}));
  hold_value(h, code, r.slot(0));
}

// The parent h has a new size: its attached children follow.
void attach_follow(uint32_t h, int depth = 0) {
  if (depth > 64) return;
  double ph, pw;
  client_pixels(h, &ph, &pw);
  // A parent shrunk to nothing moves no child: they stand where they were
  // until it has a size again.
  if (ph <= 0 || pw <= 0) return;
  for (uint32_t c : children_of(h)) {
    auto it = g_attach.find(c);
    if (it == g_attach.end() || !is_window_class(type_of(c))) continue;
    const Attachment& a = it->second;
    int x, y, w, hh;
    rect_pixels(c, &x, &y, &w, &hh);
    int edge[4] = {y, x, y + hh, x + w};
    int extent[4] = {static_cast<int>(ph), static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(pw)};
    for (int i = 0; i < 4; ++i) {
      if (a.mode[i] == 1) edge[i] = extent[i] - a.dist[i];
      else if (a.mode[i] == 255) edge[i] = a.dist[i];
    }
    double pp[2] = {static_cast<double>(edge[0]), static_cast<double>(edge[1])};
    double sp[2] = {static_cast<double>(std::max(edge[2] - edge[0], 0)), static_cast<double>(std::max(edge[3] - edge[1], 0))};
    double p[2], sz[2];
    from_pixels(c, pp, p, false);
    from_pixels(c, sp, sz, true);
    props_hold_pair(c, P_POSN, p[0], p[1]);
    props_hold_pair(c, P_SIZE, sz[0], sz[1]);
    if (uint32_t n = native_of(c)) backend().set_geometry(n, edge[1], edge[0], edge[3] - edge[1], edge[2] - edge[0]);
    attach_follow(c, depth + 1);
  }
}

// A window object and the descendants that inherit its system re-express
// their stored Posn and Size in the system target: the inheriting children
// first, while the object's own Coord still says the old system, so every
// one is converted from where it really is.
void convert_window_coords(uint32_t h, int target, int depth) {
  if (depth > 256) return;
  for (uint32_t c : children_of(h)) {
    Ref cv = held_value(c, P_COORD);
    bool inherits = !cv || keyword_index(kCoordWords, 7, pocket_chars(cv)) == 2;
    if (inherits && is_window_class(type_of(c))) convert_window_coords(c, target, depth + 1);
  }
  if (h == ROOT_HANDLE) return;
  // Through its pixel rectangle, whose edges are whole pixels.
  const int from = coord_of(h);
  double p[2], s[2];
  const bool hp = pair_held(h, P_POSN, p), hs = pair_held(h, P_SIZE, s);
  if (!hp && !hs) return;
  if (!hp) default_pair(h, P_POSN, p);
  if (!hs) default_pair(h, P_SIZE, s);
  double pp[2], sp[2], lo[2], ext[2], out[2];
  pair_to_pixels(h, from, p, pp, false);
  pair_to_pixels(h, from, s, sp, true);
  for (int k = 0; k < 2; ++k) {
    lo[k] = std::round(pp[k]);
    ext[k] = std::round(pp[k] + sp[k]) - lo[k];
  }
  if (hp) {
    pair_from_pixels(h, target, lo, out, false, p);
    props_hold_pair(h, P_POSN, out[0], out[1]);
  }
  if (hs) {
    pair_from_pixels(h, target, ext, out, true, s);
    props_hold_pair(h, P_SIZE, out[0], out[1]);
  }
}

// The rows of a list its SelItems chooses, shown by the backend.
void push_selection(uint32_t h, uint32_t n) {
  int type = type_of(h);
  if (type != T_LIST && type != T_COMBO && type != types::kTreeView && type != types::kListView)
    return;  // TreeView, ListView
  Ref v = held_value(h, P_SELITEMS);
  if (!v || !is_num(v)) return;
  std::vector<int32_t> rows;
  uint32_t count = pocket_count(v);
  for (uint32_t i = 0; i < count; ++i) {
    double d = 0;
    if (num_at(v, i, &d) && d != 0) rows.push_back(static_cast<int32_t>(i));
  }
  backend().set_selection(n, rows);
}

// The properties Backend::set_flag shows (Range before Thumb).
constexpr int kNativeFlags[] = {props::kState, props::kDefault, props::kCancel,  props::kChecked,  props::kTabIndex,
                                props::kRange, props::kThumb,   props::kSelDate, props::kDateTime, props::kDragable};

int flag_number(uint32_t h, int code) {
  Ref v = held_value(h, code);
  double d = 0;
  if (!v || !is_num(v) || pocket_count(v) < 1 || !num_at(v, 0, &d)) return 0;
  return static_cast<int>(std::clamp(d, -2147483647.0, 2147483647.0));
}

// A colour given as red, green and blue (0 to 255 each) as 0xRRGGBB; -1
// for any other value.
int colour_number(uint32_t h, int code) {
  Ref v = held_value(h, code);
  double c[3];
  if (!v || !is_num(v) || pocket_count(v) != 3) return -1;
  for (uint32_t i = 0; i < 3; ++i)
    if (!num_at(v, i, &c[i]) || !(c[i] >= 0 && c[i] <= 255)) return -1;
  return static_cast<int>(c[0]) << 16 | static_cast<int>(c[1]) << 8 | static_cast<int>(c[2]);
}

// Where a field's or label's text stands: the Justify word's position
// (None, Left, Right, Center, Centre), a number or amount field's Right
// when none is given; -1 for other objects.
int justify_number(uint32_t h) {
  const int type = type_of(h);
  if (type != T_EDIT && type != T_LABEL) return -1;
  LocalRoots r(1);
  r.set(0, read_prop(h, P_JUSTIFY));
  Ref v = r.get(0);
  return v && is_chars(v) ? std::max(keyword_index(kJustifyWords, 5, pocket_chars(v)), 0) : 0;
}

// Dockable: 1 for "Always" (a drag by the user may dock the object), else 0.
int dockable_always(uint32_t h) {
  Ref v = held_value(h, props::kDockable);
  return v && is_chars(v) && pocket_chars(v) == U"Always" ? 1 : 0;
}

// What a StatusField shows: its Caption, then its Text.
std::u32string status_text(uint32_t h) { return held_text(h, P_CAPTION) + held_text(h, P_TEXT); }

// A Button's caption as its window shows it: a CommandLink's Note (at most
// 1023 characters) on a line under it; other buttons show no Note.
std::u32string button_text(uint32_t h) {
  std::u32string t = held_text(h, P_CAPTION);
  Ref st = held_value(h, P_STYLE);
  if (!st || !is_chars(st) || pocket_chars(st) != U"CommandLink") return t;
  std::u32string note = held_text(h, props::kNote).substr(0, 1023);
  return note.empty() ? t : t + U"\n" + note;
}
}  // namespace

int drag_handle_size(uint32_t h);

// A Combo whose list drops down is as high as its field: the list opens
// below it, Rows lines deep; a height given is not kept.
bool combo_drops(uint32_t h) {
  Ref st = held_value(h, P_STYLE);
  return type_of(h) == T_COMBO && !(st && is_chars(st) && pocket_count(st) && pocket_chars(st) == U"Simple");
}
void combo_field_height(uint32_t h) {
  double sz[2], field[2];
  if (!combo_drops(h) || !pair_held(h, P_SIZE, sz)) return;
  default_pair(h, P_SIZE, field);
  if (sz[0] != field[0]) props_hold_pair(h, P_SIZE, field[0], sz[1]);
}

void native_make(uint32_t h) {
  int type = type_of(h);
  if (type == T_COMBO) combo_field_height(h);
  if (type == types::kStatusField) state_field_made(h);
  if (type < 0 || type == T_ROOT || type == T_SESSION || drawn_by_session(h)) return;
  CreateSpec s;
  s.kind = type;
  s.parent = native_of(parent_of(h));
  s.object = h;
  if (is_window_class(type) || type == types::kStatusField) rect_pixels(h, &s.x, &s.y, &s.w, &s.h);
  s.text = held_text(h, P_CAPTION);
  if (s.text.empty()) s.text = held_text(h, P_TEXT);
  if (type == types::kStatusField) s.text = status_text(h);
  if (type == T_BUTTON) s.text = button_text(h);
  s.visible = held_flag(h, P_VISIBLE, true);
  s.enabled = held_flag(h, P_ACTIVE, true);
  // A Button's or ToolButton's Style (Push, Toggle, Check, Radio...): the style table's position.
  if (type == T_BUTTON || type == types::kToolButton)
    if (Ref st = held_value(h, type == T_BUTTON ? P_STYLE : 20); st && is_chars(st)) {
      int k = keyword_index(kStyleWords, 59, pocket_chars(st));
      if (k > 0) s.style[0] = static_cast<uint32_t>(k);
    }
  // A Static's frame or box, a ProgressBar's or Scroll's direction: the style word's position.
  if (type == T_STATIC || type == types::kProgressBar) {
    Ref st = held_value(h, P_STYLE);
    int k = st && is_chars(st) ? keyword_index(kStyleWords, 59, pocket_chars(st)) : style_default(type);
    if (k >= 0) s.style[0] = static_cast<uint32_t>(k);
  }
  // A Scroll is upright unless given a horizontal bar (HScroll not 0).
  if (type == T_SCROLL) {
    Ref hs = held_value(h, props::kHScroll);
    double d = 0;
    s.style[0] = hs && is_num(hs) && pocket_count(hs) >= 1 && num_at(hs, 0, &d) && d != 0 ? 0 : 18;
  }
  // An UpDown's arrows lie across (left and right) with HScroll negative.
  if (type == types::kUpDown) {
    Ref hs = held_value(h, props::kHScroll);
    double d = 0;
    s.style[0] = hs && is_num(hs) && pocket_count(hs) >= 1 && num_at(hs, 0, &d) && d < 0 ? 1 : 0;
  }
  if (type == T_MENU || type == T_MENUITEM || type == T_SEPARATOR)
    if (Ref p = held_value(h, P_POSN); p && pocket_count(p) >= 1) {
      double d = 0;
      if (num_at(p, 0, &d) && d >= 1 && d <= 32767) s.position = static_cast<int>(d);
    }
  if (type == T_NETCONTROL && g_native_foreign) s.foreign = g_native_foreign(h);
  uint32_t n = backend().create(s);
  if (!n) gui_fail(EN_LIMIT, 240);
  set_native(h, n);
  if (Ref it = held_value(h, P_ITEMS)) backend().set_items(n, texts_of(it));
  push_selection(h, n);
  for (int code : kNativeFlags)
    if (held_value(h, code)) backend().set_flag(n, code, flag_number(h, code));
  if (int c = colour_number(h, props::kCurrentColor); c >= 0) backend().set_flag(n, props::kCurrentColor, c);
  if (int j = justify_number(h); j > 0) backend().set_flag(n, P_JUSTIFY, j);
  // A Form that can be neither moved nor sized and has no button is a bare
  // window: no frame, no caption.
  if (type == T_FORM && !held_flag(h, props::kMoveable, true) && !held_flag(h, P_SIZEABLE, true) &&
      !held_flag(h, props::kSysMenu, true) && !held_flag(h, props::kMaxButton, true) &&
      !held_flag(h, props::kMinButton, true))
    backend().set_flag(n, props::kMoveable, 0);
  if (type == types::kStatusField && held_value(h, props::kFCol163))
    backend().set_flag(n, props::kFCol163, colour_number(h, props::kFCol163));
  if (held_value(h, props::kSizeable))
    backend().set_flag(n, props::kSizeable, drag_handle_size(h));  // Sizeable: the handles' size
  if (held_value(h, props::kDockable)) backend().set_flag(n, props::kDockable, dockable_always(h));
  if (held_value(h, props::kAttach)) attach_record(h);
  if (type == T_TIMER) timer_update(h);
  looks_native_made(h);
  buttonedit_align(h);
  image_parts_made(h);
}

void coord_changing(uint32_t h, Ref value_slot) {
  Ref v = slot_pocket(value_slot);
  if (!h || !entry_of(h) || !is_chars(v)) return;
  if (h != ROOT_HANDLE && !is_window_class(type_of(h))) return;
  int k = keyword_index(kCoordWords, 7, pocket_chars(v));
  if (k < 0) return;
  int target = k == 2 ? coord_of(parent_of(h)) : k == 1 ? pixel_type() : k;
  if (target == coord_of(h)) return;
  convert_window_coords(h, target, 0);
}

void coord_changing_graphic(uint32_t h, Ref value_slot) {
  Ref v = slot_pocket(value_slot);
  if (!h || !entry_of(h) || !is_chars(v)) return;
  int k = keyword_index(kCoordWords, 7, pocket_chars(v));
  if (k < 0) return;
  // Inherit stands for the effective system, where Pixel is the configured
  // pixel type; a Pixel stored or asked for has no conversion.
  auto resolved = [](int c) { return c == 1 ? pixel_type() : c; };
  Ref old = held_value(h, P_COORD);
  int stored = old ? keyword_index(kCoordWords, 7, pocket_chars(old)) : 2;
  int from = stored == 2 || stored < 0 ? resolved(coord_of(h)) : stored;
  int to = k == 2 ? resolved(coord_of(parent_of(h))) : k;
  if (stored == k || from == to) return;
  graphic_coords_convert(h, from, to);
}

namespace {
void bring_native_up(uint32_t h, int code);
}

namespace {
// A Radio MenuItem checked: the other Radio items next to it in its menu
// (up to a Separator or an item of another Style) are checked no more.
bool radio_item(uint32_t k) {
  if (type_of(k) != T_MENUITEM) return false;
  Ref st = held_value(k, P_STYLE);
  return st && is_chars(st) && pocket_chars(st) == U"Radio";
}
void radio_checked(uint32_t h) {
  if (!radio_item(h) || !held_flag(h, props::kChecked, false)) return;
  const std::vector<uint32_t> order = menu_order(parent_of(h));
  const auto at = std::find(order.begin(), order.end(), h);
  if (at == order.end()) return;
  auto first = at, last = at + 1;
  while (first != order.begin() && radio_item(*(first - 1))) --first;
  while (last != order.end() && radio_item(*last)) ++last;
  for (auto k = first; k != last; ++k) {
    if (*k == h || !held_flag(*k, props::kChecked, false)) continue;
    LocalRoots r(1);
    r.set(0, scalar_int(0));
    hold_value(*k, props::kChecked, r.slot(0));
    bring_native_up(*k, props::kChecked);
  }
}
}  // namespace

void prop_applied(uint32_t h, int code) {
  if (code == props::kChecked) radio_checked(h);
  bring_native_up(h, code);
  if (code == props::kAccelerator && g_accel.applied && entry_of(h)) g_accel.applied(h);
  if (g_prop_applied && entry_of(h)) g_prop_applied(h, code);
  if (g_hosted_hooks.prop_applied && entry_of(h)) g_hosted_hooks.prop_applied(h, code);
  // A window not shown paints nothing: its preview learns of the change here.
  invalidate_preview(h);
}

namespace {
// A Combo's chosen item is the text of its field.
void combo_text_chosen(uint32_t h) {
  Ref sel = held_value(h, P_SELITEMS);
  std::vector<std::u32string> items = texts_of(held_value(h, P_ITEMS));
  double d = 0;
  for (uint32_t i = 0; sel && is_num(sel) && i < pocket_count(sel) && i < items.size(); ++i)
    if (num_at(sel, i, &d) && d != 0) {
      LocalRoots r(1);
      r.set(0, chars_pocket(items[i]));
      hold_value(h, P_TEXT, r.slot(0));
      return;
    }
}

// The Form an object lies in (the Root for one outside any).
uint32_t form_of(uint32_t h) {
  while (h > ROOT_HANDLE && type_of(h) != T_FORM) h = parent_of(h);
  return h;
}

// A push button made the Default one: the Form's other buttons are not.
void default_button_only(uint32_t h) {
  const uint32_t form = form_of(h);
  for (uint32_t k = ROOT_HANDLE + 1; k <= capacity(); ++k) {
    if (k == h || !entry_of(k) || type_of(k) != T_BUTTON || !held_flag(k, props::kDefault, false) || form_of(k) != form)
      continue;
    LocalRoots r(1);
    r.set(0, scalar_int(0));
    hold_value(k, props::kDefault, r.slot(0));
    if (uint32_t n = native_of(k)) backend().set_flag(n, props::kDefault, 0);
  }
}

void bring_native_up(uint32_t h, int code) {
  if ((code == P_INTERVAL || code == P_ACTIVE) && type_of(h) == T_TIMER) timer_update(h);
  if (code == props::kDefault && type_of(h) == T_BUTTON && held_flag(h, props::kDefault, false)) default_button_only(h);
  if (code == P_SELITEMS && type_of(h) == T_COMBO) combo_text_chosen(h);
  if (is_field_kind(type_of(h))) field_prop_applied(h, code);
  uint32_t n = native_of(h);
  if (!n) return;
  switch (code) {
    case P_POSN: case P_SIZE: case P_COORD: {
      int x, y, w, hh;
      rect_pixels(h, &x, &y, &w, &hh);
      backend().set_geometry(n, x, y, w, hh);
      // Moved by the program: its distances are recorded anew; a new size
      // moves its own attached children.
      if (g_attach.count(h)) attach_record(h);
      if (code != P_POSN) attach_follow(h);
      break;
    }
    case props::kAttach: attach_record(h); break;
    case P_ALIGN: buttonedit_align(h); break;
    case P_CAPTION: case P_TEXT:
      backend().set_text(n, type_of(h) == types::kStatusField             ? status_text(h)
                            : type_of(h) == T_BUTTON && code == P_CAPTION ? button_text(h)
                                                                          : held_text(h, code));
      break;
    case props::kNote:
      if (type_of(h) == T_BUTTON) backend().set_text(n, button_text(h));
      break;
    case P_VISIBLE: backend().set_visible(n, held_flag(h, code, true)); break;
    case P_ACTIVE: backend().set_enabled(n, held_flag(h, code, true)); break;
    case P_ITEMS: {
      Ref v = held_value(h, P_ITEMS);
      backend().set_items(n, texts_of(v));
      push_selection(h, n);
      break;
    }
    case P_SELITEMS: push_selection(h, n); break;
    case 164: backend().invalidate(n); break;  // BCol: the ground painted anew
    case P_JUSTIFY: if (int j = justify_number(h); j >= 0) backend().set_flag(n, code, j); break;
    case props::kFCol163:
      if (type_of(h) == types::kStatusField) backend().set_flag(n, code, colour_number(h, code));
      break;
    case 63: case 64: case 149: case 421: case 130: case 131: case 117: case 118: case 150:
      backend().set_flag(n, code, flag_number(h, code));
      break;
    case props::kCurrentColor:
      if (int c = colour_number(h, code); c >= 0) backend().set_flag(n, code, c);
      break;
    case P_STATE: if (type_of(h) == T_BUTTON) backend().set_flag(n, code, flag_number(h, code)); break;
    case 140: backend().set_flag(n, code, drag_handle_size(h)); break;
    case props::kDockable: backend().set_flag(n, code, dockable_always(h)); break;
    case 165: case 166: case 168: case 169: case 170: case 171: case 172: looks_push(h, code); break;
    default: break;
  }
}
}  // namespace

std::vector<std::u32string> event_list(int type) { return list_names(type_events(type)); }

std::vector<std::u32string> method_list(int type) { return list_names(type_methods(type)); }

}  // namespace tv::gui

namespace tv::gui {

void view_item_checked(uint32_t h, int32_t item, bool on);
void hotkey_from_user(uint32_t h, int32_t value);

void prop_from_native(const NativeEvent& e) {
  uint32_t h = e.object;
  if (!entry_of(h)) return;
  int type = type_of(h);
  LocalRoots r(1);
  switch (e.event) {
    case STATE_TEXT:
      if (!(is_field_kind(type) || type == T_COMBO || type == types::kRichEdit || type == types::kComboEx))
        return;  // RichEdit, ComboEx
      r.set(0, chars_pocket(e.text));
      hold_value(h, P_TEXT, r.slot(0));
      if (g_user_changed) g_user_changed(h);
      return;
    case STATE_SELECTION: {
      if (type != T_LIST && type != T_COMBO && type != types::kTreeView && type != types::kListView &&
          type != types::kComboEx)
        return;  // TreeView, ListView, ComboEx
      Ref it = held_value(h, P_ITEMS);
      size_t n = it && is_pocket_ref(it) ? pocket_count(it) : 0;
      std::vector<double> sel(n, 0);
      for (int32_t k : e.args)
        if (k >= 0 && static_cast<size_t>(k) < n) sel[static_cast<size_t>(k)] = 1;
      r.set(0, num_vector(sel));
      hold_value(h, P_SELITEMS, r.slot(0));
      if (g_user_changed) g_user_changed(h);
      return;
    }
    case STATE_CHECK:
      // A check box or radio button the user (or its group) changed; a
      // Check or Radio ToolButton clicked.
      if (e.args.empty()) return;
      if (type == types::kToolButton) {
        toolbutton_clicked(h, e.args[0]);
        return;
      }
      // An item's check box of a TreeView or ListView: the item, then ticked.
      if ((type == types::kTreeView || type == types::kListView) && e.args.size() == 2) {
        view_item_checked(h, e.args[0], e.args[1] != 0);
        return;
      }
      // A Form the window manager minimised (1), maximised (2) or restored.
      if (type == T_FORM) {
        r.set(0, scalar_int(e.args[0] >= 0 && e.args[0] <= 2 ? e.args[0] : 0));
        hold_value(h, P_STATE, r.slot(0));
        return;
      }
      if (type != T_BUTTON) return;
      r.set(0, scalar_int(e.args[0] ? 1 : 0));
      hold_value(h, P_STATE, r.slot(0));
      return;
    case STATE_VALUE: {
      // What the user chose: a Scroll's Thumb, a Calendar's SelDate, a
      // DateTimePicker's DateTime, a ColorButton's CurrentColor.
      if (type == types::kHotKeyControl && e.args.size() == 1) {  // HotKeyControl: the combination pressed
        hotkey_from_user(h, e.args[0]);
        return;
      }
      int code = type == T_SCROLL                 ? props::kThumb
                 : type == types::kCalendar       ? props::kSelDate
                 : type == types::kDateTimePicker ? props::kDateTime
                 : type == types::kColorButton    ? props::kCurrentColor
                                                  : 0;
      size_t want = code == props::kThumb ? 1 : code == props::kSelDate ? 2 : code == props::kDateTime ? 4 : 3;
      if (!code || e.args.size() != want) return;
      std::vector<double> v(e.args.begin(), e.args.end());
      r.set(0, want == 1 ? scalar_int(e.args[0]) : num_vector(v));
      hold_value(h, code, r.slot(0));
      // A picker shows its new value by its own picture.
      if (type == types::kDateTimePicker)
        if (TypeOwner* o = type_owner(type); o && o->changed) o->changed(h);
      return;
    }
    case STATE_RECT: {
      if (e.args.size() < 4) return;
      double pp[2] = {static_cast<double>(e.args[1]), static_cast<double>(e.args[0])};
      double sp[2] = {static_cast<double>(e.args[3]), static_cast<double>(e.args[2])};
      double p[2], s[2];
      from_pixels(h, pp, p, false);
      from_pixels(h, sp, s, true);
      r.set(0, num_vector({p[0], p[1]}));
      hold_value(h, P_POSN, r.slot(0));
      r.set(0, num_vector({s[0], s[1]}));
      hold_value(h, P_SIZE, r.slot(0));
      attach_follow(h);
      if (g_prop_applied && entry_of(h)) g_prop_applied(h, P_SIZE);
      return;
    }
    default: return;
  }
}

}  // namespace tv::gui
