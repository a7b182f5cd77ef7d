// The leading blanks (U+0020) of each row of character data: `rows` rows of
// `len` characters of `width` bytes (1, 2 or 4), stored one after another,
// their counts written to out. AVX2 compares 32 bytes a step and takes the
// first non-blank of a row from the chunk masks without a branch on the
// data; the plain path compares eight bytes at a time. Both give the same
// counts.
#pragma once
#include <cstdint>

namespace tv {

void leading_blank_counts(int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width);

// The leading blanks of one row (the plain path: a row is short work).
uint64_t leading_blank_count(const void* data, uint64_t len, unsigned width);

// Tests compare the paths: 0 plain, 1 AVX2. False when the processor lacks it.
bool leading_blank_counts_by(int path, int32_t* out, const void* data, uint64_t rows, uint64_t len, unsigned width);

}  // namespace tv
