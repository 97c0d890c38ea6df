// The decomposition in process on generated mixtures: sources recovered by every
// non-linearity, the eigenpairs and the whitening against LAPACK, A S against an independent
// PCA projection, the rank guard, reproducible seeding, and the attempt bookkeeping driven by
// a scripted sequence of attempts.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "EMEGTemporalICA.h"
#include "ica_fixtures.h"
#include "numerics/eigen.h"
#include "synth/ica.h"
#include "zr/host_api.h"
#include "zr/host_report.h"
#include "zr/host_service_binders.h"
#include "zr/seed_clock.h"

namespace {
using namespace ica_test;
using emeg_ica::FastICAOptions;
using zr::synth::IcaMixture;
using zr::synth::IcaSettings;

// A mixture written as a float CTC in its own folder.
struct Mixture {
  // Generates the mixture from the settings and writes it as 32-bit float samples, channel-major,
  // to mix.ctc in a fresh temporary folder. `path` is built from `dir`, so `dir` must stay
  // declared before `path`; members are initialised in declaration order, not in the order of this
  // list.
  explicit Mixture(const IcaSettings& settings)
      : dir("ica"), truth(zr::synth::GenerateIcaMixture(settings)), path(dir / "mix.ctc") {
    zr::synth::WriteIcaFiles(truth, path, zr::synth::SampleType::kFloat32,
                             zr::synth::SampleOrder::kChannelMajor);
  }
  int channels() const { return int(truth.settings.channels); }
  int T() const { return int(truth.samples); }
  // The recording holds each channel's samples one after another, so sample t of channel c sits at
  // c * samples + t. For example, with 2000 samples, channel 2 at t = 5 is element 4005.
  float sample(int c, int t) const { return truth.recording[size_t(c) * truth.samples + t]; }
  // Owns the folder for as long as the Mixture lives, so the file stays readable by every run that
  // uses `path`.
  zrtest::TempDir dir;
  IcaMixture truth;
  std::string path;
};

// Everything a test checks after one run: the return value, the decomposition, the host's log
// lines with elapsed seconds masked, and whether the busy cursor is still shown.
struct RunOutcome {
  bool result = false;
  emeg_ica::Decomposition d;
  Lines log;
  bool busyAfter = false;  // the busy cursor still shows when the decomposition returns
};

// One decomposition of the file on a fresh stand-in host, seeded with `seed`.
RunOutcome Decompose(const std::string& path, const FastICAOptions& options,
                     const char* seed = "4711") {
  // Clears the simulated host so that log lines, parameters and cursor state from an earlier run
  // cannot leak into this one; the host access is then bound again.
  zrsim::reset();
  EXPECT_TRUE(InitZRAccess());
  // Set with overwrite before the seed clock is read below, and removed at the end. Equal seed
  // strings across calls are what the bit-identity test relies on.
  setenv("ZR_SEED_CLOCK", seed, 1);
  zrsim::setStringParameter("CTCInputFileName", path);
  RunOutcome run;
  // As the run command does: the reading shows the cursor, the decomposition's report drives it.
  zr::BusyCursor busy(zr::BusyCursor::hidden);
  emeg_ica::DataMatrix data;
  EXPECT_TRUE(emeg_ica::ReadDataMatrix(busy, data));
  zr::HostReport report(busy);
  // The output base comes from the input path. For mix.ctc the eigenpairs land in mix_EMEG.eig in
  // the same folder, which is the file the LAPACK comparison reads.
  run.result = emeg_ica::Decompose(report, data, options, unsigned(zr::seedClock()),
                                   emeg_ica::OutputBase(path), run.d);
  run.busyAfter = zrsim::busyCursorShown();
  // Elapsed seconds are real time: the lines are compared without them.
  for (std::string line : zrsim::logLines()) {
    const std::string mark = "elapsed time: ";
    const size_t at = line.find(mark);
    if (at != std::string::npos) {
      const size_t digits = at + mark.size();
      // Only the first "elapsed time: " per line is masked, and only when at least one digit
      // follows and something other than a digit comes after them. For example, "(elapsed time: 12
      // secs)" becomes "(elapsed time: N secs)", while a line ending right after the digits is
      // kept as it is.
      const size_t end = line.find_first_not_of("0123456789", digits);
      if (end != std::string::npos && end > digits) line.replace(digits, end - digits, "N");
    }
    run.log.push_back(line);
  }
  unsetenv("ZR_SEED_CLOCK");
  return run;
}

// The non-linearity flags are ints, as in FastICAOptions; the defaults give a tolerance of 1e-6
// and at most 500 iterations.
FastICAOptions Options(int components, int pow3, int tanh, int gauss = 0, double eps = 1e-6,
                       int iterations = 500) {
  FastICAOptions o;
  o.usePow3 = pow3;
  o.useTanh = tanh;
  o.useGauss = gauss;
  o.epsilon = eps;
  o.maxIterations = iterations;
  o.components = components;
  return o;
}

// The centred samples of every channel and their covariance (divisor T), in long double.
struct Centred {
  // Kept in long double so that the covariance and the projection references carry less rounding
  // than the float products they are compared against.
  std::vector<std::vector<long double>> x;  // channel x time
  std::vector<double> covariance;           // row-major nCh x nCh
};
// The mean of each channel is removed first, then the covariance is summed over centred samples
// and divided by T. The eigenvalues are compared to the written file at a relative 1e-10, so a
// divisor of T - 1 would scale every eigenvalue by T/(T-1) and break that comparison.
Centred CentredData(const Mixture& mix) {
  const int nCh = mix.channels(), T = mix.T();
  Centred c;
  c.x.assign(size_t(nCh), std::vector<long double>(size_t(T)));
  for (int ch = 0; ch < nCh; ++ch) {
    long double mean = 0;
    for (int t = 0; t < T; ++t) mean += mix.sample(ch, t);
    mean /= T;
    for (int t = 0; t < T; ++t) c.x[ch][t] = mix.sample(ch, t) - mean;
  }
  c.covariance.resize(size_t(nCh) * nCh);
  for (int i = 0; i < nCh; ++i)
    for (int j = 0; j < nCh; ++j) {
      long double sum = 0;
      for (int t = 0; t < T; ++t) sum += c.x[i][t] * c.x[j][t];
      c.covariance[size_t(i) * nCh + j] = double(sum / T);
    }
  return c;
}

// LAPACK's eigenpairs of a symmetric matrix, largest first; vectors as columns, row-major.
struct Eigen {
  std::vector<double> values, vectors;
};
// `a` is taken by value because dsyev overwrites it with the eigenvectors. 'V' asks for vectors,
// 'U' reads the upper triangle, and with row-major storage the vectors end up as columns in
// ascending order of eigenvalue.
Eigen LapackEigen(std::vector<double> a, int n) {
  Eigen e;
  e.values.resize(size_t(n));
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', n, a.data(), n, e.values.data()), 0);
  // Ascending from LAPACK: reverse the order of values and columns.
  e.vectors.resize(size_t(n) * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) e.vectors[size_t(j) * n + k] = a[size_t(j) * n + (n - 1 - k)];
  std::reverse(e.values.begin(), e.values.end());
  return e;
}

// |Pearson correlation| of every source (rows) with every component (columns).
std::vector<std::vector<double>> SourceCorrelations(const IcaMixture& truth,
                                                    const emeg_ica::Decomposition& d) {
  // The true sources are stored source after source, T samples each, so source k is the slice
  // [k*T, (k+1)*T).
  const size_t T = truth.samples;
  std::vector<std::vector<double>> r(truth.settings.sources, std::vector<double>(size_t(d.K)));
  for (size_t k = 0; k < truth.settings.sources; ++k) {
    const std::vector<double> source(truth.sources.begin() + long(k * T),
                                     truth.sources.begin() + long((k + 1) * T));
    for (int c = 0; c < d.K; ++c) {
      const std::vector<double> component(d.S[c], d.S[c] + T);
      // The absolute value is taken because a component matches its source only up to sign and
      // scale.
      r[k][size_t(c)] = std::fabs(zrtest::Correlation(source, component, 0, T));
    }
  }
  return r;
}

// The assignment of sources to distinct components with the largest sum of |correlation|,
// by exhaustive search (a handful of each).
std::vector<int> BestAssignment(const std::vector<std::vector<double>>& r) {
  // Depth-first search over every injective map from sources to components, keeping the largest
  // sum. Four sources on four components give 24 leaves, and on six components 360. The strict
  // comparison keeps the first of equal sums. Since sums are never negative, starting at -1 means
  // the first complete map is always taken.
  std::vector<int> best, current;
  double bestSum = -1;
  // With fewer columns than rows no complete map exists and `best` stays empty, so callers first
  // make sure there are at least as many components as sources.
  std::vector<bool> used(r.empty() ? 0 : r[0].size(), false);
  // A std::function is needed here so that the lambda can call itself.
  std::function<void(size_t, double)> search = [&](size_t k, double sum) {
    if (k == r.size()) {
      if (sum > bestSum) bestSum = sum, best = current;
      return;
    }
    for (size_t c = 0; c < used.size(); ++c) {
      if (used[c]) continue;
      used[c] = true;
      current.push_back(int(c));
      search(k + 1, sum + r[k][c]);
      current.pop_back();
      used[c] = false;
    }
  };
  search(0, 0.0);
  return best;
}

// The correlation that the best linear unmixing reaches under the fixture's sensor noise:
// a source estimate carries noise of variance noise^2 |row of pinv(mixing)|^2 <=
// (noise / sigma_min)^2 against the source's source_uv^2.
double NoiseBoundCorrelation(const IcaMixture& truth) {
  // The singular values alone are computed ('N', 'N'), so U and V^T get dummy leading dimensions
  // of 1. The matrix is copied because dgesvd destroys its input; with row-major nCh x nS storage
  // the leading dimension is nS.
  const int nCh = int(truth.settings.channels), nS = int(truth.settings.sources);
  std::vector<double> a = truth.mixing;
  std::vector<double> s(static_cast<size_t>(nS)), superb(static_cast<size_t>(nS));
  EXPECT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'N', 'N', nCh, nS, a.data(), nS, s.data(), nullptr, 1,
                           nullptr, 1, superb.data()),
            0);
  // The values come back in descending order, so s.back() is the smallest. For example, a ratio of
  // 0.1 gives a bound of 1/sqrt(1.01), about 0.995.
  const double ratio = truth.settings.noise_uv / (truth.settings.source_uv * s.back());
  return 1.0 / std::sqrt(1.0 + ratio * ratio);
}

// Every source matched by one component above the noise bound (less the finite-sample
// error of an estimated unmixing, 0.02), and the matching mixing column proportional to the
// source's true column.
void ExpectSourcesRecovered(const IcaMixture& truth, const emeg_ica::Decomposition& d) {
  const int nCh = int(truth.settings.channels), nS = int(truth.settings.sources);
  ASSERT_GE(d.K, nS);
  // This bound is used for both checks, the time courses and the mixing columns.
  const double threshold = NoiseBoundCorrelation(truth) - 0.02;
  const auto r = SourceCorrelations(truth, d);
  const std::vector<int> match = BestAssignment(r);
  for (int k = 0; k < nS; ++k) {
    const int c = match[size_t(k)];
    EXPECT_GE(r[size_t(k)][size_t(c)], threshold)
        << "source " << k << " (" << truth.kinds[k] << ") as component " << c;
    long double dot = 0, na = 0, nt = 0;
    for (int j = 0; j < nCh; ++j) {
      // Column c of the estimated A against column k of the true row-major nCh x nS mixing. The
      // absolute cosine ignores sign and scale, which ICA leaves free.
      const long double estimated = d.A[j][c], expected = truth.mixing[size_t(j) * nS + k];
      dot += estimated * expected;
      na += estimated * estimated;
      nt += expected * expected;
    }
    EXPECT_GE(double(std::fabs(dot) / std::sqrt(na * nt)), threshold)
        << "mixing column of source " << k;
  }
}

// Five flag rows times two seeds give ten runs on one mixture. By the precedence checked further
// down, "no flag" and "UseGauss alone" both run the Gauss rule, and "UsePow3 and UseTanh" runs the
// cubic one.
TEST(IcaSourceRecovery, EveryNonlinearityRecoversTheSources) {
  const Mixture mix({.channels = 6, .sources = 4, .seconds = 24, .noise_uv = 0.3});
  const struct {
    const char* name;
    int pow3, tanh, gauss;
  } cases[] = {{"UsePow3", 1, 0, 0},
               {"UseTanh", 0, 1, 0},
               {"no flag", 0, 0, 0},
               {"UseGauss alone", 0, 0, 1},
               {"UsePow3 and UseTanh", 1, 1, 0}};
  for (const auto& c : cases)
    for (const char* seed : {"11", "1234567"}) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      const RunOutcome run = Decompose(mix.path, Options(4, c.pow3, c.tanh, c.gauss), seed);
      ASSERT_TRUE(run.result);
      ASSERT_EQ(run.d.K, 4);
      ExpectSourcesRecovered(mix.truth, run.d);
    }
}

// With an average reference every sample's channels sum to zero, so six channels span only five
// dimensions. Asking for 6 components must cut the run to 5, and every entry of A and S must stay
// finite.
TEST(IcaSourceRecovery, AverageReferencedDataKeepTheirRankAndTheirSources) {
  const Mixture mix(
      {.channels = 6, .sources = 4, .seconds = 24, .noise_uv = 0.3, .average_reference = true});
  // One dimension of 6 is rounding only: m = 6 would whiten it by an infinite factor.
  const RunOutcome run = Decompose(mix.path, Options(6, 0, 1));
  ASSERT_TRUE(run.result);
  EXPECT_NE(std::find(run.log.begin(), run.log.end(),
                      "// Druvel>  Number of components will be reduced from 6 to 5 (rank of the "
                      "data)"),
            run.log.end());
  ASSERT_EQ(run.d.m, 5);
  // A is checked over all K columns and S over the m rows kept after the rank cut.
  for (int j = 0; j < 6; ++j)
    for (int c = 0; c < run.d.K; ++c) ASSERT_TRUE(std::isfinite(run.d.A[j][c]));
  for (int c = 0; c < run.d.m; ++c)
    for (int t = 0; t < mix.T(); ++t) ASSERT_TRUE(std::isfinite(run.d.S[c][t]));
  ExpectSourcesRecovered(mix.truth, run.d);
}

// The floor is relative to the first eigenvalue. In the row {4, 8·floor, 2·floor}, the middle
// value is twice the floor times the first and counts, while the last is half of it and does not,
// giving 2. Zero, negative and NaN leading values count nothing.
TEST(IcaRankGuard, EigenvaluesAboveTheFloatFloorAreCounted) {
  const double floor = emeg_ica::RelativeEigenvalueFloor();
  EXPECT_GT(floor, 1e-14);  // above the float input's rounding squared (2^-48)
  EXPECT_LT(floor, 1e-10);  // far below any signal a user records
  const struct {
    std::vector<double> lambda;  // 1-based below
    int count;
  } cases[] = {
      {{4.0, 2.0, 1.0}, 3},    {{4.0, 2.0, 0.0}, 2},
      {{4.0, 2.0, -1e-15}, 2}, {{4.0, 4.0 * floor * 2, 4.0 * floor / 2}, 2},
      {{0.0, 0.0}, 0},         {{-1.0, -2.0}, 0},
      {{NAN, 1.0}, 0},
  };
  for (const auto& c : cases) {
    // The guard takes a 1-based array, so a dummy slot 0 comes before the values.
    std::vector<double> one(c.lambda.size() + 1);
    std::copy(c.lambda.begin(), c.lambda.end(), one.begin() + 1);
    EXPECT_EQ(emeg_ica::EigenvaluesAboveFloor(one.data(), int(c.lambda.size())), c.count)
        << testing::PrintToString(c.lambda);
  }
}

// The eigenpairs, the retained variance and the products do not depend on the random start.
TEST(IcaDecomposition, EigenpairsAndProjectionAgreeWithLapack) {
  const Mixture mix({.channels = 5, .sources = 3, .seconds = 8, .noise_uv = 1.0});
  const int nCh = mix.channels(), T = mix.T();
  const Centred data = CentredData(mix);
  const Eigen ref = LapackEigen(data.covariance, nCh);

  // m = 3 exercises the reduced case and m = 5 the full one, where A S must give back the centred
  // data.
  for (int m : {3, 5}) {
    SCOPED_TRACE(testing::Message() << "m = " << m);
    const RunOutcome run = Decompose(mix.path, Options(m, 0, 1));
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.d.K, m);

    // "_EMEG.eig": the eigenvalues, then the eigenvectors row by row.
    const zrtest::Bytes bytes = zrtest::ReadFileBytes(mix.dir / "mix_EMEG.eig");
    // The file holds 8-byte doubles: nCh eigenvalues, then the nCh x nCh vectors. For nCh = 5 that
    // is 8 · 5 · 6 = 240 bytes.
    ASSERT_EQ(bytes.size(), size_t(8 * nCh * (nCh + 1)));
    for (int k = 0; k < nCh; ++k) {
      EXPECT_NEAR(zrtest::F64At(bytes, 8 * k), ref.values[k], 1e-10 * ref.values[0]) << k;
      long double dot = 0;
      for (int j = 0; j < nCh; ++j)
        dot += zrtest::F64At(bytes, 8 * (nCh + j * nCh + k)) * ref.vectors[size_t(j) * nCh + k];
      EXPECT_NEAR(double(std::fabs(dot)), 1.0, 1e-9) << "eigenvector " << k;
    }

    double retained = 0, total = 0;
    // The leading m values go to `retained` and the rest to `total`, and the next line adds
    // `retained` back to get the sum of all. For example, values 4, 2, 1, 0.5, 0.5 with m = 3 give
    // 7/8 = 87.5 %.
    for (int k = 0; k < nCh; ++k) (k < m ? retained : total) += ref.values[k];
    total += retained;
    const std::string prefix = "// Druvel>  Retained variance after dimensionality reduction: ";
    auto line = std::find_if(run.log.begin(), run.log.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(line, run.log.end());
    EXPECT_EQ(line->substr(line->size() - 2), " %");
    // stod stops at the space before " %", so only the number after the prefix is parsed.
    EXPECT_NEAR(std::stod(line->substr(prefix.size())), 100.0 * retained / total, 2e-5);

    // A S is the projection of the centred data on the m leading eigenvectors.
    const double scale = std::sqrt(ref.values[0]);
    double worst = 0;
    for (int t = 0; t < T; ++t)
      for (int j = 0; j < nCh; ++j) {
        long double projected = 0;
        // The reference projection is the sum over the leading m vectors e_k of e_k (e_k · x).
        for (int k = 0; k < m; ++k) {
          long double along = 0;
          for (int i = 0; i < nCh; ++i) along += ref.vectors[size_t(i) * nCh + k] * data.x[i][t];
          projected += ref.vectors[size_t(j) * nCh + k] * along;
        }
        long double product = 0;
        for (int c = 0; c < run.d.K; ++c) product += (long double)run.d.A[j][c] * run.d.S[c][t];
        worst = std::max(worst, double(std::fabs(product - projected)));
        // With m = nCh the projector is the identity, so this checks the reference itself before
        // it is trusted for m < nCh.
        if (m == nCh) {
          // The full decomposition gives the centred data themselves.
          ASSERT_NEAR(double(projected), double(data.x[j][t]), 1e-9 * scale);
        }
      }
    // A and S are floats, so their product is held only to about 1e-5 of the signal scale.
    EXPECT_LT(worst, 1e-5 * scale);
  }
}

// Whiten is called directly with 1-based arrays: lambda[0], rows[0] and E[0] are unused, and each
// E[j] points into rows[j], which must outlive the call. D is time-major, with index t·nCh + j.
TEST(IcaDecomposition, WhitenedDataHaveUnitCovariance) {
  const Mixture mix({.channels = 5, .sources = 4, .seconds = 4});
  const int nCh = mix.channels(), T = mix.T(), m = 4;
  const Centred data = CentredData(mix);
  const Eigen ref = LapackEigen(data.covariance, nCh);
  std::vector<double> D(size_t(T) * nCh);
  for (int t = 0; t < T; ++t)
    for (int j = 0; j < nCh; ++j) D[size_t(t) * nCh + j] = double(data.x[j][t]);
  std::vector<double> lambda(size_t(nCh) + 1);
  std::vector<std::vector<double>> rows(size_t(nCh) + 1, std::vector<double>(size_t(nCh) + 1));
  std::vector<double*> E(size_t(nCh) + 1);
  for (int j = 1; j <= nCh; ++j) {
    lambda[j] = ref.values[j - 1];
    for (int k = 1; k <= nCh; ++k) rows[j][k] = ref.vectors[size_t(j - 1) * nCh + (k - 1)];
    E[j] = rows[j].data();
  }
  // BLAS access is bound after the reset, before Whiten runs.
  zrsim::reset();
  ASSERT_TRUE(InitMKLCBLASAccess());
  const emeg_ica::Whitening w = emeg_ica::Whiten(lambda.data(), E.data(), nCh, m, D.data(), T);
  // Z is m x T row-major; its covariance with divisor T must be the identity to 1e-9.
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      long double sum = 0;
      for (int t = 0; t < T; ++t)
        sum += (long double)w.Z[size_t(a) * T + t] * w.Z[size_t(b) * T + t];
      EXPECT_NEAR(double(sum / T), a == b ? 1.0 : 0.0, 1e-9) << a << ", " << b;
    }
  // R Q is the projector on the leading m eigenvectors.
  for (int i = 0; i < nCh; ++i)
    for (int j = 0; j < nCh; ++j) {
      // R is nCh x m and Q is m x nCh. Their product must equal the sum of e_k e_k^T over the
      // leading m vectors, which is not the identity when m < nCh.
      long double rq = 0, projector = 0;
      for (int k = 0; k < m; ++k) {
        rq += (long double)w.R[size_t(i) * m + k] * w.Q[size_t(k) * nCh + j];
        projector +=
            (long double)ref.vectors[size_t(i) * nCh + k] * ref.vectors[size_t(j) * nCh + k];
      }
      EXPECT_NEAR(double(rq), double(projector), 1e-12);
    }
}

// One fixed-point step against the update written out in long double for each
// non-linearity.
TEST(IcaDecomposition, FixedPointStepOfEachNonlinearity) {
  // Small deterministic sinusoid data. The start vector is already of unit length: 0.36 + 0.2304 +
  // 0.4096 = 1.
  const int m = 3, T = 64;
  std::vector<double> Z(size_t(m) * T);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < T; ++t) Z[size_t(i) * T + t] = std::sin(0.37 * t * (i + 1) + i) * 1.5;
  const std::vector<double> start = {0.6, -0.48, 0.64};
  zrsim::reset();
  ASSERT_TRUE(InitMKLCBLASAccess());
  const struct {
    emeg_ica::Nonlinearity nonlinearity;
    // The new direction's component i before normalising, from y = Z^T w.
    std::function<long double(int, const std::vector<long double>&)> update;
  } cases[] = {
      {emeg_ica::Nonlinearity::kCubic,
       [&](int i, const std::vector<long double>& y) {
         long double s = 0;
         // Cubic rule: mean of z·y³ minus 3w.
         for (int t = 0; t < T; ++t) s += Z[size_t(i) * T + t] * y[t] * y[t] * y[t];
         return s / T - 3 * start[i];
       }},
      {emeg_ica::Nonlinearity::kTanh,
       [&](int i, const std::vector<long double>& y) {
         long double s = 0, beta = 0;
         for (int t = 0; t < T; ++t) {
           // Tanh rule: mean of z·tanh(y) minus the mean of 1 - tanh²(y) times w.
           s += Z[size_t(i) * T + t] * std::tanh(y[t]);
           beta += 1 - std::tanh(y[t]) * std::tanh(y[t]);
         }
         return (s - beta * start[i]) / T;
       }},
      {emeg_ica::Nonlinearity::kGauss,
       [&](int i, const std::vector<long double>& y) {
         long double s = 0, beta = 0;
         for (int t = 0; t < T; ++t) {
           // Gauss rule: with e = exp(-y²/2), mean of z·y·e minus the mean of (1 - y²)·e times w.
           const long double e = std::exp(-y[t] * y[t] / 2);
           s += Z[size_t(i) * T + t] * y[t] * e;
           beta += (1 - y[t] * y[t]) * e;
         }
         return (s - beta * start[i]) / T;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.nonlinearity));
    std::vector<long double> y(static_cast<size_t>(T));
    for (int t = 0; t < T; ++t)
      for (int i = 0; i < m; ++i) y[t] += Z[size_t(i) * T + t] * start[i];
    std::vector<long double> expected(static_cast<size_t>(m));
    long double norm = 0;
    // The references are not normalised; the comparison below divides by their norm, so
    // UpdateDirection must leave a unit vector in w.
    for (int i = 0; i < m; ++i) norm += (expected[i] = c.update(i, y)) * expected[i];
    std::vector<double> w = start;
    // Fresh scratch of size m by T for each case.
    emeg_ica::UpdateScratch scratch(m, T);
    emeg_ica::UpdateDirection(c.nonlinearity, Z.data(), m, T, w.data(), scratch);
    for (int i = 0; i < m; ++i) EXPECT_NEAR(w[i], double(expected[i] / std::sqrt(norm)), 1e-13);
  }
  // The flags' precedence.
  const struct {
    int pow3, tanh, gauss;
    emeg_ica::Nonlinearity chosen;
  } flags[] = {{1, 0, 0, emeg_ica::Nonlinearity::kCubic}, {1, 1, 1, emeg_ica::Nonlinearity::kCubic},
               {0, 1, 0, emeg_ica::Nonlinearity::kTanh},  {0, 1, 1, emeg_ica::Nonlinearity::kTanh},
               {0, 0, 1, emeg_ica::Nonlinearity::kGauss}, {0, 0, 0, emeg_ica::Nonlinearity::kGauss},
               {-2, 0, 0, emeg_ica::Nonlinearity::kCubic}};
  // Pow3 wins over tanh, and tanh over gauss. All zero falls to gauss, and any nonzero value, even
  // -2, counts as set.
  for (const auto& f : flags)
    EXPECT_EQ(emeg_ica::ChosenNonlinearity(Options(1, f.pow3, f.tanh, f.gauss)), f.chosen)
        << f.pow3 << f.tanh << f.gauss;
}

// Two runs with the same seed string must agree bit for bit. Each A row holds K = 3 floats and
// each S row holds T floats.
TEST(IcaDecomposition, OneSeedClockGivesBitIdenticalResults) {
  const Mixture mix({.channels = 5, .sources = 3, .seconds = 8});
  const RunOutcome first = Decompose(mix.path, Options(3, 0, 1), "1700000000");
  const RunOutcome second = Decompose(mix.path, Options(3, 0, 1), "1700000000");
  ASSERT_TRUE(first.result && second.result);
  ASSERT_EQ(first.d.K, 3);
  ASSERT_EQ(second.d.K, 3);
  for (int j = 0; j < 5; ++j)
    EXPECT_EQ(std::memcmp(first.d.A[j], second.d.A[j], 3 * sizeof(float)), 0) << j;
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(std::memcmp(first.d.S[c], second.d.S[c], size_t(mix.T()) * sizeof(float)), 0) << c;
}

// The lines of a run and the components they announce, for the options of each row.
TEST(IcaDecomposition, OptionsShapeTheRunAsItsLinesSay) {
  const Mixture mix({.channels = 5, .sources = 3, .seconds = 8});
  // With an iteration limit of 0 every attempt logs 0 iterations and restarts, as in the fourth
  // row.
  const std::string restart1 =
      "// Druvel>  IC #: 1  Number of Iterations: 0 (restarting) (elapsed time: N secs)";
  const struct {
    const char* name;
    FastICAOptions options;
    Lines dimension;  // the reduction or dimensionality line, if any
    int K;
    std::function<void(const Lines&)> check;
  } cases[] = {
      {"more components than channels",
       Options(100, 0, 1),
       {"// Druvel>  Maximum number of components will be reduced from 100 to 5"},
       5,
       {}},
      {"fewer components",
       Options(2, 0, 1),
       {"// Druvel>  Dimensionality will be reducted from 5 to 2"},
       2,
       {}},
      {"EPSL above 1 accepts every first start",
       Options(3, 0, 1, 0, 1.5),
       {"// Druvel>  Dimensionality will be reducted from 5 to 3"},
       3,
       [](const Lines& log) {
         int ics = 0;
         for (const auto& l : log)
           if (l.rfind("// Druvel>  IC #: ", 0) == 0) {
             ++ics;
             // An EPSL above 1 makes the first check accept, so each of the three components
             // reports exactly one iteration.
             EXPECT_NE(l.find("  Number of Iterations: 1 (elapsed time: "), std::string::npos) << l;
           }
         EXPECT_EQ(ics, 3);
       }},
      {"MaxNrIters 0 fails every attempt",
       Options(5, 0, 1, 0, 1e-6, 0),
       {},
       0,
       [&](const Lines& log) {
         // Five restarts, the give-up line, then the end line. The run still returns true with K =
         // 0, unlike a negative limit.
         const Lines tail(log.end() - 7, log.end());
         EXPECT_EQ(tail, (Lines{restart1, restart1, restart1, restart1, restart1,
                                "// Druvel>  Too many failures to converge....giving up!",
                                "// Druvel>  No components found. Exiting plugin."}));
       }},
      {"no component asked for",
       Options(0, 0, 1),
       {"// Druvel>  Dimensionality will be reducted from 5 to 0"},
       0,
       [](const Lines& log) {
         // With no component asked, nothing is retained, so the line reports 0.000000 %.
         EXPECT_NE(std::find(log.begin(), log.end(),
                             "// Druvel>  Retained variance after dimensionality reduction: "
                             "0.000000 %"),
                   log.end());
         EXPECT_EQ(log.back(), "// Druvel>  No components found. Exiting plugin.");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome run = Decompose(mix.path, c.options);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.d.K, c.K);
    // Steps are checked relative to the mean-removal line. The dimension line, if any, comes
    // first; one line after the steps goes unchecked, and the FastICA line must follow it.
    const auto from = std::find(run.log.begin(), run.log.end(),
                                "// Druvel>  Removing the means from data matrix...");
    ASSERT_NE(from, run.log.end());
    // The steps of the decomposition in their order.
    Lines steps(c.dimension);
    for (const char* line :
         {"// Druvel>  Computing covariance matrix of data...",
          "// Druvel>  Covariance matrix computed (elapsed time: N secs)",
          "// Druvel>  Computing eigenvalues and eigenvectors of the covariance matrix...",
          "// Druvel>  Saving eigenvalues and eigenvectors of the covariance matrix..."})
      steps.push_back(line);
    EXPECT_EQ(Lines(from + 1, from + 1 + long(steps.size())), steps);
    EXPECT_EQ(*(from + 2 + long(steps.size())),
              "// Druvel>  Running FastICA computation (deflation approach)...");
    if (c.check) c.check(run.log);
    // The result files go on under the cursor; without components the run ends without it.
    EXPECT_EQ(run.busyAfter, c.K > 0);
  }
}

// The attempt bookkeeping, driven by a script of attempts: each gives the iteration count it
// ends with (10 = the limit, a failure) and the seconds it takes.
TEST(IcaDeflation, FailedAttemptsRetryTheComponentUntilTheSixthInARow) {
  // An attempt returning the limit of 10 counts as a failure. A success logs one more iteration
  // than it returned ({3, 4} logs 4, {0, 0} logs 1, and {9, 0} logs 10 with no restart), while a
  // failure logs the limit.
  const int kLimit = 10;
  const struct {
    const char* name;
    int m;
    std::vector<std::pair<int, int>> attempts;  // iterations, seconds
    std::vector<int> sought;                    // the component each attempt seeks
    Lines log;
    int K;
  } cases[] = {
      {"five failures, then a success resets the count",
       2,
       {{10, 1}, {10, 0}, {10, 2}, {10, 0}, {10, 0}, {3, 4}, {10, 0}, {0, 0}},
       {1, 1, 1, 1, 1, 1, 2, 2},
       {"// Druvel>  IC #: 1  Number of Iterations: 10 (restarting) (elapsed time: 1 secs)",
        "// Druvel>  IC #: 1  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 1  Number of Iterations: 10 (restarting) (elapsed time: 2 secs)",
        "// Druvel>  IC #: 1  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 1  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 1  Number of Iterations: 4 (elapsed time: 4 secs) ",
        "// Druvel>  IC #: 2  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 2  Number of Iterations: 1 (elapsed time: 0 secs) "},
       2},
      {"a sixth failure in a row later keeps the components found",
       4,
       {{2, 0},
        {10, 0},
        {10, 0},
        {10, 0},
        {9, 0},
        {10, 0},
        {10, 0},
        {10, 0},
        {10, 0},
        {10, 0},
        {10, 3}},
       {1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3},
       {"// Druvel>  IC #: 1  Number of Iterations: 3 (elapsed time: 0 secs) ",
        "// Druvel>  IC #: 2  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 2  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 2  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 2  Number of Iterations: 10 (elapsed time: 0 secs) ",
        "// Druvel>  IC #: 3  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 3  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 3  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 3  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  IC #: 3  Number of Iterations: 10 (restarting) (elapsed time: 0 secs)",
        "// Druvel>  Too many failures to converge....giving up!"},
       2},
      {"no dimension, no attempt", 0, {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
    // Each attempt pops one script entry and advances `now` by its seconds before returning. Each
    // logged elapsed time is therefore that attempt's own duration, whatever the start value.
    std::deque<std::pair<int, int>> script(c.attempts.begin(), c.attempts.end());
    std::vector<int> sought;
    long now = 1000;
    zr::HostReport report;
    const int K = emeg_ica::RunDeflation(
        report, c.m, kLimit,
        [&](int component) {
          sought.push_back(component);
          if (script.empty()) {
            // A call beyond the script is reported and answered with 0 so that the run can finish.
            ADD_FAILURE() << "more attempts than scripted";
            return 0;
          }
          const auto [iterations, seconds] = script.front();
          script.pop_front();
          now += seconds;
          return iterations;
        },
        [&] { return now; });
    EXPECT_EQ(K, c.K);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(sought, c.sought);
    EXPECT_EQ(zrsim::logLines(), c.log);
  }
}

}  // namespace

namespace {

TEST(IcaFeatureConstants, BandsAndLagsFollowTheSamplingFrequency) {
  const struct {
    double fs;
    int T;
    emeg_ica::SpectralBands bands;
    emeg_ica::LagRange lags;
  } cases[] = {
      {250.0, 60000, {.nb = 250, .N = 65536, .q = 131, .kL = 4, .kH = 98}, {107, 428}},
      {250.0, 5000, {.nb = 250, .N = 8192, .q = 16, .kL = 4, .kH = 98}, {107, 428}},
      {1000.0, 65536, {.nb = 1000, .N = 65536, .q = 32, .kL = 4, .kH = 98}, {428, 1714}},
      // Short series: fewer bins than bands leaves q at 0.
      {250.0, 300, {.nb = 250, .N = 512, .q = 1, .kL = 4, .kH = 98}, {107, 428}},
      {250.0, 100, {.nb = 250, .N = 128, .q = 0, .kL = 4, .kH = 98}, {107, 428}},
      // Below 5 bands there is no band above 1.5 Hz; at 1 Hz a single band.
      {4.5, 1, {.nb = 4, .N = 2, .q = 0, .kL = 0, .kH = 3}, {1, 7}},
      {1.0, 8, {.nb = 1, .N = 8, .q = 4, .kL = 0, .kH = 0}, {0, 1}},
      {0.5, 8, {.nb = 0, .N = 8, .q = 0, .kL = 0, .kH = -1}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.T << " samples");
    const emeg_ica::SpectralBands b = emeg_ica::SpectralBandsFor(c.fs, c.T);
    EXPECT_EQ(b.nb, c.bands.nb);
    EXPECT_EQ(b.N, c.bands.N);
    EXPECT_EQ(b.q, c.bands.q);
    EXPECT_EQ(b.kL, c.bands.kL);
    EXPECT_EQ(b.kH, c.bands.kH);
    const emeg_ica::LagRange lags = emeg_ica::HeartRateLags(c.fs);
    EXPECT_EQ(lags.Lmin, c.lags.Lmin);
    EXPECT_EQ(lags.Lmax, c.lags.Lmax);
  }
  // No band to average: no gradient, and nothing read outside the series.
  const std::vector<float> s = {1, -1, 2, 0, 1, 3, -2, 1};
  // With nb = 0 the gradient must be exactly 0.
  EXPECT_EQ(emeg_ica::SpectralGradient(s.data(), 8, 0.5, emeg_ica::SpectralBandsFor(0.5, 8)), 0.0f);
}

// The spread uses divisor K - 1. For {1, 2, 3, 6}: mean 3, squared deviations 4 + 1 + 0 + 9 = 14,
// variance 14/3, sd 2.1602, so 1 maps to -2/2.1602 = -0.9258.
TEST(IcaFeatureConstants, ZScoresUseTheSpreadOverComponents) {
  const struct {
    std::vector<float> values, z;
  } cases[] = {
      {{2.5f}, {2.5f}},                          // one component: the raw value
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // a constant feature
      {{3.0f, 3.0f}, {3.0f, 3.0f}},
      {{1.0f, 3.0f}, {-0.70710678f, 0.70710678f}},  // sd with divisor K - 1 = sqrt(2)
      {{1.0f, 2.0f, 3.0f, 6.0f}, {-0.9258201f, -0.46291005f, 0.0f, 1.3887302f}},
  };
  for (const auto& c : cases) {
    const std::vector<float> z = emeg_ica::ZScores(c.values);
    ASSERT_EQ(z.size(), c.z.size());
    for (size_t i = 0; i < z.size(); ++i)
      EXPECT_NEAR(z[i], c.z[i], 1e-6) << testing::PrintToString(c.values) << " " << i;
  }
}

}  // namespace
