// Plain integer-scalar lines of defined functions, run without the token
// loop (see fastline.h for what is taken and why it changes nothing).
#include "engine/fastline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/ctrl.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/slice.h"
#include "engine/state.h"
#include "engine/tokscan.h"
#include "engine/trigger.h"
#include "fndef/deffn.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "kernels/i32.h"
#include "platform/eventloop.h"
#include "scalar/pair.h"
#include "scalar/scalar.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

bool g_fast_lines = true;
uint64_t g_fast_lines_run = 0;

namespace {

constexpr uint32_t kRho = 32, kComma = 33, kIota = 35;  // ⍴ , ⍳ among the one-byte tokens after TK_MATCH
constexpr uint64_t kTokensPerLine = 8, kBudgetReserve = 64;

using Scalar = FastScalar;

inline Ref list_entry(Ref list, uint32_t i) {
  return i < tw_list_count(type_word(list)) ? W(list, 3 + i) : 0;
}

// The running space as a symbol's home word names it (kAnySpace when none
// runs), read once a line: nothing a quick line does before its last store
// changes it.
constexpr Ref kAnySpace = ~0u;
inline Ref running_space() {
  const Ref ns = ns_current();
  return ns ? W(ns, NSW_REF) : kAnySpace;
}

// Does the running space read the symbol node of type word t as its own?
inline bool space_owns(Ref node, uint32_t t, Ref space) {
  if (t & SYM_LOCALISED) return true;
  const Ref home = W(node, 6);
  return !home || space == kAnySpace || home == space;
}

// A symbol's type word masked to its kind and class, and that of a variable.
constexpr uint32_t kKindClass = 0xF00F, kVariableSymbol = KIND_SYMBOL | NC_VARIABLE << 12;

// The symbol of a name the running space reads as its own, 0 otherwise.
inline Ref own_symbol(Ref list, uint32_t i, Ref space) {
  const Ref node = list_entry(list, i);
  if (!is_pocket_ref(node)) return 0;
  const uint32_t t = type_word(node);
  return tw_kind(t) == KIND_SYMBOL && space_owns(node, t, space) ? node : 0;
}
inline Ref own_symbol(Ref list, uint32_t i) { return own_symbol(list, i, running_space()); }

// The same, only while it is a variable.
inline Ref own_variable(Ref list, uint32_t i, Ref space) {
  const Ref node = list_entry(list, i);
  if (!is_pocket_ref(node)) return 0;
  const uint32_t t = type_word(node);
  return (t & kKindClass) == kVariableSymbol && space_owns(node, t, space) ? node : 0;
}

// The value v as an integer scalar: a simple scalar of Boolean to int32
// (or float64 where Floats).
template <bool Floats = false>
inline bool int_scalar(Ref v, Scalar& s) {
  if (!is_pocket_ref(v)) return false;
  const uint32_t tw = type_word(v);
  s.t = tw_etype(tw);
  // Kind simple, rank 0.
  if ((tw & 0xFF) != KIND_SIMPLE || s.t < ET_BOOLEAN || s.t > (Floats ? ET_FLOAT64 : ET_INT32)) return false;
  s.p = v;
  if (Floats && s.t == ET_FLOAT64)
    std::memcpy(&s.f, at<void>(pocket_data(v)), 8);
  else
    s.v = pair_detail::int_value(W(v, 3), s.t);
  return true;
}

// Is c a scalar function the integer routes serve (+ - × and the
// comparisons), as the scalar functions define it?
inline bool pair_fn(uint32_t c) {
  return (c - TK_PLUS <= 2 || c - TK_LESS <= 5) && g_prim_dyadic[c] == scalar_dyadic;
}

// + - × and the comparisons with a float64 argument: the value of the
// scalar functions' float kernels (a non-finite one is their DOMAIN
// ERROR, left to them), a float64 or the shared 0 or 1. Decimal floats,
// and ⌈ ⌊ of floats, are theirs.
[[gnu::noinline]] bool apply_float(uint32_t fn, const Scalar& left, Scalar& acc) {
  if (fn == TK_UPSTILE || fn == TK_DOWNSTILE || quad_fr() == 1287) return false;
  const double a = left.t == ET_FLOAT64 ? left.f : left.v, b = acc.t == ET_FLOAT64 ? acc.f : acc.v;
  if (fn >= TK_LESS) {
    // The tolerant comparison kernel under ⎕CT: < > ≠ are the complements
    // of ≥ ≤ =, as the scalar functions run them.
    static constexpr int kOp[6] = {1, 0, 2, 1, 0, 2};
    static constexpr uint8_t kComplement[6] = {1, 0, 0, 0, 1, 1};
    uint8_t bits = 0;
    cmp_f64_bits(kOp[fn - TK_LESS], 1, &a, false, &b, false, quad_ct(), &bits);
    const int32_t z = ((bits >> 7) & 1) ^ kComplement[fn - TK_LESS];
    const Ref p = z ? shared_one() : shared_zero();
    if (!is_pocket_ref(p)) return false;
    acc = {p, tw_etype(type_word(p)), z, 0};
    return true;
  }
  const double z = fn == TK_PLUS ? a + b : fn == TK_MINUS ? a - b : a * b;
  if (!std::isfinite(z)) return false;
  acc.p = 0;
  acc.t = ET_FLOAT64;
  acc.f = z;
  return true;
}

// acc becomes left fn acc.
[[gnu::always_inline]] inline bool apply_pair(uint32_t fn, const Scalar& left, Scalar& acc) {
  if (left.t == ET_FLOAT64 || acc.t == ET_FLOAT64) [[unlikely]]
    return apply_float(fn, left, acc);
  uint32_t zt;
  int32_t z;
  if (fn == TK_UPSTILE || fn == TK_DOWNSTILE) [[unlikely]] {
    // ⌈ ⌊ of integers: the value of one of them, of the wider type (the
    // scalar functions' route for binary floats; decimal ones are theirs).
    if (quad_fr() == 1287) return false;
    z = fn == TK_UPSTILE ? std::max(left.v, acc.v) : std::min(left.v, acc.v);
    zt = std::max(left.t, acc.t);
  } else if (!pair_detail::int_value_pair(fn, left.t, left.v, acc.t, acc.v, zt, z)) {
    return false;
  }
  if (zt == ET_BOOLEAN) {
    // A comparison (or ⌈ ⌊ of Booleans) gives the shared 0 or 1, of the
    // type that pocket has.
    const Ref p = z ? shared_one() : shared_zero();
    if (!is_pocket_ref(p)) return false;
    acc = {p, tw_etype(type_word(p)), z, 0};
  } else {
    acc = {0, zt, z, 0};
  }
  return true;
}

// The kinds of operand a line's plan names: the shared 0 or 1 (index 0 or
// 1), a constant or a name of the line's list, or the value an assignment
// inside the line holds for its name.
enum LineOperand : uint8_t { LO_SHARED, LO_CONSTANT, LO_NAME, LO_HELD };

// The operand of kind k and index i as it stands: a simple scalar of
// Boolean to int32 or float64, a name's only while it is a variable the
// running space reads as its own.
[[gnu::always_inline]] inline bool operand_value(uint32_t k, uint32_t i, Ref list, Ref space, Scalar& s) {
  Ref v;
  if (k == LO_SHARED) {
    v = sysw(SW_ZERO + i);
  } else if (k == LO_CONSTANT) {
    const Ref node = list_entry(list, i);
    if (!is_pocket_ref(node)) return false;
    v = W(node, 5);
  } else {
    const Ref node = own_variable(list, i, space);
    if (!node) return false;
    v = W(node, 5);
  }
  return int_scalar<true>(v, s);
}

// A line has run.
inline int ran(int code) {
  ++g_fast_lines_run;
  if (g_eng.token_budget) g_eng.token_budget -= kTokensPerLine;
  return code;
}

inline bool ends_statement(uint32_t c) { return c == TK_EOL || c == TK_COLON; }

inline bool pair_token(uint32_t c) { return c - TK_PLUS <= 2 || c - TK_LESS <= 5; }

// An assignment inside a branch line's chain (→l×⍳n≥i←i+1): the name and
// the value it is to hold. Nothing is stored until the whole line has been
// read and valued; names read to its left meanwhile read that value.
struct Inner {
  bool held = false;
  uint32_t index = 0;
  Scalar value{};
};

// The symbol may take a value as an assignment gives it: a variable the
// running space reads as its own, with a plain value, not watched by a
// trigger.
inline bool assignable_symbol(Ref node, Ref space) {
  if (!is_pocket_ref(node)) return false;
  const uint32_t t = type_word(node);
  if ((t & kKindClass) != kVariableSymbol || (t & SYM_WATCHED) || !space_owns(node, t, space)) return false;
  const Ref old = W(node, 5);
  return is_pocket_ref(old) && tw_kind(type_word(old)) != KIND_SPECIAL;
}
inline bool assignable(Ref list, uint32_t i, Ref space) { return assignable_symbol(list_entry(list, i), space); }

// A chain of dyadic scalar functions read once from a line's tokens:
// operands right to left, fn[i - 1] applied between operand i (left) and
// the value so far; an assignment inside it (→l×⍳n≥i←i+1) takes the value
// made of its first held_at operands (0: none).
constexpr uint32_t kChainOperands = 8;
struct LineChain {
  uint8_t operands, held_at;
  uint16_t held_index;
  uint8_t kind[kChainOperands];
  uint8_t fn[kChainOperands];
  uint16_t index[kChainOperands];
};

// The name an assignment inside the line holds, while it is being read.
struct Held {
  bool on = false;
  uint32_t index = 0;
};

// The operand token at pos, the position moved past it; a name the line
// has assigned to its right reads what the assignment holds.
inline bool plan_operand(const uint8_t* b, uint32_t& pos, const Held& held, uint8_t& kind, uint16_t& index) {
  const uint32_t c = b[pos];
  uint32_t i;
  if (held.on) {
    uint32_t at = pos;
    if (read_name_token(b, at, i) && i == held.index) {
      pos = at;
      kind = LO_HELD;
      index = static_cast<uint16_t>(i);
      return true;
    }
  }
  if (c <= 1) {
    kind = LO_SHARED;
    index = static_cast<uint16_t>(c);
    pos -= 1;
    return true;
  }
  if (c == TK_SCALAR_CONST || (c == TK_LONG && b[pos - 3] == TK_SCALAR_CONST)) {
    const bool is_long = c == TK_LONG;
    kind = LO_CONSTANT;
    index = static_cast<uint16_t>(is_long ? static_cast<uint32_t>(b[pos - 2]) << 8 | b[pos - 1] : b[pos - 1]);
    pos -= is_long ? 5 : 2;
    return true;
  }
  if (!read_name_token(b, pos, i)) return false;
  kind = LO_NAME;
  index = static_cast<uint16_t>(i);
  return true;
}

// The chain whose right end is at pos, as far as it goes; the position is
// left at the first token it does not take. One assignment to a name
// inside the chain (a name, ←, and a scalar function to its left) is taken
// too. False when the line is not for the quick path.
bool plan_chain(const uint8_t* b, uint32_t& pos, Held& held, LineChain& c) {
  c.operands = c.held_at = 0;
  c.held_index = 0;
  if (!plan_operand(b, pos, held, c.kind[0], c.index[0])) return false;
  c.operands = 1;
  for (;;) {
    pos = skip_passed(b, pos);
    uint32_t fn = b[pos];
    if (fn == TK_LEFT_ARROW) {
      uint32_t at = skip_passed(b, pos - 1), index;
      if (!read_name_token(b, at, index)) return true;
      at = skip_passed(b, at);
      if (!pair_token(b[at])) return true;  // the line's own assignment, or not a chain
      if (held.on) return false;
      held = {true, index};
      c.held_at = c.operands;
      c.held_index = static_cast<uint16_t>(index);
      pos = at;
      fn = b[pos];
    }
    if (!pair_token(fn)) return true;
    if (c.operands == kChainOperands) return false;
    c.fn[c.operands - 1] = static_cast<uint8_t>(fn);
    pos = skip_passed(b, pos - 1);
    if (!plan_operand(b, pos, held, c.kind[c.operands], c.index[c.operands])) return false;
    ++c.operands;
  }
}

// Operand i of the chain as it stands now.
[[gnu::always_inline]] inline bool chain_operand(const LineChain& c, uint32_t i, Ref list, Ref space,
                                                 const Inner& inner, Scalar& s) {
  if (c.kind[i] == LO_HELD) {
    s = inner.value;
    return true;
  }
  return operand_value(c.kind[i], c.index[i], list, space, s);
}

// The chain's value now, and the assignment it holds into inner.
bool run_chain(const LineChain& c, Ref list, Ref space, Inner& inner, Scalar& acc) {
  if (!chain_operand(c, 0, list, space, inner, acc)) return false;
  for (uint32_t i = 1, n = c.operands; i < n; ++i) {
    if (c.held_at == i) {
      if (!assignable(list, c.held_index, space)) return false;
      inner = {true, c.held_index, acc};
    }
    const uint32_t fn = c.fn[i - 1];
    Scalar left;
    if (!pair_fn(fn) || !chain_operand(c, i, list, space, inner, left) || !apply_pair(fn, left, acc)) return false;
  }
  return true;
}

// Store the value into the variable node's cell, as an assignment does.
// May allocate (a value without a pocket of its own), after which the
// symbol is looked up again.
void store(Ref list, uint32_t index, const Scalar& s) {
  Ref node = list_entry(list, index);
  Ref old = W(node, 5);
  Ref v = s.p;
  if (!v && s.t == ET_FLOAT64) {
    const uint32_t ot = type_word(old);
    if (W(old, 1) == 1 && (ot & 0xFF) == KIND_SIMPLE && tw_etype(ot) == ET_FLOAT64) {
      // Only the name holds its old float: the new value takes its place.
      W(old, 2) = array_type_word(ET_FLOAT64, 0);
      std::memcpy(at<void>(pocket_data(old)), &s.f, 8);
      return;
    }
    v = pocket_alloc(ET_FLOAT64, 0, 1);
    W(v, 3) = 0;  // the data word's unused half
    std::memcpy(at<void>(pocket_data(v)), &s.f, 8);
    node = list_entry(line_symbols(), index);
    old = W(node, 5);
    W(node, 5) = v;
    pocket_release(old);
    return;
  }
  if (!v) {
    if (s.t == ET_INT8) {
      v = pair_detail::cached_int8(s.v);
      if (!v) {
        v = scalar_int(s.v);
        node = list_entry(line_symbols(), index);
        old = W(node, 5);
      }
      W(node, 5) = v;
      pocket_release(old);
      return;
    } else {
      const uint32_t word = s.t == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(s.v))
                                            : static_cast<uint32_t>(s.v);
      if (W(old, 1) == 1 && (type_word(old) & 0xFF) == KIND_SIMPLE && tw_etype(type_word(old)) >= ET_INT16 &&
          tw_etype(type_word(old)) <= ET_INT32) {
        // Only the name holds its old scalar: the new value takes its place.
        W(old, 2) = array_type_word(s.t, 0);
        W(old, 3) = word;
        return;
      }
      v = pocket_alloc(s.t, 0, 1);
      W(v, 3) = word;
      node = list_entry(line_symbols(), index);
      old = W(node, 5);
      W(node, 5) = v;
      pocket_release(old);
      return;
    }
  }
  pocket_ref(v);
  W(node, 5) = v;
  pocket_release(old);
}

// name,←chain: appended where the variable's array lies, as the modified
// assignment does it (the same routine), when the chain's value has a
// pocket of its own and the append needs nothing the general road does.
int append_line(Ref list, Ref space, uint32_t index, const Scalar& value) {
  if (!value.p) return FAST_NOT_TAKEN;
  const Ref node = own_symbol(list, index, space);
  if (!node) return FAST_NOT_TAKEN;
  const uint32_t nt = type_word(node);
  const Ref a = W(node, 5);
  if (((nt >> 12) & 0xF) == NC_VARIABLE && !(nt & SYM_WATCHED) && is_pocket_ref(a) && W(a, 1) == 1) {
    // The common case done here: a simple numeric vector only the name
    // holds, and an integer scalar its type takes as it is.
    const uint32_t aw = type_word(a);
    const uint32_t t = tw_etype(aw);
    const uint32_t h = W(a, 3);  // a vector's length
    if (tw_kind(aw) == KIND_SIMPLE && tw_rank(aw) == 1 && !(aw & POCKET_MAPPED) && t >= ET_INT8 &&
        t <= ET_FLOAT64 && value.t <= t && h > 0 && h < 0x7FFFFFFEu && pocket_extend_in_place(a, t, 1, h + 1)) {
      void* d = at<void>(pocket_data(a));
      switch (t) {
        case ET_INT8: static_cast<int8_t*>(d)[h] = static_cast<int8_t>(value.v); break;
        case ET_INT16: static_cast<int16_t*>(d)[h] = static_cast<int16_t>(value.v); break;
        case ET_INT32: static_cast<int32_t*>(d)[h] = value.v; break;
        default: static_cast<double*>(d)[h] = value.t == ET_FLOAT64 ? value.f : value.v; break;
      }
      W(a, 3) += 1;
      return ran(FAST_NEXT);
    }
  }
  const Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  if (slot_pocket(ls) || slot_pocket(rs)) return FAST_NOT_TAKEN;
  pocket_ref(node);
  slot_set(ls, node);
  pocket_ref(value.p);
  slot_set(rs, value.p);
  const bool done = append_assign(ls, rs, false);
  slot_release(ls);
  slot_release(rs);
  return done ? ran(FAST_NEXT) : FAST_NOT_TAKEN;
}

// name←chain, or name f←chain (name←name f chain): the target is a variable
// of the running space with a plain value (an integer scalar when it is
// modified), not watched by a trigger.
int assign_line(Ref list, Ref space, uint32_t index, uint32_t modify, Scalar value) {
  if (modify && !pair_fn(modify)) return FAST_NOT_TAKEN;
  if (!assignable(list, index, space)) return FAST_NOT_TAKEN;
  if (modify) {
    Scalar current;
    if (!int_scalar<true>(W(list_entry(list, index), 5), current) || !apply_pair(modify, current, value))
      return FAST_NOT_TAKEN;
  }
  store(list, index, value);
  return ran(FAST_NEXT);
}

// →target: the frame's next line as → sets it, after the assignment held
// inside the line, if any, is made (which may move the frame).
int branch_to(Ref f, Ref fn, int32_t target, const Inner& inner) {
  if (inner.held) {
    store(line_symbols(), inner.index, inner.value);
    f = si_top();
    fn = W(f, FF_FUNCTION);
  }
  const uint32_t n = deffn_line_count(fn);
  W(f, FF_LINE) = target < 1 || static_cast<uint32_t>(target) >= n ? n : static_cast<uint32_t>(target);
  return ran(FAST_BRANCH);
}

// No branch: the line goes on to the next, after the held assignment.
int no_branch(const Inner& inner) {
  if (inner.held) store(line_symbols(), inner.index, inner.value);
  return ran(FAST_NEXT);
}

// What a line is, read once from its tokens (a line that holds anything
// the quick path never takes is remembered as declined).
enum LineKind : uint8_t {
  LK_DECLINED,
  LK_ASSIGN,    // name←chain, name f←chain
  LK_APPEND,    // name,←chain
  LK_GOTO,      // →chain
  LK_GOTO_IF,   // →cond/chain, →cond⍴chain: other is the condition
  LK_GOTO_IOTA, // →target×⍳chain: other is the target
  LK_END_FOR,   // :EndFor alone on its line
};

// A line's plan, kept outside the workspace (nothing of it is saved) in a
// table by its token block and the offset of its last byte, and used
// again only while the words that end at that byte, the whole line among
// them, hold the bytes it was read from: a function fixed again or edited
// has a new block, a block moved is read anew, and a block freed and its
// place taken by another holding other bytes is read anew. It names the
// line's symbols by their index in the line list and reads names, classes
// and values each time it runs, so a name changing class between passes is
// seen as the token loop would see it.
constexpr uint32_t kLineWords = 8, kLinePlanSlots = 512;
struct LinePlan {
  uint64_t key;    // block << 32 | the line's last byte
  uint32_t words;  // 8-byte words of text, the last ending at the line's last byte
  uint8_t kind;
  uint8_t modify;   // LK_ASSIGN: the scalar function of a modified assignment, else 0
  uint16_t target;  // LK_ASSIGN, LK_APPEND: the name assigned
  uint32_t depth, link, for_line;  // LK_END_FOR: its depth, its :For's keyword and line
  LineChain value, other;
  uint64_t text[kLineWords];
  uint64_t checked;  // the run of lines (run_on) that last found its text in place
};
LinePlan g_line_plans[kLinePlanSlots];

inline uint32_t line_plan_slot(uint64_t key) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 55);
}

// :EndFor (or an :End closing a :For) alone on its line: its depth and the
// :For's keyword and line, which holds nothing after it.
void plan_end_for(const uint8_t* b, Ref block, uint32_t pos, LinePlan& p) {
  const uint32_t k = b[pos - 1];
  const uint32_t link = static_cast<uint32_t>(b[pos - 3]) << 8 | b[pos - 2];
  if ((k != KW_ENDFOR && k != KW_END) || link < 5 || link >= pos || b[link] != TK_KEYWORD ||
      b[link - 1] != KW_FOR || !ends_statement(b[skip_passed(b, pos - 5)]))
    return;
  uint32_t lo = 1, hi = block_line_count(block) - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (block_line_end(block, mid) < link)
      lo = mid + 1;
    else
      hi = mid;
  }
  p.depth = b[pos - 4];
  p.link = link;
  p.for_line = lo;
  p.kind = LK_END_FOR;
}

// name←chain, name f←chain and name,←chain, the ← at pos.
void plan_assign(const uint8_t* b, uint32_t pos, LinePlan& p) {
  pos = skip_passed(b, pos - 1);
  uint8_t kind = LK_ASSIGN, modify = 0;
  if (b[pos] == kComma) {
    kind = LK_APPEND;
    pos = skip_passed(b, pos - 1);
  } else if (pair_token(b[pos])) {
    modify = static_cast<uint8_t>(b[pos]);
    pos = skip_passed(b, pos - 1);
  }
  uint32_t index;
  if (!read_name_token(b, pos, index) || !ends_statement(b[skip_passed(b, pos)])) return;
  p.kind = kind;
  p.modify = modify;
  p.target = static_cast<uint16_t>(index);
}

// The line whose last byte is at end, read into p's kind and chains.
void plan_line(const uint8_t* b, Ref block, uint32_t end, LinePlan& p) {
  p.kind = LK_DECLINED;
  uint32_t pos = skip_passed(b, end);
  if (b[pos] == TK_KEYWORD) return plan_end_for(b, block, pos, p);
  Held held;
  if (!plan_chain(b, pos, held, p.value)) return;
  // The tokeniser marks ,← as a phrase of its own (the marker follows the
  // ←): the append is the same routine either way.
  if (b[pos] == TK_IDIOM && b[pos - 3] == TK_LEFT_ARROW && b[skip_passed(b, pos - 4)] == kComma) pos -= 3;
  const uint32_t c = b[pos];
  if (c == TK_LEFT_ARROW) {
    if (!held.on) plan_assign(b, pos, p);
    return;
  }
  if (c == TK_RIGHT_ARROW) {
    // →target: a line number, 0 to leave.
    if (ends_statement(b[skip_passed(b, pos - 1)])) p.kind = LK_GOTO;
    return;
  }
  LineChain& o = p.other;
  if (c == TK_SLASH || c == kRho) {
    // →condition/target and →condition⍴target, the condition a name, a
    // constant or a chain in parentheses.
    pos = skip_passed(b, pos - 1);
    if (b[pos] == TK_RIGHT_PAREN) {
      pos = skip_passed(b, pos - 1);
      if (!plan_chain(b, pos, held, o) || b[pos] != TK_LEFT_PAREN) return;
      pos = skip_passed(b, pos - 1);
    } else {
      o.operands = 1;
      o.held_at = 0;
      if (!plan_operand(b, pos, held, o.kind[0], o.index[0])) return;
      pos = skip_passed(b, pos);
    }
    if (b[pos] == TK_RIGHT_ARROW && ends_statement(b[skip_passed(b, pos - 1)])) p.kind = LK_GOTO_IF;
    return;
  }
  if (c != kIota) return;
  // →target×⍳condition.
  pos = skip_passed(b, pos - 1);
  if (b[pos] != TK_TIMES) return;
  pos = skip_passed(b, pos - 1);
  o.operands = 1;
  o.held_at = 0;
  if (!plan_operand(b, pos, held, o.kind[0], o.index[0])) return;
  pos = skip_passed(b, pos);
  if (b[pos] == TK_RIGHT_ARROW && ends_statement(b[skip_passed(b, pos - 1)])) p.kind = LK_GOTO_IOTA;
}

// The :EndFor of the plan, with its loop's block the innermost, one name
// iterated, over a simple array of Boolean to int32 items with items left:
// the next item is assigned as the engine's :For assigns it (the same
// scalar) and the function goes on at the line after the :For's. The pass
// that ends the loop, and anything else, is the engine's.
int end_for_line(Ref f, Ref block, const LinePlan& p) {
  const uint8_t* b = at<uint8_t>(block);
  const uint32_t lo = p.for_line, link = p.link;
  // The :For and its line as the plan found them (the bytes outside the
  // line were not compared).
  if (b[link] != TK_KEYWORD || b[link - 1] != KW_FOR || lo >= block_line_count(block) ||
      block_line_end(block, lo) < link || (lo > 1 && block_line_end(block, lo - 1) >= link) ||
      b[block_line_end(block, lo)] == TK_DIAMOND)
    return FAST_NOT_TAKEN;
  Ref loop = W(f, FF_CTRL_STATE);
  if (!is_pocket_ref(loop) || ctrl_block_depth(loop) != p.depth || W(loop, CB_KIND) != CB_FOR) return FAST_NOT_TAKEN;
  const uint32_t i = W(loop, CB_INDEX);
  const Ref v = W(loop, CB_SLOT1);
  if (i >= W(loop, CB_COUNT) || !is_pocket_ref(v) || !assignable_symbol(W(loop, CB_SLOT0), running_space())) return FAST_NOT_TAKEN;
  const uint32_t vt = type_word(v), et = tw_etype(vt);
  const uint32_t count = tw_rank(vt) == 1 ? W(v, 3) : pocket_count(v);  // a vector's length read in place
  if (tw_kind(vt) != KIND_SIMPLE || et < ET_BOOLEAN || et > ET_INT32 || count != W(loop, CB_COUNT))
    return FAST_NOT_TAKEN;
  const Ref d = pocket_data(v);
  int32_t x;
  switch (et) {
    case ET_BOOLEAN: x = (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1; break;
    case ET_INT8: x = at<int8_t>(d)[i]; break;
    case ET_INT16: x = at<int16_t>(d)[i]; break;
    default: x = at<int32_t>(d)[i]; break;
  }
  const Ref node = W(loop, CB_SLOT0);
  const Ref old = W(node, 5);
  const uint32_t ot = type_word(old);
  if (W(old, 1) == 1 && (ot & 0xFF) == KIND_SIMPLE && tw_etype(ot) >= ET_INT16 && tw_etype(ot) <= ET_INT32 &&
      block_words(old) == 4 && (x < -128 || x > 127) && (x < g_cache_lo || x > g_cache_hi)) {
    // Only the name holds the item before: the next takes its place, as
    // scalar_int would make it.
    const bool narrow = x >= -32768 && x <= 32767;
    W(old, 2) = array_type_word(narrow ? ET_INT16 : ET_INT32, 0) | POCKET_SQUEEZED;
    W(old, 3) = narrow ? static_cast<uint16_t>(static_cast<int16_t>(x)) : static_cast<uint32_t>(x);
  } else {
    const Ref item = scalar_int(x);  // may move every block: all is found again
    f = si_top();
    loop = W(f, FF_CTRL_STATE);
    const Ref name = W(loop, CB_SLOT0);
    const Ref was = W(name, 5);
    W(name, 5) = item;
    pocket_release(was);
  }
  W(loop, CB_INDEX) = i + 1;
  W(f, FF_LINE) = lo + 1;
  return ran(FAST_BRANCH);
}

// The plan's line run now.
[[gnu::always_inline]] inline int run_plan(Ref f, Ref fn, Ref block, Ref list, const LinePlan& p) {
  Scalar value;
  Inner inner;
  const Ref space = running_space();
  switch (p.kind) {
    case LK_END_FOR:
      return end_for_line(f, block, p);
    case LK_ASSIGN:
      if (!run_chain(p.value, list, space, inner, value)) return FAST_NOT_TAKEN;
      return assign_line(list, space, p.target, p.modify, value);
    case LK_APPEND:
      if (!run_chain(p.value, list, space, inner, value)) return FAST_NOT_TAKEN;
      return append_line(list, space, p.target, value);
    case LK_DECLINED:
      return FAST_NOT_TAKEN;
    default:
      break;
  }
  // A branch leaves structures the engine's → must see to.
  if (W(f, FF_CTRL_STATE) || !run_chain(p.value, list, space, inner, value)) return FAST_NOT_TAKEN;
  if (p.kind == LK_GOTO) {
    if (value.t == ET_FLOAT64 || value.v < 0) return FAST_NOT_TAKEN;
    return branch_to(f, fn, value.v, inner);
  }
  Scalar other;
  if (!run_chain(p.other, list, space, inner, other)) return FAST_NOT_TAKEN;
  if (p.kind == LK_GOTO_IF) {
    // No branch when the condition is 0.
    if (other.t == ET_FLOAT64 || (other.v != 0 && other.v != 1) || value.t == ET_FLOAT64 || value.v < 0)
      return FAST_NOT_TAKEN;
    return other.v ? branch_to(f, fn, value.v, inner) : no_branch(inner);
  }
  // →target×⍳condition: no branch when the condition is 0.
  if (value.t == ET_FLOAT64 || (value.v != 0 && value.v != 1) || other.t == ET_FLOAT64 || other.v < 0)
    return FAST_NOT_TAKEN;
  if (!value.v) return no_branch(inner);
  // ⍳1 is ,⎕IO: under ⎕IO 0 the target is 0.
  return branch_to(f, fn, quad_io() == 0 ? 0 : other.v, inner);
}

// Are the words of a plan's text those that end at last + 7 (and before),
// text[k] ending 8k bytes before?
// (Unrolled: most statements are two or three words, and a loop's count
// and branch cost as much as the compares.)
inline bool words_fit(const uint64_t* text, uint32_t words, const uint8_t* last) {
  auto word = [&](uint32_t k) {
    uint64_t w;
    std::memcpy(&w, last - 8 * k, 8);
    return w ^ text[k];
  };
  uint64_t differ = 0;
  switch (words) {
    case 8: differ |= word(7); [[fallthrough]];
    case 7: differ |= word(6); [[fallthrough]];
    case 6: differ |= word(5); [[fallthrough]];
    case 5: differ |= word(4); [[fallthrough]];
    case 4: differ |= word(3); [[fallthrough]];
    case 3: differ |= word(2); [[fallthrough]];
    case 2: differ |= word(1); [[fallthrough]];
    case 1: differ |= word(0); break;
    default: return false;
  }
  return differ == 0;
}

// The plan kept for the line whose last byte is at end of block, 0 when
// none is (or it was made for other bytes).
inline LinePlan* kept_plan(Ref block, uint32_t end) {
  const uint64_t key = static_cast<uint64_t>(block) << 32 | end;
  LinePlan& p = g_line_plans[line_plan_slot(key)];
  return p.key == key && words_fit(p.text, p.words, at<uint8_t>(block) + end - 7) ? &p : nullptr;
}

// The runs of lines back to back, counted: within one run, and while the
// function's block stays where it is, the bytes of a plan's text found in
// place once stay in place (nothing runs that could fix a function or free
// a block; a block moved has another reference, and a run that sees its
// block move counts a new run).
uint64_t g_line_runs = 0;

// Anything the line runner sees to between lines of frame f due now: an
// interrupt, another thread's turn, a tracer stopping at each line, a
// harness's token limit near, a round of the event loop (which, when one
// is due, runs here as the runner would run it at this point; the runner
// then reads the frame again).
inline bool runner_due(Ref f) {
  return g_interrupt_pending || slice_due() || W(f, FF_TRACE_WINDOW) ||
         (g_eng.token_budget && g_eng.token_budget <= kBudgetReserve) || loop::poll_pending();
}

// After line `line` of the top frame's function ran with code: the lines
// after it run here while each has a kept plan of a line the quick path
// takes, with no stop, trace or monitor on it, and nothing the runner
// sees to is due. The frame's line word is left at the first line not run
// here, for the runner. Nothing else the runner checks can change between
// such lines: they run no APL, and their stores take no watched name.
int run_on(uint32_t line, int code) {
  Ref checked_block = 0;
  uint64_t run = 0;
  for (;;) {
    const Ref f = si_top();
    const Ref fn = W(f, FF_FUNCTION);
    const uint32_t next = code == FAST_NEXT ? line + 1 : W(f, FF_LINE);
    W(f, FF_LINE) = next;
    if (next == 0 || next >= deffn_line_count(fn) || runner_due(f)) return FAST_BRANCH;
    const uint32_t word = deffn_line_word(fn, next);
    const Ref block = deffn_block(fn);
    if ((word & 7) || (next > 1 && line_goes_on(at<uint8_t>(block), deffn_line_end(fn, next - 1))))
      return FAST_BRANCH;
    if (block != checked_block) {
      checked_block = block;
      run = ++g_line_runs;
    }
    const uint64_t key = static_cast<uint64_t>(block) << 32 | (word >> 16);
    LinePlan* p = &g_line_plans[line_plan_slot(key)];
    if (p->key != key || p->kind == LK_DECLINED) return FAST_BRANCH;
    if (p->checked != run) {
      if (!words_fit(p->text, p->words, at<uint8_t>(block) + (word >> 16) - 7)) return FAST_BRANCH;
      p->checked = run;
    }
    // Where a failed allocation reports, as the runner sets it.
    token_ptr() = token_line() + (word >> 16);
    g_eng.error_pos = deffn_line_start(fn, next);
    code = run_plan(f, fn, block, line_symbols(), *p);
    if (!code) return FAST_BRANCH;
    line = next;
  }
}

}  // namespace

uint64_t g_line_plans_made = 0;

int fast_line(Ref f, Ref fn, uint32_t line, uint32_t word) {
  if (!g_fast_lines || (word & 7) || g_eng.aplmon || g_eng.monitor_open || g_services.profile_event ||
      triggers_pending() || si_top() != f)
    return FAST_NOT_TAKEN;
  // A limit on the tokens read (a harness's guard against lines that run
  // for ever) counts a quick line as a few tokens; the last few are read
  // by the engine, which stops at the limit.
  if (g_eng.token_budget && g_eng.token_budget <= kBudgetReserve) return FAST_NOT_TAKEN;
  if (g_assign_watch) return FAST_NOT_TAKEN;  // an edit window follows assignments
  const Ref block = deffn_block(fn);
  const Ref list = line_symbols();
  if (slot_pocket(line_slot()) != block || !is_pocket_ref(list)) return FAST_NOT_TAKEN;
  const uint8_t* b = at<uint8_t>(block);
  const uint32_t end = word >> 16;
  LinePlan* kept = kept_plan(block, end);
  if (!kept) [[unlikely]] {
    const uint64_t key = static_cast<uint64_t>(block) << 32 | end;
    LinePlan& p = g_line_plans[line_plan_slot(key)];
    const uint32_t start = block_line_start(block, line);
    ++g_line_plans_made;
    plan_line(b, block, end, p);
    const uint32_t words = (end - start + 8) / 8;
    if (words > kLineWords || end < 8 * words) {
      // Too long to be kept: run once as read.
      p.key = 0;
      p.words = 0;
      return run_plan(f, fn, block, list, p);
    }
    p.key = key;
    p.words = words;
    for (uint32_t k = 0; k < words; ++k) std::memcpy(&p.text[k], b + end - 7 - 8 * k, 8);
    kept = &p;
  }
  const int code = run_plan(f, fn, block, list, *kept);
  return code ? run_on(line, code) : code;
}

// ---- dfn statements ----------------------------------------------------------

namespace {

// Statements found to hold a token the quick path never takes, by their
// body, the position of their end and the 16 bytes up to it: the engine
// runs them without a new attempt. A hint kept outside the workspace
// (nothing of it is saved): a body moved, or freed and its place taken by
// another, leaves at most an attempt repeated or one missed.
struct Declined {
  uint64_t key, tail[2];
};
constexpr uint32_t kDeclinedSlots = 256;
Declined g_declined[kDeclinedSlots];

inline uint32_t declined_slot(uint64_t key) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
}

// The keyword whose code byte is at pos opens a dfn statement: its code
// (27 the left brace, 28 a guard's colon, 29 a diamond, 34 an error
// guard's ::) and its link, the position of the keyword that ends the
// statement. A line start after a line that goes on opens one too (code
// 35, the link of that line's end). 0 for anything else.
inline uint32_t opening_keyword(const uint8_t* b, Ref body, uint32_t pos, uint32_t& open, uint32_t& link) {
  if (b[pos] == TK_EOL) {
    // Read as the engine reads it: the end of the line before, when it is
    // a body line and that end goes on.
    if (!is_token_block(body) || pos - 1 < 12 + 4 * block_line_count(body) || b[pos - 1] != TK_KEYWORD ||
        b[pos - 2] != 35)
      return 0;
    open = pos - 1;
  } else if (b[pos] == TK_KEYWORD) {
    open = pos;
  } else {
    return 0;
  }
  const uint32_t k = b[open - 1];
  link = static_cast<uint32_t>(b[open - 3]) << 8 | b[open - 2];
  return k == 27 || k == 28 || k == 29 || k == 34 || (k == 35 && open != pos) ? k : 0;
}

// A statement read once: what its value is made of, kept outside the
// workspace (nothing of it is saved) and used again only for the same body
// at the same place holding the same bytes (from its opening keyword, or
// the token that takes its value, to its end, in whole words: a body
// moved, or freed and its place taken by another, is read anew). Operands
// right to left; fn[i] is applied between operand i+1 (left) and the
// value so far.
enum PlanOperand : uint8_t { PO_SHARED, PO_CONSTANT, PO_NAME, PO_OMEGA, PO_ALPHA };
constexpr uint32_t kPlanOperands = kFastDfnOperands, kPlanWords = 6, kPlanSlots = 256;
struct Plan {
  uint64_t key;     // body << 32 | end
  uint32_t body_type;  // the body's type word (a block's line count)
  uint32_t text_words;  // 8-byte words of text, the last ending at the end keyword's code
  uint32_t open_code, open_pos, link, fn_pos;
  uint32_t operands;
  uint32_t taker;  // 1 + the list index of a name that takes the chain's value (a dfn's), else 0
  uint8_t kind[kPlanOperands];
  uint8_t fn[kPlanOperands];
  uint16_t index[kPlanOperands];
  uint64_t text[kPlanWords];  // text[k] ends 8k bytes before the end
};
Plan g_plans[kPlanSlots];

// A token that takes the value of a chain to its right as the token loop
// would have it when it reads the token: a scalar function, ← or ∇ (on
// their arrival the chain's last pair is applied, and the state is that of
// the value alone read before them). A name does so only while it names a
// dfn (named_dfn_takes): the plan keeps it to ask.
inline bool takes_chain(const uint8_t* b, uint32_t pos) {
  const uint32_t c = b[pos];
  return (c - TK_PLUS <= TK_NOT_EQUAL - TK_PLUS && c != TK_COMMENT) || c == TK_LEFT_ARROW ||
         (c == TK_META && b[pos - 1] == 2);
}

// The plan of the statement of body b ending at its keyword at `end`; false
// when it holds a token the quick path never takes (or is too long). A
// statement that is not one chain may start with one (its right end) that
// a token taking its value ends: its plan is of that chain. So may what a
// parenthesis holds, `end` then at its ).
bool plan_statement(const uint8_t* b, Ref body, uint32_t end, Plan& p) {
  const bool paren = b[end] == TK_RIGHT_PAREN;
  uint32_t pos = skip_passed(b, paren ? end - 1 : end - (b[end - 1] == 35 ? 7 : 5));
  uint32_t fn_at[kPlanOperands];
  p.operands = 0;
  for (;;) {
    if (p.operands == kPlanOperands) return false;
    const uint32_t i = p.operands++;
    const uint32_t c = b[pos];
    uint32_t index = 0;
    if (c == TK_META && b[pos - 1] <= 1) {
      p.kind[i] = b[pos - 1] ? PO_OMEGA : PO_ALPHA;
      pos -= 2;
    } else if (c <= 1) {
      p.kind[i] = PO_SHARED;
      index = c;
      pos -= 1;
    } else if (c == TK_SCALAR_CONST || (c == TK_LONG && b[pos - 3] == TK_SCALAR_CONST)) {
      const bool is_long = c == TK_LONG;
      p.kind[i] = PO_CONSTANT;
      index = is_long ? static_cast<uint32_t>(b[pos - 2]) << 8 | b[pos - 1] : b[pos - 1];
      pos -= is_long ? 5 : 2;
    } else if (read_name_token(b, pos, index)) {
      p.kind[i] = PO_NAME;
    } else {
      // Not an operand: the function before it takes the chain's value.
      if (i == 0) return false;
      p.operands = i;
      pos = fn_at[i - 1];
      break;
    }
    p.index[i] = static_cast<uint16_t>(index);
    pos = skip_passed(b, pos);
    const uint32_t fn = b[pos];
    if (!(fn - TK_PLUS <= 2 || fn - TK_LESS <= 5 || fn == TK_UPSTILE || fn == TK_DOWNSTILE)) break;
    p.fn[i] = static_cast<uint8_t>(fn);
    fn_at[i] = pos;
    pos = skip_passed(b, pos - 1);
  }
  p.fn_pos = p.operands > 1 ? fn_at[p.operands - 2] : 0;
  p.taker = 0;
  uint32_t first;  // the first byte compared
  p.open_code = paren ? 0 : opening_keyword(b, body, pos, p.open_pos, p.link);
  if (p.open_code) {
    if (p.link != end) return false;
    first = p.open_pos - 6;  // a line end's keyword is seven bytes
  } else {
    // The start of a longer statement: worth it for a chain of a pair or
    // more. So is all that a parenthesis holds, which its ( then closes on.
    uint32_t at = pos, index = 0;
    p.taker = 0;
    if (read_name_token(b, at, index) && index < 0xFFFF) p.taker = index + 1;
    if (p.operands < 2 || !(p.taker || takes_chain(b, pos) || (paren && b[pos] == TK_LEFT_PAREN))) return false;
    p.open_pos = pos;
    p.link = end;
    first = p.taker ? at : pos - 1;
  }
  p.text_words = (end + 8 - first) / 8;
  if (p.text_words > kPlanWords) return false;
  for (uint32_t k = 0; k < p.text_words; ++k) std::memcpy(&p.text[k], b + end - 7 - 8 * k, 8);
  p.key = static_cast<uint64_t>(body) << 32 | end;
  p.body_type = type_word(body);
  return true;
}

// Are the words of p's text those that end at last + 7 (and before)?
inline bool text_fits(const Plan& p, const uint8_t* last) { return words_fit(p.text, p.text_words, last); }

// Does plan p describe the statement of body ending at `end`?
inline bool plan_fits(const Plan& p, uint64_t key, Ref body, const uint8_t* b, uint32_t end) {
  return p.key == key && p.body_type == type_word(body) &&
         text_fits(p, b + end - 7);
}

// Operand i of plan p as the running dfn d sees it now.
[[gnu::always_inline]] inline bool plan_operand(const Plan& p, uint32_t i, Ref d, Ref list, Scalar& s) {
  Ref v;
  switch (p.kind[i]) {
    case PO_OMEGA:
      v = W(d, DFR_OMEGA);
      break;
    case PO_ALPHA:
      if (W(d, DFR_FLAGS) & DFF_ALPHA_FN) return false;
      v = W(d, DFR_ALPHA);
      break;
    case PO_SHARED:
      v = sysw(SW_ZERO + p.index[i]);
      break;
    case PO_CONSTANT: {
      const Ref node = list_entry(list, p.index[i]);
      if (!is_pocket_ref(node)) return false;
      v = W(node, 5);
      break;
    }
    default: {
      const Ref node = own_variable(list, p.index[i], running_space());
      if (!node) return false;
      v = W(node, 5);
      break;
    }
  }
  return int_scalar<true>(v, s);
}

// The value of plan p for the running dfn d.
[[gnu::always_inline]] inline bool plan_value(const Plan& p, Ref d, Scalar& acc) {
  const Ref list = line_symbols();
  if (!plan_operand(p, 0, d, list, acc)) return false;
  for (uint32_t i = 1, n = p.operands; i < n; ++i) {
    // The plan's functions (+ - × ⌈ ⌊ and comparisons) must still be the
    // scalar functions.
    const uint32_t fn = p.fn[i - 1];
    Scalar left;
    if (g_prim_dyadic[fn] != scalar_dyadic || !plan_operand(p, i, d, list, left) || !apply_pair(fn, left, acc))
      return false;
  }
  return true;
}

}  // namespace

uint64_t g_fast_dfn_run = 0;

namespace {

// Tests that turn the scalar functions' fast paths off see their
// descriptor path run.
[[gnu::always_inline]] inline bool quick_dfn_allowed() {
  return g_fast_lines && g_scalar_fast_path && !g_eng.aplmon && !g_eng.monitor_open && !g_services.profile_event &&
         !(g_eng.token_budget && g_eng.token_budget <= kBudgetReserve);
}

}  // namespace

bool fast_dfn_allowed() { return quick_dfn_allowed(); }

Ref named_dfn(Ref list, uint32_t index) {
  const Ref node = own_symbol(list, index);
  if (!node || name_class(node) != NC_FUNCTION) return 0;
  // The name holds the dfn wrapped, as the token loop unwraps it.
  const Ref v = W(node, 5);
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_FUNCTION || W(v, 4) != 0 || (type_word(v) & FN_TRAIN))
    return 0;
  return is_dfn_record(W(v, 3)) ? W(v, 3) : 0;
}

namespace {

// The statement of body at `end` read into its plan, which did not fit it;
// false where it was seen to be one the quick path never takes, or is
// found to be one now. (Out of line: the statements a program runs again
// and again have their plans.)
[[gnu::noinline]] bool plan_anew(const uint8_t* b, Ref body, uint32_t end, uint64_t key, Plan& p, Declined& seen) {
  uint64_t tail[2];
  std::memcpy(tail, b + end - 15, 16);  // the end keyword and what is before it, within the body
  if (seen.key == key && seen.tail[0] == tail[0] && seen.tail[1] == tail[1]) return false;
  if (!plan_statement(b, body, end, p)) {
    p.key = 0;
    seen = {key, {tail[0], tail[1]}};
    return false;
  }
  return true;
}

}  // namespace

bool fast_dfn_statement(Ref d, Ref body, uint32_t end, FastDfnStatement& q) {
  if (!quick_dfn_allowed()) return false;
  const uint8_t* b = at<uint8_t>(body);
  const uint64_t key = static_cast<uint64_t>(body) << 32 | end;
  const uint32_t slot = declined_slot(key);
  Plan& p = g_plans[slot];
  if (!plan_fits(p, key, body, b, end) && !plan_anew(b, body, end, key, p, g_declined[slot])) [[unlikely]]
    return false;
  if (p.taker && !named_dfn(line_symbols(), p.taker - 1)) [[unlikely]]
    return false;
  q.open_code = p.open_code;
  q.open_pos = p.open_pos;
  q.link = p.link;
  q.fn_pos = p.fn_pos;
  return plan_value(p, d, q.value);
}

void fast_dfn_plan(Ref body, uint32_t end, FastDfnStatement& q) {
  const Plan& p = g_plans[declined_slot(static_cast<uint64_t>(body) << 32 | end)];
  q.plan = &p;
  // They were read as they are read here a moment ago (nothing has run
  // since): each is read again only in case.
  const Ref list = line_symbols();
  for (uint32_t i = 0; i < p.operands; ++i)
    if (p.kind[i] != PO_OMEGA && p.kind[i] != PO_ALPHA && !plan_operand(p, i, 0, list, q.held[i])) q.plan = nullptr;
}

bool fast_dfn_again(Ref d, FastDfnStatement& q) {
  // Nothing that turns the path off can have run since; the harnesses'
  // token count has moved.
  if (!q.plan || (g_eng.token_budget && g_eng.token_budget <= kBudgetReserve)) return false;
  const Plan& p = *static_cast<const Plan*>(q.plan);
  if (p.operands == 2 && p.kind[1] == PO_OMEGA && p.kind[0] != PO_OMEGA && p.kind[0] != PO_ALPHA) {
    // ⍵ f c, c a constant or a name held since the plan (an item loop's
    // dfn most often): the loop below unrolled, ⍵ read straight.
    const uint32_t fn = p.fn[0];
    Scalar left;
    q.value = q.held[0];
    return g_prim_dyadic[fn] == scalar_dyadic && int_scalar<true>(W(d, DFR_OMEGA), left) && apply_pair(fn, left, q.value);
  }
  auto operand = [&p, &q, d](uint32_t i, Scalar& s) {
    switch (p.kind[i]) {
      case PO_OMEGA:
        return int_scalar<true>(W(d, DFR_OMEGA), s);
      case PO_ALPHA:
        return !(W(d, DFR_FLAGS) & DFF_ALPHA_FN) && int_scalar<true>(W(d, DFR_ALPHA), s);
      default:
        s = q.held[i];
        return true;
    }
  };
  Scalar& acc = q.value;
  if (!operand(0, acc)) return false;
  for (uint32_t i = 1, n = p.operands; i < n; ++i) {
    const uint32_t fn = p.fn[i - 1];
    Scalar left;
    if (g_prim_dyadic[fn] != scalar_dyadic || !operand(i, left) || !apply_pair(fn, left, acc)) return false;
  }
  return true;
}

int fast_dfn_condition(const FastDfnStatement& q) {
  const FastScalar& s = q.value;
  if (s.t == ET_FLOAT64) return s.f == 0 ? 0 : s.f == 1 ? 1 : -1;
  return s.v == 0 || s.v == 1 ? s.v : -1;
}

Ref fast_dfn_value(const FastDfnStatement& q) {
  const FastScalar& s = q.value;
  if (s.p) {
    pocket_ref(s.p);
    return s.p;
  }
  if (s.t == ET_INT8) {
    const Ref v = pair_detail::cached_int8(s.v);
    return v ? v : scalar_int(s.v);
  }
  if (s.t == ET_FLOAT64) {
    const Ref v = pocket_alloc(ET_FLOAT64, 0, 1);
    W(v, 3) = 0;  // the data word's unused half
    std::memcpy(at<void>(pocket_data(v)), &s.f, 8);
    return v;
  }
  Ref v = free_list_pop(4);
  if (v)
    W(v, 1) = 1;
  else
    v = pocket_alloc(s.t, 0, 1);
  W(v, 2) = array_type_word(s.t, 0);
  W(v, 3) = s.t == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(s.v)) : static_cast<uint32_t>(s.v);
  return v;
}

}  // namespace tv
