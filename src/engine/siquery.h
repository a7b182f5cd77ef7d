// The SI as a list of levels: the niladic queries ⎕SI, ⎕XSI, ⎕LC and
// ⎕STACK, and ⎕STATE.
#pragma once
#include <string>

#include "ws/ws.h"

namespace tv {

// The niladic queries (new references).
Ref quadsi();
Ref quadxsi();
Ref quadlc();
Ref quadstack();
// ⎕STATE: the name in the right slot; the result in the result slot.
int quadstate();

}  // namespace tv
