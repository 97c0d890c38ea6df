// Similarities, the false-discovery-rate threshold, the text files and the dissimilarity
// transform, against long-double Pearson and walks worked out by hand.
#include <cblas.h>

#include <functional>
#include <set>

#include "mdss_test_support.h"
#include "numerics/conversions.h"
#include "zr/host_service_binders.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace mdss_test;

mdss::Settings Plain() {
  mdss::Settings s;
  s.ProjectionMethod = 1;
  return s;
}

TEST_F(CoreTest, SimilaritiesAgreeWithLongDoublePearson) {
  // Sizes below and above the stage's piece of 1024 values, the last piece partial.
  for (auto [N, n] : {std::pair{7, 257}, std::pair{6, 2500}})
    for (bool removeMean : {false, true}) {
      SCOPED_TRACE(std::to_string(N) + " maps of " + std::to_string(n) +
                   (removeMean ? ", mean map removed" : ""));
      const MemoryMaps maps(MixedMaps(N, n, 11 + N, 50.0));
      const auto expected = SimilaritiesLD(maps, removeMean);
      numerics::Matrix<double> C = mdss::squareMatrix(N, 1), D = mdss::squareMatrix(N, 1);
      ASSERT_TRUE(mdss::computeSimilarities(maps, removeMean, C, D, coreReport));
      for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) {
          EXPECT_NEAR(C[i][j], static_cast<double>(expected[i - 1][j - 1]), 1e-12) << i << "," << j;
          EXPECT_EQ(C[i][j], C[j][i]);
          EXPECT_EQ(D[i][j], i == j ? 0.0 : 1.0 - C[i][j]);
        }
      // Taking the mean map off changes the similarities: the test would not see it otherwise.
      EXPECT_GT(std::fabs(static_cast<double>(SimilaritiesLD(maps, true)[0][1] -
                                              SimilaritiesLD(maps, false)[0][1])),
                1e-3);
    }
  EXPECT_TRUE(HasLine("// Plugin>>>> Computing (dis)similarities ..."));
}

// The host's matrix service as OpenBLAS gives it (C = op(A) op(B), overwritten), counting its
// calls, and a service that refuses every product.
int g_serviceCalls = 0;
int OpenBlasProduct(double* A, double* B, double* C, int M, int N, int K, int transA, int transB) {
  ++g_serviceCalls;
  cblas_dgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans,
              M, N, K, 1.0, A, transA ? M : K, B, transB ? K : N, 0.0, C, N);
  return 0;
}
int RefusingProduct(double*, double*, double*, int, int, int, int, int) {
  ++g_serviceCalls;
  return -1;
}

// Binds the core's matrix service for one scope.
class BoundService {
 public:
  explicit BoundService(zr_intel_matrix_matrix_mult_d_ptr product)
      : before_(static_intf::zr_intel_matrix_matrix_mult_d) {
    static_intf::zr_intel_matrix_matrix_mult_d = product;
    g_serviceCalls = 0;
  }
  ~BoundService() { static_intf::zr_intel_matrix_matrix_mult_d = before_; }

 private:
  zr_intel_matrix_matrix_mult_d_ptr before_;
};

// With the host's matrix service the products come from blocks of 64 rows, each with the rows
// above it, over pieces of 2^20 / N values; the similarities are those of the core's own loops
// within rounding, and those of a service that refuses are the loops' own.
TEST_F(CoreTest, HostMatrixServiceGivesTheSimilaritiesOfTheOwnLoops) {
  struct Case {
    int nMaps, values;
    int products;  // products per run: pieces x blocks
    bool longDouble;
  };
  // 100 maps: two blocks (64 + 36 rows) and two pieces (10485 + 215 values).
  const Case cases[] = {{7, 257, 1, true}, {100, 10700, 2 * 2, false}};
  double worst = 0;
  for (const Case& c : cases)
    for (bool removeMean : {false, true}) {
      SCOPED_TRACE(std::to_string(c.nMaps) + " maps" + (removeMean ? ", mean map removed" : ""));
      const int N = c.nMaps;
      const MemoryMaps maps(MixedMaps(N, c.values, 70 + N, 20.0));
      auto run = [&](zr_intel_matrix_matrix_mult_d_ptr product) {
        BoundService service(product);
        numerics::Matrix<double> C = mdss::squareMatrix(N, 1), D = mdss::squareMatrix(N, 1);
        EXPECT_TRUE(mdss::computeSimilarities(maps, removeMean, C, D, coreReport));
        std::vector<double> all;
        for (int i = 1; i <= N; ++i)
          for (int j = 1; j <= N; ++j) {
            all.push_back(C[i][j]);
            EXPECT_EQ(D[i][j], 1.0 - C[i][j]);
          }
        return all;
      };
      const std::vector<double> loops = run(nullptr);
      const std::vector<double> blas = run(OpenBlasProduct);
      EXPECT_EQ(g_serviceCalls, c.products);
      EXPECT_EQ(run(RefusingProduct), loops);
      EXPECT_EQ(g_serviceCalls, c.products);
      for (std::size_t k = 0; k < loops.size(); ++k) {
        worst = std::max(worst, std::fabs(blas[k] - loops[k]));
        EXPECT_NEAR(blas[k], loops[k], 1e-14) << "pair " << k / N + 1 << "," << k % N + 1;
        EXPECT_LE(blas[k], 1.0);
      }
      if (!c.longDouble) continue;
      const auto expected = SimilaritiesLD(maps, removeMean);
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
          EXPECT_NEAR(blas[i * N + j], static_cast<double>(expected[i][j]), 1e-13);
    }
  std::printf("largest similarity difference, host service against own loops: %.3g\n", worst);

  // Two identical maps stay alike through the service.
  auto values = MixedMaps(3, 700, 9, 5.0);
  values.push_back(values[1]);
  BoundService service(OpenBlasProduct);
  numerics::Matrix<double> C = mdss::squareMatrix(4, 1), D = mdss::squareMatrix(4, 1);
  ASSERT_TRUE(mdss::computeSimilarities(MemoryMaps(values), false, C, D, coreReport));
  EXPECT_NEAR(C[2][4], 1.0, 2e-16);
  EXPECT_NEAR(D[2][4], 0.0, 2e-16);
}

// Every map is shifted by the mean of its first piece before the products; where that lies far
// from the map's mean (here the first 65,536 of 150,000 values sit 1000 above the rest), a
// second pass shifts by the mean itself, and r keeps the accuracy of the two-pass formula.
TEST_F(CoreTest, MapsWhoseFirstPieceIsFarFromTheirMean) {
  constexpr int N = 16, n = 150000, first = 65536;
  auto values = MixedMaps(N, n, 81);
  for (auto& map : values)
    for (int k = 0; k < first; ++k) map[k] += 1000.0;
  const MemoryMaps maps(values);
  const auto expected = SimilaritiesLD(maps, false);
  for (auto product : {zr_intel_matrix_matrix_mult_d_ptr{nullptr}, &OpenBlasProduct}) {
    SCOPED_TRACE(product ? "host service" : "own loops");
    BoundService service(product);
    numerics::Matrix<double> C = mdss::squareMatrix(N, 1), D = mdss::squareMatrix(N, 1);
    ASSERT_TRUE(mdss::computeSimilarities(maps, false, C, D, coreReport));
    for (int i = 1; i <= N; ++i)
      for (int j = 1; j <= N; ++j)
        EXPECT_NEAR(C[i][j], static_cast<double>(expected[i - 1][j - 1]), 1e-12) << i << "," << j;
  }
}

TEST_F(CoreTest, IdenticalMapsGiveOneAndAConstantMapZero) {
  auto values = MixedMaps(3, 2049, 5);
  values.insert(values.begin() + 1, values[0]);
  values.push_back(std::vector<double>(2049, 2.5));
  const MemoryMaps maps(values);
  numerics::Matrix<double> C = mdss::squareMatrix(5, 1), D = mdss::squareMatrix(5, 1);
  ASSERT_TRUE(mdss::computeSimilarities(maps, false, C, D, coreReport));
  EXPECT_EQ(C[1][2], 1.0);
  EXPECT_EQ(D[1][2], 0.0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(C[i][5], 0.0);
}

TEST_F(CoreTest, CCValuesHoldTheSimilaritiesInPairOrder) {
  const MemoryMaps maps(MixedMaps(6, 90, 3));
  mdss::Settings s = Plain();
  s.RemoveMeanMap = 1;
  ASSERT_EQ(mdss::computeProjection(maps, 2, 3, s, 1, folder.path(), coreReport).outcome,
            mdss::Outcome::Projected);
  const auto expected = SimilaritiesLD(maps, true);
  const auto written = ReadNumbers(folder.path() / "CCValues.txt");
  ASSERT_EQ(written.size(), 15u);
  std::size_t pair = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j, ++pair)
      EXPECT_NEAR(written[pair], static_cast<double>(expected[i][j]), 1e-14) << i << "," << j;
}

TEST_F(CoreTest, ClassesFileListsTheStudiesOfEveryClass) {
  const MemoryMaps maps(MixedMaps(6, 30, 4));
  ASSERT_EQ(mdss::computeProjection(maps, 2, 3, Plain(), 1, folder.path(), coreReport).outcome,
            mdss::Outcome::Projected);
  EXPECT_EQ(ReadText(folder.path() / "Classes.txt"),
            "// // Class n. 1 // //\nStudy 1 : IC n. 1\nStudy 2 : IC n. 1\nStudy 3 : IC n. 1\n"
            "// // Class n. 2 // //\nStudy 1 : IC n. 2\nStudy 2 : IC n. 2\nStudy 3 : IC n. 2\n");
}

TEST(FdrWalk, StopsAtTheFirstFailureAsWorkedOutByHand) {
  // M = 4: c = ln 4 + 0.5772 = 1.963494, q/c = 0.025465 for q = 0.05; the bounds
  // ((i+1)/4) q/c are 0.006366, 0.012732, 0.019099, 0.025465.
  // M = 1 (two maps): c = 0.5772, the bound q/c = 0.086625.
  struct Case {
    const char* name;
    std::vector<double> p;
    double q;
    std::size_t passed;
    double threshold;
  };
  const std::vector<Case> cases = {
      {"the fourth fails", {0.001, 0.002, 0.01, 0.5}, 0.05, 3, 0.01},
      {"all pass", {0.001, 0.002, 0.003, 0.004}, 0.05, 4, 0.004},
      {"the smallest fails", {0.01, 0.011, 0.012, 0.013}, 0.05, 0, 0.01},
      {"a later pass does not count", {0.001, 0.013, 0.014, 0.015}, 0.05, 1, 0.001},
      {"one pair passes", {0.08}, 0.05, 1, 0.08},
      {"one pair fails", {0.09}, 0.05, 0, 0.09},
      {"a larger q lets it pass", {0.09}, 0.06, 1, 0.09},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mdss::FdrWalk walk = mdss::walkFDR(c.p, c.q);
    EXPECT_EQ(walk.passed, c.passed);
    EXPECT_EQ(walk.pThreshold, c.threshold);
  }
}

// Maps in groups: within a group each map is the group's pattern plus noise of the given
// size; patterns of different groups are independent.
std::vector<std::vector<double>> GroupedMaps(const std::vector<int>& groupOf, double noise, int n,
                                             unsigned seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  const int groups = *std::max_element(groupOf.begin(), groupOf.end()) + 1;
  std::vector<std::vector<double>> patterns(groups, std::vector<double>(n));
  for (auto& p : patterns)
    for (double& v : p) v = normal(random);
  std::vector<std::vector<double>> maps;
  for (int g : groupOf) {
    std::vector<double> m(n);
    for (int k = 0; k < n; ++k) m[k] = patterns[g][k] + noise * normal(random);
    maps.push_back(m);
  }
  return maps;
}

struct FdrCase {
  const char* name;
  std::vector<std::vector<double>> maps;
  int useFDR;
  float q;
  std::set<std::pair<int, int>> kept;  // 0-based pairs that keep their similarity
  std::vector<std::string> lines;      // logged in this order
  std::pair<int, int> thresholdPair;   // whose similarity the logged cc(th) is
};

TEST_F(CoreTest, FdrThresholdSuppressesThePairsThatFailIt) {
  const std::string applying = "// Plugin> Applying FDR threshold to the similarity matrix:";
  const std::string none = "// Plugin> No FDR threshold applied to the similarity matrix ...";
  const std::string notApplicable = "// Plugin> FDR not applicable.";
  const std::set<std::pair<int, int>> all4 = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  const std::vector<FdrCase> cases = {
      // Two maps of r about 0.45 over 30 values: p about 0.01, below q/0.5772 = 0.087.
      {"two maps, the pair passes",
       GroupedMaps({0, 0}, 1.1, 30, 1),
       1,
       0.05f,
       {{0, 1}},
       {applying},
       {0, 1}},
      // Barely correlated: p near 1, far above the bound; the threshold is still that p.
      {"two maps, the pair fails yet stays",
       GroupedMaps({0, 0}, 2.0, 30, 2),
       1,
       0.05f,
       {{0, 1}},
       {applying},
       {0, 1}},
      // Two pairs of r about 0.9 and weak cross pairs: the walk stops at the third p.
      {"some pairs suppressed",
       GroupedMaps({0, 0, 1, 1}, 0.33, 40, 3),
       1,
       0.05f,
       {{0, 1}, {2, 3}},
       {applying},
       {0, 1}},
      // Weak pairs only: the smallest p fails, the most similar pair alone stays.
      {"the smallest p fails",
       GroupedMaps({0, 0, 0}, 2.5, 20, 4),
       1,
       0.05f,
       {},
       {applying},
       {-1, -1}},
      {"threshold off", GroupedMaps({0, 0, 1, 1}, 0.33, 40, 3), 0, 0.05f, all4, {none}, {-1, -1}},
      // Near-identical maps over many values: p rounds to 0 and r_th to 1.
      {"r_th of 1",
       GroupedMaps({0, 0}, 1e-4, 2000, 5),
       1,
       0.05f,
       {{0, 1}},
       {notApplicable, none},
       {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coreReport.clear();
    const MemoryMaps maps(c.maps);
    const int N = maps.mapCount();
    const auto C = SimilaritiesLD(maps, false);
    auto kept = c.kept;
    if (std::string(c.name) == "the smallest p fails") {
      // The most similar pair, found here from the long-double similarities.
      std::pair<int, int> best{0, 1};
      for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
          if (C[i][j] > C[best.first][best.second]) best = {i, j};
      kept = {best};
    }
    mdss::Settings s = Plain();
    s.UseFDR = c.useFDR;
    s.qFDR = c.q;
    ASSERT_EQ(mdss::computeProjection(maps, 1, N, s, 1, folder.path(), coreReport).outcome,
              mdss::Outcome::Projected);

    // The lines in order, then the threshold line with the threshold pair's similarity.
    const auto log = coreReport.lines();
    auto at = log.begin();
    for (const auto& line : c.lines) {
      at = std::find(at, log.end(), line);
      EXPECT_NE(at, log.end()) << line;
    }
    const std::string prefix = "// Plugin>>>> q(FDR) = 0.050000 >>>>> cc(th) = ";
    const auto th = std::find_if(log.begin(), log.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    EXPECT_EQ(th != log.end(), c.lines[0] == applying);
    if (th != log.end() && c.thresholdPair.first >= 0) {
      EXPECT_NEAR(std::stod(th->substr(prefix.size())),
                  static_cast<double>(C[c.thresholdPair.first][c.thresholdPair.second]), 2e-5);
    }

    // "DistanceMatrix.txt": 1 - |v| after the threshold, row by row.
    const auto D = ReadNumbers(folder.path() / "DistanceMatrix.txt");
    ASSERT_EQ(D.size(), static_cast<std::size_t>(N * N));
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const auto pair = std::make_pair(std::min(i, j), std::max(i, j));
        const double expected =
            i == j ? 0.0 : (kept.count(pair) ? 1.0 - static_cast<double>(C[i][j]) : 1.0);
        EXPECT_NEAR(D[i * N + j], expected, 1e-13) << i << "," << j;
      }
  }
}

TEST(Sim2Dis, TurnsSimilaritiesIntoDistancesByThePower) {
  numerics::Matrix<double> C = mdss::squareMatrix(2, 1, 1.0), D = mdss::squareMatrix(2, 1);
  C[1][2] = C[2][1] = 0.6;
  mdss::similarityToDissimilarity(C, D, 2);
  EXPECT_NEAR(D[1][2], 0.8, 1e-15);
  EXPECT_EQ(D[2][1], D[1][2]);
  EXPECT_EQ(D[1][1], 0.0);
  mdss::similarityToDissimilarity(C, D, 3);
  EXPECT_NEAR(D[1][2], std::sqrt(1 - 0.216L), 1e-15);
}

TEST_F(CoreTest, DistanceFileIsWrittenBeforeThePowerTransform) {
  const MemoryMaps maps(MixedMaps(5, 40, 8));
  mdss::Settings s = Plain();
  ASSERT_EQ(mdss::computeProjection(maps, 1, 5, s, 1, folder.path(), coreReport).outcome,
            mdss::Outcome::Projected);
  const auto before = ReadNumbers(folder.path() / "DistanceMatrix.txt");
  const auto plain = mdss::computeProjection(maps, 1, 5, s, 1, folder.path(), coreReport).points;
  s.Sim2Dis = 1;
  s.p = 2;
  const auto transformed = mdss::computeProjection(maps, 1, 5, s, 1, folder.path(), coreReport);
  ASSERT_EQ(transformed.outcome, mdss::Outcome::Projected);
  EXPECT_EQ(ReadNumbers(folder.path() / "DistanceMatrix.txt"), before);
  EXPECT_NE(transformed.points, plain);  // the projection did see the transform

  for (int p : {0, -1}) {
    coreReport.clear();
    s.p = p;
    EXPECT_EQ(mdss::computeProjection(maps, 1, 5, s, 1, folder.path(), coreReport).outcome,
              mdss::Outcome::Failed);
    EXPECT_EQ(coreReport.warnings().size(), 1u);
    EXPECT_TRUE(
        HasLine("// Plugin> The power p of the similarity-to-dissimilarity transform "
                "must be 1 or more. Exiting plugin."));
  }
}

TEST_F(CoreTest, RefusesRunsItCannotDo) {
  struct Case {
    const char* name;
    std::shared_ptr<mdss::MapSource> maps;
    std::string line;
  };
  const std::vector<float> one(10, 1.0f);
  const std::vector<Case> cases = {
      {"one map", std::make_shared<MemoryMaps>(MixedMaps(1, 10, 1)),
       "// Plugin> The similarity plot needs between 2 and 5000 maps (1 given). Exiting plugin."},
      {"too many maps", std::make_shared<MemoryMaps>(std::vector<std::vector<double>>(5001)),
       "// Plugin> The similarity plot needs between 2 and 5000 maps (5001 given). Exiting "
       "plugin."},
      {"a map that cannot be read",
       std::make_shared<mdss::AllVertices>(
           3, 10, [&](int m) -> const float* { return m == 1 ? nullptr : one.data(); }),
       "// Plugin> Map 2 could not be read. Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coreReport.clear();
    EXPECT_EQ(mdss::computeProjection(*c.maps, 1, c.maps->mapCount(), Plain(), 1, folder.path(),
                                      coreReport)
                  .outcome,
              mdss::Outcome::Failed);
    EXPECT_TRUE(HasLine(c.line));
    EXPECT_EQ(BusyStops(), 1u);
  }
}

// A text file of the run that cannot be written ends the run at that file with false: the
// line names the file and the system's reason, nothing is projected, no part is left.
TEST_F(CoreTest, AFileThatCannotBeWrittenEndsTheRunNamingItAndTheReason) {
  const MemoryMaps maps(MixedMaps(4, 20, 2));
  const fs::path missing = folder.path() / "missing";
  EXPECT_EQ(mdss::computeProjection(maps, 2, 2, Plain(), 1, missing, coreReport).outcome,
            mdss::Outcome::Failed);
  ASSERT_FALSE(coreReport.lines().empty());
  EXPECT_EQ(coreReport.lines().back(), "// Plugin> Could not write " +
                                           (missing / "CCValues.txt").string() +
                                           ": No such file or directory. Exiting plugin.");
  EXPECT_FALSE(HasLine("// Plugin> Performing (initial) MDS projection with MMDS method..."));
  EXPECT_EQ(BusyStops(), 1u);
  EXPECT_FALSE(fs::exists(missing));
}

// In a full or read-only folder the files of an earlier run survive a run that fails, and no
// part of a new file is left; what was written whole before the failing file stays whole.
TEST_F(CoreTest, AFullOrReadOnlyFolderKeepsTheEarlierFilesAndLeavesNoPart) {
  // 40 maps: 780 similarities and 1600 distances, each file more than one page.
  const MemoryMaps maps(MixedMaps(40, 30, 7));
  ASSERT_EQ(mdss::computeProjection(maps, 4, 10, Plain(), 1, folder.path(), coreReport).outcome,
            mdss::Outcome::Projected);
  const auto pages = [&](const char* name) {
    return (fs::file_size(folder.path() / name) + 4095) / 4096;
  };
  ASSERT_GT(pages("DistanceMatrix.txt"), 2u);
  const std::uint64_t firstTwo = pages("CCValues.txt") + pages("Classes.txt");
  const std::set<std::string> names = {"CCValues.txt", "Classes.txt", "DistanceMatrix.txt"};
  struct Case {
    const char* title;
    std::function<void(zrtest::LimitedFolder&)> prepare;
    std::string failing, reason;
    std::set<std::string> written;  // whole files of this run; the others stay as they were
  };
  const std::vector<Case> cases = {
      {"a full folder",
       [](zrtest::LimitedFolder& disk) { disk.Fill(0); },
       "CCValues.txt",
       "No space left on device",
       {}},
      {"room for the similarities and the classes only",
       [&](zrtest::LimitedFolder& disk) { disk.Fill(firstTwo * 4096); },
       "DistanceMatrix.txt",
       "No space left on device",
       {"CCValues.txt", "Classes.txt"}},
      {"a read-only folder",
       [](zrtest::LimitedFolder& disk) { disk.MakeReadOnly(); },
       "CCValues.txt",
       "Read-only file system",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zrtest::LimitedFolder disk(512 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    for (const auto& name : names) zrtest::WriteFileText(disk / name, "earlier " + name + "\n");
    c.prepare(disk);
    coreReport.clear();
    EXPECT_EQ(mdss::computeProjection(maps, 4, 10, Plain(), 1, disk.path(), coreReport).outcome,
              mdss::Outcome::Failed);
    ASSERT_FALSE(coreReport.lines().empty());
    EXPECT_EQ(coreReport.lines().back(), "// Plugin> Could not write " + disk / c.failing + ": " +
                                             c.reason + ". Exiting plugin.");
    EXPECT_EQ(BusyStops(), 1u);
    EXPECT_EQ(disk.Names(), names);
    for (const auto& name : names)
      EXPECT_EQ(ReadText(disk / name),
                c.written.count(name) ? ReadText(folder.path() / name) : "earlier " + name + "\n")
          << name;
  }
}

}  // namespace
