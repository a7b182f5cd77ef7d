// Name assignment: the name-class rules and the store.
#include "struct/assign.h"

#include "engine/dfn.h"
#include "engine/error.h"
#include "fndef/fntext.h"
#include "host/syserror.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

uint32_t g_fn_assign_flag = 0;
void (*g_sysvar_assign)(uint32_t number) = nullptr;

namespace {

bool is_function_like(Ref v) {
  if (!is_pocket_ref(v)) return v != 0;
  uint32_t t = type_word(v);
  uint32_t k = tw_kind(t);
  return k == KIND_FUNCTION || k == KIND_DEFFN || k == KIND_EXTFN ||
         (k == KIND_RECORD && tw_record_code(t) == 20);
}

bool is_ns_reference(Ref v) {
  return is_pocket_ref(v) && (type_word(v) == 0x50F5 || type_word(v) == 0x58D5);
}

// A dfn just assigned to the name in the left slot for the first time is
// known by that name from then on. It keeps the name as text: a reference
// to the symbol would make a cycle through the symbol's value.
void name_dfn() {
  Ref d = value_dfn(W(slot_pocket(sys_slot(SLOT_LEFT)), 5));
  if (!d || W(d, DFR_NAME)) return;
  Ref name = symbol_name(slot_pocket(sys_slot(SLOT_LEFT)));
  W(value_dfn(W(slot_pocket(sys_slot(SLOT_LEFT)), 5)), DFR_NAME) = name;
}

// Store v in the node's cell: the new value gains a reference, the old goes.
void store(Ref node, Ref v) {
  pocket_ref(v);
  uint32_t old = W(node, 5);
  W(node, 5) = v;
  pocket_release(old);
}

}  // namespace

uint32_t name_assign() {
  uint32_t flag = g_fn_assign_flag;
  g_fn_assign_flag = 0;
  Ref left = sys_slot(SLOT_LEFT);
  Ref node = slot_pocket(left);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(node) || tw_kind(type_word(node)) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "iass", 480);
  bool fn = is_function_like(v);
  if (fn && !flag) flag = 1;
  uint32_t cls = (type_word(node) >> 12) & 0xF;
  switch (cls) {
    case 0:
      if (is_pocket_ref(W(node, 5))) syserror(62);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~(0xF000u | 0x40000000u)) |
                   (fn ? (flag == 2 ? 4u : 3u) : (is_ns_reference(v) ? 9u : 2u)) << 12;
      break;
    case 2:
      if (fn) TV_SIGNAL(EN_SYNTAX, 6, "iass", 503);
      store(node, v);
      if (is_ns_reference(v)) W(node, 2) = (W(node, 2) & ~0xF000u) | 9u << 12;
      break;
    case 3:
    case 4:
      if (!fn) TV_SIGNAL(EN_SYNTAX, 6, "iass", 594);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~0xF000u) | (flag == 2 ? 4u : 3u) << 12;
      break;
    case 9:
    case 10:
      if (fn) TV_SIGNAL(EN_SYNTAX, 0, "iass", 599);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~0xF000u) | (is_ns_reference(v) ? 9u : 2u) << 12;
      break;
    case 15:
      if (!g_sysvar_assign) TV_SIGNAL(EN_NONCE, 0, "iass", 610);
      g_sysvar_assign((type_word(node) >> 4) & 0x3F);
      break;
    default:
      TV_SIGNAL(EN_SYNTAX, 6, "iass", 614);
  }
  if (fn) name_dfn();
  slot_release(left);
  return flag;
}

int assign_primitive() {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(left) && tw_kind(type_word(left)) == KIND_SYMBOL) {
    name_assign();
  } else if (is_pocket_ref(left) && tw_kind(type_word(left)) == KIND_NESTED) {
    // A strand of names: each takes the matching item (or the whole scalar).
    uint32_t n = pocket_count(left);
    uint32_t rt = type_word(right);
    bool scalar = kind_is_array(tw_kind(rt)) && tw_rank(rt) == 0;
    if (!kind_is_array(tw_kind(rt))) TV_SIGNAL(EN_SYNTAX, 0, "iass", 700);
    if (!scalar && (tw_rank(rt) != 1 || pocket_count(right) != n)) TV_SIGNAL(EN_LENGTH, 0, "iass", 701);
    for (uint32_t i = 0; i < n; ++i)
      if (tw_kind(type_word(W(pocket_data(left), i))) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "iass", 702);
    LocalRoots r(2);
    pocket_ref(left);
    r.set(0, left);
    pocket_ref(right);
    r.set(1, right);
    for (uint32_t i = 0; i < n; ++i) {
      // Each item as a value of its own.
      Ref item;
      if (scalar) {
        item = r.get(1);
        pocket_ref(item);
      } else {
        LocalRoots t(1);
        pocket_ref(r.get(1));
        t.set(0, r.get(1));
        pocket_nest(t.slot(0));
        item = W(pocket_data(t.get(0)), i);
        pocket_ref(item);
        // A simple scalar stays as it is; a nested item is the item itself.
      }
      Ref sym = W(pocket_data(r.get(0)), i);
      pocket_ref(sym);
      slot_set(sys_slot(SLOT_LEFT), sym);
      slot_set(sys_slot(SLOT_RIGHT), item);
      name_assign();
    }
    slot_set(sys_slot(SLOT_RIGHT), r.take(1));
  } else {
    TV_SIGNAL(EN_SYNTAX, 0, "iass", 710);
  }
  // The statement's value is the assigned value.
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  pocket_ref(v);
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}

}  // namespace tv
