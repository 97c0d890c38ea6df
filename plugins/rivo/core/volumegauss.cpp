#include "volumegauss.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assertion.h"
#include "volumetransform.h"
#include "zr/host_service_binders.h"

namespace {

constexpr unsigned kFftwEstimate = 64;
constexpr int kSmoothingPadding = 7;

void checkWidth(double sigma) {
  if (!(sigma > 0.0 && std::isfinite(sigma)))
    throw std::invalid_argument("Gaussian width must be positive and finite (got " +
                                std::to_string(sigma) + ")");
}

// One axis of a separable kernel: the 1-D samples, the range of indices filled and the
// circular shift of a wrapped kernel.
struct KernelAxis {
  Vector<double> samples;
  int first = 0;
  int last = 0;
  int shift = 0;
  int size = 1;

  KernelAxis(int n, double sigma, int order, bool wrap)
      : samples(createGauss1D(n, sigma, order)), size(n) {
    const double centre = n * 0.5 - 0.5;
    double halfExtent = centre;
    if (6.0 * sigma + 1.0 < centre)
      halfExtent = centre - (std::trunc(centre) - std::trunc(6.0 * sigma));
    first = static_cast<int>(std::trunc(centre - halfExtent));
    last = static_cast<int>(std::trunc(centre + halfExtent));
    shift = wrap ? static_cast<int>(std::trunc(n * 0.5 + 0.5)) : 0;
  }
  // The trivial third axis of a 2-D kernel.
  KernelAxis() : samples(1, 1.0) {}

  int position(int i) const { return (i + shift) % size; }
};

// Fills a zeroed block of x.size · y.size · z.size values (x fastest) with the separable
// product of the three axes.
void fillSeparableKernel(float* block, const KernelAxis& x, const KernelAxis& y,
                         const KernelAxis& z) {
  for (int k = z.first; k <= z.last; ++k)
    for (int j = y.first; j <= y.last; ++j)
      for (int i = x.first; i <= x.last; ++i) {
        const std::int64_t at =
            (static_cast<std::int64_t>(z.position(k)) * y.size + y.position(j)) * x.size +
            x.position(i);
        block[at] = static_cast<float>(x.samples[i] * y.samples[j] * z.samples[k]);
      }
}

// One kernel row of the weighted convolution as seen from one output row: the source row it
// reads (data and weights, at source x = output x + kernel x - half), the kernel's row, and
// whether the source row holds a weight 0, whose samples are skipped.
struct KernelRowTap {
  const float* data;
  const float* weights;
  const float* kernel;
  bool hasZeroWeight;
};

// The terms of one kernel row added to kBlock consecutive output voxels, each voxel's in the
// kernel's x order; the voxels lie side by side in the lanes of two 4-float vectors (which the
// compiler serialises where the target has no such vectors). Where a weight is 0 the term and
// the weight are +0.0, which leave any sum that does not start as -0.0 (none does: it starts as
// +0.0, and no rounded sum of other values is -0.0) exactly as skipping the sample would, even
// beside an infinite or undefined sample.
using Lanes = float __attribute__((vector_size(4 * sizeof(float))));
using LaneMask = std::int32_t __attribute__((vector_size(4 * sizeof(float))));
constexpr int kLanes = 4;
constexpr int kBlock = 2 * kLanes;

struct BlockSums {
  Lanes value[2] = {};
  Lanes sum[2] = {};
};

inline Lanes loadLanes(const float* source) {
  Lanes lanes;
  std::memcpy(&lanes, source, sizeof lanes);
  return lanes;
}

template <bool kSkipZeroWeights>
inline void addKernelRow(const KernelRowTap& tap, int kernelWidth, int first, BlockSums& sums) {
  for (int kx = 0; kx < kernelWidth; ++kx) {
    const float k = tap.kernel[kx];
    for (int part = 0; part < 2; ++part) {
      const int at = first + kx + part * kLanes;
      const Lanes w = loadLanes(tap.weights + at);
      const Lanes d = loadLanes(tap.data + at);
      if constexpr (kSkipZeroWeights) {
        const LaneMask keep = w != Lanes{};
        const Lanes p = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(w * k) & keep);
        sums.value[part] += reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(d * p) & keep);
        sums.sum[part] += p;
      } else {
        const Lanes p = w * k;
        sums.value[part] += d * p;
        sums.sum[part] += p;
      }
    }
  }
}

// Direct weighted convolution of a block of dims (x fastest) with a kernel block of
// kernelDims; see convolve3D. Every output voxel sums its terms in single precision in the
// order of the kernel's offsets (z, y, x), whichever path computes it: voxels whose kernel rows
// lie wholly inside their source rows go kBlock at a time with the sums held in registers (and
// vector instructions), the others one by one.
void convolveBlock(float* data, glm::ivec3 dims, const float* kernel, glm::ivec3 kernelDims,
                   const float* weights, bool normalise) {
  const glm::ivec3 half = kernelDims / 2;
  const auto at = [](int x, int y, int z, glm::ivec3 size) {
    return (static_cast<std::int64_t>(z) * size.y + y) * size.x + x;
  };
  Volume<float> result(dims, 0.0f);
  if (result.size() == 0) return;
  std::vector<char> rowHasZeroWeight(static_cast<std::size_t>(dims.y) * dims.z);
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y) {
      const float* const row = weights + at(0, y, z, dims);
      rowHasZeroWeight[static_cast<std::size_t>(z) * dims.y + y] =
          std::find(row, row + dims.x, 0.0f) != row + dims.x;
    }
  // Output x reads the source x + kx - half.x for kx = 0 .. kernelDims.x - 1.
  const int interiorFrom = half.x;
  const int interiorTo = dims.x - kernelDims.x + half.x + 1;
  std::vector<KernelRowTap> taps;
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y) {
      taps.clear();
      for (int kz = 0; kz < kernelDims.z; ++kz) {
        const int sz = z + kz - half.z;
        if (sz < 0 || sz >= dims.z) continue;
        for (int ky = 0; ky < kernelDims.y; ++ky) {
          const int sy = y + ky - half.y;
          if (sy < 0 || sy >= dims.y) continue;
          taps.push_back({data + at(0, sy, sz, dims), weights + at(0, sy, sz, dims),
                          kernel + at(0, ky, kz, kernelDims),
                          rowHasZeroWeight[static_cast<std::size_t>(sz) * dims.y + sy] != 0});
        }
      }
      float* const out = result.data() + at(0, y, z, dims);
      const auto store = [&](int x, float value, float sum) {
        out[x] = normalise && sum > 0.0f ? value / sum : value;
      };
      int x = 0;
      while (x < dims.x) {
        if (x >= interiorFrom && x + kBlock <= interiorTo) {
          BlockSums sums;
          const int first = x - half.x;
          for (const KernelRowTap& tap : taps) {
            if (tap.hasZeroWeight)
              addKernelRow<true>(tap, kernelDims.x, first, sums);
            else
              addKernelRow<false>(tap, kernelDims.x, first, sums);
          }
          for (int j = 0; j < kBlock; ++j)
            store(x + j, sums.value[j / kLanes][j % kLanes], sums.sum[j / kLanes][j % kLanes]);
          x += kBlock;
          continue;
        }
        float value = 0.0f, sum = 0.0f;
        for (const KernelRowTap& tap : taps)
          for (int kx = 0; kx < kernelDims.x; ++kx) {
            const int sx = x + kx - half.x;
            if (sx < 0 || sx >= dims.x || tap.weights[sx] == 0.0f) continue;
            const float p = tap.weights[sx] * tap.kernel[kx];
            value += tap.data[sx] * p;
            sum += p;
          }
        store(x, value, sum);
        ++x;
      }
    }
  std::copy_n(result.data(), result.size(), data);
}

// A transform buffer of the host's FFT service, released on scope exit.
class FftBuffer {
 public:
  explicit FftBuffer(std::size_t complexCount)
      : data_(static_cast<zr_fftwf_complex*>(
            plugin_fftw_malloc(complexCount * sizeof(zr_fftwf_complex)))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~FftBuffer() { release(); }
  FftBuffer(const FftBuffer&) = delete;
  FftBuffer& operator=(const FftBuffer&) = delete;

  zr_fftwf_complex* get() const { return data_; }
  void release() {
    if (data_ != nullptr) plugin_fftw_free(data_);
    data_ = nullptr;
  }

 private:
  zr_fftwf_complex* data_;
};

// A plan of the host's FFT service, destroyed on scope exit.
class FftPlan {
 public:
  explicit FftPlan(zr_fftwf_plan plan) : plan_(plan) {
    if (plan_ == nullptr) throw std::runtime_error("The FFT service could not plan a transform");
  }
  ~FftPlan() { plugin_fftw_destroy_plan(plan_); }
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  void execute() const { plugin_fftw_execute(plan_); }

 private:
  zr_fftwf_plan plan_;
};

}  // namespace

Vector<double> createGauss1D(int n, double sigma, int order) {
  checkWidth(sigma);
  Vector<double> samples(n);
  const double variance = sigma * sigma;
  for (int i = 0; i < n; ++i) {
    const double u = i - n / 2;
    const double g = std::exp(-u * u / (2.0 * variance)) / (2.5066282746310002 * sigma);
    if (order == 1)
      samples[i] = (-u / variance) * g;
    else if (order == 2)
      samples[i] = ((u * u - variance) / (variance * variance)) * g;
    else
      samples[i] = g;
  }
  return samples;
}

Volume<float> createGaussianKernel3D(glm::ivec3 size, glm::dvec3 sigma, glm::ivec3 order,
                                     bool wrap) {
  const KernelAxis x(size.x, sigma.x, order.x, wrap);
  const KernelAxis y(size.y, sigma.y, order.y, wrap);
  const KernelAxis z(size.z, sigma.z, order.z, wrap);
  Volume<float> kernel(size, 0.0f);
  fillSeparableKernel(kernel.data(), x, y, z);
  return kernel;
}

Matrix<float> createGaussianKernel2D(glm::ivec2 size, glm::dvec2 sigma, glm::ivec2 order,
                                     bool wrap) {
  const KernelAxis rows(size.x, sigma.x, order.x, wrap);
  const KernelAxis columns(size.y, sigma.y, order.y, wrap);
  Matrix<float> kernel(size, 0.0f);
  // Column-major storage is the block of a rows x columns x 1 volume.
  fillSeparableKernel(kernel.data(), rows, columns, KernelAxis());
  return kernel;
}

void convolve3D(Volume<float>& data, const Volume<float>& kernel, const Volume<float>& weights,
                bool normalise) {
  convolveBlock(data.data(), data.dimensions(), kernel.data(), kernel.dimensions(), weights.data(),
                normalise);
}

void convolve2D(Matrix<float>& data, const Matrix<float>& kernel, const Matrix<float>& weights,
                bool normalise) {
  // A column-major rows x columns block is the block of a rows x columns x 1 volume.
  convolveBlock(data.data(), glm::ivec3(data.rows(), data.columns(), 1), kernel.data(),
                glm::ivec3(kernel.rows(), kernel.columns(), 1), weights.data(), normalise);
}

void fftwConvolve3D(Volume<float>& input, const Volume<float>& kernel) {
  RIVO_ASSERT(input.dimensions() == kernel.dimensions(), "src/volumegauss", 195);
  if (input.size() == 0) return;
  const int nx = input.nx(), ny = input.ny(), nz = input.nz();
  const std::size_t complexCount =
      static_cast<std::size_t>(nz) * static_cast<std::size_t>(ny) * (nx / 2 + 1);
  // Every buffer and plan is checked before the input is written, so a failure leaves it as
  // it was.
  FftBuffer kernelSpectrum(complexCount);
  FftBuffer inputSpectrum(complexCount);
  FftBuffer product(complexCount);
  {
    // Out-of-place real-to-complex transforms leave their input untouched.
    const FftPlan plan(plugin_fftw_plan_dft_r2c_3d(nz, ny, nx, const_cast<float*>(kernel.data()),
                                                   kernelSpectrum.get(), kFftwEstimate));
    plan.execute();
  }
  {
    const FftPlan plan(
        plugin_fftw_plan_dft_r2c_3d(nz, ny, nx, input.data(), inputSpectrum.get(), kFftwEstimate));
    plan.execute();
  }
  const float scale = static_cast<float>(1.0 / (static_cast<double>(nx) * ny * nz));
  const zr_fftwf_complex* a = kernelSpectrum.get();
  const zr_fftwf_complex* b = inputSpectrum.get();
  zr_fftwf_complex* c = product.get();
  for (std::size_t i = 0; i < complexCount; ++i) {
    c[i][0] = (a[i][0] * b[i][0] - a[i][1] * b[i][1]) * scale;
    c[i][1] = (a[i][0] * b[i][1] + a[i][1] * b[i][0]) * scale;
  }
  kernelSpectrum.release();
  inputSpectrum.release();
  const FftPlan plan(
      plugin_fftw_plan_dft_c2r_3d(nz, ny, nx, product.get(), input.data(), kFftwEstimate));
  plan.execute();
}

void applyGauss(Volume<float>& volume, glm::dvec3 sigma, glm::ivec3 order, bool grow) {
  // Checked before any work, so that a refused width leaves the volume as it was.
  checkWidth(sigma.x);
  checkWidth(sigma.y);
  checkWidth(sigma.z);
  if (!grow) {
    fftwConvolve3D(volume,
                   createGaussianKernel3D(volume.dimensions(), sigma, order, /*wrap=*/true));
    return;
  }
  Volume<float> padded = paddedReplicateBoundary(volume, glm::ivec3(kSmoothingPadding));
  fftwConvolve3D(padded, createGaussianKernel3D(padded.dimensions(), sigma, order, true));
  // The centre back into the volume's own block: the centred resize to the old size.
  for (int z = 0; z < volume.nz(); ++z)
    for (int y = 0; y < volume.ny(); ++y)
      std::copy_n(padded.data() +
                      padded.index(kSmoothingPadding, y + kSmoothingPadding, z + kSmoothingPadding),
                  volume.nx(), volume.data() + volume.index(0, y, z));
}

Volume<float> getAppliedGauss(const Volume<float>& volume, glm::dvec3 sigma, glm::ivec3 order) {
  Volume<float> smoothed = volume;
  applyGauss(smoothed, sigma, order, true);
  return smoothed;
}

Volume<float> getSimpleYDerivative(const Volume<float>& volume) {
  Volume<float> derivative(volume.dimensions(), 0.0f);
  for (int z = 0; z < volume.nz(); ++z)
    for (int y = 1; y < volume.ny() - 1; ++y)
      for (int x = 0; x < volume.nx(); ++x)
        derivative.at(x, y, z) = (volume.at(x, y + 1, z) - volume.at(x, y - 1, z)) * 0.5f;
  return derivative;
}
