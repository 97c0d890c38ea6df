// Projections of the maps onto a plane: classical (metric) MDS, and its refinements by
// curvilinear component analysis and by Sammon mapping.
#include <algorithm>
#include <cmath>

#include "MDSSCore.h"
#include "MDSSEigenpairs.h"
#include "numerics/random.h"
#include "zr/text_format.h"

namespace mdss {

numerics::Matrix<double> classicalMDS(const numerics::Matrix<double>& D, int dimensions) {
  const int N = order(D);
  const int kept = std::clamp(dimensions, 0, N);
  // -B/2 = -J D2 J / 2 with J the centring matrix, formed by double centring: the squared
  // dissimilarity less its row and column means plus the grand mean. It is the Gram matrix of
  // the centred points when D holds Euclidean distances.
  std::vector<double> G(static_cast<std::size_t>(N) * N), rowMean(N, 0.0);
  for (int i = 0; i < N; ++i) {
    double* g = G.data() + static_cast<std::size_t>(i) * N;
    const double* d = D[i + 1] + 1;
    for (int j = 0; j < N; ++j) g[j] = d[j] * d[j];
    double s = 0.0;
    for (int j = 0; j < N; ++j) s += g[j];
    rowMean[i] = s / N;
  }
  double grand = 0.0;
  for (double m : rowMean) grand += m;
  grand /= N;
  for (int i = 0; i < N; ++i) {
    double* g = G.data() + static_cast<std::size_t>(i) * N;
    for (int j = 0; j < N; ++j) g[j] = -0.5 * (((g[j] - rowMean[i]) - rowMean[j]) + grand);
  }

  // Its singular values are the magnitudes of its eigenvalues and its left singular vectors
  // its eigenvectors, so the leading columns come from the eigenpairs of largest magnitude.
  const Eigenpairs pairs = largestEigenpairs(G, N, kept);
  numerics::Matrix<double> X(0, N - 1, 0, std::max(kept, 1) - 1, 0.0);
  for (int d = 0; d < kept; ++d) {
    const double root = std::sqrt(std::fabs(pairs.values[d]));
    for (int i = 0; i < N; ++i) X[i][d] = pairs.vectors[static_cast<std::size_t>(i) * kept + d] * root;
  }
  return X;
}

std::vector<Point> ccaStart(const numerics::Matrix<double>& X, long* idum) {
  const int N = order(X);
  double mean[2] = {0, 0}, sd[2] = {0, 0};
  for (int d = 0; d < 2 && d < N; ++d) {
    for (int i = 0; i < N; ++i)
      if (!std::isnan(X[i][d])) mean[d] += X[i][d];
    mean[d] /= N;
    for (int i = 0; i < N; ++i)
      if (!std::isnan(X[i][d])) sd[d] += (X[i][d] - mean[d]) * (X[i][d] - mean[d]);
    sd[d] = std::sqrt(sd[d] / (N - 1));
  }
  std::vector<Point> P(static_cast<std::size_t>(N));
  for (Point& p : P) {
    const double u = numerics::ran1(idum);
    const double v = numerics::ran1(idum);
    p = {(2 * u - 1) * sd[0] + mean[0], (2 * v - 1) * sd[1] + mean[1]};
  }
  return P;
}

std::vector<Point> curvilinearComponents(const numerics::Matrix<double>& D,
                                         const numerics::Matrix<double>& X, double alpha,
                                         double radius, int epochs, long* idum,
                                         zr::Report& report) {
  const int N = order(D);
  std::vector<Point> P = ccaStart(X, idum);
  const long long T = static_cast<long long>(epochs) * N;
  std::vector<double> c(static_cast<std::size_t>(N));
  int iteration = 0;
  for (long long t = 0; t < T; ++t) {
    const double f = std::pow(0.01, static_cast<double>(t) / static_cast<double>(T - 1));
    const float drawn = numerics::ran1(idum) * static_cast<float>(N);
    int star = static_cast<int>(std::ceil(drawn)) - 1;
    star = star < 0 ? 0 : (star >= N ? N - 1 : star);
    const double lambda = radius * f, a = alpha * f;
    const Point centre = P[star];
    for (int k = 0; k < N; ++k) {
      const double dx = P[k][0] - centre[0], dy = P[k][1] - centre[1];
      double delta = std::sqrt(dx * dx + dy * dy);
      if (delta == 0.0) delta = 1.0;
      c[k] = (D[k + 1][star + 1] / delta - 1.0) * std::exp(-delta / lambda);
    }
    for (int k = 0; k < N; ++k) {
      P[k][0] += a * c[k] * (P[k][0] - centre[0]);
      P[k][1] += a * c[k] * (P[k][1] - centre[1]);
    }
    if (t % N == 0) {
      report.information(zr::formatText("// Plugin>>>> CCA iteration %i", ++iteration));
      report.repaint();
    }
  }
  return P;
}

std::vector<Point> sammonStart(int n, long* idum) {
  std::vector<Point> Y(static_cast<std::size_t>(n));
  for (Point& y : Y) {
    const double u = numerics::ran1(idum);
    const double v = numerics::ran1(idum);
    y = {u - 0.5, v - 0.5};
  }
  return Y;
}

std::vector<Point> sammonMapping(const numerics::Matrix<double>& D, double alpha, int epochs,
                                 long* idum, zr::Report& report) {
  const int N = order(D);
  std::vector<Point> Y = sammonStart(N, idum), next(Y.size());
  for (int it = 1; it <= epochs; ++it) {
    Point m = {0, 0};
    for (int i = 0; i < N; ++i) {
      double g[2] = {0, 0}, h[2] = {0, 0};
      for (int j = 0; j < N; ++j) {
        const double dx = Y[i][0] - Y[j][0], dy = Y[i][1] - Y[j][1];
        const double sx = dx * dx, sy = dy * dy;
        const double delta = std::sqrt(sx + sy);
        const double e = D[j + 1][i + 1] - delta, w = D[j + 1][i + 1] * delta;
        if (w == 0.0) continue;
        const double t = e / w, s = ((e / delta) + 1.0) / delta / w;
        g[0] += t * dx;
        g[1] += t * dy;
        h[0] += t - sx * s;
        h[1] += t - sy * s;
      }
      // A coordinate without curvature information (every pair skipped, or h summing to 0)
      // stays where it is for this epoch instead of taking 0/0.
      for (int d = 0; d < 2; ++d)
        next[i][d] = h[d] != 0.0 ? Y[i][d] + alpha * (g[d] / std::fabs(h[d])) : Y[i][d];
      m[0] += next[i][0] / N;
      m[1] += next[i][1] / N;
    }
    for (int i = 0; i < N; ++i) Y[i] = {next[i][0] - m[0], next[i][1] - m[1]};
    report.information(zr::formatText("// Plugin>>>> Sammon iteration %i", it));
    report.repaint();
  }
  return Y;
}

}  // namespace mdss
