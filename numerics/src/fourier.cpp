/*
 * In-place fast Fourier transforms on 1-based float arrays that hold complex values as interleaved
 * real and imaginary parts. four1 handles one complex dimension, and fourn runs the same bit
 * reversal and butterflies along each dimension of a row-major block in turn. realft and rlft3
 * transform real data by running a half-length complex transform and then separating the two
 * spectra it mixes. All of them share the Twiddle recurrence and the float butterfly; dir is 1
 * forward and -1 inverse, and no routine divides by the length.
 */
#include "numerics/fourier.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "numerics/error.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

constexpr double kTwoPi = 6.28318530717959;

bool is_power_of_two(unsigned long n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// Trigonometric recurrence for the twiddle factor w = exp(i theta k), k = 0, 1, ...
struct Twiddle {
  // cr = -2 sin^2(theta/2) = cos theta - 1 and ci = sin theta, so advance multiplies (re, im) by
  // exp(i theta), written as an increment to limit drift.
  explicit Twiddle(double theta) {
    const double half = std::sin(0.5 * theta);
    cr = -2.0 * half * half;
    ci = std::sin(theta);
  }
  void advance() {
    const double old = re;
    re = (re * cr - im * ci) + re;
    im = (im * cr + old * ci) + im;
  }
  double cr, ci;
  double re = 1, im = 0;
};

// Butterfly of the pair at i (top) and j (bottom), with products and sums in float.
void butterfly(float* data, unsigned long i, unsigned long j, const Twiddle& w) {
  // The twiddle is rounded to float, the top becomes top + w * bottom, and the bottom becomes top
  // - w * bottom.
  const float wr = static_cast<float>(w.re), wi = static_cast<float>(w.im);
  const float tr = wr * data[j] - wi * data[j + 1];
  const float ti = wr * data[j + 1] + wi * data[j];
  data[j] = data[i] - tr;
  data[j + 1] = data[i + 1] - ti;
  data[i] += tr;
  data[i + 1] += ti;
}

void swap_pair(float* data, unsigned long a, unsigned long b) {
  std::swap(data[a], data[b]);
  std::swap(data[a + 1], data[b + 1]);
}

}  // namespace

// data[1..2n] holds n complex values; n = 0 returns at once, and any other length that is not a
// power of two ends in nrerror.
void four1(float* data, unsigned long n, int dir) {
  if (n == 0) return;
  if (!is_power_of_two(n)) nrerror("four1: length is not a power of 2");
  const unsigned long floats = n << 1;
  // Bit-reversal reordering of the complex values.
  unsigned long reversed = 1;
  // reversed is the float index of the bit-reversed slot, and swapping only when it exceeds i
  // moves each pair once. For n = 4 the only swap is at i = 3 with reversed = 5, exchanging
  // complex values 1 and 2.
  for (unsigned long i = 1; i < floats; i += 2) {
    if (reversed > i) swap_pair(data, reversed, i);
    unsigned long bit = n;
    while (bit >= 2 && reversed > bit) {
      reversed -= bit;
      bit >>= 1;
    }
    reversed += bit;
  }
  // Danielson-Lanczos: half-blocks of `half` floats combined into blocks twice as long.
  for (unsigned long half = 2; floats > half; half <<= 1) {
    const unsigned long block = half << 1;
    // half counts floats, so the angle 2 pi / half equals pi over the half-block's complex length.
    Twiddle w(dir * (kTwoPi / static_cast<double>(half)));
    for (unsigned long m = 1; m < half; m += 2) {
      for (unsigned long i = m; i <= floats; i += block) butterfly(data, i, i + half, w);
      w.advance();
    }
  }
}

// Takes n real values. The forward pass leaves the real parts of bins 0 and n/2 in data[1] and
// data[2]. The inverse pass unpacks them first and ends with the inverse complex transform.
void realft(float* data, unsigned long n, int dir) {
  if (n < 2 || !is_power_of_two(n)) nrerror("realft: length is not a power of 2 of at least 2");
  const bool forward = dir == 1;
  const float c1 = 0.5f, c2 = forward ? -0.5f : 0.5f;
  double theta = 3.141592653589793 / static_cast<double>(n >> 1);
  if (forward) {
    four1(data, n >> 1, 1);
  } else {
    theta = -theta;
  }
  // Separate the two interleaved half-length spectra, pairing bin k with bin n/2 - k.
  Twiddle w(theta);
  w.advance();
  // Bin k pairs with its mirror; for n = 8, k = 2 gives i1 = 3, i2 = 4, i3 = 7, i4 = 8.
  for (unsigned long k = 2; k <= (n >> 2); ++k) {
    const unsigned long i1 = 2 * k - 1, i2 = i1 + 1, i3 = n + 3 - i2, i4 = i3 + 1;
    const float h1r = c1 * (data[i1] + data[i3]);
    const float h1i = c1 * (data[i2] - data[i4]);
    const float h2r = -c2 * (data[i2] + data[i4]);
    const float h2i = c2 * (data[i1] - data[i3]);
    data[i1] = static_cast<float>(h1r + w.re * h2r - w.im * h2i);
    data[i2] = static_cast<float>(h1i + w.re * h2i + w.im * h2r);
    data[i3] = static_cast<float>(h1r - w.re * h2r + w.im * h2i);
    data[i4] = static_cast<float>(-h1i + w.re * h2i + w.im * h2r);
    w.advance();
  }
  const float first = data[1];
  if (forward) {
    data[1] = first + data[2];
    data[2] = first - data[2];
  } else {
    data[1] = c1 * (first + data[2]);
    data[2] = c1 * (first - data[2]);
    four1(data, n >> 1, -1);
  }
}

// dims[1..ndim] gives the lengths, and the last index varies fastest, so dimension d has a stride
// of step floats. If ndim is 0, no pass is made.
void fourn(float* data, unsigned long* dims, int ndim, int dir) {
  unsigned long total = 1;
  for (int d = 1; d <= ndim; ++d) {
    if (!is_power_of_two(dims[d])) nrerror("fourn: dimension is not a power of 2");
    total *= dims[d];
  }
  unsigned long inner = 1;  // product of the dimensions after the current one
  for (int d = ndim; d >= 1; --d) {
    const unsigned long len = dims[d];
    const unsigned long outer = total / (len * inner);
    const unsigned long step = inner << 1;  // floats between consecutive indices of dimension d
    const unsigned long span = step * len;
    const unsigned long all = span * outer;
    // Bit reversal along dimension d.
    unsigned long reversed = 1;
    for (unsigned long i2 = 1; i2 <= span; i2 += step) {
      if (i2 < reversed)
        for (unsigned long i1 = i2; i1 <= i2 + step - 2; i1 += 2)
          for (unsigned long i3 = i1; i3 <= all; i3 += span)
            swap_pair(data, i3, reversed + i3 - i2);
      unsigned long bit = span >> 1;
      while (bit >= step && reversed > bit) {
        reversed -= bit;
        bit >>= 1;
      }
      reversed += bit;
    }
    // Butterflies along dimension d.
    for (unsigned long half = step; half < span; half <<= 1) {
      const unsigned long block = half << 1;
      // block / step is the complex length of the sub-transforms being merged along dimension d.
      Twiddle w(dir * kTwoPi / static_cast<double>(block / step));
      for (unsigned long i3 = 1; i3 <= half; i3 += step) {
        for (unsigned long i1 = i3; i1 <= i3 + step - 2; i1 += 2)
          for (unsigned long i2 = i1; i2 <= all; i2 += block) butterfly(data, i2, i2 + half, w);
        w.advance();
      }
    }
    inner *= len;
  }
}

// data[1..len1][1..len2][1..len3] is real with len3 >= 2, and nyq[1..len1][1..2*len2] holds the
// Nyquist plane that the packed spectrum has no room for.
void rlft3(float*** data, float** nyq, unsigned long len1, unsigned long len2, unsigned long len3,
           int dir) {
  if (!is_power_of_two(len1) || !is_power_of_two(len2) || len3 < 2 || !is_power_of_two(len3))
    nrerror("rlft3: dimension is not a power of 2");
#if defined(ZR_NUMERICS_VARIANT_B)
  // The transform treats the array as one block; anything else would be read out of bounds.
  const auto first = reinterpret_cast<std::uintptr_t>(&data[1][1][1]);
  const auto end = reinterpret_cast<std::uintptr_t>(&data[len1][len2][len3] + 1);
  if (end - first != len1 * len2 * len3 * sizeof(float))
    nrerror("rlft3: data block is not contiguous");
#endif
  // flat is offset by one so that fourn can index the block from 1; dims[0] is unused.
  float* flat = &data[1][1][1] - 1;
  unsigned long dims[4] = {0, len1, len2, len3 >> 1};
  if (dir == 1) {
    fourn(flat, dims, 3, 1);
    for (unsigned long i1 = 1; i1 <= len1; ++i1)
      for (unsigned long i2 = 1; i2 <= len2; ++i2) {
        nyq[i1][2 * i2 - 1] = data[i1][i2][1];
        nyq[i1][2 * i2] = data[i1][i2][2];
      }
  }
  const float c1 = 0.5f, c2 = -0.5f * static_cast<float>(dir);
  Twiddle w(dir * kTwoPi / static_cast<double>(len3));
  for (unsigned long k3 = 1; k3 <= (len3 >> 2) + 1; ++k3) {
    const unsigned long ii3 = 2 * k3 - 1;
    for (unsigned long i1 = 1; i1 <= len1; ++i1) {
      // Mirror indices: for len1 = 4, i1 = 2, 3, 4 pair with 4, 3, 2, and i1 = 1 pairs with
      // itself.
      const unsigned long j1 = i1 != 1 ? len1 - i1 + 2 : 1;
      for (unsigned long i2 = 1; i2 <= len2; ++i2) {
        const unsigned long m2 = i2 != 1 ? len2 - i2 + 2 : 1;
        float* x = &data[i1][i2][ii3];
        // At k3 == 1 the twiddle is still 1, so it is left out of the sums.
        if (k3 == 1) {
          // Pair with the mirrored Nyquist-plane value.
          float* y = &nyq[j1][2 * m2 - 1];
          const float h1r = c1 * (x[0] + y[0]);
          const float h1i = c1 * (x[1] - y[1]);
          const float h2i = c2 * (x[0] - y[0]);
          const float h2r = -c2 * (x[1] + y[1]);
          x[0] = h1r + h2r;
          x[1] = h1i + h2i;
          y[0] = h1r - h2r;
          y[1] = h2i - h1i;
        } else {
          float* y = &data[j1][m2][len3 + 3 - 2 * k3];
          const float h1r = c1 * (x[0] + y[0]);
          const float h1i = c1 * (x[1] - y[1]);
          const float h2i = c2 * (x[0] - y[0]);
          const float h2r = -c2 * (x[1] + y[1]);
          x[0] = static_cast<float>(h1r + w.re * h2r - w.im * h2i);
          x[1] = static_cast<float>(h1i + w.re * h2i + w.im * h2r);
          y[0] = static_cast<float>(h1r - w.re * h2r + w.im * h2i);
          y[1] = static_cast<float>(-h1i + w.re * h2i + w.im * h2r);
        }
      }
    }
    w.advance();
  }
  // The inverse unpacks before its complex transform, the reverse of the forward order.
  if (dir == -1) fourn(flat, dims, 3, -1);
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
