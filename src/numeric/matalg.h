// Matrix algebra on dense row-major matrices of one working type (double or
// complex): elimination with scaled partial pivoting, in solving mode
// (Gauss-Jordan on [B | A]) or echelon mode (reduced row echelon form).
// The routines work on plain memory outside the workspace, so nothing here
// allocates in the workspace or signals.
#pragma once
#include <cstdint>
#include <vector>

#include "numeric/complex.h"

namespace tv {

// Elimination of the r×c matrix w with one scale per row in s (r entries).
// Solving mode (solve true, c ≥ r): on success the r×(c−r) solution is
// packed row by row at the front of w; false for a singular or nearly
// singular system. Echelon mode leaves the reduced row echelon form in w and
// never fails. A complex modulus that overflows sets the status.
template <class T>
bool matalg_eliminate(T* w, uint32_t r, uint32_t c, double* s, bool solve, KernelStatus& st);

// The working matrix of B⌹ (A given) or ⌹B (A null): B is m×n, A is m×k
// (k = m for the identity). Square: [B | A]; tall: the normal equations
// (conjugate transposes for complex). w gets n×(n+k) elements.
template <class T>
void matalg_setup_system(const T* b, const T* a, uint32_t m, uint32_t n, uint32_t k, T* w);

}  // namespace tv
