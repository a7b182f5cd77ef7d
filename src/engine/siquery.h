// The SI as a list of levels: the niladic queries ⎕SI, ⎕XSI, ⎕LC, ⎕NSI,
// ⎕RSI and ⎕STACK, and ⎕STATE.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// The levels as the SI-stack window lists them, newest last: "name[line]",
// and "*" after a suspended one. Empty with *too_many set when the SI
// holds `limit` frames or more.
std::vector<std::u32string> si_level_texts(uint32_t limit, bool* too_many);
// ⎕STATE: the name in the right slot; the result in the result slot.
int quadstate();

}  // namespace tv
