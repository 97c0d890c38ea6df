// The host's numerical services: a single-precision FFT with the FFTW3 interface and dense
// row-major matrix products. Plug-ins bind them by name at run time and call them through
// pointers of the types below; the host exports them under these names with C linkage.
//
// FFT conventions are FFTW3's: complex values are (real, imaginary) float pairs, 3-D arrays are
// row-major with the first size the slowest dimension, r2c gives n0 x n1 x (n2/2 + 1) complex
// values, and neither direction normalises (c2r after r2c returns the input times n0*n1*n2).
//
// Matrix products: arrays are dense, row-major and contiguous; a transpose flag is 0 for the
// matrix as stored and 1 for its transpose. The output is overwritten with the product, never
// accumulated into. Result 0 = done; nonzero = refused (bad flag, size or pointer), output
// untouched.
#pragma once

#include <stddef.h>

#include <array>

extern "C" {

typedef struct zr_fftwf_plan_s* zr_fftwf_plan;
typedef float zr_fftwf_complex[2];

// Function types, one per service; the binders store pointers to them.
typedef void* zr_fftwf_malloc_fn(size_t bytes);
typedef void zr_fftwf_free_fn(void* buffer);
typedef zr_fftwf_plan zr_fftwf_plan_dft_r2c_3d_fn(int n0, int n1, int n2, float* in,
                                                  zr_fftwf_complex* out, unsigned flags);
typedef zr_fftwf_plan zr_fftwf_plan_dft_c2r_3d_fn(int n0, int n1, int n2, zr_fftwf_complex* in,
                                                  float* out, unsigned flags);
typedef void zr_fftwf_execute_fn(zr_fftwf_plan plan);
typedef void zr_fftwf_destroy_plan_fn(zr_fftwf_plan plan);

// C (M x N) = op(A) (M x K) * op(B) (K x N).
typedef int zr_intel_matrix_matrix_mult_f_fn(float* A, float* B, float* C, int M, int N, int K,
                                             int transA, int transB);
typedef int zr_intel_matrix_matrix_mult_d_fn(double* A, double* B, double* C, int M, int N, int K,
                                             int transA, int transB);
// A is stored M x N. trans 0: y (M values) = A x (N values); trans 1: y (N) = A^T x (M).
typedef int zr_intel_matrix_vector_mult_f_fn(float* A, float* x, float* y, int M, int N, int trans);
typedef int zr_intel_matrix_vector_mult_d_fn(double* A, double* x, double* y, int M, int N,
                                             int trans);

typedef zr_fftwf_malloc_fn* zr_fftwf_malloc_ptr;
typedef zr_fftwf_free_fn* zr_fftwf_free_ptr;
typedef zr_fftwf_plan_dft_r2c_3d_fn* zr_fftwf_plan_dft_r2c_3d_ptr;
typedef zr_fftwf_plan_dft_c2r_3d_fn* zr_fftwf_plan_dft_c2r_3d_ptr;
typedef zr_fftwf_execute_fn* zr_fftwf_execute_ptr;
typedef zr_fftwf_destroy_plan_fn* zr_fftwf_destroy_plan_ptr;
typedef zr_intel_matrix_matrix_mult_f_fn* zr_intel_matrix_matrix_mult_f_ptr;
typedef zr_intel_matrix_matrix_mult_d_fn* zr_intel_matrix_matrix_mult_d_ptr;
typedef zr_intel_matrix_vector_mult_f_fn* zr_intel_matrix_vector_mult_f_ptr;
typedef zr_intel_matrix_vector_mult_d_fn* zr_intel_matrix_vector_mult_d_ptr;

// The host's own declarations, for the stand-in host and tests that call it directly. Plug-in
// code leaves ZR_HOST_SERVICES_DECLARE undefined: it must not link against these names, and its
// BLAS pointers carry the same names.
#ifdef ZR_HOST_SERVICES_DECLARE
#ifdef ZR_SIM_EXPORT
#define ZR_HOST_SERVICES_API ZR_SIM_EXPORT
#else
#define ZR_HOST_SERVICES_API
#endif
ZR_HOST_SERVICES_API zr_fftwf_malloc_fn zr_fftwf_malloc;
ZR_HOST_SERVICES_API zr_fftwf_free_fn zr_fftwf_free;
ZR_HOST_SERVICES_API zr_fftwf_plan_dft_r2c_3d_fn zr_fftwf_plan_dft_r2c_3d;
ZR_HOST_SERVICES_API zr_fftwf_plan_dft_c2r_3d_fn zr_fftwf_plan_dft_c2r_3d;
ZR_HOST_SERVICES_API zr_fftwf_execute_fn zr_fftwf_execute;
ZR_HOST_SERVICES_API zr_fftwf_destroy_plan_fn zr_fftwf_destroy_plan;
ZR_HOST_SERVICES_API zr_intel_matrix_matrix_mult_f_fn zr_intel_matrix_matrix_mult_f;
ZR_HOST_SERVICES_API zr_intel_matrix_matrix_mult_d_fn zr_intel_matrix_matrix_mult_d;
ZR_HOST_SERVICES_API zr_intel_matrix_vector_mult_f_fn zr_intel_matrix_vector_mult_f;
ZR_HOST_SERVICES_API zr_intel_matrix_vector_mult_d_fn zr_intel_matrix_vector_mult_d;
#undef ZR_HOST_SERVICES_API
#endif

}  // extern "C"

namespace zr {

// Names in the order the binders look them up.
inline constexpr std::array<const char*, 6> fft_service_names = {
    "zr_fftwf_malloc",          "zr_fftwf_free",    "zr_fftwf_plan_dft_r2c_3d",
    "zr_fftwf_plan_dft_c2r_3d", "zr_fftwf_execute", "zr_fftwf_destroy_plan"};

inline constexpr std::array<const char*, 4> blas_service_names = {
    "zr_intel_matrix_matrix_mult_f", "zr_intel_matrix_matrix_mult_d",
    "zr_intel_matrix_vector_mult_f", "zr_intel_matrix_vector_mult_d"};

// The flags value the callers pass to the planners (FFTW's "estimate").
inline constexpr unsigned fftw_estimate = 64U;

}  // namespace zr
