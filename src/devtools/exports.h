// Object Properties' export pages without a window: the names a COM-style
// server object exports as methods, events and properties, added and
// removed through an export-record interface that the object's layer
// implements (an OLEServer's or ActiveXControl's Exported… properties
// here; tests give their own).
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace tv::devtools {

enum ExportCategory : int { EXPORT_METHODS = 0, EXPORT_EVENTS = 1, EXPORT_PROPERTIES = 2 };

class ExportRecords {
 public:
  virtual ~ExportRecords() = default;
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

}  // namespace tv::devtools
