// ⎕TRAP: validation of assigned values, and the search that an error makes
// through the trap specifications in force, the dfn error guards and the
// :Trap structures, in SI order (newest first).
//
// A ⎕TRAP value is a nested vector of specifications: (event numbers)
// (action) [expression]. Actions: 'E' run the expression where the error
// happened (the function is left suspended), 'C' cut back to the function
// that localised that ⎕TRAP and run it there, 'N' look further out, 'S'
// stop looking, ':' internal (made by :Trap): resume at the :Trap's handler.
// Number 0 catches every event from 1 to 999, 1000 every one from 1000 to
// 1999.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {


// The search, called by the error path after ⎕EN and ⎕DMX are recorded.
// own_frames: the frames on top that belong to the function that used
// ⎕SIGNAL (only its :Trap and dfn guards catch there). Catching by a dfn
// guard or a :Trap does not return. Returns false when no trap applies (the
// error is reported), true when an 'E' or 'C' action has left its
// expression pending (no report; the function is then suspended). When the
// search goes past ⎕SIGNAL's own level, those frames go
// (signal_raise_in_caller) and own_frames becomes 0.
bool trap_search(int en, int& own_frames);

// Installs the ⎕TRAP owner (reading and validated assignment).
void trap_install();

}  // namespace tv
