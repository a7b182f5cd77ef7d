// Members that become known at run time: generated interfaces for objects
// without type information, and members defined or redefined by their owner.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv::com {

// A parameter (or result): its name, its type code (as a type record holds
// it) and the record it names, or 0.
struct ParamSpec {
  std::u32string name;
  uint32_t code = 0;
  Ref target = 0;
};
// The targets are borrowed: a caller fills the member's description just before
// the call (they are held from the call's start).
struct MemberSpec {
  std::u32string name;
  int32_t dispid = 0;
  std::vector<ParamSpec> params;
  bool has_result = false;
  ParamSpec result;
  uint8_t optional = 0;
  int32_t func_index = -1;
};
// The kinds of member and the interface slot of their table.
enum DefineKind : uint32_t {
  MK_METHOD = 1, MK_GET = 2, MK_PUT = 4, MK_PUTREF = 8, MK_PROPERTY = 0x8000000Eu,
};

// Replaces the member table in slot k of the holder record by one with one
// member more (its slots and data 0); returns the new count.
uint32_t tlib_grow_table(Ref holder, uint32_t k);
// A method met by name at call time: appended to the interface given, or to
// a new generated interface ("Automatically Generated Types", a new GUID) on
// the library given (else "Unknown Types"). Its parameters are unknown until
// call time; its result is a VARIANT. Returns the interface (a new
// reference): the object keeps it, so later methods join the same one.
Ref tlib_generate_method(Ref lib, Ref iface, const std::u32string& name, int32_t dispid);
// Defines (or redefines, found by name with case ignored among the members
// of that kind) a member of the interface. DOMAIN ERROR for another kind.
void tlib_define_member(Ref iface, const MemberSpec& spec, uint32_t kind);

}  // namespace tv::com
