// What the grade driver, the counting and radix methods and dyadic grade
// share inside the sorting subsystem.
#pragma once
#include <cstdint>

#include "sort/grade.h"

namespace tv {

// Cells from which the radix methods beat the comparison sort: two-, four-
// and eight-byte cells.
constexpr uint32_t RADIX_MIN_2 = 6000, RADIX_MIN_4 = 12000, RADIX_MIN_8 = 21000;
// The widest range an int32 grade counts over: beyond it the counters leave
// the second-level cache, and the radix grade (whose passes skip the digits
// the range leaves the same) is faster.
constexpr uint32_t RANGE_COUNTING_MAX = 1u << 16;

// Bytes in one cell of r elements of type t; 0 when the cell has no byte
// method (nested, Boolean cells that are not whole bytes).
uint32_t cell_width(uint32_t t, uint32_t r);

// Whether the grade of these cells is a counting grade that can give a
// narrow index type (a Boolean vector, one-byte cells).
bool grade_is_narrow(const GradeState& g);
// Those counting grades, into int8, int16 or int32 indices.
void grade_narrow(const GradeState& g, int8_t* out, int32_t origin);
void grade_narrow(const GradeState& g, int16_t* out, int32_t origin);
void grade_narrow(const GradeState& g, int32_t* out, int32_t origin);
// The int32 range counting grade (max - min + 1 = range < 2n).
void grade_range(const GradeState& g, int32_t min, uint32_t range, int32_t* out, int32_t origin);
// The radix grade of int32 vectors of a range too wide to count over: keys
// are the values less the least, in as few bits as the range needs.
void grade_range_radix(const GradeState& g, int32_t min, uint32_t range, int32_t* out, int32_t origin);
// The radix grade of cells of w = 2, 4 or 8 bytes.
void grade_radix(const GradeState& g, uint32_t w, int32_t* out, int32_t origin);

// The range of n int32 values (greatest less least, plus one) when it is
// below 2n, the range that counting serves; else 0. The first items are
// looked at first: when they alone span 2n, the rest is not read.
int64_t int32_counting_range(const int32_t* d, uint32_t n, int32_t& lo);

// The narrowest of int8, int16 and int32 that holds every index up to
// n - 1 + origin.
uint32_t index_type(uint32_t n, int32_t origin);

}  // namespace tv
