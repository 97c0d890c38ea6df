// Structural adaptive segmentation: the map is smoothed over a growing series of bandwidths
// with weights that stop where neighbouring estimates differ, the variance of every smoothed
// value is taken from the equally smoothed residual series, and voxels significantly above
// +delta or below -delta are labelled. The typed constants and the order and precision of
// every formula are part of the method: the fitted formulas were fitted in this arithmetic.
#include "AdaptiveSegmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kTag = "// ASP> ";
constexpr float kOutsideMask = 1e20f;
constexpr double kLn125 = 0.22314355131420976;

// A kernel radius or half-width, truncated toward zero. Extents beyond any grid (a bandwidth
// of NaN, or larger than the index range) are held at a bound instead of overflowing.
int Radius(double extent) {
  constexpr int kBound = 1 << 29;
  if (!(extent < kBound)) return kBound;
  if (!(extent > -kBound)) return -kBound;
  return static_cast<int>(extent);
}

// Visits the kernel window of squared bandwidth h2: z offsets from dzFirst down to dzLast;
// for each, y offsets up to ry = ⌊√(h2 − (dz·ρ2)²)/ρ1⌋ and x offsets up to
// rx = ⌊√(h2 − (dy·ρ1)² − (dz·ρ2)²)⌋. The squares are single precision, the roots and the
// division double. visit gets the offset and its squared normalised distance.
template <typename Visit>
void ForEachKernelOffset(float h2, int dzFirst, int dzLast, const float* ratios, Visit&& visit) {
  if (!(h2 > 0) || !std::isfinite(h2)) return;
  const float r1 = ratios[0], r2 = ratios[1];
  for (int dz = dzFirst; dz >= dzLast; --dz) {
    const float z2 = (dz * r2) * (dz * r2);
    const float zRest = h2 - z2;
    // Beyond the kernel (only by rounding at its edge): the weight there is 0 anyway.
    if (!(zRest >= 0)) continue;
    const int ry = Radius(std::sqrt(static_cast<double>(zRest)) / r1);
    for (int dy = -ry; dy <= ry; ++dy) {
      const float y2 = (dy * r1) * (dy * r1);
      const float rest = h2 - y2 - z2;
      if (!(rest >= 0)) continue;
      const int rx = Radius(std::sqrt(static_cast<double>(rest)));
      for (int dx = -rx; dx <= rx; ++dx)
        visit(dx, dy, dz, (static_cast<float>(dx * dx) + y2 + z2) / h2);
    }
  }
}

// A neighbour of the window with positive location weight.
struct WindowEntry {
  int dx, dy, dz;
  std::int64_t offset;  // index offset in the grid
  float weight;
};

// y += a·x, unrolled by four; the hot loop of every step. Built also for AVX2 and chosen at
// load time where the processor has it: a multiply and an add per sample either way (no fused
// multiply-add), so every build gives the same sums.
__attribute__((target_clones("avx2", "default"))) void AddScaled(int n, float a, const float* x,
                                                                 float* y) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    y[i] += a * x[i];
    y[i + 1] += a * x[i + 1];
    y[i + 2] += a * x[i + 2];
    y[i + 3] += a * x[i + 3];
  }
  for (; i < n; ++i) y[i] += a * x[i];
}

}  // namespace

namespace asp {

void ivar(const float* res, const bool* mask, int nx, int ny, int nz, int nt, float* out) {
  const std::int64_t nvox = std::int64_t(nx) * ny * nz;
  for (std::int64_t v = 0; v < nvox; ++v) {
    if (!mask[v]) {
      out[v] = kOutsideMask;
      continue;
    }
    const float* r = res + v * nt;
    float sum = 0, sumSquares = 0;
    for (int t = 0; t < nt; ++t) {
      sum += r[t];
      sumSquares += r[t] * r[t];
    }
    const float mean = sum / nt;
    out[v] = sumSquares / nt - mean * mean;
  }
}

void atxpy(int n, float a, const float* x, int incx, float* y, int incy) {
  if (n <= 0 || a == 0 || incx != 1 || incy != 1) return;
  AddScaled(n, a, x, y);
}

float lkern(int kern, float x) {
  if (x >= 1) return 0;
  switch (kern) {
    case 1:
      return x <= 0.5f ? 1.0f : 2 * (1 - x);
    case 3:
      return std::exp(-8 * x);
    case 4:
      return std::exp(-18 * x);
    default:
      return 1 - x;
  }
}

float sofw3D(float h, int kern, const float* ratios) {
  const int zRadius = Radius(h / ratios[1]);
  float sum = 0, sumSquares = 0;
  ForEachKernelOffset(h * h, zRadius, -zRadius, ratios, [&](int, int, int, float distance) {
    const float w = lkern(kern, distance);
    sum += w;
    sumSquares += w * w;
  });
  // A window without weight (h ≤ 0) reduces nothing.
  return sumSquares > 0 ? sum * sum / sumSquares : 0.0f;
}

float gethani(float hlow, float hhigh, int kern, float target, const float* ratios, float eps) {
  // The iteration bounds only guard against arguments outside the method's range (a target
  // below 1, a non-positive start); on its own inputs every loop ends long before them.
  constexpr int kMaxWidenings = 64, kMaxBisections = 200;
  float f1 = sofw3D(hlow, kern, ratios);
  float f2 = sofw3D(hhigh, kern, ratios);
  for (int i = 0; f1 > target && i < kMaxWidenings; ++i) {
    hlow = hlow * hlow / hhigh;
    f1 = sofw3D(hlow, kern, ratios);
  }
  for (int i = 0; f2 <= target && i < kMaxWidenings; ++i) {
    hhigh = hhigh * hhigh / hlow;
    f2 = sofw3D(hhigh, kern, ratios);
  }
  for (int i = 0;
       std::min(f2 / target, target / f1) > 1 + eps && hhigh - hlow > 1e-6f && i < kMaxBisections;
       ++i) {
    const float hm = (hlow + hhigh) * 0.5f;
    const float fm = sofw3D(hm, kern, ratios);
    if (fm <= target) {
      hlow = hm;
      f1 = fm;
    }
    if (fm >= target) {
      hhigh = hm;
      f2 = fm;
    }
  }
  if (f2 / target >= target / f1) return hlow + (hhigh - hlow) * (target - f1) / (f2 - f1);
  return hhigh - (hhigh - hlow) * (f2 - target) / (f2 - f1);
}

void locwghts(int d1, int d2, int d3, const float* ratios, float h2, int kern, float* out) {
  std::fill(out, out + std::int64_t(d1) * d2 * d3, 0.0f);
  const int c1 = (d1 + 1) / 2, c2 = (d2 + 1) / 2, c3 = (d3 + 1) / 2;
  ForEachKernelOffset(h2, c3 - 1, c3 - d3, ratios, [&](int dx, int dy, int dz, float distance) {
    const int i = c1 - 1 + dx, j = c2 - 1 + dy, k = c3 - 1 - dz;
    if (i < 0 || i >= d1 || j < 0 || j >= d2) return;  // outside a clipped window
    out[i + std::int64_t(d1) * (j + std::int64_t(d2) * k)] = lkern(kern, distance);
  });
}

std::vector<int> getDLW(float h, const float* ratios, int n) {
  std::vector<int> widths(std::max(n, 0));
  for (int k = 0; k < n; ++k) widths[k] = 2 * Radius(k == 0 ? h : h / ratios[k - 1]) + 1;
  return widths;
}

std::vector<float> cumsumdivsum(int n) {
  std::vector<float> c(std::max(n, 0));
  float total = 0;
  for (int i = 0; i < n; ++i) {
    c[i] = static_cast<float>(std::pow(1.25, i + 1));
    total += c[i];
  }
  float partial = 0;
  for (int i = 0; i < n; ++i) {
    partial += c[i];
    c[i] = partial / total;
  }
  return c;
}

float getcrval(float df, float ladjust, float n, int k, float alpha) {
  const float r = 1 / df;
  const float A = std::log(n) * r;
  const float la = std::log(alpha);
  const float lk = std::log(static_cast<float>(k));
  const float l1 = ladjust - 1;
  const float head = 1.0105242f + 3.2036996f * r + 0.5442412f * A - 0.0002686f * la -
                     0.0172885f * l1 + 0.0009396f * lk;
  const float t7 = 1.7976621f * r * std::log(df);
  const float t8 = 0.7856579f * r * la;
  const float t9 = 0.0765149f * A * l1;
  return static_cast<float>(double(head) - double(t7) - double(t8) + double(t9));
}

std::array<float, 2> getdfnab(float df, float x) {
  const float r = 1 / (df - 1);
  const float q = static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(df))));
  const float L = std::log(df + 10);
  const float u = std::log(x);
  const double lnU = std::log(static_cast<double>(u));
  const float g1 = static_cast<float>(std::exp(0.01 * lnU));
  const float g2 = static_cast<float>(std::exp(1.85 * lnU));
  const float E = static_cast<float>(std::exp(-0.2 * std::log(static_cast<double>(x + 8))));
  const float a = -77.54959f - 12.10474f * r + 0.02996616f * q - 0.03428621f * L -
                  0.003702433f * u + 2.354546f * g1 + 0.0001055396f * g2 - 4.086823f / (g2 + df) +
                  75.27587f * df / (g1 + df) - 1.180929e-05f * df / g1 + 92.21818f / (g1 + df) -
                  0.02438421f * df / (g2 + df) + 6.206907e-05f * df / g2;
  const float b = 1287.47f - 26.57702f * r - 0.1229952f * q + 0.1483752f * L + 0.01909285f * u -
                  22.86336f * g1 - 0.000368511f * g2 + 2.490921f / (g2 + df) -
                  1265.445f * df / (g1 + df) + 5.276941e-05f * df / g1 - 1255.524f / (g1 + df) -
                  0.1510486f * df / (g2 + df) - 0.0007066693f * df / g2 - 0.2079471f * E -
                  0.005203836f * E * q;
  return {a, b};
}

StepState segm3d(float h, const int* widths, const Plan& plan, const MapSeries& data,
                 const StepState& previous) {
  const int nx = plan.grid.nx, ny = plan.grid.ny, nz = plan.grid.nz, nt = plan.nt;
  const int d1 = std::min(widths[0], 2 * nx - 1);
  const int d2 = std::min(widths[1], 2 * ny - 1);
  const int d3 = std::min(widths[2], 2 * nz - 1);
  std::vector<float> window(std::size_t(d1) * d2 * d3);
  locwghts(d1, d2, d3, plan.ratios.data(), h * h, 1, window.data());

  // The neighbours with positive weight, in window order; the window is symmetric, so
  // position k of an axis is the offset k − (c − 1).
  const int c1 = (d1 + 1) / 2, c2 = (d2 + 1) / 2, c3 = (d3 + 1) / 2;
  std::vector<WindowEntry> neighbours;
  for (int k = 0; k < d3; ++k)
    for (int j = 0; j < d2; ++j)
      for (int i = 0; i < d1; ++i) {
        const float w = window[i + std::size_t(d1) * (j + std::size_t(d2) * k)];
        if (!(w > 0)) continue;
        const int dx = i - (c1 - 1), dy = j - (c2 - 1), dz = k - (c3 - 1);
        neighbours.push_back({dx, dy, dz, dx + std::int64_t(nx) * (dy + std::int64_t(ny) * dz), w});
      }

  // Labels persist and the smoothed variance of a voxel outside the mask stays; estimates
  // outside the mask are 0.
  StepState next{.theta = std::vector<float>(previous.theta.size()),
                 .b = previous.b,
                 .s1 = previous.s1,
                 .s = previous.s};
  const float* const theta = previous.theta.data();
  const float* const y = data.y.data();
  const float* const res = data.residuals.data();
  const bool* const mask = plan.mask.get();

  // Rows [rowBegin, rowEnd) of the grid (row = y + ny·z), with R an nt-sample accumulator.
  auto smoothRows = [&](std::int64_t rowBegin, std::int64_t rowEnd, float* R) {
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
      const int yRow = static_cast<int>(row % ny), z = static_cast<int>(row / ny);
      std::int64_t v = row * nx;
      for (int x = 0; x < nx; ++x, ++v) {
        if (!mask[v]) continue;
        std::fill(R, R + nt, 0.0f);
        float S = 0, T = 0;
        const float thetaV = theta[v], bV = previous.b[v];
        for (const WindowEntry& n : neighbours) {
          const int ux = x + n.dx, uy = yRow + n.dy, uz = z + n.dz;
          if (ux < 0 || ux >= nx || uy < 0 || uy >= ny || uz < 0 || uz >= nz) continue;
          const std::int64_t u = v + n.offset;
          if (!mask[u]) continue;
          const float difference = thetaV - theta[u];
          const float P = difference * difference * bV / plan.lambda;
          if (P > 1) continue;
          float wl = n.weight;
          if (P > 0.25f) wl = wl * (1 - 1.3333334f * (P - 0.25f));
          const float w = wl * plan.si2[u];
          S += w;
          T += y[u] * w;
          atxpy(nt, w, res + u * nt, 1, R, 1);
        }
        const float thetaTilde = T / S;
        float sum = 0, sumSquares = 0;
        for (int t = 0; t < nt; ++t) {
          const float r = R[t] / S;
          sum += r;
          sumSquares += r * r;
        }
        const float mean = sum / nt;
        const float Q = sumSquares / nt - mean * mean;
        next.theta[v] = thetaTilde;
        next.s1[v] = Q;
        next.b[v] = (plan.s2[v] / Q) * plan.si2[v];
        const std::array<float, 2> ab = getdfnab(plan.df, (Q / plan.s2[v]) * plan.N);
        const float sd = std::sqrt(Q / plan.vred[v]);
        if ((thetaTilde + plan.delta) * ab[0] / sd + ab[1] < -plan.crit)
          next.s[v] = -1;
        else if ((thetaTilde - plan.delta) * ab[0] / sd - ab[1] > plan.crit)
          next.s[v] = 1;
      }
    }
  };

  // Every voxel reads the previous state and writes only its own entries of the next: rows
  // can run on several threads with results identical to one. Each thread gets its
  // accumulator before any starts, so nothing inside them can throw; a thread that cannot be
  // started leaves its rows to the calling thread, and every thread has ended (jthread)
  // before the step returns.
  const std::int64_t rows = std::int64_t(ny) * nz;
  const int threads = static_cast<int>(std::min<std::int64_t>(
      rows, plan.threads > 0 ? plan.threads : std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::vector<float>> accumulators(threads, std::vector<float>(nt));
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
      const std::int64_t rowBegin = rows * t / threads, rowEnd = rows * (t + 1) / threads;
      float* R = accumulators[t].data();
      if (t + 1 < threads) {
        try {
          workers.emplace_back(smoothRows, rowBegin, rowEnd, R);
          continue;
        } catch (const std::system_error&) {
        }
      }
      smoothRows(rowBegin, rowEnd, R);
    }
  }
  return next;
}

std::optional<Plan> plan(const MapSeries& data, const Settings& settings, zr::Report& report) {
  const int nx = data.grid.nx, ny = data.grid.ny, nz = data.grid.nz, nt = data.nt;
  const float df = settings.df;
  if (nx < 1 || ny < 1 || nz < 1) {
    report.information(std::string(kTag) + "Y has to be 3 dimensional ");
    return std::nullopt;
  }
  if (nt < 1) {
    report.information(std::string(kTag) + "The residual series are empty; no segmentation.");
    return std::nullopt;
  }
  // λ needs ln(ln df) and the test corrections divide by df − 1: every estimate and label
  // would be NaN.
  if (!(df > 1) || !std::isfinite(df)) {
    report.information(std::string(kTag) + "Degrees of freedom " + std::to_string(df) +
                       " are too few (more than 1 needed); no segmentation.");
    return std::nullopt;
  }
  const std::array<float, 3>& sizes = data.voxelSizes;
  for (int k = 0; k < 3; ++k)
    if (!(sizes[k] > 0) || !std::isfinite(sizes[k])) {
      report.information(std::string(kTag) + "Voxel sizes must be positive; no segmentation.");
      return std::nullopt;
    }

  const std::int64_t nvox = data.grid.voxels();
  if (std::int64_t(data.y.size()) < nvox || std::int64_t(data.variance.size()) < nvox ||
      std::int64_t(data.residuals.size()) / nt < nvox)
    throw std::invalid_argument(
        "asp::plan: the map, variances or residual series are shorter "
        "than the grid");
  Plan p;
  p.grid = data.grid;
  p.nt = nt;
  p.df = df;
  p.delta = settings.delta;
  p.threads = settings.threads;
  p.lambda = static_cast<float>(std::exp(double(8.4f) * std::log(std::log(double(df))) +
                                         double(-3.17f) * std::log(double(df)) + double(2.6f)) +
                                16);
  p.mask.reset(new bool[nvox]);
  p.si2.resize(nvox);
  for (std::int64_t v = 0; v < nvox; ++v) {
    // A variance that is not positive and finite (NaN passes no comparison) would spread
    // through the weights to every neighbour: such a voxel leaves the mask like one ≥ 1e16.
    const float variance = data.variance[v];
    p.mask[v] = (data.mask ? data.mask[v] : true) && variance > 0 && variance < 1e16f;
    p.si2[v] = 1 / variance;
  }
  p.s2.resize(nvox);
  p.vred.resize(nvox);
  ivar(data.residuals.data(), p.mask.get(), nx, ny, nz, nt, p.s2.data());
  for (std::int64_t v = 0; v < nvox; ++v) p.vred[v] = p.s2[v] * p.si2[v];
  p.N = static_cast<float>(std::count(p.mask.get(), p.mask.get() + nvox, true));

  const float hmax = settings.hmax == 0 ? 5 : settings.hmax;
  const float wmin = std::min({sizes[0], sizes[1], sizes[2]});
  const float hStar = hmax * wmin / sizes[0];
  p.ratios = {sizes[1] / sizes[0], sizes[2] / sizes[0]};

  // A window of reduction below 1.25 (or none, for a bandwidth that is not positive) runs no
  // step.
  const float reduction = sofw3D(hStar, 1, p.ratios.data());
  const int K = reduction >= 1.25f && std::isfinite(reduction)
                    ? static_cast<int>(std::floor(std::log(double(reduction)) / kLn125))
                    : 0;
  if (K == 0) return p;
  p.progress = cumsumdivsum(K);
  p.crit = getcrval(df, 1, p.N, K, settings.alpha);
  for (int i = 0; i < K; ++i)
    p.bandwidths.push_back(
        gethani(1, 10, 1, static_cast<float>(std::pow(1.25, i + 1)), p.ratios.data(), 1e-4f));
  return p;
}

StepState initialState(const Plan& plan, const MapSeries& data) {
  return {.theta = std::vector<float>(data.y.begin(), data.y.end()),
          .b = plan.si2,
          .s1 = plan.s2,
          .s = std::vector<int>(plan.si2.size(), 0)};
}

SegmentationResult run(const Plan& plan, const MapSeries& data, zr::Report& report) {
  StepState state = initialState(plan, data);
  float lastBandwidth = 0;
  const int K = static_cast<int>(plan.bandwidths.size());
  for (int i = 0; i < K; ++i) {
    const float h = plan.bandwidths[i];
    const std::vector<int> widths = getDLW(h, plan.ratios.data(), 3);
    state = segm3d(h, widths.data(), plan, data, state);
    lastBandwidth = h;
    if (plan.progress.back() > 0) {
      char line[64];
      std::snprintf(line, sizeof line, "%1.1f %%", 100 * plan.progress[i]);
      report.information(std::string(kTag) + line);
    }
  }
  const std::int64_t nvox = plan.grid.voxels();
  SegmentationResult result{.theta = std::move(state.theta),
                            .b = std::move(state.b),
                            .s1 = std::move(state.s1),
                            .y = std::vector<float>(data.y.begin(), data.y.end()),
                            .s = std::move(state.s),
                            .lastBandwidth = lastBandwidth,
                            .mask = std::unique_ptr<bool[]>(new bool[nvox])};
  std::copy(plan.mask.get(), plan.mask.get() + nvox, result.mask.get());
  return result;
}

std::optional<SegmentationResult> segm(const MapSeries& data, const Settings& settings,
                                       zr::Report& report) {
  const std::optional<Plan> p = plan(data, settings, report);
  if (!p) return std::nullopt;
  return run(*p, data, report);
}

}  // namespace asp
