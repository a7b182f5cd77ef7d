// What the engine loop's files share: its private labels, the token line and
// slot helpers, and the handlers one file calls in another. Only the
// engine's own files include it.
#pragma once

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
#include "base/error.h"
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
#include "engine/aplmon.h"
#include "base/syserror.h"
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

namespace tv::eng {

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

// The left slot holds a strand being gathered: a nested vector of its items
// in reverse order (the part read last first), with room behind them, so
// that each part read to the left is added in place. Anything but a part
// of the strand read next puts the items in order first (strand_finish).
// A parser flag: call frames keep it with the left slot; a statement start
// clears it.
constexpr uint32_t FLAG_STRAND_GATHERING = 6;

// The record of code 7 that holds the indices of A[I;J;…] in the bracket.
constexpr uint32_t REC_INDEX_LIST = 7;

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
inline int push_value(Ref v, bool one_item) {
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

inline int push_function(uint32_t f) {
  g_eng.pendfn_pos = g_eng.error_pos;
  uint32_t old = pendfn();
  pendfn() = f;
  if (is_pocket_ref(old)) pocket_release(old);
  return L_STATE2;
}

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

Ref awaiting_pocket_in(uint32_t f);
// Most often curfn is a primitive's code, which holds no operator.
inline Ref awaiting_pocket(uint32_t f) { return is_pocket_ref(f) ? awaiting_pocket_in(f) : 0; }

inline bool awaits_operand(uint32_t f) { return awaiting_pocket(f) != 0; }


Ref slash_holder_in(uint32_t f);
inline Ref slash_holder(uint32_t f) { return is_pocket_ref(f) ? slash_holder_in(f) : 0; }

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

Ref nearest_dfn_below();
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

// ---------------------------------------------------------------- brackets

// A bracket that indexes the value to its left (an axis bracket is open: it
// waits for its function).
inline bool is_index_bracket(uint32_t f) {
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 98 && W(f, 3) == 0 &&
         (type_word(f) & FN_CLOSED);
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

// ---------------------------------------------------------------- across the files

// bind.cpp
void strand_join();
void strand_finish();
inline void strand_finish_pending() {
  if (pflag(FLAG_STRAND_GATHERING)) strand_finish();
}
// Whether the name with line-list index `index` is read as a part of a
// strand with nothing else done: a constant, a variable's value, a target.
bool strand_name_joins(uint32_t index);
int apply_function(bool force);
int chain_bind();
void curfn_to_result();
void unshare_chain();
void slash_left_bare();
void train_array_fork();
int bind_name(uint32_t index);
int bind_node(Ref node, uint32_t cls);
bool right_is_value();
int monadic_operator(uint32_t code);
int dyadic_operator(uint32_t code);
int dyadic_operator_bind(Ref pocket);
int operator_value(Ref code, bool dyadic);
int finish_pending(uint32_t reread);
int statement_end();

// dfnrun.cpp
int goto_statement(uint32_t pos);
int dfn_meta(uint32_t m);
int dfn_call();
int dfn_operator_call();
int dfn_return();
int dfn_step(uint32_t k, uint32_t link);
void dfn_localise_targets();
int control_keyword(uint32_t k, uint32_t link, uint32_t depth);
int dfn_quick_statements();
int take_returned_value(bool shy);
void item_loop_mark();
void dfn_spares_drop();

// levels.cpp
bool value_to_left();
int bracket_close();
bool sorted_by_grade();
int bracket_value();
void check_no_value(uint32_t where);
int chain_push(int kind, uint32_t out);
int chain_resume();
int paren_token();
int paren_open_token();
int keyword_token();
int assign_token();

// engine.cpp
int chain_value_to_call(Ref v, uint32_t pos);
int paren_quick_chain();

}  // namespace tv::eng
