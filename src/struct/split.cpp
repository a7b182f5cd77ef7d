// Split, first and enclose with an axis: taking an array apart into items.
// Items along the last axis (or trailing axes in order) are one run of the
// argument each; other axes gather elements at a fixed step.
#include <cstring>

#include "base/error.h"
#include "engine/selassi.h"
#include "ops/fnvalue.h"
#include "struct/structural.h"
#include "struct/index.h"
#include "struct/items.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

// Copies n elements that lie step apart in the source, from si on, to adjacent places from di on.
// All positions are in elements, not bytes.
void elems_gather(Ref dst, uint64_t di, Ref src, uint64_t si, uint64_t n, uint64_t step, uint32_t t) {
  // Adjacent elements are a plain run, and for at most one element the step has no effect.
  if (step == 1 || n <= 1) {
    elems_copy(dst, di, src, si, n, t);
    return;
  }
  switch (t) {
    case ET_BOOLEAN: {
      uint8_t* d = at<uint8_t>(dst);
      const uint8_t* s = at<uint8_t>(src);
      for (uint64_t i = 0; i < n; ++i, si += step, ++di) {
        uint8_t bit = static_cast<uint8_t>(0x80u >> (di & 7));
        // The bit is written either way, set or cleared, so the target's old content does not
        // matter and neighbouring bits are kept.
        if (s[si >> 3] >> (7 - (si & 7)) & 1) d[di >> 3] |= bit;
        else d[di >> 3] &= static_cast<uint8_t>(~bit);
      }
      return;
    }
    case ET_CHAR8: case ET_INT8: case ET_WCHAR8: {
      uint8_t* d = at<uint8_t>(dst) + di;
      const uint8_t* s = at<uint8_t>(src) + si;
      for (uint64_t i = 0; i < n; ++i) d[i] = s[i * step];
      return;
    }
    case ET_INT16: case ET_WCHAR16: {
      uint16_t* d = at<uint16_t>(dst) + di;
      const uint16_t* s = at<uint16_t>(src) + si;
      for (uint64_t i = 0; i < n; ++i) d[i] = s[i * step];
      return;
    }
    case ET_INT32: case ET_WCHAR32: case ET_NESTED: {
      uint32_t* d = at<uint32_t>(dst) + di;
      const uint32_t* s = at<uint32_t>(src) + si;
      for (uint64_t i = 0; i < n; ++i) d[i] = s[i * step];
      // The copied words are references now held by two arrays, so each pocket gains one.
      if (t == ET_NESTED)
        for (uint64_t i = 0; i < n; ++i) pocket_ref(d[i]);
      return;
    }
    default: {
      uint32_t b = et_bytes(t);
      char* d = at<char>(dst) + di * b;
      const char* s = at<char>(src) + si * b;
      for (uint64_t i = 0; i < n; ++i) std::memcpy(d + i * b, s + i * step * b, b);
      return;
    }
  }
}


// ---------------------------------------------------------------- split

int prim_split() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_placeholder(p)) TV_SIGNAL(EN_SYNTAX, 0, "mixed", 1651);
  if (!is_array(p) || pocket_rank(p) == 0) {
    // The axis slot must be emptied first, because prim_enclose would otherwise take the path of
    // enclose_axis.
    if (axis_given()) slot_release(axis_slot());
    if (!is_array(p) && !is_ref_item(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 1653);
    return prim_enclose();
  }
  uint32_t k = read_single_axis(1);
  p = slot_pocket(rs);
  uint32_t r = pocket_rank(p), shape[15], j = 0;
  uint64_t outer = 1, b = 1;
  for (uint32_t a = 0; a < r; ++a) {
    // The result keeps every axis but k. For shape 2 3 4 and k = 1 the result shape is 2 4, outer
    // is 2 and b is 4.
    if (a == k) continue;
    shape[j++] = W(p, 3 + a);
    if (a < k) outer *= W(p, 3 + a);
    else b *= W(p, 3 + a);
  }
  uint32_t m = W(p, 3 + k);
  bool empty = outer * b == 0;
  bool nested = pocket_etype(p) == ET_NESTED;
  ItemBuilder items(r - 1, shape, 1, &m);
  // Items without elements, or a result without items, still need a prototype when the argument is
  // nested.
  if (nested && (m == 0 || empty)) items.set_proto(argument_prototype());
  if (empty) {
    // One item, the prototype: fill elements of the argument's kind.
    items.add_fill();
  } else {
    // With shape 2 3 4 and k = 1, item (o, f) starts at element 12 * o + f and takes 3 elements at
    // step 4. Item (1, 2) is elements 14, 18 and 22. The source is the one handed to the callback,
    // not p, which an allocation may have made stale.
    for (uint64_t o = 0; o < outer; ++o)
      for (uint64_t f = 0; f < b; ++f)
        items.add([&](Ref d, Ref s, uint32_t) { elems_gather(d, 0, s, o * m * b + f, m, b, items.type()); });
  }
  items.finish();
  slot_release(rs);
  return 0;
}

// ---------------------------------------------------------------- first

namespace {

// (⊃A)←B: the placeholder stands for the first item of what it stood for
// (a pick of position 1), or for the first of the paths that ∊ found.
void first_placeholder() {
  // Two cases: a list of paths is cut down to its first path, while otherwise the value becomes
  // its first item and the path grows by one step. New parts wait in local roots, and ph is read
  // again after each allocation.
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref ph = slot_pocket(rs);
  LocalRoots h(2);  // 0 the new value or positions, 1 the new path
  if (type_word(ph) & PH_PATHS) {
    Ref paths = W(ph, PH_INDEX);
    if (pocket_count(paths) == 0) TV_SIGNAL(EN_INDEX, 0, "mixed", 1702);
    h.set(0, pocket_alloc(ET_NESTED, 0, 1));
    ph = slot_pocket(rs);
    Ref first = W(pocket_data(W(ph, PH_INDEX)), 0);
    // The path gets its own reference before the old list, which also holds it, is released.
    pocket_ref(first);
    W(pocket_data(h.get(0)), 0) = first;
    release_word(ph + 4 * PH_INDEX);
    W(ph, PH_INDEX) = h.take(0);
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  Ref v = W(ph, PH_VALUE);
  if (is_array(v)) {
    // An empty value has no first position to assign to, so this is an index error, not a
    // prototype.
    if (pocket_count(v) == 0) TV_SIGNAL(EN_INDEX, 0, "mixed", 1703);
    h.set(0, array_item(v, 0));
  } else {
    h.hold(0, v);
  }
  ph = slot_pocket(rs);
  // The new path is the old one with a 1 at the end: 2 3 becomes 2 3 1, and no path becomes the
  // single step 1.
  uint32_t m = W(ph, PH_PATH) ? pocket_count(W(ph, PH_PATH)) : 0;
  h.set(1, vector_alloc_fixed(ET_INT32, m + 1));
  ph = slot_pocket(rs);
  if (m) std::memcpy(pocket_data_as<int32_t>(h.get(1)), pocket_data_as<int32_t>(W(ph, PH_PATH)), 4 * m);
  pocket_data_as<int32_t>(h.get(1))[m] = 1;
  // Each old word is released before it is overwritten, and take hands the local root's reference
  // to the placeholder.
  release_word(ph + 4 * PH_PATH);
  W(ph, PH_PATH) = h.take(1);
  release_word(ph + 4 * PH_VALUE);
  W(ph, PH_VALUE) = h.take(0);
  slot_move(SLOT_RESULT, SLOT_RIGHT);
}

// Placeholders and chosen positions belong to selective assignment and are narrowed to their first
// element. Otherwise the first item of the right slot goes to the result.
int first_worker(int mode) {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_placeholder(p)) {
    first_placeholder();
    return 0;
  }
  if (selassi_chose_positions(rs)) {
    // (⊃1↓A)←B: the first of the positions chosen in a selective target.
    if (pocket_count(p) == 0) TV_SIGNAL(EN_INDEX, 0, "mixed", 1703);
    LocalRoots h(1);
    h.set(0, array_item(p, 0));
    selassi_descend(rs, h.get(0));
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  Ref res = sys_slot(SLOT_RESULT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_NESTED) {
    // The item gets its reference before the right slot is released, which may free the array
    // around it. For an empty nested array this item is the prototype.
    result_set_ref(W(pocket_data(p), 0));
    slot_release(rs);
    return prototype_complete(0, mode) < 0 ? -1 : 0;
  }
  if (is_array(p)) {
    slot_set(res, array_item(p, 0));
    slot_release(rs);
    return 0;
  }
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  return 0;
}

}  // namespace

int prim_first() {
  first_worker(MODE_PRIMITIVE);
  return 0;
}

int first_item() { return first_worker(MODE_MARKERS); }

// ---------------------------------------------------------------- enclose with axis

int enclose_axis() {
  // The given axes become the axes of each item, in the order given, and the remaining ones shape
  // the result. For shape 2 3 4 with axis 1 (counted from 0) the result is 2 by 4 and each item
  // has 3 elements.
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 2101);
  uint32_t r = pocket_rank(p);
  uint32_t axes[15];
  uint32_t k = read_axis_spec(axes, r);
  uint32_t mask = axis_mask(k, axes);
  p = slot_pocket(rs);
  bool nested = pocket_etype(p) == ET_NESTED;
  // With no axes each element would be enclosed alone, and a simple scalar encloses to itself.
  if (k == 0 && !nested) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  // Result axes (those not given) and item axes (given, in the order given),
  // each with the argument's step along it.
  uint64_t step[15], s = 1;
  // Steps are counted in elements from the last axis back: shape 2 3 4 gives 12, 4, 1.
  for (int a = static_cast<int>(r) - 1; a >= 0; --a) {
    step[a] = s;
    s *= W(p, 3 + static_cast<uint32_t>(a));
  }
  uint32_t rshape[15], ishape[15], raxes[15], rr = 0;
  for (uint32_t a = 0; a < r; ++a)
    if (!(mask >> a & 1)) raxes[rr] = a, rshape[rr++] = W(p, 3 + a);
  for (uint32_t i = 0; i < k; ++i) ishape[i] = W(p, 3 + axes[i]);
  // Items are runs of the argument when the given axes are its trailing axes in order.
  bool contiguous = true;
  // Order matters as well as place: for rank 3, axes 1 2 are one run but 2 1 are not. With k = 0
  // this stays true, and each item is a run of one element.
  for (uint32_t i = 0; i < k; ++i) contiguous &= axes[i] == r - k + i;
  uint64_t rcount = shape_count(rr, rshape), icount = shape_count(k, ishape);
  bool empty = rcount == 0;
  ItemBuilder items(rr, rshape, k, ishape);
  if (nested && (icount == 0 || empty)) items.set_proto(argument_prototype());
  uint32_t t = items.type();
  if (empty) {
    items.add_fill();
  } else {
    uint32_t ridx[15] = {};
    for (uint64_t n = 0; n < rcount; ++n) {
      // The result index times the steps of the result axes gives the item's first element in the
      // argument.
      uint64_t base = 0;
      for (uint32_t i = 0; i < rr; ++i) base += ridx[i] * step[raxes[i]];
      items.add([&](Ref d, Ref src, uint32_t) {
        // Items without elements also leave here, so the loop below meets only lengths above zero
        // and k of at least 1.
        if (contiguous || icount == 0) {
          elems_copy(d, 0, src, base, icount, t);
          return;
        }
        // The last given axis is gathered at its step; the others count.
        uint32_t last = k - 1, idx[15] = {};
        uint64_t len = ishape[last], di = 0;
        // For shape 2 3 4 and axes 2 1, the item is 4 by 3: the first run gathers elements 0, 4,
        // 8, the next 1, 5, 9. The index counts up with its last place fastest, and a carry out of
        // the first place ends the item.
        for (;;) {
          uint64_t off = base;
          for (uint32_t i = 0; i < last; ++i) off += idx[i] * step[axes[i]];
          elems_gather(d, di, src, off, len, step[axes[last]], t);
          di += len;
          int i = static_cast<int>(last) - 1;
          for (; i >= 0; --i) {
            if (++idx[i] < ishape[i]) break;
            idx[i] = 0;
          }
          if (i < 0) break;
        }
      });
      // Steps to the next result index in row order, which is the order in which the items are
      // added.
      for (int i = static_cast<int>(rr) - 1; i >= 0; --i) {
        if (++ridx[i] < rshape[i]) break;
        ridx[i] = 0;
      }
    }
  }
  items.finish();
  slot_release(rs);
  // With no axes each element was enclosed separately, so the result is checked for a simple form.
  if (k == 0) nested_to_simple(sys_slot(SLOT_RESULT));
  return 0;
}

}  // namespace tv
