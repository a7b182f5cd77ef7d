// The Grid's model: its properties (checked before anything changes, then
// held by the object store), the private items beside them, and the
// lookups every other part of the Grid uses.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::gui::grid {

// ---- small values

Ref int_vector(const std::vector<int32_t>& x) {
  Ref v = pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) pocket_data_as<int32_t>(v)[i] = x[i];
  return v;
}

// The items are zeroed at once, because a caller such as keywords_value makes more pockets before
// it has filled them, and until then 0 marks an item as empty.
Ref nested_of(uint32_t n) {
  Ref v = pocket_alloc(ET_NESTED, 1, n);
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(v), i) = 0;
  return v;
}

// Bits run from the high end of each byte, in row order. A 3 × 5 matrix has 15 items: one byte of
// 0xFF, then 0xFF << 1 cut to 0xFE, so the unused last bit stays 0. The product is taken in 64
// bits because two 32-bit sizes can overflow.
Ref ones_matrix(uint32_t rows, uint32_t cols) {
  Ref v = matrix_alloc(ET_BOOLEAN, rows, cols);
  uint64_t n = static_cast<uint64_t>(rows) * cols;
  uint8_t* d = pocket_data_as<uint8_t>(v);
  for (uint64_t i = 0; i < n / 8; ++i) d[i] = 0xFF;
  if (n % 8) d[n / 8] = static_cast<uint8_t>(0xFF << (8 - n % 8));
  return v;
}

// All or nothing: a value that is not numeric, or one item that cannot be read, gives an empty
// vector. Callers compare the size with pocket_count to tell a bad value from an empty one.
std::vector<double> numbers_of(Ref v) {
  std::vector<double> out;
  if (!is_num(v)) return out;
  uint32_t n = pocket_count(v);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    if (!num_at(v, i, &d)) return {};
    out.push_back(d);
  }
  return out;
}

// Numbers are written in the shortest form that reads back the same, joined by blanks, then turned
// into APL's spelling: -1.5e+20 becomes ¯1.5E20. Nested values and null give an empty text.
std::u32string value_text(Ref v) {
  if (!v || !is_pocket_ref(v)) return U"";
  if (is_chars(v)) return pocket_count(v) ? pocket_chars(v) : U"";
  if (!is_num(v)) return U"";
  std::u32string o;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    double d = 0;
    if (!num_at(v, i, &d)) break;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    if (i) o.push_back(U' ');
    for (const char* p = buf; p < r.ptr; ++p) {
      if (*p == '-') o.push_back(U'¯');
      else if (*p == 'e') o.push_back(U'E');
      else if (*p != '+') o.push_back(static_cast<char32_t>(*p));
    }
  }
  return o;
}

// The value goes into a root first, since hold_value takes a slot and not a bare reference.
void hold(uint32_t h, int code, Ref v) {
  LocalRoots r(1);
  r.set(0, v);
  hold_value(h, code, r.slot(0));
}

// ---- Values, state and lookups

Ref values_of(uint32_t h) {
  // A held value that is not a matrix counts as none, so shape_of reports 0 by 0 and the bounds
  // checks built on it turn every cell away.
  Ref v = held_value(h, G_VALUES);
  return v && is_pocket_ref(v) && pocket_rank(v) == 2 ? v : 0;
}

void shape_of(uint32_t h, int* rows, int* cols) {
  Ref v = values_of(h);
  *rows = v ? static_cast<int>(pocket_shape(v)[0]) : 0;
  *cols = v ? static_cast<int>(pocket_shape(v)[1]) : 0;
}

// The stored vector is read only when it is exactly four 32-bit integers; otherwise State's
// defaults stand. Clamping happens on each read, so a state stored before Values shrank still
// gives positions inside the new shape. With no rows or columns the upper bound is 0, not -1,
// which keeps std::clamp's bounds in order.
State state_of(uint32_t h) {
  State s;
  Ref v = held_value(h, G_STATE);
  if (v && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_etype(v) == ET_INT32 && pocket_count(v) == 4) {
    const int32_t* d = pocket_data_as<int32_t>(v);
    s = {d[0], d[1], d[2], d[3]};
  }
  int rows, cols;
  shape_of(h, &rows, &cols);
  s.row = std::clamp(s.row, 0, std::max(rows - 1, 0));
  s.col = std::clamp(s.col, 0, std::max(cols - 1, 0));
  s.top = std::clamp(s.top, 0, std::max(rows - 1, 0));
  s.left = std::clamp(s.left, 0, std::max(cols - 1, 0));
  return s;
}

// The order top, left, row, col must match the one state_of reads back.
void set_state(uint32_t h, const State& s) { hold(h, G_STATE, int_vector({s.top, s.left, s.row, s.col})); }

// CellTypes counts from 1, the result from 0: type 3 gives 2. A cell outside the matrix, a missing
// matrix and items below 1 all give 0, the first type. Items lie in row order, so row 2, column 1
// of a 4-column matrix is item 9.
int cell_type_index(uint32_t h, int row, int col) {
  Ref t = held_value(h, G_CELLTYPES);
  if (!t || !is_num(t) || pocket_rank(t) != 2) return 0;
  int r = static_cast<int>(pocket_shape(t)[0]), c = static_cast<int>(pocket_shape(t)[1]);
  if (row < 0 || col < 0 || row >= r || col >= c) return 0;
  double d = 0;
  num_at(t, static_cast<uint32_t>(row * c + col), &d);
  return d >= 1 ? static_cast<int>(d) - 1 : 0;
}

// Gives 0 for a cell outside Values. The check comes before values_of is used, so array_item is
// never reached when there is no matrix.
Ref cell_value(uint32_t h, int row, int col) {
  int rows, cols;
  shape_of(h, &rows, &cols);
  if (row < 0 || col < 0 || row >= rows || col >= cols) return 0;
  return array_item(values_of(h), static_cast<uint32_t>(row * cols + col));
}

// A cell counts as set unless a CellSet matrix covers it and holds 0 there. CellSet may be smaller
// than Values: the cells past it are set.
bool cell_set(uint32_t h, int row, int col) {
  Ref s = held_value(h, G_CELLSET);
  if (!s || !is_num(s) || pocket_rank(s) != 2) return true;
  int r = static_cast<int>(pocket_shape(s)[0]), c = static_cast<int>(pocket_shape(s)[1]);
  if (row < 0 || col < 0 || row >= r || col >= c) return true;
  double d = 1;
  num_at(s, static_cast<uint32_t>(row * c + col), &d);
  return d != 0;
}

// A new Boolean matrix in the shape of Values is built, and the held one is not written to. The
// old bits are carried over only when the shapes agree; otherwise each cell but this one becomes
// set.
void set_cell_set(uint32_t h, int row, int col, bool on) {
  int rows, cols;
  shape_of(h, &rows, &cols);
  if (row < 0 || col < 0 || row >= rows || col >= cols) return;
  Ref s = held_value(h, G_CELLSET);
  bool fits = s && is_num(s) && pocket_rank(s) == 2 && static_cast<int>(pocket_shape(s)[0]) == rows &&
              static_cast<int>(pocket_shape(s)[1]) == cols;
  LocalRoots r(1);
  r.set(0, ones_matrix(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  uint8_t* d = pocket_data_as<uint8_t>(r.get(0));
  uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  for (uint32_t i = 0; i < n; ++i) {
    double x = 1;
    // The held matrix is looked up again here, because s was fetched before ones_matrix allocated.
    if (fits) num_at(held_value(h, G_CELLSET), i, &x);
    bool bit = i == static_cast<uint32_t>(row * cols + col) ? on : x != 0;
    // The matrix starts as all ones, so only zeros need writing. Item 10 lies in byte 1 under mask
    // 0x80 >> 2, which is 0x20.
    if (!bit) d[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
  }
  hold_value(h, G_CELLSET, r.slot(0));
}

int default_row_height() {
  int w = 0, ht = 0;
  backend().text_extent(U"W", &w, &ht);
  return ht + 8;
}

int default_width() { return scale_for_scaled_pixel(DEFAULT_WIDTH); }

// Only the first item counts; a negative or missing one asks for the default width.
int title_width(uint32_t h) {
  std::vector<double> x = numbers_of(held_value(h, G_TITLEWIDTH));
  return x.empty() || x[0] < 0 ? default_width() : static_cast<int>(x[0]);
}

int title_height(uint32_t h) {
  std::vector<double> x = numbers_of(held_value(h, G_TITLEHEIGHT));
  if (!x.empty() && x[0] >= 0) return static_cast<int>(x[0]);
  int w = 0, ht = 0;
  backend().text_extent(U"W", &w, &ht);
  return ht + 6;
}

// One size for each line of Values. A single item serves all lines; a negative item or a line past
// the vector takes the default, so widths 50 ¯1 over three columns give 50, default, default.
// Hidden rows keep their set height here, whereas row_height gives 0 for them.
std::vector<int> sizes(uint32_t h, bool rows) {
  int nr, nc;
  shape_of(h, &nr, &nc);
  int n = rows ? nr : nc;
  int dflt = rows ? default_row_height() : default_width();
  std::vector<double> x = numbers_of(held_value(h, rows ? G_CELLHEIGHTS : G_CELLWIDTHS));
  std::vector<int> out(static_cast<size_t>(n), dflt);
  for (int i = 0; i < n; ++i) {
    double d = x.size() == 1 ? x[0] : static_cast<size_t>(i) < x.size() ? x[static_cast<size_t>(i)] : -1;
    out[static_cast<size_t>(i)] = d < 0 ? dflt : static_cast<int>(d);
  }
  return out;
}

// Gives 0 for an index outside the vector, so row_height treats a row without a hidden depth as
// shown.
static int byte_item(uint32_t h, int code, int i) {
  Ref v = held_value(h, code);
  double d = 0;
  if (!is_num(v) || i < 0 || static_cast<uint32_t>(i) >= pocket_count(v) || !num_at(v, static_cast<uint32_t>(i), &d))
    return 0;
  return static_cast<int>(d);
}

// Item i of a size vector (a single item serves every line), -1 when none.
static double size_item(uint32_t h, int code, int i) {
  Ref v = held_value(h, code);
  if (!v || !is_num(v)) return -1;
  uint32_t n = pocket_count(v);
  double d = -1;
  if (n == 1) num_at(v, 0, &d);
  else if (i >= 0 && static_cast<uint32_t>(i) < n) num_at(v, static_cast<uint32_t>(i), &d);
  return d;
}

// Being hidden wins over any height that was set. The 0 passes through shown_size unchanged, and
// the layout leaves out lines of size 0.
int row_height(uint32_t h, int row) {
  if (byte_item(h, G_ROWHIDDENDEPTH, row) != 0) return 0;
  double d = size_item(h, G_CELLHEIGHTS, row);
  return d < 0 ? default_row_height() : static_cast<int>(d);
}

int col_width(uint32_t h, int col) {
  double d = size_item(h, G_CELLWIDTHS, col);
  return d < 0 ? default_width() : static_cast<int>(d);
}

int line_width(uint32_t h, bool rows, int index) {
  if (index < 0) return 1;
  // The line's type (1-origin; one item serves every line, none or a line
  // past the items is type 1), then that type's width.
  std::vector<double> t = numbers_of(held_value(h, rows ? G_ROWLINETYPES : G_COLLINETYPES));
  size_t k = t.size() == 1 ? 0 : static_cast<size_t>(index);
  int type = k < t.size() && std::isfinite(t[k]) ? std::max(static_cast<int>(t[k]), 1) - 1 : 0;
  std::vector<double> w = numbers_of(held_value(h, G_GRIDLINEWIDTH));
  size_t j = w.size() == 1 ? 0 : static_cast<size_t>(type);
  int lw = j < w.size() && std::isfinite(w[j]) ? static_cast<int>(w[j]) : 1;
  return std::max(lw, 1);
}

int shown_size(uint32_t h, bool rows, int index) {
  int s = rows ? row_height(h, index) : col_width(h, index);
  return s > 0 ? s + line_width(h, rows, index) - 1 : s;
}

std::vector<int> depths(uint32_t h, int code) {
  std::vector<int> out;
  for (double d : numbers_of(held_value(h, code))) out.push_back(std::clamp(static_cast<int>(d), 0, 255));
  return out;
}

// Gives each line the number of leaves before it, so a parent shares the number of its first leaf.
// A line is a leaf when the next one is not deeper; past the end the depth counts as 0, which
// makes the last line a leaf. Depths 0 1 1 0 give 0 0 1 2.
std::vector<int> leaf_map(const std::vector<int>& d) {
  std::vector<int> map(d.size(), 0);
  int leaves = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    map[i] = leaves;
    int next = i + 1 < d.size() ? d[i + 1] : 0;
    if (d[i] >= next) ++leaves;
  }
  return map;
}

std::u32string default_title(int index, bool columns) {
  if (!columns) {
    std::string s = std::to_string(index + 1);
    return std::u32string(s.begin(), s.end());
  }
  // Bijective base 26: A … Z AA … AZ BA …
  std::u32string out;
  // There is no zero digit, hence the k - 1 in both places: index 25 gives Z, and index 26 has k =
  // 27, which gives A, then k = 1 and another A. k is 64 bits wide so that adding 1 to the largest
  // index cannot overflow.
  for (int64_t k = static_cast<int64_t>(index) + 1; k > 0; k = (k - 1) / 26)
    out.insert(out.begin(), static_cast<char32_t>(U'A' + (k - 1) % 26));
  return out;
}

// ---- properties

namespace {

// The first word is also the one an empty InputMode stands for, so it must stay first.
const char16_t* const kInputModes[5] = {u"Scroll", u"InCell", u"AlwaysScroll", u"AlwaysInCell", u"AutoEdit"};
// The order is tied to the enum in cell_select_words, which works on positions in this table.
const char16_t* const kSelectWords[10] = {u"None", u"Any", u"Whole", u"Rows", u"Columns", u"Partial",
                                          u"Multi", u"MultiRows", u"MultiColumns", u"MultiPartial"};
const char16_t* const kTreeStyles[5] = {u"LinesOnly", u"ImagesOnly", u"ImagesAndLines", u"AllImagesOnly",
                                        u"AllImagesAndLines"};

// Cut to 256 characters because the text ends up in an error message.
std::u32string text_of_value(Ref v) {
  if (is_chars(v)) return pocket_count(v) ? pocket_chars(v).substr(0, 256) : U"";
  return value_text(v).substr(0, 256);
}

// An empty value passes whatever its simple type, so an empty text can serve as an empty numeric
// vector.
void need_simple_numeric(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || (pocket_count(v) && !is_num(v)))
    TV_SIGNAL(EN_DOMAIN, 0, "grid", 10);
}

// Depth vectors: rank at most 1, first item 0, each 0 to 255.
Ref parse_depths(Ref v) {
  // The result is held as a vector of 32-bit integers, even for a scalar. The size comparison
  // catches items numbers_of could not read. Only the first depth and the range are checked, so 0
  // 3 passes although it skips levels, while 1 0 fails.
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_DOMAIN, 0, "grid", 11);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 12);
  need_simple_numeric(v);
  std::vector<double> x = numbers_of(v);
  bool ok = x.size() == pocket_count(v);
  for (size_t i = 0; i < x.size() && ok; ++i)
    ok = x[i] == std::floor(x[i]) && x[i] >= 0 && x[i] <= 255 && (i > 0 || x[i] == 0);
  if (!ok) signal_msg(EN_DOMAIN, U"Title Depths must begin with a 0, and has a depth limit of", U" 255");
  std::vector<int32_t> d(x.begin(), x.end());
  return int_vector(d);
}

// One keyword or a vector of them; the positions found.
std::vector<int> parse_keywords(Ref v, const char16_t* const* words, int count, const char32_t* what) {
  // Positions come back in the order given, repeats included; putting them in order is left to the
  // caller.
  std::vector<int> out;
  auto one = [&](Ref t) {
    if (!is_chars(t) && !(is_pocket_ref(t) && pocket_count(t) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "grid", 13);
    if (pocket_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 14);
    std::u32string s = pocket_count(t) ? pocket_chars(t) : U"";
    int k = keyword_index(words, count, s);
    if (k < 0) signal_msg(EN_DOMAIN, what, s.substr(0, 256));
    out.push_back(k);
  };
  if (is_nested(v)) {
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 15);
    for (uint32_t i = 0; i < pocket_count(v); ++i) one(item(v, i));
  } else {
    one(v);
  }
  return out;
}

// One keyword becomes a plain text; any other number of them becomes a nested vector of texts, so
// no keywords at all give an empty nested vector.
Ref keywords_value(const std::vector<int>& k, const char16_t* const* words) {
  if (k.size() == 1) return chars_pocket(to_u32(words[k[0]]));
  LocalRoots r(1);
  r.set(0, nested_of(static_cast<uint32_t>(k.size())));
  for (size_t i = 0; i < k.size(); ++i) {
    // The text is made first and the vector's address is taken from its root afterwards, so that
    // no address is carried across an allocation.
    Ref t = chars_pocket(to_u32(words[k[i]]));
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = t;
  }
  return r.take(0);
}

// A CellSelect set in its one form: Any takes in the single kinds, Multi
// the multiple ones; the words left in a fixed order, None when none is.
std::vector<int> cell_select_words(const std::vector<int>& given) {
  // The values are positions in kSelectWords. Marking them in a set drops repeats, and None falls
  // away as soon as another word remains: Rows, Any and MultiRows become Any and MultiRows,
  // because Any clears Rows but leaves the Multi kinds alone.
  enum { NONE, ANY, WHOLE, ROWS, COLUMNS, PARTIAL, MULTI, MULTIROWS, MULTICOLUMNS, MULTIPARTIAL };
  bool set[10] = {};
  for (int k : given) set[k] = true;
  if (set[ANY]) set[WHOLE] = set[ROWS] = set[COLUMNS] = set[PARTIAL] = false;
  if (set[MULTI]) set[MULTIROWS] = set[MULTICOLUMNS] = set[MULTIPARTIAL] = false;
  std::vector<int> out;
  for (int k : {ANY, MULTI, ROWS, MULTIROWS, COLUMNS, MULTICOLUMNS, WHOLE, PARTIAL, MULTIPARTIAL})
    if (set[k]) out.push_back(k);
  if (out.empty()) out.push_back(NONE);
  return out;
}

// These must be the same codes that g_parse has a case for: one added only there would be turned
// away before the switch.
bool owned_code(int code) {
  switch (code) {
    case G_VALUES: case G_CURCELL: case G_TITLEWIDTH: case G_CELLHEIGHTS: case G_CELLWIDTHS: case G_TITLEHEIGHT:
    case G_INPUT: case G_CELLTYPES: case G_AUTOEXPAND: case G_CELLSELECT: case G_INPUTMODE: case G_CELLSET:
    case G_ROWTITLEDEPTH: case G_COLTITLEDEPTH: case G_ROWTREEDEPTH: case G_ROWTREESTYLE: case G_ROWHIDDENDEPTH:
    case G_INDEX: case 254: case 255: case 256: case 257: case G_SELITEMS:
      return true;
    default:
      return false;
  }
}

// Checks a new value and puts the form to be held in out_slot: either the value as given (keep) or
// a normalised copy. A bad value signals before out_slot is written. False means that the code is
// not handled here.
bool g_parse(int code, Ref value_slot, Ref out_slot) {
  if (!owned_code(code)) return false;
  Ref v = slot_pocket(value_slot);
  auto keep = [&] {
    // The value stays in value_slot as well, so it is counted once more before the second slot
    // takes it.
    pocket_ref(v);
    slot_set(out_slot, v);
  };
  switch (code) {
    case G_VALUES:
      if (!is_pocket_ref(v) || !(pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED))
        TV_SIGNAL(EN_DOMAIN, 0, "grid", 20);
      if (pocket_rank(v) != 2) TV_SIGNAL(EN_RANK, 0, "grid", 21);
      keep();
      return true;
    case G_CELLTYPES: case G_CELLSET: {
      if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "grid", 22);
      if (pocket_rank(v) != 2) TV_SIGNAL(EN_RANK, 0, "grid", 23);
      // numbers_of gives an empty vector for text, so a size that differs from the count means
      // that the items are not numbers. The shape is not compared with Values, since the lookups
      // give cells past it a default.
      std::vector<double> x = numbers_of(v);
      if (x.size() != pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "grid", 24);
      for (double d : x)
        if (d != std::floor(d) || (code == G_CELLSET && d != 0 && d != 1) || std::fabs(d) > 32767)
          TV_SIGNAL(EN_DOMAIN, 0, "grid", 25);
      keep();
      return true;
    }
    // There is no lower limit, because a negative size asks for the default. Fractions are
    // accepted here and cut off when the size is used.
    case G_TITLEWIDTH: case G_CELLHEIGHTS: case G_CELLWIDTHS: case G_TITLEHEIGHT: {
      need_simple_numeric(v);
      if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 26);
      for (double d : numbers_of(v))
        if (d > 32767) TV_SIGNAL(EN_LIMIT, 0, "grid", 27);
      keep();
      return true;
    }
    // Only the pair's form and the integer range are checked. Whether such a cell exists depends
    // on Values, which may change in the same call, so the position is dealt with in
    // apply_pending.
    case G_CURCELL: case G_INDEX: {
      need_simple_numeric(v);
      std::vector<double> x = numbers_of(v);
      if (x.size() != 2) TV_SIGNAL(EN_LENGTH, 0, "grid", 28);
      for (double d : x)
        if (d != std::floor(d) || std::fabs(d) > 2147483647.0) TV_SIGNAL(EN_DOMAIN, 0, "grid", 29);
      keep();
      return true;
    }
    case G_AUTOEXPAND: {
      need_simple_numeric(v);
      std::vector<double> x = numbers_of(v);
      if (x.empty() || x.size() > 2) TV_SIGNAL(EN_LENGTH, 0, "grid", 30);
      for (double d : x)
        if (d != 0 && d != 1) TV_SIGNAL(EN_DOMAIN, 0, "grid", 31);
      // A single item serves both directions, so 1 is held as 1 1 and readers can count on two
      // items.
      if (x.size() == 1) x.push_back(x[0]);
      slot_set(out_slot, int_vector({static_cast<int32_t>(x[0]), static_cast<int32_t>(x[1])}));
      return true;
    }
    case G_INPUT: {
      // An object (name or reference) or a vector of them, one per cell type.
      auto check = [](Ref x) {
        // Accepted are a name, a reference or an empty item. Whether a name leads to an object is
        // not looked at here.
        if (!(is_chars(x) && pocket_rank(x) <= 1) && !ns_of_ref(x) && !(is_pocket_ref(x) && pocket_count(x) == 0))
          TV_SIGNAL(EN_DOMAIN, 0, "grid", 32);
      };
      if (is_nested(v)) {
        if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 33);
        for (uint32_t i = 0; i < pocket_count(v); ++i) check(item(v, i));
      } else {
        check(v);
      }
      keep();
      return true;
    }
    case G_INPUTMODE: {
      // An empty value of any type means the first mode. A value that is neither text nor empty
      // becomes a text that is none of the keywords, so it ends in the same message as a misspelt
      // mode.
      std::u32string t = is_chars(v) && pocket_rank(v) <= 1 ? (pocket_count(v) ? pocket_chars(v) : U"")
                         : is_pocket_ref(v) && pocket_count(v) == 0 ? U""
                                                                   : U"\x1";
      int k = t.empty() ? 0 : keyword_index(kInputModes, 5, t);
      if (k < 0) signal_msg(EN_DOMAIN, U"Invalid Input Mode: ", text_of_value(v));
      slot_set(out_slot, chars_pocket(to_u32(kInputModes[k])));
      return true;
    }
    case G_CELLSELECT: {
      std::vector<int> k = parse_keywords(v, kSelectWords, 10, U"Invalid grid selection type: ");
      slot_set(out_slot, keywords_value(cell_select_words(k), kSelectWords));
      return true;
    }
    // The alignments of the row titles (254) and column titles (255), kept in the order given,
    // since a title's index picks its keyword.
    case 254: case 255: {
      std::vector<int> k = parse_keywords(v, kAlignWords, 12, U"Invalid align type: ");
      slot_set(out_slot, keywords_value(k, kAlignWords));
      return true;
    }
    case G_ROWTREESTYLE: {
      if (!is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "grid", 34);
      if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "grid", 35);
      std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
      int k = keyword_index(kTreeStyles, 5, t);
      if (k < 0) signal_msg(EN_DOMAIN, U"Invalid Tree Style: ", t.substr(0, 256));
      // Held in the table's own spelling and not as typed: the painting compares these words
      // exactly.
      slot_set(out_slot, chars_pocket(to_u32(kTreeStyles[k])));
      return true;
    }
    case G_ROWTITLEDEPTH: case G_COLTITLEDEPTH: case G_ROWTREEDEPTH:
      slot_set(out_slot, parse_depths(v));
      return true;
    case 256: case 257:
      if (!is_chars(v) || pocket_count(v) > 1) TV_SIGNAL(EN_DOMAIN, 0, "grid", 36);
      keep();
      return true;
    // Cannot be set from outside. The Grid writes it itself through hold, which does not come
    // through this check, when the tree depths or Values change.
    case G_ROWHIDDENDEPTH:
      TV_SIGNAL(EN_DOMAIN, 0, "grid", 37);
    case G_SELITEMS:
      // The top-left and bottom-right cells: two vectors, or two n × 2 matrices.
      if (!is_nested(v) || pocket_count(v) != 2) TV_SIGNAL(EN_DOMAIN, 0, "grid", 38);
      keep();
      return true;
    default:
      return false;
  }
}

// The codes of the list being applied (set by check, used by created and
// changed).
std::vector<int> g_pending;

void g_check(uint32_t, const std::vector<int>& codes, Ref) { g_pending = codes; }

bool g_holds(int) { return false; }
Ref g_read(uint32_t, int) { return 0; }

// After Values changed: the current cell and the origin are clamped (no
// CellMove), CellSet is all 1, the per-line arrays fit the new shape.
void values_changed(uint32_t h) {
  // Must come after the new Values are held, because state_of clamps against the shape they have
  // now.
  State s = state_of(h);  // clamped into the new shape
  int rows, cols;
  shape_of(h, &rows, &cols);
  set_state(h, s);
  comments_fit(h);
  // A new Values starts a new history.
  hold(h, G_UNDO, nested_of(0));
  hold(h, G_CELLSET, ones_matrix(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  for (int code : {G_CELLWIDTHS, G_CELLHEIGHTS}) {
    Ref x = held_value(h, code);
    // An empty or single-item vector fits any number of lines and stays as it is. Longer ones are
    // cut or filled up with -1, the default size: widths 40 60 80 become 40 60 for two columns and
    // 40 60 80 ¯1 for four.
    if (!x || !is_num(x) || pocket_count(x) < 2) continue;
    int n = code == G_CELLWIDTHS ? cols : rows;
    std::vector<double> d = numbers_of(x);
    std::vector<int32_t> out(static_cast<size_t>(n), -1);
    for (int i = 0; i < n && static_cast<size_t>(i) < d.size(); ++i) out[static_cast<size_t>(i)] = static_cast<int32_t>(d[static_cast<size_t>(i)]);
    hold(h, code, int_vector(out));
  }
  // Hidden rows follow the tree depths.
  std::vector<int> t = depths(h, G_ROWTREEDEPTH);
  std::vector<double> hid = numbers_of(held_value(h, G_ROWHIDDENDEPTH));
  // Rows keep their hidden state when the lengths still agree; otherwise the vector starts again
  // with each row shown.
  if (!t.empty() && hid.size() != t.size()) hold(h, G_ROWHIDDENDEPTH, int_vector(std::vector<int32_t>(t.size(), 0)));
}

// Brings what depends on the properties up to date once the new values are held. The steps for
// Values run first, since they fit the state and the per-line arrays to the new shape, and the
// positions handled after them are judged against that shape. The editor and the repaint come
// last, when the model is settled.
void apply_pending(uint32_t h, bool creating) {
  // The list is copied and emptied before any step runs, so a change made by one of the steps can
  // neither alter the list being walked nor find old codes in it.
  std::vector<int> codes = g_pending;
  g_pending.clear();
  // Sorting makes the outcome independent of the order in which the properties were given.
  std::sort(codes.begin(), codes.end());
  if (creating && !held_value(h, G_STATE)) set_state(h, State{});
  // A new Grid takes this path even without Values, so that CellSet and the undo history exist
  // from the start.
  bool values = creating || std::find(codes.begin(), codes.end(), G_VALUES) != codes.end();
  if (values) values_changed(h);
  if (values || std::find(codes.begin(), codes.end(), G_ALIGNCHAR) != codes.end()) align_forget(h);
  for (int code : codes) {
    switch (code) {
      case G_CURCELL: case G_INDEX: {
        std::vector<double> x = numbers_of(held_value(h, code));
        if (x.size() != 2) break;
        // Positions arrive in the caller's index origin and are kept from 0: with origin 1,
        // CurCell 3 2 is row 2, column 1.
        int io = quad_io();
        if (code == G_CURCELL) {
          set_current(h, static_cast<int>(x[0]) - io, static_cast<int>(x[1]) - io, false);
        } else {
          State s = state_of(h);
          s.top = static_cast<int>(x[0]) - io;
          s.left = static_cast<int>(x[1]) - io;
          set_state(h, s);
          // The first call stores the origin as given, state_of clamps it on reading, and this one
          // stores the clamped form. With 10 rows and index origin 1, Index 99 1 is first held as
          // top 98, then as 9.
          set_state(h, state_of(h));
        }
        break;
      }
      case G_SELITEMS: {
        Ref v = held_value(h, G_SELITEMS);
        if (v && is_nested(v) && pocket_count(v) == 2) select_from(h, item(v, 0), item(v, 1));
        break;
      }
      case G_ROWTREEDEPTH: {
        Ref t = held_value(h, G_ROWTREEDEPTH);
        uint32_t n = t ? pocket_count(t) : 0;
        // A new tree starts fully expanded: one 0 for each depth given, whatever was hidden
        // before.
        hold(h, G_ROWHIDDENDEPTH, int_vector(std::vector<int32_t>(n, 0)));
        break;
      }
      default: break;
    }
  }
  if (values || std::find(codes.begin(), codes.end(), G_INPUT) != codes.end() ||
      std::find(codes.begin(), codes.end(), G_CELLTYPES) != codes.end())
    load_editor(h);
  // No native window gives 0, and then there is nothing to repaint.
  if (uint32_t n = native_of(h)) backend().invalidate(n);
}

void g_created(uint32_t h) {
  // A window system that paints: the drawing module is loaded now, while
  // an error can still be reported.
  if (std::string(backend().name()) != "headless") {
    // The order matters: if loading fails, paint_ready is not reached and paint goes on returning
    // without drawing.
    drawing();
    paint_ready();
  }
  apply_pending(h, true);
}
void g_changed(uint32_t h) { apply_pending(h, false); }
void g_closed(uint32_t h) { grid_forget(h); }

// Answers reads whose value is worked out or has a default; 0 leaves the answer to the value held.
// CurCell and Index come from the state, which holds the clamped positions, with the index origin
// added back.
Ref g_read_first(uint32_t h, int code) {
  int io = quad_io();
  switch (code) {
    case G_CURCELL: {
      State s = state_of(h);
      return int_vector({s.row + io, s.col + io});
    }
    case G_INDEX: {
      State s = state_of(h);
      return int_vector({s.top + io, s.left + io});
    }
    case G_CELLWIDTHS: case G_CELLHEIGHTS: {
      // Reads back one size for each line, even when a single number or nothing was set.
      std::vector<int> x = sizes(h, code == G_CELLHEIGHTS);
      return int_vector(std::vector<int32_t>(x.begin(), x.end()));
    }
    case G_TITLEWIDTH: return int_vector({title_width(h)});
    case G_TITLEHEIGHT: return int_vector({title_height(h)});
    case G_CELLSET: {
      if (held_value(h, G_CELLSET)) return 0;
      int rows, cols;
      shape_of(h, &rows, &cols);
      return ones_matrix(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    }
    case G_INPUTMODE: return held_value(h, code) ? 0 : chars_pocket(U"Scroll");
    case 133: case 134: return held_value(h, code) ? 0 : scalar_int(-1);  // VScroll, HScroll: a bar when needed
    case G_AUTOEXPAND: return held_value(h, code) ? 0 : int_vector({0, 0});
    case G_ROWTREESTYLE: return held_value(h, code) ? 0 : chars_pocket(U"LinesOnly");
    case G_ROWTITLEDEPTH: case G_COLTITLEDEPTH: case G_ROWTREEDEPTH: case G_ROWHIDDENDEPTH:
      return held_value(h, code) ? 0 : scalar_int(0);
    case G_VALUES:
      // A Grid without a matrix of values reads as an empty 0 by 0 one.
      return values_of(h) ? 0 : matrix_alloc(ET_INT32, 0, 0);
    case G_SELITEMS:
      return selection_read(h);
    default:
      return 0;
  }
}

// Filled by position, so the order must follow the members of TypeOwner.
TypeOwner g_owner = {g_parse, g_check, g_holds, g_created, g_changed, g_read, g_closed, grid_process, g_read_first};

}  // namespace

// paint_install hooks the writes to held values. Without it the painting would not notice that a
// property changed and could go on using its kept picture.
[[gnu::cold]] void install() {
  set_type_owner(T_GRID, &g_owner);
  paint_install();
}

}  // namespace tv::gui::grid
