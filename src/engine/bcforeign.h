// Foreign calls made by compiled code happen once.
//
// A compiled run that meets what it cannot do gives up and the interpreter
// runs the call again from its start: what the run did is undone, but a
// call into a library (a ⎕NA function) cannot be. So the outcome of each
// foreign call a run makes (its result, or the error it ended in) is kept;
// a run that ends keeps nothing, a run that gives up leaves its outcomes
// for the interpreter's run of the same call, whose calls of the same
// function on an equal argument take them, in order, in place of calling
// the library again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// How many records the SI holds.
size_t si_records();

// A ⎕NA function called from compiled code on arg (0: niladic): its
// result (a new reference), or 0 with nothing called where compiled code
// does not make the call (the run then gives up). Installed by the extern
// layer; errors are signalled.
extern Ref (*g_bc_foreign_call)(Ref fn, Ref arg);

// Whether another outcome may be kept (else compiled code makes no more
// foreign calls: the run gives up before the call).
bool bc_foreign_room();
// Whether outcomes wait for an interpreted run.
bool bc_foreign_waiting();
// The waiting outcome of the call of the function known by key on arg,
// where it is the next one to take: true, with the result in *z (a new
// reference); an error outcome is signalled. False: the call is to be
// made.
bool bc_foreign_take(uint32_t key, Ref arg, Ref* z);
// The outcome of a call a compiled run makes on arg, in two steps: the
// argument copied before the call (nothing is allocated in the workspace),
// its place given; then what came of it there: the result (not taken), or
// en > 0 an error's event number, or en < 0 no call made (the place goes).
size_t bc_foreign_begin(uint32_t key, Ref arg);
void bc_foreign_finish(size_t at, Ref result, int en);

// A compiled run begins (the mark of what it makes), and ends: kept
// (given up; the interpreter's run lies above depth SI records) or
// forgotten.
size_t bc_foreign_mark();
void bc_foreign_end(size_t mark, bool keep, size_t depth);

}  // namespace tv
