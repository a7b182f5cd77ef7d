// What Object Properties' parameter grid starts from beyond the export
// records (exports.h): the signature an APL function's header suggests
// for a function whose object keeps none yet, and the names the grid's
// type and modifier lists offer.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "devtools/exports.h"
#include "devtools/paramgrid.h"

namespace tv::devtools {

// The rows an APL function's header (line 0) suggests: the function's own
// row (named `name`, typed `result` when the header names a result, else
// `none`), then a row for its right argument, or one for each name of a
// right argument in parentheses, typed `type`. A dfn's header (name←{…)
// has one parameter, Param1. Left arguments are not parameters.
std::vector<ParamRow> header_rows(const std::u32string& name, const std::u32string& header,
                                  const std::u32string& type, const std::u32string& result,
                                  const std::u32string& none);

// The records of the object at `owner` as given, except that a function
// (a method) whose signature they keep no parameters or result of starts
// from its header: VT_VARIANT parameters and result (VT_EMPTY without one)
// for a COM-style server, System.Object ones (no return type without a
// result) for a NetType. Null for null.
std::unique_ptr<ExportRecords> with_header_signatures(std::unique_ptr<ExportRecords> records,
                                                      const std::u32string& owner);

// The types the grid's list offers: the VARIANT type names of parameters,
// or common .NET type names (any other found through ⎕USING may be typed).
std::vector<std::u32string> signature_type_names(bool dotnet);
// Its modifiers: none or VT_ARRAY, with VT_PTR for an event's parameters;
// In, Out and Modify for .NET.
std::vector<std::u32string> signature_modifier_names(bool dotnet, int category);

}  // namespace tv::devtools
