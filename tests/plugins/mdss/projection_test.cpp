// Classical MDS against point sets whose distances are known exactly, the choice of method and
// dimensions, and the CCA and Sammon refinements judged by their stress.
#include <algorithm>

#include "mdss_test_support.h"

namespace {
using namespace mdss_test;

std::vector<mdss::Point> PlanarPoints(int n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<mdss::Point> points(n);
  for (auto& p : points) p = {unit(random), 0.6 * unit(random)};
  return points;
}

double Distance(const mdss::Point& a, const mdss::Point& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

numerics::Matrix<double> Distances(const std::vector<mdss::Point>& points) {
  const int n = static_cast<int>(points.size());
  numerics::Matrix<double> D = mdss::squareMatrix(n, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i + 1][j + 1] = Distance(points[i], points[j]);
  return D;
}

std::vector<mdss::Point> FirstTwoColumns(const numerics::Matrix<double>& X) {
  std::vector<mdss::Point> p(mdss::order(X));
  for (int i = 0; i < mdss::order(X); ++i) p[i] = {X[i][0], X[i][1]};
  return p;
}

// Sum over pairs of (D - d)^2, d the distance in the plane.
long double RawStress(const numerics::Matrix<double>& D, const std::vector<mdss::Point>& P) {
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
    const auto points = PlanarPoints(9 + seed, seed);
    const auto D = Distances(points);
    const numerics::Matrix<double> X = mdss::classicalMDS(D);
    const auto plane = FirstTwoColumns(X);
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = 0; j < points.size(); ++j)
        EXPECT_NEAR(Distance(plane[i], plane[j]), Distance(points[i], points[j]), 1e-12);
    // The points come back centred, and nothing is left for the other dimensions.
    long double sx = 0, sy = 0;
    for (const auto& p : plane) sx += p[0], sy += p[1];
    EXPECT_NEAR(static_cast<double>(sx), 0.0, 1e-12);
    EXPECT_NEAR(static_cast<double>(sy), 0.0, 1e-12);
    for (int i = 0; i < mdss::order(X); ++i)
      for (int d = 2; d < mdss::order(X); ++d) EXPECT_LT(std::fabs(X[i][d]), 1e-6);
  }
}

mdss::Settings WithMethod(int method) {
  mdss::Settings s;
  s.ProjectionMethod = method;
  return s;
}

TEST_F(CoreTest, KeepsTheChosenMMDSDimensions) {
  const MemoryMaps maps(MixedMaps(6, 60, 21));
  mdss::Settings s = WithMethod(1);
  const auto first = mdss::computeProjection(maps, 1, 6, s, 1, folder.path(), coreReport);
  ASSERT_EQ(first.outcome, mdss::Outcome::Projected);
  EXPECT_TRUE(HasLine("// Plugin> Keeping MMDS projection as final MDS projection..."));

  // The plane of the first two dimensions, against MMDS of the distances the run wrote (its
  // distances in the plane do not depend on the signs of the dimensions).
  const auto written = ReadNumbers(folder.path() / "DistanceMatrix.txt");
  numerics::Matrix<double> D = mdss::squareMatrix(6, 1);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) D[i + 1][j + 1] = written[i * 6 + j];
  const auto plane = FirstTwoColumns(mdss::classicalMDS(D));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(Distance(first.points[i], first.points[j]), Distance(plane[i], plane[j]), 1e-9);

  s.dim1st = 2, s.dim2nd = 1;
  const auto swapped = mdss::computeProjection(maps, 1, 6, s, 1, folder.path(), coreReport);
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
  for (auto dims : {std::pair{0, 2}, std::pair{1, 5}, std::pair{-3, 1}, std::pair{2, 1000000}}) {
    SCOPED_TRACE(dims.first * 100 + dims.second);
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
  const auto X = mdss::classicalMDS(D);
  for (long seed : {1L, 7L, 4242L, 99991L}) {
    SCOPED_TRACE(seed);
    long idum = -seed;
    const auto start = mdss::ccaStart(X, &idum);
    idum = -seed;
    const auto end = mdss::curvilinearComponents(D, X, 0.5, 2.0, 60, &idum, coreReport);
    idum = -seed;
    EXPECT_EQ(mdss::curvilinearComponents(D, X, 0.5, 2.0, 60, &idum, coreReport), end);
    EXPECT_LT(RawStress(D, end), 0.1L * RawStress(D, start));
  }
}

TEST_F(CoreTest, SammonReducesTheStressOfItsStartForEverySeed) {
  const auto points = PlanarPoints(12, 32);
  const auto D = Distances(points);
  for (long seed : {1L, 7L, 4242L, 99991L}) {
    SCOPED_TRACE(seed);
    long idum = -seed;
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
    const auto lines = coreReport.lines();
    const auto b = mdss::computeProjection(maps, 1, 5, s, 17, folder.path(), coreReport);
    const auto c = mdss::computeProjection(maps, 1, 5, s, 18, folder.path(), coreReport);
    ASSERT_EQ(a.outcome, mdss::Outcome::Projected);
    EXPECT_EQ(a.points, b.points);
    EXPECT_NE(a.points, c.points);
    const std::string name = method == 2 ? "CCA" : "Sammon";
    for (int it = 1; it <= 4; ++it)
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "// Plugin>>>> " + name + " iteration " + std::to_string(it)),
                lines.end());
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
  auto values = MixedMaps(1, 50, 25);
  values.resize(4, values[0]);
  auto mixed = MixedMaps(4, 50, 26);
  mixed.push_back(mixed[0]);
  for (const auto& set : {values, mixed})
    for (int method : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(set.size()) + " maps, method " + std::to_string(method));
      mdss::Settings s = WithMethod(method);
      s.Epochs = 5;
      const auto result = mdss::computeProjection(MemoryMaps(set), 1, static_cast<int>(set.size()),
                                                  s, 3, folder.path(), coreReport);
      ASSERT_EQ(result.outcome, mdss::Outcome::Projected);
      for (const auto& p : result.points) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    }
}

TEST_F(CoreTest, RefusesRefinementsWithoutSteps) {
  const MemoryMaps maps(MixedMaps(3, 20, 27));
  for (auto [method, epochs, box] :
       {std::tuple{2, 0, "CCA needs at least two steps: set Epochs to 1 or more."},
        std::tuple{3, 0, "Sammon mapping needs at least one epoch."},
        std::tuple{3, -5, "Sammon mapping needs at least one epoch."}}) {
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
