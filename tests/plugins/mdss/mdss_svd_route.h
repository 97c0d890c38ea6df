// The classical projection as it was first written, for the tests and the benchmark to compare
// the eigen route with: -B/2 from the products (D2 J) and J (D2 J), its singular value
// decomposition, the singular values sorted descending with their columns.
#pragma once

#include <cmath>
#include <vector>

#include "MDSSCore.h"
#include "numerics/eigen.h"
#include "numerics/products.h"
#include "numerics/svd.h"

namespace mdss_test {

// Every coordinate column, and the singular values in w[1..N].
inline numerics::Matrix<double> SvdRoute(const numerics::Matrix<double>& D,
                                         std::vector<double>& w) {
  const int N = mdss::order(D);
  numerics::Matrix<double> D2 = mdss::squareMatrix(N, 0), J = mdss::squareMatrix(N, 0),
                           A = mdss::squareMatrix(N, 0), B = mdss::squareMatrix(N, 0),
                           U = mdss::squareMatrix(N, 1), V = mdss::squareMatrix(N, 1);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      D2[i][j] = D[i + 1][j + 1] * D[i + 1][j + 1];
      J[i][j] = (i == j ? 1.0 : 0.0) - 1.0 / N;
    }
  numerics::matrix_matrix_mult_d(D2.get(), J.get(), A.get(), N, N, N);
  numerics::matrix_matrix_mult_d(J.get(), A.get(), B.get(), N, N, N);
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) U[i][j] = -0.5 * B[i - 1][j - 1];
  w.assign(static_cast<std::size_t>(N) + 1, 0.0);
  numerics::svdcmp_d(U.get(), N, N, w.data(), V.get());
  numerics::eigsrt_d(w.data(), U.get(), N);
  numerics::Matrix<double> X = mdss::squareMatrix(N, 0);
  for (int i = 0; i < N; ++i)
    for (int d = 0; d < N; ++d) X[i][d] = U[i + 1][d + 1] * std::sqrt(w[d + 1]);
  return X;
}

}  // namespace mdss_test
