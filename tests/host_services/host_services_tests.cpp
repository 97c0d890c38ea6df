/*
 * Checks the numeric host services: matrix-matrix and matrix-vector products in double and float,
 * and 3-D real-to-complex and complex-to-real FFTs. The products are compared element by element
 * with a long double reference built directly from the row-major inputs, within a bound that grows
 * with the inner dimension. Outputs start filled with NaN, so an element that is not written fails
 * the comparison, and the refusal tests can show that nothing was written. FFT buffers and plans
 * are held in small owning wrappers, and each plan is created before its input is filled.
 */
#define ZR_HOST_SERVICES_DECLARE
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include "zr/host_services.h"

namespace {

// A fixed seed makes every run use the same inputs. Values are uniform in [-1, 1).
template <typename T>
std::vector<T> random_values(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<T> values(count);
  for (auto& v : values) v = static_cast<T>(uniform(generator));
  return values;
}

// Any comparison with NaN fails, so an element the service never writes cannot pass by accident.
template <typename T>
std::vector<T> nan_filled(std::size_t count) {
  return std::vector<T>(count, std::numeric_limits<T>::quiet_NaN());
}

// op(A) (M x K) * op(B) (K x N) straight from the row-major storage, in long double, with the
// sum of absolute terms for the error bound.
struct Reference {
  // The exact sum of a times b for each output element, in row-major order.
  std::vector<long double> value;
  // The sum of the absolute products, which scales the rounding bound; it stays meaningful when
  // value cancels to nearly zero.
  std::vector<long double> magnitude;
};

template <typename T>
Reference naive_product(const std::vector<T>& A, const std::vector<T>& B, int M, int N, int K,
                        int transA, int transB) {
  // Both vectors start at zero because the inner loop adds into them.
  Reference ref{std::vector<long double>(M * N), std::vector<long double>(M * N)};
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < K; ++k) {
        // With transA set, A is stored as K x M, so element (i, k) of op(A) is at k * M + i. For M
        // = 5, the element (2, 3) is at index 17.
        const long double a = transA ? A[k * M + i] : A[i * K + k];
        // With transB set, B is stored as N x K, so element (k, j) of op(B) is at j * K + k.
        const long double b = transB ? B[j * K + k] : B[k * N + j];
        ref.value[i * N + j] += a * b;
        ref.magnitude[i * N + j] += std::fabs(a * b);
      }
  return ref;
}

template <typename T>
void expect_near_reference(const std::vector<T>& actual, const Reference& ref, int terms) {
  ASSERT_EQ(actual.size(), ref.value.size());
  const long double eps = std::numeric_limits<T>::epsilon();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The bound is 2 * (terms + 1) * eps * magnitude. For double with K = 7 it is 16 * eps * the
    // sum of the absolute products, so any summation order within normal rounding passes.
    const long double bound = 2 * (terms + 1) * eps * ref.magnitude[i];
    EXPECT_LE(std::fabs(static_cast<long double>(actual[i]) - ref.value[i]), bound)
        << "element " << i << ": " << actual[i] << " vs " << static_cast<double>(ref.value[i]);
  }
}

TEST(HostServicesMatrixMatrix, DoubleProductInEveryTransposeCombination) {
  struct Case {
    int M, N, K, transA, transB;
  };
  // Distinct sizes so a swapped dimension or leading dimension cannot go unnoticed.
  const Case cases[] = {{5, 4, 7, 0, 0}, {5, 4, 7, 1, 0}, {5, 4, 7, 0, 1},
                        {5, 4, 7, 1, 1}, {1, 6, 3, 1, 1}, {6, 1, 2, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.M << "x" << c.N << "x" << c.K << " transA " << c.transA
                                    << " transB " << c.transB);
    auto A = random_values<double>(c.M * c.K, 1);
    auto B = random_values<double>(c.K * c.N, 2);
    auto C = nan_filled<double>(c.M * c.N);
    // A return value of 0 means success; the refusal tests below expect nonzero.
    ASSERT_EQ(zr_intel_matrix_matrix_mult_d(A.data(), B.data(), C.data(), c.M, c.N, c.K, c.transA,
                                            c.transB),
              0);
    expect_near_reference(C, naive_product(A, B, c.M, c.N, c.K, c.transA, c.transB), c.K);
  }
}

TEST(HostServicesMatrixMatrix, SameArrayTwiceGivesTheGramMatrices) {
  // A samples x channels array X: (X, X, C, channels, channels, samples, 1, 0) is X^T X, and
  // (X, X, C, samples, samples, channels, 0, 1) is X X^T.
  const int samples = 9, channels = 4;
  auto X = random_values<double>(samples * channels, 3);
  // Each array is {M, K, transA, transB}, and N is M. The first entry gives X^T X (channels x
  // channels); the second gives X X^T (samples x samples).
  for (const auto& [M, K, transA, transB] :
       {std::array{channels, samples, 1, 0}, std::array{samples, channels, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "transA " << transA);
    auto C = nan_filled<double>(M * M);
    ASSERT_EQ(zr_intel_matrix_matrix_mult_d(X.data(), X.data(), C.data(), M, M, K, transA, transB),
              0);
    expect_near_reference(C, naive_product(X, X, M, M, K, transA, transB), K);
  }
}

// Exact symmetry is required, not just closeness, because C[i][j] and C[j][i] must come out
// bit-for-bit equal.
TEST(HostServicesMatrixMatrix, GramMatricesAreExactlySymmetricInBothPrecisions) {
  // Sizes past a BLAS kernel's register and cache blocks; the same array as A and B with
  // transposes that differ is a Gram matrix, with equal transposes an ordinary product.
  const int samples = 70, channels = 45;
  // The type of the argument, double or float, selects the precision of the whole check.
  const auto check = [&](auto zero) {
    using T = decltype(zero);
    auto X = random_values<T>(samples * channels, 8);
    auto square = random_values<T>(channels * channels, 9);
    // if constexpr picks the float or double entry point at compile time, so one body serves both
    // precisions.
    const auto multiply = [](T* a, T* b, T* c, int M, int N, int K, int ta, int tb) {
      if constexpr (std::is_same_v<T, float>)
        return zr_intel_matrix_matrix_mult_f(a, b, c, M, N, K, ta, tb);
      else
        return zr_intel_matrix_matrix_mult_d(a, b, c, M, N, K, ta, tb);
    };
    for (const auto& [M, K, transA, transB] :
         {std::array{channels, samples, 1, 0}, std::array{samples, channels, 0, 1}}) {
      SCOPED_TRACE(testing::Message() << sizeof(T) << " bytes, transA " << transA);
      auto C = nan_filled<T>(M * M);
      ASSERT_EQ(multiply(X.data(), X.data(), C.data(), M, M, K, transA, transB), 0);
      expect_near_reference(C, naive_product(X, X, M, M, K, transA, transB), K);
      // Only the strict lower triangle is compared with its mirror, which covers every
      // off-diagonal pair once.
      for (int i = 0; i < M; ++i)
        for (int j = 0; j < i; ++j) ASSERT_EQ(C[i * M + j], C[j * M + i]) << i << ", " << j;
    }
    for (const int trans : {0, 1}) {  // A A and A^T A^T: not symmetric, not a Gram matrix
      SCOPED_TRACE(testing::Message() << sizeof(T) << " bytes, square, trans " << trans);
      auto C = nan_filled<T>(channels * channels);
      ASSERT_EQ(multiply(square.data(), square.data(), C.data(), channels, channels, channels,
                         trans, trans),
                0);
      expect_near_reference(
          C, naive_product(square, square, channels, channels, channels, trans, trans), channels);
    }
  };
  // Runs the double pass and then the float pass; the float bound is larger because it uses float
  // epsilon.
  check(0.0);
  check(0.0f);
}

// Both operands are transposed: A is stored as K x M (6 x 3) and B as N x K (5 x 6).
TEST(HostServicesMatrixMatrix, FloatProduct) {
  const int M = 3, N = 5, K = 6;
  auto A = random_values<float>(K * M, 4);
  auto B = random_values<float>(N * K, 5);
  auto C = nan_filled<float>(M * N);
  ASSERT_EQ(zr_intel_matrix_matrix_mult_f(A.data(), B.data(), C.data(), M, N, K, 1, 1), 0);
  expect_near_reference(C, naive_product(A, B, M, N, K, 1, 1), K);
}

// With K = 0, every element must become 0, so the existing NaN contents of C are overwritten and
// not added to. The null A and B must not be read.
TEST(HostServicesMatrixMatrix, EmptyInnerDimensionGivesZeros) {
  auto C = nan_filled<double>(6);
  ASSERT_EQ(zr_intel_matrix_matrix_mult_d(nullptr, nullptr, C.data(), 2, 3, 0, 0, 0), 0);
  for (double c : C) EXPECT_EQ(c, 0.0);
}

TEST(HostServicesMatrixMatrix, BadArgumentsAreRefusedWithoutWriting) {
  auto A = random_values<double>(4, 6);
  auto B = random_values<double>(4, 7);
  struct Case {
    int M, N, K, transA, transB;
    bool null_output;
  };
  // Each row breaks one rule in turn: transA of 2, transB of -1, a negative M, a negative K, or a
  // null output.
  const Case cases[] = {{2, 2, 2, 2, 0, false},
                        {2, 2, 2, 0, -1, false},
                        {-2, 2, 2, 0, 0, false},
                        {2, 2, -1, 0, 0, false},
                        {2, 2, 2, 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.M << " " << c.N << " " << c.K << " " << c.transA << " "
                                    << c.transB << " " << c.null_output);
    auto C = nan_filled<double>(4);
    EXPECT_NE(zr_intel_matrix_matrix_mult_d(A.data(), B.data(), c.null_output ? nullptr : C.data(),
                                            c.M, c.N, c.K, c.transA, c.transB),
              0);
    // For the null-output case C was never passed, so this only shows that nothing else was
    // written.
    for (double v : C) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(HostServicesMatrixVector, DoubleProductBothWays) {
  const int M = 6, N = 3;
  auto A = random_values<double>(M * N, 8);
  for (int trans : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "trans " << trans);
    // A is M x N. Without transposing, x has N entries and y has M; transposed, x has M entries
    // and y has N.
    const int in = trans ? M : N, out = trans ? N : M;
    auto x = random_values<double>(in, 9);
    auto y = nan_filled<double>(out);
    ASSERT_EQ(zr_intel_matrix_vector_mult_d(A.data(), x.data(), y.data(), M, N, trans), 0);
    // y = op(A) x is the product of op(A) (out x in) with the column x (in x 1).
    expect_near_reference(y, naive_product(A, x, out, 1, in, trans, 0), in);
  }
}

TEST(HostServicesMatrixVector, FloatTransposedProduct) {
  const int M = 4, N = 7;
  auto A = random_values<float>(M * N, 10);
  auto x = random_values<float>(M, 11);
  auto y = nan_filled<float>(N);
  ASSERT_EQ(zr_intel_matrix_vector_mult_f(A.data(), x.data(), y.data(), M, N, 1), 0);
  expect_near_reference(y, naive_product(A, x, N, 1, M, 1, 0), M);
}

TEST(HostServicesMatrixVector, BadFlagIsRefusedWithoutWriting) {
  auto A = random_values<double>(4, 12);
  auto x = random_values<double>(2, 13);
  auto y = nan_filled<double>(2);
  // A trans flag of 2 is neither 0 nor 1, so it must be refused before y is touched.
  EXPECT_NE(zr_intel_matrix_vector_mult_d(A.data(), x.data(), y.data(), 2, 2, 2), 0);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
}

// ---------------------------------------------------------------------------------------------
// FFT

// Buffers from the service, released by it.
template <typename T>
struct ServiceBuffer {
  // Allocates count * sizeof(T) bytes through the service, and the destructor returns them to it.
  // Copying is deleted so one allocation is never freed twice.
  explicit ServiceBuffer(std::size_t count)
      : data(static_cast<T*>(zr_fftwf_malloc(count * sizeof(T)))) {}
  ~ServiceBuffer() { zr_fftwf_free(data); }
  ServiceBuffer(const ServiceBuffer&) = delete;
  ServiceBuffer& operator=(const ServiceBuffer&) = delete;
  T* data;
};

// Owns one plan and destroys it when the scope ends. It is non-copyable for the same reason as
// ServiceBuffer.
struct Plan {
  explicit Plan(zr_fftwf_plan p) : plan(p) {}
  ~Plan() { zr_fftwf_destroy_plan(plan); }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  zr_fftwf_plan plan;
};

constexpr int n0 = 3, n1 = 4, n2 = 5;  // odd last size: no Nyquist bin
constexpr int real_count = n0 * n1 * n2;
// The real-to-complex layout stores only n2 / 2 + 1 = 3 bins along the last axis, giving 3 * 4 * 3
// = 36 complex values for 60 real ones.
constexpr int complex_count = n0 * n1 * (n2 / 2 + 1);

TEST(HostServicesFFT, BuffersAreAlignedForVectorLoads) {
  ServiceBuffer<float> buffer(1000);
  ASSERT_NE(buffer.data, nullptr);
  // Requires 16-byte alignment of the returned address.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data) % 16, 0u);
}

TEST(HostServicesFFT, ForwardThenInverseOverNReturnsTheInput) {
  const auto input = random_values<float>(real_count, 14);
  ServiceBuffer<float> real(real_count);
  ServiceBuffer<zr_fftwf_complex> spectrum(complex_count);
  ServiceBuffer<float> back(real_count);
  ASSERT_TRUE(real.data && spectrum.data && back.data);

  // Plan before filling, as the planners may use the arrays.
  Plan forward(zr_fftwf_plan_dft_r2c_3d(n0, n1, n2, real.data, spectrum.data, zr::fftw_estimate));
  Plan inverse(zr_fftwf_plan_dft_c2r_3d(n0, n1, n2, spectrum.data, back.data, zr::fftw_estimate));
  ASSERT_NE(forward.plan, nullptr);
  ASSERT_NE(inverse.plan, nullptr);
  std::copy(input.begin(), input.end(), real.data);
  zr_fftwf_execute(forward.plan);
  // The round trip is unnormalised, so each output is the input times the element count of 60,
  // which the check divides back out.
  zr_fftwf_execute(inverse.plan);

  for (int i = 0; i < real_count; ++i)
    EXPECT_NEAR(back.data[i] / real_count, input[i], 1e-5f) << "element " << i;
}

TEST(HostServicesFFT, ForwardMatchesANaiveTransform) {
  const auto input = random_values<float>(real_count, 15);
  ServiceBuffer<float> real(real_count);
  ServiceBuffer<zr_fftwf_complex> spectrum(complex_count);
  Plan forward(zr_fftwf_plan_dft_r2c_3d(n0, n1, n2, real.data, spectrum.data, zr::fftw_estimate));
  ASSERT_NE(forward.plan, nullptr);
  std::copy(input.begin(), input.end(), real.data);
  zr_fftwf_execute(forward.plan);

  const long double two_pi = 2 * std::numbers::pi_v<long double>;
  // Each k stays within the stored half-spectrum: k0 < 3, k1 < 4, k2 < 3. The bin {2, 3, 2} is the
  // last stored bin on every axis.
  const int bins[][3] = {{0, 0, 0}, {1, 2, 1}, {2, 3, 2}, {0, 1, 2}, {2, 0, 1}};
  for (const auto& k : bins) {
    SCOPED_TRACE(testing::Message() << k[0] << "," << k[1] << "," << k[2]);
    long double re = 0, im = 0;
    for (int a = 0; a < n0; ++a)
      for (int b = 0; b < n1; ++b)
        for (int c = 0; c < n2; ++c) {
          // The negative exponent is the forward-transform sign convention that the service's
          // output is expected to follow.
          const long double phase = -two_pi * (static_cast<long double>(k[0] * a) / n0 +
                                               static_cast<long double>(k[1] * b) / n1 +
                                               static_cast<long double>(k[2] * c) / n2);
          // Row-major index of (a, b, c) in the n0 x n1 x n2 input.
          const long double x = input[(a * n1 + b) * n2 + c];
          re += x * std::cos(phase);
          im += x * std::sin(phase);
        }
    // Row-major index in the halved layout: for {1, 2, 1} it is (1 * 4 + 2) * 3 + 1 = 19.
    const auto& bin = spectrum.data[(k[0] * n1 + k[1]) * (n2 / 2 + 1) + k[2]];
    // Index 0 is the real part and index 1 the imaginary part.
    EXPECT_NEAR(bin[0], static_cast<double>(re), 1e-4);
    EXPECT_NEAR(bin[1], static_cast<double>(im), 1e-4);
  }
}

TEST(HostServicesFFT, RefusedPlanIsNullAndHarmless) {
  ServiceBuffer<float> real(4);
  ServiceBuffer<zr_fftwf_complex> spectrum(4);
  // A zero-length first dimension must make planning fail and return a null plan.
  const zr_fftwf_plan plan =
      zr_fftwf_plan_dft_r2c_3d(0, 2, 2, real.data, spectrum.data, zr::fftw_estimate);
  EXPECT_EQ(plan, nullptr);
  // The test requires execute and destroy to accept the null plan without crashing.
  zr_fftwf_execute(plan);
  zr_fftwf_destroy_plan(plan);
}

}  // namespace
