/*
 * Helpers shared by the ASL computation: path trimming, doubling and upsampling of sample series,
 * maxima, fixed-layout number reading from text files, and Neville interpolation. The routines do
 * not depend on each other. ComputePerfusion uses linearinterp and dmax, and the settings commands
 * use RemovePath.
 */
#include "ASLRoutines.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <vector>

#include "ASLLines.h"
#include "numerics/error.h"
#include "numerics/splines.h"

namespace asl {

std::string RemovePath(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  // Both separators count on every platform: C:\data/run.txt gives run.txt, and a path ending in a
  // separator gives an empty name.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void linearinterp(const float* /*x*/, const float* y, int n, float* out) {
  if (n < 1) return;
  out[0] = y[0];
  for (int i = 0; i + 1 < n; ++i) {
    out[2 * i + 1] = (y[i] + y[i + 1]) * 0.5f;
    out[2 * i + 2] = y[i + 1];
  }
}

void splininterp(const float* x, const float* y, int n, float* xout, float* yout, int factor) {
  if (n < 1 || factor < 1) return;
  if (n >= 2) {
    // The library routines take writable tables; they are only read.
    std::vector<float> xs(x, x + n), ys(y, y + n), d2(static_cast<std::size_t>(n));
    numerics::spline(xs.data(), ys.data(), n, 1e30f, 1e30f, d2.data());
    for (int i = 0; i + 1 < n; ++i) {
      const float step = (x[i + 1] - x[i]) / static_cast<float>(factor);
      for (int j = 0; j < factor; ++j) {
        const int k = i * factor + j;
        xout[k] = x[i] + static_cast<float>(j) * step;
        numerics::splint(xs.data(), ys.data(), d2.data(), n, xout[k], &yout[k]);
      }
    }
  }
  // The last output is written after the loop so it lands exactly on the last knot; with n == 1 it
  // is the only write. Example with x 0, 2, 4 and factor 2: xout is 0, 1, 2, 3, 4.
  xout[(n - 1) * factor] = x[n - 1];
  yout[(n - 1) * factor] = y[n - 1];
}

float fmax(const float* v, int n) {
  float largest = 0.0f;
  for (int i = 0; i < n; ++i)
    if (v[i] > largest) largest = v[i];
  return largest;
}

double dmax(const double* v, int n) {
  double largest = 0.0;
  for (int i = 0; i < n; ++i)
    if (v[i] > largest) largest = v[i];
  return largest;
}

namespace {
bool AllDigits(const std::string& line, std::size_t from, int count) {
  for (std::size_t i = from; i < from + static_cast<std::size_t>(count); ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  return true;
}
}  // namespace

bool ReadFloatVectorFromTxt(const char* file, float* v, int count, int skipLines, int intDigits,
                            int fracDigits) {
  if (count < 0 || skipLines < 0 || intDigits < 0 || fracDigits < 0) return false;
  std::ifstream in(file);
  if (!in) return false;
  // Each skipped line must exist. ReadLineStart with keep 0 still consumes the whole line, but it
  // returns nothing at the end of the file.
  for (int i = 0; i < skipLines; ++i)
    if (!ReadLineStart(in, 0)) return false;
  const std::size_t integer = static_cast<std::size_t>(intDigits);
  // The separator only has to be there when fraction digits follow it.
  const std::size_t needed = integer + (fracDigits > 0 ? 1 + std::size_t(fracDigits) : 0);
  for (int k = 0; k < count; ++k) {
    const auto start = ReadLineStart(in, needed);
    // Values read before a failing line stay written in v when false is returned.
    if (!start || start->size() < needed) return false;
    const std::string& line = *start;
    if (!AllDigits(line, 0, intDigits) || !AllDigits(line, integer + 1, fracDigits)) return false;
    // The digits as a decimal text, converted once (correctly rounded).
    std::string text = "0";
    text.append(line, 0, integer);
    if (fracDigits > 0) text.append(".").append(line, integer + 1, std::size_t(fracDigits));
    v[k] = static_cast<float>(std::strtod(text.c_str(), nullptr));
  }
  return true;
}

void polint(const float* xa, const float* ya, int n, float x, float* y, float* dy) {
  *y = 0.0f;
  *dy = 0.0f;
  if (n < 1) return;
  // Neville's tableau: c and d hold the differences between neighbouring polynomials of the
  // current order, one degree higher with every pass.
  std::vector<float> c(ya + 1, ya + n + 1), d(ya + 1, ya + n + 1);
  // nearest is 0-based over the 1-based xa: index i stands for xa[i + 1].
  int nearest = 0;
  float distance = std::fabs(x - xa[1]);
  for (int i = 1; i < n; ++i) {
    const float di = std::fabs(x - xa[i + 1]);
    if (di < distance) {
      nearest = i;
      distance = di;
    }
  }
  float value = ya[nearest + 1];
  int path = nearest - 1;  // the last tableau entry the value has taken in
  for (int m = 1; m < n; ++m) {
    for (int i = 0; i < n - m; ++i) {
      const float below = xa[i + 1] - x, above = xa[i + m + 1] - x;
      const float gap = below - above;
      if (gap == 0.0f) numerics::nrerror("Error in routine polint");
      const float ratio = (c[std::size_t(i) + 1] - d[std::size_t(i)]) / gap;
      d[std::size_t(i)] = above * ratio;
      c[std::size_t(i)] = below * ratio;
    }
    // Step through the tableau along the path that stays nearest to x.
    const float change = 2 * (path + 1) < n - m ? c[std::size_t(path + 1)] : d[std::size_t(path--)];
    value += change;
    *dy = change;
  }
  *y = value;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

void wsincinterp(const float* x, const float* y, int n, float* xout, float* yout, int factor,
                 int halfWidth) {
  if (n < 1 || factor < 1) return;
  xout[0] = x[0];
  yout[0] = y[0];
  if (n < 2) return;
  // Example with n 3 and factor 2: 5 outputs at x0 + k d / 2, the last on x[2]. With factor 3
  // there are 8 outputs, reaching x0 + 7d / 3.
  const int outputs = n * factor - 1;
  if (outputs <= 1) return;
  const float d = x[1] - x[0];
  for (int k = 1; k < outputs; ++k) xout[k] = xout[k - 1] + d / static_cast<float>(factor);
  for (int k = 1; k < outputs; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      const double u = (double(xout[k]) - double(x[i])) / double(d);
      // Samples more than halfWidth spacings away get no weight. At u = 0 both factors are 1, and
      // at other integer u the sinc is 0, so an output that falls on a sample reproduces it up to
      // rounding.
      if (u < -halfWidth || u > halfWidth) continue;
      sum += static_cast<float>(double(y[i]) * sinc(u) * sinc(u / halfWidth));
    }
    yout[k] = sum;
  }
}

}  // namespace asl
