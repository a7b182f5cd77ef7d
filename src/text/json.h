// JSON through I-beams: 7159⌶ reads JSON text (format 0 direct values, 1 a
// flat matrix of level, name, value and type, 2 nested matrices of name,
// value and type), 7160⌶ writes it, 7161⌶ gives the values standing for
// true and false, 7162⌶ turns member names into APL names and back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

enum JsonRowType : int {
  JSON_OBJECT = 1,
  JSON_ARRAY = 2,
  JSON_NUMBER = 3,
  JSON_STRING = 4,
  JSON_NULL = 5,
  JSON_BOOLEAN = 6,
};

// One JSON value read as rows in document order: each value's depth, its
// member name as in the text, its type and, for a scalar, its value. Names
// and strings are kept together in one pool. A malformed text is DOMAIN
// ERROR with the message of its fault and offset.
struct JRow {
  int32_t level;
  uint8_t type;
  bool truth;
  uint32_t name_at, name_len;
  union {
    double number;
    uint32_t text_span[2];  // a string's start in the pool and length
  };
};
struct JRows {
  std::vector<JRow> rows;
  std::u32string pool;
  size_t size() const { return rows.size(); }
  const JRow& operator[](size_t i) const { return rows[i]; }
  const JRow& back() const { return rows.back(); }
  std::u32string_view name(const JRow& r) const { return {pool.data() + r.name_at, r.name_len}; }
  std::u32string_view text(const JRow& r) const { return {pool.data() + r.text_span[0], r.text_span[1]}; }
};
JRows json_read(const std::u32string& text);
// The text as n characters of `bytes` (1, 2 or 4) bytes each.
JRows json_read(const void* chars, int bytes, size_t n);

// A member name as an APL name ("⍙" and "_code" per character unless it is
// a valid name already) and back.
std::u32string json_mangle_name(const std::u32string& name);
std::u32string json_demangle_name(const std::u32string& name);

// Registers the JSON I-beams.
void json_install();

}  // namespace tv
