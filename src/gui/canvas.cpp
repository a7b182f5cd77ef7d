// Graphical objects as shapes (see canvas.h).
#include "gui/canvas.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <cmath>
#include <string>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "ws/roots.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"
#include "ws/util.h"
#include "platform/utf8.h"

namespace tv::gui {

namespace {

// Painting, hit testing and the rebuild after a load pick out graphical children with this test.
// T_IMAGE is tested apart from the range that ends at 23.
bool is_graphic(int type) { return type >= T_POLY && type <= 23 ? true : type == T_IMAGE; }

// Where the values of an object come from: those being given (⎕WC, ⎕WS),
// else those it holds.
struct Source {
  // 0 while the object is not made yet; get then finds just the values being given.
  uint32_t h = 0;
  // Runs parallel to the nested vector in values_slot: codes[i] is the property code of item i.
  const std::vector<int>* codes = nullptr;
  // Kept as a slot and resolved afresh by each get, so no reference to the vector itself is stored
  // here.
  Ref values_slot = 0;
  Ref get(int code) const {
    // Searched from the end, so of a code given twice the last value counts. A given value hides
    // the held one, which is how a change can be checked before it is stored.
    if (codes)
      for (size_t i = codes->size(); i-- > 0;)
        if ((*codes)[i] == code) return item(slot_pocket(values_slot), static_cast<uint32_t>(i));
    return h ? held_value(h, code) : 0;
  }
};

// The lines of a Grid along one axis, for Cell coordinates: a cell position
// v (1 the first line's start) is on line ⌊v⌋ at the fraction v-⌊v⌋ of its
// size; pixels are counted from the Grid's origin, the first line shown
// starting after the titles. Past either end the lines go on at the size of
// the nearest one.
struct CellAxis {
  // The pixel where the first line shown starts, that is the size of the titles.
  double origin = 0;
  // 0-based index into pre of the first line shown; cell_axis keeps it within pre.
  int first = 0;
  // Starts as {0}, so pre.back() and pre[0] exist even for a Grid without lines. It must not
  // decrease, because to_cell does a binary search on it.
  std::vector<double> pre{0};  // pre[k]: the size of lines 0 … k-1
  // The size of lines beyond either end. It must be above 0, since to_cell divides by it.
  double dflt = 1;
  // Takes a 0-based line, where cell positions are 1-based; to_px and to_cell do the shift by one.
  double size_at(long i) const {
    const long n = static_cast<long>(pre.size()) - 1;
    return i >= 0 && i < n ? pre[i + 1] - pre[i] : dflt;
  }
  double start(long i) const {  // of line i, before the origin's shift
    const long n = static_cast<long>(pre.size()) - 1;
    if (i < 0) return i * dflt;
    if (i > n) return pre[n] + (i - n) * dflt;
    return pre[i];
  }
  // With sizes 20 and 30, origin 10 and first 0, position 2.5 is halfway along line index 1: 10 +
  // 20 - 0 + 0.5 × 30 = 45.
  double to_px(double v) const {
    const double fl = std::floor(v);
    // Clamped before the cast, as converting a double that does not fit a long is undefined. The
    // -1 turns the 1-based cell number into an index.
    const long i = static_cast<long>(std::clamp(fl, -1e9, 1e9)) - 1;
    // Taking off pre[first] puts the first line shown at the origin; lines scrolled off before it
    // get smaller pixel values.
    return origin + start(i) - pre[first] + (v - fl) * size_at(i);
  }
  // The inverse of to_px. With sizes 20 and 30, origin 10 and first 0, pixel 45 gives q = 35,
  // which falls in line index 1, and 1 + 1 + (35 - 20) / 30 = 2.5.
  double to_cell(double px) const {
    const double q = px - origin + pre[first];
    const long n = static_cast<long>(pre.size()) - 1;
    long i;
    if (q < 0) i = static_cast<long>(std::floor(q / dflt));
    else if (q >= pre[n]) i = n + static_cast<long>(std::floor((q - pre[n]) / dflt));
    else i = static_cast<long>(std::upper_bound(pre.begin(), pre.end(), q) - pre.begin()) - 1;
    // On a boundary upper_bound passes over equal entries, so q belongs to the last line starting
    // there and lines of size 0 are skipped. With pre 0 20 20 50, q = 20 is in line index 2.
    const double sz = size_at(i);
    return i + 1 + (sz > 0 ? (q - start(i)) / sz : 0);
  }
};

// The parent's extent and the object's coordinate system.
struct Frame {
  double ph = 1000, pw = 1000;
  // The object's own coordinate system, not its parent's. The 1 here falls to the default of
  // cnv_pixels, where a value is taken as pixels unchanged.
  int coord = 1;
  // The parent's values at the start and at the end of its extent. The default 0 to 100 makes
  // system 3 work like the percentages of system 0.
  double yr[2] = {0, 100}, xr[2] = {0, 100};
  int dpi = 96;
  bool grid = false;  // the parent is a Grid: Cell coordinates
  // Filled by frame_of when grid is set, and not meaningful otherwise.
  CellAxis cy, cx;
  // Set by graphic_coords_convert for coords_converted. The shapes made in build pass their
  // starting point to cnv as an argument instead.
  double at[2] = {0, 0};  // a point of the object (y x), where Cell sizes start
  bool checking = false;  // values being checked: one past the pixel range is refused
};

CellAxis cell_axis(uint32_t g, bool rows) {
  CellAxis a;
  std::vector<int> sz = grid::sizes(g, rows);
  // Negative sizes count as 0, which keeps pre from decreasing.
  for (int v : sz) a.pre.push_back(a.pre.back() + std::max(v, 0));
  const grid::State st = grid::state_of(g);
  // The Grid's scroll position is clamped to 0 … number of lines, so pre[first] stays in range
  // even if lines have gone since it was set.
  a.first = std::clamp(rows ? st.top : st.left, 0, static_cast<int>(sz.size()));
  a.origin = rows ? grid::title_height(g) : grid::title_width(g);
  // Lines past the end take the last line's size. Without lines, or with a last line of size 0,
  // the Grid's default is used, and the next step guards against a default that is not positive.
  a.dflt = !sz.empty() && sz.back() > 0 ? sz.back() : rows ? grid::default_row_height() : grid::default_width();
  if (a.dflt <= 0) a.dflt = 1;
  return a;
}

double cnv_pixels(const Frame& f, double v, bool y, bool length, double at);

// build converts through this rather than through cnv_pixels, so that checking applies to each
// pixel value. at is where a length starts, on the same axis and in the same units as v; it
// matters for Cell lengths alone.
double cnv(const Frame& f, double v, bool y, bool length, double at = 0) {
  double px = cnv_pixels(f, v, y, length, at);
  // Written as a negated <= so that a NaN is refused along with infinities and values that are too
  // large. When shapes are made for drawing, checking is off and nothing is signalled here.
  if (f.checking && !(std::fabs(px) <= 2147483647.0)) gui_fail(EN_LIMIT, 945);
  return px;
}

// A length differs from a position in two systems: with ranges it does not take off the range's
// start, and in Cell units it depends on where it begins.
double cnv_pixels(const Frame& f, double v, bool y, bool length, double at) {
  double ext = y ? f.ph : f.pw;
  switch (f.coord) {
    case 4: {
      // Cell units need the lines of a Grid; under another parent the value is taken as pixels.
      if (!f.grid) return v;
      const CellAxis& a = y ? f.cy : f.cx;
      // A Cell length is the distance between two positions. With sizes 20 and 30, a length of 1
      // is 20 pixels starting at 1 but 30 pixels starting at 2.
      return length ? a.to_px(at + v) - a.to_px(at) : a.to_px(v);
    }
    // A percentage of the parent's extent: 25 in an extent of 400 is 100 pixels.
    case 0: return v * ext / 100;
    case 3: {
      const double* r = y ? f.yr : f.xr;
      double e = r[1] - r[0];
      // With a range of 0 to 50 and an extent of 400, position 10 is pixel 80. Equal ends would
      // divide by 0, so the value is kept as it is. A range that runs downwards gives negative
      // lengths, which build evens out with fabs, min and max.
      return e == 0 ? v : (length ? v : v - r[0]) * ext / e;
    }
    // 96 units are one inch: at 120 dpi a value of 96 becomes 120 pixels.
    case 5: return v * f.dpi / 96;
    default: return v;
  }
}

void parent_extent(uint32_t parent, double* ph, double* pw) {
  int t = type_of(parent);
  if (t == T_BITMAP) {
    // A Bitmap's extent is the shape of its pixel matrix, rows by columns. Without a matrix it is
    // 0 by 0.
    Ref c = held_value(parent, props::kCBits345);
    *ph = c && pocket_rank(c) == 2 ? pocket_shape(c)[0] : 0;
    *pw = c && pocket_rank(c) == 2 ? pocket_shape(c)[1] : 0;
    return;
  }
  if (t == T_PRINTER) {
    printer_extent(parent, ph, pw);
    return;
  }
  if (t == T_METAFILE) {
    metafile_placing_extent(parent, ph, pw);
    return;
  }
  client_extent(parent, ph, pw);
}

Frame frame_of(uint32_t h, uint32_t parent) {
  Frame f;
  int sw, sh;
  // Asked for before the test of h, so a frame for h 0 still has the screen's dpi; its other
  // fields keep their defaults.
  backend().screen(&sw, &sh, &f.dpi);
  if (!h) return f;
  parent_extent(parent, &f.ph, &f.pw);
  f.coord = object_coord(h);
  if (type_of(parent) == T_GRID) {
    f.grid = true;
    f.cy = cell_axis(parent, true);
    f.cx = cell_axis(parent, false);
  }
  // The ranges belong to the parent while the coordinate system is the object's. A range without
  // exactly two items is passed over and 0 to 100 stays.
  if (Ref yr = held_value(parent, P_YRANGE); yr && pocket_count(yr) == 2) {
    num_at(yr, 0, &f.yr[0]);
    num_at(yr, 1, &f.yr[1]);
  }
  if (Ref xr = held_value(parent, P_XRANGE); xr && pocket_count(xr) == 2) {
    num_at(xr, 0, &f.xr[0]);
    num_at(xr, 1, &f.xr[1]);
  }
  return f;
}

// ---- reading values

std::vector<double> nums(Ref v) {
  std::vector<double> out;
  if (!v) return out;
  // An empty simple value is accepted whatever its element type and gives an empty list, just as a
  // missing value does. Anything else that is not numeric is refused.
  if (!is_num(v) && !(is_pocket_ref(v) && pocket_count(v) == 0 && pocket_kind(v) == KIND_SIMPLE)) gui_fail(EN_DOMAIN, 901);
  uint32_t n = pocket_count(v);
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!num_at(v, i, &out[i])) gui_fail(EN_DOMAIN, 902);
  return out;
}

using Pt = std::array<double, 2>;  // y x
using Pts = std::vector<Pt>;

// One element's points: (y x), an n×2 matrix of (y x) rows, or (Y X).
Pts point_list(Ref v) {
  Pts out;
  if (!v) return out;
  if (is_nested(v)) {
    if (pocket_rank(v) != 1) gui_fail(EN_RANK, 903);
    if (pocket_count(v) != 2) gui_fail(EN_LENGTH, 904);
    Ref a = item(v, 0), b = item(v, 1);
    if (is_nested(a) || is_nested(b)) gui_fail(EN_DOMAIN, 905);
    if (pocket_rank(a) > 1 || pocket_rank(b) > 1) gui_fail(EN_RANK, 906);
    std::vector<double> ys = nums(a), xs = nums(b);
    // A single Y or X is repeated to match the other: Y 10 with X 5 15 25 gives the points (10 5),
    // (10 15) and (10 25). One empty list beside a filled one is refused, as its length is neither
    // n nor 1.
    size_t n = std::max(ys.size(), xs.size());
    if (ys.size() != n && ys.size() != 1) gui_fail(EN_LENGTH, 907);
    if (xs.size() != n && xs.size() != 1) gui_fail(EN_LENGTH, 908);
    for (size_t i = 0; i < n; ++i) out.push_back({ys[ys.size() == 1 ? 0 : i], xs[xs.size() == 1 ? 0 : i]});
    return out;
  }
  std::vector<double> x = nums(v);
  uint32_t r = pocket_rank(v);
  if (r <= 1) {
    // A simple vector is one point and must have exactly two numbers. Several points need a matrix
    // or the nested (Y X) form.
    if (x.size() != 2) gui_fail(EN_LENGTH, 909);
    out.push_back({x[0], x[1]});
  } else if (r == 2) {
    if (pocket_shape(v)[1] != 2) gui_fail(EN_LENGTH, 910);
    for (size_t i = 0; i + 1 < x.size(); i += 2) out.push_back({x[i], x[i + 1]});
  } else {
    gui_fail(EN_RANK, 911);
  }
  return out;
}

// The elements of Points: for Poly and Marker a nested vector of point
// lists is one element each (until the first item that is none).
std::vector<Pts> elements(Ref v, bool multi) {
  std::vector<Pts> out;
  if (!v) return out;
  if (multi && is_nested(v) && pocket_rank(v) == 1) {
    uint32_t n = pocket_count(v);
    bool all = n > 0;
    // An item counts as a point list when it is nested or a matrix. Two simple vectors such as (10
    // 20)(30 40) therefore stay one element with Y 10 20 and X 30 40.
    for (uint32_t i = 0; i < n && all; ++i) {
      Ref it = item(v, i);
      all = is_nested(it) || (is_pocket_ref(it) && pocket_rank(it) == 2);
    }
    if (all) {
      for (uint32_t i = 0; i < n; ++i) out.push_back(point_list(item(v, i)));
      return out;
    }
  }
  // A value that is present always makes one element here, even if it holds no points.
  out.push_back(point_list(v));
  return out;
}

// Item i of a numeric attribute (one value for all, or one per element).
double attr(Ref v, size_t i, size_t n, double def) {
  // A missing or empty attribute gives def and a single number serves all n elements. Otherwise
  // there must be exactly n numbers, which is what keeps x[i] in range.
  if (!v) return def;
  if (is_nested(v)) gui_fail(EN_DOMAIN, 912);
  std::vector<double> x = nums(v);
  if (x.empty()) return def;
  if (x.size() == 1) return x[0];
  if (x.size() != n) gui_fail(EN_LENGTH, 913);
  return x[i];
}

// A colour value: (r g b), a system colour (a negative number), or none
// (0 or empty). False for none.
bool colour_value(Ref v, uint32_t* out) {
  // out is written just when the answer is true, so a caller's earlier colour survives a value
  // that means none.
  if (!v) return false;
  if (is_nested(v)) {
    // A nested value is unwrapped while it holds a single item, so an enclosed (r g b) reads like
    // a plain one.
    if (pocket_count(v) != 1) gui_fail(EN_DOMAIN, 914);
    return colour_value(item(v, 0), out);
  }
  std::vector<double> x = nums(v);
  if (x.empty()) return false;
  if (x.size() == 1) {
    if (x[0] == 0) return false;
    // System colours are given as -1 to -127 and passed on as 0 to 126: -16 asks for system colour
    // 15.
    if (x[0] < 0 && x[0] >= -127 && x[0] == std::floor(x[0])) {
      *out = backend().system_colour(static_cast<int>(-x[0]) - 1);
      return true;
    }
    gui_fail(EN_DOMAIN, 915);
  }
  if (x.size() != 3) gui_fail(EN_LENGTH, 916);
  uint32_t c = 0;
  for (double d : x) {
    if (d < 0 || d > 255 || d != std::floor(d)) gui_fail(EN_DOMAIN, 917);
    // Red ends up in the high byte: 255 128 0 becomes 0xFF8000.
    c = c << 8 | static_cast<uint32_t>(d);
  }
  *out = c;
  return true;
}

// Colour of element i of n.
bool colour_attr(Ref v, size_t i, size_t n, uint32_t* out) {
  if (!v) return false;
  if (is_nested(v)) {
    // An enclosed scalar holds one colour that serves all elements.
    if (pocket_rank(v) == 0) return colour_value(item(v, 0), out);
    if (n == 1 && pocket_count(v) == 1) return colour_value(item(v, 0), out);
    if (pocket_count(v) != n) gui_fail(EN_LENGTH, 918);
    return colour_value(item(v, static_cast<uint32_t>(i)), out);
  }
  // With one element a simple value is the whole colour. With several, a simple vector is one
  // system colour per element, so 255 0 0 for three elements is not red: it is refused below
  // because 255 is above 0.
  if (n == 1) return colour_value(v, out);
  std::vector<double> x = nums(v);
  if (x.size() != 1 && x.size() != n) gui_fail(EN_LENGTH, 919);
  double d = x[x.size() == 1 ? 0 : i];
  if (d > 0 || d < -127 || d != std::floor(d)) gui_fail(EN_DOMAIN, 920);
  if (d == 0) return false;
  *out = backend().system_colour(static_cast<int>(-d) - 1);
  return true;
}

// The lines of a text value: a vector, a matrix (its rows), a vector of
// vectors.
std::string text_lines(Ref v) {
  if (!v) return "";
  if (is_nested(v)) {
    // Items are joined by line breaks and read recursively, so an item that is itself a matrix or
    // a nested vector adds several lines.
    std::string o;
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      if (i) o += '\n';
      o += text_lines(item(v, i));
    }
    return o;
  }
  // An empty value that is not characters is let through and reads as empty text.
  if (!is_chars(v) && pocket_count(v) != 0) gui_fail(EN_DOMAIN, 921);
  std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
  if (pocket_rank(v) == 2) {
    uint32_t cols = pocket_shape(v)[1];
    std::u32string o;
    // The test of cols comes first because a matrix without columns would divide by 0. Trailing
    // blanks of a row are padding and are dropped: the rows 'ab ' and 'cde' give ab and cde.
    for (size_t r = 0; cols && r < t.size() / cols; ++r) {
      if (r) o += U'\n';
      std::u32string row = t.substr(r * cols, cols);
      while (!row.empty() && row.back() == U' ') row.pop_back();
      o += row;
    }
    t = o;
  }
  return utf8_string(t);
}

// The code of an EdgeStyle (or 3D) value: its place among the words.
int edge_code(Ref v) {
  // Unknown words and values that are not characters give 0, which build draws as no edge; nothing
  // is signalled.
  if (!v || !is_chars(v)) return 0;
  int k = keyword_index(kEdgeWords, 8, pocket_chars(v));
  return k < 0 ? 0 : k;
}

int drawmode(Ref v) {
  // 13 is the mode when none is given. A given one must be a single whole number from 1 to 16.
  if (!v) return 13;
  double d = attr(v, 0, 1, 13);
  if (d < 1 || d > 16 || d != std::floor(d)) gui_fail(EN_DOMAIN, 922);
  return static_cast<int>(d);
}

}  // namespace

bool colour_of_value(Ref v, uint32_t* out) { return colour_value(v, out); }

draw::Font font_of_object(uint32_t fo) {
  draw::Font f;
  {
    // Each attribute is taken when the object holds a usable value; otherwise the default of
    // draw::Font stays. A Size that is not above 0 is passed over in the same way.
    if (Ref n = held_value(fo, props::kPName); n && is_chars(n) && pocket_count(n)) f.family = text_lines(n);
    double d;
    if (Ref s = held_value(fo, P_SIZE); s && pocket_count(s) && num_at(s, 0, &d) && d > 0) f.px = d;
    if (Ref w = held_value(fo, props::kWeight); w && pocket_count(w) && num_at(w, 0, &d))
      f.weight = static_cast<int>(std::clamp(d, 100.0, 1000.0));
    if (Ref it = held_value(fo, props::kItalic); it && pocket_count(it) && num_at(it, 0, &d)) f.italic = d != 0;
    if (Ref u = held_value(fo, props::kUnderline); u && pocket_count(u) && num_at(u, 0, &d)) f.underline = d != 0;
    if (Ref r = held_value(fo, props::kRotate); r && pocket_count(r) && num_at(r, 0, &d)) f.rotate = d;
  }
  return f;
}

draw::Font font_of_value(Ref v) {
  draw::Font f;
  if (!v) return f;
  uint32_t fo = 0;
  // A reference or a name is first tried as a Font object. If it leads to none, characters are
  // read below as a family name and a nested value item by item.
  if (ns_of_ref(v) || is_chars(v)) fo = gui_object_arg(v);
  if (fo && type_of(fo) == T_FONT) return font_of_object(fo);
  // A Font value: (name size fixed italic underline weight rotate)
  if (is_nested(v)) {
    // Short values are allowed: items that are missing or of the wrong type leave the default in
    // place. The third item is not used.
    uint32_t n = pocket_count(v);
    if (n >= 1 && is_chars(item(v, 0))) f.family = text_lines(item(v, 0));
    double d;
    if (n >= 2 && is_num(item(v, 1)) && num_at(item(v, 1), 0, &d) && d > 0) f.px = d;
    if (n >= 4 && is_num(item(v, 3)) && num_at(item(v, 3), 0, &d)) f.italic = d != 0;
    if (n >= 5 && is_num(item(v, 4)) && num_at(item(v, 4), 0, &d)) f.underline = d != 0;
    if (n >= 6 && is_num(item(v, 5)) && num_at(item(v, 5), 0, &d)) f.weight = static_cast<int>(std::clamp(d, 100.0, 1000.0));
    if (n >= 7 && is_num(item(v, 6)) && num_at(item(v, 6), 0, &d)) f.rotate = d;
  } else if (is_chars(v) && pocket_count(v)) {
    f.family = text_lines(v);
  }
  return f;
}

namespace {

// The shapes of an object of the type from its values. With a frame of
// h 0 (values being checked) the pixels are those of a 1000 × 1000 parent.
void build(int type, const Source& s, const Frame& f, std::vector<draw::Shape>* out,
           std::deque<draw::Pixels>* pictures) {
  // A hidden object makes no shapes. When out is null the values are just being checked, so the
  // rest still runs and bad values of a hidden object are refused too.
  if (s.get(P_VISIBLE)) {
    double d = 1;
    if (num_at(s.get(P_VISIBLE), 0, &d) && d == 0 && out) return;
  }
  // Poly and Marker have a list of points per element; for the other types each point is an
  // element of its own.
  bool multi = type == T_POLY || type == types::kMarker;
  std::vector<Pts> el = elements(s.get(P_POINTS), multi);
  if (type == types::kEllipse && !s.get(P_SIZE)) gui_fail(EN_DOMAIN, 930);
  if (type == types::kRect && !s.get(P_SIZE)) gui_fail(EN_DOMAIN, 931);
  if (type == T_TEXT && !s.get(P_TEXT)) gui_fail(EN_DOMAIN, 932);
  // Per-element points: one element per point for the one-shape types.
  std::vector<Pt> one;
  if (!multi)
    for (const Pts& e : el) one.insert(one.end(), e.begin(), e.end());
  // n is the number of shapes. Sizes, start angles and radii can raise it below, and the
  // attributes read in the loop must then have 1 or n items.
  size_t n = multi ? el.size() : one.size();
  // A Marker's Size is a single number per element, not a (height width) pair, so it is read in
  // the loop instead.
  Ref sizes = type == types::kMarker ? 0 : s.get(type == T_IMAGE ? props::kSize277 : P_SIZE);
  Pts sz;
  if (sizes && type != types::kMarker) {
    sz = point_list(sizes);
    // One size serves all points, and one point can take several sizes: a single point with three
    // sizes makes three shapes. An Image does not multiply in this way.
    if (sz.size() != 1 && n != 1 && sz.size() != n) gui_fail(EN_LENGTH, 933);
    if (type != T_IMAGE) n = std::max(n, sz.size());
  }
  Ref lwidth = s.get(props::kLWidth33), fcol = s.get(props::kFCol27), bcol = s.get(props::kBCol28),
      fillcol = s.get(props::kFillCol);
  Ref fstyle = s.get(props::kFStyle), lstyle = s.get(props::kLStyle);
  int rop = drawmode(s.get(props::kDrawMode));
  // Circle and Ellipse: arcs.
  Ref start = s.get(props::kStart), end = s.get(props::kEnd);
  // Missing angles give empty lists, which the loop tells apart from given ones.
  std::vector<double> starts = nums(start), ends = nums(end);
  if (type == types::kCircle || type == types::kEllipse) {
    // One centre with several Start values makes a shape for each, as in a pie. End values do not
    // raise n; several of them must match it.
    if (starts.size() > 1) n = std::max(n, starts.size());
    if (starts.size() > 1 && starts.size() != n) gui_fail(EN_LENGTH, 934);
    if (ends.size() > 1 && ends.size() != n) gui_fail(EN_LENGTH, 935);
  }
  std::vector<double> radii = type == types::kCircle ? nums(s.get(props::kRadius)) : std::vector<double>{};
  // The length is checked while n still counts points and angles. If that is 1, the radii may
  // raise it: one centre with radii 5 10 15 gives three concentric circles.
  if (type == types::kCircle && radii.size() > 1 && radii.size() != n && n > 1) gui_fail(EN_LENGTH, 936);
  if (type == types::kCircle && radii.size() > 1) n = std::max(n, radii.size());
  draw::Font font;
  if (type == T_TEXT) font = font_of_value(s.get(props::kFontObj) ? s.get(props::kFontObj) : s.get(props::kFont));
  // Texts: one per element when nested, else the whole value.
  Ref text = s.get(P_TEXT);
  // A nested text is spread over the elements when both have more than one. With a single point
  // its items are the lines of one text.
  bool texts_each = type == T_TEXT && text && is_nested(text) && pocket_count(text) > 1 && n > 1;
  if (texts_each && pocket_count(text) != n) gui_fail(EN_LENGTH, 937);
  // A character vector at several points: a character a point; a matrix: a
  // row a point.
  bool chars_each = type == T_TEXT && text && is_chars(text) && pocket_rank(text) >= 1 && n > 1;
  std::u32string all = chars_each ? pocket_chars(text) : U"";
  // How many characters of all belong to one element: a matrix row, or a single character of a
  // vector.
  const uint32_t row = chars_each && pocket_rank(text) == 2 ? pocket_shape(text)[1] : 1;
  if (chars_each && (pocket_rank(text) > 2 || (pocket_rank(text) == 2 ? pocket_shape(text)[0] : all.size()) != n))
    gui_fail(EN_LENGTH, 937);
  // One entry is repeated for all elements and none gives 0 0, so a Rect with a Size but no Points
  // is placed at 0 0.
  auto pick = [](const Pts& p, size_t i) -> Pt { return p.empty() ? Pt{0, 0} : p[p.size() == 1 ? 0 : i]; };
  // Used when End is given without Start: each arc begins where the one before it ended, and the
  // first at 2π, the same direction as 0.
  double prev_end = 2 * M_PI;
  for (size_t i = 0; i < n; ++i) {
    draw::Shape sh;
    sh.rop = rop;
    uint32_t c = 0;
    // Without a colour the pen is 0, black. The fill colour falls back to the pen's colour in
    // turn.
    sh.pen_col = colour_attr(fcol, i, n, &c) ? c : 0;
    sh.back = colour_attr(bcol, i, n, &c);
    sh.back_col = c;
    uint32_t fc = sh.pen_col;
    if (colour_attr(fillcol, i, n, &c)) fc = c;
    sh.fill_col = fc;
    double w = attr(lwidth, i, n, 1);
    // A width of 0 or more is in pixels. A negative one is in the object's units along X: -2
    // percent of a parent 400 wide is 8 pixels. The result is whole and at least 1.
    sh.pen_w = std::max(1.0, std::floor(w >= 0 ? w : std::fabs(cnv(f, -w, false, true))));
    sh.pen_style = static_cast<int>(attr(lstyle, i, n, 0));
    if (sh.pen_style < 0 || sh.pen_style > 6) gui_fail(EN_DOMAIN, 938);
    // Style 6 is accepted but drawn as style 0.
    if (sh.pen_style == 6) sh.pen_style = 0;
    // A missing, nested or character fill style reads as -4, and a negative style leaves the shape
    // unfilled.
    double fs = fstyle && !is_nested(fstyle) && !is_chars(fstyle) ? attr(fstyle, i, n, -4) : -4;
    if (fs > 6) gui_fail(EN_DOMAIN, 939);
    if (type == types::kEllipse || type == types::kCircle) fs = fstyle ? fs : -1;
    sh.fill = fs >= 0 ? static_cast<int>(fs) : draw::FILL_NONE;
    Pt p = multi ? Pt{0, 0} : pick(one, i);
    double x = cnv(f, p[1], false, false), y = cnv(f, p[0], true, false);
    switch (type) {
      case T_POLY: case 23: {
        sh.kind = type == T_POLY ? draw::SK_POLY : draw::SK_MARKER;
        // Points are kept as (y x), while a shape's pts run x, y, x, y; the swap happens here, and
        // in the reading of p above.
        for (const Pt& q : el[i]) {
          sh.pts.push_back(std::round(cnv(f, q[1], false, false)));
          sh.pts.push_back(std::round(cnv(f, q[0], true, false)));
        }
        // A Poly counts as closed once it has a fill style of 0 or more; without one it is an open
        // line.
        sh.closed = type == T_POLY && fstyle && fs >= 0;
        if (type == types::kMarker) {
          double st = attr(s.get(props::kStyle18), i, n, 0);
          sh.marker = st >= 0 && st <= 6 ? static_cast<int>(st) : 0;
          Ref msz = s.get(P_SIZE);
          // Measured along Y, 8 pixels when there is no Size. In Cell units the size starts at the
          // element's first point.
          sh.marker_size = msz ? std::fabs(cnv(f, attr(msz, i, n, 8), true, true, el[i].empty() ? 0 : el[i][0][0])) : 8;
        }
        break;
      }
      case 19: case 20: case 22: case T_IMAGE: {
        if (type == types::kCircle) {
          double r = radii.empty() ? 0 : radii[radii.size() == 1 ? 0 : i];
          // Measured along X and used for both axes, so a Circle stays round where Y and X have
          // different scales.
          double rp = std::fabs(cnv(f, r, false, true, p[1]));
          sh.x = std::round(x - rp);
          sh.y = std::round(y - rp);
          // The width comes from the two rounded edges, so both fall on whole pixels: centre 10.4
          // with radius 5 gives the edges 5 and 15 and a width of 10.
          sh.w = std::round(x + rp) - sh.x;
          sh.h = std::round(y + rp) - sh.y;
        } else {
          Pt q = pick(sz, i);
          double w2 = cnv(f, q[1], false, true, p[1]), h2 = cnv(f, q[0], true, true, p[0]);
          double l = std::round(x), r = std::round(x + w2), t = std::round(y), b = std::round(y + h2);
          // A negative size reaches left or up from the point: x 100 with width -30 gives a box
          // from 70, 30 wide.
          sh.x = std::min(l, r);
          sh.y = std::min(t, b);
          sh.w = std::fabs(r - l);
          sh.h = std::fabs(b - t);
        }
        if (type == types::kRect) {
          sh.kind = draw::SK_RECT;
          if (Ref rad = s.get(props::kRadius)) {
            Pts rr = point_list(rad);
            if (!rr.empty()) {
              // The corner radius is a (y x) pair, one for all or one per element, and in Cell
              // units it starts at the shape's point.
              sh.ry = std::fabs(cnv(f, pick(rr, i)[0], true, true, p[0]));
              sh.rx = std::fabs(cnv(f, pick(rr, i)[1], false, true, p[1]));
            }
          }
        } else if (type == T_IMAGE) {
          sh.kind = draw::SK_IMAGE;
          Ref pic = s.get(props::kPicture166) ? s.get(props::kPicture166) : s.get(props::kBitmap165);
          uint32_t ph = 0;
          // A list gives element i its own picture; elements past its end use the first one.
          if (pic && is_nested(pic) && pocket_count(pic) >= 1 && !ns_of_ref(pic)) pic = item(pic, pocket_count(pic) > i ? static_cast<uint32_t>(i) : 0);
          if (pic && (ns_of_ref(pic) || is_chars(pic))) ph = gui_object_arg(pic);
          if (ph && type_of(ph) != T_BITMAP && type_of(ph) != T_METAFILE) gui_fail(EN_DOMAIN, 940);
          if (ph && type_of(ph) == T_METAFILE) {
            // Played back into the rectangle (its own extent without Size).
            if (!s.get(props::kSize277)) {
              double eh = 0, ew = 0;
              metafile_extent(ph, &eh, &ew);
              sh.w = ew;
              sh.h = eh;
            }
            if (out) metafile_shapes(ph, sh.x, sh.y, sh.w, sh.h, out);
            // The played shapes were added directly, so neither an image shape nor an edge follows
            // for this element.
            continue;
          }
          if (pictures && ph) {
            draw::Pixels px;
            if (bitmap_pixels(ph, &px)) {
              // The shape points at the stored pixels. A deque does not move its elements when it
              // grows, so the pointers of earlier shapes stay valid; a vector's would not.
              pictures->push_back(std::move(px));
              sh.image = &pictures->back();
              if (!s.get(props::kSize277)) {
                sh.w = sh.image->w;
                sh.h = sh.image->h;
              }
            }
          }
        } else {
          sh.kind = draw::SK_ELLIPSE;
          bool has_start = !starts.empty();
          if (has_start || !ends.empty()) {
            double a = has_start ? starts[starts.size() == 1 ? 0 : i] : prev_end;
            // Without End values each arc runs to the next start and the last one back to the
            // first: starts 0 1 3 give 0 to 1, 1 to 3 and 3 to 0. A single start without an end
            // runs to 0.
            double e = !ends.empty() ? ends[ends.size() == 1 ? 0 : i]
                       : has_start ? starts[(i + 1 < starts.size()) ? i + 1 : 0] : 0;
            if (starts.size() == 1 && ends.empty()) e = 0;
            prev_end = e;
            double d = std::fabs(a - e);
            // Angles that are equal or a full turn apart leave arc unset, so the whole ellipse is
            // drawn.
            if (!(d < 1e-14 || std::fabs(2 * M_PI - d) < 1e-14)) {
              sh.arc = true;
              sh.start = a;
              sh.end = e;
              sh.arcmode = static_cast<int>(attr(s.get(props::kArcMode), i, n, 0));
              if (sh.arcmode < 0 || sh.arcmode > 2) gui_fail(EN_DOMAIN, 941);
            }
          }
        }
        break;
      }
      case T_TEXT: {
        sh.kind = draw::SK_TEXT;
        sh.x = std::round(x);
        sh.y = std::round(y);
        if (texts_each) sh.text = text_lines(item(text, static_cast<uint32_t>(i)));
        else if (chars_each) {
          // Trailing blanks are dropped from a matrix row, while a blank taken from a vector is
          // kept as that element's character.
          std::u32string one = all.substr(i * row, row);
          while (row > 1 && !one.empty() && one.back() == U' ') one.pop_back();
          sh.text = utf8_string(one);
        }
        else sh.text = text_lines(text);
        sh.font = font;
        sh.halign = static_cast<int>(attr(s.get(props::kHAlign), i, n, 0));
        // VAlign: 0 the point on the base line, 1 the middle, 2 the top of
        // the characters, 3 the bottom, 4 the top (unset).
        int va = static_cast<int>(attr(s.get(props::kVAlign), i, n, 4));
        if (sh.halign < 0 || sh.halign > 2 || va < 0 || va > 4) gui_fail(EN_DOMAIN, 942);
        // Turns the object's numbers into those of the drawing side, where 0 is the top, 1 the
        // middle, 2 the bottom and 3 the base line. shape_box relies on the same numbers.
        static constexpr int kDrawnVAlign[] = {3, 1, 0, 2, 0};
        sh.valign = kDrawnVAlign[va];
        break;
      }
      default: break;
    }
    // A Rect's or Image's edge, round its box.
    int edge = (type == types::kRect || type == T_IMAGE)
                   ? edge_code(s.get(props::kEdgeStyle) ? s.get(props::kEdgeStyle) : s.get(props::k3D))
                   : 0;
    // Copied first because sh is moved from on the next line and the edge still needs its box.
    draw::Shape box = sh;
    if (out) out->push_back(std::move(sh));
    // Codes 6 and 7 add no edge shape. The edge is pushed after its shape and so is drawn over it.
    if (edge > 0 && edge != 6 && edge != 7 && out) {
      static const int kDepth[9] = {0, 1, 1, 2, 2, 1, 0, 0, 2};
      draw::Shape e;
      e.kind = draw::SK_EDGE;
      e.x = box.x;
      e.y = box.y;
      e.w = box.w;
      e.h = box.h;
      e.marker = edge;
      e.marker_size = kDepth[edge];
      e.arcmode = -1;
      e.pen_col = backend().system_colour(20);
      e.fill_col = backend().system_colour(16);
      out->push_back(e);
    }
  }
}

// ---- the owner of the graphical types

// Sizes are per element, kept as given (checked with the other values).
bool gr_parse(int code, Ref value_slot, Ref out_slot) {
  // True means the value was dealt with and out_slot set; codes other than these two answer false.
  Ref v = slot_pocket(value_slot);
  if (code == props::kOnTop) {
    // The layer: 0, 1 or 2.
    double d = -1;
    if (!is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d) || (d != 0 && d != 1 && d != 2)) gui_fail(EN_DOMAIN, 944);
    slot_set(out_slot, scalar_int(static_cast<int32_t>(d)));
    return true;
  }
  if (code != P_SIZE) return false;
  if (is_chars(v)) gui_fail(EN_DOMAIN, 943);
  // The value goes into a second slot while value_slot keeps it, so it needs a reference of its
  // own.
  pocket_ref(v);
  slot_set(out_slot, v);
  return true;
}
bool gr_holds(int) { return false; }

// Every value checked together as it would be drawn, before anything
// changes (a new object: in pixels of a stand-in parent).
template <int TYPE>
void gr_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  // The new values lie over those the object holds, so combinations are checked as they will stand
  // after the change.
  Source s{h, &codes, values_slot};
  Frame f = h ? frame_of(h, parent_of(h)) : Frame{};
  f.checking = true;
  // Without out and pictures build runs its checks and makes no lasting result.
  build(TYPE, s, f, nullptr, nullptr);
}

// The shapes of the graphical children of windows, made when each was made
// or changed: a window paints them without reading a value that could fail.
struct Painted {
  // The images in shapes point into pictures. The two must therefore be moved together; a copied
  // Painted would still point into the one it came from.
  std::vector<draw::Shape> shapes;
  std::deque<draw::Pixels> pictures;
};
// Keyed by object handle. drawn and canvas_after_load fill it, gr_closed removes one entry, and
// paint_window and the hit tests read it. Children of a Bitmap, Printer or Metafile have no entry.
std::map<uint32_t, Painted> g_painted;

// After the object is made or changed: drawn where its parent keeps
// pictures, repainted where it shows.
void drawn(uint32_t h) {
  // Called for its effect: it loads the drawing module, or signals before anything is drawn or
  // stored.
  drawing();
  uint32_t parent = parent_of(h);
  int pt = type_of(parent);
  std::vector<draw::Shape> shapes;
  std::deque<draw::Pixels> pics;
  if (pt == T_BITMAP) {
    object_shapes(h, &shapes, &pics);
    // Tries the Bitmap's own storage first. Otherwise the pixels are taken out, drawn on and put
    // back; either way the shapes are drawn into the picture itself.
    if (bitmap_render_in_place(parent, shapes)) return;
    draw::Pixels px;
    if (!bitmap_pixels(parent, &px)) return;
    drawing().render(px, shapes);
    bitmap_set_pixels(parent, px);
    return;
  }
  if (pt == T_PRINTER) {
    printer_child_drawn(parent, h);
    return;
  }
  if (pt == T_METAFILE) {
    metafile_child_drawn(parent, h);
    return;
  }
  Painted p;
  object_shapes(h, &p.shapes, &p.pictures);
  // Replaced before the window is invalidated, so the repaint shows the new shapes.
  g_painted[h] = std::move(p);
  if (uint32_t n = native_of(parent)) backend().invalidate(n);
}

void gr_created(uint32_t h) { drawn(h); }
void gr_changed(uint32_t h) { drawn(h); }
Ref gr_read(uint32_t, int) { return 0; }
void gr_closed(uint32_t h) {
  // Forgotten before the invalidate, so the repaint no longer includes it.
  g_painted.erase(h);
  uint32_t parent = parent_of(h);
  if (uint32_t n = native_of(parent)) backend().invalidate(n);
}

// One owner table per type. They differ in gr_check alone, which needs the type built in because a
// new object has no handle to ask for it.
template <int TYPE>
TypeOwner g_graphics = {gr_parse, gr_check<TYPE>, gr_holds, gr_created, gr_changed, gr_read, gr_closed};

}  // namespace

void canvas_forget() { g_painted.clear(); }

void canvas_after_load() {
  // Entries from before the load are dropped, as their handles may now belong to other objects or
  // to none.
  g_painted.clear();
  std::vector<uint32_t> todo{ROOT_HANDLE};
  // Walks the whole tree from the root with an explicit stack. The count bounds the walk at 2^24
  // objects, so it ends even if the tree should contain a loop.
  for (size_t seen = 0; !todo.empty() && seen < (1u << 24); ++seen) {
    const uint32_t h = todo.back();
    todo.pop_back();
    for (uint32_t c : children_of(h)) {
      todo.push_back(c);
      const int pt = type_of(h);
      // The same parents that drawn treats apart: their children are not painted from g_painted.
      // The child is already on the stack, so its own children are still visited.
      if (!is_graphic(type_of(c)) || pt == T_BITMAP || pt == T_PRINTER || pt == T_METAFILE) continue;
      Painted p;
      object_shapes(c, &p.shapes, &p.pictures);
      g_painted[c] = std::move(p);
    }
  }
}

void object_shapes(uint32_t h, std::vector<draw::Shape>* out, std::deque<draw::Pixels>* pictures) {
  // No codes are given, so the values are those the object holds. The shapes are added to the end
  // of out, which lets paint_children collect several objects in one list.
  Source s{h, nullptr, 0};
  Frame f = frame_of(h, parent_of(h));
  build(type_of(h), s, f, out, pictures);
}

void paint_children(uint32_t parent, draw::Pixels& px) {
  std::vector<uint32_t> kids;
  for (uint32_t c : children_of(parent))
    if (is_graphic(type_of(c))) kids.push_back(c);
  // A missing OnTop counts as layer 0.
  auto layer = [](uint32_t c) {
    Ref v = held_value(c, props::kOnTop);
    double d = 0;
    return v && pocket_count(v) && num_at(v, 0, &d) ? d : 0.0;
  };
  // The sort is stable, so within a layer the children keep their order and later ones cover
  // earlier ones.
  std::stable_sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) { return layer(a) < layer(b); });
  std::vector<draw::Shape> shapes;
  // Must live until render is done, since image shapes point into it.
  std::deque<draw::Pixels> pics;
  // Made afresh from the held values, unlike in paint_window, so a bad value can signal here.
  for (uint32_t c : kids) object_shapes(c, &shapes, &pics);
  drawing().render(px, shapes);
}

namespace {

// The box of one shape (without its pen).
void shape_box(const draw::Shape& s, double* l, double* t, double* r, double* b) {
  // The box is only widened. A caller starts it inside out, at 1e300 and -1e300, and can pass
  // several shapes in turn.
  auto grow = [&](double x0, double y0, double x1, double y1) {
    *l = std::min(*l, x0);
    *t = std::min(*t, y0);
    *r = std::max(*r, x1);
    *b = std::max(*b, y1);
  };
  switch (s.kind) {
    case draw::SK_POLY:
      for (size_t i = 0; i + 1 < s.pts.size(); i += 2) grow(s.pts[i], s.pts[i + 1], s.pts[i], s.pts[i + 1]);
      break;
    case draw::SK_MARKER: {
      // A marker reaches half its size to each side of its point, or 1 pixel when it has no size.
      double k = s.marker_size > 0 ? s.marker_size / 2 : 1;
      for (size_t i = 0; i + 1 < s.pts.size(); i += 2) grow(s.pts[i] - k, s.pts[i + 1] - k, s.pts[i] + k, s.pts[i + 1] + k);
      break;
    }
    case draw::SK_TEXT: {
      double w = 0, h = 0;
      static draw::Module* m = nullptr;
      if (!m) m = &drawing();
      m->text_size(s.font, s.text, &w, &h);
      double x = s.x - (s.halign == 1 ? w / 2 : s.halign == 2 ? w : 0);
      // On the base line the box is taken as standing on the point.
      double y = s.y - (s.valign == 1 ? h / 2 : s.valign >= 2 ? h : 0);
      grow(x, y, x + w, y + h);
      break;
    }
    default: grow(s.x, s.y, s.x + s.w, s.y + s.h); break;
  }
}

bool has_lwidth(int type) {
  return type == T_POLY || type == types::kEllipse || type == types::kCircle || type == types::kRect;
}

// t is the nearest place along the segment, held between its ends. For a segment from 0 0 to 10 0,
// the point 5 3 is at distance 3 and 14 3 at distance 5. A segment of no length is treated as its
// first point.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay, L2 = dx * dx + dy * dy;
  double t = L2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / L2, 0.0, 1.0) : 0;
  double qx = ax + t * dx - px, qy = ay + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

bool inside_polygon(const std::vector<double>& p, double x, double y) {
  bool in = false;
  size_t n = p.size() / 2;
  // Counts the edges crossed to the right of the point; an odd number means inside. Starting j at
  // the last point closes the polygon. The test on y also ensures yi and yj differ before the
  // division.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

bool shape_hit(const draw::Shape& s, double x, double y) {
  // Lines can be hit within half their width but at least 3 pixels away, so thin ones remain easy
  // to point at.
  double half = std::max(std::floor(s.pen_w) / 2, 3.0);
  switch (s.kind) {
    case draw::SK_POLY: {
      if (s.closed && s.fill != draw::FILL_NONE && s.pts.size() >= 6 && inside_polygon(s.pts, x, y)) return true;
      for (size_t i = 0; i + 3 < s.pts.size(); i += 2)
        if (segment_distance(x, y, s.pts[i], s.pts[i + 1], s.pts[i + 2], s.pts[i + 3]) <= half) return true;
      // A single point has no segment for the loop above, so a small square round it is tested.
      if (s.pts.size() == 2) return std::fabs(x - s.pts[0]) <= half && std::fabs(y - s.pts[1]) <= half;
      return false;
    }
    case draw::SK_ELLIPSE: {
      double rx = s.w / 2, ry = s.h / 2;
      if (rx <= 0 || ry <= 0) return false;
      // Scaled so that the ellipse becomes a circle of radius 1 round 0 0. The whole ellipse
      // counts, whatever arc or fill it has.
      double u = (x - s.x - rx) / rx, v = (y - s.y - ry) / ry;
      return u * u + v * v <= 1.0;
    }
    default: {
      double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
      shape_box(s, &l, &t, &r, &b);
      // The right and bottom edges are outside the box, except that a box of no width or height
      // counts as 1 pixel.
      return x >= l && x < r + (r == l) && y >= t && y < b + (b == t);
    }
  }
}

}  // namespace

bool graphic_bounds(uint32_t h, double* left, double* top, double* right, double* bottom) {
  auto it = g_painted.find(h);
  // False also for a hidden object: build made it no shapes.
  if (it == g_painted.end() || it->second.shapes.empty()) return false;
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300, m = 0;
  for (const draw::Shape& s : it->second.shapes) {
    shape_box(s, &l, &t, &r, &b);
    // The widest pen among the shapes is added on all four sides, for the types that has_lwidth
    // names.
    m = std::max(m, std::floor(s.pen_w));
  }
  if (!has_lwidth(type_of(h))) m = 0;
  *left = l - m;
  *top = t - m;
  *right = r + m;
  *bottom = b + m;
  return true;
}

bool graphic_hit(uint32_t h, double x, double y) {
  auto it = g_painted.find(h);
  if (it == g_painted.end()) return false;
  // An object with bindings of its own is hit on its actual shapes; one without is hit anywhere in
  // its bounding box.
  if (has_bindings(h)) {
    for (const draw::Shape& s : it->second.shapes)
      if (shape_hit(s, x, y)) return true;
    return false;
  }
  double l, t, r, b;
  if (!graphic_bounds(h, &l, &t, &r, &b)) return false;
  // A line or a point still has an area.
  if (b - t < 3) {
    t -= 1;
    b += 1;
  }
  if (r - l < 3) {
    l -= 1;
    r += 1;
  }
  return x >= l && x <= r && y >= t && y <= b;
}

uint32_t graphic_at(uint32_t parent, double x, double y) {
  std::vector<uint32_t> kids;
  for (uint32_t c : children_of(parent))
    if (is_graphic(type_of(c)) && g_painted.count(c)) kids.push_back(c);
  auto layer = [](uint32_t c) {
    Ref v = held_value(c, props::kOnTop);
    double d = 0;
    return v && is_num(v) && pocket_count(v) && num_at(v, 0, &d) ? d : 0.0;
  };
  std::stable_sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) { return layer(a) < layer(b); });
  // From the end of the painting order, so the object that lies on top is found first.
  for (size_t i = kids.size(); i-- > 0;) {
    Ref v = held_value(kids[i], P_VISIBLE);
    double d = 1;
    if (v && is_num(v) && pocket_count(v) && num_at(v, 0, &d) && d == 0) continue;
    if (graphic_hit(kids[i], x, y)) return kids[i];
  }
  return 0;
}

void text_size_drawn(Ref font, const std::vector<std::u32string>& lines, int* h, int* w) {
  // Measured as one text with line breaks and rounded up, so the whole-pixel size is not smaller
  // than the text.
  draw::Font f = font_of_value(font);
  std::string all;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) all += '\n';
    all += utf8_string(lines[i]);
  }
  double tw = 0, th = 0;
  drawing().text_size(f, all, &tw, &th);
  *w = static_cast<int>(std::ceil(tw));
  *h = static_cast<int>(std::ceil(th));
}

namespace {

// The Bitmap of a window's Picture (or Bitmap) value and its mode (0
// top-left, 1 tiled, 2 scaled, 3 centred; 3 when none is given): a
// reference, or the name of an object in #. Reads without signalling.
uint32_t window_picture(uint32_t object, int* mode) {
  Ref v = held_value(object, props::kPicture166);
  if (!v) v = held_value(object, props::kBitmap165);
  *mode = 3;
  if (!v) return 0;
  // Two items are read as a picture and its mode. A mode outside 0 to 3 is passed over and 3
  // stays.
  if (is_nested(v) && pocket_count(v) == 2 && !ns_of_ref(v)) {
    double d = 3;
    Ref m = item(v, 1);
    if (m && is_num(m) && pocket_count(m) == 1 && num_at(m, 0, &d) && d >= 0 && d <= 3) *mode = static_cast<int>(d);
    v = item(v, 0);
  }
  Ref ns = ns_of_ref(v);
  // A name is looked up from the root space, not from the window's.
  if (!ns && v && is_chars(v) && pocket_count(v) && pocket_rank(v) <= 1) {
    std::u32string t = pocket_chars(v);
    std::u16string n(t.begin(), t.end());
    Ref sym = ns_symbol(ns_root(), n, false);
    if (sym && symbol_class(sym) == 9) ns = ns_of_ref(W(sym, 5));
  }
  uint32_t h = ns ? object_of_ns(ns) : 0;
  // Other kinds of object count as no picture, and no error is given.
  return h && type_of(h) == T_BITMAP ? h : 0;
}

}  // namespace

void paint_window(uint32_t object, void* cr, int w, int h) {
  if (!entry_of(object) || w <= 0 || h <= 0) return;
  std::vector<uint32_t> kids;
  for (uint32_t c : children_of(object))
    if (is_graphic(type_of(c)) && g_painted.count(c)) kids.push_back(c);
  int mode = 3;
  uint32_t pic = window_picture(object, &mode);
  draw::Pixels picture;
  // A Bitmap whose pixels cannot be had is treated as no picture, so it alone does not cause
  // painting.
  if (pic && !bitmap_pixels(pic, &picture)) pic = 0;
  // A window with neither shows the toolkit's ground, or its BCol.
  Ref bcol = held_value(object, props::kBCol164);
  bool coloured = bcol && is_num(bcol) && pocket_count(bcol) == 3;
  bool hosted = g_hosted_hooks.any && g_hosted_hooks.paint && g_hosted_hooks.any(object);
  if (kids.empty() && !pic && !coloured && !hosted) return;
  auto layer = [](uint32_t c) {
    Ref v = held_value(c, props::kOnTop);
    double d = 0;
    return v && is_num(v) && pocket_count(v) && num_at(v, 0, &d) ? d : 0.0;
  };
  std::stable_sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) { return layer(a) < layer(b); });
  draw::Pixels px;
  px.w = w;
  px.h = h;
  uint32_t bg = backend().system_colour(15);
  if (coloured) {
    double c[3] = {0, 0, 0};
    for (uint32_t i = 0; i < 3; ++i) num_at(bcol, i, &c[i]);
    // Components are clamped rather than refused, as nothing may signal during painting;
    // colour_value refuses them instead.
    bg = static_cast<uint32_t>(std::clamp(c[0], 0.0, 255.0)) << 16 | static_cast<uint32_t>(std::clamp(c[1], 0.0, 255.0)) << 8 |
         static_cast<uint32_t>(std::clamp(c[2], 0.0, 255.0));
  }
  // Widened before the multiplication, so a large window does not overflow an int.
  px.px.assign(static_cast<size_t>(w) * h, bg);
  std::vector<draw::Shape> all;
  if (pic && picture.w > 0 && picture.h > 0) {
    // The picture over the background: at the top-left, tiled, scaled to
    // the client area or centred (one pixel more for an odd extent).
    draw::Shape sh;
    sh.kind = draw::SK_IMAGE;
    sh.image = &picture;
    sh.w = picture.w;
    sh.h = picture.h;
    if (mode == 2) {
      sh.w = w;
      sh.h = h;
      all.push_back(sh);
    } else if (mode == 1) {
      for (int y = 0; y < h; y += picture.h)
        for (int x = 0; x < w; x += picture.w) {
          sh.x = x;
          sh.y = y;
          all.push_back(sh);
        }
    } else {
      if (mode == 3) {
        // A window 101 wide with a picture 50 wide gives 51 / 2 + 1 = 26. A picture larger than
        // the window starts at a negative position.
        sh.x = (w - picture.w) / 2 + (w % 2);
        sh.y = (h - picture.h) / 2 + (h % 2);
      }
      all.push_back(sh);
    }
  }
  for (uint32_t c : kids) {
    // The entry exists, since kids lists only children found in g_painted. The shapes are copied,
    // but their images still point into that entry's pictures.
    const Painted& p = g_painted[c];
    all.insert(all.end(), p.shapes.begin(), p.shapes.end());
  }
  // Loaded when graphical objects were made, else now (a BCol alone);
  // never signals here, under the toolkit's frame.
  draw::Module* m = drawing_module(nullptr);
  if (!m) return;
  m->render(px, all);
  // Runs after the shapes are rendered and before the one blit, so it works on the finished pixels
  // and appears with them.
  if (hosted) g_hosted_hooks.paint(object, px.px.data(), w, h);
  m->blit(cr, px);
}

// ---- the module

draw::Module* drawing_module(std::string* reason) {
  static draw::Module* m = nullptr;
  static std::string why;
  if (m) return m;
  // The load is tried once. A failure leaves its text in why, and later calls return null with
  // that same reason without trying again.
  if (why.empty()) {
    std::string dir;
    if (const char* d = platform::os_getenv("TARVOK_MODULE_DIR"); d && *d) {
      dir = d;
    } else {
      std::string p = platform::program_path();
      size_t k = p.rfind('/');
      dir = k == std::string::npos ? "." : p.substr(0, k);
    }
    std::string file = dir + "/tarvok-draw.so", err;
    void* lib = platform::dl_open(file.c_str(), &err);
    if (!lib) {
      why = "cannot load " + file + ": " + err;
    } else if (auto entry = reinterpret_cast<draw::ModuleEntry>(platform::dl_symbol(lib, TARVOK_DRAW_ENTRY))) {
      // The module is told which interface version is wanted and answers null when it does not
      // have it.
      m = entry(draw::DRAW_API_VERSION);
      if (!m) why = file + " is of another version";
    } else {
      why = file + " has no entry " TARVOK_DRAW_ENTRY;
    }
  }
  if (!m && reason) *reason = why;
  return m;
}

draw::Module& drawing() {
  std::string why;
  // The signalling form of drawing_module, for places where an error may be raised; the
  // dereference below relies on signal_msg not returning.
  draw::Module* m = drawing_module(&why);
  if (!m) {
    std::u32string w;
    // Through unsigned char, so a byte of 0x80 or more does not turn into a huge code by sign
    // extension.
    for (char c : why) w += static_cast<char32_t>(static_cast<unsigned char>(c));
    signal_msg(EN_NONCE, U"Drawing is not available: ", w);
  }
  return *m;
}

// ---- a new coordinate system

namespace {

// A stored coordinate value in another system: a pair of Y and X vectors
// item by item, a simple array (same shape) as Y X pairs (mode 3), or every
// element on one axis (2 Y, 1 X); a list of point sets set by set.
Ref coords_converted(Ref v, int mode, bool size, int from, int to, const Frame& f, int depth) {
  auto conv = [&](int a, int b, double x, bool y, bool length) {
    return coord_convert(a, b, x, y ? f.ph : f.pw, y ? f.yr[0] : f.xr[0], y ? f.yr[1] : f.xr[1], f.dpi, length);
  };
  auto one = [&](double x, bool y) {
    if (from != 4 && to != 4) return conv(from, to, x, y, size);
    // Cell: through pixels, with the cells of the parent Grid; a size
    // starts at the object's first point.
    if (!f.grid) gui_fail(EN_NONCE, 961);
    const CellAxis& a = y ? f.cy : f.cx;
    const double at = y ? f.at[0] : f.at[1];
    // Where a size starts, in pixels. System 6 in these calls is plain pixels, the common ground
    // between Cell and the other systems.
    const double at_px = from == 4 ? a.to_px(at) : conv(from, 6, at, y, false);
    const double px = from == 4 ? (size ? a.to_px(at + x) - at_px : a.to_px(x)) : conv(from, 6, x, y, size);
    if (to == 4) return size ? a.to_cell(at_px + px) - a.to_cell(at_px) : a.to_cell(px);
    return conv(6, to, px, y, size);
  };
  LocalRoots r(2);
  if (is_nested(v)) {
    const uint32_t n = pocket_count(v);
    const bool pair = pocket_rank(v) == 1 && n == 2 && !is_nested(item(v, 0)) && !is_nested(item(v, 1)) &&
                      pocket_rank(item(v, 0)) <= 1 && pocket_rank(item(v, 1)) <= 1;
    // Nesting is followed one level down, for a list of point sets; anything deeper that is not a
    // Y X pair is refused.
    if (!pair && depth > 0) gui_fail(EN_DOMAIN, 960);
    // Held because the allocations and the recursive calls below come while its items are still
    // being read.
    r.hold(1, v);
    r.set(0, pocket_alloc(ET_NESTED, pocket_rank(v) ? 1 : 0, n));
    // Cleared first, so an error halfway through the conversion leaves no unset items in a rooted
    // vector.
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = item(r.get(1), i);
      Ref c = 0;
      if (pair) {
        std::vector<double> x = nums(it);
        for (double& d : x) d = one(d, i == 0);
        // A scalar Y or X comes back as a vector of one, which point_list reads in the same way.
        c = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(x.size()));
        for (size_t k = 0; k < x.size(); ++k) pocket_data_as<double>(c)[k] = x[k];
      } else {
        c = coords_converted(it, mode, size, from, to, f, depth + 1);
      }
      W(pocket_data(r.get(0)), i) = c;
    }
    return r.take(0);
  }
  std::vector<double> x = nums(v);
  for (size_t k = 0; k < x.size(); ++k) {
    // In mode 3 even places are Y and odd ones X. A last number without a partner is left as it
    // was.
    if (mode == 3 && (k % 2 == 1 || k + 1 < x.size())) x[k] = one(x[k], k % 2 == 0);
    else if (mode != 3) x[k] = one(x[k], mode == 2);
  }
  std::vector<uint32_t> shape(pocket_shape(v), pocket_shape(v) + pocket_rank(v));
  Ref z = array_alloc(ET_FLOAT64, pocket_rank(v), shape.data());
  for (size_t k = 0; k < x.size(); ++k) pocket_data_as<double>(z)[k] = x[k];
  return z;
}

}  // namespace

void graphic_coords_convert(uint32_t h, int from, int to) {
  const int type = type_of(h);
  struct Slot {
    // mode says which axis the numbers lie on, as described at coords_converted; size marks
    // lengths as opposed to positions.
    int code, mode;
    bool size;
  };
  std::vector<Slot> slots;
  switch (type) {
    case T_POLY: case T_TEXT: slots = {{P_POINTS, 3, false}}; break;
    case 19: slots = {{P_POINTS, 3, false}, {P_SIZE, 3, true}}; break;
    // The axes must agree with build: a Circle's radius is measured along X, and a Marker's Size,
    // below, along Y.
    case 20: slots = {{P_POINTS, 3, false}, {props::kRadius, 1, true}}; break;
    case 22: slots = {{P_POINTS, 3, false}, {P_SIZE, 3, true}, {props::kRadius, 3, true}}; break;
    case 23: slots = {{P_POINTS, 3, false}, {P_SIZE, 2, true}}; break;
    case T_IMAGE: slots = {{P_POINTS, 3, false}, {props::kSize277, 3, true}}; break;
    default: return;
  }
  // Cell sizes are measured from the object's first point in the old system. It is read now
  // because Points is the first slot to be overwritten.
  Frame f = frame_of(h, parent_of(h));
  // The first point, as it stands before any slot is converted.
  for (Ref v = held_value(h, P_POINTS), k = 0; v && k < 8; ++k) {
    if (is_nested(v) && pocket_count(v) == 2 && !is_nested(item(v, 0)) && !is_nested(item(v, 1))) {
      num_at(item(v, 0), 0, &f.at[0]);
      num_at(item(v, 1), 0, &f.at[1]);
      break;
    }
    // Goes down into the first item until it meets numbers or a Y X pair, at most 8 steps. If no
    // point is found, at stays 0 0.
    if (is_nested(v)) {
      v = pocket_count(v) ? item(v, 0) : 0;
      continue;
    }
    if (pocket_count(v) >= 2) {
      num_at(v, 0, &f.at[0]);
      num_at(v, 1, &f.at[1]);
    }
    break;
  }
  LocalRoots r(1);
  for (const Slot& sl : slots) {
    Ref v = held_value(h, sl.code);
    if (!v) continue;
    r.set(0, coords_converted(v, sl.mode, sl.size, from, to, f, 0));
    // The result is stored without passing through gr_check or drawn, so the shapes in g_painted
    // are not rebuilt here.
    hold_value(h, sl.code, r.slot(0));
  }
}

[[gnu::cold]] void canvas_install() {
  // The number given to set_type_owner and the one in g_graphics must be the same, since gr_check
  // builds by the latter.
  set_type_owner(T_POLY, &g_graphics<T_POLY>);
  set_type_owner(19, &g_graphics<19>);
  set_type_owner(20, &g_graphics<20>);
  set_type_owner(T_TEXT, &g_graphics<T_TEXT>);
  set_type_owner(22, &g_graphics<22>);
  set_type_owner(23, &g_graphics<23>);
  set_type_owner(T_IMAGE, &g_graphics<T_IMAGE>);
  picture_install();
  printer_install();
  metafile_install();
}

}  // namespace tv::gui
