// The Grid's selection and its blocks: SelItems, GridSelect, copying
// (GridCopy, GridCopyError), pasting (GridPaste, GridPasteError), moving
// or copying a block (GridDropSel), each undone in one step.
//
// The clipboard holds a block as text: one line a row, the cells of a row
// separated by tabs. A pasted field that is one number is that number.
// A moved block is written to its target first; the source is cleared only
// when the target holds it, so a failed store loses nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/clipboard.h"
#include "gui/controls/grid/grid.h"
#include "gui/events.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/values.h"
#include "platform/utf8.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::gui::grid {

namespace {

// Gives 0 unless the stored selection is a simple 32-bit integer array of whole groups of four, so
// callers may read it straight through an int32_t pointer, four numbers a block.
Ref sel_list(uint32_t h) {
  Ref v = held_value(h, G_SELECTION);
  return v && is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_etype(v) == ET_INT32 &&
                 pocket_count(v) % 4 == 0
             ? v
             : 0;
}

// CellSelect may be one text or a nested list of texts; one that begins with "Multi" is enough.
// Nothing held, or an empty text, means a single block.
bool multi_style(uint32_t h) {
  Ref s = held_value(h, G_CELLSELECT);
  auto multi = [](Ref t) {
    if (!is_chars(t) || pocket_count(t) == 0) return false;
    std::u32string w = pocket_chars(t);
    return w.rfind(U"Multi", 0) == 0;
  };
  if (!s) return false;
  if (is_nested(s)) {
    for (uint32_t i = 0; i < pocket_count(s); ++i)
      if (multi(item(s, i))) return true;
    return false;
  }
  return multi(s);
}

std::string utf8_of(const std::u32string& s) { return utf8_string(s); }

// A field of pasted text: one number (¯ or - for negatives) is that number.
Ref field_value(const std::u32string& t) {
  // Blanks at both ends are ignored for the number test only. A field of nothing but blanks skips
  // the test and stays text.
  size_t a = t.find_first_not_of(U' '), b = t.find_last_not_of(U' ');
  if (a != std::u32string::npos) {
    std::string s;
    bool ok = true;
    // Any character outside this small set ends the test, so strtod is never handed words such as
    // "inf" or "nan", nor hexadecimal forms, which it would take as numbers.
    for (size_t i = a; i <= b && ok; ++i) {
      char32_t c = t[i];
      // The high minus is taken anywhere but the hyphen only in front: "1E¯5" is a number, while
      // "1E-5" and "10-12" stay text.
      if (c == U'¯' || (c == U'-' && i == a)) s.push_back('-');
      else if ((c >= U'0' && c <= U'9') || c == U'.' || c == U'E' || c == U'e') s.push_back(static_cast<char>(c));
      else ok = false;
    }
    char* end = nullptr;
    double d = ok && !s.empty() ? std::strtod(s.c_str(), &end) : 0;
    // strtod must use up the whole field, so "1.2.3" stays text, and so does "1E999", which
    // overflows to infinity.
    if (ok && !s.empty() && end == s.c_str() + s.size() && std::isfinite(d)) {
      // A whole number below 2 to the 31st in size becomes an integer, so "2.0" gives integer 2;
      // 2147483648 is one too large and stays a float.
      if (d == std::floor(d) && std::fabs(d) < 2147483648.0) return scalar_int(static_cast<int32_t>(d));
      return scalar_float(d);
    }
  }
  // The text is kept as it came, its outer blanks included.
  return chars_pocket(t);
}

// The data of a block: values (a matrix) and their set flags.
void block_data(uint32_t h, const Block& b, Ref values_slot, Ref flags_slot) {
  uint32_t nr = static_cast<uint32_t>(b.bottom - b.top + 1), nc = static_cast<uint32_t>(b.right - b.left + 1);
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, nr, nc));
  // Every item is cleared before the first cell is read, so the matrix holds no stray references
  // while cell_value and scalar_int run.
  for (uint32_t i = 0; i < nr * nc; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < nr; ++i)
    for (uint32_t j = 0; j < nc; ++j) {
      // The cell is fetched into x first, and only then is the matrix looked up through its root;
      // no address from before the call is used.
      Ref x = cell_value(h, b.top + static_cast<int>(i), b.left + static_cast<int>(j));
      // A cell without a value is recorded as 0, since an item of the block may not be left null.
      if (!x) x = scalar_int(0);
      W(pocket_data(r.get(0)), i * nc + j) = x;
    }
  nested_to_simple(r.slot(0));
  slot_set(values_slot, r.take(0));
  // A flags_slot of 0 means the caller wants the values only.
  if (!flags_slot) return;
  // The flags start as all ones and the bits of unset cells are cleared. Bits run from the high
  // end of each byte: item 10 is in byte 1 under the mask 0x80 >> 2, which is 0x20.
  slot_set(flags_slot, ones_matrix(nr, nc));
  uint8_t* d = pocket_data_as<uint8_t>(slot_pocket(flags_slot));
  for (uint32_t i = 0; i < nr; ++i)
    for (uint32_t j = 0; j < nc; ++j)
      if (!cell_set(h, b.top + static_cast<int>(i), b.left + static_cast<int>(j)))
        d[(i * nc + j) / 8] &= static_cast<uint8_t>(~(0x80 >> ((i * nc + j) % 8)));
}

// The set flag of block item k: from flags_slot (a Boolean matrix of the
// block's shape), else 1.
bool block_flag(Ref flags_slot, uint32_t k) {
  // No slot, a flag array that is not numeric and an item past its end all count as set.
  double f = 1;
  Ref fl = flags_slot ? slot_pocket(flags_slot) : 0;
  if (fl && is_num(fl) && k < pocket_count(fl)) num_at(fl, k, &f);
  return f != 0;
}

// Numbers Values of that element type holds as they are.
bool plain_numbers(uint32_t et) {
  return et == ET_BOOLEAN || et == ET_INT8 || et == ET_INT16 || et == ET_INT32 || et == ET_FLOAT64;
}

// The caller picks an element type wide enough for x. The default case writes doubles, so a
// Boolean array must not come here; write_in_place rules that out beforehand.
void put_number(Ref q, uint32_t k, uint32_t et, double x) {
  switch (et) {
    case ET_INT8: pocket_data_as<int8_t>(q)[k] = static_cast<int8_t>(x); break;
    case ET_INT16: pocket_data_as<int16_t>(q)[k] = static_cast<int16_t>(x); break;
    case ET_INT32: pocket_data_as<int32_t>(q)[k] = static_cast<int32_t>(x); break;
    default: pocket_data_as<double>(q)[k] = x; break;
  }
}

// A block smaller than Values written where it stands, its items only:
// into nested Values any items; into simple Values those of its own
// element type, or numbers (integers Values widens first when the block
// holds wider ones). Values and CellSet are copied first when something
// else holds them too. False when Values would become nested (it is then
// made again whole).
bool write_in_place(uint32_t h, int top, int left, int nr, int nc, Ref values_slot, Ref flags_slot) {
  int rows, cols;
  shape_of(h, &rows, &cols);
  Ref v = values_of(h), b = slot_pocket(values_slot), set = held_value(h, G_CELLSET);
  // A block with as many items as the whole grid replaces all of it, so write_block builds it anew
  // and Values may take on a new type.
  if (!v || static_cast<int64_t>(nr) * nc == static_cast<int64_t>(rows) * cols) return false;
  // The flags are changed bit by bit further down, which needs CellSet to be a Boolean matrix of
  // exactly the grid's shape.
  if (!set || !is_pocket_ref(set) || pocket_etype(set) != ET_BOOLEAN || pocket_rank(set) != 2 ||
      pocket_shape(set)[0] != static_cast<uint32_t>(rows) || pocket_shape(set)[1] != static_cast<uint32_t>(cols))
    return false;
  bool nested = is_nested(v);
  uint32_t ev = pocket_etype(v), eb = pocket_etype(b);
  // Equal types can be copied as bytes. Boolean is left out because its items are single bits and
  // a row of the block need not begin on a byte.
  bool same = !nested && !is_nested(b) && ev == eb && ev != ET_BOOLEAN && !(kElementTypes[ev].flags & ETF_REFS);
  bool numbers = !nested && !is_nested(b) && plain_numbers(ev) && plain_numbers(eb);
  // The type that promotes higher wins: 32-bit integers put into 8-bit Values widen Values, while
  // 8-bit integers put into 32-bit Values leave its type alone.
  uint32_t et = numbers && kElementTypes[eb].promotion > kElementTypes[ev].promotion ? eb : ev;
  // Boolean into Boolean would need bits written by put_number, so this case is refused and left
  // to the full rebuild.
  if (et == ET_BOOLEAN) numbers = false;
  if (!nested && !same && !numbers) return false;
  LocalRoots r(3);
  r.hold(0, v);
  r.hold(1, set);
  {
    // The store lets them go meanwhile: held by nothing else, they are
    // written where they are.
    LocalRoots z(1);
    // From here until both arrays are handed back at the end, the store holds 0 for Values and
    // CellSet and only r keeps the real ones. Don't return in between, and don't call anything
    // that reads cells through h.
    z.set(0, scalar_int(0));
    hold_value(h, G_VALUES, z.slot(0));
    hold_value(h, G_CELLSET, z.slot(0));
  }
  if (!same && !nested && et != ev) {
    uint32_t shape[2] = {static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)};
    // The wider copy is built in its own slot, because the old numbers are still being read from
    // slot 0, and replaces them there once it is complete.
    r.set(2, array_alloc(et, 2, shape));
    uint32_t n = shape[0] * shape[1];
    for (uint32_t k = 0; k < n; ++k) {
      double x = 0;
      num_at(r.get(0), k, &x);
      put_number(r.get(2), k, et, x);
    }
    r.set(0, r.take(2));
  }
  // This has to come before the first write, and the data addresses are taken only afterwards,
  // since a shared array is exchanged for a copy in its slot.
  pocket_unshare(r.slot(0));
  pocket_unshare(r.slot(1));
  uint32_t ucols = static_cast<uint32_t>(cols);
  // Turns a place in the block into a row-major index in Values. With 5 columns, top 1 and left 2,
  // block item (1, 0) is (1 + 1) × 5 + 2 = 12.
  auto at = [&](int i, int j) { return static_cast<uint32_t>(top + i) * ucols + static_cast<uint32_t>(left + j); };
  if (nested) {
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        // The new item is fetched before the address of the data is taken, and the old one is
        // released only once its place holds the new one.
        Ref x = array_item(slot_pocket(values_slot), static_cast<uint32_t>(i * nc + j));
        Ref d = pocket_data(r.get(0));
        Ref old = W(d, at(i, j));
        W(d, at(i, j)) = x;
        if (old) pocket_release(old);
      }
    // Simple items over the last nested ones make it simple.
    nested_to_simple(r.slot(0));
  } else if (same) {
    // A row of the block is contiguous in both arrays, so one copy a row is enough; the rows
    // themselves lie a whole grid width apart in Values.
    size_t bytes = kElementTypes[ev].bytes;
    for (int i = 0; i < nr; ++i)
      std::memcpy(pocket_data_as<uint8_t>(r.get(0)) + at(i, 0) * bytes,
                  pocket_data_as<uint8_t>(slot_pocket(values_slot)) + static_cast<size_t>(i) * nc * bytes, nc * bytes);
  } else {
    // Types differ here, so each number goes through a double, which holds every 32-bit integer
    // exactly.
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        double x = 0;
        num_at(slot_pocket(values_slot), static_cast<uint32_t>(i * nc + j), &x);
        put_number(r.get(0), at(i, j), et, x);
      }
  }
  // Narrower items may have come in.
  if (is_pocket_ref(r.get(0)) && !is_nested(r.get(0))) W(r.get(0), 2) &= ~POCKET_SQUEEZED;
  // Both outcomes are written out, because the bit left by the cell's earlier content may be
  // either.
  uint8_t* d = pocket_data_as<uint8_t>(r.get(1));
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      uint32_t k = at(i, j);
      if (block_flag(flags_slot, static_cast<uint32_t>(i * nc + j))) d[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
      else d[k / 8] &= static_cast<uint8_t>(~(0x80 >> (k % 8)));
    }
  // The finished arrays take the place of the 0 put into the store above.
  hold_value(h, G_VALUES, r.slot(0));
  align_forget(h);
  hold_value(h, G_CELLSET, r.slot(1));
  return true;
}

// Write a block of values (a matrix in values_slot) at top, left; the set
// flags from flags_slot (a Boolean matrix of the same shape), else all 1.
// False when it does not fit inside Values.
bool write_block(uint32_t h, int top, int left, Ref values_slot, Ref flags_slot) {
  // Works in two ways: write_in_place changes only the block's items when the types allow it,
  // otherwise the whole of Values and CellSet is built again from the old grid and the block.
  Ref v = slot_pocket(values_slot);
  if (!v || pocket_rank(v) != 2) return false;
  int nr = static_cast<int>(pocket_shape(v)[0]), nc = static_cast<int>(pocket_shape(v)[1]);
  int rows, cols;
  shape_of(h, &rows, &cols);
  // Nothing has been changed when this fails. A block of 3 rows at top 8 of a 10-row grid is
  // refused, as 8 + 3 is more than 10.
  if (top < 0 || left < 0 || top + nr > rows || left + nc > cols) return false;
  if (write_in_place(h, top, left, nr, nc, values_slot, flags_slot)) return true;
  uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  LocalRoots r(2);
  r.set(0, matrix_alloc(ET_NESTED, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  // One byte a cell for now; the flags are packed into bits after the loop.
  std::vector<uint8_t> set(n, 1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      uint32_t k = static_cast<uint32_t>(i * cols + j);
      bool inside = i >= top && i < top + nr && j >= left && j < left + nc;
      Ref x;
      if (inside) {
        uint32_t bk = static_cast<uint32_t>((i - top) * nc + (j - left));
        // array_item's result goes into the matrix without a further pocket_ref, unlike that of
        // item(), which is counted before it is stored elsewhere.
        x = array_item(slot_pocket(values_slot), bk);
        set[k] = block_flag(flags_slot, bk);
      } else {
        // The old grid is still in the store during this loop, so values_of and cell_set answer
        // for the cells outside the block. That is why both new arrays are stored only after it.
        x = array_item(values_of(h), k);
        set[k] = cell_set(h, i, j);
      }
      W(pocket_data(r.get(0)), k) = x;
    }
  nested_to_simple(r.slot(0));
  r.set(1, ones_matrix(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols)));
  uint8_t* d = pocket_data_as<uint8_t>(r.get(1));
  for (uint32_t k = 0; k < n; ++k)
    if (!set[k]) d[k / 8] &= static_cast<uint8_t>(~(0x80 >> (k % 8)));
  hold_value(h, G_VALUES, r.slot(0));
  align_forget(h);
  hold_value(h, G_CELLSET, r.slot(1));
  return true;
}

// A block emptied, its flags set 0: a cell without an input object holds
// the empty text, one whose input takes an empty value (ValidIfEmpty) that
// value (0 for a typed field, else the empty text); the others keep theirs.
void clear_block(uint32_t h, const Block& b) {
  uint32_t nr = static_cast<uint32_t>(b.bottom - b.top + 1), nc = static_cast<uint32_t>(b.right - b.left + 1);
  LocalRoots r(2);
  r.set(0, matrix_alloc(ET_NESTED, nr, nc));
  for (uint32_t i = 0; i < nr * nc; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < nr * nc; ++i) {
    // Item i counts along the rows: in a block 3 columns wide, item 7 is row 2, column 1 of the
    // block.
    int row = b.top + static_cast<int>(i / nc), col = b.left + static_cast<int>(i % nc);
    uint32_t in = input_of(h, row, col);
    Ref x = !in                     ? chars_pocket(U"")
            : !input_takes_empty(in) ? cell_value(h, row, col)
            : input_is_typed(in)     ? scalar_int(0)
                                     : chars_pocket(U"");
    W(pocket_data(r.get(0)), i) = x;
  }
  nested_to_simple(r.slot(0));
  r.set(1, matrix_alloc(ET_BOOLEAN, nr, nc));
  uint8_t* d = pocket_data_as<uint8_t>(r.get(1));
  // All flags become 0, also those of cells that keep their value. The byte count is rounded up,
  // so 10 items take 2 bytes.
  for (uint32_t i = 0; i < (nr * nc + 7) / 8; ++i) d[i] = 0;
  write_block(h, b.top, b.left, r.slot(0), r.slot(1));
}

// Takes slots, not references, and counts each item once more, so the pair has its own hold and
// the caller's slots keep theirs.
Ref pair_of(Ref a_slot, Ref b_slot) {
  LocalRoots r(1);
  r.set(0, nested_of(2));
  for (uint32_t k = 0; k < 2; ++k) {
    Ref x = slot_pocket(k ? b_slot : a_slot);
    pocket_ref(x);
    W(pocket_data(r.get(0)), k) = x;
  }
  return r.take(0);
}

// The selection as APL has it: ((top left)(bottom right)) for one block,
// else two n × 2 matrices of corners; origin added.
Ref selection_value(uint32_t h, int origin) {
  std::vector<Block> s = selection(h);
  if (!multi_style(h)) {
    // With no block at all the end lies before the start: with origin 1 this reads (1 1)(0 0).
    Block b = s.empty() ? Block{0, 0, -1, -1} : s[0];
    LocalRoots r(2);
    r.set(0, int_vector({b.top + origin, b.left + origin}));
    r.set(1, int_vector({b.bottom + origin, b.right + origin}));
    return pair_of(r.slot(0), r.slot(1));
  }
  // The first matrix has the top left corners, the second the bottom right ones, one row a block.
  // Blocks 0 0 to 1 1 and 3 0 to 3 2 with origin 1 give rows 1 1 and 4 1, then 2 2 and 4 3. One
  // block still gives matrices.
  LocalRoots r(2);
  for (int k = 0; k < 2; ++k) {
    r.set(static_cast<uint32_t>(k), matrix_alloc(ET_INT32, static_cast<uint32_t>(s.size()), 2));
    int32_t* d = pocket_data_as<int32_t>(r.get(static_cast<uint32_t>(k)));
    for (size_t i = 0; i < s.size(); ++i) {
      d[2 * i] = (k ? s[i].bottom : s[i].top) + origin;
      d[2 * i + 1] = (k ? s[i].right : s[i].left) + origin;
    }
  }
  return pair_of(r.slot(0), r.slot(1));
}

// The blocks line up: 3 one block, 1 all over the same rows (joined side by
// side in column order), 2 all over the same columns (stacked in row
// order), 0 otherwise.
int selection_shape(std::vector<Block>* s) {
  // Sorts the caller's vector as well as judging it; selection_data joins the blocks in the order
  // left here, so this must run first.
  if (s->empty()) return 0;
  if (s->size() == 1) return 3;
  bool rows = true, cols = true;
  for (const Block& b : *s) {
    rows = rows && b.top == (*s)[0].top && b.bottom == (*s)[0].bottom;
    cols = cols && b.left == (*s)[0].left && b.right == (*s)[0].right;
  }
  if (rows) {
    std::sort(s->begin(), s->end(), [](const Block& a, const Block& b) { return a.left < b.left; });
    // Blocks that overlap can't be joined: columns 0–2 and 2–4 give 0. Gaps are allowed, so
    // columns 0–1 and 4 join into three. The same block held twice also ends here.
    for (size_t i = 1; i < s->size(); ++i)
      if ((*s)[i].left <= (*s)[i - 1].right) return 0;
    return 1;
  }
  if (cols) {
    std::sort(s->begin(), s->end(), [](const Block& a, const Block& b) { return a.top < b.top; });
    for (size_t i = 1; i < s->size(); ++i)
      if ((*s)[i].top <= (*s)[i - 1].bottom) return 0;
    return 2;
  }
  return 0;
}

// The data of the whole selection (shape 1 or 2 joined).
void selection_data(uint32_t h, std::vector<Block> s, int shape, Ref values_slot, Ref flags_slot) {
  // Widths add up for shape 1 and heights for any other, so shape 3, a single block, takes the
  // stacking path and comes out as itself.
  int nr = 0, nc = 0;
  for (const Block& b : s) {
    if (shape == 1) nc += b.right - b.left + 1, nr = b.bottom - b.top + 1;
    else nr += b.bottom - b.top + 1, nc = b.right - b.left + 1;
  }
  LocalRoots r(3);
  r.set(0, matrix_alloc(ET_NESTED, static_cast<uint32_t>(nr), static_cast<uint32_t>(nc)));
  uint32_t n = static_cast<uint32_t>(nr * nc);
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  std::vector<uint8_t> set(n, 1);
  int at = 0;
  for (const Block& b : s) {
    for (int i = b.top; i <= b.bottom; ++i)
      for (int j = b.left; j <= b.right; ++j) {
        // at is the number of columns (or rows) the earlier blocks have filled. Columns 0–1 and 4
        // of rows 2–3 make a 2 × 3 matrix; for cell (3, 4) at is 2, so it goes to row 1, column 2,
        // item 5.
        int oi = shape == 1 ? i - b.top : at + i - b.top, oj = shape == 1 ? at + j - b.left : j - b.left;
        uint32_t k = static_cast<uint32_t>(oi * nc + oj);
        Ref x = cell_value(h, i, j);
        if (!x) x = scalar_int(0);
        W(pocket_data(r.get(0)), k) = x;
        set[k] = cell_set(h, i, j);
      }
    at += shape == 1 ? b.right - b.left + 1 : b.bottom - b.top + 1;
  }
  nested_to_simple(r.slot(0));
  slot_set(values_slot, r.take(0));
  // Unlike block_data above, this needs a real flags slot, even from a caller that has no use for
  // the flags.
  slot_set(flags_slot, ones_matrix(static_cast<uint32_t>(nr), static_cast<uint32_t>(nc)));
  uint8_t* d = pocket_data_as<uint8_t>(slot_pocket(flags_slot));
  for (uint32_t k = 0; k < n; ++k)
    if (!set[k]) d[k / 8] &= static_cast<uint8_t>(~(0x80 >> (k % 8)));
}

// The message of a block event: the selection's corners, then extra items.
int raise_block_event(uint32_t h, int ev, Ref a_slot, Ref b_slot, int code) {
  // Returns what raise gives. Callers go on with the default action on 0 and take anything else to
  // mean that a handler has dealt with it.
  LocalRoots r(1);
  r.set(0, selection_value(h, quad_io()));
  // The size must match the number of add calls below: two corners, one for each slot given, and
  // one for a code. A negative code means there is none.
  Args a(2 + (a_slot ? 1 : 0) + (b_slot ? 1 : 0) + (code >= 0 ? 1 : 0));
  for (uint32_t k = 0; k < 2; ++k) {
    Ref x = item(r.get(0), k);
    pocket_ref(x);
    a.add(x);
  }
  for (Ref s : {a_slot, b_slot})
    if (s) {
      Ref x = slot_pocket(s);
      pocket_ref(x);
      a.add(x);
    }
  if (code >= 0) a.add(scalar_int(code));
  return raise(h, ev, a);
}

void paste_error(uint32_t h, int code) {
  if (raise_block_event(h, EV_GRIDPASTEERROR, 0, 0, code) == 0) {
    // Nobody listens: the default is a beep, which a headless run has not.
  }
}

}  // namespace

// The flags go into a root of its own and are dropped on return, because selection_data always
// writes them.
void block_data(uint32_t h, const Block& b, Ref values_slot) {
  LocalRoots r(1);
  selection_data(h, {b}, 1, values_slot, r.slot(0));
}

std::vector<Block> selection(uint32_t h) {
  std::vector<Block> out;
  int rows, cols;
  shape_of(h, &rows, &cols);
  Ref v = sel_list(h);
  if (v) {
    const int32_t* d = pocket_data_as<int32_t>(v);
    for (uint32_t i = 0; i + 3 < pocket_count(v); i += 4) {
      Block b{d[i], d[i + 1], d[i + 2], d[i + 3]};
      // Stored blocks outside the grid's present shape are passed over here but stay in the store.
      if (b.top < 0 || b.left < 0 || b.bottom < b.top || b.right < b.left || b.bottom >= rows || b.right >= cols) continue;
      out.push_back(b);
    }
  }
  // Without a usable block the current cell counts as a block of one, so the result is empty only
  // for a grid with no rows or no columns.
  if (out.empty() && rows && cols) {
    State s = state_of(h);
    out.push_back({s.row, s.col, s.row, s.col});
  }
  return out;
}

// Stores the blocks four numbers each, in the order sel_list's readers expect. No event is raised;
// callers that want one call raise_grid_select.
void set_selection(uint32_t h, const std::vector<Block>& s) {
  std::vector<int32_t> flat;
  for (const Block& b : s) flat.insert(flat.end(), {b.top, b.left, b.bottom, b.right});
  hold(h, G_SELECTION, int_vector(flat));
}

void select_from(uint32_t h, Ref starts, Ref ends) {
  int io = quad_io();
  if (!starts || !ends) TV_SIGNAL(EN_DOMAIN, 0, "grid", 70);
  if (pocket_count(starts) != pocket_count(ends)) TV_SIGNAL(EN_LENGTH, 0, "grid", 71);
  if (pocket_rank(starts) != pocket_rank(ends) || pocket_rank(starts) < 1 || pocket_rank(starts) > 2)
    TV_SIGNAL(EN_RANK, 0, "grid", 72);
  // numbers_of must yield as many numbers as there are items, otherwise this is a DOMAIN ERROR; an
  // odd count, which can't be split into row and column pairs, is a LENGTH ERROR.
  std::vector<double> a = numbers_of(starts), b = numbers_of(ends);
  if (a.size() != pocket_count(starts) || b.size() != pocket_count(ends) || a.size() % 2)
    TV_SIGNAL(a.size() % 2 ? EN_LENGTH : EN_DOMAIN, 0, "grid", 73);
  int rows, cols;
  shape_of(h, &rows, &cols);
  std::vector<Block> s;
  for (size_t i = 0; i < a.size(); i += 2) {
    // With origin 1, starts 2 3 and ends 4 5 give the block 1 2 3 4: rows 1 to 3, columns 2 to 4,
    // counted from 0.
    Block k{static_cast<int>(a[i]) - io, static_cast<int>(a[i + 1]) - io, static_cast<int>(b[i]) - io,
            static_cast<int>(b[i + 1]) - io};
    if (k.top < 0 || k.left < 0 || k.bottom < k.top || k.right < k.left || k.bottom >= rows || k.right >= cols)
      TV_SIGNAL(EN_DOMAIN, 0, "grid", 74);
    s.push_back(k);
  }
  // Stored only after every pair has passed, so a bad one leaves the old selection as it was.
  set_selection(h, s);
}

Ref selection_read(uint32_t h) { return selection_value(h, quad_io()); }

void raise_grid_select(uint32_t h) {
  LocalRoots r(1);
  r.set(0, selection_value(h, quad_io()));
  Args a(2);
  for (uint32_t k = 0; k < 2; ++k) {
    Ref x = item(r.get(0), k);
    pocket_ref(x);
    a.add(x);
  }
  raise(h, EV_GRIDSELECT, a);
}

// Reads the stored list itself, not selection(): there is no fallback to the current cell, and
// with nothing stored the answer is false. With only set, the last block must be exactly this
// cell, not just contain it.
bool cell_in_last_block(uint32_t h, int row, int col, bool only) {
  Ref v = sel_list(h);
  if (!v || pocket_count(v) == 0) return false;
  const int32_t* d = pocket_data_as<int32_t>(v) + pocket_count(v) - 4;
  if (only) return d[0] == row && d[1] == col && d[2] == row && d[3] == col;
  return d[0] <= row && row <= d[2] && d[1] <= col && col <= d[3];
}

// Adding works only in a Multi style; otherwise the cell replaces the whole selection.
void select_cell(uint32_t h, int row, int col, bool add) {
  add = add && multi_style(h);
  if (!add) {
    std::vector<Block> now = selection(h);
    // Already the selection: said again all the same.
    if (now.size() == 1 && now[0].top == row && now[0].left == col && now[0].bottom == row && now[0].right == col) {
      raise_grid_select(h);
      return;
    }
  }
  Ref v = sel_list(h);
  uint32_t n = v ? pocket_count(v) : 0;
  std::vector<int32_t> flat;
  // The stored list is extended as it stands, with the new cell last, which is where
  // cell_in_last_block looks.
  if (add && v) flat.assign(pocket_data_as<int32_t>(v), pocket_data_as<int32_t>(v) + n);
  flat.insert(flat.end(), {row, col, row, col});
  hold(h, G_SELECTION, int_vector(flat));
  raise_grid_select(h);
}

bool copy_selection(uint32_t h, bool offer) {
  std::vector<Block> s = selection(h);
  int shape = selection_shape(&s);
  if (shape == 0) {
    raise_block_event(h, EV_GRIDCOPYERROR, 0, 0, -1);
    return false;
  }
  LocalRoots r(2);
  selection_data(h, s, shape, r.slot(0), r.slot(1));
  // Without offer no event is raised and the block goes straight to the clipboard. With it, a
  // handler that returns non-zero keeps the clipboard untouched, and the result is still true.
  if (!offer || raise_block_event(h, EV_GRIDCOPY, r.slot(0), r.slot(1), -1) == 0) put_on_clipboard(h, r.slot(0), r.slot(1));
  return true;
}

bool delete_selection(uint32_t h, bool cut, bool offer) {
  std::vector<Block> s = selection(h);
  int shape = selection_shape(&s);
  if (shape == 0) {
    // Only a cut reports blocks that don't line up; a plain delete just returns false.
    if (cut) raise_block_event(h, EV_GRIDCOPYERROR, 0, 0, 5);
    return false;
  }
  LocalRoots r(4);
  selection_data(h, s, shape, r.slot(0), r.slot(1));
  // Asked before anything changes, so a handler that takes over finds the cells, and the
  // clipboard, as they were.
  if (offer && raise_block_event(h, cut ? EV_GRIDCUT : EV_GRIDDELETE, r.slot(0), r.slot(1), -1) != 0) return true;
  if (cut) put_on_clipboard(h, r.slot(0), r.slot(1));
  for (const Block& b : s) {
    // The old values and flags must be read before clear_block overwrites them. Each block gets an
    // undo entry of the paste kind, which undo_block puts back with a single write_block.
    block_data(h, b, r.slot(2), r.slot(3));
    push_undo(h, EV_GRIDPASTE, b.top, b.left, 0, 0, r.slot(2), r.slot(3));
    clear_block(h, b);
  }
  load_editor(h);
  if (uint32_t nat = native_of(h)) backend().invalidate(nat);
  return true;
}

void put_on_clipboard(uint32_t, Ref values_slot, Ref flags_slot) {
  Ref v = slot_pocket(values_slot);
  if (!v || pocket_rank(v) != 2) return;
  uint32_t nr = pocket_shape(v)[0], nc = pocket_shape(v)[1];
  std::u32string text;
  for (uint32_t i = 0; i < nr; ++i) {
    for (uint32_t j = 0; j < nc; ++j) {
      if (j) text.push_back(U'\t');
      double f = 1;
      Ref fl = flags_slot ? slot_pocket(flags_slot) : 0;
      if (fl && is_num(fl) && i * nc + j < pocket_count(fl)) num_at(fl, i * nc + j, &f);
      // An unset cell leaves its field empty, but its tab is already written, so later columns
      // keep their place: 1, unset over 3, 4 gives "1", tab, newline, "3", tab, "4", newline.
      if (f == 0) continue;
      LocalRoots x(1);
      x.set(0, array_item(slot_pocket(values_slot), i * nc + j));
      std::u32string t = value_text(x.get(0));
      // Tabs and line breaks inside a cell become blanks, as they would split it into more fields
      // or rows when read back.
      for (char32_t c : t) text.push_back(c == U'\t' || c == U'\n' || c == U'\r' ? U' ' : c);
    }
    text.push_back(U'\n');
  }
  clip::set_text(utf8_of(text));
}

bool clipboard_block(const std::u32string& text, Ref values_slot, Ref flags_slot) {
  std::vector<std::vector<std::u32string>> rows;
  std::u32string t = text;
  // One line end at the close of the text belongs to the last row and must not start another. Only
  // one is dropped: a second one stands for an empty row.
  if (!t.empty() && t.back() == U'\n') t.pop_back();
  if (!t.empty() && t.back() == U'\r') t.pop_back();
  size_t at = 0;
  // The test is <=, so that an empty last line still counts; an empty text gives one row with one
  // empty field.
  while (at <= t.size()) {
    size_t e = t.find(U'\n', at);
    std::u32string ln = t.substr(at, e == std::u32string::npos ? std::u32string::npos : e - at);
    if (!ln.empty() && ln.back() == U'\r') ln.pop_back();
    std::vector<std::u32string> f;
    size_t p = 0;
    for (;;) {
      size_t q = ln.find(U'\t', p);
      // A tab at the end of a line opens one more, empty, field.
      f.push_back(ln.substr(p, q == std::u32string::npos ? std::u32string::npos : q - p));
      if (q == std::u32string::npos) break;
      p = q + 1;
    }
    rows.push_back(f);
    if (e == std::u32string::npos) break;
    at = e + 1;
  }
  size_t nc = 0;
  for (auto& r : rows) nc = std::max(nc, r.size());
  // The limit of 2 to the 24th items also keeps nr * nc within 32 bits below. On false the slots
  // are left alone.
  if (rows.empty() || nc == 0 || rows.size() * nc > (1u << 24)) return false;
  uint32_t nr = static_cast<uint32_t>(rows.size());
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, nr, static_cast<uint32_t>(nc)));
  for (uint32_t i = 0; i < nr * nc; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < nr; ++i)
    for (uint32_t j = 0; j < nc; ++j) {
      // The longest row sets the width, and shorter rows are filled up with empty fields.
      Ref x = field_value(j < rows[i].size() ? rows[i][j] : U"");
      W(pocket_data(r.get(0)), i * nc + j) = x;
    }
  nested_to_simple(r.slot(0));
  slot_set(values_slot, r.take(0));
  slot_set(flags_slot, ones_matrix(nr, static_cast<uint32_t>(nc)));
  return true;
}

int paste(uint32_t h, Ref values_slot, Ref flags_slot, bool undo_it) {
  // The data: a scalar is 1 × 1, a vector one row, a matrix itself; any
  // item of rank 3 or more cannot be pasted (code 4).
  Ref v = slot_pocket(values_slot);
  // Returns 0 when the block was pasted, otherwise the same code that the error event carries.
  if (!v || !is_pocket_ref(v) || pocket_rank(v) > 2) {
    paste_error(h, 4);
    return 4;
  }
  if (is_nested(v))
    for (uint32_t i = 0; i < pocket_count(v); ++i)
      if (Ref x = item(v, i); x && is_pocket_ref(x) && pocket_rank(x) > 2) {
        paste_error(h, 4);
        return 4;
      }
  LocalRoots r(4);
  {
    Ref x = slot_pocket(values_slot);
    r.hold(0, x);
  }
  if (pocket_rank(r.get(0)) < 2) {
    // As one row.
    uint32_t n = pocket_count(r.get(0));
    // The one-row form is built apart from slot 0, since its items are read from there, and moved
    // in when complete. The caller's own slot keeps the original shape.
    LocalRoots m(1);
    m.set(0, matrix_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(m.get(0)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref x = array_item(r.get(0), i);
      W(pocket_data(m.get(0)), i) = x;
    }
    nested_to_simple(m.slot(0));
    r.set(0, m.take(0));
  }
  int dr = static_cast<int>(pocket_shape(r.get(0))[0]), dc = static_cast<int>(pocket_shape(r.get(0))[1]);
  std::vector<Block> s = selection(h);
  int rows, cols;
  shape_of(h, &rows, &cols);
  // Pasting needs exactly one target block and data with at least one item.
  if (s.size() != 1 || dr * dc == 0) {
    paste_error(h, 5);
    return 5;
  }
  Block t = s[0];
  int tr = t.bottom - t.top + 1, tc = t.right - t.left + 1;
  bool one_cell = tr == 1 && tc == 1;
  // A single selected cell is only the top left corner, and the target takes the size of the data:
  // 2 × 3 data at cell (4, 1) goes to rows 4–5, columns 1–3.
  if (one_cell) {
    tr = dr;
    tc = dc;
  }
  // A single row or column fills each line of the target, a single cell
  // every cell.
  bool fits = t.top + tr <= rows && t.left + tc <= cols &&
              ((dr == 1 && dc == 1) || (dr == tr && dc == tc) || (dr == 1 && dc == tc) || (dc == 1 && dr == tr));
  if (!fits) {
    paste_error(h, 5);
    return 5;
  }
  // The data spread over the target.
  LocalRoots m(1);
  m.set(0, matrix_alloc(ET_NESTED, static_cast<uint32_t>(tr), static_cast<uint32_t>(tc)));
  for (int i = 0; i < tr * tc; ++i) W(pocket_data(m.get(0)), static_cast<uint32_t>(i)) = 0;
  for (int i = 0; i < tr; ++i)
    for (int j = 0; j < tc; ++j) {
      // A dimension of length 1 always reads its index 0. For a 1 × 3 row over a 4 × 3 target,
      // cell (2, 1) takes item 1; for a 4 × 1 column it takes item 2.
      Ref x = array_item(r.get(0), static_cast<uint32_t>((dr == 1 ? 0 : i) * dc + (dc == 1 ? 0 : j)));
      W(pocket_data(m.get(0)), static_cast<uint32_t>(i * tc + j)) = x;
    }
  nested_to_simple(m.slot(0));
  Block target{t.top, t.left, t.top + tr - 1, t.left + tc - 1};
  // The target is saved before it is written, and only after the fit test, so a paste refused
  // above leaves no undo entry.
  if (undo_it) {
    block_data(h, target, r.slot(2), r.slot(3));
    push_undo(h, EV_GRIDPASTE, target.top, target.left, 0, 0, r.slot(2), r.slot(3));
  }
  (void)flags_slot;
  // No flags are passed on, so every pasted cell counts as set.
  if (!write_block(h, target.top, target.left, m.slot(0), 0)) {
    paste_error(h, 5);
    return 5;
  }
  // The selection grows to what was pasted, also when it was a single cell before.
  set_selection(h, {target});
  load_editor(h);
  return 0;
}

bool drop_block(uint32_t h, Block source, int to_row, int to_col, bool copy, bool undo_it) {
  int nr = source.bottom - source.top + 1, nc = source.right - source.left + 1;
  int rows, cols;
  shape_of(h, &rows, &cols);
  Block target{to_row, to_col, to_row + nr - 1, to_col + nc - 1};
  // Both blocks are tested before anything is read or written.
  if (source.top < 0 || source.left < 0 || source.bottom >= rows || source.right >= cols || target.top < 0 ||
      target.left < 0 || target.bottom >= rows || target.right >= cols) {
    paste_error(h, 5);
    return false;
  }
  LocalRoots r(6);  // 0 1 the block, 2 3 the target before, 4 5 the source before
  // All three are read before the first write, because source and target may overlap.
  block_data(h, source, r.slot(0), r.slot(1));
  block_data(h, target, r.slot(2), r.slot(3));
  block_data(h, source, r.slot(4), r.slot(5));
  // The target first: only when it holds the block is the source cleared.
  if (!write_block(h, target.top, target.left, r.slot(0), r.slot(1))) {
    paste_error(h, 5);
    return false;
  }
  // Clearing the whole source would wipe cells just written. For rows 0–2 dropped at row 1 of the
  // same column the target is rows 1–3, so only row 0 is cleared.
  if (!copy) {
    // The part of the source the target does not cover.
    for (int i = source.top; i <= source.bottom; ++i)
      for (int j = source.left; j <= source.right; ++j)
        if (!(i >= target.top && i <= target.bottom && j >= target.left && j <= target.right))
          clear_block(h, {i, j, i, j});
  }
  if (undo_it) {
    LocalRoots u(2);
    // Values and flags travel as a pair for each block, target first. undo_block depends on this
    // order and on the target's corner coming before the source's in push_undo.
    u.set(0, pair_of(r.slot(2), r.slot(3)));
    u.set(1, pair_of(r.slot(4), r.slot(5)));
    push_undo(h, EV_GRIDDROPSEL, target.top, target.left, source.top, source.left, u.slot(0), u.slot(1));
  }
  set_selection(h, {target});
  load_editor(h);
  return true;
}

void undo_block(uint32_t h, int kind, int row, int col, int extra1, int extra2, Ref old_value, Ref other) {
  LocalRoots r(2);
  // Both are held in roots for as long as the cells are being written back.
  r.hold(0, old_value);
  r.hold(1, other);
  // For this kind other is the flag matrix that belongs to old_value; for a drop each of the two
  // is a pair of values and flags.
  if (kind == EV_GRIDPASTE) {
    write_block(h, row, col, r.slot(0), r.slot(1));
    return;
  }
  // A drop: the target, then the source, each with its set flags.
  for (int k = 0; k < 2; ++k) {
    // Both blocks were saved before the drop, so where they overlap they hold the same cells and
    // the second write doesn't spoil the first.
    Ref pr = r.get(static_cast<uint32_t>(k));
    // A half that isn't a pair is skipped, and the other one is still put back.
    if (!pr || !is_nested(pr) || pocket_count(pr) != 2) continue;
    LocalRoots p(2);
    Ref a = item(pr, 0), b = item(pr, 1);
    pocket_ref(a);
    pocket_ref(b);
    p.set(0, a);
    p.set(1, b);
    if (k == 0) write_block(h, row, col, p.slot(0), p.slot(1));
    else write_block(h, extra1, extra2, p.slot(0), p.slot(1));
  }
}

}  // namespace tv::gui::grid
