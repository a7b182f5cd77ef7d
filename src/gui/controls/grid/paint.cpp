// Painting a Grid: the titles, the cells shown (locked lines first, then
// the scrolling ones from the origin), their grid lines and the current
// cell's frame become shapes of the drawing module, drawn off-screen and
// put on the window at once. Painting reads the model only; nothing it
// does can fail.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/store.h"
#include "gui/values.h"
#include "platform/utf8.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::gui::grid {

namespace {

bool g_module_ready = false;

std::string utf8(const std::u32string& s) { return utf8_string(s); }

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

// A text in a box, cut to fit: left, centred or right (halign 0 1 2).
void text_in(std::vector<draw::Shape>* out, draw::Module& m, const std::u32string& t, int x, int y, int w, int h,
             int halign, uint32_t col) {
  if (t.empty() || w <= 4) return;
  draw::Shape s;
  s.kind = draw::SK_TEXT;
  s.font.px = 13;
  s.pen_col = col;
  std::u32string cut = t.substr(0, 256);
  for (char32_t& c : cut)
    if (c < 32) c = U' ';
  double tw = 0, th = 0;
  m.text_size(s.font, utf8(cut), &tw, &th);
  while (!cut.empty() && tw > w - 4) {
    cut.pop_back();
    m.text_size(s.font, utf8(cut), &tw, &th);
  }
  s.text = utf8(cut);
  s.halign = halign;
  s.valign = 1;
  s.x = halign == 0 ? x + 3 : halign == 1 ? x + w / 2.0 : x + w - 3;
  s.y = y + h / 2.0;
  out->push_back(s);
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

}  // namespace

void paint_ready() { g_module_ready = true; }

std::vector<draw::Shape> shapes(uint32_t h, int w, int ht) {
  std::vector<draw::Shape> out;
  draw::Module& m = drawing();
  Backend& b = backend();
  uint32_t window = b.system_colour(5), text = b.system_colour(8), face = b.system_colour(15),
           shadow = b.system_colour(16), lines = 0xC0C0C0;
  out.push_back(rect(0, 0, w, ht, window, false, 0));
  int tw = title_width(h), th = title_height(h);
  Order ro = order_of(h, true), co = order_of(h, false);
  // The lines shown: (data index, start, size).
  auto spans = [&](bool rows) {
    std::vector<std::array<int, 3>> s;
    const Order& o = rows ? ro : co;
    int at = rows ? th : tw, limit = rows ? ht : w;
    int locked = static_cast<int>(o.locked.size());
    auto add = [&](int p) {
      int d = o.data_at(p);
      int sz = rows ? row_height(h, d) : col_width(h, d);
      if (sz > 0) s.push_back({d, at, sz});
      at += sz;
    };
    for (int p = 0; p < locked && p < o.count; ++p) add(p);
    for (int p = first_scrolling(h, rows); p < o.count && at < limit; ++p) add(p);
    return s;
  };
  auto rs = spans(true), cs = spans(false);
  State st = state_of(h);
  for (auto& r : rs)
    for (auto& c : cs) {
      int row = r[0], col = c[0];
      LocalRoots v(1);
      v.set(0, cell_set(h, row, col) ? cell_value(h, row, col) : 0);
      Ref x = v.get(0);
      bool number = x && is_num(x);
      text_in(&out, m, value_text(x), c[1], r[1], c[2], r[2], number ? 2 : 0, text);
      out.push_back(line(c[1] + c[2] - 1, r[1], c[1] + c[2] - 1, r[1] + r[2], lines));
      out.push_back(line(c[1], r[1] + r[2] - 1, c[1] + c[2], r[1] + r[2] - 1, lines));
      if (row == st.row && col == st.col) {
        draw::Shape f = rect(c[1], r[1], c[2] - 1, r[2] - 1, 0, true, text);
        f.fill = draw::FILL_NONE;
        f.pen_w = 2;
        out.push_back(f);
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

  if (th > 0) {
    out.push_back(rect(0, 0, w, th, face, false, 0));
    for (auto& c : cs) {
      out.push_back(line(c[1] + c[2] - 1, 0, c[1] + c[2] - 1, th, shadow));
      text_in(&out, m, title_text(h, true, c[0]), c[1], 0, c[2], th, 1, text);
    }
    out.push_back(line(0, th - 1, w, th - 1, shadow));
  }
  if (tw > 0) {
    out.push_back(rect(0, th, tw, ht - th, face, false, 0));
    for (auto& r : rs) {
      out.push_back(line(0, r[1] + r[2] - 1, tw, r[1] + r[2] - 1, shadow));
      text_in(&out, m, title_text(h, false, r[0]), 0, r[1], tw, r[2], 0, text);
    }
    out.push_back(line(tw - 1, 0, tw - 1, ht, shadow));
  }
  // Shown comments: balloons beside their cells, an arrow to the cell
  // (the topmost drawn last).
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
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
  return out;
}

void paint(uint32_t h, void* cr, int w, int ht) {
  if (!g_module_ready || !entry_of(h) || w <= 0 || ht <= 0) return;
  draw::Pixels px;
  px.w = w;
  px.h = ht;
  px.px.assign(static_cast<size_t>(w) * ht, 0xFFFFFF);
  std::vector<draw::Shape> s = shapes(h, w, ht);
  drawing().render(px, s);
  drawing().blit(cr, px);
}

}  // namespace tv::gui::grid
