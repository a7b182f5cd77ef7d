// OLEServer objects: their member information (ExportedFns, ExportedVars,
// ExportedEvents and the Set…Info methods), LastError, and the type library
// that describes a workspace's servers, written beside the workspace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv::com {

enum MemberKind : int { MK_FN = 0, MK_EVENT = 1, MK_VAR = 2 };

struct ParamEntry {
  std::u32string name;
  uint32_t code = 12;  // a VARTYPE with VT_BYREF or VT_ARRAY
  bool optional = false;
};
struct MemberInfo {
  std::u32string name;
  bool described = false;           // has a parameter list
  std::vector<ParamEntry> entries;  // [0] the result
  std::u32string help, property;
  int32_t help_number = -1;
  uint32_t invoke = 1;
  bool hidden = false;
};
struct MemberList {
  bool exists = false;
  int def = 0;  // 2 exported, 1 or 0 not
  std::vector<MemberInfo> members;
};

// The list of a kind for an object (an empty one when it has none).
const MemberList& member_list(uint32_t h, int kind);
// Is the member exported? Without a list an OLEServer exports all, an
// ActiveXControl nothing.
bool is_exported(uint32_t h, int kind, const std::u32string& name, bool server);
// GetMethodInfo's answer: 0 (no information) or ((help, result type), (name, type)…).
Ref member_info_pairs(uint32_t h, int kind, const std::u32string& name);
// The value of an Exported… property as ⎕WG shows it.
Ref exported_value(uint32_t h, int kind, bool server);

// The type-library file of a workspace identifier: the extension replaced
// by .tlb (or .tlb appended when it has none).
std::string typelib_file_name(const std::string& wsid);
// Describes every OLEServer of the workspace in the library beside it;
// false when a class failed (nothing is written then).
bool process_servers(bool register_it);
// What the last process_servers reported, a line each.
const std::vector<std::string>& server_report();

void server_install();

}  // namespace tv::com
