// The generator, Gaussian noise and the simulation of VAR processes.
#include <cstdlib>

#include "vemra_reference.h"
#include "zr/seed_clock.h"

namespace {

using vemra::FosAvg;
using vemra::FosOrth;
using vemra::Matrix;
using vemra::Vector;
using vemra_test::Dense;
using vemra_test::LD;
using vemra_test::SeedClock;

TEST(VemraGenerator, ThirtyOneBitDrawsUnaffectedByTheCLibraryGenerator) {
  vemra::seedRand31(77);
  std::vector<int> first;
  int largest = 0;
  for (int k = 0; k < 20000; ++k) {
    const int r = vemra::rand31();
    ASSERT_GE(r, 0);
    largest = std::max(largest, r);
    if (k < 5) first.push_back(r);
  }
  EXPECT_GT(largest, 1 << 30);  // the top bit of the 31 is used
  // Code elsewhere in the process drawing from rand() does not shift the sequence.
  vemra::seedRand31(77);
  for (int k = 0; k < 5; ++k) {
    std::srand(3);
    (void)std::rand();
    EXPECT_EQ(vemra::rand31(), first[k]);
  }
}

TEST(VemraRandn, MomentsOfTheStandardNormal) {
  const SeedClock clock(1000);
  Matrix<float> M(100, 1001, 1, 1);
  vemra::randn(M, 1, 101, 1, 1002, 5, zr::seedClock());
  LD s1 = 0, s2 = 0, s4 = 0;
  const LD n = 100.0L * 1001;
  for (int i = 1; i <= 100; ++i)
    for (int t = 1; t <= 1001; ++t) {
      const LD x = M[i][t];
      ASSERT_TRUE(std::isfinite(static_cast<double>(x)));
      s1 += x;
      s2 += x * x;
      s4 += x * x * x * x;
    }
  // Five standard errors of each sample moment.
  EXPECT_NEAR(s1 / n, 0, 5 / std::sqrt(n));
  EXPECT_NEAR(s2 / n, 1, 5 * std::sqrt(2 / n));
  EXPECT_NEAR(s4 / n, 3, 5 * std::sqrt(96 / n));
}

TEST(VemraRandn, OddColumnCountFillsTheLastFromAnExtraPair) {
  const SeedClock clock(5000);
  // Each row of five columns draws three pairs, as a row of six does, so the rows stay in
  // step and the fifth column is the first value of the third pair.
  Matrix<float> odd(3, 5, 0, 0), even(3, 6, 0, 0);
  vemra::randn(odd, 0, 3, 0, 5, 11, zr::seedClock());
  vemra::randn(even, 0, 3, 0, 6, 11, zr::seedClock());
  for (int i = 0; i < 3; ++i)
    for (int t = 0; t < 5; ++t) EXPECT_EQ(odd[i][t], even[i][t]) << i << ", " << t;
  // Only the block is written.
  Matrix<float> part(3, 7, 0, 0, 42.0f);
  vemra::randn(part, 1, 2, 2, 5, 11, zr::seedClock());
  for (int i = 0; i < 3; ++i)
    for (int t = 0; t < 7; ++t) {
      if (i == 1 && t >= 2 && t < 5) {
        EXPECT_EQ(part[i][t], odd[0][t - 2]);
      } else {
        EXPECT_EQ(part[i][t], 42.0f);
      }
    }
}

// The VAR(2) of the simulation tests: x drives y, nothing drives x; both univariate parts
// are stable (companion roots of modulus sqrt(0.3) and sqrt(0.2)).
const LD kA1[2][2] = {{0.5L, 0.0L}, {0.4L, 0.3L}};
const LD kA2[2][2] = {{-0.3L, 0.0L}, {0.1L, -0.2L}};
const LD kSigma[2][2] = {{1.0L, 0.3L}, {0.3L, 0.5L}};

struct Model {
  Vector<Matrix<float>> A{2, 1, Matrix<float>(2, 2, 1, 1, 0.0f)};
  Matrix<float> Sigma{2, 2, 1, 1};
  Model() {
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q) {
        A[1][1 + r][1 + q] = static_cast<float>(kA1[r][q]);
        A[2][1 + r][1 + q] = static_cast<float>(kA2[r][q]);
        Sigma[1 + r][1 + q] = static_cast<float>(kSigma[r][q]);
      }
  }
};

TEST(VemraVarsim, SeedPlusOneEqualsTheNextSecond) {
  const Model model;
  const auto run = [&](long long second, int seed) {
    const SeedClock clock(second);
    Matrix<float> M(2, 40, 1, 1);
    EXPECT_TRUE(vemra::varsim(M, model.A, model.Sigma, seed, zr::seedClock()));
    Matrix<float> noise(3, 9, 0, 0);
    vemra::randn(noise, 0, 3, 0, 9, seed, zr::seedClock());
    return std::make_pair(vemra_test::whole(M), vemra_test::whole(noise));
  };
  const auto a = run(1700000000, 8);
  const auto b = run(1700000001, 7);
  const auto c = run(1700000000, 7);
  EXPECT_EQ(a.first.v, b.first.v);
  EXPECT_EQ(a.second.v, b.second.v);
  EXPECT_NE(a.first.v, c.first.v);
  EXPECT_NE(a.second.v, c.second.v);
}

TEST(VemraVarsim, ColouredNoiseDrivesTheRecursion) {
  const SeedClock clock(123);
  const Model model;
  Matrix<float> M(2, 50, 1, 1);
  ASSERT_TRUE(vemra::varsim(M, model.A, model.Sigma, 3, zr::seedClock()));
  Matrix<float> z(2, 50, 1, 1);
  vemra::randn(z, 1, 3, 1, 51, 3, zr::seedClock());
  // e(t) = x(t) - Σ A[k] x(t-k) equals chol(Sigma) z(t) with z the same draws; the first
  // two columns are that coloured noise alone.
  const LD l00 = std::sqrt(kSigma[0][0]);
  const LD l10 = kSigma[1][0] / l00;
  const LD l11 = std::sqrt(kSigma[1][1] - l10 * l10);
  for (int t = 1; t <= 50; ++t) {
    LD e[2] = {M[1][t], M[2][t]};
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q) {
        if (t <= 2) continue;
        e[r] -= kA1[r][q] * M[1 + q][t - 1] + kA2[r][q] * M[1 + q][t - 2];
      }
    EXPECT_NEAR(e[0], l00 * z[1][t], 1e-5) << "t = " << t;
    EXPECT_NEAR(e[1], l10 * z[1][t] + l11 * z[2][t], 1e-5) << "t = " << t;
  }
}

TEST(VemraVarsim, RefusesModelsItCannotSimulateAndLeavesTheSeriesAlone) {
  const Model good;
  struct Case {
    const char* name;
    Model model;
  };
  std::vector<Case> cases(3);
  cases[0].name = "covariance not positive definite";
  cases[0].model.Sigma[2][2] = 0.05f;  // 0.5 · 0.05 < 0.3²
  cases[1].name = "coefficients at other indices than the series";
  cases[1].model.A[2] = Matrix<float>(2, 2, 0, 0, 0.0f);
  cases[2].name = "covariance of another size";
  cases[2].model.Sigma = Matrix<float>(3, 3, 1, 1, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<float> M(2, 20, 1, 1, 8.0f);
    EXPECT_FALSE(vemra::varsim(M, c.model.A, c.model.Sigma, 1, zr::seedClock()));
    for (int r = 1; r <= 2; ++r)
      for (int t = 1; t <= 20; ++t) ASSERT_EQ(M[r][t], 8.0f);
  }
}

TEST(VemraVarsim, RefitOfALongSimulationRecoversTheModel) {
  const SeedClock clock(2024);
  const Model model;
  const int length = 100000;
  Matrix<float> M(2, length, 1, 1);
  ASSERT_TRUE(vemra::varsim(M, model.A, model.Sigma, 17, zr::seedClock()));

  FosAvg<float> s(2, 2);
  vemra::accum_actavgs(M, 1, 3, 1, length + 1, M, 1, 3, 1, s.C, s.Beta, s.Gamma, 2, s.W, s.W2);
  FosOrth<float> fit(2, 2);
  ASSERT_TRUE(vemra::mfos(s.Beta, s.Gamma, 2, fit.OB, fit.OL, fit.OG, fit.W, fit.L));
  vemra::varEP(s.Beta, 0, 0, fit.OB, 2, fit.Sigma, fit.Work);
  Vector<Matrix<float>> A(2, 1, Matrix<float>(2, 2, 0, 0, 0.0f));
  vemra::varA(fit.OB, fit.OL, fit.OG, 2, A, fit.Work, fit.W, fit.W2);

  // Standard errors from the sample size: coefficient (r, q) of lag k has variance
  // Sigma_rr · (G⁻¹) / N at the regressor's diagonal place; five of them are allowed.
  const vemra_test::DirectFit d = vemra_test::directFit(s, {0, 1});
  const LD N = length;
  for (int k = 1; k <= 2; ++k)
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q) {
        const int g = (k - 1) * 2 + q;
        const LD se = std::sqrt(kSigma[r][r] * d.gammaInverse(g, g) / N);
        const LD truth = k == 1 ? kA1[r][q] : kA2[r][q];
        EXPECT_NEAR(A[k][r][q], truth, 5 * se) << "A" << k << "(" << r << ", " << q << ")";
      }
  for (int r = 0; r < 2; ++r)
    for (int q = 0; q < 2; ++q) {
      const LD se = std::sqrt((kSigma[r][r] * kSigma[q][q] + kSigma[r][q] * kSigma[r][q]) / N);
      EXPECT_NEAR(fit.Sigma[r][q], kSigma[r][q], 5 * se) << "Sigma(" << r << ", " << q << ")";
    }
}

}  // namespace
