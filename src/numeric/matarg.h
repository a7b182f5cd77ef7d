// Arguments and results of the matrix functions (⌹ and the matrix-algebra
// I-beams): a simple numeric argument read into plain memory in the working
// type, and arrays of the working type made from plain memory.
#pragma once
#include <cstdint>
#include <vector>

#include "numeric/matnum.h"
#include "ws/ws.h"

namespace tv {

// The simple numeric array in a slot, of rank at most 2 (DOMAIN ERROR,
// RANK ERROR otherwise).
Ref matrix_arg(Ref slot);
// Rows and columns of an argument taken as a matrix: a scalar is 1×1, a
// vector of n one column (n×1), or one row when row_vector.
void matrix_dims(Ref p, uint32_t& rows, uint32_t& cols, bool row_vector = false);
// The elements converted to the working type.
template <class T>
std::vector<T> matrix_read(Ref p);
// The element type of a working type's results.
template <class T> constexpr uint32_t matrix_etype();
template <> constexpr uint32_t matrix_etype<double>() { return 5; }   // ET_FLOAT64
template <> constexpr uint32_t matrix_etype<Cplx>() { return 10; }    // ET_CMPX
template <> constexpr uint32_t matrix_etype<Dec>() { return 12; }     // ET_DECF_DPD
// A fresh array of the working type from n elements at data.
template <class T>
Ref matrix_make(uint32_t rank, const uint32_t* shape, const T* data);

}  // namespace tv
