// Independent references for the FFT tests: a naive DFT in long double and FFTW in double.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <memory>
#include <vector>

namespace fftref {

inline constexpr double kEps = DBL_EPSILON;

// Interleaved complex signal of n points, uniform in [-1, 1), reproducible from the seed.
std::vector<double> RandomSignal(std::size_t doubles, unsigned seed);

// DFT with e^(sign 2 pi i jk/n), sign = -1 forward, +1 inverse; unscaled, in long double.
std::vector<double> NaiveDft(const std::vector<double>& complexSignal, int sign);

// Spectrum of n real samples in the packed layout (DC, Nyquist, then bins 1..n/2-1), long double.
std::vector<double> NaiveRealSpectrum(const std::vector<double>& samples);

// sum_k P[2k] cos(2 pi jk/n) - P[2k+1] sin(2 pi jk/n) over the packed spectrum P, with the DC
// and Nyquist terms halved: n/2 times the signal whose packed spectrum P is. Long double.
std::vector<double> NaivePackedSynthesis(const std::vector<double>& packed);

// The same transforms by FFTW (double, estimated plans).
std::vector<double> FftwComplex(const std::vector<double>& complexSignal, int sign);
std::vector<double> FftwRealSpectrum(const std::vector<double>& samples);
std::vector<double> FftwPackedSynthesis(const std::vector<double>& packed);

// Runs transform(double*) on a copy of v that starts `past` doubles after the start of a cache line
// (64 bytes), and copies the result back into v. The 512-bit levels of the transforms take four
// points a line and so depend on where the points lie.
template <class Transform>
void OnCacheLine(std::vector<double>& v, Transform&& transform, std::size_t past = 0) {
  constexpr std::size_t kLine = 64 / sizeof(double);
  const std::unique_ptr<double[]> storage(new double[v.size() + 2 * kLine]);
  void* start = storage.get();
  std::size_t room = (v.size() + 2 * kLine) * sizeof(double);
  double* copy =
      static_cast<double*>(std::align(64, (v.size() + kLine) * sizeof(double), start, room)) +
      past % kLine;
  std::copy(v.begin(), v.end(), copy);
  transform(copy);
  std::copy(copy, copy + v.size(), v.begin());
}

// ||a - b|| / ||b|| in the L2 norm.
double RelativeL2(const std::vector<double>& a, const std::vector<double>& b);

// The bound a transform of 2^log2n points must meet, relative to a reference.
double TransformTolerance(int log2n);

// One check of our transforms of 2^log2n points: what it measured and the bound it must meet.
struct TransformCheck {
  const char* what;
  double error;
  double bound;
};

// FFTn and iFFTn on a random signal against the naive DFT or FFTW: "forward", "inverse".
std::vector<TransformCheck> CheckComplexTransforms(int log2n, bool againstFftw);
// rFFTn, the irFFTn round trip (n/2 times the signal) and irFFTn on its own, on random data
// against the naive sums or FFTW: "forward", "round trip", "inverse".
std::vector<TransformCheck> CheckRealTransforms(int log2n, bool againstFftw);

}  // namespace fftref
