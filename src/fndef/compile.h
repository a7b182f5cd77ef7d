// The bytecode compiler's entry: I-beam 400, the compile options (bits 1
// to 3 of the compile-option word) and the per-function services.
#pragma once

#include <string>

#include "ws/ws.h"

namespace tv {

// A defined function was fixed by ⎕FX or the editor: compiled when 400⌶1
// asks for it (a function that cannot be is left as it is).
void compile_on_fix(Ref fn);

// Whether the function or operator a name (dotted names allowed) stands
// for is compiled (the editor marks its lines).
bool function_compiled(const std::u32string& name);

// Registers 400⌶.
void compile_ibeam_install();

}  // namespace tv
