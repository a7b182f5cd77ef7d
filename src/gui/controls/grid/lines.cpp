// Rows and columns of a Grid: inserting, deleting and duplicating lines
// with every per-line array kept in step, line sizes, locked lines and the
// display order they give, tree rows, and the undo history.
//
// A new line's position is always the index it has afterwards: the line
// that was there and those after it move one place on. Insertion, sizing
// and copying all use that one index.
#include <algorithm>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/controls/grid/grid.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::gui::grid {

namespace {

bool numeric_fill(Ref v) { return v && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && is_num(v); }

// A fill item: 0 for a numeric array, else the empty text.
Ref fill_for(Ref v) { return numeric_fill(v) || !v ? scalar_int(0) : chars_pocket(U""); }

// Rebuild a matrix or vector (in slot, replaced) with one line inserted at
// pos along the axis (rows: the first), or deleted. The new line's items
// come from item_of(k) (a new reference), k counting along the line.
template <class F>
void reshape_line(Ref slot, bool rows, int pos, bool insert, F item_of) {
  Ref v = slot_pocket(slot);
  uint32_t rank = pocket_rank(v);
  uint32_t nr = rank == 2 ? pocket_shape(v)[0] : 1;
  uint32_t nc = rank == 2 ? pocket_shape(v)[1] : pocket_count(v);
  bool by_rows = rank == 2 ? rows : false;  // a vector runs along its one axis
  uint32_t mr = by_rows ? (insert ? nr + 1 : nr - 1) : nr;
  uint32_t mc = by_rows ? nc : (insert ? nc + 1 : nc - 1);
  LocalRoots r(1);
  uint32_t n = mr * mc;
  if (n == 0) {
    uint32_t et = numeric_fill(v) ? ET_INT32 : ET_CHAR8;
    r.set(0, rank == 2 ? matrix_alloc(et, mr, mc) : pocket_alloc(et, 1, 0));
    slot_set(slot, r.take(0));
    return;
  }
  r.set(0, rank == 2 ? matrix_alloc(ET_NESTED, mr, mc) : pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  uint32_t p = static_cast<uint32_t>(pos);
  for (uint32_t i = 0; i < mr; ++i) {
    for (uint32_t j = 0; j < mc; ++j) {
      uint32_t line = by_rows ? i : j, along = by_rows ? j : i;
      Ref x;
      if (insert && line == p) {
        x = item_of(along);
      } else {
        uint32_t old = insert ? (line > p ? line - 1 : line) : (line >= p ? line + 1 : line);
        uint32_t oi = by_rows ? old : i, oj = by_rows ? j : old;
        x = array_item(slot_pocket(slot), oi * nc + oj);
      }
      W(pocket_data(r.get(0)), i * mc + j) = x;
    }
  }
  nested_to_simple(r.slot(0));
  slot_set(slot, r.take(0));
}

// The per-line vectors of one direction (sizes, resize flags, title
// colours, line types, title depths; the tree depths of rows).
const int kRowVectors[] = {G_CELLHEIGHTS, G_RESIZEROWS, G_ROWTITLEFCOL, G_ROWLINETYPES, G_ROWTITLEDEPTH,
                           G_ROWTREEDEPTH, G_ROWHIDDENDEPTH};
const int kColVectors[] = {G_CELLWIDTHS, G_RESIZECOLS, G_COLTITLEFCOL, G_COLLINETYPES, G_COLTITLEDEPTH};

Ref lock_list(uint32_t h, bool rows) {
  Ref l = held_value(h, G_LOCKS);
  if (!l || !is_nested(l) || pocket_count(l) != 2) return 0;
  Ref v = item(l, rows ? 1 : 0);
  return v && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_etype(v) == ET_INT32 &&
                 pocket_count(v) % 2 == 0
             ? v
             : 0;
}

// The locks of a direction: (index, position) in position order.
std::vector<std::pair<int, int>> locks_of(uint32_t h, bool rows) {
  std::vector<std::pair<int, int>> out;
  Ref v = lock_list(h, rows);
  int rn, cn;
  shape_of(h, &rn, &cn);
  int n = rows ? rn : cn;
  if (!v) return out;
  for (uint32_t i = 0; i + 1 < pocket_count(v); i += 2) {
    int idx = pocket_data_as<int32_t>(v)[i], at = pocket_data_as<int32_t>(v)[i + 1];
    if (idx >= 0 && idx < n) out.push_back({idx, at});
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return out;
}

void set_locks(uint32_t h, bool rows, std::vector<std::pair<int, int>> l) {
  // Kept in position order, the positions numbered from 0.
  std::stable_sort(l.begin(), l.end(), [](auto& a, auto& b) { return a.second < b.second; });
  std::vector<int32_t> flat;
  for (size_t i = 0; i < l.size(); ++i) {
    flat.push_back(l[i].first);
    flat.push_back(static_cast<int32_t>(i));
  }
  LocalRoots r(1);
  r.set(0, nested_of(2));
  for (int k = 0; k < 2; ++k) {
    bool this_rows = k == 1;
    Ref x;
    if (this_rows == rows) {
      x = int_vector(flat);
    } else {
      x = lock_list(h, this_rows);
      if (x) pocket_ref(x);
      else x = int_vector({});
    }
    W(pocket_data(r.get(0)), static_cast<uint32_t>(k)) = x;
  }
  hold_value(h, G_LOCKS, r.slot(0));
}

Ref undo_list(uint32_t h) {
  Ref u = held_value(h, G_UNDO);
  return u && is_nested(u) && pocket_rank(u) == 1 ? u : 0;
}

// An entry: (words) old other, words = kind row col extra1 extra2 and the
// current cell and origin when it was made.
bool entry_words(Ref e, int32_t* w) {
  if (!e || !is_nested(e) || pocket_count(e) < 3) return false;
  Ref x = item(e, 0);
  if (!x || !is_pocket_ref(x) || pocket_etype(x) != ET_INT32 || pocket_count(x) != 9) return false;
  for (int i = 0; i < 9; ++i) w[i] = pocket_data_as<int32_t>(x)[i];
  return true;
}

}  // namespace

// ---- display order

Order order_of(uint32_t h, bool rows) {
  Order o;
  int rn, cn;
  shape_of(h, &rn, &cn);
  o.count = rows ? rn : cn;
  for (auto& [idx, at] : locks_of(h, rows))
    if (std::find(o.locked.begin(), o.locked.end(), idx) == o.locked.end()) o.locked.push_back(idx);
  o.sorted = o.locked;
  std::sort(o.sorted.begin(), o.sorted.end());
  return o;
}

int Order::data_at(int p) const {
  if (p < 0 || p >= count) return -1;
  int k = static_cast<int>(locked.size());
  if (p < k) return locked[static_cast<size_t>(p)];
  // The (p - k)th line that is not locked.
  int d = p - k;
  for (int l : sorted)
    if (l <= d) ++d;
  return d;
}

int Order::position_of(int d) const {
  if (d < 0 || d >= count) return -1;
  for (size_t i = 0; i < locked.size(); ++i)
    if (locked[i] == d) return static_cast<int>(i);
  int before = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), d) - sorted.begin());
  return static_cast<int>(locked.size()) + d - before;
}

int locked_count(uint32_t h, bool rows) {
  std::vector<std::pair<int, int>> l = locks_of(h, rows);
  std::vector<int> idx;
  for (auto& p : l) idx.push_back(p.first);
  std::sort(idx.begin(), idx.end());
  return static_cast<int>(std::unique(idx.begin(), idx.end()) - idx.begin());
}

int first_scrolling(uint32_t h, bool rows) {
  State s = state_of(h);
  return std::max(rows ? s.top : s.left, locked_count(h, rows));
}

void lock_lines(uint32_t h, bool rows, Ref lines, bool lock) {
  int rn, cn;
  shape_of(h, &rn, &cn);
  int n = rows ? rn : cn;
  if (lines && is_pocket_ref(lines) && pocket_rank(lines) > 2) TV_SIGNAL(EN_RANK, 0, "grid", 43);
  if (!lines || !is_num(lines) || pocket_count(lines) == 0) TV_SIGNAL(EN_DOMAIN, 0, "grid", 40);
  std::vector<double> x = numbers_of(lines);
  int io = quad_io();
  std::vector<std::pair<int, int>> given;  // index, position (-1: after the others)
  if (pocket_rank(lines) == 2) {
    if (pocket_shape(lines)[0] != 2) TV_SIGNAL(EN_DOMAIN, 0, "grid", 41);
    uint32_t k = pocket_shape(lines)[1];
    for (uint32_t i = 0; i < k; ++i) given.push_back({static_cast<int>(x[i]) - io, static_cast<int>(x[k + i]) - io});
  } else {
    for (double d : x) given.push_back({static_cast<int>(d) - io, -1});
  }
  for (auto& g : given)
    if (g.first < 0 || g.first >= n || (lock && g.second < -1)) TV_SIGNAL(EN_DOMAIN, 0, "grid", 42);
  std::vector<std::pair<int, int>> l = locks_of(h, rows);
  for (auto& g : given) {
    // A line locked again takes its new position: the record is moved, so
    // the list stays in position order.
    l.erase(std::remove_if(l.begin(), l.end(), [&](auto& e) { return e.first == g.first; }), l.end());
    if (!lock) continue;
    int at = g.second < 0 ? static_cast<int>(l.size()) : g.second;
    // A line locked where another is locked takes its place: that one is
    // no longer locked.
    if (g.second >= 0) l.erase(std::remove_if(l.begin(), l.end(), [&](auto& e) { return e.second == at; }), l.end());
    auto where = std::find_if(l.begin(), l.end(), [&](auto& e) { return e.second >= at; });
    where = l.insert(where, {g.first, at});
    // Those after it keep their order one place on.
    for (auto it = where + 1; it != l.end(); ++it) it->second = std::max(it->second, (it - 1)->second + 1);
  }
  set_locks(h, rows, l);
  // The origin never points into the locked lines.
  State s = state_of(h);
  if (rows) s.top = std::max(s.top, 0);
  else s.left = std::max(s.left, 0);
  set_state(h, s);
}

Ref locks_value(uint32_t h, bool rows) {
  std::vector<std::pair<int, int>> l = locks_of(h, rows);
  uint32_t k = static_cast<uint32_t>(l.size());
  Ref m = matrix_alloc(ET_INT32, 2, k);
  int32_t* d = pocket_data_as<int32_t>(m);
  int io = quad_io();
  for (uint32_t i = 0; i < k; ++i) {
    d[i] = l[i].first + io;
    d[k + i] = l[i].second + io;
  }
  return m;
}

// ---- undo

void push_undo(uint32_t h, int kind, int row, int col, int extra1, int extra2, Ref old_slot, Ref other_slot,
               Ref more_slot) {
  LocalRoots r(2);
  bool more = more_slot && slot_pocket(more_slot);
  r.set(0, nested_of(more ? 4 : 3));
  // Read from their slots after the allocation: pockets move.
  for (uint32_t k = 1; k <= (more ? 3u : 2u); ++k) {
    Ref slot = k == 1 ? old_slot : k == 2 ? other_slot : more_slot;
    Ref x = slot ? slot_pocket(slot) : 0;
    pocket_ref(x);
    W(pocket_data(r.get(0)), k) = x;
  }
  State s = state_of(h);
  Ref w = int_vector({kind, row, col, extra1, extra2, s.row, s.col, s.top, s.left});
  W(pocket_data(r.get(0)), 0) = w;
  Ref u = undo_list(h);
  uint32_t n = u ? std::min<uint32_t>(pocket_count(u), UNDO_LIMIT - 1) : 0;
  r.set(1, nested_of(n + 1));
  W(pocket_data(r.get(1)), 0) = r.take(0);
  for (uint32_t i = 0; i < n; ++i) {
    Ref e = item(undo_list(h), i);
    pocket_ref(e);
    W(pocket_data(r.get(1)), i + 1) = e;
  }
  hold_value(h, G_UNDO, r.slot(1));
}

int undo(uint32_t h, int steps) {
  int done = 0;
  for (int k = 0; k < steps; ++k) {
    Ref u = undo_list(h);
    if (!u || pocket_count(u) == 0) break;
    LocalRoots r(2);
    Ref e = item(u, 0);
    r.hold(0, e);
    // Unlink it first: what it does pushes nothing.
    uint32_t n = pocket_count(u);
    r.set(1, nested_of(n - 1));
    for (uint32_t i = 1; i < n; ++i) {
      Ref x = item(undo_list(h), i);
      pocket_ref(x);
      W(pocket_data(r.get(1)), i - 1) = x;
    }
    hold_value(h, G_UNDO, r.slot(1));
    int32_t w[9];
    if (!entry_words(r.get(0), w)) continue;
    Ref old_value = item(r.get(0), 1), other = item(r.get(0), 2);
    switch (w[0]) {
      case EV_CELLCHANGE:
        store_cell(h, w[1], w[2], old_value, false);
        set_cell_set(h, w[1], w[2], w[3] != 0);
        break;
      case EV_ADDROW: case EV_ADDCOL:
        insert_line(h, w[0] == EV_ADDROW, w[1], false, -1, -1, false);
        break;
      case EV_DELROW: case EV_DELCOL:
        insert_line(h, w[0] == EV_DELROW, w[1], true, -1, w[3], false, other, old_value);
        if (pocket_count(r.get(0)) > 3) {
          LocalRoots c(1);
          Ref cs = item(r.get(0), 3);
          c.hold(0, cs);
          comments_put_back(h, c.slot(0));
        }
        break;
      case EV_SETROWSIZE: case EV_SETCOLSIZE:
        set_line_size(h, w[0] == EV_SETROWSIZE, w[1], w[3], false);
        break;
      case EV_GRIDPASTE: case EV_GRIDDROPSEL:
        undo_block(h, w[0], w[1], w[2], w[3], w[4], old_value, other);
        break;
      default: break;
    }
    State s = state_of(h);
    if (s.row != w[5] || s.col != w[6]) set_current(h, w[5], w[6], true);
    s = state_of(h);
    s.top = w[7];
    s.left = w[8];
    set_state(h, s);
    ++done;
  }
  return done;
}

// ---- lines

bool insert_line(uint32_t h, bool rows, int pos, bool insert, int model, int size, bool undo_it, Ref title,
                 Ref line_values) {
  LocalRoots r(3);  // 0 work, 1 title, 2 values of the new line
  if (title) pocket_ref(title);
  r.set(1, title);
  if (line_values) pocket_ref(line_values);
  r.set(2, line_values);
  if (!values_of(h)) hold(h, G_VALUES, matrix_alloc(ET_INT32, rows ? 0 : 1, rows ? 1 : 0));
  int rn, cn;
  shape_of(h, &rn, &cn);
  int n = rows ? rn : cn;
  int along = rows ? cn : rn;
  if (insert) {
    pos = std::clamp(pos, 0, n);
  } else {
    if (n == 0) return false;
    pos = std::clamp(pos, 0, n - 1);
  }
  if (model >= n || model < 0) model = -1;
  int old_size = 0;
  if (!insert) old_size = rows ? row_height(h, pos) : col_width(h, pos);
  if (undo_it) {
    if (insert) {
      push_undo(h, rows ? EV_ADDROW : EV_ADDCOL, pos, 0, 0, 0, 0, 0);
    } else {
      // The deleted line's values and title come back with an undo.
      r.set(0, nested_of(static_cast<uint32_t>(along)));
      for (int k = 0; k < along; ++k) {
        Ref x = cell_value(h, rows ? pos : k, rows ? k : pos);
        W(pocket_data(r.get(0)), static_cast<uint32_t>(k)) = x;
      }
      LocalRoots t(1);
      Ref titles = held_value(h, rows ? G_ROWTITLES : G_COLTITLES);
      if (titles && is_nested(titles) && static_cast<uint32_t>(pos) < pocket_count(titles)) {
        Ref x = item(titles, static_cast<uint32_t>(pos));
        t.hold(0, x);
      }
      LocalRoots c(1);
      c.set(0, comments_on_line(h, rows, pos));
      push_undo(h, rows ? EV_DELROW : EV_DELCOL, pos, 0, old_size, 0, r.slot(0), t.slot(0), c.slot(0));
    }
  }
  // Values.
  {
    LocalRoots v(1);
    Ref x = values_of(h);
    v.hold(0, x);
    reshape_line(v.slot(0), rows, pos, insert, [&](uint32_t k) -> Ref {
      if (Ref given = r.get(2); given && k < pocket_count(given)) return array_item(given, k);
      if (model >= 0) return cell_value(h, rows ? model : static_cast<int>(k), rows ? static_cast<int>(k) : model);
      return fill_for(values_of(h));
    });
    hold_value(h, G_VALUES, v.slot(0));
    align_forget(h);
  }
  // CellTypes (the model's types, else 0) and CellSet (the model's, else 1).
  for (int code : {G_CELLTYPES, G_CELLSET}) {
    Ref x = held_value(h, code);
    if (!x || !is_num(x) || pocket_rank(x) != 2) continue;
    uint32_t lines = pocket_shape(x)[rows ? 0 : 1];
    int p = std::min(pos, static_cast<int>(lines));
    if (!insert && pos >= static_cast<int>(lines)) continue;
    LocalRoots v(1);
    v.hold(0, x);
    uint32_t xc = pocket_shape(x)[1];
    reshape_line(v.slot(0), rows, p, insert, [&](uint32_t k) -> Ref {
      Ref cur = held_value(h, code);
      if (model >= 0 && static_cast<uint32_t>(model) < lines) {
        uint32_t i = rows ? static_cast<uint32_t>(model) * xc + k : k * xc + static_cast<uint32_t>(model);
        if (i < pocket_count(cur)) return array_item(cur, i);
      }
      return scalar_int(code == G_CELLSET ? 1 : 0);
    });
    hold_value(h, code, v.slot(0));
  }
  // The per-line vectors of two or more items; titles only when one is
  // given for the new line, or a line goes.
  std::vector<int> codes(rows ? std::begin(kRowVectors) : std::begin(kColVectors),
                         rows ? std::end(kRowVectors) : std::end(kColVectors));
  if (!insert || r.get(1)) codes.push_back(rows ? G_ROWTITLES : G_COLTITLES);
  bool widened = false;
  for (int code : codes) {
    bool titles = code == G_ROWTITLES || code == G_COLTITLES;
    bool sizes_code = code == G_CELLHEIGHTS || code == G_CELLWIDTHS;
    if (sizes_code && insert && !widened) {
      // Sizes are made one per line first, so the new line has its own.
      std::vector<int> full = sizes(h, rows);
      Ref x = held_value(h, code);
      std::vector<double> raw = numbers_of(x);
      std::vector<int32_t> out;
      for (size_t i = 0; i < full.size(); ++i)
        out.push_back(raw.size() == 1 ? static_cast<int32_t>(raw[0])
                      : i < raw.size() ? static_cast<int32_t>(raw[i])
                                       : -1);
      if (x && !raw.empty() && raw.size() != 1) hold(h, code, int_vector(out));
      widened = true;
    }
    Ref x = held_value(h, code);
    if (!x || !is_pocket_ref(x) || pocket_rank(x) > 1) continue;
    if (titles && !is_nested(x) && pocket_count(x) != 0) continue;
    uint32_t cnt = pocket_count(x);
    if (!titles && cnt < 2) continue;
    if (!insert && static_cast<uint32_t>(pos) >= cnt) continue;
    int p = std::min(pos, static_cast<int>(cnt));
    LocalRoots v(1);
    v.hold(0, x);
    reshape_line(v.slot(0), false, p, insert, [&](uint32_t) -> Ref {
      if (titles) {
        Ref t = r.get(1);
        if (t && is_chars(t)) {
          pocket_ref(t);
          return t;
        }
        return chars_pocket(U"");
      }
      if (sizes_code) {
        if (size >= 0) return scalar_int(size);
        if (model >= 0) return scalar_int(rows ? row_height(h, model) : col_width(h, model));
        return scalar_int(-1);
      }
      return scalar_int(0);
    });
    hold_value(h, code, v.slot(0));
  }
  if (insert && size >= 0) {
    // A size given for the new line when its direction has no vector yet.
    Ref x = held_value(h, rows ? G_CELLHEIGHTS : G_CELLWIDTHS);
    if (!x || pocket_count(x) < 2) set_line_size(h, rows, pos, size, false);
  }
  comments_shift(h, rows, pos, insert);
  // Locks follow their lines.
  std::vector<std::pair<int, int>> l = locks_of(h, rows), kept;
  for (auto e : l) {
    if (!insert && e.first == pos) continue;
    if (e.first >= pos) e.first += insert ? 1 : -1;
    kept.push_back(e);
  }
  if (!l.empty()) set_locks(h, rows, kept);
  // The current cell stays at its indices, clamped into the new shape.
  State s = state_of(h);
  set_state(h, s);
  load_editor(h);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
  return true;
}

void set_line_size(uint32_t h, bool rows, int index, int size, bool undo_it) {
  if (index < 0) {
    int v = size >= 0 ? size : rows ? default_row_height() : default_width();
    hold(h, rows ? G_TITLEHEIGHT : G_TITLEWIDTH, int_vector({v}));
    return;
  }
  int rn, cn;
  shape_of(h, &rn, &cn);
  int n = rows ? rn : cn;
  if (n == 0) return;
  index = std::min(index, n - 1);
  int code = rows ? G_CELLHEIGHTS : G_CELLWIDTHS;
  std::vector<double> raw = numbers_of(held_value(h, code));
  std::vector<int32_t> out(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i)
    out[static_cast<size_t>(i)] = raw.size() == 1 ? static_cast<int32_t>(raw[0])
                                  : static_cast<size_t>(i) < raw.size() ? static_cast<int32_t>(raw[static_cast<size_t>(i)])
                                                                        : -1;
  int old = rows ? row_height(h, index) : col_width(h, index);
  if (undo_it) push_undo(h, rows ? EV_SETROWSIZE : EV_SETCOLSIZE, index, 0, old, 0, 0, 0);
  out[static_cast<size_t>(index)] = size < 0 ? -1 : size;
  hold(h, code, int_vector(out));
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
}

// ---- trees

bool row_is_leaf(uint32_t h, int row) {
  std::vector<int> d = depths(h, G_ROWTREEDEPTH);
  if (d.empty() || row < 0 || static_cast<size_t>(row) + 1 >= d.size()) return true;
  return d[static_cast<size_t>(row) + 1] <= d[static_cast<size_t>(row)];
}

void toggle_tree(uint32_t h, int row, bool expand) {
  std::vector<int> d = depths(h, G_ROWTREEDEPTH);
  if (row < 0 || static_cast<size_t>(row) >= d.size() || row_is_leaf(h, row)) return;
  std::vector<double> hid = numbers_of(held_value(h, G_ROWHIDDENDEPTH));
  hid.resize(d.size(), 0);
  // Already in that state: the next row shows when open.
  bool open = hid[static_cast<size_t>(row) + 1] == 0;
  if (open == expand) return;
  for (size_t i = static_cast<size_t>(row) + 1; i < d.size() && d[i] > d[static_cast<size_t>(row)]; ++i)
    hid[i] = std::max(0.0, hid[i] + (expand ? -1 : 1));
  std::vector<int32_t> out(hid.begin(), hid.end());
  hold(h, G_ROWHIDDENDEPTH, int_vector(out));
  State s = state_of(h);
  if (static_cast<size_t>(s.row) < hid.size() && hid[static_cast<size_t>(s.row)] != 0) set_current(h, row, s.col, true);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
}

void set_visible_depth(uint32_t h, int depth) {
  std::vector<int> d = depths(h, G_ROWTREEDEPTH);
  if (d.empty()) return;
  std::vector<int32_t> out(d.size());
  for (size_t i = 0; i < d.size(); ++i) out[i] = std::max(0, d[i] - depth);
  hold(h, G_ROWHIDDENDEPTH, int_vector(out));
  // A current cell in a hidden row goes up to the row shown above it.
  State s = state_of(h);
  int row = s.row;
  while (row > 0 && static_cast<size_t>(row) < out.size() && out[static_cast<size_t>(row)] != 0) --row;
  if (row != s.row) set_current(h, row, s.col, true);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
}

}  // namespace tv::gui::grid
