// Control structures at run time: conditions, jumps, loops, :Select, :Trap,
// :Hold and :Disposable (see ctrl.h).
#include "engine/ctrl.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/fnlines.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "engine/aplmon.h"
#include "struct/structural.h"
#include "sysfn/dmx.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

int (*g_hold_acquire)(bool has_else) = nullptr;

namespace {

[[noreturn]] void fail(int en, int line, int msgno = 0) { TV_SIGNAL(en, msgno, "ctrl", line); }

inline bool right_empty() { return !slot_pocket(sys_slot(SLOT_RIGHT)); }
inline Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
// Takes the right slot's value over (the slot is left empty).
inline Ref right_take() {
  Ref s = sys_slot(SLOT_RIGHT);
  Ref v = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return v;
}

// Keyword tokens of a token block: the 111 byte at pos, the code left of it,
// then the link (low, high) and the depth.
inline uint32_t code_at(Ref blk, uint32_t pos) { return *at<uint8_t>(blk + pos - 1); }
inline uint32_t link_at(Ref blk, uint32_t pos) {
  return static_cast<uint32_t>(*at<uint8_t>(blk + pos - 3)) << 8 | *at<uint8_t>(blk + pos - 2);
}
inline uint32_t depth_at(Ref blk, uint32_t pos) { return *at<uint8_t>(blk + pos - 4); }

bool is_opener(uint32_t k) {
  switch (k) {
    case KW_IF: case KW_WHILE: case KW_REPEAT: case KW_FOR: case KW_SELECT:
    case KW_TRAP: case KW_HOLD: case KW_WITH: case KW_DISPOSABLE:
      return true;
    default:
      return false;
  }
}

// The last keyword of the structure that the keyword at pos belongs to (the
// one whose link leads back to the opener).
uint32_t structure_end(Ref blk, uint32_t pos) {
  uint32_t p = pos;
  for (uint32_t guard = 0; guard < 65536; ++guard) {
    uint32_t q = link_at(blk, p);
    if (q == 0) fail(EN_SYNTAX, 2022);
    if (is_opener(code_at(blk, q))) return p;
    p = q;
  }
  fail(EN_SYNTAX, 2022);
}

// The line of the token block holding block offset pos.
uint32_t line_of(Ref blk, uint32_t pos) {
  uint32_t lo = 1, hi = block_line_count(blk) - 1;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (block_line_end(blk, mid) < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The separators (offsets of their last byte) of line i's statements, left
// to right; empty for a line of one statement.
std::vector<uint32_t> statement_ends(Ref blk, uint32_t i) {
  std::vector<uint32_t> ends;
  uint32_t p = block_line_end(blk, i), start = block_line_start(blk, i);
  while (p > start && *at<uint8_t>(blk + p) == TK_DIAMOND) {
    uint32_t len = *at<uint8_t>(blk + p - 2) | *at<uint8_t>(blk + p - 1) << 8;
    ends.push_back(p);
    if (p < start + 3 + len) break;
    p -= 3 + len;
  }
  return std::vector<uint32_t>(ends.rbegin(), ends.rend());
}

// The running function's frame (under a diamond frame, if one is on top).
Ref current_fn_frame() {
  Ref f = si_top();
  if (frame_class(f) == SI_DIAMOND) f = frame_link(f);
  if (frame_class(f) != SI_FUNCTION || frame_code(f) != FN_RUNNING) fail(EN_SYNTAX, 669);
  return f;
}

// Runs statement `stmt` of line `line` of the running function. With skip,
// a clause end that the statement starts with is passed over, so that the
// clause's own test runs.
int goto_line(uint32_t line, uint32_t stmt, bool skip) {
  while (frame_class(si_top()) == SI_DIAMOND) frame_pop();
  Ref f = si_top();
  W(f, FF_LINE) = line;
  int rc = fn_line_run(f);
  // Polls before the line may have moved the frame: it is still the top.
  if (rc != 1 || W(si_top(), FF_LINE) != line) return rc;
  Ref blk = token_line();
  if (stmt > 0 || *at<uint8_t>(token_ptr()) == TK_DIAMOND) {
    std::vector<uint32_t> ends = statement_ends(blk, line);
    uint32_t n = static_cast<uint32_t>(ends.size());
    if (stmt >= n) stmt = n - 1;
    Ref d = frame_push(5 + n, SI_DIAMOND, 0);
    for (uint32_t i = 0; i < n; ++i) W(d, 5 + i) = ends[i];
    W(d, 4) = n - stmt - 1;
    blk = token_line();
    token_ptr() = blk + ends[stmt] - 3;
  }
  Ref p = token_ptr();
  if (skip && *at<uint8_t>(p) == TK_KEYWORD && *at<uint8_t>(p - 1) == KW_COND_END) token_ptr() = p - 5;
  release_word(SYSBLOCK + 4 * SW_CURFN);
  pflag_set(FLAG_TARGET, false);
  return ACT_STATEMENT;
}

// Jump to the statement holding pos, or (after) to the one after it.
int jump(uint32_t pos, bool after, bool skip = false) {
  if (!right_empty()) fail(EN_SYNTAX, 1828);
  current_fn_frame();
  Ref blk = token_line();
  uint32_t line = line_of(blk, pos);
  // A line of one statement (most are): the statement is the line.
  if (*at<uint8_t>(blk + block_line_end(blk, line)) != TK_DIAMOND) return goto_line(after ? line + 1 : line, 0, skip);
  std::vector<uint32_t> ends = statement_ends(blk, line);
  uint32_t k = 0, n = ends.empty() ? 1 : static_cast<uint32_t>(ends.size());
  while (k + 1 < n && ends[k] < pos) ++k;
  if (after) {
    if (k + 1 < n) {
      ++k;
    } else {
      ++line;
      k = 0;
    }
  }
  return goto_line(line, k, skip);
}

// ---------------------------------------------------------------- blocks

Ref innermost_block(Ref f) { return W(f, FF_CTRL_STATE); }

// Unlinks block b (innermost of frame f) and undoes it. Allocates nothing.
void block_drop(Ref f) {
  Ref b = W(f, FF_CTRL_STATE);
  W(f, FF_CTRL_STATE) = W(b, 3);
  W(b, 3) = 0;
  uint32_t kind = W(b, CB_KIND);
  if (kind == CB_TRAP) {
    Ref cell = sysvar_cell(SYSVAR_TRAP);
    if (cell) {
      Ref old = W(cell, 0);
      W(cell, 0) = W(b, CB_SLOT0);
      W(b, CB_SLOT0) = 0;
      pocket_release(old);
    }
  }
  if (kind == CB_DISPOSABLE && g_block_disposed) g_block_disposed(W(b, CB_SLOT0));
  if (kind == CB_TRAP || kind == CB_TRAP_CAUGHT) {
    Ref dmx = W(b, CB_SLOT1);
    W(b, CB_SLOT1) = 0;
    if (dmx) dmx_unshare(dmx);
  }
  pocket_release(b);
}

// The innermost block of frame f is a :With: the space before it is made
// current again (the function's localised names move back), then the block
// goes.
void with_leave(Ref f) {
  LocalRoots keep(3);
  keep.hold(0, f);
  Ref b = W(f, FF_CTRL_STATE);
  pocket_ref(W(b, CB_SLOT0));
  keep.set(1, W(b, CB_SLOT0));
  pocket_ref(W(b, CB_SLOT1));
  keep.set(2, W(b, CB_SLOT1));
  if (Ref ns = ns_of_ref(keep.get(1))) ns_change_to(ns);
  Ref self = keep.get(2);
  pocket_ref(self);
  Ref old = sysw(SW_THIS);
  sysw(SW_THIS) = self;
  pocket_release(old);
  block_drop(keep.get(0));
}

// Drops the innermost block of frame f, leaving a :With's space.
void block_leave(Ref f) {
  if (W(W(f, FF_CTRL_STATE), CB_KIND) == CB_WITH)
    with_leave(f);
  else
    block_drop(f);
}

// Drops the blocks of the running function deeper than depth.
void blocks_trim(int64_t depth) {
  Ref f = current_fn_frame();
  while (Ref b = innermost_block(f)) {
    if (int64_t{ctrl_block_depth(b)} <= depth) break;
    block_leave(f);
    f = current_fn_frame();
  }
}

// A new block at depth (blocks of that depth or more go first), innermost.
Ref block_push(uint32_t depth, uint32_t kind, uint32_t opener) {
  blocks_trim(int64_t{depth} - 1);
  Ref b = record_new(0, 6, 2);
  W(b, 2) = record_type_word(9, depth);
  W(b, CB_KIND) = kind;
  W(b, CB_OPENER) = opener;
  Ref f = current_fn_frame();
  W(b, 3) = W(f, FF_CTRL_STATE);
  W(f, FF_CTRL_STATE) = b;
  return b;
}

// The innermost block when it is at exactly this depth (0 otherwise).
Ref block_at(uint32_t depth) {
  Ref b = innermost_block(current_fn_frame());
  return b && ctrl_block_depth(b) == depth ? b : 0;
}

// Leave the structure the keyword at pos belongs to: its blocks go and the
// function goes on after its last keyword.
int leave_structure(uint32_t pos, uint32_t depth) {
  blocks_trim(int64_t{depth} - 1);
  return jump(structure_end(token_line(), pos), true);
}

// ---------------------------------------------------------------- conditions

bool test_value() {
  if (right_empty()) fail(EN_SYNTAX, 1991, 80);
  Ref v = right_value();
  bool r;
  if (v == sysw(SW_ONE)) {
    r = true;
  } else if (v == sysw(SW_ZERO)) {
    r = false;
  } else {
    uint32_t tw = type_word(v);
    if (tw_kind(tw) != KIND_SIMPLE) fail(EN_DOMAIN, 1995, 80);
    if (pocket_count(v) != 1) fail(EN_LENGTH, 2008, 80);
    double x;
    switch (tw_etype(tw)) {
      case ET_BOOLEAN: x = *pocket_data_as<uint8_t>(v) >> 7; break;
      case ET_INT8: x = *pocket_data_as<int8_t>(v); break;
      case ET_INT16: x = *pocket_data_as<int16_t>(v); break;
      case ET_INT32: x = *pocket_data_as<int32_t>(v); break;
      case ET_FLOAT64: x = *pocket_data_as<double>(v); break;
      default: fail(EN_DOMAIN, 1999, 80);
    }
    if (x == 0) {
      r = false;
    } else if (std::fabs(x - 1) <= quad_ct() * std::fmax(1.0, std::fabs(x))) {
      r = true;
    } else {
      fail(EN_DOMAIN, 2001, 80);
    }
  }
  slot_release(sys_slot(SLOT_RIGHT));
  return r;
}

// A test at :If, :ElseIf, :AndIf, :OrIf, :While or :Until (and its :AndIf
// and :OrIf).
int condition(uint32_t k, uint32_t pos, uint32_t link) {
  bool t = test_value();
  Ref blk = token_line();
  uint32_t p = link;
  if (p && code_at(blk, p) == KW_COND_END) p = link_at(blk, p);  // an :ElseIf's own clause end
  if (!p) fail(EN_SYNTAX, 2022);
  bool until = k == KW_UNTIL || k == KW_UNTIL_ANDIF || k == KW_UNTIL_ORIF;
  if (t) {
    uint32_t last = 0;
    while (code_at(blk, p) == KW_ORIF || code_at(blk, p) == KW_UNTIL_ORIF) {
      last = p;
      p = link_at(blk, p);
    }
    uint32_t c = code_at(blk, p);
    if (!last && (c == KW_ANDIF || c == KW_UNTIL_ANDIF)) return jump(p, false);
    if (until) return leave_structure(pos, depth_at(blk, pos));  // the loop is over
    if (last) return jump(last, true);
    return 0;
  }
  while (code_at(blk, p) == KW_ANDIF || code_at(blk, p) == KW_UNTIL_ANDIF) p = link_at(blk, p);
  switch (code_at(blk, p)) {
    case KW_ORIF:
    case KW_UNTIL_ORIF:
      return jump(p, false);
    case KW_ELSEIF:
      return jump(p, false, true);
    case KW_ELSE:
    case KW_ENDIF:
    case KW_END:
    case KW_ENDWHILE:
      return jump(p, true);
    case KW_UNTIL:
      return jump(structure_end(blk, p), true);
    case KW_WHILE:
      return jump(p, false);
    case KW_REPEAT:
      return jump(p, true);
    default:
      fail(EN_NONCE, 2110);
  }
}

// ---------------------------------------------------------------- :For

// Item i of a value iterated by :For: an array's element, or the value
// itself when it is not an array (a reference counts as one item).
Ref for_item(Ref v, uint32_t i) {
  if (!kind_is_array(tw_kind(type_word(v)))) {
    pocket_ref(v);
    return v;
  }
  return array_item(v, i);
}

// The item (a reference the call takes over) assigned to the names of the
// :For block b.
void assign_to_names(Ref b, Ref item) {
  Ref names = W(b, CB_SLOT0);
  pocket_ref(names);
  slot_set(sys_slot(SLOT_LEFT), names);
  slot_set(sys_slot(SLOT_RIGHT), item);
  g_services.assign();
  slots_release(SLOT_LEFT, 3);
}

// The count of a :For over a .NET collection, whose items are taken one per
// pass: slot 1 holds the enumerator and the first item (taken at the start,
// to know whether the loop runs at all).
constexpr uint32_t kForLazy = 0xFFFFFFFFu;

bool for_next_lazy(Ref b) {
  LocalRoots keep(2);
  keep.hold(0, b);
  Ref pair = W(b, CB_SLOT1);
  Ref item;
  if (W(b, CB_INDEX) == 0) {
    // The first item, taken at the start: the pair lets go of it.
    Ref zero = sysw(SW_ZERO);
    ++W(zero, 1);
    item = W(pocket_data(pair), 1);
    W(pocket_data(pair), 1) = zero;
  } else {
    keep.hold(1, pair);
    item = g_for_take_next(W(pocket_data(pair), 0));
    if (!item) return false;
  }
  W(keep.get(0), CB_INDEX) = 1;
  assign_to_names(keep.get(0), item);
  return true;
}

// Assigns the next item to the names of the innermost block b; false when
// the loop is exhausted.
bool for_next(Ref b) {
  if (W(b, CB_COUNT) == kForLazy) return for_next_lazy(b);
  uint32_t i = W(b, CB_INDEX);
  if (i >= W(b, CB_COUNT)) return false;
  W(b, CB_INDEX) = i + 1;
  Ref item;
  if (W(b, CB_KIND) != CB_INEACH && b == innermost_block(current_fn_frame())) {
    // The running function's innermost block (as it is at every pass of a
    // :For): found again there after the item is made, with no root of its own.
    item = for_item(W(b, CB_SLOT1), i);
    assign_to_names(innermost_block(current_fn_frame()), item);
    return true;
  }
  LocalRoots keep(2);
  keep.hold(0, b);
  if (W(b, CB_KIND) == CB_INEACH) {
    Ref arrays = W(b, CB_SLOT1);
    uint32_t n = pocket_count(arrays);
    Ref z = pocket_alloc(ET_NESTED, 1, n);
    for (uint32_t j = 0; j < n; ++j) W(pocket_data(z), j) = 0;
    keep.set(1, z);
    for (uint32_t j = 0; j < n; ++j) {
      Ref a = W(pocket_data(W(keep.get(0), CB_SLOT1)), j);
      Ref e = for_item(a, i);
      W(pocket_data(keep.get(1)), j) = e;
    }
    item = keep.take(1);
  } else {
    item = for_item(W(b, CB_SLOT1), i);
  }
  b = keep.get(0);
  assign_to_names(b, item);
  return true;
}

// :For start at :In or :InEach: the block holds what is iterated.
int for_start(uint32_t k, uint32_t pos, uint32_t link, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, k == KW_IN ? 685 : 725);
  LocalRoots keep(1);
  keep.set(0, right_take());
  if (k == KW_IN && g_for_enumerate && ns_of_ref(keep.get(0)) && g_for_enumerate(keep.slot(0), true)) {
    // A .NET collection: its items are taken one per pass.
    LocalRoots two(1);
    two.set(0, pocket_alloc(ET_NESTED, 1, 2));
    Ref pair = two.get(0);
    W(pocket_data(pair), 0) = keep.take(0);
    Ref zero = sysw(SW_ZERO);
    ++W(zero, 1);
    W(pocket_data(pair), 1) = zero;
    Ref first = g_for_take_next(W(pocket_data(two.get(0)), 0));
    if (!first) return jump(link, true);  // an empty collection: no pass
    pair = two.get(0);
    Ref placeholder = W(pocket_data(pair), 1);  // the zero, found again (blocks may have moved)
    W(pocket_data(pair), 1) = first;
    pocket_release(placeholder);
    Ref b = block_push(depth, CB_FOR, pos);
    W(b, CB_SLOT1) = two.take(0);
    W(b, CB_COUNT) = kForLazy;
    return 0;
  }
  if (g_for_enumerate && ns_of_ref(keep.get(0))) g_for_enumerate(keep.slot(0), false);  // a .NET collection's items
  Ref v = keep.get(0);
  uint32_t count;
  if (k == KW_IN) {
    count = kind_is_array(tw_kind(type_word(v))) ? pocket_count(v) : 1;
  } else {
    if (!kind_is_array(tw_kind(type_word(v)))) fail(EN_DOMAIN, 779);
    if (pocket_rank(v) > 1) fail(EN_RANK, 738);
    if (pocket_count(v) == 0) fail(EN_LENGTH, 741);
    if (tw_kind(type_word(v)) == KIND_SIMPLE) {
      // Each element is an array of its own.
      slot_set(sys_slot(SLOT_RIGHT), keep.take(0));
      pocket_nest(sys_slot(SLOT_RIGHT));
      keep.set(0, right_take());
      v = keep.get(0);
    }
    uint32_t n = pocket_count(v);
    Ref first = W(pocket_data(v), 0);
    bool first_array = kind_is_array(tw_kind(type_word(first)));
    count = first_array ? pocket_count(first) : 1;
    for (uint32_t j = 0; j < n; ++j) {
      Ref a = W(pocket_data(v), j);
      bool array = kind_is_array(tw_kind(type_word(a)));
      if (array != first_array) fail(EN_DOMAIN, 779);
      if (!array) continue;
      if (pocket_rank(a) != pocket_rank(first)) fail(EN_RANK, 760);
      for (uint32_t r = 0; r < pocket_rank(a); ++r)
        if (pocket_shape(a)[r] != pocket_shape(first)[r]) fail(EN_LENGTH, 767);
    }
  }
  if (count == 0) return jump(link, true);  // nothing to iterate: the names stay as they are
  Ref b = block_push(depth, k == KW_IN ? CB_FOR : CB_INEACH, pos);
  W(b, CB_SLOT1) = keep.take(0);
  W(b, CB_COUNT) = count;
  return 0;
}

// The names at :For, then the first item.
int for_names(uint32_t depth) {
  Ref b = block_at(depth);
  if (!b || right_empty() || (W(b, CB_KIND) != CB_FOR && W(b, CB_KIND) != CB_INEACH) || W(b, CB_SLOT0))
    fail(EN_SYNTAX, 809);
  Ref v = right_value();
  uint32_t kind = tw_kind(type_word(v));
  bool names = kind == KIND_SYMBOL;
  if (kind == KIND_NESTED) {
    names = true;
    for (uint32_t j = 0; j < pocket_count(v) && names; ++j) {
      Ref s = W(pocket_data(v), j);
      names = is_pocket_ref(s) && tw_kind(type_word(s)) == KIND_SYMBOL;
    }
  }
  if (!names) fail(EN_SYNTAX, 809);
  W(b, CB_SLOT0) = right_take();
  for_next(b);
  return 0;
}

// The next pass of the :For loop whose :For keyword is at `for_pos`: the
// body runs again, or the loop ends and the function goes on after `end`.
int for_again(uint32_t for_pos, uint32_t depth, uint32_t end, bool jump_out) {
  if (!right_empty()) fail(EN_SYNTAX, 845);
  blocks_trim(depth);
  Ref b = block_at(depth);
  if (!b || (W(b, CB_KIND) != CB_FOR && W(b, CB_KIND) != CB_INEACH)) return jump_out ? jump(end, true) : 0;
  if (for_next(b)) return jump(for_pos, true);
  block_drop(current_fn_frame());
  return jump_out ? jump(end, true) : 0;
}

// ---------------------------------------------------------------- :Select

// The clause at p after a :Select value, or after a failed case.
int next_case(uint32_t p, uint32_t depth) {
  Ref blk = token_line();
  switch (code_at(blk, p)) {
    case KW_CASE:
    case KW_CASELIST:
      return jump(p, false, true);
    case KW_ELSE:
      return jump(p, true);
    case KW_ENDSELECT:
    case KW_END:
    case KW_ENDTRAP:
      blocks_trim(int64_t{depth} - 1);
      return jump(p, true);
    default:
      return 0;
  }
}

int case_test(uint32_t k, uint32_t pos, uint32_t link, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, k == KW_CASE ? 1038 : 1059);
  blocks_trim(depth);
  Ref b = block_at(depth);
  if (!b || (W(b, CB_KIND) != CB_SELECT && W(b, CB_KIND) != CB_TRAP_CAUGHT)) {
    slot_release(sys_slot(SLOT_RIGHT));
    return leave_structure(pos, depth);
  }
  Ref sel = W(b, CB_SLOT0), v = right_value();
  bool hit;
  if (k == KW_CASE) {
    hit = match_arrays(sel, v) == 1;
  } else {
    // Membership: the selected value matches an item of the list.
    hit = false;
    if (!kind_is_array(tw_kind(type_word(v)))) {
      hit = match_arrays(sel, v) == 1;
    } else if (tw_kind(type_word(v)) == KIND_NESTED) {
      for (uint32_t j = 0; j < pocket_count(v) && !hit; ++j) hit = match_arrays(sel, W(pocket_data(v), j)) == 1;
    } else {
      for (uint32_t j = 0; j < pocket_count(v) && !hit; ++j) {
        LocalRoots item(1);
        item.set(0, array_item(v, j));
        hit = match_arrays(W(innermost_block(current_fn_frame()), CB_SLOT0), item.get(0)) == 1;
        v = right_value();
      }
    }
  }
  slot_release(sys_slot(SLOT_RIGHT));
  if (hit) return 0;
  Ref blk = token_line();
  uint32_t p = link_at(blk, link);  // past the clause's own end
  if (!p) fail(EN_SYNTAX, 2022);
  return next_case(p, depth);
}

// ---------------------------------------------------------------- :Trap

// The error numbers of a :Trap (or 0 when the value is not acceptable).
std::vector<int32_t> trap_numbers(Ref v) {
  uint32_t tw = type_word(v);
  if (tw_kind(tw) != KIND_SIMPLE) fail(EN_DOMAIN, 1167);
  if (tw_rank(tw) > 1) fail(EN_RANK, 1169);
  std::vector<int32_t> out;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    switch (tw_etype(tw)) {
      case ET_BOOLEAN: x = (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1; break;
      case ET_INT8: x = pocket_data_as<int8_t>(v)[i]; break;
      case ET_INT16: x = pocket_data_as<int16_t>(v)[i]; break;
      case ET_INT32: x = pocket_data_as<int32_t>(v)[i]; break;
      case ET_FLOAT64: x = pocket_data_as<double>(v)[i]; break;
      default: fail(EN_DOMAIN, 1168);
    }
    if (x != std::floor(x) || x < 0 || x > 2147483647.0) fail(EN_DOMAIN, 1168);
    out.push_back(static_cast<int32_t>(x));
  }
  return out;
}

int trap_enter(uint32_t pos, uint32_t link, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, 1166);
  std::vector<int32_t> nums = trap_numbers(right_value());
  slot_release(sys_slot(SLOT_RIGHT));
  // ⎕TRAP becomes one specification: the numbers, ':' and where the
  // handler is (the first clause keyword and the depth).
  LocalRoots keep(2);
  Ref spec = pocket_alloc(ET_NESTED, 1, 3);
  for (uint32_t j = 0; j < 3; ++j) W(pocket_data(spec), j) = 0;
  keep.set(0, spec);
  Ref numv = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(nums.size()));
  for (size_t j = 0; j < nums.size(); ++j) pocket_data_as<int32_t>(numv)[j] = nums[j];
  W(pocket_data(keep.get(0)), 0) = numv;
  Ref colon = scalar_char32(U':');
  W(pocket_data(keep.get(0)), 1) = colon;
  Ref where = pocket_alloc_fixed(ET_INT32, 1, 2);
  pocket_data_as<int32_t>(where)[0] = static_cast<int32_t>(link);
  pocket_data_as<int32_t>(where)[1] = static_cast<int32_t>(depth);
  W(pocket_data(keep.get(0)), 2) = where;
  Ref list = pocket_alloc(ET_NESTED, 1, 1);
  W(pocket_data(list), 0) = keep.take(0);
  keep.set(0, list);
  Ref dmx = dmx_share();
  keep.set(1, dmx);
  Ref b = block_push(depth, CB_TRAP, pos);
  Ref cell = sysvar_cell(SYSVAR_TRAP);
  if (!cell) fail(EN_NONCE, 1170);
  W(b, CB_SLOT0) = W(cell, 0);
  W(cell, 0) = keep.take(0);
  W(b, CB_SLOT1) = keep.take(1);
  return 0;
}

// ---------------------------------------------------------------- :Hold, :Disposable

// :Hold's names: a vector of token names without trailing blanks, without
// duplicates. The threads layer takes them (waiting while another thread
// holds one), or answers that the :Else clause runs instead.
int hold_start(uint32_t pos, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, 1511);
  Ref v = right_value();
  uint32_t tw = type_word(v);
  auto is_chars = [](Ref a) {
    return tw_kind(type_word(a)) == KIND_SIMPLE && (kElementTypes[tw_etype(type_word(a))].flags & ETF_CHAR);
  };
  if (!kind_is_array(tw_kind(tw))) fail(EN_DOMAIN, 1614);
  if (tw_kind(tw) == KIND_SIMPLE) {
    if (!is_chars(v) && pocket_count(v) != 0) fail(EN_DOMAIN, 1614);
    if (tw_rank(tw) > 1) fail(EN_RANK, 1577);
  } else {
    if (tw_rank(tw) > 1) fail(EN_RANK, 1586);
    for (uint32_t j = 0; j < pocket_count(v); ++j) {
      Ref a = W(pocket_data(v), j);
      if (!is_pocket_ref(a) || !is_chars(a)) fail(EN_DOMAIN, 1597);
      if (pocket_rank(a) > 1) fail(EN_DOMAIN, 1609);
    }
  }
  if (g_hold_acquire) {
    Ref blk = token_line();
    uint32_t else_pos = 0;
    for (uint32_t p = link_at(blk, pos), guard = 0; p && p != pos && guard < 65536; p = link_at(blk, p), ++guard) {
      uint32_t c = code_at(blk, p);
      if (c == KW_ELSE) else_pos = p;
      if (c == KW_ELSE || c == KW_ENDHOLD || c == KW_END) break;
    }
    if (!g_hold_acquire(else_pos != 0)) {
      slot_release(sys_slot(SLOT_RIGHT));
      return jump(else_pos, true);
    }
  }
  Ref b = block_push(depth, CB_HOLD, pos);
  W(b, CB_SLOT0) = right_take();
  return 0;
}

int disposable_start(uint32_t pos, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, 1751);
  Ref v = right_value();
  uint32_t kind = tw_kind(type_word(v));
  bool ok = kind == KIND_NESTED || (kind == KIND_RECORD && ns_of_ref(v));
  if (!ok) fail(EN_DOMAIN, 1752, 92);
  Ref b = block_push(depth, CB_DISPOSABLE, pos);
  W(b, CB_SLOT0) = right_take();
  return 0;
}

// :With: the value is a namespace or the name of one, made current as ⎕CS
// does; the block keeps the space and ⎕THIS before it.
int with_start(uint32_t pos, uint32_t depth) {
  if (right_empty()) fail(EN_SYNTAX, 1697);
  LocalRoots keep(3);
  keep.set(0, right_take());
  blocks_trim(int64_t{depth} - 1);
  keep.hold(1, ns_current());
  keep.hold(2, sysw(SW_THIS));
  ns_change_space(keep.get(0));
  Ref b = block_push(depth, CB_WITH, pos);
  W(b, CB_SLOT0) = keep.take(1);
  W(b, CB_SLOT1) = keep.take(2);
  return 0;
}

// An end keyword of a structure with a block (:EndSelect, :EndTrap,
// :EndHold, :EndDisposable; :End of those): its blocks go.
int block_end(uint32_t code, uint32_t depth, int line) {
  if (!right_empty()) fail(EN_SYNTAX, line);
  (void)code;
  blocks_trim(int64_t{depth} - 1);
  return 0;
}

// :Continue and :Leave, linked to their loop's opener.
int loop_exit(uint32_t k, uint32_t link) {
  if (link == 0) fail(EN_SYNTAX, 2022);
  if (!right_empty()) fail(EN_SYNTAX, 1125);
  Ref blk = token_line();
  uint32_t d = depth_at(blk, link);
  uint32_t opener = code_at(blk, link);
  if (k == KW_LEAVE) {
    blocks_trim(int64_t{d} - 1);  // leaving a :With allocates
    return jump(structure_end(token_line(), link), true);
  }
  blocks_trim(d);
  blk = token_line();
  switch (opener) {
    case KW_FOR:
      return for_again(link, d, structure_end(blk, link), true);
    case KW_WHILE:
      return jump(link, false);
    case KW_REPEAT: {
      for (uint32_t p = link_at(blk, link); p && p != link; p = link_at(blk, p)) {
        uint32_t c = code_at(blk, p);
        if (c == KW_UNTIL) return jump(p, false);
        if (c == KW_ENDREPEAT || c == KW_END) break;
      }
      return jump(link, true);
    }
    default:
      fail(EN_NONCE, 1147);
  }
}

}  // namespace

int (*g_ctrl_member_keyword)(uint32_t k) = nullptr;
bool (*g_for_enumerate)(Ref slot, bool lazy) = nullptr;
Ref (*g_for_take_next)(Ref enumerator) = nullptr;
void (*g_block_disposed)(Ref value) = nullptr;

int ctrl_execute(uint32_t k, uint32_t pos, uint32_t link, uint32_t depth) {
  AplmonItemScope timing(APLMON_ITEM_CONTROL, g_eng.aplmon);
  if (k >= 43 && k <= 65) return g_ctrl_member_keyword ? g_ctrl_member_keyword(k) : 0;
  if (link == 0 && k != KW_GOTO && k != KW_RETURN) fail(EN_SYNTAX, 608);
  current_fn_frame();
  Ref blk = token_line();
  switch (k) {
    case KW_IF:
    case KW_ELSEIF:
    case KW_ANDIF:
    case KW_ORIF:
    case KW_WHILE:
    case KW_UNTIL:
    case KW_UNTIL_ANDIF:
    case KW_UNTIL_ORIF:
      return condition(k, pos, link);
    case KW_ELSE:
    case KW_COND_END:
      // The end of a clause's body: the structure is done.
      if (!right_empty()) fail(EN_SYNTAX, 655);
      return leave_structure(pos, depth);
    case KW_ENDIF:
    case KW_REPEAT:
      if (!right_empty()) fail(EN_SYNTAX, 655);
      blocks_trim(depth);
      return 0;
    case KW_ENDWHILE:
      if (!right_empty()) fail(EN_SYNTAX, 655);
      blocks_trim(depth);
      return jump(link, false);
    case KW_ENDREPEAT:
      if (!right_empty()) fail(EN_SYNTAX, 655);
      blocks_trim(depth);
      return jump(link, true);
    case KW_IN:
    case KW_INEACH:
      return for_start(k, pos, link, depth);
    case KW_FOR:
      return for_names(depth);
    case KW_ENDFOR:
      return for_again(link, depth, pos, false);
    case KW_SELECT: {
      if (right_empty()) fail(EN_SYNTAX, 1024);
      LocalRoots keep(1);
      keep.set(0, right_take());
      Ref b = block_push(depth, CB_SELECT, pos);
      W(b, CB_SLOT0) = keep.take(0);
      return next_case(link, depth);
    }
    case KW_CASE:
    case KW_CASELIST:
      return case_test(k, pos, link, depth);
    case KW_ENDSELECT:
      return block_end(k, depth, 628);
    case KW_END: {
      switch (code_at(blk, link)) {
        case KW_WHILE:
          if (!right_empty()) fail(EN_SYNTAX, 655);
          blocks_trim(depth);
          return jump(link, false);
        case KW_REPEAT:
          if (!right_empty()) fail(EN_SYNTAX, 655);
          blocks_trim(depth);
          return jump(link, true);
        case KW_FOR:
          return for_again(link, depth, pos, false);
        case KW_IF:
          if (!right_empty()) fail(EN_SYNTAX, 655);
          blocks_trim(depth);
          return 0;
        default:
          return block_end(k, depth, 645);
      }
    }
    case KW_GOTO:
      if (right_empty()) fail(EN_SYNTAX, 641);
      return g_prim_monadic[TK_RIGHT_ARROW]();
    case KW_RETURN:
      if (!right_empty()) fail(EN_SYNTAX, 1112);
      slot_set(sys_slot(SLOT_RIGHT), scalar_int(0));
      return g_prim_monadic[TK_RIGHT_ARROW]();
    case KW_CONTINUE:
    case KW_LEAVE:
      return loop_exit(k, link);
    case KW_TRAP:
      return trap_enter(pos, link, depth);
    case KW_ENDTRAP:
      return block_end(k, depth, 645);
    case KW_HOLD:
      return hold_start(pos, depth);
    case KW_ENDHOLD:
      return block_end(k, depth, 1528);
    case KW_DISPOSABLE:
      return disposable_start(pos, depth);
    case KW_ENDDISPOSABLE:
      return block_end(k, depth, 1763);
    case KW_WITH:
      return with_start(pos, depth);
    case KW_ENDWITH:
      return block_end(k, depth, 1711);
    default:
      fail(EN_NONCE, 653);
  }
}

void ctrl_blocks_close(Ref f) {
  while (W(f, FF_CTRL_STATE)) block_drop(f);
}

void ctrl_blocks_leave_to(Ref f, uint32_t line) {
  while (Ref b = W(f, FF_CTRL_STATE)) {
    Ref blk = deffn_block(W(f, FF_FUNCTION));
    uint32_t opener = W(b, CB_OPENER);
    uint32_t first = line_of(blk, opener);
    uint32_t last = line_of(blk, structure_end(blk, opener));
    if (line >= first && line <= last) break;
    LocalRoots keep(1);
    keep.hold(0, f);
    block_leave(f);
    f = keep.get(0);
  }
}

void ctrl_trap_resume(Ref f, uint32_t link, uint32_t depth) {
  si_cut_to(f);
  release_word(SYSBLOCK + 4 * SW_CURFN);
  release_word(SYSBLOCK + 4 * SW_PENDFN);
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  g_eng.fnresult = 0;
  f = current_fn_frame();
  // The function's lines and names are current again (a dfn cut away does
  // not give them back).
  slot_release(line_slot());
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  Ref fn = W(f, FF_FUNCTION);
  Ref blk = deffn_block(fn), list = W(fn, DF_LIST);
  pocket_ref(blk);
  pocket_ref(list);
  slot_pocket(line_slot()) = blk;
  line_symbols() = list;
  if (*at<uint8_t>(blk + link) != TK_KEYWORD) fail(EN_SYNTAX, 1254);
  // Blocks inside the :Trap go; the :Trap's own is disarmed: ⎕TRAP is as it
  // was outside, ⎕DMX stays the error's until the structure ends.
  blocks_trim(depth);  // leaving a :With allocates
  blk = slot_pocket(line_slot());
  uint32_t code = code_at(blk, link);
  Ref b = block_at(depth);
  if (b && W(b, CB_KIND) == CB_TRAP) {
    if (code == KW_ENDTRAP || code == KW_END) {
      block_drop(f);
    } else {
      Ref cell = sysvar_cell(SYSVAR_TRAP);
      Ref old = W(cell, 0);
      W(cell, 0) = W(b, CB_SLOT0);
      W(b, CB_SLOT0) = 0;
      pocket_release(old);
      W(b, CB_KIND) = CB_TRAP_CAUGHT;
      Ref en = scalar_int(static_cast<int32_t>(sysw(SW_PLAIN41)));
      b = block_at(depth);
      W(b, CB_SLOT0) = en;
    }
  }
  int rc;
  switch (code) {
    case KW_ELSE: rc = jump(link, true); break;
    case KW_CASE:
    case KW_CASELIST: rc = jump(link, false, true); break;
    default: rc = jump(link, true); break;
  }
  throw EngineResume{rc};
}

}  // namespace tv
