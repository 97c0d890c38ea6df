// One fold of the cross-validated kernel regression, and the result tables the run keeps for
// its plots and maps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "MLRData.h"
#include "zr/report.h"

namespace mlr {

class GcvSearch;

// Settings every fold reads, taken from the script parameters once before the first fold.
struct FoldSettings {
  int method = 1;       // cross-validation: 1 = k folds, 2 = one fold per study
  int algorithm = 1;    // 1 kernel least squares, 2 kernel ridge, 3 ridge with GCV, 4 RVM
  double lambda = 0.0;  // ridge parameter (0 for algorithm 1)
  std::vector<double> lambdaGrid;    // algorithm 3: 10^(LogMinLambda + k LogStpLambda)
  int rvmMaxIterations = 0;          // "MaxNrOfIterations"
  double rvmAlphaMax = 0.0;          // 10^"eALPHA_MAX"
  double rvmMinDeltaLogAlpha = 0.0;  // 10^"eMIN_DELTA_LOGALPHA"
  int kernelScale = 0;               // "KernelScale"
  int tcScaleFactor = 0;             // data factor 10^"TCScaleFactor"
  int tcNormType = 0;                // "TCNormType"
  int outMapNormType = 0;            // "OutMapNormType"
  int outPredNormType = 0;           // "OutPredNormType"
};

// Results kept for the whole run, in single precision. Index k = f*P + p names fold f and
// predictor p. The tables are numerics handles, so exhausted memory throws NumericsError like
// every other working array of the run.
class FoldResults {
 public:
  FoldResults(int folds, int predictors, std::int64_t voxels, std::int64_t timePoints);
  FoldResults(const FoldResults&) = delete;
  FoldResults& operator=(const FoldResults&) = delete;

  int folds() const { return F_; }
  int predictors() const { return P_; }
  std::int64_t voxels() const { return V_; }
  std::int64_t timePoints() const { return T_; }

  float& corr(int f, int p) { return corr_[f * P_ + p]; }
  float& err(int f, int p) { return err_[f * P_ + p]; }
  float corr(int f, int p) const { return corr_[f * P_ + p]; }
  float err(int f, int p) const { return err_[f * P_ + p]; }
  // V values: the (normalised) voxel weights of fold f, predictor p, in data-matrix column order.
  float* weightMap(int f, int p) { return weights_[f * P_ + p]; }
  const float* weightMap(int f, int p) const { return weights_[f * P_ + p]; }
  // T values: the (normalised) prediction of the whole concatenated series.
  float* predictedCourse(int f, int p) { return courses_[f * P_ + p]; }
  const float* predictedCourse(int f, int p) const { return courses_[f * P_ + p]; }

 private:
  int F_, P_;
  std::int64_t V_, T_;
  std::vector<float> corr_, err_;
  numerics::Matrix<float> weights_;  // F*P rows of V
  numerics::Matrix<float> courses_;  // F*P rows of T
};

// Where a fold's log texts and plots say "fold n.f/F" or "study n.f/F".
struct FoldContext {
  int fold = 0;  // 0-based
  int folds = 0;
  int method = 1;
  int predictors = 0;
  const FoldSettings* settings = nullptr;
};

// The kernel system of one fold, ready before the first predictor. Matrices are 0-based
// row-major double** from the numerics allocators, owned by the fold.
struct KernelSystem {
  int n = 0;               // training rows; the system has n + 1 unknowns (the last is the bias)
  double scale = 1.0;      // kernel scale s
  double** Phi = nullptr;  // n x (n+1): [s K, 1]
  double** G = nullptr;    // (n+1) x (n+1): Phi^T Phi, without any ridge term; released
                           // once the solver is made (copy what is needed of it)
};

// The coefficient solver of one fold: made once the fold's kernel system is ready, then asked
// once per predictor in order.
class FoldSolver {
 public:
  virtual ~FoldSolver() = default;
  // Fills c (n+1 values) for the training targets y (n values), PhiTy = Phi^T y. False ends
  // the run with false; the solver has then shown its message, logged its line and stopped the
  // busy cursor.
  virtual bool solve(int p, const double* y, const double* PhiTy, double* c) = 0;
};

// Makes algorithm 3's solver once the fold's kernel system is ready (the command layer's
// generalised-cross-validation search, which plots its curve per predictor).
using FoldSolverMaker =
    std::function<std::unique_ptr<FoldSolver>(const KernelSystem&, const FoldContext&)>;

// The kernel scale s of rule "KernelScale" for V voxels (x = V/10): 1 -> 1/log10 x, 2 -> 1/x,
// 3 -> 1/x^2, 4 -> 1/x^3, anything else 1.
double kernelScale(int rule, std::int64_t voxels);

// Working arrays every fold of one run shares, so that a run allocates (and touches) them once:
// the fold's training rows followed by its test rows, normalised (T x V). Sized on first use.
class FoldWorkspace {
 public:
  // The rows x V block, allocated when the present one is of another shape.
  numerics::Matrix<double>& rows(std::int64_t rows, std::int64_t V);

 private:
  numerics::Matrix<double> rows_;
  std::int64_t count_ = -1, V_ = -1;
};

// c = pinv(G + lambda I) Phi^T y of algorithms 1 and 2, for the design Phi (n x (n+1),
// row-major, kept by pointer) and G = Phi^T Phi (row pointers, 0-based), the pseudo-inverse
// dropping singular values below 1e-6 of the largest. Those singular values lie in
// [lambda, |G|_inf + lambda]; when lambda >= 2e-6 (|G|_inf + lambda) none is dropped, the
// pseudo-inverse is the inverse, and G + lambda I is factorised by Cholesky. Otherwise (lambda
// 0, or small beside G) G's eigen-decomposition gives the pseudo-inverse: G + lambda I is
// symmetric, its singular values are the magnitudes of its eigenvalues g_i + lambda.
class RegularisedInverse {
 public:
  RegularisedInverse(const double* phi, int n, double* const* G, double lambda);
  ~RegularisedInverse();
  bool factorised() const { return factorised_; }
  // c (n+1 values) for the targets y (n values) and PhiTy = Phi^T y.
  void solve(const double* y, const double* PhiTy, double* c) const;

 private:
  int m_;
  double lambda_;
  bool factorised_ = false;
  numerics::Matrix<double> factor_;       // U of G + lambda I = U^T U, in its upper part
  std::unique_ptr<GcvSearch> decomposed_;  // otherwise
};

// One fold: normalises the fold's training and test rows, solves the kernel system per
// predictor, stores corr, err, the weight map and the predicted course of every predictor in
// `results`, and reports as it goes. False on a fatal fold (warning given, busy cursor stopped):
// the run then ends with false and shows nothing of earlier folds. Allocation failure throws
// (NumericsError) to the run's one catch. Algorithm 3 needs `makeSolver`.
bool runFold(const RunData& data, const FoldSettings& settings, int f, FoldResults& results,
             zr::Report& report, const FoldSolverMaker& makeSolver = {});
// The same with the run's shared working arrays.
bool runFold(const RunData& data, const FoldSettings& settings, int f, FoldResults& results,
             zr::Report& report, FoldWorkspace& workspace, const FoldSolverMaker& makeSolver = {});

}  // namespace mlr
