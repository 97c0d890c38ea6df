// The eigenpairs of a real symmetric matrix whose eigenvalues are largest in magnitude, which
// are its leading singular triplets: singular value |lambda|, left vector the eigenvector.
// Reduction to tridiagonal form by Householder reflections (LAPACK's dsytrd and dormtr from
// order 32 on), eigenvalues by bisection on Sturm counts, eigenvectors by inverse iteration on
// the tridiagonal matrix, carried back through the reflections. The reduction costs 4/3 n^3; everything after it O(n^2) per pair, so a few
// leading pairs cost little more than the reduction.
#pragma once

#include <vector>

namespace mdss {

struct Eigenpairs {
  std::vector<double> values;   // count values, |value| descending
  std::vector<double> vectors;  // n x count, row-major: vectors[i * count + d] is element i of
                                // the unit eigenvector of values[d]
};

// a: n x n, row-major, symmetric (the lower triangle is read); it is overwritten. Each vector's
// sign is fixed so that its component of largest magnitude (the first of equal ones) is
// positive. count is clamped to 0 .. n.
Eigenpairs largestEigenpairs(std::vector<double>& a, int n, int count);

}  // namespace mdss
