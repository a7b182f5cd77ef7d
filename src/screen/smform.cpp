// Validation of ⎕SM field matrices into the host table of fields.
#include "screen/smform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>

#include "base/error.h"
#include "screen/format.h"
#include "sysfn/values.h"
#include "ws/pocket.h"

namespace tv::sm {

namespace {

// An origin-1 position as origin 0; the least integer stays where it is
// (far off every screen) rather than wrapping round to the greatest.
int origin0(int v) { return v == INT_MIN ? v : v - 1; }

// Positions, sizes and first rows and columns as far as a screen can reach:
// a number beyond shows the same (nothing) and keeps the sums of nested
// holders' origins (kMaxDepth of them) within an int.
constexpr int kScreenReach = 1 << 22;
// Clamping keeps the sign, so tests for negative sizes and positions still hold afterwards.
// Positions go through origin0 first: the least integer ends at -4194304, not at a large positive
// number.
int reach(int v) { return std::clamp(v, -kScreenReach, kScreenReach); }

// Never returns: code after a check relies on the condition having been ruled out. The line passed
// on is that of the failing check.
[[noreturn]] void form_err(int en, int line) { signal_error_at(en, 0, 0, "quadsm", line); }

enum : int {
  EN_FIELD_RANK = 52, EN_FIELD_COLUMNS = 53, EN_FIELD_POSITION = 54, EN_FIELD_SIZE = 55,
  EN_FIELD_MISMATCH = 56, EN_FIELD_TYPE = 57, EN_ATTR_RANK = 58, EN_ATTR_LENGTH = 59,
};

// A cell of a form matrix: a nested matrix's item (elem < 0), or an element
// of a simple matrix (a scalar).
struct CellRef {
  // For an element of a simple matrix this is the whole form matrix, so its rank, count and shape
  // are not the cell's. Go through the cell_ helpers, which test elem first.
  Ref arr;
  // Index in ravel order into arr, or -1 when arr is itself the cell's value.
  int64_t elem;
};

CellRef cell_of(Ref m, uint32_t r, uint32_t c, uint32_t ncols) {
  // Row-major: with 8 columns, row 2 and column 3 (both from 0) give element 19.
  uint32_t i = r * ncols + c;
  if (pocket_kind(m) == KIND_NESTED) {
    Ref it = W(pocket_data(m), i);
    if (!is_array_value(it)) form_err(EN_DOMAIN, __LINE__);
    return {it, -1};
  }
  return {m, i};
}

uint32_t cell_rank(CellRef c) { return c.elem >= 0 ? 0 : pocket_rank(c.arr); }
bool cell_nested(CellRef c) { return c.elem < 0 && pocket_kind(c.arr) == KIND_NESTED; }
bool cell_char(CellRef c) { return !cell_nested(c) && is_char_etype(pocket_etype(c.arr)); }
uint32_t cell_count(CellRef c) { return c.elem >= 0 ? 1 : pocket_count(c.arr); }
// Rows and columns of contents: a scalar 1 by 1, a vector 1 by n.
void cell_shape(CellRef c, int* rows, int* cols) {
  uint32_t rk = cell_rank(c);
  if (rk == 0) {
    *rows = *cols = 1;
  } else if (rk == 1) {
    *rows = 1;
    *cols = static_cast<int>(pocket_shape(c.arr)[0]);
  } else {
    *rows = static_cast<int>(pocket_shape(c.arr)[0]);
    *cols = static_cast<int>(pocket_shape(c.arr)[1]);
  }
}

bool elem_number(CellRef c, uint32_t i, double* x) {
  Ref a = c.arr;
  // For an element of a simple matrix i is ignored, since the cell has just that one value.
  uint32_t k = c.elem >= 0 ? static_cast<uint32_t>(c.elem) : i;
  return number_at(a, k, *x);
}

// A numeric column: a simple scalar holding an integer.
int32_t cell_int(CellRef c) {
  if (cell_rank(c) != 0) form_err(EN_RANK, __LINE__);
  if (cell_nested(c)) form_err(EN_DOMAIN, __LINE__);
  double x = 0;
  if (!elem_number(c, 0, &x)) form_err(EN_DOMAIN, __LINE__);
  // The range is tested before the cast, which would be undefined for a double outside int32. A
  // fraction such as 2.5 fails the floor comparison, and so does a NaN.
  if (x != std::floor(x) || x < INT32_MIN || x > INT32_MAX) form_err(EN_DOMAIN, __LINE__);
  return static_cast<int32_t>(x);
}

// The same integer test as cell_int, but for element i of an array of any rank; used for
// attributes given per element.
int32_t element_int(Ref a, uint32_t i) {
  double x = 0;
  if (!number_at(a, i, x) || x != std::floor(x) || x < INT32_MIN || x > INT32_MAX) form_err(EN_DOMAIN, __LINE__);
  return static_cast<int32_t>(x);
}

// The text of a simple character array, in ravel order.
std::u32string cell_text(CellRef c) {
  std::u32string s;
  uint32_t n = cell_count(c);
  s.reserve(n);
  for (uint32_t i = 0; i < n; ++i) s += static_cast<char32_t>(char_at(c.arr, c.elem >= 0 ? static_cast<uint32_t>(c.elem) : i));
  return s;
}

bool is_float_etype(uint32_t t) { return t == ET_FLOAT64 || t == ET_CMPX || t == ET_DECF_DPD || t == ET_RATS; }
bool is_int_etype(uint32_t t) { return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_INT64; }

// A form matrix waiting to be read: its pocket, the field holding it.
struct Pending {
  Ref m;
  // Index into the form's field table, -1 for the top matrix. An index stays good when the table
  // is resized, where a pointer would not.
  int holder;
  // Nesting depth, 0 for the top matrix; read_form keeps it below kMaxDepth.
  int level;
};

// The class check of a field's type against its contents.
void check_type(CellRef c, int type, int behaviour) {
  // Signals on a misfit and returns quietly otherwise. read_elements leans on these checks and
  // does not repeat them, so loosening one here means handling the new case there.
  if (type >= 100 || type < 0) form_err(EN_FIELD_TYPE, __LINE__);
  int cls = type_class(type);
  if (cls == 0) return;
  if (cls == 2) form_err(EN_FIELD_TYPE, __LINE__);
  if (cls == 1 || cls == 3 || cls == 4) {
    if (!cell_char(c)) form_err(EN_FIELD_MISMATCH, __LINE__);
    return;
  }
  if (cls <= 8) {
    // A live field takes no character contents. Nested contents pass here and are turned away
    // later in read_form.
    if (behaviour & B_LIVE) {
      if (cell_char(c)) form_err(EN_FIELD_MISMATCH, __LINE__);
      return;
    }
    if (!cell_nested(c)) {
      uint32_t rk = cell_rank(c);
      if (rk > 1 && pocket_shape(c.arr)[1] != 1) form_err(EN_FIELD_MISMATCH, __LINE__);
      return;
    }
    uint32_t n = pocket_count(c.arr);
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = W(pocket_data(c.arr), i);
      // Each item must be a simple scalar or vector, and a vector must be characters, so that
      // read_elements can take every item as one text or one number.
      if (!is_array_value(it) || pocket_kind(it) == KIND_NESTED || pocket_rank(it) > 1) form_err(EN_FIELD_MISMATCH, __LINE__);
      if (pocket_rank(it) == 1 && !is_char_etype(pocket_etype(it))) form_err(EN_FIELD_MISMATCH, __LINE__);
    }
    return;
  }
  // Class 9: dates.
  if (int pending = format_pending_error()) form_err(pending, __LINE__);
  if (type < 90 || !date_has_picture(type)) form_err(EN_FIELD_TYPE, __LINE__);
  if (!cell_nested(c)) {
    uint32_t t = pocket_etype(c.arr);
    // The element type decides, not the value: a whole number stored as a float is refused too.
    if (is_float_etype(t)) form_err(EN_FIELD_MISMATCH, __LINE__);
    if (is_char_etype(t)) {
      if (t != ET_CHAR8 && t != ET_WCHAR8) form_err(EN_FIELD_MISMATCH, __LINE__);
      return;
    }
    uint32_t n = cell_count(c);
    for (uint32_t i = 0; i < n; ++i) {
      double x = 0;
      elem_number(c, i, &x);
      if (x < 0) form_err(EN_FIELD_MISMATCH, __LINE__);
    }
    return;
  }
  uint32_t n = pocket_count(c.arr);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(c.arr), i);
    if (!is_array_value(it) || pocket_kind(it) == KIND_NESTED || pocket_rank(it) > 1) form_err(EN_FIELD_MISMATCH, __LINE__);
    uint32_t t = pocket_etype(it);
    if (is_char_etype(t)) {
      if (t != ET_CHAR8 && t != ET_WCHAR8) form_err(EN_FIELD_MISMATCH, __LINE__);
      continue;
    }
    if (!is_int_etype(t) || pocket_rank(it) != 0) form_err(EN_FIELD_MISMATCH, __LINE__);
    double x = 0;
    number_at(it, 0, x);
    if (x < 0) form_err(EN_FIELD_MISMATCH, __LINE__);
  }
}

// The elements of numeric or date contents.
void read_elements(CellRef c, Field& fd) {
  fd.elems.clear();
  if (!cell_nested(c)) {
    if (cell_char(c)) {
      // Character contents: a text per row.
      std::u32string s = cell_text(c);
      int rows, cols;
      cell_shape(c, &rows, &cols);
      if (cell_rank(c) < 2) {
        // A character scalar or vector is one text, so a vector of five characters makes one
        // element, while a numeric vector of five makes five. The default depth follows this
        // count.
        fd.elems.push_back({true, 0, s});
      } else {
        for (int r = 0; r < rows; ++r) fd.elems.push_back({true, 0, s.substr(static_cast<size_t>(r) * static_cast<size_t>(cols), static_cast<size_t>(cols))});
      }
      return;
    }
    uint32_t n = cell_count(c);
    fd.elems.resize(n);
    for (uint32_t i = 0; i < n; ++i) elem_number(c, i, &fd.elems[i].num);
    return;
  }
  uint32_t n = pocket_count(c.arr);
  fd.elems.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(c.arr), i);
    if (is_char_etype(pocket_etype(it))) {
      fd.elems[i].is_text = true;
      fd.elems[i].text = cell_text({it, -1});
    } else {
      number_at(it, 0, fd.elems[i].num);
    }
  }
}

// Column 8: the base attribute, and one per element when it is an array.
void read_attributes(CellRef a, CellRef contents, Field& fd) {
  // A scalar sets only fd.attr and leaves fd.attrs alone. An array must have exactly the shape of
  // the contents: 2 by 5 text needs 2 by 5 attributes. Rank is checked before lengths, and both
  // before the values.
  uint32_t rk = cell_rank(a);
  if (rk == 0) {
    fd.attr = screen::attr_pack(cell_int(a));
    return;
  }
  if (rk != cell_rank(contents)) form_err(EN_ATTR_RANK, __LINE__);
  for (uint32_t k = 0; k < rk; ++k)
    if (pocket_shape(a.arr)[k] != pocket_shape(contents.arr)[k]) form_err(EN_ATTR_LENGTH, __LINE__);
  if (pocket_kind(a.arr) == KIND_NESTED) form_err(EN_DOMAIN, __LINE__);
  uint32_t n = pocket_count(a.arr);
  // Without an element there would be no attrs[0] to serve as the base attribute below.
  if (n == 0) form_err(EN_DOMAIN, __LINE__);
  fd.attrs.resize(n);
  for (uint32_t i = 0; i < n; ++i) fd.attrs[i] = screen::attr_pack(element_int(a.arr, i));
  fd.attr = fd.attrs[0];
}

// One form's rows into the table. Sub-forms found are queued.
void read_form(const Pending& p, const Env& env, Form* form, std::vector<Pending>& queue, int first) {
  Ref m = p.m;
  uint32_t ncols = pocket_shape(m)[1];
  uint32_t rows = pocket_shape(m)[0];
  // Rows run from last to first and columns from right to left, which settles the error reported
  // when several cells are bad. Sub-forms of later rows are therefore queued first.
  for (uint32_t rr = rows; rr-- > 0;) {
    // The reference holds through the loop because validate has already sized the table; only the
    // queue grows here.
    Field& fd = form->f[static_cast<size_t>(first) + rr];
    fd.form_row = static_cast<int>(rr);
    fd.parent = p.holder;
    fd.level = p.level;
    fd.ncols = static_cast<int>(ncols);
    // Indexed by column number from 1, so v[6] is column 6. Columns the matrix lacks keep these
    // defaults, and the two 1s become first row and column 0. check_matrix allows at most 13
    // columns, which keeps the index inside the array.
    int32_t v[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    for (uint32_t c = ncols; c-- > 1;) {
      if (c == 7) continue;  // the attribute, below
      v[c + 1] = cell_int(cell_of(m, rr, c, ncols));
    }
    CellRef contents = cell_of(m, rr, 0, ncols);
    if (ncols >= 8) read_attributes(cell_of(m, rr, 7, ncols), contents, fd);
    if (ncols >= 9) {
      // A negative column 9 means no active attribute. Without that column the active attribute is
      // the base one, so fd.attr must be read before this.
      fd.has_active = v[9] >= 0;
      fd.active = screen::attr_pack(v[9]);
    } else {
      fd.has_active = true;
      fd.active = fd.attr;
    }
    fd.first_row = reach(origin0(v[10]));
    fd.first_col = reach(origin0(v[11]));
    fd.vgroup = v[12];
    fd.hgroup = v[13];
    fd.behaviour = v[7];
    fd.type = v[6];
    fd.depth = reach(v[4]);
    fd.width = reach(v[5]);
    // Origin 1 becomes 0, and a given 0 becomes -1, which finish_form refuses.
    fd.top = reach(origin0(v[2]));
    fd.left = reach(origin0(v[3]));
    if (fd.depth < 0 || fd.width < 0) form_err(EN_DOMAIN, __LINE__);
    if (fd.behaviour < 0 || fd.behaviour > 262143) form_err(EN_FIELD_TYPE, __LINE__);
    // The contents.
    if (cell_rank(contents) > 2) form_err(EN_FIELD_RANK, __LINE__);
    cell_shape(contents, &fd.crows, &fd.ccols);
    bool numeric_matrix = !cell_nested(contents) && !cell_char(contents) && cell_rank(contents) == 2;
    // With type 0 to 4, nested contents or a simple numeric matrix of three or more columns is a
    // sub-form; three is also the least check_matrix accepts. Under type 0, a one-column numeric
    // matrix is a numeric field and a two-column one ends in a columns error.
    if (fd.type >= 0 && fd.type <= 4 && (cell_nested(contents) || (numeric_matrix && fd.ccols >= 3))) {
      if (p.level + 1 >= kMaxDepth) form_err(EN_LIMIT, __LINE__);
      Ref sub = contents.elem >= 0 ? 0 : contents.arr;
      if (!sub || pocket_rank(sub) != 2) form_err(EN_RANK, __LINE__);
      fd.family = FAM_SUBFORM;
      queue.push_back({sub, first + static_cast<int>(rr), p.level + 1});
      // Skips the empty-contents check, so a sub-form may have no rows. A depth or width of 0
      // waits for finish_form, when the children's sizes are known.
      continue;
    }
    if (fd.crows * fd.ccols == 0) form_err(EN_NONCE, __LINE__);
    check_type(contents, fd.type, fd.behaviour);
    if (cell_char(contents) && fd.type < 5) {
      fd.family = FAM_CHAR;
      fd.text = cell_text(contents);
      if (fd.type == 3 || fd.type == 4) {
        for (char32_t& ch : fd.text) {
          // Left alone because the cast would cut the character where wint_t has 16 bits.
          if (ch >= 65536) continue;
          char32_t n = fd.type == 3 ? static_cast<char32_t>(std::towupper(static_cast<wint_t>(ch)))
                                    : static_cast<char32_t>(std::towlower(static_cast<wint_t>(ch)));
          if (n != ch) {
            ch = n;
            fd.converted = true;
          }
        }
      }
      // A size of 0 means take it from the contents; a given size stands.
      if (!fd.depth) fd.depth = fd.crows;
      if (!fd.width) fd.width = fd.ccols;
    } else if (fd.type >= 90) {
      if (cell_rank(contents) == 2 && fd.ccols > 1) form_err(EN_FIELD_COLUMNS, __LINE__);
      fd.family = FAM_DATE;
      fd.nested = cell_nested(contents);
      read_elements(contents, fd);
      // Numbers are bounded before date_text is called on them for the width; texts carry no
      // number to test.
      for (const Elem& e : fd.elems)
        if (!e.is_text && e.num > 2958464) form_err(EN_FIELD_MISMATCH, __LINE__);
      if (!fd.depth) fd.depth = static_cast<int>(fd.elems.size());
      if (!fd.width) {
        // Starts from the type's own width and only grows: a width of 8 with a text of 10
        // characters gives 10.
        int w = date_width(fd.type);
        for (const Elem& e : fd.elems) {
          int k = static_cast<int>(e.is_text ? e.text.size() : date_text(fd.type, static_cast<int64_t>(e.num)).size());
          if (k > w) w = k;
        }
        fd.width = w;
      }
    } else {
      if (cell_rank(contents) == 2 && fd.ccols > 1) form_err(EN_FIELD_COLUMNS, __LINE__);
      fd.nested = cell_nested(contents);
      if (fd.nested && (fd.behaviour & B_LIVE)) form_err(EN_FIELD_MISMATCH, __LINE__);
      // Type 0 with contents that are not characters is stored as type 5, so the contents are
      // checked again under that type.
      if (fd.type == 0) {
        fd.type = 5;
        check_type(contents, fd.type, fd.behaviour);
      }
      fd.family = FAM_NUMERIC;
      read_elements(contents, fd);
      // Needs the elements read above. It is given the width as entered, possibly 0, and its total
      // then fills in a missing width.
      fd.fmt = numeric_format(fd, fd.width);
      if (!fd.depth) fd.depth = static_cast<int>(fd.elems.size());
      if (!fd.width) fd.width = fd.fmt.total;
      // Tested once the width is settled: with dec_w 2 a live field needs at least 3 columns.
      if ((fd.behaviour & B_LIVE) && fd.width < fd.fmt.dec_w + 1) form_err(EN_FIELD_SIZE, __LINE__);
    }
  }
  (void)env;
}

// Extents, edge checks and the sorted flag of one form (its sub-forms done).
void finish_form(Form* form, int first, int count, bool top, const Env& env, int* ext_rows, int* ext_cols,
                 bool* sorted) {
  int max_b = 0, max_r = 0;
  *sorted = true;
  for (int k = 0; k < count; ++k) {
    Field& fd = form->f[static_cast<size_t>(first + k)];
    if (fd.family == FAM_SUBFORM) {
      const Field& sub = fd;
      int er = 0, ec = 0;
      // The extent is one past the farthest child edge: if the lowest child ends at row 4, the
      // depth is 5. It replaces only a size of 0. The children must already have their own sizes.
      for (int j = 0; j < sub.nchild; ++j) {
        const Field& ch = form->f[static_cast<size_t>(sub.first_child + j)];
        er = std::max(er, ch.bottom() + 1);
        ec = std::max(ec, ch.right() + 1);
      }
      if (!fd.depth) fd.depth = er;
      if (!fd.width) fd.width = ec;
    }
    if (fd.top < 0 || fd.left < 0) form_err(EN_LIMIT, __LINE__);
    // Summed in 64 bits so the test itself cannot overflow, and made before bottom() and right()
    // are used.
    if (static_cast<int64_t>(fd.top) + fd.depth - 1 > INT32_MAX - 1 ||
        static_cast<int64_t>(fd.left) + fd.width - 1 > INT32_MAX - 1)
      form_err(EN_LIMIT, __LINE__);
    if (top) {
      // Only top-level fields are held to the screen. Most need just to touch it, but a numeric
      // field may not pass the right edge: on 80 columns, a field covering columns 75 to 84 passes
      // as text and fails as a number.
      if (fd.top > env.rows - 1 || fd.bottom() < 0 || fd.left > env.cols - 1 || fd.right() < 0 ||
          (fd.family == FAM_NUMERIC && fd.right() > env.cols - 1))
        form_err(EN_FIELD_POSITION, __LINE__);
    }
    max_b = std::max(max_b, fd.bottom() + 1);
    max_r = std::max(max_r, fd.right() + 1);
    if (k > 0) {
      const Field& pr = form->f[static_cast<size_t>(first + k - 1)];
      // Order is by row, then column. Equal positions still count as sorted, as does a form of one
      // field or none.
      if (fd.top < pr.top || (fd.top == pr.top && fd.left < pr.left)) *sorted = false;
    }
  }
  *ext_rows = max_b;
  *ext_cols = max_r;
}

void check_matrix(Ref m) {
  if (!is_array_value(m)) form_err(EN_DOMAIN, __LINE__);
  if (pocket_rank(m) != 2) form_err(EN_RANK, __LINE__);
  uint32_t ncols = pocket_shape(m)[1];
  if (ncols < 3 || ncols > 13) form_err(EN_LENGTH, __LINE__);
  if (pocket_shape(m)[0] > 65534) form_err(EN_LIMIT, __LINE__);
  // A simple character matrix is refused only when it has rows; an empty one passes as a form
  // without fields.
  if (pocket_kind(m) == KIND_SIMPLE && is_char_etype(pocket_etype(m)) && pocket_shape(m)[0] > 0)
    form_err(EN_DOMAIN, __LINE__);
}

}  // namespace

// Works in two passes: outer to inner to read the fields, then inner to outer for sizes and edges.
// An error leaves the table partly filled, so the form is complete only when this returns.
void validate(Ref matrix, const Env& env, Form* form) {
  form->f.clear();
  check_matrix(matrix);
  std::vector<Pending> queue;
  struct Span {
    int first, count, holder;
  };
  // Kept in the order the forms are read, so a holder's span comes before those of its sub-forms.
  std::vector<Span> spans;
  queue.push_back({matrix, -1, 0});
  // Breadth first: each form's fields are contiguous, the top level first.
  for (size_t q = 0; q < queue.size(); ++q) {
    // A copy, since read_form receives it by reference and its push_back may move the queue's
    // storage.
    Pending p = queue[q];
    check_matrix(p.m);
    int first = static_cast<int>(form->f.size());
    int count = static_cast<int>(pocket_shape(p.m)[0]);
    if (form->f.size() + static_cast<size_t>(count) > 16u * 1024 * 1024) form_err(EN_LIMIT, __LINE__);
    form->f.resize(form->f.size() + static_cast<size_t>(count));
    if (p.holder >= 0) {
      // Taken after the resize, which may move the fields and would leave an earlier reference
      // dangling.
      Field& h = form->f[static_cast<size_t>(p.holder)];
      h.first_child = first;
      h.nchild = count;
      h.child_ncols = static_cast<int>(pocket_shape(p.m)[1]);
    }
    spans.push_back({first, count, p.holder});
    read_form(p, env, form, queue, first);
  }
  // Innermost forms first: a sub-form's extent sizes its field.
  for (size_t s = spans.size(); s-- > 0;) {
    int er, ec;
    bool sorted;
    finish_form(form, spans[s].first, spans[s].count, s == 0, env, &er, &ec, &sorted);
    if (spans[s].holder >= 0) form->f[static_cast<size_t>(spans[s].holder)].child_sorted = sorted;
    else form->top_sorted = sorted;
  }
  form->top_count = static_cast<int>(pocket_shape(matrix)[0]);
  form->top_ncols = static_cast<int>(pocket_shape(matrix)[1]);
}

}  // namespace tv::sm
