// The SI as a list of levels: the niladic queries ⎕SI, ⎕XSI, ⎕LC, ⎕NSI,
// ⎕RSI and ⎕STACK, and ⎕STATE.
#pragma once
#include <string>

#include "ws/ws.h"

namespace tv {

// The niladic queries (new references).
Ref quadsi();
Ref quadxsi();
Ref quadlc();
Ref quadstack();
// The spaces the levels were called from: names, references.
Ref quadnsi();
Ref quadrsi();
// The line numbers of the newest n levels (the I-beam behind a bounded ⎕LC),
// n in the right slot; the result in the result slot.
void si_lines();
// ⎕STATE: the name in the right slot; the result in the result slot.
int quadstate();

}  // namespace tv
