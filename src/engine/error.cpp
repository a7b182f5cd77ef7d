// The error path: every failure an APL program can see passes through here.
// It records ⎕EN and ⎕DMX, builds the error location, cuts the SI back,
// reports, suspends the innermost defined function and leaves through the
// one exception type the engine loop turns into action 52. Outside a running
// engine (start-up, unit tests of the workspace) it only throws.
#include "engine/error.h"

#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/si.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace tv {

static ErrorHook g_error_hook = nullptr;

void set_error_hook(ErrorHook h) { g_error_hook = h; }
ErrorHook error_hook_get() { return g_error_hook; }

void signal_error_at(int en, int msgno, int oserr, const char* file, int line) {
  if (engine_active() && g_cur_arena != ARENA_MAIN) arena_switch(ARENA_MAIN);
  if (ErrorHook h = g_error_hook) {
    g_error_hook = nullptr;
    h(en);
  }
  if (!engine_active() || en >= 32768) throw AplError{en, msgno, oserr, file, line};
  // An APL event inside a running engine.
  bool pending_fn = sysw(SW_PENDFN) != 0;
  slots_release_all();
  locals_release_to(0);
  sysw(SW_PLAIN41) = static_cast<uint32_t>(en == 25 ? 24 : en == 35 ? 19 : en);
  if (g_eng.in_engine && is_pocket_ref(token_line())) si_error_location();
  if (g_services.build_dmx) g_services.build_dmx(en, msgno, oserr, file, line);
  dfn_error_guard(en);
  si_cut_to_reporter();
  si_cut_to_fn();
  if (g_services.report_error) g_services.report_error(en, pending_fn);
  si_unwind_to_handler();
  throw AplError{en, msgno, oserr, file, line};
}

}  // namespace tv
