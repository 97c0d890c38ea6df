// B-spline weights, the mirror prefilter, affine transforms and the matrix-size change, each
// against an independent computation: truncated powers and dense solves in long double.
#include "bsplineresample.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "datahandler.h"
#include "io_fixture.h"
#include "step_fixture.h"
#include "zrsim/series.h"

namespace {

using fieldmap_test::AddFloatDocument;
using fieldmap_test::FieldmapIO;
using fieldmap_test::Logged;
using morvane::datahandler;

// The centred B-spline of degree d from its truncated-power sum.
long double Bspline(int d, long double x) {
  long double sum = 0, binomial = 1, factorial = 1;
  for (int i = 2; i <= d; ++i) factorial *= i;
  for (int j = 0; j <= d + 1; ++j) {
    const long double s = x + (d + 1) / 2.0L - j;
    if (s > 0) sum += (j % 2 ? -1 : 1) * binomial * std::pow(s, (long double)d);
    binomial = binomial * (d + 1 - j) / (j + 1);
  }
  return sum / factorial;
}

using Weight = double (*)(long, double);
const Weight kWeights[8] = {nullptr,
                            nullptr,
                            nullptr,
                            morvane::BsplnWght3,
                            morvane::BsplnWght4,
                            morvane::BsplnWght5,
                            morvane::BsplnWght6,
                            morvane::BsplnWght7};

TEST(Bspline, FoldMirrorsIndices) {
  struct Case {
    long k, n, expected;
  };
  const Case cases[] = {{-1, 5, 1}, {5, 5, 3},  {9, 5, 1}, {-8, 5, 0}, {4, 5, 4},
                        {0, 1, 0},  {-7, 1, 0}, {3, 2, 1}, {2, 2, 0},  {-13, 4, 1}};
  for (const auto& c : cases) EXPECT_EQ(morvane::fold(c.k, c.n), c.expected) << c.k << "," << c.n;
}

TEST(Bspline, WeightsAreTheCentredSplinesAndSumToOne) {
  const double xs[] = {0.0, 0.1, 0.5, 0.73, 1.0, 1.49, 1.5, 2.2, 2.5, 3.0, 3.8, -0.25, 17.6};
  for (int d = 3; d <= 7; ++d) {
    SCOPED_TRACE(d);
    for (double x : xs) {
      long double sum = 0;
      for (long k = long(std::floor(x)) - 5; k <= long(std::floor(x)) + 5; ++k) {
        const double w = kWeights[d](k, x);
        EXPECT_NEAR(w, (double)Bspline(d, (long double)x - k), 1e-13) << x << " " << k;
        // Symmetric about the knot.
        EXPECT_NEAR(w, kWeights[d](-k, -x), 1e-15);
        sum += w;
      }
      EXPECT_NEAR((double)sum, 1.0, 1e-13) << x;
    }
    EXPECT_EQ(kWeights[d](0, (d + 1) / 2.0), 0.0);
  }
}

// The coefficients c with sum_k c[fold(k)] B(i - k) = f[i] on a mirrored line, by a dense
// solve in long double.
std::vector<long double> DenseCoefficients(const std::vector<double>& f, int degree) {
  const long n = long(f.size());
  std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1, 0));
  const int reach = (degree + 1) / 2 + 1;
  for (long i = 0; i < n; ++i) {
    for (long k = i - reach; k <= i + reach; ++k)
      a[i][morvane::fold(k, n)] += Bspline(degree, (long double)(i - k));
    a[i][n] = f[i];
  }
  for (long c = 0; c < n; ++c) {
    long pivot = c;
    for (long r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (long r = 0; r < n; ++r)
      if (r != c) {
        const long double factor = a[r][c] / a[c][c];
        for (long k = c; k <= n; ++k) a[r][k] -= factor * a[c][k];
      }
  }
  std::vector<long double> coefficients(n);
  for (long i = 0; i < n; ++i) coefficients[i] = a[i][n] / a[i][i];
  return coefficients;
}

struct Filter {
  std::vector<double> poles;
  double gain;
};
const Filter kFilters[8] = {
    {{}, 1},
    {{}, 1},
    {{-0.1715728752538097}, 1.3725830020304777},
    {{-0.2679491924311228}, 1.607695154586736},
    {{-0.3613412259002118, -0.013725429297341663}, 1.9044723641499954},
    {{-0.43057534709997825, -0.04309628820326328}, 2.22674391022095},
    {{-0.48829458930304476, -0.08167927107623751, -0.0014141518083258177}, 2.598975999348578},
    {{-0.5352804307964382, -0.12255461519232669, -0.009148694809608277}, 3.0248282036441845},
};

TEST(Bspline, MirrorPrefilterSolvesTheInterpolationSystem) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-100, 100);
  for (int degree = 2; degree <= 7; ++degree)
    for (long n = 2; n <= 20; ++n) {
      SCOPED_TRACE("degree " + std::to_string(degree) + ", n " + std::to_string(n));
      std::vector<double> f(n), out(n);
      for (double& v : f) v = value(rng);
      const auto& filter = kFilters[degree];
      morvane::iirConvolveMirror(f.data(), out.data(), n, filter.poles.data(),
                                 long(filter.poles.size()), filter.gain);
      const auto expected = DenseCoefficients(f, degree);
      // The start sums stop once the pole's powers fall below 2^-23: that, relative to the
      // coefficients, is the filter's accuracy.
      long double largest = 0;
      for (long double c : expected) largest = std::max(largest, std::fabs(c));
      for (long i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], (double)expected[i], 4 * 1.1920928955078125e-7 * (double)largest) << i;
    }
  // One value, or no poles: the gain alone.
  double one = 3.0, out = 0;
  morvane::iirConvolveMirror(&one, &out, 1, kFilters[3].poles.data(), 1, 2.0);
  EXPECT_EQ(out, 6.0);
}

std::vector<float> RandomVolume(long n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-50, 50);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  return v;
}

// The coefficients are floats, and noise makes them large (the prefilter amplifies the highest
// frequency most, the more the higher the degree): the interpolation's rounding is a few float
// roundings of the largest coefficient.
double FloatRounding(const std::vector<float>& in, long nx, long ny, long nz, int degree) {
  std::vector<float> c(in.size());
  EXPECT_EQ(morvane::directBsplineMirror(in.data(), c.data(), nx, ny, nz, degree), 0);
  float largest = 0;
  for (float v : c) largest = std::max(largest, std::fabs(v));
  return 16 * 1.1920928955078125e-7 * largest;
}

double Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Bspline, IdentityReproducesTheVolumeAtEveryDegree) {
  const long nx = 7, ny = 5, nz = 4;
  const auto in = RandomVolume(nx * ny * nz, 9);
  const double origin[3] = {1.5, -2, 3};
  for (int degree = 0; degree <= 7; ++degree) {
    SCOPED_TRACE(degree);
    std::vector<float> out(in.size(), 12345.0f);
    ASSERT_EQ(morvane::affineTransform(origin, in.data(), out.data(), nx, ny, nz, -1.0f, Identity,
                                       degree),
              0);
    const double tolerance = degree <= 1 ? 0.0 : FloatRounding(in, nx, ny, nz, degree);
    EXPECT_LT(tolerance, 0.1);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], tolerance) << i;
  }
  // A single slice interpolates in the plane only.
  std::vector<float> out(nx * ny);
  ASSERT_EQ(morvane::affineTransform(origin, in.data(), out.data(), nx, ny, 1, 0.0f, Identity, 5),
            0);
  const std::vector<float> slice(in.begin(), in.begin() + nx * ny);
  for (long i = 0; i < nx * ny; ++i)
    ASSERT_NEAR(out[i], in[i], FloatRounding(slice, nx, ny, 1, 5)) << i;
}

TEST(Bspline, HalfVoxelTranslationAtDegreeOneAveragesColumns) {
  const long nx = 5, ny = 2, nz = 1;
  const std::vector<float> in = {1, 2, 4, 8, 16, -1, -3, -9, 27, 81};
  const double origin[3] = {0, 0, 0};
  struct Case {
    double tx;
    std::vector<float> expected;
  };
  const float bg = -100;
  const Case cases[] = {
      // Output x reads input x - 0.5: the first column folds onto its mirror, column 1.
      {0.5, {1.5, 1.5, 3, 6, 12, -2, -2, -6, 9, 54}},
      // Output x reads input x + 0.5: the last column's position rounds outside.
      {-0.5, {1.5, 3, 6, 12, bg, -2, -6, 9, 54, bg}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tx);
    double m[16] = {1, 0, 0, c.tx, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<float> out(in.size());
    ASSERT_EQ(morvane::affineTransform(origin, in.data(), out.data(), nx, ny, nz, bg, m, 1), 0);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Bspline, RefusedTransformsLeaveTheOutputUntouched) {
  const long nx = 4, ny = 3, nz = 2;
  const auto in = RandomVolume(nx * ny * nz, 2);
  const double origin[3] = {0, 0, 0};
  double row3[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  double singular[16] = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double zero[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* label;
    double* matrix;
    int degree;
  };
  const Case cases[] = {{"row 3 is 0 0 0 2", row3, 3},
                        {"singular", singular, 3},
                        {"zero linear part", zero, 1},
                        {"degree 8", Identity, 8},
                        {"degree -1", Identity, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> out(in.size(), 7.5f);
    EXPECT_EQ(
        morvane::affineTransform(origin, in.data(), out.data(), nx, ny, nz, 0, c.matrix, c.degree),
        1);
    for (float v : out) ASSERT_EQ(v, 7.5f);
  }
  std::vector<float> out(in.size(), 7.5f);
  EXPECT_EQ(morvane::directBsplineMirror(in.data(), out.data(), nx, ny, nz, 8), 1);
}

TEST(Bspline, PositionsRoundingOutsideGetTheBackground) {
  const long nx = 6, ny = 4, nz = 3;
  const auto in = RandomVolume(nx * ny * nz, 4);
  const double origin[3] = {0, 0, 0};
  // Output (x, y, z) reads input (x - 2.4, y, z + 1e9): a shift far beyond the image in z
  // makes every voxel background; the x shift alone the first two columns.
  double farAway[16] = {1, 0, 0, 2.4, 0, 1, 0, 0, 0, 0, 1, -1e9, 0, 0, 0, 1};
  double shifted[16] = {1, 0, 0, 2.4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int degree : {0, 1, 4, 7}) {
    SCOPED_TRACE(degree);
    std::vector<float> out(in.size());
    ASSERT_EQ(
        morvane::affineTransform(origin, in.data(), out.data(), nx, ny, nz, -3.0f, farAway, degree),
        0);
    for (float v : out) ASSERT_EQ(v, -3.0f);
    ASSERT_EQ(
        morvane::affineTransform(origin, in.data(), out.data(), nx, ny, nz, -3.0f, shifted, degree),
        0);
    for (long i = 0; i < nx * ny * nz; ++i) {
      // x - 2.4 rounds below 0 for x = 0, 1 (1 - 2.4 = -1.4) and to 0 for x = 2.
      if (i % nx < 2)
        ASSERT_EQ(out[i], -3.0f) << i;
      else
        ASSERT_NE(out[i], -3.0f) << i;
    }
  }
}

// ---- resample -----------------------------------------------------------------------------

// A smooth 64 x 64 x 30 image of one volume.
void SmoothImage(datahandler<double>& image, const std::string& name) {
  image.nx = 64;
  image.ny = 64;
  image.nz = 30;
  image.nt = 1;
  image.nvox = 64 * 64 * 30;
  image.allocatedata(image.nvox);
  std::size_t i = 0;
  for (int z = 0; z < 30; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x, ++i)
        image.data[i] = 100 * std::sin(0.11 * x) * std::cos(0.07 * y) + 3 * z + 0.2 * z * z;
  image.voxelsize[0] = 3.0f;
  image.voxelsize[1] = 3.0f;
  image.voxelsize[2] = 4.0f;
  image.name.assign(name);
  image.status = 89;
}

TEST_F(FieldmapIO, ResampleShrinksIntoHalfTheMatrix) {
  AddFloatDocument(32, 32, 15, 1);
  datahandler<double> image;
  SmoothImage(image, Path("run1_pixshift.fmr"));
  auto result = morvane::resample(&image, 32, 32, 15);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, 89);
  EXPECT_EQ(result->nx, 32);
  EXPECT_EQ(result->ny, 32);
  EXPECT_EQ(result->nz, 15);
  EXPECT_EQ(result->nvox, 32 * 32 * 15);
  EXPECT_EQ(result->voxelsize[0], 6.0f);
  EXPECT_EQ(result->voxelsize[1], 6.0f);
  EXPECT_EQ(result->voxelsize[2], 8.0f);
  EXPECT_EQ(result->voxelsize[3], 0.0f);
  EXPECT_EQ(result->name.str(), "run1_pixshift_newres.fmr");
  // Output p holds the source near 2p: the shrunk content, not the source's corner.
  auto source = [](double x, double y, double z) {
    return 100 * std::sin(0.11 * x) * std::cos(0.07 * y) + 3 * z + 0.2 * z * z;
  };
  for (int z : {1, 7, 13})
    for (int y : {2, 16, 29})
      for (int x : {3, 17, 28})
        EXPECT_NEAR(result->data[(z * 32 + y) * 32 + x], source(2 * x, 2 * y, 2 * z), 0.05)
            << x << "," << y << "," << z;
  const auto run = Finish();
  EXPECT_EQ(run.log.front(),
            "Current x-dimension: 64, new: 32\nCurrent y-dimension: 64, new: 32\nCurrent "
            "z-dimension: 30, new: 15");
  EXPECT_TRUE(Logged(run.log, "Downscale image before resampling..."));
  EXPECT_FALSE(Logged(run.log, "Upscale image after resampling..."));
  EXPECT_EQ(run.counters.busyShown, run.counters.busyStopped);
}

// Sizes a zoom cannot make: growing along one axis and shrinking along another (also with x
// unchanged, which the x ratio alone would let through), and sizes from a header on disk whose
// product passes 64 bits or the 2^28 values a resampled map may hold. Each is refused before
// anything is transformed, allocated or saved.
TEST_F(FieldmapIO, ResampleRefusesSizesItCannotMake) {
  constexpr int kLargest = 2147483647;
  const std::string mixed = "Resampling needs to increase or decrease in all dimensions.";
  const std::string beyond = "The image cannot be resampled to these dimensions.";
  struct Case {
    int nx, ny, nz;
    const std::string& line;
  };
  const Case cases[] = {{128, 32, 30, mixed},
                        {64, 32, 36, mixed},
                        {64, 128, 15, mixed},
                        {0, 64, 30, beyond},
                        {kLargest, kLargest, 8, beyond},
                        {kLargest, kLargest, 4, beyond},
                        {kLargest, kLargest, kLargest, beyond},
                        {kLargest, 2, 2, beyond},
                        {1024, 1024, 257, beyond},
                        {65536, 65536, 1, beyond}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + "x" + std::to_string(c.nz));
    datahandler<double> image;
    SmoothImage(image, Path("s.fmr"));
    const double before = image.data[1000];
    auto result = morvane::resample(&image, c.nx, c.ny, c.nz);
    EXPECT_EQ(result->status, 94);
    EXPECT_EQ(image.data[1000], before);
    EXPECT_EQ(result->data, nullptr);
    const auto run = Finish();
    EXPECT_EQ(run.log.back(), c.line);
    EXPECT_FALSE(Logged(run.log, "Data values before resampling:"));
    EXPECT_TRUE(zrsim::documentCallLog().empty());
  }
}

// The cardinal degree-4 spline of a mirrored line of n samples at position q: the weight of
// each sample, from the dense solutions for unit samples (coefficients[sample]).
std::vector<long double> CardinalWeights(const std::vector<std::vector<long double>>& coefficients,
                                         long double q) {
  const long n = long(coefficients.size());
  std::vector<long double> weights(n, 0);
  for (long sample = 0; sample < n; ++sample)
    for (long k = long(std::floor(q)) - 3; k <= long(std::floor(q)) + 3; ++k)
      weights[sample] += Bspline(4, q - k) * coefficients[sample][morvane::fold(k, n)];
  return weights;
}

TEST_F(FieldmapIO, ResampleEnlargesAlongZAloneWhenOnlyZGrows) {
  AddFloatDocument(64, 64, 36, 1);
  datahandler<double> image;
  SmoothImage(image, Path("s.fmr"));
  std::vector<double> source(image.data, image.data + image.nvox);
  auto result = morvane::resample(&image, 64, 64, 36);
  ASSERT_EQ(result->status, 89);
  EXPECT_EQ(result->nz, 36);
  EXPECT_FLOAT_EQ(result->voxelsize[2], 4.0f * 30 / 36);
  EXPECT_EQ(result->voxelsize[0], 3.0f);
  // Index-origin zoom: output slice p reads position p * 30 / 36 of the 36-slice grid that
  // holds the 30 source slices and 6 zero slices; x and y are unchanged.
  std::vector<std::vector<long double>> unitCoefficients;
  for (long sample = 0; sample < 36; ++sample) {
    std::vector<double> unit(36, 0.0);
    unit[sample] = 1.0;
    unitCoefficients.push_back(DenseCoefficients(unit, 4));
  }
  for (int z = 0; z < 36; ++z) {
    const auto weights = CardinalWeights(unitCoefficients, z * 30.0L / 36.0L);
    for (int y : {0, 21, 63})
      for (int x : {0, 40, 63}) {
        long double expected = 0;
        for (int k = 0; k < 30; ++k)
          expected += weights[k] * (long double)(float)source[(k * 64 + y) * 64 + x];
        ASSERT_NEAR(result->data[(z * 64 + y) * 64 + x], (double)expected, 2e-3)
            << x << "," << y << "," << z;
      }
  }
  const auto run = Finish();
  EXPECT_TRUE(Logged(run.log, "Upscale image after resampling..."));
}

TEST_F(FieldmapIO, ResampleToTheSameSizeCopies) {
  datahandler<double> image;
  SmoothImage(image, Path("s.fmr"));
  auto result = morvane::resample(&image, 64, 64, 30);
  ASSERT_EQ(result->status, 89);
  for (std::int64_t i = 0; i < image.nvox; ++i)
    ASSERT_EQ(result->data[i], double(float(image.data[i])));
  const auto run = Finish();
  EXPECT_FALSE(Logged(run.log, "Upscale image after resampling..."));
  EXPECT_FALSE(Logged(run.log, "Downscale image before resampling..."));
}

TEST_F(FieldmapIO, TransformRefusesAndKeepsTheImage) {
  datahandler<double> image;
  SmoothImage(image, Path("s.fmr"));
  const std::vector<double> before(image.data, image.data + image.nvox);
  morvane::mat44d singular{};
  singular[15] = 1;
  const double origin[3] = {0, 0, 0};
  EXPECT_FALSE(morvane::transform(&image, &singular, origin));
  EXPECT_EQ(std::vector<double>(image.data, image.data + image.nvox), before);
  const auto run = Finish();
  EXPECT_EQ(run.log.back(), "Error while affine transforming...");
  EXPECT_TRUE(Logged(run.log, "Transforming 3D volume..."));
}

}  // namespace
