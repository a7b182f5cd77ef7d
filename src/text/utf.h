// UTF coding of character arrays in the workspace; the coder itself is
// base/utf.h (included here).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/utf.h"

namespace tv {

// The character array's characters (chars_to_utf16).
size_t pocket_to_utf16(uint16_t* dst, size_t cap, uint32_t array, bool pairs);
// The most UTF-16 units the character array can need (0 when it is none).
size_t utf16_max_units(uint32_t array);

}  // namespace tv
