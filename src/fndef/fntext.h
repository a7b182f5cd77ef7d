// The text of a function value, as the session shows a function alone on a
// line: primitives by their symbol, derived functions and trains from their
// parts, dfns as written (through the detokeniser).
#pragma once
#include <string>

#include "ws/ws.h"

namespace tv {

// False when the value is not a function this can write (defined functions
// are listed by the session itself).
bool function_text(uint32_t fn, std::u32string& out);

}  // namespace tv
