/*
 * Builds the references the FFT tests compare against: seeded random signals, a direct DFT summed
 * in long double, the packed real spectrum and its synthesis derived from such sums, and the same
 * three transforms through FFTW plans. RelativeL2 and TransformTolerance turn a comparison into an
 * error and a bound. The two Check functions run FFTSignalProcessor's transforms on random input
 * and pair each measured error with the bound it must meet.
 */
#include "Reference.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "fft/FFTSignalProcessor.h"

namespace fftref {

// Every double, real or imaginary part alike, is drawn from [-1, 1); a fixed seed repeats the same
// sequence, so a failing size reproduces.
std::vector<double> RandomSignal(std::size_t doubles, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> signal(doubles);
  for (double& v : signal) v = uniform(generator);
  return signal;
}

namespace {

// e^(i 2 pi m / n) with the angle reduced exactly first.
long double CosTurn(std::size_t m, std::size_t n) {
  // Reducing m modulo n before converting keeps the angle below one turn, so a large product j*k
  // (63 * 63 = 3969 for n = 64, reduced to 1) costs no precision.
  return std::cos(2.0L * std::numbers::pi_v<long double> * static_cast<long double>(m % n) /
                  static_cast<long double>(n));
}
long double SinTurn(std::size_t m, std::size_t n) {
  return std::sin(2.0L * std::numbers::pi_v<long double> * static_cast<long double>(m % n) /
                  static_cast<long double>(n));
}

}  // namespace

// Sums all n = x.size()/2 interleaved points for each bin, O(n^2), multiplying each by cos +
// i*sign*sin; long double keeps the reference's own error far below the double tolerance.
std::vector<double> NaiveDft(const std::vector<double>& x, int sign) {
  const std::size_t n = x.size() / 2;
  std::vector<double> result(x.size());
  for (std::size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const long double c = CosTurn(j * k, n), s = sign * SinTurn(j * k, n);
      re += x[2 * j] * c - x[2 * j + 1] * s;
      im += x[2 * j] * s + x[2 * j + 1] * c;
    }
    result[2 * k] = static_cast<double>(re);
    result[2 * k + 1] = static_cast<double>(im);
  }
  return result;
}

// DC and Nyquist bins of a real signal are real, so their real parts share the first two slots:
// for n = 8, packed holds X0.re, X4.re, then X1, X2 and X3 as pairs; full[n] is the real part of
// bin n/2.
std::vector<double> NaiveRealSpectrum(const std::vector<double>& samples) {
  const std::size_t n = samples.size();
  std::vector<double> complexSignal(2 * n);
  for (std::size_t j = 0; j < n; ++j) complexSignal[2 * j] = samples[j];
  const std::vector<double> full = NaiveDft(complexSignal, -1);
  std::vector<double> packed(n);
  packed[0] = full[0];
  if (n >= 2) packed[1] = full[n];
  for (std::size_t k = 1; k < n / 2; ++k) {
    packed[2 * k] = full[2 * k];
    packed[2 * k + 1] = full[2 * k + 1];
  }
  return packed;
}

std::vector<double> NaivePackedSynthesis(const std::vector<double>& P) {
  const std::size_t n = P.size();
  std::vector<double> y(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The Nyquist bin at point j turns by (-1)^j; both end terms are halved, and bins 1..n/2-1 are
    // added once without their conjugates.
    long double sum = P[0] / 2.0L + (j % 2 ? -1.0L : 1.0L) * P[1] / 2.0L;
    for (std::size_t k = 1; k < n / 2; ++k)
      sum += P[2 * k] * CosTurn(j * k, n) - P[2 * k + 1] * SinTurn(j * k, n);
    y[j] = static_cast<double>(sum);
  }
  return y;
}

std::vector<double> FftwComplex(const std::vector<double>& x, int sign) {
  const int n = static_cast<int>(x.size() / 2);
  std::vector<double> in(x), out(x.size());
  // FFTW_BACKWARD is unscaled like NaiveDft with sign +1; interleaved doubles match fftw_complex's
  // two-double layout.
  fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                    reinterpret_cast<fftw_complex*>(out.data()),
                                    sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return out;
}

std::vector<double> FftwRealSpectrum(const std::vector<double>& samples) {
  const int n = static_cast<int>(samples.size());
  // The r2c output holds n/2 + 1 complex bins, n + 2 doubles, so out[n] is the real part of bin
  // n/2.
  std::vector<double> in(samples), out(n + 2);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                        FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> packed(n);
  packed[0] = out[0];
  if (n >= 2) packed[1] = out[n];
  for (int k = 1; k < n / 2; ++k) {
    packed[2 * k] = out[2 * k];
    packed[2 * k + 1] = out[2 * k + 1];
  }
  return packed;
}

std::vector<double> FftwPackedSynthesis(const std::vector<double>& packed) {
  const int n = static_cast<int>(packed.size());
  // The imaginary parts of the DC and Nyquist bins stay zero, as c2r reads them.
  std::vector<double> spectrum(n + 2, 0.0), out(n);
  spectrum[0] = packed[0];
  if (n >= 2) spectrum[n] = packed[1];
  for (int k = 1; k < n / 2; ++k) {
    spectrum[2 * k] = packed[2 * k];
    spectrum[2 * k + 1] = packed[2 * k + 1];
  }
  fftw_plan plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(spectrum.data()),
                                        out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  // FFTW sums the conjugate bins as well; the packed synthesis counts each bin once.
  for (double& v : out) v *= 0.5;
  return out;
}

double RelativeL2(const std::vector<double>& a, const std::vector<double>& b) {
  long double diff = 0, norm = 0;
  // Loops over b's length, so a must be at least as long; an all-zero b makes the norm zero.
  for (std::size_t i = 0; i < b.size(); ++i) {
    diff += static_cast<long double>(a[i] - b[i]) * (a[i] - b[i]);
    norm += static_cast<long double>(b[i]) * b[i];
  }
  return static_cast<double>(std::sqrt(diff / norm));
}

double TransformTolerance(int log2n) {
  // log2n = 10 gives 20 epsilons; sizes 1 and 2 both get 2.
  return 2.0 * kEps * std::max(log2n, 1);
}

std::vector<TransformCheck> CheckComplexTransforms(int log2n, bool againstFftw) {
  const std::size_t n = Powers2[log2n];
  const std::vector<double> input = RandomSignal(2 * n, log2n);
  std::vector<double> forward = input, inverse = input;
  FFTSignalProcessor::FFTn(forward.data(), log2n);
  FFTSignalProcessor::iFFTn(inverse.data(), log2n);
  // Both references share one signature, so either fills the same calls below.
  const auto reference = againstFftw ? FftwComplex : NaiveDft;
  const double bound = TransformTolerance(log2n);
  return {{"forward", RelativeL2(forward, reference(input, -1)), bound},
          {"inverse", RelativeL2(inverse, reference(input, +1)), bound}};
}

std::vector<TransformCheck> CheckRealTransforms(int log2n, bool againstFftw) {
  const std::size_t n = Powers2[log2n];
  const double bound = TransformTolerance(log2n);
  std::vector<TransformCheck> checks;
  const std::vector<double> samples = RandomSignal(n, 1000 + log2n);
  std::vector<double> spectrum = samples;
  FFTSignalProcessor::rFFTn(spectrum.data(), log2n);
  const auto reference = againstFftw ? FftwRealSpectrum : NaiveRealSpectrum;
  checks.push_back({"forward", RelativeL2(spectrum, reference(samples)), bound});
  // Back again: n/2 times the signal.
  FFTSignalProcessor::irFFTn(spectrum.data(), log2n);
  std::vector<double> scaled(samples);
  for (double& v : scaled) v *= n / 2.0;
  // Two transforms' errors add, so the round trip gets twice the bound.
  checks.push_back({"round trip", RelativeL2(spectrum, scaled), 2 * bound});
  // The inverse on its own, from a spectrum that is no signal's in particular.
  const std::vector<double> packed = RandomSignal(n, 2000 + log2n);
  std::vector<double> synthesis = packed;
  FFTSignalProcessor::irFFTn(synthesis.data(), log2n);
  const auto inverseReference = againstFftw ? FftwPackedSynthesis : NaivePackedSynthesis;
  checks.push_back({"inverse", RelativeL2(synthesis, inverseReference(packed)), bound});
  return checks;
}

}  // namespace fftref
