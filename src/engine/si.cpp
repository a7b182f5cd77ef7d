// SI frames: push, pop, cut-back and suspension.
#include "engine/si.h"

#include "engine/ctrl.h"
#include "engine/dfn.h"
#include "engine/localise.h"
#include "engine/ns.h"

#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

EngineRegs g_eng{};

namespace {

// Move a word's reference into a frame word (counts unchanged).
inline void move_word(Ref to, uint32_t& from) {
  W(to, 0) = from;
  from = 0;
}

}  // namespace

void si_push_bottom() {
  Ref f = frame_push(4, SI_BOTTOM, 0);
  (void)f;
}

// Parenthesis and bracket frames that came off the SI with nothing in them
// wait for the next ones: a chain through their SI-link words from a system
// word, the head's position word its length (the prompt lets them go).
// Their reference words are 0, their counts 1.
constexpr uint32_t kCallSparesMax = 16;

Ref si_push_call_frame(uint32_t code) {
  Ref f = sysw(SW_CALL_SPARE);
  if (is_pocket_ref(f) && block_words(f) >= CF_WORDS && W(f, 1) == 1) [[likely]] {
    // A damaged image's word may name any block: only one of a frame's size
    // takes the count.
    const Ref next = W(f, 3);
    if (is_pocket_ref(next) && block_words(next) >= CF_WORDS) W(next, CF_CURFN_POS) = W(f, CF_CURFN_POS) - 1;
    sysw(SW_CALL_SPARE) = next;
    W(f, 2) = record_type_word(SI_PENDING, code);
    W(f, 3) = si_top();
    si_top() = f;
  } else {
    f = frame_push(CF_WORDS, SI_PENDING, code);
  }
  Ref l = sys_slot(SLOT_LEFT), r = sys_slot(SLOT_RIGHT);
  W(f, CF_LEFT) = slot_pocket(l);
  W(f, CF_RIGHT) = slot_pocket(r);
  W(f, CF_CURFN) = curfn();
  W(f, CF_CURFN_POS) = g_eng.curfn_pos;
  slot_pocket(l) = slot_interior(l) = slot_accessor(l) = 0;
  slot_pocket(r) = slot_interior(r) = slot_accessor(r) = 0;
  curfn() = 0;
  flags_to_words(wp(f) + CF_FLAGS);
  return f;
}

void si_pop_call_frame() {
  Ref f = si_top();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  release_word(SYSBLOCK + 4 * SW_CURFN);
  slot_pocket(sys_slot(SLOT_LEFT)) = W(f, CF_LEFT);
  slot_pocket(sys_slot(SLOT_RIGHT)) = W(f, CF_RIGHT);
  curfn() = W(f, CF_CURFN);
  g_eng.curfn_pos = W(f, CF_CURFN_POS);
  W(f, CF_LEFT) = W(f, CF_RIGHT) = W(f, CF_CURFN) = 0;
  uint8_t stmt = g_eng.flags[FLAG_STMT_START];
  flags_from_words(wp(f) + CF_FLAGS);
  g_eng.flags[FLAG_STMT_START] = stmt;
  const Ref head = sysw(SW_CALL_SPARE);
  const uint32_t n = is_pocket_ref(head) && block_words(head) >= CF_WORDS ? W(head, CF_CURFN_POS) : 0;
  if (W(f, 1) == 1 && !W(f, CF_PLACEHOLDER) && n < kCallSparesMax) [[likely]] {
    si_top() = W(f, 3);
    W(f, 3) = head;
    W(f, CF_CURFN_POS) = n + 1;
    sysw(SW_CALL_SPARE) = f;
    return;
  }
  frame_pop();
}

void si_call_spare_drop() { release_word(SYSBLOCK + 4 * SW_CALL_SPARE); }

Ref si_push_fn_frame(uint32_t code) {
  Ref f = frame_push(FF_WORDS, SI_FUNCTION, code);
  W(f, 2) |= 1u << 28;
  Ref ls = line_slot();
  Ref line = slot_pocket(ls);
  W(f, FF_SAVED_LINE) = line;
  W(f, FF_SAVED_OFFSET) = line && slot_interior(ls) ? slot_interior(ls) - line : 0;
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  move_word(f + 4 * FF_SAVED_SYMBOLS, line_symbols());
  move_word(f + 4 * FF_SAVED_PENDFN, pendfn());
  uint32_t space = sysptr(SP_CURRENT_NS);
  pocket_ref(space);
  W(f, FF_SPACE) = space;
  flags_to_words(wp(f) + FF_FLAGS);
  positions_save(f, FF_PENDFN_POS, FF_CURFN_POS);
  uint32_t self = sysw(SW_THIS);
  pocket_ref(self);
  W(f, FF_THIS) = self;
  return f;
}

void si_pop_fn_frame() {
  Ref f = si_top();
  si_top() = W(f, 3);
  W(f, 3) = 0;
  // The frame's current line and symbols go; the caller's come back.
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  slot_release(line_slot());
  release_word(SYSBLOCK + 4 * SW_PENDFN);
  line_symbols() = W(f, FF_SAVED_SYMBOLS);
  pendfn() = W(f, FF_SAVED_PENDFN);
  Ref line = W(f, FF_SAVED_LINE);
  slot_pocket(line_slot()) = line;
  token_ptr() = line ? line + W(f, FF_SAVED_OFFSET) : 0;
  W(f, FF_SAVED_SYMBOLS) = W(f, FF_SAVED_PENDFN) = W(f, FF_SAVED_LINE) = 0;
  flags_from_words(wp(f) + FF_FLAGS);
  positions_restore(f, FF_PENDFN_POS, FF_CURFN_POS);
  if (W(f, FF_CTRL_STATE) && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) ctrl_blocks_close(f);
  // A defined function that changed the space (⎕CS) leaves its caller's.
  if ((frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED) && ns_of_ref(W(f, FF_SPACE)) &&
      W(f, FF_SPACE) != ns_current()) {
    LocalRoots keep(1);
    keep.set(0, f);
    ns_restore_frame_words(f, FF_SPACE, FF_THIS);
    return;
  }
  pocket_release(f);
}

void si_pop_record() {
  // A space frame, or a call made in another namespace, gives back the
  // space it saved.
  Ref f = si_top();
  if (frame_code(f) == REC_SPACE_FRAME || frame_code(f) == 69) ns_restore_frame(f);
  frame_pop();
}

void si_pop_free() {
  Ref f = si_top();
  si_top() = W(f, 3);
  block_free(f);
}

void si_swap_top() {
  Ref a = si_top();
  Ref b = W(a, 3);
  W(a, 3) = W(b, 3);
  W(b, 3) = a;
  si_top() = b;
}

void si_pop_any() {
  Ref f = si_top();
  switch (frame_class(f)) {
    case SI_FUNCTION:
      si_pop_fn_frame();
      release_word(SYSBLOCK + 4 * SW_PENDFN);
      break;
    case SI_RECORD:
      si_pop_record();
      break;
    case SI_LOCAL:
      si_unshadow();
      break;
    default:
      frame_pop();
      break;
  }
}

Ref si_cut_to(Ref target) {
  LocalRoots hold(1);
  if (target) {
    hold.hold(0, target);
  }
  bool popped_fn = false;
  for (;;) {
    Ref f = si_top();
    if (!is_pocket_ref(f) || f == target) break;
    uint32_t cls = frame_class(f);
    if (si_is_floor(f)) break;
    if (!target && popped_fn) {
      if (cls == SI_FUNCTION && frame_code(f) == FN_SUSPENDED) break;
      if (is_dfn_frame(f) && (W(f, 25) & (1u << 20))) break;
    }
    if (cls == SI_FUNCTION || (is_dfn_frame(f) && !(W(f, 25) & (1u << 23)))) popped_fn = true;
    si_pop_any();
  }
  return target;
}

Ref si_cut_to_fn() {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    uint32_t cls = frame_class(f);
    uint32_t code = frame_code(f);
    if (si_is_floor(f) || cls == SI_FUNCTION || cls == SI_DIAMOND ||
        (cls == SI_RECORD && (code == 19 || code == 20 || code == 142 || code == 143)))
      return si_cut_to(f);
  }
  return si_cut_to(0);
}

Ref si_reporting_frame() {
  // The frames of a system text on top, with what they run that is no level
  // (operators' records, localisations), are the primitive's work when no
  // function it applies is running above them: the frame below them reports.
  Ref top = si_top();
  for (Ref f = top; is_pocket_ref(f) && !si_is_floor(f); f = W(f, 3)) {
    const uint32_t cls = frame_class(f), code = frame_code(f);
    if (is_dfn_frame(f)) {
      if (!(W(f, DFR_FLAGS) & DFF_MAGIC)) break;
      top = W(f, 3);
      while (is_pocket_ref(top) && frame_class(top) == SI_LOCAL) top = W(top, 3);
      continue;
    }
    if (cls == SI_FUNCTION || cls == SI_DIAMOND || (cls == SI_RECORD && (code == 19 || code == 142 || code == 143))) break;
  }
  // Without a function that runs without suspension anywhere in the SI,
  // that is all: an error in deep recursion does not walk every level.
  if (sysw(SW_SI_PLAIN) == 1) return top;
  Ref deepest = 0;
  for (Ref f = top; is_pocket_ref(f); f = W(f, 3)) {
    uint32_t cls = frame_class(f);
    if (si_is_floor(f)) break;
    if (cls == SI_FUNCTION) {
      uint32_t code = frame_code(f);
      if (code == FN_SUSPENDED) break;
      if (code == FN_RUNNING && fn_no_suspension(W(f, FF_FUNCTION))) deepest = f;
    }
    if (is_dfn_frame(f) && (W(f, 25) & (1u << 20))) break;
  }
  if (!deepest) {
    // Is there one below a suspension or a nested run's barrier?
    bool any = false;
    for (Ref f = top; is_pocket_ref(f) && frame_class(f) != SI_BOTTOM && !any; f = W(f, 3))
      any = frame_class(f) == SI_FUNCTION && fn_no_suspension(W(f, FF_FUNCTION));
    if (!any) sysw(SW_SI_PLAIN) = 1;
    return top;
  }
  for (Ref f = W(deepest, 3); is_pocket_ref(f); f = W(f, 3))
    if (frame_class(f) != SI_LOCAL) return f;
  return top;
}

Ref si_cut_to_reporter() { return si_cut_to(si_reporting_frame()); }

void si_unwind_to_handler() {
  for (;;) {
    Ref f = si_top();
    if (!is_pocket_ref(f)) return;
    uint32_t cls = frame_class(f);
    uint32_t code = frame_code(f);
    if (si_is_floor(f)) return;
    if (cls == SI_FUNCTION) {
      if (code == FN_INPUT || code == FN_SUSPENDED) return;
      if (code == FN_RUNNING) {
        W(f, 2) = (W(f, 2) & ~0xFF0u) | FN_SUSPENDED << 4;
        slot_release(line_slot());
        release_word(SYSBLOCK + 4 * SW_LINE_LIST);
        return;
      }
      si_pop_fn_frame();
      release_word(SYSBLOCK + 4 * SW_PENDFN);
      continue;
    }
    if (cls == SI_RECORD && (code == 19 || code == 142 || code == 143)) return;
    if (is_dfn_frame(f)) {
      // The innermost dfn is left suspended where it failed (a transparent
      // one, which has nothing left to do, never is); its body and symbols
      // come back when it is resumed.
      if (W(f, DFR_FLAGS) & DFF_TRANSPARENT) {
        si_pop_any();
        continue;
      }
      if (!(W(f, DFR_FLAGS) & DFF_SUSPENDED)) {
        W(f, DFR_FLAGS) |= DFF_SUSPENDED;
        slot_release(line_slot());
        release_word(SYSBLOCK + 4 * SW_LINE_LIST);
      }
      return;
    }
    si_pop_any();
  }
}

void si_error_location() {
  // Built by the error path from the frames down to the reporting frame: the
  // line and offset where the error happened and the function that runs it.
  Ref rep = si_reporting_frame();
  Ref line = token_line();
  // The failing token's last byte: the token being read, or the function
  // being applied.
  uint32_t offset = line ? g_eng.error_pos : 0;
  Ref symbols = line_symbols();
  uint32_t code = 0, fnline = 0;
  Ref fn = 0;
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    if (f == rep) break;
    if (frame_class(f) == SI_FUNCTION) {
      line = W(f, FF_SAVED_LINE);
      offset = W(f, FF_SAVED_OFFSET);
      symbols = W(f, FF_SAVED_SYMBOLS);
    } else if (is_dfn_frame(f)) {
      // Where its caller applied it.
      line = W(f, DFR_CALLER_LINE);
      offset = W(f, DFR_CALLER_CURFN_POS);
      symbols = W(f, DFR_CALLER_SYMS);
    }
  }
  for (Ref f = rep; is_pocket_ref(f); f = W(f, 3)) {
    uint32_t cls = frame_class(f);
    if (si_is_floor(f)) break;
    if (cls == SI_FUNCTION) {
      code = frame_code(f);
      if (code == FN_EXECUTE) continue;
      if (code == FN_RUNNING || code == FN_SUSPENDED) {
        fn = W(f, FF_FUNCTION);
        fnline = W(f, FF_LINE);
      }
      break;
    }
    if (is_dfn_frame(f)) {
      if (W(f, DFR_FLAGS) & DFF_TRANSPARENT) continue;
      // The dfn itself (its caller's words are not part of the value shown).
      fn = f;
      Ref body = W(f, DFR_BODY);
      uint32_t open = dfn_body_line(body, W(f, DFR_OPEN));
      fnline = line == body ? dfn_body_line(body, offset) - open : dfn_current_line(f);
      break;
    }
  }
  if (!is_pocket_ref(line)) return;
  // Hold what the record will keep while it is allocated (blocks may move).
  LocalRoots keep(3);
  keep.hold(0, fn);
  keep.hold(1, line);
  keep.hold(2, symbols);
  Ref loc = record_new(0, 21, 0);
  W(loc, 2) = record_type_word(SI_FUNCTION, code);
  W(loc, 5) = fnline;
  W(loc, 6) = keep.take(0);
  W(loc, 7) = keep.take(1);
  W(loc, 8) = offset;
  W(loc, 9) = keep.take(2);
  uint32_t old = sysw(SW_ERROR_LOCATION);
  sysw(SW_ERROR_LOCATION) = loc;
  pocket_release(old);
}

int si_caller_kind(Ref f) {
  if (!is_pocket_ref(f)) return 0;
  uint32_t cls = frame_class(f), code = frame_code(f);
  if (si_is_floor(f)) return 0;
  if (cls == SI_FUNCTION) {
    if (code == FN_SUSPENDED) return 0;
    if (code == FN_INPUT) return 1;
    if (code == FN_EXECUTE) return 2;
    if (code == FN_RUNNING) return 3;
  }
  if (is_dfn_frame(f)) return (W(f, 25) & (1u << 20)) ? 0 : 3;
  return 0;
}

Ref si_find_fn_frame(Ref f) {
  for (; is_pocket_ref(f); f = W(f, 3)) {
    uint32_t cls = frame_class(f), code = frame_code(f);
    if (si_is_floor(f)) return 0;
    if (cls == SI_FUNCTION) {
      if (code == FN_SUSPENDED || code == FN_RUNNING) return f;
      if (code == 0 || code == FN_INPUT) return 0;
    }
    if (is_dfn_frame(f)) return f;
  }
  return 0;
}

size_t si_deffn_depth(Ref f) {
  size_t d = 0;
  for (; is_pocket_ref(f); f = W(f, 3))
    if (frame_class(f) == SI_FUNCTION && W(f, FF_FUNCTION) && tw_kind(type_word(W(f, FF_FUNCTION))) == KIND_DEFFN) ++d;
  return d;
}

bool si_top_suspended() {
  Ref f = si_find_fn_frame(si_top());
  if (!f) return false;
  if (frame_class(f) == SI_FUNCTION) return frame_code(f) == FN_SUSPENDED;
  return (W(f, 25) & (1u << 20)) != 0;
}

bool si_at_top_level() {
  Ref f = si_top();
  return !is_pocket_ref(f) || si_is_floor(f);
}

bool si_program_runs() {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    if (type_word(f) == DFN_TYPE_WORD) return true;
    if (si_is_floor(f)) return false;
    if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_RUNNING) return true;
  }
  return false;
}

int si_fn_state(Ref frame, Ref fn) {
  int state = 0;
  for (Ref f = frame; is_pocket_ref(f); f = W(f, 3)) {
    if (frame_class(f) != SI_FUNCTION || W(f, FF_FUNCTION) != fn) continue;
    if (frame_code(f) == FN_RUNNING) return 2;
    if (frame_code(f) == FN_SUSPENDED) state = 1;
  }
  return state;
}

}  // namespace tv
