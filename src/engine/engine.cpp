// The engine loop, the token handlers and the binding state machine.
#include "engine/engine.h"

#include <array>
#include <cstring>
#include <iterator>
#include <utility>
#include <new>
#include <vector>

#include "engine/chain.h"
#include "engine/ctrl.h"
#include "engine/dfn.h"
#include "engine/error.h"
#include "engine/fastline.h"
#include "engine/fnlines.h"
#include "engine/ns.h"
#include "engine/events.h"
#include "engine/localise.h"
#include "engine/nested.h"
#include "engine/si.h"
#include "engine/trap.h"
#include "engine/trigger.h"
#include "fndef/deffn.h"
#include "fndef/idiom.h"
#include "fndef/token.h"
#include "host/aplmon.h"
#include "host/syserror.h"
#include "platform/eventloop.h"
#include "scalar/pair.h"
#include "scalar/scalar.h"
#include "engine/selassi.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "sysfn/dispatch.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"
#include "ws/roots.h"
#include "ws/walk.h"

namespace tv {

int (*g_idiom_eval)(uint32_t number) = nullptr;
void (*g_bracket_index)(int use) = nullptr;

namespace {

// Private labels of the loop (never given by callers: codes outside 2..246,
// and these, given to engine_resume go to the token-loop head). They follow
// the action codes so that the loop's switch is one dense jump table.
enum Label : int {
  L_HEAD = 67,     // token-loop head
  L_STATE1 = 68,   // a value arrived in the result slot
  L_STATE2 = 69,   // a function arrived in pendfn
  L_STMT_END = 70,
  // Back to immediate execution: what trigger frames of saved workspaces may
  // hold as the code to resume. The loop takes it as ACT_TOP.
  L_IMMEDIATE = 1004,
};
static_assert(int{ACT_TOP} < int{L_HEAD}, "the loop's labels follow the action codes");
constexpr bool is_label(int code) { return code >= L_HEAD && code <= L_STMT_END; }

// The record of code 7 that holds the indices of A[I;J;…] in the bracket.
constexpr uint32_t REC_INDEX_LIST = 7;

int nonce_handler() { TV_SIGNAL(EN_NONCE, 0, "engine", 1); }
int value_error_handler() { TV_SIGNAL(EN_VALUE, 0, "engine", 2); }
int needs_left_handler() { TV_SIGNAL(EN_SYNTAX, 23, "engine", 3); }
int no_left_handler() { TV_SIGNAL(EN_SYNTAX, 24, "engine", 4); }
int not_function_handler() { syserror(11); }

// ⊣ and ⊢.
int left_handler() {
  Ref l = sys_slot(SLOT_LEFT), r = sys_slot(SLOT_RIGHT);
  Ref src = slot_pocket(l) ? l : r;
  Ref v = slot_pocket(src);
  pocket_ref(v);
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}
int right_handler() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  pocket_ref(v);
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}
// The monadic entry of the arrow: the function waiting to its left becomes
// the operand of f←, the modified assignment, and the names to the left are
// its targets.
int modified_assign_derive() {
  if (!pendfn() || curfn() != 58) TV_SIGNAL(EN_SYNTAX, 23, "engine", 3);
  if (pendfn() >= 64 && pendfn() <= 67) {
    // A slash here waits for its own operand: N+/←V.
    Ref s = fn_pocket_new(pendfn());
    pendfn() = s;
  }
  Ref p = fn_pocket_new(58);
  W(p, 3) = pendfn();
  pendfn() = 0;
  curfn() = p;
  g_eng.curfn_pos = g_eng.pendfn_pos;
  pflag_set(FLAG_TARGET, true);
  return ACT_READ;
}

int assign_handler() {
  if (!g_services.assign) TV_SIGNAL(EN_NONCE, 0, "engine", 5);
  pflag_set(FLAG_SHY, true);
  return g_services.assign();
}

// The engine's own entries; the subsystems put their handlers over them when
// they are installed. Constant-initialised: no static initialiser, so no
// order between translation units matters.
constexpr PrimTable default_prim_table(bool dyadic) {
  PrimTable t{};
  for (auto& h : t) h = not_function_handler;
  auto fn = [&t](int code) { t[code] = nonce_handler; };
  for (int c = 2; c <= 12; ++c) fn(c);
  for (int c = 14; c <= 24; ++c) fn(c);
  for (int c = 30; c <= 55; ++c) fn(c);
  for (int c = 64; c <= 67; ++c) fn(c);
  fn(98);
  t[0] = value_error_handler;
  t[82] = left_handler;
  t[83] = right_handler;
  if (dyadic) {
    t[58] = assign_handler;
    t[56] = t[57] = no_left_handler;
  } else {
    t[58] = modified_assign_derive;
    t[56] = needs_left_handler;
    t[57] = nonce_handler;  // branch: the line sequencer's
    // Dyadic-only functions used monadically: ∨ ∧ ⍱ ⍲ < ≤ = ≥ > ≠ ⊥ ⊤ ∩ ⍷,
    // and replicate and expand with no function to make them a reduction
    // or scan (/1, f←/ ⋄ f 1).
    for (int c = 15; c <= 24; ++c) t[c] = needs_left_handler;
    for (int c : {45, 46, 53, 54}) t[c] = needs_left_handler;
    for (int c = 64; c <= 67; ++c) t[c] = needs_left_handler;
  }
  return t;
}

}  // namespace

constinit PrimTable g_prim_monadic = default_prim_table(false);
constinit PrimTable g_prim_dyadic = default_prim_table(true);

namespace {

// ---------------------------------------------------------------- token line

inline uint8_t take_byte() {
  Ref tp = token_ptr();
  uint8_t b = *at<uint8_t>(tp);
  token_ptr() = tp - 1;
  return b;
}
// The token to the left, past the markers of idioms (a marker stands
// right of its phrase; the engine reads it first).
inline Ref token_ptr_past_markers() {
  Ref p = token_ptr();
  while (*at<uint8_t>(p) == TK_IDIOM) p -= 3;
  return p;
}
inline uint8_t peek_byte() { return *at<uint8_t>(token_ptr_past_markers()); }
inline uint32_t take_u16be() {  // reading leftwards: lo then hi
  uint32_t lo = take_byte();
  uint32_t hi = take_byte();
  return hi << 8 | lo;
}
// Address of the last token byte of a token line.
inline Ref line_last_byte(Ref line) { return line + 16 + W(line, 3) - 1; }
// Token position 0: the eol byte of a single line, the first line's eol in a
// function's token block (each later line starts at its own eol byte, which
// no token test takes for a value or a separator).
inline Ref line_eol(Ref line) { return is_token_block(line) ? line + block_line_start(line, 0) : line + 32; }

inline Ref linelist_entry(uint32_t i) {
  Ref list = line_symbols();
  if (!is_pocket_ref(list) || i >= tw_list_count(type_word(list))) [[unlikely]]
    syserror(44);
  return W(list, 3 + i);
}

// ---------------------------------------------------------------- slots

// Let go what a word or slot holds: a simple value held elsewhere too (a
// small integer, a shared Boolean, an argument the caller keeps) only loses
// a count, without a call.
inline void word_drop(Ref w) {
  const Ref p = W(w, 0);
  W(w, 0) = 0;
  pair_detail::release_ref(p);
}
inline void slot_drop(Ref s) {
  uint32_t* w = wp(s);
  const Ref p = w[0];
  w[0] = w[1] = w[2] = 0;
  pair_detail::release_ref(p);
}

inline Ref slotp(uint32_t k) { return slot_pocket(sys_slot(k)); }
inline bool slot_empty(uint32_t k) { return !slot_pocket(sys_slot(k)); }
inline void slot_move(uint32_t to, uint32_t from) {
  Ref t = sys_slot(to), f = sys_slot(from);
  slot_release(t);
  slot_pocket(t) = slot_pocket(f);
  slot_pocket(f) = slot_interior(f) = slot_accessor(f) = 0;
}
// Put a value in the result slot (taking a new reference) with its strand flag.
// Where state1 would only move it on to the empty left slot (no function
// read yet, or a primitive one, and nothing waiting), it goes there now.
int push_value(Ref v, bool one_item) {
  pocket_ref(v);
  const Ref s = sys_slot(SLOT_RESULT);
  if (const Ref l = sys_slot(SLOT_LEFT); !is_pocket_ref(curfn()) && !slot_pocket(l) && !slot_pocket(s)) [[likely]] {
    slot_pocket(l) = v;
    slot_interior(l) = slot_accessor(l) = 0;
    pflag_set(FLAG_ONE_ITEM, one_item);
    pflag_set(FLAG_LEFT_ONE_ITEM, one_item);
    return ACT_READ;
  }
  if (slot_pocket(s)) {
    slot_set(s, v);
  } else {
    slot_pocket(s) = v;
    slot_interior(s) = slot_accessor(s) = 0;
  }
  pflag_set(FLAG_ONE_ITEM, one_item);
  return L_STATE1;
}

int push_function(uint32_t f) {
  g_eng.pendfn_pos = g_eng.error_pos;
  uint32_t old = pendfn();
  pendfn() = f;
  if (is_pocket_ref(old)) pocket_release(old);
  return L_STATE2;
}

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

// Join the result slot's value (to the left) and the left slot's value.
void strand_join() {
  if (slot_empty(SLOT_LEFT) || slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 0, "engine", 20);
  if (is_placeholder(slotp(SLOT_LEFT)) || is_placeholder(slotp(SLOT_RESULT))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 21);
  uint32_t timing = g_eng.aplmon ? aplmon_note_call(slotp(SLOT_RESULT), APLMON_STRANDING, slotp(SLOT_LEFT)) : 0;
  bool one_a = pflag(FLAG_ONE_ITEM), one_b = pflag(FLAG_LEFT_ONE_ITEM);
  uint32_t na = strand_part(SLOT_RESULT, one_a);
  uint32_t nb = strand_part(SLOT_LEFT, one_b);
  bool split_a = na != 0 || (!one_a && is_pocket_ref(slotp(SLOT_RESULT)) &&
                             kind_is_array(tw_kind(type_word(slotp(SLOT_RESULT)))) &&
                             tw_rank(type_word(slotp(SLOT_RESULT))) == 1);
  bool split_b = nb != 0 || (!one_b && is_pocket_ref(slotp(SLOT_LEFT)) &&
                             kind_is_array(tw_kind(type_word(slotp(SLOT_LEFT)))) &&
                             tw_rank(type_word(slotp(SLOT_LEFT))) == 1);
  if (!split_a) na = 1;
  if (!split_b) nb = 1;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, na + nb));
  // Nothing allocates from here until the items are in place.
  Ref z = pocket_data(r.get(0));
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

// ---------------------------------------------------------------- application

int apply_function(bool force);
int dfn_call();
int dfn_operator_call();
int dyadic_operator_bind(Ref pocket);
int operator_value(Ref code, bool dyadic);

inline bool is_slash(uint32_t f) { return f >= 64 && f <= 67; }

// Is f a function pocket of an operator whose left operand is still awaited?
inline bool is_open_operator(uint32_t f) {
  if (!is_pocket_ref(f) || tw_kind(type_word(f)) != KIND_FUNCTION || (type_word(f) & (FN_CLOSED | FN_TRAIN)))
    return false;
  uint32_t code = operator_itself(W(f, 4));
  return code != 0 && (code < IMMEDIATE_LIMIT || type_word(code) == DFN_TYPE_WORD || is_defined_operator(code));
}

// A train still being read (not yet closed by its parenthesis or an
// assignment). Its word 3 is its leftmost item, where the next function,
// operator or operand binds; word 5 is 0 while it is an atop.
inline bool is_open_train(uint32_t f) {
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION &&
         (type_word(f) & (FN_CLOSED | FN_TRAIN)) == FN_TRAIN;
}
inline bool is_open_atop(uint32_t f) { return is_open_train(f) && W(f, 5) == 0; }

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

// Most often curfn is a primitive's code, which holds no operator.
inline Ref awaiting_pocket(uint32_t f) { return is_pocket_ref(f) ? awaiting_pocket_in(f) : 0; }

// An array left of an atop being read is the left item of a fork: (A g h).
void train_array_fork() {
  Ref t = curfn();
  W(t, 5) = W(t, 4);
  W(t, 4) = W(t, 3);
  Ref lv = sys_slot(SLOT_LEFT);
  W(t, 3) = slot_pocket(lv);
  slot_pocket(lv) = slot_interior(lv) = slot_accessor(lv) = 0;
}
inline bool awaits_operand(uint32_t f) { return awaiting_pocket(f) != 0; }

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

inline Ref slash_holder(uint32_t f) { return is_pocket_ref(f) ? slash_holder_in(f) : 0; }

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
    pocket_ref(f);
    r.set(0, f);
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
    if (dyadic) slot_release(sys_slot(SLOT_LEFT));
  }
  uint32_t old = curfn();
  curfn() = 0;
  pocket_release(old);
  return rc;
}

// ---------------------------------------------------------------- names

int bind_node(Ref node, uint32_t cls);

// A name the current space does not define: the namespace of ⎕PATH that
// does supplies it. A function found there runs in its own space.
int bind_from_path(Ref node) {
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
    if (is_pocket_ref(v) && tw_kind(type_word(v)) != KIND_SPECIAL) return push_value(v, true);
  }
  // A target is the symbol itself, except a function written directly left
  // of an arrow that has its value: the f of f← (modified assignment).
  bool modify = (cls == 3 || cls == 4) && curfn() == 58 && slot_empty(SLOT_LEFT) && !slot_empty(SLOT_RIGHT) &&
                right_is_value();
  // A function named left of a target ends it: 1 f M←5 is 1 f (M←5).
  bool applies = (cls == 3 || cls == 4) && curfn() == 58 && !slot_empty(SLOT_LEFT);
  if (pflag(FLAG_TARGET) && !modify && !applies) {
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

// Finish the pending application where an expression ends (a statement end
// or a closing parenthesis). The value ends in the result slot. Returns 0,
// FINISH_FN_ALONE when curfn holds a function with nothing to apply it to, or
// the action code of an application that continues elsewhere (the token
// pointer is then set back to `reread`, so that the ending token is read again
// when the value comes back).
constexpr int FINISH_FN_ALONE = -1;

// A dfn in curfn with its arguments in the slots, none of them a selective
// assignment's placeholder: apply_function would call it at once.
inline bool dfn_call_ready(uint32_t cf) {
  return is_dfn_record(cf) && !slot_empty(SLOT_RIGHT) && !is_placeholder(slotp(SLOT_RIGHT)) &&
         !is_placeholder(slotp(SLOT_LEFT));
}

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


// ---------------------------------------------------------------- dfns

// The nearest dfn frame on the SI (0 when a function frame or the bottom
// comes first). Text run by ⍎ sees the dfn that runs it.
Ref nearest_dfn_below() {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    if (type_word(f) == DFN_TYPE_WORD) return f;
    uint32_t cls = frame_class(f);
    if ((cls == SI_FUNCTION && frame_code(f) != FN_EXECUTE) || si_is_floor(f)) return 0;
  }
  return 0;
}
// Most often the dfn's own frame is on top, or right under a parenthesis.
inline Ref nearest_dfn() {
  const Ref f = si_top();
  if (is_pocket_ref(f)) {
    const uint32_t t = type_word(f);
    if (t == DFN_TYPE_WORD) return f;
    if (tw_kind(t) == KIND_RECORD && tw_record_class(t) == SI_PENDING) {
      const Ref g = W(f, 3);
      if (is_pocket_ref(g) && type_word(g) == DFN_TYPE_WORD) return g;
    }
  }
  return nearest_dfn_below();
}

// The link of the keyword token whose code byte is at `pos`, and its code.
inline uint32_t kw_link_at(Ref line, uint32_t pos) {
  return static_cast<uint32_t>(*at<uint8_t>(line + pos - 3)) << 8 | *at<uint8_t>(line + pos - 2);
}
inline uint32_t kw_code_at(Ref line, uint32_t pos) { return *at<uint8_t>(line + pos - 1); }
// Bytes of the keyword token at `pos`: keyword 35 (the line goes on inside a
// dfn) carries two more, its continuation offset.
inline uint32_t kw_size_at(Ref line, uint32_t pos) { return kw_code_at(line, pos) == 35 ? 7 : 5; }
// A statement separator inside a dfn: ⋄, or the end of a line that goes on.
inline bool dfn_separator(uint32_t k) { return k == 29 || k == 35; }
// A dfn's right brace (of a function, a monadic or a dyadic operator).
inline bool dfn_closing(uint32_t k) { return k >= 30 && k <= 32; }

// Run the statement whose end keyword's code byte is at `pos`.
int goto_statement(uint32_t pos) {
  Ref d = nearest_dfn();
  if (d) W(d, DFR_CURRENT) = pos;
  token_ptr() = token_line() + pos - kw_size_at(token_line(), pos);
  loop::poll_pending();
  if (g_interrupts_enabled && g_interrupt_pending) {
    // Every statement of a dfn may be interrupted; the report names the
    // line of the statement it stops at, as the SI does.
    g_interrupt_pending = 0;
    g_eng.error_pos = pos;
    TV_SIGNAL(1002, 0, "dfns", 2);
  }
  pflag_set(FLAG_TARGET, false);
  // The left, right and result slots (nine words in a row): most often none
  // holds anything, as after a guard the quick path valued.
  static_assert(sys_slot(SLOT_RESULT) + 12 == sys_slot(SLOT_LEFT) + 36 && SW_PENDFN == SW_CURFN + 1);
  const uint32_t* w = wp(sys_slot(SLOT_LEFT));
  uint64_t q[4];
  std::memcpy(q, w, sizeof q);
  if (q[0] | q[1] | q[2] | q[3] | w[8]) {
    for (uint32_t k = SLOT_LEFT; k < SLOT_LEFT + 3; ++k) {
      const uint32_t* v = wp(sys_slot(k));
      if (v[0] | v[1] | v[2]) slot_drop(sys_slot(k));
    }
  }
  if (curfn() | pendfn()) {
    release_word(SYSBLOCK + 4 * SW_CURFN);
    release_word(SYSBLOCK + 4 * SW_PENDFN);
  }
  return ACT_STATEMENT;
}

void dfn_copy_into(Ref c, Ref src);

int dfn_meta(uint32_t m) {
  Ref d = nearest_dfn();
  if (!d) TV_SIGNAL(EN_SYNTAX, 0, "engine", 120);
  switch (m) {
    case 0: {
      uint32_t a = W(d, DFR_ALPHA);
      if (!a) TV_SIGNAL(EN_VALUE, 0, "engine", 121);
      if (W(d, DFR_FLAGS) & DFF_ALPHA_FN) {
        pocket_ref(a);
        return push_function(a);
      }
      return push_value(a, true);
    }
    case 1: {
      uint32_t w = W(d, DFR_OMEGA);
      if (!w) TV_SIGNAL(EN_VALUE, 0, "engine", 122);
      return push_value(w, true);
    }
    case 2:
      pocket_ref(d);
      return push_function(d);
    case 3:
    case 4: {
      uint32_t v = W(d, m == 3 ? DFR_LEFT_OPERAND : DFR_RIGHT_OPERAND);
      if (!v) TV_SIGNAL(EN_VALUE, 0, "engine", 123);
      if (is_value_operand(v)) return push_value(v, true);
      pocket_ref(v);
      return push_function(v);
    }
    case 5: {
      // ∇∇: the running operator itself, waiting for operands again.
      uint32_t role = dfn_role(d);
      if (role != 4 && role != 5) TV_SIGNAL(EN_SYNTAX, 0, "engine", 126);
      Ref c = getspace(DFR_RECORD_WORDS);
      dfn_copy_into(c, nearest_dfn());
      return operator_value(c, role == 5);
    }
    default:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 127);
  }
}

// A dfn value made at its right brace; the body is not run now.
int dfn_create(uint32_t role, uint32_t brace) {
  Ref r = dfn_record_new(role);
  Ref line = token_line();
  W(r, DFR_BODY) = line;
  pocket_ref(line);
  W(r, DFR_SYMBOLS) = line_symbols();
  pocket_ref(line_symbols());
  W(r, DFR_START) = kw_link_at(line, brace);
  W(r, DFR_DEPTH) = *at<uint8_t>(line + brace - 4);
  W(r, DFR_OPEN) = brace;             // the text runs from here
  W(r, DFR_CLOSE) = g_eng.token_start;    // to the right brace's code byte
  // Written in a system text, it is part of the primitive too.
  if (const Ref d = nearest_dfn(); d && W(d, DFR_BODY) == line) W(r, DFR_FLAGS) |= W(d, DFR_FLAGS) & DFF_MAGIC;
  token_ptr() = line + brace - 5;
  g_eng.error_pos = brace;  // an error in the dfn as a whole is shown at its left brace
  if (role == 2) return push_function(r);
  // An operator: a function value whose code is the dfn.
  return operator_value(r, role == 5);
}

// The words of a dfn record that describe the dfn and hold references.
constexpr uint32_t kDfnShared[] = {DFR_BODY, DFR_NAME, DFR_SYMBOLS, DFR_AUTHOR, DFR_FIX_TIME, 18};
// Those that a call fills in.
constexpr uint32_t kDfnRunning[] = {DFR_CALLER_LINE,   DFR_CALLER_SYMS,   DFR_ALPHA,  DFR_OMEGA,
                                    DFR_LEFT_OPERAND, DFR_RIGHT_OPERAND, DFR_GUARDS, DFR_CALLER_PENDFN};
constexpr uint32_t kDfnSparesMax = 32;
// Those of a record done with its call that may still hold something.
constexpr uint32_t kDfnArguments[] = {DFR_ALPHA, DFR_OMEGA, DFR_LEFT_OPERAND, DFR_RIGHT_OPERAND, DFR_GUARDS};

// A call record no longer on the SI. Held by nothing else, it keeps its
// references to the dfn's body and names and waits for the next call of the
// same dfn, which then needs no copy; its arguments go now.
// A record the chain of kept records may hold. The chain's words may come
// from a workspace image, where a damaged word can name any block: only a
// record of the dfn record's kind and size is read or written as one.
inline bool is_spare_record(Ref s) {
  return is_pocket_ref(s) && block_words(s) >= DFR_RECORD_WORDS && type_word(s) == DFN_TYPE_WORD;
}

[[gnu::always_inline]] inline void dfn_record_done(Ref d) {
  Ref head = sysw(SW_DFN_SPARES);
  uint32_t n = is_spare_record(head) ? W(head, DFR_CURRENT) : 0;
  if (W(d, 1) != 1 || n >= kDfnSparesMax) {
    pocket_release(d);
    return;
  }
  // The caller's words were cleared as the frame came off the SI.
  static_assert(std::size(kDfnArguments) == 5);
  word_drop(d + 4 * kDfnArguments[0]);
  word_drop(d + 4 * kDfnArguments[1]);
  // Operands and error guards: most calls have none.
  if (W(d, kDfnArguments[2]) | W(d, kDfnArguments[3]) | W(d, kDfnArguments[4])) {
    release_word(d + 4 * kDfnArguments[2]);
    release_word(d + 4 * kDfnArguments[3]);
    release_word(d + 4 * kDfnArguments[4]);
  }
  W(d, 3) = head;
  W(d, DFR_CURRENT) = n + 1;
  sysw(SW_DFN_SPARES) = d;
}

// The first spare record when it was made for the dfn src (0 otherwise),
// taken off the chain and made what a copy of src would be.
[[gnu::always_inline]] inline Ref dfn_spare_take(Ref src) {
  Ref s = sysw(SW_DFN_SPARES);
  if (!is_spare_record(s)) return 0;
  const uint32_t* a = wp(s);
  const uint32_t* b = wp(src);
  // The name, author, fix time and word 18 stand together: two wide reads.
  static_assert(std::size(kDfnShared) == 6 && kDfnShared[0] == DFR_BODY && kDfnShared[2] == DFR_SYMBOLS &&
                kDfnShared[1] == DFR_NAME && kDfnShared[3] == DFR_NAME + 1 && kDfnShared[4] == DFR_NAME + 2 &&
                kDfnShared[5] == DFR_NAME + 3);
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a + DFR_NAME, 8);
  std::memcpy(&a1, a + DFR_NAME + 2, 8);
  std::memcpy(&b0, b + DFR_NAME, 8);
  std::memcpy(&b1, b + DFR_NAME + 2, 8);
  if (((a0 ^ b0) | (a1 ^ b1) | (a[DFR_BODY] ^ b[DFR_BODY]) | (a[DFR_SYMBOLS] ^ b[DFR_SYMBOLS])) != 0) return 0;
  Ref next = W(s, 3);
  if (is_spare_record(next)) W(next, DFR_CURRENT) = W(s, DFR_CURRENT) - 1;
  sysw(SW_DFN_SPARES) = next;
  W(s, 3) = 0;
  // Where the dfn stands in its body; the words of a running call are all
  // set again as it starts.
  uint32_t* c = wp(s);
  c[DFR_START] = b[DFR_START];
  c[DFR_OPEN] = b[DFR_OPEN];
  c[DFR_DEPTH] = b[DFR_DEPTH];
  c[DFR_CLOSE] = b[DFR_CLOSE];
  c[DFR_FLAGS] = b[DFR_FLAGS] & ~DFF_ALPHA_FN;
  return s;
}

void dfn_spares_drop() { release_word(SYSBLOCK + 4 * SW_DFN_SPARES); }

// Drop a reference to a token line or symbol list that something else also
// holds (a dfn record its body and names): the count only falls.
inline void drop_held(Ref p) {
  if (is_pocket_ref(p) && W(p, 1) > 1 && (tw_kind(type_word(p)) == KIND_TOKENS || tw_kind(type_word(p)) == KIND_LIST))
    --W(p, 1);
  else
    pocket_release(p);
}
// The same where the record d may hold p in its word w (most often: the
// body and names a running dfn was given as it started).
inline void drop_held_by(Ref d, Ref p, uint32_t w) {
  if (p == W(d, w) && is_pocket_ref(p))
    --W(p, 1);
  else
    drop_held(p);
}

// The value a call returned (in the result slot) becomes the right
// argument of the function waiting to its left.
int take_returned_value(bool shy) {
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  // A value that came back from a call is not shy; an assignment's value
  // returned by ⍎ stays shy.
  pflag_set(FLAG_SHY, shy);
  uint32_t old = curfn();
  curfn() = pendfn();
  g_eng.curfn_pos = g_eng.pendfn_pos;
  pendfn() = 0;
  if (is_pocket_ref(old)) pocket_release(old);
  return ACT_READ;
}

// A call that was all its parenthesis held, (f x), in a dfn: the
// parenthesis closes on the value now, as reading its ( again would close
// it (the frame's pop brings back the flags saved at its ), the shy one
// with them). 0 where anything else may happen there.
int paren_closes_on_return(Ref top) {
  const Ref tp = token_ptr();
  if (*at<uint8_t>(tp) != TK_LEFT_PAREN || frame_class(top) != SI_PENDING || frame_code(top) != 1 ||
      W(top, CF_PLACEHOLDER) || !is_dfn_record(W(top, 3)) || curfn() || pendfn() || !slot_empty(SLOT_LEFT) ||
      !slot_empty(SLOT_RIGHT) || g_eng.token_budget || triggers_pending())
    return 0;
  g_eng.token_start = g_eng.error_pos = tp - token_line();
  token_ptr() = tp - 1;
  const Ref res = sys_slot(SLOT_RESULT);
  slot_interior(res) = slot_accessor(res) = 0;
  si_pop_call_frame();
  pflag_set(FLAG_ONE_ITEM, true);
  return L_STATE1;
}

// Undo a dfn frame: the caller's line, position, pending function and flags
// come back; the dfn's own names go.
[[gnu::always_inline]] inline void dfn_unwind_here() {
  Ref d = si_top();
  // The arguments the caller had were moved into the record at the call;
  // what the slots hold now is the dfn's own.
  // Most often they (six words in a row) and the pending function are empty.
  static_assert(SLOT_RIGHT == SLOT_LEFT + 1);
  uint64_t args[3];
  std::memcpy(args, wp(sys_slot(SLOT_LEFT)), sizeof args);
  if (args[0] | args[1] | args[2] | pendfn()) {
    slot_drop(sys_slot(SLOT_LEFT));
    slot_drop(sys_slot(SLOT_RIGHT));
    release_word(SYSBLOCK + 4 * SW_PENDFN);
  }
  // The record keeps its body and symbols: the registers' references to
  // them only drop.
  const Ref ls = line_slot();
  drop_held_by(d, slot_pocket(ls), DFR_BODY);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  drop_held_by(d, line_symbols(), DFR_SYMBOLS);
  line_symbols() = 0;
  Ref line = W(d, DFR_CALLER_LINE);
  slot_pocket(line_slot()) = line;
  token_ptr() = line ? line + W(d, DFR_CALLER_OFFSET) : 0;
  line_symbols() = W(d, DFR_CALLER_SYMS);
  pendfn() = W(d, DFR_CALLER_PENDFN);
  W(d, DFR_CALLER_LINE) = W(d, DFR_CALLER_SYMS) = W(d, DFR_CALLER_PENDFN) = 0;
  flags_from_words(wp(d) + DFR_CALLER_FLAGS);
  positions_restore(d, DFR_CALLER_PENDFN_POS, DFR_CALLER_CURFN_POS);
  si_top() = W(d, 3);
  W(d, 3) = 0;
  dfn_record_done(d);
  while (frame_class(si_top()) == SI_LOCAL) si_unshadow();
}
void dfn_unwind() { dfn_unwind_here(); }

// An error while an item loop moves between items: the dfn's frame, kept
// for the next item, goes first, so that the error finds the SI, the line
// and the positions that a return to the operator would have left.
void item_loop_error(int en) {
  const ErrorHook outer = std::exchange(g_eng.item_outer_hook, nullptr);
  if (is_dfn_record(si_top())) dfn_unwind();
  if (outer) outer(en);
}

inline int dfn_enter_poll(Ref d);

// A value handed over as a number that the item loop did not take after
// all: made a pocket in the result slot, as the quick path makes it.
void item_value_to_slot() {
  if (const uint32_t t = std::exchange(g_eng.item_value_type, 0)) {
    const Ref v = pocket_alloc(t, 0, 1);
    W(v, 3) = t == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(g_eng.item_value))
                            : static_cast<uint32_t>(g_eng.item_value);
    slot_set(sys_slot(SLOT_RESULT), v);
  }
}

// The dfn's last value, an int16 or int32 number, handed to the item loop
// that drives the dfn as it stands, with no pocket made: true when the loop
// will take it so (the dfn then returns through dfn_return as usual).
bool item_value_handover(Ref d, uint32_t t, int32_t v) {
  if (!(W(d, DFR_FLAGS) & DFF_ITEM_LOOP) || !g_services.item_loop_step || !g_services.item_value_takes ||
      token_line() != W(d, DFR_BODY) || line_symbols() != W(d, DFR_SYMBOLS) || pendfn() ||
      frame_class(W(d, 3)) == SI_LOCAL || !g_services.item_value_takes())
    return false;
  g_eng.item_value_type = t;
  g_eng.item_value = v;
  return true;
}

// The dfn d, driven by an item loop, starts again on the items the loop
// gave it, in the same frame.
[[gnu::always_inline]] inline int item_restart(Ref d) {
  W(d, DFR_FLAGS) &= ~(DFF_TRANSPARENT | DFF_SUSPENDED | DFF_GIVING | DFF_GUARD | DFF_ALPHA_FN);
  release_word(d + 4 * DFR_GUARDS);
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  return dfn_enter_poll(d);
}

// The dfn d's last value, an int16 or int32 number v of type t, taken by the item
// loop that drives d where the loop takes it with nothing allocated and
// gives d its next items (d's statement started with nothing pending, in
// its body: what a return to the loop would find).
inline int item_number_next(Ref d, uint32_t t, int32_t v) {
  if (!(W(d, DFR_FLAGS) & DFF_ITEM_LOOP) || !g_services.item_loop_step || !g_services.item_number_step ||
      line_symbols() != W(d, DFR_SYMBOLS) || frame_class(W(d, 3)) == SI_LOCAL)
    return 0;
  return g_services.item_number_step(t, v, 0);
}

// The end of a dfn driven by an operator's item loop (the operator's record
// right under its frame, once the names it localised are restored): the
// value becomes the current item and the dfn starts again on the next items
// in the same frame. Returns 0 when the dfn is to return as usual (the last
// item, no value, or anything out of the ordinary).
int dfn_next_item(Ref d) {
  if (!g_services.item_loop_step || (slot_empty(SLOT_RESULT) && !g_eng.item_value_type) ||
      token_line() != W(d, DFR_BODY) || line_symbols() != W(d, DFR_SYMBOLS) || pendfn())
    return 0;
  Ref below = W(d, 3);
  if (frame_class(below) == SI_LOCAL) {
    // Restoring a system variable may allocate: such a call returns.
    for (Ref f = below; frame_class(f) == SI_LOCAL; f = W(f, 3))
      for (uint32_t i = 0; i < W(f, 4); ++i) {
        Ref sym = W(f, 5 + LOCAL_ENTRY_WORDS * i);
        if (is_pocket_ref(sym) && name_class(sym) == NC_SYSVAR) return 0;
      }
    // Plain names come back without allocating: nothing moves meanwhile.
    si_top() = below;
    while (frame_class(si_top()) == SI_LOCAL) si_unshadow();
    W(d, 3) = si_top();
    si_top() = d;
  }
  // What the dfn's last statement left in the argument slots goes first, as
  // a return lets it go before the operator takes the value: the value and
  // ⍵ are then often held only by the frame, and the step reuses them.
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  g_eng.item_outer_hook = g_eng.error_hook;
  g_eng.error_hook = item_loop_error;
  const bool more = g_services.item_loop_step();
  g_eng.error_hook = std::exchange(g_eng.item_outer_hook, nullptr);
  if (!more) {
    item_value_to_slot();
    return 0;
  }
  return item_restart(si_top());
}

// A dfn an item loop called: its frame, right above the loop's record (no
// names captured under it), is marked to be driven by the loop.
void item_loop_mark() {
  Ref d = si_top();
  Ref below = W(d, 3);
  if (is_dfn_record(d) && frame_class(below) == SI_RECORD && !is_dfn_frame(below)) W(d, DFR_FLAGS) |= DFF_ITEM_LOOP;
}

int dfn_return() {
  Ref d = si_top();
  if (type_word(d) != DFN_TYPE_WORD) TV_SIGNAL(EN_SYNTAX, 0, "engine", 125);
  if (W(d, DFR_FLAGS) & DFF_ITEM_LOOP) {
    if (int rc = dfn_next_item(d)) return rc;
    item_value_to_slot();
    W(si_top(), DFR_FLAGS) &= ~DFF_ITEM_LOOP;  // the loop is done with it
  }
  // A shy last value stays shy for the caller.
  const bool shy = pflag(FLAG_SHY) && !slot_empty(SLOT_RESULT);
  dfn_unwind_here();
  // Back in a dfn, or in a parenthesis or bracket of one, with a value: the
  // caller takes it at once (nothing waits for it on the SI).
  const Ref top = si_top();
  if (!slot_empty(SLOT_RESULT) && (type_word(top) == DFN_TYPE_WORD || frame_class(top) == SI_PENDING)) {
    if (int rc = paren_closes_on_return(top)) return rc;
    return take_returned_value(shy);
  }
  g_eng.result_shy = shy;
  return ACT_RETURN;
}

// A fresh record for a call, copied from a dfn value or a running frame:
// only what describes the dfn is kept; the words a running frame uses for
// its caller and arguments start empty.
void dfn_copy_into(Ref c, Ref src) {
  std::memcpy(wp(c) + 1, wp(src) + 1, 4ull * (DFR_RECORD_WORDS - 1));
  W(c, 1) = 1;
  W(c, 3) = 0;
  for (uint32_t w : kDfnRunning) W(c, w) = 0;
  W(c, DFR_FLAGS) &= ~DFF_ALPHA_FN;
  // The reference words are the record's slots (its SI link is clear); those
  // just cleared hold nothing.
  static_assert(DFR_SLOTS == 14 && std::size(kDfnShared) + std::size(kDfnRunning) == DFR_SLOTS);
  for (uint32_t w : kDfnShared) pocket_ref(W(c, w));
}



// A dfn written inside another sees that dfn's names as it sees them, even
// when it is called from deeper frames that have localised the same names
// (an operator that assigns names of its own): for the call, each such name
// takes again the value the enclosing dfn sees, in a localisation frame under
// the new record that its return undoes.
template <typename Emit>
void dfn_captured_names(Ref top, Ref enc, Emit emit) {
  for (Ref lf = W(enc, 3); is_pocket_ref(lf) && frame_class(lf) == SI_LOCAL; lf = W(lf, 3)) {
    for (uint32_t i = 0; i < W(lf, 4); ++i) {
      Ref sym = W(lf, 5 + LOCAL_ENTRY_WORDS * i);
      if (!is_pocket_ref(sym) || tw_kind(type_word(sym)) != KIND_SYMBOL || name_class(sym) == NC_SYSVAR) continue;
      // The value the enclosing dfn sees: saved by the shadowing nearest to it.
      bool shadowed = false;
      Ref seen = 0;
      uint32_t cls = 0;
      for (Ref f = top; f != enc; f = W(f, 3)) {
        if (frame_class(f) != SI_LOCAL) continue;
        for (uint32_t j = 0; j < W(f, 4); ++j) {
          Ref e = f + 4 * (5 + LOCAL_ENTRY_WORDS * j);
          if (W(e, 0) != sym) continue;
          shadowed = true;
          seen = W(e, 1);
          cls = W(e, 2) & 0xF;
        }
      }
      if (shadowed && seen != W(sym, 5)) emit(sym, seen, cls);
    }
  }
}

void dfn_capture(Ref d) {
  if (W(d, DFR_DEPTH) == 0) return;  // written at the outermost level
  Ref body = W(d, DFR_BODY);
  uint32_t open = W(d, DFR_OPEN), close = W(d, DFR_CLOSE);
  Ref enc = 0;
  bool shadowing = false;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = W(f, 3)) {
    if (is_dfn_frame(f) && W(f, DFR_BODY) == body) {
      // Another call of the same dfn sees the names as its own call set them.
      if (W(f, DFR_OPEN) == open) return;
      if (W(f, DFR_OPEN) < open && close < W(f, DFR_CLOSE)) {
        enc = f;
        break;
      }
    }
    shadowing |= frame_class(f) == SI_LOCAL;
  }
  if (!enc || !shadowing) return;
  uint32_t n = 0;
  dfn_captured_names(si_top(), enc, [&n](Ref, Ref, uint32_t) { ++n; });
  if (!n) return;
  LocalRoots hold(1);
  pocket_ref(enc);
  hold.set(0, enc);
  shadow_frame_push(n);  // moves blocks: the walk below starts afresh
  dfn_captured_names(W(si_top(), 3), hold.get(0), [](Ref sym, Ref seen, uint32_t cls) {
    pocket_ref(seen);
    shadow_one(sym, seen, cls);
  });
}

inline int dfn_enter(Ref d);

// A call in tail position of the same dfn returns from the caller first,
// so a dfn that calls itself last does not grow the SI.
inline bool dfn_call_is_tail(Ref top) {
  return g_eng.tail_position && !pendfn() && type_word(top) == DFN_TYPE_WORD &&
         W(top, DFR_BODY) == W(curfn(), DFR_BODY) &&
         !(W(top, DFR_FLAGS) & (DFF_SUSPENDED | DFF_GUARD | DFF_ITEM_LOOP));
}

int dfn_call_general(Ref top, bool tail);

int dfn_call() {
  Ref top = si_top();
  bool tail = dfn_call_is_tail(top);
  if (!tail && W(curfn(), DFR_DEPTH) == 0) {
    // The common call: nothing to unwind first, no names to capture, and a
    // record at hand (the value itself, or a spare) so nothing allocates.
    Ref fn = curfn();
    Ref d = W(fn, 1) > 1 ? dfn_spare_take(fn) : fn;
    if (d) {
      curfn() = 0;
      g_eng.tail_position = false;
      if (d != fn) --W(fn, 1);  // held elsewhere too: a dfn's count above one only drops
      return dfn_enter(d);
    }
  }
  return dfn_call_general(top, tail);
}

// A call that may unwind its caller first, capture names or allocate its
// record.
[[gnu::noinline]] int dfn_call_general(Ref top, bool tail) {
  LocalRoots r(1);
  r.set(0, curfn());
  curfn() = 0;
  // A dfn written inside the caller sees the names the caller localised.
  bool inner_sees_locals = tail && W(r.get(0), DFR_DEPTH) > W(top, DFR_DEPTH) && frame_class(W(top, 3)) == SI_LOCAL;
  if (tail && (dfn_has_guards(top) || inner_sees_locals)) {
    // Its error guards must go on catching, or its names stay visible: the
    // caller stays, with nothing left to do but return, and is no longer a
    // level of its own.
    W(top, DFR_FLAGS) |= DFF_TRANSPARENT;
  } else if (tail) {
    // The arguments of the new call survive the caller's return.
    LocalRoots args(2);
    Ref lv = sys_slot(SLOT_LEFT), rv = sys_slot(SLOT_RIGHT);
    args.set(0, slot_pocket(lv));
    args.set(1, slot_pocket(rv));
    slot_pocket(lv) = slot_accessor(lv) = slot_interior(lv) = 0;
    slot_pocket(rv) = slot_accessor(rv) = slot_interior(rv) = 0;
    dfn_unwind();
    slot_set(sys_slot(SLOT_LEFT), args.take(0));
    slot_set(sys_slot(SLOT_RIGHT), args.take(1));
  }
  g_eng.tail_position = false;
  // Every call runs in a record of its own.
  if (W(r.get(0), 1) > 1) {
    Ref c = dfn_spare_take(r.get(0));
    if (!c) {
      c = getspace(DFR_RECORD_WORDS);
      dfn_copy_into(c, r.get(0));
    }
    r.set(0, c);
  }
  dfn_capture(r.get(0));
  return dfn_enter(r.take(0));
}

// The record d (taken over) goes on the SI and its body starts.
[[gnu::always_inline]] inline int dfn_enter(Ref d) {
  W(d, DFR_FLAGS) &= ~(DFF_TRANSPARENT | DFF_SUSPENDED | DFF_ITEM_LOOP | DFF_GIVING | DFF_GUARD);
  release_word(d + 4 * DFR_GUARDS);
  W(d, 3) = si_top();
  si_top() = d;
  W(d, DFR_CALLER_PENDFN) = pendfn();
  pendfn() = 0;
  flags_to_words(wp(d) + DFR_CALLER_FLAGS);
  positions_save(d, DFR_CALLER_PENDFN_POS, DFR_CALLER_CURFN_POS);
  Ref ls = line_slot();
  Ref caller = slot_pocket(ls);
  W(d, DFR_CALLER_OFFSET) = caller ? token_ptr() - caller : 0;
  W(d, DFR_CALLER_LINE) = caller;
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  W(d, DFR_CALLER_SYMS) = line_symbols();
  line_symbols() = W(d, DFR_SYMBOLS);
  pocket_ref(line_symbols());
  Ref body = W(d, DFR_BODY);
  pocket_ref(body);
  slot_pocket(ls) = body;
  if (W(d, DFR_ALPHA) | W(d, DFR_OMEGA)) {  // a kept or new record has none
    release_word(d + 4 * DFR_ALPHA);
    release_word(d + 4 * DFR_OMEGA);
  }
  Ref lv = sys_slot(SLOT_LEFT), rv = sys_slot(SLOT_RIGHT);
  W(d, DFR_ALPHA) = slot_pocket(lv);
  W(d, DFR_OMEGA) = slot_pocket(rv);
  slot_pocket(lv) = slot_interior(lv) = slot_accessor(lv) = 0;
  slot_pocket(rv) = slot_interior(rv) = slot_accessor(rv) = 0;
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  dfn_enter_poll(d);
  // The token-loop head has nothing to do at a dfn's first statement (no
  // line of several statements, no function pending): it starts at once.
  return peek_byte() == TK_DIAMOND ? int{L_HEAD} : int{ACT_STATEMENT};
}

// The dfn d, on top of the SI with its body current, starts at its first
// statement (an interrupt waiting is taken there).
inline int dfn_enter_poll(Ref d) {
  Ref body = W(d, DFR_BODY);
  W(d, DFR_CURRENT) = W(d, DFR_START);
  token_ptr() = body + W(d, DFR_START) - kw_size_at(body, W(d, DFR_START));
  loop::poll_pending();
  if (g_interrupts_enabled && g_interrupt_pending) {
    g_interrupt_pending = 0;
    g_eng.error_pos = W(d, DFR_START);
    TV_SIGNAL(1002, 0, "dfns", 1);
  }
  return L_HEAD;
}

// A derived function of a dfn operator: the dfn runs in a record of its own
// with the operands in words 11 and 12.
int dfn_operator_call() {
  LocalRoots r(1);
  Ref p = curfn();
  Ref d = W(p, 4);
  Ref c = dfn_spare_take(d);
  if (!c) {
    c = getspace(DFR_RECORD_WORDS);
    p = curfn();
    d = W(p, 4);
    dfn_copy_into(c, d);
  }
  W(c, DFR_LEFT_OPERAND) = W(p, 3);
  pocket_ref(W(p, 3));
  W(c, DFR_RIGHT_OPERAND) = W(p, 5);
  pocket_ref(W(p, 5));
  // The record replaces the derived function as the function to call.
  curfn() = c;
  pocket_release(p);
  return dfn_call();
}

// The position of the token to the left of the one whose code byte is at p.
Ref token_left_of(Ref p) {
  switch (*at<uint8_t>(p)) {
    case 95: return p - (*at<uint8_t>(p - 3) == 112 ? 4 : 5);
    case 61: case 62: case 63: case 69: case 76: case 86: case 87: case 94: return p - 2;
    case 29:  // a dotted chain: its bytes and their count to the left
      return p - 3 - (static_cast<uint32_t>(*at<uint8_t>(p - 2)) << 8 | *at<uint8_t>(p - 1));
    case 13: case 26: case 27: case 28: case 81: case 102: return p - 3;
    default: return p - 1;
  }
}

// Whether a token code is a primitive function, an operator or a bracket.
bool is_function_or_bracket(uint8_t b) {
  return (b >= TK_PLUS && b <= TK_CIRCLE) || (b >= TK_TILDE && b <= TK_NOT_EQUAL) ||
         (b >= TK_MATCH && b <= TK_SQUAD) || b == TK_JOT || (b >= TK_SLASH && b <= TK_DOT) || b == TK_QSF ||
         b == TK_QSO || (b >= TK_EACH && b <= TK_IBEAM) || (b >= TK_LEFT_TACK && b <= TK_RANK) || b == TK_KEY ||
         b == TK_RIGHT_BRACKET;
}

// Whether the assignment whose arrow is to the right of p only changes part
// of its target or applies a function to it.
bool assignment_modifies(Ref line, Ref p) {
  while (p > line + 32 && *at<uint8_t>(p) == TK_WHITE) p = token_left_of(p);
  if (p <= line + 32) return false;
  uint8_t b = *at<uint8_t>(p);
  if (b != TK_RIGHT_PAREN) return is_function_or_bracket(b);
  // A parenthesised target holding a function is a selection.
  int level = 0;
  for (; p > line + 32; p = token_left_of(p)) {
    b = *at<uint8_t>(p);
    if (b == TK_RIGHT_PAREN) ++level;
    else if (b == TK_LEFT_PAREN && --level == 0) return false;
    else if (b == TK_EOL || b == TK_DIAMOND) return false;
    else if (is_function_or_bracket(b)) return true;
  }
  return false;
}

// Names and system variables (⎕ and ⍞ aside) to the left of an assignment
// arrow inside a dfn become the dfn's own: each is localised (once) in a
// frame directly below the dfn record; a system variable keeps its value
// until it is assigned.
//
// A modified, indexed or selective assignment (x+←1, x[i]←0, (2↑x)←0)
// changes the name where it is visible and localises nothing.
void dfn_localise_targets() {
  Ref line = token_line();
  if (assignment_modifies(line, token_ptr())) return;
  // Targets: a line-list index, or SYSVAR_TARGET + a system-variable number.
  constexpr uint32_t SYSVAR_TARGET = 1u << 31;
  std::vector<uint32_t> targets;
  int level = 0;
  for (Ref p = token_ptr(); p > line + 32;) {
    uint8_t b = *at<uint8_t>(p);
    if (b >= 112) {
      if (level >= 0) targets.push_back(b - 112u);
      p -= 1;
      continue;
    }
    if (b == 95) {  // long value: hi, lo, 95 with the name base 112 to its left
      uint32_t v = static_cast<uint32_t>(*at<uint8_t>(p - 2)) << 8 | *at<uint8_t>(p - 1);
      uint8_t sub = *at<uint8_t>(p - 3);
      if (sub == 112) targets.push_back(v);
      p -= sub == 112 ? 4 : 5;
      continue;
    }
    if (b == 62) {  // a system variable: its number to the left
      targets.push_back(SYSVAR_TARGET | *at<uint8_t>(p - 1));
      p -= 2;
      continue;
    }
    if (b == 97) ++level;  // ) opens a level, read leftwards
    if (b == 96 && --level < 0) break;
    if (b == 111 || b == 102 || b == 103 || b == 106) break;
    p = token_left_of(p);
  }
  // System-variable nodes are made before any frame is looked at.
  for (uint32_t t : targets)
    if (t & SYSVAR_TARGET) sysvar_symbol(t & ~SYSVAR_TARGET);
  auto symbol = [&](uint32_t t) { return t & SYSVAR_TARGET ? sysvar_symbol(t & ~SYSVAR_TARGET) : linelist_entry(t); };
  Ref d = nearest_dfn();
  std::vector<uint32_t> todo;  // targets whose symbols stay rooted by the line list or the ⎕-list
  for (uint32_t t : targets) {
    Ref sym = symbol(t);
    if (tw_kind(type_word(sym)) != KIND_SYMBOL) continue;
    bool done = false;
    for (Ref f = W(d, 3); is_pocket_ref(f) && frame_class(f) == SI_LOCAL && !done; f = W(f, 3))
      for (uint32_t e = 0; e < W(f, 4); ++e)
        if (W(f, 5 + 3 * e) == sym) done = true;
    for (uint32_t u : todo) done |= symbol(u) == sym;
    if (!done) todo.push_back(t);
  }
  if (todo.empty()) return;
  shadow_frame_push(static_cast<uint32_t>(todo.size()));
  for (uint32_t t : todo) {
    if (t & SYSVAR_TARGET)
      shadow_sysvar(t & ~SYSVAR_TARGET);
    else
      shadow_one(linelist_entry(t), 0, 0);
  }
  // Move the new frame from the top to directly below the dfn record.
  Ref f = si_top();
  d = nearest_dfn();
  if (f == d) return;
  si_top() = W(f, 3);
  W(f, 3) = W(d, 3);
  W(d, 3) = f;
}

// An error guard reached: its error numbers (the statement's value) guard
// the rest of the dfn, and what it calls. The guards of a frame are kept in
// its word 13 as an int32 vector of {position of the ::, count, numbers}
// groups, newest last.
int dfn_error_guard_start(Ref d, uint32_t link) {
  LocalRoots keep(1);
  pocket_ref(d);
  keep.set(0, d);
  int rc = finish_pending(g_eng.token_start);
  if (rc > 0) return rc;
  g_eng.error_pos = link;  // a bad list of numbers is the guard's fault
  if (rc == FINISH_FN_ALONE || slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 139);
  Ref v = slotp(SLOT_RESULT);
  uint32_t tw = type_word(v);
  if (tw_kind(tw) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "engine", 140);
  if (tw_rank(tw) > 1) TV_SIGNAL(EN_RANK, 0, "engine", 141);
  std::vector<int32_t> codes;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t c;
    switch (tw_etype(tw)) {
      case ET_BOOLEAN: c = (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1; break;
      case ET_INT8: c = pocket_data_as<int8_t>(v)[i]; break;
      case ET_INT16: c = pocket_data_as<int16_t>(v)[i]; break;
      case ET_INT32: c = pocket_data_as<int32_t>(v)[i]; break;
      default: TV_SIGNAL(EN_DOMAIN, 0, "engine", 142);
    }
    if (c < 0) TV_SIGNAL(EN_DOMAIN, 0, "engine", 143);
    codes.push_back(static_cast<int32_t>(c));
  }
  slot_release(sys_slot(SLOT_RESULT));
  d = keep.get(0);
  Ref old = W(d, DFR_GUARDS);
  uint32_t had = is_pocket_ref(old) ? pocket_count(old) : 0;
  Ref g = pocket_alloc_fixed(ET_INT32, 1, had + 2 + static_cast<uint32_t>(codes.size()));
  d = keep.get(0);
  old = W(d, DFR_GUARDS);
  int32_t* gd = pocket_data_as<int32_t>(g);
  if (had) std::memcpy(gd, pocket_data_as<int32_t>(old), 4ull * had);
  gd[had] = static_cast<int32_t>(link);
  gd[had + 1] = static_cast<int32_t>(codes.size());
  if (!codes.empty()) std::memcpy(gd + had + 2, codes.data(), 4 * codes.size());
  W(d, DFR_GUARDS) = g;
  pocket_release(old);
  // The guarded expression runs only when an error is caught.
  Ref line = token_line();
  uint32_t after = kw_link_at(line, link);
  uint32_t k = kw_code_at(line, after);
  if (dfn_closing(k)) return dfn_return();
  return goto_statement(kw_link_at(line, after));
}

// A control structure's keyword: the expression to its right is finished
// first, and its value (if any) goes to the right slot. Names to the left of
// :In and :InEach are read as names to assign to.
int control_keyword(uint32_t k, uint32_t link, uint32_t depth) {
  uint32_t pos = g_eng.token_start;
  int rc = finish_pending(pos);
  if (rc > 0) return rc;
  if (rc == FINISH_FN_ALONE || pendfn()) TV_SIGNAL(EN_SYNTAX, 0, "ctrl", 608);
  if (!slot_empty(SLOT_RESULT)) slot_move(SLOT_RIGHT, SLOT_RESULT);
  g_eng.error_pos = pos;  // a value the keyword refuses is its fault
  rc = ctrl_execute(k, pos, link, depth);
  if (rc) return rc;
  pflag_set(FLAG_TARGET, k == 12 || k == 42);
  pflag_set(FLAG_STMT_START, true);
  return ACT_READ;
}

// One step at a dfn structure keyword: `k` is the keyword read (the left end
// of the statement just run), `link` the position of the keyword that ends it.
int dfn_step(uint32_t k, uint32_t link) {
  Ref line = token_line();
  uint32_t t = kw_code_at(line, link);
  bool closing = dfn_closing(t);
  if (dfn_closing(k)) {
    if (t != 27) TV_SIGNAL(EN_SYNTAX, 0, "engine", 130);
    return dfn_create(k == 30 ? 2 : k == 31 ? 4 : 5, link);
  }
  Ref d = nearest_dfn();
  if (!d) TV_SIGNAL(EN_SYNTAX, 0, "engine", 131);
  bool starts = k == 27 || dfn_separator(k);  // k is a statement's left end
  bool ends = (starts && closing) || ((k == 28 || k == 34) && (closing || dfn_separator(t)));
  if (ends) {
    // The end of the dfn: the statement's value (if any) is the result.
    g_eng.tail_position = curfn() && curfn() != 58;
    int rc = finish_pending(g_eng.token_start);
    g_eng.tail_position = false;
    if (rc == FINISH_FN_ALONE) curfn_to_result();
    else if (rc) return rc;
    // A last statement that assigns, or whose value is otherwise shy, gives
    // that value as the result, still shy: {a←⍵}3 shows nothing, and
    // x←{a←⍵}3 sets x.
    return dfn_return();
  }
  if (starts && t == 28) {
    // A guard's condition.
    W(d, DFR_FLAGS) |= DFF_GUARD;
    int rc = finish_pending(g_eng.token_start);
    d = nearest_dfn();
    W(d, DFR_FLAGS) &= ~DFF_GUARD;
    if (rc > 0) return rc;
    if (rc == FINISH_FN_ALONE || slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 132);
    Ref v = slotp(SLOT_RESULT);
    uint32_t tw = type_word(v);
    if (tw_kind(tw) != KIND_SIMPLE || (tw_rank(tw) != 0 && pocket_count(v) != 1))
      TV_SIGNAL(EN_DOMAIN, 80, "engine", 133);
    int32_t b;
    switch (tw_etype(tw)) {
      case ET_BOOLEAN: b = *at<uint8_t>(pocket_data(v)) >> 7; break;
      case ET_INT8: b = *at<int8_t>(pocket_data(v)); break;
      case ET_INT16: b = *at<int16_t>(pocket_data(v)); break;
      case ET_INT32: b = *at<int32_t>(pocket_data(v)); break;
      case ET_FLOAT64: {
        double x = *at<double>(pocket_data(v));
        b = x == 0 ? 0 : x == 1 ? 1 : 2;
        break;
      }
      default: b = 2; break;
    }
    if (b != 0 && b != 1) TV_SIGNAL(EN_DOMAIN, 80, "engine", 134);
    line = token_line();
    uint32_t after = kw_link_at(line, link);  // end of the guarded expression
    if (b) return goto_statement(after);
    if (dfn_closing(kw_code_at(line, after))) {
      slot_release(sys_slot(SLOT_RESULT));
      return dfn_return();
    }
    return goto_statement(kw_link_at(line, after));
  }
  if (starts && dfn_separator(t)) {
    // A statement ended: an assignment or nothing goes on to the next one;
    // any other value is the result.
    g_eng.tail_position = curfn() && curfn() != 58;
    int rc = finish_pending(g_eng.token_start);
    g_eng.tail_position = false;
    if (rc == FINISH_FN_ALONE) curfn_to_result();
    else if (rc) return rc;
    if (pflag(FLAG_SHY) || slot_empty(SLOT_RESULT)) return goto_statement(kw_link_at(token_line(), link));
    return dfn_return();
  }
  if (starts && t == 33) {
    // A default-⍺ statement: skipped when ⍺ is given.
    if (curfn() || !slot_empty(SLOT_LEFT) || !slot_empty(SLOT_RIGHT)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 135);
    uint32_t end = kw_link_at(line, link);
    if (W(d, DFR_ALPHA)) return goto_statement(kw_link_at(line, end));
    return goto_statement(end);
  }
  if (k == 33) {
    int rc = finish_pending(g_eng.token_start);
    if (rc > 0) return rc;
    d = nearest_dfn();
    if (W(d, DFR_ALPHA)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 136);
    if (rc == FINISH_FN_ALONE) {
      W(d, DFR_ALPHA) = curfn();
      curfn() = 0;
      W(d, DFR_FLAGS) |= DFF_ALPHA_FN;
    } else {
      if (slot_empty(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 0, "engine", 137);
      Ref res = sys_slot(SLOT_RESULT);
      W(d, DFR_ALPHA) = slot_pocket(res);
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    }
    line = token_line();
    if (dfn_closing(t)) return dfn_return();
    return goto_statement(kw_link_at(line, link));
  }
  if (starts && t == 34) return dfn_error_guard_start(d, link);
  TV_SIGNAL(EN_SYNTAX, 0, "engine", 138);
}

int chain_value_to_call(Ref v, uint32_t pos);

// What dfn_quick_item_end leaves dfn_quick_statement to do besides
// returning its code: value the dfn's statement anew, or make q's value
// the result as for any other dfn.
enum : int { QUICK_AGAIN = -1, QUICK_VALUE = -2 };

// Whether q's value is an int16 or int32 number the item loop may take.
inline bool quick_number(const FastDfnStatement& q) {
  return !q.value.p && (q.value.t == ET_INT16 || q.value.t == ET_INT32);
}

// The end of the dfn d driven by an item loop, by its statement at `end`
// that the quick path valued to q, a number (quick_number): it goes to the
// loop as it stands, and while the loop gives d its next items at once the
// statement of a dfn of one statement is valued again here. Kept out of
// dfn_quick_statement, where a call that no loop drives pays for it.
[[gnu::noinline]] int dfn_quick_item_end(Ref d, uint32_t end, FastDfnStatement& q) {
  if (W(d, DFR_START) == end) fast_dfn_plan(W(d, DFR_BODY), end, q);
  for (int taken = item_number_next(d, q.value.t, q.value.v); taken;
       taken = g_services.item_number_step(q.value.t, q.value.v, taken)) {  // what item_number_next tests holds still
    // The loop took the number and gave the next item: the dfn starts
    // again as its return and the token-loop head would start it.
    g_eng.token_start = g_eng.error_pos = q.open_pos;
    item_restart(d);
    pflag_set(FLAG_STMT_START, true);
    g_eng.fnresult = 0;
    // A dfn of this one statement: it is valued again at once, with
    // nothing pending, as dfn_quick_statement would value it.
    if (W(d, DFR_START) != end) return QUICK_AGAIN;
    if (!fast_dfn_again(d, q)) return 0;
    fast_dfn_ran();
    pflag_set(FLAG_ONE_ITEM, true);
    pflag_set(FLAG_LEFT_ONE_ITEM, true);
    g_eng.error_pos = q.fn_pos;
    if (!quick_number(q)) return QUICK_VALUE;
  }
  if (item_value_handover(d, q.value.t, q.value.v)) {
    g_eng.token_start = g_eng.error_pos = q.open_pos;
    return dfn_return();
  }
  return QUICK_VALUE;
}

// A statement of the running dfn that the quick path values whole
// (engine/fastline.h): with its value, the steps dfn_step takes at the
// keyword that opens it. 0 when the token loop is to run it.
int dfn_quick_statement() {
again:
  const Ref d = si_top();
  const Ref body = W(d, DFR_BODY);
  uint32_t end = W(d, DFR_CURRENT);
  // At the statement's start in the dfn's body, nothing pending (one test).
  if ((slot_pocket(sys_slot(SLOT_LEFT)) | slot_pocket(sys_slot(SLOT_RIGHT)) | slot_pocket(sys_slot(SLOT_RESULT)) |
       curfn() | pendfn() | sysw(SW_TRIGGERS) | (token_line() ^ body) |
       (token_ptr() ^ (body + end - kw_size_at(body, end)))) != 0)
    return 0;
next:
  FastDfnStatement q;
  if (!fast_dfn_statement(d, body, end, q)) return 0;
  const uint32_t k = q.open_code, t = kw_code_at(body, end);
  if (!k) {
    // The chain at the statement's right end: its value as if read, the
    // token that takes it next.
    fast_dfn_ran();
    g_eng.error_pos = q.fn_pos;
    const Ref v = fast_dfn_value(q);
    if (const int rc = chain_value_to_call(v, q.open_pos)) return rc;
    token_ptr() = token_line() + q.open_pos;
    g_eng.token_start = g_eng.error_pos = q.open_pos;
    // As push_value leaves it, the reference taken over.
    const Ref z = sys_slot(SLOT_RESULT);
    slot_pocket(z) = v;
    slot_interior(z) = slot_accessor(z) = 0;
    pflag_set(FLAG_ONE_ITEM, true);
    return L_STATE1;
  }
  const bool starts = k == 27 || dfn_separator(k);
  const bool ends = (starts && (dfn_closing(t) || dfn_separator(t))) ||
                    ((k == 28 || k == 34) && (dfn_closing(t) || dfn_separator(t)));
  if (!ends && !(starts && t == 28)) return 0;
  int cond = 0;
  if (!ends && (cond = fast_dfn_condition(q)) < 0) return 0;  // the engine's DOMAIN ERROR
  // As the token loop leaves things once it has read the opening keyword.
  fast_dfn_ran();
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_LEFT_ONE_ITEM, true);
  if (ends) {
    // The value is the result (a statement ended by a separator has one,
    // which is not shy).
    g_eng.error_pos = q.fn_pos;
    if ((W(si_top(), DFR_FLAGS) & DFF_ITEM_LOOP) && dfn_closing(t) && quick_number(q)) [[unlikely]] {
      const int rc = dfn_quick_item_end(d, end, q);
      if (rc == QUICK_AGAIN) goto again;
      if (rc != QUICK_VALUE) return rc;
    }
    const Ref v = fast_dfn_value(q);
    const Ref z = sys_slot(SLOT_RESULT);
    slot_pocket(z) = v;
    slot_interior(z) = slot_accessor(z) = 0;
    g_eng.token_start = g_eng.error_pos = q.open_pos;
    return dfn_return();
  }
  g_eng.token_start = g_eng.error_pos = q.open_pos;
  // A guard's condition: its expression runs, or the statement after it.
  const uint32_t after = kw_link_at(body, end);
  if (!cond && dfn_closing(kw_code_at(body, after))) return dfn_return();
  // That statement starts as goto_statement and the loop's head start it
  // (the slots are empty and nothing is pending, as the test above found
  // them), and is tried at once; the token loop reads it where it is not
  // taken.
  end = cond ? after : kw_link_at(body, after);
  W(d, DFR_CURRENT) = end;
  token_ptr() = body + end - kw_size_at(body, end);
  loop::poll_pending();
  if (g_interrupts_enabled && g_interrupt_pending) {
    g_interrupt_pending = 0;
    g_eng.error_pos = end;
    TV_SIGNAL(1002, 0, "dfns", 2);
  }
  pflag_set(FLAG_TARGET, false);
  pflag_set(FLAG_STMT_START, true);
  pflag_set(FLAG_SHY, false);
  g_eng.fnresult = 0;
  goto next;
}

// Statements of dfns that the quick path takes one after another (a guard
// and its value, each's next item), without going round the engine loop:
// at each start what the loop does there (a dfn's line has no diamond
// frame). 0 when the first is left to the token loop; ACT_READ when a later
// one is, its start done.
int dfn_quick_statements() {
  int rc = dfn_quick_statement();
  while (rc == ACT_STATEMENT || rc == L_HEAD) {
    if (rc == L_HEAD) {
      release_word(SYSBLOCK + 4 * SW_CURFN);
      pflag_set(FLAG_TARGET, false);
    }
    pflag_set(FLAG_STMT_START, true);
    pflag_set(FLAG_SHY, false);
    g_eng.fnresult = 0;
    if (!is_dfn_record(si_top())) return ACT_READ;
    rc = dfn_quick_statement();
    if (!rc) return ACT_READ;
  }
  return rc;
}

// ---------------------------------------------------------------- tokens

// ---------------------------------------------------------------- brackets

// A bracket that indexes the value to its left (an axis bracket is open: it
// waits for its function).
inline bool is_index_bracket(uint32_t f) {
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 98 && W(f, 3) == 0 &&
         (type_word(f) & FN_CLOSED);
}

// Whether the name with line-list index i reads as a value.
bool name_reads_as_value(uint32_t i) {
  Ref node = linelist_entry(i);
  if (!is_pocket_ref(node) || tw_kind(type_word(node)) != KIND_SYMBOL || pflag(FLAG_TARGET)) return true;
  uint32_t cls = (type_word(node) >> 12) & 0xF;
  for (int hops = 0; cls == 13 && hops < 256; ++hops) {
    node = W(node, 5);
    if (!is_pocket_ref(node)) return true;
    if (tw_kind(type_word(node)) != KIND_SYMBOL) node = W(node, 6);
    cls = (type_word(node) >> 12) & 0xF;
  }
  if (cls == 3) {
    // A niladic defined function gives a value.
    uint32_t v = W(node, 5);
    return is_pocket_ref(v) && (tw_kind(type_word(v)) == KIND_DEFFN || tw_kind(type_word(v)) == KIND_EXTFN) &&
           !(type_word(v) & 0xC0);
  }
  return cls != 4;
}

// Whether the token left of a bracket gives a value (the bracket indexes
// it) rather than a function (the bracket is its axis).
bool value_to_left() {
  Ref p = token_ptr();
  if (p <= line_eol(token_line())) return false;
  uint8_t b = *at<uint8_t>(p);
  if (b >= 112) return name_reads_as_value(b - 112u);
  switch (b) {
    case 0: case 1: case 62: case 63: case 86: case 87: case 97: case 99: case 107:
      return true;
    case 29:  // a dotted chain: ns.name[i] indexes the name's value
      return true;
    case 95: {
      uint8_t sub = *at<uint8_t>(p - 3);
      if (sub == 86 || sub == 87) return true;
      if (sub != 112) return false;
      return name_reads_as_value(static_cast<uint32_t>(*at<uint8_t>(p - 2)) << 8 | *at<uint8_t>(p - 1));
    }
    case 76: {
      uint8_t m = *at<uint8_t>(p - 1);
      Ref d = nearest_dfn();
      if (!d || m == 1) return m == 1;
      if (m == 0) return !(W(d, DFR_FLAGS) & DFF_ALPHA_FN);
      if (m == 3 || m == 4) {
        uint32_t v = W(d, m == 3 ? DFR_LEFT_OPERAND : DFR_RIGHT_OPERAND);
        return is_value_operand(v);
      }
      return false;
    }
    default:
      return false;
  }
}

// [ : the bracket's indices are complete. With a value to its left the
// bracket indexes it: the registers wait in a pending-call frame of code 3
// while that value is read; otherwise it is the axis of the function to its
// left.
int bracket_close() {
  int rc = finish_pending(g_eng.token_start);
  if (rc > 0) return rc;
  if (rc == FINISH_FN_ALONE) TV_SIGNAL(EN_SYNTAX, 0, "engine", 86);
  LocalRoots keep(1);
  Ref res = sys_slot(SLOT_RESULT);
  keep.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  // The indices after each ; wait in holding frames, the second on top.
  uint32_t n = 1;
  Ref f = si_top();
  while (is_pocket_ref(f) && frame_class(f) == SI_HOLDING && frame_code(f) == 0) {
    ++n;
    f = W(f, 3);
  }
  if (!is_pocket_ref(f) || frame_class(f) != SI_PENDING || frame_code(f) != 2) TV_SIGNAL(EN_SYNTAX, 0, "engine", 85);
  if (n > 1) {
    Ref rec = record_new(REC_INDEX_LIST, n, n);
    W(rec, 5) = keep.take(0);
    keep.set(0, rec);
    for (uint32_t k = 1; k < n; ++k) {
      Ref h = si_top();
      W(keep.get(0), 5 + k) = W(h, 4);
      W(h, 4) = 0;
      frame_pop();
    }
  }
  si_pop_call_frame();
  if (value_to_left()) {
    Ref p = fn_pocket_new(98);
    W(p, 2) |= FN_CLOSED;
    W(p, 5) = keep.take(0);
    keep.set(0, p);
    si_push_call_frame(3);
    curfn() = keep.take(0);
    return ACT_READ;
  }
  if (n > 1 || !keep.get(0)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 86);
  // An axis: a function value that waits for the function to its left.
  Ref p = fn_pocket_new(98);
  W(p, 5) = keep.take(0);
  return push_function(p);
}

// Bracket indexing as the performance monitor counts it: reach indexing
// when the first index is nested, else simple; the array (a target's
// value) and the first index describe it.
uint32_t note_indexing() {
  Ref a = slotp(SLOT_LEFT), x = slotp(SLOT_RIGHT);
  if (is_pocket_ref(a) && tw_kind(type_word(a)) == KIND_SYMBOL) a = W(a, 5);
  if (is_pocket_ref(x) && type_word(x) == record_type_word(SI_RECORD, REC_INDEX_LIST)) x = W(x, 5);
  bool reach = is_pocket_ref(x) && tw_kind(type_word(x)) == KIND_NESTED;
  return aplmon_note_call(a, reach ? APLMON_REACH_INDEX : APLMON_SIMPLE_INDEX, x);
}

// A value met an index bracket: index it, then take the registers back.
int bracket_value() {
  Ref top = si_top();
  if (frame_class(top) != SI_PENDING || frame_code(top) != 3) TV_SIGNAL(EN_SYNTAX, 0, "engine", 96);
  if (!g_bracket_index) TV_SIGNAL(EN_NONCE, 0, "engine", 92);
  // The pending function tells an indexed assignment from other targets.
  int use = W(top, CF_CURFN) == 58 ? 1 : 2;
  slot_move(SLOT_LEFT, SLOT_RESULT);
  Ref spec = W(curfn(), 5);
  pocket_ref(spec);
  slot_set(sys_slot(SLOT_RIGHT), spec);
  uint32_t timing = g_eng.aplmon ? note_indexing() : 0;
  g_bracket_index(use);
  if (timing) aplmon_stop_timer(timing);
  LocalRoots keep(1);
  Ref res = sys_slot(SLOT_RESULT);
  keep.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  si_pop_call_frame();
  slot_set(res, keep.take(0));
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_TARGET, false);
  return L_STATE1;
}

// No value where the token pointer stands: accepted only where nothing
// needs one, at the left end of a statement (a dfn's guard then finds its
// condition missing).
void check_no_value(uint32_t where) {
  uint8_t next = peek_byte();
  bool ends = next == 102 || next == 103 || next == 106 ||
              (next == 111 && (*at<uint8_t>(token_ptr() - 1) == 27 || dfn_separator(*at<uint8_t>(token_ptr() - 1))));
  if (!ends || pendfn() || curfn() || !slot_empty(SLOT_LEFT)) TV_SIGNAL(EN_VALUE, 22, "engine", where);
}

// What a dotted chain gave goes on like a name's value or function.
int chain_push(int kind, uint32_t out) {
  switch (kind) {
    case 0:
      return ACT_READ;  // its parenthesised first link comes first
    case CHAIN_VALUE:
    case CHAIN_TARGET: {
      int rc = push_value(out, true);
      pocket_release(out);
      return rc;
    }
    case CHAIN_FUNCTION:
      return push_function(out);
    case CHAIN_OPERATOR: {
      uint32_t dyadic = operator_is_dyadic(out);
      return operator_value(out, dyadic);
    }
    case CHAIN_NILADIC: {
      // ns.f with f niladic runs f in ns, where its name is read.
      LocalRoots hold(1);
      hold.set(0, out);
      return call_niladic_in(W(out, 3), ns_of_ref(W(out, 5)));
    }
    case CHAIN_UNDEFINED:
      TV_SIGNAL(EN_VALUE, 0, "engine", 86);
    default:
      // Names defined nowhere: no result, which nothing may need.
      check_no_value(144);
      return ACT_READ;
  }
}

// A niladic function a dotted chain called has returned: the chain goes on.
int chain_resume() {
  uint32_t out = 0;
  int kind = chain_after_call(&out);
  return chain_push(kind, out);
}

// ( read right to left: the parenthesis closes.
[[gnu::noinline]] int paren_token() {
  int rc = finish_pending(g_eng.token_start);
  if (rc > 0) return rc;
  Ref top = si_top();
  if (frame_class(top) != SI_PENDING || frame_code(top) != 1) TV_SIGNAL(EN_SYNTAX, 0, "engine", 80);
  uint32_t fn_alone = 0, fn_pos = g_eng.curfn_pos;
  if (rc != FINISH_FN_ALONE && !W(top, CF_PLACEHOLDER) && !slot_empty(SLOT_RESULT)) {
    // A value closes the parenthesis: it stays in the result slot, which
    // the frame's pop leaves alone.
    si_pop_call_frame();
    if (!chain_waits_at(token_ptr() + 1)) {
      pflag_set(FLAG_ONE_ITEM, true);
      return L_STATE1;
    }
    LocalRoots keep(1);
    Ref res = sys_slot(SLOT_RESULT);
    keep.set(0, slot_pocket(res));
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    uint32_t out = 0;
    int kind = chain_after_paren(keep.get(0), 0, &out);
    return chain_push(kind, out);
  }
  if (rc == FINISH_FN_ALONE) {
    slash_left_bare();
    fn_alone = curfn();
    curfn() = 0;
  }
  // Keep the value (and a selective assignment's placeholder) across the
  // frame pop.
  LocalRoots keep(2);
  Ref res = sys_slot(SLOT_RESULT);
  keep.set(0, slot_pocket(res));
  slot_pocket(res) = 0;
  keep.set(1, W(top, CF_PLACEHOLDER));
  W(top, CF_PLACEHOLDER) = 0;
  Ref placeholder = keep.slot(1);
  if (!keep.get(1)) placeholder = 0;
  si_pop_call_frame();
  if (chain_waits_at(token_ptr() + 1)) {
    // The parenthesis is a link of a dotted chain; a selection in it
    // (ns.(2↑v)←) is finished in its namespace.
    if (placeholder) {
      if (!keep.get(0)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 85);
      slot_set(res, keep.take(0));
      g_eng.error_pos = g_eng.curfn_pos = fn_pos;
      selassi_finish(placeholder);
      keep.set(0, slot_pocket(res));
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    }
    LocalRoots f(1);
    f.set(0, fn_alone);
    uint32_t out = 0;
    int kind = chain_after_paren(keep.get(0), f.get(0), &out);
    return chain_push(kind, out);
  }
  if (fn_alone) {
    if (is_pocket_ref(fn_alone) && tw_kind(type_word(fn_alone)) == KIND_FUNCTION)
      W(fn_alone, 2) |= FN_CLOSED;
    g_eng.error_pos = fn_pos;  // where the function inside stands
    return push_function(fn_alone);
  }
  if (!keep.get(0)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 82);
  slot_set(res, keep.take(0));
  if (placeholder) {
    // What the selection cannot give, or its assignment cannot take, is
    // shown at the selecting function.
    g_eng.error_pos = g_eng.curfn_pos = fn_pos;
    selassi_finish(placeholder);
  }
  pflag_set(FLAG_ONE_ITEM, true);
  return L_STATE1;
}

int paren_quick_chain();

// ) read right to left: a parenthesis opens.
[[gnu::noinline]] int paren_open_token() {
  if (g_eng.fnresult) TV_SIGNAL(EN_SYNTAX, 0, "engine", 83);
  // Left of an arrow: a list of names, an indexed target, or a
  // selective assignment.
  int kind = pflag(FLAG_TARGET) ? selassi_scan() : SEL_NONE;
  si_push_call_frame(1);
  pflag_set(FLAG_STMT_START, true);
  pflag_set(FLAG_TARGET, kind == SEL_NAMES || kind == SEL_BRACKET);
  if (kind == SEL_TARGET) return selassi_begin();
  if (kind == SEL_NONE) {
    if (const int rc = paren_quick_chain()) return rc;
  }
  return ACT_READ;
}

// A keyword token (bytes leftwards: keyword code, link low and high, depth).
[[gnu::noinline]] int keyword_token() {
  uint32_t k = take_byte();
  uint32_t link = take_u16be();
  uint32_t depth = take_byte();
  if (k == 35) {
    // A line that goes on inside a dfn, run from its end: the statement
    // ends where the dfn's last line does.
    uint32_t cont = take_u16be();
    if (cont == 0) TV_SIGNAL(EN_SYNTAX, 0, "engine", 94);
    token_ptr() = token_line() + cont;
    return ACT_READ;
  }
  if (k >= 27 && k <= 34) {
    if (link == 0) TV_SIGNAL(EN_SYNTAX, 0, "engine", 91);
    return dfn_step(k, link);
  }
  return control_keyword(k, link, depth);
}

// ← : in a dfn the value is finished first and the names to its left
// become the dfn's own; then the names are read as targets.
[[gnu::noinline]] int assign_token() {
  Ref d = nearest_dfn();
  if (d && !(W(d, DFR_FLAGS) & DFF_SUSPENDED)) {
    // The value first (names on the right see the outer values), then
    // the names to the left become the dfn's own.
    int rc = finish_pending(g_eng.token_start);
    if (rc > 0) return rc;
    if (rc == FINISH_FN_ALONE) curfn_to_result();
    if (!slot_empty(SLOT_RESULT)) slot_move(SLOT_LEFT, SLOT_RESULT);
    dfn_localise_targets();
  }
  pflag_set(FLAG_TARGET, true);
  return push_function(58);
}

// What read_token does with a token byte: the common kinds are read in its
// own few lines, every other byte by read_other_token.
enum TokenKind : uint8_t {
  TOK_OTHER, TOK_FUNCTION, TOK_ZERO_ONE, TOK_CONSTANT, TOK_NAME, TOK_END, TOK_SEPARATOR, TOK_META, TOK_KEYWORD,
  TOK_PAREN, TOK_PAREN_OPEN, TOK_ASSIGN
};
constexpr std::array<uint8_t, 256> token_kinds() {
  std::array<uint8_t, 256> k{};
  for (int b : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 30, 31, 32, 33,
                34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 64, 65,
                66, 67, 82, 83})
    k[b] = TOK_FUNCTION;
  k[0] = k[1] = TOK_ZERO_ONE;
  k[86] = k[87] = TOK_CONSTANT;
  k[106] = TOK_END;
  k[102] = TOK_SEPARATOR;
  k[76] = TOK_META;
  k[111] = TOK_KEYWORD;
  k[96] = TOK_PAREN;
  k[97] = TOK_PAREN_OPEN;
  k[58] = TOK_ASSIGN;
  for (int b = 112; b < 256; ++b) k[b] = TOK_NAME;
  return k;
}
constexpr std::array<uint8_t, 256> kTokenKinds = token_kinds();

int read_other_token(uint8_t b);
int idiom_marker();

// The dfn in curfn called on v (a new reference) as its right argument,
// once the registers stand as reading the call's tokens would leave them.
inline int call_dfn_on_right(Ref v) {
  const Ref r = sys_slot(SLOT_RIGHT);
  slot_pocket(r) = v;
  slot_interior(r) = slot_accessor(r) = 0;
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_LEFT_ONE_ITEM, true);
  pflag_set(FLAG_TARGET, false);
  return dfn_call();
}

// The value v (a new reference) of a chain that ∇ at pos takes, with a
// primitive function to the left of ∇ ((∇⍵-1)+∇⍵-2): the dfn is called at
// once, with everything as state1, the reads of ∇ and of the function and
// state2 would leave it before that call (the function waits in pendfn).
// 0, with nothing done, where it is anything else.
int chain_value_to_call(Ref v, uint32_t pos) {
  const Ref line = token_line();
  const uint8_t* b = at<uint8_t>(line);
  if (b[pos] != TK_META || b[pos - 1] != 2 || kTokenKinds[b[pos - 2]] != TOK_FUNCTION) return 0;
  // The two tokens count against a harness's limit as if read (the quick
  // path left it well above them).
  if (g_eng.token_budget) g_eng.token_budget -= 2;
  const Ref d = nearest_dfn();
  pocket_ref(d);
  curfn() = d;
  pendfn() = b[pos - 2];
  g_eng.curfn_pos = g_eng.error_pos = pos;
  g_eng.pendfn_pos = g_eng.token_start = pos - 2;
  token_ptr() = line + pos - 3;
  pflag_set(FLAG_SHY, false);
  return call_dfn_on_right(v);
}

// A parenthesis of the running dfn's body just opened (its frame on the
// dfn's, nothing pending): the chain at the right end of what it holds,
// valued by the quick path as dfn_quick_statement values one at a
// statement's start, and the token that takes it next. Where that is ∇
// alone in the parenthesis, (∇⍵-1), the dfn is called as reading ∇ and (
// would call it (the parenthesis then closes on the value it returns). 0
// when the token loop is to read it.
int paren_quick_chain() {
  const Ref d = W(si_top(), 3);
  if (!is_pocket_ref(d) || type_word(d) != DFN_TYPE_WORD) return 0;
  const Ref body = W(d, DFR_BODY);
  if ((slot_pocket(sys_slot(SLOT_RESULT)) | pendfn() | sysw(SW_TRIGGERS) | slot_pocket(axis_slot()) |
       (token_line() ^ body)) != 0)
    return 0;
  FastDfnStatement q;
  if (!fast_dfn_statement(d, body, g_eng.token_start, q) || q.open_code) return 0;
  fast_dfn_ran();
  g_eng.error_pos = q.fn_pos;
  const Ref v = fast_dfn_value(q);
  const uint32_t pos = q.open_pos;
  // The chain's last pair, applied as its taker arrives, makes the value
  // not shy.
  pflag_set(FLAG_SHY, false);
  if (const int rc = chain_value_to_call(v, pos)) return rc;
  const Ref line = token_line();
  const uint8_t* b = at<uint8_t>(line);
  if (b[pos] == TK_META && b[pos - 1] == 2 && b[pos - 2] == TK_LEFT_PAREN) {
    // As state2 leaves the dfn in curfn and the ( finishes it.
    if (g_eng.token_budget) g_eng.token_budget -= 2;
    const Ref f = W(si_top(), 3);
    pocket_ref(f);
    curfn() = f;
    g_eng.curfn_pos = g_eng.pendfn_pos = g_eng.error_pos = pos;
    g_eng.token_start = pos - 2;
    token_ptr() = line + pos - 2;
    return call_dfn_on_right(v);
  }
  // Its value as if read, the token that takes it next.
  token_ptr() = line + pos;
  g_eng.token_start = g_eng.error_pos = pos;
  const Ref z = sys_slot(SLOT_RESULT);
  slot_pocket(z) = v;
  slot_interior(z) = slot_accessor(z) = 0;
  pflag_set(FLAG_ONE_ITEM, true);
  return L_STATE1;
}

int read_token() {
  if (g_eng.token_budget && --g_eng.token_budget == 0) [[unlikely]]
    TV_SIGNAL(1002, 0, "engine", 95);
  const Ref tp = token_ptr();
  g_eng.token_start = g_eng.error_pos = tp - token_line();
  const uint8_t b = *at<uint8_t>(tp);
  token_ptr() = tp - 1;
  switch (kTokenKinds[b]) {
    case TOK_NAME:
      return bind_name(b - 112u);
    case TOK_FUNCTION:
      return push_function(b);
    case TOK_CONSTANT:
      token_ptr() = tp - 2;
      return push_value(W(linelist_entry(*at<uint8_t>(tp - 1)), 5), b == 87);
    case TOK_ZERO_ONE:
      return push_value(sysw(SW_ZERO + b), true);
    case TOK_END:
      return L_STMT_END;
    case TOK_SEPARATOR:
      token_ptr() = tp - 3;
      return L_STMT_END;
    case TOK_META:
      token_ptr() = tp - 2;
      return dfn_meta(*at<uint8_t>(tp - 1));
    case TOK_KEYWORD:
      return keyword_token();
    case TOK_PAREN:
      return paren_token();
    case TOK_PAREN_OPEN:
      return paren_open_token();
    case TOK_ASSIGN:
      return assign_token();
    default:
      return read_other_token(b);
  }
}

// Every token byte read_token leaves (its pointer is past the byte).
[[gnu::noinline]] int read_other_token(uint8_t b) {
  switch (b) {
    case TK_IDIOM:
      return idiom_marker();
    case 13:
    case 26:
      take_byte();
      take_byte();
      return ACT_READ;
    case 81:  // an error token: executing it is an error
      take_byte();
      take_byte();
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 70);
    case 25:
    case 101: {
      uint32_t n = take_byte();
      token_ptr() -= n;
      return ACT_READ;
    }
    case 56: {
      // ∘. : the outer product's left operand, also where the product is
      // itself the operand of an operator read before it (∘.+⍨, ∘.+¨,
      // X∘.+←Y).
      Ref dot = slot_empty(SLOT_LEFT) ? awaiting_pocket(curfn()) : 0;
      if (dot && W(dot, 4) == 68) {
        pendfn() = 56;
        return chain_bind();
      }
      return dyadic_operator(56);
    }
    case 57:
      if (slot_empty(SLOT_LEFT) && !curfn() && !pendfn()) {
        uint8_t next = peek_byte();
        if (next == 103 || next == 102 || next == 106) {
          // A bare → : leave the current suspension.
          si_cut_to(0);
          slots_release_all();
          return ACT_TOP;
        }
      }
      return push_function(57);
    case 59:
    case 60:
      // ⎕← and ⍞← are output: the assignment shows or writes the value.
      if (pflag(FLAG_TARGET)) return push_value(sysvar_symbol(b == 59 ? SYSVAR_QUAD : SYSVAR_QUOTE_QUAD), true);
      // ⎕ and ⍞ read as values are input: evaluated and character input.
      if (b == 59) return quad_input_start();
      if (!g_services.quote_quad_input) TV_SIGNAL(EN_NONCE, 0, "engine", 71);
      g_services.quote_quad_input();
      pflag_set(FLAG_ONE_ITEM, true);
      return L_STATE1;
    case 61: {
      // The function's token code is 239 - its ⎕-name code.
      uint32_t c = take_byte();
      return push_function(239 - c);
    }
    case 62: {
      uint32_t n = take_byte();
      // An assignment target: the variable's symbol node.
      if (pflag(FLAG_TARGET)) return push_value(sysvar_symbol(n), true);
      if (!g_services.sysvar_value || !g_services.sysvar_value(n)) TV_SIGNAL(EN_VALUE, 0, "engine", 72);
      pflag_set(FLAG_ONE_ITEM, true);
      return L_STATE1;
    }
    case 63: {
      uint32_t c = take_byte();
      if (!g_services.niladic_value) TV_SIGNAL(EN_NONCE, 0, "engine", 73);
      // The monitor counts a niladic name under 448 + its code.
      uint32_t timing = g_eng.aplmon ? aplmon_note_call(0, 448 + c, 0) : 0;
      int rc = g_services.niladic_value(c);
      if (timing) aplmon_stop_timer(timing);
      if (rc) return rc;
      pflag_set(FLAG_ONE_ITEM, true);
      return L_STATE1;
    }
    case 68:
    case 72:
    case 85:
      return dyadic_operator(b);
    case 28:  // the dot of a chain read again as an inner product (f.g)
      take_byte();
      take_byte();
      return dyadic_operator(68);
    case 84:
      return dyadic_operator(252);
    case 69: {
      uint32_t c = take_byte();
      return (c & 8) ? dyadic_operator(240 + c) : monadic_operator(240 + c);
    }
    case 70:
      syserror(11);
    case 71:
    case 73:
    case 74:
    case 75:
    case 89:
      return monadic_operator(b);
    case 77:  // ##
      return push_value(ns_parent(ns_current()) && !(W(ns_current(), NSW_FLAGS) & NSF_SESSION)
                            ? ns_parent(ns_current())
                            : ns_current(),
                        true);
    case 78:  // #
      return push_value(ns_root(), true);
    case 29: {  // the end of a dotted chain
      uint32_t out = 0;
      int kind = chain_read(pflag(FLAG_TARGET), &out);
      return chain_push(kind, out);
    }
    case 79:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 76);
    case 80: case 88: case 90: case 91: case 92: case 93:
      TV_SIGNAL(EN_NONCE, 0, "engine", 77);
    case 94:
      take_byte();
      return ACT_READ;
    case 95: {
      uint32_t v = take_u16be();
      uint8_t sub = take_byte();
      switch (sub) {
        case 86:
        case 87: {
          take_byte();  // the low byte, repeated
          Ref c = linelist_entry(v);
          return push_value(W(c, 5), sub == 87);
        }
        case 94:
          take_byte();
          return ACT_READ;
        case 112:
          return bind_name(v);
        default:
          TV_SIGNAL(EN_NONCE, 0, "engine", 78);
      }
    }
    case 99:  // ]
      if (g_eng.fnresult) TV_SIGNAL(EN_SYNTAX, 0, "engine", 84);
      si_push_call_frame(2);
      pflag_set(FLAG_TARGET, false);
      pflag_set(FLAG_STMT_START, true);
      return ACT_READ;
    case 98:  // [ : the bracket closes (read right to left)
      return bracket_close();
    case 100: {  // ; : the index to its right waits in a holding frame
      int rc = finish_pending(g_eng.token_start);
      if (rc > 0) return rc;
      if (rc == FINISH_FN_ALONE) TV_SIGNAL(EN_SYNTAX, 0, "engine", 93);
      Ref top = si_top();
      bool in_bracket = (frame_class(top) == SI_PENDING && frame_code(top) == 2) ||
                        (frame_class(top) == SI_HOLDING && frame_code(top) == 0);
      if (!in_bracket) TV_SIGNAL(EN_SYNTAX, 0, "engine", 93);
      Ref f = frame_push(5, SI_HOLDING, 0);
      Ref res = sys_slot(SLOT_RESULT);
      W(f, 4) = slot_pocket(res);
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
      pflag_set(FLAG_TARGET, false);
      pflag_set(FLAG_STMT_START, true);
      return ACT_READ;
    }
    case 103: {
      // The start of a line that goes on with a dfn's body: the end of the
      // line before (keyword 35) is this statement's left end.
      Ref line = token_line();
      Ref p = token_ptr();
      if (is_token_block(line) && p >= line + 12 + 4 * block_line_count(line) &&
          *at<uint8_t>(p) == 111 && *at<uint8_t>(p - 1) == 35) {
        token_ptr() = p - 7;
        uint32_t pos = p - line;
        return dfn_step(35, kw_link_at(line, pos));
      }
      return L_STMT_END;
    }
    case 104:
      return ACT_READ;
    case 105:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 87);
    case 107:
      return push_value(sysw(SW_EMPTY_NUM), true);
    case 108:
    case 109:
    case 110:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 88);
    default:
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 90);
  }
}

// ---------------------------------------------------------------- the states

// Is the token to the left a dyadic operator? A value just read then is its
// right operand, not the left operand of an operator further right (+∘2¨).
bool dyadic_operator_next() {
  uint8_t b = peek_byte();
  if (b == 69) return *at<uint8_t>(token_ptr_past_markers() - 1) & 8;
  return b == 56 || b == 68 || b == 72 || b == 84 || b == 85;
}

// The left slot's strand is an operator's left operand, still growing (a
// parser flag, saved and cleared with the others).
constexpr uint32_t FLAG_OPERAND_STRAND = 5;

// Does a strand go on to the left: a constant, or a name that is a value?
bool strand_to_left() {
  Ref p = token_ptr();
  if (p <= line_eol(token_line())) return false;
  uint8_t b = *at<uint8_t>(p);
  return (b == 86 || b == 87 || b == 95 || b >= 112) && value_to_left();
}

// The operator in curfn's chain that waits for its left operand takes the
// value in `slot`.
void bind_left_operand(uint32_t slot) {
  unshare_chain();
  Ref op = awaiting_pocket(curfn());
  Ref s = sys_slot(slot);
  W(op, 3) = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
}

// The marker of an idiom (L, row, 27 right of its phrase): where an
// argument stands to its right and the idiom's own test agrees, the phrase
// is read as one function; otherwise its primitives are read one by one.
int idiom_marker() {
  const uint32_t pos = g_eng.token_start;
  const uint32_t row = take_byte();
  const uint32_t len = take_byte();
  const uint32_t cf = curfn();
  // A function read already must have its right argument and must not take
  // the phrase's last function as its operand.
  const bool argument = cf ? !slot_empty(SLOT_RIGHT) && !awaits_operand(cf) && !slash_holder(cf) &&
                                 !is_open_train(cf) && !is_index_bracket(cf) && cf != 58 &&
                                 !(is_slash(cf) && slot_empty(SLOT_LEFT))
                           : !slot_empty(SLOT_LEFT);
  if (!argument || pendfn() || axis_given() || pflag(FLAG_TARGET) || pflag(FLAG_OPERAND_STRAND) ||
      !g_idiom_check || !g_idiom_check(row, pos))
    return ACT_READ;
  token_ptr() -= len;
  return push_function(IDIOM_CODE_BASE + row);
}

int state1() {
  uint32_t cf = curfn();
  if (is_index_bracket(cf)) return bracket_value();
  if (is_pocket_ref(cf) && tw_kind(type_word(cf)) == KIND_FUNCTION && W(cf, 4) == 98 && W(cf, 3) == 0)
    TV_SIGNAL(EN_SYNTAX, 0, "engine", 92);  // an axis with no function
  if (awaits_operand(cf) && slot_empty(SLOT_LEFT) && !dyadic_operator_next()) {
    uint32_t code = W(awaiting_pocket(cf), 4);
    if ((code == 249 || code == 250) && strand_to_left()) {
      // ⎕R and ⎕S take a strand of patterns whole as their left operand
      // ('ab' 'c' ⎕R …): it is gathered first. (Other operators take the
      // value nearest to them, as they always have here.)
      slot_move(SLOT_LEFT, SLOT_RESULT);
      pflag_set(FLAG_LEFT_ONE_ITEM, pflag(FLAG_ONE_ITEM));
      pflag_set(FLAG_OPERAND_STRAND, true);
      return ACT_READ;
    }
    // An operator waiting for its left operand takes the value (0∘<).
    bind_left_operand(SLOT_RESULT);
    return ACT_READ;
  }
  if (slot_empty(SLOT_LEFT)) {
    slot_move(SLOT_LEFT, SLOT_RESULT);
    pflag_set(FLAG_LEFT_ONE_ITEM, pflag(FLAG_ONE_ITEM));
    return ACT_READ;
  }
  strand_join();
  if (pflag(FLAG_OPERAND_STRAND) && !strand_to_left()) {
    pflag_set(FLAG_OPERAND_STRAND, false);
    bind_left_operand(SLOT_LEFT);
  }
  return ACT_READ;
}

// ---------------------------------------------------------------- branches

// The branch lines of a loop, →L×⍳C and →C/L, go straight to → once C is
// known: no ⍳, × or / is applied. Taken only where the outcome is certain
// (C a 0 or 1 and L a label or integer scalar, → opening the statement);
// anything else is read as usual.

constexpr uint32_t kIota = 35;  // ⍳ among the one-byte tokens after TK_MATCH

// The value of a simple integer scalar (Boolean to int32).
bool int_scalar_value(uint32_t v, int32_t* out) {
  if (!is_pocket_ref(v)) return false;
  uint32_t t = type_word(v);
  if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 0) return false;
  switch (tw_etype(t)) {
    case ET_BOOLEAN: *out = pocket_data_as<uint8_t>(v)[0] >> 7; return true;
    case ET_INT8: *out = pocket_data_as<int8_t>(v)[0]; return true;
    case ET_INT16: *out = pocket_data_as<int16_t>(v)[0]; return true;
    case ET_INT32: *out = pocket_data_as<int32_t>(v)[0]; return true;
    default: return false;
  }
}

// The code byte of the token left of p, past white space.
inline Ref skip_white(Ref p) {
  while (*at<uint8_t>(p) == TK_WHITE) p -= 2;
  return p;
}

// A → at p that opens its statement.
inline bool arrow_opens_statement(Ref p) {
  if (*at<uint8_t>(p) != TK_RIGHT_ARROW) return false;
  uint8_t b = *at<uint8_t>(skip_white(p - 1));
  return b == TK_EOL || b == TK_DIAMOND || b == TK_COLON;
}

// Right of an arrow opening the statement: the arrow's function with its
// argument `target` (a new reference), as if → had just been read.
int branch_ready(Ref arrow, Ref target) {
  slot_release(sys_slot(SLOT_LEFT));
  slot_set(sys_slot(SLOT_RIGHT), target);
  curfn() = TK_RIGHT_ARROW;
  pendfn() = 0;
  g_eng.curfn_pos = g_eng.pendfn_pos = arrow - token_line();
  token_ptr() = arrow - 1;
  pflag_set(FLAG_TARGET, false);
  pflag_set(FLAG_SHY, false);
  return ACT_READ;
}

// The token at p as an integer scalar value (a label, an integer variable of
// the line's own space, or a constant), 0 when it is none of these.
Ref int_scalar_token(Ref p, int32_t* n) {
  uint8_t b = *at<uint8_t>(p);
  Ref node;
  if (b >= TK_NAME)  // one-byte names fill the codes from TK_NAME to 255
    node = linelist_entry(b - TK_NAME);
  else if (b == TK_SCALAR_CONST || b == TK_VECTOR_CONST)
    node = linelist_entry(*at<uint8_t>(p - 1));
  else
    return 0;
  if (!is_pocket_ref(node)) return 0;
  uint32_t t = type_word(node);
  if (tw_kind(t) == KIND_SYMBOL) {
    if (((t >> 12) & 0xF) != NC_VARIABLE) return 0;
    if (!(t & SYM_LOCALISED) && W(node, 6) && ns_current() && W(node, 6) != W(ns_current(), NSW_REF)) return 0;
  } else if (b >= TK_NAME) {
    return 0;
  }
  Ref v = W(node, 5);
  return int_scalar_value(v, n) ? v : 0;
}

// →L×⍳C, with ⍳ in curfn, × in pendfn and C in the right slot.
int branch_times_iota() {
  int32_t c, l;
  if (!int_scalar_value(slotp(SLOT_RIGHT), &c) || (c != 0 && c != 1)) return 0;
  Ref p = skip_white(token_ptr());
  Ref v = int_scalar_token(p, &l);
  if (!v) return 0;
  Ref arrow = skip_white(p - (*at<uint8_t>(p) >= TK_NAME ? 1 : 2));
  if (!arrow_opens_statement(arrow)) return 0;
  if (!c) return branch_ready(arrow, (pocket_ref(sysw(SW_EMPTY_NUM)), sysw(SW_EMPTY_NUM)));
  if (quad_io() == 0) v = sysw(SW_ZERO);  // L×⍳1 is L×,0
  pocket_ref(v);
  return branch_ready(arrow, v);
}

// →C/L, with / in curfn, → in pendfn, C in the left slot and L in the right.
int branch_compress() {
  int32_t c, l;
  Ref cond = slotp(SLOT_LEFT);
  if (is_pocket_ref(cond) && tw_kind(type_word(cond)) == KIND_SIMPLE && tw_rank(type_word(cond)) == 1 &&
      pocket_count(cond) == 1 && tw_etype(type_word(cond)) == ET_BOOLEAN)
    c = pocket_data_as<uint8_t>(cond)[0] >> 7;
  else if (!int_scalar_value(cond, &c) || (c != 0 && c != 1))
    return 0;
  Ref v = slotp(SLOT_RIGHT);
  if (!int_scalar_value(v, &l)) return 0;
  Ref arrow = token_ptr() + 1;
  if (!arrow_opens_statement(arrow)) return 0;
  if (!c) v = sysw(SW_EMPTY_NUM);
  pocket_ref(v);
  return branch_ready(arrow, v);
}

// After a scalar call made by state2 (its value in the right slot, the
// function read to its left in curfn): a run of scalar constants and
// primitive functions to the left (…3×2+1) goes on here call after call
// while each call is certain and gives an integer scalar that needs no new
// pocket. The constant is used where it stands in the line's constant list,
// the value stays in the right slot (rewritten in place where only the slot
// holds it), and the registers are written once, as the calls one by one
// would have left them. Where the next tokens are a constant and a
// primitive function but the call must go the general way, they are read
// as read_token, push_value, state1 and push_function would read them (the
// constant becomes the left argument of curfn, the function pendfn) and
// true is returned; false, with nothing more read, where they are not.
// A token budget counts the two tokens of each call; its last ones are left
// to read_token.
[[gnu::noinline]] bool scalar_run_on();
inline bool scalar_run() {
  // Most calls have no constant to their left.
  return *at<uint8_t>(token_ptr()) == TK_SCALAR_CONST && !is_pocket_ref(curfn()) && scalar_run_on();
}
[[gnu::noinline]] bool scalar_run_on() {
  using namespace pair_detail;
  // Calls that may still run within the budget (the loop's count of them
  // goes down to 0).
  const uint64_t budget = g_eng.token_budget;
  uint64_t room = budget ? (budget - 1) / 2 : ~uint64_t{0};
  constexpr Ref SR = sys_slot(SLOT_RIGHT);
  const Ref line = token_line();
  const Ref list = line_symbols();
  const uint32_t count = is_pocket_ref(list) ? tw_list_count(type_word(list)) : 0;
  Ref tp = token_ptr();
  uint32_t cf = curfn(), cf_pos = g_eng.curfn_pos, err_pos = g_eng.error_pos;
  // The functions this loop applies: + - × and the comparisons where they
  // are the scalar functions' own.
  uint32_t fns = 0;
  if (g_scalar_fast_path)
    for (uint32_t c : {2u, 3u, 4u, 19u, 20u, 21u, 22u, 23u, 24u})
      if (g_prim_dyadic[c] == scalar_dyadic) fns |= 1u << c;
  // The right argument: its pocket, type, value, and whether only the slot
  // holds it as an int16 or int32 (then a result of either type is written
  // into it).
  Ref rp = slot_pocket(SR);
  uint32_t rt = 0;
  int64_t b = 0;
  if (is_pocket_ref(rp) && (type_word(rp) & 0xFF) == KIND_SIMPLE) {
    rt = tw_etype(type_word(rp));
    if (rt - ET_BOOLEAN <= ET_INT32 - ET_BOOLEAN) b = int_value(W(rp, 3), rt);
    else rt = 0;
  }
  bool own = rt >= ET_INT16 && W(rp, 1) == 1;
  if (!rt) fns = 0;
  // The small-integer cache (nothing in the loop allocates, so it stays).
  const Ref cache = sysw(SW_INT_CACHE);
  const int64_t cache_lo = is_pocket_ref(cache) ? g_cache_lo : 1, cache_hi = is_pocket_ref(cache) ? g_cache_hi : 0;
  bool called = false;
  bool read = false;
  for (;;) {
    if (room == 0 || *at<uint8_t>(tp) != TK_SCALAR_CONST) break;
    const uint32_t f = *at<uint8_t>(tp - 2);
    if (f - 2 > 22 || f == 13) break;
    read = true;
    const uint32_t i = *at<uint8_t>(tp - 1);
    if (i >= count || cf > 24 || !(fns >> cf & 1)) break;
    const Ref lp = W(W(list, 3 + i), 5);
    if (!is_pocket_ref(lp)) break;
    const uint32_t lw = type_word(lp), lt = tw_etype(lw);
    if ((lw & 0xFF) != KIND_SIMPLE || lt - ET_BOOLEAN > ET_INT32 - ET_BOOLEAN) break;
    const int64_t a = int_value(W(lp, 3), lt);
    Ref z;
    if (cf >= 19) {
      const bool c = cf == 19 ? a < b : cf == 20 ? a <= b : cf == 21 ? a == b : cf == 22 ? a >= b : cf == 23 ? a > b : a != b;
      z = c ? shared_one() : shared_zero();
      if (!is_pocket_ref(z)) break;
      ++W(z, 1);
      b = c;
      rt = ET_BOOLEAN;
    } else {
      const int64_t v = cf == 2 ? a + b : cf == 3 ? a - b : a * b;
      const uint32_t zt = int_result_type(cf, lt, rt, v);
      if (zt == ET_INT8) {
        if (v < cache_lo || v > cache_hi) break;
        z = W(cache, 4 + static_cast<uint32_t>(v - cache_lo));
        if (!is_pocket_ref(z)) break;
        ++W(z, 1);
      } else if (zt && own) {
        W(rp, 2) = array_type_word(zt, 0);
        W(rp, 3) = zt == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(v)) : static_cast<uint32_t>(v);
        z = 0;
      } else {
        break;  // the general way, or a new pocket
      }
      b = v;
      rt = zt;
    }
    if (z) {
      rt = tw_etype(type_word(z));  // a shared scalar keeps its own type
      const Ref old = rp;
      slot_pocket(SR) = rp = z;
      own = false;
      release_ref(old);
    }
    called = true;
    read = false;
    --room;
    err_pos = cf_pos;
    cf = f;
    cf_pos = tp - 2 - line;
    tp -= 3;
  }
  curfn() = cf;
  if (budget) g_eng.token_budget = budget - 2 * ((budget - 1) / 2 - room);
  if (called) {
    g_eng.error_pos = err_pos;
    g_eng.curfn_pos = g_eng.pendfn_pos = g_eng.token_start = cf_pos;
    pflag_set(FLAG_TARGET, false);
    pflag_set(FLAG_SHY, false);
    pflag_set(FLAG_ONE_ITEM, true);
    pflag_set(FLAG_LEFT_ONE_ITEM, true);
  }
  token_ptr() = tp;
  if (!read) return false;
  if (budget) g_eng.token_budget -= 2;
  const Ref v = W(linelist_entry(*at<uint8_t>(tp - 1)), 5);
  pocket_ref(v);
  slot_pocket(sys_slot(SLOT_LEFT)) = v;  // the call before emptied the left slot
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_LEFT_ONE_ITEM, true);
  g_eng.token_start = g_eng.error_pos = g_eng.pendfn_pos = tp - 2 - line;
  pendfn() = *at<uint8_t>(tp - 2);
  token_ptr() = tp - 3;
  return true;
}

int state2() {
  // A scalar function between two simple scalars with a function read to
  // its left: its call is certain, and the scalar functions take the
  // values whole where they can. A chain of such calls on constants
  // (1+2×3-…) runs here call after call.
  for (;;) {
    const uint32_t cf = curfn();
    if (cf - 2 > 22 || !pendfn() || g_eng.aplmon || g_prim_dyadic[cf] != scalar_dyadic || axis_given() ||
        !slot_empty(SLOT_RESULT))
      break;
    g_eng.error_pos = g_eng.curfn_pos;
    if (!scalar_pair_in_slots(cf)) break;
    pflag_set(FLAG_TARGET, pendfn() == 58);
    pflag_set(FLAG_SHY, false);
    curfn() = pendfn();
    g_eng.curfn_pos = g_eng.pendfn_pos;
    pendfn() = 0;
    if (!scalar_run()) return ACT_READ;
  }
  if (dfn_call_ready(curfn())) {
    // A dfn with its argument and a function to its left: called now.
    pflag_set(FLAG_TARGET, pendfn() == 58);
    if (pendfn() != 58) pflag_set(FLAG_SHY, false);
    g_eng.error_pos = g_eng.curfn_pos;
    return dfn_call();
  }
  if (curfn() == kIota && pendfn() == TK_TIMES && slot_empty(SLOT_LEFT) && !g_eng.aplmon) {
    if (int rc = branch_times_iota()) return rc;
  } else if (curfn() == TK_SLASH && pendfn() == TK_RIGHT_ARROW && !g_eng.aplmon) {
    if (int rc = branch_compress()) return rc;
  }
  // A function left of an arrow that has its value: f← (modified assignment).
  if (curfn() == 58 && pendfn() != 58 && slot_empty(SLOT_LEFT) && !slot_empty(SLOT_RIGHT) &&
      right_is_value())
    return g_prim_monadic[58]();
  if (is_index_bracket(curfn())) TV_SIGNAL(EN_SYNTAX, 0, "engine", 97);  // a function indexed
  // A function binding into f← (X-⍨←1, X+/←V) leaves the name to its left
  // the assignment's target.
  bool binds_into_assign = is_pocket_ref(curfn()) && tw_kind(type_word(curfn())) == KIND_FUNCTION &&
                           W(curfn(), 4) == 58 && (awaits_operand(curfn()) || slash_holder(curfn()));
  pflag_set(FLAG_TARGET, pendfn() == 58 || binds_into_assign);
  if (pendfn() != 58) pflag_set(FLAG_SHY, false);
  if (is_slash(curfn()) && pendfn() != 58 && slot_empty(SLOT_LEFT)) {
    // A function to the left of / ⌿ \ ⍀ makes it the reduce or scan operator
    // (with an array between them the slash is replicate or expand).
    Ref p = fn_pocket_new(curfn());
    W(p, 3) = pendfn();
    pendfn() = 0;
    curfn() = p;
    return ACT_READ;
  }
  if (is_open_train(curfn()) && is_slash(W(curfn(), 3)) && pendfn() != 58 && slot_empty(SLOT_LEFT)) {
    // The same in a train being read: (+/÷≢).
    Ref p = fn_pocket_new(W(curfn(), 3));
    W(p, 3) = pendfn();
    pendfn() = 0;
    W(curfn(), 3) = p;
    return ACT_READ;
  }
  if (pendfn() != 58 && slot_empty(SLOT_LEFT) && slash_holder(curfn())) {
    // The same for a slash that is an operator's operand: +/¨ and +⌿⍨.
    unshare_chain();
    Ref op = slash_holder(curfn());
    Ref p = fn_pocket_new(W(op, 3));
    op = slash_holder(curfn());
    W(p, 3) = pendfn();
    pendfn() = 0;
    W(op, 3) = p;
    return ACT_READ;
  }
  if (awaits_operand(curfn())) return chain_bind();  // the operator takes its operand
  if (curfn()) {
    int rc = apply_function(false);
    if (rc) return rc;
    if (!pendfn()) return ACT_READ;  // the binder took it
    if (!curfn()) slot_move(SLOT_RIGHT, SLOT_RESULT);
  } else {
    slot_move(SLOT_RIGHT, SLOT_LEFT);
  }
  if (curfn()) return ACT_READ;
  curfn() = pendfn();
  g_eng.curfn_pos = g_eng.pendfn_pos;
  pendfn() = 0;
  return ACT_READ;
}

// Continue with the value in the result slot after a function returned.
int continue_with_result() {
  bool shy = g_eng.result_shy;
  g_eng.result_shy = false;
  // An operator waiting on the SI for the value of an application it made
  // takes the value first.
  Ref top = si_top();
  if (si_is_run_barrier(top)) return ACT_RUN_END;  // a nested run's line has finished
  if (is_pocket_ref(top) && frame_class(top) == SI_RECORD && type_word(top) != DFN_TYPE_WORD &&
      frame_code(top) != 138 && frame_code(top) != REC_MARKER && frame_code(top) != REC_TRAVERSE &&
      g_services.operator_dispatch) {
    // The operator's value is not shy, but for a function array's whose
    // items' values all were (it says so in result_shy).
    g_eng.result_shy = false;
    int rc = g_services.operator_dispatch(1, frame_code(top));
    shy = std::exchange(g_eng.result_shy, false);
    if (rc) return rc;
  }
  if (slot_empty(SLOT_RESULT)) {
    check_no_value(100);
    return ACT_READ;
  }
  return take_returned_value(shy);
}

// ---------------------------------------------------------------- top level

// The end of a nested run that has nothing left inside its barrier.
struct RunEnd {
  int en;
};

int immediate_loop() {
  // A nested run's session goes on while something is suspended inside it;
  // → or an error at its own level ends it.
  if (g_eng.run && si_is_run_barrier(si_top())) throw RunEnd{g_eng.run->en};
  locals_release_run();
  g_eng.in_engine = 0;
  // No operator waits for a value at the prompt (one cut away by an error
  // may have left the flag set).
  pflag_set(FLAG_RESULT_REQUIRED, false);
  slots_release_all();
  slot_release(line_slot());
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  ns_pending_poll();
  run_event_hooks(EV_PROMPT);
  dfn_spares_drop();
  si_call_spare_drop();
  ws_reserve_close();
  int r = 0;
  // The end of input ends the top level, or the nested run that reads it.
  auto input_ended = [] {
    if (g_eng.run) throw RunEnd{g_eng.run->en};
    throw EngineExit{0};
  };
  if (Ref trap_line = sysw(SW_TRAP_LINE)) {
    // The expression of a trap that caught an error runs first.
    sysw(SW_TRAP_LINE) = 0;
    slot_set(sys_slot(SLOT_RIGHT), trap_line);
    if (!g_services.scan_line) TV_SIGNAL(EN_NONCE, 0, "aplmain", 1000);
    r = g_services.scan_line();
  } else if (g_services.session_input) {
    if (g_services.session_input(si_in_evaluated_input())) input_ended();
  } else {
    if (!g_services.read_line || !g_services.read_line(false)) input_ended();
    if (!g_services.scan_line) TV_SIGNAL(EN_NONCE, 0, "aplmain", 1000);
    r = g_services.scan_line();
  }
  slot_release(sys_slot(SLOT_RIGHT));
  if (r < -1) TV_SIGNAL(EN_DOMAIN, 0, "aplmain", 1022);
  ns_pending_poll();  // what a system command let go
  g_eng.in_engine = 1;
  Ref line = token_line();
  token_ptr() = line_last_byte(line);
  return L_HEAD;
}

void dispatch(int code) {
  for (;;) {
    switch (code) {
      case ACT_NESTED:
        code = execute_push();
        g_eng.in_engine = 1;
        break;
      case ACT_NESTED_CALL:
        g_eng.in_engine = 1;
        code = ACT_CALL;
        break;
      case ACT_RUN_END:
        return;
      case ACT_TOP:
        if (triggers_pending()) {
          // Calls queued by the line's last assignments run before the prompt.
          int resume = code;
          code = triggers_run(resume, false);
          if (code != resume) break;
        }
        [[fallthrough]];
      case ACT_ERROR:
        code = immediate_loop();
        break;
      case L_HEAD: {
        if (peek_byte() == 102 && frame_class(si_top()) != SI_DIAMOND) {
          // A line of several statements: run them left to right.
          Ref line = token_line();
          std::vector<uint32_t> starts;
          Ref p = token_ptr();
          Ref eol = line_eol(line);
          while (p > eol && *at<uint8_t>(p) == 102) {
            uint32_t len = *at<uint8_t>(p - 2) | *at<uint8_t>(p - 1) << 8;
            starts.push_back(p - line);  // offset of this statement's separator
            p -= 3 + len;
          }
          uint32_t n = static_cast<uint32_t>(starts.size());
          Ref f = frame_push(5 + n, SI_DIAMOND, 0);
          W(f, 4) = n;
          for (uint32_t i = 0; i < n; ++i) W(f, 5 + i) = starts[n - 1 - i];
        }
        if (frame_class(si_top()) == SI_DIAMOND) {
          Ref f = si_top();
          uint32_t n = W(f, 4);
          uint32_t total = (block_words(f) - 5);
          token_ptr() = token_line() + W(f, 5 + total - n) - 3;
          W(f, 4) = n - 1;
        }
        release_word(SYSBLOCK + 4 * SW_CURFN);
        pflag_set(FLAG_TARGET, false);
        [[fallthrough]];
      }
      case ACT_STATEMENT:
        pflag_set(FLAG_STMT_START, true);
        pflag_set(FLAG_SHY, false);
        g_eng.fnresult = 0;
        if (is_dfn_record(si_top())) {
          if (const int rc = dfn_quick_statements()) {
            code = rc;
            break;
          }
        }
        [[fallthrough]];
      case ACT_READ:
        if (triggers_pending() && !g_eng.fnresult) {
          // Calls queued by assignments of watched names run first.
          code = triggers_run(ACT_READ, false);
          if (code != ACT_READ) break;
        }
        code = read_token();
        break;
      case L_STATE1:
        code = state1();
        break;
      case L_STATE2:
        code = state2();
        break;
      case L_STMT_END:
        code = statement_end();
        break;
      case ACT_RETURN:
      case ACT_RETURN_SI:
        if (chain_waits_call()) {
          code = chain_resume();
          break;
        }
        code = continue_with_result();
        break;
      case ACT_VALUE:
        if (si_is_run_barrier(si_top())) return;  // a nested call of a niladic function is over
        if (chain_waits_call()) {
          code = chain_resume();
          break;
        }
        if (slot_empty(SLOT_RESULT) && pflag(FLAG_STMT_START)) TV_SIGNAL(EN_VALUE, 22, "engine", 101);
        code = L_STATE1;
        break;
      case ACT_CALL: {
        uint32_t f = curfn();
        const bool item = std::exchange(g_eng.item_call, false);
        if (is_dfn_record(f)) {
          code = dfn_call();
          if (item && (code == L_HEAD || code == ACT_STATEMENT)) item_loop_mark();
        } else if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && is_dfn_record(W(f, 4))) {
          code = dfn_operator_call();
        } else if (is_pocket_ref(f) && tw_kind(type_word(f)) != KIND_EXTFN && g_services.call_function) {
          code = g_services.call_function(f);
        } else {
          int rc = apply_function(true);
          code = rc ? rc : continue_with_result();
        }
        break;
      }
      default:
        code = code == L_IMMEDIATE ? int{ACT_TOP} : int{L_HEAD};
        break;
    }
  }
}

}  // namespace

uint32_t dfn_argument(uint32_t m) {
  Ref d = nearest_dfn();
  if (!d) return 0;
  if (m == 0) return (W(d, DFR_FLAGS) & DFF_ALPHA_FN) ? 0 : W(d, DFR_ALPHA);
  if (m == 1) return W(d, DFR_OMEGA);
  if (m == 3 || m == 4) {
    uint32_t v = W(d, m == 3 ? DFR_LEFT_OPERAND : DFR_RIGHT_OPERAND);
    return is_value_operand(v) ? v : 0;
  }
  return 0;
}

namespace {

// The dfn frame d on top of the SI runs again: its body and symbols become
// current, the slots and parser flags start clean, `clear` leaves its flags.
void dfn_make_current(Ref d, uint32_t clear) {
  slots_release_all();
  slot_release(line_slot());
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  Ref body = W(d, DFR_BODY);
  pocket_ref(body);
  slot_pocket(line_slot()) = body;
  line_symbols() = W(d, DFR_SYMBOLS);
  pocket_ref(line_symbols());
  W(d, DFR_FLAGS) &= ~clear;
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
}

}  // namespace

bool dfn_guard_catch(Ref f, int en) {
  {
    if (!dfn_has_guards(f)) return false;
    Ref g = W(f, DFR_GUARDS);
    const int32_t* gd = pocket_data_as<int32_t>(g);
    uint32_t n = pocket_count(g);
    // The newest guard first: find the groups' starts.
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i + 1 < n; i += 2 + static_cast<uint32_t>(gd[i + 1])) starts.push_back(i);
    for (size_t j = starts.size(); j-- > 0;) {
      uint32_t i = starts[j];
      bool match = false;
      for (int32_t c = 0; c < gd[i + 1] && !match; ++c) {
        int32_t code = gd[i + 2 + c];
        match = code == en || code == en / 1000 * 1000;
      }
      if (!match) continue;
      uint32_t guard = static_cast<uint32_t>(gd[i]);
      // The guard and those after it are spent; the SI is cut back to the
      // dfn, which gives the guarded expression's value as its result.
      if (i == 0)
        release_word(f + 4 * DFR_GUARDS);
      else
        vector_shrink(g, i);
      f = si_cut_to(f);
      release_word(SYSBLOCK + 4 * SW_CURFN);
      release_word(SYSBLOCK + 4 * SW_PENDFN);
      dfn_make_current(f, DFF_GIVING | DFF_GUARD | DFF_TRANSPARENT);
      g_eng.fnresult = 0;
      // Run from the end of the guarded expression back to the ::.
      Ref body = W(f, DFR_BODY);
      uint32_t end = kw_link_at(body, guard);
      W(f, DFR_CURRENT) = end;
      token_ptr() = body + end - kw_size_at(body, end);
      pflag_set(FLAG_TARGET, false);
      throw EngineResume{ACT_STATEMENT};
    }
  }
  return false;
}

bool dfn_error_guard(int en) {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    uint32_t cls = frame_class(f);
    if (si_is_floor(f)) return false;
    if (cls == SI_FUNCTION && (frame_code(f) == FN_SUSPENDED || frame_code(f) == FN_INPUT)) return false;
    if (!is_dfn_frame(f)) continue;
    if (W(f, DFR_FLAGS) & DFF_SUSPENDED) return false;
    dfn_guard_catch(f, en);
  }
  return false;
}

uint32_t dfn_statement_at_line(Ref d, uint32_t n) {
  Ref body = W(d, DFR_BODY);
  uint32_t want = dfn_body_line(body, W(d, DFR_OPEN)) + n;
  uint32_t pos = W(d, DFR_START);
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    uint32_t k = kw_code_at(body, pos);
    if (dfn_closing(k) || dfn_body_line(body, pos) >= want) break;
    uint32_t next = kw_link_at(body, pos);
    if (next <= pos) break;
    pos = next;
  }
  return pos;
}

int dfn_branch(int64_t target) {
  Ref d = si_top();
  uint32_t n = dfn_line_count(d);
  if (target < 1 || target >= n) {
    // Leaves the dfn without a result.
    dfn_unwind();
    return ACT_RETURN;
  }
  // Resumed at the first statement that ends on that line or after it.
  Ref body = W(d, DFR_BODY);
  uint32_t pos = dfn_statement_at_line(d, static_cast<uint32_t>(target));
  dfn_make_current(d, DFF_SUSPENDED | DFF_GIVING | DFF_TRANSPARENT);
  if (dfn_closing(kw_code_at(body, pos))) {
    dfn_unwind();
    return ACT_RETURN;
  }
  return goto_statement(pos);
}

void engine_resume(int code) { throw EngineResume{code}; }

bool engine_active() { return g_eng.depth > 0; }

Ref fn_pocket_new(uint32_t code) {
  Ref p = getspace(6);
  W(p, 1) = 1;
  W(p, 2) = KIND_FUNCTION;
  W(p, 3) = 0;
  W(p, 4) = code;
  W(p, 5) = 0;
  return p;
}

int engine_run(int start_code) {
  struct Depth {
    Depth() { ++g_eng.depth; }
    ~Depth() { --g_eng.depth; }
  } depth;
  const bool nested = start_code == ACT_NESTED || start_code == ACT_NESTED_CALL;
  int code = start_code;
  for (;;) {
    try {
      try {
        dispatch(code);
        return 0;  // a nested run's line has finished
      } catch (const std::bad_alloc&) {
        // A host container of the engine found no memory.
        ws_full("engine", 1690);
      }
    } catch (const EngineResume& r) {
      code = r.code >= 2 && r.code <= 246 && !is_label(r.code) ? r.code : L_HEAD;
    } catch (const AplError& e) {
      // An error that left nothing inside the barrier ends the run.
      if (nested && si_is_run_barrier(si_top())) return e.en;
      code = ACT_ERROR;
    } catch (const RunEnd& e) {
      return e.en;
    } catch (const EngineExit& e) {
      if (nested) throw;
      return e.code;
    }
  }
}

const char* event_name(int en) {
  switch (en) {
    case 1: return "WS FULL";
    case 2: return "SYNTAX ERROR";
    case 3: return "INDEX ERROR";
    case 4: return "RANK ERROR";
    case 5: return "LENGTH ERROR";
    case 6: return "VALUE ERROR";
    case 7: return "FORMAT ERROR";
    case 10: return "LIMIT ERROR";
    case 11: return "DOMAIN ERROR";
    case 16: return "NONCE ERROR";
    case 84: return "TRAP ERROR";
    case 86: return "FUTURE ERROR";
    case 99: return "INTERNAL ERROR";
    case 1001: return "STOP";
    case 1002:
    case 1003: return "INTERRUPT";
    default: return "ERROR";
  }
}

}  // namespace tv
