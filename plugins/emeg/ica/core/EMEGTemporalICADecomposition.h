// The temporal ICA decomposition: PCA reduction of the centred data, whitening and FastICA in
// its deflation form. Host-free: it reports through the zr::Report it is given and takes its
// seed as a value; the large products go through the host's BLAS service, bound by the caller
// or by Decompose itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "numerics/handles.h"
#include "zr/report.h"

namespace emeg_ica {

// --- Owned storage ---------------------------------------------------------------------

// A 0-based rows x cols float matrix of the numerics allocator.
inline numerics::Matrix<float> FloatRows(long rows, long cols) {
  return numerics::Matrix<float>(0, rows - 1, 0, cols - 1);
}
// count zeroed doubles, [0..count-1]; an allocation refused throws the library's allocation
// failure, which the module reports as full working memory.
inline numerics::Vector<double> ZeroedDoubles(std::size_t count) {
  return numerics::Vector<double>(0, long(count) - 1, 0.0);
}

// --- The data matrix -------------------------------------------------------------------

// X: the samples, one row per channel (0-based nCh x T); D: the same in double, time-major
// (D[t * nCh + c]), each channel's mean removed; mean: those means.
struct DataMatrix {
  std::string path;  // the data set read
  // Header fields of the data set that the run's output files keep.
  unsigned fileVersion = 1, sampleOrdering = 1;
  float samplingFrequency = 0.0f;
  int nCh = 0;
  int T = 0;
  numerics::Matrix<float> X;
  numerics::Vector<double> D;
  numerics::Vector<double> mean;
};

// --- The decomposition's options ------------------------------------------------------

// Read from the script's parameters in this order when a run starts.
struct FastICAOptions {
  int useTanh = 0;   // tanh non-linearity when set and usePow3 is not
  int useGauss = 0;  // read only: the Gaussian non-linearity is the fallback
  int usePow3 = 0;   // cubic non-linearity; takes precedence
  double epsilon = 0.0;
  int maxIterations = 0;  // per attempt
  int components = 0;     // requested dimension m
};

// --- The decomposition ------------------------------------------------------------------

enum class Nonlinearity { kCubic, kTanh, kGauss };
// "UsePow3" takes precedence over "UseTanh"; with neither the Gaussian one is used, whatever
// "UseGauss" holds.
Nonlinearity ChosenNonlinearity(const FastICAOptions& options);

// A direction whose variance lies below this share of the largest cannot be told from the
// rounding of float input; the whitening leaves such directions out.
double RelativeEigenvalueFloor();
// How many of the descending eigenvalues lambda[1..n] lie above that floor of lambda[1].
int EigenvaluesAboveFloor(const double* lambda, int n);

// C = D^T D / T of the time-major T x nCh data as a [1..nCh][1..nCh] dmatrix (through the
// host's BLAS service, which must be bound).
void CovarianceOf(const double* D, int nCh, int T, double** covariance);

// PCA reduction to m dimensions and whitening from the descending eigenpairs lambda[1..nCh]
// and the columns of E[1..nCh][1..nCh]: Q (m x nCh) whitens, R (nCh x m) dewhitens, and the
// whitened data Z = Q D^T (m x T); all row-major.
struct Whitening {
  int m = 0, nCh = 0, T = 0;
  numerics::Vector<double> Q, R, Z;
};
Whitening Whiten(const double* lambda, double** E, int nCh, int m, const double* D, int T);

// Scratch of one fixed-point update on m dimensions and T samples.
struct UpdateScratch {
  UpdateScratch(int m, int T)
      : y(ZeroedDoubles(std::size_t(T))),
        g(ZeroedDoubles(std::size_t(T))),
        s1(ZeroedDoubles(std::size_t(m))),
        s2(ZeroedDoubles(std::size_t(m))) {}
  numerics::Vector<double> y, g, s1, s2;
};
// One FastICA fixed-point step of the unit vector w (m values) on the whitened data Z
// (m x T, row-major) with the chosen non-linearity; w leaves normalised.
void UpdateDirection(Nonlinearity nonlinearity, const double* Z, int m, int T, double* w,
                     UpdateScratch& scratch);

// The attempt bookkeeping of the deflation: attempt(c) seeks component c and returns its
// iteration count n, n < maxIterations meaning converged. A failed attempt seeks the same
// component again; more than five failures in a row give up. Reports a line per attempt with
// the whole seconds of `clock` it took; returns the number of components found.
int RunDeflation(zr::Report& report, int m, int maxIterations,
                 const std::function<int(int component)>& attempt,
                 const std::function<long()>& clock);

// A run that cannot write an output ends with a line naming it: busy cursor off, false. A
// known `problem` ("<path>: No space left on device") is logged on the line before.
bool OutputFailed(zr::Report& report, const std::string& path, const std::string& problem = "");

// What the decomposition hands on: K components, the mixing matrix A (nCh x K) and the time
// courses S (m rows, rows K.. zero).
struct Decomposition {
  int K = 0;
  int m = 0;
  numerics::Matrix<float> A, S;
};

// The run after the common reading: options checked, covariance, eigenpairs (saved as
// "<base>_EMEG.eig"), whitening and deflation from random starts drawn after srand(seed).
// False when the run ends with a failure (after its report); true otherwise, K = 0 meaning the
// run found no component and ends (true). D is released on the way. The report gets the log
// lines, the message boxes, the busy cursor's stops and the window updates of the run.
bool Decompose(zr::Report& report, DataMatrix& data, FastICAOptions options, unsigned seed,
               const std::string& base, Decomposition& result);

}  // namespace emeg_ica
