/*
 * Applies the shared UTF-16 coder and its size bound to a workspace array, whose data, count and
 * width code it looks up.
 */
#include "text/utf.h"

#include "ws/pocket.h"

namespace tv {

size_t pocket_to_utf16(uint16_t* dst, size_t cap, uint32_t array, bool pairs) {
  return chars_to_utf16(dst, cap, at<char>(pocket_data(array)), pocket_count(array),
                        static_cast<int>(pocket_etype(array)), pairs);
}

size_t utf16_max_units(uint32_t array) {
  // The kind is tested first.
  if (!is_pocket_ref(array) || !kind_is_array(pocket_kind(array))) return 0;
  uint32_t t = pocket_etype(array);
  if (t != ET_CHAR8 && t != ET_WCHAR8 && t != ET_WCHAR16 && t != ET_WCHAR32) return 0;
  return utf16_bound(static_cast<int>(t), pocket_count(array));
}

}  // namespace tv
