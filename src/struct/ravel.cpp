// Ravel and table. An unshared array of rank 2 or more is reshaped in place:
// the header is rebuilt directly before the data and the words given up at
// the front become a free block.
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "ops/fnvalue.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

bool ravel_is_ns(Ref p) {
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == 0x50F5 || tw == 0x58D5;
}

// Decides between copying and rebuilding the header in place. Word 1 is the reference count, so
// above 1 another holder would see its array change shape.
bool is_shared_or_mapped(Ref p) {
  return W(p, 1) > 1 || (pocket_kind(p) == KIND_SIMPLE && (type_word(p) & POCKET_MAPPED));
}

// A new array of the argument's type and the given shape holding its
// elements in ravel order (the prototype for an empty nested array).
void reshaped_copy(uint32_t rank, const uint32_t* shape) {
  // The result is allocated first and the argument's Ref fetched again afterwards, so no Ref is
  // carried across the allocation.
  Ref res = sys_slot(SLOT_RESULT);
  Ref p = slotp(SLOT_RIGHT);
  uint32_t t = pocket_etype(p);
  slot_set(res, array_alloc(t, rank, shape));
  p = slotp(SLOT_RIGHT);
  Ref z = slot_pocket(res);
  uint32_t n = pocket_count(z);
  // An empty nested array still stores one item, its prototype, which the copy must bring along.
  if (n == 0 && t == ET_NESTED) n = 1;
  elems_copy(pocket_data(z), 0, pocket_data(p), 0, n, t);
  if (type_word(p) & POCKET_SQUEEZED) W(z, 2) |= POCKET_SQUEEZED;
}

// Rebuild the header of the unshared array in the right slot `drop` words
// further on with the new rank and trailing shape; the result slot takes it.
void rehead_in_place(uint32_t new_rank, const uint32_t* shape) {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  uint32_t r = pocket_rank(p);
  // Must be at least 1, or the free-block word written at `p` would overwrite the new header. Both
  // callers pass a lower rank than the argument's.
  uint32_t drop = r - new_rank;
  int32_t size = size_word(p);
  uint32_t count = W(p, 1);
  uint32_t tw = (type_word(p) & ~0xF0u) | new_rank << 4;
  uint32_t sh[15];
  std::memcpy(sh, shape, 4 * new_rank);
  // The header is three words plus one per axis, so moving it up by `drop` words leaves the data
  // where it was. The old and new headers can overlap, hence the old words are read beforehand.
  Ref q = p + 4 * drop;
  for (int i = static_cast<int>(new_rank) - 1; i >= 0; --i) W(q, 3 + static_cast<uint32_t>(i)) = sh[i];
  W(q, 2) = tw;
  W(q, 1) = count;
  // The size of a pocket in use is held negative, so adding `drop` shrinks it: going from rank 3
  // to 1, -20 becomes -18 and the free block gets 2.
  W(q, 0) = static_cast<uint32_t>(size + static_cast<int32_t>(drop));
  W(p, 0) = drop;  // a free block
  if (g_hint > p) g_hint = p;
  // Cleared by hand rather than released: the reference passes to the result through `q`, and `p`
  // now heads a free block.
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  slot_set(sys_slot(SLOT_RESULT), q);
}

// Inserts an axis of length 1 before axis `k`; `k` equal to the rank appends it. Shape 3 4 with
// `k` 1 gives 3 1 4. Rank 15 is refused because `sh` holds 15 lengths.
void ravel_insert_axis(uint32_t k) {
  Ref p = slotp(SLOT_RIGHT);
  uint32_t r = pocket_rank(p);
  if (r >= 15) TV_SIGNAL(EN_LIMIT, 46, "ravel", 33);
  uint32_t sh[15];
  for (uint32_t i = 0, j = 0; i <= r; ++i) sh[i] = i == k ? 1 : W(p, 3 + j++);
  reshaped_copy(r + 1, sh);
}

// The axis value picks the operation: empty appends a unit axis, one fractional number inserts
// one, and anything else names adjacent axes to merge. All three build a copy.
void ravel_axis() {
  Ref ax = axis_slot();
  Ref p = slotp(SLOT_RIGHT);
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "ravel", 197);
  uint32_t r = pocket_rank(p);
  double x = 0;
  uint32_t axcount;
  {
    LocalAccessor a;
    acc_open(a.ref(), ax, 43);
    axcount = static_cast<uint32_t>(a->count);
    if (axcount == 1) {
      acc_want(a.ref(), ax, ET_FLOAT64, 43);
      x = acc_double(a.operator->());
    }
    slot_accessor(ax) = 0;
  }
  if (axcount == 0) {
    slot_release(ax);
    ravel_insert_axis(r);
    return;
  }
  if (axcount == 1) {
    double i = std::nearbyint(x);
    bool integral = i == 0 ? std::fabs(x) < 1e-14 : std::fabs(x - i) <= 1e-14 * std::fabs(i);
    if (!integral) {
      double d = x - quad_io();
      if (!(d > -1 && d < r)) TV_SIGNAL(EN_INDEX, 0, "ravel", 68);
      slot_release(ax);
      // With index origin 1 and rank 2, axis 0.5 gives `d` -0.5 and position 0, 1.5 gives position
      // 1, and 2.5 gives position 2, after the last axis.
      ravel_insert_axis(static_cast<uint32_t>(std::ceil(d)));
      return;
    }
  }
  uint32_t axes[15];
  uint32_t k = read_axis_spec(axes, r);
  // Merged axes must be consecutive and ascending, since only then does ravel order stay
  // unchanged.
  for (uint32_t i = 1; i < k; ++i)
    if (axes[i] != axes[i - 1] + 1) TV_SIGNAL(EN_INDEX, 0, "ravel", 83);
  p = slotp(SLOT_RIGHT);
  uint32_t sh[15], nr = 0;
  if (k == 0) {
    for (uint32_t i = 0; i < r; ++i) sh[nr++] = W(p, 3 + i);
  } else {
    // Shape 2 3 4 5 with `axes` 1 2 becomes 2 12 5.
    for (uint32_t i = 0; i < axes[0]; ++i) sh[nr++] = W(p, 3 + i);
    sh[nr++] = shape_count(k, pocket_shape(p) + axes[0]);
    for (uint32_t i = axes[k - 1] + 1; i < r; ++i) sh[nr++] = W(p, 3 + i);
  }
  reshaped_copy(nr, sh);
}

// Runs before the callers read the right slot, as the handler works on that slot.
void stash_placeholder() {
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SELECTIVE) {
    if (!g_acc_stash_target) TV_SIGNAL(EN_NONCE, 0, "ravel", 190);
    g_acc_stash_target(sys_slot(SLOT_RIGHT));
  }
}

// A namespace reference as the one item of a new nested array.
void enclose_ref(uint32_t rank) {
  Ref z = pocket_alloc(ET_NESTED, rank, 1);
  for (uint32_t i = 0; i < rank; ++i) W(z, 3 + i) = 1;
  Ref rs = sys_slot(SLOT_RIGHT);
  W(pocket_data(z), 0) = slot_pocket(rs);
  // The reference moves from the slot into the item, so its count is left alone.
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  slot_set(sys_slot(SLOT_RESULT), z);
}

}  // namespace

int prim_ravel() {
  stash_placeholder();
  if (axis_given()) {
    ravel_axis();
    return 0;
  }
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_RECORD && ravel_is_ns(p)) {
    enclose_ref(1);
    return 0;
  }
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "ravel", 197);
  uint32_t r = pocket_rank(p);
  if (r == 0) {
    if (is_shared01(p)) {
      slot_set(sys_slot(SLOT_RESULT), shared_onevec(p == shared_one()));
      return 0;
    }
    uint32_t one = 1;
    reshaped_copy(1, &one);
    return 0;
  }
  if (r == 1) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  uint32_t c = shape_count(r, pocket_shape(p));
  if (is_shared_or_mapped(p)) reshaped_copy(1, &c);
  else rehead_in_place(1, &c);
  return 0;
}

// Keeps the first axis and merges the rest: a scalar becomes 1 1, a vector of 3 becomes 3 1, and 2
// 3 4 becomes 2 12.
int prim_table() {
  stash_placeholder();
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_RECORD && ravel_is_ns(p)) {
    enclose_ref(2);
    return 0;
  }
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "ravel", 264);
  uint32_t r = pocket_rank(p);
  uint32_t sh[2];
  if (r == 2) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  sh[0] = r == 0 ? 1 : W(p, 3);
  sh[1] = r <= 1 ? 1 : shape_count(r - 1, pocket_shape(p) + 1);
  // Rank 0 or 1 needs a longer header than it has, so it is copied even when unshared.
  if (r <= 1 || is_shared_or_mapped(p)) reshaped_copy(2, sh);
  else rehead_in_place(2, sh);
  return 0;
}

}  // namespace tv
