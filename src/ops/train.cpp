// Trains: (g h) is an atop, (f g h) a fork, (A g h) a fork with an array
// left item. The items are applied one at a time from a frame on the SI
// that holds the train, the saved arguments and h's result, so any item may
// continue in the engine (a dfn, a defined function, an operator applying
// one) and the train resumes at its next state when the value comes back.
// The special trains are offered the call before the general evaluation.
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/key.h"
#include "ops/product.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Frame words: 5 the train, 6 spare, 7 and 8 the saved right and left
// arguments, 9 h's result, 10 the state; 11 the caller's result_required.
constexpr uint32_t TW_TRAIN = 5, TW_RIGHT = 7, TW_LEFT = 8, TW_H = 9, TW_STATE = 10, TW_REQUIRED = 11;
constexpr uint32_t TR_LEFT = 3, TR_MIDDLE = 4, TR_RIGHT = 5;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

Ref take_slot(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return p;
}

Ref frame() { return si_top(); }
uint32_t item(uint32_t w) { return W(W(frame(), TW_TRAIN), w); }

void set_state(uint32_t st) { W(frame(), TW_STATE) = st; }

// A new reference to frame word w in the slot (nothing when it is 0).
void word_to_slot(uint32_t w, Ref slot) {
  Ref v = W(frame(), w);
  if (!v) return;
  pocket_ref(v);
  slot_set(slot, v);
}

void save_flag() {
  W(frame(), TW_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
  pflag_set(FLAG_RESULT_REQUIRED, true);
}
void restore_flag() { pflag_set(FLAG_RESULT_REQUIRED, W(frame(), TW_REQUIRED) != 0); }

// An inner item must give a value whatever the caller needs.
void inner_result_check() {
  if (!slotp(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 22, "parse", 3836);
  slot_release(SL);
  slot_release(SR);
}

int atop_apply() {
  switch (W(frame(), TW_STATE)) {
    case 0:
      if (slotp(SLOT_LEFT) && (train_roll_reshape() || train_first_index(2) || train_count_cmp(2))) return 0;
      if (!slotp(SLOT_LEFT) && train_tally_unique()) return 0;
      set_state(1);
      save_flag();
      if (int rc = op_apply_code(item(TR_MIDDLE))) return rc;
      [[fallthrough]];
    case 1:
      inner_result_check();
      result_to_right();
      set_state(2);
      restore_flag();
      if (int rc = op_apply_code(item(TR_LEFT))) return rc;
      [[fallthrough]];
    default:
      frame_pop();
      return 0;
  }
}

int fork_array_apply() {
  switch (W(frame(), TW_STATE)) {
    case 0:
      if (slotp(SLOT_LEFT) && (train_first_index(3) || train_count_cmp(3))) return 0;
      set_state(1);
      save_flag();
      if (int rc = op_apply_code(item(TR_RIGHT))) return rc;
      [[fallthrough]];
    case 1: {
      inner_result_check();
      result_to_right();
      Ref a = item(TR_LEFT);
      pocket_ref(a);
      slot_set(SL, a);
      set_state(2);
      restore_flag();
      if (int rc = op_apply_code(item(TR_MIDDLE))) return rc;
    }
      [[fallthrough]];
    default:
      frame_pop();
      return 0;
  }
}

int fork_apply() {
  switch (W(frame(), TW_STATE)) {
    case 0: {
      Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
      if (l) pocket_ref(l);
      pocket_ref(r);
      W(frame(), TW_LEFT) = l;
      W(frame(), TW_RIGHT) = r;
      set_state(1);
      save_flag();
      if (int rc = op_apply_code(item(TR_RIGHT))) return rc;
    }
      [[fallthrough]];
    case 1:
      inner_result_check();
      W(frame(), TW_H) = take_slot(SZ);
      word_to_slot(TW_LEFT, SL);
      word_to_slot(TW_RIGHT, SR);
      set_state(2);
      if (int rc = op_apply_code(item(TR_LEFT))) return rc;
      [[fallthrough]];
    case 2:
      inner_result_check();
      slot_set(SL, take_slot(SZ));
      word_to_slot(TW_H, SR);
      set_state(3);
      restore_flag();
      if (int rc = op_apply_code(item(TR_MIDDLE))) return rc;
      [[fallthrough]];
    default:
      frame_pop();
      return 0;
  }
}

}  // namespace

int train_apply() {
  if (!g_eng.op_stage) {
    Ref rec = frame_push_record(FC_TRAIN, 7, 6);
    W(rec, TW_TRAIN) = curfn();
    curfn() = 0;
  }
  Ref t = W(frame(), TW_TRAIN);
  if (W(t, TR_RIGHT) == 0) return atop_apply();
  if (is_array_operand(W(t, TR_LEFT), true)) return fork_array_apply();
  return fork_apply();
}

}  // namespace tv
