// What the segmentation starts from: the contrast map of the host's GLM, its variance, and the
// residual series of the model, pre-whitened for serially correlated models.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdaptiveSmoothingPlugin.h"
#include "numerics/svd.h"
#include "zr/host_api.h"

namespace {

constexpr int kFMR = 1;
constexpr int kFloatSamples = 2;
// Voxels copied together from per-volume arrays, so that both sides of the transposition
// stay in cache.
constexpr std::int64_t kVoxelBlock = 64;

// Row pointers over one contiguous block, as the matrix routines take them.
struct Rows {
  std::vector<float> values;
  std::vector<float*> rows;
  Rows(int n, int m) : values(std::size_t(n) * m), rows(n) {
    for (int i = 0; i < n; ++i) rows[i] = values.data() + std::size_t(i) * m;
  }
  float** get() { return rows.data(); }
};

// The data of the current document, voxel-major (sample t of voxel v at v·nt + t), as floats.
bool CopySeries(int documentType, int dataType, std::int64_t nvox, int nt, float* out) {
  const bool floats = dataType == kFloatSamples;
  if (documentType != kFMR) {
    if (floats) {
      const float* data = zrGetVTCFloatDataOfCurrentVMR();
      if (data == nullptr) return false;
      std::copy(data, data + nvox * nt, out);
    } else {
      const short* data = zrGetVTCIntDataOfCurrentVMR();
      if (data == nullptr) return false;
      std::transform(data, data + nvox * nt, out, [](short s) { return float(s); });
    }
    return true;
  }
  float** stcFloat = floats ? zrGetSTCFloatDataOfCurrentFMR() : nullptr;
  short** stcInt = floats ? nullptr : zrGetSTCIntDataOfCurrentFMR();
  if (stcFloat == nullptr && stcInt == nullptr) return false;
  for (int t = 0; t < nt; ++t)
    if ((stcFloat ? static_cast<const void*>(stcFloat[t]) : stcInt[t]) == nullptr) return false;
  for (std::int64_t first = 0; first < nvox; first += kVoxelBlock) {
    const std::int64_t last = std::min(nvox, first + kVoxelBlock);
    for (int t = 0; t < nt; ++t) {
      if (stcFloat) {
        const float* volume = stcFloat[t];
        for (std::int64_t v = first; v < last; ++v) out[v * nt + t] = volume[v];
      } else {
        const short* volume = stcInt[t];
        for (std::int64_t v = first; v < last; ++v) out[v * nt + t] = float(volume[v]);
      }
    }
  }
  return true;
}

// cᵀAc as Σj Ajj·cj² + Σ_{j<k} 2·Ajk·cj·ck.
float QuadraticForm(float** A, const float* c, int nP) {
  float q = 0;
  for (int j = 0; j < nP; ++j) q += A[j][j] * c[j] * c[j];
  for (int j = 0; j < nP; ++j)
    for (int k = j + 1; k < nP; ++k) q += 2 * A[j][k] * c[j] * c[k];
  return q;
}

// cᵀA⁻¹c of a symmetric n × n matrix A through its Cholesky factor A = LLᵀ, as ‖L⁻¹c‖²; only
// when A is so well conditioned that the SVD pseudo-inverse would drop no singular value:
// the eigenvalues of A lie within [1/tr(A⁻¹), tr(A)], and their ratio bound must stay above
// 1e-5 (the pseudo-inverse drops below 1e-6). Nothing otherwise.
std::optional<double> WellConditionedQuadraticForm(std::vector<double> A, const float* c, int n) {
  double trace = 0;
  for (int i = 0; i < n; ++i) trace += A[i * n + i];
  for (int j = 0; j < n; ++j) {
    double pivot = A[j * n + j];
    for (int k = 0; k < j; ++k) pivot -= A[j * n + k] * A[j * n + k];
    if (!(pivot > 0)) return std::nullopt;
    const double root = std::sqrt(pivot);
    A[j * n + j] = root;
    for (int i = j + 1; i < n; ++i) {
      double sum = A[i * n + j];
      for (int k = 0; k < j; ++k) sum -= A[i * n + k] * A[j * n + k];
      A[i * n + j] = sum / root;
    }
  }
  // Column by column of L⁻¹ (forward substitution on the unit vectors) for tr(A⁻¹) = ‖L⁻¹‖²,
  // and L⁻¹c for the form.
  double inverseTrace = 0, q = 0;
  std::vector<double> x(n);
  for (int column = -1; column < n; ++column) {
    for (int i = 0; i < n; ++i) {
      double sum = column < 0 ? double(c[i]) : (i == column ? 1.0 : 0.0);
      for (int k = 0; k < i; ++k) sum -= A[i * n + k] * x[k];
      x[i] = sum / A[i * n + i];
      (column < 0 ? q : inverseTrace) += x[i] * x[i];
    }
  }
  if (!(trace * inverseTrace < 1e5)) return std::nullopt;
  return q;
}

}  // namespace

std::unique_ptr<float[]> AdaptiveSmoothingPlugin::getData(GLM_Header glm, float* glmData, int* dims,
                                                          bool* mask, float* c, float* sigma2,
                                                          float* betas, int documentType,
                                                          int dataType) const {
  const std::int64_t nvox = std::int64_t(dims[0]) * dims[1] * dims[2];
  const int nt = glm.NrOfTimePoints, nP = glm.NrOfPredictors, p = glm.SerialCorrelationOrder;
  float** X = glm.DesignMatrix;

  for (int j = 0; j < nP; ++j)
    std::copy_n(glmData + (2 + std::int64_t(j)) * nvox, nvox, betas + std::int64_t(j) * nvox);
  // Lag-k autocorrelation map k (1 … p).
  auto autocorrelation = [&](int k) { return glmData + (2 * std::int64_t(nP) + 2 + k) * nvox; };

  // Every sample is written before it is read: no zeroing of the largest array of the run.
  std::unique_ptr<float[]> E(new float[nvox * nt]);
  if (!CopySeries(documentType, dataType, nvox, nt, E.get())) {
    zrLogText("// ASP> Could not get the time series of the current document! Exiting plugin.");
    return nullptr;
  }

  // Without serial correlation every voxel shares one variance factor.
  const float qOLS = QuadraticForm(glm.InverseXtX, c, nP);
  // The whitened design is W[t] = Σ_{k ≤ min(t, p)} a_k·X[t−k] with a = {1, −φ1, −φ2}, so
  // WᵀW = Σ_{k,l} a_k·a_l·S_kl with the lagged cross-products
  // S_kl = Σ_{t ≥ max(k, l)} X[t−k]·X[t−l]ᵀ, formed once instead of per voxel.
  std::vector<double> lagged(std::size_t(p + 1) * (p + 1) * nP * nP, 0.0);
  auto S = [&](int k, int l) { return lagged.data() + (std::size_t(k) * (p + 1) + l) * nP * nP; };
  for (int k = 0; k <= p; ++k)
    for (int l = 0; l <= p; ++l)
      for (int t = std::max(k, l); t < nt; ++t)
        for (int i = 0; i < nP; ++i)
          for (int j = 0; j < nP; ++j) S(k, l)[i * nP + j] += double(X[t - k][i]) * X[t - l][j];
  std::vector<double> WtW(std::size_t(nP) * nP);
  Rows A(nP, nP), Ainv(nP, nP);
  std::vector<float> u(nt), beta(nP);
  const float residualDF = float(nt - nP);

  for (std::int64_t v = 0; v < nvox; ++v) {
    float* e = E.get() + v * nt;
    if (glm.PercentSignalChange == 1) {
      float sum = 0;
      for (int t = 0; t < nt; ++t) sum += e[t];
      const float m = sum / float(nt);
      if (m != 0) {
        const float scale = 100 / m;
        for (int t = 0; t < nt; ++t) e[t] *= scale;
      }
    }

    for (int j = 0; j < nP; ++j) beta[j] = betas[std::int64_t(j) * nvox + v];
    for (int t = 0; t < nt; ++t) {
      float fitted = 0;
      for (int j = 0; j < nP; ++j) fitted += X[t][j] * beta[j];
      u[t] = e[t] - fitted;
    }

    float phi[2] = {0, 0};
    if (p == 1) {
      // The Yule-Walker estimate of an AR(1) process is its lag-1 autocorrelation.
      phi[0] = autocorrelation(1)[v];
    } else if (p == 2) {
      const float r1 = autocorrelation(1)[v], r2 = autocorrelation(2)[v];
      phi[0] = r1 * (1 - r2) / (1 - r1 * r1);
      phi[1] = (r2 - r1 * r1) / (1 - r1 * r1);
    }

    float q = qOLS;
    if (p == 0) {
      std::copy(u.begin(), u.end(), e);
    } else {
      for (int t = 0; t < nt; ++t) {
        float w = u[t];
        for (int k = 1; k <= std::min(t, p); ++k) w -= phi[k - 1] * u[t - k];
        e[t] = w;
      }
      if (mask[v]) {
        float sum = 0;
        for (int t = 0; t < nt; ++t) sum += e[t];
        const float mean = sum / float(nt);
        for (int t = 0; t < nt; ++t) e[t] -= mean;
      }
      if (std::isfinite(phi[0]) && std::isfinite(phi[1])) {
        const double a[3] = {1, -double(phi[0]), -double(phi[1])};
        for (int i = 0; i < nP; ++i)
          for (int j = 0; j < nP; ++j) {
            double sum = 0;
            for (int k = 0; k <= p; ++k)
              for (int l = 0; l <= p; ++l) sum += a[k] * a[l] * S(k, l)[i * nP + j];
            WtW[i * nP + j] = sum;
          }
        if (const auto form = WellConditionedQuadraticForm(WtW, c, nP)) {
          q = float(*form);
        } else {
          // Near-singular: the pseudo-inverse, which leaves out the directions the data do
          // not determine.
          for (int i = 0; i < nP; ++i)
            for (int j = 0; j < nP; ++j) A.rows[i][j] = float(WtW[i * nP + j]);
          numerics::getInverseMatrixUsingSVD(A.get(), Ainv.get(), nP);
          q = QuadraticForm(Ainv.get(), c, nP);
        }
      } else {
        // Autocorrelations no AR model has (|r1| = 1): no variance, which leaves the voxel
        // out of the segmentation.
        q = std::numeric_limits<float>::quiet_NaN();
      }
    }

    float squares = 0;
    for (int t = 0; t < nt; ++t) squares += e[t] * e[t];
    const float variance = squares * q / residualDF;
    sigma2[v] = variance == 0 ? 1e20f : variance;
  }
  return E;
}
