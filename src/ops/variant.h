// The variant operator ⍠ (and ⎕OPT): f⍠spec runs f with the options of spec.
//
// The operator only checks that f takes options and runs it; f asks for its
// options at its start by handing variant_apply its table of option names
// and a handler, which is called once per option given. A specification is
// a lone value (the principal option, index 0), one (name value) pair or a
// vector of pairs. With f⍠a⍠b the outer layer (b) is delivered first, so the
// innermost setting (a) is the one that stays.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// A row of an option table (or of the table of one option's named values):
// the index handed to the handler and the exact name. A row with a null
// name ends the table.
struct VariantOption {
  int index;
  const char32_t* name;
};

// Called with the option's index and its value; the value may move when the
// handler allocates (read it first).
using OptionHandler = void (*)(int index, Ref value, void* data);

// Delivers the options bound to `derived` (a function value whose ⍠ layers
// are walked; 0 for none). DOMAIN ERROR for a malformed specification, an
// unknown name, or a lone value where `principal` is false.
void variant_apply(Ref derived, const VariantOption* table, bool principal, OptionHandler handler, void* data);

// The code of a named value (a simple character scalar or vector, else
// DOMAIN ERROR message 25) in the table of one option's values.
int variant_value(const VariantOption* values, Ref value);

// The derived function whose options the running system function reads: the
// one recorded by the ⍠ application on top of the SI, else 0.
Ref variant_derived();

// Set by the .NET layer: true when a function value (an external function)
// takes options; it then runs above the record, as the system functions do.
extern bool (*g_variant_takes_options)(Ref fn);

// The operator dispatcher's case for ⍠ and ⎕OPT (codes 252 and 251).
int variant_entry();

// DOMAIN ERROR "Invalid use of variant" followed by `completion`.
[[noreturn]] void variant_fail(const std::u32string& completion, int line);

}  // namespace tv
