// Singular value decomposition and (pseudo-)inversion of small single-precision matrices, for
// the normal equations of the rigid registration.
#pragma once

#include "matrix.h"
#include "vector.h"

// |a| with the sign of b (b = 0 counts as positive).
float SIGN(float const& a, float const& b);
float MAX(float const& a, float const& b);
float MIN(float const& a, float const& b);
int MAX(int const& a, int const& b);
int MIN(int const& a, int const& b);

// sqrt(a^2 + b^2) without overflow or underflow of the squares.
float pythag(float a, float b);

// a (m x n) = U diag(w) V^T by Householder bidiagonalisation and implicit-shift QR (Golub and
// Reinsch). On return a holds U (m x n), w the n singular values (not sorted, not negative) and
// v the n x n matrix V. False when a singular value has not converged in 30 QR passes; a, w and
// v then hold the intermediate state.
bool svdcmp(Matrix<float>& a, Vector<float>& w, Matrix<float>& v);

// Replaces a square matrix by its inverse through the SVD, leaving out exactly-zero singular
// values (so a rank-deficient matrix gets its pseudo-inverse). False, and a unchanged, when a
// is not square; false when the SVD does not converge (a then holds the partial U).
bool invertMatrix(Matrix<float>& a);
