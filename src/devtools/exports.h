// Object Properties' export pages without a window: the names a COM-style
// server object or a NetType exports as methods, events and properties,
// added and removed, and each member's settings, through an export-record
// interface over the object's layer (an OLEServer's or ActiveXControl's
// member information, a NetType's method and field records; tests give
// their own).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devtools/paramgrid.h"

namespace tv::devtools {

enum ExportCategory : int { EXPORT_METHODS = 0, EXPORT_EVENTS = 1, EXPORT_PROPERTIES = 2 };

// One member's export settings as the pages show and edit them.
struct ExportMember {
  std::u32string text;   // COM: its help text
  int32_t number = -1;   // COM: its help context number (-1: none)
  std::u32string type;   // a property's or event's type; a .NET method's return type
  uint32_t kind = 1;     // COM: 1 method, 2 property get, 4 property put
  // Bit 0: exported (COM) or public (.NET). A .NET method's attribute bits
  // (dotnet/net.h): 2 constructor, 4 method, 8 property set, 16 property
  // get, 64 static, 128 protected, 256 web method, 0x8000 overridable.
  uint32_t flags = 1;
  // Its signature: its own row (name and result type), then a row a
  // parameter (name, type, modifier, optional).
  std::vector<ParamRow> rows;
  // Stored by the page's Apply button: what was built from the records
  // follows at once (an OLEServer's type library already written beside
  // the workspace is written again). Applying on OK or before another
  // member is shown stores the records alone.
  bool apply_now = false;
};

class ExportRecords {
 public:
  virtual ~ExportRecords() = default;
  // A NetType's records (else a COM-style server's).
  virtual bool dotnet() const { return false; }
  // A member's settings; false when none are kept for it.
  virtual bool member(int, const std::u32string&, ExportMember*) { return false; }
  // Stores a member's settings; false, with the reason in *why, when they
  // are refused (nothing is stored then) or, applied now, what follows
  // them could not be made (they stay stored).
  virtual bool set_member(int, const std::u32string&, const ExportMember&, std::u32string* why) {
    *why = U"These settings cannot be kept.";
    return false;
  }
  // The names exported in the category, in order.
  virtual std::vector<std::u32string> exported(int category) = 0;
  // The names that could be added (functions or variables of the object's
  // namespace not exported yet; none for events), in name order.
  virtual std::vector<std::u32string> candidates(int category) = 0;
  // Makes the category's list these names.
  virtual void set_exported(int category, const std::vector<std::u32string>& names) = 0;
};

// Adds a name at the end of the category's list (a name listed already is
// left as it is). A name of anything but letters and digits is refused:
// the answer is then "Cannot export an object of this name", else empty.
std::u32string export_add(ExportRecords& records, int category, const std::u32string& name);
// Takes the name off the list (it is a candidate again).
void export_remove(ExportRecords& records, int category, const std::u32string& name);

// The records of the OLEServer or ActiveXControl whose namespace is at
// `full_name`; null for any other name.
std::unique_ptr<ExportRecords> ole_export_records(const std::u32string& full_name);
// Those of a NetType's namespace; null for any other name.
std::unique_ptr<ExportRecords> net_export_records(const std::u32string& full_name);
// Either.
std::unique_ptr<ExportRecords> export_records(const std::u32string& full_name);
// For a function or variable inside such a namespace: its owner's records,
// and the category it belongs to (a function a method, a variable a
// property); null for any other name.
std::unique_ptr<ExportRecords> export_member_records(const std::u32string& full_name, int* category);

}  // namespace tv::devtools
