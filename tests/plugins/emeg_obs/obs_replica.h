// A plain replica of the optimal-basis-set correction in double precision, for the tests and
// the benchmark: LAPACK's symmetric eigen-solver for the principal components and an SVD
// pseudo-inverse for the fit, applied in the plug-in's order (channel by channel, segment by
// segment, each corrected epoch stored, rounded to float as a file holds it, before the next
// is read).
#pragma once

#include <lapacke.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace obs_replica {

using Rows = std::vector<std::vector<double>>;

// Pseudo-inverse of the symmetric n x n g (row-major), singular values below 1e-6 of the
// largest dropped.
inline std::vector<double> PseudoInverse(std::vector<double> g, int n) {
  std::vector<double> s(static_cast<size_t>(n)), u(static_cast<size_t>(n * n)),
      vt(static_cast<size_t>(n * n)), superb(static_cast<size_t>(n));
  if (LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', n, n, g.data(), n, s.data(), u.data(), n,
                     vt.data(), n, superb.data()) != 0)
    throw std::runtime_error("dgesvd failed");
  const double largest = *std::max_element(s.begin(), s.end());
  std::vector<double> inverse(size_t(n * n), 0.0);
  for (int k = 0; k < n; ++k) {
    if (s[size_t(k)] < 1e-6 * largest) continue;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        inverse[size_t(i * n + j)] += vt[size_t(k * n + i)] * u[size_t(j * n + k)] / s[size_t(k)];
  }
  return inverse;
}

// The sequential in-place correction; every stored value rounded to float as the file holds it.
// When `covariances` is given, each segment's covariance matrix (E x E, row-major) is added
// to it, as the eigen-solver received it.
inline void Replica(Rows& data, const std::vector<long long>& trig, int pre, int post, int E, int P,
                    std::vector<std::vector<double>>* covariances = nullptr) {
  const int N = int(trig.size()), L = pre + post + 1;
  const long long last = (long long)data[0].size() - 1;
  const auto inside = [&](long long t) { return t - pre >= 0 && t + post <= last; };
  for (auto& x : data) {
    for (int f = 0; f < N; f += E) {
      std::vector<double> X(size_t(E * L), 0.0), mean(size_t(E), 0.0);
      for (int e = 0; e < E; ++e) {
        const int k = f + e < N ? f + e : f - E + e;
        if (!inside(trig[size_t(k)])) continue;
        for (int t = 0; t < L; ++t) X[size_t(e * L + t)] = x[size_t(trig[size_t(k)] - pre + t)];
        for (int t = 0; t < L; ++t) mean[size_t(e)] += X[size_t(e * L + t)] / L;
        for (int t = 0; t < L; ++t) X[size_t(e * L + t)] -= mean[size_t(e)];
      }
      std::vector<double> C(size_t(E * E), 0.0), w(static_cast<size_t>(E));
      for (int i = 0; i < E; ++i)
        for (int j = 0; j <= i; ++j) {
          double sum = 0;
          for (int t = 0; t < L; ++t) sum += X[size_t(i * L + t)] * X[size_t(j * L + t)];
          C[size_t(i * E + j)] = C[size_t(j * E + i)] = sum / L;
        }
      if (covariances) covariances->push_back(C);
      if (LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', E, C.data(), E, w.data()) != 0)
        throw std::runtime_error("dsyev failed");
      // Ascending eigenvalues; column k of C is eigenvector k.
      std::vector<double> B(size_t(P * L), 0.0), G(size_t(P * P), 0.0);
      for (int p = 0; p < P; ++p)
        for (int i = 0; i < E; ++i)
          for (int t = 0; t < L; ++t)
            B[size_t(p * L + t)] += C[size_t(i * E + (E - 1 - p))] * X[size_t(i * L + t)];
      for (int p = 0; p < P; ++p)
        for (int q = 0; q < P; ++q)
          for (int t = 0; t < L; ++t)
            G[size_t(p * P + q)] += B[size_t(p * L + t)] * B[size_t(q * L + t)];
      const std::vector<double> Gi = PseudoInverse(G, P);
      for (int e = 0; e < E && f + e < N; ++e) {
        const long long at = trig[size_t(f + e)];
        if (!inside(at)) continue;
        std::vector<double> proj(size_t(P), 0.0), a(size_t(P), 0.0);
        for (int p = 0; p < P; ++p)
          for (int t = 0; t < L; ++t)
            proj[size_t(p)] += B[size_t(p * L + t)] * X[size_t(e * L + t)];
        for (int p = 0; p < P; ++p)
          for (int q = 0; q < P; ++q) a[size_t(p)] += Gi[size_t(p * P + q)] * proj[size_t(q)];
        for (int t = 0; t < L; ++t) {
          double y = X[size_t(e * L + t)] + mean[size_t(e)];
          for (int p = 0; p < P; ++p) y -= a[size_t(p)] * B[size_t(p * L + t)];
          x[size_t(at - pre + t)] = float(y);
        }
      }
    }
  }
}

}  // namespace obs_replica
