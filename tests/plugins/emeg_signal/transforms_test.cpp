// twofft against FFTW, convlv against a direct circular convolution, interp against closed forms.
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "EMEGSignalRoutines.h"
#include "signal_test_support.h"

namespace {

using signaltest::ExpectFatal;
using signaltest::LD;

// Builds a 1-based series of n + 1 floats: slot 0 stays 0 and the random values fill 1..n, the
// layout the emeg routines read.
std::vector<float> RandomSeries(unsigned long n, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n + 1, 0.0f);  // 1-based
  for (unsigned long i = 1; i <= n; ++i) v[i] = dist(rng);
  return v;
}

// FFTW's transform of the real x[1..n] (double precision, exp(-2 pi i jk/n)), all n bins.
std::vector<std::complex<double>> FftwSpectrum(const std::vector<float>& x, unsigned long n) {
  // Skips the unused slot 0, so FFTW sees exactly the n samples, widened to double.
  std::vector<double> in(x.begin() + 1, x.end());
  std::vector<std::complex<double>> half(n / 2 + 1), full(n);
  fftw_plan plan = fftw_plan_dft_r2c_1d(
      static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex*>(half.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  // The real-to-complex plan yields only bins 0..n/2, so the upper bins come from the conjugate
  // symmetry of a real input's spectrum; for n = 4, bin 3 is conj(bin 1).
  for (unsigned long k = 0; k < n; ++k) full[k] = k <= n / 2 ? half[k] : std::conj(half[n - k]);
  return full;
}

TEST(Twofft, MatchesFftwForBothSeries) {
  std::mt19937 rng(21);
  for (unsigned long n : {1ul, 2ul, 4ul, 16ul, 256ul, 1024ul}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const std::vector<float> a = RandomSeries(n, rng), b = RandomSeries(n, rng);
    std::vector<float> fft1(2 * n + 1), fft2(2 * n + 1);
    // twofft writes bin k interleaved as real at [2k+1] and imaginary at [2k+2], so each output
    // needs 2n + 1 floats.
    emeg::twofft(const_cast<float*>(a.data()), const_cast<float*>(b.data()), fft1.data(),
                 fft2.data(), n);
    const auto fa = FftwSpectrum(a, n), fb = FftwSpectrum(b, n);
    // four1 with sign +1 is the conjugate of FFTW's forward transform for real data.
    const double tolerance = 2e-6 * std::sqrt(double(n)) * std::log2(2.0 * n);
    // The tolerance grows with the float rounding of a longer transform; for n = 1024 it is 2e-6 *
    // 32 * 11, about 7e-4.
    for (unsigned long k = 0; k < n; ++k) {
      EXPECT_NEAR(fft1[2 * k + 1], fa[k].real(), tolerance) << "bin " << k;
      EXPECT_NEAR(fft1[2 * k + 2], -fa[k].imag(), tolerance) << "bin " << k;
      EXPECT_NEAR(fft2[2 * k + 1], fb[k].real(), tolerance) << "bin " << k;
      EXPECT_NEAR(fft2[2 * k + 2], -fb[k].imag(), tolerance) << "bin " << k;
    }
  }
}

// The response at lag k (-h..h) from its wrap-around order: lags 0..h first, then -h..-1.
float ResponseAt(const std::vector<float>& respns, long m, long lag) {
  // For m = 5, lag 2 reads respns[3], and lag -1 reads respns[5].
  return lag >= 0 ? respns[lag + 1] : respns[m + 1 + lag];
}

TEST(Convlv, MatchesDirectCircularConvolution) {
  std::mt19937 rng(22);
  struct Case {
    unsigned long n, m;
  };
  // The cases include m = 1 (lag 0 alone) and m = n - 1 (8, 7), where the response almost fills
  // the data.
  for (const Case c : {Case{2, 1}, Case{16, 1}, Case{16, 5}, Case{64, 15}, Case{8, 7}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", m = " << c.m);
    const std::vector<float> data = RandomSeries(c.n, rng);
    std::vector<float> respns = RandomSeries(c.m, rng);  // exactly m values: ASan sees overreads
    const std::vector<float> respnsBefore = respns;
    std::vector<float> ans(2 * c.n + 1);
    emeg::convlv(const_cast<float*>(data.data()), c.n, respns.data(), c.m, 1, ans.data());
    // h is the half-width of the response; m = 5 gives h = 2, so lags run from -2 to 2.
    const long h = static_cast<long>(c.m - 1) / 2, n = static_cast<long>(c.n);
    for (long j = 0; j < n; ++j) {
      LD sum = 0;
      for (long lag = -h; lag <= h; ++lag)
        sum += LD(data[((j - lag) % n + n) % n + 1]) * ResponseAt(respns, long(c.m), lag);
      // The bound widens with m because each output sums m float products.
      EXPECT_NEAR(ans[j + 1], double(sum), 1e-5 * (1 + c.m)) << "sample " << j;
    }
    // convlv is expected to leave the response array as it was passed.
    EXPECT_EQ(respns, respnsBefore);
  }
}

TEST(Convlv, DeconvolutionGivesTheInputBack) {
  std::mt19937 rng(23);
  for (unsigned long n : {4ul, 32ul, 128ul}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const std::vector<float> data = RandomSeries(n, rng);
    // A dominant lag-0 term keeps the response's spectrum away from zero.
    std::vector<float> respns{0, 1.0f, 0.2f, -0.1f};
    std::vector<float> convolved(2 * n + 1), restored(2 * n + 1);
    emeg::convlv(const_cast<float*>(data.data()), n, respns.data(), 3, 1, convolved.data());
    // isign -1 divides by the response's spectrum, undoing the convolution of the line above.
    emeg::convlv(convolved.data(), n, respns.data(), 3, -1, restored.data());
    for (unsigned long j = 1; j <= n; ++j) EXPECT_NEAR(restored[j], data[j], 1e-5) << j;
  }
}

TEST(Convlv, ReportsMeaninglessAndImpossibleRequests) {
  // data holds 16 + 1 floats and ans holds 2 * 16 + 1, which covers the largest n used. respns has
  // four values after slot 0, enough for m up to 4.
  std::vector<float> data(17, 1.0f), ans(33);
  std::vector<float> respns{0, 0.5f, 0.25f, 0.25f, 0.1f};
  struct Case {
    const char* message;
    unsigned long n, m;
    int isign;
  };
  const Case cases[] = {
      {"No meaning for isign in convlv", 16, 3, 0},
      {"No meaning for isign in convlv", 16, 3, 2},
      // 0.5 + 0.25 e^(i w) + 0.25 e^(-i w) is 0 at the Nyquist frequency.
      {"Deconvolving at response zero in convlv", 16, 3, -1},
      {"convlv: response longer than the data", 2, 3, 1},
      {"convlv: response length must be odd", 16, 4, 1},
      {"convlv: response length must be odd", 16, 0, 1},
      {"convlv: n must be a power of two", 12, 3, 1},
      {"convlv: n must be a power of two", 1, 1, 1},
  };
  // Each case must end in a fatal report carrying its message, as checked by ExpectFatal.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", m = " << c.m << ", isign = " << c.isign);
    ExpectFatal([&] { emeg::convlv(data.data(), c.n, respns.data(), c.m, c.isign, ans.data()); },
                c.message);
  }
}

TEST(Interp, ReproducesLinesAndRepeatsTheLastValue) {
  // A natural cubic spline through points of a line is that line.
  struct Case {
    int n, m;
  };
  for (const Case c : {Case{2, 2}, Case{2, 5}, Case{5, 3}, Case{7, 30}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", m = " << c.m);
    std::vector<float> x(c.n), y(c.n), xi(c.m), yi(c.m);
    for (int i = 0; i < c.n; ++i) x[i] = 0.5f * float(i * i) + float(i), y[i] = 3 - 2 * x[i];
    // The xi are spread evenly from 0 up to, but not including, the last knot.
    for (int i = 0; i < c.m; ++i) xi[i] = x[c.n - 1] * float(i) / float(c.m);
    emeg::interp(x.data(), y.data(), c.n, xi.data(), c.m, yi.data());
    // The last m / n outputs are expected to hold y[n-1] rather than the line. For n = 2 and m =
    // 5, yi[3] and yi[4] do so.
    const int repeated = c.m / c.n;
    // The bound scales with the span of x. For n = 7 the last knot is 24, which gives 5e-4.
    for (int i = 0; i < c.m; ++i)
      EXPECT_NEAR(yi[i], i < c.m - repeated ? 3 - 2 * xi[i] : y[c.n - 1], 2e-5 * (1 + x[c.n - 1]))
          << i;
  }
}

TEST(Interp, NeedsTwoPoints) {
  // A single point, and on the next call none, must each be reported as fatal.
  float x[1] = {0}, y[1] = {1}, xi[2] = {0, 0}, yi[2] = {0, 0};
  ExpectFatal([&] { emeg::interp(x, y, 1, xi, 2, yi); }, "interp: at least two points needed");
  ExpectFatal([&] { emeg::interp(x, y, 0, xi, 2, yi); }, "interp: at least two points needed");
}

}  // namespace
