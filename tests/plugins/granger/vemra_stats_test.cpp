// Row means, detrending and the lag statistics against direct long-double sums.
#include "vemra_reference.h"

namespace {

using vemra::LTMatrix;
using vemra::Matrix;
using vemra::Vector;
using vemra_test::Dense;
using vemra_test::LD;

TEST(VemraRowStats, RowMeansOverABlock) {
  std::mt19937 rng(1);
  Matrix<float> M(5, 9, -2, 3);
  vemra_test::fillRandom(M, rng, -10, 10);
  struct Case {
    int r0, r1, c0, c1, o;
  };
  for (const Case& c : {Case{-2, 3, 3, 12, 0}, Case{-1, 1, 5, 6, 3}, Case{0, 3, 4, 11, -3}}) {
    Vector<float> out(8, -3, 99.0f);
    vemra::corctAccumRows<vemra::corct_none, vemra::accum_sum, vemra::scale_Nbe>(
        M, c.r0, c.r1, c.c0, c.c1, out, c.o);
    for (int k = -3; k < 5; ++k) {
      const int i = c.r0 + (k - c.o);
      if (i < c.r0 || i >= c.r1) {
        EXPECT_EQ(out[k], 99.0f) << "outside the rows at " << k;
        continue;
      }
      LD sum = 0;
      for (int t = c.c0; t < c.c1; ++t) sum += M[i][t];
      EXPECT_NEAR(out[k], sum / (c.c1 - c.c0), 1e-5) << "row " << i;
    }
  }
}

// Least-squares line by the normal equations on the raw time index, in long double.
std::pair<LD, LD> lineFit(const Matrix<float>& X, int row, int c0, int n) {
  LD st = 0, sx = 0, stt = 0, stx = 0;
  for (int t = 0; t < n; ++t) {
    const LD x = X[row][c0 + t];
    st += t;
    sx += x;
    stt += static_cast<LD>(t) * t;
    stx += t * x;
  }
  const LD slope = (n * stx - st * sx) / (n * stt - st * st);
  return {(sx - slope * st) / n, slope};
}

TEST(VemraDetrend, ResidualsOfTheLeastSquaresLine) {
  struct Case {
    int n;        // segment length
    int c0;       // first column read
    int q0, t0;   // where the residuals go
    float level;  // offset and slope added to the noise
    float slope;
  };
  // clang-format off
  const Case cases[] = {{2, 1, 0, 0, 3.0f, 1.0f},   {3, 2, 4, -1, -50.0f, 0.5f},
                        {17, 1, 2, 3, 1000.0f, -2.0f}, {200, 5, 1, 0, 10.0f, 0.05f},
                        {64, 1, 6, 9, 0.0f, 0.0f}};
  // clang-format on
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.n);
    Matrix<float> X(3, c.c0 + c.n + 2, 1, 1);
    vemra_test::fillRandom(X, rng);
    for (int i = 1; i <= 3; ++i)
      for (int t = 0; t < c.n; ++t) X[i][c.c0 + t] += c.level * i + c.slope * t;
    Matrix<float> R(10, 220, 0, -1, 77.0f);
    vemra::dtrendRowsToRes(X, 2, 4, c.c0, c.c0 + c.n, R, c.q0, c.t0);
    for (int i = 2; i < 4; ++i) {
      const auto [a, b] = lineFit(X, i, c.c0, c.n);
      LD scale = 0, dot1 = 0, dott = 0;
      for (int t = 0; t < c.n; ++t) scale = std::max(scale, std::fabs((LD)X[i][c.c0 + t]));
      const LD tol = 16 * c.n * FLT_EPSILON * scale;
      for (int t = 0; t < c.n; ++t) {
        const LD r = R[c.q0 + (i - 2)][c.t0 + t];
        EXPECT_NEAR(r, X[i][c.c0 + t] - (a + b * t), tol) << "t = " << t;
        dot1 += r;
        dott += r * t;
      }
      EXPECT_NEAR(dot1, 0, tol * c.n);
      EXPECT_NEAR(dott, 0, tol * c.n * c.n);
    }
    // Nothing outside the residual block is written.
    for (int q = 0; q < 10; ++q)
      for (int t = -1; t < 219; ++t) {
        const bool inside = q >= c.q0 && q < c.q0 + 2 && t >= c.t0 && t < c.t0 + c.n;
        if (!inside) {
          ASSERT_EQ(R[q][t], 77.0f) << q << ", " << t;
        }
      }
  }
}

TEST(VemraDetrend, ScratchFormGivesTheSameBitsAndOneValueGivesZero) {
  std::mt19937 rng(3);
  Matrix<float> X(2, 120, 1, 1);
  vemra_test::fillRandom(X, rng, 100, 200);
  vemra::DtrendScratch<float> scratch;
  // Lengths up and down, so the scratch is grown and then reused larger than needed.
  for (int n : {5, 119, 7, 60, 1}) {
    SCOPED_TRACE(n);
    Matrix<float> fresh(2, 120, 0, 0, 0.0f);
    Matrix<float> reused(2, 120, 0, 0, 0.0f);
    vemra::dtrendRowsToRes(X, 1, 3, 2, 2 + n, fresh, 0, 0);
    vemra::dtrendRowsToRes(X, 1, 3, 2, 2 + n, reused, 0, 0, scratch);
    for (int i = 0; i < 2; ++i)
      for (int t = 0; t < n; ++t) {
        ASSERT_EQ(fresh[i][t], reused[i][t]) << i << ", " << t;
        if (n == 1) {
          EXPECT_EQ(fresh[i][t], 0.0f);  // not 0/0 from a one-point time axis
        }
      }
  }
  // In place, over the series itself.
  Matrix<float> Y = X;
  vemra::dtrendRowsToRes(Y, 1, 3, 4, 54, Y, 1, 4);
  Matrix<float> apart(2, 50, 1, 4);
  vemra::dtrendRowsToRes(X, 1, 3, 4, 54, apart, 1, 4);
  for (int i = 1; i < 3; ++i)
    for (int t = 4; t < 54; ++t) ASSERT_EQ(Y[i][t], apart[i][t]);
}

// Σ_{t in [t0, t1)} X[a][t] · Y[b][u0 + t - t0] in long double, with the sum of magnitudes.
std::pair<LD, LD> crossSum(const Matrix<float>& X, int a, int t0, int t1, const Matrix<float>& Y,
                           int b, int u0) {
  LD s = 0, mag = 0;
  for (int t = t0; t < t1; ++t) {
    const LD prod = static_cast<LD>(X[a][t]) * Y[b][u0 + (t - t0)];
    s += prod;
    mag += std::fabs(prod);
  }
  return {s, mag};
}

TEST(VemraLagStats, CrossProductsOfRowsWithAlignedColumns) {
  std::mt19937 rng(4);
  Matrix<float> X(3, 40, -1, 2);
  Matrix<float> Y(4, 50, 5, -3);
  vemra_test::fillRandom(X, rng);
  vemra_test::fillRandom(Y, rng);
  struct Case {
    int r0, r1, t0, t1, s0, s1, u0, w0, w1;
  };
  for (const Case& c : {Case{-1, 2, 2, 42, 5, 9, 0, 0, 0}, Case{0, 1, 10, 20, 7, 9, -3, 2, 1},
                        Case{-1, 1, 30, 31, 6, 8, 40, 1, 3}, Case{0, 2, 5, 5, 5, 6, 2, 0, 0}}) {
    Matrix<float> W(4, 5, 0, 0, 55.0f);
    vemra::xcorrRows(X, c.r0, c.r1, c.t0, c.t1, Y, c.s0, c.s1, c.u0, W, c.w0, c.w1);
    for (int a = c.r0; a < c.r1; ++a)
      for (int b = c.s0; b < c.s1; ++b) {
        const auto [s, mag] = crossSum(X, a, c.t0, c.t1, Y, b, c.u0);
        EXPECT_NEAR(W[c.w0 + (a - c.r0)][c.w1 + (b - c.s0)], s,
                    2 * (c.t1 - c.t0) * FLT_EPSILON * mag);
      }
  }
}

TEST(VemraLagStats, LagSeriesOfOneMatrix) {
  std::mt19937 rng(5);
  Matrix<float> X(3, 30, 1, 1);
  vemra_test::fillRandom(X, rng);
  const int p = 4;
  Vector<Matrix<float>> C(p + 1, 0, Matrix<float>(4, 4, -1, 2, 0.0f));
  // Rows 2..3, columns 3..27; C[k] at (0, 3).
  vemra::xcorr_CseriesP(X, 2, 4, 3, 28, X, 2, 4, 3, C, 0, 3, p);
  for (int k = 0; k <= p; ++k)
    for (int a = 2; a < 4; ++a)
      for (int b = 2; b < 4; ++b) {
        LD s = 0, mag = 0;
        for (int t = 3 + k; t < 28; ++t) {
          s += static_cast<LD>(X[a][t]) * X[b][t - k];
          mag += std::fabs(static_cast<LD>(X[a][t]) * X[b][t - k]);
        }
        EXPECT_NEAR(C[k][a - 2][3 + (b - 2)], s, 50 * FLT_EPSILON * mag) << "lag " << k;
      }
}

// Lag sums of two different matrices, rows and columns at other offsets, over lengths around
// the width of the partial sums (shorter than it after the first p points, exactly it, one
// over, many): each agrees with the direct long-double sum and with the one-lag products of
// xcorrRows, within the rounding of a float sum of that length; nothing outside C's block.
TEST(VemraLagStats, LagSeriesOfTwoMatricesAtEveryLength) {
  std::mt19937 rng(15);
  Matrix<float> X(3, 320, -1, 2);
  Matrix<float> Y(4, 330, 5, -3);
  vemra_test::fillRandom(X, rng, -3, 5);
  vemra_test::fillRandom(Y, rng, -4, 2);
  struct Case {
    int p, length;  // the segment is [t0, t0 + length) of X and from u0 of Y
  };
  for (const Case& c : {Case{1, 2}, Case{1, 8}, Case{1, 9}, Case{2, 10}, Case{2, 11},
                        Case{3, 19}, Case{4, 28}, Case{7, 16}, Case{1, 300}, Case{4, 301}}) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << ", length " << c.length);
    const int t0 = 4, t1 = t0 + c.length, u0 = 9;
    Vector<Matrix<float>> C(c.p + 1, 0, Matrix<float>(5, 6, -2, 1, -9.0f));
    // X rows 0..1 against Y rows 6..8; C[k] block at (-1, 2).
    vemra::xcorr_CseriesP(X, 0, 2, t0, t1, Y, 6, 9, u0, C, -1, 2, c.p);
    for (int k = 0; k <= c.p; ++k) {
      Matrix<float> W(2, 3, 0, 0, 0.0f);
      vemra::xcorrRows(X, 0, 2, t0 + k, t1, Y, 6, 9, u0, W, 0, 0);
      for (int i = -2; i < 3; ++i)
        for (int j = 1; j < 7; ++j) {
          const int a = i + 1, b = j - 2;  // X row a, Y row 6 + b
          if (a < 0 || a >= 2 || b < 0 || b >= 3) {
            ASSERT_EQ(C[k][i][j], -9.0f) << "outside the block, lag " << k;
            continue;
          }
          const auto [s, mag] = crossSum(X, a, t0 + k, t1, Y, 6 + b, u0);
          const double tol = 2 * c.length * FLT_EPSILON * double(mag);
          EXPECT_NEAR(C[k][i][j], double(s), tol) << "lag " << k << ", " << a << ", " << b;
          EXPECT_NEAR(C[k][i][j], W[a][b], 2 * tol) << "lag " << k << ", " << a << ", " << b;
        }
    }
  }
}

// Beta[k] and Gamma[i][j] summed directly over the segments: every block over the time points
// at which both lags exist, divided by the segment's whole length.
struct DirectStats {
  std::vector<Dense> beta;                // k = 0..p
  std::vector<std::vector<Dense>> gamma;  // [i][j], 1 <= j <= i <= p
  std::vector<Dense> betaMag;
  std::vector<std::vector<Dense>> gammaMag;
};

DirectStats directStats(const Matrix<float>& X, int r0, int n,
                        const std::vector<std::pair<int, int>>& segments, int p) {
  DirectStats d;
  d.beta.assign(p + 1, Dense(n, n));
  d.betaMag = d.beta;
  d.gamma.assign(p + 1, std::vector<Dense>(p + 1, Dense(n, n)));
  d.gammaMag = d.gamma;
  for (const auto& [t0, t1] : segments) {
    const LD N = t1 - t0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        for (int k = 0; k <= p; ++k)
          for (int t = t0 + k; t < t1; ++t) {
            const LD v = static_cast<LD>(X[r0 + a][t]) * X[r0 + b][t - k] / N;
            d.beta[k](a, b) += v;
            d.betaMag[k](a, b) += std::fabs(v);
          }
        for (int i = 1; i <= p; ++i)
          for (int j = 1; j <= i; ++j)
            for (int t = t0 + i; t < t1; ++t) {
              const LD v = static_cast<LD>(X[r0 + a][t - i]) * X[r0 + b][t - j] / N;
              d.gamma[i][j](a, b) += v;
              d.gammaMag[i][j](a, b) += std::fabs(v);
            }
      }
  }
  return d;
}

TEST(VemraLagStats, AccumulatedSegmentStatisticsAgainstDirectSums) {
  std::mt19937 rng(6);
  // Three series in rows 2..4 of X; two of them (rows 3, 4) enter the statistics. The blocks
  // sit at nonzero offsets inside larger matrices with their own bases.
  Matrix<float> X(4, 60, 1, 1);
  vemra_test::fillRandom(X, rng, -2, 2);
  const std::vector<std::vector<std::pair<int, int>>> segmentSets = {
      {{1, 61}}, {{5, 25}, {30, 41}, {41, 59}}, {{2, 4}, {10, 13}, {20, 50}}};
  for (int p = 1; p <= 4; ++p)
    for (const auto& segments : segmentSets) {
      SCOPED_TRACE(testing::Message() << "p = " << p << ", " << segments.size() << " segments");
      const Matrix<float> proto(4, 4, -1, 2, 0.0f);
      Vector<Matrix<float>> C(p + 1, 0, proto), Beta(p + 1, 0, proto);
      LTMatrix<Matrix<float>> Gamma(p, 1, 1, proto);
      Matrix<float> W(3, 3, 7, 7), W2(3, 3, -5, 0);
      for (int k = 0; k <= p; ++k) Beta[k] = Matrix<float>(4, 4, -1, 2, 0.5f);
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= i; ++j) Gamma[i][j] = Matrix<float>(4, 4, -1, 2, 0.5f);
      for (const auto& [t0, t1] : segments)
        vemra::accum_actavgs(X, 3, 5, t0, t1, X, 3, 5, t0, C, 0, 3, Beta, 1, 4, Gamma, -1, 2, p, W,
                             8, 7, W2, -4, 1);
      const DirectStats d = directStats(X, 3, 2, segments, p);
      const LD tol = 100 * FLT_EPSILON;
      const auto check = [&](const Matrix<float>& m, int r, int c, const Dense& ref,
                             const Dense& mag, const std::string& what) {
        for (int i = -1; i < 3; ++i)
          for (int j = 2; j < 6; ++j) {
            const bool inside = i >= r && i < r + 2 && j >= c && j < c + 2;
            if (!inside) {
              EXPECT_EQ(m[i][j], 0.5f) << what << " outside the block at " << i << ", " << j;
              continue;
            }
            EXPECT_NEAR(m[i][j] - 0.5L, ref(i - r, j - c), tol * (1 + mag(i - r, j - c)))
                << what << " at " << i << ", " << j;
          }
      };
      for (int k = 0; k <= p; ++k)
        check(Beta[k], 1, 4, d.beta[k], d.betaMag[k], "Beta[" + std::to_string(k) + "]");
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= i; ++j)
          check(Gamma[i][j], -1, 2, d.gamma[i][j], d.gammaMag[i][j],
                "Gamma[" + std::to_string(i) + "][" + std::to_string(j) + "]");
    }
}

TEST(VemraLagStats, ContainerFormUsesTheFirstElementsStarts) {
  std::mt19937 rng(7);
  Matrix<float> X(2, 80, 0, 0);
  vemra_test::fillRandom(X, rng);
  const int p = 3;
  vemra::FosAvg<float> stats(2, p);
  vemra::accum_actavgs(X, 0, 2, 0, 50, X, 0, 2, 0, stats.C, stats.Beta, stats.Gamma, p, stats.W,
                       stats.W2);
  vemra::accum_actavgs(X, 0, 2, 55, 80, X, 0, 2, 55, stats.C, stats.Beta, stats.Gamma, p, stats.W,
                       stats.W2);
  // Two segments averaged, as the engine does over intervals.
  stats.scaleBetaGamma(0, 2, 0, 2, 0.5f);
  const DirectStats d = directStats(X, 0, 2, {{0, 50}, {55, 80}}, p);
  const auto half = [](Dense m) {
    for (LD& v : m.v) v /= 2;
    return m;
  };
  for (int k = 0; k <= p; ++k)
    vemra_test::expectClose(stats.Beta[k], 0, 0, half(d.beta[k]), 1e-5, "Beta");
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j)
      vemra_test::expectClose(stats.Gamma[i][j], 0, 0, half(d.gamma[i][j]), 1e-5, "Gamma");
}

TEST(VemraLagStats, SetZeroAndScaleTouchOnlyTheirBlock) {
  vemra::FosAvg<float> stats(3, 2);
  const auto fill = [](Matrix<float>& m) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = 2.0f;
  };
  fill(stats.W);
  fill(stats.W2);
  for (int k = 0; k <= 2; ++k) {
    fill(stats.C[k]);
    fill(stats.Beta[k]);
  }
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= i; ++j) fill(stats.Gamma[i][j]);
  stats.scaleBetaGamma(0, 2, 1, 3, 3.0f);
  stats.setZero(1, 3, 0, 1);
  const auto expect = [](const Matrix<float>& m, bool scaled, const char* what) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float v = 2.0f;
        if (scaled && i < 2 && j >= 1) v = 6.0f;
        if (i >= 1 && j < 1) v = 0.0f;
        EXPECT_EQ(m[i][j], v) << what << " at " << i << ", " << j;
      }
  };
  expect(stats.W, false, "W");
  expect(stats.W2, false, "W2");
  for (int k = 0; k <= 2; ++k) {
    expect(stats.C[k], false, "C");
    expect(stats.Beta[k], true, "Beta");
  }
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= i; ++j) expect(stats.Gamma[i][j], true, "Gamma");
}

}  // namespace
