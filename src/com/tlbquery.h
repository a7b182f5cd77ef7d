// Member lookup over the type-library records and the texts that describe a
// member: bindings by name, type texts, signatures and name lists.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv::com {

// What a lookup bound: for each entry the table (or record) and the row.
// Entries: 0 methods, 1 dispatch properties, 2 gets, 3 puts, 4 puts by
// reference, 5 an enumeration constant, 7 an enumeration, 8 events. The
// Refs are borrowed: valid until the next allocation.
struct MemberBinding {
  Ref table[9] = {};
  uint32_t row[9] = {};
};

// Flags 1 dispatch property, 2 get, 4 put, 8 put by reference.
uint32_t tlib_lookup_property(Ref iface, const std::u32string& name, MemberBinding& b, bool simple_only, bool ignore_case);
// Flags 1 method, 2 get, 4 put, 8 put by reference (with simple-only an
// indexed property counts as a method).
uint32_t tlib_lookup_method(Ref iface, const std::u32string& name, MemberBinding& b, bool simple_only, bool ignore_case);
// The first constant (by name or help string) of the library's
// enumerations, then of the libraries it links: entry 5.
bool tlib_find_enum_constant(Ref lib, const std::u32string& name, MemberBinding& b);

// The text of type k of a type record ("VT_PTR to Colours", "ICalc", "VT_I4").
std::u32string tlib_type_text(Ref types, uint32_t k);
// (help string, result type) then (name, type) a parameter, trailing optional
// ones in brackets (a new reference); with_type_first: (result type, help, p…).
Ref tlib_member_signature(Ref table, uint32_t row, bool with_type_first);
// The method names of an interface, in table order (a new reference).
Ref tlib_method_names(Ref iface);
// The names of the dispatch-property, get, put and put-by-reference tables.
Ref tlib_property_names(Ref iface);

}  // namespace tv::com
