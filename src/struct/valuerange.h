// Value-range scans: the smallest value and the span of an integer or
// character vector, giving up as soon as the span reaches a limit. Hashed
// search uses them to choose a direct-address table over a hash table.
//
// Each takes the element count (at least 1), the data, and the largest span
// allowed plus one. On success it stores the minimum and the size (span + 1)
// and returns 1; on failure it stores nothing and returns 0.
#pragma once
#include <cstdint>

namespace tv {

int value_range_i16(uint32_t count, const int16_t* data, int32_t* min, uint32_t* size, uint32_t limit);
int value_range_u16(uint32_t count, const uint16_t* data, int32_t* min, uint32_t* size, uint32_t limit);
int value_range_i32(uint32_t count, const int32_t* data, int32_t* min, uint32_t* size, uint32_t limit);
int value_range_u32(uint32_t count, const uint32_t* data, int32_t* min, uint32_t* size, uint32_t limit);
// Also fails unless the minimum fits int32 and the span fits 32 bits.
int value_range_i64(uint32_t count, const int64_t* data, int32_t* min, uint32_t* size, uint32_t limit);

}  // namespace tv
