// pearsndd, bubbleSortIndD, the two text writers and the map sources.
#include <algorithm>
#include <limits>
#include <numeric>

#include "mdss_test_support.h"

namespace {
using namespace mdss_test;

// exact marks the cases where r must equal the reference exactly, instead of within 1e-13.
struct PearsonCase {
  const char* name;
  std::vector<double> x, y;
  bool exact;  // the result must be exactly the reference (1, -1 or 0)
};

// Each value is offset plus scale times a standard normal draw; a given seed gives the same
// values.
std::vector<double> Noise(int n, unsigned seed, double scale, double offset) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (double& x : v) x = offset + scale * normal(random);
  return v;
}

// Returns a + f b element by element; b must be at least as long as a.
std::vector<double> Plus(std::vector<double> a, const std::vector<double>& b, double f) {
  for (std::size_t k = 0; k < a.size(); ++k) a[k] += f * b[k];
  return a;
}

TEST(Pearsndd, AgreesWithTwoPassLongDouble) {
  const auto a = Noise(1001, 1, 1.0, 0.0), b = Noise(1001, 2, 1.0, 0.0);
  // far sits near 1e6 with spread 1e-3, where sums of squares taken about zero cancel heavily.
  const auto far = Noise(500, 3, 1e-3, 1e6), farB = Noise(500, 4, 1e-3, 1e6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> negated(a.size());
  // 3 - 2a is an exact decreasing affine copy, but r only has to come near -1, not equal it.
  std::transform(a.begin(), a.end(), negated.begin(), [](double v) { return 3.0 - 2.0 * v; });
  const std::vector<PearsonCase> cases = {
      {"independent", a, b, false},
      {"correlated", a, Plus(b, a, 2.0), false},
      {"anti-correlated", a, Plus(b, a, -0.5), false},
      {"odd length 3", {1, 2, 4}, {2, 1, 7}, false},
      {"large offset, small spread", far, Plus(farB, far, 1.0), false},
      {"identical maps give 1", a, a, true},
      {"a reversed affine copy gives -1", a, negated, false},
      {"a constant map gives 0", a, std::vector<double>(a.size(), 2.5), true},
      {"two constant maps give 0", {4, 4, 4}, {1, 1, 1}, true},
      {"one value gives 0", {3}, {5}, true},
      {"n = 0 gives 0", {}, {}, true},
      {"a NaN gives 0", {1, 2, nan, 4}, {1, 3, 2, 5}, true},
      {"an infinity gives 0", {1, 2, HUGE_VAL, 4}, {1, 3, 2, 5}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference is PearsonLD over long double copies. Where it is NaN, 0 is expected, because
    // pearsndd gives 0 in those cases.
    std::vector<long double> x(c.x.begin(), c.x.end()), y(c.y.begin(), c.y.end());
    long double expected = PearsonLD(x, y);
    if (std::isnan(expected)) expected = 0;
    // 1-based: element 0 is not read.
    std::vector<double> x1 = {NAN}, y1 = {NAN};
    x1.insert(x1.end(), c.x.begin(), c.x.end());
    y1.insert(y1.end(), c.y.begin(), c.y.end());
    // 99 lies outside [-1, 1], so a call that never writes r fails the checks.
    double r = 99;
    // The count is the number of values, not the length of the padded vectors.
    mdss::pearsndd(x1.data(), y1.data(), c.x.size(), &r);
    if (c.exact)
      EXPECT_EQ(r, static_cast<double>(expected));
    else
      EXPECT_NEAR(r, static_cast<double>(expected), 1e-13);
    // Every case, degenerate ones included, must keep |r| within 1.
    EXPECT_LE(std::fabs(r), 1.0);
  }
}

// The order an exchange sort gives: ascending, equal values in their first order.
std::vector<int> StableOrder(const std::vector<double>& v) {
  // Pairs compare by value and then by index, so ties keep their first order. 0.0 and -0.0 compare
  // equal and so are ordered by index.
  std::vector<std::pair<double, int>> pairs;
  for (int k = 0; k < static_cast<int>(v.size()); ++k) pairs.push_back({v[k], k});
  std::sort(pairs.begin(), pairs.end());
  std::vector<int> order;
  for (const auto& p : pairs) order.push_back(p.second);
  return order;
}

TEST(BubbleSortIndD, MatchesAStableOrderingOnTiesAndRandomData) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> few(0, 4);
  std::normal_distribution<double> normal;
  // The fixed inputs are empty, single, two values, all equal, mixed ties, signed zeros and
  // extreme magnitudes. Then come 200 values from {0, 0.25, ..., 1} and 1000 normal draws.
  std::vector<std::vector<double>> inputs = {
      {}, {5}, {2, 1}, {1, 1, 1, 1}, {3, 1, 2, 1, 3, 1}, {0.0, -0.0, 0.0}, {1e-300, -1e300, 0}};
  std::vector<double> ties(200), spread(1000);
  for (double& v : ties) v = few(random) * 0.25;
  for (double& v : spread) v = normal(random);
  inputs.push_back(ties);
  inputs.push_back(spread);
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    std::vector<double> v = input;
    // index starts at -1 so that unwritten entries show up.
    std::vector<int> index(v.size(), -1);
    mdss::bubbleSortIndD(v.data(), index.data(), static_cast<int>(v.size()));
    EXPECT_EQ(index, StableOrder(input));
    // The values are sorted in place to match the index.
    for (std::size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[k], input[index[k]]);
  }
}

TEST(BubbleSortIndD, PutsNotANumberLastInItsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {nan, 2, nan, 1};
  std::vector<int> index(4);
  mdss::bubbleSortIndD(v.data(), index.data(), 4);
  // 1 (index 3) and 2 (index 1) come first, then the NaNs in their first order, 0 and 2.
  EXPECT_EQ(index, (std::vector<int>{3, 1, 0, 2}));
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_TRUE(std::isnan(v[2]) && std::isnan(v[3]));
}

TEST(TextWriters, WriteOneValuePerLineWidth8Precision15) {
  TempFolder folder;
  const std::string file = (folder.path() / "v.txt").string();
  const std::vector<double> v = {-1, 0.5,        1.0 / 3.0, -2, 1e-20, 123456789.125,
                                 0,  1e17 / 3.0, HUGE_VAL};
  // The writer reads from index 1: the count 8 covers v[1] to v[8], so the -1 at v[0] is never
  // written. Values are right-aligned in width 8 with 15 significant digits, and longer ones
  // overrun the width.
  ASSERT_TRUE(mdss::WriteDoubleVector2Txt(file.c_str(), v.data(), 8));
  EXPECT_EQ(ReadText(file),
            "     0.5\n"
            "0.333333333333333\n"
            "      -2\n"
            "   1e-20\n"
            "123456789.125\n"
            "       0\n"
            "3.33333333333333e+16\n"
            "     inf\n");

  numerics::Matrix<double> a = mdss::squareMatrix(2, 1);
  a[1][1] = 1.5, a[1][2] = -0.25, a[2][1] = 2, a[2][2] = 1e5;
  // The matrix is 1-based and written row by row. Asking for one row writes only its two values,
  // and a count of 0 leaves an empty file.
  ASSERT_TRUE(mdss::WriteDoubleMatrix2Txt(file.c_str(), a.get(), 2, 2));
  EXPECT_EQ(ReadText(file), "     1.5\n   -0.25\n       2\n  100000\n");
  ASSERT_TRUE(mdss::WriteDoubleMatrix2Txt(file.c_str(), a.get(), 1, 2));
  EXPECT_EQ(ReadText(file), "     1.5\n   -0.25\n");
  ASSERT_TRUE(mdss::WriteDoubleVector2Txt(file.c_str(), v.data(), 0));
  EXPECT_EQ(ReadText(file), "");
}

TEST(TextWriters, ReportAFileThatCannotBeWritten) {
  TempFolder folder;
  // The folder "missing" does not exist, so opening the file fails.
  const std::string file = (folder.path() / "missing" / "v.txt").string();
  const double v[2] = {0, 1};
  numerics::Matrix<double> a = mdss::squareMatrix(1, 1);
  EXPECT_FALSE(mdss::WriteDoubleVector2Txt(file.c_str(), v, 1));
  EXPECT_FALSE(mdss::WriteDoubleMatrix2Txt(file.c_str(), a.get(), 1, 1));
  // The system's reason, for the line that names the file.
  std::string reason;
  EXPECT_FALSE(mdss::WriteDoubleVector2Txt(file.c_str(), v, 1, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  reason.clear();
  EXPECT_FALSE(mdss::WriteDoubleMatrix2Txt(file.c_str(), a.get(), 1, 1, &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST(MapSources, GiveTheSelectedValuesInSelectionOrder) {
  const std::vector<std::vector<float>> data = {{0, 1, 2, 3, 4, 5}, {10, 11, 12, 13, 14, 15}};
  const mdss::MapData fetch = [&](int m) { return data[m].data(); };
  std::vector<double> out(6, -1);

  // Every nonzero mask entry selects, 7 as well as 1. That gives positions 1, 4 and 5, so map 1
  // reads 11, 14 and 15.
  const mdss::SelectedVoxels voxels(2, {0, 1, 0, 0, 7, 1}, fetch);
  ASSERT_EQ(voxels.valueCount(), 3u);
  ASSERT_TRUE(voxels.read(1, out.data()));
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 3), (std::vector<double>{11, 14, 15}));

  const mdss::AllVertices all(2, 6, fetch);
  ASSERT_TRUE(all.read(0, out.data()));
  EXPECT_EQ(out, (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // POI values come in listed order, not index order.
  const mdss::POIVertices poi(2, 6, {5, 0, 3}, fetch);
  ASSERT_TRUE(poi.read(1, out.data()));
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 3), (std::vector<double>{15, 10, 13}));

  // Pieces of the selection, and none past its end.
  ASSERT_TRUE(voxels.readRange(0, 1, 2, out.data()));
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 2), (std::vector<double>{4, 5}));
  ASSERT_TRUE(poi.readRange(0, 2, 1, out.data()));
  EXPECT_EQ(out[0], 3);
  // An empty range that ends exactly at the end is accepted. A range running past the end, a start
  // past it, or a count that overflows when added are all refused.
  ASSERT_TRUE(all.readRange(1, 6, 0, out.data()));
  EXPECT_FALSE(voxels.readRange(0, 2, 2, out.data()));
  EXPECT_FALSE(all.readRange(0, 7, 0, out.data()));
  EXPECT_FALSE(poi.readRange(0, 1, static_cast<std::size_t>(-1), out.data()));
}

TEST(MapSources, RefuseMapsTheyCannotReadSafely) {
  const std::vector<float> data(6, 1.0f);
  const mdss::MapData fetch = [&](int) { return data.data(); };
  const mdss::MapData missing = [](int) -> const float* { return nullptr; };
  double out[6];
  // Each source refuses: a POI index of 6 or -1 for six values, a fetch that gives null, map 1
  // when there is only one map, and a null fetch.
  EXPECT_FALSE(mdss::POIVertices(1, 6, {0, 6}, fetch).read(0, out));
  EXPECT_FALSE(mdss::POIVertices(1, 6, {-1}, fetch).read(0, out));
  EXPECT_FALSE(mdss::AllVertices(1, 6, missing).read(0, out));
  EXPECT_FALSE(mdss::AllVertices(1, 6, fetch).read(1, out));
  EXPECT_FALSE(mdss::SelectedVoxels(1, {1, 1}, nullptr).read(0, out));
}

}  // namespace
