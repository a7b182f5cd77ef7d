// Layout and rendering of arrays for display. See layout.h.
#include "format/layout.h"

#include <algorithm>
#include <new>

#include "base/error.h"
#include "ws/pocket.h"

namespace tv {

namespace {

// More entries than a layout table may hold.
constexpr uint64_t LAYOUT_MAX_ENTRIES = 268435452;

inline bool is_char_type(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// An item must be an array (the display turns other values into their
// text before the layout sees them).
inline void check_item(Ref it) {
  // The kind is read through the reference, so this test has to come before the next one.
  if (!is_pocket_ref(it)) TV_SIGNAL(EN_DOMAIN, 0, "disp1", 644);
  if (!kind_is_array(pocket_kind(it))) TV_SIGNAL(EN_DOMAIN, 0, "disp", 975);
}

// Items that pass this test get no node of their own: their entry in items_ stays -1 and their
// text is measured straight into the parent's column.
inline bool is_simple_scalar(Ref it) { return pocket_kind(it) == KIND_SIMPLE && pocket_rank(it) == 0; }

}  // namespace

// Returns an index, not a pointer, because a later call may move the buffer. Capacity at least
// doubles: with 10 entries full, asking for 5 more gives max(15, 20) = 20.
uint64_t DisplayLayout::digits_reserve(uint64_t n) {
  const uint64_t first = digits_size_;
  if (first + n > digits_cap_) {
    // Without room to keep them the digits are made again when rendered.
    const uint64_t cap = std::max(first + n, 2 * digits_cap_);
    CachedDigits* bigger = new (std::nothrow) CachedDigits[cap];
    if (!bigger) return NO_DIGITS;
    if (first) std::copy(digits_.get(), digits_.get() + first, bigger);
    digits_.reset(bigger);
    digits_cap_ = cap;
  }
  digits_size_ = first + n;
  return first;
}

// Appends one node and its slices of the shared tables. A simple array is complete on return. A
// nested one has only its tables reserved and its columns marked; finish adds heights and widths
// once its items are laid out. The result is an index because nodes_ may move as it grows.
uint32_t DisplayLayout::new_node(Ref a, const DisplaySettings& s) {
  const uint32_t rank = pocket_rank(a);
  const uint32_t type = pocket_etype(a);
  const uint32_t* shape = pocket_shape(a);
  Node n;
  n.rank = rank;
  n.etype = type;
  n.ncols = rank ? shape[rank - 1] : 1;
  n.shape_first = shapes_.size();
  shapes_.insert(shapes_.end(), shape, shape + rank);
  if (rank > 1) high_rank_ = true;

  const bool nested = type == ET_NESTED;
  uint64_t nrows = 1, lines = nested ? 0 : 1;
  for (uint32_t k = 0; k + 1 < rank; ++k) {
    const uint64_t d = shape[rank - 2 - k];
    if (d == 0) {
      lines = 0;
      nrows = 0;
    } else {
      // Counts the blank lines between planes along with the rows. For a simple array of shape 2 3
      // 4, k=0 gives 3 and k=1 gives (3+1)*2-1 = 7: two planes of three rows and one blank. A
      // nested array starts from 0, so the same shape gives 1, the blanks alone; finish adds the
      // row heights.
      lines = (lines + k) * d - k;
      nrows *= d;
    }
  }
  n.nrows = nrows;
  n.lines = lines;
  const uint64_t count = pocket_count(a);
  // The column count is tested as well as the element count because an array of shape 0 by N has
  // no elements yet still needs N column entries. Both tests come before the tables grow.
  if (uint64_t(n.ncols) > LAYOUT_MAX_ENTRIES || count > LAYOUT_MAX_ENTRIES)
    TV_SIGNAL(EN_LIMIT, 0, "disp1", 189);

  n.col_first = cols_.size();
  if (!nested) {
    n.code = type;
    ColumnFormat init;
    init.width = 1;
    init.flags = is_char_type(type) ? 0 : COL_NUMERIC;
    cols_.resize(cols_.size() + n.ncols, init);
    CachedDigits* keep = nullptr;
    if (type == ET_FLOAT64 || type == ET_CMPX) {
      // A complex element takes two entries. The pointer is taken after the reservation, which may
      // have moved the buffer.
      n.digits_first = digits_reserve(count * (type == ET_CMPX ? 2 : 1));
      if (n.digits_first != NO_DIGITS) keep = digits_.get() + n.digits_first;
    }
    columns_measure(type, pocket_data_as<void>(a), count, cols_.data() + n.col_first, n.ncols, 0, false, s, keep);
    int64_t w = 0;
    for (uint32_t j = 0; j < n.ncols; ++j) {
      const ColumnFormat& c = cols_[n.col_first + j];
      w += c.width;
      n.f = std::max(n.f, c.f);
      n.x = std::max(n.x, c.x);
    }
    // Numeric columns are one blank apart: widths 3 and 5 take 3+5+1 = 9. Character columns touch.
    if (!is_char_type(type) && n.ncols > 0) w += n.ncols - 1;
    n.width = w;
    if (count == 0) n.code = LAYOUT_EMPTY;
    nodes_.push_back(n);
    return uint32_t(nodes_.size() - 1);
  }

  n.code = ET_NESTED;
  // An empty nested array still has one item to visit, its prototype.
  n.nitems = std::max<uint64_t>(count, 1);
  cols_.resize(cols_.size() + n.ncols);
  n.item_first = items_.size();
  items_.resize(items_.size() + n.nitems, -1);
  n.row_first = heights_.size();
  heights_.resize(heights_.size() + nrows, 0);
  // The node must be in nodes_ before classify, which looks it up by its index.
  nodes_.push_back(n);
  const uint32_t id = uint32_t(nodes_.size() - 1);
  classify(id, a);
  return id;
}

// Marks each column by the items it holds: numbers, characters (nothing) or
// enclosed items. A number scalar's E-form decision (float, complex or
// decimal) is made here, before any item of its column is measured.
void DisplayLayout::classify(uint32_t id, Ref a) {
  const Node& n = nodes_[id];
  const uint64_t count = pocket_count(a);
  const uint32_t* items = pocket_data_as<uint32_t>(a);
  ColumnFormat* cols = cols_.data() + n.col_first;
  uint32_t j = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Ref it = items[i];
    check_item(it);
    ColumnFormat& c = cols[j];
    if (is_simple_scalar(it)) {
      const uint32_t t = pocket_etype(it);
      if (!is_char_type(t)) {
        c.flags |= COL_NUMERIC;
        scalar_eform(t, pocket_data_as<void>(it), c, settings_.pp);
      }
    } else {
      c.flags |= COL_ENCLOSED;
    }
    if (++j == n.ncols) j = 0;
  }
}

// Walks the items depth first and finishes a node only after all its items, since finish reads the
// lines and widths of the children. The nodes also carry the rendering position, so building again
// restarts rendering at the first line.
void DisplayLayout::build(Ref value, const DisplaySettings& s) {
  // Stored before the first new_node because classify reads the print precision from here.
  settings_ = s;
  nodes_.clear();
  cols_.clear();
  items_.clear();
  heights_.clear();
  shapes_.clear();
  digits_size_ = 0;
  high_rank_ = false;
  check_item(value);
  new_node(value, s);
  std::vector<Walk> walk;
  if (nodes_[0].code == ET_NESTED) walk.push_back({0, value, 0, nodes_[0].nitems});
  while (!walk.empty()) {
    Walk& w = walk.back();
    if (w.index == w.count) {
      // Copied out because pop_back destroys the entry that w refers to.
      const uint32_t id = w.node;
      const Ref a = w.array;
      walk.pop_back();
      finish(id, a, s);
      continue;
    }
    const uint64_t i = w.index++;
    const Ref it = pocket_data_as<uint32_t>(w.array)[i];
    check_item(it);
    const uint32_t parent = w.node;
    if (is_simple_scalar(it)) {
      const Node& p = nodes_[parent];
      // The prototype of an empty array only lends its height.
      if (pocket_count(w.array) != 0)
        columns_measure(pocket_etype(it), pocket_data_as<void>(it), 1, cols_.data() + p.col_first, p.ncols,
                        uint32_t(i % p.ncols), true, s);
      continue;
    }
    const uint32_t child = new_node(it, s);
    // The parent is looked up again by index: new_node may have moved nodes_.
    items_[nodes_[parent].item_first + i] = child;
    if (nodes_[child].code == ET_NESTED) walk.push_back({child, it, 0, nodes_[child].nitems});
  }
}

// Row heights, column widths shared with enclosed items, total width.
void DisplayLayout::finish(uint32_t id, Ref a, const DisplaySettings& s) {
  Node& n = nodes_[id];
  const uint64_t count = pocket_count(a);
  const int64_t* items = items_.data() + n.item_first;
  ColumnFormat* cols = cols_.data() + n.col_first;
  auto item_lines = [&](uint64_t i) -> uint64_t { return items[i] < 0 ? 1 : nodes_[items[i]].lines; };

  uint64_t sum = 0;
  for (uint64_t r = 0; r < n.nrows; ++r) {
    uint64_t h = 0;
    if (n.ncols == 0) {
      // Rows without columns, as in shape 3 0, take the height of the prototype, the one item
      // present.
      h = item_lines(0);
    } else {
      for (uint32_t j = 0; j < n.ncols; ++j) h = std::max(h, item_lines(r * n.ncols + j));
    }
    heights_[n.row_first + r] = h;
    sum += h;
  }
  // Up to here lines holds only the blank lines between planes. For shape 2 3 4 with rows one line
  // high, 1 + 6 gives 7.
  const uint64_t blank_lines = n.lines;
  n.lines += sum;

  if (count != 0) {
    std::vector<int32_t> x_before(n.ncols);
    // A zero exponent width here marks a column not yet in E-form, so the change can be seen after
    // the children are merged in.
    for (uint32_t j = 0; j < n.ncols; ++j) x_before[j] = cols[j].x;
    bool x_raised = false;
    for (uint64_t i = 0; i < count; ++i) {
      if (items[i] < 0) continue;
      const Node& c = nodes_[items[i]];
      ColumnFormat& col = cols[i % n.ncols];
      // A tie also counts as width from the item, so an item exactly as wide as the column still
      // gets the extra gap.
      if (col.width <= c.width) {
        col.width = c.width;
        col.flags |= COL_WIDTH_FROM_ITEM;
      }
      col.f = std::max(col.f, c.f);
      col.x = std::max(col.x, c.x);
      col.flags |= COL_ENCLOSED;
    }
    for (uint32_t j = 0; j < n.ncols; ++j) x_raised |= x_before[j] == 0 && cols[j].x != 0;
    if (x_raised) {
      // An enclosed item put the column in E-form: its scalars are measured
      // again so their text (now in E-form) fits the column.
      const uint32_t* data = pocket_data_as<uint32_t>(a);
      for (uint64_t i = 0; i < count; ++i) {
        const uint32_t j = uint32_t(i % n.ncols);
        if (items[i] >= 0 || x_before[j] != 0) continue;
        const Ref it = data[i];
        if (!is_char_type(pocket_etype(it)))
          columns_measure(pocket_etype(it), pocket_data_as<void>(it), 1, cols, n.ncols, j, true, s);
      }
    }
    for (uint32_t j = 0; j < n.ncols; ++j) cols[j].width = std::max(cols[j].width, column_width(cols[j]));
  }

  int64_t w = 0;
  for (uint32_t j = 0; j < n.ncols; ++j) {
    const ColumnFormat& c = cols[j];
    // These three parts must match what render_line writes for a column: the gap, the cell and the
    // blank after an enclosed column. A column whose width of 3 comes from its item takes 1+3+1 =
    // 5 when it stands first.
    w += item_gap(n, j) + c.width + ((c.flags & COL_ENCLOSED) ? 1 : 0);
    n.enclosed |= (c.flags & COL_ENCLOSED) != 0;
    n.f = std::max(n.f, c.f);
    n.x = std::max(n.x, c.x);
  }
  n.width = w;
  if (sum == 0) {
    n.code = LAYOUT_EMPTY;
    n.lines = blank_lines;
  }
}

// Blanks before column j of a nested array: numbers are kept one blank from
// their neighbours, and an item wider than its column's scalars is set off
// by one more.
int64_t DisplayLayout::item_gap(const Node& n, uint32_t j) const {
  const ColumnFormat* cols = cols_.data() + n.col_first;
  const ColumnFormat& c = cols[j];
  const bool wfi = (c.flags & COL_WIDTH_FROM_ITEM) != 0;
  // A numeric column that also holds enclosed items is left out here because it already ends in
  // its own blank. After a purely numeric column the gap is 1, or 2 before a column whose width
  // comes from an item.
  if (j > 0 && (cols[j - 1].flags & COL_NUMERIC) && !(cols[j - 1].flags & COL_ENCLOSED)) return 1 + wfi;
  if (wfi) return 1;
  return j > 0 && (c.flags & COL_NUMERIC) ? 1 : 0;
}

// After a row of a rank-3 or higher array: one blank line at a plane
// boundary, two at a block boundary, and so on.
void DisplayLayout::plane_breaks(Node& n) {
  if (n.rank < 3) return;
  uint64_t r = n.row;
  const uint32_t* shape = shapes_.data() + n.shape_first;
  // n.row has already moved past the finished row. With shape 2 2 3 4, row 3 gives one blank (3
  // divides by 3, then 1 does not by 2) and row 6 gives two. The last row raises pending as well;
  // a parent never shows those lines because it stops at the child's line count.
  for (uint32_t a = n.rank - 2; a >= 1; --a) {
    const uint64_t d = shape[a];
    if (d == 0 || r % d != 0) break;
    ++n.pending;
    r /= d;
  }
}

// Each call writes one line and leaves the position in the nodes (row, line_in_row, pending,
// done), so lines come out in order and once per build. Every node entered contributes one of its
// own lines, then its frame is popped and the parent goes on with its next column.
void DisplayLayout::render_line(Ref value, CellOut& out) {
  stack_.clear();
  stack_.push_back({0, value, 0, false});
  bool started = false;
  while (!stack_.empty()) {
    RenderFrame& f = stack_.back();
    Node& n = nodes_[f.node];
    // False only for a frame just pushed. A child leaves it true when it is popped, so the parent
    // resumes at its column instead of starting the line again.
    if (!started) {
      started = true;
      if (n.code == ET_NESTED) {
        // A row whose items all have no lines takes no line.
        while (n.row < n.nrows && heights_[n.row_first + n.row] == 0) {
          ++n.row;
          plane_breaks(n);
        }
      }
      // A blank line counts in done but does not advance the row.
      if (n.pending) {
        out.blanks(n.width);
        --n.pending;
        ++n.done;
        stack_.pop_back();
        continue;
      }
      if (n.code == LAYOUT_EMPTY) {
        out.blanks(n.width);
        ++n.done;
        stack_.pop_back();
        continue;
      }
      if (n.code != ET_NESTED) {
        row_render(n.code, pocket_data_as<void>(f.array), n.row * n.ncols, cols_.data() + n.col_first, n.ncols,
                   settings_, out, n.digits_first == NO_DIGITS ? nullptr : digits_.get() + n.digits_first);
        ++n.row;
        ++n.done;
        plane_breaks(n);
        stack_.pop_back();
        continue;
      }
    }
    const ColumnFormat* cols = cols_.data() + n.col_first;
    const int64_t* items = items_.data() + n.item_first;
    if (f.after_child) {
      const ColumnFormat& c = cols[f.column];
      const Node& child = nodes_[items[n.row * n.ncols + f.column]];
      // Columns with numbers are padded before the child, which aligns it right; the others are
      // padded here, after it.
      if (!(c.flags & COL_NUMERIC)) out.blanks(c.width - child.width);
      if (c.flags & COL_ENCLOSED) out.put(U' ', 0);
      ++f.column;
      f.after_child = false;
    }
    bool descended = false;
    while (f.column < n.ncols) {
      const uint32_t j = f.column;
      const uint64_t i = n.row * n.ncols + j;
      const ColumnFormat& c = cols[j];
      out.blanks(item_gap(n, j));
      if (items[i] >= 0) {
        const Node& child = nodes_[items[i]];
        // A child with fewer lines than its row is filled out below with blanks.
        if (child.done < child.lines) {
          if (c.flags & COL_NUMERIC) out.blanks(c.width - child.width);
          // Set before the push, which may move the stack and leave f dangling.
          f.after_child = true;
          const Ref it = pocket_data_as<uint32_t>(f.array)[i];
          const uint32_t child_id = uint32_t(items[i]);
          stack_.push_back({child_id, it, 0, false});
          started = false;
          descended = true;
          break;
        }
        out.blanks(c.width);
      } else if (n.line_in_row == 0) {
        // A simple scalar shows on the first line of its row; the lower lines get blanks of the
        // same width.
        const Ref it = pocket_data_as<uint32_t>(f.array)[i];
        cell_render(pocket_etype(it), pocket_data_as<void>(it), c, settings_, out);
      } else {
        out.blanks(c.width);
      }
      if (c.flags & COL_ENCLOSED) out.put(U' ', 0);
      ++f.column;
    }
    if (descended) continue;
    ++n.done;
    // The row advances only when its tallest item is done, so until then every column indexes the
    // same items.
    if (++n.line_in_row >= heights_[n.row_first + n.row]) {
      n.line_in_row = 0;
      ++n.row;
      plane_breaks(n);
    }
    stack_.pop_back();
  }
}

}  // namespace tv
