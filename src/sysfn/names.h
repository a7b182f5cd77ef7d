// Names and their classes: ⎕NC ⎕EX ⎕NL ⎕SIZE ⎕REFS, and the listings of
// the system commands )FNS )OPS )VARS )ERASE.
//
// A subclass code is class×10 + subclass: 21 an array variable, 26 a
// special variable, 31 a defined function, 32 a dfn, 33 a primitive or
// derived function, 41 a defined operator, 42 a dop, 43 a derived
// operator, 91 a namespace, 150 a system variable. ⎕NL selects by code,
// ⎕NC shows the class (or, given a nested argument, class.subclass).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// Subclass code of a symbol (0 when the name has no value to list).
uint32_t symbol_subclass(Ref symbol);
// Is the symbol a label of a function on the SI?
bool symbol_is_label(Ref symbol);
// Clears a symbol's value and class.
void symbol_clear_value(Ref symbol);
// Bytes of every pocket reachable from a value, each counted once.
double value_size(Ref value);

// The names of the current namespace (ascending) whose code is selected.
// Each of `codes` is a class (2, 3, 4, 9: every subclass) or a subclass
// code; `first` filters by first character (empty: any).
std::vector<std::u16string> names_listed(const std::vector<uint32_t>& codes, const std::u16string& first);

// Handlers.
int quadnc();
int quadex();
int quadnl();
int quadsize();
int quadrefs();
// ⎕SHADOW (shadow.cpp): no result.
int quadshadow();

}  // namespace tv
