// The library FFTs against a naive long-double DFT at every power-of-two size up to a bound,
// with the packing of the real transforms and their inverse scaling.
#include <complex>
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::ExpectFatal;
using numerics_test::float_vector;
using numerics_test::free_float_vector;
using numerics_test::kEps;
using LD = long double;
using Cx = std::complex<LD>;

const LD kPi = 3.141592653589793238462643383279502884L;

// Naive DFT along one axis of a row-major array: dims[0] is the slowest dimension.
std::vector<Cx> Dft(const std::vector<Cx>& x, const std::vector<unsigned long>& dims, int dir) {
  // The transform is applied one axis at a time, each pass a plain O(n^2) sum. The result is
  // unnormalised, and the exponent sign follows dir.
  std::vector<Cx> cur = x;
  unsigned long inner = 1;
  // Axes run from the last, fastest one outward. inner is the stride of the current axis: the
  // product of all later dimensions.
  for (size_t d = dims.size(); d-- > 0;) {
    const unsigned long n = dims[d];
    std::vector<Cx> twiddle(n);
    // The twiddles are exp(dir * 2*pi*i * k / n), so dir = 1 uses the positive exponent. The index
    // (j * index) % n picks the right power without recomputing it.
    for (unsigned long k = 0; k < n; ++k) twiddle[k] = std::polar(LD(1), dir * 2 * kPi * k / n);
    std::vector<Cx> next(cur.size());
    for (size_t base = 0; base < cur.size(); ++base) {
      // For dims {4, 8}, the second pass has n = 4 and inner = 8. Element 13 then has index 1
      // along that axis, and its line starts at origin 5.
      const unsigned long index = (base / inner) % n;
      const size_t origin = base - index * inner;
      Cx sum = 0;
      for (unsigned long j = 0; j < n; ++j)
        sum += cur[origin + j * inner] * twiddle[(j * index) % n];
      next[base] = sum;
    }
    cur = next;
    inner *= n;
  }
  return cur;
}

std::vector<Cx> RandomSignal(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<Cx> x(n);
  // Values come from a float distribution, so the later casts to float store them without
  // rounding.
  for (auto& v : x) v = Cx(dist(rng), dist(rng));
  return x;
}

// An FFT's error grows with log2(n) roundings of values bounded by the input's l1 norm.
LD FftTolerance(const std::vector<Cx>& x) {
  LD l1 = 0;
  for (const auto& v : x) l1 += std::abs(v);
  // The l1 norm is floored at 1 so that tiny inputs keep a nonzero tolerance. For n = 1024 the
  // factor is 4 * 12 ulps of float.
  return 4 * (2 + std::log2(static_cast<LD>(x.size()))) * kEps<float> * std::max(l1, LD(1));
}

// A 1-based float array holding n interleaved complex values, released on scope exit.
class Buffer {
 public:
  // The argument is a count of floats, so n complex values need 2n. Indices run from 1 to that
  // count.
  explicit Buffer(unsigned long floats) : n_(static_cast<long>(floats)), v_(float_vector(1, n_)) {}
  ~Buffer() { free_float_vector(v_, 1, n_); }
  float* get() const { return v_; }
  float& operator[](long i) const { return v_[i]; }

 private:
  long n_;
  float* v_;
};

TEST(Fourier, Four1AgainstNaiveDftAtEveryPowerOfTwo) {
  std::mt19937 rng(1);
  for (unsigned long n = 1; n <= 2048; n <<= 1)
    for (int dir : {1, -1}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", dir = " << dir);
      const auto x = RandomSignal(n, rng);
      // Element k sits at 2k+1 (real part) and 2k+2 (imaginary part).
      Buffer data(2 * n);
      for (unsigned long k = 0; k < n; ++k) {
        data[2 * k + 1] = static_cast<float>(x[k].real());
        data[2 * k + 2] = static_cast<float>(x[k].imag());
      }
      // The transform is in place and unnormalised, and is compared with the DFT of the same sign.
      numerics::four1(data.get(), n, dir);
      const auto expected = Dft(x, {n}, dir);
      const LD tol = FftTolerance(x);
      for (unsigned long k = 0; k < n; ++k) {
        // ASSERT stops at the first bad bin, so one failure does not flood the output.
        ASSERT_LE(std::abs(Cx(data[2 * k + 1], data[2 * k + 2]) - expected[k]), tol) << "bin " << k;
      }
    }
}

TEST(Fourier, Four1Examples) {
  struct Case {
    std::vector<float> in;
    int dir;
    std::vector<float> out;
  };
  // An impulse at 0 gives all ones in either direction. An impulse at element 1 gives
  // exp(+2*pi*i*k/4) for k = 0..3, i.e. 1, i, -1, -i, which pins down the sign convention of dir =
  // 1.
  const std::vector<Case> cases = {
      {{1, 0, 0, 0, 0, 0, 0, 0}, 1, {1, 0, 1, 0, 1, 0, 1, 0}},
      {{1, 0, 0, 0, 0, 0, 0, 0}, -1, {1, 0, 1, 0, 1, 0, 1, 0}},
      {{0, 0, 1, 0, 0, 0, 0, 0}, 1, {1, 0, 0, 1, -1, 0, 0, -1}},
      {{2.5f, -1}, 1, {2.5f, -1}},  // n = 1 leaves the data unchanged
  };
  for (const auto& c : cases) {
    Buffer data(c.in.size());
    for (size_t i = 0; i < c.in.size(); ++i) data[static_cast<long>(i) + 1] = c.in[i];
    // in holds interleaved pairs, so the complex length is half its size.
    numerics::four1(data.get(), c.in.size() / 2, c.dir);
    for (size_t i = 0; i < c.out.size(); ++i)
      EXPECT_NEAR(data[static_cast<long>(i) + 1], c.out[i], 4 * kEps<float>);
  }
}

TEST(Fourier, RealftPackingAndInverseAtEveryPowerOfTwo) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-1, 1);
  // Sizes start at 2, the smallest length realft takes.
  for (unsigned long n = 2; n <= 4096; n <<= 1) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    std::vector<Cx> x(n);
    Buffer data(n);
    for (unsigned long j = 0; j < n; ++j) {
      data[static_cast<long>(j) + 1] = dist(rng);
      x[j] = data[static_cast<long>(j) + 1];
    }
    const auto expected = Dft(x, {n}, 1);
    const LD tol = FftTolerance(x);
    // The packed result puts the real bin 0 in data[1] and the real Nyquist bin n/2 in data[2].
    // Bins 1 to n/2-1 follow as interleaved pairs from data[3].
    numerics::realft(data.get(), n, 1);
    EXPECT_LE(std::fabs(data[1] - expected[0].real()), tol);
    EXPECT_LE(std::fabs(data[2] - expected[n / 2].real()), tol);
    for (unsigned long k = 1; k < n / 2; ++k)
      ASSERT_LE(std::abs(Cx(data[2 * k + 1], data[2 * k + 2]) - expected[k]), tol) << "bin " << k;
    // The inverse is unnormalised and returns n/2 times the input, hence the scale and the n-fold
    // tolerance below.
    numerics::realft(data.get(), n, -1);
    for (unsigned long j = 0; j < n; ++j)
      ASSERT_LE(std::fabs(data[static_cast<long>(j) + 1] - x[j].real() * (n / 2)), tol * n)
          << "sample " << j;
  }
}

TEST(Fourier, RealftExample) {
  Buffer data(8);
  // The input is a unit impulse at sample 0, whose spectrum is 1 in every bin.
  for (long i = 1; i <= 8; ++i) data[i] = i == 1 ? 1.0f : 0.0f;
  numerics::realft(data.get(), 8, 1);
  // Bin 0 and the Nyquist bin are both 1 in data[1] and data[2]. The other pairs hold real part 1
  // and imaginary part 0.
  for (long i = 1; i <= 8; ++i)
    EXPECT_FLOAT_EQ(data[i], i == 2 ? 1.0f : (i % 2 == 1 ? 1.0f : 0.0f)) << i;
  // The inverse gives 8/2 = 4 at the impulse and 0 elsewhere.
  numerics::realft(data.get(), 8, -1);
  for (long i = 1; i <= 8; ++i) EXPECT_NEAR(data[i], i == 1 ? 4.0f : 0.0f, 8 * kEps<float>) << i;
}

TEST(Fourier, FournAgainstNaiveMultidimensionalDft) {
  // Shapes include length-1 axes in several positions, where a pass along that axis must leave the
  // data as they are.
  const std::vector<std::vector<unsigned long>> shapes = {{16},      {4, 8},    {1, 16},     {8, 1},
                                                          {2, 4, 8}, {8, 1, 2}, {2, 2, 2, 4}};
  std::mt19937 rng(3);
  for (const auto& dims : shapes)
    for (int dir : {1, -1}) {
      size_t total = 1;
      for (auto d : dims) total *= d;
      SCOPED_TRACE(testing::Message() << dims.size() << "-d, " << total << " values, dir " << dir);
      const auto x = RandomSignal(total, rng);
      Buffer data(2 * total);
      for (size_t k = 0; k < total; ++k) {
        data[static_cast<long>(2 * k + 1)] = static_cast<float>(x[k].real());
        data[static_cast<long>(2 * k + 2)] = static_cast<float>(x[k].imag());
      }
      // The lengths array is 1-based for fourn, so nn[0] is left at 0 and unused.
      std::vector<unsigned long> nn(dims.size() + 1);
      for (size_t d = 0; d < dims.size(); ++d) nn[d + 1] = dims[d];
      numerics::fourn(data.get(), nn.data(), static_cast<int>(dims.size()), dir);
      const auto expected = Dft(x, dims, dir);
      const LD tol = FftTolerance(x);
      for (size_t k = 0; k < total; ++k)
        ASSERT_LE(
            std::abs(Cx(data[static_cast<long>(2 * k + 1)], data[static_cast<long>(2 * k + 2)]) -
                     expected[k]),
            tol)
            << "element " << k;
    }
}

TEST(Fourier, Rlft3AgainstNaiveDftAndInverse) {
  struct Shape {
    unsigned long l1, l2, l3;
  };
  const std::vector<Shape> shapes = {{1, 1, 2},  {1, 1, 8}, {2, 4, 8}, {4, 2, 4},
                                     {1, 8, 16}, {8, 8, 2}, {4, 4, 4}};
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (const auto& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.l1 << "x" << s.l2 << "x" << s.l3);
    const long l1 = static_cast<long>(s.l1), l2 = static_cast<long>(s.l2),
               l3 = static_cast<long>(s.l3);
    // The data are a 1-based l1 x l2 x l3 tensor of reals, transformed along the last axis first.
    // nyq takes the Nyquist bin of each (i, j) row as an interleaved pair.
    float*** data = numerics::f3tensor(1, l1, 1, l2, 1, l3);
    float** nyq = numerics::matrix(1, l1, 1, 2 * l2);
    std::vector<Cx> x(s.l1 * s.l2 * s.l3);
    for (long i = 1; i <= l1; ++i)
      for (long j = 1; j <= l2; ++j)
        for (long k = 1; k <= l3; ++k)
          x[static_cast<size_t>(((i - 1) * l2 + j - 1) * l3 + k - 1)] = data[i][j][k] = dist(rng);
    const auto expected = Dft(x, {s.l1, s.l2, s.l3}, 1);
    const LD tol = FftTolerance(x);
    numerics::rlft3(data, nyq, s.l1, s.l2, s.l3, 1);
    // k here is a 0-based bin along the last axis, while i and j stay 1-based, matching the
    // flattening used for x.
    const auto at = [&](long i, long j, long k) {
      return expected[static_cast<size_t>(((i - 1) * l2 + j - 1) * l3 + k)];
    };
    for (long i = 1; i <= l1; ++i)
      for (long j = 1; j <= l2; ++j) {
        // Bins 0 to l3/2-1 of row (i, j) are stored in place as interleaved pairs.
        for (long k = 0; k < l3 / 2; ++k)
          ASSERT_LE(std::abs(Cx(data[i][j][2 * k + 1], data[i][j][2 * k + 2]) - at(i, j, k)), tol)
              << i << "," << j << "," << k;
        // The Nyquist bin l3/2 of row (i, j) sits in nyq[i] at 2j-1 and 2j.
        ASSERT_LE(std::abs(Cx(nyq[i][2 * j - 1], nyq[i][2 * j]) - at(i, j, l3 / 2)), tol)
            << "Nyquist " << i << "," << j;
      }
    numerics::rlft3(data, nyq, s.l1, s.l2, s.l3, -1);
    // The round trip returns the input times l1*l2*l3/2. For 2x4x8 that is 32.
    const LD scale = static_cast<LD>(s.l1 * s.l2 * s.l3) / 2;
    for (long i = 1; i <= l1; ++i)
      for (long j = 1; j <= l2; ++j)
        for (long k = 1; k <= l3; ++k)
          ASSERT_LE(
              std::fabs(data[i][j][k] -
                        scale * x[static_cast<size_t>(((i - 1) * l2 + j - 1) * l3 + k - 1)].real()),
              tol * scale)
              << i << "," << j << "," << k;
    // Both arrays are freed with the same index bounds they were allocated with.
    numerics::free_matrix(nyq, 1, l1, 1, 2 * l2);
    numerics::free_f3tensor(data, 1, l1, 1, l2, 1, l3);
  }
}

TEST(Fourier, LengthsThatAreNotPowersOfTwoAreRefused) {
  Buffer data(24);
  // 12 is not a power of two, so each call must stop with the quoted message.
  ExpectFatal([&] { numerics::four1(data.get(), 12, 1); }, "four1: length is not a power of 2");
  ExpectFatal([&] { numerics::realft(data.get(), 12, 1); },
              "realft: length is not a power of 2 of at least 2");
  ExpectFatal([&] { numerics::realft(data.get(), 1, 1); },
              "realft: length is not a power of 2 of at least 2");
  // Element 0 is unused, so the shape is 4 by 3, and the 3 is refused.
  unsigned long dims[3] = {0, 4, 3};
  ExpectFatal([&] { numerics::fourn(data.get(), dims, 2, 1); },
              "fourn: dimension is not a power of 2");
  float*** t = numerics::f3tensor(1, 2, 1, 2, 1, 3);
  float** nyq = numerics::matrix(1, 2, 1, 4);
  // Only the last length, 3, breaks the rule here.
  ExpectFatal([&] { numerics::rlft3(t, nyq, 2, 2, 3, 1); }, "rlft3: dimension is not a power of 2");
  numerics::free_matrix(nyq, 1, 2, 1, 4);
  numerics::free_f3tensor(t, 1, 2, 1, 2, 1, 3);
  numerics::four1(data.get(), 0, 1);  // nothing to transform
}

#if defined(ZR_NUMERICS_VARIANT_B)
TEST(Fourier, Rlft3RefusesANonContiguousArray) {
  // The second row is moved to a block of its own.
  float*** data = numerics::f3tensor(1, 1, 1, 2, 1, 4);
  // Row (1, 2) is pointed at a separate 4-float block, so the tensor's rows no longer form one run
  // of memory.
  float* own_row = float_vector(1, 4);
  float* kept = data[1][2];
  data[1][2] = own_row;
  float** nyq = numerics::matrix(1, 1, 1, 4);
  ExpectFatal([&] { numerics::rlft3(data, nyq, 1, 2, 4, 1); },
              "rlft3: data block is not contiguous");
  // The original row pointer is put back before freeing, so the tensor is released with the
  // pointers it was allocated with.
  data[1][2] = kept;
  free_float_vector(own_row, 1, 4);
  numerics::free_f3tensor(data, 1, 1, 1, 2, 1, 4);
  numerics::free_matrix(nyq, 1, 1, 1, 4);
}
#endif

}  // namespace
