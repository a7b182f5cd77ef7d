// The Grid's current cell, its input objects and its events: every user
// action is offered to the program as an event first, and the action
// itself is that event's default processing (so ⎕NQ of the event does the
// same). Geometry of the cell area (hit tests, cell rectangles) is here
// too.
//
// Editing: the input object of the current cell's type (an Edit, Spinner,
// ButtonEdit … named by Input) is loaded with the cell's value when the
// cell becomes current; what it holds when the edit is committed (Enter,
// Tab, a move of the current cell) is offered as CellChange, and stored
// (CellChanged) unless refused. A plain field's text that is one number is
// stored as that number.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/clipboard.h"
#include "gui/codes.h"
#include "platform/utf8.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/fields.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::gui::grid {

Args::Args(uint32_t n) { r_.set(0, nested_of(n)); }
void Args::add(Ref v) { W(pocket_data(r_.get(0)), i_++) = v; }
int raise(uint32_t h, int ev, const Args& args) { return fire_message(h, ev, args.slot()); }

namespace {

// The editor of each Grid: the input object loaded, the cell and the text
// it was loaded with (a commit of the same text changes nothing).
struct Editor {
  uint32_t input = 0;
  int row = -1, col = -1;
  std::u32string loaded;
  bool display_only = false;  // a value of several lines in a one-line field
};
std::unordered_map<uint32_t, Editor> g_editors;

uint32_t resolve(Ref x) {
  if (!x || !is_pocket_ref(x)) return 0;
  if (Ref ns = ns_of_ref(x)) return object_of_ns(ns);
  if (!is_chars(x) || pocket_count(x) == 0) return 0;
  std::u32string t = pocket_chars(x);
  std::u16string name;
  for (char32_t c : t)
    if (c != U' ') name.push_back(static_cast<char16_t>(c));
  bool valid = false;
  Ref sym = ns_lookup_path(name, &valid);
  if (!sym || symbol_class(sym) != 9) return 0;
  return object_of_ns(ns_of_ref(W(sym, 5)));
}

std::u32string text_of(uint32_t h) {
  Ref t = held_value(h, props::kText15);
  return t && is_chars(t) && pocket_count(t) ? pocket_chars(t) : U"";
}

void set_text(uint32_t h, const std::u32string& t) {
  hold(h, props::kText15, chars_pocket(t));
  prop_applied(h, props::kText15);
}

bool typed_field(uint32_t input) {
  Ref f = held_value(input, props::kFieldType217);
  if (!f || !is_chars(f) || pocket_count(f) == 0) return false;
  std::u32string t = pocket_chars(f);
  return t != U"Char" && t != U"Password";
}

int msg_int(Ref rec_slot, uint32_t i, int dflt) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  if (!m || !is_nested(m) || i >= pocket_count(m)) return dflt;
  double d = 0;
  Ref x = item(m, i);
  if (!is_num(x) || pocket_count(x) == 0 || !num_at(x, 0, &d) || !std::isfinite(d)) return dflt;
  if (d > 2147483647.0 || d < -2147483647.0) TV_SIGNAL(EN_DOMAIN, 0, "grid", 60);
  return static_cast<int>(d);
}

Ref msg_ref(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

uint32_t msg_count(Ref rec_slot) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) ? pocket_count(m) : 0;
}

// ---- geometry: display positions shown, from the locked ones on

// The display positions shown along an axis, in screen order, each with its
// start and size in pixels.
struct Span {
  int pos, start, size;
};
std::vector<Span> shown(uint32_t h, bool rows, int limit) {
  Order order = order_of(h, rows);
  int locked = static_cast<int>(order.locked.size());
  int at = rows ? title_height(h) : title_width(h);
  std::vector<Span> out;
  auto add = [&](int p) {
    int data = order.data_at(p);
    int sz = shown_size(h, rows, data);
    out.push_back({p, at, sz});
    at += sz;
  };
  for (int p = 0; p < locked && p < order.count; ++p) add(p);
  for (int p = first_scrolling(h, rows); p < order.count && at < limit; ++p) add(p);
  return out;
}

// Where titles and cells are: the client area less the scroll bars.
void client_size(uint32_t h, int* w, int* ht) { cell_area(h, w, ht); }

// The data cell under a client point: -1 over a title strip, the count
// past the last line.
void cell_at(uint32_t h, int y, int x, int* row, int* col) {
  int w, ht;
  client_size(h, &w, &ht);
  auto find = [&](bool rows, int v) {
    if (v < (rows ? title_height(h) : title_width(h))) return -1;
    Order order = order_of(h, rows);
    int limit = (rows ? ht : w) + 1;
    for (const Span& s : shown(h, rows, std::max(limit, v + 1)))
      if (v >= s.start && v < s.start + s.size) return order.data_at(s.pos);
    return order.count;
  };
  *row = find(true, y);
  *col = find(false, x);
}

// The rectangle (y x h w) of a data cell; false when it is not shown.
bool cell_rect(uint32_t h, int row, int col, int* out) {
  Order ro = order_of(h, true), co = order_of(h, false);
  int cw, ch;
  client_size(h, &cw, &ch);
  auto where = [&](bool rows, int data, int* start, int* size) {
    int p = (rows ? ro : co).position_of(data);
    if (p < 0) return false;
    for (const Span& s : shown(h, rows, (rows ? ch : cw) + 1))
      if (s.pos == p) {
        *start = s.start;
        *size = s.size;
        return true;
      }
    return false;
  };
  return where(true, row, &out[0], &out[2]) && where(false, col, &out[1], &out[3]);
}

// Scroll so that the current cell is shown whole (scrolling lines only).
void scroll_into_view(uint32_t h) {
  State s = state_of(h);
  int w, ht;
  client_size(h, &w, &ht);
  for (bool rows : {true, false}) {
    Order order = order_of(h, rows);
    int p = order.position_of(rows ? s.row : s.col);
    if (p < 0) continue;
    if (p < static_cast<int>(order.locked.size())) continue;
    int& origin = rows ? s.top : s.left;
    if (p < first_scrolling(h, rows)) {
      origin = p;
    } else {
      int limit = rows ? ht : w;
      for (;;) {
        set_state(h, s);
        bool whole = false;
        for (const Span& sp : shown(h, rows, limit + 1))
          if (sp.pos == p) whole = sp.start + sp.size <= limit || sp.pos == first_scrolling(h, rows);
        if (whole || origin >= p) break;
        ++origin;
      }
    }
    set_state(h, s);
  }
}

// ---- stepping

bool auto_expand(uint32_t h, bool rows) {
  std::vector<double> a = numbers_of(held_value(h, G_AUTOEXPAND));
  return a.size() == 2 && a[rows ? 0 : 1] != 0;
}

// Offer a new line at the end (AutoExpand): true when it was added.
bool offer_line(uint32_t h, bool rows) {
  int rn, cn;
  shape_of(h, &rn, &cn);
  int n = rows ? rn : cn;
  Args a(1);
  a.add(scalar_int(n + quad_io()));
  int rv = raise(h, rows ? EV_ADDROW : EV_ADDCOL, a);
  if (rv != 0) return false;
  insert_line(h, rows, n, true, -1, -1, true);
  return true;
}

// Tab (along the row) or Enter (down the column), backwards with Shift,
// wrapping; past the end a line is offered when AutoExpand allows it.
void step(uint32_t h, bool along_row, bool back) {
  if (!commit_edit(h)) return;
  int rn, cn;
  shape_of(h, &rn, &cn);
  if (rn == 0 || cn == 0) return;
  State s = state_of(h);
  int r = s.row, c = s.col;
  if (along_row) {
    c += back ? -1 : 1;
    if (c >= cn) {
      c = 0;
      ++r;
    } else if (c < 0) {
      c = cn - 1;
      --r;
    }
  } else {
    r += back ? -1 : 1;
    if (r >= rn) {
      r = 0;
      ++c;
    } else if (r < 0) {
      r = rn - 1;
      --c;
    }
  }
  if (along_row ? r >= rn : c >= cn) {
    bool rows = along_row;
    if (auto_expand(h, rows)) {
      if (!offer_line(h, rows)) return;
    } else {
      r = along_row ? 0 : r;
      c = along_row ? c : 0;
    }
  }
  if (r < 0) r = rn - 1;
  if (c < 0) c = cn - 1;
  move_current(h, r, c, false);
}

uint32_t grid_of_editor(uint32_t input) {
  for (auto& [g, e] : g_editors)
    if (e.input == input && entry_of(g)) return g;
  return 0;
}

// The input object's window over the current cell when both share the
// Grid's parent; parked out of sight while the cell is not shown.
void place_editor(uint32_t h) {
  auto it = g_editors.find(h);
  if (it == g_editors.end() || !it->second.input) return;
  uint32_t in = it->second.input, n = native_of(in);
  if (!n || parent_of(in) != parent_of(h)) return;
  int gx, gy, gw, gh, rc[4] = {0, 0, 0, 0};
  object_rect(h, &gx, &gy, &gw, &gh);
  State s = state_of(h);
  if (cell_rect(h, s.row, s.col, rc) && rc[0] < gh && rc[1] < gw) {
    backend().set_geometry(n, gx + rc[1], gy + rc[0], std::min(rc[3], gw - rc[1]) - 1, std::min(rc[2], gh - rc[0]) - 1);
  } else {
    backend().set_geometry(n, -rc[3], -rc[2], rc[3], rc[2]);
  }
}

}  // namespace

// ---- the editor

void move_editor(uint32_t h) { place_editor(h); }

bool input_is_typed(uint32_t input) { return typed_field(input); }

bool input_takes_empty(uint32_t input) {
  double vie = 0;
  Ref vi = held_value(input, props::kValidIfEmpty);
  return vi && is_num(vi) && num_at(vi, 0, &vie) && vie != 0;
}

uint32_t input_of(uint32_t h, int row, int col) {
  Ref in = held_value(h, G_INPUT);
  if (!in) return 0;
  if (!is_nested(in)) return resolve(in);
  uint32_t n = pocket_count(in);
  uint32_t t = static_cast<uint32_t>(cell_type_index(h, row, col));
  if (n == 0) return 0;
  uint32_t k = n == 1 ? 0 : t;
  if (k >= n) return 0;
  uint32_t o = resolve(item(in, k));
  return o && o != h && entry_of(o) ? o : 0;
}

void load_editor(uint32_t h) {
  State s = state_of(h);
  Editor& e = g_editors[h];
  int rn, cn;
  shape_of(h, &rn, &cn);
  e.input = rn && cn ? input_of(h, s.row, s.col) : 0;
  e.row = s.row;
  e.col = s.col;
  e.loaded.clear();
  e.display_only = false;
  if (!e.input) return;
  uint32_t input = e.input;
  LocalRoots r(1);
  r.set(0, cell_value(h, s.row, s.col));
  if (!cell_set(h, s.row, s.col)) r.set(0, chars_pocket(U""));
  Ref v = r.get(0);
  double d = 0;
  if (typed_field(input) && is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &d)) {
    pocket_ref(v);
    hold(input, props::kValue, v);
    field_prop_applied(input, props::kValue);
    if (uint32_t n = native_of(input)) backend().set_text(n, text_of(input));
  } else if (Ref st = held_value(input, P_STYLE); is_chars(v) && pocket_rank(v) == 2 && pocket_shape(v)[0] > 1 &&
                                                   !(st && is_chars(st) && pocket_chars(st) == U"Multi")) {
    // Lines in a one-line field: the first shows, and the cell is only shown
    // until another value is loaded.
    uint32_t w = pocket_shape(v)[1];
    set_text(input, pocket_chars(v).substr(0, w));
    g_editors[h].display_only = true;
  } else {
    set_text(input, value_text(v));
  }
  g_editors[h].loaded = text_of(input);
  place_editor(h);
}

bool commit_edit(uint32_t h) {
  auto it = g_editors.find(h);
  if (it == g_editors.end() || !it->second.input || !entry_of(it->second.input)) return true;
  Editor e = it->second;
  if (e.display_only) return true;
  int rn, cn;
  shape_of(h, &rn, &cn);
  if (e.row < 0 || e.col < 0 || e.row >= rn || e.col >= cn) return true;
  std::u32string now = text_of(e.input);
  if (now == e.loaded) return true;
  int io = quad_io();
  bool typed = typed_field(e.input);
  LocalRoots r(1);
  r.set(0, read_prop(e.input, props::kValue));
  int status = field_text_status(e.input);
  bool empty = status == 2 || pocket_count(r.get(0)) == 0 || now.find_first_not_of(U' ') == std::u32string::npos;
  bool valid_if_empty = input_takes_empty(e.input);
  bool bad = typed && status == 0 && !empty;
  if (empty) {
    if (typed) r.set(0, scalar_int(0));
    else r.set(0, chars_pocket(U""));
    bad = !valid_if_empty && typed;
  }
  Args a(6);
  a.add(scalar_int(e.row + io));
  a.add(scalar_int(e.col + io));
  Ref v = r.get(0);
  pocket_ref(v);
  a.add(v);
  if (Ref ns = ns_of_object(h)) {
    Ref ref = W(ns, NSW_REF);
    pocket_ref(ref);
    a.add(ref);
  } else {
    a.add(chars_pocket(U""));
  }
  a.add(scalar_int(e.row + io));
  a.add(scalar_int(e.col + io));
  g_editors[h].loaded = now;
  if (bad) {
    raise(h, EV_CELLERROR, a);
    set_cell_set(h, e.row, e.col, false);
    return false;
  }
  if (raise(h, EV_CELLCHANGE, a) == 0) store_cell(h, e.row, e.col, r.get(0), true);
  return true;
}

bool store_cell(uint32_t h, int row, int col, Ref value, bool undo_it) {
  int rn, cn;
  shape_of(h, &rn, &cn);
  if (row < 0 || col < 0 || row >= rn || col >= cn) return false;
  LocalRoots r(3);
  r.hold(0, value);
  if (undo_it) {
    r.set(1, cell_value(h, row, col));
    push_undo(h, EV_CELLCHANGE, row, col, cell_set(h, row, col) ? 1 : 0, 0, r.slot(1), 0);
  }
  // A copy of Values with the one item replaced.
  uint32_t n = static_cast<uint32_t>(rn) * static_cast<uint32_t>(cn);
  uint32_t at = static_cast<uint32_t>(row) * static_cast<uint32_t>(cn) + static_cast<uint32_t>(col);
  r.set(2, matrix_alloc(ET_NESTED, static_cast<uint32_t>(rn), static_cast<uint32_t>(cn)));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(2)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref x;
    if (i == at) {
      x = r.get(0);
      pocket_ref(x);
    } else {
      x = array_item(values_of(h), i);
    }
    W(pocket_data(r.get(2)), i) = x;
  }
  nested_to_simple(r.slot(2));
  hold_value(h, G_VALUES, r.slot(2));
  align_forget(h);
  set_cell_set(h, row, col, true);
  Args a(3);
  int io = quad_io();
  a.add(scalar_int(row + io));
  a.add(scalar_int(col + io));
  Ref v = r.get(0);
  pocket_ref(v);
  a.add(v);
  raise(h, EV_CELLCHANGED, a);
  State s = state_of(h);
  if (s.row == row && s.col == col) load_editor(h);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
  return true;
}

void set_current(uint32_t h, int row, int col, bool commit, bool from_mouse) {
  int rn, cn;
  shape_of(h, &rn, &cn);
  row = std::clamp(row, 0, std::max(rn - 1, 0));
  col = std::clamp(col, 0, std::max(cn - 1, 0));
  if (commit && !commit_edit(h)) return;
  // Selected before the move (with no selection held, the current cell is
  // the selection). The press has selected the cell already (a block of its
  // own with Ctrl: the others stay); CellDown served after the button was let
  // go must not undo a block dragged out from it.
  if (rn && cn && !cell_in_last_block(h, row, col, !from_mouse)) select_cell(h, row, col);
  State s = state_of(h);
  s.row = row;
  s.col = col;
  set_state(h, s);
  scroll_into_view(h);
  load_editor(h);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
}

void move_current(uint32_t h, int row, int col, bool from_mouse) {
  int rn, cn;
  shape_of(h, &rn, &cn);
  if (row < 0 || col < 0 || row >= rn || col >= cn) return;
  State s = state_of(h);
  if (s.row == row && s.col == col) {
    if (!from_mouse) load_editor(h);
    return;
  }
  int io = quad_io();
  Args a(5);
  a.add(scalar_int(row + io));
  a.add(scalar_int(col + io));
  a.add(scalar_int(1));
  a.add(scalar_int(0));
  a.add(scalar_int(from_mouse ? 1 : 0));
  if (raise(h, EV_CELLMOVE, a) == 0) set_current(h, row, col, true, from_mouse);
}

// A press in progress: on a grid line that may be dragged (the line's
// direction, its index, -1 for a title strip, and where its row or column
// starts), or on a cell (the selection is dragged from it).
struct Press {
  bool line = false, rows = false;
  int index = 0, origin = 0;
  int row = -1, col = -1;
  int at = -1;         // a line drag: where the pointer is along its axis
  bool moved = false;  // a cell press: the selection followed the pointer
  // A block dragged by its border: the block, the pressed cell's offset
  // into it, and where its first cell would go.
  bool block = false;
  Block source{0, 0, 0, 0};
  int grab_row = 0, grab_col = 0, to_row = 0, to_col = 0;
};
std::unordered_map<uint32_t, Press> g_presses;

void grid_forget(uint32_t h) {
  g_editors.erase(h);
  g_presses.erase(h);
  bar_forget(h);
  align_forget(h);
  paint_forget(h);
}
bool is_editor(uint32_t h) { return grid_of_editor(h) != 0; }

// ---- keys

bool resizable(uint32_t h, bool rows, int index) {
  std::vector<double> x = numbers_of(held_value(h, rows ? G_RESIZEROWS : G_RESIZECOLS));
  size_t k = x.size() == 1 ? 0 : static_cast<size_t>(index);
  return index >= 0 && k < x.size() && x[k] != 0;
}

bool title_resizable(uint32_t h, bool rows) {
  std::vector<double> x = numbers_of(held_value(h, rows ? G_RESIZECOLTITLES : G_RESIZEROWTITLES));
  return !x.empty() && x[0] != 0;
}

// The grid line that may be dragged at a client point (within 3 pixels of
// it): a row's bottom in the row titles, a column's right edge in the
// column titles, or the edge of a title strip (index -1).
bool line_at(uint32_t h, int y, int x, Press* p) {
  int tw = title_width(h), th = title_height(h), cw, ch;
  client_size(h, &cw, &ch);
  bool in_row_titles = x + 1 < tw, in_col_titles = y + 1 < th;
  if (in_row_titles && std::abs(y + 1 - th) < 4 && title_resizable(h, true)) {
    *p = {true, true, -1, 0, -1, -1};
    return true;
  }
  if (in_col_titles && std::abs(x + 1 - tw) < 4 && title_resizable(h, false)) {
    *p = {true, false, -1, 0, -1, -1};
    return true;
  }
  if (!in_row_titles && !in_col_titles) return false;
  bool rows = in_row_titles && !in_col_titles;
  int v = rows ? y : x;
  Order order = order_of(h, rows);
  std::vector<Span> sp = shown(h, rows, (rows ? ch : cw) + 1);
  for (auto it = sp.rbegin(); it != sp.rend(); ++it) {
    int edge = it->start + it->size - 1, data = order.data_at(it->pos);
    if (it->size > 0 && v >= edge - 3 && v <= edge + 3 && resizable(h, rows, data)) {
      *p = {true, rows, data, it->start, -1, -1};
      return true;
    }
  }
  return false;
}

// A press on the border of a selection of one block (the band of 3 pixels
// inside its shown rectangle) starts moving the block.
bool border_at(uint32_t h, int y, int x, Press* p) {
  if (!held_value(h, G_SELECTION)) return false;
  std::vector<Block> sel = selection(h);
  if (sel.size() != 1) return false;
  const Block& k = sel[0];
  int cw, ch, x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  client_size(h, &cw, &ch);
  Order ro = order_of(h, true), co = order_of(h, false);
  for (const Span& s : shown(h, true, ch + 1)) {
    int d = ro.data_at(s.pos);
    if (d >= k.top && d <= k.bottom && s.size > 0) y0 = std::min(y0, s.start), y1 = std::max(y1, s.start + s.size - 1);
  }
  for (const Span& s : shown(h, false, cw + 1)) {
    int d = co.data_at(s.pos);
    if (d >= k.left && d <= k.right && s.size > 0) x0 = std::min(x0, s.start), x1 = std::max(x1, s.start + s.size - 1);
  }
  if (x1 < 0 || y1 < 0 || x < x0 || x > x1 || y < y0 || y > y1) return false;
  if (x > x0 + 2 && x < x1 - 2 && y > y0 + 2 && y < y1 - 2) return false;
  int row, col;
  cell_at(h, y, x, &row, &col);
  row = std::clamp(row, k.top, k.bottom);
  col = std::clamp(col, k.left, k.right);
  *p = Press{};
  p->block = true;
  p->source = k;
  p->grab_row = row - k.top;
  p->grab_col = col - k.left;
  p->to_row = k.top;
  p->to_col = k.left;
  return true;
}

// The outline snaps to the cell under the pointer, kept inside Values:
// true when it moved.
bool block_follow(uint32_t h, Press* p, int y, int x) {
  int rn, cn, row, col;
  shape_of(h, &rn, &cn);
  cell_at(h, y, x, &row, &col);
  int br = p->source.bottom - p->source.top, bc = p->source.right - p->source.left;
  int tr = std::clamp(row - p->grab_row, 0, std::max(rn - 1 - br, 0));
  int tc = std::clamp(col - p->grab_col, 0, std::max(cn - 1 - bc, 0));
  if (tr == p->to_row && tc == p->to_col) return false;
  p->to_row = tr;
  p->to_col = tc;
  return true;
}

bool block_drag(uint32_t h, Block* outline) {
  auto it = g_presses.find(h);
  if (it == g_presses.end() || !it->second.block) return false;
  const Press& p = it->second;
  *outline = {p.to_row, p.to_col, p.to_row + p.source.bottom - p.source.top, p.to_col + p.source.right - p.source.left};
  return true;
}

// The dragged block let go: GridDropSel with the source's first cell, its
// shape, the target's first cell, the shift state (Ctrl alone: a copy),
// 1 and the data; its default moves or copies the block, with undo.
void drop_dragged(uint32_t h, const Press& p, int shift) {
  if (p.to_row == p.source.top && p.to_col == p.source.left) return;
  int io = quad_io();
  LocalRoots r(1);
  block_data(h, p.source, r.slot(0));
  Args a(6);
  a.add(int_vector({p.source.top + io, p.source.left + io}));
  a.add(int_vector({p.source.bottom - p.source.top + 1, p.source.right - p.source.left + 1}));
  a.add(int_vector({p.to_row + io, p.to_col + io}));
  a.add(scalar_int(shift));
  a.add(scalar_int(1));
  Ref d = r.get(0);
  pocket_ref(d);
  a.add(d);
  if (raise(h, EV_GRIDDROPSEL, a) == 0) drop_block(h, p.source, p.to_row, p.to_col, shift == 2, true);
}

// A button let go: a grid line dragged gets its new size (offered as
// SetRowSize or SetColSize, undone by Undo); a press on a cell dragged to
// another makes the block between them the selection.
bool grid_release(uint32_t h, Ref rec_slot) {
  if (bar_release(h)) return true;
  auto it = g_presses.find(h);
  if (it == g_presses.end()) return false;
  Press p = it->second;
  g_presses.erase(it);
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int y = w[R_A0 + 3], x = w[R_A0 + 4];
  if (w[R_FLAGS] & RF_MESSAGE) {
    y = msg_int(rec_slot, 2, 0);
    x = msg_int(rec_slot, 3, 0);
  }
  int io = quad_io();
  if (p.block) {
    int shift = (w[R_FLAGS] & RF_MESSAGE) ? msg_int(rec_slot, 5, 0) : w[R_A0 + 2];
    block_follow(h, &p, y, x);
    if (uint32_t n = native_of(h)) backend().invalidate(n);
    drop_dragged(h, p, shift);
    return true;
  }
  if (p.line) {
    int size = std::max(0, (p.rows ? y : x) - p.origin + 1);
    int now = p.index < 0 ? (p.rows ? title_height(h) : title_width(h))
                          : p.rows ? row_height(h, p.index) : col_width(h, p.index);
    if (size == now) return true;
    Args a(3);
    a.add(scalar_int(p.index < 0 ? -1 : p.index + io));
    a.add(scalar_int(size));
    a.add(scalar_int(1));
    if (raise(h, p.rows ? EV_SETROWSIZE : EV_SETCOLSIZE, a) == 0) set_line_size(h, p.rows, p.index, size, true);
    if (uint32_t n = native_of(h)) backend().invalidate(n);
    return true;
  }
  int rn, cn, row, col;
  shape_of(h, &rn, &cn);
  cell_at(h, y, x, &row, &col);
  if (p.row < 0 || p.col < 0 || row < 0 || col < 0 || p.row >= rn || p.col >= cn) return true;
  row = std::min(row, rn - 1);
  col = std::min(col, cn - 1);
  if (row == p.row && col == p.col && !p.moved) return true;
  set_selection(h, {{std::min(row, p.row), std::min(col, p.col), std::max(row, p.row), std::max(col, p.col)}});
  raise_grid_select(h);
  if (uint32_t n = native_of(h)) backend().invalidate(n);
  return true;
}

// A press on the Grid: on a grid line that may be dragged, the drag starts
// (its size is given when the button is let go); else CellDown with the
// cell under the point, whose default moves the current cell there.
bool grid_mouse(uint32_t h, Ref rec_slot) {
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int y = w[R_A0 + 3], x = w[R_A0 + 4], button = w[R_A0 + 1], shift = w[R_A0 + 2];
  bool from_message = (w[R_FLAGS] & RF_MESSAGE) != 0;  // w is not read past here
  if (from_message) {
    y = msg_int(rec_slot, 2, 0);
    x = msg_int(rec_slot, 3, 0);
    button = msg_int(rec_slot, 4, 1);
    shift = msg_int(rec_slot, 5, 0);
  }
  g_presses.erase(h);
  if (button == 1 && bar_press(h, y, x)) return true;
  Press line;
  if (button == 1 && line_at(h, y, x, &line)) {
    g_presses[h] = line;
    return true;
  }
  if (button == 1 && border_at(h, y, x, &line)) {
    g_presses[h] = line;
    return true;
  }
  int row, col, io = quad_io();
  cell_at(h, y, x, &row, &col);
  if (button == 1) {
    Press p;
    p.row = row;
    p.col = col;
    g_presses[h] = p;
    // The pressed cell becomes the selection before CellDown is offered
    // (a block added to it with Ctrl when the style allows several).
    int rn, cn;
    shape_of(h, &rn, &cn);
    if (row >= 0 && col >= 0 && row < rn && col < cn) {
      select_cell(h, row, col, (shift & 2) != 0);
      if (uint32_t n = native_of(h)) backend().invalidate(n);
    }
  }
  // A press gives the Grid the focus: keys then come to it.
  if (uint32_t n = native_of(h); n && !from_message) backend().set_focus(n);
  // Items 6 and 7 are the cell; the title index last.
  Args m(7);
  for (int v : {y, x, button, shift, row < 0 ? row : row + io, col < 0 ? col : col + io, -1}) m.add(scalar_int(v));
  if (raise(h, EV_CELLDOWN, m) == 0) move_current(h, row, col, true);
  return true;
}

void cell_under(uint32_t h, int y, int x, int* row, int* col) { cell_at(h, y, x, row, col); }

// The pointer moving with no button down: the comments' hover.
void grid_pointer(uint32_t h, Ref rec_slot) {
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int y = w[R_A0 + 3], x = w[R_A0 + 4], button = w[R_A0 + 1];
  if (w[R_FLAGS] & RF_MESSAGE) {
    y = msg_int(rec_slot, 2, 0);
    x = msg_int(rec_slot, 3, 0);
    button = msg_int(rec_slot, 4, 0);
  }
  if (bar_drag(h, y, x)) return;
  int rn, cn, row, col;
  shape_of(h, &rn, &cn);
  if (auto it = g_presses.find(h); it != g_presses.end()) {
    // A drag: the line follows the pointer, or the selection grows from
    // the pressed cell to the one under it (GridSelect when let go).
    Press& p = it->second;
    uint32_t n = native_of(h);
    if (p.line) {
      p.at = p.rows ? y : x;
      if (n) backend().invalidate(n);
      return;
    }
    if (p.block) {
      if (block_follow(h, &p, y, x) && n) backend().invalidate(n);
      return;
    }
    cell_at(h, y, x, &row, &col);
    if (p.row < 0 || p.col < 0 || p.row >= rn || p.col >= cn || row < 0 || col < 0) return;
    row = std::min(row, rn - 1);
    col = std::min(col, cn - 1);
    std::vector<Block> want = {{std::min(row, p.row), std::min(col, p.col), std::max(row, p.row), std::max(col, p.col)}};
    std::vector<Block> now = selection(h);
    if (now.size() == 1 && now[0].top == want[0].top && now[0].left == want[0].left && now[0].bottom == want[0].bottom &&
        now[0].right == want[0].right)
      return;
    p.moved = true;
    set_selection(h, want);
    if (n) backend().invalidate(n);
    return;
  }
  if (button != 0) return;
  cell_at(h, y, x, &row, &col);
  if (row >= rn || col >= cn) row = col = -1;
  comment_pointer(h, y, x, row, col);
}

bool line_drag(uint32_t h, bool* rows, int* at) {
  auto it = g_presses.find(h);
  if (it == g_presses.end() || !it->second.line || it->second.at < 0) return false;
  *rows = it->second.rows;
  *at = it->second.at;
  return true;
}

bool grid_input(uint32_t h, int ev, Ref rec_slot) {
  if (ev == E_MOUSEDOWN) return type_of(h) == T_GRID && grid_mouse(h, rec_slot);
  if (ev == E_MOUSEMOVE) {
    if (type_of(h) == T_GRID) grid_pointer(h, rec_slot);
    return false;
  }
  if (ev == E_MOUSEUP) return type_of(h) == T_GRID && grid_release(h, rec_slot);
  if (ev == 8) {  // MouseWheel
    // y x buttons shift delta …; a record: delta buttons shift y x.
    if (type_of(h) != T_GRID) return false;
    const int32_t* w = record_words(slot_pocket(rec_slot));
    bool msg = (w[R_FLAGS] & RF_MESSAGE) != 0;
    int delta = msg ? msg_int(rec_slot, 6, 0) : w[R_A0];
    int keys = msg ? msg_int(rec_slot, 4, 0) | msg_int(rec_slot, 5, 0) : w[R_A0 + 1] | w[R_A0 + 2];
    wheel_scroll(h, delta, keys);
    return true;
  }
  if (ev != E_KEYPRESS) return false;
  uint32_t g = type_of(h) == T_GRID ? h : grid_of_editor(h);
  if (!g) return false;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  int ch = w[R_A0 + 2], key = w[R_A0 + 3], shift = w[R_A0 + 4];
  if (w[R_FLAGS] & RF_MESSAGE) {
    Ref k = msg_ref(rec_slot, 2);
    ch = key_item_char(k);
    key = msg_int(rec_slot, 3, ch);
    shift = msg_int(rec_slot, 4, 0);
  }
  if (shift & 4) return false;  // Alt: not the Grid's
  bool back = shift & 1;
  bool ctrl = (shift & 2) != 0;
  if (h == g && (ch == 3 || (ctrl && (key == 67 || key == 99)))) {
    commit_edit(g);
    copy_selection(g, true);
    return true;
  }
  // The InputModeKey (a key and its shift state) switches Scroll and InCell;
  // the other modes stay.
  if (std::vector<double> k = numbers_of(held_value(g, G_INPUTMODEKEY));
      h == g && ch == 0 && !k.empty() && key == static_cast<int>(k[0]) &&
      (shift & 3) == (k.size() > 1 ? static_cast<int>(k[1]) : 0)) {
    Ref m = held_value(g, G_INPUTMODE);
    std::u32string mode = m && is_chars(m) ? pocket_chars(m) : U"Scroll";
    if (mode == U"Scroll" || mode == U"InCell") hold(g, G_INPUTMODE, chars_pocket(mode == U"Scroll" ? U"InCell" : U"Scroll"));
    return true;
  }
  // Ctrl+X cuts the selection, Delete empties it (offered as GridCut and
  // GridDelete first).
  if (h == g && (ch == 24 || (ctrl && (key == 88 || key == 120)) || (key == 46 && ch == 0))) {
    commit_edit(g);
    delete_selection(g, key != 46 || ch != 0, true);
    return true;
  }
  if (h == g && (ch == 22 || (ctrl && (key == 86 || key == 118)))) {
    // The clipboard's block offered as GridPaste.
    std::string text;
    LocalRoots r(3);
    if (!clip::read_text(&text) || !clipboard_block(utf8_decode(text.c_str()), r.slot(0), r.slot(1))) return true;
    r.set(2, selection_read(g));
    Args a(4);
    for (uint32_t k = 0; k < 2; ++k) {
      Ref x = slot_pocket(r.slot(k));
      pocket_ref(x);
      a.add(x);
    }
    for (uint32_t k = 0; k < 2; ++k) {
      Ref x = item(r.get(2), k);
      pocket_ref(x);
      a.add(x);
    }
    if (raise(g, EV_GRIDPASTE, a) == 0) paste(g, r.slot(0), r.slot(1), true);
    return true;
  }
  if (ch == 13 || key == 13) {
    step(g, false, back);
    return true;
  }
  if (ch == 9 || key == 9) {
    step(g, true, back);
    return true;
  }
  if (ch == 27 || key == 27) {
    // Escape drops a drag of a block or a line: nothing is applied.
    if (auto it = g_presses.find(g); it != g_presses.end() && (it->second.block || it->second.line)) {
      g_presses.erase(it);
      if (uint32_t n = native_of(g)) backend().invalidate(n);
      return true;
    }
    load_editor(g);
    return true;
  }
  if (h == g && ch == 0 && key >= 37 && key <= 40) {
    // Arrows move the current cell without wrapping.
    State s = state_of(g);
    int r = s.row + (key == 38 ? -1 : key == 40 ? 1 : 0), c = s.col + (key == 37 ? -1 : key == 39 ? 1 : 0);
    if (!commit_edit(g)) return true;
    move_current(g, r, c, false);
    return true;
  }
  if (h == g && ch >= 32) {
    // A character typed on the Grid goes to the current cell's editor.
    auto it = g_editors.find(g);
    if (it == g_editors.end() || !it->second.input) return true;
    // The loaded text is selected whole: the first key replaces it.
    uint32_t in = it->second.input;
    std::u32string t = text_of(in);
    if (t == it->second.loaded) t.clear();
    set_text(in, t + std::u32string(1, static_cast<char32_t>(ch)));
    return true;
  }
  if (h == g && ch == 8) {
    auto it = g_editors.find(g);
    if (it != g_editors.end() && it->second.input) {
      std::u32string t = text_of(it->second.input);
      if (!t.empty()) t.pop_back();
      set_text(it->second.input, t);
    }
    return true;
  }
  return false;
}

// ---- events and methods

int grid_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  int io = quad_io();
  bool from_message = record_words(slot_pocket(rec_slot))[R_FLAGS] & RF_MESSAGE;
  switch (ev) {
    case EV_CELLCHANGE: case EV_CELLMOVE: case EV_ADDROW: case EV_ADDCOL: case EV_DELROW: case EV_DELCOL:
    case EV_SETCELLTYPE: case EV_ROWCHANGE: case EV_COLCHANGE: case EV_CELLDOWN: case EV_UNDO:
    case EV_SETCELLSET: case EV_SETROWSIZE: case EV_SETCOLSIZE: case EV_DUPROW: case EV_DUPCOL:
    case EV_CELLFROMPOINT: case EV_GETCELLRECT: case EV_LOCKROWS: case EV_LOCKCOLS: case EV_EXPANDING:
    case EV_RETRACTING: case EV_GRIDCOPY: case EV_GRIDPASTE: case EV_GRIDDROPSEL: case EV_GRIDCOPYERROR:
    case EV_GRIDPASTEERROR: case EV_ADDCOMMENT: case EV_DELCOMMENT: case EV_GETCOMMENT: case EV_SHOWCOMMENT:
    case EV_HIDECOMMENT: case EV_CLICKCOMMENT: case EV_COLSORTED: case EV_ROWSETVISIBLEDEPTH: case EV_GRIDCUT:
    case EV_GRIDDELETE:
      break;
    default:
      return -1;
  }
  if (!enabled) return 1;
  if (!from_message) return 1;
  switch (ev) {
    case EV_CELLCHANGE: {
      Ref v = msg_ref(rec_slot, 4);
      if (!v) TV_SIGNAL(EN_LENGTH, 0, "grid", 61);
      store_cell(h, msg_int(rec_slot, 2, io) - io, msg_int(rec_slot, 3, io) - io, v, true);
      return 1;
    }
    case EV_CELLMOVE:
      set_current(h, msg_int(rec_slot, 2, io) - io, msg_int(rec_slot, 3, io) - io, true, msg_int(rec_slot, 6, 0) == 1);
      return 1;
    case EV_CELLDOWN: {
      // The cell: elements 6 and 7 when given, else the point y x.
      int row, col;
      if (msg_count(rec_slot) >= 8) {
        row = msg_int(rec_slot, 6, io - 1) - io;
        col = msg_int(rec_slot, 7, io - 1) - io;
      } else {
        cell_at(h, msg_int(rec_slot, 2, 0), msg_int(rec_slot, 3, 0), &row, &col);
      }
      move_current(h, row, col, true);
      return 1;
    }
    case EV_ADDROW: case EV_ADDCOL: {
      bool rows = ev == EV_ADDROW;
      int rn, cn;
      shape_of(h, &rn, &cn);
      int pos = msg_int(rec_slot, 2, (rows ? rn : cn) + io) - io;
      Ref title = msg_ref(rec_slot, 3);
      if (title && !is_chars(title)) title = 0;
      int size = msg_int(rec_slot, 4, -1);
      insert_line(h, rows, pos, true, -1, size, msg_int(rec_slot, 5, 1) != 0, title);
      return 1;
    }
    case EV_DELROW: case EV_DELCOL: {
      if (msg_count(rec_slot) < 3) TV_SIGNAL(EN_LENGTH, 0, "grid", 62);
      insert_line(h, ev == EV_DELROW, msg_int(rec_slot, 2, io) - io, false, -1, -1, msg_int(rec_slot, 3, 1) != 0);
      return 1;
    }
    case EV_DUPROW: case EV_DUPCOL: {
      int src = msg_int(rec_slot, 2, -1) - io, dst = msg_int(rec_slot, 3, -1) - io;
      if (src < 0 || dst < 0) return 1;
      bool rows = ev == EV_DUPROW;
      int rn, cn;
      shape_of(h, &rn, &cn);
      if (src >= (rows ? rn : cn)) return 1;
      int size = rows ? row_height(h, src) : col_width(h, src);
      insert_line(h, rows, dst, true, src, size, msg_int(rec_slot, 6, 1) != 0);
      // The source has moved one on when the new line went before it.
      if (msg_int(rec_slot, 4, 1) != 0) comments_copy(h, rows, dst <= src ? src + 1 : src, dst);
      return 1;
    }
    case EV_SETCELLTYPE: {
      int row = msg_int(rec_slot, 2, -1) - io, col = msg_int(rec_slot, 3, -1) - io, t = msg_int(rec_slot, 4, 1);
      int rn, cn;
      shape_of(h, &rn, &cn);
      if (row < 0 || col < 0 || row >= rn || col >= cn) return 1;
      Ref ct = held_value(h, G_CELLTYPES);
      std::vector<int32_t> x(static_cast<size_t>(rn) * static_cast<size_t>(cn), 0);
      if (ct && is_num(ct) && pocket_rank(ct) == 2) {
        int tr = static_cast<int>(pocket_shape(ct)[0]), tc = static_cast<int>(pocket_shape(ct)[1]);
        for (int i = 0; i < rn && i < tr; ++i)
          for (int j = 0; j < cn && j < tc; ++j) {
            double d = 0;
            num_at(ct, static_cast<uint32_t>(i * tc + j), &d);
            x[static_cast<size_t>(i * cn + j)] = static_cast<int32_t>(d);
          }
      }
      x[static_cast<size_t>(row * cn + col)] = t;
      LocalRoots r(1);
      r.set(0, matrix_alloc(ET_INT32, static_cast<uint32_t>(rn), static_cast<uint32_t>(cn)));
      std::copy(x.begin(), x.end(), pocket_data_as<int32_t>(r.get(0)));
      hold_value(h, G_CELLTYPES, r.slot(0));
      State s = state_of(h);
      if (s.row == row && s.col == col) load_editor(h);
      return 1;
    }
    case EV_SETCELLSET:
      set_cell_set(h, msg_int(rec_slot, 2, -1) - io, msg_int(rec_slot, 3, -1) - io, msg_int(rec_slot, 4, 1) != 0);
      return 1;
    case EV_ROWCHANGE: case EV_COLCHANGE: {
      bool rows = ev == EV_ROWCHANGE;
      int line = msg_int(rec_slot, 2, -1) - io;
      Ref v = msg_ref(rec_slot, 3);
      int rn, cn;
      shape_of(h, &rn, &cn);
      if (!v || line < 0 || line >= (rows ? rn : cn)) TV_SIGNAL(EN_INDEX, 0, "grid", 63);
      uint32_t along = static_cast<uint32_t>(rows ? cn : rn);
      if (pocket_count(v) != along && pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "grid", 64);
      // Each cell of the line through the one store (no undo, as before).
      LocalRoots r(2);
      r.hold(0, v);
      for (uint32_t k = 0; k < along; ++k) {
        r.set(1, array_item(r.get(0), pocket_count(r.get(0)) == 1 ? 0 : k));
        int row = rows ? line : static_cast<int>(k), col = rows ? static_cast<int>(k) : line;
        uint32_t n = static_cast<uint32_t>(rn) * static_cast<uint32_t>(cn);
        LocalRoots m(1);
        m.set(0, matrix_alloc(ET_NESTED, static_cast<uint32_t>(rn), static_cast<uint32_t>(cn)));
        for (uint32_t i = 0; i < n; ++i) W(pocket_data(m.get(0)), i) = 0;
        for (uint32_t i = 0; i < n; ++i) {
          Ref x;
          if (i == static_cast<uint32_t>(row * cn + col)) {
            x = r.get(1);
            pocket_ref(x);
          } else {
            x = array_item(values_of(h), i);
          }
          W(pocket_data(m.get(0)), i) = x;
        }
        nested_to_simple(m.slot(0));
        hold_value(h, G_VALUES, m.slot(0));
        align_forget(h);
      }
      load_editor(h);
      return 1;
    }
    case EV_UNDO:
      slot_set(work_slot, scalar_int(undo(h, std::max(1, msg_int(rec_slot, 2, 1))) > 0 ? 1 : 0));
      return 1;
    case EV_SETROWSIZE: case EV_SETCOLSIZE: {
      bool rows = ev == EV_SETROWSIZE;
      int index = msg_int(rec_slot, 2, 0);
      index = index < 0 ? -1 : index - io;
      set_line_size(h, rows, index, msg_int(rec_slot, 3, -1), msg_int(rec_slot, 4, 1) != 0);
      return 1;
    }
    case EV_LOCKROWS: case EV_LOCKCOLS:
      lock_lines(h, ev == EV_LOCKROWS, msg_ref(rec_slot, 2), msg_int(rec_slot, 3, 1) != 0);
      if (uint32_t nat = native_of(h)) backend().invalidate(nat);
      slot_set(work_slot, locks_value(h, ev == EV_LOCKROWS));
      return 1;
    case EV_EXPANDING: case EV_RETRACTING:
      toggle_tree(h, msg_int(rec_slot, 2, io - 1) - io, ev == EV_EXPANDING);
      return 1;
    case EV_ROWSETVISIBLEDEPTH:
      set_visible_depth(h, msg_int(rec_slot, 2, 0));
      return 1;
    case EV_GRIDCOPYERROR: case EV_GRIDPASTEERROR:
      return 1;
    case EV_COLSORTED:
      set_sort_state(h, msg_int(rec_slot, 2, io - 1) - io, msg_int(rec_slot, 3, 0));
      return 1;
    case EV_ADDCOMMENT: case EV_DELCOMMENT: case EV_GETCOMMENT: case EV_SHOWCOMMENT: case EV_HIDECOMMENT:
    case EV_CLICKCOMMENT:
      return comment_process(h, ev, rec_slot, work_slot);  // a beep, where there is a speaker
    case EV_GRIDCOPY: {
      // The data the Grid gave with the event, else the selection's.
      LocalRoots r(2);
      Ref v = msg_ref(rec_slot, 4), f = msg_ref(rec_slot, 5);
      if (v && f) {
        r.hold(0, v);
        r.hold(1, f);
        put_on_clipboard(h, r.slot(0), r.slot(1));
        return 1;
      }
      copy_selection(h, false);
      return 1;
    }
    case EV_GRIDCUT: case EV_GRIDDELETE:
      commit_edit(h);
      delete_selection(h, ev == EV_GRIDCUT, false);
      return 1;
    case EV_GRIDPASTE: {
      LocalRoots r(2);
      Ref v = msg_ref(rec_slot, 2);
      if (v) {
        r.hold(0, v);
        if (Ref f = msg_ref(rec_slot, 3)) {
          r.hold(1, f);
        }
      } else {
        std::string text;
        if (!clip::read_text(&text) || !clipboard_block(utf8_decode(text.c_str()), r.slot(0), r.slot(1))) return 1;
      }
      slot_set(work_slot, scalar_int(paste(h, r.slot(0), r.slot(1), msg_int(rec_slot, 6, 1) != 0)));
      return 1;
    }
    case EV_GRIDDROPSEL: {
      // Source cell (row col), shape (rows cols), target cell, mode (2 copy, 0 move), undo.
      Ref src = msg_ref(rec_slot, 2), shp = msg_ref(rec_slot, 3), dst = msg_ref(rec_slot, 4);
      std::vector<double> a = numbers_of(src), b = numbers_of(shp), c = numbers_of(dst);
      if (a.size() != 2 || b.size() != 2 || c.size() != 2) TV_SIGNAL(EN_DOMAIN, 0, "grid", 65);
      Block from{static_cast<int>(a[0]) - io, static_cast<int>(a[1]) - io, static_cast<int>(a[0] + b[0]) - io - 1,
                 static_cast<int>(a[1] + b[1]) - io - 1};
      drop_block(h, from, static_cast<int>(c[0]) - io, static_cast<int>(c[1]) - io, msg_int(rec_slot, 5, 0) == 2,
                 msg_int(rec_slot, 6, 1) != 0);
      return 1;
    }
    case EV_GETCELLRECT: {
      int rc[4] = {0, 0, 0, 0};
      bool ok = cell_rect(h, msg_int(rec_slot, 2, -1) - io, msg_int(rec_slot, 3, -1) - io, rc);
      // A cell outside the grid: ¯1.
      slot_set(work_slot, ok ? int_vector({rc[0], rc[1], rc[2], rc[3]}) : scalar_int(-1));
      return 1;
    }
    case EV_CELLFROMPOINT: {
      int row, col;
      cell_at(h, msg_int(rec_slot, 2, 0), msg_int(rec_slot, 3, 0), &row, &col);
      slot_set(work_slot, int_vector({row < 0 ? row : row + io, col < 0 ? col : col + io}));
      return 1;
    }
    default:
      return -1;
  }
}

}  // namespace tv::gui::grid
