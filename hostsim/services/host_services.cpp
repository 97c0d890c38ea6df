// The stand-in host's FFT and matrix-product services: FFTW3 single precision and CBLAS behind
// the host's exported names.
#ifndef ZR_SIM_EXPORT
#define ZR_SIM_EXPORT __attribute__((visibility("default")))
#endif
#define ZR_HOST_SERVICES_DECLARE
#include "zr/host_services.h"

// Inside the stand-in host a service can be switched to fail (its failure list); the services'
// own tests compile them alone.
#ifdef ZRSIM_FAILURE_LIST
#include "../src/state.h"
#define ZRSIM_SERVICE_FAILS(name) zrsim::detail::hostFails(name)
#else
#define ZRSIM_SERVICE_FAILS(name) false
#endif

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

static_assert(std::is_same_v<zr_fftwf_complex, fftwf_complex>,
              "the service's complex type must be FFTW's");

namespace {

// The service's plan handle is FFTW's plan under another name.
zr_fftwf_plan to_handle(fftwf_plan plan) {
  return reinterpret_cast<zr_fftwf_plan>(plan);
}
fftwf_plan to_fftw(zr_fftwf_plan plan) {
  return reinterpret_cast<fftwf_plan>(plan);
}

void gemm(const float* A, const float* B, float* C, int M, int N, int K, CBLAS_TRANSPOSE ta,
          int lda, CBLAS_TRANSPOSE tb, int ldb) {
  cblas_sgemm(CblasRowMajor, ta, tb, M, N, K, 1.0f, A, lda, B, ldb, 0.0f, C, N);
}
void gemm(const double* A, const double* B, double* C, int M, int N, int K, CBLAS_TRANSPOSE ta,
          int lda, CBLAS_TRANSPOSE tb, int ldb) {
  cblas_dgemm(CblasRowMajor, ta, tb, M, N, K, 1.0, A, lda, B, ldb, 0.0, C, N);
}
// C (n x n) = A A^T (trans NoTrans, A n x k) or A^T A (trans Trans, A k x n): the upper
// triangle from the rank-k update, the lower one mirrored, so C is exactly symmetric.
void syrk(const float* A, float* C, int n, int k, CBLAS_TRANSPOSE trans, int lda) {
  cblas_ssyrk(CblasRowMajor, CblasUpper, trans, n, k, 1.0f, A, lda, 0.0f, C, n);
}
void syrk(const double* A, double* C, int n, int k, CBLAS_TRANSPOSE trans, int lda) {
  cblas_dsyrk(CblasRowMajor, CblasUpper, trans, n, k, 1.0, A, lda, 0.0, C, n);
}
void gemv(const float* A, const float* x, float* y, int M, int N, CBLAS_TRANSPOSE t) {
  cblas_sgemv(CblasRowMajor, t, M, N, 1.0f, A, std::max(1, N), x, 1, 0.0f, y, 1);
}
void gemv(const double* A, const double* x, double* y, int M, int N, CBLAS_TRANSPOSE t) {
  cblas_dgemv(CblasRowMajor, t, M, N, 1.0, A, std::max(1, N), x, 1, 0.0, y, 1);
}

constexpr int kDone = 0;
constexpr int kRefused = -1;

bool is_flag(int trans) {
  return trans == 0 || trans == 1;
}
CBLAS_TRANSPOSE to_cblas(int trans) {
  return trans == 1 ? CblasTrans : CblasNoTrans;
}

// The output is cleared before the product: some BLAS kernels scale the old contents by beta = 0
// instead of overwriting them, which would let a NaN in a fresh array survive into the result.
template <typename T>
int matrix_matrix_mult(const T* A, const T* B, T* C, int M, int N, int K, int transA, int transB) {
  if (!is_flag(transA) || !is_flag(transB) || M < 0 || N < 0 || K < 0) return kRefused;
  if (M == 0 || N == 0) return kDone;
  if (C == nullptr || (K > 0 && (A == nullptr || B == nullptr))) return kRefused;
  std::fill_n(C, static_cast<std::size_t>(M) * static_cast<std::size_t>(N), T{0});
  if (K == 0) return kDone;
  // Leading dimensions of A and B as stored: op(A) is M x K, op(B) is K x N.
  const int lda = transA == 1 ? M : K;
  const int ldb = transB == 1 ? K : N;
  if (A == B && M == N && transA != transB) {
    // The Gram matrix of one array (A A^T or A^T A): half the work of the general product.
    syrk(A, C, M, K, to_cblas(transA), lda);
    for (int i = 1; i < M; ++i)
      for (int j = 0; j < i; ++j)
        C[static_cast<std::size_t>(i) * M + j] = C[static_cast<std::size_t>(j) * M + i];
    return kDone;
  }
  gemm(A, B, C, M, N, K, to_cblas(transA), lda, to_cblas(transB), ldb);
  return kDone;
}

template <typename T>
int matrix_vector_mult(const T* A, const T* x, T* y, int M, int N, int trans) {
  if (!is_flag(trans) || M < 0 || N < 0) return kRefused;
  const int out = trans == 1 ? N : M;
  const int in = trans == 1 ? M : N;
  if (out == 0) return kDone;
  if (y == nullptr || (in > 0 && (A == nullptr || x == nullptr))) return kRefused;
  std::fill_n(y, static_cast<std::size_t>(out), T{0});
  if (in == 0) return kDone;
  gemv(A, x, y, M, N, to_cblas(trans));
  return kDone;
}

}  // namespace

extern "C" {

ZR_SIM_EXPORT void* zr_fftwf_malloc(size_t bytes) {
  if (ZRSIM_SERVICE_FAILS("zr_fftwf_malloc")) return nullptr;
  return fftwf_malloc(bytes);
}

ZR_SIM_EXPORT void zr_fftwf_free(void* buffer) {
  fftwf_free(buffer);
}

ZR_SIM_EXPORT zr_fftwf_plan zr_fftwf_plan_dft_r2c_3d(int n0, int n1, int n2, float* in,
                                                     zr_fftwf_complex* out, unsigned flags) {
  return to_handle(fftwf_plan_dft_r2c_3d(n0, n1, n2, in, out, flags));
}

ZR_SIM_EXPORT zr_fftwf_plan zr_fftwf_plan_dft_c2r_3d(int n0, int n1, int n2, zr_fftwf_complex* in,
                                                     float* out, unsigned flags) {
  return to_handle(fftwf_plan_dft_c2r_3d(n0, n1, n2, in, out, flags));
}

// A plan the planner refused is null; running it must not bring the host down.
ZR_SIM_EXPORT void zr_fftwf_execute(zr_fftwf_plan plan) {
  if (plan != nullptr) fftwf_execute(to_fftw(plan));
}

ZR_SIM_EXPORT void zr_fftwf_destroy_plan(zr_fftwf_plan plan) {
  if (plan != nullptr) fftwf_destroy_plan(to_fftw(plan));
}

ZR_SIM_EXPORT int zr_intel_matrix_matrix_mult_f(float* A, float* B, float* C, int M, int N, int K,
                                                int transA, int transB) {
  return matrix_matrix_mult(A, B, C, M, N, K, transA, transB);
}

ZR_SIM_EXPORT int zr_intel_matrix_matrix_mult_d(double* A, double* B, double* C, int M, int N,
                                                int K, int transA, int transB) {
  if (ZRSIM_SERVICE_FAILS("zr_intel_matrix_matrix_mult_d")) return kRefused;
  return matrix_matrix_mult(A, B, C, M, N, K, transA, transB);
}

ZR_SIM_EXPORT int zr_intel_matrix_vector_mult_f(float* A, float* x, float* y, int M, int N,
                                                int trans) {
  return matrix_vector_mult(A, x, y, M, N, trans);
}

ZR_SIM_EXPORT int zr_intel_matrix_vector_mult_d(double* A, double* x, double* y, int M, int N,
                                                int trans) {
  if (ZRSIM_SERVICE_FAILS("zr_intel_matrix_vector_mult_d")) return kRefused;
  return matrix_vector_mult(A, x, y, M, N, trans);
}

}  // extern "C"
