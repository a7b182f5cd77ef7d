// The line sequencer of traditional defined functions: calls, lines,
// statements separated by diamonds, → and the function exit.
//
// A defined function runs without nesting on the machine stack: a call
// localises the header's names, pushes a function frame of code 9 and points
// the engine's token pointer at the first line inside the function's token
// block; every statement end comes back here through the engine's
// statement_end service, which moves to the next statement or line; the exit
// pops the frames and lets the engine continue the calling line.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// Installs call_function, statement_end and the → primitive, keeping any
// services already installed for the kinds and frames it does not handle.
void fnlines_install();

// Calls the niladic defined function fn in namespace home (its name was
// read qualified, home.fn): it runs there and returns to the current space.
int call_niladic_in(Ref fn, Ref home);

// Runs line FF_LINE of the function in frame f (the top frame) from its end,
// or the next line that is not empty; exits past the last line. Returns 1
// when a line is to run, else the action code of the exit.
int fn_line_run(Ref f);

// After a return to the caller: a shy result that nothing takes (the call is
// all that is left of its statement) is dropped.
void drop_unwanted_shy_result(bool niladic);

// "name[line]", as a level of the SI is shown.
std::u32string level_label(const std::u32string& name, uint32_t line);

// The function frames of the SI, newest first, as )SI lists them; with
// names, each defined function's line is followed by the names it has
// localised, in the order they were localised ()SINL).
// From `top` (0: the SI's top) down to the bottom or the chain's end; space
// is the namespace the newest frame runs in (0: the current one).
void si_list_write(void (*line_out)(const char32_t* text, uint32_t n), bool names = false, Ref top = 0,
                   Ref space = 0);

// A function fixed again under its name: levels of the SI suspended in the
// old definition go on in the new one (a dfn at the same line number, or its
// last line).
void si_redefine(Ref old_fn, Ref new_fn);

}  // namespace tv
