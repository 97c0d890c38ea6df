// Component features, spectra, histograms and clusters against long-double formulas, a naive
// DFT and a brute-force flood fill.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::float_vector;
using numerics_test::free_float_vector;
using numerics_test::kEps;
using numerics_test::Matrix;
using LD = long double;
// Pi in long double, so the reference window and DFT formulas do not lose float or double
// precision.
const LD kPi = 3.141592653589793238462643383279502884L;

// Copies the first count entries of a list returned by a routine, then releases the list with
// std::free.
std::vector<int> TakeList(int* list, int count) {
  std::vector<int> v(list, list + count);
  // The list is freed after it is copied, so the returned vector owns all the data.
  std::free(list);
  return v;
}

// Checks the small array routines: padding, nearest-value search, extremes, index lists and
// concatenation.
TEST(Features, ArrayHelpers) {
  float in[] = {1, 2, 3};
  float out[5] = {9, 9, 9, 9, 9};
  // The 3 inputs are copied and the other 2 outputs set to 0, so the 9s are overwritten.
  numerics::zeropad(in, 3, out, 5);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1, 2, 3, 0, 0}));
  float small[3] = {9, 9, 9};
  numerics::zeropad(in, 3, small, 2);  // only as many as fit
  EXPECT_EQ(std::vector<float>(small, small + 3), (std::vector<float>{1, 2, 9}));

  float v[] = {0, 1, 2, 3};
  // The cases show rounding to the nearest element, a tie at 1.5 going to the lower index, and
  // values below the range giving 0. A value at or above the last element leaves the slot
  // unwritten.
  const struct {
    float value;
    int want;  // -1: not written
  } searches[] = {{1.4f, 1}, {1.6f, 2}, {1.5f, 1}, {0, 0}, {-0.2f, 0},
                  {-5, 0},   {2.9f, 3}, {3, -1},   {5, -1}};
  for (const auto& s : searches) {
    int idx[2] = {-1, -1};
    // The result lands in idx[1]; idx[0] must stay -1.
    numerics::search_val(v, s.value, 4, 1, idx);
    EXPECT_EQ(idx[1], s.want) << s.value;
    EXPECT_EQ(idx[0], -1);
  }

  int a[] = {3, 7, 7, 1};
  int idx = -1;
  // 7 appears at indices 1 and 2, and the first index, 1, is the one reported.
  EXPECT_EQ(numerics::FindMaximum(a, 4, idx), 7);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(numerics::FindMinimum(a, 4, idx), 1);
  EXPECT_EQ(idx, 3);
  // With one element, that element and index 0 are returned.
  EXPECT_EQ(numerics::FindMaximum(a, 1, idx), 3);
  EXPECT_EQ(idx, 0);

  float f[] = {0.1f, 0.9f, 0.5f, 0.7f};
  int count = -1;
  // The list is made before its length is read.
  auto take = [&count](int* list) { return TakeList(list, count); };
  // Mode 2 picks indices of values above 0.5 (0.9 at 1 and 0.7 at 3). Mode 0 below it gives {0},
  // and mode 1 equal to it gives {2}.
  EXPECT_EQ(take(numerics::CompareVec2Const(2, f, 4, 0.5f, count)), (std::vector<int>{1, 3}));
  EXPECT_EQ(take(numerics::CompareVec2Const(0, f, 4, 0.5f, count)), (std::vector<int>{0}));
  EXPECT_EQ(take(numerics::CompareVec2Const(1, f, 4, 0.5f, count)), (std::vector<int>{2}));
  // With no match the list is empty and count is set to 0.
  EXPECT_TRUE(take(numerics::CompareVec2Const(2, f, 4, 5.0f, count)).empty());
  EXPECT_EQ(count, 0);
  int iv[] = {4, -1, 2, 2};
  // The int version with a float constant: equal to 2.0 gives {2, 3}, and below 2.5 gives -1, 2, 2
  // at {1, 2, 3}.
  EXPECT_EQ(take(numerics::CompareiVec2Const(1, iv, 4, 2.0f, count)), (std::vector<int>{2, 3}));
  EXPECT_EQ(take(numerics::CompareiVec2Const(0, iv, 4, 2.5f, count)), (std::vector<int>{1, 2, 3}));
  int b[] = {8}, c[] = {5, 6};
  // The first two of iv, then b, then c, for 2 + 1 + 2 = 5 values.
  EXPECT_EQ(TakeList(numerics::ConcatenateVector(iv, 2, b, 1, c, 2), 5),
            (std::vector<int>{4, -1, 8, 5, 6}));
}

// Row-wise moments in long double.
struct Moments {
  // The mean, and the standard deviation with the sample (m - 1) divisor.
  LD mean, sd;
};
// Two passes, accumulated in long double, so the reference is far more accurate than the float
// routines.
Moments MomentsOf(const float* x, int m) {
  LD mean = 0, ss = 0;
  for (int j = 0; j < m; ++j) mean += x[j];
  mean /= m;
  for (int j = 0; j < m; ++j) ss += (x[j] - mean) * (x[j] - mean);
  return {mean, std::sqrt(ss / (m - 1))};
}

// Gamma(2, 1) data is skewed and positive. Scaling row r by (r + 1) / 8 gives each row a different
// range for skewness, kurtosis and entropy.
TEST(Features, MomentsEntropyAndAutocorrelationAgainstLongDouble) {
  std::mt19937 rng(21);
  std::gamma_distribution<float> skewed(2, 1);
  const int R = 4, m = 64;
  Matrix<float> M(R, m);
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < m; ++j) M[r][j] = skewed(rng) * (r + 1) / 8;
  std::vector<float> s(R), k(R), h(R);
  Matrix<float> copy(R, m);
  for (int r = 0; r < R; ++r) std::copy(M[r], M[r] + m, copy[r]);
  // Each routine writes one value per row into its own output.
  numerics::skew(M, R, m, s.data());
  numerics::kurt(M, R, m, k.data());
  numerics::entropy(M, R, m, h.data());
  for (int r = 0; r < R; ++r) {
    SCOPED_TRACE(r);
    // The routines must not standardise or reorder the input in place.
    EXPECT_TRUE(std::equal(M[r], M[r] + m, copy[r])) << "input unchanged";
    const auto mo = MomentsOf(M[r], m);
    LD c3 = 0, c4 = 0, ent = 0;
    for (int j = 0; j < m; ++j) {
      // z is standardised with the sample standard deviation, and its cube and fourth power are
      // averaged over m.
      const LD z = (M[r][j] - mo.mean) / mo.sd;
      c3 += z * z * z, c4 += z * z * z * z;
      // Entropy is -Σ x log2 x over the raw positive values, without normalising them to sum to 1.
      // Zeros are skipped.
      if (M[r][j] > 0) ent -= M[r][j] * std::log2(static_cast<LD>(M[r][j]));
    }
    // Skewness is the mean of z cubed. Kurtosis is the mean of z to the fourth, minus 3.
    EXPECT_NEAR(s[r], c3 / m, 256 * kEps<float>);
    EXPECT_NEAR(k[r], c4 / m - 3, 512 * kEps<float>);
    // The entropy tolerance grows with m and with the size of the result.
    EXPECT_NEAR(h[r], ent, 64 * m * kEps<float> * (1 + std::fabs(ent)));
  }
  // Column-wise lag-one autocorrelation: columns of a transposed copy.
  Matrix<float> T(m, R);
  // IC_autocorr reads columns, so each row is copied into a column of an m by R matrix.
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < m; ++j) T[j][r] = M[r][j];
  std::vector<float> ac(R), absac(R);
  numerics::IC_autocorr(T, m, R, ac.data(), absac.data());
  for (int r = 0; r < R; ++r) {
    const auto mo = MomentsOf(M[r], m);
    LD num = 0, den = 0;
    // The sums run over j = 0..m-2 for both numerator and denominator, so the last z squared is
    // left out of the denominator.
    for (int j = 0; j + 1 < m; ++j) {
      const LD z0 = (M[r][j] - mo.mean) / mo.sd, z1 = (M[r][j + 1] - mo.mean) / mo.sd;
      num += z0 * z1, den += z0 * z0;
    }
    // The reference mean and sd come from M's rows, which hold the same values as T's columns.
    EXPECT_NEAR(ac[r], num / den, 256 * kEps<float>) << r;
    // The second output must be exactly the absolute value of the first.
    EXPECT_EQ(absac[r], std::fabs(ac[r]));
  }
  // The documented small cases.
  Matrix<float> sym(1, 3), one(1, 1), half(1, 2), zeros(1, 2), alt(4, 1);
  // 1, 2, 3 is symmetric about its mean, so its skew is 0. A single value gives kurtosis -3.
  sym[0][0] = 1, sym[0][1] = 2, sym[0][2] = 3, one[0][0] = 5;
  half[0][0] = half[0][1] = 0.5f, zeros[0][0] = zeros[0][1] = 0;
  // The column alternates 1, -1, 1, -1. With mean 0 each lag-one product is -z², giving num = -den
  // and autocorrelation -1.
  for (int i = 0; i < 4; ++i) alt[i][0] = i % 2 ? -1.0f : 1.0f;
  float out = -9, out2 = -9;
  numerics::skew(sym, 1, 3, &out);
  EXPECT_EQ(out, 0);
  numerics::kurt(one, 1, 1, &out);
  EXPECT_EQ(out, -3);
  // (0.5, 0.5) gives -2 * 0.5 * log2 0.5 = 1 bit.
  numerics::entropy(half, 1, 2, &out);
  EXPECT_FLOAT_EQ(out, 1);
  numerics::entropy(zeros, 1, 2, &out);
  EXPECT_EQ(out, 0);
  numerics::IC_autocorr(alt, 4, 1, &out, &out2);
  EXPECT_FLOAT_EQ(out, -1);
  EXPECT_FLOAT_EQ(out2, 1);
}

// Each scaling applies a transform and then maps the results onto [0, 1] by min–max.
TEST(Features, ScalingsAndBestCorrelation) {
  std::vector<float> in = {0.5f, 2, 7.5f, 0.1f, 3};
  const int n = 5;
  // The reference applies transform in long double and rescales with (t - lo) / (hi - lo). The
  // output must therefore be 0 at the minimum and 1 at the maximum.
  auto check = [&](void (*f)(float*, int, float*), auto transform, const char* name) {
    SCOPED_TRACE(name);
    std::vector<float> out(n);
    f(in.data(), n, out.data());
    std::vector<LD> t(n);
    for (int i = 0; i < n; ++i) t[i] = transform(static_cast<LD>(in[i]));
    const LD lo = *std::min_element(t.begin(), t.end()), hi = *std::max_element(t.begin(), t.end());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], (t[i] - lo) / (hi - lo), 16 * kEps<float>);
  };
  // norm_log1 is checked against |ln x|. For example, 0.1 and 7.5 give 2.30 and 2.01.
  check(
      numerics::norm_log1, [](LD x) { return std::fabs(std::log(x)); }, "norm_log1");
  // norm_log2 is checked against ln |x|, so 0.1 is the minimum.
  check(
      numerics::norm_log2, [](LD x) { return std::log(std::fabs(x)); }, "norm_log2");
  // For norm_exp, e^7.5 is the maximum and e^0.1 the minimum.
  check(
      numerics::norm_exp, [](LD x) { return std::exp(x); }, "norm_exp");

  std::mt19937 rng(23);
  std::normal_distribution<float> dist(0, 1);
  // Thirty observations of three predictors and two targets.
  const int rows = 30, nx = 3, ny = 2;
  Matrix<float> X(rows, nx), Y(rows, ny), S(rows, ny);
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < nx; ++k) X[i][k] = dist(rng);
    // Target 0 is -2 times predictor 2 plus little noise, so its best correlate is predictor 2.
    Y[i][0] = -2 * X[i][2] + 0.3f * dist(rng) + 4;
    // Target 1 depends equally on predictors 0 and 1 with unit noise, so either may win.
    Y[i][1] = X[i][0] + X[i][1] + dist(rng);
  }
  std::vector<float> rmax(ny), best(ny), sd(ny);
  // For each target, ICA_rank_tc reports the largest absolute Pearson correlation with any
  // predictor, that predictor's one-based index, and the target's sample sd.
  numerics::ICA_rank_tc(X, Y, nx, rows, ny, rmax.data(), best.data(), sd.data());
  for (int c = 0; c < ny; ++c) {
    SCOPED_TRACE(c);
    std::vector<float> y(rows);
    for (int i = 0; i < rows; ++i) y[i] = Y[i][c];
    const auto my = MomentsOf(y.data(), rows);
    LD top = 0;
    // The index is one-based, and it is compared with the float output as a number.
    int which = 1;
    for (int k = 0; k < nx; ++k) {
      std::vector<float> x(rows);
      for (int i = 0; i < rows; ++i) x[i] = X[i][k];
      const auto mx = MomentsOf(x.data(), rows);
      LD cov = 0;
      for (int i = 0; i < rows; ++i) cov += (x[i] - mx.mean) * (y[i] - my.mean);
      const LD r = std::fabs(cov / ((rows - 1) * mx.sd * my.sd));
      // A strict comparison keeps the first predictor when two correlations tie.
      if (r > top) top = r, which = k + 1;
    }
    EXPECT_NEAR(rmax[c], top, 64 * kEps<float>);
    EXPECT_EQ(best[c], which);
    EXPECT_NEAR(sd[c], my.sd, 64 * kEps<float> * my.sd);
  }
  // Predictor column 2 is index 3 when counted from 1.
  EXPECT_EQ(best[0], 3);
  // Column rescaling.
  numerics::ICA_tscale(S, 0, 0);
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < ny; ++c) S[i][c] = Y[i][c];
  // Each column is rescaled in place to (y - min) / (max - min).
  numerics::ICA_tscale(S, rows, ny);
  for (int c = 0; c < ny; ++c) {
    LD lo = Y[0][c], hi = Y[0][c];
    // The column minimum and maximum are found in long double over all 30 rows.
    for (int i = 0; i < rows; ++i) lo = std::min<LD>(lo, Y[i][c]), hi = std::max<LD>(hi, Y[i][c]);
    for (int i = 0; i < rows; ++i)
      EXPECT_NEAR(S[i][c], (Y[i][c] - lo) / (hi - lo), 8 * kEps<float>);
  }
}

// norm_bands divides each row by its own maximum (8 and 6), then divides each column by the larger
// of its two entries.
TEST(Features, BandNormalisationAndPowerFractions) {
  Matrix<float> P(2, 5), out(2, 5);
  const float values[2][5] = {{1, 4, 2, 8, 4}, {3, 3, 6, 1, 2}};
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 5; ++k) P[r][k] = values[r][k];
  // Two rows of five bands are written to out.
  numerics::norm_bands(P, 2, out);
  for (int k = 0; k < 5; ++k) {
    // For column 3: a = 8 / 8 = 1 and b = 1 / 6, so the outputs are 1 and 1/6.
    const LD a = values[0][k] / 8.0L, b = values[1][k] / 6.0L, top = std::max(a, b);
    EXPECT_FLOAT_EQ(out[0][k], a / top);
    EXPECT_FLOAT_EQ(out[1][k], b / top);
  }
  // Frequency axis 0, 0.01, ..., 0.3 with f = 1: edges 0.016, 0.04, 0.1, 0.2; the bin nearest
  // to each edge starts the next band.
  struct Case {
    // The length of the frequency axis and spectrum.
    int nf;
    std::vector<int> starts;  // band starts; bands end at the next start or nf
  };
  const std::vector<Case> cases = {{31, {0, 2, 4, 10, 20}},  // last 0.30 > 0.1: 5 bands
                                   {9, {0, 2, 4}},           // last 0.08: 4 bands, the third
                                                             // edge beyond the axis is empty
                                   {4, {0, 2}}};             // last 0.03: 3 bands
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nf);
    std::vector<float> freq(c.nf);
    Matrix<float> spec(1, c.nf), fr(1, 5);
    // The power in bin i is i + 1, so a band's expected power is the sum of i + 1 over its bins.
    for (int i = 0; i < c.nf; ++i) freq[i] = 0.01f * i, spec[0][i] = static_cast<float>(i + 1);
    numerics::pow_contrib(spec, 1, c.nf, freq.data(), fr, 1);
    // The total is 1 + ... + nf. For nf = 31 that is 496.
    const LD total = c.nf * (c.nf + 1) / 2.0L;
    const int bands = c.nf == 31 ? 5 : (c.nf == 9 ? 4 : 3);
    std::vector<int> starts = c.starts;
    while (static_cast<int>(starts.size()) < bands) starts.push_back(c.nf);
    // A final nf closes the last band.
    starts.push_back(c.nf);
    LD sum = 0;
    for (int b = 0; b < 5; ++b) {
      LD want = 0;
      // Bands numbered at or above the case's count must report 0. For nf = 31, band 1 holds bins
      // 2 and 3, giving 7 / 496.
      if (b < bands)
        for (int i = starts[b]; i < starts[b + 1]; ++i) want += i + 1;
      // pow_contrib writes five fractions per row.
      EXPECT_NEAR(fr[0][b], want / total, 8 * kEps<float>) << "band " << b;
      sum += fr[0][b];
    }
    EXPECT_NEAR(sum, 1, 16 * kEps<float>);
  }
}

// n = 1 has its own expected value of 1, since the general formula would divide by n - 1 = 0.
TEST(Features, HammingWindowAndPeriodogramAgainstNaiveDft) {
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    float* w = float_vector(1, n);
    // The window is written into w[1..n], as the one-based float_vector shows.
    numerics::hamming(n, w);
    for (int i = 1; i <= n; ++i) {
      // Hamming: 0.54 - 0.46 cos(2π(i-1)/(n-1)).
      const LD want = n == 1 ? 1 : 0.54L - 0.46L * std::cos(2 * kPi * (i - 1) / (n - 1));
      EXPECT_NEAR(w[i], want, 4 * kEps<float>) << i;
      // The window must be exactly symmetric, not just close to it.
      EXPECT_EQ(w[i], w[n + 1 - i]) << "symmetric";
    }
    free_float_vector(w, 1, n);
  }
  // A plain array of 6 is enough because only w[1..5] is written.
  float w[6];
  numerics::hamming(5, w);
  const float want5[] = {0.08f, 0.54f, 1, 0.54f, 0.08f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i + 1], want5[i], 2 * kEps<float>);

  std::mt19937 rng(29);
  std::normal_distribution<float> dist(0, 1);
  // The pairs have nfft at least n, so the sequence is zero-padded up to the transform length.
  for (auto [n, nfft] : {std::pair{8, 8}, {5, 16}, {13, 32}}) {
    SCOPED_TRACE(testing::Message() << "n = " << n << ", nfft = " << nfft);
    // All three vectors are one-based, which is why each has one extra slot.
    std::vector<float> x(n + 1), win(n + 1), P(nfft + 1);
    for (int i = 1; i <= n; ++i) x[i] = dist(rng);
    numerics::hamming(n, win.data());
    numerics::period(x.data(), win.data(), n, nfft, P.data());
    // W is the window's energy, and it normalises the periodogram.
    LD W = 0;
    for (int i = 1; i <= n; ++i) W += static_cast<LD>(win[i]) * win[i];
    for (int k = 0; k < nfft; ++k) {
      LD re = 0, im = 0;
      for (int i = 0; i < n; ++i) {
        // A naive DFT of the windowed samples. The sign of the sine does not change the power.
        const LD v = static_cast<LD>(x[i + 1]) * win[i + 1], angle = 2 * kPi * i * k / nfft;
        re += v * std::cos(angle), im += v * std::sin(angle);
      }
      // P[k + 1] must be |X_k|² / W for every k from 0 to nfft - 1.
      EXPECT_NEAR(P[k + 1], (re * re + im * im) / W, 64 * kEps<float> * n) << k;
    }
  }
}

// power standardises each row, splits it into windowed segments, and averages their periodograms.
// It returns a one-sided density over nfft / 2 + 1 frequencies.
TEST(Features, SegmentAveragedPowerSpectrumAgainstNaiveDft) {
  std::mt19937 rng(31);
  std::normal_distribution<float> dist(0, 1);
  // Segments start every 16 - 8 = 8 samples, so 4 segments end at 3 * 8 + 16 = 40 = n.
  const int R = 2, n = 40, seglen = 16, overlap = 8, nseg = 4, nfft = 32;
  const float fs = 250;
  Matrix<float> X(R, n), out(R, nfft / 2 + 1);
  for (int r = 0; r < R; ++r)
    for (int i = 0; i < n; ++i) X[r][i] = dist(rng) + std::sin(0.7f * i) * (r + 1);
  std::vector<float> freq(nfft / 2 + 1);
  // freq and out both get nfft / 2 + 1 = 17 entries.
  numerics::power(X, R, n, seglen, overlap, nseg, nfft, freq.data(), fs, out);
  const int nh = nfft / 2 + 1;
  // Bin k is at fs * k / nfft. For example, bin 1 is 250 / 32 = 7.8125.
  for (int k = 0; k < nh; ++k) EXPECT_NEAR(freq[k], fs * k / nfft, 4 * kEps<float> * fs) << k;
  for (int r = 0; r < R; ++r) {
    SCOPED_TRACE(r);
    const auto mo = MomentsOf(X[r], n);
    std::vector<LD> acc(nfft, 0);
    LD W = 0;
    for (int i = 0; i < seglen; ++i) {
      // The segment's Hamming window, the same formula as hamming with 0-based i.
      const LD h = 0.54L - 0.46L * std::cos(2 * kPi * i / (seglen - 1));
      W += h * h;
    }
    for (int s = 0; s < nseg; ++s)
      for (int k = 0; k < nfft; ++k) {
        LD re = 0, im = 0;
        for (int i = 0; i < seglen; ++i) {
          const LD h = 0.54L - 0.46L * std::cos(2 * kPi * i / (seglen - 1));
          // Samples are standardised with the row's sample mean and sd, then windowed.
          const LD v = (X[r][s * (seglen - overlap) + i] - mo.mean) / mo.sd * h;
          re += v * std::cos(2 * kPi * i * k / nfft), im += v * std::sin(2 * kPi * i * k / nfft);
        }
        // Each segment's |X_k|² / W is averaged over the segments.
        acc[k] += (re * re + im * im) / W / nseg;
      }
    for (int k = 0; k < nh; ++k) {
      // One-sided: bins other than DC and Nyquist are doubled, and everything is divided by fs.
      const LD want = (k == 0 || k == nh - 1 ? 1 : 2) * acc[k] / fs;
      // The 1e-3 floor keeps the relative tolerance from vanishing at near-zero bins.
      EXPECT_NEAR(out[r][k], want, 1024 * kEps<float> * (want + 1e-3L)) << k;
    }
  }
}

TEST(Features, HistogramFractionsCoverEveryValue) {
  // Values 0, 1, 2, 3 into 3 bins of width 1.
  Matrix<float> X(1, 4), out(1, 3);
  for (int i = 0; i < 4; ++i) X[0][i] = static_cast<float>(i);
  // Bin 0 takes values up to 1 (0 and 1), bin 1 takes (1, 2], and bin 2 takes (2, 3], giving 0.5,
  // 0.25 and 0.25.
  numerics::histogram(X, 1, 4, 3, out);
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);
  EXPECT_FLOAT_EQ(out[0][1], 0.25f);
  EXPECT_FLOAT_EQ(out[0][2], 0.25f);
  numerics::histogram(X, 1, 0, 3, out);  // no values: nothing read
  // With no values the fractions are 0/0, which gives NaN.
  EXPECT_TRUE(std::isnan(out[0][0]) && std::isnan(out[0][2]));
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> dist(-3, 7);
  for (int trial = 0; trial < 40; ++trial) {
    // n runs from 5 to 278 and the bin count cycles from 1 to 13. Row 2 repeats 0, 0.1, 0.2,
    // putting many values on bin edges.
    const int n = 5 + trial * 7, nbins = 1 + trial % 13, R = 3;
    SCOPED_TRACE(testing::Message() << "n = " << n << ", bins = " << nbins);
    Matrix<float> data(R, n), h(R, nbins);
    for (int r = 0; r < R; ++r)
      for (int i = 0; i < n; ++i)
        data[r][i] = r == 2 ? static_cast<float>(i % 3) * 0.1f : dist(rng);
    // Three rows at once, each binned between its own minimum and maximum.
    numerics::histogram(data, R, n, nbins, h);
    for (int r = 0; r < R; ++r) {
      const float lo = *std::min_element(data[r], data[r] + n);
      const float hi = *std::max_element(data[r], data[r] + n);
      LD sum = 0;
      for (int b = 0; b < nbins; ++b) {
        // Count with the bin's edges from its number; the last ends at the maximum.
        const float width = (hi - lo) / nbins;
        const float upper = b == nbins - 1 ? hi : lo + (b + 1) * width;
        // The first bin is open below, so the minimum is counted in it.
        const float lower = b == 0 ? -INFINITY : lo + b * width;
        const int count = static_cast<int>(
            std::count_if(data[r], data[r] + n, [&](float v) { return v > lower && v <= upper; }));
        // The fraction goes through double before float, to match the rounding expected of the
        // routine.
        EXPECT_FLOAT_EQ(h[r][b], static_cast<float>(static_cast<double>(count) / n)) << b;
        sum += h[r][b];
      }
      // Every value falls in exactly one bin, so the fractions sum to 1.
      EXPECT_NEAR(sum, 1, nbins * kEps<float>) << "row " << r;
    }
  }
}

// Cluster sizes by breadth-first search over all pairs (Chebyshev distance <= 1).
std::vector<int> FloodFillSizes(const std::vector<std::array<int, 3>>& at,
                                const std::vector<bool>& on) {
  // comp holds each voxel's component id, with -1 meaning not yet reached.
  const int n = static_cast<int>(at.size());
  std::vector<int> comp(n, -1), size;
  for (int s = 0; s < n; ++s) {
    // Voxels that are below threshold or already labelled start no new component.
    if (!on[s] || comp[s] >= 0) continue;
    const int id = static_cast<int>(size.size());
    size.push_back(0);
    std::deque<int> queue = {s};
    comp[s] = id;
    while (!queue.empty()) {
      const int k = queue.front();
      queue.pop_front();
      ++size[id];
      // Every other voxel is tested. Neighbours differ by at most 1 on each axis, which covers all
      // 26 around a voxel.
      for (int j = 0; j < n; ++j)
        if (on[j] && comp[j] < 0 && std::abs(at[j][0] - at[k][0]) <= 1 &&
            std::abs(at[j][1] - at[k][1]) <= 1 && std::abs(at[j][2] - at[k][2]) <= 1) {
          comp[j] = id;
          queue.push_back(j);
        }
    }
  }
  // Each voxel gets its component's size. Voxels that are off get 0.
  std::vector<int> per_voxel(n, 0);
  for (int i = 0; i < n; ++i)
    if (on[i]) per_voxel[i] = size[comp[i]];
  return per_voxel;
}

// Cubes of side 3 to 7 with thresholds from 0.2 to 0.38 and minimum sizes from 1 to 4. The random
// order of the voxel list means clusters cannot be found from list position.
TEST(Features, ClustersAgainstBruteForceFloodFill) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> value(-1, 1);
  for (int trial = 0; trial < 30; ++trial) {
    const int side = 3 + trial % 5;
    const int n = side * side * side;
    const float thr = 0.2f + 0.02f * (trial % 10);
    const int minsize = 1 + trial % 4;
    SCOPED_TRACE(testing::Message()
                 << "side " << side << ", thr " << thr << ", minsize " << minsize);
    Matrix<int> xyz(n, 3);
    std::vector<std::array<int, 3>> at(n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);  // list order unrelated to position
    for (int i = 0; i < n; ++i) {
      const int q = order[i];
      // List position i holds cube cell q, decoded as x = q % side, y = (q / side) % side and z =
      // q / side².
      at[i] = {q % side, (q / side) % side, q / (side * side)};
      for (int d = 0; d < 3; ++d) xyz[i][d] = at[i][d];
    }
    Matrix<float> maps(1, n);
    std::vector<float> val(n);
    std::vector<bool> on(n), pos(n), neg(n);
    for (int i = 0; i < n; ++i) {
      val[i] = maps[0][i] = value(rng);
      // nclu3D sees values above thr only. The clustering fraction counts both signs, with a
      // separate cluster set for each.
      on[i] = val[i] > thr;
      pos[i] = val[i] > thr, neg[i] = -val[i] > thr;
    }
    const auto sizes = FloodFillSizes(at, on);
    std::vector<int> labels(n, -5);
    // Each voxel is labelled with its cluster's size when that size is at least minsize, and 0
    // otherwise. The return value is the number of such clusters.
    const int clusters = numerics::nclu3D(val.data(), xyz, n, thr, minsize, labels.data());
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(labels[i], sizes[i] >= minsize ? sizes[i] : 0) << "voxel " << i;
    // s voxels carry the size s of each cluster.
    int clusters_from_sizes = 0;
    // A cluster of size s gives s voxels labelled s, so dividing the count by s counts clusters.
    // For example, six 3s means two clusters.
    for (int s = std::max(minsize, 1); s <= n; ++s)
      clusters_from_sizes += static_cast<int>(std::count(sizes.begin(), sizes.end(), s)) / s;
    EXPECT_EQ(clusters, clusters_from_sizes);
    // The clustered fraction over both signs.
    const auto pos_sizes = FloodFillSizes(at, pos), neg_sizes = FloodFillSizes(at, neg);
    // above counts voxels past the threshold in either sign. in counts those whose same-sign
    // cluster reaches minsize.
    int in = 0, above = 0;
    for (int i = 0; i < n; ++i) {
      above += pos[i] + neg[i];
      in += (pos_sizes[i] >= minsize && pos[i]) + (neg_sizes[i] >= minsize && neg[i]);
    }
    float fraction = -1;
    // clustering reports in / above for the single map.
    numerics::clustering(maps, xyz, 1, n, thr, minsize, &fraction);
    EXPECT_FLOAT_EQ(fraction, static_cast<float>(static_cast<double>(in) / above));
  }
}

// (0,0,0) and (1,1,1) touch diagonally, while (5,5,5) is isolated.
TEST(Features, ClusterExamples) {
  Matrix<int> xyz(3, 3);
  const int at[3][3] = {{0, 0, 0}, {1, 1, 1}, {5, 5, 5}};
  for (int i = 0; i < 3; ++i)
    for (int d = 0; d < 3; ++d) xyz[i][d] = at[i][d];
  float val[] = {1, 1, 1};
  int labels[3] = {-1, -1, -1};
  // With minsize 2 only the pair counts: one cluster, labelled 2, 2, 0.
  EXPECT_EQ(numerics::nclu3D(val, xyz, 3, 0.5f, 2, labels), 1);
  EXPECT_EQ(std::vector<int>(labels, labels + 3), (std::vector<int>{2, 2, 0}));
  EXPECT_EQ(numerics::nclu3D(val, xyz, 3, 0.5f, 1, labels), 2);
  EXPECT_EQ(std::vector<int>(labels, labels + 3), (std::vector<int>{2, 2, 1}));
  int untouched[3] = {-1, -1, -1};
  // A threshold above every value finds no cluster and leaves the labels unwritten.
  EXPECT_EQ(numerics::nclu3D(val, xyz, 3, 5, 1, untouched), 0);
  EXPECT_EQ(untouched[0], -1);
  // Two voxels reached from different sides of a chain still join one cluster.
  Matrix<int> chain(4, 3);
  // (0,0,0) touches (1,1,0), which touches (2,0,1), which touches (3,0,0). The list order puts the
  // ends first.
  const int c[4][3] = {{0, 0, 0}, {3, 0, 0}, {1, 1, 0}, {2, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int d = 0; d < 3; ++d) chain[i][d] = c[i][d];
  float ones[] = {1, 1, 1, 1};
  int lab[4];
  // Threshold 0 with all values 1, so every voxel is above it.
  EXPECT_EQ(numerics::nclu3D(ones, chain, 4, 0, 1, lab), 1);
  EXPECT_EQ(std::vector<int>(lab, lab + 4), (std::vector<int>{4, 4, 4, 4}));
  Matrix<float> map(1, 3);
  // With thr 0.5, voxels 0 and 2 are above it and adjacent, forming a cluster of 2. The -0.1 is
  // below in magnitude.
  map[0][0] = 1, map[0][1] = -0.1f, map[0][2] = 0.9f;
  float fraction = -1;
  Matrix<int> pair(3, 3);
  const int p[3][3] = {{0, 0, 0}, {4, 4, 4}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int d = 0; d < 3; ++d) pair[i][d] = p[i][d];
  // Both voxels above threshold lie in a cluster of size minsize, so the fraction is 2 / 2 = 1.
  numerics::clustering(map, pair, 1, 3, 0.5f, 2, &fraction);
  EXPECT_EQ(fraction, 1);
}

}  // namespace
