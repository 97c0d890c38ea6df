// The hot loops of the artifact corrections against the plain loops they stand for: every
// result must be equal to the last bit, because each lane keeps its own sum in the plain
// order. Sizes straddle the lane count, so the side-by-side part and the rest both run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "ArtifactSignal.h"
#include "EMEGLaneKernels.h"
#include "PulseModel.h"

namespace {
namespace lanes_test {
using namespace emeg_lanes;

std::vector<double> Noise(std::size_t n, uint64_t seed, double scale = 1.0) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, scale);
  std::vector<double> v(n);
  for (double& x : v) x = normal(random);
  return v;
}

TEST(ArtifactLaneKernels, PulseWindowsEqualThePlainLoops) {
  // Window counts below, at and between the group sizes (32, 8, 1), so every group size and
  // every rest runs.
  for (int width : {1, 7, 61, 455}) {
    for (int count : {1, 7, 8, 9, 31, 32, 33, 45, 77}) {
      SCOPED_TRACE(testing::Message() << width << " x " << count);
      const std::vector<double> x = Noise(width + count + 8, 11 + width, 40.0);
      const std::vector<double> w = Noise(width, 12), tmpl = Noise(width, 13), h = Noise(width, 14);
      for (int from : {0, 5}) {
        std::vector<float> indicator(count);
        WindowIndicators(x.data() + from, count, width, w.data(), h.data(), indicator.data());
        std::vector<double> wt(width), moments[3];
        for (int k = 0; k < width; ++k) wt[k] = w[k] * tmpl[k];
        for (auto& m : moments) m.assign(count, 0.0);
        WindowMoments(x.data() + from, count, width, w.data(), wt.data(), moments[0].data(),
                      moments[1].data(), moments[2].data());
        for (int l = 0; l < count; ++l) {
          const double* window = x.data() + from + l;
          double dot = 0.0, squares = 0.0, weighted = 0.0, cross = 0.0;
          for (int k = 0; k < width; ++k) {
            dot += window[k] * w[k] * h[k];
            squares += window[k] * window[k];
            weighted += w[k] * (window[k] * window[k]);
            cross += wt[k] * window[k];
          }
          ASSERT_EQ(indicator[l], static_cast<float>(-dot / std::sqrt(squares))) << l;
          ASSERT_EQ(moments[0][l], squares) << l;
          ASSERT_EQ(moments[1][l], weighted) << l;
          ASSERT_EQ(moments[2][l], cross) << l;
        }
      }
    }
  }
}

TEST(ArtifactLaneKernels, EmptyPulseWindowsIndicateZero) {
  // A window of zeros has no norm: its indicator is 0 while its neighbours keep theirs, in a
  // group of 32 or 8 windows and in the rest alike.
  const int width = 9;
  struct Case {
    int count, empty;  // windows, the first empty one
  };
  for (const Case& c : {Case{45, 40}, Case{45, 35}, Case{45, 20}, Case{12, 9}, Case{4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.count << " windows, empty from " << c.empty);
    // Windows from c.empty on lie wholly in zeros, except the last one, which reaches the 3.
    std::vector<double> x(c.count + width - 1, 0.0);
    for (int i = 0; i < c.empty; ++i) x[i] = 1.0 + i;
    x.back() = 3.0;
    const std::vector<double> w(width, 1.0), h(width, 1.0);
    std::vector<float> indicator(c.count, 7.0f);
    WindowIndicators(x.data(), c.count, width, w.data(), h.data(), indicator.data());
    for (int l = 0; l < c.count; ++l) {
      if (l + width - 1 < c.empty) {
        EXPECT_LT(indicator[l], 0.0f) << l;
      } else if (l >= c.empty && l < c.count - 1) {
        EXPECT_EQ(indicator[l], 0.0f) << l;
      }
    }
    EXPECT_EQ(indicator[c.count - 1], -1.0f);  // -(3 x 1 x 1) / 3
  }
}

TEST(ArtifactLaneKernels, SingleCopiesAndTheirLowestEqualThePlainLoops) {
  // One value placed at a position inside a lane group or in the rest decides the range check.
  const double nan = std::nan(""), low = 1e-12, high = 1e12;
  const std::pair<double, bool> odd[] = {{0.5, true},  {0.0, true},       {-0.0, true},
                                         {low, true},  {high, true},      {nan, false},
                                         {-0.5, false}, {low / 2, false}, {high * 2, false},
                                         {-low, false}};
  for (int count : {1, 5, 16, 17, 37, 64, 100})
    for (const auto& [value, within] : odd)
      for (int at : {0, count / 2, count - 1}) {
        SCOPED_TRACE(testing::Message() << count << " values, " << value << " at " << at);
        std::vector<double> v = Noise(count, 31 + count);
        for (double& x : v) x = std::fabs(x) + 0.1;
        v[at] = value;
        std::vector<float> copy(count);
        EXPECT_EQ(CopyToFloatsWithin(v.data(), count, low, high, copy.data()), within);
        for (int i = 0; i < count; ++i) {
          if (std::isnan(v[i])) {
            EXPECT_TRUE(std::isnan(copy[i]));
          } else {
            EXPECT_EQ(copy[i], static_cast<float>(v[i])) << i;
          }
        }
        if (within) {
          EXPECT_EQ(LowestFloat(copy.data(), count), *std::min_element(copy.begin(), copy.end()));
        }
      }
}

TEST(ArtifactLaneKernels, ShiftCostsAndLaggedProductsEqualThePlainLoops) {
  for (int shifts : {1, 7, 8, 9, 16, 17, 31, 32, 33, 45, 64, 71, 80, 128, 150, 300}) {
    SCOPED_TRACE(shifts);
    const int width = 37;
    const std::vector<double> term = Noise(width + shifts, 21 + shifts), w = Noise(width, 22);
    std::vector<double> cost(shifts);
    ShiftCosts(term.data(), w.data(), width, shifts, cost.data());
    for (int s = 0; s < shifts; ++s) {
      double a = 0.0;
      for (int k = 0; k < width; ++k) a += w[k] * term[s + k];
      EXPECT_EQ(cost[s], a) << s;
    }
    // The single-precision estimates: each sum in the same order, in floats.
    std::vector<float> termF(term.begin(), term.end()), wF(w.begin(), w.end()), estimate(shifts);
    ShiftCostEstimates(termF.data(), wF.data(), width, shifts, estimate.data());
    for (int s = 0; s < shifts; ++s) {
      float a = 0.0f;
      for (int k = 0; k < width; ++k) a += wF[k] * termF[s + k];
      EXPECT_EQ(estimate[s], a) << s;
    }
  }
  const std::vector<double> x = Noise(560, 23, 5.0);
  for (const auto& [first, last, lag] :
       {std::tuple{0, 99, 107}, std::tuple{150, 380, 110}, std::tuple{40, 39, 3},
        std::tuple{0, 400, 67}}) {
    double r[kLanes], wide[kWideLags];
    LaggedProducts(x.data(), first, last, lag, r);
    LaggedProductsWide(x.data(), first, last, lag, wide);
    for (int l = 0; l < kWideLags; ++l) {
      double a = 0.0;
      for (int i = first; i <= last; ++i) a += x[i] * x[i + lag + l];
      if (l < kLanes) {
        EXPECT_EQ(r[l], a) << first << " " << lag << " " << l;
      }
      EXPECT_EQ(wide[l], a) << first << " " << lag << " " << l << " (wide)";
    }
  }
}

TEST(ArtifactLaneKernels, SumsOfSquaresEqualThePlainLoop) {
  // Row counts around the group size, so whole groups and single rows both run; rows of
  // different scales, one empty and one holding a NaN, which stays in its own row.
  for (int count : {1, 7, 8, 9, 17}) {
    for (int n : {0, 1, 905}) {
      SCOPED_TRACE(testing::Message() << count << " rows of " << n);
      std::vector<std::vector<double>> rows;
      std::vector<const double*> pointers;
      for (int i = 0; i < count; ++i) rows.push_back(Noise(n, 60 + i, 1.0 + 10.0 * i));
      if (count > 2 && n > 0) {
        std::fill(rows[1].begin(), rows[1].end(), 0.0);
        rows[2][n / 2] = std::nan("");
      }
      for (const auto& row : rows) pointers.push_back(row.data());
      std::vector<double> sums(count, -1.0);
      SumsOfSquares(pointers.data(), count, n, sums.data());
      for (int i = 0; i < count; ++i) {
        double plain = 0.0;
        for (double v : rows[i]) plain += v * v;
        if (std::isnan(plain))
          EXPECT_TRUE(std::isnan(sums[i])) << i;
        else
          EXPECT_EQ(sums[i], plain) << i;
      }
    }
  }
}

// The leading components as the plain column-by-column power iteration finds them.
void PlainComponents(int k, std::vector<std::vector<double>>& X,
                     std::vector<std::vector<double>>& R) {
  const int m = static_cast<int>(X.size()), n = static_cast<int>(X[0].size());
  for (auto& row : R) std::fill(row.begin(), row.end(), 0.0);
  std::vector<double> u(m), v(n);
  for (int component = 0; component < k; ++component) {
    double sigma = 0.0;
    for (int i = 0; i < m; ++i) {
      u[i] = X[i][0];
      sigma += u[i] * u[i];
    }
    if (sigma == 0.0) {
      std::fill(u.begin(), u.end(), 1.0);
      sigma = m;
    }
    bool empty = false;
    for (int iteration = 0; iteration < 1000; ++iteration) {
      double norm = 0.0;
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < m; ++i) s += X[i][j] * u[i];
        v[j] = s;
        norm += s * s;
      }
      if (norm == 0.0) {
        empty = true;
        break;
      }
      norm = std::sqrt(norm);
      for (double& value : v) value /= norm;
      double next = 0.0;
      for (int i = 0; i < m; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += X[i][j] * v[j];
        u[i] = s;
        next += s * s;
      }
      const bool done = std::fabs(next / sigma - 1.0) <= 1e-6;
      sigma = next;
      if (done) break;
    }
    if (empty) break;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        X[i][j] -= u[i] * v[j];
        R[i][j] += u[i] * v[j];
      }
  }
}

TEST(ArtifactLaneKernels, ComponentRemovalEqualsThePlainIteration) {
  // Rows of a few shared shapes plus noise, as the pulse segments are; row counts around the
  // lane count.
  for (const auto& [m, n] :
       {std::pair{3, 5}, std::pair{kLanes, 40}, std::pair{kLanes + 3, 121}, std::pair{37, 64}}) {
    SCOPED_TRACE(testing::Message() << m << " x " << n);
    const std::vector<double> shapeA = Noise(n, 31), shapeB = Noise(n, 32),
                              noise = Noise(m * n, 33);
    std::vector<std::vector<double>> X(m, std::vector<double>(n)), R(m, std::vector<double>(n));
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j)
        X[i][j] =
            (1.0 + 0.1 * i) * shapeA[j] + std::sin(0.3 * i) * shapeB[j] + 0.05 * noise[i * n + j];
    std::vector<std::vector<double>> plainX = X, plainR = R;
    std::vector<double*> xp(m), rp(m);
    for (int i = 0; i < m; ++i) {
      xp[i] = X[i].data();
      rp[i] = R[i].data();
    }
    std::vector<std::vector<double>> kept = X;
    std::vector<double*> kp(m);
    for (int i = 0; i < m; ++i) kp[i] = kept[i].data();
    ASSERT_TRUE(artifact::RemovePrincipalComponents(3, xp.data(), rp.data(), m, n));
    // The pulse model keeps only the components, in place of the rows.
    ASSERT_TRUE(artifact::KeepPrincipalComponents(3, kp.data(), m, n));
    PlainComponents(3, plainX, plainR);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        ASSERT_EQ(X[i][j], plainX[i][j]) << i << "," << j;
        ASSERT_EQ(R[i][j], plainR[i][j]) << i << "," << j;
        ASSERT_EQ(kept[i][j], plainR[i][j]) << i << "," << j;
      }
  }
}

TEST(ArtifactLaneKernels, PulseWarpEqualsPlainInterpolation) {
  const std::vector<double> table = Noise(50, 41);
  const int count = 23;
  std::vector<double> scale(count), offset(count), out(count);
  for (int t = 0; t < count; ++t) {
    scale[t] = t / (count - 1.0);
    offset[t] = 0.3 * std::sin(t);
  }
  // Positions inside, across both ends (held at the ends) and onto the last sample.
  for (const auto& [o, dur] :
       {std::pair{3.0, 20.0}, std::pair{-5.0, 12.0}, std::pair{40.0, 20.0}, std::pair{0.0, 49.0}}) {
    WarpSamples(table.data(), 50, o, dur, scale.data(), offset.data(), out.data(), count);
    for (int t = 0; t < count; ++t) {
      const double ot = std::clamp(o + dur * scale[t] + offset[t], 0.0, 49.0);
      const int64_t at = std::min<int64_t>(static_cast<int64_t>(ot), 48);
      const double kt = ot - static_cast<double>(at);
      EXPECT_EQ(out[t], (1.0 - kt) * table[at] + kt * table[at + 1]) << o << " " << t;
    }
  }
  // A pulse's length of samples four at a time and a rest, from a longer table, with warps
  // that run past both ends, land on whole samples (-0 among them) and on the last one. A NaN
  // just past the table shows a read beyond it.
  std::vector<double> longTable = Noise(5000, 42, 80.0);
  longTable.push_back(std::nan(""));
  const int many = 603;
  std::vector<double> longScale(many), longOffset(many), longOut(many);
  for (int t = 0; t < many; ++t) {
    longScale[t] = t / (many - 1.0);
    longOffset[t] = t % 50 == 7 ? -0.0 : 4.0 * std::sin(0.05 * t);
  }
  for (const auto& [o, dur] : {std::pair{1200.25, 650.0}, std::pair{-30.0, 600.0},
                               std::pair{4500.0, 700.0}, std::pair{0.0, 0.0}, std::pair{4999.0, 0.0}}) {
    WarpSamples(longTable.data(), 5000, o, dur, longScale.data(), longOffset.data(), longOut.data(),
                many);
    for (int t = 0; t < many; ++t) {
      const double ot = std::clamp(o + dur * longScale[t] + longOffset[t], 0.0, 4999.0);
      const int64_t at = std::min<int64_t>(static_cast<int64_t>(ot), 4998);
      const double kt = ot - static_cast<double>(at);
      ASSERT_EQ(longOut[t], (1.0 - kt) * longTable[at] + kt * longTable[at + 1]) << o << " " << t;
      ASSERT_EQ(std::signbit(longOut[t]),
                std::signbit((1.0 - kt) * longTable[at] + kt * longTable[at + 1]));
    }
  }
}

TEST(ArtifactLaneKernels, DonorSumsEqualTheFullSplineWithinRounding) {
  // Donor parts that overlap fully, partly, not at all, and lists whose length leaves a rest
  // after the groups of eight and four: the sums must equal adding the donors one at a time,
  // each read from the spline's full coefficient tables, up to rounding; the weights too.
  // Summed a range at a time, they equal the whole call exactly.
  const int64_t size = 300, count = 120;
  std::vector<double> y = Noise(size, 51, 100.0), B(size), C(size), D(size), curvature(size);
  artifact::GetSplineRepresentation(y.data(), B.data(), C.data(), D.data(), size);
  artifact::GetSplineCurvature(y.data(), curvature.data(), size);
  double largest = 0.0;
  for (double v : y) largest = std::max(largest, std::fabs(v));
  std::mt19937_64 random(55);
  std::uniform_int_distribution<int64_t> start(0, count - 1), extent(1, count);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    const int donors = trial % 20;
    std::vector<DonorPart> parts;
    for (int d = 0; d < donors; ++d) {
      // Most donors cover the whole template, as inside a recording; some are clipped.
      int64_t first = 0, length = count;
      if (trial % 3 == 0 || d == 2) {
        first = start(random);
        length = std::min<int64_t>(extent(random), count - first);
      }
      // Intervals up to size - 2: the last value closes the last interval. Offsets at both
      // ends of an interval as well as inside.
      const int64_t m0 = std::uniform_int_distribution<int64_t>(0, size - 1 - length)(random);
      const double t = d % 7 == 5 ? 0.0 : d % 7 == 6 ? std::nextafter(1.0, 0.0) : unit(random);
      parts.push_back({first, length, m0, t, 0.1 + unit(random)});
    }
    std::vector<double> sum(count, 0.25), weight(count, 0.0), plainSum = sum, plainWeight = weight;
    // The curvature from knot `firstC` on only, as the templates keep it when the span has
    // no whole table; every other trial the whole table.
    int64_t firstC = size;
    for (const DonorPart& p : parts) firstC = std::min(firstC, p.m0);
    if (trial % 2 == 0 || parts.empty()) firstC = 0;
    const std::vector<double> partC(curvature.begin() + firstC, curvature.end());
    std::vector<double> tiledSum = sum, tiledWeight = weight;
    AddDonorParts(parts, y.data(), partC.data(), firstC, sum.data(), weight.data());
    // The same parts a range of samples at a time (cut at random, ranges of one sample and
    // ranges past the end among them) leave every sum and weight as the whole call does, to
    // the bit: the groups of donors stay those of the whole list.
    for (int64_t lo = 0; lo < count;) {
      const int64_t hi = lo + std::uniform_int_distribution<int64_t>(1, count / 3)(random);
      AddDonorParts(parts, y.data(), partC.data(), firstC, tiledSum.data(), tiledWeight.data(),
                    lo, hi);
      lo = hi;
    }
    for (int64_t j = 0; j < count; ++j) {
      ASSERT_EQ(tiledSum[j], sum[j]) << "trial " << trial << ", sample " << j;
      ASSERT_EQ(tiledWeight[j], weight[j]) << "trial " << trial << ", sample " << j;
    }
    std::vector<double> bound(count, 0.0);
    for (const DonorPart& p : parts)
      for (int64_t j = p.first; j < p.first + p.length; ++j) {
        const int64_t m = p.m0 + (j - p.first);
        plainSum[j] += p.w * (((D[m] * p.t + C[m]) * p.t + B[m]) * p.t + y[m]);
        plainWeight[j] += p.w;
        bound[j] += p.w * largest;
      }
    for (int64_t j = 0; j < count; ++j) {
      ASSERT_NEAR(sum[j], plainSum[j], 1e-13 * bound[j] + 1e-15) << "trial " << trial << ", sample " << j;
      ASSERT_NEAR(weight[j], plainWeight[j], 1e-14 * plainWeight[j]) << "trial " << trial << ", sample " << j;
    }
  }
}

TEST(ArtifactLaneKernels, TemplateQuotientsEqualThePlainLoop) {
  // A template blended in: the plain loop adds factor x sum / total where the total is above 0
  // and leaves the sample alone elsewhere (a total of 0, below 0 or not a number; an estimate
  // of -0 stays -0). Lengths around the vector widths, ramps up and down, offsets into a ramp.
  std::mt19937_64 random(77);
  std::uniform_int_distribution<int> kind(0, 5);
  for (int64_t count : {1, 2, 3, 4, 5, 7, 8, 9, 17, 64, 1001}) {
    const std::vector<double> sums = Noise(count, 78 + count, 30.0);
    std::vector<double> totals = Noise(count, 79 + count), start = Noise(count, 80 + count);
    for (int64_t k = 0; k < count; ++k) {
      totals[k] = std::fabs(totals[k]) + 0.01;
      switch (kind(random)) {
        case 0: totals[k] = 0.0; break;
        case 1: totals[k] = -totals[k]; break;
        case 2: totals[k] = std::nan(""); break;
        case 3: start[k] = -0.0, totals[k] = 0.0; break;
        default: break;
      }
    }
    const int64_t M = count + 3;
    auto ramp = [](double u) { return ((6.0 * u - 15.0) * u + 10.0) * u * u * u; };
    for (const auto& [a, s] : {std::pair<int64_t, int64_t>{0, 0}, {1, 1}, {4, 1}, {M - 1, -1}}) {
      SCOPED_TRACE(testing::Message() << count << " samples, ramp " << a << " " << s);
      std::vector<double> out = start, plain = start;
      // The ramp's factors from the table of every stretch, in the order the stretch reads them.
      const std::vector<double> table = BlendingRamp(M);
      ASSERT_EQ(table.size(), static_cast<size_t>(M + 1));
      std::vector<double> factors(count);
      for (int64_t k = 0; k < count; ++k) factors[k] = table[a + s * k];
      if (s == 0)
        AddQuotients(out.data(), sums.data(), totals.data(), count);
      else
        AddFactoredQuotients(out.data(), sums.data(), totals.data(), count, factors.data());
      for (int64_t k = 0; k < count; ++k) {
        const double factor = s == 0 ? 1.0 : ramp(static_cast<double>(a + s * k) / M);
        if (totals[k] > 0.0) plain[k] += factor * sums[k] / totals[k];
        ASSERT_EQ(std::signbit(out[k]), std::signbit(plain[k])) << k;
        ASSERT_EQ(out[k], plain[k]) << k;
      }
    }
  }
}

TEST(ArtifactLaneKernels, CurvatureAloneEqualsTheFullSpline) {
  // Below and beyond the row where the elimination's pivots settle.
  for (int n : {1, 2, 3, 4, 9, 16, 17, 18, 40, 1000}) {
    SCOPED_TRACE(n);
    std::vector<double> y = Noise(n, 70 + n, 30.0), b(n, -7.0), c(n, -7.0), d(n, -7.0),
                        curvature(n, -7.0);
    artifact::GetSplineRepresentation(y.data(), b.data(), c.data(), d.data(), n);
    artifact::GetSplineCurvature(y.data(), curvature.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(curvature[i], c[i]) << i;
    if (n < 3) continue;  // a line or a constant: no interval is derived
    for (int i = 0; i + 1 < n; ++i) {
      ASSERT_EQ(UnitSplineB(y.data(), curvature.data(), i), b[i]) << i;
      ASSERT_EQ(UnitSplineD(curvature.data(), i), d[i]) << i;
    }
  }
}

TEST(ArtifactLaneKernels, CurvatureStretchesEqualTheWholeSolve) {
  // A stretch at a time, with the elimination carried on or started again kMargin rows before,
  // and the back substitution closed by a zero past the stretch, against the solve of the whole
  // span: equal to the last bit. The signal mixes noise, a slow drift of large amplitude and
  // steps of 1e5, so the rows around a start differ from the whole solve's by far more than
  // their rounding. Stretches: runs that continue each other (single rows, short, long), jumps
  // forward and back, both ends of the span, and spans shorter than the margin.
  using Stretches = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    int64_t n;
    Stretches stretches;
  };
  const Case cases[] = {
      {"continuing, whole span", 3000, {{0, 1}, {1, 8}, {8, 700}, {700, 701}, {701, 3000}}},
      {"jumps forward and back",
       3000,
       {{1200, 1500}, {1500, 1510}, {2000, 2999}, {300, 301}, {5, 900}, {2999, 3000}}},
      {"ends only", 3000, {{0, 2}, {2998, 3000}}},
      {"shorter than the margin", 50, {{0, 3}, {3, 50}, {20, 21}}},
      {"three rows", 3, {{0, 3}, {1, 2}}},
      {"two rows", 2, {{0, 2}}},
      // Pieces of a long stretch, and a short stretch after a long one and the reverse, so rows
      // eliminated ahead run past, or fall short of, what the next stretch needs.
      {"longer than a piece",
       40000,
       {{0, 20000}, {20000, 20040}, {20040, 31000}, {31000, 39990}, {100, 9000}, {39990, 40000}}},
      // Long stretches inside the span go side by side in parts (the shortest such, lengths
      // not a multiple of the parts, one as wide as the span allows, in two goes, one whose
      // rest is too short for parts); the stretches after them carry on from where they ended.
      {"side by side",
       45000,
       {{5000, 9096}, {9096, 9097}, {9097, 9500}, {9500, 21003}, {21003, 21010}, {161, 44902},
        {44902, 45000}, {300, 34068}, {34068, 34100}}},
  };
  for (const Case& k : cases)
    for (bool continuing : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.name << (continuing ? ", rows ahead" : ""));
      std::vector<double> y = Noise(static_cast<std::size_t>(k.n), 90, 25.0);
      for (int64_t i = 0; i < k.n; ++i)
        y[i] += 3000.0 * std::sin(0.002 * i) + (i % 400 < 3 ? 1e5 : 0.0);
      std::vector<double> whole(k.n);
      artifact::GetSplineCurvature(y.data(), whole.data(), static_cast<int>(k.n));
      artifact::SplineCurvatureStream stream(y.data(), k.n, continuing);
      for (const auto& [from, to] : k.stretches) {
        std::vector<double> part(static_cast<std::size_t>(to - from), -7.0);
        stream.Next(from, to, part.data());
        for (int64_t i = from; i < to; ++i)
          ASSERT_EQ(part[i - from], whole[i]) << "stretch " << from << ".." << to << ", row " << i;
        std::vector<double> alone(part.size(), -7.0);
        artifact::GetSplineCurvatureStretch(y.data(), k.n, from, to, alone.data());
        ASSERT_EQ(alone, part);
      }
    }
}

TEST(ArtifactLaneKernels, UnitSplineEqualsTheIrregularOneWithUnitGaps) {
  for (int n : {1, 2, 3, 4, 9, 250}) {
    SCOPED_TRACE(n);
    std::vector<double> y = Noise(n, 60 + n, 30.0), h(n, 1.0);
    std::vector<double> b(n, -7.0), c(n, -7.0), d(n, -7.0), hb = b, hc = c, hd = d;
    artifact::GetSplineRepresentation(y.data(), b.data(), c.data(), d.data(), n);
    artifact::GetIrregularSplineRepresentation(h.data(), y.data(), hb.data(), hc.data(), hd.data(),
                                               n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(b[i], hb[i]) << i;
      EXPECT_EQ(c[i], hc[i]) << i;
      EXPECT_EQ(d[i], hd[i]) << i;
    }
  }
}

}  // namespace lanes_test
}  // namespace
