// Simple Unicode case mapping of one code point, the same everywhere (no
// locale): the mappings of Unicode 6.0; a code point without one maps to
// itself.
#pragma once
#include <cstdint>

namespace tv {

uint32_t char_upper(uint32_t c);
uint32_t char_lower(uint32_t c);

}  // namespace tv
