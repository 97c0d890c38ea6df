// Classical MDS against point sets whose distances are known exactly, the choice of method and
// dimensions, and the CCA and Sammon refinements judged by their stress.
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "MDSSEigenpairs.h"
#include "mdss_svd_route.h"
#include "mdss_test_support.h"
#include "numerics/eigen.h"
#include "numerics/products.h"
#include "numerics/svd.h"

namespace {
using namespace mdss_test;

// Draws n points uniformly from [0,1) by [0,0.6). A given seed always gives the same points, since
// std::mt19937_64 is fully specified by the standard.
std::vector<mdss::Point> PlanarPoints(int n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<mdss::Point> points(n);
  for (auto& p : points) p = {unit(random), 0.6 * unit(random)};
  return points;
}

// std::hypot gives the Euclidean distance without overflow or underflow in the squares.
double Distance(const mdss::Point& a, const mdss::Point& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// The matrix is filled from index 1 in both directions, as squareMatrix(n, 1) is used everywhere
// here. So D[i + 1][j + 1] is the distance of points i and j, the diagonal is 0 and the table is
// symmetric.
numerics::Matrix<double> Distances(const std::vector<mdss::Point>& points) {
  const int n = static_cast<int>(points.size());
  numerics::Matrix<double> D = mdss::squareMatrix(n, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i + 1][j + 1] = Distance(points[i], points[j]);
  return D;
}

// Reads X with 0-based indices, unlike the 1-based distance tables, taking one point from each of
// the mdss::order(X) rows.
std::vector<mdss::Point> FirstTwoColumns(const numerics::Matrix<double>& X) {
  std::vector<mdss::Point> p(static_cast<std::size_t>(mdss::order(X)));
  for (int i = 0; i < mdss::order(X); ++i) p[i] = {X[i][0], X[i][1]};
  return p;
}

// Sum over pairs of (D - d)^2, d the distance in the plane.
long double RawStress(const numerics::Matrix<double>& D, const std::vector<mdss::Point>& P) {
  // Accumulates in long double. D is indexed from 1 and P from 0, so pair (i, j) reads D[i + 1][j
  // + 1].
  long double s = 0;
  for (std::size_t i = 0; i < P.size(); ++i)
    for (std::size_t j = i + 1; j < P.size(); ++j) {
      const long double e = D[i + 1][j + 1] - Distance(P[i], P[j]);
      s += e * e;
    }
  return s;
}

// Sammon's stress: sum of (D - d)^2 / D over the sum of D, over the pairs with D > 0.
long double SammonStress(const numerics::Matrix<double>& D, const std::vector<mdss::Point>& P) {
  long double s = 0, total = 0;
  for (std::size_t i = 0; i < P.size(); ++i)
    for (std::size_t j = i + 1; j < P.size(); ++j) {
      const long double d = D[i + 1][j + 1];
      // Pairs at distance zero are left out, so no term divides by zero.
      if (d <= 0) continue;
      const long double e = d - Distance(P[i], P[j]);
      s += e * e / d;
      total += d;
    }
  return s / total;
}

TEST(ClassicalMDS, GivesBackAPlanarPointSetUpToRotationReflectionAndTranslation) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Seeds 1, 2 and 3 give 10, 11 and 12 points.
    const auto points = PlanarPoints(9 + seed, seed);
    const auto D = Distances(points);
    // Asking for as many dimensions as points keeps every column, so the test can check both the
    // plane and the columns past it.
    const numerics::Matrix<double> X = mdss::classicalMDS(D, static_cast<int>(points.size()));
    const auto plane = FirstTwoColumns(X);
    // Rotation, reflection and translation keep distances, so comparing every pair checks the
    // point set without first aligning it.
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = 0; j < points.size(); ++j)
        EXPECT_NEAR(Distance(plane[i], plane[j]), Distance(points[i], points[j]), 1e-12);
    // The points come back centred, and nothing is left for the other dimensions.
    long double sx = 0, sy = 0;
    // The comma operator adds both coordinates in one statement.
    for (const auto& p : plane) sx += p[0], sy += p[1];
    EXPECT_NEAR(static_cast<double>(sx), 0.0, 1e-12);
    EXPECT_NEAR(static_cast<double>(sy), 0.0, 1e-12);
    ASSERT_EQ(X.cols(), points.size());
    // Columns from index 2 on must be near zero because the points lie in a plane. The bound here
    // is looser than the one for the distances.
    for (int i = 0; i < mdss::order(X); ++i)
      for (int d = 2; d < mdss::order(X); ++d) EXPECT_LT(std::fabs(X[i][d]), 1e-6);
  }
}

// The eigenpairs of largest magnitude against Jacobi rotations (numerics::jacobi_d), on
// matrices with spectra of both signs, repeated eigenvalues, ones already tridiagonal or
// diagonal, and the smallest orders.
TEST(LargestEigenpairs, AgreeWithJacobiRotations) {
  // element(i, j) is only asked for with i >= j; the loop below mirrors it into the upper
  // triangle.
  struct Case {
    const char* name;
    int n;
    std::function<double(int, int)> element;  // i >= j
  };
  // A fixed seed makes the noise the same on each run. The random cases read it as a 64-wide
  // table, so the order 3 and order 7 matrices are leading blocks of the order 40 one.
  std::mt19937_64 random(41);
  std::normal_distribution<double> normal;
  std::vector<double> noise(64 * 64);
  for (double& v : noise) v = normal(random);
  // Q diag(values) Q^T with Q = I - 2 u u^T, u of unit length: known eigenvalues, some repeated.
  auto reflected = [](std::vector<double> values) {
    const int n = static_cast<int>(values.size());
    std::vector<double> u(n);
    double norm = 0;
    // Each u[i] is 1 + 0.37 i, with the step negated when i % 3 == 1 (i = 1 gives 0.63, i = 4
    // gives -0.48), and norm sums their squares.
    for (int i = 0; i < n; ++i) norm += (u[i] = 1.0 + 0.37 * i * (i % 3 == 1 ? -1 : 1)) * u[i];
    for (double& x : u) x /= std::sqrt(norm);
    // The lambda copies u and values, so the returned element function outlives this call. It sums
    // Q[i][k] values[k] Q[j][k], using that Q is symmetric.
    return [=](int i, int j) {
      double s = 0;
      for (int k = 0; k < n; ++k) {
        // (i == k) converts to 1 or 0, giving the identity's element.
        const double qi = (i == k) - 2 * u[i] * u[k], qj = (j == k) - 2 * u[j] * u[k];
        s += qi * values[k] * qj;
      }
      return s;
    };
  };
  // The repeated case has largest magnitude -4.5 followed by the tied pair 4, 4. In the zero case
  // every eigenvalue is equal.
  const std::vector<Case> cases = {
      {"order 1", 1, [](int, int) { return -2.5; }},
      {"order 2", 2, [](int i, int j) { return i == j ? (i ? 1.0 : -3.0) : 0.5; }},
      {"order 3", 3, [&](int i, int j) { return noise[i * 64 + j]; }},
      {"random order 7", 7, [&](int i, int j) { return noise[i * 64 + j]; }},
      {"random order 40", 40, [&](int i, int j) { return noise[i * 64 + j]; }},
      {"diagonal, mixed signs", 6,
       [](int i, int j) { return i == j ? (i % 2 ? -1.0 : 1.0) * (i + 1) : 0.0; }},
      {"tridiagonal", 9,
       [](int i, int j) { return i == j ? 2.0 - 0.3 * i : (i == j + 1 ? 1.0 - 0.1 * j : 0.0); }},
      {"repeated largest magnitude", 8, reflected({4, 4, -4.5, 1, 0.5, 0, -2, 3})},
      {"zero", 5, [](int, int) { return 0.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    // a is the 0-based row-major copy for largestEigenpairs. J and V are 1-based for jacobi_d,
    // which fills jacobiValues[1..n] and the columns of V read below.
    numerics::Matrix<double> J = mdss::squareMatrix(n, 1), V = mdss::squareMatrix(n, 1);
    double scale = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        a[i * n + j] = a[j * n + i] = c.element(i, j);
        J[i + 1][j + 1] = J[j + 1][i + 1] = c.element(i, j);
        // scale is the largest absolute element and sets the size of the tolerances below.
        scale = std::max(scale, std::fabs(c.element(i, j)));
      }
    // a is restored from this copy before each call, so every count starts from the same matrix.
    // The residual check reads this copy too.
    const std::vector<double> original = a;
    std::vector<double> jacobiValues(static_cast<std::size_t>(n) + 1);
    int rotations = 0;
    numerics::jacobi_d(J.get(), n, jacobiValues.data(), V.get(), &rotations);
    std::vector<int> byMagnitude(n);
    // byMagnitude lists the 1-based Jacobi indices from the largest absolute eigenvalue down;
    // stable_sort keeps ties in Jacobi's order.
    std::iota(byMagnitude.begin(), byMagnitude.end(), 1);
    std::stable_sort(byMagnitude.begin(), byMagnitude.end(), [&](int x, int y) {
      return std::fabs(jacobiValues[x]) > std::fabs(jacobiValues[y]);
    });

    // The counts are 1, n / 2 + 1 and n: for n = 8 that gives 1, 5 and 8, and for order 1 all
    // three are 1.
    for (int count : {1, n / 2 + 1, n}) {
      SCOPED_TRACE(count);
      a = original;
      const mdss::Eigenpairs pairs = mdss::largestEigenpairs(a, n, count);
      ASSERT_EQ(pairs.values.size(), static_cast<std::size_t>(count));
      // With scale 3 and n = 40 the tolerance is about 64 * 40 * 2.2e-16 * 3 = 1.7e-12. The 1e-300
      // keeps it above zero for the zero matrix.
      const double tolerance = 64 * n * std::numeric_limits<double>::epsilon() * (scale + 1e-300);
      for (int d = 0; d < count; ++d) {
        // Only magnitudes are compared here; the residual below checks each value with its own
        // sign.
        EXPECT_NEAR(std::fabs(pairs.values[d]), std::fabs(jacobiValues[byMagnitude[d]]),
                    tolerance);
        // The vectors are stored row-major as n rows of count columns, so component i of vector d
        // is at i * count + d.
        auto v = [&](int i) { return pairs.vectors[static_cast<std::size_t>(i) * count + d]; };
        int largest = 0;
        for (int i = 0; i < n; ++i) {
          double product = 0;  // (A v)_i
          for (int j = 0; j < n; ++j) product += original[i * n + j] * v(j);
          EXPECT_NEAR(product, pairs.values[d] * v(i), tolerance) << "row " << i;
          // The strict > keeps the first index among components of equal magnitude.
          if (std::fabs(v(i)) > std::fabs(v(largest))) largest = i;
        }
        // The largest component of each vector must come out positive, which fixes the vector's
        // sign.
        EXPECT_GT(v(largest), 0.0);
        // Each vector is checked for unit length and for orthogonality to every earlier one.
        for (int g = 0; g <= d; ++g) {
          double dot = 0;
          for (int i = 0; i < n; ++i) dot += v(i) * pairs.vectors[static_cast<std::size_t>(i) * count + g];
          EXPECT_NEAR(dot, g == d ? 1.0 : 0.0, 1e-12) << d << " . " << g;
        }
        // A value apart from its neighbours has one eigenvector up to the sign: Jacobi's.
        const double here = std::fabs(jacobiValues[byMagnitude[d]]);
        // A value counts as apart when no other Jacobi value lies within 1e-6 (scale + here) of
        // it. The tied 4s and the zero matrix fail this and are skipped, while order 1 always
        // passes.
        bool apart = true;
        for (int k = 1; k <= n; ++k)
          if (k != byMagnitude[d] && std::fabs(jacobiValues[k] - jacobiValues[byMagnitude[d]]) <=
                                         1e-6 * (scale + here))
            apart = false;
        if (!apart) continue;
        // The sign of the dot product turns Jacobi's vector to v's sign before the components are
        // compared.
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += v(i) * V[i + 1][byMagnitude[d]];
        for (int i = 0; i < n; ++i)
          EXPECT_NEAR(v(i), (dot < 0 ? -1 : 1) * V[i + 1][byMagnitude[d]], 1e-9) << "row " << i;
      }
    }
  }
}

// The projection from the eigenpairs of largest magnitude gives the SVD route's coordinates, up
// to the sign of each dimension, on dissimilarities as the plug-in makes them (with and without
// the mean map, the FDR threshold and the power transform) and on a non-Euclidean table whose
// leading dimension belongs to a negative eigenvalue.
TEST_F(CoreTest, ClassicalMDSAgreesWithTheSvdRoute) {
  // The int flags become bools and settings below; p is the power passed to
  // similarityToDissimilarity.
  struct Case {
    const char* name;
    int nMaps, values;
    int removeMean, useFDR, sim2Dis, p;
  };
  const Case cases[] = {
      {"plain similarities", 12, 200, 0, 0, 0, 1},
      {"mean map removed, FDR threshold", 20, 300, 1, 1, 0, 1},
      {"FDR threshold, power 2", 16, 150, 0, 1, 1, 2},
      {"power 1, many maps", 40, 500, 0, 0, 1, 1},
  };
  // worst collects the largest difference over all cases and is printed at the end.
  double worst = 0;
  auto compare = [&](const numerics::Matrix<double>& D) {
    const int N = mdss::order(D);
    std::vector<double> w;
    // SvdRoute fills w from index 1, with w[d + 1] belonging to 0-based dimension d. It returns
    // the coordinates that classicalMDS must match.
    const numerics::Matrix<double> expected = SvdRoute(D, w);
    const numerics::Matrix<double> X = mdss::classicalMDS(D, N);
    ASSERT_EQ(X.cols(), static_cast<std::size_t>(N));
    int compared = 0;
    for (int d = 0; d < N; ++d) {
      // A dimension whose singular value is close to another's is not defined by itself.
      const double gapBelow = d + 1 < N ? w[d + 1] - w[d + 2] : w[d + 1];
      const double gapAbove = d > 0 ? w[d] - w[d + 1] : w[1];
      if (std::min(gapBelow, gapAbove) < 1e-4 * w[1]) continue;
      ++compared;
      double dot = 0;
      // The dot product's sign flips expected to match X, since each dimension is defined only up
      // to its sign.
      for (int i = 0; i < N; ++i) dot += X[i][d] * expected[i][d];
      for (int i = 0; i < N; ++i) {
        const double difference = std::fabs(X[i][d] - (dot < 0 ? -1 : 1) * expected[i][d]);
        worst = std::max(worst, difference);
        EXPECT_LT(difference, 1e-10) << "map " << i << ", dimension " << d + 1;
      }
    }
    // Both plotted dimensions are among those compared.
    EXPECT_GE(compared, 2);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own seed, 60 plus the number of maps.
    const MemoryMaps maps(MixedMaps(c.nMaps, c.values, 60 + c.nMaps));
    // computeSimilarities fills the 1-based tables C and D, and thresholdSimilarities reads both.
    // When sim2Dis is set, C and D then go through similarityToDissimilarity with power p before D
    // is compared.
    numerics::Matrix<double> C = mdss::squareMatrix(c.nMaps, 1), D = mdss::squareMatrix(c.nMaps, 1);
    ASSERT_TRUE(mdss::computeSimilarities(maps, c.removeMean != 0, C, D, coreReport));
    mdss::Settings s;
    s.UseFDR = c.useFDR;
    mdss::thresholdSimilarities(C, D, maps.valueCount(), s, folder.path(), coreReport);
    if (c.sim2Dis) mdss::similarityToDissimilarity(C, D, c.p);
    compare(D);
  }
  {
    SCOPED_TRACE("non-Euclidean table");
    // A symmetric table with zero diagonal whose -B/2 has a negative eigenvalue, so no Euclidean
    // point set has these distances.
    const double table[5][5] = {{0, 0, 3, 1, 0},
                                {0, 0, 1, 3, 3},
                                {3, 1, 0, 0, 1},
                                {1, 3, 0, 0, 3},
                                {0, 3, 1, 3, 0}};
    numerics::Matrix<double> D = mdss::squareMatrix(5, 1);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) D[i + 1][j + 1] = table[i][j];
    // -B/2 has the eigenvalues -5.70, 5.08, 4.5, 3.92 and 0: the first dimension is that of
    // the negative one.
    std::vector<double> w;
    SvdRoute(D, w);
    // w[1] is the magnitude of the negative eigenvalue, so the leading dimension comes from it.
    EXPECT_NEAR(w[1], 5.70164, 1e-5);
    EXPECT_NEAR(w[2], 5.07812, 1e-5);
    compare(D);
  }
  std::printf("largest coordinate difference from the SVD route: %.3g\n", worst);
}

// Default settings with only the method changed. The tests use 1 for MMDS, 2 for CCA and 3 for
// Sammon, while 0 fails and 7 or -1 stop.
mdss::Settings WithMethod(int method) {
  mdss::Settings s;
  s.ProjectionMethod = method;
  return s;
}

TEST_F(CoreTest, KeepsTheChosenMMDSDimensions) {
  const MemoryMaps maps(MixedMaps(6, 60, 21));
  mdss::Settings s = WithMethod(1);
  // The third argument is the number of maps and the fifth a seed for the refinements. The run
  // also writes DistanceMatrix.txt into the folder.
  const auto first = mdss::computeProjection(maps, 1, 6, s, 1, folder.path(), coreReport);
  ASSERT_EQ(first.outcome, mdss::Outcome::Projected);
  EXPECT_TRUE(HasLine("// Plugin> Keeping MMDS projection as final MDS projection..."));

  // The plane of the first two dimensions, against MMDS of the distances the run wrote (its
  // distances in the plane do not depend on the signs of the dimensions).
  const auto written = ReadNumbers(folder.path() / "DistanceMatrix.txt");
  numerics::Matrix<double> D = mdss::squareMatrix(6, 1);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) D[i + 1][j + 1] = written[i * 6 + j];
  const auto plane = FirstTwoColumns(mdss::classicalMDS(D, 2));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(Distance(first.points[i], first.points[j]), Distance(plane[i], plane[j]), 1e-9);

  // Swapping the dimensions must swap the two coordinates exactly, with no change from rounding.
  s.dim1st = 2, s.dim2nd = 1;
  const auto swapped = mdss::computeProjection(maps, 1, 6, s, 1, folder.path(), coreReport);
  // dim2nd = 6 picks the last dimension, and the first coordinate must stay as it was.
  s.dim1st = 1, s.dim2nd = 6;
  const auto last = mdss::computeProjection(maps, 1, 6, s, 1, folder.path(), coreReport);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(swapped.points[i][0], first.points[i][1]);
    EXPECT_EQ(swapped.points[i][1], first.points[i][0]);
    EXPECT_EQ(last.points[i][0], first.points[i][0]);
  }
}

TEST_F(CoreTest, RefusesDimensionsOutsideTheMaps) {
  const MemoryMaps maps(MixedMaps(4, 30, 22));
  // Each pair puts one bad value in one of the two places: 0 and -3 lie below 1, and 5 and 1000000
  // lie above the four maps.
  for (auto dims : {std::pair{0, 2}, std::pair{1, 5}, std::pair{-3, 1}, std::pair{2, 1000000}}) {
    // The trace folds the pair into one number, so {1, 5} shows as 105.
    SCOPED_TRACE(dims.first * 100 + dims.second);
    // The report is cleared so that the warnings come from this call only.
    coreReport.clear();
    mdss::Settings s = WithMethod(1);
    s.dim1st = dims.first, s.dim2nd = dims.second;
    EXPECT_EQ(mdss::computeProjection(maps, 1, 4, s, 1, folder.path(), coreReport).outcome,
              mdss::Outcome::Failed);
    EXPECT_EQ(coreReport.warnings(),
              std::vector<std::string>{"The MMDS dimensions dim1st and dim2nd must lie between 1 "
                                       "and the number of maps (4)."});
    EXPECT_EQ(BusyStops(), 1u);
  }
}

TEST_F(CoreTest, MethodZeroFailsAndUnknownMethodsStop) {
  const MemoryMaps maps(MixedMaps(4, 30, 23));
  struct Case {
    int method;
    mdss::Outcome outcome;
    std::vector<std::string> boxes;
    std::string line;
  };
  // Method 0 fails with a message box, while 7 and -1 stop without one. All three log the MMDS
  // line first, as checked below.
  const std::vector<Case> cases = {
      {0,
       mdss::Outcome::Failed,
       {"No MDS projection method selected!"},
       "// Plugin> No MDS projection method selected! Exiting plugin."},
      {7, mdss::Outcome::Stopped, {}, "// Plugin> No MDS method specified. Exiting plugin."},
      {-1, mdss::Outcome::Stopped, {}, "// Plugin> No MDS method specified. Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    coreReport.clear();
    const auto result =
        mdss::computeProjection(maps, 1, 4, WithMethod(c.method), 1, folder.path(), coreReport);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_TRUE(result.points.empty());
    EXPECT_EQ(coreReport.warnings(), c.boxes);
    EXPECT_TRUE(HasLine("// Plugin> Performing (initial) MDS projection with MMDS method..."));
    EXPECT_TRUE(HasLine(c.line));
    EXPECT_EQ(BusyStops(), 1u);
  }
}

TEST_F(CoreTest, CCAReducesTheStressOfItsStartForEverySeed) {
  const auto points = PlanarPoints(12, 31);
  const auto D = Distances(points);
  const auto X = mdss::classicalMDS(D, 2);
  for (long seed : {1L, 7L, 4242L, 99991L}) {
    SCOPED_TRACE(seed);
    // idum is reset to the same negative value before each call, so ccaStart and both runs draw
    // the same random sequence. The start is therefore the configuration this seed gives CCA.
    long idum = -seed;
    const auto start = mdss::ccaStart(X, &idum);
    idum = -seed;
    const auto end = mdss::curvilinearComponents(D, X, 0.5, 2.0, 60, &idum, coreReport);
    idum = -seed;
    // A second run with the same seed must give exactly the same points.
    EXPECT_EQ(mdss::curvilinearComponents(D, X, 0.5, 2.0, 60, &idum, coreReport), end);
    // The end must have less than a tenth of the start's raw stress.
    EXPECT_LT(RawStress(D, end), 0.1L * RawStress(D, start));
  }
}

TEST_F(CoreTest, SammonReducesTheStressOfItsStartForEverySeed) {
  const auto points = PlanarPoints(12, 32);
  const auto D = Distances(points);
  for (long seed : {1L, 7L, 4242L, 99991L}) {
    SCOPED_TRACE(seed);
    long idum = -seed;
    // sammonStart takes only the point count and idum, so the start does not depend on the MMDS
    // coordinates.
    const auto start = mdss::sammonStart(12, &idum);
    idum = -seed;
    const auto end = mdss::sammonMapping(D, 0.3, 150, &idum, coreReport);
    idum = -seed;
    EXPECT_EQ(mdss::sammonMapping(D, 0.3, 150, &idum, coreReport), end);
    EXPECT_LT(SammonStress(D, end), 0.1L * SammonStress(D, start));
  }
}

TEST_F(CoreTest, RefinementsRunFromTheSeedAndReportEveryIteration) {
  const MemoryMaps maps(MixedMaps(5, 40, 24));
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    mdss::Settings s = WithMethod(method);
    s.Alpha = 0.3f, s.Radius = 1.0f, s.Epochs = 4;
    coreReport.clear();
    const auto a = mdss::computeProjection(maps, 1, 5, s, 17, folder.path(), coreReport);
    // lines is taken after the first run only, because the report is not cleared before b and c.
    const auto lines = coreReport.lines();
    const auto b = mdss::computeProjection(maps, 1, 5, s, 17, folder.path(), coreReport);
    // The same seed must repeat the points, and another seed must change them.
    const auto c = mdss::computeProjection(maps, 1, 5, s, 18, folder.path(), coreReport);
    ASSERT_EQ(a.outcome, mdss::Outcome::Projected);
    EXPECT_EQ(a.points, b.points);
    EXPECT_NE(a.points, c.points);
    const std::string name = method == 2 ? "CCA" : "Sammon";
    for (int it = 1; it <= 4; ++it)
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "// Plugin>>>> " + name + " iteration " + std::to_string(it)),
                lines.end());
    // Epochs = 4 must give exactly four iteration lines in the first run.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(" iteration ") != l.npos; }),
              4);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        method == 2 ? "// Plugin> CCA completed."
                                    : "// Plugin> Sammon procedure completed."),
              lines.end());
  }
}

TEST_F(CoreTest, IdenticalMapsGiveFiniteCoordinates) {
  // One map copied to four gives four identical maps. The second set is four maps plus a copy of
  // the first, five in all.
  auto values = MixedMaps(1, 50, 25);
  values.resize(4, values[0]);
  auto mixed = MixedMaps(4, 50, 26);
  mixed.push_back(mixed[0]);
  for (const auto& set : {values, mixed})
    for (int method : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(set.size()) + " maps, method " + std::to_string(method));
      mdss::Settings s = WithMethod(method);
      s.Epochs = 5;
      // Each method must still project and give finite coordinates for every map.
      const auto result = mdss::computeProjection(MemoryMaps(set), 1, static_cast<int>(set.size()),
                                                  s, 3, folder.path(), coreReport);
      ASSERT_EQ(result.outcome, mdss::Outcome::Projected);
      for (const auto& p : result.points) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    }
}

TEST_F(CoreTest, RefusesRefinementsWithoutSteps) {
  const MemoryMaps maps(MixedMaps(3, 20, 27));
  // CCA is refused at 0 epochs, and Sammon at 0 and at -5. Each message box is also logged with "
  // Exiting plugin." added.
  for (auto [method, epochs, box] :
       {std::tuple{2, 0, "CCA needs at least two steps: set Epochs to 1 or more."},
        std::tuple{3, 0, "Sammon mapping needs at least one epoch."},
        std::tuple{3, -5, "Sammon mapping needs at least one epoch."}}) {
    // The trace folds method and epochs into one number, so 3 and -5 show as 295.
    SCOPED_TRACE(method * 100 + epochs);
    coreReport.clear();
    mdss::Settings s = WithMethod(method);
    s.Epochs = epochs;
    EXPECT_EQ(mdss::computeProjection(maps, 1, 3, s, 1, folder.path(), coreReport).outcome,
              mdss::Outcome::Failed);
    EXPECT_EQ(coreReport.warnings(), std::vector<std::string>{box});
    EXPECT_TRUE(HasLine(std::string("// Plugin> ") + box + " Exiting plugin."));
  }
}

}  // namespace
