// Compose, commute and function with axis. Each keeps a record on the SI
// while its operand runs.
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Compose record: 5 the function value, 6 the saved left argument; 7 the
// state, 8 the saved result_required.
constexpr uint32_t CW_FN = 5, CW_LEFT = 6, CW_STATE = 7, CW_REQUIRED = 8;
constexpr uint32_t TOK_EXECUTE = 47;

void move_into_record(Ref rec, uint32_t word, uint32_t slot) {
  Ref s = sys_slot(slot);
  W(rec, word) = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
}

// The last application of compose: the record's function word `which`.
// A defined function runs in the engine: its action code is returned, and
// the record continues when it returns.
int compose_last(uint32_t which) {
  Ref rec = si_top();
  W(rec, CW_STATE) = 5;
  if (int rc = op_apply_code(W(W(rec, CW_FN), which))) return rc;
  frame_pop();
  return 0;
}

int compose_after_g() {
  Ref rec = si_top();
  if (!slotp(SLOT_RESULT) && pflag(FLAG_RESULT_REQUIRED)) TV_SIGNAL(EN_VALUE, 22, "op", 3170);
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  Ref ls = sys_slot(SLOT_LEFT);
  slot_set(ls, W(rec, CW_LEFT));
  W(rec, CW_LEFT) = 0;
  pflag_set(FLAG_RESULT_REQUIRED, W(rec, CW_REQUIRED) != 0);
  return compose_last(3);
}

// Commute's arguments: with a left argument the two slots are exchanged,
// without one the right argument is given as the left too.
void commute_arguments() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  if (slot_pocket(ls)) {
    uint32_t t = slot_pocket(ls);
    slot_pocket(ls) = slot_pocket(rs);
    slot_pocket(rs) = t;
    slot_interior(ls) = slot_interior(rs) = slot_accessor(ls) = slot_accessor(rs) = 0;
  } else {
    Ref v = slot_pocket(rs);
    pocket_ref(v);
    slot_set(ls, v);
  }
}

}  // namespace

int compose_apply() {
  if (g_eng.op_stage) {
    Ref rec = si_top();
    if (W(rec, CW_STATE) == 4) return compose_after_g();
    frame_pop();
    return 0;
  }
  Ref rec = frame_push_record(FC_COMPOSE, 4, 2);
  W(rec, CW_FN) = curfn();
  curfn() = 0;
  Ref fv = W(rec, CW_FN);
  int form = 2 * is_array_operand(W(fv, 3), true) + is_array_operand(W(fv, 5), true);
  bool dyadic = slotp(SLOT_LEFT) != 0;
  switch (form) {
    case 0:
      move_into_record(rec, CW_LEFT, SLOT_LEFT);
      W(rec, CW_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
      pflag_set(FLAG_RESULT_REQUIRED, true);
      W(rec, CW_STATE) = 4;
      if (int rc = op_apply_code(W(W(rec, CW_FN), 5))) return rc;
      return compose_after_g();
    case 1: {
      if (dyadic) TV_SIGNAL(EN_SYNTAX, 24, "op", 3174);
      slot_move(SLOT_LEFT, SLOT_RIGHT);
      Ref b = W(W(si_top(), CW_FN), 5);
      pocket_ref(b);
      slot_set(sys_slot(SLOT_RIGHT), b);
      return compose_last(3);
    }
    case 2: {
      if (dyadic) TV_SIGNAL(EN_SYNTAX, 24, "op", 3183);
      Ref a = W(W(si_top(), CW_FN), 3);
      pocket_ref(a);
      slot_set(sys_slot(SLOT_LEFT), a);
      return compose_last(5);
    }
    default:
      TV_SIGNAL(EN_SYNTAX, 0, "op", 3190);
  }
}

int commute_apply() {
  if (g_eng.op_stage) {
    frame_pop();
    return 0;
  }
  commute_arguments();
  Ref rec = frame_push_record(FC_COMMUTE, 1, 1);
  W(rec, 5) = curfn();
  curfn() = 0;
  if (int rc = op_apply_code(W(W(rec, 5), 3))) return rc;
  frame_pop();
  return 0;
}

int axis_apply() {
  if (!g_eng.op_stage) {
    Ref rec = frame_push_record(FC_AXIS, 1, 1);
    W(rec, 5) = curfn();
    curfn() = 0;
    Ref fv = W(rec, 5);
    Ref ax = W(fv, 5);
    pocket_ref(ax);
    slot_set(axis_slot(), ax);
    uint32_t f = W(W(si_top(), 5), 3);
    while (is_pocket_ref(f) && pocket_kind(f) == KIND_FUNCTION && W(f, 4) == FC_QUALIFIED) f = W(f, 3);
    uint32_t c = f;  // looked through parentheses
    while (is_pocket_ref(c) && pocket_kind(c) == KIND_FUNCTION && W(c, 4) == 0 && !(type_word(c) & FN_TRAIN))
      c = W(c, 3);
    if (is_pocket_ref(c) && pocket_kind(c) == KIND_FUNCTION && W(c, 4) == FC_COMMUTE && !is_pocket_ref(W(c, 3)) &&
        W(c, 3) < 112 && W(c, 3) != TOK_EXECUTE) {
      // A primitive commuted takes the axis itself: X f⍨[k] Y is Y f[k] X.
      commute_arguments();
      f = W(c, 3);
    } else if (is_pocket_ref(f)) {
      uint32_t c = pocket_kind(f) == KIND_FUNCTION ? W(f, 4) : 0;
      if (c < FC_REDUCE || c > FC_SCAN_FIRST) TV_SIGNAL(EN_SYNTAX, 0, "op", 1185);
    } else if (f >= 112 || f == TOK_EXECUTE) {
      TV_SIGNAL(EN_SYNTAX, 0, "op", 1194);
    }
    if (int rc = op_apply_code(f)) return rc;
  }
  if (axis_given()) {
    slot_release(axis_slot());
    TV_SIGNAL(EN_SYNTAX, 0, "op", 1197);
  }
  frame_pop();
  return 0;
}

}  // namespace tv
