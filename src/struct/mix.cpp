// Mix: the items of a nested array become the trailing axes of one array.
// Two light passes decide whether any item needs padding; when none does,
// every item is copied as one run (converted to the result type where they
// differ). Padded items are reshaped to the largest rank and taken to the
// largest shape first. A fractional axis places the item axes elsewhere,
// through a transpose, or directly when the axis is before the first axis
// and the items are equal simple arrays.
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "engine/ns.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/bulkcopy.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr double kAxisTolerance = 1e-14;

bool near_integer(double d) { return std::fabs(d - std::nearbyint(d)) <= kAxisTolerance * std::max(1.0, std::fabs(d)); }

// The axis slot's single float64 value minus ⎕IO, when it holds a float scalar.
bool float_axis(double* d) {
  Ref ax = slot_pocket(axis_slot());
  if (!is_array(ax) || pocket_rank(ax) != 0 || pocket_etype(ax) != ET_FLOAT64) return false;
  *d = *pocket_data_as<double>(ax) - quad_io();
  return true;
}

template <class T>
void interleave(T* z, Ref arg, uint32_t count, uint32_t size) {
  for (uint32_t i = 0; i < count; ++i) {
    const T* s = at<T>(pocket_data(W(pocket_data(arg), i)));
    for (uint32_t j = 0; j < size; ++j) z[static_cast<uint64_t>(j) * count + i] = s[j];
  }
}

// ↑[x] with x just before the first axis, of equal simple items: the items
// become the columns of the result in one pass.
bool mix_fast() {
  double d;
  if (!axis_given() || !float_axis(&d) || !(d > -0.99999999999999 && d <= -1e-14)) return false;
  Ref p = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_NESTED) return false;
  uint32_t count = pocket_count(p), q = pocket_rank(p);
  if (count < 2) return false;
  Ref f = W(pocket_data(p), 0);
  if (!is_array(f) || pocket_kind(f) != KIND_SIMPLE || pocket_count(f) == 0) return false;
  uint32_t t = pocket_etype(f), r = pocket_rank(f);
  uint32_t bytes = et_bytes(t);
  if (!(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) || q + r > 15) return false;
  for (uint32_t i = 1; i < count; ++i) {
    Ref it = W(pocket_data(p), i);
    if (!is_pocket_ref(it) || pocket_kind(it) != KIND_SIMPLE || (type_word(it) & 0xFF0) != (type_word(f) & 0xFF0) ||
        std::memcmp(pocket_shape(it), pocket_shape(f), 4 * r))
      return false;
  }
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(f), 4 * r);
  std::memcpy(shape + r, pocket_shape(p), 4 * q);
  uint32_t size = pocket_count(f);
  Ref z = array_alloc(t, r + q, shape);
  p = slotp(SLOT_RIGHT);
  Ref zd = pocket_data(z);
  switch (bytes) {
    case 1: interleave(at<uint8_t>(zd), p, count, size); break;
    case 2: interleave(at<uint16_t>(zd), p, count, size); break;
    case 4: interleave(at<uint32_t>(zd), p, count, size); break;
    default: interleave(at<uint64_t>(zd), p, count, size); break;
  }
  slot_set(sys_slot(SLOT_RESULT), z);
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(axis_slot());
  return true;
}

// Reads and consumes the axis: perm[i] is the result axis of axis i of the
// plain mix (outer axes, then item axes). Returns whether a transpose is needed.
bool mix_axis(uint32_t* perm, uint32_t q, uint32_t r) {
  for (uint32_t i = 0; i < q + r; ++i) perm[i] = i;
  if (!axis_given()) return false;
  double v[16];
  uint32_t n;
  {
    LocalAccessor a;
    Ref ax = axis_slot();
    acc_open(a.ref(), ax, 0);
    if (a->rank > 1) TV_SIGNAL(EN_RANK, 0, "mixed", 2076);
    n = static_cast<uint32_t>(a->count);
    if (n > 15) TV_SIGNAL(EN_LENGTH, 0, "mixed", quad_ml() < 2 ? 2142 : 2111);
    acc_want(a.ref(), ax, ET_FLOAT64, 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (n > 1) acc_next(a.ref());
      v[i] = acc_double(a.operator->()) - quad_io();
    }
    slot_accessor(ax) = 0;
  }
  slot_release(axis_slot());
  bool low_ml = quad_ml() < 2;
  if (n == 1) {
    double d = v[0];
    int64_t g;
    if (near_integer(d)) {
      if (low_ml) TV_SIGNAL(EN_INDEX, 0, "mixed", 2086);
      g = static_cast<int64_t>(std::nearbyint(d));
    } else {
      g = static_cast<int64_t>(std::ceil(d));
    }
    if (g == static_cast<int64_t>(q)) return false;
    if (g < 0 || g > static_cast<int64_t>(q)) TV_SIGNAL(EN_INDEX, 0, "mixed", 2098);
    uint32_t gg = static_cast<uint32_t>(g);
    for (uint32_t i = 0; i < q; ++i) perm[i] = i < gg ? i : i + r;
    for (uint32_t j = 0; j < r; ++j) perm[q + j] = gg + j;
    return true;
  }
  if (low_ml) TV_SIGNAL(EN_LENGTH, 0, "mixed", 2142);
  if (n != r) TV_SIGNAL(EN_LENGTH, 0, "mixed", 2111);
  uint32_t used = 0;
  for (uint32_t j = 0; j < r; ++j) {
    if (!near_integer(v[j])) TV_SIGNAL(EN_INDEX, 0, "mixed", 2120);
    int64_t a = static_cast<int64_t>(std::nearbyint(v[j]));
    if (a < 0 || a >= static_cast<int64_t>(q + r)) TV_SIGNAL(EN_INDEX, 0, "mixed", 2124);
    if (used >> a & 1) TV_SIGNAL(EN_INDEX, 0, "mixed", 2128);
    used |= 1u << a;
    perm[q + j] = static_cast<uint32_t>(a);
  }
  for (uint32_t i = 0, a = 0; i < q; ++i, ++a) {
    while (used >> a & 1) ++a;
    perm[i] = a;
  }
  return true;
}

// An item that is a scalar but no array (a namespace reference, ⎕NULL)
// becomes a nested scalar holding it, which the accessors read as any other.
void enclose_scalar_item(Ref slot) {
  Ref it = slot_pocket(slot);
  if (!is_pocket_ref(it) || (pocket_kind(it) != KIND_RECORD && !is_null_value(it))) return;
  Ref z = pocket_alloc(ET_NESTED, 0, 1);
  W(pocket_data(z), 0) = slot_pocket(slot);
  slot_pocket(slot) = 0;
  slot_set(slot, z);
}

// The item in slot, padded to the largest rank r and the shape max.
void pad_item(Ref slot, uint32_t r, const uint32_t* max) {
  Ref rs = sys_slot(SLOT_RIGHT), res = sys_slot(SLOT_RESULT);
  slot_set(rs, W(slot, 0));
  W(slot, 0) = 0;
  Ref it = slot_pocket(rs);
  if (is_pocket_ref(it) && pocket_kind(it) == KIND_SPECIAL && !is_null_value(it)) special_force(rs);
  enclose_scalar_item(rs);
  uint32_t q = pocket_rank(slot_pocket(rs));
  if (q < r) {
    uint32_t sh[15];
    for (uint32_t i = 0; i < r; ++i) sh[i] = i < r - q ? 1 : W(slot_pocket(rs), 3 + i - (r - q));
    reshape_to(r, sh);
    slot_move(SLOT_RIGHT, SLOT_RESULT);
  }
  take_drop_kernel(0, (1u << r) - 1, max, 0);
  slot_set(slot, slot_pocket(res));
  slot_pocket(res) = 0;
  slot_release(rs);
}

int mix_worker(int mode) {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "mixed", 1781);
  if (mix_fast()) return 0;
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SPECIAL && !is_null_value(p)) special_force(rs);
  p = slot_pocket(rs);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_NESTED) {
    uint32_t perm[15];
    mix_axis(perm, is_array(p) ? pocket_rank(p) : 0, 0);
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  Ref only = pocket_rank(p) == 0 ? W(pocket_data(p), 0) : 0;
  if (is_pocket_ref(only) && (pocket_kind(only) == KIND_RECORD || is_null_value(only))) {
    // A scalar holding a namespace reference or ⎕NULL: that item.
    uint32_t perm[15];
    mix_axis(perm, 0, 0);
    Ref it = W(pocket_data(slot_pocket(rs)), 0);
    pocket_ref(it);
    slot_set(sys_slot(SLOT_RESULT), it);
    slot_release(rs);
    return 0;
  }
  // Pass 1: ranks, the largest shape aligned on the last axis, the types.
  uint32_t outer = pocket_rank(p), n = pocket_count(p), items = n ? n : 1;
  uint32_t maxr = 0, minr = 15, max[15] = {}, bits = 0;
  Ref d = pocket_data(p);
  for (uint32_t i = 0; i < items; ++i) {
    uint32_t it = W(d, i);
    uint32_t r = 0;
    if (is_array(it)) {
      r = pocket_rank(it);
      for (uint32_t j = 0; j < r; ++j) max[15 - r + j] = std::max(max[15 - r + j], W(it, 3 + j));
      bits |= 1u << (pocket_kind(it) == KIND_SIMPLE ? pocket_etype(it) : ET_NESTED);
    } else {
      bits |= 1u << ET_NESTED;
    }
    maxr = std::max(maxr, r);
    minr = std::min(minr, r);
  }
  // Pass 2: does any item differ from the largest shape?
  bool pad = maxr != minr;
  for (uint32_t i = 0; i < items && !pad; ++i) {
    uint32_t it = W(d, i);
    if (is_array(it)) pad = std::memcmp(pocket_shape(it), max + 15 - maxr, 4 * maxr) != 0;
  }
  for (uint32_t j = 15 - maxr; j < 15 - minr; ++j) max[j] = std::max(max[j], 1u);
  uint32_t t = type_common(bits);
  if (outer + maxr > 15) TV_SIGNAL(EN_LIMIT, 46, "mixed", 1858);
  uint32_t perm[15];
  bool transpose = mix_axis(perm, outer, maxr);
  p = slot_pocket(rs);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(p), 4 * outer);
  std::memcpy(shape + outer, max + 15 - maxr, 4 * maxr);
  uint32_t size = shape_count(maxr, shape + outer);
  uint32_t total = shape_count(outer + maxr, shape);
  LocalRoots keep(3);  // the argument, the result, the item in hand
  keep.set(0, slot_pocket(rs));
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  uint32_t copies = total ? n : (t == ET_NESTED ? 1 : 0);
  uint32_t unit = total ? size : 1;
  if (!copies) {
    keep.set(1, array_alloc(t, outer + maxr, shape));
  } else if (!pad && t != ET_NESTED && bits == 1u << t) {
    // Equal simple items of the result type: one run each.
    keep.set(1, array_alloc(t, outer + maxr, shape));
    for (uint32_t i = 0; i < copies; ++i)
      elems_copy(pocket_data(keep.get(1)), static_cast<uint64_t>(i) * unit,
                 pocket_data(W(pocket_data(keep.get(0)), i)), 0, unit, t);
  } else {
    // Items converted to the result type through accessors (an empty nested
    // result gets one element, its prototype, from the one item).
    LocalAccessor z, a;
    AccessorRec* zr = z.operator->();
    zr->type = zr->kind = static_cast<int32_t>(t);
    zr->rank = static_cast<int32_t>(outer + maxr);
    zr->count = static_cast<int32_t>(total ? total : 1);
    std::memcpy(zr->shape, shape, 4 * (outer + maxr));
    Ref zs = keep.slot(1);
    acc_alloc(z.ref(), zs, 0);
    for (uint32_t i = 0; i < copies; ++i) {
      uint32_t it = W(pocket_data(keep.get(0)), i);
      keep.hold(2, it);
      if (pad) pad_item(keep.slot(2), maxr, max + 15 - maxr);
      else enclose_scalar_item(keep.slot(2));
      acc_open_info(a.ref(), keep.slot(2), static_cast<int32_t>(t), 0);
      acc_copy(z.operator->(), a.operator->(), unit);
      slot_accessor(keep.slot(2)) = 0;
      keep.set(2, 0);
    }
    slot_accessor(zs) = 0;
  }
  Ref res = sys_slot(SLOT_RESULT);
  slot_set(res, keep.take(1));
  keep.release();
  prototype_complete(0, mode);
  if (total == 0) nested_to_simple(res);
  if (transpose) {
    slot_move(SLOT_RIGHT, SLOT_RESULT);
    transpose_to(perm);
  }
  return 0;
}

}  // namespace

int prim_mix() { return mix_worker(MODE_PRIMITIVE); }

void mix_internal() { mix_worker(MODE_INTERNAL); }

}  // namespace tv
