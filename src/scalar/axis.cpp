// A dyadic scalar function with an axis: the argument of lower rank is
// spread over the other's shape along the named axes (a reshape, and a
// transpose when the axes are not the trailing ones), then the ordinary
// driver runs on two arguments of one shape.
#include <cstring>
#include <initializer_list>

#include "base/error.h"
#include "ops/fnvalue.h"
#include "scalar/scalar.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

void scalar_dyadic_axis(uint32_t count, const uint32_t* axes_in) {
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT}) {
    LocalAccessor a;
    acc_open(a.ref(), sys_slot(s), 0);  // fetches special values
    slot_accessor(sys_slot(s)) = 0;
  }
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t lr = is_array(l) ? pocket_rank(l) : 0, rr = is_array(r) ? pocket_rank(r) : 0;
  const bool low_left = lr <= rr;
  const uint32_t h = low_left ? rr : lr, lo = low_left ? lr : rr;
  uint32_t axes[15];
  uint32_t n;
  if (axes_in) {
    n = count;
    std::memcpy(axes, axes_in, 4 * n);
  } else {
    n = read_axis_spec(axes, h);
  }
  if (n != lo) TV_SIGNAL(EN_RANK, 0, "arith", 1970);
  const uint32_t fn = sysw(SW_CURFN);
  if (lo == 0) {
    scalar_dyadic_fn(fn);
    return;
  }
  const uint32_t mask = axis_mask(n, axes);
  const uint32_t lslot = low_left ? SLOT_LEFT : SLOT_RIGHT, hslot = low_left ? SLOT_RIGHT : SLOT_LEFT;
  Ref H = slotp(hslot), L = slotp(lslot);
  uint32_t hshape[15];
  std::memcpy(hshape, pocket_shape(H), 4 * h);
  for (uint32_t i = 0; i < n; ++i)
    if (hshape[axes[i]] != W(L, 3 + i)) TV_SIGNAL(EN_LENGTH, 0, "arith", 1994);
  bool trailing = true;
  for (uint32_t i = 0; i < n; ++i) trailing &= axes[i] == h - lo + i;
  // H waits aside while L is reshaped in the right slot.
  LocalRoots keep(1);
  keep.set(0, slot_pocket(sys_slot(hslot)));
  slot_pocket(sys_slot(hslot)) = slot_interior(sys_slot(hslot)) = 0;
  if (lslot != SLOT_RIGHT) slot_move(SLOT_RIGHT, SLOT_LEFT);
  if (trailing) {
    reshape_to(h, hshape);
  } else {
    uint32_t perm[15], lens[15], m = 0;
    for (uint32_t a = 0; a < h; ++a)
      if (!(mask >> a & 1)) perm[m++] = a;
    for (uint32_t i = 0; i < n; ++i) perm[m++] = axes[i];
    for (uint32_t i = 0; i < h; ++i) lens[i] = hshape[perm[i]];
    reshape_to(h, lens);
    slot_move(SLOT_RIGHT, SLOT_RESULT);
    transpose_to(perm);
  }
  slot_move(lslot, SLOT_RESULT);
  slot_set(sys_slot(hslot), keep.take(0));
  scalar_dyadic_fn(fn);
}

}  // namespace tv
