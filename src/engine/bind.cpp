// The binding state machine: stranding, application of a function, names
// bound to values or functions, operators taking their operands, and the end
// of a statement or parenthesis.
#include <algorithm>

#include "fndef/token.h"
#include "engine/loop.h"
#include "ws/special.h"

namespace tv {
namespace eng {

// ---------------------------------------------------------------- stranding

// A strand part contributes itself as one item (an array is the item itself,
// as a nested vector holds it) or, for a literal vector constant, its items.
// Returns the item count; a literal vector is first split in its slot.
uint32_t strand_part(uint32_t slot, bool one_item) {
  Ref s = sys_slot(slot);
  Ref v = slot_pocket(s);
  uint32_t t = type_word(v);
  if (one_item || !kind_is_array(tw_kind(t)) || tw_rank(t) != 1) return 0;
  slot_accessor(s) = 0;
  if (tw_kind(t) != KIND_NESTED) pocket_nest(s);
  return pocket_count(slot_pocket(s));
}

namespace {

// Whether a strand part's value is split into its items (a literal vector,
// after strand_part), with the count of them in *n (1 when it is not).
bool strand_split(uint32_t slot, bool one_item, uint32_t* n) {
  *n = strand_part(slot, one_item);
  const Ref v = slotp(slot);
  const bool split = *n != 0 || (!one_item && is_pocket_ref(v) && kind_is_array(tw_kind(type_word(v))) &&
                                 tw_rank(type_word(v)) == 1);
  if (!split) *n = 1;
  return split;
}

// The items of the part in `slot` (n of them, or the value itself) written
// from the end: item i goes to z[last - i].
void strand_fill_reversed(uint32_t slot, bool split, uint32_t n, Ref z, uint32_t last) {
  const Ref v = slotp(slot);
  for (uint32_t i = 0; i < n; ++i) {
    const Ref it = split ? W(pocket_data(v), i) : v;
    pocket_ref(it);
    W(z, last - i) = it;
  }
}

// The gathering vector in the left slot made able to take `more` items: a
// block twice the size where its own is full. Its count stays the items it
// holds; the words past them are clear.
void strand_room(uint32_t more) {
  const Ref s = sys_slot(SLOT_LEFT);
  Ref g = slot_pocket(s);
  const uint64_t need = uint64_t{W(g, 3)} + more;
  if (need > 0x3FFFFFFF) TV_SIGNAL(EN_LIMIT, 0, "engine", 22);
  if (pocket_words(ET_NESTED, 1, static_cast<uint32_t>(need)) <= block_words(g)) return;
  const uint32_t cap = static_cast<uint32_t>(std::max<uint64_t>(2 * need, 16));
  const Ref z = pocket_alloc(ET_NESTED, 1, cap);
  g = slot_pocket(s);  // the allocation may have moved it
  const uint32_t n = W(g, 3);
  std::memcpy(wp(pocket_data(z)), wp(pocket_data(g)), 4ull * n);
  std::memset(wp(pocket_data(z)) + n, 0, 4ull * (cap - n));
  W(z, 3) = n;
  // Its items now live in z: it is left an empty vector with no prototype.
  std::memset(wp(pocket_data(g)), 0, 4ull * n);
  W(g, 3) = 0;
  slot_pocket(s) = z;
  pocket_release(g);
}

// The left slot's value becomes a gathering vector of its items, reversed.
void strand_gather_start() {
  uint32_t n;
  const bool split = strand_split(SLOT_LEFT, pflag(FLAG_LEFT_ONE_ITEM), &n);
  const uint32_t cap = std::max<uint32_t>(2 * n + 2, 16);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, cap));
  // Nothing allocates from here until the items are in place.
  const Ref z = pocket_data(r.get(0));
  std::memset(wp(z), 0, 4ull * cap);
  if (n) strand_fill_reversed(SLOT_LEFT, split, n, z, n - 1);
  W(r.get(0), 3) = n;
  slot_set(sys_slot(SLOT_LEFT), r.take(0));
  pflag_set(FLAG_STRAND_GATHERING, true);
}

// The joins of a strand one by one, each a new vector (while the
// performance monitor counts every one).
void strand_join_each() {
  uint32_t timing = aplmon_note_call(slotp(SLOT_RESULT), APLMON_STRANDING, slotp(SLOT_LEFT));
  uint32_t na, nb;
  const bool split_a = strand_split(SLOT_RESULT, pflag(FLAG_ONE_ITEM), &na);
  const bool split_b = strand_split(SLOT_LEFT, pflag(FLAG_LEFT_ONE_ITEM), &nb);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, na + nb));
  // Nothing allocates from here until the items are in place.
  const Ref z = pocket_data(r.get(0));
  auto fill = [&](uint32_t slot, bool split, uint32_t n, uint32_t at) {
    Ref v = slotp(slot);
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = split ? W(pocket_data(v), i) : v;
      pocket_ref(it);
      W(z, at + i) = it;
    }
  };
  fill(SLOT_RESULT, split_a, na, 0);
  fill(SLOT_LEFT, split_b, nb, na);
  nested_to_simple(r.slot(0));
  slot_release(sys_slot(SLOT_RESULT));
  slot_set(sys_slot(SLOT_LEFT), r.take(0));
  pflag_set(FLAG_LEFT_ONE_ITEM, false);
  pflag_set(FLAG_ONE_ITEM, false);
  if (timing) aplmon_stop_timer(timing);
}

}  // namespace

// Join the result slot's value (to the left) and the left slot's value. A
// strand is gathered in reverse in a vector with room behind it, so that
// each part read to the left costs its own items only; strand_finish puts
// the items in order once the strand has ended.
void strand_join() {
  if (slot_empty(SLOT_LEFT) || slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 0, "engine", 20);
  if (is_placeholder(slotp(SLOT_LEFT)) || is_placeholder(slotp(SLOT_RESULT))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 21);
  if (g_eng.aplmon) {
    if (pflag(FLAG_STRAND_GATHERING)) strand_finish();
    strand_join_each();
    return;
  }
  if (!pflag(FLAG_STRAND_GATHERING)) strand_gather_start();
  uint32_t na;
  const bool split = strand_split(SLOT_RESULT, pflag(FLAG_ONE_ITEM), &na);
  strand_room(na);
  // Nothing allocates from here until the items are in place.
  const Ref g = slotp(SLOT_LEFT);
  const uint32_t n = W(g, 3);
  if (na) strand_fill_reversed(SLOT_RESULT, split, na, pocket_data(g), n + na - 1);
  W(g, 3) = n + na;
  slot_release(sys_slot(SLOT_RESULT));
  pflag_set(FLAG_LEFT_ONE_ITEM, false);
  pflag_set(FLAG_ONE_ITEM, false);
}

void strand_finish() {
  pflag_set(FLAG_STRAND_GATHERING, false);
  const Ref s = sys_slot(SLOT_LEFT);
  const Ref g = slot_pocket(s);
  if (!is_pocket_ref(g) || tw_kind(type_word(g)) != KIND_NESTED || tw_rank(type_word(g)) != 1) syserror(44);
  const uint32_t n = W(g, 3);
  uint32_t* d = wp(pocket_data(g));
  std::reverse(d, d + n);
  vector_shrink(g, n);  // the room behind goes
  nested_to_simple(s);
}

bool strand_name_joins(uint32_t index) {
  const Ref node = linelist_entry(index);
  if (!is_pocket_ref(node)) return false;
  const uint32_t t = type_word(node);
  if (tw_kind(t) != KIND_SYMBOL) return true;  // a constant entry
  const uint32_t cls = (t >> 12) & 0xF;
  if (cls != 15 && !(t & SYM_LOCALISED) && W(node, 6) && ns_current() && W(node, 6) != W(ns_current(), NSW_REF))
    return false;  // resolved in another space
  // A target is the symbol itself, but for a function, which ends it.
  if (pflag(FLAG_TARGET)) return cls != 3 && cls != 4;
  const uint32_t v = W(node, 5);
  return cls == NC_VARIABLE && is_pocket_ref(v) && tw_kind(type_word(v)) != KIND_SPECIAL;
}

// ---------------------------------------------------------------- application

int apply_function(bool force);
int dfn_call();
int dfn_operator_call();
int dyadic_operator_bind(Ref pocket);
int operator_value(Ref code, bool dyadic);


// The operator pocket in the chain of curfn whose left operand is still
// awaited: followed through unclosed operator pockets (and the leftmost item
// of a train being read) by their word 3, so that in +/¨ the ¨ takes the
// reduce, and the reduce takes the +.
Ref awaiting_pocket_in(uint32_t f) {
  while (is_open_operator(f) || is_open_train(f)) {
    if (W(f, 3) == 0) return is_open_train(f) ? 0 : f;
    f = W(f, 3);
  }
  return 0;
}


// An array left of an atop being read is the left item of a fork: (A g h).
void train_array_fork() {
  Ref t = curfn();
  W(t, 5) = W(t, 4);
  W(t, 4) = W(t, 3);
  Ref lv = sys_slot(SLOT_LEFT);
  W(t, 3) = slot_pocket(lv);
  slot_pocket(lv) = slot_interior(lv) = slot_accessor(lv) = 0;
}

// The operator pocket in the chain of curfn whose left operand is a bare
// slash (/ ⌿ \ ⍀ as the operand of ⍨: A/⍨B), followed through operator
// pockets not closed by a parenthesis; 0 when there is none.
Ref slash_holder_in(uint32_t f) {
  for (uint32_t depth = 0; depth < 256; ++depth) {
    if (!is_pocket_ref(f) || tw_kind(type_word(f)) != KIND_FUNCTION || (type_word(f) & (FN_CLOSED | FN_TRAIN)))
      return 0;
    uint32_t code = operator_itself(W(f, 4));
    if (code == 0 || !(code < IMMEDIATE_LIMIT || type_word(code) == DFN_TYPE_WORD || is_defined_operator(code)))
      return 0;
    if (is_slash(W(f, 3))) return f;
    f = W(f, 3);
  }
  return 0;
}

// The function in curfn becomes a closed function value in the result slot
// (a plain function is wrapped), and the function-result word is set.
void curfn_to_result() {
  uint32_t f = curfn();
  if (f == 58) {
    // An arrow with nothing to assign to.
    g_eng.error_pos = g_eng.curfn_pos;
    TV_SIGNAL(EN_SYNTAX, 0, "engine", 28);
  }
  Ref v;
  if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION) {
    v = f;
  } else {
    v = fn_pocket_new(0);  // curfn still holds f while this allocates
    W(v, 3) = curfn();
  }
  curfn() = 0;
  W(v, 2) |= FN_CLOSED;
  slot_set(sys_slot(SLOT_RESULT), v);
  g_eng.fnresult = 1;
}

// Give curfn and every operator pocket down its chain of left operands a
// private copy before one of them takes an operand (a pocket may be a
// named value, shared with its name).
void unshare_chain() {
  LocalRoots r(1);  // the pocket whose word 3 is the current link (0: curfn)
  auto link = [&r]() { return r.get(0) ? r.get(0) + 12 : SYSBLOCK + 4 * SW_CURFN; };
  for (uint32_t depth = 0; depth < 256; ++depth) {
    Ref f = W(link(), 0);
    if (!is_open_operator(f) && !is_open_train(f)) return;
    if (W(f, 1) > 1) {
      Ref c = fn_pocket_new(0);
      f = W(link(), 0);  // the allocation may have moved everything
      W(c, 2) = type_word(f);
      for (uint32_t i = 3; i <= 5; ++i) {
        W(c, i) = W(f, i);
        pocket_ref(W(c, i));
      }
      --W(f, 1);
      W(link(), 0) = c;
      f = c;
    }
    if (W(f, 3) == 0) return;
    r.hold(0, f);
  }
}

// A reduce or scan still waiting for its operand when the parenthesis round
// it closes, or when it is assigned, is the slash function itself:
// (/[1]⍣¯1), (/¨), f←/[2].
void slash_left_bare() {
  Ref w = awaiting_pocket(curfn());
  if (!w || !is_slash(W(w, 4)) || W(w, 3)) return;
  unshare_chain();
  w = awaiting_pocket(curfn());
  uint32_t code = W(w, 4);
  if (curfn() == w) {
    curfn() = code;
  } else {
    Ref f = curfn();
    while (W(f, 3) != w) f = W(f, 3);
    W(f, 3) = code;
  }
  pocket_release(w);
}

// A function arrived while curfn holds a function without a right argument:
// bind instead of applying.
int chain_bind() {
  uint32_t cf = curfn();
  uint32_t pf = pendfn();
  if (cf == 98) TV_SIGNAL(EN_NONCE, 0, "engine", 29);  // function with axis
  if (awaits_operand(cf) && pf != 58) {
    if (pf == 56 && W(awaiting_pocket(cf), 4) != 68) TV_SIGNAL(EN_SYNTAX, 0, "engine", 30);
    unshare_chain();
    // A slash read as an operand becomes the reduce or scan that waits for
    // its own operand (+/¨, or 1 0 1/¨ with an array operand); as the operand
    // of ⍨ or ⍣ it stays the function (A/⍨B, A(/⍣¯1)B) until a function
    // arrives to its left and makes it the reduce or scan (+/⍨, +\⍣¯1): see
    // slash_holder.
    uint32_t holder = W(awaiting_pocket(curfn()), 4);
    if (is_slash(pf) && holder != TK_COMMUTE && holder != TK_POWER_OP) pendfn() = fn_pocket_new(pf);
    // pendfn read again: the copies unshare_chain made may have moved it.
    Ref op = awaiting_pocket(curfn());
    W(op, 3) = pendfn();  // the reference moves from pendfn
    pendfn() = 0;
    return ACT_READ;
  }
  if (is_open_train(cf) && !slot_empty(SLOT_LEFT)) {
    if (!is_open_atop(cf)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 37);
    train_array_fork();
  }
  // A value between two functions (⍉ 1 +) is the left argument of a
  // function that has no right argument.
  if (pf != 58 && !slot_empty(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 44, "engine", 38);
  if (pf == 58) {
    // f←function: the chain becomes a function value, the arrow's argument;
    // an operator still waiting for its operand is assigned as an operator.
    slash_left_bare();
    cf = curfn();
    if (awaits_operand(cf)) g_fn_assign_flag = 2;
    curfn_to_result();
    return ACT_RETURN_SI;
  }
  // Two functions side by side: a train, read right to left. Three items
  // make a fork (words 3 to 5 its left, middle and right items); another
  // function makes an atop over what stands to its right, and one more
  // turns that atop into a fork again: (f g h j k) is f g (h j k).
  if (is_open_atop(cf)) {
    W(cf, 5) = W(cf, 4);
    W(cf, 4) = W(cf, 3);
    W(cf, 3) = pendfn();
    pendfn() = 0;
    return ACT_READ;
  }
  Ref p = fn_pocket_new(0);
  W(p, 2) |= FN_TRAIN;
  W(p, 3) = pendfn();
  W(p, 4) = curfn();
  pendfn() = 0;
  curfn() = p;
  return ACT_READ;
}

// An operand as the performance monitor counts it: a primitive's token
// code, else the code of what is not a primitive (0: no operand).
static uint32_t operand_code(uint32_t v) {
  if (!v) return 0;
  return !is_pocket_ref(v) && v < 512 ? v : APLMON_NON_PRIMITIVE;
}

// The code a primitive's application is counted under by the performance
// monitor: an assignment into a selective target is one of its own (a bare
// pick path counts as selective, other positions as indexed).
static uint32_t monitor_code(uint32_t cf) {
  if (cf != 58 || !is_placeholder(slotp(SLOT_LEFT))) return cf;
  return (type_word(slotp(SLOT_LEFT)) & PH_PICKS) ? APLMON_SELECTIVE_ASSIGN : APLMON_INDEXED_ASSIGN;
}

int apply_function(bool force) {
  uint32_t cf = curfn();
  if (!force && slot_empty(SLOT_RIGHT)) return chain_bind();
  bool dyadic = !slot_empty(SLOT_LEFT);
  // A selective assignment's target meets a function: the function works on
  // the target's positions instead (pick records its path itself).
  bool assigns = cf == 58 || (is_pocket_ref(cf) && tw_kind(type_word(cf)) == KIND_FUNCTION && W(cf, 4) == 58);
  // f¨ takes the placeholder itself, to select within each item.
  bool each = is_pocket_ref(cf) && tw_kind(type_word(cf)) == KIND_FUNCTION && W(cf, 4) == 71 &&
              !(type_word(cf) & FN_TRAIN);
  if (!assigns && !each && is_placeholder(slotp(SLOT_RIGHT)) && !selassi_meets_itself(cf, dyadic)) {
    selassi_stash(sys_slot(SLOT_RIGHT));
    cf = curfn();  // the positions were allocated
  }
  if (!assigns && is_placeholder(slotp(SLOT_LEFT))) TV_SIGNAL(EN_SYNTAX, 0, "selassi", 1001);
  int rc = 0;
  bool shy = false;
  bool nothing = false;
  g_eng.error_pos = g_eng.curfn_pos;  // an error now is the function's
  if (!is_pocket_ref(cf)) {
    uint32_t timing = g_eng.aplmon && cf != 47 && cf != 98 ? aplmon_note_call(dyadic ? slotp(SLOT_LEFT) : 0, monitor_code(cf), slotp(SLOT_RIGHT)) : 0;
    if (cf < PRIM_TABLE_SIZE) {
      rc = dyadic ? g_prim_dyadic[cf]() : g_prim_monadic[cf]();
    } else if (cf < 256) {
      Ref a = slotp(SLOT_RIGHT);
      if (is_pocket_ref(a)) pocket_squeeze(a);
      if (dyadic && is_pocket_ref(slotp(SLOT_LEFT))) pocket_squeeze(slotp(SLOT_LEFT));
      if (cf > SYSFN_TOKEN_LAST) TV_SIGNAL(EN_NONCE, 0, "engine", 35);
      // A handler whose result is shy sets the flag itself.
      pflag_set(FLAG_SHY, false);
      rc = sysfn_handler(cf, dyadic)();
      shy = pflag(FLAG_SHY);
    } else {
      if (!g_idiom_eval) TV_SIGNAL(EN_NONCE, 0, "engine", 31);
      rc = g_idiom_eval(cf - 256);
    }
    if (timing) aplmon_stop_timer(timing);
    // A function written in APL took the place of curfn: the engine calls it.
    if (rc == ACT_CALL) return rc;
    if (dyadic) slot_release(sys_slot(SLOT_LEFT));
    // Only an assignment's value is shy (10+X←3 shows 13), and a system
    // function's that says so.
    if (cf != 58) pflag_set(FLAG_SHY, shy);
    nothing = rc == 0 && cf >= PRIM_TABLE_SIZE && slot_empty(SLOT_RESULT);
  } else {
    uint32_t t = type_word(cf);
    switch (tw_kind(t)) {
      case KIND_FUNCTION:
        if (t & FN_TRAIN) {
          if (!g_services.operator_dispatch) TV_SIGNAL(EN_NONCE, 0, "engine", 32);
          rc = g_services.operator_dispatch(0, 210);
          if (rc) return rc;
          pflag_set(FLAG_SHY, false);
          break;
        }
        if (W(cf, 4) == 0) {
          // A plain wrapper: apply what it holds.
          uint32_t inner = W(cf, 3);
          pocket_ref(inner);
          curfn() = inner;
          pocket_release(cf);
          return apply_function(true);
        }
        if (is_each_of_fn_array(cf)) {
          // refs.f¨: every namespace's function takes its own item.
          Ref q = each_fn_array_call(cf);
          Ref old = curfn();  // cf may have moved
          curfn() = q;
          pocket_release(old);
          return apply_function(true);
        }
        if (is_qualified_operator(W(cf, 4)) || is_operator_array(W(cf, 4))) {
          // An operator of another space runs there; those of an array of
          // spaces make a function array.
          Ref q = is_operator_array(W(cf, 4)) ? operator_array_call(cf) : qualified_operator_call(cf);
          Ref old = curfn();  // cf may have moved
          curfn() = q;
          pocket_release(old);
          return apply_function(true);
        }
        if (is_dfn_record(W(cf, 4))) return dfn_operator_call();
        if (is_defined_operator(W(cf, 4))) {
          if (!g_services.call_function) TV_SIGNAL(EN_NONCE, 0, "engine", 33);
          return g_services.call_function(cf);
        }
        if (!g_services.operator_dispatch) TV_SIGNAL(EN_NONCE, 0, "engine", 32);
        {
          // Only the modified assignment's value is shy, and a function
          // called in another space keeps its own shyness (ns.⎕DF 'x'), as
          // do those of an array of spaces together ((n m).⎕DF 'x' 'y') and
          // a system function given options ('f'(⎕FCREATE⍠'C' 0)1).
          shy = W(cf, 4) == 58 || W(cf, 4) == 69 || W(cf, 4) == 81 || W(cf, 4) == 251 || W(cf, 4) == 252;
          uint32_t timing = g_eng.aplmon ? aplmon_note_derived(dyadic ? slotp(SLOT_LEFT) : 0, operand_code(W(cf, 3)),
                                                               W(cf, 4), operand_code(W(cf, 5)), slotp(SLOT_RIGHT))
                                         : 0;
          rc = g_services.operator_dispatch(0, W(cf, 4));
          if (timing) aplmon_stop_timer(timing);
        }
        if (rc) return rc;  // the operator waits on the SI; curfn is its call
        if (!shy) pflag_set(FLAG_SHY, false);
        break;
      case KIND_RECORD:
        if (is_dfn_record(cf)) return dfn_call();
        TV_SIGNAL(EN_SYNTAX, 0, "engine", 36);
      case KIND_DEFFN:
        if (!g_services.call_function) TV_SIGNAL(EN_NONCE, 0, "engine", 33);
        return g_services.call_function(cf);
      case KIND_EXTFN:
        // Applied as a system function is: the result in the result slot.
        if (!g_services.extfn_apply) TV_SIGNAL(EN_NONCE, 0, "engine", 33);
        pflag_set(FLAG_SHY, false);
        rc = g_services.extfn_apply(cf);
        if (rc) return rc;
        break;
      default:
        TV_SIGNAL(EN_SYNTAX, 0, "engine", 34);
    }
    nothing = rc == 0 && slot_empty(SLOT_RESULT);  // a derived or external function's
    if (dyadic) slot_release(sys_slot(SLOT_LEFT));
  }
  uint32_t old = curfn();
  curfn() = 0;
  pocket_release(old);
  // A function that gave nothing (⎕TSYNC of ended threads, an I-beam, an
  // external function without a result) may stand only where no value is
  // needed, as a defined function's may.
  if (nothing) check_no_value(103);
  return rc;
}

// ---------------------------------------------------------------- names

int bind_node(Ref node, uint32_t cls);

// A name the current space does not define: the namespace of ⎕PATH that
// does supplies it. A function found there runs in its own space.
int bind_from_path(Ref node) {
  if (g_ns_name_unset && ns_current()) {
    // A name resolved on first use (a .NET type through ⎕USING, a GUI
    // object's property); the making may move the node.
    LocalRoots keep(1);
    keep.hold(0, node);
    bool made = g_ns_name_unset(ns_current(), node);
    node = keep.get(0);
    if (made) {
      Ref here = ns_symbol_by_node(ns_current(), node, false);
      if (here && ((type_word(here) >> 12) & 0xF) != 0) return bind_node(here, (type_word(here) >> 12) & 0xF);
    }
  }
  Ref home = 0;
  Ref sym = ns_path_search(node, &home);
  if (!sym) TV_SIGNAL(EN_VALUE, 0, "engine", 41);
  uint32_t cls = (type_word(sym) >> 12) & 0xF;
  uint32_t v = W(sym, 5);
  bool niladic = is_pocket_ref(v) && (tw_kind(type_word(v)) == KIND_DEFFN || tw_kind(type_word(v)) == KIND_EXTFN) &&
                 !(type_word(v) & 0xC0);
  if (cls == 3 && !niladic) return push_function(fnq_wrap(v, home));
  if ((cls == 2 || cls == 9 || cls == 10) && is_pocket_ref(v)) return push_value(v, true);
  // Niladic functions and operators are bound as the current space's own.
  if (cls == 3 || cls == 4) return bind_node(sym, cls);
  TV_SIGNAL(EN_VALUE, 0, "engine", 41);
}

// The right slot holds a value an arrow can assign: an array or a namespace
// reference (f← then modifies by it).
bool right_is_value() {
  uint32_t v = slotp(SLOT_RIGHT);
  return kind_is_array(tw_kind(type_word(v))) || is_ns_ref(v);
}

int bind_name(uint32_t index) {
  Ref node = linelist_entry(index);
  if (!is_pocket_ref(node)) syserror(44);
  if (tw_kind(type_word(node)) != KIND_SYMBOL) {
    // A constant entry: its value is word 5.
    return push_value(W(node, 5), true);
  }
  uint32_t cls = (type_word(node) >> 12) & 0xF;
  if (cls != 15 && !(type_word(node) & SYM_LOCALISED) && W(node, 6) && ns_current() &&
      W(node, 6) != W(ns_current(), NSW_REF)) {
    // Resolved in another space than the one the line runs in: the name of
    // the current space.
    if (g_ns_name_guarded && g_ns_name_guarded(node)) {
      // A base class's private member is not the code's: the code's class
      // keeps its own name beside it.
      Ref own = g_ns_name_own ? g_ns_name_own(node, pflag(FLAG_TARGET)) : 0;
      if (own && pflag(FLAG_TARGET)) return push_value(own, true);
      if (own && name_class(own) != 0) return bind_node(own, name_class(own));
      return bind_from_path(linelist_entry(index));
    }
    Ref here = ns_symbol_by_node(ns_current(), node, pflag(FLAG_TARGET));
    if (!here) return bind_from_path(linelist_entry(index));  // the lookup may have moved node
    node = here;
    cls = (type_word(node) >> 12) & 0xF;
  }
  if (cls == NC_VARIABLE && !pflag(FLAG_TARGET)) {
    // A variable read for its value (most names on most lines).
    const uint32_t v = W(node, 5);
    if (is_pocket_ref(v) && tw_kind(type_word(v)) != KIND_SPECIAL && !g_futures_live) return push_value(v, true);
  }
  // A target is the symbol itself, except a function written directly left
  // of an arrow that has its value: the f of f← (modified assignment).
  bool modify = (cls == 3 || cls == 4) && curfn() == TK_LEFT_ARROW && slot_empty(SLOT_LEFT) && !slot_empty(SLOT_RIGHT) &&
                right_is_value();
  // A function named left of a target ends it: 1 f M←5 is 1 f (M←5).
  bool applies = (cls == 3 || cls == 4) && curfn() == TK_LEFT_ARROW && !slot_empty(SLOT_LEFT);
  if (pflag(FLAG_TARGET) && !modify && !applies) {
    // A property of the space's object: F.(Caption←'x').
    if (cls == 0 && !is_pocket_ref(W(node, 5)) && !(type_word(node) & SYM_LOCALISED) && g_ns_target_unset &&
        ns_current())
      if (Ref made = g_ns_target_unset(ns_current(), node)) {
        node = made;
        cls = (type_word(node) >> 12) & 0xF;
      }
    // A name that X ⎕CS Y made an alias is assigned where it leads, as it
    // is read there.
    for (int hops = 0; cls == 13 && hops < 256; ++hops) {
      node = W(node, 5);
      if (!is_pocket_ref(node)) TV_SIGNAL(EN_VALUE, 0, "engine", 40);
      if (tw_kind(type_word(node)) != KIND_SYMBOL) node = W(node, 6);
      cls = (type_word(node) >> 12) & 0xF;
    }
    return push_value(node, true);
  }
  return bind_node(node, cls);
}

int bind_node(Ref node, uint32_t cls) {
  // Follow aliases to their final symbol.
  for (int hops = 0; cls == 13 && hops < 256; ++hops) {
    node = W(node, 5);
    if (!is_pocket_ref(node)) TV_SIGNAL(EN_VALUE, 0, "engine", 40);
    if (tw_kind(type_word(node)) != KIND_SYMBOL) node = W(node, 6);
    cls = (type_word(node) >> 12) & 0xF;
  }
  uint32_t v = W(node, 5);
  switch (cls) {
    case 0:
      return bind_from_path(node);
    case 2:
    case 9:
    case 10: {
      if (!is_pocket_ref(v)) TV_SIGNAL(EN_VALUE, 0, "engine", 42);
      uint32_t got = 0;
      if (g_futures_live && g_future_read && (got = g_future_read(node)) != 0) {
        // Futures are waited for where the variable is read.
        int rc = push_value(got, true);
        pocket_release(got);
        return rc;
      }
      if (g_chain_special_read && tw_kind(type_word(v)) == KIND_SPECIAL &&
          g_chain_special_read(ns_current(), node, &got) == CHAIN_VALUE) {
        // A class property read by its plain name: its get function's value.
        int rc = push_value(got, true);
        pocket_release(got);
        return rc;
      }
      return push_value(v, true);
    }
    case 3:
    case 4: {
      // A niladic defined function runs where its name is read, except
      // as the target of an assignment (G←1), where its class cannot change.
      if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && !(type_word(v) & 0xC0) &&
          g_services.call_function) {
        if (curfn() == TK_LEFT_ARROW && !pendfn()) TV_SIGNAL(EN_SYNTAX, 6, "iass", 594);
        return g_services.call_function(v);
      }
      // A niladic external function likewise, its value taken at once.
      if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_EXTFN && !(type_word(v) & 0xC0) &&
          g_services.extfn_value) {
        if (int rc = g_services.extfn_value(v)) return rc;
        pflag_set(FLAG_ONE_ITEM, true);
        return L_STATE1;
      }
      bool defop = cls == 4 && is_defined_operator(v);
      if (defop || (cls == 4 && is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION)) {
        // An operator: a fresh pocket that waits for its operands.
        uint32_t code = defop ? v : W(v, 4);
        pocket_ref(code);
        return operator_value(code, operator_is_dyadic(code));
      }
      pocket_ref(v);
      int rc = push_function(v);
      if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == 0 &&
          !(type_word(v) & FN_TRAIN)) {
        // A wrapped plain function is unwrapped.
        uint32_t inner = W(v, 3);
        pocket_ref(inner);
        pendfn() = inner;
        pocket_release(v);
      }
      return rc;
    }
    default:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 43);
  }
}

// ---------------------------------------------------------------- operators

// A monadic operator token: a pocket waiting for its operand to the left.
int monadic_operator(uint32_t code) {
  Ref p = fn_pocket_new(code);
  return push_function(p);
}

// A dyadic operator token: its right operand is the value waiting in the
// left slot, or the single function in curfn.
int dyadic_operator_bind(Ref pocket);
int dyadic_operator(uint32_t code) { return dyadic_operator_bind(fn_pocket_new(code)); }

// The dyadic-operator binding of a new operator pocket (taken over): its
// right operand is the value waiting in the left slot, or the single function
// in curfn.
int dyadic_operator_bind(Ref pocket) {
  LocalRoots r(1);
  r.set(0, pocket);
  Ref p = r.get(0);
  if (!slot_empty(SLOT_LEFT)) {
    Ref lv = sys_slot(SLOT_LEFT);
    W(p, 5) = slot_pocket(lv);
    slot_pocket(lv) = slot_interior(lv) = slot_accessor(lv) = 0;
    return push_function(r.take(0));
  }
  uint32_t cf = curfn();
  if (!cf) TV_SIGNAL(EN_SYNTAX, 0, "engine", 50);
  if (cf == 98) TV_SIGNAL(EN_SYNTAX, 0, "engine", 51);
  if (is_open_train(cf)) {
    // Inside a train the operator binds the train's leftmost item.
    LocalRoots t(1);
    t.set(0, cf);  // curfn's reference
    curfn() = W(cf, 3);
    W(cf, 3) = 0;
    int rc = dyadic_operator_bind(r.take(0));
    W(t.get(0), 3) = curfn();
    curfn() = t.take(0);
    return rc;
  }
  if (is_open_operator(cf) && W(cf, 3) != 0) {
    // In f∘g¨ the ∘ takes g, the operand nearest to it, and then waits in
    // g's place for its own left operand: (f∘g)¨.
    unshare_chain();
    Ref f = curfn();
    while (is_open_operator(W(f, 3)) && W(W(f, 3), 3) != 0) f = W(f, 3);
    if (!is_open_operator(W(f, 3))) {
      p = r.get(0);
      W(p, 5) = W(f, 3);
      W(f, 3) = r.take(0);
      return ACT_READ;
    }
  }
  // The operator binds to the single function on its right and takes its
  // place as the function waiting to be applied.
  W(p, 5) = cf;
  curfn() = r.take(0);
  return ACT_READ;
}

// An operator read as a value: a fresh function pocket whose code is the
// operator (the reference is taken over), waiting for its operands. A dyadic
// one takes its right operand at once, unless it is being assigned (g←OP
// names the operator itself).
int operator_value(Ref code, bool dyadic) {
  LocalRoots hold(1);
  hold.set(0, code);
  Ref p = fn_pocket_new(0);
  W(p, 4) = hold.take(0);
  // With nothing to its right it is the operator alone (named, or shown).
  bool alone = !curfn() && slot_empty(SLOT_LEFT);
  if (dyadic && !alone) return dyadic_operator_bind(p);
  return push_function(p);
}

// ---------------------------------------------------------------- statement end


int finish_pending(uint32_t reread) {
  if (const uint32_t cf = curfn()) {
    if (!slot_empty(SLOT_RIGHT)) {
      // Two integer scalars under a scalar function (a dfn's guard ⍵<2:, a
      // statement's last +) take the pair path, as state2 does.
      if (cf - 2 <= 22 && !slot_empty(SLOT_LEFT) && slot_empty(SLOT_RESULT) && !g_eng.aplmon &&
          g_prim_dyadic[cf] == scalar_dyadic && !axis_given()) {
        g_eng.error_pos = g_eng.curfn_pos;
        if (scalar_pair_in_slots(cf)) {
          curfn() = 0;
          // The value moves from the right slot to the empty result slot.
          const Ref z = sys_slot(SLOT_RESULT), r = sys_slot(SLOT_RIGHT);
          slot_pocket(z) = slot_pocket(r);
          slot_interior(z) = slot_accessor(z) = 0;
          slot_pocket(r) = slot_interior(r) = slot_accessor(r) = 0;
          pflag_set(FLAG_SHY, false);
          return 0;
        }
      }
      // A call that continues elsewhere saves the token pointer in its frame:
      // let it save the ending token's position.
      uint32_t after = token_ptr() - token_line();
      token_ptr() = token_line() + reread;
      if (dfn_call_ready(cf)) {
        g_eng.error_pos = g_eng.curfn_pos;
        return dfn_call();
      }
      int rc = apply_function(true);
      if (!rc) token_ptr() = token_line() + after;
      return rc;
    }
    if (is_open_atop(curfn()) && !slot_empty(SLOT_LEFT)) train_array_fork();
    if (!slot_empty(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 44, "engine", 60);
    return FINISH_FN_ALONE;
  }
  if (!slot_empty(SLOT_LEFT))
    slot_move(SLOT_RESULT, SLOT_LEFT);
  else if (!slot_empty(SLOT_RIGHT))
    slot_move(SLOT_RESULT, SLOT_RIGHT);  // a value that came back from a call
  return 0;
}

int statement_end() {
  pflag_set(FLAG_STMT_START, false);
  int rc = finish_pending(g_eng.token_start);
  if (rc == FINISH_FN_ALONE)
    curfn_to_result();  // a function alone is the statement's value
  else if (rc)
    return rc;
  // A line of several statements decides by the frame under its diamond frame.
  Ref top = si_top();
  bool diamond = frame_class(top) == SI_DIAMOND;
  Ref ctx = diamond ? W(top, 3) : top;
  uint32_t cls = frame_class(ctx);
  uint32_t code = frame_code(ctx);
  bool session = cls == SI_BOTTOM || (cls == SI_FUNCTION && code == FN_SUSPENDED) ||
                 (is_dfn_frame(ctx) && (W(ctx, DFR_FLAGS) & DFF_SUSPENDED));
  if (session) {
    if (!slot_empty(SLOT_RESULT)) {
      slot_move(SLOT_RIGHT, SLOT_RESULT);
      Ref v = slotp(SLOT_RIGHT);
      if (tw_kind(type_word(v)) == KIND_SYMBOL) TV_SIGNAL(EN_VALUE, 0, "engine", 61);
      if (!pflag(FLAG_SHY) && g_services.show_value) g_services.show_value();
    }
    slots_release_all();
    if (diamond) {
      top = si_top();  // showing the value may have moved the frame
      if (W(top, 4)) return L_HEAD;
      frame_pop();
    }
    return ACT_TOP;
  }
  if (cls == SI_FUNCTION && code == FN_INPUT) return quad_input_end(top);
  if (cls == SI_FUNCTION && code == FN_EXECUTE) {
    if (diamond) {
      if (W(top, 4)) {
        // Not the last statement of the executed text: shown, not returned.
        if (!slot_empty(SLOT_RESULT)) {
          slot_move(SLOT_RIGHT, SLOT_RESULT);
          if (!pflag(FLAG_SHY) && g_services.show_value) g_services.show_value();
        }
        slots_release_all();
        return L_HEAD;
      }
      frame_pop();
    }
    uint32_t variant = W(si_top(), FF_LINE);
    bool shy = pflag(FLAG_SHY);
    si_pop_fn_frame();
    if ((variant == 2 || variant == 3) && slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_NO_RESULT, 0, "stack", 1784);
    g_eng.result_shy = shy && variant != 2 && variant != 3 && !slot_empty(SLOT_RESULT);  // the I-beam's is a result
    return ACT_RETURN;
  }
  if (g_services.statement_end) return g_services.statement_end(top);
  TV_SIGNAL(EN_SYNTAX, 0, "engine", 62);
}


}  // namespace eng
}  // namespace tv
