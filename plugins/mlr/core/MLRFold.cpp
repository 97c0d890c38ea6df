// One fold of the cross-validated kernel regression: normalisation, the kernel system, one
// model per predictor, voxel weights, predictions and their quality.
#include "MLRFold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "MLRData.h"
#include "MLRGcv.h"
#include "MLRRVM.h"
#include "numerics/statistics.h"
#include "zr/host_service_binders.h"
#include "zr/text_format.h"

namespace mlr {
namespace {

// Pooled variance of every value of an rows x cols block (both sums divided by rows*cols).
double pooledVariance(const numerics::Matrix<double>& m, std::int64_t rows, std::int64_t cols) {
  // Uses the population form: values 1, 2, 3, 4 in a 2 x 2 block give mean 2.5 and variance 1.25;
  // the result is zero whenever every value in the block is equal.
  const double count = static_cast<double>(rows * cols);
  double sum = 0.0;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) sum += m[r][c];
  const double mean = sum / count;
  double ss = 0.0;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < cols; ++c) ss += (m[r][c] - mean) * (m[r][c] - mean);
  return ss / count;
}

// Turns the progress display off and reports both in a dialog and in the log; the caller then goes
// on with the fold.
void warnZeroPredictors(const char* which, zr::Report& report) {
  report.progress(false);
  const std::string set = which;
  report.warning("Warning: all " + set +
                 " predictors are zero in this split.\nNext time, please try using less folds!");
  report.information("// Plugin > Warning: all " + set + " predictors are zero in this split.");
}

// Spacing lines in the log between the fold's stages.
void blankLines(int count, zr::Report& report) {
  for (int i = 0; i < count; ++i) report.information("");
}

// Column means (divisor rows) and sample variances (divisor rows - 1) of a rows x V block
// (row-major, contiguous).
void columnStatistics(const double* m, std::int64_t rows, std::int64_t V, std::vector<double>& mean,
                      std::vector<double>& variance) {
  // Both vectors are reset to V zeros first, so vectors left over from an earlier call can be
  // passed; row r of the block starts at m + r*V.
  mean.assign(V, 0.0);
  variance.assign(V, 0.0);
  for (std::int64_t r = 0; r < rows; ++r) {
    const double* row = m + r * V;
    for (std::int64_t v = 0; v < V; ++v) mean[v] += row[v];
  }
  for (std::int64_t v = 0; v < V; ++v) mean[v] /= static_cast<double>(rows);
  for (std::int64_t r = 0; r < rows; ++r) {
    const double* row = m + r * V;
    for (std::int64_t v = 0; v < V; ++v) variance[v] += (row[v] - mean[v]) * (row[v] - mean[v]);
  }
  for (std::int64_t v = 0; v < V; ++v) variance[v] /= static_cast<double>(rows - 1);
}

// "TCNormType" and the data factor, applied with the set's own statistics. The per-voxel
// divisor (type 1) or factor (type 2) is taken once per voxel, not once per value.
void normalise(double* m, std::int64_t rows, std::int64_t V, const std::vector<double>& mean,
               const std::vector<double>& variance, int type, double factor) {
  // Type 1 divides by the standard deviation (a z-score), type 2 multiplies by 100/mean (percent
  // of the mean), and any other type only multiplies by the factor; mean 200, value 210 and factor
  // 1 give 5 under type 2.
  std::vector<double> scale(V, 1.0);
  if (type == 1)
    for (std::int64_t v = 0; v < V; ++v) scale[v] = std::sqrt(variance[v]);
  else if (type == 2)
    for (std::int64_t v = 0; v < V; ++v) scale[v] = 100.0 / mean[v];
  for (std::int64_t r = 0; r < rows; ++r) {
    double* row = m + r * V;
    if (type == 1)
      for (std::int64_t v = 0; v < V; ++v) row[v] = (row[v] - mean[v]) / scale[v] * factor;
    else if (type == 2)
      for (std::int64_t v = 0; v < V; ++v) row[v] = (row[v] - mean[v]) * scale[v] * factor;
    else
      for (std::int64_t v = 0; v < V; ++v) row[v] *= factor;
  }
}

// Exact comparison: only values equal to 0.0 are counted.
std::int64_t countZeros(const std::vector<double>& values) {
  std::int64_t count = 0;
  for (double v : values) count += v == 0.0;
  return count;
}

// Stores `count` values normalised as "OutMapNormType"/"OutPredNormType" say.
void storeNormalised(const double* values, std::int64_t count, int type, float* out) {
  // Type 1 is a z-score with the sample standard deviation (divisor count-1), type 2 is the
  // percent difference from the mean, and any other type keeps the raw value; all are rounded to
  // float.
  double sum = 0.0;
  for (std::int64_t i = 0; i < count; ++i) sum += values[i];
  const double mean = sum / static_cast<double>(count);
  double ss = 0.0;
  for (std::int64_t i = 0; i < count; ++i) ss += (values[i] - mean) * (values[i] - mean);
  const double sd = std::sqrt(ss / static_cast<double>(count - 1));
  for (std::int64_t i = 0; i < count; ++i) {
    double x = values[i];
    if (type == 1)
      x = (x - mean) / sd;
    else if (type == 2)
      x = (x - mean) / mean * 100.0;
    out[i] = static_cast<float>(x);
  }
}

// Returns false so that a caller can end its fold with a single return statement.
bool blasFailed(zr::Report& report) {
  report.progress(false);
  report.warning("The host's matrix service failed! Exiting plugin.");
  report.information("// Plugin > The host's matrix service failed! Exiting plugin.");
  return false;
}

// Sample standard deviation (divisor n-1) of the n training values, used for one of the RVM
// arguments.
double sampleSd(const double* y, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += y[i];
  const double mean = sum / n;
  double ss = 0.0;
  for (int i = 0; i < n; ++i) ss += (y[i] - mean) * (y[i] - mean);
  return std::sqrt(ss / (n - 1));
}

}  // namespace

// Weight maps (V columns) and predicted courses (T columns) get one row per fold-predictor pair;
// correlations and errors start at zero.
FoldResults::FoldResults(int folds, int predictors, std::int64_t voxels, std::int64_t timePoints)
    : F_(folds),
      P_(predictors),
      V_(voxels),
      T_(timePoints),
      corr_(static_cast<std::size_t>(folds) * predictors, 0.0f),
      err_(static_cast<std::size_t>(folds) * predictors, 0.0f),
      weights_(0, static_cast<long>(folds) * predictors - 1, 0, voxels - 1),
      courses_(0, static_cast<long>(folds) * predictors - 1, 0, timePoints - 1) {}

double kernelScale(int rule, std::int64_t voxels) {
  // The voxel count is divided by 10 first: with 1000 voxels x is 100, so rule 1 gives
  // 1/log10(100) = 0.5, rule 2 gives 0.01, rule 3 gives 1e-4, rule 4 gives 1e-6 and any other rule
  // gives 1.
  const double x = static_cast<double>(voxels) / 10.0;
  switch (rule) {
    case 1:
      return 1.0 / std::log10(x);
    case 2:
      return 1.0 / x;
    case 3:
      return 1.0 / (x * x);
    case 4:
      return 1.0 / (x * x * x);
    default:
      return 1.0;
  }
}

numerics::Matrix<double>& FoldWorkspace::rows(std::int64_t rows, std::int64_t V) {
  // The block is kept while the shape matches, so a workspace reused over folds of equal size
  // allocates only once.
  if (rows != count_ || V != V_) {
    rows_ = numerics::Matrix<double>();  // the old block goes before the new one is taken
    // Marking the workspace empty before allocating means that, should the allocation throw, the
    // next call allocates again instead of returning the released block under its old sizes.
    count_ = V_ = -1;
    rows_ = zeroBased(rows, V);
    count_ = rows;
    V_ = V;
  }
  return rows_;
}

RegularisedInverse::RegularisedInverse(const double* phi, int n, double* const* G, double lambda)
    : m_(n + 1), lambda_(lambda) {
  // G is the (n+1) x (n+1) matrix built by runFold; its infinity norm is its largest absolute row
  // sum.
  const int m = m_;
  double infinityNorm = 0.0;
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = 0; j < m; ++j) sum += std::fabs(G[i][j]);
    infinityNorm = std::max(infinityNorm, sum);
  }
  // The factorisation is tried only for a positive, finite lambda that passes this size test
  // against the norm; algorithm 1 passes lambda 0 and so always takes the GcvSearch decomposition
  // at the end.
  if (lambda > 0.0 && std::isfinite(infinityNorm) && lambda >= 2e-6 * (infinityNorm + lambda)) {
    // G + lambda I = U^T U, U upper triangular in factor_'s upper triangle, row by row: row k
    // of U, then the trailing rows lose its outer product (contiguous row updates).
    factor_ = zeroBased(m, m);
    // Only the upper triangle is filled, read and updated; the lower one is never set.
    for (int i = 0; i < m; ++i)
      for (int j = i; j < m; ++j) factor_[i][j] = G[i][j] + (i == j ? lambda : 0.0);
    factorised_ = true;
    for (int k = 0; k < m; ++k) {
      double* uk = factor_[k];
      const double pivot = uk[k];
      if (!(pivot > 0.0) || !std::isfinite(pivot)) {
        factorised_ = false;  // rounding spoilt the factor: the decomposition below
        break;
      }
      const double root = std::sqrt(pivot);
      uk[k] = root;
      for (int j = k + 1; j < m; ++j) uk[j] /= root;
      for (int i = k + 1; i < m; ++i) {
        // f is U[k][i]: by symmetry, trailing entry (i, j) loses U[k][i] times U[k][j], for j from
        // i onward only.
        const double f = uk[i];
        double* row = factor_[i];
        for (int j = i; j < m; ++j) row[j] -= f * uk[j];
      }
    }
    if (factorised_) return;
    // The partial factor is released before the fallback decomposition is built.
    factor_ = numerics::Matrix<double>();
  }
  // Reached when the Cholesky path is not taken or breaks down; solve then asks this decomposition
  // for the coefficients at lambda_.
  decomposed_ = std::make_unique<GcvSearch>(phi, n, G[0]);
}

RegularisedInverse::~RegularisedInverse() = default;

void RegularisedInverse::solve(const double* y, const double* PhiTy, double* c) const {
  if (!factorised_) {
    // The decomposed path works from y itself, not from Phi^T y.
    const std::vector<double> coefficients = decomposed_->coefficients(y, lambda_);
    std::copy(coefficients.begin(), coefficients.end(), c);
    return;
  }
  // U^T z = Phi^T y (column by column: z_k, then the rest loses row k of U times z_k), then
  // U c = z by rows from the last.
  std::vector<double> z(PhiTy, PhiTy + m_);
  for (int k = 0; k < m_; ++k) {
    const double* uk = factor_[k];
    z[k] /= uk[k];
    const double zk = z[k];
    for (int j = k + 1; j < m_; ++j) z[j] -= uk[j] * zk;
  }
  for (int i = m_ - 1; i >= 0; --i) {
    const double* ui = factor_[i];
    double sum = z[i];
    // Each c[j] with j > i was written by an earlier iteration, so c needs no initial values.
    for (int j = i + 1; j < m_; ++j) sum -= ui[j] * c[j];
    c[i] = sum / ui[i];
  }
}

bool runFold(const RunData& d, const FoldSettings& settings, int f, FoldResults& results,
             zr::Report& report, const FoldSolverMaker& makeSolver) {
  // A fresh workspace for each call: the data block is allocated and released within this one
  // fold.
  FoldWorkspace workspace;
  return runFold(d, settings, f, results, report, workspace, makeSolver);
}

bool runFold(const RunData& d, const FoldSettings& settings, int f, FoldResults& results,
             zr::Report& report, FoldWorkspace& workspace, const FoldSolverMaker& makeSolver) {
  // The fold count is the number of training row sets; method 2 reports each fold as a study.
  const int F = static_cast<int>(d.trainRows.size());
  const char* unit = settings.method == 2 ? "study" : "fold";
  const std::vector<int>& trainRows = d.trainRows[f];
  const std::vector<int>& testRows = d.testRows[f];
  const int n = static_cast<int>(trainRows.size());
  const std::int64_t L = static_cast<std::int64_t>(testRows.size());
  const std::int64_t V = d.V, T = d.T;
  const int P = d.P;

  report.information(zr::formatText("// Plugin>  Preparing data and predictors for %s n.%i/%i ...",
                                    unit, f + 1, F));
  // The training rows, then the test rows, in the run's one block: both sets contiguous.
  numerics::Matrix<double>& X = workspace.rows(n + L, V);
  double* const xtr = X.data();
  double* const xte = xtr + static_cast<std::size_t>(n) * V;
  numerics::Matrix<double> Ytr = zeroBased(n, P), Yte = zeroBased(L, P);
  for (int i = 0; i < n; ++i) {
    std::copy(d.data[trainRows[i]], d.data[trainRows[i]] + V, xtr + static_cast<std::size_t>(i) * V);
    for (int p = 0; p < P; ++p) Ytr[i][p] = d.predictors[trainRows[i]][p];
  }
  for (std::int64_t i = 0; i < L; ++i) {
    std::copy(d.data[testRows[i]], d.data[testRows[i]] + V, xte + static_cast<std::size_t>(i) * V);
    for (int p = 0; p < P; ++p) Yte[i][p] = d.predictors[testRows[i]][p];
  }

  report.information("// Plugin > Checking variance for training and testing predictors ...");
  // A zero pooled variance only warns; the fold still runs.
  if (pooledVariance(Ytr, n, P) == 0.0) warnZeroPredictors("training", report);
  if (pooledVariance(Yte, L, P) == 0.0) warnZeroPredictors("testing", report);

  report.information("// Plugin>>>>  Z-normalizing training and test data ...");
  std::vector<double> trainMean, trainVariance, testMean, testVariance;
  // Statistics come from the raw values before normalise changes the block, and each set is
  // normalised with its own statistics, not with the training ones.
  columnStatistics(xtr, n, V, trainMean, trainVariance);
  columnStatistics(xte, L, V, testMean, testVariance);
  // tcScaleFactor is a power of ten: 2 gives a factor of 100.
  const double factor = std::pow(10.0, settings.tcScaleFactor);
  normalise(xtr, n, V, trainMean, trainVariance, settings.tcNormType, factor);
  normalise(xte, L, V, testMean, testVariance, settings.tcNormType, factor);

  report.information(
      "// Plugin > Checking the mean and the variance of training and testing data ...");
  // The counts use the statistics taken before normalisation; any zero mean or variance ends the
  // fold, so 5 zero-variance voxels out of 1000 report 0.50% and return false.
  const std::int64_t zeros[4] = {countZeros(trainMean), countZeros(trainVariance),
                                 countZeros(testMean), countZeros(testVariance)};
  const char* const kinds[4] = {"mean training", "variance training", "mean testing",
                                "variance testing"};
  for (int k = 0; k < 4; ++k)
    report.information(
        zr::formatText("// Plugin>>>>>> Number of zero %s voxels : %i (%.2f%%)", kinds[k],
                       static_cast<int>(zeros[k]),
                       static_cast<double>(zeros[k]) * 100.0 / static_cast<double>(V)));
  report.progress(false);
  if (zeros[0] + zeros[1] + zeros[2] + zeros[3] > 0) {
    report.warning(
        "Voxels with zero mean or zero variance detected!\nPlease check the voxel selection (e. "
        "g. use a different mask or VOI).");
    report.information(
        "// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin.");
    return false;
  }
  // The progress display is switched back on only when the checks pass.
  report.progress(true);

  blankLines(3, report);
  report.information(
      zr::formatText("// Plugin>>>>  Crossvalidation/Training (%s n.%i/%i) ...", unit, f + 1, F));
  const int Vi = static_cast<int>(V);
  KernelSystem system;
  system.n = n;
  // The scale depends on V, the voxel count of the whole selection.
  system.scale = kernelScale(settings.kernelScale, V);
  const int m = n + 1;
  numerics::Matrix<double> Phi = zeroBased(n, m), G = zeroBased(m, m);
  {  // the kernel is needed only to fill the design
    numerics::Matrix<double> K = zeroBased(n, n);
    // K = Xtr Xtr^T (second operand transposed), the n x n linear kernel of the normalised
    // training rows.
    if (static_intf::zr_intel_matrix_matrix_mult_d(xtr, xtr, K.data(), n, n, Vi, 0, 1) != 0)
      return blasFailed(report);
    // Phi is the scaled kernel plus a last column of ones, whose coefficient c[n] becomes the
    // bias.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) Phi[i][j] = system.scale * K[i][j];
      Phi[i][n] = 1.0;
    }
  }
  // G = Phi^T Phi, (n+1) x (n+1), with the first operand transposed.
  if (static_intf::zr_intel_matrix_matrix_mult_d(Phi.data(), Phi.data(), G.data(), m, m, n, 1, 0) !=
      0)
    return blasFailed(report);
  system.Phi = Phi.get();
  system.G = G.get();

  // Algorithms 1 and 2 share one regularised inverse for all predictors.
  std::unique_ptr<RegularisedInverse> inverse;
  std::unique_ptr<FoldSolver> solver;
  // Algorithm 1 uses lambda 0 and algorithm 2 uses settings.lambda; algorithm 3 needs a solver
  // maker or throws; algorithm 4 builds neither, since RVM runs once per predictor.
  if (settings.algorithm == 1 || settings.algorithm == 2) {
    inverse = std::make_unique<RegularisedInverse>(Phi.data(), n, G.get(),
                                                   settings.algorithm == 1 ? 0.0 : settings.lambda);
  } else if (settings.algorithm == 3) {
    const FoldContext context{f, F, settings.method, P, &settings};
    if (!makeSolver) throw std::logic_error("no solver for the GCV ridge search");
    solver = makeSolver(system, context);
  }
  G = numerics::Matrix<double>();  // the solvers keep what they need of it
  system.G = nullptr;

  // Buffers shared by all predictors: y holds one predictor's training column and c its n+1
  // coefficients.
  numerics::Vector<double> y = zeroBased(n), PhiTy = zeroBased(m), c = zeroBased(m);
  numerics::Matrix<double> A = zeroBased(P, n);  // row p: the dual weights of predictor p
  numerics::Matrix<double> W = zeroBased(P, V);  // row p: the voxel weights of predictor p
  std::vector<double> bias(P);
  for (int p = 0; p < P; ++p) {
    for (int i = 0; i < n; ++i) y[i] = Ytr[i][p];
    // PhiTy = Phi^T y, the right-hand side that every solver receives.
    if (static_intf::zr_intel_matrix_vector_mult_d(Phi.data(), y.get(), PhiTy.get(), n, m, 1) != 0)
      return blasFailed(report);
    if (settings.algorithm == 3) {
      // A failing GCV solve ends the fold without any further message here.
      if (!solver->solve(p, y.get(), PhiTy.get(), c.get())) return false;
    } else if (settings.algorithm == 4) {
      // RVM is given 1/n^4 and one tenth of y's sample standard deviation along with the iteration
      // limits from the settings; n = 10 gives 1e-4 for the first.
      RVM(Phi.data(), n, m, y.get(), PhiTy.get(), 1.0 / std::pow(static_cast<double>(n), 4),
          0.1 * sampleSd(y.get(), n), c.get(), settings.rvmMaxIterations, settings.rvmAlphaMax,
          settings.rvmMinDeltaLogAlpha, report);
      double size = 0.0;
      for (int i = 0; i < n; ++i) size += std::fabs(c[i]);
      // Only the n dual weights count, not the bias; the negated test also catches a NaN sum.
      if (!(size > 0.0)) {
        report.progress(false);
        report.information("// Plugin> RVM numerical issues encountered! Exiting plugin");
        return false;
      }
    } else {
      inverse->solve(y.get(), PhiTy.get(), c.get());
    }
    // A prediction is scale * sum_i c_i (x . xtr_i) + c_n = x . (sum_i scale c_i xtr_i) + c_n, so
    // row p of A times Xtr is the voxel weight map and c[n] is the bias.
    for (int i = 0; i < n; ++i) A[p][i] = system.scale * c[i];
    bias[p] = c[n];
  }
  // Every predictor's voxel weights in one pass over the training rows: W = A Xtr.
  if (static_intf::zr_intel_matrix_matrix_mult_d(A.data(), xtr, W.data(), P, Vi, n, 0, 0) != 0)
    return blasFailed(report);

  blankLines(2, report);
  report.information(
      zr::formatText("// Plugin>>>>  Crossvalidation: Testing (%s n.%i/%i) ...", unit, f + 1, F));
  numerics::Matrix<double> predictedTest = zeroBased(L, P), predicted = zeroBased(T, P);
  // predictedTest = Xte W^T over the normalised test rows; predicted covers all T rows of d.data
  // as assembled, without this fold's normalisation; the bias is added afterwards.
  if (static_intf::zr_intel_matrix_matrix_mult_d(xte, W.data(), predictedTest.data(),
                                                 static_cast<int>(L), P, Vi, 0, 1) != 0 ||
      static_intf::zr_intel_matrix_matrix_mult_d(d.data[0], W.data(), predicted.data(),
                                                 static_cast<int>(T), P, Vi, 0, 1) != 0)
    return blasFailed(report);
  for (std::int64_t i = 0; i < L; ++i)
    for (int p = 0; p < P; ++p) predictedTest[i][p] += bias[p];
  for (std::int64_t t = 0; t < T; ++t)
    for (int p = 0; p < P; ++p) predicted[t][p] += bias[p];
  report.information(
      zr::formatText("// Plugin>>>>>>>>>>>>>>>>> Crossvalidation/Testing (%s n.%i/%i) "
                     "<<<<<<<<<<<<<<<<<<<<<<<<<",
                     unit, f + 1, F));

  // Quality of each held-out prediction, in single precision (1-based for the statistics).
  std::vector<float> truth(L + 1), guess(L + 1);
  // Gathers one predictor's predicted course so that storeNormalised can read it contiguously.
  std::vector<double> column(T);
  for (int p = 0; p < P; ++p) {
    report.information(zr::formatText("// Plugin>>>>>>>>>>>>>>>>> Predictor n.%i/%i:", p + 1, P));
    double squares = 0.0;
    // Index 0 of truth and guess is unused; each error is taken from the float-rounded values.
    for (std::int64_t i = 0; i < L; ++i) {
      truth[i + 1] = static_cast<float>(Yte[i][p]);
      guess[i + 1] = static_cast<float>(predictedTest[i][p]);
      const double e = static_cast<double>(guess[i + 1]) - truth[i + 1];
      squares += e * e;
    }
    float r = 0.0f, mean = 0.0f, variance = 0.0f;
    // r is the Pearson correlation of truth and guess; avevar gives the mean and variance of the
    // guesses, not of the truth.
    numerics::pearsn2(truth.data(), guess.data(), static_cast<unsigned long>(L), &r);
    numerics::avevar(guess.data(), static_cast<unsigned long>(L), &mean, &variance);
    const float mse = static_cast<float>(squares / static_cast<double>(L));
    report.information(zr::formatText("// Plugin>>>>>>>>>>>>>>>>> Correlation = %f", r));
    // The format ends in a literal percent sign.
    report.information(zr::formatText("// Plugin>>>>>>>>>>>>>>>>> MSE error = %f%%", mse));
    results.corr(f, p) = r;
    // The stored error is the MSE relative to the variance of the predictions: an MSE of 0.5 with
    // a prediction variance of 2 stores 0.25.
    results.err(f, p) = mse / variance;

    // Row p of W (V values) and the whole-run predicted course (T values) are stored normalised as
    // the settings say.
    storeNormalised(W[p], V, settings.outMapNormType, results.weightMap(f, p));
    for (std::int64_t t = 0; t < T; ++t) column[t] = predicted[t][p];
    storeNormalised(column.data(), T, settings.outPredNormType, results.predictedCourse(f, p));
  }
  blankLines(2, report);
  return true;
}

}  // namespace mlr
