// Binders of the host's FFT and BLAS services. Unlike the host API binder, both test every
// lookup: a plug-in that needs a service cannot run without all of its functions.
#pragma once

#include "zr/host_services.h"

// The FFT service pointers, exported by the module under these plain names.
extern "C" {
extern zr_fftwf_malloc_ptr plugin_fftw_malloc;
extern zr_fftwf_free_ptr plugin_fftw_free;
extern zr_fftwf_plan_dft_r2c_3d_ptr plugin_fftw_plan_dft_r2c_3d;
extern zr_fftwf_plan_dft_c2r_3d_ptr plugin_fftw_plan_dft_c2r_3d;
extern zr_fftwf_execute_ptr plugin_fftw_execute;
extern zr_fftwf_destroy_plan_ptr plugin_fftw_destroy_plan;
}

// The BLAS service pointers, private to the module and named like the host functions.
namespace static_intf {
extern zr_intel_matrix_matrix_mult_f_ptr zr_intel_matrix_matrix_mult_f;
extern zr_intel_matrix_matrix_mult_d_ptr zr_intel_matrix_matrix_mult_d;
extern zr_intel_matrix_vector_mult_f_ptr zr_intel_matrix_vector_mult_f;
extern zr_intel_matrix_vector_mult_d_ptr zr_intel_matrix_vector_mult_d;
}  // namespace static_intf

// Binds the six FFT functions in order; false as soon as the process or one name is
// missing (the pointers bound before it stay set).
bool InitMKLAccess();
// Binds the four matrix-product functions in order, with the same rule.
bool InitMKLCBLASAccess();
