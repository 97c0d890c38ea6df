// Complex transforms of any power-of-two size and the real transforms built on them.
//
// Up to 64 points the straight-line kernels do the work. From 128 points the signal is put into
// bit-reversed order, after which every class of the split-radix decomposition occupies a
// contiguous stretch: the innermost classes are transformed by the blocks, and the larger ones
// are combined by L-butterflies with twiddles from the quarter-wave cosine table. The tree is
// walked depth first, so each class is finished while its data is still in cache and only the
// top few levels stream through memory.
#include <cstdint>
#include <utility>

#include "SplitRadix.h"
#include "fft/FFTSignalProcessor.h"

namespace fftsp {
namespace {

using FSP = FFTSignalProcessor;

// Builds whatever tables the size lacks, so either direction may come first.
void EnsureTables(int log2n) {
  if (!FSP::BitReversalTables[log2n]) FSP::InitializeBitReversalTable(static_cast<unsigned>(log2n));
  FSP::UpdateCosTable(log2n);
}

void BitReverse(double* data, int log2n) {
  const std::uint32_t* T = FSP::BitReversalTables[log2n].get();
  const std::uint32_t n = Powers2[log2n];
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = T[i];
    if (2 * i < j) {
      std::swap(data[2 * i], data[j]);
      std::swap(data[2 * i + 1], data[j + 1]);
    }
  }
}

template <Direction D>
void LeafBlock(double* p, int m, bool brn) {
  constexpr bool kForward = D == Direction::Forward;
  switch (m) {
    case 16:
      if (kForward)
        brn ? FSP::FFT16SplitRadixBRN(p) : FSP::FFT16SplitRadixBR(p);
      else
        brn ? FSP::iFFT16SplitRadixBRN(p) : FSP::iFFT16SplitRadixBR(p);
      break;
    case 32:
      if (kForward)
        brn ? FSP::FFT32SplitRadixBRN(p) : FSP::FFT32SplitRadixBR(p);
      else
        brn ? FSP::iFFT32SplitRadixBRN(p) : FSP::iFFT32SplitRadixBR(p);
      break;
    default:
      if (kForward)
        brn ? FSP::FFT64SplitRadixBRN(p) : FSP::FFT64SplitRadixBR(p);
      else
        brn ? FSP::iFFT64SplitRadixBRN(p) : FSP::iFFT64SplitRadixBR(p);
      break;
  }
}

// L-butterflies of one class of m points, twiddle k taken at stride d in the cosine table.
template <Direction D, bool BRN>
void CombineClass(double* p, int m, const double* cosTable, int nCos, int d) {
  const int q = m / 4;
  double* x0 = p;
  double* x1 = p + 2 * q;
  double* x2 = p + 4 * q;
  double* x3 = p + 6 * q;
  const double* u0 = BRN ? x2 : x0;
  const double* u1 = BRN ? x3 : x1;
  const double* z = BRN ? x0 : x2;
  const double* zc = BRN ? x1 : x3;
  LButterfly<D, Rotation::None>(u0, u1, z, zc, x0, x1, x2, x3);
  for (int k = 1; k < q; ++k) {
    const double wr = cosTable[k * d], wi = cosTable[nCos - k * d];
    LButterfly<D, Rotation::General>(u0 + 2 * k, u1 + 2 * k, z + 2 * k, zc + 2 * k, x0 + 2 * k,
                                     x1 + 2 * k, x2 + 2 * k, x3 + 2 * k, wr, wi);
  }
}

// The leaves are the large blocks plus the small blocks that are quarters of a class of twice
// the large size.
struct Leaves {
  int small;
  int large;
};

template <Direction D>
void TransformClass(double* p, int m, bool brn, Leaves leaves) {
  if (m == leaves.large || m == leaves.small) return LeafBlock<D>(p, m, brn);
  const int q = m / 4;
  if (brn) {
    TransformClass<D>(p, q, false, leaves);
    TransformClass<D>(p + 2 * q, q, true, leaves);
    TransformClass<D>(p + 4 * q, m / 2, true, leaves);
    CombineClass<D, true>(p, m, FSP::FFTCosL.get(), FSP::NCos, FSP::nFFTTable / m);
  } else {
    TransformClass<D>(p, m / 2, false, leaves);
    TransformClass<D>(p + 4 * q, q, false, leaves);
    TransformClass<D>(p + 6 * q, q, true, leaves);
    CombineClass<D, false>(p, m, FSP::FFTCosL.get(), FSP::NCos, FSP::nFFTTable / m);
  }
}

template <Direction D>
void LargeTransform(double* data, int log2n, Leaves leaves) {
  EnsureTables(log2n);
  BitReverse(data, log2n);
  TransformClass<D>(data, static_cast<int>(Powers2[log2n]), false, leaves);
}

constexpr Leaves kMidLeaves{16, 32};
constexpr Leaves kLargeLeaves{32, 64};

void FFT2(double* data) {
  const double ar = data[0], ai = data[1], br = data[2], bi = data[3];
  data[0] = ar + br, data[1] = ai + bi;
  data[2] = ar - br, data[3] = ai - bi;
}

}  // namespace
}  // namespace fftsp

using fftsp::Direction;
using fftsp::LargeTransform;

void FFTSignalProcessor::FFT128(double* data) {
  LargeTransform<Direction::Forward>(data, 7, fftsp::kMidLeaves);
}
void FFTSignalProcessor::FFT256(double* data) {
  LargeTransform<Direction::Forward>(data, 8, fftsp::kMidLeaves);
}
void FFTSignalProcessor::FFT512(double* data) {
  LargeTransform<Direction::Forward>(data, 9, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT128(double* data) {
  LargeTransform<Direction::Inverse>(data, 7, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT256(double* data) {
  LargeTransform<Direction::Inverse>(data, 8, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT512(double* data) {
  LargeTransform<Direction::Inverse>(data, 9, fftsp::kMidLeaves);
}

void FFTSignalProcessor::FFTn(double* data, int log2n) {
  switch (log2n) {
    case 0:
      return;  // one point is its own transform
    case 1:
      return fftsp::FFT2(data);
    case 2:
      return FFT4(data);
    case 3:
      return FFT8(data);
    case 4:
      return FFT16(data);
    case 5:
      return FFT32(data);
    case 6:
      return FFT64(data);
    case 7:
      return FFT128(data);
    case 8:
      return FFT256(data);
    case 9:
      return FFT512(data);
    default:
      return LargeTransform<Direction::Forward>(data, log2n, fftsp::kLargeLeaves);
  }
}

void FFTSignalProcessor::iFFTn(double* data, int log2n) {
  switch (log2n) {
    case 0:
      return;
    case 1:
      return fftsp::FFT2(data);
    case 2:
      return iFFT4(data);
    case 3:
      return iFFT8(data);
    case 4:
      return iFFT16(data);
    case 5:
      return iFFT32(data);
    case 6:
      return iFFT64(data);
    case 7:
      return iFFT128(data);
    case 8:
      return iFFT256(data);
    case 9:
      return iFFT512(data);
    default:
      return LargeTransform<Direction::Inverse>(data, log2n, fftsp::kLargeLeaves);
  }
}

// The n samples are read as n/2 complex points z[j] = x[2j] + i x[2j+1]; after the complex
// transform, the split step separates the spectra of the even and the odd samples.
void FFTSignalProcessor::rFFTn(double* data, int log2n) {
  if (log2n == 0) return;
  UpdateCosTable(log2n);
  FFTn(data, log2n - 1);
  const int n = static_cast<int>(Powers2[log2n]);
  const int stride = nFFTTable / n;
  const double* cosTable = FFTCosL.get();
  for (int k = 1; k < n / 4; ++k) {
    const double wr = cosTable[k * stride], wi = cosTable[NCos - k * stride];
    double* a = data + 2 * k;
    double* b = data + n - 2 * k;
    const double h1r = (a[0] + b[0]) * 0.5, h1i = (a[1] - b[1]) * 0.5;
    const double h2r = (a[1] + b[1]) * 0.5, h2i = (b[0] - a[0]) * 0.5;
    a[0] = h1r + wr * h2r + wi * h2i;
    a[1] = h1i + wr * h2i - wi * h2r;
    b[0] = h1r - wr * h2r - wi * h2i;
    b[1] = -h1i + wr * h2i - wi * h2r;
  }
  if (n >= 4) data[n / 2 + 1] = -data[n / 2 + 1];  // bin n/4 is the conjugate of Z[n/4]
  const double z0r = data[0], z0i = data[1];
  data[0] = z0r + z0i;
  data[1] = z0r - z0i;
}

void FFTSignalProcessor::irFFTn(double* data, int log2n) {
  if (log2n == 0) {
    data[0] *= 0.5;  // keeps the n/2 scaling of the round trip
    return;
  }
  UpdateCosTable(log2n);
  const int n = static_cast<int>(Powers2[log2n]);
  const int stride = nFFTTable / n;
  const double* cosTable = FFTCosL.get();
  for (int k = 1; k < n / 4; ++k) {
    const double wr = cosTable[k * stride], wi = cosTable[NCos - k * stride];
    double* a = data + 2 * k;
    double* b = data + n - 2 * k;
    const double h1r = (a[0] + b[0]) * 0.5, h1i = (a[1] - b[1]) * 0.5;
    const double h2r = (a[1] + b[1]) * 0.5, h2i = (a[0] - b[0]) * 0.5;
    a[0] = h1r - wr * h2r - wi * h2i;
    a[1] = h1i + wr * h2i - wi * h2r;
    b[0] = h1r + wr * h2r + wi * h2i;
    b[1] = -h1i + wr * h2i - wi * h2r;
  }
  if (n >= 4) data[n / 2 + 1] = -data[n / 2 + 1];
  const double dc = data[0], nyquist = data[1];
  data[0] = (dc + nyquist) * 0.5;
  data[1] = (dc - nyquist) * 0.5;
  iFFTn(data, log2n - 1);
}
