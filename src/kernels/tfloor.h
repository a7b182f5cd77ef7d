// Tolerant floor and ceiling of float64 data, without branches on the data:
// x (after adding `add`, 0.5 for the fused ⌊0.5+) goes to its nearest
// integer r; r stands when x lies on its side of r or within ct times the
// larger of |r|, |x| and 1 of it (a tolerant zero is +0); otherwise the
// floor is r-1 and the ceiling r+1. With ct 0 it is the exact floor or
// ceiling (a ceiling of -0.5 is -0). Eight lanes at a time with AVX-512 (int32 results), four with
// AVX2, else a plain loop; all give the same bits.
#pragma once
#include <cstdint>

namespace tv {

// dir: -1 floor, +1 ceiling. Results as float64.
void tolerant_round_f64(double* z, const double* x, uint64_t n, double add, double ct, int dir);
// Results as int32; false when one lies outside int32 (its item is 0).
bool tolerant_round_i32(int32_t* z, const double* x, uint64_t n, double add, double ct, int dir);

// Tests compare the paths: 0 plain, 1 AVX2, 2 AVX-512. False when the
// processor lacks it.
bool tolerant_round_i32_by(int path, int32_t* z, const double* x, uint64_t n, double add, double ct, int dir,
                           bool* fits);

}  // namespace tv
