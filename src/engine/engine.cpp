// The engine loop: reading tokens, the two states a value or a function leads
// to, the quick branch and scalar runs, the dispatcher and the top level.
#include "fndef/token.h"
#include "engine/engine.h"

#include "engine/loop.h"
#include "engine/magic.h"
#include "engine/slice.h"
#include "engine/tokscan.h"

namespace tv {

int g_untrapped_errors = 0;

int (*g_idiom_eval)(uint32_t number) = nullptr;
void (*g_bracket_index)(int use) = nullptr;
int (*g_sort_values)(int32_t direction) = nullptr;

using namespace eng;

namespace {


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
  if (!pendfn() || curfn() != TK_LEFT_ARROW) TV_SIGNAL(EN_SYNTAX, 23, "engine", 3);
  if (pendfn() >= TK_SLASH && pendfn() <= TK_SLOPE_BAR) {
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

namespace eng {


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
// The registers as reading the dfn d (a new reference) at pos and the
// function at `left` would leave them; d is called on v.
inline int call_after_chain(Ref v, Ref d, uint32_t pos, uint32_t left) {
  // The two tokens count against a harness's limit as if read (the quick
  // path left it well above them).
  if (g_eng.token_budget) g_eng.token_budget -= 2;
  curfn() = d;
  pendfn() = *at<uint8_t>(token_line() + left);
  g_eng.curfn_pos = g_eng.error_pos = pos;
  g_eng.pendfn_pos = g_eng.token_start = left;
  token_ptr() = token_line() + left - 1;
  pflag_set(FLAG_SHY, false);
  return call_dfn_on_right(v);
}

// The same where the name of a dfn takes the chain (fib ⍵-1).
[[gnu::noinline]] int named_call_after_chain(Ref v, uint32_t pos) {
  const uint8_t* b = at<uint8_t>(token_line());
  uint32_t left = pos, index = 0;
  Ref d = 0;
  if (!read_name_token(b, left, index) || kTokenKinds[b[left]] != TOK_FUNCTION) return 0;
  d = named_dfn_again(line_symbols(), index);
  pocket_ref(d);
  return call_after_chain(v, d, pos, left);
}

int chain_value_to_call(Ref v, uint32_t pos) {
  const uint8_t* b = at<uint8_t>(token_line());
  if (b[pos] != TK_META || b[pos - 1] != 2) return named_call_after_chain(v, pos);
  if (kTokenKinds[b[pos - 2]] != TOK_FUNCTION) return 0;
  const Ref d = nearest_dfn();
  pocket_ref(d);
  return call_after_chain(v, d, pos, pos - 2);
}

// The dfn whose name at pos is all a parenthesis holds left of a chain
// ((fib ⍵-1)), `open` set to the ('s position; 0 where it is anything else.
[[gnu::noinline]] Ref named_dfn_in_paren(const uint8_t* b, uint32_t pos, uint32_t& open) {
  uint32_t index = 0;
  open = pos;
  if (!read_name_token(b, open, index) || b[open] != TK_LEFT_PAREN) return 0;
  return named_dfn_again(line_symbols(), index);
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
  // ∇ or a dfn's name alone in the parenthesis: (∇⍵-1), (fib ⍵-1).
  uint32_t open = pos - 2;
  Ref f = 0;
  if (b[pos] == TK_META && b[pos - 1] == 2) [[likely]]
    f = b[open] == TK_LEFT_PAREN ? W(si_top(), 3) : 0;
  else
    f = named_dfn_in_paren(b, pos, open);
  if (f) {
    // As state2 leaves the dfn in curfn and the ( finishes it.
    if (g_eng.token_budget) g_eng.token_budget -= 2;
    pocket_ref(f);
    curfn() = f;
    g_eng.curfn_pos = g_eng.pendfn_pos = g_eng.error_pos = pos;
    g_eng.token_start = open;
    token_ptr() = line + open;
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

// Whether the token at tp is read as one more part of the strand being
// gathered (or as nothing), leaving the left slot to the join.
[[gnu::noinline]] bool strand_goes_on(Ref tp) {
  const uint8_t* b = at<uint8_t>(tp);
  switch (kTokenKinds[b[0]]) {
    case TOK_CONSTANT:
    case TOK_ZERO_ONE:
    case TOK_PAREN_OPEN:
      return true;
    case TOK_NAME:
      return strand_name_joins(b[0] - 112u);
    case TOK_META:
      return b[-1] == 1;  // ⍵
    default:
      break;
  }
  switch (b[0]) {
    case TK_WHITE:
    case TK_NOP:
    case TK_COMMENT:
      return true;
    case TK_LONG:
      if (b[-3] == TK_VECTOR_CONST || b[-3] == TK_SCALAR_CONST || b[-3] == TK_WHITE) return true;
      return b[-3] == TK_NAME && strand_name_joins(static_cast<uint32_t>(b[-2]) << 8 | b[-1]);
    default:
      return false;
  }
}

int read_token() {
  if (g_eng.token_budget && --g_eng.token_budget == 0) [[unlikely]]
    TV_SIGNAL(1002, 0, "engine", 95);
  // (first: putting a strand in order allocates, which may move the line)
  if (pflag(FLAG_STRAND_GATHERING) && !strand_goes_on(token_ptr())) [[unlikely]]
    strand_finish();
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
      if (sorted_by_grade()) return L_STATE1;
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
      // A function applied to the index leaves its argument in the right
      // slot: an elided index to the left must not read it as its value.
      slot_release(sys_slot(SLOT_RIGHT));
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
    strand_finish_pending();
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
    pflag_set(FLAG_TARGET, pendfn() == TK_LEFT_ARROW);
    pflag_set(FLAG_SHY, false);
    curfn() = pendfn();
    g_eng.curfn_pos = g_eng.pendfn_pos;
    pendfn() = 0;
    if (!scalar_run()) return ACT_READ;
  }
  if (dfn_call_ready(curfn())) {
    // A dfn with its argument and a function to its left: called now.
    pflag_set(FLAG_TARGET, pendfn() == TK_LEFT_ARROW);
    if (pendfn() != TK_LEFT_ARROW) pflag_set(FLAG_SHY, false);
    g_eng.error_pos = g_eng.curfn_pos;
    return dfn_call();
  }
  if (curfn() == kIota && pendfn() == TK_TIMES && slot_empty(SLOT_LEFT) && !g_eng.aplmon) {
    if (int rc = branch_times_iota()) return rc;
  } else if (curfn() == TK_SLASH && pendfn() == TK_RIGHT_ARROW && !g_eng.aplmon) {
    if (int rc = branch_compress()) return rc;
  }
  // A function left of an arrow that has its value: f← (modified assignment).
  if (curfn() == TK_LEFT_ARROW && pendfn() != TK_LEFT_ARROW && slot_empty(SLOT_LEFT) && !slot_empty(SLOT_RIGHT) &&
      right_is_value())
    return g_prim_monadic[58]();
  if (is_index_bracket(curfn())) TV_SIGNAL(EN_SYNTAX, 0, "engine", 97);  // a function indexed
  // A function binding into f← (X-⍨←1, X+/←V) leaves the name to its left
  // the assignment's target.
  bool binds_into_assign = is_pocket_ref(curfn()) && tw_kind(type_word(curfn())) == KIND_FUNCTION &&
                           W(curfn(), 4) == 58 && (awaits_operand(curfn()) || slash_holder(curfn()));
  pflag_set(FLAG_TARGET, pendfn() == TK_LEFT_ARROW || binds_into_assign);
  if (pendfn() != TK_LEFT_ARROW) pflag_set(FLAG_SHY, false);
  if (is_slash(curfn()) && pendfn() != TK_LEFT_ARROW && slot_empty(SLOT_LEFT)) {
    // A function to the left of / ⌿ \ ⍀ makes it the reduce or scan operator
    // (with an array between them the slash is replicate or expand).
    Ref p = fn_pocket_new(curfn());
    W(p, 3) = pendfn();
    pendfn() = 0;
    curfn() = p;
    return ACT_READ;
  }
  if (is_open_train(curfn()) && is_slash(W(curfn(), 3)) && pendfn() != TK_LEFT_ARROW && slot_empty(SLOT_LEFT)) {
    // The same in a train being read: (+/÷≢).
    Ref p = fn_pocket_new(W(curfn(), 3));
    W(p, 3) = pendfn();
    pendfn() = 0;
    W(curfn(), 3) = p;
    return ACT_READ;
  }
  if (pendfn() != TK_LEFT_ARROW && slot_empty(SLOT_LEFT) && slash_holder(curfn())) {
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
  if (si_is_run_barrier(top)) {  // a nested run's line has finished
    g_eng.result_shy = shy;         // for the run's caller (its registers come back after)
    return ACT_RUN_END;
  }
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
  pflag_set(FLAG_STRAND_GATHERING, false);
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
      case ACT_NESTED_CALL: {
        g_eng.in_engine = 1;
        // A function value that is neither a dfn nor a defined operator's
        // (a named dfn, a derived function) is applied as a line applies it.
        uint32_t f = curfn();
        if (derived_calls_defined(f)) {
          // Its operands' calls return into a dfn of its own, not into a
          // statement (a nested run has none).
          code = derived_run_in_dfn(f);
        } else if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && !is_dfn_record(W(f, 4)) &&
                   !is_defined_operator(W(f, 4))) {
          int rc = apply_function(true);
          code = rc ? rc : continue_with_result();
        } else {
          code = ACT_CALL;
        }
        break;
      }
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
        if (code == ACT_ERROR) ++g_untrapped_errors;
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
          // Between a line's statements another APL thread may run (one
          // just spawned runs before the rest of its creator's line).
          if (W(si_top(), 4) < block_words(si_top()) - 5) slice_poll();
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
        pflag_set(FLAG_STRAND_GATHERING, false);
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
        if (frame_class(si_top()) == SI_RECORD && frame_code(si_top()) == REC_CONSTRUCT) {
          // A niladic constructor's value goes to the construction that called it.
          code = continue_with_result();
          break;
        }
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
          g_eng.item_call = item;  // dfn_call looks at it first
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

}  // namespace eng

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
