// One fold of the cross-validated regression, called directly on a small case, against the
// same regularised least-squares problem solved another way in long double.
#include <cstdio>

#include "MLRFold.h"
#include "mlr_core_fixture.h"
#include "numerics/arrays.h"
#include "reference_algebra.h"

namespace {
using namespace mlr_test;

// makeFolds(12, 2) gives blocks of 6, so fold 1 trains on rows 0 to 5.
constexpr int kT = 12, kP = 2, kFolds = 2, kFold = 1;  // fold 1 tests rows 6..11

// Row t, voxel v: a positive baseline with a pattern of its own; the test rows of fold 1 sit
// 30 higher, so statistics taken from the wrong set show.
LD Voxel(int t, int v) {
  // For example, t = 0 and v = 0 give 100 + 0 + 0 + 2 = 102; the same voxel at t = 6 gains 30.
  return 100 + 7 * v + 3 * std::sin(0.9L * t + v) + 2 * std::cos(1.7L * t * (v + 1)) +
         (t >= 6 ? 30 : 0);
}
// Predictor 0 stays in [4, 6] and predictor 1 in [-3, 1], both with nonzero variance on each half.
LD Target(int t, int p) {
  return p == 0 ? 5 + std::sin(1.0L * t) : 2 * std::cos(0.5L * t) - 1;
}

// Builds RunData as two studies of 6 volumes with 0-based matrices and fills the fold tables, so
// runFold sees the same layout as after assembly.
void Fill(mlr::RunData& d, int V, const std::function<LD(int, int)>& voxel,
          const std::function<LD(int, int)>& target) {
  d.T = kT;
  d.V = V;
  d.P = kP;
  d.studies = 2;
  d.volumesPerStudy = kT / 2;
  d.data = mlr::zeroBased(kT, V);
  d.predictors = mlr::zeroBased(kT, kP);
  for (int t = 0; t < kT; ++t) {
    for (int v = 0; v < V; ++v) d.data[t][v] = static_cast<double>(voxel(t, v));
    for (int p = 0; p < kP; ++p) d.predictors[t][p] = static_cast<double>(target(t, p));
  }
  mlr::makeFolds(kT, kFolds, d.trainRows, d.testRows);
}

// W and bias are the regression weights and intercepts; test is predicted on the fold's test rows
// and whole on all 12 raw rows. condition is the 1-norm condition number of the system solved.
struct Reference {
  Matrix W;              // P x V
  std::vector<LD> bias;  // P
  Matrix test, whole;    // L x P, T x P
  LD lambda = 0, condition = 0;
};

// Largest absolute column sum. It reads a.size() as both row and column count, so it needs a
// square matrix.
LD Norm1(const Matrix& a) {
  LD best = 0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    LD s = 0;
    for (std::size_t r = 0; r < a.size(); ++r) s += std::fabs(a[r][c]);
    best = std::max(best, s);
  }
  return best;
}

// The fold written from its definition. The ridge solution (Phi^T Phi + lambda I)^-1 Phi^T y
// is taken in its dual form Phi^T (Phi Phi^T + lambda I)^-1 y (n x n, no pseudo-inverse);
// `biasFree` instead leaves the bias unregularised and solves the primal system directly.
// lambdaShare > 0 sets lambda to that share of the largest diagonal element of Phi^T Phi.
Reference ReferenceFold(const mlr::RunData& d, const mlr::FoldSettings& s, LD lambdaShare,
                        bool biasFree = false) {
  const auto& tr = d.trainRows[kFold];
  const auto& te = d.testRows[kFold];
  const int n = static_cast<int>(tr.size()), L = static_cast<int>(te.size());
  const int V = static_cast<int>(d.V);
  // Each voxel is normalised with the mean and sample deviation of the given rows only, so
  // training and test rows use separate statistics. The value is then multiplied by
  // 10^tcScaleFactor; tcNormType 0 leaves it unnormalised.
  auto prepare = [&](const std::vector<int>& rows) {
    const int k = static_cast<int>(rows.size());
    Matrix x(k, std::vector<LD>(V));
    for (int v = 0; v < V; ++v) {
      LD mean = 0, ss = 0;
      for (int i = 0; i < k; ++i) mean += d.data[rows[i]][v];
      mean /= k;
      for (int i = 0; i < k; ++i) ss += (d.data[rows[i]][v] - mean) * (d.data[rows[i]][v] - mean);
      const LD sd = std::sqrt(ss / (k - 1));
      for (int i = 0; i < k; ++i) {
        LD value = d.data[rows[i]][v];
        if (s.tcNormType == 1) value = (value - mean) / sd;
        if (s.tcNormType == 2) value = (value - mean) / mean * 100;
        x[i][v] = value * std::pow(10.0L, s.tcScaleFactor);
      }
    }
    return x;
  };
  const Matrix Xtr = prepare(tr), Xte = prepare(te);
  // x = V / 10. With V = 40, rule 1 gives 1 / log10(4), about 1.66; with V = 4, rule 2 gives 1 /
  // 0.4 = 2.5. Rules outside 1 to 4 give 1.
  const LD x = V / 10.0L;
  const LD scale = s.kernelScale == 1   ? 1 / std::log10(x)
                   : s.kernelScale == 2 ? 1 / x
                   : s.kernelScale == 3 ? 1 / (x * x)
                   : s.kernelScale == 4 ? 1 / (x * x * x)
                                        : 1;
  // Every entry starts at 1; only columns 0 to n - 1 are overwritten, so column n stays the bias
  // column of ones.
  Matrix Phi(n, std::vector<LD>(n + 1, 1));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      LD k = 0;
      for (int v = 0; v < V; ++v) k += Xtr[i][v] * Xtr[j][v];
      Phi[i][j] = scale * k;
    }
  Reference out;
  // The largest diagonal entry of Phi^T Phi, including the bias column's n, sets lambda's scale.
  LD largest = 0;
  for (int j = 0; j <= n; ++j) {
    LD g = 0;
    for (int i = 0; i < n; ++i) g += Phi[i][j] * Phi[i][j];
    largest = std::max(largest, g);
  }
  out.lambda = lambdaShare * largest;
  Matrix system;
  // The primal system is (n+1) x (n+1) with lambda on every diagonal entry except the bias. The
  // dual system is Phi Phi^T + lambda I, n x n, which needs lambda > 0 or more voxels than rows to
  // be invertible.
  if (biasFree) {
    system.assign(n + 1, std::vector<LD>(n + 1, 0));
    for (int a = 0; a <= n; ++a)
      for (int b = 0; b <= n; ++b) {
        for (int i = 0; i < n; ++i) system[a][b] += Phi[i][a] * Phi[i][b];
        if (a == b && a < n) system[a][b] += out.lambda;
      }
  } else {
    system.assign(n, std::vector<LD>(n, 0));
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        for (int j = 0; j <= n; ++j) system[a][b] += Phi[a][j] * Phi[b][j];
        if (a == b) system[a][b] += out.lambda;
      }
  }
  const Matrix inverse = Inverse(system);
  // The test caps this at 1e4 before trusting the long double inverse as the reference.
  out.condition = Norm1(system) * Norm1(inverse);
  out.W.assign(kP, std::vector<LD>(V, 0));
  out.bias.assign(kP, 0);
  for (int p = 0; p < kP; ++p) {
    std::vector<LD> c(n + 1, 0);
    if (biasFree) {
      std::vector<LD> rhs(n + 1, 0);
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i < n; ++i) rhs[j] += Phi[i][j] * d.predictors[tr[i]][p];
      for (int a = 0; a <= n; ++a)
        for (int b = 0; b <= n; ++b) c[a] += inverse[a][b] * rhs[b];
    } else {
      std::vector<LD> u(n, 0);
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) u[a] += inverse[a][b] * d.predictors[tr[b]][p];
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i < n; ++i) c[j] += Phi[i][j] * u[i];
    }
    for (int v = 0; v < V; ++v)
      for (int i = 0; i < n; ++i) out.W[p][v] += Xtr[i][v] * scale * c[i];
    out.bias[p] = c[n];
  }
  out.test.assign(L, std::vector<LD>(kP, 0));
  out.whole.assign(kT, std::vector<LD>(kP, 0));
  for (int p = 0; p < kP; ++p) {
    // Test predictions use the test rows normalised by their own statistics, as prepare built Xte.
    for (int i = 0; i < L; ++i) {
      out.test[i][p] = out.bias[p];
      for (int v = 0; v < V; ++v) out.test[i][p] += Xte[i][v] * out.W[p][v];
    }
    for (int t = 0; t < kT; ++t) {  // the raw data matrix, as filled
      out.whole[t][p] = out.bias[p];
      for (int v = 0; v < V; ++v) out.whole[t][p] += d.data[t][v] * out.W[p][v];
    }
  }
  return out;
}

// Type 1 is a z-score with the sample deviation, type 2 is the percent change from the mean, and
// any other type leaves the values unchanged, as in the case using types 7 and 5.
std::vector<LD> Normalised(std::vector<LD> values, int type) {
  LD mean = 0, ss = 0;
  for (LD v : values) mean += v;
  mean /= values.size();
  for (LD v : values) ss += (v - mean) * (v - mean);
  const LD sd = std::sqrt(ss / (values.size() - 1));
  for (LD& v : values) {
    if (type == 1) v = (v - mean) / sd;
    if (type == 2) v = (v - mean) / mean * 100;
  }
  return values;
}

// Largest magnitude, used to make each tolerance relative to the size of the values compared.
LD MaxAbs(const std::vector<LD>& v) {
  LD m = 0;
  for (LD x : v) m = std::max(m, std::fabs(x));
  return m;
}

class Fold : public MlrCore {
 protected:
  static mlr::FoldSettings Settings(int algorithm, int kernelScale, int tcNorm, int tcScale,
                                    int mapNorm, int predNorm) {
    mlr::FoldSettings s;
    s.algorithm = algorithm;
    s.kernelScale = kernelScale;
    s.tcNormType = tcNorm;
    s.tcScaleFactor = tcScale;
    s.outMapNormType = mapNorm;
    s.outPredNormType = predNorm;
    return s;
  }
  // Counts log lines exactly equal to text, so both a missing and a repeated line show.
  static std::size_t CountLines(const std::string& text) {
    std::size_t count = 0;
    for (const auto& l : coreReport.lines()) count += l == text;
    return count;
  }
};

// At 1000 voxels, x = 100: 1 / log10 100 = 0.5, 1 / 100, 1e-4 and 1e-6. Rules 0 and 7 leave the
// kernel unscaled.
TEST(KernelScale, RulesAtAThousandVoxels) {
  const struct {
    int rule;
    double scale;
  } cases[] = {{0, 1.0}, {1, 0.5}, {2, 0.01}, {3, 1e-4}, {4, 1e-6}, {7, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_NEAR(mlr::kernelScale(c.rule, 1000), c.scale, 1e-15 * c.scale);
  }
}

TEST_F(Fold, MatchesTheDualRidgeSolution) {
  // Algorithm 1 (lambda 0) needs Phi Phi^T invertible: more voxels than training rows.
  const struct {
    const char* what;
    int algorithm, V, kernelScale, tcNorm, tcScale, mapNorm, predNorm, method;
  } cases[] = {
      {"ridge, z-scores", 2, 4, 0, 1, 0, 0, 0, 1},
      {"ridge, percent change, scale 1/x, unit maps", 2, 4, 2, 2, 0, 1, 1, 2},
      {"ridge, raw data scaled down, scale 1/x^2, percent maps", 2, 4, 3, 0, -2, 2, 2, 1},
      {"ridge, scale 1/x^3, data factor 10", 2, 4, 4, 1, 1, 0, 2, 1},
      {"ridge, scale 1/log10 x", 2, 40, 1, 1, 0, 1, 0, 1},
      {"ridge, norms outside the protocol leave values", 2, 4, 0, 9, -2, 7, 5, 1},
      {"least squares, z-scores", 1, 8, 0, 1, 0, 0, 0, 1},
      {"least squares, percent change, scale 1/x", 1, 12, 2, 2, 0, 2, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp per case clears coreReport, so the line counts below cover only this case.
    SetUp();
    mlr::RunData d;
    Fill(d, c.V, Voxel, Target);
    auto s = Settings(c.algorithm, c.kernelScale, c.tcNorm, c.tcScale, c.mapNorm, c.predNorm);
    s.method = c.method;
    // Ridge cases take lambda as 0.05 of Phi^T Phi's largest diagonal entry; least squares uses 0.
    const Reference ref = ReferenceFold(d, s, c.algorithm == 2 ? 0.05L : 0);
    s.lambda = static_cast<double>(ref.lambda);
    // The pseudo-inverse drops singular values below 1e-6 of the largest; the 1-norm condition
    // bounds the 2-norm one within a factor n, so 1e4 keeps every value that matters.
    ASSERT_LT(ref.condition, 1e4L);
    // With condition below 1e4, condition * 1e-14 is at most 1e-10, so the 3e-6 floor is what
    // applies here.
    const LD tolerance = std::max(3e-6L, ref.condition * 1e-14L);

    // Results are sized for 2 folds, 2 predictors, V voxels and 12 time points; only fold 1 is
    // filled.
    mlr::FoldResults results(kFolds, kP, c.V, kT);
    ASSERT_TRUE(mlr::runFold(d, s, kFold, results, coreReport));
    for (int p = 0; p < kP; ++p) {
      SCOPED_TRACE(p);
      const auto map = Normalised(ref.W[p], c.mapNorm);
      for (int v = 0; v < c.V; ++v)
        EXPECT_NEAR(results.weightMap(kFold, p)[v], static_cast<double>(map[v]),
                    static_cast<double>(tolerance * MaxAbs(map)))
            << v;
      std::vector<LD> whole(kT);
      for (int t = 0; t < kT; ++t) whole[t] = ref.whole[t][p];
      const auto course = Normalised(whole, c.predNorm);
      for (int t = 0; t < kT; ++t)
        EXPECT_NEAR(results.predictedCourse(kFold, p)[t], static_cast<double>(course[t]),
                    static_cast<double>(tolerance * MaxAbs(course)))
            << t;
      // Only without normalisation can the bias be read back as the course minus data times
      // weights; the tolerance grows with the V + 1 terms summed.
      if (c.mapNorm == 0 && c.predNorm == 0) {
        // The bias, as what the stored course holds beyond the stored weights' prediction.
        for (int t = 0; t < kT; ++t) {
          LD implied = results.predictedCourse(kFold, p)[t];
          for (int v = 0; v < c.V; ++v) implied -= d.data[t][v] * results.weightMap(kFold, p)[v];
          EXPECT_NEAR(static_cast<double>(implied), static_cast<double>(ref.bias[p]),
                      static_cast<double>(tolerance * MaxAbs(course) * (c.V + 1)))
              << t;
        }
      }
      // Held-out quality: Pearson's r and the squared error relative to the predictions'
      // variance.
      const int L = static_cast<int>(ref.test.size());
      // Reference quality is computed from the reference test predictions against the true
      // predictors on the test rows. err is the mean squared error over the predictions' sample
      // variance.
      LD ma = 0, mq = 0;
      for (int i = 0; i < L; ++i) {
        ma += d.predictors[d.testRows[kFold][i]][p] / L;
        mq += ref.test[i][p] / L;
      }
      LD sab = 0, saa = 0, sqq = 0, mse = 0;
      for (int i = 0; i < L; ++i) {
        const LD a = d.predictors[d.testRows[kFold][i]][p] - ma, q = ref.test[i][p] - mq;
        sab += a * q;
        saa += a * a;
        sqq += q * q;
        mse += (ref.test[i][p] - d.predictors[d.testRows[kFold][i]][p]) *
               (ref.test[i][p] - d.predictors[d.testRows[kFold][i]][p]) / L;
      }
      EXPECT_NEAR(results.corr(kFold, p), static_cast<double>(sab / std::sqrt(saa * sqq)), 1e-4);
      const LD err = mse / (sqq / (L - 1));
      EXPECT_NEAR(results.err(kFold, p), static_cast<double>(err),
                  static_cast<double>(1e-4L * err + 1e-6L));
    }
    // Method 2 labels progress by study and other methods by fold; fold index 1 is reported as
    // n.2/2.
    const char* unit = c.method == 2 ? "study" : "fold";
    char line[128];
    std::snprintf(line, sizeof line, "// Plugin>>>>  Crossvalidation/Training (%s n.2/2) ...",
                  unit);
    EXPECT_EQ(CountLines(line), 1u);
    std::snprintf(line, sizeof line, "// Plugin>>>>  Crossvalidation: Testing (%s n.2/2) ...",
                  unit);
    EXPECT_EQ(CountLines(line), 1u);
    EXPECT_EQ(coreReport.warnings(), std::vector<std::string>{});

    if (c.algorithm == 2) {
      // The ridge term reaches the bias too: leaving it out would move the predictions by far
      // more than the tolerance.
      const Reference free = ReferenceFold(d, s, 0.05L, true);
      // Only predictor 0 is compared; one predictor is enough to show the shift.
      LD moved = 0;
      for (int t = 0; t < kT; ++t)
        moved = std::max(moved, std::fabs(free.whole[t][0] - ref.whole[t][0]));
      std::vector<LD> whole(kT);
      for (int t = 0; t < kT; ++t) whole[t] = ref.whole[t][0];
      EXPECT_GT(moved, 100 * tolerance * MaxAbs(whole));
    }
  }
}

TEST_F(Fold, ZeroMeanOrVarianceVoxelsEndTheRun) {
  // Voxel 1 of fold 1's training (rows 0..5) or test rows (6..11) is made constant or
  // symmetric about 0; "TCNormType" 2 would divide by that mean.
  const LD symmetric[6] = {-3, -2, -1, 1, 2, 3};
  const struct {
    const char* what;
    bool testRows, zeroMean;
    int tcNorm;
    const char* counted;
  } cases[] = {
      {"constant training voxel", false, false, 1,
       "// Plugin>>>>>> Number of zero variance training voxels : 1 (25.00%)"},
      {"constant test voxel", true, false, 1,
       "// Plugin>>>>>> Number of zero variance testing voxels : 1 (25.00%)"},
      {"training voxel of mean 0", false, true, 0,
       "// Plugin>>>>>> Number of zero mean training voxels : 1 (25.00%)"},
      {"test voxel of mean 0, percent change", true, true, 2,
       "// Plugin>>>>>> Number of zero mean testing voxels : 1 (25.00%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    mlr::RunData d;
    Fill(
        d, 4,
        [&](int t, int v) {
          // Only voxel 1 in the chosen half is altered. The constant 42 has zero variance but a
          // nonzero mean, and the symmetric values have mean 0.
          if (v != 1 || (t >= 6) != c.testRows) return Voxel(t, v);
          return c.zeroMean ? symmetric[t % 6] : 42.0L;
        },
        Target);
    mlr::FoldResults results(kFolds, kP, 4, kT);
    // The counters are taken first so that the failure can be shown to stop the busy indicator
    // once and never show it again.
    const std::size_t stopsBefore = BusyStops(), showsBefore = BusyShows();
    EXPECT_FALSE(mlr::runFold(d, Settings(2, 0, c.tcNorm, 0, 0, 0), kFold, results, coreReport));
    // 1 of 4 voxels is logged as 25.00%. The zero-mean case with TCNormType 0 also fails, so the
    // check does not depend on the normalisation chosen.
    EXPECT_EQ(CountLines(c.counted), 1u);
    EXPECT_EQ(coreReport.warnings(),
              std::vector<std::string>{"Voxels with zero mean or zero variance detected!\nPlease "
                                       "check the voxel selection (e. g. use a different mask or "
                                       "VOI)."});
    EXPECT_EQ(coreReport.lines().back(),
              "// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin.");
    EXPECT_EQ(BusyStops(), stopsBefore + 1);
    EXPECT_EQ(BusyShows(), showsBefore);
  }
}

TEST_F(Fold, AllZeroTestPredictorsOnlyWarn) {
  mlr::RunData d;
  // Rows 6 to 11 are fold 1's test rows, so only the test predictors are all zero.
  Fill(d, 4, Voxel, [](int t, int p) { return t >= 6 ? 0.0L : Target(t, p); });
  mlr::FoldResults results(kFolds, kP, 4, kT);
  EXPECT_TRUE(mlr::runFold(d, Settings(2, 0, 1, 0, 0, 0), kFold, results, coreReport));
  EXPECT_EQ(coreReport.warnings(),
            std::vector<std::string>{"Warning: all testing predictors are zero in this "
                                     "split.\nNext time, please try using less folds!"});
  EXPECT_EQ(CountLines("// Plugin > Warning: all testing predictors are zero in this split."), 1u);
  for (int p = 0; p < kP; ++p) {
    // With constant zero targets, the correlation is stored as 0 and the error stays finite
    // instead of failing the fold.
    EXPECT_EQ(results.corr(kFold, p), 0.0f);
    EXPECT_TRUE(std::isfinite(results.err(kFold, p)));
  }
}

}  // namespace
