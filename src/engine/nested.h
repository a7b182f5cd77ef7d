// Nested runs: native code that must wait for an APL result runs the engine
// again, under a run barrier on the SI.
//
// engine_state_save moves everything of the caller that holds references
// into SI records (slots 1 to 10 with their accessors, the shared ones by
// value, in a saved-slots record; curfn and pendfn, the token line and its
// position, the line list, the error location and the engine's scratch words
// in the barrier record above it) and keeps what holds
// none in a RunContext on the native caller's stack (the registers, the
// local-root mark, the run number), chained to the caller's own.
// engine_state_restore cuts the SI back to the barrier, releases what the run
// left, and puts everything back.
//
// The run ends normally when its line has finished and only the barrier is
// left (ACT_RUN_END makes the matching engine_run return). An error that
// nothing inside the barrier catches ends that run only; where a line source
// is there and a function inside the run fails, the error suspends inside the
// run instead, and → or the end of input at the barrier then ends it. )OFF
// passes through every level, each restored on the way.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/state.h"
#include "ws/ws.h"

namespace tv {

struct RunContext {
  RunContext* outer = nullptr;
  EngineRegs regs{};    // the caller's registers
  uint32_t number = 0;  // 1 for the outermost nested run
  int en = 0;           // the error that suspended inside the run
  bool no_suspend = false;  // an error ends the run even where a line source could resume it
};

void engine_state_save(RunContext& rc);
void engine_state_restore(RunContext& rc);

// The status of a run that neither finished nor failed: the interpreter is
// being left. The native caller hands it on with run_pass_leave once its own
// frames are tidy.
constexpr int RUN_LEAVE = EN_LEAVE;
[[noreturn]] void run_pass_leave();

// Runs text as one line in a nested run. Returns 0 with the line's value (or
// 0 when it gave none) in the slot `result` (a local root of the caller), an
// event number when an error ended the run, or RUN_LEAVE. Never throws: the
// entry point for native code. With no_suspend an error inside a function
// ends the run instead of suspending there.
int apl_run_text(std::u32string_view text, Ref result, bool no_suspend = false) noexcept;

// Applies the function in slot `fn` to the values in slots `left` (0 for
// none) and `right` (0 or an empty slot for none) in a nested run; returns
// as apl_run_text does, the function's result (if any) in `result`. An
// error inside ends the run: it never suspends there, unless may_suspend
// (an APL thread's function suspends at the session as the session's own
// lines do; → or the end of input then ends the run). *shy, when given,
// says whether that result is shy (an assignment's, or a {r}← header's).
int apl_run_fn(Ref fn, Ref left, Ref right, Ref result, bool may_suspend = false, bool* shy = nullptr) noexcept;
// The function a name's symbol holds, as apl_run_fn applies it (what a
// plain wrapper holds; a new reference), or 0 when it holds no function.
Ref symbol_function(Ref sym);

// Nested runs deeper than this are LIMIT ERROR: each level nests the engine
// on the machine stack.
constexpr uint32_t NESTED_RUN_LIMIT = 64;

// Local roots are released down to the current run's mark (all of them at
// the top level).
void locals_release_run();

}  // namespace tv
