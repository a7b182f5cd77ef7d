// Reading APL values element by element for the conversions.
#pragma once
#include <cstdint>

#include "ws/decimal.h"
#include "ws/ws.h"

namespace tv::com {

// Conversion failures. Inside a safe-array build (which owns native memory
// while it runs) they unwind as ConvError to the builder, which frees what
// it made and reports the event; elsewhere they signal at once.
struct ConvError {
  int en;
};
extern thread_local int t_conv_trap;
[[noreturn]] void conv_fail(int en, int line);
#define COM_FAIL(en, line) ::tv::com::conv_fail((en), (line))
// While one lives, conversion failures unwind as ConvError: for native code
// that converts outside any run and answers a failure code instead.
struct ConvTrap {
  ConvTrap() { ++t_conv_trap; }
  ~ConvTrap() { --t_conv_trap; }
  ConvTrap(const ConvTrap&) = delete;
  ConvTrap& operator=(const ConvTrap&) = delete;
};

struct Element {
  enum Kind { NONE, INT, FLOAT, DEC, CHAR, ITEM, NSREF, NULLV, OTHER } kind = NONE;
  int64_t i = 0;  // INT, CHAR (the code point)
  double f = 0;
  Dec128 x{};
  Ref ref = 0;  // ITEM, NSREF
};

// Element i of a value (a namespace reference or ⎕NULL is its own element).
Element element_at(Ref v, uint32_t i);
uint32_t value_count(Ref v);
// The one element of a scalar or one-element array (LENGTH ERROR otherwise).
Element single_element(Ref v);
// As an integer: a character's code point, a float truncated, a decimal
// converted (DOMAIN ERROR beyond 64 bits or for anything else).
int64_t integer_of(const Element& e);
int64_t int_in_range(const Element& e, int64_t lo, int64_t hi);
double double_of(const Element& e);
Dec128 decimal_of_element(const Element& e);

}  // namespace tv::com
