// The engine: one loop that executes token lines right to left.
//
// Every piece of work that would otherwise recurse on the machine stack
// (function calls, returns, errors) comes back to the loop as an action code.
// Handlers called from the loop return their action code (0: the result is in
// the result slot, carry on). Native code several frames deep that must hand
// control back throws EngineResume through engine_resume; the error path
// throws AplError, which the loop turns into action 52.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/output.h"
#include "engine/state.h"
#include "ws/ws.h"
#include "platform/linkage.h"

namespace tv {

// A primitive or system-function handler: arguments in the left and right
// slots, result left in the result slot. Returns 0, or an action code.
using PrimHandler = int (*)();
constexpr int PRIM_TABLE_SIZE = 112;
using PrimTable = std::array<PrimHandler, PRIM_TABLE_SIZE>;
extern PrimTable g_prim_monadic;
extern PrimTable g_prim_dyadic;
// System functions: the tables of src/sysfn/dispatch.h.
// Idioms (code - 256).
extern int (*g_idiom_eval)(uint32_t number);

struct EngineResume {
  int code;
};
// EngineExit (base/output.h) leaves the engine loop (end of input at the
// top level, or a nested run).
[[noreturn]] void engine_resume(int code);

// Services the engine calls; owners install them.
struct EngineServices {
  // Read the next session line into the right slot as a character vector;
  // false at the end of input.
  bool (*read_line)(bool evaluated_input);
  // The session's input step, used in place of read_line when installed:
  // shows the prompt, reads lines (running system commands itself) and
  // tokenises one through scan_line. 0: a token line is ready; non-zero:
  // the end of input.
  int (*session_input)(bool evaluated_input);
  // Tokenise the text in the right slot into the token-line slot and the line
  // symbol list (system word 36). Returns 0, or the tokeniser's failure code.
  int (*scan_line)();
  // Show the value in the right slot (the session's ⎕← display).
  void (*show_value)();
  // Report an error in the session (after ⎕EN and the location are set).
  void (*report_error)(int en, bool pending_fn);
  // Build ⎕DMX for an error.
  void (*build_dmx)(int en, int msgno, int oserr, const char* file, int line);
  // The operator dispatcher: run the derived function in curfn (mode 0) or
  // continue the operator whose record is on the SI (mode 1, record code).
  int (*operator_dispatch)(int mode, uint32_t code);
  // Call a defined function or dfn held in curfn.
  int (*call_function)(Ref fn);
  // Apply an external function (kind 6) to the right slot's value, and call
  // a niladic one where its name is read: the result goes to the result
  // slot; 0 or an action code.
  int (*extfn_apply)(Ref fn);
  int (*extfn_value)(Ref fn);
  // Each of an external function of an integer on a simple integer array,
  // all its calls made at once: a new int32 array of the results, or 0
  // with nothing called where the items are to go one by one.
  Ref (*extfn_int_map)(Ref fn, Ref arg);
  // One item of each applied to an external function whose call needs
  // nothing of the interpreter: the result in the result slot, the right
  // slot emptied, as op_apply_code leaves them; false, nothing done, for
  // any other function.
  bool (*extfn_item)(Ref fn);
  // An item loop's dfn (on top of the SI, its operator's record under it)
  // has ended with a value in the result slot: the operator stores it as the
  // current item and, when items are left, makes the next ones the dfn's
  // arguments and returns true (the dfn then starts again in the same frame).
  // False leaves everything as it was: the dfn returns to the operator.
  bool (*item_loop_step)();
  // Whether the step would take the dfn's value as an int16 or int32
  // number handed over as it stands (EngineRegs item_value), no pocket made.
  bool (*item_value_takes)();
  // The step for a dfn's last value v, an int16 or int32 number (type t),
  // when it can be made with nothing allocated and nothing signalled (each
  // into an int16 or int32 result, the next item written into the dfn's ⍵
  // in place): nonzero when made (the dfn then starts again on the next
  // item in the same frame); 0, nothing changed, for the steps above.
  // `again`: 0, or what the step just made returned, when nothing has run
  // since but the dfn's statement valued anew (what that step found of the
  // loop holds still).
  int (*item_number_step)(uint32_t t, int32_t v, int again);
  // Statement end under a running defined function, evaluated input or ⍎.
  int (*statement_end)(Ref frame);
  // Assign the right slot's value to the symbol(s) in the left slot.
  int (*assign)();
  // The value of system variable n into the result slot (0 when it has none).
  int (*sysvar_value)(uint32_t n);
  // The value of niladic system name c into the result slot.
  int (*niladic_value)(uint32_t c);
  // ⍞ read as a value: a line of character input into the result slot.
  void (*quote_quad_input)();
  // Set while the profiler is active: called with the function frame on
  // top of the SI when a defined function is entered (0), left (1), and
  // when one of its lines starts (2).
  void (*profile_event)(int event, Ref frame);
  // The line accounting of monitored lines, with the same events: called at
  // a line start when the line is monitored or a monitored line is open
  // (g_eng.monitor_open), and on entry and exit while one is open.
  void (*monitor_event)(int event, Ref frame);
};
TV_LOCAL extern EngineServices g_services;

// Bracket indexing (installed by the structural primitives): the value or
// target symbol in the left slot, the bracket's indices in the right slot;
// `use` 1 when the pending function is ←, whose value waits in the
// pending-call frame on top of the SI, 2 for any other use. The result (or an
// assignment placeholder) is left in the result slot.
extern void (*g_bracket_index)(int use);

// The value sort (installed by the sorting primitives): the major cells of
// the right slot's array in ascending (direction 1) or descending (-1)
// order into the result slot, 1; 0, nothing changed, for a type it has no
// method for. X[⍋X] and X[⍒X] on a simple vector run it.
extern int (*g_sort_values)(int32_t direction);

// Run the engine from a start code until the top level runs out of input.
// Returns the exit code given to )OFF / ⎕OFF or 0 at the end of input.
// ACT_NESTED runs the text in the right slot under the run barrier on top of
// the SI (engine/nested.h) and returns 0 when it has finished, or the event
// number of the error that ended it; )OFF passes through as EngineExit.
// Errors that reached the prompt untrapped (a service's run ends with 2).
extern int g_untrapped_errors;
int engine_run(int start_code);

// The parser's view of the system: is the engine running APL now?
bool engine_active();
// Base's error signal runs the engine's error path (ws, trap search, report).
void engine_error_install();

// Function values.
Ref fn_pocket_new(uint32_t code);
constexpr uint32_t FN_TRAIN = 0x40;
constexpr uint32_t FN_CLOSED = 0x80;

// Install ⍎ in the primitive tables.
void execute_install();
// Tokenise the text in the right slot as a line of its own under a function
// frame of code 4 (⍎, a nested run's line). Returns the code that runs it.
int execute_push(uint32_t variant = 0);
// ⍎ through the I-beam whose left argument says whether the executed line
// is run as where a result is required (0) or not (1); either way a line
// that gives no result is event 85.
int execute_ibeam();

// ⎕ read as a value (engine/quadinput.cpp): the calling line waits on the
// SI while the prompt reads the input; quad_input_end finishes a statement
// of the input line (top: the SI top) and hands the value back.
int quad_input_start();
int quad_input_end(Ref top);

// Text of an event number ("DOMAIN ERROR" ...).
const char* event_name(int en);

}  // namespace tv
