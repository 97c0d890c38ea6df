// The decomposition of a run: PCA reduction of the centred data, whitening and FastICA in its
// deflation form, one component at a time. The large products go through the host's BLAS
// service; the eigenpairs come from the numerics library's Jacobi routine below 32 channels and
// from LAPACK's symmetric solver from 32 on.
#include "EMEGTemporalICADecomposition.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "EMEGSymmetricEigen.h"
#include "numerics/files.h"
#include "zr/host_service_binders.h"
#include "zr/text_format.h"

namespace emeg_ica {
namespace {

using static_intf::zr_intel_matrix_matrix_mult_d;
using static_intf::zr_intel_matrix_vector_mult_d;

std::size_t Size(long rows, long cols) {
  return std::size_t(rows) * std::size_t(cols);
}

double Norm(const double* v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

void Normalise(double* v, int n) {
  const double norm = Norm(v, n);
  for (int i = 0; i < n; ++i) v[i] /= norm;
}

// The components of the deflation and what it keeps of each: B (m x m, column c the unit
// vector of component c), M (nCh x m, column c = R w) and U (m x nCh, row c = w^T Q).
class Deflation {
 public:
  Deflation(const Whitening& whitening, const FastICAOptions& options)
      : white_(whitening),
        options_(options),
        nonlinearity_(ChosenNonlinearity(options)),
        m_(whitening.m),
        M(ZeroedDoubles(Size(whitening.nCh, whitening.m))),
        U(ZeroedDoubles(Size(whitening.m, whitening.nCh))),
        B_(ZeroedDoubles(Size(m_, m_))),
        P_(ZeroedDoubles(Size(m_, m_))),
        w_(ZeroedDoubles(std::size_t(m_))),
        wOld_(ZeroedDoubles(std::size_t(m_))),
        p_(ZeroedDoubles(std::size_t(m_))),
        scratch_(m_, whitening.T) {}

  // One attempt at component c (from 1): a random start orthogonal to the components found,
  // then fixed-point steps until w settles or the iteration limit is reached. Returns the
  // iteration count; equal to the limit when the attempt failed.
  int Attempt(int c) {
    for (int i = 0; i < m_; ++i) {
      w_[i] = std::rand() / 2147483647.0 - 0.5;
      wOld_[i] = 0.0;
    }
    zr_intel_matrix_matrix_mult_d(B_.get(), B_.get(), P_.get(), m_, m_, m_, 0, 1);
    Orthogonalise();
    int n = 0;
    while (n <= options_.maxIterations) {
      if (n == options_.maxIterations) return n;
      Orthogonalise();
      if (Distance(-1.0) < options_.epsilon || Distance(1.0) < options_.epsilon) {
        Keep(c);
        return n;
      }
      for (int i = 0; i < m_; ++i) wOld_[i] = w_[i];
      UpdateDirection(nonlinearity_, white_.Z.get(), m_, white_.T, w_.get(), scratch_);
      ++n;
    }
    return n;
  }

 private:
  // w = w - B B^T w, normalised.
  void Orthogonalise() {
    zr_intel_matrix_vector_mult_d(P_.get(), w_.get(), p_.get(), m_, m_, 0);
    for (int i = 0; i < m_; ++i) w_[i] -= p_[i];
    Normalise(w_.get(), m_);
  }

  // |w + sign * w_old|
  double Distance(double sign) const {
    double sum = 0.0;
    for (int i = 0; i < m_; ++i) {
      const double d = w_[i] + sign * wOld_[i];
      sum += d * d;
    }
    return std::sqrt(sum);
  }

  void Keep(int c) {
    const int column = c - 1, nCh = white_.nCh;
    for (int i = 0; i < m_; ++i) B_[Size(i, m_) + column] = w_[i];
    for (int j = 0; j < nCh; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m_; ++k) sum += white_.R[Size(j, m_) + k] * w_[k];
      M[Size(j, m_) + column] = sum;
    }
    for (int j = 0; j < nCh; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m_; ++k) sum += w_[k] * white_.Q[Size(k, nCh) + j];
      U[Size(column, nCh) + j] = sum;
    }
  }

  const Whitening& white_;
  const FastICAOptions& options_;
  const Nonlinearity nonlinearity_;
  const int m_;

 public:
  numerics::Vector<double> M, U;

 private:
  numerics::Vector<double> B_, P_, w_, wOld_, p_;
  UpdateScratch scratch_;
};

// A negative count would size the work arrays negatively; it is refused with the
// parameter's name and value.
bool RefuseNegative(zr::Report& report, const char* parameter, int value) {
  const std::string text =
      "Invalid value of " + std::string(parameter) + ": " + std::to_string(value) + ".";
  report.progress(false);
  report.warning(text);
  report.information("// Druvel> " + text + " Exiting plugin.");
  return false;
}

long WallClock() {
  return long(std::time(nullptr));
}

}  // namespace

bool OutputFailed(zr::Report& report, const std::string& path, const std::string& problem) {
  report.progress(false);
  if (!problem.empty()) report.information("// Druvel> " + problem + ".");
  report.information(
      zr::formatText("// Druvel> Error writing file %s. Exiting plugin.", path.c_str()));
  return false;
}

Nonlinearity ChosenNonlinearity(const FastICAOptions& options) {
  if (options.usePow3 != 0) return Nonlinearity::kCubic;
  if (options.useTanh != 0) return Nonlinearity::kTanh;
  return Nonlinearity::kGauss;
}

double RelativeEigenvalueFloor() {
  // Float samples carry a relative rounding of 2^-24, so a direction whose amplitude is below
  // about 2^-24 of the leading one's is rounding, not signal (average-referenced EEG has one
  // such direction). A margin of 16 in amplitude also covers the double eigen-solver's error,
  // some n 2^-52 of the largest eigenvalue: the floor is (16 * 2^-24)^2 = 2^-40 in variance.
  const double amplitude = 16.0 * (FLT_EPSILON / 2.0);
  return amplitude * amplitude;
}

int EigenvaluesAboveFloor(const double* lambda, int n) {
  if (n < 1 || !(lambda[1] > 0.0)) return 0;
  const double floor = RelativeEigenvalueFloor() * lambda[1];
  int count = 0;
  while (count < n && lambda[count + 1] > floor) ++count;
  return count;
}

void CovarianceOf(const double* D, int nCh, int T, double** covariance) {
  numerics::Vector<double> C = ZeroedDoubles(Size(nCh, nCh));
  zr_intel_matrix_matrix_mult_d(const_cast<double*>(D), const_cast<double*>(D), C.get(), nCh, nCh,
                                T, 1, 0);
  // Divisor T: the whitening makes the components' variance over the T samples one.
  for (int i = 1; i <= nCh; ++i)
    for (int j = i; j <= nCh; ++j)
      covariance[i][j] = covariance[j][i] = C[Size(i - 1, nCh) + std::size_t(j - 1)] / T;
}

Whitening Whiten(const double* lambda, double** E, int nCh, int m, const double* D, int T) {
  Whitening w;
  w.m = m;
  w.nCh = nCh;
  w.T = T;
  w.Q = ZeroedDoubles(Size(m, nCh));
  w.R = ZeroedDoubles(Size(nCh, m));
  for (int k = 0; k < m; ++k) {
    const double inverseRoot = 1.0 / std::sqrt(lambda[k + 1]);
    const double root = std::pow(lambda[k + 1], 0.5);
    for (int j = 0; j < nCh; ++j) {
      w.Q[Size(k, nCh) + j] = inverseRoot * E[j + 1][k + 1];
      w.R[Size(j, m) + k] = root * E[j + 1][k + 1];
    }
  }
  w.Z = ZeroedDoubles(Size(m, T));
  zr_intel_matrix_matrix_mult_d(w.Q.get(), const_cast<double*>(D), w.Z.get(), m, T, nCh, 0, 1);
  return w;
}

void UpdateDirection(Nonlinearity nonlinearity, const double* Z, int m, int T, double* w,
                     UpdateScratch& scratch) {
  double* y = scratch.y.get();
  double* s1 = scratch.s1.get();
  double* const data = const_cast<double*>(Z);
  zr_intel_matrix_vector_mult_d(data, w, y, m, T, 1);
  switch (nonlinearity) {
    case Nonlinearity::kCubic:
      for (int t = 0; t < T; ++t) y[t] = y[t] * y[t] * y[t];
      zr_intel_matrix_vector_mult_d(data, y, s1, m, T, 0);
      for (int i = 0; i < m; ++i) w[i] = -3.0 * w[i] + s1[i] / T;
      break;
    case Nonlinearity::kTanh: {
      double beta = 0.0;
      for (int t = 0; t < T; ++t) {
        y[t] = std::tanh(y[t]);
        beta += 1.0 - y[t] * y[t];
      }
      zr_intel_matrix_vector_mult_d(data, y, s1, m, T, 0);
      for (int i = 0; i < m; ++i) w[i] = (s1[i] - beta * w[i]) / T;
      break;
    }
    case Nonlinearity::kGauss: {
      double* g = scratch.g.get();
      double beta = 0.0;
      for (int t = 0; t < T; ++t) {
        const double square = y[t] * y[t];
        const double decay = std::exp(-square / 2.0);
        g[t] = y[t] * decay;
        y[t] = (1.0 - square) * decay;
        beta += y[t];
      }
      double* s2 = scratch.s2.get();
      zr_intel_matrix_vector_mult_d(data, g, s2, m, T, 0);
      for (int i = 0; i < m; ++i) w[i] = (s2[i] - beta * w[i]) / T;
      break;
    }
  }
  Normalise(w, m);
}

int RunDeflation(zr::Report& report, int m, int maxIterations,
                 const std::function<int(int)>& attempt, const std::function<long()>& clock) {
  int c = 1, failures = 0;
  bool gaveUp = false;
  while (c <= m && !gaveUp) {
    const long start = clock();
    const int n = attempt(c);
    const bool converged = n < maxIterations;
    if (converged) {
      failures = 0;
    } else {
      --c;
      if (++failures > 5) {
        report.information("// Druvel>  Too many failures to converge....giving up!");
        gaveUp = true;
      }
    }
    const int elapsed = int(clock() - start);
    if (converged)
      report.information(
          zr::formatText("// Druvel>  IC #: %i  Number of Iterations: %i (elapsed time: %i secs) ",
                         c, n + 1, elapsed));
    else if (!gaveUp)
      report.information(zr::formatText(
          "// Druvel>  IC #: %i  Number of Iterations: %i (restarting) (elapsed time: %i secs)",
          c + 1, maxIterations, elapsed));
    ++c;
  }
  return c - 1;
}

bool Decompose(zr::Report& report, DataMatrix& data, FastICAOptions options, unsigned seed,
               const std::string& base, Decomposition& result) {
  const int nCh = data.nCh, T = data.T;
  if (options.components < 0) return RefuseNegative(report, "MaxNrComponents", options.components);
  if (options.maxIterations < 0) return RefuseNegative(report, "MaxNrIters", options.maxIterations);
  int m = options.components;
  if (m > nCh) {
    report.information(zr::formatText(
        "// Druvel>  Maximum number of components will be reduced from %i to %i", m, nCh));
    m = nCh;
  } else if (m < nCh) {
    report.information(
        zr::formatText("// Druvel>  Dimensionality will be reducted from %i to %i", nCh, m));
  }

  numerics::Vector<double> lambda(1, nCh);
  numerics::Matrix<double> E(1, nCh, 1, nCh);
  // The busy cursor stays on after this refusal, as the host's other BLAS users leave it.
  if (!InitMKLCBLASAccess()) {
    report.warning("Did not get access to MKL CBLAS functions!");
    return false;
  }

  report.information("// Druvel>  Computing covariance matrix of data...");
  const long covarianceStart = WallClock();
  report.repaint();
  {
    numerics::Matrix<double> covariance(1, nCh, 1, nCh);
    CovarianceOf(data.D.get(), nCh, T, covariance.get());
    report.information(
        zr::formatText("// Druvel>  Covariance matrix computed (elapsed time: %i secs)",
                       int(WallClock() - covarianceStart)));
    report.repaint();

    report.information(
        "// Druvel>  Computing eigenvalues and eigenvectors of the covariance matrix...");
    // Non-finite samples keep the rotations from converging: the routine throws and the run
    // ends at its boundary.
    emeg_eigen::LeadingEigenpairs(covariance.get(), nCh, nCh, lambda.get(), E.get());
  }
  report.repaint();
  report.information("// Druvel>  Saving eigenvalues and eigenvectors of the covariance matrix...");
  std::string eigenFile = base + "_EMEG.eig";
  std::string eigenProblem;
  if (!numerics::saveBinaryEigvalEigVec(eigenFile.data(), lambda.get(), E.get(), nCh,
                                        &eigenProblem))
    return OutputFailed(report, eigenFile, eigenProblem);

  // Directions without variance above the input's precision would be whitened by an infinite
  // or NaN factor; the dimension is bound by those that have it.
  const int rank = EigenvaluesAboveFloor(lambda.get(), nCh);
  if (m > rank) {
    if (rank == 0) {
      report.progress(false);
      report.warning("The data have no variance above their precision. Exiting plugin.");
      report.information(
          "// Druvel>  The data have no variance above their precision. Exiting plugin.");
      return false;
    }
    report.information(zr::formatText(
        "// Druvel>  Number of components will be reduced from %i to %i (rank of the data)", m,
        rank));
    m = rank;
  }

  double retained = 0.0, total = 0.0;
  for (int k = 1; k <= nCh; ++k) {
    if (k <= m) retained += lambda[k];
    total += lambda[k];
  }
  report.information(
      zr::formatText("// Druvel>  Retained variance after dimensionality reduction: %f %%",
                     double(float(total > 0.0 ? 100.0 * retained / total : 0.0))));

  int K = 0;
  numerics::Vector<double> M, U;
  {
    Whitening whitening = Whiten(lambda.get(), E.get(), nCh, m, data.D.get(), T);
    lambda.reset();
    E.reset();

    report.information("// Druvel>  Running FastICA computation (deflation approach)...");
    Deflation deflation(whitening, options);
    std::srand(seed);
    K = RunDeflation(
        report, m, options.maxIterations, [&](int c) { return deflation.Attempt(c); }, WallClock);
    M = std::move(deflation.M);
    U = std::move(deflation.U);
  }
  if (K < 1) {
    report.progress(false);
    report.information("// Druvel>  No components found. Exiting plugin.");
    report.repaint();
    result = Decomposition{};
    return true;
  }

  numerics::Matrix<float> A = FloatRows(nCh, K);
  for (int j = 0; j < nCh; ++j)
    for (int c = 0; c < K; ++c) A[j][c] = float(M[Size(j, m) + c]);
  M.reset();
  numerics::Vector<double> S = ZeroedDoubles(Size(m, T));
  zr_intel_matrix_matrix_mult_d(U.get(), data.D.get(), S.get(), m, T, nCh, 0, 1);
  U.reset();
  data.D.reset();
  numerics::Matrix<float> timeCourses = FloatRows(m, T);
  for (int c = 0; c < m; ++c)
    for (int t = 0; t < T; ++t) timeCourses[c][t] = float(S[Size(c, T) + t]);
  result.K = K;
  result.m = m;
  result.A = std::move(A);
  result.S = std::move(timeCourses);
  return true;
}

}  // namespace emeg_ica
