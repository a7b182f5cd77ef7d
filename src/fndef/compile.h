// The bytecode compiler's entry: I-beam 400, the compile options (bits 1
// to 3 of the compile-option word) and the per-function services.
#pragma once

#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// A defined function was fixed by ⎕FX or the editor: compiled when 400⌶1
// asks for it (a function that cannot be is left as it is).
void compile_on_fix(Ref fn);

// Whether the function or operator a name (dotted names allowed) stands
// for is compiled (the editor marks its lines).
bool function_compiled(const std::u32string& name);
// The lines of that function the compiler refuses and why, in its order
// (line 0 for the function as a whole), without compiling it: none when it
// is compiled or can be, or when the name is no function.
struct CompileRefusal {
  uint32_t line;
  std::u32string text;
};
std::vector<CompileRefusal> function_refusals(const std::u32string& name);

// Registers 400⌶.
void compile_ibeam_install();

}  // namespace tv
