// The extended numerics' entry points for the engine.
#pragma once

namespace tv {

// Dyadic ⌹ (handler of the primitive table): the right argument is B, the
// left A; the result solves B+.×X = A, exactly for a square B and by least
// squares for a tall one. Monadic ⌹ takes A as the identity.
int prim_matrix_divide();

// The matrix-algebra I-beams 8410 to 8419.
void matrix_ibeams_install();

// Start-up: installs ⌹ and the matrix-algebra I-beams.
void numeric_install();

}  // namespace tv
