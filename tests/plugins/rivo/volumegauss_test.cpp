/*
 * Checks the Gaussian routines: sampled one-dimensional kernels of orders 0 to 2 against long
 * double formulas, separable 2D and 3D kernels with their optional wrap to the origin and their
 * support cut, weighted direct convolution in double and its exact single-precision rounding, FFT
 * convolution as circular convolution, padded and unpadded smoothing, and a central y difference.
 * Each test runs in the VolumeGauss fixture, which resets the zrsim host and binds the FFT
 * functions the library calls through the plugin_fftw_* pointers. The last tests wrap or replace
 * those pointers to make allocation and planning fail, and check that the failing calls throw,
 * leave the data as it was and release every buffer.
 */
#include "volumegauss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/vector_relational.hpp>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rivo_test_support.h"
#include "zr/host_service_binders.h"
#include "zrsim/host.h"

namespace {

// The unit tests run inside the stand-in host, whose FFT service the library calls.
class VolumeGauss : public ::testing::Test {
 protected:
  // Both steps must succeed before any test, since the FFT calls in the library go through the
  // functions bound here.
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitMKLAccess());
  }
};

// The normalised Gaussian g(u) with width sigma, and its first and second derivatives in u.
long double gaussReference(long double u, long double sigma, int order) {
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double g = std::exp(-u * u / (2 * sigma * sigma)) / (std::sqrt(2 * pi) * sigma);
  // First derivative: −u / σ² · g.
  if (order == 1) return -u / (sigma * sigma) * g;
  if (order == 2) return (u * u - sigma * sigma) / (sigma * sigma * sigma * sigma) * g;
  // Any other order, 3 included, falls back to the plain Gaussian.
  return g;
}

// out(v) = Σ_u in(u) · kernel((v − u) mod n), in double, for the output voxels listed by
// `wanted` (all when it is empty).
std::vector<double> circularConvolution(const Volume<float>& in, const Volume<float>& kernel) {
  // Reference in double over every pair of voxels; adding n before the modulo keeps each kernel
  // index non-negative, since x − u > −n.
  const glm::ivec3 n = in.dimensions();
  std::vector<double> out(static_cast<std::size_t>(in.size()), 0.0);
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x) {
        // Cost grows with the square of the voxel count: 1920 voxels in the FFT test need about
        // 3.7 million products.
        double sum = 0;
        for (int w = 0; w < n.z; ++w)
          for (int v = 0; v < n.y; ++v)
            for (int u = 0; u < n.x; ++u)
              sum += double(in.at(u, v, w)) *
                     kernel.at((x - u + n.x) % n.x, (y - v + n.y) % n.y, (z - w + n.z) % n.z);
        out[static_cast<std::size_t>(in.index(x, y, z))] = sum;
      }
  return out;
}

// Gives the scale for the relative tolerances of the FFT comparisons.
double largestMagnitude(const std::vector<double>& values) {
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Sample i sits at u = i − n / 2 with integer division: for n = 8 the centre is sample 4, for n =
// 17 it is sample 8.
TEST_F(VolumeGauss, OneDimensionalSamplesMatchTheFormulasInLongDouble) {
  for (int order : {0, 1, 2, 3}) {
    for (int n : {1, 5, 8, 17}) {
      for (double sigma : {0.5, 1.0, 2.3}) {
        SCOPED_TRACE("order " + printed(order) + " n " + printed(n) + " sigma " + printed(sigma));
        const Vector<double> samples = createGauss1D(n, sigma, order);
        ASSERT_EQ(samples.size(), n);
        for (int i = 0; i < n; ++i) {
          // Order 3 is expected to give the undifferentiated Gaussian, like gaussReference.
          const long double expected = gaussReference(i - n / 2, sigma, order);
          EXPECT_NEAR(samples[i], static_cast<double>(expected),
                      1e-15 + 1e-13 * std::fabs(expected));
        }
      }
    }
  }
}

// The samples must be exactly symmetric for order 0 and exactly antisymmetric for order 1.
TEST_F(VolumeGauss, OneDimensionalEdgeCases) {
  const Vector<double> g = createGauss1D(5, 1.0, 0);
  EXPECT_EQ(g[0], g[4]);
  EXPECT_EQ(g[1], g[3]);
  EXPECT_EQ(g.max(), g[2]);
  double sum = 0;
  for (int i = 0; i < 5; ++i) sum += g[i];
  // With five samples and σ = 1 the tails beyond u = ±2 are left out, so the sum stays just below
  // 1.
  EXPECT_LT(sum, 1.0);
  EXPECT_GT(sum, 0.99);
  // The first derivative is positive left of the centre (u = −1) and exactly 0 at u = 0.
  const Vector<double> d = createGauss1D(5, 1.0, 1);
  EXPECT_EQ(d[0], -d[4]);
  EXPECT_EQ(d[1], -d[3]);
  EXPECT_GT(d[1], 0.0);
  EXPECT_EQ(d[2], 0.0);
}

// Zero, negative, NaN and infinite widths must throw std::invalid_argument from every entry point,
// on any one axis.
TEST_F(VolumeGauss, RefusesWidthsThatAreNotPositiveAndFinite) {
  Volume<float> volume(4, 4, 4, 1.0f);
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(createGauss1D(5, bad, 0), std::invalid_argument);
    EXPECT_THROW(
        createGaussianKernel3D(glm::ivec3(4), glm::dvec3(1.0, bad, 1.0), glm::ivec3(0), false),
        std::invalid_argument);
    EXPECT_THROW(createGaussianKernel2D(glm::ivec2(5), glm::dvec2(bad, 1.0), glm::ivec2(0), false),
                 std::invalid_argument);
    for (bool grow : {false, true})
      EXPECT_THROW(applyGauss(volume, glm::dvec3(1.0, 1.0, bad), glm::ivec3(0), grow),
                   std::invalid_argument);
    // A refused applyGauss leaves the volume untouched, with and without padding.
    EXPECT_EQ(volume, Volume<float>(4, 4, 4, 1.0f));
  }
}

// Each kernel element is the product of the three one-dimensional samples, formed in double and
// then rounded to float, so the comparison is exact.
TEST_F(VolumeGauss, SeparableKernelsAreProductsOfTheOneDimensionalSamples) {
  const glm::ivec3 size(7, 6, 5);
  const glm::dvec3 sigma(1.2, 0.8, 2.0);
  const glm::ivec3 order(0, 1, 2);
  const Vector<double> gx = createGauss1D(7, 1.2, 0), gy = createGauss1D(6, 0.8, 1),
                       gz = createGauss1D(5, 2.0, 2);
  const Volume<float> kernel = createGaussianKernel3D(size, sigma, order, false);
  const Volume<float> wrapped = createGaussianKernel3D(size, sigma, order, true);
  // The wrap shift per axis: trunc(size / 2 + 0.5).
  const glm::ivec3 shift(4, 3, 3);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 7; ++i) {
        const float expected = static_cast<float>(gx[i] * gy[j] * gz[k]);
        EXPECT_EQ(kernel.at(i, j, k), expected) << i << "," << j << "," << k;
        // Wrapping rotates each axis by its shift, moving the centre sample to index 0.
        EXPECT_EQ(wrapped.at((i + shift.x) % 7, (j + shift.y) % 6, (k + shift.z) % 5), expected);
      }

  // The 2D kernel follows the same rule with a row axis of 5 (shift 3) and a column axis of 4
  // (shift 2).
  const Matrix<float> kernel2D =
      createGaussianKernel2D(glm::ivec2(5, 4), glm::dvec2(1.0, 0.7), glm::ivec2(2, 0), false);
  const Vector<double> rows = createGauss1D(5, 1.0, 2), columns = createGauss1D(4, 0.7, 0);
  const Matrix<float> wrapped2D =
      createGaussianKernel2D(glm::ivec2(5, 4), glm::dvec2(1.0, 0.7), glm::ivec2(2, 0), true);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(kernel2D.at(r, c), static_cast<float>(rows[r] * columns[c])) << r << "," << c;
      EXPECT_EQ(wrapped2D.at((r + 3) % 5, (c + 2) % 4), kernel2D.at(r, c)) << r << "," << c;
    }
}

// After wrapping, the peak sits at (0, 0, 0) and is the first maximum in storage order.
TEST_F(VolumeGauss, WrappedKernelPeaksAtTheOriginAndTheSupportIsCutNearSixWidths) {
  for (double s : {0.5, 1.0, 3.0}) {
    const Volume<float> kernel =
        createGaussianKernel3D(glm::ivec3(4, 4, 4), glm::dvec3(s), glm::ivec3(0), true);
    EXPECT_EQ(kernel.max(), kernel.at(0, 0, 0)) << s;
    EXPECT_EQ(std::max_element(kernel.data(), kernel.data() + kernel.size()) - kernel.data(), 0);
  }
  // Size 31, width 1: centre m = 15, 6 · 1 + 1 < 15, half extent 15 − (15 − 6) = 6: the
  // indices 9 to 21 are filled and the rest stays 0.
  const Volume<float> cut =
      createGaussianKernel3D(glm::ivec3(31, 1, 1), glm::dvec3(1.0, 1.0, 1.0), glm::ivec3(0), false);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(cut.at(i, 0, 0) != 0.0f, i >= 9 && i <= 21) << i;
  // A width so large that 6 widths exceed the centre: the whole axis is filled.
  const Volume<float> whole =
      createGaussianKernel3D(glm::ivec3(31, 1, 1), glm::dvec3(3.0, 1.0, 1.0), glm::ivec3(0), false);
  for (int i = 0; i < 31; ++i) EXPECT_NE(whole.at(i, 0, 0), 0.0f) << i;
}

// The weighted, optionally normalised direct convolution in double.
std::vector<double> weightedConvolution(const float* data, const float* kernel,
                                        const float* weights, glm::ivec3 n, glm::ivec3 k,
                                        bool normalise) {
  // out lists the voxels in storage order. Offsets are taken relative to k / 2, and samples
  // outside the volume are skipped, which works as zero padding.
  std::vector<double> out;
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x) {
        double value = 0, sum = 0;
        for (int c = 0; c < k.z; ++c)
          for (int b = 0; b < k.y; ++b)
            for (int a = 0; a < k.x; ++a) {
              const int sx = x + a - k.x / 2, sy = y + b - k.y / 2, sz = z + c - k.z / 2;
              if (sx < 0 || sy < 0 || sz < 0 || sx >= n.x || sy >= n.y || sz >= n.z) continue;
              const int s = (sz * n.y + sy) * n.x + sx;
              // Each kernel weight is scaled by the sample's weight; sum collects these products
              // for the normalisation.
              const double p = double(weights[s]) * kernel[(c * k.y + b) * k.x + a];
              value += data[s] * p;
              sum += p;
            }
        // If no sample gets a positive weight the unnormalised value is kept, which is 0 when
        // every weight is 0.
        out.push_back(normalise && sum > 0 ? value / sum : value);
      }
  return out;
}

// convolve3D and convolve2D are compared with the double reference for binary, positive real and
// all-one weights, both plain and normalised.
TEST_F(VolumeGauss, DirectConvolutionsMatchTheWeightedFormula) {
  std::mt19937 random(195);
  std::bernoulli_distribution coin(0.6);
  std::uniform_real_distribution<float> realWeight(0.1f, 2.0f);
  const glm::ivec3 n(7, 6, 5);
  const Volume<float> data = randomVolume(n, random);
  // An even kernel size on one axis, so that the half sizes differ.
  const Volume<float> kernel =
      createGaussianKernel3D(glm::ivec3(5, 4, 3), glm::dvec3(1.0, 1.5, 0.8), glm::ivec3(0), false);
  // The weights are drawn per voxel: 1 with probability 0.6 for binary, and between 0.1 and 2 for
  // real.
  Volume<float> binary(n), real(n);
  Volume<float> ones(n, 1.0f);
  for (std::int64_t i = 0; i < data.size(); ++i) {
    binary[i] = coin(random) ? 1.0f : 0.0f;
    real[i] = realWeight(random);
  }
  for (const Volume<float>* weights : {&binary, &real, &ones}) {
    for (bool normalise : {false, true}) {
      Volume<float> result = data;
      convolve3D(result, kernel, *weights, normalise);
      const std::vector<double> expected = weightedConvolution(
          data.data(), kernel.data(), weights->data(), n, kernel.dimensions(), normalise);
      for (std::int64_t i = 0; i < data.size(); ++i)
        EXPECT_NEAR(result[i], expected[static_cast<std::size_t>(i)], 2e-5)
            << i << " " << normalise;
    }
  }

  // A 6 x 9 matrix filled with the values i mod 7 − 3, with a random binary weight per element.
  Matrix<float> matrix(6, 9);
  Matrix<float> weights2D(6, 9);
  for (std::int64_t i = 0; i < matrix.size(); ++i) {
    matrix.data()[i] = float(i % 7) - 3.0f;
    weights2D.data()[i] = coin(random) ? 1.0f : 0.0f;
  }
  const Matrix<float> kernel2D =
      createGaussianKernel2D(glm::ivec2(5, 5), glm::dvec2(1.0, 1.0), glm::ivec2(0), false);
  for (bool normalise : {false, true}) {
    Matrix<float> result = matrix;
    convolve2D(result, kernel2D, weights2D, normalise);
    // Element (r, c) is the voxel (r, c, 0) of a rows x columns x 1 volume.
    const std::vector<double> expected =
        weightedConvolution(matrix.data(), kernel2D.data(), weights2D.data(), glm::ivec3(6, 9, 1),
                            glm::ivec3(5, 5, 1), normalise);
    for (std::int64_t i = 0; i < matrix.size(); ++i)
      EXPECT_NEAR(result.data()[i], expected[static_cast<std::size_t>(i)], 2e-5) << i;
  }

  // All-zero weights must give all zeros, also when normalising, since the sum stays 0.
  Volume<float> zeroed = data;
  convolve3D(zeroed, kernel, Volume<float>(n, 0.0f), true);
  EXPECT_EQ(zeroed, Volume<float>(n, 0.0f));
  Matrix<float> zeroed2D = matrix;
  convolve2D(zeroed2D, kernel2D, Matrix<float>(6, 9, 0.0f), false);
  EXPECT_EQ(zeroed2D, Matrix<float>(6, 9, 0.0f));
}

// The same convolution in single precision, voxel by voxel, each voxel's offsets walked with z
// outermost and x innermost.
Volume<float> convolutionWalkedInFloat(const Volume<float>& data, const Volume<float>& kernel,
                                       const Volume<float>& weights, bool normalise) {
  // half = k / 2 centres the kernel as in the double reference; for an even size of 4 the centre
  // is index 2.
  const glm::ivec3 n = data.dimensions(), k = kernel.dimensions(), half = k / 2;
  Volume<float> out(n);
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x) {
        float value = 0.0f, sum = 0.0f;
        for (int c = 0; c < k.z; ++c)
          for (int b = 0; b < k.y; ++b)
            for (int a = 0; a < k.x; ++a) {
              const glm::ivec3 s(x + a - half.x, y + b - half.y, z + c - half.z);
              // Samples of weight 0 are skipped entirely, so an infinite or NaN value there never
              // enters the sums, where it would give NaN even when multiplied by 0.
              if (glm::any(glm::lessThan(s, glm::ivec3(0))) ||
                  glm::any(glm::greaterThanEqual(s, n)) || weights[s] == 0.0f)
                continue;
              const float p = weights[s] * kernel.at(a, b, c);
              value += data[s] * p;
              // The normaliser is only accumulated when it is used.
              if (normalise) sum += p;
            }
        out.at(x, y, z) = normalise && sum > 0.0f ? value / sum : value;
      }
  return out;
}

// The sums are single precision, so their order shows in the last bits: the result must be the
// voxel-by-voxel walk's to the bit, at the row ends and in the middle of long rows alike. A
// derivative kernel brings negative terms; kernels wider than the data on an axis and of even
// size on another clip every voxel's offsets differently; an infinite and an undefined sample
// of weight 0 must stay out of every sum.
TEST_F(VolumeGauss, DirectConvolutionRoundsAsTheVoxelWalk) {
  // A 29-voxel x axis gives rows long enough to have both row ends and a middle.
  std::mt19937 random(4612);
  std::bernoulli_distribution coin(0.7);
  const glm::ivec3 n(29, 6, 5);
  Volume<float> data = randomVolume<float>(n, random, -50.0, 150.0);
  Volume<float> binary(n), real = randomVolume<float>(n, random, 0.25, 1.0), ones(n, 1.0f);
  for (std::int64_t i = 0; i < data.size(); ++i) binary[i] = coin(random) ? 1.0f : 0.0f;
  // The two poisoned positions get weight 0 in both weight volumes before their data turns
  // infinite and NaN.
  for (Volume<float>* weights : {&binary, &real}) {
    (*weights)[data.index(6, 3, 2)] = 0.0f;
    (*weights)[data.index(2, 1, 1)] = 0.0f;
  }
  data[data.index(6, 3, 2)] = INFINITY;
  data[data.index(2, 1, 1)] = NAN;
  // The first kernel is wider than the data on y and z and nearly flat; the second has an even y
  // size and is a first x derivative, which brings negative terms.
  const Volume<float> kernels[] = {
      createGaussianKernel3D(glm::ivec3(9, 9, 9), glm::dvec3(14.1, 14.1, 14.1), glm::ivec3(0),
                             false),
      createGaussianKernel3D(glm::ivec3(5, 4, 7), glm::dvec3(1.0, 1.5, 2.0), glm::ivec3(1, 0, 0),
                             false),
  };
  for (const Volume<float>& kernel : kernels)
    for (const Volume<float>* weights : {&binary, &real})
      for (const bool normalise : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << kernel.nx() << " " << (weights == &real) << " " << normalise);
        Volume<float> result = data;
        convolve3D(result, kernel, *weights, normalise);
        const Volume<float> expected = convolutionWalkedInFloat(data, kernel, *weights, normalise);
        // Bitwise equality: any change in the order of the float additions would show up in the
        // last bits.
        EXPECT_EQ(std::memcmp(result.data(), expected.data(),
                              static_cast<std::size_t>(result.sizeInBytes())),
                  0);
        // No non-finite value may leak out of the zero-weight samples.
        for (std::int64_t i = 0; i < result.size(); ++i) ASSERT_TRUE(std::isfinite(result[i])) << i;
      }
  // A sample of nonzero weight does reach its neighbours.
  Volume<float> result = data;
  // With all-one weights the infinite sample enters its own sum, so the result there is infinite
  // or NaN.
  convolve3D(result, kernels[1], ones, true);
  EXPECT_TRUE(std::isinf(result.at(6, 3, 2)) || std::isnan(result.at(6, 3, 2)));
}

// fftwConvolve3D must equal the circular convolution with a kernel of the same size, within 2e-5
// of the largest magnitude.
TEST_F(VolumeGauss, FftConvolutionIsCircularConvolution) {
  std::mt19937 random(16);
  const glm::ivec3 n(16, 12, 10);
  const Volume<float> data = randomVolume(n, random);
  const Volume<float> kernel = randomVolume(n, random);
  Volume<float> result = data;
  fftwConvolve3D(result, kernel);
  const std::vector<double> expected = circularConvolution(data, kernel);
  const double scale = largestMagnitude(expected);
  for (std::int64_t i = 0; i < data.size(); ++i)
    ASSERT_NEAR(result[i], expected[static_cast<std::size_t>(i)], 2e-5 * scale) << i;

  // A unit impulse at the origin leaves the data as it is.
  Volume<float> delta(n, 0.0f);
  delta.at(0, 0, 0) = 1.0f;
  Volume<float> same = data;
  fftwConvolve3D(same, delta);
  for (std::int64_t i = 0; i < data.size(); ++i) ASSERT_NEAR(same[i], data[i], 1e-5) << i;

  // A delta at x = 1 moves everything one voxel along x, circularly, and nothing along y or z.
  delta.at(0, 0, 0) = 0.0f;
  // With the impulse at x = 1, out(x) = data(x − 1 mod nx); for example out(0) = data(15).
  delta.at(1, 0, 0) = 1.0f;
  Volume<float> shifted = data;
  fftwConvolve3D(shifted, delta);
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x)
        ASSERT_NEAR(shifted.at(x, y, z), data.at((x + n.x - 1) % n.x, y, z), 1e-5)
            << x << "," << y << "," << z;
}

// The dimensions hold the same voxel count in a different order, so the check must compare the
// dimensions and not the sizes.
TEST_F(VolumeGauss, FftConvolutionRequiresEqualDimensions) {
  Volume<float> data(4, 3, 2, 1.0f);
  const Volume<float> kernel(3, 4, 2, 1.0f);
  EXPECT_EQ(logicErrorText([&] { fftwConvolve3D(data, kernel); }),
            "assertion failure (src/volumegauss:195): input.dimensions() == kernel.dimensions()");
}

// applyGauss by its definition: replicate padding by 7, the wrapped kernel of the padded size,
// a direct circular convolution in double, and the centre cut out again.
std::vector<double> smoothedReference(const Volume<float>& volume, glm::dvec3 sigma,
                                      glm::ivec3 order) {
  // Out-of-range indices are clamped to the nearest border voxel, so the 7-voxel border repeats
  // the edge values.
  const glm::ivec3 n = volume.dimensions();
  // 7 voxels on each side, 14 per axis.
  const glm::ivec3 p = n + 14;
  Volume<float> padded(p);
  const auto clampIndex = [](int i, int size) { return std::min(std::max(i, 0), size - 1); };
  for (int z = 0; z < p.z; ++z)
    for (int y = 0; y < p.y; ++y)
      for (int x = 0; x < p.x; ++x)
        padded.at(x, y, z) =
            volume.at(clampIndex(x - 7, n.x), clampIndex(y - 7, n.y), clampIndex(z - 7, n.z));
  // The kernel has the padded size and is wrapped, so its centre sits at index 0 of the circular
  // convolution.
  const Volume<float> kernel = createGaussianKernel3D(p, sigma, order, true);
  std::vector<double> out;
  for (int z = 0; z < n.z; ++z)
    for (int y = 0; y < n.y; ++y)
      for (int x = 0; x < n.x; ++x) {
        // Output voxel (x, y, z) is padded voxel (x + 7, y + 7, z + 7); adding p keeps each kernel
        // index non-negative.
        double sum = 0;
        for (int w = 0; w < p.z; ++w)
          for (int v = 0; v < p.y; ++v)
            for (int u = 0; u < p.x; ++u)
              sum += double(padded.at(u, v, w)) * kernel.at((x + 7 - u + p.x) % p.x,
                                                            (y + 7 - v + p.y) % p.y,
                                                            (z + 7 - w + p.z) % p.z);
        out.push_back(sum);
      }
  return out;
}

// getAppliedGauss and applyGauss with padding must agree bit for bit and match the padded
// reference.
TEST_F(VolumeGauss, AppliedGaussMatchesPaddedCircularConvolution) {
  std::mt19937 random(4585);
  const Volume<float> volume = randomVolume(glm::ivec3(6, 5, 4), random);
  // A width of 4/3 on y checks a value that is not a whole number of voxels.
  const glm::dvec3 widths[] = {glm::dvec3(0.5), glm::dvec3(1.5), glm::dvec3(0.5, 4.0 / 3, 0.5)};
  const glm::ivec3 orders[] = {glm::ivec3(0, 0, 0), glm::ivec3(0, 1, 0)};
  for (const glm::dvec3& sigma : widths)
    for (const glm::ivec3& order : orders) {
      SCOPED_TRACE(printed(sigma.y) + " order y " + printed(order.y));
      const std::vector<double> expected = smoothedReference(volume, sigma, order);
      const Volume<float> smoothed = getAppliedGauss(volume, sigma, order);
      ASSERT_EQ(smoothed.dimensions(), volume.dimensions());
      Volume<float> inPlace = volume;
      applyGauss(inPlace, sigma, order, true);
      // Both paths have to produce the same floats, not just close ones.
      EXPECT_EQ(inPlace, smoothed);
      const double scale = largestMagnitude(expected);
      for (std::int64_t i = 0; i < volume.size(); ++i)
        ASSERT_NEAR(smoothed[i], expected[static_cast<std::size_t>(i)], 2e-5 * scale) << i;
    }
}

TEST_F(VolumeGauss, UnpaddedSmoothingWrapsAroundTheBorders) {
  // Without padding the smoothing is the plain circular convolution with the wrapped kernel.
  std::mt19937 random(4586);
  const Volume<float> volume = randomVolume(glm::ivec3(8, 6, 5), random);
  Volume<float> smoothed = volume;
  applyGauss(smoothed, glm::dvec3(1.0), glm::ivec3(0, 0, 1), false);
  const std::vector<double> expected = circularConvolution(
      volume,
      createGaussianKernel3D(volume.dimensions(), glm::dvec3(1.0), glm::ivec3(0, 0, 1), true));
  const double scale = largestMagnitude(expected);
  for (std::int64_t i = 0; i < volume.size(); ++i)
    ASSERT_NEAR(smoothed[i], expected[static_cast<std::size_t>(i)], 2e-5 * scale) << i;
}

TEST_F(VolumeGauss, ConstantVolumeStaysNearlyConstant) {
  // Widths up to 2 on a 9 x 7 x 5 volume: the padded axes (19 voxels and more) hold the kernel
  // to beyond 4.5 widths, so truncation does not show either.
  for (double sigma : {1.0, 1.5, 2.0}) {
    Volume<float> volume(9, 7, 5, 42.0f);
    applyGauss(volume, glm::dvec3(sigma), glm::ivec3(0), true);
    // The sampled Gaussian sums to 1 within about 1e-8 for widths of 1 and more.
    for (std::int64_t i = 0; i < volume.size(); ++i) ASSERT_NEAR(volume[i], 42.0f, 1e-3f) << sigma;
  }
}

// getSimpleYDerivative is the central difference (f(y + 1) − f(y − 1)) / 2, with 0 in the first
// and last rows.
TEST_F(VolumeGauss, SimpleYDerivative) {
  Volume<float> ramp(4, 5, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 4; ++x) ramp.at(x, y, z) = float(y);
  const Volume<float> derivative = getSimpleYDerivative(ramp);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(derivative.at(x, y, z), y == 0 || y == 4 ? 0.0f : 1.0f) << x << y << z;
  Volume<float> quadratic(2, 4, 1);
  for (int y = 0; y < 4; ++y) quadratic.at(0, y, 0) = quadratic.at(1, y, 0) = float(y * y);
  EXPECT_EQ(getSimpleYDerivative(quadratic).at(1, 2, 0), 4.0f);  // (9 − 1) / 2
  // A constant volume has a zero derivative everywhere.
  EXPECT_EQ(getSimpleYDerivative(Volume<float>(3, 2, 2, 5.0f)), Volume<float>(3, 2, 2, 0.0f));
}

// --- Failures of the FFT service ---

// Counts the service's allocations and releases while forwarding to it.
struct AllocationCount {
  // live goes up only for non-null blocks and down on every release, so 0 after a test means every
  // buffer was returned.
  static inline int live = 0;
  static inline zr_fftwf_malloc_ptr malloc = nullptr;
  static inline zr_fftwf_free_ptr free = nullptr;
  static void* countedMalloc(size_t bytes) {
    void* block = malloc(bytes);
    if (block != nullptr) ++live;
    return block;
  }
  static void countedFree(void* block) {
    --live;
    free(block);
  }
};

// Puts counting wrappers in front of the bound service for one test.
class CountedFftService {
 public:
  // Saves the pointers bound at that moment and puts the counting wrappers in their place; it must
  // be built after SetUp has bound the service.
  CountedFftService() {
    AllocationCount::live = 0;
    AllocationCount::malloc = plugin_fftw_malloc;
    AllocationCount::free = plugin_fftw_free;
    plugin_fftw_malloc = &AllocationCount::countedMalloc;
    plugin_fftw_free = &AllocationCount::countedFree;
  }
  // Restores the saved pointers, so later tests see the original functions.
  ~CountedFftService() {
    plugin_fftw_malloc = AllocationCount::malloc;
    plugin_fftw_free = AllocationCount::free;
  }
};

// The k-th round makes the (k + 1)-th zr_fftwf_malloc call fail, so the first, second and third
// buffer allocations each fail once.
TEST_F(VolumeGauss, FailedBufferAllocationThrowsBadAllocAndLeavesTheDataUnchanged) {
  std::mt19937 random(599);
  const Volume<float> data = randomVolume(glm::ivec3(8, 6, 4), random);
  const Volume<float> kernel =
      createGaussianKernel3D(data.dimensions(), glm::dvec3(1.0), glm::ivec3(0), true);
  const CountedFftService counted;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("buffer " + printed(k + 1));
    // The host records the failing call with its call number, which has to be k + 1.
    ASSERT_TRUE(zrsim::failHostFunction("zr_fftwf_malloc", k));
    Volume<float> volume = data;
    EXPECT_THROW(fftwConvolve3D(volume, kernel), std::bad_alloc);
    EXPECT_EQ(volume, data);
    // Buffers allocated before the failure must have been released.
    EXPECT_EQ(AllocationCount::live, 0);
    ASSERT_FALSE(zrsim::failedCalls().empty());
    EXPECT_EQ(zrsim::failedCalls().back().call, "zr_fftwf_malloc");
    EXPECT_EQ(zrsim::failedCalls().back().callNumber, k + 1);

    // Arms the failure again for each entry point, since each arming fails one call only.
    ASSERT_TRUE(zrsim::failHostFunction("zr_fftwf_malloc", k));
    Volume<float> smoothed = data;
    EXPECT_THROW(applyGauss(smoothed, glm::dvec3(1.0), glm::ivec3(0), true), std::bad_alloc);
    EXPECT_EQ(smoothed, data);
    ASSERT_TRUE(zrsim::failHostFunction("zr_fftwf_malloc", k));
    EXPECT_THROW(getAppliedGauss(data, glm::dvec3(1.0), glm::ivec3(0)), std::bad_alloc);
    EXPECT_EQ(AllocationCount::live, 0);
  }
  // After its one failure the service works again.
  Volume<float> volume = data;
  EXPECT_NO_THROW(fftwConvolve3D(volume, kernel));
  EXPECT_EQ(AllocationCount::live, 0);
}

// A planner that refuses every plan, standing in for a service that cannot plan.
zr_fftwf_plan refusedForwardPlan(int, int, int, float*, zr_fftwf_complex*, unsigned) {
  return nullptr;
}
zr_fftwf_plan refusedBackwardPlan(int, int, int, zr_fftwf_complex*, float*, unsigned) {
  return nullptr;
}

// Each planner is refused in turn; the call must throw std::runtime_error, leave the data
// unchanged and release every buffer.
TEST_F(VolumeGauss, RefusedPlanThrowsRuntimeErrorAndReleasesTheBuffers) {
  std::mt19937 random(600);
  const Volume<float> data = randomVolume(glm::ivec3(6, 4, 4), random);
  const Volume<float> kernel =
      createGaussianKernel3D(data.dimensions(), glm::dvec3(1.0), glm::ivec3(0), true);
  const CountedFftService counted;
  const zr_fftwf_plan_dft_r2c_3d_ptr forward = plugin_fftw_plan_dft_r2c_3d;
  const zr_fftwf_plan_dft_c2r_3d_ptr backward = plugin_fftw_plan_dft_c2r_3d;
  for (bool refuseForward : {true, false}) {
    SCOPED_TRACE(refuseForward ? "forward" : "backward");
    if (refuseForward)
      plugin_fftw_plan_dft_r2c_3d = &refusedForwardPlan;
    else
      plugin_fftw_plan_dft_c2r_3d = &refusedBackwardPlan;
    Volume<float> volume = data;
    EXPECT_THROW(fftwConvolve3D(volume, kernel), std::runtime_error);
    // Both planners are restored right after the call, before the checks, so the next round
    // refuses only its own planner.
    plugin_fftw_plan_dft_r2c_3d = forward;
    plugin_fftw_plan_dft_c2r_3d = backward;
    EXPECT_EQ(volume, data);
    EXPECT_EQ(AllocationCount::live, 0);
  }
}

}  // namespace
