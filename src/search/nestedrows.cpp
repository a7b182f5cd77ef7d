// Index of on the rows of nested matrices whose items are simple scalars or
// vectors, one column per field (a table of records: names in one column,
// numbers in another). A row is hashed field by field and compared by value;
// within a column, numbers of different widths (or characters of different
// widths) are brought to the column's widest type.
//
// The column analysis decides whether the routine serves the arguments at
// all: every item of a column must have the same rank (0 or 1) and a type of
// one class (characters: char8, wchar8, wchar16; numbers: int8, int16,
// int32, float64). Anything else, and float64 under a non-zero ⎕CT, is left
// to the general search. Float64 fields compare by value, so ¯0 matches 0.
#include <cstring>
#include <vector>

#include "base/error.h"
#include "kernels/maxmin.h"
#include "ops/key.h"
#include "search/context.h"
#include "search/wordcell.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t NESTED_ROW_HASH_SEED = 1999999973u;

// What the analysis found of one column: the layout of the rows of the
// describing I-beam.
struct ColumnInfo {
  int8_t type = 0;     // the column's element type (the widest met)
  int8_t bytes = 0;    // bytes per element of that type
  int8_t rank = 0;     // rank of every item, 0 or 1
  int8_t uniform = 0;  // every item of the column has that very type
};

enum Analysis { DECLINE = 0, MIXED = 1, UNIFORM = 2 };

bool char_column_type(uint32_t t) { return t == ET_CHAR8 || t == ET_WCHAR8 || t == ET_WCHAR16; }
bool number_column_type(uint32_t t) { return t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_FLOAT64; }

bool nested_matrix(Ref p) { return is_array(p) && pocket_rank(p) == 2 && pocket_etype(p) == ET_NESTED; }

// Takes one item into its column's description: false to decline.
bool analyse_item(ColumnInfo& col, Ref item, bool first) {
  if (!is_pocket_ref(item) || pocket_kind(item) != KIND_SIMPLE) return false;
  uint32_t t = pocket_etype(item), r = pocket_rank(item);
  if (r > 1 || !(char_column_type(t) || number_column_type(t))) return false;
  if (first) {
    col.type = static_cast<int8_t>(t);
    col.rank = static_cast<int8_t>(r);
    col.uniform = 1;
    return true;
  }
  uint32_t ct = static_cast<uint32_t>(col.type);
  if (r != static_cast<uint32_t>(col.rank) || char_column_type(t) != char_column_type(ct)) return false;
  if (t != ct) {
    col.uniform = 0;
    if (t > ct) col.type = static_cast<int8_t>(t);
  }
  return true;
}

// The column analysis of A and B (B may be A): c columns described in info.
Analysis nested_rows_analyse(std::vector<ColumnInfo>& info, uint32_t c, Ref a, Ref b) {
  if (!nested_matrix(a) || !nested_matrix(b) || c == 0 || W(a, 3) == 0 || W(b, 3) == 0) return DECLINE;
  const uint32_t* da = pocket_data_as<uint32_t>(a);
  for (uint32_t k = 0; k < c; ++k)
    if (!analyse_item(info[k], da[k], true)) return DECLINE;
  auto walk = [&](Ref p, uint64_t from) {
    const uint32_t* d = pocket_data_as<uint32_t>(p);
    uint64_t total = static_cast<uint64_t>(W(p, 3)) * c;
    for (uint64_t e = from; e < total; ++e)
      if (!analyse_item(info[e % c], d[e], false)) return false;
    return true;
  };
  if (!walk(a, c) || (b != a && !walk(b, 0))) return DECLINE;
  bool floats = false, uniform = true;
  for (ColumnInfo& col : info) {
    col.bytes = static_cast<int8_t>(kElementTypes[static_cast<uint32_t>(col.type)].bytes);
    floats |= col.type == ET_FLOAT64;
    uniform &= col.uniform == 1;
  }
  if (floats && quad_ct() != 0) return DECLINE;
  return uniform ? UNIFORM : MIXED;
}

// Element k of an item of type t as a value of its class: a number, or a
// character's code.
inline double element_value(uint32_t t, const uint8_t* d, uint64_t k) {
  switch (t) {
    case ET_INT8: return static_cast<int8_t>(d[k]);
    case ET_INT16: {
      int16_t v;
      std::memcpy(&v, d + 2 * k, 2);
      return v;
    }
    case ET_INT32: {
      int32_t v;
      std::memcpy(&v, d + 4 * k, 4);
      return v;
    }
    case ET_FLOAT64: {
      double v;
      std::memcpy(&v, d + 8 * k, 8);
      return v;
    }
    case ET_WCHAR16: {
      uint16_t v;
      std::memcpy(&v, d + 2 * k, 2);
      return v;
    }
    default: return d[k];  // char8, wchar8
  }
}

// The element widened to the column's type, in the first bytes of an
// otherwise zero 8-byte buffer; ¯0 becomes 0.
inline uint64_t element_widen(uint32_t target, uint32_t source, const uint8_t* d, uint64_t k) {
  double v = element_value(source, d, k);
  uint64_t out = 0;
  switch (target) {
    case ET_INT8: {
      int8_t x = static_cast<int8_t>(v);
      std::memcpy(&out, &x, 1);
      break;
    }
    case ET_INT16:
    case ET_WCHAR16: {
      uint16_t x = static_cast<uint16_t>(static_cast<int32_t>(v));
      std::memcpy(&out, &x, 2);
      break;
    }
    case ET_INT32: {
      int32_t x = static_cast<int32_t>(v);
      std::memcpy(&out, &x, 4);
      break;
    }
    case ET_FLOAT64: {
      double x = v == 0 ? 0.0 : v;
      std::memcpy(&out, &x, 8);
      break;
    }
    default: out = static_cast<uint8_t>(v); break;  // char8, wchar8
  }
  return out;
}

struct RowSearch {
  const std::vector<ColumnInfo>* info = nullptr;
  uint32_t c = 0;
  bool crc = true;

  uint32_t hash_bytes(uint32_t h, uint64_t n, const void* d) const {
    return crc ? crc32c_hash(h, n, d) : bytes_hash(h, n, static_cast<const uint8_t*>(d));
  }

  // The hash of row i of the nested matrix p.
  uint32_t row_hash(Ref p, uint64_t i) const {
    uint32_t h = NESTED_ROW_HASH_SEED;
    const uint32_t* items = pocket_data_as<uint32_t>(p) + i * c;
    for (uint32_t k = 0; k < c; ++k) {
      const ColumnInfo& col = (*info)[k];
      Ref q = items[k];
      uint32_t t = pocket_etype(q), ct = static_cast<uint32_t>(col.type);
      uint64_t len = col.rank ? W(q, 3) : 1;
      const uint8_t* d = pocket_data_as<uint8_t>(q);
      if (t == ct && t != ET_FLOAT64) {
        h = hash_bytes(h, len * static_cast<uint64_t>(col.bytes), d);
        continue;
      }
      for (uint64_t e = 0; e < len; ++e) {
        uint64_t v = element_widen(ct, t, d, e);
        h = hash_bytes(h, static_cast<uint64_t>(col.bytes), &v);
      }
    }
    return h;
  }

  // Row i of p equals row j of q, field by field.
  bool rows_equal(Ref p, uint64_t i, Ref q, uint64_t j) const {
    const uint32_t* a = pocket_data_as<uint32_t>(p) + i * c;
    const uint32_t* b = pocket_data_as<uint32_t>(q) + j * c;
    for (uint32_t k = 0; k < c; ++k) {
      Ref x = a[k], y = b[k];
      if (x == y) continue;
      uint64_t len = 1;
      if ((*info)[k].rank) {
        len = W(x, 3);
        if (len != W(y, 3)) return false;
      }
      uint32_t tx = pocket_etype(x), ty = pocket_etype(y);
      const uint8_t* dx = pocket_data_as<uint8_t>(x);
      const uint8_t* dy = pocket_data_as<uint8_t>(y);
      if (tx == ty && tx != ET_FLOAT64) {
        if (std::memcmp(dx, dy, len * kElementTypes[tx].bytes) != 0) return false;
        continue;
      }
      for (uint64_t e = 0; e < len; ++e)
        if (element_value(tx, dx, e) != element_value(ty, dy, e)) return false;
    }
    return true;
  }
};

// The hash table of n slots, every one n (empty), in the work slot.
uint64_t rows_table(Ref work, uint64_t n) {
  uint64_t m = hash_table_size(n);
  if (m > 0x40000000ull) search_abort();
  slot_set(work, pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(m)));
  int32_t* t = pocket_data_as<int32_t>(slot_pocket(work));
  std::fill(t, t + m, static_cast<int32_t>(n));
  return m;
}

// Walks from row j of q's slot: the first equal row of the table p, or n;
// an absent row is entered when `insert` is set (as position j).
uint64_t rows_walk(const RowSearch& s, int32_t* t, uint64_t mask, Ref p, uint64_t n, Ref q, uint64_t j, bool insert) {
  for (uint64_t h = s.row_hash(q, j) & mask;; h = (h + 1) & mask) {
    uint64_t k = static_cast<uint32_t>(t[h]);
    if (k == n) {
      if (insert) t[h] = static_cast<int32_t>(j);
      return insert ? j : n;
    }
    if (s.rows_equal(p, k, q, j)) return k;
  }
}

// The common preconditions: false to decline (nothing allocated). Columns
// that differ in number are LENGTH ERROR.
bool rows_accept(Ref a, Ref b) {
  if (!nested_matrix(a) || !nested_matrix(b) || W(a, 3) == 0 || W(b, 3) == 0) return false;
  if (W(a, 4) != W(b, 4)) TV_SIGNAL(EN_LENGTH, 0, "ix_template", 368);
  return true;
}

// X⍳Y on rows into the int8, int16 or int32 result in the result slot, or
// false (the result untouched) when the analysis declines.
template <class R>
void rows_index_run(const RowSearch& s, Ref work, Ref ls, Ref rs, int io) {
  Ref x = slot_pocket(ls), y = slot_pocket(rs);
  uint64_t n = W(x, 3), p = W(y, 3);
  uint64_t m = rows_table(work, n);
  x = slot_pocket(ls);
  y = slot_pocket(rs);
  int32_t* t = pocket_data_as<int32_t>(slot_pocket(work));
  R* z = pocket_data_as<R>(slot_pocket(sys_slot(SLOT_RESULT)));
  if (x == y) {
    for (uint64_t i = 0; i < n; ++i) z[i] = static_cast<R>(rows_walk(s, t, m - 1, x, n, x, i, true) + io);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) rows_walk(s, t, m - 1, x, n, x, i, true);
  for (uint64_t j = 0; j < p; ++j) z[j] = static_cast<R>(rows_walk(s, t, m - 1, x, n, y, j, false) + io);
}

void rows_index_into(const RowSearch& s, Ref work, Ref ls, Ref rs, int io) {
  switch (pocket_etype(slot_pocket(sys_slot(SLOT_RESULT)))) {
    case ET_INT8: rows_index_run<int8_t>(s, work, ls, rs, io); break;
    case ET_INT16: rows_index_run<int16_t>(s, work, ls, rs, io); break;
    default: rows_index_run<int32_t>(s, work, ls, rs, io); break;
  }
}

}  // namespace

bool nested_rows_index_of(SearchContext& c) {
  if (c.prepared) return false;
  Ref a = c.table.pocket(), b = c.keys.pocket();
  if (!nested_matrix(a) || !nested_matrix(b) || W(a, 3) == 0 || W(b, 3) == 0 || W(a, 4) != W(b, 4)) return false;
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  uint32_t zt = pocket_etype(z);
  if (zt != ET_INT8 && zt != ET_INT16 && zt != ET_INT32) return false;
  uint32_t cols = W(a, 4);
  std::vector<ColumnInfo> info(cols);
  if (nested_rows_analyse(info, cols, a, b) == DECLINE) return false;
  RowSearch s{&info, cols, true};
  return search_run_strategy(c, STRATEGY_ROWS, [&] { rows_index_into(s, c.work.slot(0), c.table.slot, c.keys.slot, c.io); });
}

bool nested_rows_run(int op, int variant) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  if (!slot_pocket(ls)) TV_SIGNAL(EN_SYNTAX, 0, "ix", 109);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  if (!rows_accept(a, b)) return false;
  uint32_t cols = W(a, 4);
  std::vector<ColumnInfo> info(cols);
  if (nested_rows_analyse(info, cols, a, b) == DECLINE) return false;
  RowSearch s{&info, cols, variant <= 1};
  LocalRoots work(1);
  Ref res = sys_slot(SLOT_RESULT);
  try {
    if (op == 0) {
      uint64_t n = W(a, 3);
      int io = quad_io();
      if (n + static_cast<uint64_t>(io) > 0x7FFFFFFFull) return false;
      uint32_t rows = W(b, 3);
      slot_set(res, array_alloc(ET_INT32, 1, &rows));
      rows_index_into(s, work.slot(0), ls, rs, io);
    } else {
      uint64_t n = W(a, 3);
      uint64_t m = rows_table(work.slot(0), n);
      Ref x = slot_pocket(ls);
      if (x == slot_pocket(rs)) {
        int32_t* t = pocket_data_as<int32_t>(work.get(0));
        for (uint64_t i = 0; i < n; ++i) rows_walk(s, t, m - 1, x, n, x, i, true);
      }
      slot_set(res, work.take(0));
    }
  } catch (const SearchAbandon&) {
    slot_release(res);
    return false;
  }
  return true;
}

void nested_rows_describe() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref b = slot_pocket(rs);
  Ref a = slot_pocket(ls) ? slot_pocket(ls) : b;
  if (!is_array(a) || !is_array(b) || pocket_rank(a) != 2 || pocket_rank(b) != 2) TV_SIGNAL(EN_RANK, 0, "ix", 389);
  if (W(a, 4) != W(b, 4) || W(a, 4) == 0) TV_SIGNAL(EN_LENGTH, 0, "ix", 391);
  if (W(a, 3) == 0 || W(b, 3) == 0) TV_SIGNAL(EN_LENGTH, 0, "ix", 392);
  uint32_t cols = W(a, 4);
  std::vector<ColumnInfo> info(cols);
  nested_rows_analyse(info, cols, a, b);
  uint32_t shape[2] = {cols, 4};
  slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_INT8, 2, shape));
  std::memcpy(pocket_data_as<int8_t>(slot_pocket(sys_slot(SLOT_RESULT))), info.data(), 4ull * cols);
}

}  // namespace tv
