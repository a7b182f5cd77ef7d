// Engine state save and restore around a nested run, and the entry point
// through which native code runs a line of APL.
#include "engine/nested.h"

#include <cstring>
#include <new>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/quiet.h"
#include "engine/si.h"
#include "engine/slice.h"
#include "base/syserror.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

uint8_t g_slice_armed = 0;
bool (*g_slice_hook)(bool) = nullptr;

namespace {

// System words the barrier keeps: every one that holds a reference while a
// line runs. The error path and the prompt release them, so a run must not
// find the caller's there.
constexpr uint32_t kSavedWords[] = {SW_LINE_LIST, SW_SCRATCH1,       SW_SCRATCH2, SW_CURFN,  SW_PENDFN, 69, 70,
                                    SW_COPY_MAP,  SW_ERROR_LOCATION, SW_SYMNEW1,  SW_SYMNEW2};
constexpr uint32_t kWordCount = sizeof kSavedWords / sizeof kSavedWords[0];

// Barrier words (from word 5; the references first). Slots 1 to 10 and their
// accessors are in the saved-slots record directly below the barrier.
enum : uint32_t {
  BR_LINE = 5,                         // the token line (slot 0)
  BR_WORD = BR_LINE + 1,               // the saved system words
  BR_REFS_END = BR_WORD + kWordCount,  // plain words from here
  BR_LINE_OFFSET = BR_REFS_END,        // the token pointer's offset + 1 (0: none)
  BR_PLAIN41 = BR_LINE_OFFSET + 1,
  BR_NUMBER = BR_PLAIN41 + 1,
  BR_END = BR_NUMBER + 1,
};

Ref find_barrier(uint32_t number) {
  for (Ref f = si_top(); is_pocket_ref(f); f = frame_link(f))
    if (si_is_run_barrier(f) && W(f, BR_NUMBER) == number) return f;
  return 0;
}

}  // namespace

void locals_release_run() {
  if (!g_eng.run) {
    locals_release_to(0);
    return;
  }
  while (g_local_head && g_local_head != g_eng.local_mark) locals_release_to(g_local_head);
}

void engine_state_save(RunContext& rc) {
  // The allocations come first: should one fail, nothing has changed, and
  // the failure goes to the native caller as it stands: it is no event of
  // the caller's line (no trap search, no report, none of the caller's
  // frames cut back).
  Ref rec;
  {
    QuietErrors quiet;
    LocalRoots hold(1);
    hold.set(0, record_new(REC_RUN_BARRIER, BR_END - 5, BR_REFS_END - 5));
    slots_save(1, SLOT_COUNT - 1);
    rec = hold.take(0);
  }  // off the local-root chain before the run's mark is taken
  Ref ls = line_slot();
  W(rec, BR_LINE) = slot_pocket(ls);
  W(rec, BR_LINE_OFFSET) = slot_interior(ls) ? slot_interior(ls) - slot_pocket(ls) + 1 : 0;
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  for (uint32_t i = 0; i < kWordCount; ++i) {
    W(rec, BR_WORD + i) = sysw(kSavedWords[i]);
    sysw(kSavedWords[i]) = 0;
  }
  W(rec, BR_PLAIN41) = sysw(SW_PLAIN41);
  sysw(SW_PLAIN41) = 0;
  rc.outer = g_eng.run;
  rc.number = rc.outer ? rc.outer->number + 1 : 1;
  W(rec, BR_NUMBER) = rc.number;
  W(rec, 3) = si_top();
  si_top() = rec;
  rc.regs = g_eng;
  // The run starts with clean registers of its own.
  std::memset(g_eng.flags, 0, sizeof g_eng.flags);
  g_eng.fnresult = 0;
  g_eng.in_engine = 0;
  g_eng.pendfn_pos = g_eng.curfn_pos = g_eng.error_pos = g_eng.token_start = 0;
  g_eng.tail_position = false;
  g_eng.error_hook = nullptr;
  g_eng.run = &rc;
  g_eng.local_mark = g_local_head;
}

void engine_state_restore(RunContext& rc) {
  Ref rec = find_barrier(rc.number);
  if (!rec) syserror(198);
  // What the run left: its frames, slots, words and local roots.
  si_cut_to(rec);
  locals_release_run();
  slots_release_all();
  slot_release(line_slot());
  for (uint32_t w : kSavedWords) release_word(SYSBLOCK + 4 * w);
  rec = si_top();
  Ref ls = line_slot();
  Ref line = W(rec, BR_LINE);
  W(rec, BR_LINE) = 0;
  slot_pocket(ls) = line;
  uint32_t off = W(rec, BR_LINE_OFFSET);
  slot_interior(ls) = off ? line + off - 1 : 0;
  for (uint32_t i = 0; i < kWordCount; ++i) {
    sysw(kSavedWords[i]) = W(rec, BR_WORD + i);
    W(rec, BR_WORD + i) = 0;
  }
  sysw(SW_PLAIN41) = W(rec, BR_PLAIN41);
  frame_pop();
  slots_restore(1, SLOT_COUNT - 1);
  // The caller's registers; what belongs to the thread rather than to the
  // line stays as the run left it.
  EngineRegs now = g_eng;
  g_eng = rc.regs;
  g_eng.depth = now.depth;
  g_eng.token_budget = now.token_budget;
  g_eng.fr_tables = now.fr_tables;
  g_eng.active_fr = now.active_fr;
  g_eng.qq_prompt = std::move(now.qq_prompt);
  g_eng.leave_code = now.leave_code;
}

void run_pass_leave() { throw EngineExit{g_eng.leave_code}; }

namespace {

// A nested run: `setup` fills the slots and curfn after the caller's state
// is saved, `start` is the engine's start code.
template <class Setup>
int nested_run(Setup setup, int start, Ref result, bool no_suspend, bool* shy = nullptr) noexcept {
  // Every level nests the engine on the machine stack.
  if (g_eng.run && g_eng.run->number >= NESTED_RUN_LIMIT) return EN_LIMIT;
  RunContext rc;
  rc.no_suspend = no_suspend;
  try {
    engine_state_save(rc);
  } catch (const AplError& e) {
    return e.en;
  } catch (...) {
    return EN_WS_FULL;
  }
  int status;
  try {
    setup();
    status = engine_run(start);
  } catch (const AplError& e) {
    status = e.en;
  } catch (const EngineExit& e) {
    g_eng.leave_code = e.code;
    status = RUN_LEAVE;
  } catch (const std::bad_alloc&) {
    status = EN_WS_FULL;
  } catch (...) {
    status = EN_INTERNAL;
  }
  if (shy) *shy = status == 0 && g_eng.result_shy;
  if (status == 0 && result) {
    Ref res = sys_slot(SLOT_RESULT);
    slot_set(result, slot_pocket(res));
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  }
  try {
    engine_state_restore(rc);
  } catch (...) {
    syserror(198);
  }
  return status;
}

}  // namespace

int apl_run_text(std::u32string_view text, Ref result, bool no_suspend) noexcept {
  return nested_run([&] { slot_set(sys_slot(SLOT_RIGHT), chars_pocket(std::u32string(text))); }, ACT_NESTED,
                    result, no_suspend);
}

int apl_run_fn(Ref fn, Ref left, Ref right, Ref result, bool may_suspend, bool* shy) noexcept {
  return nested_run(
      [&] {
        // Counted copies: the caller's slots keep theirs.
        auto put = [](Ref to, Ref from) {
          Ref v = from ? slot_pocket(from) : 0;
          pocket_ref(v);
          slot_set(to, v);
        };
        put(sys_slot(SLOT_LEFT), left);
        put(sys_slot(SLOT_RIGHT), right);
        Ref f = slot_pocket(fn);
        pocket_ref(f);
        curfn() = f;
      },
      ACT_NESTED_CALL, result, !may_suspend, shy);
}

Ref symbol_function(Ref sym) {
  if (!sym || symbol_class(sym) != 3) return 0;
  Ref fn = W(sym, 5);
  while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == 0 && !(type_word(fn) & FN_TRAIN))
    fn = W(fn, 3);
  pocket_ref(fn);
  return fn;
}

}  // namespace tv
