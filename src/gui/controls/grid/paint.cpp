// Painting a Grid: the background, the cells shown (locked lines first,
// then the scrolling ones from the origin) with the colours of their cell
// types, the selection's highlight, the grid lines, the cells' texts
// (AlignChar, OverflowChar), the current cell's frame, the comment markers,
// the titles (sort images on column titles, tree lines and node images on
// row titles) and the shown comments become shapes of the drawing module,
// drawn off-screen and put on the window at once. The off-screen picture
// is kept: after a scroll it is moved and only the lines that came into
// view are drawn. Painting reads the model only; nothing it does can fail:
// a damaged item is taken as its default.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/quiet.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "engine/ns.h"
#include "gui/controls/controls.h"
#include "gui/controls/themes.h"
#include "gui/draw/themes.h"
#include "gui/controls/grid/grid.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/typedfield.h"
#include "gui/values.h"
#include "engine/state.h"
#include "format/quadfmt.h"
#include "platform/utf8.h"
#include "ws/roots.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui::grid {

namespace {

bool g_module_ready = false;


draw::Shape rect(double x, double y, double w, double h, uint32_t fill, bool pen, uint32_t pen_col) {
  draw::Shape s;
  s.kind = draw::SK_RECT;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.fill = draw::FILL_SOLID;
  s.fill_col = fill;
  s.pen = pen;
  s.pen_col = pen_col;
  return s;
}

draw::Shape line(double x0, double y0, double x1, double y1, uint32_t col) {
  draw::Shape s;
  s.kind = draw::SK_POLY;
  s.pts = {x0, y0, x1, y1};
  s.pen_col = col;
  return s;
}

draw::Font cell_font() {
  draw::Font f;
  f.px = 13;
  return f;
}

// The font texts are measured and drawn in: the Grid's own, or while a cell
// of a type with a font of its own (CellFonts) is written, that one.
const draw::Font* g_text_font = nullptr;

draw::Font text_font() { return g_text_font ? *g_text_font : cell_font(); }

struct FontScope {
  draw::Font font;
  explicit FontScope(const draw::Font& f) : font(f) { g_text_font = &font; }
  ~FontScope() { g_text_font = nullptr; }
};

}  // namespace

// A cell's font: of a nested CellFonts the item of its type when there is
// one, else the first; a simple one serves every type. An item that names
// no Font object (looked up from the Grid's namespace outwards) leaves the
// Grid's own.
draw::Font cell_font_of(uint32_t h, int row, int col) {
  Ref f = held_value(h, G_CELLFONTS);
  if (!f || !is_pocket_ref(f) || pocket_count(f) == 0) return cell_font();
  if (is_nested(f)) {
    uint32_t n = pocket_count(f), k = static_cast<uint32_t>(std::max(cell_type_index(h, row, col), 0));
    f = item(f, k < n ? k : 0);
  }
  if (!f || (!ns_of_ref(f) && !is_chars(f))) return cell_font();
  for (uint32_t base = h; base; base = parent_of(base)) {
    uint32_t fo = object_named_from(base, f);
    if (fo && type_of(fo) == T_FONT) return font_of_object(fo);
    if (base == ROOT_HANDLE || ns_of_ref(f)) break;
  }
  return cell_font();
}

namespace {

double text_width(draw::Module& m, const std::u32string& t) {
  if (t.empty()) return 0;
  double w = 0, h = 0;
  m.text_size(text_font(), utf8_string(t), &w, &h);
  return w;
}

// The widest of the printable ASCII characters in the font, measured once
// a font: a text of n of them is at most n times as wide.
double widest_ascii(draw::Module& m) {
  static std::unordered_map<std::string, double> widths;
  draw::Font f = text_font();
  std::string key = f.family + "/" + std::to_string(f.px) + "/" + std::to_string(f.weight) + "/" +
                    std::to_string(f.italic) + std::to_string(f.underline);
  auto it = widths.find(key);
  if (it != widths.end()) return it->second;
  double best = 0;
  for (char c = 32; c < 127; ++c) {
    double w = 0, h = 0;
    m.text_size(f, std::string(1, c), &w, &h);
    best = std::max(best, w);
  }
  return widths[key] = best;
}

// Does the text surely fit in `room` without measuring it? (Most cells'
// texts are short ones of ASCII characters; a pixel of kerning is allowed
// for each.)
bool fits_unmeasured(draw::Module& m, const std::u32string& t, double room) {
  if (static_cast<double>(t.size()) * 3 > room) return false;
  for (char32_t c : t)
    if (c < 32 || c > 126) return false;
  return static_cast<double>(t.size()) * (widest_ascii(m) + 1) <= room;
}

// A text in a box, cut to fit: left, centred or right (halign 0 1 2) at x
// (the left edge, the centre or the right edge); at most `room` wide, with
// an ellipsis when asked.
void text_at(std::vector<draw::Shape>* out, draw::Module& m, std::u32string t, double x, double y, double room,
             int halign, uint32_t col, bool ellipsis, int valign = 1) {
  if (t.empty() || room <= 0) return;
  t = t.substr(0, 256);
  for (char32_t& c : t)
    if (c < 32) c = U' ';
  if (!fits_unmeasured(m, t, room) && text_width(m, t) > room) {
    std::u32string cut = t;
    while (!cut.empty() && text_width(m, ellipsis ? cut + U"…" : cut) > room) cut.pop_back();
    t = ellipsis && !cut.empty() ? cut + U"…" : cut;
    if (halign == 2) {
      // Cut from a right edge: drawn from the left of the room instead.
      x -= room;
      halign = 0;
    } else if (halign == 1) {
      x -= room / 2;
      halign = 0;
    }
  }
  if (t.empty()) return;
  draw::Shape s;
  s.kind = draw::SK_TEXT;
  s.font = text_font();
  s.pen_col = col;
  s.text = utf8_string(t);
  s.halign = halign;
  s.valign = valign;
  s.x = x;
  s.y = y;
  out->push_back(s);
}

// A text in a box (titles and balloons): 3 pixels in from its edges.
void text_in(std::vector<draw::Shape>* out, draw::Module& m, const std::u32string& t, int x, int y, int w, int h,
             int halign, uint32_t col) {
  if (w <= 4) return;
  double at = halign == 0 ? x + 3 : halign == 1 ? x + w / 2.0 : x + w - 3;
  text_at(out, m, t, at, y + h / 2.0, w - 4, halign, col, halign != 0);
}

// A title's alignment (RowTitleAlign, ColTitleAlign: one keyword for all
// or one a title): horizontal and vertical, 0 left or top, 1 centred, 2
// right or bottom. "None" centres a column title and puts a row title left.
void title_align(uint32_t h, bool columns, int index, int* ha, int* va) {
  *ha = columns ? 1 : 0;
  *va = 1;
  Ref v = held_value(h, columns ? 255 : 254);
  if (v && is_pocket_ref(v) && is_nested(v)) {
    uint32_t n = pocket_count(v);
    v = n == 1 ? item(v, 0) : static_cast<uint32_t>(index) < n ? item(v, static_cast<uint32_t>(index)) : 0;
  }
  if (!v || !is_pocket_ref(v) || !is_chars(v) || pocket_count(v) == 0) return;
  std::u32string k = pocket_chars(v);
  static const struct {
    const char32_t* word;
    int ha, va;
  } kWords[] = {{U"Top", 1, 0},      {U"Left", 0, 1},     {U"Right", 2, 1},     {U"Bottom", 1, 2},
                {U"Center", 1, 1},   {U"Centre", 1, 1},   {U"TopLeft", 0, 0},   {U"TopRight", 2, 0},
                {U"BottomLeft", 0, 2}, {U"BottomRight", 2, 2}};
  for (const auto& w : kWords)
    if (k == w.word) {
      *ha = w.ha;
      *va = w.va;
    }
}

// Lines of text, each aligned across at x, the first with its top at y.
void lines_at(std::vector<draw::Shape>* out, draw::Module& m, const std::vector<std::u32string>& lines, double x,
              double y, double room, int halign, uint32_t col) {
  double w = 0, lh = 0;
  m.text_size(text_font(), "Xg", &w, &lh);
  for (size_t k = 0; k < lines.size(); ++k) text_at(out, m, lines[k], x, y + k * lh, room, halign, col, true, 0);
}

// A title's text in its box, 2 pixels in from each side, aligned as asked;
// a title holding CR is several lines from the top.
void title_in(std::vector<draw::Shape>* out, draw::Module& m, const std::u32string& t, int x, int y, int w, int h,
              int ha, int va, uint32_t col) {
  if (w <= 4 || h <= 4) return;
  double at = ha == 0 ? x + 2 : ha == 1 ? x + w / 2.0 : x + w - 2;
  if (t.find(U'\r') != std::u32string::npos) {
    std::vector<std::u32string> lines(1);
    for (char32_t c : t)
      if (c == U'\r') lines.emplace_back();
      else if (c != U'\n') lines.back().push_back(c);
    lines_at(out, m, lines, at, y + 2, w - 4, ha, col);
    return;
  }
  double ty = va == 0 ? y + 2 : va == 1 ? y + h / 2.0 : y + h - 2;
  text_at(out, m, t, at, ty, w - 4, ha, col, true, va);
}

std::u32string title_text(uint32_t h, bool columns, int index) {
  Ref t = held_value(h, columns ? G_COLTITLES : G_ROWTITLES);
  if (t && is_nested(t) && static_cast<uint32_t>(index) < pocket_count(t)) return value_text(item(t, static_cast<uint32_t>(index)));
  if (t && is_chars(t) && pocket_rank(t) == 2 && static_cast<uint32_t>(index) < pocket_shape(t)[0]) {
    std::u32string all = pocket_chars(t);
    uint32_t c = pocket_shape(t)[1];
    return all.substr(static_cast<size_t>(index) * c, c);
  }
  return default_title(index, columns);
}

// One colour: three numbers 0 to 255, or a negative system colour.
bool one_colour(Ref v, uint32_t* out) {
  if (!v || !is_pocket_ref(v) || !is_num(v)) return false;
  std::vector<double> x = numbers_of(v);
  if (x.size() == 3) {
    uint32_t c = 0;
    for (double d : x) {
      if (!(d >= 0 && d <= 255)) return false;
      c = c << 8 | static_cast<uint32_t>(d);
    }
    *out = c;
    return true;
  }
  if (x.size() == 1 && x[0] < 0 && x[0] >= -SYSTEM_COLOUR_COUNT) {
    *out = backend().system_colour(static_cast<int>(-x[0]) - 1);
    return true;
  }
  return false;
}

// Item i of a list of colours (a single colour serves every index): false
// when not given.
bool colour_item(uint32_t h, int code, int i, uint32_t* out) {
  Ref v = held_value(h, code);
  if (!v || !is_pocket_ref(v)) return false;
  if (is_nested(v)) {
    uint32_t n = pocket_count(v);
    if (n == 0) return false;
    uint32_t k = n == 1 ? 0 : static_cast<uint32_t>(i);
    return k < n && one_colour(item(v, k), out);
  }
  if (!is_num(v)) return false;
  if (pocket_count(v) == 3 && one_colour(v, out)) return true;
  std::vector<double> x = numbers_of(v);
  size_t k = x.size() == 1 ? 0 : static_cast<size_t>(i);
  if (k >= x.size() || !(x[k] < 0 && x[k] >= -SYSTEM_COLOUR_COUNT)) return false;
  *out = backend().system_colour(static_cast<int>(-x[k]) - 1);
  return true;
}

// A character property (AlignChar, OverflowChar): its first character, 0
// for none.
char32_t char_of(uint32_t h, int code) {
  Ref v = held_value(h, code);
  if (!v || !is_pocket_ref(v) || !is_chars(v) || pocket_count(v) == 0) return 0;
  return pocket_chars(v)[0];
}

int int_item(uint32_t h, int code, int i, int dflt) {
  std::vector<double> x = numbers_of(held_value(h, code));
  size_t k = x.size() == 1 ? 0 : static_cast<size_t>(i);
  return k < x.size() && std::isfinite(x[k]) ? static_cast<int>(x[k]) : dflt;
}

uint32_t blend(uint32_t under, uint32_t over, int alpha) {
  uint32_t out = 0;
  for (int sh = 16; sh >= 0; sh -= 8) {
    int a = static_cast<int>(under >> sh & 0xFF), b = static_cast<int>(over >> sh & 0xFF);
    out |= static_cast<uint32_t>((b * alpha + a * (255 - alpha)) / 255) << sh;
  }
  return out;
}

// ---- AlignChar

// Where the texts of a column line up: the first AlignChar, else after the
// last digit (scanning back to the second character), else after the first
// character.
size_t align_position(const std::u32string& t, char32_t c) {
  size_t p = t.find(c);
  if (p != std::u32string::npos) return p;
  for (size_t i = t.size(); i-- > 1;)
    if (t[i] >= U'0' && t[i] <= U'9') return i + 1;
  return t.empty() ? 0 : 1;
}

// The part of a text an aligned column measures: before the align position
// (left-aligned) or after the character there (right-aligned).
std::u32string align_part(const std::u32string& t, char32_t c, bool left) {
  size_t p = align_position(t, c);
  if (left) return t.substr(0, p);
  return p < t.size() ? t.substr(p + 1) : U"";
}

// The widths measured per Grid and column; dropped when Values change.
std::unordered_map<uint32_t, std::unordered_map<int, int>> g_align;

}  // namespace

std::u32string cell_format(uint32_t h, int row, int col) {
  Ref fs = held_value(h, G_FORMATSTRING);
  if (!fs || !is_pocket_ref(fs)) return U"";
  if (is_nested(fs)) {
    uint32_t n = pocket_count(fs);
    if (n == 0) return U"";
    int type = std::max(cell_type_index(h, row, col), 0);
    fs = item(fs, std::min(static_cast<uint32_t>(type), n - 1));
  }
  return is_chars(fs) && pocket_rank(fs) <= 1 && pocket_count(fs) ? pocket_chars(fs) : U"";
}

bool format_number(const std::u32string& format, Ref v, std::u32string* out) {
  if (format.empty() || !v || !is_pocket_ref(v) || !is_num(v) || pocket_rank(v) > 1) return false;
  // ⎕FMT works in the interpreter's argument slots: what they hold is
  // put back after it.
  LocalRoots keep(3);
  const uint32_t slots[3] = {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT};
  for (int i = 0; i < 3; ++i) {
    Ref x = slot_pocket(sys_slot(slots[i]));
    keep.hold(i, x);
  }
  bool ok = false;
  // Its errors stop here: no trap search, no report, nothing of the
  // running session cut back (the error path only throws).
  QuietErrors quiet;
  try {
    slot_set(sys_slot(SLOT_LEFT), chars_pocket(format));
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RIGHT), v);
    quadfmt_dyadic();
    Ref z = slot_pocket(sys_slot(SLOT_RESULT));
    if (z && is_chars(z) && pocket_rank(z) == 2 && pocket_shape(z)[0] >= 1) {
      std::u32string all = pocket_chars(z);
      std::u32string first = all.substr(0, pocket_shape(z)[1]);
      size_t b = first.find_first_not_of(U' ');
      *out = b == std::u32string::npos ? U"" : first.substr(b);
      for (char32_t& c : *out)
        if (c == U'¯') c = U'-';
      ok = true;
    }
  } catch (...) {
    ok = false;  // a format ⎕FMT refuses: the value as it stands
  }
  for (int i = 0; i < 3; ++i) slot_set(sys_slot(slots[i]), keep.take(i));
  return ok;
}

namespace {

// A cell's text as painted: a number by the FormatString of its type, else
// as APL shows it with "-" for its minus.
std::u32string cell_text(uint32_t h, int row, int col, Ref v, bool* number) {
  *number = v && is_pocket_ref(v) && is_num(v);
  std::u32string t;
  if (*number && format_number(cell_format(h, row, col), v, &t)) return t;
  t = value_text(v);
  if (*number)
    for (char32_t& c : t)
      if (c == U'¯') c = U'-';
  return t;
}

int align_width(uint32_t h, draw::Module& m, int col, char32_t c, bool left) {
  auto& cols = g_align[h];
  if (auto it = cols.find(col); it != cols.end()) return it->second;
  int rows, ncols;
  shape_of(h, &rows, &ncols);
  double best = 0;
  for (int r = 0; r < rows; ++r) {
    if (!cell_set(h, r, col)) continue;
    LocalRoots v(1);
    v.set(0, cell_value(h, r, col));
    bool number;
    std::u32string t = cell_text(h, r, col, v.get(0), &number);
    FontScope font(cell_font_of(h, r, col));
    if (!t.empty()) best = std::max(best, text_width(m, align_part(t, c, left)));
  }
  int w = static_cast<int>(std::ceil(best));
  cols[col] = w;
  return w;
}

// ---- tree and sort images

constexpr int kImage = 9;  // the built-in images: 9 × 9 pixels

int tree_style(uint32_t h) {
  Ref v = held_value(h, G_ROWTREESTYLE);
  if (!v || !is_pocket_ref(v) || !is_chars(v)) return 1;
  std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
  if (t == U"ImagesOnly") return 2;
  if (t == U"ImagesAndLines") return 3;
  if (t == U"AllImagesOnly") return 6;
  if (t == U"AllImagesAndLines") return 7;
  return 1;
}

// A node image: a box with a plus (closed) or a minus (open); a leaf is a
// small filled square.
void node_image(std::vector<draw::Shape>* out, int x, int y, int state, uint32_t ink, uint32_t paper) {
  if (state == 2) {
    out->push_back(rect(x + 2, y + 2, kImage - 4, kImage - 4, ink, false, 0));
    return;
  }
  out->push_back(rect(x, y, kImage - 1, kImage - 1, paper, true, ink));
  out->push_back(line(x + 2, y + 4, x + 7, y + 4, ink));
  if (state == 0) out->push_back(line(x + 4, y + 2, x + 4, y + 7, ink));
}

draw::Shape dotted(double x0, double y0, double x1, double y1, uint32_t col) {
  draw::Shape s = line(x0, y0, x1, y1, col);
  s.pen_style = 2;
  return s;
}

// The tree lines and node image of a row title in the box x y w ht; the
// width they take (the title's text starts that far in).
int tree_part(std::vector<draw::Shape>* out, uint32_t h, const std::vector<int>& depth, int row, int x, int y, int ht,
              uint32_t ink, uint32_t paper) {
  int style = tree_style(h);
  bool any = std::any_of(depth.begin(), depth.end(), [](int d) { return d != 0; });
  if (ht <= 0 || (!(style & 4) && !any)) return 0;
  auto depth_at = [&](int r) { return r >= 0 && static_cast<size_t>(r) < depth.size() ? depth[static_cast<size_t>(r)] : 0; };
  int d = depth_at(row);
  int rows, cols;
  shape_of(h, &rows, &cols);
  bool children = row + 1 < rows && depth_at(row + 1) > d;
  bool next_shown = row + 1 < rows && row_height(h, row + 1) > 0;
  int state = children ? (next_shown ? 1 : 0) : 2;
  int ix = x + 4 + d * (kImage + 4), iy = y + (ht - 1 - kImage) / 2;
  bool drawn = (children && (style & 2)) || (!children && (style & 4));
  if (drawn) node_image(out, ix, iy, state, ink, paper);
  int half = kImage / 2;
  if (style & 1) {
    int mid = iy + half;
    if (d > 0) out->push_back(dotted(drawn ? ix : ix + kImage, mid, ix - half - 5, mid, ink));
    for (int i = 1; i <= d; ++i) {
      int lx = x + 4 + half + (i - 1) * (kImage + 4);
      int next = 0;
      for (int r = row + 1; r < rows; ++r)
        if (depth_at(r) <= i) {
          next = depth_at(r);
          break;
        }
      if (next == i) out->push_back(dotted(lx, y, lx, y + ht, ink));
      else if (i == d) out->push_back(dotted(lx, y, lx, mid, ink));
    }
    if (children && next_shown) {
      int lx = x + 4 + half + d * (kImage + 4);
      out->push_back(dotted(lx, drawn ? iy + kImage : mid + 1, lx, y + ht, ink));
    }
  }
  return ix + kImage - x + 4;
}

// A sort image at the right of a column title: a triangle pointing up
// (ascending) or down (descending). The x left of which the text ends.
int sort_image(std::vector<draw::Shape>* out, int state, int x, int y, int w, int ht, uint32_t ink) {
  if (state == 0) return x + w;
  int ix = std::max(x, x + w - kImage - 5), iy = y + (ht - 5) / 2;
  draw::Shape t;
  t.kind = draw::SK_POLY;
  t.closed = true;
  t.pen_col = ink;
  t.fill = draw::FILL_SOLID;
  t.fill_col = ink;
  if (state > 0) t.pts = {static_cast<double>(ix), iy + 4.0, ix + 8.0, iy + 4.0, ix + 4.0, static_cast<double>(iy)};
  else t.pts = {static_cast<double>(ix), static_cast<double>(iy), ix + 8.0, static_cast<double>(iy), ix + 4.0, iy + 4.0};
  out->push_back(t);
  return ix - 5;
}

int sort_state(uint32_t h, int col) {
  std::vector<double> x = numbers_of(held_value(h, G_SORTSTATE));
  if (col < 0 || static_cast<size_t>(col) >= x.size()) return 0;
  double d = x[static_cast<size_t>(col)];
  return d > 0 ? 1 : d < 0 ? -1 : 0;
}

}  // namespace

void paint_ready() { g_module_ready = true; }

void align_forget(uint32_t h) { g_align.erase(h); }

void set_sort_state(uint32_t h, int col, int state) {
  int rows, cols;
  shape_of(h, &rows, &cols);
  if (col < 0 || col >= cols) return;
  std::vector<double> x = numbers_of(held_value(h, G_SORTSTATE));
  if (static_cast<size_t>(col) >= x.size()) x.resize(static_cast<size_t>(col) + 1, 0);
  x[static_cast<size_t>(col)] = state > 0 ? 1 : state < 0 ? -1 : 0;
  hold(h, G_SORTSTATE, int_vector(std::vector<int32_t>(x.begin(), x.end())));
  if (uint32_t n = native_of(h)) backend().invalidate(n);
}

namespace {

using CellSpan = std::array<int, 3>;  // a line shown: data index, start, size

// Where a painting puts things: the bars, the area they leave to titles
// and cells, the title strips and the lines shown (locked ones first).
struct Layout {
  Bars bars;
  int w = 0, ht = 0, tw = 0, th = 0;
  int row_band = 0, col_band = 0;  // where the scrolling lines start
  std::vector<CellSpan> rs, cs;
};

Layout layout_of(uint32_t h, int w, int ht) {
  Layout l;
  // The scroll bars take the right and bottom edges; the rest is drawn in
  // what is left.
  l.bars = bars_of(h);
  l.bars.w = w;
  l.bars.ht = ht;
  l.w = l.bars.v ? std::max(w - BAR, 0) : w;
  l.ht = l.bars.h ? std::max(ht - BAR, 0) : ht;
  l.tw = title_width(h);
  l.th = title_height(h);
  for (bool rows : {true, false}) {
    Order o = order_of(h, rows);
    std::vector<CellSpan>& s = rows ? l.rs : l.cs;
    int at = rows ? l.th : l.tw, limit = rows ? l.ht : l.w;
    int locked = static_cast<int>(o.locked.size());
    auto add = [&](int p) {
      int d = o.data_at(p);
      int sz = shown_size(h, rows, d);
      if (sz > 0) s.push_back({d, at, sz});
      at += sz;
    };
    for (int p = 0; p < locked && p < o.count; ++p) add(p);
    (rows ? l.row_band : l.col_band) = at;
    for (int p = first_scrolling(h, rows); p < o.count && at < limit; ++p) add(p);
  }
  return l;
}

// A strip of the picture drawn again alone: the rows (or columns) from
// `from` to `to`, clipped to it. The lines drawn are those in it, and the
// current cell's line (cur, a data index) when it starts right after it:
// the frame of the current cell reaches a pixel above and left of its
// cell; nothing else leaves its line.
struct Strip {
  bool rows;
  int from, to, cur;
};
constexpr int kReach = 1;

int64_t g_cells_drawn = 0;

std::vector<draw::Shape> shapes_of(uint32_t h, const Layout& lay, std::vector<Themed>* themed, const Strip* strip) {
  std::vector<draw::Shape> out;
  draw::Module& m = drawing();
  Backend& b = backend();
  uint32_t window = b.system_colour(5), text = b.system_colour(8), face = b.system_colour(15),
           shadow = b.system_colour(16), frame = b.system_colour(6);
  uint32_t back = window;
  colour_item(h, G_GRIDBCOL, 0, &back);
  const int w = lay.w, ht = lay.ht, tw = lay.tw, th = lay.th;
  const Bars& bars = lay.bars;
  out.push_back(rect(0, 0, w, ht, back, false, 0));
  std::vector<CellSpan> rs = lay.rs, cs = lay.cs;
  if (strip) {
    std::vector<CellSpan>& s = strip->rows ? rs : cs;
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](const CellSpan& x) {
                             int reach = x[0] == strip->cur ? kReach : 0;
                             return x[1] >= strip->to + reach || x[1] + x[2] <= strip->from;
                           }),
            s.end());
  }
  g_cells_drawn += static_cast<int64_t>(rs.size() * cs.size());
  State st = state_of(h);

  // The selection held (none: no highlight) and its colours.
  std::vector<Block> sel;
  if (held_value(h, G_SELECTION)) sel = selection(h);
  uint32_t sel_col = b.system_colour(13);
  colour_item(h, G_SELCOLOR, 0, &sel_col);
  int alpha = std::clamp(int_item(h, G_SELALPHA, 1, 64), 0, 255);
  auto selected = [&](int row, int col) {
    for (const Block& k : sel)
      if (row >= k.top && row <= k.bottom && col >= k.left && col <= k.right) return true;
    return false;
  };

  // Cells: their backgrounds (the cell type's BCol, blended with the
  // selection's colour).
  std::vector<uint32_t> inks;
  inks.reserve(rs.size() * cs.size());
  for (auto& r : rs)
    for (auto& c : cs) {
      int t = cell_type_index(h, r[0], c[0]);
      uint32_t bg = window, fg = text;
      bool own = colour_item(h, G_BCOL, t, &bg);
      colour_item(h, G_FCOL, t, &fg);
      inks.push_back(fg);
      bool on = alpha > 0 && selected(r[0], c[0]);
      if (on) bg = blend(bg, sel_col, alpha);
      if (own || on || bg != back) out.push_back(rect(c[1], r[1], c[2], r[2], bg, false, 0));
    }
  // The border of a single selected block: inverted, inside its cells.
  if (sel.size() == 1 && alpha > 0) {
    const Block& k = sel[0];
    int x0 = w, y0 = ht, x1 = -1, y1 = -1;
    for (auto& r : lay.rs)
      if (r[0] >= k.top && r[0] <= k.bottom) y0 = std::min(y0, r[1]), y1 = std::max(y1, r[1] + r[2] - 1);
    for (auto& c : lay.cs)
      if (c[0] >= k.left && c[0] <= k.right) x0 = std::min(x0, c[1]), x1 = std::max(x1, c[1] + c[2] - 1);
    int bw = std::clamp(int_item(h, G_SELBORDER, 0, 3), 0, 64);
    if (x1 >= x0 && y1 >= y0 && bw > 0) {
      int bx = std::min(bw, (x1 - x0 + 1) / 2), by = std::min(bw, (y1 - y0 + 1) / 2);
      auto strip = [&](int x, int y, int sw, int sh) {
        if (sw <= 0 || sh <= 0) return;
        // A filled box covers one pixel less than its size each way.
        draw::Shape s = rect(x, y, sw + 1, sh + 1, 0xFFFFFF, false, 0);
        s.rop = 6;
        out.push_back(s);
      };
      strip(x0, y0, x1 - x0 + 1, by);
      strip(x0, y1 - by + 1, x1 - x0 + 1, by);
      strip(x0, y0 + by, bx, y1 - y0 + 1 - 2 * by);
      strip(x1 - bx + 1, y0 + by, bx, y1 - y0 + 1 - 2 * by);
    }
  }
  // Grid lines: at the far edge of each line, in the colour of its line
  // type (GridLineFCol; item 0 serves a type without one).
  auto line_colour = [&](bool rows, int index) {
    int type = std::max(int_item(h, rows ? G_ROWLINETYPES : G_COLLINETYPES, index, 1) - 1, 0);
    Ref lt = held_value(h, rows ? G_ROWLINETYPES : G_COLLINETYPES);
    if (lt && is_num(lt) && pocket_count(lt) != 1 && static_cast<uint32_t>(index) >= pocket_count(lt)) type = 0;
    uint32_t c = 0xC0C0C0;
    if (!colour_item(h, G_GRIDLINEFCOL, type, &c)) colour_item(h, G_GRIDLINEFCOL, 0, &c);
    return c;
  };
  int cells_right = lay.cs.empty() ? tw : lay.cs.back()[1] + lay.cs.back()[2],
      cells_bottom = lay.rs.empty() ? th : lay.rs.back()[1] + lay.rs.back()[2];
  // A wider line is that many 1-pixel lines ending at the far edge.
  for (auto& c : cs)
    for (int k = 0, lw = line_width(h, false, c[0]); k < lw; ++k)
      out.push_back(line(c[1] + c[2] - 1 - k, th, c[1] + c[2] - 1 - k, cells_bottom, line_colour(false, c[0])));
  for (auto& r : rs)
    for (int k = 0, lw = line_width(h, true, r[0]); k < lw; ++k)
      out.push_back(line(tw, r[1] + r[2] - 1 - k, cells_right, r[1] + r[2] - 1 - k, line_colour(true, r[0])));

  // Texts: numbers right-aligned, lined up on AlignChar; a number too wide
  // shows OverflowChar in each digit's place.
  char32_t align = char_of(h, G_ALIGNCHAR), overflow = char_of(h, G_OVERFLOWCHAR);
  char32_t decimal = field_locale().decimal;
  size_t k = 0;
  for (auto& r : rs)
    for (auto& c : cs) {
      int row = r[0], col = c[0];
      uint32_t fg = inks[k++];
      if (!cell_set(h, row, col)) continue;
      LocalRoots v(1);
      v.set(0, cell_value(h, row, col));
      bool number;
      Ref cv = v.get(0);
      if (uint32_t in = input_of(h, row, col); in && type_of(in) == T_BUTTON) {
        Ref st = held_value(in, P_STYLE);
        if (st && is_chars(st) && pocket_chars(st) == U"Check") {
          // A check box's cell: a box in its middle, ticked for a value not 0.
          double d = 0;
          bool on = cv && is_num(cv) && pocket_count(cv) == 1 && num_at(cv, 0, &d) && d != 0;
          double bx = c[1] + (c[2] - 13) / 2.0, by = r[1] + (r[2] - 13) / 2.0;
          out.push_back(rect(bx, by, 13, 13, 0xFFFFFF, true, fg));
          if (on) {
            out.push_back(line(bx + 3, by + 7, bx + 5, by + 10, fg));
            out.push_back(line(bx + 5, by + 10, bx + 10, by + 3, fg));
          }
          continue;
        }
      }
      if (cv && is_pocket_ref(cv) && is_chars(cv) && pocket_rank(cv) == 2 && pocket_shape(cv)[0] > 1) {
        // A character matrix of several rows: a line each, from the top.
        std::u32string all = pocket_chars(cv);
        uint32_t n = pocket_shape(cv)[0], w = pocket_shape(cv)[1];
        std::vector<std::u32string> lines;
        for (uint32_t i = 0; i < n; ++i) lines.push_back(all.substr(i * w, w));
        FontScope font(cell_font_of(h, row, col));
        lines_at(&out, m, lines, c[1] + 5, r[1] + 2, c[2] - 11, 0, fg);
        continue;
      }
      std::u32string t = cell_text(h, row, col, cv, &number);
      if (t.empty()) continue;
      int aw = align ? align_width(h, m, col, align, !number) : 0;
      FontScope font(cell_font_of(h, row, col));
      double left = c[1] + 5, right = c[1] + c[2] - 1 - 5, mid = r[1] + (r[2] - 1) / 2.0;
      if (right <= left) continue;
      if (number && overflow && text_width(m, t) > right - left) {
        for (char32_t& ch : t)
          if (ch != decimal) ch = overflow;
        text_at(&out, m, t, left, mid, right - left, 0, fg, false);
        continue;
      }
      if (align) {
        size_t p = align_position(t, align);
        if (!number) {
          left += aw - text_width(m, t.substr(0, p));
        } else if (p < t.size()) {
          right += text_width(m, t.substr(p + 1)) - aw;
        } else {
          right -= aw + text_width(m, std::u32string(1, align));
        }
      }
      if (number) text_at(&out, m, t, right, mid, right - left, 2, fg, false);
      else text_at(&out, m, t, left, mid, right - left, 0, fg, true);
    }
  // The current cell's frame.
  for (auto& r : rs)
    for (auto& c : cs)
      if (r[0] == st.row && c[0] == st.col) {
        draw::Shape f = rect(c[1], r[1], c[2] - 1, r[2] - 1, 0, true, text);
        f.fill = draw::FILL_NONE;
        f.pen_w = 2;
        out.push_back(f);
      }
  // A grid line being dragged: an inverted line where it would go.
  bool drag_rows;
  int drag_at;
  if (line_drag(h, &drag_rows, &drag_at)) {
    draw::Shape d = drag_rows ? line(0, drag_at, w, drag_at, 0xFFFFFF) : line(drag_at, 0, drag_at, ht, 0xFFFFFF);
    d.rop = 6;
    out.push_back(d);
  }
  // A block dragged by its border: an inverted outline where it would go.
  Block moving;
  if (block_drag(h, &moving)) {
    int x0 = w, y0 = ht, x1 = -1, y1 = -1;
    for (auto& r : rs)
      if (r[0] >= moving.top && r[0] <= moving.bottom) y0 = std::min(y0, r[1]), y1 = std::max(y1, r[1] + r[2] - 1);
    for (auto& c : cs)
      if (c[0] >= moving.left && c[0] <= moving.right) x0 = std::min(x0, c[1]), x1 = std::max(x1, c[1] + c[2] - 1);
    if (x1 >= x0 && y1 >= y0) {
      draw::Shape o = rect(x0 + 1, y0 + 1, x1 - x0 - 1, y1 - y0 - 1, 0, true, 0xFFFFFF);
      o.fill = draw::FILL_NONE;
      o.pen_w = 2;
      o.rop = 6;
      out.push_back(o);
    }
  }
  // Comment markers: a red corner on each commented cell shown.
  auto where = [&](int row, int col, int* box) {
    for (auto& r : rs)
      if (r[0] == row)
        for (auto& c : cs)
          if (c[0] == col) {
            box[0] = c[1], box[1] = r[1], box[2] = c[2], box[3] = r[2];
            return true;
          }
    return false;
  };
  std::vector<Comment> notes = comments(h);
  for (const Comment& n : notes) {
    int box[4];
    if (!where(n.row, n.col, box)) continue;
    draw::Shape t;
    t.kind = draw::SK_POLY;
    double rx = box[0] + box[2] - 2, ty = box[1];
    t.pts = {rx - 5, ty, rx, ty, rx, ty + 5};
    t.closed = true;
    t.pen_col = 0xFF0000;
    t.fill = draw::FILL_SOLID;
    t.fill_col = 0xFF0000;
    out.push_back(t);
  }

  // Titles: their own colours (ColTitleBCol, ColTitleFCol …) or the face's;
  // in the themed look a title without a colour of its own is a themed
  // header item, and so are the corner and the strips past the last line.
  auto header = [&](int x, int y, int iw, int ih) {
    if (iw > 0 && ih > 0) themed->push_back({out.size(), draw::TH_HEADER, draw::TS_NORMAL, x, y, iw, ih});
  };
  // A strip of rows lies below the column titles, one of columns right of
  // the row titles.
  if (th > 0 && !(strip && strip->rows && strip->from >= th)) {
    out.push_back(rect(0, 0, w, th, face, false, 0));
    if (themed) {
      header(0, 0, tw, th);
      header(cells_right, 0, w - cells_right, th);
    }
    for (auto& c : cs) {
      uint32_t bg = face, fg = text;
      bool own = colour_item(h, G_COLTITLEBCOL, c[0], &bg);
      if (own) out.push_back(rect(c[1], 0, c[2], th, bg, false, 0));
      else if (themed) header(c[1], 0, c[2], th);
      colour_item(h, G_COLTITLEFCOL, c[0], &fg);
      if (!themed || own) out.push_back(line(c[1] + c[2] - 1, 0, c[1] + c[2] - 1, th, shadow));
      int limit = sort_image(&out, sort_state(h, c[0]), c[1], 0, c[2], th, fg);
      int ha, va;
      title_align(h, true, c[0], &ha, &va);
      // Beside a sort image the text keeps to the room left of it.
      if (limit < c[1] + c[2]) title_in(&out, m, title_text(h, true, c[0]), c[1], 0, limit - c[1] + 2, th, 0, va, fg);
      else title_in(&out, m, title_text(h, true, c[0]), c[1], 0, c[2] - 1, th - 1, ha, va, fg);
    }
    if (!themed) out.push_back(line(0, th - 1, w, th - 1, shadow));
  }
  if (tw > 0 && !(strip && !strip->rows && strip->from >= tw)) {
    out.push_back(rect(0, th, tw, ht - th, face, false, 0));
    if (themed) header(0, cells_bottom, tw, ht - cells_bottom);
    std::vector<int> depth = depths(h, G_ROWTREEDEPTH);
    for (auto& r : rs) {
      uint32_t bg = face, fg = text;
      bool own = colour_item(h, G_ROWTITLEBCOL, r[0], &bg);
      if (own) out.push_back(rect(0, r[1], tw, r[2], bg, false, 0));
      else if (themed) header(0, r[1], tw, r[2]);
      colour_item(h, G_ROWTITLEFCOL, r[0], &fg);
      if (!themed || own) out.push_back(line(0, r[1] + r[2] - 1, tw, r[1] + r[2] - 1, shadow));
      int used = tree_part(&out, h, depth, r[0], 0, r[1], r[2], frame, window);
      int ha, va;
      title_align(h, false, r[0], &ha, &va);
      title_in(&out, m, title_text(h, false, r[0]), used, r[1], tw - used - 1, r[2] - 1, ha, va, fg);
    }
    if (!themed) out.push_back(line(tw - 1, 0, tw - 1, ht, shadow));
  }
  // Shown comments: balloons beside their cells, an arrow to the cell
  // (the topmost drawn last).
  for (auto it = notes.rbegin(); it != notes.rend() && !strip; ++it) {
    int box[4];
    if (!it->shown || !where(it->row, it->col, box)) continue;
    int right = box[0] + box[2], top = box[1];
    int x = right + 20, y = it->row == 0 ? top + 2 : top - 20;
    if (x + it->width > w && box[0] - 20 - it->width >= 0) x = box[0] - 20 - it->width;
    if (y + it->height > ht) y = std::max(ht - it->height, 0);
    if (y < 0) y = top + 2;
    out.push_back(line(x, y, right - 1, top, 0));
    out.push_back(rect(x, y, it->width, it->height, b.system_colour(24), true, 0));
    text_in(&out, m, it->text, x + 2, y + 2, it->width - 4, 18, 0, b.system_colour(23));
  }
  if (!strip) bar_shapes(h, bars, &out, themed);
  return out;
}

}  // namespace

int64_t cells_drawn() { return g_cells_drawn; }

std::vector<draw::Shape> shapes(uint32_t h, int w, int ht, std::vector<Themed>* themed) {
  return shapes_of(h, layout_of(h, w, ht), themed, nullptr);
}

namespace {

// ---- the picture kept between paintings
//
// Each Grid keeps the picture it painted last, with what it showed. When
// nothing the picture is made of has changed but the origin, and it moved
// along one direction only, the scrolling lines' pixels are moved by the
// distance they scrolled and only the lines that came into view are drawn
// (with the lines whose place among the shown ones changed a drawing of
// theirs, the edges of a selection's border). Everything else paints the
// whole picture again.

// Writes to a Grid's properties other than its origin and current cell
// (which the kept picture compares itself): one count for all Grids.
uint64_t g_writes = 0;
std::unordered_map<uint32_t, uint64_t> g_written;

struct Kept {
  draw::Pixels px;
  uint64_t written = 0;
  State st;
  Layout lay;
  std::array<uint32_t, 10> colours{};
  bool plain = false;  // drawn without a drag's outline or a themed step
};
std::unordered_map<uint32_t, Kept> g_kept;

std::array<uint32_t, 10> colours_now() {
  std::array<uint32_t, 10> c{};
  const int which[10] = {5, 6, 8, 13, 15, 16, 23, 24, 0, 1};
  for (int i = 0; i < 10; ++i) c[static_cast<size_t>(i)] = backend().system_colour(which[i]);
  return c;
}

// Can the picture be kept in part at all? Not while something drawn over
// the lines (a drag's outline, a balloon) or beyond a line (a themed
// face, a cell font of its own, a text taller than its row, a wide
// selection border) is in it.
bool plain_now(uint32_t h, const Layout& lay) {
  bool drag_rows;
  int drag_at;
  Block moving;
  if (themes_active() || line_drag(h, &drag_rows, &drag_at) || block_drag(h, &moving)) return false;
  Ref f = held_value(h, G_CELLFONTS);
  if (f && is_pocket_ref(f) && pocket_count(f)) return false;
  if (int_item(h, G_SELBORDER, 0, 3) > 8) return false;
  for (const Comment& c : comments(h))
    if (c.shown) return false;
  for (const CellSpan& r : lay.rs)
    if (r[2] < 16) return false;
  for (const CellSpan& c : lay.cs)
    if (c[2] < 16) return false;
  return true;
}

// The scrolling lines of a direction before and after: how far they moved
// (start before less start after), when the locked lines stand still and
// every line in both moved alike.
bool moved_by(const std::vector<CellSpan>& was, const std::vector<CellSpan>& now, int band, int* delta) {
  auto first = [&](const std::vector<CellSpan>& s) {
    return static_cast<size_t>(std::find_if(s.begin(), s.end(), [&](const CellSpan& x) { return x[1] >= band; }) - s.begin());
  };
  size_t a = first(was), b = first(now);
  if (a != b || !std::equal(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(a), now.begin())) return false;
  if (a == was.size() || b == now.size()) return false;
  bool found = false;
  for (size_t i = a; i < was.size() && !found; ++i)
    if (was[i][0] == now[b][0]) *delta = was[i][1] - now[b][1], found = true;
  for (size_t i = b; i < now.size() && !found; ++i)
    if (now[i][0] == was[a][0]) *delta = was[a][1] - now[i][1], found = true;
  if (!found || *delta == 0) return false;
  // The scrolling lines are in data order in both.
  size_t i = a, j = b;
  while (i < was.size() && j < now.size()) {
    if (was[i][0] < now[j][0]) ++i;
    else if (was[i][0] > now[j][0]) ++j;
    else if (was[i][1] - now[j][1] != *delta || was[i][2] != now[j][2]) return false;
    else ++i, ++j;
  }
  return true;
}

void shift_shapes(std::vector<draw::Shape>* s, double dx, double dy) {
  for (draw::Shape& x : *s) {
    x.x += dx;
    x.y += dy;
    for (size_t i = 0; i + 1 < x.pts.size(); i += 2) x.pts[i] += dx, x.pts[i + 1] += dy;
  }
}

// Draw a strip of the picture again.
void draw_strip(uint32_t h, const Layout& lay, draw::Pixels& px, const Strip& st) {
  int x0 = st.rows ? 0 : st.from, y0 = st.rows ? st.from : 0;
  int sw = st.rows ? lay.w : st.to - st.from, sh = st.rows ? st.to - st.from : lay.ht;
  if (sw <= 0 || sh <= 0) return;
  std::vector<draw::Shape> s = shapes_of(h, lay, nullptr, &st);
  shift_shapes(&s, -x0, -y0);
  draw::Pixels part;
  part.w = sw;
  part.h = sh;
  part.px.assign(static_cast<size_t>(sw) * static_cast<size_t>(sh), 0xFFFFFF);
  drawing().render(part, s);
  for (int y = 0; y < sh; ++y)
    std::copy_n(part.px.begin() + static_cast<std::ptrdiff_t>(y) * sw, sw,
                px.px.begin() + static_cast<std::ptrdiff_t>(y0 + y) * px.w + x0);
}

// The first and last shown lines of the one selected block with a border
// (-1 -1 for none; -2 -2 when a locked line is in it).
std::array<int, 2> border_ends(uint32_t h, const std::vector<CellSpan>& s, bool rows, int band) {
  std::array<int, 2> e{-1, -1};
  if (!held_value(h, G_SELECTION) || int_item(h, G_SELALPHA, 1, 64) <= 0 || int_item(h, G_SELBORDER, 0, 3) <= 0) return e;
  std::vector<Block> sel = selection(h);
  if (sel.size() != 1) return e;
  int lo = rows ? sel[0].top : sel[0].left, hi = rows ? sel[0].bottom : sel[0].right;
  for (const CellSpan& x : s)
    if (x[0] >= lo && x[0] <= hi) {
      if (x[1] < band) return {-2, -2};
      if (e[0] < 0) e[0] = x[0];
      e[1] = x[0];
    }
  return e;
}

// The kept picture brought up to date by moving it: false when it cannot
// be.
bool scroll_kept(uint32_t h, Kept& k, const Layout& lay) {
  const Layout& old = k.lay;
  State st = state_of(h);
  if (!k.plain || k.px.w != lay.bars.w || k.px.h != lay.bars.ht || k.written != g_written[h]) return false;
  if (st.row != k.st.row || st.col != k.st.col || colours_now() != k.colours || !plain_now(h, lay)) return false;
  if (lay.w != old.w || lay.ht != old.ht || lay.tw != old.tw || lay.th != old.th || lay.row_band != old.row_band ||
      lay.col_band != old.col_band || lay.bars.v != old.bars.v || lay.bars.h != old.bars.h)
    return false;
  bool rows = st.top != k.st.top, cols = st.left != k.st.left;
  if (rows && cols) return false;
  if (rows || cols) {
    if ((rows ? lay.cs : lay.rs) != (rows ? old.cs : old.rs)) return false;
    int delta = 0, band = rows ? lay.row_band : lay.col_band, limit = rows ? lay.ht : lay.w;
    const std::vector<CellSpan>& was = rows ? old.rs : old.cs;
    const std::vector<CellSpan>& now = rows ? lay.rs : lay.cs;
    if (!moved_by(was, now, band, &delta) || std::abs(delta) >= limit - band) return false;
    // A block with locked lines in it has a border across the locked and
    // the scrolling lines.
    std::array<int, 2> ends_was = border_ends(h, was, rows, band), ends_now = border_ends(h, now, rows, band);
    if (ends_was[0] == -2 || ends_now[0] == -2) return false;
    // Move the pixels of the scrolling lines.
    int from = delta > 0 ? band + delta : band, to = delta > 0 ? band : band - delta, n = limit - band - std::abs(delta);
    uint32_t* p = k.px.px.data();
    int pw = k.px.w;
    if (rows) {
      for (int i = 0; i < n; ++i) {
        int y = delta > 0 ? i : n - 1 - i;
        std::memmove(p + static_cast<ptrdiff_t>(to + y) * pw, p + static_cast<ptrdiff_t>(from + y) * pw,
                     static_cast<size_t>(lay.w) * sizeof(uint32_t));
      }
    } else {
      for (int y = 0; y < lay.ht; ++y)
        std::memmove(p + static_cast<ptrdiff_t>(y) * pw + to, p + static_cast<ptrdiff_t>(y) * pw + from,
                     static_cast<size_t>(n) * sizeof(uint32_t));
    }
    // The lines that came into view.
    int cur = rows ? st.row : st.col;
    Strip fresh{rows, delta > 0 ? limit - delta : band, delta > 0 ? limit : band - delta, cur};
    // The current cell's frame reaches a pixel above (left of) its cell:
    // that pixel is drawn again where it did not move with the cell.
    auto find = [&](const std::vector<CellSpan>& v) -> const CellSpan* {
      for (const CellSpan& x : v)
        if (x[0] == cur) return &x;
      return nullptr;
    };
    const CellSpan *o = find(was), *c = find(now);
    std::vector<int> stale;
    auto again = [&](int y) {
      if (y < 0 || y >= limit || (y >= fresh.from && y < fresh.to)) return;
      if (y == fresh.from - 1) fresh.from = y;
      else stale.push_back(y);
    };
    bool fixed = o && c && (*o)[1] < band && (*c)[1] < band;
    bool moved = o && c && (*o)[1] >= band && (*c)[1] >= band && (*o)[1] - 1 >= from && (*o)[1] - 1 < from + n;
    if (!fixed && !moved) {
      if (o) {
        // Where its pixel was: standing still, or moved with the lines.
        int y = (*o)[1] - 1;
        if (y >= band) y = y - delta >= to && y - delta < to + n ? y - delta : -1;
        again(y);
      }
      if (c) again((*c)[1] - 1);
    }
    draw_strip(h, lay, k.px, fresh);
    for (int y : stale) draw_strip(h, lay, k.px, Strip{rows, y, y + 1, cur});
    // The lines that end the border of the selection, before and after.
    if (ends_was != ends_now)
      for (int d : {ends_was[0], ends_was[1], ends_now[0], ends_now[1]})
        for (const CellSpan& x : now)
          if (x[0] == d && d >= 0 && (x[1] < fresh.from || x[1] + x[2] > fresh.to))
            draw_strip(h, lay, k.px, Strip{rows, x[1], std::min(x[1] + x[2], limit), cur});
  }
  // The bars: their place is blank, then they are drawn.
  std::vector<draw::Shape> bar;
  bar_shapes(h, lay.bars, &bar, nullptr);
  uint32_t* p = k.px.px.data();
  for (int y = 0; y < k.px.h; ++y)
    for (int x = (y < lay.ht ? lay.w : 0); x < k.px.w; ++x) p[static_cast<ptrdiff_t>(y) * k.px.w + x] = 0xFFFFFF;
  drawing().render(k.px, bar);
  return true;
}

void written(uint32_t h, int code) {
  if (code != G_STATE && code != G_INDEX && type_of(h) == T_GRID) g_written[h] = ++g_writes;
}

}  // namespace

void paint_forget(uint32_t h) {
  g_kept.erase(h);
  g_written.erase(h);
}

const draw::Pixels& picture(uint32_t h, int w, int ht) {
  Kept& k = g_kept[h];
  Layout lay = layout_of(h, w, ht);
  if (!scroll_kept(h, k, lay)) {
    k.px.w = w;
    k.px.h = ht;
    k.px.px.assign(static_cast<size_t>(w) * ht, 0xFFFFFF);
    // In the themed look the shapes are drawn in runs, each themed step
    // between the run before it and the run after.
    std::vector<Themed> steps;
    bool themed = themes_active();
    std::vector<draw::Shape> s = shapes_of(h, lay, themed ? &steps : nullptr, nullptr);
    if (steps.empty()) {
      drawing().render(k.px, s);
    } else {
      size_t from = 0;
      for (const Themed& t : steps) {
        size_t at = std::min(t.at, s.size());
        if (at > from) drawing().render(k.px, std::vector<draw::Shape>(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                                       s.begin() + static_cast<std::ptrdiff_t>(at)));
        from = std::max(from, at);
        draw_themed(k.px.px.data(), w, ht, t.part, t.state, t.x, t.y, t.w, t.h);
      }
      if (from < s.size())
        drawing().render(k.px, std::vector<draw::Shape>(s.begin() + static_cast<std::ptrdiff_t>(from), s.end()));
    }
    k.plain = plain_now(h, lay);
    k.written = g_written[h];
    k.colours = colours_now();
  }
  k.st = state_of(h);
  k.lay = std::move(lay);
  return k.px;
}

void paint(uint32_t h, void* cr, int w, int ht) {
  if (!g_module_ready || !entry_of(h) || w <= 0 || ht <= 0) return;
  drawing().blit(cr, picture(h, w, ht));
}

[[gnu::cold]] void paint_install() { g_value_held = written; }

}  // namespace tv::gui::grid
