// The grade driver and the comparison grades.
//
// The driver checks the argument and picks a method by the byte width of a
// cell, the element type and the number of cells: counting for Boolean
// vectors and one-byte cells, counting over the range for int32 vectors whose
// range is below twice their length, radix sorting for 2-, 4- and 8-byte
// cells from a few thousand cells on, and the index quicksort of qsort.h for
// everything else. Every method gives the same order: cells compare element
// by element, ties go by index, −0 equals 0.
#include <cstring>

#include "base/error.h"
#include "kernels/maxmin.h"
#include "ws/decimal.h"
#include "sort/grade_impl.h"
#include "sort/qsort.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Vector kernels: one element per cell, compared inline.
template <class T, bool Up>
struct VecLess {
  const T* d;
  bool operator()(int32_t a, int32_t b) const {
    T x = d[a], y = d[b];
    if (x == y) return a < b;
    return Up ? x < y : y < x;
  }
};

// Rows: lexicographic, first element most significant.
template <class T>
struct RowLess {
  const T* d;
  uint32_t r;
  int32_t dir;
  bool operator()(int32_t a, int32_t b) const {
    const T* x = d + static_cast<size_t>(a) * r;
    const T* y = d + static_cast<size_t>(b) * r;
    for (uint32_t e = 0; e < r; ++e)
      if (!(x[e] == y[e])) return dir > 0 ? x[e] < y[e] : y[e] < x[e];
    return a < b;
  }
};

// Decimal elements by decimal value.
struct DecLess {
  const Dec128* d;
  uint32_t r;
  int32_t dir;
  bool operator()(int32_t a, int32_t b) const {
    const Dec128* x = d + static_cast<size_t>(a) * r;
    const Dec128* y = d + static_cast<size_t>(b) * r;
    for (uint32_t e = 0; e < r; ++e)
      if (!dec_eq(x[e], y[e])) return dir > 0 ? dec_lt(x[e], y[e]) : dec_lt(y[e], x[e]);
    return a < b;
  }
};

// Boolean cells of r bits, first bit most significant.
struct BitLess {
  const uint8_t* d;
  uint32_t r;
  int32_t dir;
  bool bit(uint64_t i) const { return d[i >> 3] >> (7 - (i & 7)) & 1; }
  bool operator()(int32_t a, int32_t b) const {
    uint64_t x = static_cast<uint64_t>(a) * r, y = static_cast<uint64_t>(b) * r;
    for (uint32_t e = 0; e < r; ++e) {
      bool p = bit(x + e), q = bit(y + e);
      if (p != q) return dir > 0 ? q : p;
    }
    return a < b;
  }
};

// Cells without an order fail at their first comparison, so one cell alone
// grades without error.
struct NoRowOrder {
  bool operator()(int32_t, int32_t) const { TV_SIGNAL(EN_DOMAIN, 0, "grade", 132); }
};

template <class T>
void sort_by(const GradeState& g, int32_t* p, uint32_t n) {
  const T* d = static_cast<const T*>(g.data);
  if (g.row_length == 1) {
    if (g.direction > 0) index_sort(p, n, VecLess<T, true>{d});
    else index_sort(p, n, VecLess<T, false>{d});
  } else {
    index_sort(p, n, RowLess<T>{d, g.row_length, g.direction});
  }
}

// The grade of an empty argument: origin, origin+1, ...
void grade_empty(uint32_t n, int32_t io) {
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT32, 1, n));
  int32_t* z = pocket_data_as<int32_t>(slotp(SLOT_RESULT));
  for (uint32_t i = 0; i < n; ++i) z[i] = static_cast<int32_t>(i) + io;
}

}  // namespace

void grade_compare(const GradeState& g, int32_t* p, uint32_t n) {
  const uint32_t r = g.row_length;
  switch (g.etype) {
    case ET_CHAR8:
    case ET_WCHAR8: sort_by<uint8_t>(g, p, n); return;
    case ET_INT8: sort_by<int8_t>(g, p, n); return;
    case ET_INT16: sort_by<int16_t>(g, p, n); return;
    case ET_INT32: sort_by<int32_t>(g, p, n); return;
    case ET_WCHAR16: sort_by<uint16_t>(g, p, n); return;
    case ET_WCHAR32: sort_by<uint32_t>(g, p, n); return;
    case ET_FLOAT64: sort_by<double>(g, p, n); return;
    case ET_BOOLEAN: index_sort(p, n, BitLess{static_cast<const uint8_t*>(g.data), r, g.direction}); return;
    case ET_DECF_DPD: index_sort(p, n, DecLess{static_cast<const Dec128*>(g.data), r, g.direction}); return;
    case ET_INT64:
      if (r == 1) {
        sort_by<int64_t>(g, p, n);
        return;
      }
      break;
    case ET_NESTED:
      // Nested vectors would need an order of object references.
      if (r == 1 && n) TV_SIGNAL(EN_DOMAIN, 0, "refarith", 119);
      break;
    default:
      if (r == 1) TV_SIGNAL(EN_DOMAIN, 0, "grade", 330);  // complex, rats
      break;
  }
  index_sort(p, n, NoRowOrder{});
}

void grade_into(const GradeState& g, int32_t* out, int32_t origin) {
  const uint32_t n = g.cells;
  if (!n) return;
  if (grade_is_narrow(g)) {
    grade_narrow(g, out, origin);
    return;
  }
  const uint32_t w = cell_width(g.etype, g.row_length);
  if (w == 4 && g.row_length == 1 && g.etype == ET_INT32) {
    int32_t lo;
    const int64_t range = int32_counting_range(static_cast<const int32_t*>(g.data), n, lo);
    if (range && (range <= RANGE_COUNTING_MAX || n < RADIX_MIN_4)) {
      grade_range(g, lo, static_cast<uint32_t>(range), out, origin);
      return;
    }
    if (range) {
      grade_range_radix(g, lo, static_cast<uint32_t>(range), out, origin);
      return;
    }
  }
  if ((w == 2 && n >= RADIX_MIN_2) || (w == 4 && n >= RADIX_MIN_4) ||
      (w == 8 && n >= RADIX_MIN_8 && g.etype != ET_RATS)) {
    grade_radix(g, w, out, origin);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(i);
  grade_compare(g, out, n);
  if (origin)
    for (uint32_t i = 0; i < n; ++i) out[i] += origin;
}

bool (*g_grade_refs)(int32_t direction) = nullptr;

void grade_main(int32_t direction) {
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  const int32_t io = quad_io();
  Ref p = slot_pocket(rs);
  if (g_grade_refs && pocket_kind(p) == KIND_NESTED && g_grade_refs(direction)) return;
  if (pocket_kind(p) == KIND_SIMPLE && pocket_etype(p) == ET_CMPX && !pocket_squeeze(p))
    TV_SIGNAL(EN_DOMAIN, 0, "grade", 985);
  const uint32_t rank = pocket_rank(p);
  if (rank == 0) TV_SIGNAL(EN_RANK, 0, "grade", 987);
  const uint32_t n = pocket_shape(p)[0];
  if (static_cast<uint64_t>(n) + static_cast<uint64_t>(io) > 0x7FFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "grade", 938);
  const uint32_t count = pocket_count(p);
  if (count == 0) {
    grade_empty(n, io);
    return;
  }
  GradeState g;
  g.direction = direction;
  g.etype = pocket_etype(p);
  g.cells = n;
  g.row_length = count / n;
  if (g.etype == ET_NESTED && rank > 1) {
    // Nested cells have no order: one cell grades to itself, two cannot
    // be compared.
    if (n > 1) TV_SIGNAL(EN_DOMAIN, 0, "grade", 132);
    grade_empty(n, io);
    return;
  }
  const bool narrow = grade_is_narrow(g);
  const uint32_t type = narrow ? index_type(n, io) : ET_INT32;
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(type, 1, n));
  g.data = at<void>(pocket_data(slot_pocket(rs)));
  Ref z = pocket_data(slotp(SLOT_RESULT));
  if (type == ET_INT8) grade_narrow(g, at<int8_t>(z), io);
  else if (type == ET_INT16) grade_narrow(g, at<int16_t>(z), io);
  else grade_into(g, at<int32_t>(z), io);
}

int prim_grade_up() {
  grade_main(1);
  return 0;
}

int prim_grade_down() {
  grade_main(-1);
  return 0;
}

}  // namespace tv
