// The toolbox's convolution filters (a container, the current FMR document, the current VMR)
// against sums formed by the test, and the windowed-sinc designer against a long-double design.
#include "filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "fieldmaptext.h"
#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;

using Kernel = std::array<std::array<float, 3>, 3>;

// Each id's kernel must overwrite every cell of a buffer prefilled with 99, so any cell left unset
// fails. Ids outside the table (0, 3, -7) give the identity kernel and the name "Filter". Id 25
// shares that name but has its own weights.
TEST(FilterKernels, TableOfKernelsAndNames) {
  // Off-centre weight of filter 25. Its eight copies plus the centre's 172/180 sum to 180/180 = 1,
  // so a flat image keeps its value.
  const float n = 1.0f / 180.0f;
  const Kernel identity = {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
  struct Case {
    int id;
    const char* name;
    Kernel rows;
  };
  const Case cases[] = {
      {1, "Delta", identity},
      {2,
       "Smooth",
       {{{1 / 9.f, 1 / 9.f, 1 / 9.f}, {1 / 9.f, 1 / 9.f, 1 / 9.f}, {1 / 9.f, 1 / 9.f, 1 / 9.f}}}},
      {11, "ShiftSubtract", {{{0, 0, 0}, {0, 1, 0}, {0, 0, -1}}}},
      {12,
       "EdgeDetection",
       {{{-0.125f, -0.125f, -0.125f}, {-0.125f, 1, -0.125f}, {-0.125f, -0.125f, -0.125f}}}},
      {13, "EdgeEnhancement", identity},
      {14, "Sobel", identity},
      {21, "Laplacian", {{{0, 1, 0}, {1, -4, 1}, {0, 1, 0}}}},
      {25, "Filter", {{{n, n, n}, {n, 172.0f / 180.0f, n}, {n, n, n}}}},
      {0, "Filter", identity},
      {3, "Filter", identity},
      {-7, "Filter", identity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    float k[3][3];
    for (auto& row : k)
      for (float& v : row) v = 99.0f;
    morvane::getkernel(c.id, k);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(k[r][col], c.rows[r][col]) << r << col;
    EXPECT_STREQ(morvane::getfiltername(c.id), c.name);
  }
  // A separate check of id 25's centre against the decimal 0.955556, since 172/180 = 0.95555… lies
  // within 1e-6 of it.
  float k[3][3];
  morvane::getkernel(25, k);
  EXPECT_NEAR(k[1][1], 0.955556f, 1e-6f);
}

// A container of nx x ny x nz voxels and nt volumes holding the values.
void FilterShape(datahandler<double>& image, int nx, int ny, int nz, int nt,
                 const std::vector<double>& values) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  // The product is formed in 64 bits so that four int extents cannot overflow int before the
  // comparison with values.size().
  image.nvox = std::int64_t(nx) * ny * nz * nt;
  // A failed ASSERT here returns only from this helper. The calling test goes on and reports the
  // failure afterwards.
  ASSERT_EQ(values.size(), size_t(image.nvox));
  image.allocatedata(image.nvox);
  std::copy(values.begin(), values.end(), image.data);
}

// A fixed seed gives every run the same image. Whole numbers stored as doubles keep the integer
// kernels' sums exact.
std::vector<double> RandomIntegers(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = pick(gen);
  return v;
}

// The filtered value at an interior voxel, from the voxel's neighbourhood: in(dx, dy) reads the
// slice at (x + dx, y + dy).
using Reader = std::function<long double(int, int)>;
using Neighbourhood = std::function<long double(const Reader&)>;

// Every voxel within five of an edge is set to zero. An image narrower than 11 in x or y has no
// interior and comes out all zero, yet filterdata still reports success.
TEST(FilterData, SmallImagesBecomeZero) {
  for (const auto& [nx, ny] :
       std::vector<std::pair<int, int>>{{10, 10}, {10, 30}, {30, 10}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
    datahandler<double> image;
    FilterShape(image, nx, ny, 2, 1, RandomIntegers(size_t(nx) * ny * 2, 1, 900, 3));
    EXPECT_TRUE(morvane::filterdata(1, &image, false));
    for (std::int64_t i = 0; i < image.nvox; ++i) ASSERT_EQ(image.data[i], 0.0) << i;
  }
  // An image of 11 voxels both ways has one interior voxel.
  datahandler<double> image;
  // 11 × 11 leaves x = y = 5 as the only interior voxel, index 5 * 11 + 5 = 60. The Delta kernel
  // keeps its 40, and the surrounding 7s become 0.
  std::vector<double> values(11 * 11, 7.0);
  values[5 * 11 + 5] = 40.0;
  FilterShape(image, 11, 11, 1, 1, values);
  morvane::filterdata(1, &image, true);
  for (int i = 0; i < 121; ++i) EXPECT_EQ(image.data[i], i == 60 ? 40.0 : 0.0) << i;
}

// Every interior voxel of each of the nz * nt slices is compared with the neighbourhood sum formed
// in long double and cut toward zero, the way the filter stores its result.
TEST(FilterData, InteriorAgainstDirectSums) {
  const int nx = 16, ny = 13, nz = 2, nt = 2;
  const std::vector<double> values = RandomIntegers(size_t(nx) * ny * nz * nt, -3000, 3000, 11);
  struct Case {
    int id;
    Neighbourhood expected;
    bool exact;  // integer kernels and eighths: every single-precision step is exact
  };
  const Case cases[] = {
      {1, [](const Reader& in) { return in(0, 0); }, true},
      {13, [](const Reader& in) { return in(0, 0); }, true},
      {11, [](const Reader& in) { return in(0, 0) - in(-1, -1); }, true},
      {21,
       [](const Reader& in) { return in(-1, 0) + in(1, 0) + in(0, -1) + in(0, 1) - 4 * in(0, 0); },
       true},
      {12,
       [](const Reader& in) {
         long double s = 0;
         for (int dy = -1; dy <= 1; ++dy)
           for (int dx = -1; dx <= 1; ++dx)
             if (dx != 0 || dy != 0) s += in(dx, dy);
         // Kernel 12 puts -1/8 on each of the eight neighbours, so the voxel minus their mean.
         // Eighths of integers are exact in float.
         return in(0, 0) - s / 8;
       },
       true},
      {2,
       [](const Reader& in) {
         long double s = 0;
         for (int dy = -1; dy <= 1; ++dy)
           for (int dx = -1; dx <= 1; ++dx) s += in(dx, dy);
         return s / 9;
       },
       false},
      {25,
       [](const Reader& in) {
         long double s = 0;
         for (int dy = -1; dy <= 1; ++dy)
           for (int dx = -1; dx <= 1; ++dx) s += (dx == 0 && dy == 0 ? 172 : 1) * in(dx, dy);
         return s / 180;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    datahandler<double> image;
    FilterShape(image, nx, ny, nz, nt, values);
    ASSERT_TRUE(morvane::filterdata(c.id, &image, false));
    for (int s = 0; s < nz * nt; ++s) {
      // Slices of all volumes lie one after another, nx * ny values each, in the same order in the
      // input and the output.
      const double* in = values.data() + size_t(s) * nx * ny;
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const double got = image.data[(size_t(s) * ny + y) * nx + x];
          // With nx = 16 the interior is x = 5..10. With ny = 13 it is y = 5..7. Everything
          // outside must be exactly zero.
          if (x < 5 || y < 5 || x > nx - 6 || y > ny - 6) {
            ASSERT_EQ(got, 0.0) << s << " " << x << " " << y;
            continue;
          }
          const long double want =
              c.expected([&](int dx, int dy) { return (long double)in[(y + dy) * nx + (x + dx)]; });
          // Results are truncated toward zero, not rounded. For example, a sum of -2.5 is stored
          // as -2 and 7.9 as 7.
          const long double truncated = std::trunc(want);
          const bool nearInteger = std::fabs(want - std::round(want)) < 1e-3L;
          // For the inexact kernels a true whole number such as 12 may come out as 11.9999 in
          // float and truncate to 11. Only those near-integer cases get a tolerance of one.
          if (c.exact || !nearInteger) {
            EXPECT_EQ(got, double(truncated)) << s << " " << x << " " << y << " " << double(want);
          } else {
            // Single-precision sums may land on either side of a whole number.
            EXPECT_NEAR(got, double(std::round(want)), 1.0) << s << " " << x << " " << y;
          }
        }
    }
  }
}

TEST(FilterData, ResultsSaturateTo16Bits) {
  // nx = 14 gives an interior of x, y = 5..8. The voxel at (6, 6) and its neighbours all lie
  // inside it.
  const int nx = 14, ny = 14;  // interior 5..8 both ways
  std::vector<double> values(nx * ny * 3, 0.0);
  // Slice 0: a deep pit in a high plateau; slice 1: a peak in a deep floor; slice 2: NaN.
  for (int i = 0; i < nx * ny; ++i) {
    values[i] = 20000;
    values[nx * ny + i] = -20000;
    values[2 * nx * ny + i] = 5;
  }
  const int centre = 6 * nx + 6;
  values[centre] = -20000;
  values[nx * ny + centre] = 20000;
  values[2 * nx * ny + centre] = std::nan("");
  datahandler<double> image;
  FilterShape(image, nx, ny, 3, 1, values);
  // Kernel 21 is the Laplacian: four neighbours minus four times the centre.
  morvane::filterdata(21, &image, false);
  EXPECT_EQ(image.data[centre], 32767.0);                // 160000 stored saturated
  EXPECT_EQ(image.data[nx * ny + centre], -32768.0);     // -160000
  EXPECT_EQ(image.data[2 * nx * ny + centre], 0.0);      // NaN stored as 0
  // The neighbour's sum includes the NaN at the centre, so it too is stored as 0.
  EXPECT_EQ(image.data[2 * nx * ny + centre + 1], 0.0);  // a neighbour of the NaN
  EXPECT_EQ(image.data[centre + 1], -32768.0);           // 20000 * -4 + 3 * 20000 - 20000 = -40000
  // At (8, 8) all five voxels read are plateau values: 4 * 20000 - 4 * 20000 = 0.
  EXPECT_EQ(image.data[8 * nx + 8], 0.0);                // plateau: 0
  // (6, 4) has y = 4, which lies in the five-voxel border.
  EXPECT_EQ(image.data[4 * nx + 6], 0.0);                // border
}

// A 16-bit FMR document of one slice per volume.
zrsim::Series FilterSeries(const std::string& name, const std::string& prefix, int dim,
                           const std::vector<int16_t>& words, int volumes) {
  // The Prefix header value is stored in quotes. FilterFmrInPlaceAndSaved expects a Prefix of
  // "a/b" to yield a saved file named "a_bLaplacian.stc".
  zrsim::Series s;
  s.name = name;
  s.volumes = volumes;
  s.slices = 1;
  s.dimX = dim;
  s.dimY = dim;
  s.words = words;
  s.header = {{"Prefix", "\"" + prefix + "\""}};
  return s;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(FieldmapIO, FilterFmrInPlaceAndSaved) {
  const int dim = 12, volumes = 2;
  std::vector<int16_t> words;
  for (double v : RandomIntegers(size_t(dim) * dim * volumes, -9000, 9000, 5))
    words.push_back(int16_t(v));
  // The sum there is the neighbours plus 128000. Even with all four neighbours at -9000 that is
  // 92000, far past 32767, so this voxel must saturate.
  words[6 * dim + 6] = -32000;  // the Laplacian overshoots here
  ASSERT_EQ(zrsim::addSeries(FilterSeries(Path("run.fmr"), "a/b", dim, words, volumes)), 0);
  EXPECT_TRUE(morvane::filterfmr(21));

  // dim 12 leaves interior x, y = 5..6 in each volume. All other words are expected to be zero.
  std::vector<int16_t> want(words.size(), 0);
  for (int v = 0; v < volumes; ++v)
    for (int y = 5; y <= dim - 6; ++y)
      for (int x = 5; x <= dim - 6; ++x) {
        // Widened to long so that sums of 16-bit words cannot overflow before clamping.
        const auto at = [&](int xx, int yy) { return long(words[(v * dim + yy) * dim + xx]); };
        const long sum = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4 * at(x, y);
        want[(v * dim + y) * dim + x] = int16_t(std::clamp(sum, -32768L, 32767L));
      }
  EXPECT_EQ(want[6 * dim + 6], 32767);
  EXPECT_EQ(zrsim::seriesDocument(0)->words, want);
  EXPECT_TRUE(zrtest::FileExists(Path("runLaplacian.fmr")));
  EXPECT_TRUE(zrtest::FileExists(Path("a_bLaplacian.stc")));
  // The log, errors, message boxes and busy counters are read from what Finish returns. Later
  // checks rely only on that result.
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(Contains(run.log, "New file: " + Path("runLaplacian.fmr")));
  EXPECT_TRUE(Contains(run.log, "...convolution kernel."));
  EXPECT_TRUE(Contains(run.log, "Start convolution..."));
  EXPECT_TRUE(Contains(run.log,
                       "morvane > Laplacian: \n\t0.000000\t1.000000\t0.000000\n\t1.000000"
                       "\t-4.000000\t1.000000\n\t0.000000\t1.000000\t0.000000"));
  EXPECT_EQ(run.boxes,
            std::vector<std::string>{
                "Filtering succeeded.<BR>Please detach the AMR file to see the effect."});
  // The busy indicator is shown once for the whole document and stopped once, not once per volume.
  EXPECT_EQ(run.counters.busyShown, 1);
  EXPECT_EQ(run.counters.busyStopped, 1);
}

TEST_F(FieldmapIO, FilterFmrRefusals) {
  const std::vector<int16_t> words(144, 100);
  // No document.
  EXPECT_FALSE(morvane::filterfmr(1));
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current FMR."});
  // A Prefix too long with the filter name: refused before any value changes.
  ASSERT_EQ(zrsim::addSeries(FilterSeries(Path("x.fmr"), std::string(250, 'p'), 12, words, 1)), 0);
  EXPECT_FALSE(morvane::filterfmr(2));
  EXPECT_EQ(zrsim::seriesDocument(0)->words, words);
  EXPECT_FALSE(zrtest::FileExists(Path("xSmooth.fmr")));
  EXPECT_EQ(Finish().counters.busyShown, 0);
  // A float document: nothing filtered.
  zrsim::Series floats = FilterSeries(Path("f.fmr"), "f", 12, {}, 1);
  floats.floatData = true;
  floats.floats.assign(144, 3.5f);
  ASSERT_EQ(zrsim::addSeries(floats), 0);
  EXPECT_FALSE(morvane::filterfmr(2));
  EXPECT_EQ(zrsim::seriesDocument(0)->floats, floats.floats);
  EXPECT_FALSE(zrtest::FileExists(Path("fSmooth.fmr")));
  Finish();
}

// Voxels are appended x fastest, then y, then z, each narrowed to a byte. Callers keep values
// below 256.
zrsim::VMR FilterVolume(const std::string& name, int nx, int ny, int nz,
                        const std::function<int(int, int, int)>& voxel) {
  zrsim::VMR vmr;
  vmr.name = name;
  vmr.dims[0] = nx;
  vmr.dims[1] = ny;
  vmr.dims[2] = nz;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) vmr.voxels.push_back(static_cast<unsigned char>(voxel(x, y, z)));
  return vmr;
}

TEST_F(FieldmapIO, FilterVmrRescaledAndWritten) {
  const int nx = 13, ny = 12, nz = 2;
  struct Case {
    int id;
    const char* file;
    std::function<int(int, int, int)> voxel;
    Neighbourhood filtered;
  };
  const Case cases[] = {
      {1, "anat_Delta.vmr", [](int x, int y, int z) { return (x * 7 + y * 13 + z * 29) % 200; },
       [](const Reader& in) { return in(0, 0); }},
      // The shifted difference is 82 or -19 here.
      {11, "anat_ShiftSubtract.vmr",
       [](int x, int y, int z) { return (x * 53 + y * 29 + z * 7) % 101; },
       [](const Reader& in) { return in(0, 0) - in(-1, -1); }},
      {2, "anat_Smooth.vmr", [](int, int, int) { return 0; }, [](const Reader&) { return 0.0L; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const zrsim::VMR vmr = FilterVolume(Path("anat.vmr"), nx, ny, nz, c.voxel);
    ASSERT_EQ(zrsim::addVMR(vmr), 0);
    EXPECT_TRUE(morvane::filtervmr(c.id));

    // Border voxels stay 0 in the expected results. That 0 takes part in the minimum and maximum,
    // as the min/max with 0 below also enforces.
    std::vector<long double> results(vmr.voxels.size(), 0.0L);
    for (int z = 0; z < nz; ++z)
      for (int y = 5; y <= ny - 6; ++y)
        for (int x = 5; x <= nx - 6; ++x)
          results[(size_t(z) * ny + y) * nx + x] = c.filtered([&](int dx, int dy) {
            return (long double)vmr.voxels[(size_t(z) * ny + y + dy) * nx + x + dx];
          });
    const long double lo = *std::min_element(results.begin(), results.end());
    const long double hi = *std::max_element(results.begin(), results.end());
    const long double a = std::min(0.0L, lo), b = std::max(0.0L, hi);
    // Maps [a, b] onto [0, 225]. For example, with a = -19 and b = 82 the scale is 225/101 ≈
    // 2.228, so a filtered 0 becomes 19 × 2.228 ≈ 42.3, stored as 42.
    const long double s = a == b ? 1.0L : 225.0L / (b - a);
    // The host's volume and the written file; a value that maps onto a whole number may come
    // out one below it in single precision.
    const std::vector<unsigned char> got = zrsim::vmrDocument(0)->voxels;
    ASSERT_EQ(got.size(), results.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Each expected byte is the shifted, scaled value cut toward zero, checked against both the
      // host's volume and the file written.
      const long double t = (results[i] - a) * s;
      const long double k = std::round(t);
      if (std::fabs(t - k) < 1e-3L) {
        EXPECT_TRUE(got[i] == k || got[i] == k - 1) << i << " " << int(got[i]) << " " << double(t);
      } else {
        EXPECT_EQ(got[i], std::trunc(t)) << i;
      }
    }
    // The written file is a six-byte header followed by the voxels. Its first 16-bit word is nx.
    const auto bytes = zrtest::ReadFileBytes(Path(c.file));
    ASSERT_EQ(bytes.size(), 6 + got.size());
    EXPECT_EQ(zrtest::U16At(bytes, 0), nx);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 6, bytes.end()), got);
    // Only the shift-subtract case yields negative filtered values, so only there must the
    // rescaling shift the range upward.
    if (c.id == 11) {
      EXPECT_LT(a, 0.0L);
    }
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_TRUE(Contains(run.log, "morvane > Rescaling values..."));
    EXPECT_TRUE(Contains(
        run.log,
        "morvane > " + morvane::formattext("Filtered values:\nMinima: %f %f\nMaxima: %f %f\n"
                                           "Scalefactor: %f\nRange: %f, newrange: %f",
                                           double(lo), double(a), double(hi), double(b),
                                           double(a == b ? 1.0f : 225.0f / float(b - a)),
                                           double(b - a), 225.0)));
    EXPECT_TRUE(Contains(run.log, "New file: " + Path(c.file)));
  }
  // Finish left no VMR open, so filtervmr fails and logs only the refusal.
  EXPECT_FALSE(morvane::filtervmr(1));
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current VMR."});
}

// A yes answer (1) filters the current VMR and a no answer (0) the current FMR. The saved VMR's
// name gets "_" plus the filter name, while the FMR's gets the name appended directly.
TEST_F(FieldmapIO, FilterImageAsksVmrOrFmr) {
  const char* question = "Would you like to filter a VMR (yes) or FMR (no)?";
  ASSERT_EQ(
      zrsim::addVMR(FilterVolume(Path("head.vmr"), 12, 12, 1, [](int, int, int) { return 9; })), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, question);
  EXPECT_TRUE(morvane::filterimage(1));
  EXPECT_TRUE(zrtest::FileExists(Path("head_Delta.vmr")));
  auto run = Finish();
  ASSERT_EQ(run.dialogs.size(), 1u);
  EXPECT_EQ(run.dialogs[0].texts.at(0), question);

  ASSERT_EQ(
      zrsim::addSeries(FilterSeries(Path("epi.fmr"), "epi", 12, std::vector<int16_t>(144, 4), 1)),
      0);
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, question);
  EXPECT_TRUE(morvane::filterimage(1));
  EXPECT_TRUE(zrtest::FileExists(Path("epiDelta.fmr")));
  EXPECT_TRUE(Finish().errors.empty());

  // Yes without a VMR open.
  ASSERT_EQ(
      zrsim::addSeries(FilterSeries(Path("epi2.fmr"), "epi2", 12, std::vector<int16_t>(144, 4), 1)),
      0);
  // Yes is answered while only an FMR is open. The VMR path fails even though an FMR could have
  // been filtered.
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, question);
  EXPECT_FALSE(morvane::filterimage(1));
  EXPECT_TRUE(Contains(Finish().log, "Could not get current VMR."));
}

// The reference design: n + 1 taps of a sinc centred at m = n / 2, each multiplied by the window
// 0.42 - 0.5 cos(2πi/n) + 0.08 cos(4πi/n).
TEST(WindowedSinc, LowpassAndCombination) {
  struct Case {
    int n;
    float fc;
  };
  for (const Case c : {Case{4, 0.25f}, Case{5, 0.1f}, Case{8, 0.2f}, Case{2, 0.3f}}) {
    SCOPED_TRACE(c.n);
    const int m = c.n / 2;
    const long double pi = std::numbers::pi_v<long double>;
    std::vector<long double> h(size_t(c.n) + 1);
    for (int i = 0; i <= c.n; ++i) {
      const long double w =
          0.42L - 0.5L * std::cos(2 * pi * i / c.n) + 0.08L * std::cos(4 * pi * i / c.n);
      const long double s =
          i == m ? 2 * pi * c.fc : std::sin(2 * pi * c.fc * (i - m)) / (long double)(i - m);
      h[size_t(i)] = s * w;
    }
    long double sum = 0;
    // Only the first n taps enter the sum, matching the lowpass, whose last tap stays
    // unnormalised.
    for (int i = 0; i < c.n; ++i) sum += h[size_t(i)];
    const auto low = morvane::getWindowedSincLowpass(c.n, c.fc);
    ASSERT_TRUE(low);
    float lowSum = 0;
    for (int i = 0; i < c.n; ++i) {
      // Each of the first n taps must equal the reference tap divided by that sum, so those taps
      // add to one.
      EXPECT_NEAR(low[i], double(h[size_t(i)] / sum), 2e-6) << i;
      lowSum += low[i];
    }
    EXPECT_NEAR(lowSum, 1.0f, 1e-5f);
    EXPECT_NEAR(low[c.n], double(h[size_t(c.n)]), 1e-6);  // the last tap is not normalised

    // For these cases getWindowedSincFilter gives 1 at the centre tap and 0 at every other tap.
    const auto r = morvane::getWindowedSincFilter(c.n, c.fc);
    ASSERT_TRUE(r);
    for (int i = 0; i <= c.n; ++i)
      EXPECT_FLOAT_EQ(r[i], i == m && c.n > 0 && i < c.n ? 1.0f : 0.0f) << i;
  }
  // n = 4, fc = 0.25: taps 0, 0.34, pi/2, 0.34, 0 before normalising; the window is 1 at the
  // centre, so the centre tap times the sum is 2 pi 0.25.
  const auto low = morvane::getWindowedSincLowpass(4, 0.25f);
  // For n = 4 the window at i = 1 is 0.42 - 0.5 cos(π/2) + 0.08 cos(π) = 0.34, and the sinc there
  // is sin(π/2) / 1 = 1, which gives the 0.34 used here.
  const double sum = 2 * 0.34 + std::numbers::pi / 2;
  EXPECT_NEAR(low[2] * sum, 2 * std::numbers::pi * 0.25, 1e-5);
  EXPECT_NEAR(low[1] * sum, 0.34, 1e-5);
  EXPECT_NEAR(low[0], 0.0, 1e-7);
  // An order of zero, a negative order, one above kMaxSincOrder, or a cutoff of zero gives no
  // filter from either designer.
  for (const Case c :
       {Case{0, 0.25f}, Case{-3, 0.25f}, Case{morvane::kMaxSincOrder + 1, 0.25f}, Case{6, 0.0f}}) {
    EXPECT_FALSE(morvane::getWindowedSincLowpass(c.n, c.fc)) << c.n;
    EXPECT_FALSE(morvane::getWindowedSincFilter(c.n, c.fc)) << c.n;
  }
}

}  // namespace
