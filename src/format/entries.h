// The engine's entries for ⍕ (both valences) and ⎕FMT (both valences).
// Each reads the argument slots and leaves its result in the result slot.
#pragma once

namespace tv {

int format_monadic();     // ⍕Y
int format_dyadic_fn();   // X⍕Y
int quadfmt();            // ⎕FMT Y and X ⎕FMT Y

// Puts the handlers in the primitive and system-function tables.
void format_install();

}  // namespace tv
