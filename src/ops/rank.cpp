// The rank operator f⍤k: f applied to the cells of the ranks k names, the
// results assembled as mix assembles them. The meaning is the APL model run
// through magic_fn_run; a few primitive operands are computed natively by
// one primitive call instead of a loop over cells: the dyadic scalar
// functions (one driver call with an axis list), ravel and table (one
// reshape) and enclose (one enclose with an axis).
#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/magic.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "scalar/scalar.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t TK_RAVEL = 33, TK_TABLE = 34, TK_ENCLOSE = 50, TK_SLASH = 64, TK_SLOPE_BAR = 67,
                   TK_COMMUTE = 74, TK_RANK = 85, TK_AXIS_CODE = 98;

bool is_slash(uint32_t f) { return f >= TK_SLASH && f <= TK_SLOPE_BAR; }

// A slash, bare or with an axis (/[1]: a pocket of the axis code over it).
bool is_slash_fn(uint32_t f) {
  if (is_slash(f)) return true;
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == TK_AXIS_CODE && is_slash(W(f, 3));
}

struct RankSpec {
  int32_t monadic, left, right;
};

// The ranks of the right operand: one value r is r r r, two a b are
// monadic b, left a, right b, three are monadic, left and right.
RankSpec rank_spec(uint32_t y) {
  if (!is_pocket_ref(y) || !is_array_operand(y, true)) TV_SIGNAL(EN_SYNTAX, 0, "rank", 533);
  if (!is_array(y)) TV_SIGNAL(EN_DOMAIN, 0, "rank", 534);
  if (pocket_rank(y) > 1) TV_SIGNAL(EN_RANK, 0, "rank", 535);
  const uint32_t n = pocket_count(y);
  if (n == 0 || n > 3) TV_SIGNAL(EN_LENGTH, 0, "rank", 537);
  if (pocket_kind(y) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "rank", 544);
  int32_t v[3];
  {
    LocalRoots hold(1);
    hold.hold(0, y);
    LocalAccessor a;
    acc_open_want(a.ref(), hold.slot(0), ET_INT32);
    for (uint32_t i = 0; i < n; ++i) {
      acc_next(a.ref());
      v[i] = acc_int(a.operator->());
    }
    slot_accessor(hold.slot(0)) = 0;
  }
  if (n == 1) return {v[0], v[0], v[0]};
  if (n == 2) return {v[1], v[0], v[1]};
  return {v[0], v[1], v[2]};
}

uint32_t effective(int32_t k, uint32_t n) {
  if (k >= 0) return static_cast<uint32_t>(k) < n ? static_cast<uint32_t>(k) : n;
  int64_t e = static_cast<int64_t>(n) + k;
  return e > 0 ? static_cast<uint32_t>(e) : 0;
}

uint32_t array_rank(Ref p) { return is_array(p) ? pocket_rank(p) : 0; }

bool dyadic_scalar(uint32_t c) { return (c >= 2 && c <= 12) || (c >= 15 && c <= 24); }

// Runs `fn` (a primitive handler working on the slots) with curfn holding
// the code c, as the scalar driver reads it there.
template <typename Fn>
void with_code(uint32_t c, Fn fn) {
  LocalRoots keep(1);
  keep.set(0, curfn());
  curfn() = c;
  fn();
  curfn() = keep.take(0);
}

// The array in `slot` reshaped to rank and shape (the right slot lends
// itself to the reshape).
void reshape_slot(uint32_t slot, uint32_t rank, const uint32_t* shape) {
  LocalRoots keep(1);
  if (slot != SLOT_RIGHT) {
    keep.set(0, slotp(SLOT_RIGHT));
    Ref rs = sys_slot(SLOT_RIGHT);
    slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
    slot_move(SLOT_RIGHT, slot);
  }
  reshape_to(rank, shape);
  slot_release(sys_slot(SLOT_RIGHT));
  slot_move(slot, SLOT_RESULT);
  if (slot != SLOT_RIGHT) slot_set(sys_slot(SLOT_RIGHT), keep.take(0));
}

// X f⍤L R Y for a dyadic scalar f: one driver call, the argument that lacks
// axes of the result extended along them.
void rank_scalar_fn(uint32_t c, uint32_t L, uint32_t R) {
  Ref x = slotp(SLOT_LEFT), y = slotp(SLOT_RIGHT);
  const uint32_t rx = array_rank(x), ry = array_rank(y);
  if (L && R) {
    if (L != R) TV_SIGNAL(EN_RANK, 0, "rank", 381);
    for (uint32_t i = 0; i < L; ++i)
      if (W(x, 3 + rx - L + i) != W(y, 3 + ry - R + i)) TV_SIGNAL(EN_LENGTH, 0, "rank", 382);
  }
  const uint32_t fx = rx - L, fy = ry - R;
  const uint32_t nf = fx > fy ? fx : fy, nc = L > R ? L : R, h = nf + nc;
  if (rx == 0 || ry == 0 || (rx == h && ry == h)) {
    with_code(c, [c] { scalar_dyadic_fn(c); });
    return;
  }
  uint32_t shape[15];
  if (rx != h && ry != h) {
    // One has only frame axes, the other only cell axes: the cells are
    // repeated over the frame by a reshape.
    const bool cells_left = fx == 0;
    Ref fr = cells_left ? y : x, ce = cells_left ? x : y;
    for (uint32_t i = 0; i < nf; ++i) shape[i] = W(fr, 3 + i);
    for (uint32_t i = 0; i < nc; ++i) shape[nf + i] = W(ce, 3 + i);
    reshape_slot(cells_left ? SLOT_LEFT : SLOT_RIGHT, h, shape);
  }
  // The lower argument's axes among the result's.
  const bool low_left = array_rank(slotp(SLOT_LEFT)) != h;
  const uint32_t f_low = low_left ? fx : fy, c_low = low_left ? L : R;
  uint32_t axes[15], n = 0;
  if (f_low)
    for (uint32_t i = 0; i < nf; ++i) axes[n++] = i;
  if (c_low)
    for (uint32_t i = 0; i < nc; ++i) axes[n++] = nf + i;
  with_code(c, [&] { scalar_dyadic_axis(n, axes); });
}

// ,⍤k and ⍪⍤k: one reshape to the frame followed by the cells' ravel or
// table shape.
void rank_ravel(bool table, uint32_t k) {
  Ref y = slotp(SLOT_RIGHT);
  const uint32_t t = array_rank(y);
  uint32_t shape[17], n = 0;
  for (uint32_t i = 0; i < t - k; ++i) shape[n++] = W(y, 3 + i);
  uint64_t rest = 1;
  uint32_t first = 1;
  for (uint32_t i = t - k; i < t; ++i) {
    if (table && i == t - k) first = W(y, 3 + i);
    else rest *= W(y, 3 + i);
  }
  if (table) shape[n++] = first;
  if (rest > 0xFFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "rank", 340);
  shape[n++] = static_cast<uint32_t>(rest);
  if (n > 15) TV_SIGNAL(EN_LIMIT, 46, "rank", 341);
  reshape_to(n, shape);
}

// ⊂⍤k: the argument itself for simple scalar cells, else one enclose along
// its last k axes.
void rank_enclose(uint32_t k) {
  Ref y = slotp(SLOT_RIGHT);
  const uint32_t t = array_rank(y);
  if (k == t && !(k == 0 && is_array(y) && pocket_etype(y) != ET_NESTED)) {
    prim_enclose();
    return;
  }
  Ref ax = pocket_alloc(ET_INT32, 1, k);
  int32_t* a = at<int32_t>(pocket_data(ax));
  const int32_t io = quad_io();
  for (uint32_t i = 0; i < k; ++i) a[i] = io + static_cast<int32_t>(t - k + i);
  slot_set(axis_slot(), ax);
  enclose_axis();
}

// X f⍤L R Y for a bare / ⌿ \ ⍀ as f: the model would read ⍺⍺¨ with the
// array to its left as the slash's operand ((X/)¨Y), so the model is given
// Y (f⍨)⍤R L X instead, which pairs the same cells the same way.
void slash_commuted(const RankSpec& spec, uint32_t slash) {
  LocalRoots hold(2);
  Ref cm = fn_pocket_new(TK_COMMUTE);
  W(cm, 2) |= FN_CLOSED;
  W(cm, 3) = slash;
  hold.set(0, cm);
  Ref ranks = pocket_alloc(ET_INT32, 1, 3);
  int32_t* v = at<int32_t>(pocket_data(ranks));
  v[0] = spec.monadic;
  v[1] = spec.right;
  v[2] = spec.left;
  hold.set(1, ranks);
  Ref d = fn_pocket_new(TK_RANK);
  W(d, 2) |= FN_CLOSED;
  W(d, 3) = hold.take(0);
  W(d, 5) = hold.take(1);
  Ref old = curfn();
  curfn() = d;
  pocket_release(old);
  LocalRoots swap(1);
  swap.set(0, slotp(SLOT_LEFT));
  Ref ls = sys_slot(SLOT_LEFT);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  slot_move(SLOT_LEFT, SLOT_RIGHT);
  slot_set(sys_slot(SLOT_RIGHT), swap.take(0));
}

}  // namespace

int rank_operator() {
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT}) {
    if (!slotp(s)) continue;
    LocalAccessor a;
    acc_open(a.ref(), sys_slot(s), 0);  // fetches special values
    slot_accessor(sys_slot(s)) = 0;
  }
  Ref fv = curfn();
  uint32_t f = W(fv, 3);
  // A slash still waiting for its operand (/⍤0 read without parentheses)
  // is the slash function, as (/⍤0) has it.
  if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && is_slash(W(f, 4)) && !W(f, 3) &&
      !(type_word(f) & (FN_CLOSED | FN_TRAIN)))
    f = W(f, 4);
  const RankSpec spec = rank_spec(W(fv, 5));
  if (is_array_operand(f, true)) TV_SIGNAL(EN_SYNTAX, 0, "rank", 623);
  const bool dyadic = slotp(SLOT_LEFT) != 0;
  // Replicate and expand have no monadic form.
  if (!dyadic && is_slash_fn(f))
    TV_SIGNAL(EN_SYNTAX, 0, "rank", 664 + ((is_slash(f) ? f : W(f, 3)) - TK_SLASH));
  Ref x = slotp(SLOT_LEFT), y = slotp(SLOT_RIGHT);
  const uint32_t ry = array_rank(y);
  bool done = false;
  if (dyadic) {
    const uint32_t rx = array_rank(x);
    const uint32_t L = effective(spec.left, rx), R = effective(spec.right, ry);
    const uint32_t fx = rx - L, fy = ry - R;
    if (fx && fy) {
      if (fx != fy) TV_SIGNAL(EN_RANK, 0, "rank", 566);
      for (uint32_t i = 0; i < fx; ++i)
        if (W(x, 3 + i) != W(y, 3 + i)) TV_SIGNAL(EN_LENGTH, 52, "rank", 567);
    }
    if (!is_pocket_ref(f) && dyadic_scalar(f) && is_array(x) && is_array(y)) {
      rank_scalar_fn(f, L, R);
      done = true;
    }
  } else if (is_array(y)) {
    const uint32_t k = effective(spec.monadic, ry);
    if (f == TK_RAVEL || f == TK_TABLE) {
      rank_ravel(f == TK_TABLE, k);
      done = true;
    } else if (f == TK_ENCLOSE) {
      rank_enclose(k);
      done = true;
    }
  }
  if (done) {
    op_finish(1);
    return 0;
  }
  if (dyadic && is_slash(f)) slash_commuted(spec, f);
  return magic_fn_run(magic_source(dyadic ? MAGIC_RANK_DYADIC : MAGIC_RANK_MONADIC));
}

}  // namespace tv
