// Experimental selection and fill kernels: major cells selected by an index
// array (9005 with ⎕IO, 9100 to 9102 0-origin, 9019 through bracket
// indexing), all windows of a vector (9049), ⍺⍴⍵ of a scalar (9074, 9075)
// and a vector repeating a byte pattern (9064). Every index is checked
// before anything is copied.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/state.h"
#include "struct/index.h"
#include "sysfn/ibeamx_util.h"
#include "ws/bitcopy.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::ibx {

namespace {

// The shape of ⍵ after its first axis, and the items of one major cell.
struct Cells {
  uint32_t rank = 0;       // rank of ⍵
  uint32_t rest[15] = {};  // 1↓⍴⍵
  uint64_t items = 1;      // ×/1↓⍴⍵
  uint32_t count = 0;      // ≢⍵
};

Cells cells_of(Ref w) {
  Cells c;
  c.rank = pocket_rank(w);
  c.count = pocket_shape(w)[0];
  for (uint32_t k = 1; k < c.rank; ++k) c.rest[k - 1] = pocket_shape(w)[k], c.items *= pocket_shape(w)[k];
  return c;
}

// Copies the cells of ⍵ (in the right slot) at the checked 0-origin
// positions idx into a new array of shape (shape of ⍺),1↓⍴⍵ and leaves it
// in the result slot. The items of a nested ⍵ get their counts raised.
void select_cells(const uint32_t* ashape, uint32_t arank, const std::vector<uint32_t>& idx) {
  Ref w = arg(SLOT_RIGHT);
  const Cells c = cells_of(w);
  if (arank + c.rank - 1 > 15) fail(EN_LIMIT, 700);
  uint32_t shape[15];
  if (arank) std::memcpy(shape, ashape, 4 * arank);
  std::memcpy(shape + arank, c.rest, 4 * (c.rank - 1));
  const uint32_t et = pocket_etype(w);
  if (et == ET_RATS) fail(EN_DOMAIN, 702);
  mul_checked(static_cast<uint32_t>(idx.size()), static_cast<uint32_t>(std::min<uint64_t>(c.items, 0xFFFFFFFFu)));
  Ref r = array_alloc(et, arank + c.rank - 1, shape);
  w = arg(SLOT_RIGHT);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  if (et == ET_BOOLEAN) {
    std::memset(d, 0, (idx.size() * c.items + 7) / 8);
    for (size_t i = 0; i < idx.size(); ++i)
      if (c.items) bits_copy(d + ((i * c.items) >> 3), (i * c.items) & 7, s + ((idx[i] * c.items) >> 3), (idx[i] * c.items) & 7, c.items);
  } else {
    const uint64_t bytes = c.items * kElementTypes[et].bytes;
    for (size_t i = 0; i < idx.size(); ++i) std::memcpy(d + i * bytes, s + idx[i] * bytes, bytes);
    if (kElementTypes[et].flags & ETF_REFS) {
      const uint64_t words = bytes * idx.size() / 4;
      for (uint64_t k = 0; k < words; ++k) pocket_ref(W(pocket_data(r), k));
    }
  }
  result_set(r);
}

// The integer indices of ⍺ less the origin, each checked against ≢⍵.
std::vector<uint32_t> checked_indices(Ref a, int64_t origin, uint32_t count, bool check) {
  const uint32_t et = pocket_etype(a), n = pocket_count(a);
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = int_at(a, et, i) - origin;
    if (check && (x < 0 || x >= count)) fail(EN_INDEX, 701);
    v[i] = static_cast<uint32_t>(x);
  }
  return v;
}

// 9005: ⍵'s major cells at ⍺ − ⎕IO. Float and complex indices are NONCE
// ERROR, the other non-integer types DOMAIN ERROR.
void select_io(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || !is_array_value(w)) fail(EN_DOMAIN, 710);
  if (pocket_kind(w) != KIND_SIMPLE) fail(EN_NONCE, 711);
  if (pocket_rank(w) == 0) fail(EN_RANK, 712);
  const uint32_t ea = pocket_etype(a);
  if (pocket_kind(a) == KIND_SIMPLE && (ea == ET_FLOAT64 || ea == ET_CMPX)) fail(EN_NONCE, 713);
  if (!int_array(a)) fail(EN_DOMAIN, 714);
  std::vector<uint32_t> idx = checked_indices(a, quad_io(), pocket_shape(w)[0], true);
  std::vector<uint32_t> ashape(pocket_shape(a), pocket_shape(a) + pocket_rank(a));
  select_cells(ashape.data(), pocket_rank(a), idx);
}

// 9100 to 9102: ⍵'s major cells at the 0-origin ⍺: 9100 checks each index,
// 9101 the least and the greatest, 9102 none (every index must still lie
// within ⍵, so it is checked as 9100 does).
void select_0(bool dyadic, int32_t number) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!int_array(a)) fail(EN_DOMAIN, 720);
  if (!simple_of(w)) fail(EN_DOMAIN, 721);
  if (pocket_rank(w) == 0) fail(EN_RANK, 722);
  const Cells c = cells_of(w);
  if (pocket_etype(w) == ET_BOOLEAN && c.items % 8) fail(EN_NONCE, 723);
  if (pocket_rank(a) + c.rank - 1 > 15) fail(EN_LIMIT, 724);
  std::vector<uint32_t> idx;
  if (number == 9101) {
    int64_t lo = 0, hi = -1;
    const uint32_t et = pocket_etype(a), n = pocket_count(a);
    for (uint32_t i = 0; i < n; ++i) {
      int64_t x = int_at(a, et, i);
      if (i == 0 || x < lo) lo = x;
      if (i == 0 || x > hi) hi = x;
    }
    if (n && (lo < 0 || hi >= c.count)) fail(EN_INDEX, 725);
    idx = checked_indices(a, 0, c.count, false);
  } else {
    idx = checked_indices(a, 0, c.count, true);
  }
  std::vector<uint32_t> ashape(pocket_shape(a), pocket_shape(a) + pocket_rank(a));
  select_cells(ashape.data(), pocket_rank(a), idx);
}

// 9019: ⍵[⍺;…] with (rank of ⍺) − 1 elided axes, by the bracket indexing
// of the engine (its errors: RANK ERROR when ⍵'s rank is not ⍺'s).
void select_bracket(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT);
  if (!is_array_value(a)) fail(EN_DOMAIN, 730);
  const uint32_t n = pocket_rank(a);
  if (n == 0) fail(EN_RANK, 731);
  LocalRoots r(2);
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  r.set(0, slot_pocket(ls));  // ⍺
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  r.set(1, slot_pocket(rs));  // ⍵
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  Ref spec;
  if (n == 1) {
    spec = r.get(0);
    pocket_ref(spec);
  } else {
    spec = record_new(7, n, n);  // the engine's list of the indices of A[I;J;…]
    W(spec, 5) = r.get(0);
    pocket_ref(r.get(0));
  }
  slot_set(rs, spec);
  Ref wv = r.get(1);
  pocket_ref(wv);
  slot_set(ls, wv);
  prim_bracket_index(BR_READ);
}

// 9049: the windows of width ⍺ of the vector ⍵, one per row (a vector of
// them for width 1).
void windows(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || pocket_count(a) != 1) fail(EN_LENGTH, 740);
  if (!int_array(a)) fail(EN_DOMAIN, 741);
  const int64_t width = int_at(a, 0);
  if (width == 0) fail(EN_DOMAIN, 742);
  if (!is_array_value(w) || pocket_rank(w) != 1) fail(EN_RANK, 743);
  const uint32_t len = pocket_count(w), et = pocket_etype(w);
  if (et == ET_RATS) fail(EN_DOMAIN, 745);
  if (width < 0 || width > static_cast<int64_t>(len) + 1) fail(EN_DOMAIN, 744);
  const uint32_t wd = static_cast<uint32_t>(width), rows = len - wd + 1;
  uint32_t shape[2] = {rows, wd};
  mul_checked(rows, wd);
  Ref r = array_alloc(et, wd == 1 ? 1 : 2, shape);
  w = arg(SLOT_RIGHT);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  if (et == ET_BOOLEAN) {
    std::memset(d, 0, (static_cast<uint64_t>(rows) * wd + 7) / 8);
    for (uint64_t i = 0; i < rows; ++i) bits_copy(d + ((i * wd) >> 3), (i * wd) & 7, s + (i >> 3), i & 7, wd);
  } else {
    const uint64_t b = kElementTypes[et].bytes, rowb = b * wd;
    for (uint64_t i = 0; i < rows; ++i) std::memcpy(d + i * rowb, s + i * b, rowb);
    if (kElementTypes[et].flags & ETF_REFS)
      for (uint64_t k = 0; k < rowb * rows / 4; ++k) pocket_ref(W(pocket_data(r), k));
  }
  result_set(r);
}

// 9074 and 9075: ⍺⍴⍵ for a scalar ⍵ (a scalar ⍺ gives a vector).
void reshape_scalar(bool dyadic, bool bytes_only) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || !is_array_value(w)) fail(EN_DOMAIN, 750);
  if (pocket_rank(a) > 1) fail(EN_RANK, 751);
  if (pocket_kind(a) != KIND_SIMPLE || !(kElementTypes[pocket_etype(a)].flags & ETF_NUMERIC)) fail(EN_DOMAIN, 752);
  if (pocket_rank(w) != 0) fail(EN_RANK, 753);
  const uint32_t et = pocket_etype(w);
  if (kElementTypes[et].flags & ETF_REFS) fail(EN_NONCE, 754);
  if (!int_array(a)) fail(EN_DOMAIN, 755);
  const uint32_t rank = pocket_count(a);
  if (rank > 15) fail(EN_LIMIT, 756);
  uint32_t shape[15];
  uint32_t total = 1;
  for (uint32_t k = 0; k < rank; ++k) {
    int64_t x = int_at(a, k);
    if (x < 0) fail(EN_DOMAIN, 757);
    shape[k] = static_cast<uint32_t>(x);
    total = mul_checked(total, shape[k]);
  }
  const uint32_t b = kElementTypes[et].bytes;
  if (b == 0 || b == 16) fail(EN_DOMAIN, 758);  // Boolean, complex, decimal
  if (bytes_only && b != 1) fail(EN_DOMAIN, 759);
  Ref r = array_alloc(et, rank, shape);
  w = arg(SLOT_RIGHT);
  uint8_t one[8];
  std::memcpy(one, pocket_data_as<uint8_t>(w), b);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  if (b == 1)
    std::memset(d, one[0], total);
  else
    for (uint64_t i = 0; i < total; ++i) std::memcpy(d + i * b, one, b);
  result_set(r);
}

// 9064: a vector of N elements of k bytes (k = 1, 2, 4, 8: int8, int16,
// int32, float64) each holding the pattern bytes in order; ⍵ is N followed
// by the k pattern values. A float pattern must make a finite number.
void pattern_fill(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 760);
  if (!int_array(a) || pocket_etype(a) == ET_INT16 || pocket_etype(a) == ET_INT32) fail(EN_DOMAIN, 761);
  const int64_t method = int_at(a, 0);
  if (method < 0 || method > 3) fail(EN_DOMAIN, 762);
  if (!is_array_value(w) || pocket_rank(w) != 1) fail(EN_RANK, 763);
  if (!int_array(w)) fail(EN_DOMAIN, 764);
  const uint32_t n = pocket_count(w), ew = pocket_etype(w);
  const uint32_t k = n ? n - 1 : 0;
  if (k != 1 && k != 2 && k != 4 && k != 8) fail(EN_LENGTH, 765);
  if (method == 0 && k != 1) fail(EN_LENGTH, 766);
  uint8_t pat[8];
  for (uint32_t i = 0; i < k; ++i) {
    int64_t x = int_at(w, i + 1);
    if (ew != ET_INT8 && ew != ET_BOOLEAN && (x < -128 || x > 126)) fail(EN_DOMAIN, 767);
    pat[i] = static_cast<uint8_t>(x);
  }
  const int64_t count = int_at(w, 0);
  if (count <= 0) fail(EN_DOMAIN, 768);
  if (method == 3) fail(EN_DOMAIN, 769);
  if (k == 8) {
    double f;
    std::memcpy(&f, pat, 8);
    if (!std::isfinite(f)) fail(EN_DOMAIN, 770);
  }
  const uint32_t et = k == 1 ? ET_INT8 : k == 2 ? ET_INT16 : k == 4 ? ET_INT32 : ET_FLOAT64;
  const uint32_t len = static_cast<uint32_t>(count);
  Ref r = array_alloc(et, 1, &len);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  for (uint64_t i = 0; i < len; ++i) std::memcpy(d + i * k, pat, k);
  result_set(r);
}

}  // namespace

bool select_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9005: select_io(dyadic); return true;
    case 9019: select_bracket(dyadic); return true;
    case 9049: windows(dyadic); return true;
    case 9064: pattern_fill(dyadic); return true;
    case 9074: reshape_scalar(dyadic, false); return true;
    case 9075: reshape_scalar(dyadic, true); return true;
    case 9100: case 9101: case 9102: select_0(dyadic, n); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
