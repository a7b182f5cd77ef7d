// Services shared by the files of the object layer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ws/ws.h"

namespace tv {

// One member of a class's table, read out.
struct MemberInfo {
  std::u32string name;
  uint32_t word = 0;
  uint32_t kind = 0;
  std::u32string text;
};
std::vector<MemberInfo> members_of(Ref cls);

// A nested vector of n items, each 0 (a new reference).

// Applies the function in fn_slot to the argument in arg_slot (0: none) in
// the space in ns_slot, in a nested run that an error ends; returns as
// apl_run_fn does.
int run_in(Ref ns_slot, Ref fn_slot, Ref arg_slot, Ref result_slot);

// A property record (a new reference) for accessors get, set and shape (0
// when absent), the property's access and kind word and its name.
Ref property_record_new(Ref get, Ref set, Ref shape, uint32_t word, const std::u32string& name);

// Member names of a class's member table of one kind (MK_*).
std::vector<std::u32string> member_names(Ref cls, uint32_t kind);
// Marks the public members of a class's own table visible.
void members_publish(Ref cls);
// A class fixed again under the name of `old`: existing instances of the
// old class become instances of the new one.
void class_replace(Ref old_cls, Ref new_cls);
// Item i (the first) of a simple numeric array as an integer, whatever
// width the collector squeezed it to; 0 when there is none.
int64_t int_at(Ref v, uint32_t i);
// Whether v is a nested vector of exactly n items.
bool is_nested_of(Ref v, uint32_t n);
int64_t first_int(Ref v);

// Whether a class's own member table declares the name; its access word
// and kind (MK_*) when it does.
bool class_declares(Ref cls, std::u16string_view name, uint32_t* word, uint32_t* kind);
// A cast view (a new reference) of an instance as an instance of cls.
Ref cast_view_new(Ref inst, Ref cls);

// The :Signature records of a class's member (none when it has none).
struct SignatureInfo {
  std::u32string ret, name;             // empty: no return type; the function itself
  std::vector<std::u32string> params;   // type and name in turn
};
std::vector<SignatureInfo> signatures_of(Ref cls, const std::u32string& member);

// The :Attribute records of a class's member, newest first; of the class
// itself when member is empty. The value is borrowed (0: none).
struct AttributeInfo {
  std::u32string type, target;
  Ref value = 0;
};
std::vector<AttributeInfo> attributes_of(Ref cls, const std::u32string& member);

void fix_install();
void new_install();
void prop_install();
void member_install();

}  // namespace tv
