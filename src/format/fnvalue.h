// Text of values that are not arrays (functions, operator-derived
// functions, dfns, defined functions) wherever the display meets them: alone
// or as items of nested arrays. Each becomes a character array that is then
// laid out like any other.
#pragma once
#include "ws/ws.h"

namespace tv {

// The character array that stands for the non-array value v (a new
// reference). DOMAIN ERROR for a value that has no text.
Ref value_text_array(Ref v);

// Replaces the value held in `slot` (a system or local-root slot) by one in
// which every non-array, at any depth, is its text array. Arrays that hold
// none are left as they are; those that do are copied, never changed in
// place.
void display_form(Ref slot);

}  // namespace tv
