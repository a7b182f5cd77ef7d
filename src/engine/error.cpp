// The error path: every failure an APL program can see passes through here.
// It records ⎕EN and ⎕DMX, builds the error location, cuts the SI back,
// reports, suspends the innermost defined function and leaves through the
// one exception type the engine loop turns into action 52. Outside a running
// engine (start-up, unit tests of the workspace) it only throws. Base's
// signal_error_at calls it through the hook installed here.
#include "base/error.h"

#include <new>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "engine/trap.h"
#include "sysfn/dmx.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {

namespace {

// g_eng.error_step is set while the error path builds its records or writes
// its report. An error meanwhile only throws: it abandons that step, never
// starts the error path again (which would need the same memory, over and
// over).

template <class F>
void error_step(F f) {
  struct Flag {
    Flag() { g_eng.error_step = true; }
    ~Flag() { g_eng.error_step = false; }
  } on;
  try {
    f();
  } catch (const AplError&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void signal_raise_in_caller(int n) {
  // A dfn leaves as its return would, so that the location built below is
  // its caller's line (the registers still hold the dfn's own).
  Ref to = si_top();
  for (; n > 0 && is_pocket_ref(to) && !si_is_floor(to); --n) to = frame_link(to);
  while (si_top() != to && !si_is_floor(si_top())) {
    if (is_dfn_frame(si_top())) eng::dfn_unwind();
    else si_pop_any();
  }
  release_word(SYSBLOCK + 4 * SW_ERROR_LOCATION);
  if (g_eng.in_engine && is_pocket_ref(token_line())) error_step([] { si_error_location(); });
  dmx_store_dm();
}

void set_error_hook(ErrorHook h) { g_eng.error_hook = h; }

namespace {
DeferredError g_deferred_error = nullptr;
}
void set_deferred_error(DeferredError source) { g_deferred_error = source; }
ErrorHook error_hook_get() { return g_eng.error_hook; }

void (*g_interrupt_signalled)() = nullptr;

namespace {

[[noreturn]] void engine_signal_error(int en, int msgno, int oserr, const char* file, int line) {
  if ((en == EN_INTERRUPT || en == 1002) && g_deferred_error && g_deferred_error(&en, &msgno)) oserr = 0;
  if ((en == EN_INTERRUPT || en == 1002) && g_interrupt_signalled) g_interrupt_signalled();
  if (engine_active() && g_cur_arena != ARENA_MAIN) arena_switch(ARENA_MAIN);
  if (Ref hold = g_eng.space_hold) {
    // A call failed between entering its namespace and pushing its frame.
    g_eng.space_hold = 0;
    ns_switch(W(hold, 0));
    Ref self = W(hold + 4 * LOCALROOT_WORDS, 0);
    pocket_ref(self);
    Ref old = sysw(SW_THIS);
    sysw(SW_THIS) = self;
    pocket_release(old);
  }
  if (ErrorHook h = g_eng.error_hook) {
    g_eng.error_hook = nullptr;
    h(en);
  }
  if (g_eng.foreign_calls > 0) throw ForeignUnwind{en, msgno, oserr, file, line};
  if (!engine_active() || en >= 32768 || g_eng.error_step) {
    // No search: ⎕SIGNAL's event is raised in its caller at once.
    for (int n = g_eng.signal_frames; n > 0 && !si_is_floor(si_top()); --n) si_pop_any();
    g_eng.signal_frames = 0;
    throw AplError{en, msgno, oserr, file, line};
  }
  // An APL event inside a running engine.
  bool pending_fn = sysw(SW_PENDFN) != 0;
  slots_release_all();
  locals_release_run();
  sysw(SW_PLAIN41) = static_cast<uint32_t>(en == 25 ? 24 : en == 35 ? 19 : en);
  release_word(SYSBLOCK + 4 * SW_ERROR_LOCATION);
  if (g_eng.in_engine && is_pocket_ref(token_line())) error_step([] { si_error_location(); });
  if (g_services.build_dmx) error_step([&] { g_services.build_dmx(en, msgno, oserr, file, line); });
  // What the error path needed is made; the reserve closes unless what
  // filled the workspace is still there.
  ws_reserve_close();
  int own_frames = g_eng.signal_frames;
  g_eng.signal_frames = 0;
  // A trace stop is neither trapped nor reported: the function suspends.
  bool trace_stop = g_eng.trace_stop && en == 1001;
  g_eng.trace_stop = false;
  bool pending = !trace_stop && trap_search(en, own_frames);
  // ⎕SIGNAL's event is reported in the function that called it.
  if (!pending && own_frames) signal_raise_in_caller(own_frames);
  if (pending) {
    // A trap's expression runs where the error happened, as a line of
    // immediate execution; nothing is reported.
    si_cut_to_reporter();
    si_cut_to_fn();
    si_unwind_to_handler();
    throw AplError{en, msgno, oserr, file, line};
  }
  if (RunContext* run = g_eng.run) {
    // In a nested run, an error suspends only inside a function the run
    // called, and only where a line source can resume it; otherwise (or at
    // the end of input) it ends the run unreported: the native caller gets
    // its number.
    bool suspends = (g_services.session_input || g_services.read_line) && en != 1005;
    bool inside = false;
    for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f))
      inside |= (frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) ||
                (is_dfn_frame(f) && dfn_is_level(f));
    if (!suspends || !inside || run->no_suspend) {
      while (!si_is_floor(si_top())) si_pop_any();
      throw AplError{en, msgno, oserr, file, line};
    }
    run->en = en;
  }
  si_cut_to_reporter();
  si_cut_to_fn();
  if (g_services.report_error && !trace_stop) {
    error_step([&] { g_services.report_error(en, pending_fn); });
    g_eng.error_reported = true;
  }
  si_unwind_to_handler();
  throw AplError{en, msgno, oserr, file, line};
}

// Installed as soon as the engine is in the program (base's signal only
// throws until then), and again by the composition root.
[[maybe_unused]] const bool g_error_signal_installed = (set_error_signal(engine_signal_error), true);

}  // namespace

void engine_error_install() { set_error_signal(engine_signal_error); }

}  // namespace tv
