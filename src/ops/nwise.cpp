// N-wise reduce: n f/ X reduces every window of |n| consecutive items along
// the axis. The whole result comes from |n|-1 applications of f to arrays:
// an accumulator starts as the windows' last items (first items for n < 0)
// and each step combines it with the argument shifted by one more item. A
// scalar primitive takes whole arrays itself, so it runs on the typed
// kernels; any other f is applied as f¨. The state lives in the record, so
// a defined or derived f runs through the engine and the loop resumes.
#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/reduce.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Record: five references (derived function, accumulator, the argument still
// to shift, an unused word, F when it is not the operand), then the axis,
// the direction (all ones: windows taken from the back), m and the steps
// still to make.
constexpr uint32_t NW_REFS = 5;
constexpr uint32_t NW_FN = 5, NW_ACC = 6, NW_REST = 7, NW_F = 9, NW_AXIS = 10, NW_DIR = 11, NW_M = 12,
                   NW_STEPS = 13;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

Ref take_slot(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return p;
}

// Plain wrappers (code 0) and namespace-qualified values (69) stand for the
// function inside them.
uint32_t unwrap(uint32_t f) {
  while (is_pocket_ref(f) && pocket_kind(f) == KIND_FUNCTION && !(type_word(f) & FN_TRAIN) &&
         (W(f, 4) == FC_HOLDER || W(f, 4) == FC_QUALIFIED))
    f = W(f, 3);
  return f;
}

bool is_nsref(Ref p) {
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_RECORD) return false;
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == 0x50F5 || tw == 0x58D5;
}

// len↑X (drop 0) or len↓X (drop 1) along the axis, from the back when
// back; X in the right slot (left there), the result in the result slot.
void shift(int drop, uint32_t axis, uint32_t len, bool back) {
  uint32_t lengths[15] = {};
  lengths[axis] = len;
  const uint32_t mask = 1u << axis;
  take_drop_kernel(drop, mask, lengths, back ? mask : 0);
}

// Steps from the record's state until none is left. after_apply: the
// application just made left the new accumulator in the result slot.
int nwise_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    if (after_apply) {
      after_apply = false;
      Ref acc = take_slot(SZ);
      rec = si_top();
      release_word(rec + 4 * NW_ACC);
      W(rec, NW_ACC) = acc;
      // A step without a value leaves nothing to combine the next one with.
      if (!acc && W(rec, NW_STEPS) > 1) TV_SIGNAL(EN_VALUE, 22, "op", 4361);
    }
    const uint32_t steps = W(rec, NW_STEPS) - 1;
    W(rec, NW_STEPS) = steps;
    if (steps == 0) {
      Ref z = W(rec, NW_ACC);
      W(rec, NW_ACC) = 0;
      frame_pop();
      slot_set(SZ, z);
      return 0;
    }
    const uint32_t axis = W(rec, NW_AXIS), m = W(rec, NW_M);
    const bool back = W(rec, NW_DIR) != 0;
    // X ← 1↓X, then T ← m↑X, both at the windows' far end.
    Ref x = W(rec, NW_REST);
    pocket_ref(x);
    slot_set(SR, x);
    shift(1, axis, 1, back);
    slot_release(SR);
    rec = si_top();
    release_word(rec + 4 * NW_REST);
    W(rec, NW_REST) = take_slot(SZ);
    x = W(rec, NW_REST);
    pocket_ref(x);
    slot_set(SR, x);
    shift(0, axis, m, back);
    slot_release(SR);
    slot_set(SL, take_slot(SZ));
    rec = si_top();
    slot_set(SR, W(rec, NW_ACC));
    W(rec, NW_ACC) = 0;
    const uint32_t f = W(rec, NW_F) ? W(rec, NW_F) : unwrap(W(W(rec, NW_FN), 3));
    if (int rc = op_apply_code(f)) return rc;  // a defined operand runs in the engine
    after_apply = true;
  }
}

}  // namespace

bool nwise_record(Ref rec) { return W(rec, 4) == NW_REFS; }

int op_reduce_nwise(uint32_t axis, uint32_t operand) {
  if (g_eng.op_stage) {
    return nwise_loop(true);
  }
  const bool explicit_operand = operand != 0;
  if (!operand) operand = W(curfn(), 3);
  const uint32_t fn = unwrap(operand);
  const bool scalar_fn = !is_pocket_ref(fn) && fn != 0 && fn <= 24 && scalar_tables().dyadic_rows[fn].last_desc != 0;
  // A defined operand moves with every allocation: it is held here and read
  // again where it is stored.
  LocalRoots keep(1);
  if (is_pocket_ref(operand)) {
    keep.hold(0, operand);
  }
  // The window size: one integer, of any rank.
  int64_t n;
  {
    LocalAccessor a;
    acc_open(a.ref(), SL, 0);
    if (a->count != 1) TV_SIGNAL(EN_LENGTH, 0, "op", 5959);
    acc_want(a.ref(), SL, ACC_INT_BOUNDED, 0);
    n = acc_int64(a.operator->());
    slot_accessor(SL) = 0;
  }
  slot_release(SL);
  if (is_nsref(slotp(SLOT_RIGHT))) TV_SIGNAL(EN_RANK, 0, "op", 5965);
  {
    LocalAccessor a;
    acc_open(a.ref(), SR, 0);
    slot_accessor(SR) = 0;
  }
  Ref x = slotp(SLOT_RIGHT);
  const uint32_t r = pocket_rank(x);
  if (r == 0 || axis >= r) TV_SIGNAL(EN_RANK, 0, "op", 5972);
  const uint64_t len = W(x, 3 + axis);
  const uint64_t width = static_cast<uint64_t>(n < 0 ? -n : n);
  if (n == 0) {
    // Windows of no items: one more of them than items, each the identity.
    if (len + 1 > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "op", 5982);
    uint32_t shape[15];
    std::memcpy(shape, pocket_shape(x), 4 * r);
    shape[axis] = static_cast<uint32_t>(len + 1);
    AccessorRec* z = acc_rec(ACC_RESULT);
    z->rank = 0;
    z->count = 1;
    reduce_identity(is_pocket_ref(operand) ? keep.get(0) : fn);
    slot_move(SLOT_RIGHT, SLOT_RESULT);
    reshape_to(r, shape);
    slot_release(SR);
    return 0;
  }
  if (width > len + 1) TV_SIGNAL(EN_LENGTH, 0, "op", 5997);
  const uint32_t m = static_cast<uint32_t>(len + 1 - width);
  const bool back = n > 0;
  Ref rec = frame_push_record(g_eng.op_code, 9, NW_REFS);
  W(rec, NW_FN) = curfn();
  curfn() = 0;
  W(rec, NW_AXIS) = axis;
  W(rec, NW_DIR) = back ? 0xFFFFFFFFu : 0;
  W(rec, NW_M) = m;
  W(rec, NW_STEPS) = static_cast<uint32_t>(width);
  if (!scalar_fn) {
    // F is f¨: f meets the items of the shifted arrays pair by pair.
    Ref each = fn_pocket_new(FC_EACH);
    if (is_pocket_ref(operand)) operand = keep.get(0);
    pocket_ref(operand);
    W(each, 3) = operand;
    W(si_top(), NW_F) = each;
  } else if (explicit_operand) {
    W(rec, NW_F) = fn;  // an immediate: never released
  }
  rec = si_top();
  pocket_ref(slotp(SLOT_RIGHT));
  W(rec, NW_REST) = slotp(SLOT_RIGHT);
  shift(0, axis, m, back);
  slot_release(SR);
  rec = si_top();
  W(rec, NW_ACC) = take_slot(SZ);
  return nwise_loop(false);
}

}  // namespace tv
