// LAPACK's eigenpairs against the Jacobi rotations on the plug-ins' own kind of data: the
// channel covariance of a temporal ICA recording (double) and the epoch covariance of an OBS
// segment around heart beats (float). Eigenvalues must agree (relative to the largest), each
// LAPACK pair must satisfy A v = lambda v against the matrix itself, and the eigenvectors of
// separated eigenvalues must agree up to their sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EMEGSymmetricEigen.h"
#include "numerics/handles.h"
#include "synth/eeg.h"
#include "synth/ica.h"

namespace {

using emeg_eigen::Solver;

// The ICA plug-in's covariance: D^T D / T of the centred channels.
std::vector<double> IcaCovariance(int channels, int sources, uint64_t seed) {
  zr::synth::IcaSettings s;
  s.channels = unsigned(channels);
  s.sources = unsigned(sources);
  s.seconds = 20;
  s.seed = seed;
  const zr::synth::IcaMixture mix = zr::synth::GenerateIcaMixture(s);
  const int T = int(mix.samples), n = channels;
  std::vector<double> D(size_t(n) * T);
  for (int c = 0; c < n; ++c) {
    double sum = 0;
    for (int t = 0; t < T; ++t) sum += mix.recording[size_t(c) * T + t];
    for (int t = 0; t < T; ++t) D[size_t(c) * T + t] = mix.recording[size_t(c) * T + t] - sum / T;
  }
  std::vector<double> C(size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0;
      for (int t = 0; t < T; ++t) sum += D[size_t(i) * T + t] * D[size_t(j) * T + t];
      C[size_t(i) * n + j] = C[size_t(j) * n + i] = sum / T;
    }
  return C;
}

// The OBS plug-in's covariance of one segment: E epochs of one channel around consecutive
// beats, each less its mean, X X^T / L rounded to float.
// Four channels of EEG with heart pulses, two minutes at 250 Hz, made once.
const zr::synth::EegRecording& PulseRecording() {
  static const zr::synth::EegRecording recording = [] {
    zr::synth::EegSettings s;
    s.channels = 4;
    s.rate_hz = 250;
    s.seconds = 120;
    s.gradient_uv = 0;
    s.heart = true;
    s.seed = 5;
    return zr::synth::GenerateEeg(s);
  }();
  return recording;
}

std::vector<double> ObsCovariance(int E, int channel) {
  const zr::synth::EegRecording& r = PulseRecording();
  const int pre = 50, post = 150, L = pre + post + 1;
  std::vector<std::vector<double>> X;
  for (double onset : r.truth.beat_onsets) {
    const long t0 = std::lround(onset) - pre;
    if (t0 < 0 || t0 + L > long(r.samples)) continue;
    std::vector<double> epoch(static_cast<size_t>(L));
    double mean = 0;
    for (int t = 0; t < L; ++t)
      mean += epoch[size_t(t)] = r.recording[size_t(channel) * r.samples + t0 + t];
    for (double& v : epoch) v -= mean / L;
    X.push_back(epoch);
    if (int(X.size()) == E) break;
  }
  if (int(X.size()) < E) {
    ADD_FAILURE() << "only " << X.size() << " beats";
    return {};
  }
  std::vector<double> C(size_t(E) * E);
  for (int i = 0; i < E; ++i)
    for (int j = 0; j < E; ++j) {
      double sum = 0;
      for (int t = 0; t < L; ++t) sum += X[size_t(i)][size_t(t)] * X[size_t(j)][size_t(t)];
      C[size_t(i) * E + j] = double(float(sum / L));
    }
  return C;
}

template <class T>
struct Pairs {
  explicit Pairs(int n) : a(1, n, 1, n), v(1, n, 1, n, T(0)), d(1, n, T(0)) {}
  numerics::Matrix<T> a, v;
  numerics::Vector<T> d;
};

template <class T>
void Compare(const std::vector<double>& C, int n, int count, double valueTolerance,
             double residualTolerance, double vectorTolerance) {
  Pairs<T> jacobi(n), lapack(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      jacobi.a[i][j] = lapack.a[i][j] = T(C[size_t(i - 1) * n + (j - 1)]);
  emeg_eigen::JacobiEigenpairs(jacobi.a.get(), n, jacobi.d.get(), jacobi.v.get());
  ASSERT_EQ(emeg_eigen::LeadingEigenpairs(lapack.a.get(), n, count, lapack.d.get(), lapack.v.get()),
            n >= emeg_eigen::kLapackOrder ? Solver::kLapack : Solver::kJacobi);
  const double largest = std::fabs(double(jacobi.d[1]));
  ASSERT_GT(largest, 0.0);
  for (int k = 1; k <= count; ++k) {
    SCOPED_TRACE(::testing::Message() << "eigenpair " << k << " of " << n);
    EXPECT_NEAR(double(lapack.d[k]), double(jacobi.d[k]), valueTolerance * largest);
    if (k > 1) {
      EXPECT_GE(lapack.d[k - 1], lapack.d[k]);
    }
    // A v = lambda v against the matrix itself, and |v| = 1.
    double residual = 0, norm = 0;
    for (int i = 1; i <= n; ++i) {
      double row = 0;
      for (int j = 1; j <= n; ++j) row += C[size_t(i - 1) * n + (j - 1)] * double(lapack.v[j][k]);
      residual = std::max(residual, std::fabs(row - double(lapack.d[k]) * double(lapack.v[i][k])));
      norm += double(lapack.v[i][k]) * double(lapack.v[i][k]);
    }
    EXPECT_LE(residual, residualTolerance * largest);
    EXPECT_NEAR(norm, 1.0, 10 * residualTolerance);
    // Vectors up to sign where the eigenvalue stands apart from its neighbours.
    const double gap = std::min(k > 1 ? double(jacobi.d[k - 1] - jacobi.d[k]) : INFINITY,
                                k < n ? double(jacobi.d[k] - jacobi.d[k + 1]) : INFINITY);
    if (gap < 1e-3 * largest) continue;
    double dot = 0;
    for (int i = 1; i <= n; ++i) dot += double(jacobi.v[i][k]) * double(lapack.v[i][k]);
    EXPECT_NEAR(std::fabs(dot), 1.0, vectorTolerance) << "gap " << gap / largest;
  }
}

TEST(SymmetricEigen, IcaChannelCovarianceInDouble) {
  const struct { int channels, sources; } cases[] = {{16, 4}, {32, 8}, {64, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels");
    Compare<double>(IcaCovariance(c.channels, c.sources, 7), c.channels, c.channels, 1e-10, 1e-12,
                    1e-8);
  }
}

TEST(SymmetricEigen, ObsEpochCovarianceInFloatLeadingComponents) {
  const struct { int E, count; } cases[] = {{20, 3}, {32, 3}, {60, 3}, {60, 60}, {100, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E " << c.E << ", leading " << c.count);
    const std::vector<double> C = ObsCovariance(c.E, 1);
    ASSERT_EQ(C.size(), size_t(c.E) * size_t(c.E));
    Compare<float>(C, c.E, c.count, 1e-6, 1e-6, 1e-4);
  }
}

// An entry that is not finite leaves the rotations to report it as they always have; LAPACK is
// not asked.
TEST(SymmetricEigen, NonFiniteMatrixGoesToTheRotations) {
  const int n = 40;
  Pairs<double> p(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) p.a[i][j] = i == j ? double(i) : 0.0;
  p.a[3][7] = p.a[7][3] = NAN;
  EXPECT_ANY_THROW(emeg_eigen::LeadingEigenpairs(p.a.get(), n, n, p.d.get(), p.v.get()));
  Pairs<float> f(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) f.a[i][j] = i == j ? float(i) : 0.0f;
  f.a[2][5] = f.a[5][2] = INFINITY;
  EXPECT_EQ(emeg_eigen::LeadingEigenpairs(f.a.get(), n, 2, f.d.get(), f.v.get()), Solver::kJacobi);
}

}  // namespace
