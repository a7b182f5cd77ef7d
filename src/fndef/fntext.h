// The text of a function value, as the session shows a function alone on a
// line: primitives by their symbol, derived functions and trains from their
// parts, dfns as written (through the detokeniser); and the lines of dfns.
#pragma once
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// False when the value is not a function this can write (defined functions
// are listed by the session itself; as parts of a derived function they are
// written by name). A dfn that has a name, or spans
// lines, is listed as a function is: its lines numbered between ∇s,
// separated by carriage returns (a one-line operator dfn keeps its text).
bool function_text(uint32_t fn, std::u32string& out);

// A function's lines as a listing: "     ∇" and line 0, then each further
// line after its "[n]" label padded to six characters, then "     ∇"; the
// lines are separated by carriage returns (13).
std::u32string fn_listing(const std::vector<std::u32string>& lines);

// The dfn a function value stands for: the dfn record itself, a wrapper
// around it, or an operator dfn without operands (borrowed); else 0.
Ref value_dfn(uint32_t v);

// The lines of a dfn: for one fixed from lines, the lines it was fixed
// from; otherwise its text from brace to brace (one line per line of the
// function it was written in), the first preceded by name← when it has a
// name. ⎕FX of these lines gives the dfn back.
std::vector<std::u32string> dfn_lines(Ref d);

}  // namespace tv
