// Partition (⎕ML 3 and above) and partitioned enclose. Both reduce the left
// argument to a list of partitions (start and length along the axis) once,
// then cut each partition out of every leading position as one run: a whole
// block of the argument when the axis is the first.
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

struct Part {
  uint64_t start, length;
};

// The argument in the right slot around axis k.
struct AxisDims {
  uint64_t outer = 1, n = 1, inner = 1;
};

AxisDims dims_around(Ref p, uint32_t k) {
  AxisDims d;
  uint32_t r = pocket_rank(p);
  for (uint32_t a = 0; a < r; ++a) {
    uint64_t len = W(p, 3 + a);
    if (a < k) d.outer *= len;
    else if (a == k) d.n = len;
    else d.inner *= len;
  }
  return d;
}

// Cuts every partition out of the argument in the right slot (treated as
// having the shape `shape`, rank r, cut along k) into a nested result of
// shape rshape. With `per_inner` each partition yields one vector per inner
// position (partition); otherwise one array of the argument's rank per
// partition (partitioned enclose).
void cut_items(const std::vector<Part>& parts, uint32_t r, const uint32_t* shape, uint32_t k, uint32_t zr,
               const uint32_t* zshape, bool per_inner, bool scalar_arg) {
  AxisDims d;
  for (uint32_t a = 0; a < r; ++a) {
    if (a < k) d.outer *= shape[a];
    else if (a == k) d.n = shape[a];
    else d.inner *= shape[a];
  }
  uint32_t one = 0;
  ItemBuilder items(zr, zshape, per_inner ? 1 : r, per_inner ? &one : shape);
  bool nested = items.type() == ET_NESTED;
  if (nested) items.set_proto(argument_prototype());
  uint32_t t = items.type();
  if (per_inner) {
    for (uint64_t o = 0; o < d.outer; ++o)
      for (const Part& pt : parts) {
        items.set_item_length(0, static_cast<uint32_t>(pt.length));
        for (uint64_t f = 0; f < d.inner; ++f)
          items.add([&](Ref zd, Ref src, uint32_t) {
            elems_gather(zd, 0, src, (o * d.n + pt.start) * d.inner + f, pt.length, d.inner, t);
          });
      }
  } else {
    for (const Part& pt : parts) {
      items.set_item_length(k, static_cast<uint32_t>(pt.length));
      items.add([&](Ref zd, Ref src, uint32_t) {
        if (scalar_arg) {
          elems_gather(zd, 0, src, 0, pt.length, 0, t);
          return;
        }
        uint64_t run = pt.length * d.inner;
        for (uint64_t o = 0; o < d.outer; ++o)
          elems_copy(zd, o * run, src, (o * d.n + pt.start) * d.inner, run, t);
      });
    }
  }
  items.finish();
}

// An empty result whose prototype is an empty array: a vector (partition),
// or the argument's shape with the axis length 0 (partitioned enclose),
// holding the argument's prototype.
void empty_cut(uint32_t r, const uint32_t* shape, uint32_t zr, const uint32_t* zshape) {
  LocalRoots keep(2);
  Ref p = slotp(SLOT_RIGHT);
  uint32_t t = pocket_etype(p);
  keep.set(0, array_alloc(t, r, shape));
  if (t == ET_NESTED) W(pocket_data(keep.get(0)), 0) = argument_prototype();
  nested_to_simple(keep.slot(0));
  keep.set(1, array_alloc(ET_NESTED, zr, zshape));
  W(pocket_data(keep.get(1)), 0) = keep.take(0);
  slot_set(sys_slot(SLOT_RESULT), keep.take(1));
}

}  // namespace

// ---------------------------------------------------------------- partition

int prim_partition() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref l = slot_pocket(ls), p = slot_pocket(rs);
  if (!is_array(l) || !is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 330);
  if (pocket_rank(l) > 1 || pocket_rank(p) == 0) TV_SIGNAL(EN_RANK, 0, "mixed", 332);
  uint32_t k = read_single_axis(1);
  l = slot_pocket(ls);
  p = slot_pocket(rs);
  AxisDims d = dims_around(p, k);
  uint32_t lc = pocket_count(l);
  if (lc != 1 && lc != d.n) TV_SIGNAL(EN_LENGTH, 0, "mixed", 335);
  // The runs: a new partition wherever the value rises; zeros drop.
  std::vector<Part> parts;
  {
    LocalAccessor a;
    acc_open_info(a.ref(), ls, ACC_INT_BOUNDED, 0);
    int64_t prev = 0;
    for (uint64_t i = 0; i < d.n; ++i) {
      if (lc > 1 || i == 0) {
        if (lc > 1) acc_next(a.ref());
        int64_t v = acc_int64(a.operator->());
        if (v < 0) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 444);
        if (v == 0) {
          prev = 0;
          if (lc == 1) break;
          continue;
        }
        if (v > prev) parts.push_back({i, 0});
        prev = v;
      }
      if (prev) ++parts.back().length;
    }
    slot_accessor(ls) = 0;
  }
  p = slot_pocket(rs);
  uint32_t r = pocket_rank(p), shape[15];
  std::memcpy(shape, pocket_shape(p), 4 * r);
  uint32_t zshape[15];
  std::memcpy(zshape, shape, 4 * r);
  zshape[k] = static_cast<uint32_t>(parts.size());
  if (shape_count(r, zshape) == 0) {
    uint32_t zero = 0;
    empty_cut(1, &zero, r, zshape);
  } else {
    cut_items(parts, r, shape, k, r, zshape, true, false);
  }
  slot_release(ls);
  slot_release(rs);
  return 0;
}

// ---------------------------------------------------------------- partitioned enclose

int prim_partitioned_enclose() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref l = slot_pocket(ls), p = slot_pocket(rs);
  if (!is_array(l) || !is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 520);
  uint32_t k = read_single_axis(1);
  l = slot_pocket(ls);
  p = slot_pocket(rs);
  if (pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "mixed", 529);
  uint32_t r = pocket_rank(p), lc = pocket_count(l);
  bool scalar_arg = r == 0;
  uint64_t n = scalar_arg ? lc : W(p, 3 + k);
  if (pocket_rank(l) == 1 && !scalar_arg && lc != n) TV_SIGNAL(EN_LENGTH, 0, "mixed", 525);
  if (scalar_arg && pocket_rank(l) == 0) n = 1;
  // The left argument as Boolean data (a copy only when it is not Boolean).
  std::vector<uint8_t> own;
  const uint8_t* bits;
  uint64_t nb = pocket_rank(l) == 0 ? 1 : lc;
  bool every = false;
  if (pocket_etype(l) == ET_BOOLEAN && !is_shared01(l)) {
    bits = pocket_data_as<uint8_t>(l);
  } else {
    LocalAccessor a;
    acc_open_info(a.ref(), ls, ET_BOOLEAN, 0);
    own.assign((nb + 7) / 8, 0);
    for (uint64_t i = 0; i < nb; ++i) {
      if (nb > 1) acc_next(a.ref());
      if (a->value[0] & 1) own[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    slot_accessor(ls) = 0;
    bits = own.data();
  }
  std::vector<Part> parts;
  if (pocket_rank(l) == 0) {
    every = bits[0] >> 7;
    if (every)
      for (uint64_t i = 0; i < n; ++i) parts.push_back({i, 1});
  } else {
    // Partition starts by bit search: 64 bits at a time when they are sparse.
    uint64_t ones = bits_count(bits, nb);
    bool sparse = ones && nb / ones >= 128;
    uint64_t i = sparse ? bits_next_one_words(bits, 0, nb) : bits_next_one(bits, 0, nb);
    while (i < nb) {
      uint64_t j = sparse ? bits_next_one_words(bits, i + 1, nb) : bits_next_one(bits, i + 1, nb);
      parts.push_back({i, j - i});
      i = j;
    }
  }
  p = slot_pocket(rs);
  uint32_t shape[15];
  if (scalar_arg) {
    r = 1;
    shape[0] = static_cast<uint32_t>(n);
    k = 0;
  } else {
    std::memcpy(shape, pocket_shape(p), 4 * r);
  }
  uint32_t count = static_cast<uint32_t>(parts.size());
  if (count == 0) {
    shape[k] = 0;
    empty_cut(r, shape, 1, &count);
  } else {
    cut_items(parts, r, shape, k, 1, &count, false, scalar_arg);
  }
  slot_release(ls);
  slot_release(rs);
  return 0;
}

}  // namespace tv
