// The operator dispatcher: runs a derived function (first entry) or continues
// the native step whose record is on top of the SI (resumed entry).
#include "ops/dispatch.h"

#include "engine/chain.h"
#include "engine/selassi.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/nesting.h"
#include "engine/si.h"
#include "engine/state.h"
#include "engine/trigger.h"
#include "ops/fnvalue.h"
#include "ops/key.h"
#include "ops/product.h"
#include "ops/reduce.h"
#include "ops/scan.h"
#include "ops/variant.h"
#include "search/context.h"
#include "search/search.h"
#include "threads/aplthreads.h"
#include "threads/isolate.h"
#include "sort/grade.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "text/regex.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

int (*g_event_callback_return)(uint32_t code) = nullptr;

namespace {

// The holder's function (word 3) becomes current and is applied.
int holder_apply() {
  Ref h = curfn();
  uint32_t inner = W(h, 3);
  pocket_ref(inner);
  curfn() = inner;
  pocket_release(h);
  LocalRoots keep(1);
  keep.set(0, curfn());
  curfn() = 0;
  op_apply(keep.get(0));
  return 0;
}

}  // namespace

namespace {

// Operators whose resumed step, when it returns 0, has finished and popped
// its record, leaving its value in the result slot.
bool pops_when_done(uint32_t code) {
  return code == FC_EACH || code == FC_REDUCE || code == FC_REDUCE_FIRST || code == FC_MODASSIGN || code == FC_SCAN ||
         code == FC_SCAN_FIRST || code == FC_PRODUCT || code == FC_COMMUTE || code == FC_COMPOSE || code == FC_AXIS ||
         code == FC_POWER || code == FC_TRAIN || code == FC_QUALIFIED || code == FC_FN_ARRAY || code == 249 ||
         code == 250 || code == REC_CONSTRUCT;
}

int dispatch_one(int stage, uint32_t code);

}  // namespace

int (*g_record_resume)(uint32_t code) = nullptr;

int op_dispatch(int stage, uint32_t code) {
  for (;;) {
    int rc = dispatch_one(stage, code);
    if (rc || !stage || !pops_when_done(code)) return rc;
    // The finished operator was applied by the operator whose record is now
    // on top (records of nested operators lie directly on one another): its
    // value is that application's result, so that one continues too.
    Ref top = si_top();
    if (!is_pocket_ref(top) || frame_class(top) != SI_RECORD || !pops_when_done(frame_code(top))) return 0;
    code = frame_code(top);
    // A function array's shy value stays shy through a call in another
    // space; any other operator's value is not shy.
    if (code != FC_QUALIFIED) g_eng.result_shy = false;
  }
}

namespace {

int dispatch_one(int stage, uint32_t code) {
  g_eng.op_stage = static_cast<uint32_t>(stage);
  g_eng.op_code = code;
  Ref cf = curfn();
  if (stage == 0 && is_pocket_ref(cf) && pocket_kind(cf) == KIND_FUNCTION && (type_word(cf) & FN_TRAIN))
    g_eng.op_code = code = FC_TRAIN;
  if (code >= IMMEDIATE_LIMIT) TV_SIGNAL(EN_NONCE, 0, "op", 639);  // defined operators
  switch (code) {
    case FC_HOLDER:
      return holder_apply();
    case 5:
    case 209:
      frame_pop();
      return 0;
    case FC_COMPOSE:
      return compose_apply();
    case FC_EACH:
      return each_apply();
    case FC_MODASSIGN:
      return modified_assign();
    case FC_POWER:
      if (!stage && fn_inverse_valence(type_word(curfn()))) return inverse_apply(0, fn_inverse_valence(type_word(curfn())));
      return power_apply();
    case FC_TRAIN:
      return train_apply();
    case FC_RANK:
      return rank_operator();
    case FC_COMMUTE:
      return commute_apply();
    case FC_AXIS:
      return axis_apply();
    case FC_QUALIFIED:
      return fnq_apply(stage);
    case FC_FN_ARRAY:
      return fn_array_apply();
    case 75:
      return ibeam_dispatch();
    case FC_KEY:
      return key_apply();
    case REC_CONSTRUCT:
      if (!stage || !g_record_resume) TV_SIGNAL(EN_SYNTAX, 0, "op", 2557);
      return g_record_resume(code);
    case REC_TRIGGER:
      if (!stage) TV_SIGNAL(EN_SYNTAX, 0, "op", 2556);
      return triggers_run(0, true);
    case 158:
      return 0;
    case 168:
      slot_release(sys_slot(SLOT_LEFT));
      frame_pop();
      return ACT_VALUE;
    case FC_REDUCE:
    case FC_REDUCE_FIRST:
      return op_reduce(-1, 0);
    case FC_SCAN:
    case FC_SCAN_FIRST:
      return op_scan(-1, 0);
    case FC_PRODUCT:
      return op_product();
    case 249:
    case 250:
      return quad_rs_apply();
    case 251:
    case 252:
      return variant_entry();
    case FC_GRADE_PREPARED_UP:
      return grade_prepared(1);
    case FC_GRADE_PREPARED_DOWN:
      return grade_prepared(-1);
    case PREPARED_INDEX:
      return index_prepared();
    case FC_SPAWN:
      return thread_spawn_step();
    case FC_ISOLATE:
      return isolate_apply();
    case 218:
    case 219:
      TV_SIGNAL(EN_NONCE, 0, "op", 641);
    case 6:
    case 9:
      // A GUI event callback returned to the ⎕DQ or ⎕NQ that started it.
      // Stage 0: a method of a GUI object called in namespace syntax (code 6).
      if (g_event_callback_return) return g_event_callback_return(stage ? code : 0);
      TV_SIGNAL(EN_NONCE, 0, "op", 642);
    case 19:
    case 191:
      TV_SIGNAL(EN_NONCE, 0, "op", 643);  // callbacks from native code (⎕NA)
    case 175:
    case 176:
    case 177:
    case 189:
    case 196:
      TV_SIGNAL(EN_NONCE, 0, "op", 644);  // .NET requests
    default:
      // Cases whose steps come with later subsystems, and codes without a case.
      TV_SIGNAL(EN_NONCE, 0, "op", 638);
  }
}

}  // namespace

void op_apply(uint32_t fn) {
  if (int rc = op_apply_code(fn)) engine_resume(rc);
}

int op_apply_code(uint32_t fn) {
  if (!fn) TV_SIGNAL(EN_SYNTAX, 0, "op", 4410);
  // Plain wrappers are looked through (the caller holds fn, and fn its content).
  while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == 0 && !(type_word(fn) & FN_TRAIN))
    fn = W(fn, 3);
  if (is_pocket_ref(fn) && type_word(fn) == 0x5145) {
    // A dfn: the engine calls it (as below, with nothing allocated first).
    pocket_ref(fn);
    const uint32_t old = curfn();
    curfn() = fn;
    pocket_release(old);
    return ACT_CALL;
  }
  // Operands nested in operands (a train of tens of thousands of
  // functions) are applied by nested calls here: LIMIT ERROR before the
  // root stack or the machine stack runs out.
  if (nesting_too_deep()) TV_SIGNAL(EN_LIMIT, 0, "op", 4411);
  LocalRoots keep(1);
  keep.set(0, curfn());  // the caller's current function waits here
  curfn() = 0;
  bool dyadic = slotp(SLOT_LEFT) != 0;
  if (!is_pocket_ref(fn)) {
    // A selective assignment's item placeholder (f¨ in the target) meets a
    // primitive: it works on the item's positions, as in the engine.
    // The primitive is current first, so that the placeholder refuses those
    // whose result does not come from the item's elements ((⍴¨A)←B).
    curfn() = fn;
    if (is_placeholder(slotp(SLOT_RIGHT)) && !selassi_meets_itself(fn, dyadic)) selassi_stash(sys_slot(SLOT_RIGHT));
    if (fn < static_cast<uint32_t>(PRIM_TABLE_SIZE)) {
      int rc = dyadic ? g_prim_dyadic[fn]() : g_prim_monadic[fn]();
      if (rc == ACT_CALL) {
        // A primitive written in APL: the engine calls it like a dfn operand.
        keep.set(0, 0);
        return rc;
      }
      if (rc && fn == 47) {
        // ⍎ runs its text in the engine (or found none to run); the
        // operator takes the value when the text's line has finished.
        curfn() = 0;
        keep.set(0, 0);
        return rc;
      }
      if (rc) TV_SIGNAL(EN_NONCE, 0, "op", 651);
    } else if (fn <= SYSFN_TOKEN_LAST) {
      int rc = sysfn_handler(fn, dyadic)();
      if (rc == ACT_CALL) {
        keep.set(0, 0);
        return rc;
      }
      if (rc) TV_SIGNAL(EN_NONCE, 0, "op", 652);
    } else {
      TV_SIGNAL(EN_NONCE, 0, "op", 653);  // idioms are not operands
    }
  } else {
    uint32_t k = pocket_kind(fn);
    LocalRoots q(1);
    if (k == KIND_FUNCTION && is_operator_array(W(fn, 4))) {
      // Operators of an array of spaces: the function array of their
      // derived functions.
      q.set(0, operator_array_call(fn));
      fn = q.get(0);
    } else if (k == KIND_FUNCTION && is_qualified_operator(W(fn, 4))) {
      // An operator of another space runs there.
      q.set(0, qualified_operator_call(fn));
      fn = q.get(0);
    }
    // A dfn operator's or a defined operator's derived function (a train
    // whose middle item is a dfn or defined function is none).
    bool dfn_op = k == KIND_FUNCTION && !(type_word(fn) & FN_TRAIN) && is_pocket_ref(W(fn, 4)) &&
                  (type_word(W(fn, 4)) == 0x5145 || pocket_kind(W(fn, 4)) == KIND_DEFFN);
    if (type_word(fn) == 0x5145 || k == KIND_DEFFN || dfn_op) {
      // A dfn or defined function runs in the engine: the operator's record
      // stays on the SI and the engine hands the result back to it through
      // the dispatcher's continuation when the call returns.
      pocket_ref(fn);
      curfn() = fn;
      keep.set(0, 0);
      return ACT_CALL;
    }
    if (k != KIND_FUNCTION && !(k == KIND_EXTFN && g_services.extfn_apply)) TV_SIGNAL(EN_NONCE, 0, "op", 650);
    pocket_ref(fn);
    curfn() = fn;
    // A function of a shared library gives its result at once.
    if (int rc = k == KIND_EXTFN ? g_services.extfn_apply(fn) : op_dispatch(0, W(fn, 4))) {
      // The operator handed a defined function to the engine; its record
      // continues when that call returns, like a direct call above.
      keep.set(0, 0);
      return rc;
    }
  }
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  release_word(SYSBLOCK + 4 * SW_CURFN);
  curfn() = keep.take(0);
  return 0;
}

}  // namespace tv
