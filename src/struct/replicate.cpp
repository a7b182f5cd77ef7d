// Replicate, compress and expand. One set-up reads the counts (a Boolean
// left argument by a population count) and sizes the result; the copy is
// then made by the Boolean compress kernels, by runs of a Boolean mask, or
// count by count.
#include <cstring>
#include <vector>

#include "base/error.h"
#include "struct/compress.h"
#include "struct/items.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

struct Counts {
  uint64_t S = 0, N = 0, Z = 0, P = 0, A = 0;
  bool bool_left = false;  // the left argument is a Boolean mask (runs)
  bool single = false;     // one count applies to every position
  int64_t one = 0;         // that count
};

bool is_bool_left(Ref l, bool expand) {
  return pocket_etype(l) == ET_BOOLEAN || (!expand && is_shared01(l));
}

// The counts of the left argument as 64-bit integers (DOMAIN ERROR for
// counts that are not whole or beyond 32-bit magnitude).
void read_counts(int64_t* out) {
  LocalAccessor a;
  Ref ls = sys_slot(SLOT_LEFT);
  acc_open(a.ref(), ls, 0);
  uint32_t n = static_cast<uint32_t>(a->count);
  acc_want(a.ref(), ls, ACC_INT_BOUNDED, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (n > 1) acc_next(a.ref());
    out[i] = acc_int64(a.operator->());
  }
  slot_accessor(ls) = 0;
}

// The fill item of a nested argument, with a reference (0 for a simple
// argument, whose fill is zeros or blanks).
Ref fill_item() { return pocket_kind(slotp(SLOT_RIGHT)) == KIND_NESTED ? argument_prototype() : 0; }

void write_fill(Ref zd, uint64_t di, uint64_t n, uint32_t t, Ref fill) {
  if (t != ET_NESTED) {
    fill_simple(zd, di, n, t);
    return;
  }
  uint32_t* w = at<uint32_t>(zd) + di;
  for (uint64_t i = 0; i < n; ++i) w[i] = fill;
  W(fill, 1) += static_cast<uint32_t>(n);
}

}  // namespace

namespace {

void replicate_expand(int last, int expand, int mode) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);  // fetches special values
    slot_accessor(rs) = 0;
  }
  if (is_shared01(slot_pocket(rs))) {
    // The shared 0 and 1 hold their value as an int8 byte, but the result
    // is Boolean and is copied as bits: the argument becomes a one-item
    // Boolean vector (the result is a vector either way).
    const bool one = slot_pocket(rs) == shared_one();
    Ref b = pocket_alloc(ET_BOOLEAN, 1, 1);
    W(b, 4) = 0;
    *pocket_data_as<uint8_t>(b) = one ? 0x80 : 0;
    slot_set(rs, b);
  }
  Ref l = slot_pocket(ls), p = slot_pocket(rs);
  if (!is_array(l) || !is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 1070);
  uint32_t r = pocket_rank(p);
  uint32_t k = axis_given() ? read_single_axis(last) : (last && r ? r - 1 : 0);
  l = slot_pocket(ls);
  p = slot_pocket(rs);
  if (pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "mixed", 1072);
  uint64_t len = r ? W(p, 3 + k) : 1;
  uint32_t lc = pocket_count(l);
  Counts c;
  c.A = lc;
  c.single = lc == 1 && !expand;
  if (c.single) c.A = len;
  uint32_t pc = pocket_count(p);
  std::vector<int64_t> counts;
  if (is_bool_left(l, expand) && (pc == 1 || len == lc)) {
    c.bool_left = true;
    uint64_t ones = lc == 1 ? (is_shared01(l) ? l == shared_one() : *pocket_data_as<uint8_t>(l) >> 7)
                            : bits_count(pocket_data_as<uint8_t>(l), lc);
    if (lc == 1) {
      if (ones && (!expand || pc == 1)) {
        if (r == 0) {
          prim_ravel();
        } else {
          slot_move(SLOT_RESULT, SLOT_RIGHT);
        }
        slot_release(ls);
        return;
      }
      if (!ones && !expand && r <= 1 && pocket_kind(p) != KIND_NESTED) {
        bool chars = kElementTypes[pocket_etype(p)].flags & ETF_CHAR;
        result_set_ref(chars ? shared_empty_char() : shared_empty_num());
        slot_release(ls);
        slot_release(rs);
        return;
      }
      c.one = static_cast<int64_t>(ones);
    }
    uint64_t mult = c.single ? c.A : 1;
    c.S = c.P = ones * mult;
    c.Z = c.A - c.P;
  } else {
    counts.resize(lc);
    read_counts(counts.data());
    if (c.single) c.one = counts[0];
    for (uint32_t i = 0; i < lc; ++i) {
      int64_t v = counts[i];
      uint64_t mag = static_cast<uint64_t>(v < 0 ? -v : v) * (c.single ? c.A : 1);
      c.S += mag;
      if (c.S > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "mixed", 1387);
      if (v < 0) c.N += c.single ? c.A : 1;
      if (v == 0) c.Z += c.single ? c.A : 1;
    }
    c.P = c.A - c.N - c.Z;
  }
  if (r != 0 && len != 1 && len != (expand ? c.P : c.A)) TV_SIGNAL(EN_LENGTH, 0, "mixed", 1135);
  uint64_t zlen = expand ? c.S + c.Z : c.S;
  if (zlen > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "mixed", 1159);
  // The result's description.
  uint32_t t = is_shared01(p) ? ET_BOOLEAN : pocket_etype(p);
  uint32_t zr = r ? r : 1, shape[15];
  if (r) std::memcpy(shape, pocket_shape(p), 4 * r);
  else shape[0] = 1;
  uint32_t kk = r ? k : 0;
  shape[kk] = static_cast<uint32_t>(zlen);
  uint64_t rows = 1, b = 1;
  for (uint32_t a = 0; a < zr; ++a) {
    if (a < kk) rows *= shape[a];
    if (a > kk) b *= shape[a];
  }
  uint64_t total = rows * b * zlen;
  LocalRoots keep(2);  // the result, the fill item
  bool need_fill = c.N || expand || c.P == 0;
  if (need_fill || total == 0) keep.set(1, fill_item());
  Ref res = sys_slot(SLOT_RESULT);
  if (total == 0) {
    if (zr == 1 && t != ET_NESTED) {
      bool chars = kElementTypes[t].flags & ETF_CHAR;
      result_set_ref(chars ? shared_empty_char() : shared_empty_num());
    } else {
      slot_set(res, array_alloc(t, zr, shape));
      if (t == ET_NESTED) {
        Ref f = keep.take(1);
        W(pocket_data(slot_pocket(res)), 0) = f;
        nested_to_simple(res);  // a simple prototype: a simple empty ('' for 0/'x' (1 2))
      }
    }
    slot_release(ls);
    slot_release(rs);
    return;
  }
  if (total > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "mixed", 1160);
  keep.set(0, array_alloc(t, zr, shape));
  Ref z = keep.get(0);
  l = slot_pocket(ls);
  p = slot_pocket(rs);
  Ref zd = pocket_data(z), pd = pocket_data(p);
  Ref fill = keep.get(1);
  uint64_t m = r ? len : 1;
  bool done = false;
  // The compress kernels: a Boolean mask as long as the axis.
  if (!expand && pocket_etype(l) == ET_BOOLEAN && pocket_rank(l) == 1 && r && len == lc) {
    CompressShape cs{rows, m, b};
    const uint8_t* mask = pocket_data_as<uint8_t>(l);
    if (c.P == c.A) {
      elems_copy(zd, 0, pd, 0, total, t);
      done = true;
    } else if (t == ET_BOOLEAN) {
      if (b % 8 == 0) compress_units(at<uint8_t>(zd), at<uint8_t>(pd), mask, cs, static_cast<uint32_t>(b / 8));
      else compress_bits(at<uint8_t>(zd), at<uint8_t>(pd), mask, cs);
      done = true;
    } else if (t == ET_NESTED) {
      if (b == 1) {
        compress_refs(at<uint32_t>(zd), at<uint32_t>(pd), mask, cs);
        done = true;
      }
    } else {
      compress_units(at<uint8_t>(zd), at<uint8_t>(pd), mask, cs, static_cast<uint32_t>(b * et_bytes(t)));
      done = true;
    }
  }
  if (!done) {
    // Count by count (runs of equal mask bits for a Boolean left argument).
    uint64_t di = 0;
    bool bits = c.bool_left;
    const uint8_t* mask = bits && lc > 1 ? pocket_data_as<uint8_t>(l) : nullptr;
    auto count_at = [&](uint64_t j) -> int64_t {
      if (c.single || (bits && !mask)) return c.one;
      if (mask) return mask[j >> 3] >> (7 - (j & 7)) & 1;
      return counts[j];
    };
    for (uint64_t row = 0; row < rows; ++row) {
      uint64_t si = row * m * b;
      uint64_t j = 0;
      while (j < c.A) {
        int64_t v = count_at(j);
        uint64_t run = 1;
        if (bits && !c.single)
          while (j + run < c.A && count_at(j + run) == v) ++run;
        else if (c.single)
          run = c.A;
        if (v > 0) {
          if (m == 1 || v > 1) {
            for (uint64_t q = 0; q < run; ++q) {
              for (int64_t x = 0; x < v; ++x, di += b) elems_copy(zd, di, pd, si, b, t);
              if (m != 1) si += b;
            }
          } else {
            elems_copy(zd, di, pd, si, run * b, t);
            di += run * b;
            si += run * b;
          }
        } else {
          uint64_t f = expand ? (v == 0 ? 1 : static_cast<uint64_t>(-v)) : static_cast<uint64_t>(-v);
          if (f) write_fill(zd, di, f * run * b, t, fill);
          di += f * run * b;
          if (!expand && m != 1) si += run * b;
        }
        j += run;
      }
    }
  }
  slot_set(res, keep.take(0));
  keep.release();
  prototype_complete(0, mode);
  if (t == ET_NESTED) nested_to_simple(res);
  slot_release(ls);
  slot_release(rs);
}

}  // namespace

int replicate_prim(int last, int expand) {
  replicate_expand(last, expand, MODE_PRIMITIVE);
  return 0;
}

void replicate_internal(int last, int expand) { replicate_expand(last, expand, MODE_INTERNAL); }

}  // namespace tv
