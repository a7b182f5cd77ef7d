// Small value helpers shared by the system functions of this folder.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

inline bool is_array_value(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)); }
inline bool is_char_etype(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }
inline bool is_simple_char(Ref v) {
  return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && is_char_etype(pocket_etype(v));
}

// A character vector of the text, in the narrowest character type (new reference).
inline Ref text_vector(const std::u16string& s) {
  Ref p = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(at<char>(pocket_data(p)), s.data(), 2 * s.size());
  pocket_squeeze(p);
  return p;
}
inline Ref text_vector_ascii(const char* s) {
  std::u16string t;
  while (*s) t.push_back(static_cast<unsigned char>(*s++));
  return text_vector(t);
}

// Element i of a simple numeric array as a double, and whether that is all
// it is (false for characters and nested arrays).
inline bool number_at(Ref v, uint32_t i, double& out) {
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: out = (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1; return true;
    case ET_INT8: out = at<int8_t>(d)[i]; return true;
    case ET_INT16: out = at<int16_t>(d)[i]; return true;
    case ET_INT32: out = at<int32_t>(d)[i]; return true;
    case ET_INT64: out = static_cast<double>(at<int64_t>(d)[i]); return true;
    case ET_FLOAT64: out = at<double>(d)[i]; return true;
    case ET_CMPX:
      out = at<double>(d)[2 * i];
      return at<double>(d)[2 * i + 1] == 0;
    default: return false;
  }
}

// Code point of character element i of a simple character array.
inline uint32_t char_at(Ref v, uint32_t i) {
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_CHAR8: case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    default: return at<uint32_t>(d)[i];
  }
}

}  // namespace tv
