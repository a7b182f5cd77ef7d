// Defined-function calls, lines, branch and exit.
//
// SI while a function runs (newest first):
//   function frame, code 9 (8 while suspended)
//   localisation frame of its header names and labels
//   pending-call frame (niladic calls only: the calling line's registers)
// The function frame saves the caller's token line, offset, symbols and
// pendfn; while the function runs, the line slot holds its token block and
// system word 36 its LineList.
#include "engine/fnlines.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/ctrl.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/execbc.h"
#include "base/error.h"
#include "engine/fastline.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/slice.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "format/display.h"
#include "engine/aplmon.h"
#include "ops/fnvalue.h"
#include "base/output.h"
#include "struct/assign.h"
#include "sysfn/sysvars.h"
#include "ws/symtab.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/eventloop.h"

namespace tv {

namespace {

int (*g_prev_call)(Ref fn) = nullptr;
int (*g_prev_statement_end)(Ref frame) = nullptr;

inline bool line_slot_empty(uint32_t k) { return !slot_pocket(sys_slot(k)); }
inline void slot_clear(Ref s) { slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0; }
inline void set_code(Ref f, uint32_t code) { W(f, 2) = (W(f, 2) & ~0xFF0u) | code << 4; }
inline bool is_fn_frame(Ref f, uint32_t code) {
  return frame_class(f) == SI_FUNCTION && frame_code(f) == code;
}

std::vector<int32_t> locals_of(Ref fn) {
  Ref rec = W(fn, DF_LOCALS);
  const int32_t* d = pocket_data_as<int32_t>(rec);
  return std::vector<int32_t>(d, d + pocket_count(rec));
}

// An operand as the value of its name: an array or ⎕NULL is a variable, a
// reference to a space a reference; a primitive is wrapped as a function
// value. Returns a new reference and the class.
Ref line_operand_value(uint32_t v, uint32_t* cls) {
  if (is_value_operand(v)) {
    pocket_ref(v);
    *cls = ns_of_ref(v) ? NC_NSREF : NC_VARIABLE;
    return v;
  }
  *cls = NC_FUNCTION;
  if (is_pocket_ref(v)) {
    pocket_ref(v);
    return v;
  }
  Ref p = fn_pocket_new(0);
  W(p, 2) |= FN_CLOSED;
  W(p, 3) = v;
  return p;
}

// Localises the header's names and the labels of the function held in
// keep's record 0, taking the arguments out of their slots. An operator's
// operands (keep's records 1 and 2) become the values of its operand names.
void localise(const LocalRoots& keep) {
  std::vector<int32_t> rec = locals_of(keep.get(0));
  size_t k = 0;
  uint32_t nres = static_cast<uint32_t>(rec[k++]);
  std::vector<int32_t> res(rec.begin() + k, rec.begin() + k + nres);
  k += nres;
  int32_t left = rec[k++], right = rec[k++];
  std::vector<int32_t> strand;
  if (right == RIGHT_STRAND) {
    uint32_t n = static_cast<uint32_t>(rec[k++]);
    strand.assign(rec.begin() + k, rec.begin() + k + n);
    k += n;
    // The right argument must be a vector with one item for each name.
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    if (!is_pocket_ref(v) || !kind_is_array(tw_kind(type_word(v)))) TV_SIGNAL(EN_DOMAIN, 0, "shadow", 727);
    if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "shadow", 730);
    if (pocket_count(v) != n) TV_SIGNAL(EN_LENGTH, 0, "shadow", 741);
  }
  uint32_t nloc = static_cast<uint32_t>(rec[k++]);
  std::vector<int32_t> loc(rec.begin() + k, rec.begin() + k + nloc);
  k += nloc;
  uint32_t nlab = static_cast<uint32_t>(rec[k++]);
  std::vector<int32_t> lab(rec.begin() + k, rec.begin() + k + 2 * nlab);
  uint32_t count = nres + (left >= 0) + (right >= 0) + static_cast<uint32_t>(strand.size()) + nloc + nlab;
  shadow_frame_push(count);
  auto sym = [&](int32_t i) { return deffn_symbol(keep.get(0), static_cast<uint32_t>(i)); };
  for (int32_t i : res) shadow_one(sym(i), 0, NC_NONE);
  auto take_arg = [&](int32_t i, uint32_t slot) {
    Ref s = sys_slot(slot);
    Ref v = slot_pocket(s);
    slot_clear(s);
    if (i < 0) {
      pocket_release(v);
      return;
    }
    // A missing optional left argument leaves its name without a value.
    shadow_one(sym(i), v, v ? NC_VARIABLE : NC_NONE);
  };
  take_arg(left, SLOT_LEFT);
  if (!strand.empty()) {
    // Each name of the strand gets its item of the right argument.
    LocalRoots arg(1);
    Ref s = sys_slot(SLOT_RIGHT);
    arg.set(0, slot_pocket(s));
    slot_clear(s);
    for (size_t j = 0; j < strand.size(); ++j) {
      Ref item = array_item(arg.get(0), static_cast<uint32_t>(j));
      shadow_one(sym(strand[j]), item, NC_VARIABLE);
    }
  } else {
    take_arg(right, SLOT_RIGHT);
  }
  uint32_t flags = deffn_flags(keep.get(0));
  uint32_t nops = flags & HDR_OPERATOR ? 1 + !!(flags & HDR_DYADIC_OP) : 0;
  for (uint32_t j = 0; j < nloc; ++j) {
    int32_t i = loc[j];
    if (j < nops) {
      uint32_t cls = NC_NONE;
      Ref v = line_operand_value(keep.get(1 + j), &cls);
      shadow_one(sym(i), v, cls);
      continue;
    }
    if (i >= LOCAL_SYSVAR)
      shadow_sysvar(static_cast<uint32_t>(i - LOCAL_SYSVAR));
    else
      shadow_one(sym(i), 0, NC_NONE);
  }
  for (uint32_t j = 0; j < nlab; ++j) {
    Ref v = scalar_int(lab[2 * j + 1]);
    shadow_one(sym(lab[2 * j]), v, NC_VARIABLE);
  }
}

int fn_exit(bool resumed);

// Writes a traced line: the function's name, the line number in brackets
// and the value the line left in the right slot (nothing when it left none),
// its further rows aligned under the first.
void trace_write(Ref fn, uint32_t line, bool has_value) {
  std::u32string prefix = level_label(deffn_name(fn), line) + U" ";
  std::vector<std::u32string> rows;
  if (has_value && kind_is_array(tw_kind(type_word(slot_pocket(sys_slot(SLOT_RIGHT)))))) {
    DisplayOptions o;
    o.pp = static_cast<int>(quad_pp());
    o.pw = static_cast<int>(quad_pw());
    format_value(o);
    Ref m = slot_pocket(sys_slot(SLOT_RESULT));
    uint32_t rank = pocket_rank(m), count = pocket_count(m);
    uint32_t cols = rank == 0 ? 1 : pocket_shape(m)[rank - 1];
    const char32_t* d = pocket_data_as<char32_t>(m);
    for (uint32_t k = 0; cols && k < count; k += cols) rows.emplace_back(d + k, d + k + cols);
    slot_release(sys_slot(SLOT_RESULT));
  }
  if (rows.empty()) rows.emplace_back();
  for (size_t k = 0; k < rows.size(); ++k) {
    std::u32string text = k == 0 ? prefix : std::u32string(prefix.size(), U' ');
    text += rows[k];
    while (!text.empty() && text.back() == U' ') text.pop_back();
    term_write(text);
    term_write_char(13);
  }
}

// Runs line `line` of the function in the top frame, or the next line from
// it that is not empty; exits the function past its last line. A stopped
// line signals STOP before it runs, except when the function is resumed
// at it (the stop has been taken).
// `released`: the caller has just released every slot, with nothing run since.
int run_from(Ref f, bool resumed = false, bool released = false) {
  if (sysw(SW_DESTRUCT_Q) && si_top() == f) {
    // Destructors of instances let go on the line before run first.
    ns_pending_poll();
    f = si_top();
    released = false;
  }
  Ref fn = W(f, FF_FUNCTION);
  uint32_t n = deffn_line_count(fn);
  for (;;) {
    uint32_t line = W(f, FF_LINE);
    if (line == 0 || line >= n) return fn_exit(resumed);
    if (loop::poll_pending()) {
      // The round may have queued an event (a timer's tick) in the
      // workspace: that allocation may have moved the frame and the function.
      f = si_top();
      fn = W(f, FF_FUNCTION);
    }
    if (g_interrupt_pending && g_interrupts_enabled) {
      // An interrupt between lines suspends the function at the line about
      // to run, shown as an error at its start. The mark is cleared first:
      // the error path allocates and must not meet it again.
      g_interrupt_pending = 0;
      token_ptr() = token_line() + deffn_line_end(fn, line);
      g_eng.error_pos = deffn_line_start(fn, line);
      TV_SIGNAL(EN_INTERRUPT, 0, "stack", 627);
    }
    if (f == si_top() && slice_poll()) {
      // Another thread ran: the frame and the function may have moved.
      f = si_top();
      fn = W(f, FF_FUNCTION);
    }
    uint32_t word = deffn_line_word(fn, line);
    uint32_t end = word >> 16;
    const uint8_t* b = at<uint8_t>(deffn_block(fn));
    if (line > 1 && line_goes_on(b, deffn_line_end(fn, line - 1))) {
      // Part of a dfn that a line before began: that line ran it.
      W(f, FF_LINE) = line + 1;
      resumed = false;
      continue;
    }
    bool empty = b[end] == TK_EOL || (b[end] == TK_COMMENT && b[end - 3] == TK_EOL);
    if (empty && !(word & 7)) {
      W(f, FF_LINE) = line + 1;
      resumed = false;
      continue;
    }
    if (W(f, FF_TRACE_WINDOW) && !resumed) {
      // A traced function stops before each line; its tracer shows it.
      g_eng.trace_stop = true;
      TV_SIGNAL(1001, 0, "stack", 662);
    }
    if ((word & 1) && !resumed) TV_SIGNAL(1001, 0, "stack", 663);
    if (((word & 4) || g_eng.monitor_open) && g_services.monitor_event) {
      g_services.monitor_event(2, f);
      released = false;
    }
    if (g_services.profile_event) {
      g_services.profile_event(2, f);
      released = false;
    }
    if (!released) slots_release_all();
    // The line is read from its end; a quick line or :EndFor pass whose
    // allocation fails (WS FULL, or an interrupt the allocator takes) is
    // reported at the line's start, as an interrupt between lines is.
    token_ptr() = token_line() + end;
    g_eng.error_pos = deffn_line_start(fn, line);
    if (const int fast = fast_line(f, fn, line, word)) {
      // The line ran without the token loop; nothing it did allocates more
      // than a scalar, but that may have moved the frame and the function.
      f = si_top();
      fn = W(f, FF_FUNCTION);
      if (fast == FAST_NEXT) W(f, FF_LINE) = line + 1;
      resumed = false;
      released = true;
      continue;
    }
    return 1;  // run the line from its end
  }
}

// The result named in the header, into the result slot (nothing when a
// name has no value).
void collect_result(Ref f) {
  Ref fn = W(f, FF_FUNCTION);
  std::vector<int32_t> rec = locals_of(fn);
  uint32_t nres = static_cast<uint32_t>(rec[0]);
  slot_release(sys_slot(SLOT_RESULT));
  auto value = [&](uint32_t j) -> Ref {
    Ref sym = deffn_symbol(W(si_top(), FF_FUNCTION), static_cast<uint32_t>(rec[1 + j]));
    if (!(type_word(sym) & SYM_LOCALISED) && W(sym, 6) && ns_current() && W(sym, 6) != W(ns_current(), NSW_REF)) {
      // The function changed the space (⎕CS): its result name moved there.
      sym = ns_symbol_by_node(ns_current(), sym, false);
      if (!sym) return 0;
    }
    Ref v = W(sym, 5);
    return (name_class(sym) == NC_VARIABLE || name_class(sym) == NC_NSREF) && is_pocket_ref(v) ? v : 0;
  };
  for (uint32_t j = 0; j < nres; ++j)
    if (!value(j)) return;
  if (nres == 1) {
    Ref v = value(0);
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RESULT), v);
    return;
  }
  Ref z = pocket_alloc(ET_NESTED, 1, nres);
  for (uint32_t j = 0; j < nres; ++j) {
    Ref v = value(j);
    pocket_ref(v);
    W(pocket_data(z), j) = v;
  }
  slot_set(sys_slot(SLOT_RESULT), z);
  nested_to_simple(sys_slot(SLOT_RESULT));
}

int fn_exit(bool resumed) {
  Ref f = si_top();
  Ref fn = W(f, FF_FUNCTION);
  uint32_t flags = deffn_flags(fn);
  // A stop on line 0 stops at the exit, after the last line has run.
  if (g_interrupt_pending && g_interrupts_enabled) {
    g_interrupt_pending = 0;
    TV_SIGNAL(1002, 0, "stack", 761);
  }
  if ((deffn_line_word(fn, 0) & 1) && !resumed) {
    W(f, FF_LINE) = deffn_line_count(fn);
    TV_SIGNAL(1001, 0, "stack", 772);
  }
  if (g_eng.monitor_open && g_services.monitor_event) g_services.monitor_event(1, f);
  slots_release_all();
  if (flags & HDR_RESULT) {
    // Several result names are gathered into a new array: blocks may move.
    collect_result(f);
    fn = W(si_top(), FF_FUNCTION);
  }
  if (deffn_line_word(fn, 0) & 2) {
    // A traced exit shows the result.
    bool has = !line_slot_empty(SLOT_RESULT);
    if (has) {
      Ref v = slot_pocket(sys_slot(SLOT_RESULT));
      pocket_ref(v);
      slot_set(sys_slot(SLOT_RIGHT), v);
    }
    trace_write(fn, 0, has);
    slot_release(sys_slot(SLOT_RIGHT));
  }
  if (g_services.profile_event) g_services.profile_event(1, si_top());
  si_pop_fn_frame();
  while (frame_class(si_top()) == SI_LOCAL) si_unshadow();
  if (!(flags & HDR_RIGHT)) si_pop_call_frame();
  if (flags & HDR_SHY) drop_unwanted_shy_result(!(flags & HDR_RIGHT));
  if (!(flags & HDR_RIGHT)) {
    if (line_slot_empty(SLOT_RESULT)) return ACT_RETURN;  // accepted only where the statement ends
    g_eng.flags[FLAG_ONE_ITEM] = 1;
    return ACT_VALUE;
  }
  return ACT_RETURN;
}

// Calls a defined function, or the defined operator of a derived function
// (a function pocket holding the operator and its operands).
int call_defined(Ref fn, Ref home = 0, bool interrupted = false) {
  AplmonItemScope timing(APLMON_ITEM_CALL_INIT, g_eng.aplmon);
  LocalRoots space(1);
  if (home) {
    space.hold(0, home);
  }
  LocalRoots keep(3);
  if (tw_kind(type_word(fn)) == KIND_FUNCTION) {
    for (uint32_t i = 0; i < 3; ++i) pocket_ref(W(fn, 3 + i));
    keep.set(1, W(fn, 3));
    keep.set(0, W(fn, 4));
    keep.set(2, W(fn, 5));
    fn = keep.get(0);
  } else {
    keep.hold(0, fn);
  }
  uint32_t flags = deffn_flags(fn);
  // An operator is applied only through the function it derives.
  if ((flags & HDR_OPERATOR) && !keep.get(1)) TV_SIGNAL(EN_SYNTAX, 0, "stack", 501);
  bool niladic = !(flags & HDR_RIGHT);
  if (niladic) {
    // Called where its name was read: the line's registers wait below.
    si_push_call_frame(0);
  } else {
    bool dyadic = !line_slot_empty(SLOT_LEFT);
    if (!(flags & HDR_OPT_LEFT)) {
      if ((flags & HDR_LEFT) && !dyadic) TV_SIGNAL(EN_SYNTAX, 23, "stack", 981);
      if (!(flags & HDR_LEFT) && dyadic) TV_SIGNAL(EN_SYNTAX, 24, "stack", 986);
    }
    uint32_t old = curfn();
    curfn() = 0;
    pocket_release(old);
  }
  LocalRoots caller(2);
  home = space.get(0);
  if (home && home != ns_current()) {
    // Called qualified by its namespace: it localises and runs there, and
    // its return gives back the caller's space and ⎕THIS.
    caller.hold(0, ns_current());
    caller.hold(1, sysw(SW_THIS));
    ns_switch(home);
    g_eng.space_hold = caller.slot(0);
  }
  localise(keep);
  Ref f = si_push_fn_frame(FN_RUNNING);
  g_eng.space_hold = 0;
  if (caller.get(0)) {
    release_word(f + 4 * FF_SPACE);
    W(f, FF_SPACE) = caller.take(0);
    release_word(f + 4 * FF_THIS);
    W(f, FF_THIS) = caller.take(1);
  }
  fn = keep.get(0);
  Ref list = W(fn, DF_LIST);
  pocket_ref(list);
  W(f, FF_FN_SYMBOLS) = list;
  pocket_ref(list);
  line_symbols() = list;
  Ref block = deffn_block(fn);
  pocket_ref(block);
  slot_pocket(line_slot()) = block;
  W(f, FF_FUNCTION) = keep.take(0);
  si_note_function(W(f, FF_FUNCTION));
  W(f, FF_LINE) = 1;
  if (g_eng.trace_next_call) {
    g_eng.trace_next_call = false;
    W(f, FF_TRACE_WINDOW) = FRAME_TRACE_PENDING;
  }
  if (g_eng.monitor_open && g_services.monitor_event) g_services.monitor_event(0, f);
  if (g_services.profile_event) g_services.profile_event(0, f);
  if (interrupted) g_interrupt_pending = 1;
  return run_from(f);
}

// A defined function that holds bytecode runs it when nothing watches its
// lines and the call is one it was compiled for.
bool run_compiled(Ref fn, bool* interrupted) {
  if (block_words(fn) <= DF_CODE || !is_pocket_ref(W(fn, DF_CODE)) || fn != curfn() || g_eng.aplmon ||
      g_eng.monitor_open || g_services.profile_event || g_eng.trace_next_call || sysw(SW_DESTRUCT_Q))
    return false;
  // A niladic function runs interpreted where the interpreter calls it (the
  // line's values in progress lie in the slots the executor uses).
  if (!(deffn_flags(fn) & HDR_LEFT) != line_slot_empty(SLOT_LEFT) || !(deffn_flags(fn) & HDR_RIGHT)) return false;
  for (uint32_t i = 0, n = deffn_line_count(fn); i < n; ++i)
    if (deffn_line_word(fn, i) & 7) return false;
  return bc_run_dfn(interrupted);
}

int call_function(Ref fn) {
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN) {
    const bool current = fn == curfn();
    const bool shy = deffn_flags(fn) & HDR_SHY;
    bool interrupted = false;
    if (run_compiled(fn, &interrupted)) {
      if (shy) drop_unwanted_shy_result(false);
      return ACT_RETURN;
    }
    // A compiled run that gave up may have moved the function; one that an
    // interrupt stopped stops the interpreted call before its first line.
    return call_defined(current ? curfn() : fn, 0, interrupted);
  }
  // The derived function of a defined operator.
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && is_defined_operator(W(fn, 4)))
    return call_defined(fn);
  if (g_prev_call) return g_prev_call(fn);
  TV_SIGNAL(EN_NONCE, 0, "stack", 500);
}

int line_statement_end(Ref top) {
  bool diamond = frame_class(top) == SI_DIAMOND;
  Ref ctx = diamond ? W(top, 3) : top;
  if (!is_fn_frame(ctx, FN_RUNNING)) {
    if (g_prev_statement_end) return g_prev_statement_end(top);
    TV_SIGNAL(EN_SYNTAX, 0, "stack", 700);
  }
  Ref fr = si_top();
  if (frame_class(fr) == SI_DIAMOND) fr = W(fr, 3);
  uint32_t line = W(fr, FF_LINE);
  bool traced = deffn_line_word(W(fr, FF_FUNCTION), line) & 2;
  bool has = !line_slot_empty(SLOT_RESULT);
  if (has) {
    Ref r = sys_slot(SLOT_RESULT), s = sys_slot(SLOT_RIGHT);
    slot_release(s);
    slot_pocket(s) = slot_pocket(r);
    slot_clear(r);
    if (tw_kind(type_word(slot_pocket(s))) == KIND_SYMBOL) TV_SIGNAL(EN_VALUE, 0, "stack", 710);
  }
  // A traced statement shows its value (shy or not) with the line's name;
  // any other shows it in the session unless it is shy.
  if (traced)
    trace_write(W(fr, FF_FUNCTION), line, has);
  else if (has && !g_eng.flags[FLAG_SHY] && g_services.show_value)
    g_services.show_value();
  slots_release_all();
  if (diamond) {
    if (W(top, 4)) return 1;  // the line's next statement
    frame_pop();
  }
  Ref f = si_top();
  W(f, FF_LINE) = W(f, FF_LINE) + 1;
  return run_from(f, false, true);
}

// The target line of → (the first item of its argument) into *line; false
// for an empty argument, which does not branch (every number, ¯1 among
// them, is a target).
bool branch_target(int64_t* line) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t t = type_word(v);
  if (!kind_is_array(tw_kind(t))) TV_SIGNAL(EN_DOMAIN, 0, "stack", 1270);
  if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "stack", 1277);
  if (pocket_count(v) == 0) return false;
  switch (tw_etype(t)) {
    case ET_BOOLEAN: *line = pocket_data_as<uint8_t>(v)[0] >> 7; return true;
    case ET_INT8: *line = pocket_data_as<int8_t>(v)[0]; return true;
    case ET_INT16: *line = pocket_data_as<int16_t>(v)[0]; return true;
    case ET_INT32: *line = pocket_data_as<int32_t>(v)[0]; return true;
    case ET_INT64: *line = pocket_data_as<int64_t>(v)[0]; return true;
    case ET_FLOAT64: {
      double d = pocket_data_as<double>(v)[0];
      double r = std::nearbyint(d);
      if (std::fabs(d - r) > 1e-14 * std::fmax(1.0, std::fabs(r)) || std::fabs(r) > 2147483647.0)
        TV_SIGNAL(EN_DOMAIN, 0, "stack", 1271);
      *line = static_cast<int64_t>(r);
      return true;
    }
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "stack", 1272);
  }
}

int branch() {
  if (pendfn()) TV_SIGNAL(EN_SYNTAX, 0, "stack", 1254);
  int64_t target = 0;
  const bool branches = branch_target(&target);
  Ref top = si_top();
  if (frame_class(top) == SI_DIAMOND) top = W(top, 3);
  if (is_fn_frame(top, FN_RUNNING) && (deffn_line_word(W(top, FF_FUNCTION), W(top, FF_LINE)) & 2))
    trace_write(W(top, FF_FUNCTION), W(top, FF_LINE), true);
  slots_release_all();
  if (!branches) return 0;  // no branch, no value
  if (target < 0) target = 0;
  bool popped = false;  // a frame other than a diamond's was left
  for (;;) {
    Ref f = si_top();
    uint32_t cls = frame_class(f);
    if (cls == SI_DIAMOND) {
      frame_pop();
      continue;
    }
    if (cls == SI_BOTTOM) return ACT_TOP;  // the branch ends the line
    if (si_is_run_barrier(f)) return ACT_RUN_END;  // ... and the nested run
    if (cls == SI_FUNCTION) {
      uint32_t code = frame_code(f);
      if (code == FN_RUNNING || code == FN_SUSPENDED) {
        Ref fn = W(f, FF_FUNCTION);
        uint32_t n = deffn_line_count(fn);
        if (code == FN_SUSPENDED) {
          // Resumed: its token block and symbols become current again.
          slot_release(line_slot());
          release_word(SYSBLOCK + 4 * SW_LINE_LIST);
          Ref block = deffn_block(fn), list = W(fn, DF_LIST);
          pocket_ref(block);
          pocket_ref(list);
          slot_pocket(line_slot()) = block;
          line_symbols() = list;
          set_code(f, FN_RUNNING);
          release_word(SYSBLOCK + 4 * SW_CURFN);
        }
        W(f, FF_LINE) = target < 1 || target >= n ? n : static_cast<uint32_t>(target);
        // Structures the target line lies outside are left.
        bool released = code == FN_RUNNING && !popped;
        if (W(f, FF_CTRL_STATE)) {
          ctrl_blocks_leave_to(f, W(f, FF_LINE));
          f = si_top();  // leaving a :With allocates
          released = false;
        }
        return run_from(f, code == FN_SUSPENDED, released);
      }
      if (code == FN_INPUT) return ACT_TOP;
      si_pop_fn_frame();
      release_word(SYSBLOCK + 4 * SW_PENDFN);
      popped = true;
      continue;
    }
    if (is_dfn_frame(f)) {
      if (!(W(f, DFR_FLAGS) & DFF_SUSPENDED)) TV_SIGNAL(EN_SYNTAX, 0, "stack", 1373);
      return dfn_branch(target);
    }
    si_pop_any();
    popped = true;
  }
}

}  // namespace

// The caller's registers are back. A shy result is dropped where nothing
// takes it: the call is the whole of what is left of its statement.
void drop_unwanted_shy_result(bool niladic) {
  if (line_slot_empty(SLOT_RESULT)) return;
  // Called by a nested run (an APL thread's function, a callback): there is
  // no statement around the call, and the run's caller takes the value, shy.
  if (si_is_run_barrier(si_top())) {
    g_eng.result_shy = true;
    return;
  }
  uint8_t next = *at<uint8_t>(token_ptr());
  bool ends = next == TK_EOL || next == TK_DIAMOND || next == TK_COLON;
  // A niladic call was made with the function it feeds in curfn.
  // An operator that applied the function waits in a record on top.
  Ref top = si_top();
  const auto operator_waits = [](Ref f) {
    return frame_class(f) == SI_RECORD && !is_dfn_frame(f) && frame_code(f) != 138 && frame_code(f) != REC_MARKER &&
           frame_code(f) != REC_TRAVERSE;
  };
  bool op_waits = operator_waits(top);
  bool waiting = pendfn() || !line_slot_empty(SLOT_LEFT) || (niladic && curfn());
  // A call in another space (ns.f 5) returns through its record: the call
  // is all of its statement where no operator waits under that.
  const bool qualified = op_waits && frame_code(top) == 69;
  // The dfn a derived function runs in for a nested run ({⍺⍺ ⍵}) stands
  // for the statement it was given as: the call that is its whole body
  // gives its value shy, as that statement would.
  if (!waiting && is_dfn_frame(top) && (W(top, DFR_FLAGS) & DFF_MAGIC) && next == TK_KEYWORD &&
      *at<uint8_t>(token_ptr() - 1) == KW_DFN_OPEN) {
    g_eng.result_shy = true;
    return;
  }
  if (ends && !waiting && (!op_waits || (qualified && !operator_waits(frame_link(top))))) {
    slot_release(sys_slot(SLOT_RESULT));
  } else if (!niladic && op_waits && (frame_code(top) == 81 || (qualified && frame_code(frame_link(top)) == 81))) {
    // A function array takes it as a shy item.
    pflag_set(FLAG_SHY, true);
  }
}

int fn_line_run(Ref f) { return run_from(f); }

std::u32string level_label(const std::u32string& name, uint32_t line) {
  std::u32string s = name + U"[";
  for (char c : std::to_string(line)) s += static_cast<char32_t>(c);
  return s + U"]";
}

namespace {

// The namespace a defined function was fixed in: the table its names were
// bound in (0 when it names nothing).
Ref deffn_home(Ref fn) {
  Ref list = W(fn, DF_LIST);
  if (!is_pocket_ref(list)) return 0;
  uint32_t n = tw_list_count(type_word(list));
  for (uint32_t k = 0; k < n; ++k) {
    Ref e = W(list, 3 + k);
    if (is_pocket_ref(e) && tw_kind(type_word(e)) == KIND_SYMBOL && ns_of_ref(W(e, 6))) return ns_of_ref(W(e, 6));
  }
  return 0;
}

// Whether the function belongs to the space it runs in: fixed there, or
// named there (a copy made by ⎕NS). Nothing is allocated.
bool runs_in_home(Ref fn, Ref space) {
  Ref home = deffn_home(fn);
  if (!home || home == space) return true;
  std::u32string name = deffn_name(fn);
  Ref sym = ns_symbol(space, std::u16string(name.begin(), name.end()), false);
  return sym && W(sym, 5) == fn;
}

}  // namespace

void si_list_write(void (*line_out)(const char32_t* text, uint32_t n), bool names, Ref top, Ref space) {
  // The space each frame runs in: the current one for the newest, else the
  // one the frame above it was entered from.
  if (!space) space = ns_current();
  // A defined function's line waits for the localisation frames below it
  // (newest first: its header's, then any ⎕SHADOW).
  std::u32string held;
  bool holding = false;
  std::vector<std::u32string> held_names;
  auto flush = [&]() {
    if (!holding) return;
    for (size_t i = held_names.size(); i-- > 0;) held += held_names[i];
    line_out(held.data(), static_cast<uint32_t>(held.size()));
    holding = false;
    held.clear();
    held_names.clear();
  };
  for (Ref f = top ? top : si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f)) {
    if (frame_class(f) == SI_LOCAL) {
      if (!holding) continue;
      std::u32string list;
      for (uint32_t i = 0, n = W(f, 4); i < n; ++i) {
        Ref sym = W(f + 4 * (5 + LOCAL_ENTRY_WORDS * i), 0);
        if (!is_pocket_ref(sym)) continue;
        std::u16string t = name_class(sym) == NC_SYSVAR ? sysvar_name((type_word(sym) >> 4) & 0x3F)
                                                         : symbol_text(sym);
        list += U' ';
        list.append(t.begin(), t.end());
      }
      held_names.push_back(std::move(list));
      continue;
    }
    Ref runs_in = space;
    if (frame_class(f) == SI_FUNCTION && !is_dfn_frame(f) && ns_of_ref(W(f, FF_SPACE))) {
      space = ns_of_ref(W(f, FF_SPACE));
    } else if (frame_class(f) == SI_RECORD && (frame_code(f) == REC_SPACE_FRAME || frame_code(f) == FC_QUALIFIED) &&
               ns_of_ref(W(f, 5))) {
      space = ns_of_ref(W(f, 5));
    }
    std::u32string s;
    if (is_dfn_frame(f)) {
      if (W(f, DFR_FLAGS) & DFF_TRANSPARENT) continue;
      flush();
      if (!dfn_is_level(f)) continue;  // a system text's names are no level's
      s = level_label(dfn_display_name(f), dfn_current_line(f));
      if (W(f, DFR_FLAGS) & DFF_SUSPENDED) s += U"*";
      line_out(s.data(), static_cast<uint32_t>(s.size()));
      continue;
    }
    if (frame_class(f) == SI_RECORD && (frame_code(f) == REC_EVENT_FRAME || frame_code(f) == REC_NQ_FRAME ||
                                        frame_code(f) == REC_NA_FRAME)) {
      // The waits of ⎕DQ and ⎕NQ under a callback they run, and a library
      // called by ⎕NA under the callback it makes.
      flush();
      s = frame_code(f) == REC_NQ_FRAME ? U"⎕NQ" : frame_code(f) == REC_NA_FRAME ? U"⎕NA" : U"⎕DQ";
      line_out(s.data(), static_cast<uint32_t>(s.size()));
      continue;
    }
    if (frame_class(f) != SI_FUNCTION) continue;
    uint32_t code = frame_code(f);
    if (code == FN_INPUT) {
      s = U"⎕";
    } else if (code == FN_EXECUTE) {
      s = U"⍎";
    } else if (code == FN_RUNNING || code == FN_SUSPENDED) {
      Ref fn = W(f, FF_FUNCTION);
      if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
      // A function running elsewhere than the space it belongs to shows
      // where.
      if (runs_in && !runs_in_home(fn, runs_in)) s = U"[" + ns_path(runs_in) + U".] ";
      s += level_label(deffn_name(fn), W(f, FF_LINE));
      if (code == FN_SUSPENDED) s += U"*";
      flush();
      if (names) {
        held = std::move(s);
        holding = true;
        continue;
      }
    } else {
      continue;
    }
    flush();
    line_out(s.data(), static_cast<uint32_t>(s.size()));
  }
  flush();
}

void si_redefine(Ref old_fn, Ref new_fn) {
  if (!is_pocket_ref(old_fn) || old_fn == new_fn) return;
  bool dfns = is_dfn_record(old_fn) && is_dfn_record(new_fn);
  bool fns = tw_kind(type_word(old_fn)) == KIND_DEFFN && tw_kind(type_word(new_fn)) == KIND_DEFFN;
  if (!dfns && !fns) return;
  LocalRoots hold(2);
  if (fns) {
    // The suspended calls' names follow the new header first (this may
    // move blocks: both definitions are held meanwhile).
    hold.hold(0, old_fn);
    hold.hold(1, new_fn);
    si_rebind_locals(old_fn, new_fn);
    old_fn = hold.get(0);
    new_fn = hold.get(1);
  }
  // Only suspended levels change: a running one's callers hold positions in
  // the text it runs, which must stay as it was.
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f)) {
    if (fns && is_fn_frame(f, FN_SUSPENDED) && W(f, FF_FUNCTION) == old_fn) {
      pocket_ref(new_fn);
      W(f, FF_FUNCTION) = new_fn;
      si_note_function(new_fn);
      pocket_release(old_fn);
      Ref list = W(new_fn, DF_LIST);
      pocket_ref(list);
      Ref was = W(f, FF_FN_SYMBOLS);
      W(f, FF_FN_SYMBOLS) = list;
      pocket_release(was);
    }
    if (dfns && is_dfn_frame(f) && (W(f, DFR_FLAGS) & DFF_SUSPENDED) &&
        W(f, DFR_BODY) == W(old_fn, DFR_BODY) && W(f, DFR_OPEN) == W(old_fn, DFR_OPEN)) {
      // The same line number of the new text, or its last line.
      uint32_t line = dfn_current_line(f);
      uint32_t last = dfn_line_count(new_fn) - 1;
      for (uint32_t w : {DFR_BODY, DFR_SYMBOLS}) {
        Ref v = W(new_fn, w);
        pocket_ref(v);
        Ref was = W(f, w);
        W(f, w) = v;
        pocket_release(was);
      }
      for (uint32_t w : {DFR_START, DFR_OPEN, DFR_DEPTH, DFR_CLOSE}) W(f, w) = W(new_fn, w);
      W(f, DFR_CURRENT) = dfn_statement_at_line(f, line < last ? line : last);
    }
  }
}

int call_niladic_in(Ref fn, Ref home) {
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) TV_SIGNAL(EN_SYNTAX, 0, "stack", 502);
  return call_defined(fn, home);
}

[[gnu::cold]] void fnlines_install() {
  if (g_services.call_function != call_function) {
    g_prev_call = g_services.call_function;
    g_services.call_function = call_function;
  }
  if (g_services.statement_end != line_statement_end) {
    g_prev_statement_end = g_services.statement_end;
    g_services.statement_end = line_statement_end;
  }
  g_prim_monadic[TK_RIGHT_ARROW] = branch;
}

}  // namespace tv
