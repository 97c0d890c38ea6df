// The exact solution of (L + a) u = b on a periodic nx x ny x nz grid, L the 7-point operator
// with unit weights (6 u minus the six neighbours), by FFTW in double precision: the discrete
// Fourier transform diagonalises L, with eigenvalue 2 (3 - cos kx - cos ky - cos kz) at the
// angular frequencies k = 2 pi m / n. Plans and eigenvalues are made once, in the constructor.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace fieldmap_test {

class PeriodicMembraneSolve {
 public:
  PeriodicMembraneSolve(int nx, int ny, int nz, double a, unsigned flags = FFTW_ESTIMATE)
      : n_(std::int64_t(nx) * ny * nz), half_(nx / 2 + 1) {
    real_ = fftw_alloc_real(n_);
    spectrum_ = fftw_alloc_complex(std::int64_t(nz) * ny * half_);
    if (real_ == nullptr || spectrum_ == nullptr) throw std::bad_alloc();
    forward_ = fftw_plan_dft_r2c_3d(nz, ny, nx, real_, spectrum_, flags);
    backward_ = fftw_plan_dft_c2r_3d(nz, ny, nx, spectrum_, real_, flags);
    if (forward_ == nullptr || backward_ == nullptr) throw std::runtime_error("no FFTW plan");
    constexpr double kTwoPi = 2 * std::numbers::pi;
    scale_.reserve(std::size_t(nz) * ny * half_);
    for (int kz = 0; kz < nz; ++kz)
      for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < half_; ++kx) {
          const double eigenvalue = 2 * (3 - std::cos(kTwoPi * kx / nx) -
                                         std::cos(kTwoPi * ky / ny) - std::cos(kTwoPi * kz / nz)) +
                                    a;
          // The unnormalised inverse transform multiplies by the voxel count.
          scale_.push_back(1.0 / (eigenvalue * double(n_)));
        }
  }
  PeriodicMembraneSolve(const PeriodicMembraneSolve&) = delete;
  PeriodicMembraneSolve& operator=(const PeriodicMembraneSolve&) = delete;
  ~PeriodicMembraneSolve() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(real_);
    fftw_free(spectrum_);
  }

  void solve(const double* b, double* u) {
    for (std::int64_t v = 0; v < n_; ++v) real_[v] = b[v];
    fftw_execute(forward_);
    for (std::size_t m = 0; m < scale_.size(); ++m) {
      spectrum_[m][0] *= scale_[m];
      spectrum_[m][1] *= scale_[m];
    }
    fftw_execute(backward_);
    for (std::int64_t v = 0; v < n_; ++v) u[v] = real_[v];
  }
  std::vector<double> solve(const std::vector<double>& b) {
    std::vector<double> u(b.size());
    solve(b.data(), u.data());
    return u;
  }

 private:
  std::int64_t n_;
  int half_;
  double* real_ = nullptr;
  fftw_complex* spectrum_ = nullptr;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
  std::vector<double> scale_;
};

}  // namespace fieldmap_test
