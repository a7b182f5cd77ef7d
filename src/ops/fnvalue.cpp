// Function values, operand tests, the axis reader and the finishing step.
#include "engine/state.h"
#include "ops/fnvalue.h"

#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "ops/dispatch.h"
#include "search/context.h"
#include "sort/grade.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

Ref fn_pocket_from(const uint32_t* w) {
  uint32_t code = *w;  // read before allocating: w may point into the workspace
  return fn_pocket_new(code);
}

uint32_t prepared_primitive(uint32_t fn) {
  // An immediate, such as a primitive's token, stops here, so word 4 is read only from a function
  // pocket.
  if (!is_pocket_ref(fn) || pocket_kind(fn) != KIND_FUNCTION) return 0;
  switch (W(fn, 4)) {
    case FC_GRADE_PREPARED_UP: return 40;    // ⍋
    case FC_GRADE_PREPARED_DOWN: return 39;  // ⍒
    case PREPARED_INDEX: return 35;          // ⍳
    default: return 0;
  }
}

// Qualified wrappers are peeled through word 3 first, so the test judges the value they wrap. An
// immediate then counts as a function.
bool is_array_operand(uint32_t v, bool niladic_rule) {
  if (!v) TV_SIGNAL(EN_SYNTAX, 0, "op", 4410);
  while (is_pocket_ref(v) && pocket_kind(v) == KIND_FUNCTION && W(v, 4) == FC_QUALIFIED) v = W(v, 3);
  if (!is_pocket_ref(v)) return false;
  uint32_t tw = type_word(v);
  switch (tw_kind(tw)) {
    case KIND_DEFFN:
      // Bit 11 or 12 makes this an array operand whatever the caller asks; a clear bit 6 does so
      // only under niladic_rule.
      if (tw & (3u << 11)) return true;
      return niladic_rule && !(tw & (1u << 6));
    case KIND_SELECTIVE:
      return true;
    case KIND_RECORD:
      return !(tw_record_class(tw) == SI_RECORD && tw_record_code(tw) == 20);
    case KIND_EXTFN:
    case KIND_FUNCTION:
      return false;
    default:
      return true;
  }
}

bool is_dfn_env_value(Ref fn) { return W(fn, 4) == FC_DFN_ENV; }

void enclose_if_ref(Ref slot) { ref_to_scalar(slot); }

uint32_t read_axis_spec(uint32_t* out, uint32_t limit) {
  Ref ax = axis_slot();
  int64_t v[16];
  uint32_t rank = 0;
  uint32_t n = read_int_list(ax, ET_INT32, v, 15, 43, &rank);
  if (rank > 1) TV_SIGNAL(EN_RANK, 43, "op", 1211);
  if (n > 15) TV_SIGNAL(EN_LENGTH, 43, "op", 1212);
  int io = quad_io();
  for (uint32_t i = 0; i < n; ++i) {
    // An axis below ⎕IO wraps to a huge unsigned number, so the one comparison rejects both ends:
    // with ⎕IO 1, axis 0 becomes 4294967295.
    uint32_t a = static_cast<uint32_t>(v[i] - io);
    if (a >= limit) TV_SIGNAL(EN_RANK, 43, "op", 1220);
    out[i] = a;
  }
  slot_release(ax);
  return n;
}

uint32_t axis_mask(uint32_t count, const uint32_t* axes) {
  uint32_t m = 0;
  // Axes must be below 32 for the shift. Axes 0 and 2 give 5, and a count of zero gives 0.
  for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
    uint32_t bit = 1u << axes[i];
    if (m & bit) TV_SIGNAL(EN_INDEX, 39, "op", 1234);
    m |= bit;
  }
  return m;
}

Ref op_record() { return si_top(); }

void empty_result_prototype() {
  Ref res = sys_slot(SLOT_RESULT);
  // The right slot is borrowed as work space below, so the hold and the unhold must bracket its
  // whole use.
  frame_hold(sys_slot(SLOT_RIGHT));
  // The array moves to the right slot; its prototype (the fill of the item
  // the operator stored) replaces that item.
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  prototype_of();
  Ref z = slotp(SLOT_RIGHT);
  Ref f = slot_pocket(res);
  // The fill's reference passes from the slot to the item; clearing the slot keeps it from having
  // two owners.
  slot_pocket(res) = 0;
  Ref old = W(pocket_data(z), 0);
  W(pocket_data(z), 0) = f;
  pocket_release(old);
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  frame_unhold(sys_slot(SLOT_RIGHT));
}

bool slash_array_operand(int last, int expand) {
  uint32_t a = W(curfn(), 3);
  while (is_pocket_ref(a) && pocket_kind(a) == KIND_FUNCTION && W(a, 4) == FC_QUALIFIED) a = W(a, 3);
  if (!is_array_operand(a, false)) return false;
  if (slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 24, "op", 1776);
  // The left slot needs its own reference, because op_finish(1) releases both that slot and curfn,
  // which still holds the operand.
  pocket_ref(a);
  slot_set(sys_slot(SLOT_LEFT), a);
  replicate_prim(last, expand);
  op_finish(1);
  return true;
}

void op_finish(int mode) {
  if (mode == 1) {
    slot_release(sys_slot(SLOT_LEFT));
    release_word(SYSBLOCK + 4 * SW_CURFN);
    slot_release(sys_slot(SLOT_RIGHT));
    return;
  }
  Ref rec = op_record();
  Ref z = W(rec, 6);
  // Cleared before the pop, so the result slot is the array's sole owner once the record goes.
  W(rec, 6) = 0;
  slot_set(sys_slot(SLOT_RESULT), z);
  frame_pop();
  z = slotp(SLOT_RESULT);
  uint32_t n = pocket_count(z);
  bool empty = n == 0;
  // An empty array still stores one prototype item, which must be checked too.
  if (empty) n = 1;
  uint32_t have = 0;
  const uint32_t* w = pocket_data_as<uint32_t>(z);
  for (uint32_t i = 0; i < n; ++i) have += w[i] != 0;
  if (have == n) {
    if (empty) empty_result_prototype();
    nested_to_simple(sys_slot(SLOT_RESULT));
    return;
  }
  // With 2 of 3 items filled this signals if a result is required; otherwise the partial result is
  // dropped. With none filled, the slot just ends empty.
  if (have && pflag(FLAG_RESULT_REQUIRED)) TV_SIGNAL(EN_VALUE, 22, "op", 4361);
  slot_release(sys_slot(SLOT_RESULT));
}

}  // namespace tv
