// Power: f⍣n applies f n times (through the inverse of f when n is
// negative); f⍣g applies f until g, called as new g old, gives 1. The state
// lives in the record on the SI, so f or g may be a defined function or dfn
// that continues in the engine and hands its result back here; a primitive f
// runs in the loop without the engine. The weak interrupt is tested between
// applications in both forms.
#include <cstdint>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Record words: 5 the power function value, 6 the newest value (until form),
// 7 the previous value (until form), 8 the left argument; then the state,
// the applications still to make (count form) and the caller's
// result_required.
constexpr uint32_t PW_FN = 5, PW_NEW = 6, PW_OLD = 7, PW_LEFT = 8, PW_STATE = 9, PW_COUNT = 10, PW_REQUIRED = 11;
constexpr uint32_t ST_COUNT = 1, ST_AFTER_F = 2, ST_AFTER_G = 3;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

Ref take_slot(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return p;
}

// A new reference to record word w in the slot (nothing when the word is 0).
void word_to_slot(uint32_t w, Ref slot) {
  Ref v = W(si_top(), w);
  if (!v) return;
  pocket_ref(v);
  slot_set(slot, v);
}

void interrupt_check() {
  if (g_interrupt_pending && g_interrupts_enabled) {
    g_interrupt_pending = 0;
    TV_SIGNAL(EN_INTERRUPT, 0, "op", 3399);
  }
}

// The count loop from the record's state; after_apply: f has just given its
// value (or none) in the result slot.
int count_loop(bool after_apply) {
  for (;;) {
    if (after_apply) {
      if (!slotp(SLOT_RESULT) && pflag(FLAG_RESULT_REQUIRED)) TV_SIGNAL(EN_VALUE, 22, "op", 3253);
      slot_release(SL);
      slot_release(SR);
    }
    Ref rec = si_top();
    uint32_t left = W(rec, PW_COUNT);
    if (left == 0) {
      pflag_set(FLAG_RESULT_REQUIRED, W(rec, PW_REQUIRED) != 0);
      frame_pop();
      return 0;
    }
    if (after_apply) interrupt_check();
    after_apply = true;
    W(rec, PW_COUNT) = --left;
    result_to_right();
    word_to_slot(PW_LEFT, SL);
    rec = si_top();
    pflag_set(FLAG_RESULT_REQUIRED, left ? true : W(rec, PW_REQUIRED) != 0);
    if (int rc = op_apply_code(W(W(rec, PW_FN), 3))) return rc;
  }
}

// The until loop: state ST_AFTER_F or ST_AFTER_G says which application
// just gave its value; 0 starts with f applied to the previous value.
int until_loop(uint32_t state) {
  for (;;) {
    if (state == 0) {
      Ref rec = si_top();
      W(rec, PW_STATE) = ST_AFTER_F;
      pflag_set(FLAG_RESULT_REQUIRED, true);
      word_to_slot(PW_LEFT, SL);
      word_to_slot(PW_OLD, SR);
      if (int rc = op_apply_code(W(W(si_top(), PW_FN), 3))) return rc;
      state = ST_AFTER_F;
    }
    if (state == ST_AFTER_F) {
      if (!slotp(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 22, "op", 3253);
      slot_release(SL);
      slot_release(SR);
      Ref y1 = take_slot(SZ);
      Ref rec = si_top();
      release_word(rec + 4 * PW_NEW);
      W(rec, PW_NEW) = y1;
      W(rec, PW_STATE) = ST_AFTER_G;
      word_to_slot(PW_NEW, SL);
      word_to_slot(PW_OLD, SR);
      if (int rc = op_apply_code(W(W(si_top(), PW_FN), 5))) return rc;
    }
    // After g.
    if (!slotp(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 22, "op", 3253);
    slot_release(SL);
    slot_release(SR);
    int32_t done;
    {
      LocalAccessor a;
      acc_open(a.ref(), SZ, 0);
      if (a->count != 1) TV_SIGNAL(EN_LENGTH, 0, "op", 3387);
      acc_want(a.ref(), SZ, ET_BOOLEAN, 0);
      acc_next(a.ref());
      done = acc_int(a.operator->());
      slot_accessor(SZ) = 0;
    }
    slot_release(SZ);
    Ref rec = si_top();
    if (done) {
      Ref z = W(rec, PW_NEW);
      W(rec, PW_NEW) = 0;
      slot_set(SZ, z);
      pflag_set(FLAG_RESULT_REQUIRED, W(rec, PW_REQUIRED) != 0);
      frame_pop();
      return 0;
    }
    interrupt_check();
    release_word(rec + 4 * PW_OLD);
    W(rec, PW_OLD) = W(rec, PW_NEW);
    W(rec, PW_NEW) = 0;
    state = 0;
  }
}

// The record, holding the power value (from curfn), the left argument and,
// for the until form, the right argument as the previous value.
Ref push_record(uint32_t state) {
  Ref rec = frame_push_record(FC_POWER, 7, 4);
  W(rec, PW_FN) = curfn();
  curfn() = 0;
  W(rec, PW_LEFT) = take_slot(SL);
  W(rec, PW_STATE) = state;
  W(rec, PW_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
  return rec;
}

// A copy of the power value in curfn with its own reference count.
void unshare_curfn() {
  Ref fv = curfn();
  if (W(fv, 1) <= 1) return;
  Ref c = fn_pocket_new(0);
  fv = curfn();
  W(c, 2) = type_word(fv) & ~FN_CLOSED;
  for (uint32_t i = 3; i <= 5; ++i) {
    W(c, i) = W(fv, i);
    if (i != 4) pocket_ref(W(c, i));
  }
  pocket_release(fv);
  curfn() = c;
}

}  // namespace

Ref inverse_value_new(uint32_t fn, uint32_t valence) {
  LocalRoots keep(1);
  if (is_pocket_ref(fn)) {
    keep.hold(0, fn);
  }
  Ref v = fn_pocket_new(FC_POWER);
  W(v, 2) |= FN_CLOSED | (valence & 0xFF) << 8;
  W(v, 3) = is_pocket_ref(fn) ? keep.take(0) : fn;
  return v;
}

int power_apply() {
  if (g_eng.op_stage) {
    Ref rec = si_top();
    uint32_t st = W(rec, PW_STATE);
    if (st == ST_COUNT) return count_loop(true);
    return until_loop(st);
  }
  Ref fv = curfn();
  uint32_t g = W(fv, 5);
  const uint32_t valence = slotp(SLOT_LEFT) ? 2 : 1;
  if (!is_array_operand(g, true)) {
    push_record(0);
    Ref rec = si_top();
    W(rec, PW_OLD) = take_slot(SR);
    return until_loop(0);
  }
  if (g == shared_zero()) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  if (g == shared_one()) return op_apply_code(W(fv, 3));
  if (pocket_rank(g) != 0) TV_SIGNAL(EN_RANK, 0, "op", 3300);
  int32_t c;
  {
    LocalRoots hold(1);
    hold.hold(0, g);
    LocalAccessor a;
    acc_open_want(a.ref(), hold.slot(0), ET_INT32);
    acc_next(a.ref());
    c = acc_int(a.operator->());
    slot_accessor(hold.slot(0)) = 0;
  }
  // ¯2*31 steps have no count of steps the other way (as 2*31 has none).
  if (c == INT32_MIN) TV_SIGNAL(EN_DOMAIN, 0, "op", 3301);
  if (c == -1) return inverse_apply(0, valence);
  if (c < -1) {
    // f is replaced by its inverse in a copy of the power value.
    unshare_curfn();
    Ref inv = inverse_value_new(W(curfn(), 3), valence);
    Ref cf = curfn();
    release_word(cf + 12);
    W(cf, 3) = inv;
    c = -c;
  }
  push_record(ST_COUNT);
  Ref rec = si_top();
  W(rec, PW_COUNT) = static_cast<uint32_t>(c);
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  return count_loop(false);
}

}  // namespace tv
