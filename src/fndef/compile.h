// The bytecode compiler's entry: I-beam 400, the compile options (bits 1
// to 3 of the compile-option word) and the per-function services.
#pragma once

namespace tv {

// Registers 400⌶.
void compile_ibeam_install();

}  // namespace tv
