// An independent computation of Granger's measures for the benchmarks: detrending in double,
// lag sums by CBLAS dot products, and small dense Cholesky solves.
#pragma once

#include <cblas.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace gcmbench {

// OpenBLAS on one thread, as the engine runs, before the first BLAS call; false (with a line on
// stderr) when the library did not take it.
inline bool PinBlasToOneThread() {
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() == 1) return true;
  std::fprintf(stderr, "OpenBLAS kept %d threads: the reference is not single-threaded\n",
               openblas_get_num_threads());
  return false;
}

// A fresh folder of its own in the temporary directory, so that runs side by side never meet.
inline std::filesystem::path MakeTempFolder(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// Processor time of the whole process (every thread a library may start), in seconds.
inline double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline void Detrend(double* v, int n) {
  double mean = 0, sxy = 0, sxx = 0;
  const double centre = (n - 1) / 2.0;
  for (int t = 0; t < n; ++t) mean += v[t];
  mean /= n;
  for (int t = 0; t < n; ++t) {
    sxy += (t - centre) * (v[t] - mean);
    sxx += (t - centre) * (t - centre);
  }
  const double b = sxy / sxx;
  for (int t = 0; t < n; ++t) v[t] -= mean + b * (t - centre);
}

// Residual variance(s) of a VAR(p) fit from lag sums: m = n p regressors; G (m x m, SPD),
// B (n x m), beta0 (n x n). Returns beta0 - B G^-1 B^T in `sigma`. False when G is not SPD.
inline bool Fit(std::vector<double>& G, const std::vector<double>& B, const double* beta0, int n,
                int m, double* sigma) {
  for (int j = 0; j < m; ++j) {
    double d = G[j * m + j];
    for (int k = 0; k < j; ++k) d -= G[j * m + k] * G[j * m + k];
    if (!(d > 0)) return false;
    G[j * m + j] = std::sqrt(d);
    for (int i = j + 1; i < m; ++i) {
      double s = G[i * m + j];
      for (int k = 0; k < j; ++k) s -= G[i * m + k] * G[j * m + k];
      G[i * m + j] = s / G[j * m + j];
    }
  }
  double W[2][40];
  for (int a = 0; a < n; ++a)
    for (int i = 0; i < m; ++i) {
      double s = B[a * m + i];
      for (int k = 0; k < i; ++k) s -= G[i * m + k] * W[a][k];
      W[a][i] = s / G[i * m + i];
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      sigma[a * n + b] = beta0[a * n + b] - cblas_ddot(m, W[a], 1, W[b], 1);
  return true;
}

// Lag sum of series u and w of length n: sum over t in [lo, n) of u[t - i] w[t - j].
inline double LagSum(const double* u, const double* w, int n, int i, int j) {
  const int lo = std::max(i, j);
  return cblas_ddot(n - lo, u + lo - i, 1, w + lo - j, 1);
}

// Geweke's measures of x and y from their lag sums (x-y cross sums of all lags given).
inline void Measures(const double* x, const double* y, int n, const double* xyLag,
                     const double* yxLag, int p, float* out) {
  const int m = 2 * p;
  std::vector<double> G(m * m), B(2 * m), Gx(p * p), Bx(p), Gy(p * p), By(p);
  const double* s[2] = {x, y};
  // Beta_k(a, b) = sum_{t>=k} s_a(t) s_b(t - k); Gamma_ij(a, b) = sum_{t>=max} s_a(t-i) s_b(t-j).
  const auto cross = [&](int a, int b, int i, int j) {
    if (a == 0 && b == 1 && i == 0) return xyLag[j];  // sum x(t) y(t - j)
    if (a == 1 && b == 0 && i == 0) return yxLag[j];  // sum y(t) x(t - j)
    return LagSum(s[a], s[b], n, i, j);
  };
  double beta0[4];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      beta0[a * 2 + b] = cross(a, b, 0, 0);
      for (int i = 1; i <= p; ++i) {
        B[a * m + (i - 1) * 2 + b] = cross(a, b, 0, i);
        for (int j = 1; j <= p; ++j)
          G[((i - 1) * 2 + a) * m + (j - 1) * 2 + b] = LagSum(s[a], s[b], n, i, j);
      }
    }
  for (int i = 0; i < p; ++i) {
    Bx[i] = B[0 * m + i * 2 + 0];
    By[i] = B[1 * m + i * 2 + 1];
    for (int j = 0; j < p; ++j) {
      Gx[i * p + j] = G[(i * 2) * m + j * 2];
      Gy[i * p + j] = G[(i * 2 + 1) * m + j * 2 + 1];
    }
  }
  double full[4], rx, ry;
  if (!Fit(G, B, beta0, 2, m, full) || !Fit(Gx, Bx, &beta0[0], 1, p, &rx) ||
      !Fit(Gy, By, &beta0[3], 1, p, &ry)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = float(std::log(ry / full[3]));
  out[1] = float(std::log(rx / full[0]));
  out[2] = float(std::log(full[0] * full[3] / (full[0] * full[3] - full[1] * full[2])));
}

// The reference's buffers for one z-slice of perSlice voxels of n volumes at order p.
struct SliceWork {
  SliceWork(int perSlice, int n, int p)
      : Y(std::size_t(perSlice) * n),
        xy(std::size_t(perSlice) * (p + 1)),
        yx(std::size_t(perSlice) * (p + 1)),
        sxy(p + 1),
        syx(p + 1),
        sur(n) {}
  std::vector<double> Y, xy, yx, sxy, syx, sur;
};

// One z-slice: each voxel detrended, every lag's cross-sums with the detrended reference xd for
// all voxels at once (two dgemv per lag), then each voxel's three measures against xd (maps
// 0-2) and against a surrogate row drawn from `surrogates` (maps 3-5), into six floats per
// voxel at `maps`. p is at most 7.
template <class Rng>
inline void ReferenceSlice(const float* slice, const double* xd, int perSlice, int n, int p,
                           const std::vector<double>& surrogates, int nSurrogates, Rng& rng,
                           SliceWork& w, float* maps) {
  for (std::size_t k = 0; k < w.Y.size(); ++k) w.Y[k] = slice[k];
  for (int v = 0; v < perSlice; ++v) Detrend(&w.Y[std::size_t(v) * n], n);
  // sum_t x(t) y(t - k) and sum_t y(t) x(t - k), for every lag.
  for (int k = 0; k <= p; ++k) {
    cblas_dgemv(CblasRowMajor, CblasNoTrans, perSlice, n - k, 1.0, w.Y.data(), n, xd + k, 1, 0.0,
                &w.xy[std::size_t(k) * perSlice], 1);
    cblas_dgemv(CblasRowMajor, CblasNoTrans, perSlice, n - k, 1.0, w.Y.data() + k, n, xd, 1, 0.0,
                &w.yx[std::size_t(k) * perSlice], 1);
  }
  for (int v = 0; v < perSlice; ++v) {
    const double* y = &w.Y[std::size_t(v) * n];
    double lagsXY[8], lagsYX[8];
    for (int k = 0; k <= p; ++k)
      lagsXY[k] = w.xy[std::size_t(k) * perSlice + v],
      lagsYX[k] = w.yx[std::size_t(k) * perSlice + v];
    float* out = maps + std::size_t(v) * 6;
    Measures(xd, y, n, lagsXY, lagsYX, p, out);
    const int r = int(rng() % unsigned(nSurrogates));
    std::copy_n(&surrogates[std::size_t(r) * n], n, w.sur.data());
    Detrend(w.sur.data(), n);
    for (int k = 0; k <= p; ++k) {
      w.sxy[k] = LagSum(w.sur.data(), y, n, 0, k);
      w.syx[k] = LagSum(y, w.sur.data(), n, 0, k);
    }
    Measures(w.sur.data(), y, n, w.sxy.data(), w.syx.data(), p, out + 3);
  }
}

}  // namespace gcmbench
