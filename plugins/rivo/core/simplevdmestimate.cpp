#include "simplevdmestimate.h"

#include <cmath>
#include <limits>

#include "assertion.h"
#include "distance.h"
#include "vdm.h"
#include "volumegauss.h"

namespace {

constexpr const char* kSource = "src/simplevdmestimate";

// A column is fitted only where both smoothed images rise above the background level.
constexpr float kBrightness = 100.0f;
constexpr int kPasses = 10;
constexpr int kIterations = 10;
// Iterations stop once the cost improves by less than this many percent.
constexpr double kMinimumImprovementPercent = 0.01;

// Negative positions pass the plain "< n" test of the message, so they are refused here too.
void checkColumn(const Volume<float>& vol, int row, int slice, int line) {
  if (!(row >= 0 && row < vol.nx() && slice >= 0 && slice < vol.nz()))
    assertion_failed(kSource, line, "row < vol.nx() && slice < vol.nz()");
}

template <class T>
Matrix<T> invert2x2(const Matrix<T>& mat) {
  RIVO_ASSERT(mat.columns() == 2 && mat.rows() == 2, kSource, 50);
  const T determinant = mat.at(0, 0) * mat.at(1, 1) - mat.at(0, 1) * mat.at(1, 0);
  Matrix<T> inverse(2, 2);
  inverse.at(0, 0) = mat.at(1, 1) / determinant;
  inverse.at(1, 1) = mat.at(0, 0) / determinant;
  inverse.at(0, 1) = -mat.at(0, 1) / determinant;
  inverse.at(1, 0) = -mat.at(1, 0) / determinant;
  return inverse;
}

template <class T>
Vector<T> transformCoordinates(const Vector<T>& c, T a, T b) {
  Vector<T> result(c.size());
  for (std::int64_t i = 0; i < c.size(); ++i) result[i] = c[i] * a + b;
  return result;
}

float columnMaximum(const Vector<float>& column) {
  return column.size() > 0 ? column.max() : 0.0f;
}

// The per-column parameter maps of the fit, nx rows by nz columns.
struct ColumnParameters {
  Matrix<float> scale, shift, weight;
  ColumnParameters(int nx, int nz)
      : scale(nx, nz, 1.0f), shift(nx, nz, 0.0f), weight(nx, nz, 1.0f) {}

  // Scales and shifts pulled towards their neighbours, counting only the columns of the last
  // pass (the weights), so background columns do not drag fitted ones.
  void smooth() {
    const Matrix<float> kernel =
        createGaussianKernel2D(glm::ivec2(5, 5), glm::dvec2(1.0, 1.0), glm::ivec2(0, 0), false);
    convolve2D(scale, kernel, weight, true);
    convolve2D(shift, kernel, weight, true);
  }
};

// The images and derivatives one column is fitted on.
struct ColumnData {
  Vector<float> a, b, ga, gb;
};

// Gauss-Newton on (s, t) for one column, starting from the values given; returns them fitted.
void fitColumn(const ColumnData& column, const Vector<float>& c, float& sOut, float& tOut) {
  const std::int64_t n = c.size();
  float s = sOut, t = tOut;
  float stepS = 0.0f, stepT = 0.0f;
  double best = std::numeric_limits<double>::max();
  double cost = best;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    const Vector<float> xa = transformCoordinateVector(c, s, t);
    const Vector<float> xb = transformCoordinateVector(c, 1.0f / s, -t);
    const Vector<float> u = linearCenter(column.a, xa) * s;
    const Vector<float> v = linearCenter(column.b, xb) * (1.0f / s);
    cost = ssd_norm_nonbackground(u, v);
    // A NaN change compares false and so counts as an improvement.
    if ((cost - best) * 100.0 / best > -kMinimumImprovementPercent) break;
    const Vector<float> ua = linearCenter(column.ga, xa);
    const Vector<float> vb = linearCenter(column.gb, xb);
    // Normal equations Jᵀ J and Jᵀ r, summed from row 0 upwards as the matrix product would.
    Matrix<float> normal(2, 2, 0.0f);
    float jr0 = 0.0f, jr1 = 0.0f;
    const float s3 = s * s * s;
    for (std::int64_t i = 0; i < n; ++i) {
      const float j1 = s * ua[i] + vb[i] / s;
      const float j0 = (s * ua[i] + vb[i] / s3) * c[i];
      const float r = u[i] - v[i];
      normal.at(0, 0) += j0 * j0;
      normal.at(0, 1) += j0 * j1;
      normal.at(1, 1) += j1 * j1;
      jr0 += j0 * r;
      jr1 += j1 * r;
    }
    normal.at(1, 0) = normal.at(0, 1);
    const float determinant = normal.at(0, 0) * normal.at(1, 1) - normal.at(0, 1) * normal.at(1, 0);
    // A flat column (no derivative) gives no direction; the fit keeps what it has instead of
    // turning the map into infinities.
    if (!(determinant != 0.0f && std::isfinite(determinant))) {
      best = cost;
      break;
    }
    const Matrix<float> inverse = invert2x2Matrix(normal);
    const float nextStepS = -(inverse.at(0, 0) * jr0 + inverse.at(0, 1) * jr1);
    const float nextStepT = -(inverse.at(1, 0) * jr0 + inverse.at(1, 1) * jr1);
    const float nextS = s + nextStepS, nextT = t + nextStepT;
    if (!(std::isfinite(nextS) && nextS > 0.0f && std::isfinite(nextT))) {
      best = cost;
      break;
    }
    stepS = nextStepS;
    stepT = nextStepT;
    s = nextS;
    t = nextT;
    best = cost;
  }
  // The last step made things worse: go back to where it started.
  if (cost > best) {
    s -= stepS;
    t -= stepT;
  }
  sOut = s;
  tOut = t;
}

}  // namespace

Vector<float> getColumnFromVolume(const Volume<float>& vol, int row, int slice) {
  checkColumn(vol, row, slice, 30);
  Vector<float> column(vol.ny());
  for (int y = 0; y < vol.ny(); ++y) column[y] = vol.at(row, y, slice);
  return column;
}

void putColumnInVolume(const Vector<float>& vec, Volume<float>& vol, int row, int slice) {
  RIVO_ASSERT(vec.size() == vol.ny(), kSource, 41);
  checkColumn(vol, row, slice, 42);
  for (int y = 0; y < vol.ny(); ++y) vol.at(row, y, slice) = vec[y];
}

Matrix<float> invert2x2Matrix(const Matrix<float>& mat) {
  return invert2x2(mat);
}

Matrix<double> invert2x2Matrix(const Matrix<double>& mat) {
  return invert2x2(mat);
}

template <class T>
Vector<T> getCoordinateVector(int n) {
  Vector<T> c(n);
  for (int i = 0; i < n; ++i) c[i] = static_cast<T>(i) - static_cast<T>(n) * static_cast<T>(0.5);
  return c;
}

template Vector<float> getCoordinateVector<float>(int);
template Vector<double> getCoordinateVector<double>(int);

Vector<float> transformCoordinateVector(const Vector<float>& c, float a, float b) {
  return transformCoordinates(c, a, b);
}

Vector<double> transformCoordinateVector(const Vector<double>& c, double a, double b) {
  return transformCoordinates(c, a, b);
}

Vector<float> linear(const Vector<float>& values, const Vector<float>& positions) {
  Vector<float> result(positions.size());
  for (std::int64_t i = 0; i < positions.size(); ++i) result[i] = values.linear(positions[i]);
  return result;
}

Vector<float> linearCenter(const Vector<float>& values, const Vector<float>& positions) {
  return linear(values, positions + static_cast<float>(positions.size()) * 0.5f);
}

Volume<float> simpleVDMestimate(const Volume<float>& first, const Volume<float>& second,
                                glm::dvec3 widths, zr::ReportStream& log, int order) {
  const Volume<float>& vol_ap = first;
  const Volume<float>& vol_pa = second;
  RIVO_ASSERT(vol_ap.dimensions() == vol_pa.dimensions(), kSource, 71);
  const glm::ivec3 dims = first.dimensions();
  const glm::ivec3 orders(order, order, order);
  const Volume<float> smoothedFirst = getAppliedGauss(first, widths, orders);
  const Volume<float> smoothedSecond = getAppliedGauss(second, widths, orders);
  const Volume<float> derivativeFirst = getAppliedGauss(first, widths, glm::ivec3(0, 1, 0));
  const Volume<float> derivativeSecond = getAppliedGauss(second, widths, glm::ivec3(0, 1, 0));

  log << "Column-wise optimisation, sigma: x: " << widths.x << ", y: " << widths.y
      << ", sigma.z: " << widths.z << std::flush;
  log << "SSD of original AP and PA volumes: " << ssd_norm(first, second) << std::flush;

  const Vector<float> c = getCoordinateVector(dims.y);
  ColumnParameters parameters(dims.x, dims.z);
  Volume<float> vdm(dims, 0.0f);
  ColumnData column;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (pass > 0) parameters.smooth();
    for (int z = 0; z < dims.z; ++z) {
      for (int x = 0; x < dims.x; ++x) {
        parameters.weight.at(x, z) = 0.0f;
        column.a = getColumnFromVolume(smoothedFirst, x, z);
        column.b = getColumnFromVolume(smoothedSecond, x, z);
        if (!(columnMaximum(column.a) > kBrightness && columnMaximum(column.b) > kBrightness))
          continue;
        parameters.weight.at(x, z) = 1.0f;
        column.ga = getColumnFromVolume(derivativeFirst, x, z);
        column.gb = getColumnFromVolume(derivativeSecond, x, z);
        float& s = parameters.scale.at(x, z);
        float& t = parameters.shift.at(x, z);
        fitColumn(column, c, s, t);
        const Vector<float> displacement =
            (transformCoordinateVector(c, s, t) - transformCoordinateVector(c, 1.0f / s, -t)) /
            2.0f;
        putColumnInVolume(displacement, vdm, x, z);
      }
    }
  }

  Volume<float> forward(dims), reverse(dims);
  applyVdmYLinear(forward, first, vdm, false);
  applyVdmYLinearReverse(reverse, second, vdm);
  log << "SSD after applying column wise VDM: " << ssd_norm(forward, reverse) << std::flush;
  return vdm;
}
