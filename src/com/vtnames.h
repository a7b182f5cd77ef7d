// Names of VARIANT types: one table for messages, type descriptions that APL
// code writes in signatures, and the parameter-type lists of the dialogs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::com {

struct VtNameEntry {
  uint32_t vt;
  const char* name;
  uint32_t flags;  // 1 a parameter type, 2 a modifier taking a type (array), 4 a pointer modifier
};
// In table order, ending with a row whose name is null.
extern const VtNameEntry kVtNames[];

const char* vt_name(uint32_t vt);                  // "VT_UNSUPPORTED" when none
int32_t vt_lookup(const std::u32string& name);     // case-insensitive; -1 when none
std::string vt_describe(uint32_t type_word);       // "VT_ARRAY of VT_I4"
// A type description split at blanks, each known word OR-ed in. An unknown
// word is handed to resolve (the owner's type library): with is_interface
// when the type so far is exactly VT_DISPATCH (the type is then unchanged,
// found or not); otherwise a user-defined type, VT_USERDEFINED when found and
// the whole parse -1 when not. Without a resolver nothing is found.
using VtResolver = std::function<bool(const std::u32string& word, bool is_interface)>;
int32_t vt_parse(const std::u32string& text, const VtResolver& resolve = nullptr);
// The names of the rows whose flags share a bit with mask, in table order;
// an empty name first when the mask has bit 1 (value 2).
std::vector<std::string> vt_name_list(uint32_t mask);

}  // namespace tv::com
