// Membership of int32 keys in a bitmap of the values lo, lo+1, ...,
// lo+range-1 (bit u of word u/32 for value lo+u), eight keys a byte.
#pragma once
#include <cstdint>

namespace tv {

// Writes out[k] for the first whole bytes of keys (key 8k+q in bit 7-q) and
// returns how many keys it did: a multiple of 8, 0 when the processor lacks
// the gather instruction or the range does not fit the 32-bit lanes (the
// caller does the rest).
uint64_t bitmap_member_i32(const int32_t* y, uint64_t p, const uint32_t* bits, int32_t lo, uint64_t range,
                           uint8_t* out);

}  // namespace tv
