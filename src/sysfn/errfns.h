// Handlers of ⎕SIGNAL and ⎕UCS (arguments in the left and right slots,
// result in the result slot; they return 0). ⎕EM's is quadem (dmx.h).
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// ⎕SIGNAL, both valences: raises the event in the caller of the function
// that used it; returns only when asked to raise nothing (an empty event).
int quadsignal();
// The first element of a value as a 16-bit integer; empty is set when the
// value has none. RANK ERROR (message 9) above rank 1.
int32_t signal_en_of(Ref value, bool& empty);

// ⎕UCS, both valences.
int quaducs();
// Encoding number of the left argument: 0 "UTF-32" (also no left argument),
// 1 "UTF-16", 2 "UTF-8"; DOMAIN ERROR for anything else.
int ucs_encoding_of_left();

// Set by the .NET layer: ⎕SIGNAL 90 with the left argument in the left
// slot (checked there: a simple character scalar or vector) makes a .NET
// exception with that message the current exception object.
extern void (*g_signal_exception)();

}  // namespace tv
