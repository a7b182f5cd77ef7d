// Running dfns: calls, returns, statements, guards, error guards, the quick
// path for a dfn's statements and the item loop's reuse of a frame.
#include "fndef/token.h"
#include "engine/loop.h"
#include "engine/execbc.h"
#include "engine/slice.h"
#include "engine/tokscan.h"
#include "fndef/bytecode.h"

namespace tv {
namespace eng {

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

Ref token_left_of(Ref p);

// Whether the statement ending at pos holds nothing to run (blanks, line
// ends and a comment at most), as after a brace that ends its line.
bool dfn_statement_empty(Ref body, uint32_t pos) {
  Ref p = body + pos - kw_size_at(body, pos);
  for (uint8_t b = *at<uint8_t>(p); b == TK_WHITE || b == TK_COMMENT || b == TK_EOL; b = *at<uint8_t>(p))
    p = token_left_of(p);
  return *at<uint8_t>(p) == 111;
}

// Does the statement at pos start a line of the dfn d whose stop bit is
// set? Only a line's first statement stops (not the next after a diamond,
// nor a guard's expression).
bool dfn_stop_line_at(Ref d, uint32_t pos) {
  const Ref body = W(d, DFR_BODY);
  if (!is_token_block(body)) return false;
  const uint32_t line = dfn_body_line(body, pos), open = dfn_body_line(body, W(d, DFR_OPEN));
  if (line < open || line >= block_line_count(body) || !(W(body, 3 + line) & 1)) return false;
  return dfn_statement_at_line(d, line - open) == pos;
}

// A traced dfn suspends before the statement it is about to run (its
// tracer shows it there), unless it was just resumed at that statement; so
// does one with a stop on the line that statement starts (event 1001,
// reported as a stop in a defined function is).
[[gnu::noinline]] void dfn_trace_stop(Ref d, uint32_t pos) {
  if (W(d, DFR_FLAGS) & DFF_TRACE_RESUMED) {
    W(d, DFR_FLAGS) &= ~DFF_TRACE_RESUMED;
    return;
  }
  // An empty statement (as after a brace that ends its line): nothing to stop before.
  if (dfn_statement_empty(W(d, DFR_BODY), pos)) return;
  if (dfn_trace_window(d)) {
    g_eng.error_pos = pos;
    g_eng.trace_stop = true;
    TV_SIGNAL(1001, 0, "dfns", 3);
  }
  if ((W(d, DFR_FLAGS) & DFF_STOP_MARK) && dfn_stop_line_at(d, pos)) {
    g_eng.error_pos = pos;
    TV_SIGNAL(1001, 0, "dfns", 4);
  }
}
// At the start of the statement at pos of the dfn d on top of the SI.
inline void dfn_trace_poll(Ref d, uint32_t pos) {
  if (W(d, DFR_FLAGS) & (DFF_TRACE_MASK | DFF_TRACE_RESUMED | DFF_STOP_MARK)) [[unlikely]]
    dfn_trace_stop(d, pos);
}

// Run the statement whose end keyword's code byte is at `pos`.
int goto_statement(uint32_t pos) {
  Ref d = nearest_dfn();
  if (d) W(d, DFR_CURRENT) = pos;
  token_ptr() = token_line() + pos - kw_size_at(token_line(), pos);
  // The round may have queued an event (a timer's tick) in the workspace:
  // that allocation may have moved the dfn's record.
  if (loop::poll_pending()) d = nearest_dfn();
  if (g_interrupts_enabled && g_interrupt_pending) {
    // Every statement of a dfn may be interrupted; the report names the
    // line of the statement it stops at, as the SI does.
    g_interrupt_pending = 0;
    g_eng.error_pos = pos;
    TV_SIGNAL(1002, 0, "dfns", 2);
  }
  if (d && d == si_top()) dfn_trace_poll(d, pos);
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
  // Nothing is pending and the slots are empty: another thread may run.
  slice_poll();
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
  // Written in a defined function: its lines may have stops already.
  if (is_token_block(line)) [[unlikely]] {
    for (uint32_t i = dfn_body_line(line, brace), last = dfn_body_line(line, g_eng.token_start); i <= last; ++i)
      if (W(line, 3 + i) & 1) W(r, DFR_FLAGS) |= DFF_STOP_MARK;
  }
  token_ptr() = line + brace - 5;
  g_eng.error_pos = brace;  // an error in the dfn as a whole is shown at its left brace
  if (role == 2 && (sysw(SW_PLAIN82) & 8) && !(W(r, DFR_FLAGS) & DFF_MAGIC)) {
    // Compiled as it is made: the record waits in pendfn meanwhile.
    const int rc = push_function(r);
    bc_compile_dfn(pendfn(), nullptr);
    return rc;
  }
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

[[gnu::always_inline]] inline int dfn_enter_poll(Ref d, bool may_switch = true, bool* polled = nullptr);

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
// gave it, in the same frame. may_switch: the caller holds nothing in
// native locals (another thread may run meanwhile); polled, when given, is
// set where the loop's round ran something (which may have moved blocks).
[[gnu::always_inline]] inline int item_restart(Ref d, bool may_switch = true, bool* polled = nullptr) {
  // Each item's call is a call of its own: only the first was traced into.
  W(d, DFR_FLAGS) &= ~(DFF_TRANSPARENT | DFF_SUSPENDED | DFF_GIVING | DFF_GUARD | DFF_ALPHA_FN | DFF_TRACE_MASK |
                       DFF_TRACE_RESUMED);
  release_word(d + 4 * DFR_GUARDS);
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  return dfn_enter_poll(d, may_switch, polled);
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
  hold.hold(0, enc);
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
         !(W(top, DFR_FLAGS) & (DFF_SUSPENDED | DFF_GUARD | DFF_ITEM_LOOP | DFF_TRACE_MASK));
}

int dfn_call_general(Ref top, bool tail);

// ∇ as the last act of the running dfn d (a tail call of itself, d the
// function called): where the return and the new call would leave the SI,
// the caller's words and the registers as they stand (no error guards, no
// names of its own or captured below it, no operands, its body current),
// d starts again in its own frame on the new arguments. 0 otherwise.
// Whether d, on top of the SI, may start again in its own frame (what
// dfn_self_tail_call looks at besides ∇'s reference).
inline bool dfn_self_tail_ready(Ref d) {
  constexpr uint32_t kOwnState = DFF_TRANSPARENT | DFF_GIVING | DFF_MAGIC;
  return !dfn_has_guards(d) && !(W(d, DFR_FLAGS) & kOwnState) && !W(d, DFR_LEFT_OPERAND) &&
         !W(d, DFR_RIGHT_OPERAND) && frame_class(W(d, 3)) != SI_LOCAL && !g_eng.trace_next_call &&
         slot_pocket(line_slot()) == W(d, DFR_BODY) && line_symbols() == W(d, DFR_SYMBOLS);
}

// d, on top of the SI and ready for it (dfn_self_tail_ready), starts
// again in its own frame on the new ⍺ a and ⍵ v (references taken over):
// the old arguments go as the return would let them go.
[[gnu::always_inline]] inline int dfn_restart_on(Ref d, Ref a, Ref v) {
  word_drop(d + 4 * DFR_ALPHA);
  word_drop(d + 4 * DFR_OMEGA);
  W(d, DFR_ALPHA) = a;
  W(d, DFR_OMEGA) = v;
  W(d, DFR_FLAGS) &= ~(DFF_ALPHA_FN | DFF_TRACE_RESUMED);
  // The positions the return would give back, as the call saves them.
  positions_restore(d, DFR_CALLER_PENDFN_POS, DFR_CALLER_CURFN_POS);
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  dfn_enter_poll(d);
  return peek_byte() == TK_DIAMOND ? int{L_HEAD} : int{ACT_STATEMENT};
}

int dfn_self_tail_call(Ref d) {
  if (W(d, 1) < 2 || !dfn_self_tail_ready(d)) return 0;
  g_eng.tail_position = false;
  curfn() = 0;
  --W(d, 1);  // ∇'s reference: the SI holds d still
  // The arguments change hands.
  const Ref lv = sys_slot(SLOT_LEFT), rv = sys_slot(SLOT_RIGHT);
  const Ref a = slot_pocket(lv), v = slot_pocket(rv);
  slot_pocket(lv) = slot_interior(lv) = slot_accessor(lv) = 0;
  slot_pocket(rv) = slot_interior(rv) = slot_accessor(rv) = 0;
  return dfn_restart_on(d, a, v);
}

// A compiled dfn ran to its end: its value goes to the caller as a return
// from an interpreted call would give it.
int dfn_compiled_returned() {
  g_eng.tail_position = false;
  const bool shy = std::exchange(g_bc_result_shy, false);  // (a last assignment's value)
  const Ref top = si_top();
  if (type_word(top) == DFN_TYPE_WORD || frame_class(top) == SI_PENDING) {
    if (int rc = paren_closes_on_return(top)) return rc;
    return take_returned_value(shy);
  }
  g_eng.result_shy = shy;
  return ACT_RETURN;
}

// A call of a running operator dfn itself (∇ in its body, which names the
// frame): the record the call runs in gets the frame's operands.
[[gnu::always_inline]] inline void dfn_operands_from(Ref c, Ref src) {
  if (!(W(src, DFR_LEFT_OPERAND) | W(src, DFR_RIGHT_OPERAND))) [[likely]]
    return;
  W(c, DFR_LEFT_OPERAND) = W(src, DFR_LEFT_OPERAND);
  pocket_ref(W(c, DFR_LEFT_OPERAND));
  W(c, DFR_RIGHT_OPERAND) = W(src, DFR_RIGHT_OPERAND);
  pocket_ref(W(c, DFR_RIGHT_OPERAND));
}

// A compiled run handed its call over at the statement whose end keyword is
// at pos: the call is made interpreted (the executor declines it) and goes
// on from that statement instead of the first.
[[gnu::noinline]] int dfn_call_from_statement(uint32_t pos) {
  LocalRoots body(1);
  body.hold(0, W(curfn(), DFR_BODY));
  const int rc = dfn_call();
  const Ref d = si_top();
  if ((rc != L_HEAD && rc != ACT_STATEMENT) || !is_dfn_frame(d) || W(d, DFR_BODY) != body.get(0) ||
      W(d, DFR_CURRENT) != W(d, DFR_START))
    return rc;
  return goto_statement(pos);
}

int dfn_call() {
  // Each's item loop runs a dfn of one statement faster interpreted, its
  // frame kept from item to item, than a compiled call can start.
  const bool item_call = std::exchange(g_eng.item_call, false) && W(curfn(), DFR_START) == W(curfn(), DFR_CLOSE);
  // (a dfn with a stop on a line runs interpreted, where its lines are polled)
  if (!item_call && is_pocket_ref(W(curfn(), DFR_CODE)) && !g_eng.aplmon && !g_eng.monitor_open &&
      !g_eng.trace_next_call && !g_services.profile_event && !(W(curfn(), DFR_FLAGS) & (DFF_MAGIC | DFF_STOP_MARK))) {
    uint32_t from = 0;
    if (bc_run_dfn(nullptr, &from)) return dfn_compiled_returned();
    if (from) [[unlikely]] return dfn_call_from_statement(from);
  }
  Ref top = si_top();
  bool tail = dfn_call_is_tail(top);
  if (tail && curfn() == top) {
    if (int rc = dfn_self_tail_call(top)) return rc;
  }
  if (!tail && W(curfn(), DFR_DEPTH) == 0) {
    // The common call: nothing to unwind first, no names to capture, and a
    // record at hand (the value itself, or a spare) so nothing allocates.
    Ref fn = curfn();
    Ref d = W(fn, 1) > 1 ? dfn_spare_take(fn) : fn;
    if (d) {
      curfn() = 0;
      g_eng.tail_position = false;
      if (d != fn) {
        dfn_operands_from(d, fn);
        --W(fn, 1);  // held elsewhere too: a dfn's count above one only drops
      }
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
    dfn_operands_from(c, r.get(0));
    r.set(0, c);
  }
  dfn_capture(r.get(0));
  return dfn_enter(r.take(0));
}

// The record d (taken over) goes on the SI and its body starts.
[[gnu::always_inline]] inline int dfn_enter(Ref d) {
  W(d, DFR_FLAGS) &= ~(DFF_TRANSPARENT | DFF_SUSPENDED | DFF_ITEM_LOOP | DFF_GIVING | DFF_GUARD | DFF_TRACE_MASK |
                       DFF_TRACE_RESUMED);
  if (g_eng.trace_next_call && !(W(d, DFR_FLAGS) & DFF_MAGIC)) [[unlikely]] {
    // Traced into: the call stops before its first statement.
    g_eng.trace_next_call = false;
    dfn_trace_set(d, FRAME_TRACE_PENDING);
  }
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
// statement (an interrupt waiting is taken there, and another thread may
// run unless the caller holds native locals: d is stale after that).
[[gnu::always_inline]] inline int dfn_enter_poll(Ref d, bool may_switch, bool* polled) {
  Ref body = W(d, DFR_BODY);
  W(d, DFR_CURRENT) = W(d, DFR_START);
  token_ptr() = body + W(d, DFR_START) - kw_size_at(body, W(d, DFR_START));
  // A tick queued by the round may have moved the record (it is on top).
  if (loop::poll_pending()) {
    d = si_top();
    if (polled) *polled = true;
  }
  if (g_interrupts_enabled && g_interrupt_pending) {
    g_interrupt_pending = 0;
    g_eng.error_pos = W(d, DFR_START);
    TV_SIGNAL(1002, 0, "dfns", 1);
  }
  dfn_trace_poll(d, W(d, DFR_START));
  if (may_switch) slice_poll();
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
  keep.hold(0, d);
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

// Whether nothing but blanks, comments and line ends stands between the
// statement end at `link` and the dfn's right brace.
bool nothing_more_to_close(Ref line, uint32_t link) {
  const uint8_t* t = at<uint8_t>(line);
  for (uint32_t end = link;;) {
    const uint32_t next = kw_link_at(line, end);
    if (next <= end) return false;
    for (uint32_t p = next - kw_size_at(line, next); p > end;) {
      if (t[p] == TK_EOL) {
        --p;
        continue;
      }
      Token tok;
      token_read(t, p, tok);
      if (tok.code != TK_WHITE && tok.code != TK_NOP && tok.code != TK_COMMENT) return false;
      p = tok.first - 1;
    }
    const uint32_t c = kw_code_at(line, next);
    if (dfn_closing(c)) return true;
    if (!dfn_separator(c)) return false;
    end = next;
  }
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
    g_eng.tail_position = curfn() && curfn() != TK_LEFT_ARROW;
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
    // any other value is the result. A call here is no tail call where what
    // it returns (a value, a shy one or none) decides whether the dfn goes
    // on; where only line ends and empty statements follow (the right brace
    // on a line of its own) the dfn ends with it whatever it gives.
    const bool last = is_dfn_record(curfn()) && nothing_more_to_close(line, link);
    g_eng.tail_position = last;
    int rc = finish_pending(g_eng.token_start);
    g_eng.tail_position = false;
    if (rc == FINISH_FN_ALONE) curfn_to_result();
    else if (rc) return rc;
    if (slot_empty(SLOT_RESULT) || (pflag(FLAG_SHY) && !nothing_more_to_close(token_line(), link)))
      return goto_statement(kw_link_at(token_line(), link));
    // A value, or a shy one that only line ends or an empty statement keep
    // from the right brace (a multi-line dfn whose last statement assigns).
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

// A statement of the running dfn that is all (A)∇B or (A)f B, read: A
// valued, the keyword that opens the statement, and ∇ or the name.
struct PairCall {
  FastDfnStatement a;
  uint32_t kp, index;
  bool self;
};

// The statement ending at `end` with ∇ or a dfn's name at `pos` read into c,
// A valued by the quick path (nothing changed); false where it is anything
// else.
bool chain_pair_read(uint32_t pos, uint32_t end, PairCall& c) {
  const Ref body = token_line();
  const uint8_t* b = at<uint8_t>(body);
  uint32_t left = pos - 2;
  c.index = 0;
  c.self = b[pos] == TK_META && b[pos - 1] == 2;
  if (!c.self) {
    left = pos;
    if (!read_name_token(b, left, c.index)) return false;
  }
  const uint32_t rp = skip_passed(b, left);
  if (b[rp] != TK_RIGHT_PAREN || slot_pocket(axis_slot())) return false;
  FastDfnStatement& a = c.a;
  if (!fast_dfn_statement(si_top(), body, rp, a) || a.open_code || b[a.open_pos] != TK_LEFT_PAREN) return false;
  c.kp = skip_passed(b, a.open_pos - 1);
  if (b[c.kp] != TK_KEYWORD || kw_link_at(body, c.kp) != end) return false;
  const uint32_t k = kw_code_at(body, c.kp), t = kw_code_at(body, end);
  return (k == 27 || dfn_separator(k) || k == 28 || k == 34) && (dfn_closing(t) || dfn_separator(t));
}

// The call of a statement chain_pair_read read, B's value v (a new
// reference) in the right slot and A's in the left, made as the token loop
// makes it at the statement's opening keyword, in tail position (so ∇
// starts again in the caller's frame).
int chain_pair_call(Ref v, uint32_t pos, const PairCall& c) {
  // B in the right slot holds it while A's value is made (which may move
  // every block).
  const Ref r = sys_slot(SLOT_RIGHT);
  slot_pocket(r) = v;
  slot_interior(r) = slot_accessor(r) = 0;
  g_eng.error_pos = c.a.fn_pos;
  const Ref av = fast_dfn_value(c.a);
  const Ref l = sys_slot(SLOT_LEFT);
  slot_pocket(l) = av;
  slot_interior(l) = slot_accessor(l) = 0;
  // The tokens ∇ or the name, ) and ( count as read.
  if (g_eng.token_budget) g_eng.token_budget -= 3;
  const Ref f = c.self ? si_top() : named_dfn_again(line_symbols(), c.index);
  pocket_ref(f);
  curfn() = f;
  g_eng.curfn_pos = g_eng.error_pos = pos;
  g_eng.token_start = c.kp;
  token_ptr() = token_line() + c.kp;
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_LEFT_ONE_ITEM, true);
  pflag_set(FLAG_TARGET, false);
  pflag_set(FLAG_SHY, false);
  // As the opening keyword's step makes the call that ends the statement.
  g_eng.tail_position = true;
  const int rc = dfn_call();
  g_eng.tail_position = false;
  return rc;
}

// A statement of the running dfn that is all (A)∇B or (A)f B (f a dfn's
// name), A and B chains the quick path values, ending the dfn: with B's
// value v (a new reference) valued by the quick path, the call is made.
// `pos` is the code byte of ∇ or the name, `end` the statement's end
// keyword. 0 with nothing done (v still the caller's) where the statement
// is anything else.
int chain_pair_to_call(Ref v, uint32_t pos, uint32_t end) {
  PairCall c;
  if (!chain_pair_read(pos, end, c)) return 0;
  fast_dfn_ran();
  return chain_pair_call(v, pos, c);
}

// The scalar s written over the pocket p that the running dfn holds as ⍺ or
// ⍵ and nothing else holds (its count 1, no other value read from it), as
// fast_dfn_value would make it: p with a new reference; 0 (nothing done)
// where p is not such a scalar of a type that takes s's in place (int16 and
// int32 one data word, float64 two).
inline Ref scalar_over(Ref p, const FastScalar& s) {
  if (!is_pocket_ref(p) || W(p, 1) != 1) return 0;
  const uint32_t tw = type_word(p);
  if (s.t == ET_FLOAT64) {
    if (tw != array_type_word(ET_FLOAT64, 0)) return 0;
    W(p, 3) = 0;
    std::memcpy(at<void>(pocket_data(p)), &s.f, 8);
  } else {
    if ((s.t != ET_INT16 && s.t != ET_INT32) ||
        (tw != array_type_word(ET_INT16, 0) && tw != array_type_word(ET_INT32, 0)))
      return 0;
    W(p, 2) = array_type_word(s.t, 0);
    W(p, 3) = s.t == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(s.v)) : static_cast<uint32_t>(s.v);
  }
  ++W(p, 1);
  return p;
}

// (A)∇B ending the running dfn d where the call will start d again in its
// own frame (no compiled code, nothing that keeps the caller): B's value,
// q's, and A's are written over the pockets of the ⍵ and ⍺ they replace
// where nothing else holds those, as the return of the old arguments would
// let them go, and no pocket is made or freed. 0 with nothing done where
// B's value cannot be had without making a pocket, or the statement or the
// call is anything else.
// (Out of line: the ∇ to the left of B is tested before the call.)
[[gnu::noinline]] int self_tail_in_place(Ref d, const FastDfnStatement& q, uint32_t end) {
  const uint32_t pos = q.open_pos;
  if (g_eng.item_call || is_pocket_ref(W(d, DFR_CODE)) ||
      (W(d, DFR_FLAGS) & (DFF_SUSPENDED | DFF_GUARD | DFF_ITEM_LOOP | DFF_TRACE_MASK | DFF_STOP_MARK)) ||
      !dfn_self_tail_ready(d))
    return 0;
  PairCall c;
  if (!chain_pair_read(pos, end, c)) return 0;
  // Each value was read from the old arguments: neither is written over
  // while the other stands on it.
  const Ref alpha = W(d, DFR_ALPHA), omega = W(d, DFR_OMEGA);
  const FastScalar& bv = q.value;
  const FastScalar& av = c.a.value;
  Ref v = 0;
  if (bv.p) {
    pocket_ref(bv.p);
    v = bv.p;
  } else if (av.p != omega) {
    v = scalar_over(omega, bv);
  }
  if (!v) return 0;
  Ref a = 0;
  if (!av.p && bv.p != alpha) a = scalar_over(alpha, av);
  fast_dfn_ran();  // B's statement and A's
  fast_dfn_ran();
  if (!a) {
    // B in the right slot holds it while A's value is made (which may move
    // every block).
    const Ref r = sys_slot(SLOT_RIGHT);
    slot_pocket(r) = v;
    g_eng.error_pos = c.a.fn_pos;
    a = fast_dfn_value(c.a);
    v = std::exchange(slot_pocket(r), 0);
    d = si_top();
  }
  // As chain_pair_call and the call it makes leave the registers, the
  // tokens ∇, ) and ( read.
  if (g_eng.token_budget) g_eng.token_budget -= 3;
  g_eng.curfn_pos = g_eng.error_pos = pos;
  g_eng.token_start = c.kp;
  return dfn_restart_on(d, a, v);
}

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
    bool polled = false;
    item_restart(d, false, &polled);
    pflag_set(FLAG_STMT_START, true);
    g_eng.fnresult = 0;
    // Another thread's turn: the token loop values the statement, and the
    // next poll outside this loop (which holds d and q) switches. So it
    // does where the loop's round ran something: d and the pockets q holds
    // may have moved.
    if (slice_due() || polled) return 0;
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

// The statement of the dfn d (on top of the SI, nothing pending, the slots
// empty) whose end keyword is at `end` of its body starts, as goto_statement
// and the loop's head start it; false when another thread ran meanwhile (the
// statement then starts afresh, as one goto_statement started: d is stale).
inline bool quick_goto(Ref d, Ref body, uint32_t end) {
  W(d, DFR_CURRENT) = end;
  token_ptr() = body + end - kw_size_at(body, end);
  // A tick queued by the round may have moved the record and its body: the
  // statement then starts afresh, as after another thread's turn.
  const bool moved = loop::poll_pending();
  if (moved) d = si_top();
  if (g_interrupts_enabled && g_interrupt_pending) {
    g_interrupt_pending = 0;
    g_eng.error_pos = end;
    TV_SIGNAL(1002, 0, "dfns", 2);
  }
  dfn_trace_poll(d, end);
  pflag_set(FLAG_TARGET, false);
  if (moved || slice_poll()) return false;
  pflag_set(FLAG_STMT_START, true);
  pflag_set(FLAG_SHY, false);
  g_eng.fnresult = 0;
  return true;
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
  if (kw_code_at(body, end) == 33 && W(d, DFR_ALPHA) && fast_dfn_allowed()) {
    // The statement that ends in a default ⍺, with ⍺ given: the one after
    // the default's starts, as the token loop goes on at its opening keyword.
    const Ref p = body + end - kw_size_at(body, end);
    if (*at<uint8_t>(p) != TK_KEYWORD || !(*at<uint8_t>(p - 1) == 27 || dfn_separator(*at<uint8_t>(p - 1)))) return 0;
    fast_dfn_ran();
    g_eng.token_start = g_eng.error_pos = p - body;
    end = kw_link_at(body, kw_link_at(body, end));
    if (!quick_goto(d, body, end)) return ACT_STATEMENT;
  }
  FastDfnStatement q;
  if (!fast_dfn_statement(d, body, end, q)) return 0;
  const uint32_t k = q.open_code, t = kw_code_at(body, end);
  if (!k) {
    // The chain at the statement's right end: its value as if read, the
    // token that takes it next.
    g_eng.error_pos = q.fn_pos;
    if (const uint8_t* b = at<uint8_t>(body); b[q.open_pos] == TK_META && b[q.open_pos - 1] == 2) {
      if (const int rc = self_tail_in_place(d, q, end)) return rc;
    }
    fast_dfn_ran();
    const Ref v = fast_dfn_value(q);
    if (const int rc = chain_value_to_call(v, q.open_pos)) return rc;
    if (const int rc = chain_pair_to_call(v, q.open_pos, end)) return rc;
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
  if (!quick_goto(d, body, end)) return ACT_STATEMENT;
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

}  // namespace eng

using namespace eng;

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
  const bool stopped = (W(d, DFR_FLAGS) & DFF_STOP_MARK) && dfn_stop_line_at(d, W(d, DFR_CURRENT));
  if ((dfn_trace_window(d) || stopped || (W(d, DFR_FLAGS) & DFF_TRACE_RESUMED)) && target == dfn_current_line(d)) {
    // A traced call goes on at the very statement it stopped at (one of
    // several on its line, or on the brace's line), without stopping again;
    // so does one its tracer let go on untraced (it left the resumed flag),
    // and one stopped by its line's stop.
    uint32_t pos = W(d, DFR_CURRENT);
    dfn_make_current(d, DFF_SUSPENDED | DFF_GIVING | DFF_TRANSPARENT);
    W(d, DFR_FLAGS) |= DFF_TRACE_RESUMED;
    return goto_statement(pos);
  }
  if (target < 1 || target >= n) {
    // Leaves the dfn without a result.
    dfn_unwind();
    return ACT_RETURN;
  }
  // Resumed at the first statement that ends on that line or after it.
  Ref body = W(d, DFR_BODY);
  uint32_t pos = dfn_statement_at_line(d, static_cast<uint32_t>(target));
  dfn_make_current(d, DFF_SUSPENDED | DFF_GIVING | DFF_TRANSPARENT);
  // (a statement that ends at the right brace is one still, unless empty)
  if (dfn_closing(kw_code_at(body, pos)) && dfn_statement_empty(body, pos)) {
    dfn_unwind();
    return ACT_RETURN;
  }
  // Neither a traced call nor a stop on that line stops it again there.
  if (dfn_trace_window(d) || (W(d, DFR_FLAGS) & DFF_STOP_MARK)) W(d, DFR_FLAGS) |= DFF_TRACE_RESUMED;
  return goto_statement(pos);
}

bool dfn_set_line(Ref d, uint32_t n) {
  Ref body = W(d, DFR_BODY);
  uint32_t pos = dfn_statement_at_line(d, n);
  // Past empty statements (after a brace that ends its line, blank lines).
  while (dfn_statement_empty(body, pos) && !dfn_closing(kw_code_at(body, pos)) && kw_link_at(body, pos) > pos)
    pos = kw_link_at(body, pos);
  if (dfn_statement_empty(body, pos) || dfn_body_line(body, pos) != dfn_body_line(body, W(d, DFR_OPEN)) + n)
    return false;
  W(d, DFR_CURRENT) = pos;
  return true;
}
}  // namespace tv
