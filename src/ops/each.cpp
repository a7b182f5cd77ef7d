// Each: the operand applied to every item (pairs of items, a one-element side
// extended), the results collected into a nested array. The state lives in
// the record on the SI, so the loop can continue at the same item when the
// engine resumes it.
#include <cstring>

#include "engine/engine.h"
#include "engine/error.h"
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

// Record words.
constexpr uint32_t EW_FN = 5, EW_RESULT = 6, EW_RIGHT = 7, EW_LEFT = 8, EW_INDEX = 9, EW_COUNT = 10,
                   EW_STATE = 11;
constexpr uint32_t TOK_FORMAT = 48;


// Conformability of the two sides: the one-element side extends; else the
// ranks and lengths must agree. Returns the result's rank and shape.
uint32_t each_conform(Ref l, Ref r, uint32_t* shape) {
  Ref src = r;
  if (pocket_count(r) == 1 && pocket_count(l) != 1) src = l;
  else if (pocket_count(l) == 1 && pocket_count(r) != 1) src = r;  // the one element extends
  else if (pocket_count(l) != 1 || pocket_count(r) != 1) {
    if (pocket_rank(l) != pocket_rank(r)) TV_SIGNAL(EN_RANK, 0, "arith", 94);
    for (uint32_t i = 0; i < pocket_rank(l); ++i)
      if (W(l, 3 + i) != W(r, 3 + i)) TV_SIGNAL(EN_LENGTH, 0, "arith", 96);
  } else if (pocket_rank(l) > pocket_rank(r)) {
    src = l;
  }
  uint32_t rank = pocket_rank(src);
  std::memcpy(shape, pocket_shape(src), 4 * rank);
  return rank;
}

// Items i and on: apply, collect, finish. `after_apply` continues with the
// result of the application just made.
int each_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    uint32_t i = W(rec, EW_INDEX), n = W(rec, EW_COUNT);
    if (after_apply) {
      Ref res = sys_slot(SLOT_RESULT);
      Ref v = slot_pocket(res);
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
      if (v) result_into_item(v, W(rec, EW_RESULT), i);
      W(rec, EW_INDEX) = ++i;
      if (i >= n) break;
    }
    after_apply = true;
    if (W(rec, EW_LEFT)) slot_set(sys_slot(SLOT_LEFT), array_item(W(rec, EW_LEFT), i));
    rec = si_top();
    slot_set(sys_slot(SLOT_RIGHT), array_item(W(rec, EW_RIGHT), i));
    rec = si_top();
    Ref item = slotp(SLOT_RIGHT);
    if (is_pocket_ref(item) && pocket_kind(item) == KIND_SPECIAL && tw_special_subtype(type_word(item)) == 16)
      TV_SIGNAL(EN_NONCE, 0, "op", 950);  // instance prototypes come with classes
    W(rec, EW_STATE) = 1;
    if (int rc = op_apply_code(W(W(rec, EW_FN), 3))) return rc;
  }
  op_finish(0);
  return 0;
}

}  // namespace

bool in_empty_each(uint32_t record) {
  return is_pocket_ref(record) && pocket_kind(record) == KIND_RECORD && tw_record_code(type_word(record)) == FC_EACH &&
         tw_record_class(type_word(record)) == SI_RECORD && W(record, EW_COUNT) == 0;
}

int each_apply() {
  if (g_op_stage) return each_loop(true);
  Ref fnv = curfn();
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref r = slot_pocket(rs);
  if (W(fnv, 3) == TOK_FORMAT && !slot_pocket(ls) && is_pocket_ref(r) && pocket_kind(r) == KIND_SIMPLE &&
      pocket_rank(r) == 1 && W(r, 3) > 0 && (kElementTypes[pocket_etype(r)].flags & ETF_CHAR)) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  if (is_pocket_ref(r) && pocket_kind(r) == KIND_SELECTIVE)
    TV_SIGNAL(EN_NONCE, 0, "op", 945);  // the selective path comes with selective assignment
  enclose_if_ref(rs);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);  // fetches special values
    slot_accessor(rs) = 0;
  }
  uint32_t shape[15], rank;
  if (slot_pocket(ls)) {
    Ref l = slot_pocket(ls);
    if (is_pocket_ref(l) && pocket_kind(l) == KIND_SELECTIVE) TV_SIGNAL(EN_DOMAIN, 0, "op", 1096);
    enclose_if_ref(ls);
    LocalAccessor a;
    acc_open(a.ref(), ls, 0);
    slot_accessor(ls) = 0;
    rank = each_conform(slot_pocket(ls), slot_pocket(rs), shape);
  } else {
    r = slot_pocket(rs);
    rank = pocket_rank(r);
    std::memcpy(shape, pocket_shape(r), 4 * rank);
  }
  LocalRoots z(1);
  z.set(0, array_alloc(ET_NESTED, rank, shape));
  uint32_t n = pocket_count(z.get(0));
  Ref rec = frame_push_record(FC_EACH, 7, 4);
  W(rec, EW_FN) = curfn();
  curfn() = 0;
  W(rec, EW_RESULT) = z.take(0);
  W(rec, EW_RIGHT) = slot_pocket(rs);
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  W(rec, EW_LEFT) = slot_pocket(ls);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  W(rec, EW_INDEX) = 0;
  W(rec, EW_COUNT) = n;
  return each_loop(false);
}

}  // namespace tv
