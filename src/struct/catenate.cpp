// Catenate, laminate and the single-axis reader.
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/bulkcopy.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Both slots go through ref_to_scalar before l and r are read, so the tests see the converted
// values. The selective test comes before the array test on the right so that such a value gives a
// syntax error rather than a domain error.
void cat_check_args() {
  ref_to_scalar(sys_slot(SLOT_LEFT));
  ref_to_scalar(sys_slot(SLOT_RIGHT));
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (!is_array(l)) TV_SIGNAL(EN_DOMAIN, 0, "cat", 274);
  if (is_pocket_ref(r) && pocket_kind(r) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "cat", 283);
  if (!is_array(r)) TV_SIGNAL(EN_DOMAIN, 0, "cat", 285);
}

uint32_t max_rank() { return std::max(pocket_rank(slotp(SLOT_LEFT)), pocket_rank(slotp(SLOT_RIGHT))); }

// Both arguments copied run by run into the result, converted to type t.
void general_copy(uint32_t t, uint32_t rank, const uint32_t* shape, uint32_t n, uint32_t lc, uint32_t rc) {
  Ref res = sys_slot(SLOT_RESULT);
  slot_release(res);
  AccessorRec* z = acc_rec(ACC_RESULT);
  z->type = static_cast<int32_t>(t);
  z->kind = static_cast<int32_t>(t);
  z->rank = static_cast<int32_t>(rank);
  z->count = static_cast<int32_t>(n);
  std::memcpy(z->shape, shape, 4 * rank);
  acc_result_alloc();
  acc_open_info(ACC_LEFT, sys_slot(SLOT_LEFT), static_cast<int32_t>(t), 0);
  acc_open_info(ACC_RIGHT, sys_slot(SLOT_RIGHT), static_cast<int32_t>(t), 0);
  // A run is one step along the axes before the join. Joining 2 3 5 to 2 4 5 on axis 1 gives lc =
  // 15, rc = 20 and n = 70, hence 2 runs.
  uint32_t runs = (lc + rc) ? std::max<uint32_t>(1, n / (lc + rc)) : 0;
  if (n == 0) runs = 1;  // the prototype run of an empty nested result
  AccessorRec* a = acc_rec(ACC_LEFT);
  AccessorRec* b = acc_rec(ACC_RIGHT);
  z = acc_rec(ACC_RESULT);
  BulkFn fl = acc_copier(z, a), fr = acc_copier(z, b);
  for (uint32_t i = 0; i < runs; ++i) {
    if (lc) fl(z, a, lc);
    if (rc) fr(z, b, rc);
  }
  slot_accessor(sys_slot(SLOT_LEFT)) = 0;
  slot_accessor(sys_slot(SLOT_RIGHT)) = 0;
  slot_accessor(res) = 0;
}

// The enclosed prototype of the scalar in slot k, with the other argument kept.
void scalar_to_enclosed_prototype(uint32_t k) {
  // The other argument's reference is parked in a local root, because enclosed_prototype takes its
  // argument from the right slot and leaves its answer in the result slot.
  LocalRoots keep(1);
  uint32_t other = k == SLOT_LEFT ? SLOT_RIGHT : SLOT_LEFT;
  Ref os = sys_slot(other);
  keep.set(0, slot_pocket(os));
  // Cleared without a release: the root now owns the reference, and take hands it back at the end.
  slot_pocket(os) = slot_interior(os) = slot_accessor(os) = 0;
  if (k == SLOT_LEFT) slot_move(SLOT_RIGHT, SLOT_LEFT);
  enclosed_prototype();
  if (k == SLOT_LEFT) {
    slot_move(SLOT_LEFT, SLOT_RESULT);
  } else {
    slot_move(SLOT_RIGHT, SLOT_RESULT);
  }
  slot_set(os, keep.take(0));
}

}  // namespace

// Here k is the 0-based axis of the result, and a nonzero laminate makes that axis a new one of
// length 2. The arguments must already have passed cat_check_args.
void catenate_worker(uint32_t k, int laminate) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  uint32_t lr = pocket_rank(l), rr = pocket_rank(r);
  bool ls = lr == 0, rs = rr == 0;
  if (ls && rs) {
    laminate = 1;
    k = 0;
  }
  uint32_t R = std::max(lr, rr) + (laminate ? 1 : 0);
  if (R > 15) TV_SIGNAL(EN_LIMIT, 46, "cat", 36);
  // Nonscalar arguments need equal ranks, or ranks one apart when catenating; a scalar joins with
  // any rank.
  if (!ls && !rs && lr != rr && (laminate || (lr + 1 != rr && rr + 1 != lr))) TV_SIGNAL(EN_RANK, 0, "cat", 47);
  // Walk the result axes with a cursor into each argument's shape.
  uint32_t shape[15] = {};
  uint64_t lc = 1, rc = 1;
  uint32_t li = 0, ri = 0;
  bool left_empty_on_k = false;
  for (uint32_t ax = 0; ax < R; ++ax) {
    if (ax == k) {
      // The default length of 1 stands for an argument that lacks this axis. A 2 3 matrix joined
      // to a 2-element vector on axis 1 has a = 3 and b = 1, giving shape 2 4.
      uint64_t a = 1, b = 1;
      if (!laminate) {
        if (!ls && lr == R) a = W(l, 3 + li++);
        if (!rs && rr == R) b = W(r, 3 + ri++);
      }
      uint64_t s = a + b;
      if (s > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "cat", 78);
      shape[ax] = static_cast<uint32_t>(s);
      lc = a;
      rc = b;
      left_empty_on_k = a == 0 && b != 0;
    } else {
      uint32_t la = ls ? 0 : W(l, 3 + li), ra = rs ? 0 : W(r, 3 + ri);
      if (!ls && !rs && la != ra) TV_SIGNAL(EN_LENGTH, 0, "cat", 82);
      uint32_t len = ls ? ra : la;
      if (!ls) ++li;
      if (!rs) ++ri;
      shape[ax] = len;
      // Only axes after k lengthen a run; the ones before it just repeat the runs.
      if (ax > k) {
        lc *= len;
        rc *= len;
      }
    }
  }
  // A zero rc with a nonzero lc means the right has length 0 along k, so a left of full rank
  // already is the result and moves over uncopied. A left of lower rank still has to gain the
  // axis.
  if (rc == 0 && lc != 0 && R == lr) {
    slot_move(SLOT_RESULT, SLOT_LEFT);
    return;
  }
  if (lc == 0 && rc != 0 && R == rr) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  uint32_t n = shape_count(R, shape);
  uint32_t tl = pocket_etype(l), tr = pocket_etype(r);
  uint32_t t;
  // An argument that contributes no elements has no say in the result's type.
  if (rc == 0) t = tl;
  else if (lc == 0) t = tr;
  else if (tl == tr) t = tl;
  else if ((kElementTypes[tl].flags & (ETF_CHAR | ETF_NUMERIC | ETF_REFS)) !=
           (kElementTypes[tr].flags & (ETF_CHAR | ETF_NUMERIC | ETF_REFS)))
    t = ET_NESTED;
  else {
    uint32_t pl = kElementTypes[tl].promotion, pr = kElementTypes[tr].promotion;
    if (n >= 16) {
      bool right_wider = pr > pl;
      // When the wider argument supplies under an eighth of the other's elements per run,
      // squeezing it may spare widening the large one. With lc = 1 and rc = 100, 1 < 12 allows the
      // attempt. The type is read again because the squeeze can change it.
      if (pl > pr && lc < rc / 8 && pocket_kind(l) == KIND_SIMPLE && pocket_squeeze(l)) {
        tl = pocket_etype(l);
        pl = kElementTypes[tl].promotion;
      }
      if (right_wider && rc < lc / 8 && pocket_kind(r) == KIND_SIMPLE && pocket_squeeze(r)) {
        tr = pocket_etype(r);
        pr = kElementTypes[tr].promotion;
      }
      if (is_shared01(l)) pl = 0, tl = ET_BOOLEAN;
      if (is_shared01(r)) pr = 0, tr = ET_BOOLEAN;
    }
    if (std::max(pl, pr) == 6) t = std::max(tl, tr);
    else t = pl >= pr ? tl : tr;
    if (tl == tr) t = tl;
  }
  if (n == 0) {
    if (t != ET_NESTED) {
      slot_set(sys_slot(SLOT_RESULT), array_alloc(t, R, shape));
      return;
    }
    // An empty nested result still needs a prototype item: the left supplies it unless only the
    // left is empty along k.
    bool from_right = left_empty_on_k;
    uint32_t src = from_right ? SLOT_RIGHT : SLOT_LEFT;
    if (pocket_rank(slotp(src)) == 0) scalar_to_enclosed_prototype(src);
    // A count of 0 with a run length of 1 on the chosen side makes general_copy do one run, which
    // stores just that prototype.
    general_copy(ET_NESTED, R, shape, 0, from_right ? 0 : 1, from_right ? 1 : 0);
    nested_to_simple(sys_slot(SLOT_RESULT));
    return;
  }
  uint32_t lcn = static_cast<uint32_t>(lc), rcn = static_cast<uint32_t>(rc);
  // One run of equal types can be joined with two block copies. Nested items are excluded because
  // a raw copy would not count their references, and Booleans because their elements are bits, not
  // whole bytes. A scalar right qualifies only when it supplies a single element.
  if (n == lcn + rcn && tl == tr && t == tl && R == lr && (!rs || rcn == 1) && t != ET_NESTED && t != ET_BOOLEAN) {
    uint32_t b = et_bytes(t);
    Ref res = sys_slot(SLOT_RESULT);
    slot_set(res, array_alloc(t, R, shape));
    // Read again from the slots, since the allocation may have moved the arguments.
    l = slotp(SLOT_LEFT);
    r = slotp(SLOT_RIGHT);
    Ref z = slot_pocket(res);
    std::memcpy(at<char>(pocket_data(z)), at<char>(pocket_data(l)), static_cast<size_t>(lcn) * b);
    std::memcpy(at<char>(pocket_data(z)) + static_cast<size_t>(lcn) * b, at<char>(pocket_data(r)),
                static_cast<size_t>(rcn) * b);
    return;
  }
  general_copy(t, R, shape, n, lcn, rcn);
}

int prim_catenate() {
  cat_check_args();
  uint32_t r = max_rank();
  if (!axis_given()) {
    catenate_worker(r ? r - 1 : 0, 0);
    return 0;
  }
  double x;
  {
    LocalAccessor a;
    acc_open(a.ref(), axis_slot(), 43);
    if (a->count != 1 || a->rank > 1) TV_SIGNAL(EN_RANK, 43, "cat", 319);
    acc_want(a.ref(), axis_slot(), ET_FLOAT64, 43);
    x = acc_double(a.operator->());
    slot_accessor(axis_slot()) = 0;
  }
  // From here on the axis counts from 1 whatever the index origin.
  if (quad_io() == 0) x += 1;
  if (!(x > 0)) TV_SIGNAL(EN_RANK, 43, "cat", 321);
  if (!(x < 2147483646.0)) TV_SIGNAL(EN_RANK, 43, "cat", 322);
  // A whole axis truncates to two different values and a fractional one to the same value twice.
  // So 2 gives 2 and 1, catenating on k = 1, while 1.5 gives 1 and 1, laminating at k = 1.
  int64_t a = static_cast<int64_t>(x + 1e-14), b = static_cast<int64_t>(x - 1e-14);
  int laminate = a == b;
  uint32_t k = static_cast<uint32_t>(laminate ? a : a - 1);
  // Laminating may also place the new axis after the last one, so k = r is allowed there.
  if (k >= r + (laminate ? 1u : 0u)) TV_SIGNAL(EN_RANK, 43, "cat", 327);
  slot_release(axis_slot());
  catenate_worker(k, laminate);
  return 0;
}

int prim_catenate_first() {
  if (axis_given()) return prim_catenate();
  cat_check_args();
  catenate_worker(0, 0);
  return 0;
}

// Gives a 0-based axis of the right argument, by default the last or first as asked, and 0 for a
// scalar. An explicit axis on a scalar is an index error, since no axis is below rank 0.
uint32_t read_single_axis(int last) {
  Ref p = slotp(SLOT_RIGHT);
  uint32_t r = is_array(p) ? pocket_rank(p) : 0;
  if (!axis_given()) return last ? (r ? r - 1 : 0) : 0;
  int64_t v[2];
  uint32_t rank = 0;
  uint32_t n = read_int_list(axis_slot(), ET_INT16, v, 1, 43, &rank);
  if (rank > 1) TV_SIGNAL(EN_RANK, 43, "cat", 368);
  if (n != 1) TV_SIGNAL(EN_LENGTH, 43, "cat", 369);
  int64_t a = v[0] - quad_io();
  if (a < 0 || a >= static_cast<int64_t>(r)) TV_SIGNAL(EN_INDEX, 43, "cat", 371);
  // The axis is released only after it has passed every check.
  slot_release(axis_slot());
  return static_cast<uint32_t>(a);
}

}  // namespace tv
