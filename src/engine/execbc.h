// The bytecode executor: a compiled dfn runs here, in place of its token
// lines, when nothing asks to watch it (the profiler, the monitor).
//
// Its code calls only native work (scalar functions), so a call runs to
// its end inside one engine step and pushes no frame. It has no effect
// but its value: when anything goes wrong (an error, an interrupt, a word
// it cannot use) it puts everything back as it found it and the dfn is
// interpreted from its start instead, which then reports what the
// interpreter reports, where the interpreter reports it. A call of a
// function only the interpreter runs, made by a dfn that names nothing but
// ⍺ and ⍵, is interpreted from the statement making it (bc_run_dfn's from).
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// The calls run compiled (tests check that they happen).
extern uint64_t g_bc_calls;
// The calls a compiled run handed over to the interpreter at the statement
// making a call only the interpreter can make.
extern uint64_t g_bc_handed_over;
// The value the last compiled run returned is shy (a dfn that ended on an
// assignment); read where a compiled dfn returns.
extern bool g_bc_result_shy;

// The dfn record in curfn, with its arguments in the left and right slots,
// holds bytecode: run it. True: the value is in the result slot, the
// arguments and curfn are let go. False: nothing has changed.
// An interrupt that stopped it is given back in *interrupted when asked
// for (the caller marks it again where the interpreted call can stop),
// else marked again at once.
// from (dfns only): a call only the interpreter can make may be handed
// over: false with *from the end keyword of the statement making it, the
// interpreted call to go on from there (what the run did before it had no
// effect); the next run asked for declines at once, for that call.
bool bc_run_dfn(bool* interrupted = nullptr, uint32_t* from = nullptr);

// A compiled dfn whose whole body is one dyadic primitive between ⍵ and a
// constant ({⍵+1}, {2×⍵}, {⍵<5}), that a call may run compiled now: the
// primitive's token code, the constant (no reference taken) and whether
// ⍵ is the left argument. False for any other dfn.
struct BcScalarStep {
  uint32_t fn;
  Ref constant;
  bool omega_left;
};
bool bc_scalar_step(Ref dfn, BcScalarStep* s);

// The calls a run that gave up had made are not left to the interpreter
// any longer (a new session starts afresh).
void bc_forget_skips();

}  // namespace tv
