// The tokens that open or close a level of the line: brackets, parentheses,
// dotted chains, keywords and the assignment arrow.
#include "engine/loop.h"
#include "engine/tokscan.h"
#include "ws/special.h"

namespace tv {
namespace eng {

// ---------------------------------------------------------------- tokens

constexpr uint8_t kGradeUp = TK_MATCH + 10, kGradeDown = TK_MATCH + 9;  // ⍋ ⍒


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

// The array value of the name with line-list index i where reading it is
// plain (a variable of the running space, no special value), else 0.
Ref plain_variable(uint32_t i) {
  const Ref node = linelist_entry(i);
  if (!is_pocket_ref(node) || tw_kind(type_word(node)) != KIND_SYMBOL || g_futures_live) return 0;
  const uint32_t cls = (type_word(node) >> 12) & 0xF;
  if (cls != NC_VARIABLE ||
      (!(type_word(node) & SYM_LOCALISED) && W(node, 6) && ns_current() && W(node, 6) != W(ns_current(), NSW_REF)))
    return 0;
  const Ref v = W(node, 5);
  return is_pocket_ref(v) && tw_kind(type_word(v)) != KIND_SPECIAL ? v : 0;
}

// ] of X[⍋X] or X[⍒X], the same variable on both sides holding a simple
// vector: the whole phrase is read here as X sorted (a stable sort puts
// equal items in the grade's order, so the values are those indexing by
// the grade gives), and the grade is never made. False, nothing read,
// anywhere else (a target, other names, no sort for the type).
bool sorted_by_grade() {
  if (!g_idioms || !g_sort_values || g_eng.aplmon || pflag(FLAG_TARGET) || curfn() == TK_LEFT_ARROW || pendfn() ||
      !slot_empty(SLOT_RESULT))
    return false;
  const Ref line = token_line();
  const uint8_t* b = at<uint8_t>(line);
  uint32_t pos = skip_passed(b, token_ptr() - line), inner, outer;
  if (!read_name_token(b, pos, inner)) return false;
  pos = skip_passed(b, pos);
  const uint8_t grade = b[pos];
  if (grade != kGradeUp && grade != kGradeDown) return false;
  pos = skip_passed(b, pos - 1);
  if (b[pos] != TK_AXIS) return false;
  pos = skip_passed(b, pos - 1);
  if (!read_name_token(b, pos, outer) || outer != inner) return false;
  const Ref v = plain_variable(inner);
  if (!v || tw_kind(type_word(v)) != KIND_SIMPLE || pocket_rank(v) != 1) return false;
  // (Blocks may move from here on: the line and the value are found again.)
  const uint32_t phrase_bytes = token_ptr() - (line + pos);
  LocalRoots keep(1);
  keep.hold(0, v);
  si_push_call_frame(2);
  slot_set(sys_slot(SLOT_RIGHT), keep.take(0));
  const bool sorted = g_sort_values(grade == kGradeUp ? 1 : -1);
  const Ref res = sys_slot(SLOT_RESULT);
  keep.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  si_pop_call_frame();
  if (!sorted) return false;
  slot_set(res, keep.take(0));
  pflag_set(FLAG_ONE_ITEM, true);
  pflag_set(FLAG_STMT_START, false);
  token_ptr() -= phrase_bytes;
  return true;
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
    strand_finish_pending();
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
  if (pflag(FLAG_STRAND_GATHERING)) {
    // Putting the strand in order allocates: the function is held meanwhile.
    LocalRoots hold(1);
    hold.set(0, fn_alone);
    strand_finish();
    fn_alone = hold.take(0);
  }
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
  pflag_set(FLAG_STRAND_GATHERING, false);  // the frame keeps it with the left slot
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
    if (rc == FINISH_FN_ALONE) {
      // As the arrow takes a function outside a dfn: an operator still
      // waiting for its operand is assigned as an operator.
      slash_left_bare();
      if (awaits_operand(curfn())) g_fn_assign_flag = 2;
      curfn_to_result();
    }
    if (!slot_empty(SLOT_RESULT)) slot_move(SLOT_LEFT, SLOT_RESULT);
    dfn_localise_targets();
  }
  pflag_set(FLAG_TARGET, true);
  return push_function(58);
}

}  // namespace eng
}  // namespace tv
