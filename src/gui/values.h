// Small readers of the APL values the GUI functions take apart: what kind
// of array a value is, its items, and its numbers as doubles.
#pragma once
#include <cmath>
#include <cstdint>

#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

inline bool is_chars(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class;
}
inline bool is_nested(Ref v) { return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED; }
inline bool is_num(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && !kElementTypes[pocket_etype(v)].char_class;
}
// Item i of a nested array.
inline Ref item(Ref v, uint32_t i) { return W(pocket_data(v), i); }

// Element i of a simple numeric array as a double; false for a type that
// is no real number.
inline bool num_at(Ref v, uint32_t i, double* out) {
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: *out = (at<uint8_t>(d)[i / 8] >> (7 - i % 8)) & 1; return true;
    case ET_INT8: *out = at<int8_t>(d)[i]; return true;
    case ET_INT16: *out = at<int16_t>(d)[i]; return true;
    case ET_INT32: *out = at<int32_t>(d)[i]; return true;
    case ET_FLOAT64: *out = at<double>(d)[i]; return true;
    case ET_INT64: *out = static_cast<double>(at<int64_t>(d)[i]); return true;
    default: return false;
  }
}

// Whether d is a whole number an int32 holds (tested without converting
// one it does not hold, which C++ leaves undefined).
inline bool is_int32(double d) { return d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d); }
// d as an int32: its whole part, cut to the int32 range (NaN: 0).
inline int32_t int32_cut(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// A device's DevCaps: its (height width) in its units, the same in
// millimetres, and its colours (¯1: more than a palette holds).
inline Ref devcaps_value(int32_t h, int32_t w, int32_t mm_h, int32_t mm_w) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 3; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    Ref a = pocket_alloc(ET_INT32, 1, 2);
    pocket_data_as<int32_t>(a)[0] = i ? mm_h : h;
    pocket_data_as<int32_t>(a)[1] = i ? mm_w : w;
    W(pocket_data(r.get(0)), i) = a;
  }
  W(pocket_data(r.get(0)), 2) = scalar_int(-1);
  return r.take(0);
}

}  // namespace tv::gui
