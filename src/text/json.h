// JSON through I-beams: 7159⌶ reads JSON text (format 0 direct values, 1 a
// flat matrix of level, name, value and type, 2 nested matrices of name,
// value and type), 7160⌶ writes it, 7161⌶ gives the values standing for
// true and false, 7162⌶ turns member names into APL names and back.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

enum JsonRowType : int {
  JSON_OBJECT = 1,
  JSON_ARRAY = 2,
  JSON_NUMBER = 3,
  JSON_STRING = 4,
  JSON_NULL = 5,
  JSON_BOOLEAN = 6,
};

// A member name as an APL name ("⍙" and "_code" per character unless it is
// a valid name already) and back.
std::u32string json_mangle_name(const std::u32string& name);
std::u32string json_demangle_name(const std::u32string& name);

// Registers the JSON I-beams.
void json_install();

}  // namespace tv
