#include "volumegauss.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Direct weighted convolution of a block of dims (x fastest) with a kernel block of
// kernelDims; see convolve3D.
void convolveBlock(float* data, glm::ivec3 dims, const float* kernel, glm::ivec3 kernelDims,
                   const float* weights, bool normalise) {
  const glm::ivec3 half = kernelDims / 2;
  const auto at = [](int x, int y, int z, glm::ivec3 size) {
    return (static_cast<std::int64_t>(z) * size.y + y) * size.x + x;
  };
  Volume<float> result(dims, 0.0f);
  if (result.size() == 0) return;
  // A whole output row is accumulated at once, kernel offset by offset in the order z, y, x, so
  // each voxel receives its terms in the same order, and is rounded the same way, as in a walk
  // over its own offsets; the independent voxels of the row let the loop use vector
  // instructions. A sample of weight 0 adds +0.0, which leaves any sum that does not start as
  // -0.0 (none does) exactly as skipping it would, even beside an infinite or undefined sample.
  std::vector<float> valueRow(static_cast<std::size_t>(dims.x));
  std::vector<float> sumRow(valueRow.size());
  float* const __restrict value = valueRow.data();
  float* const __restrict sum = sumRow.data();
  for (int z = 0; z < dims.z; ++z)
    for (int y = 0; y < dims.y; ++y) {
      std::fill(valueRow.begin(), valueRow.end(), 0.0f);
      std::fill(sumRow.begin(), sumRow.end(), 0.0f);
      for (int kz = 0; kz < kernelDims.z; ++kz) {
        const int sz = z + kz - half.z;
        if (sz < 0 || sz >= dims.z) continue;
        for (int ky = 0; ky < kernelDims.y; ++ky) {
          const int sy = y + ky - half.y;
          if (sy < 0 || sy >= dims.y) continue;
          const float* const __restrict sourceData = data + at(0, sy, sz, dims);
          const float* const __restrict sourceWeights = weights + at(0, sy, sz, dims);
          for (int kx = 0; kx < kernelDims.x; ++kx) {
            const float k = kernel[at(kx, ky, kz, kernelDims)];
            // Output x reads source x + offset, which must lie inside the row.
            const int offset = kx - half.x;
            const int from = std::max(0, -offset);
            const int to = std::min(dims.x, dims.x - offset);
            for (int x = from; x < to; ++x) {
              const float w = sourceWeights[x + offset];
              const float p = w != 0.0f ? w * k : 0.0f;
              value[x] += w != 0.0f ? sourceData[x + offset] * p : 0.0f;
              if (normalise) sum[x] += p;
            }
          }
        }
      }
      float* const out = result.data() + at(0, y, z, dims);
      for (int x = 0; x < dims.x; ++x)
        out[x] = normalise && sum[x] > 0.0f ? value[x] / sum[x] : value[x];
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
