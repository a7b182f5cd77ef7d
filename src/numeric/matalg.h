// Matrix algebra on dense row-major matrices of one working type (double,
// complex or decimal; see matnum.h): elimination with scaled partial
// pivoting, in solving mode (Gauss-Jordan on [B | A]) or echelon mode
// (reduced row echelon form); LU with partial pivoting; QR by plane
// rotations; the singular value decomposition; the determinant; and the
// eigenvalues by shifted QR steps in complex arithmetic. The routines work
// on plain memory outside the workspace, so nothing here allocates in the
// workspace or signals: complex faults are set in the kernel status,
// floating faults in the processor's flags and decimal faults in the
// thread's decimal status, for the caller to test.
#pragma once
#include <cstdint>
#include <vector>

#include "numeric/matnum.h"

namespace tv {

// Elimination of the r×c matrix w with one scale per row in s (r entries).
// Solving mode (solve true, c ≥ r): on success the r×(c−r) solution is
// packed row by row at the front of w; false for a singular or nearly
// singular system. Echelon mode leaves the reduced row echelon form in w and
// never fails. A complex modulus that overflows sets the status.
template <class T>
bool matalg_eliminate(T* w, uint32_t r, uint32_t c, real_t<T>* s, bool solve, KernelStatus& st);

// The working matrix of B⌹ (A given) or ⌹B (A null): B is m×n, A is m×k
// (k = m for the identity). Square: [B | A]; tall: the normal equations
// (conjugate transposes for complex). w gets n×(n+k) elements.
template <class T>
void matalg_setup_system(const T* b, const T* a, uint32_t m, uint32_t n, uint32_t k, T* w);

// LU of the r×c matrix a (in place: it becomes U) with l the r×r unit lower
// factor. With p (r×r, 0 and 1) the rows are pivoted by largest magnitude
// and p+.×A equals l+.×U; without it a row is exchanged only for a zero
// diagonal element, and l is given with row i moved to row perm[i], so that
// l+.×U equals A. False when a pivot column is zero.
template <class T>
bool matalg_lu(T* l, T* a, uint8_t* p, uint32_t r, uint32_t c, KernelStatus& st);

// QR of the m×n matrix a (m ≥ n; in place: it becomes R) by plane
// rotations, column by column, rows top to bottom; q gets m×m, or m×n when
// thin.
template <class T>
void matalg_qr(T* q, T* a, uint32_t m, uint32_t n, bool thin, KernelStatus& st);

// The determinant of the n×n matrix a (destroyed).
template <class T>
T matalg_det(T* a, uint32_t n, KernelStatus& st);

// Singular value decomposition of the m×n matrix a (in place: it becomes
// S, zero off its diagonal) with u (m×m) and v (n×n): u+.×S+.×(conjugate
// transpose of v) equals A. True when the diagonalisation converged within
// its budget.
template <class T>
bool matalg_svd(T* u, T* a, T* v, uint32_t m, uint32_t n, KernelStatus& st);

// Eigenvalues of the n×n complex matrix a, left on its diagonal in upper
// triangular form, with the unit eigenvectors in the columns of vectors (n×n)
// when it is given. True when every eigenvalue was deflated.
bool matalg_eigen(Cplx* vectors, Cplx* a, uint32_t n, KernelStatus& st);

}  // namespace tv
