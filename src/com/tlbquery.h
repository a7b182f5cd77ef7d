// Member lookup over the type-library records and the texts that describe a
// member: bindings by name, type texts, signatures and name lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/variant.h"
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

namespace tv::com {

// The position of the first property-like match (the property rules, case
// ignored) across the dispatch-property, get, put and put-by-reference
// tables; -1 when none.
int64_t tlib_property_index(Ref iface, const std::u32string& name, bool simple_only);
// The last member of DISPID 0 of each table: flags 1 dispatch property,
// 2 get, 4 put, 8 put by reference, 0x10 method.
uint32_t tlib_default_member(Ref iface, MemberBinding& b);
// The first enumeration of exactly that name, in the library and then the
// libraries it links: entry 7.
bool tlib_find_enum(Ref lib, const std::u32string& name, MemberBinding& b);
// The library whose chains hold the record, or 0.
Ref tlib_owner_library(Ref rec);

// Events are numbered across all event sets of a library in chain order.
// `connected` lists the GUIDs of the event sets an object has connected to.
// The index of the first event of that name in a connected set, or -1.
int64_t tlib_find_event(Ref lib, const std::vector<Guid>& connected, const std::u32string& name, bool ignore_case);
// By DISPID: in the connected sets when set is GUID_NULL, else in that set.
int64_t tlib_find_event_by_dispid(Ref lib, const std::vector<Guid>& connected, const Guid& set, int32_t dispid);
// The event at that index: entry 8.
bool tlib_event_at(Ref lib, int64_t index, MemberBinding& b);

// Bindings kept in the workspace (code 54): a new reference.
Ref tlib_binding_save(const MemberBinding& b);
void tlib_binding_restore(Ref rec, MemberBinding& b);
// The syntax flags of a stored binding.
uint32_t tlib_syntax_flags(Ref binding_record);
// Parameters not flagged as the return value of the bound get, else method.
uint32_t tlib_argument_count(const MemberBinding& b);
// The enumeration typing the bound dispatch property, or 0.
Ref tlib_enum_of_property(const MemberBinding& b);
// The value (a new reference) and value type of the enumeration's first
// constant whose name or help string is the text; 0 when none.
Ref tlib_enum_constant_value(const std::u32string& text, Ref enum_rec, uint32_t* vt);

// Name lists (new references, prototype '' when empty).
// Class-wide: the event sets of the co-class that implements the interface
// (all of the library's when none does); otherwise the connected ones.
Ref tlib_event_names(Ref iface, const std::vector<Guid>& connected, bool class_wide);
Ref tlib_enum_names(Ref lib);
// (name, value, help string) per constant of the first enumeration whose
// name agrees (case ignored, over the shorter length), searched through the
// linked libraries too; 0 when none.
Ref tlib_enum_constants(Ref lib, const std::u32string& name);

// What a member description asks for (flags) and receives.
enum : uint32_t {
  MD_METHODS = 1, MD_PROPERTIES = 2, MD_PUTS = 4, MD_GETS = 8, MD_PUTREFS = 0x10, MD_CONSTANT = 0x20,
  MD_ENUM = 0x40, MD_EVENT = 0x80,
  MD_NAME = 0x10000000, MD_HELP = 0x20000000, MD_TYPE = 0x40000000, MD_INTERFACE = 0x80000000,
};
struct MemberDescription {
  uint32_t request = 0;
  std::u32string name, help, type_text, interface_name, help_file;
  int32_t help_context = 0;
  uint32_t type_code = 0;
};
// Describes the first requested entry the stored binding holds (methods,
// dispatch properties, gets, puts, puts by reference, enumeration
// constant, event, enumeration); false when none is bound. The records keep
// no help texts: those stay empty.
bool tlib_member_info(Ref iface, Ref binding_record, MemberDescription& d);
// The first member of that exact name in the library's interfaces (tables
// methods, properties, gets, puts, puts by reference, each last row first),
// then its event sets.
bool tlib_find_member_info(Ref lib, const std::u32string& name, MemberDescription& d);
// The name of the event at a library-wide index ("" when none).
std::u32string tlib_event_name(Ref lib, int64_t index);

}  // namespace tv::com
