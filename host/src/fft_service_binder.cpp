/*
 * Binds six FFT entry points from the running process's own symbol table into C-linkage pointers
 * with default visibility, so other code loaded into the process can find them by name. The six
 * are buffer allocation and release, 3-D real-to-complex and complex-to-real planning, plan
 * execution and plan destruction.
 */
#include "service_lookup.h"
#include "zr/host_service_binders.h"

extern "C" {
__attribute__((visibility("default"))) zr_fftwf_malloc_ptr plugin_fftw_malloc = nullptr;
__attribute__((visibility("default"))) zr_fftwf_free_ptr plugin_fftw_free = nullptr;
__attribute__((visibility("default"))) zr_fftwf_plan_dft_r2c_3d_ptr plugin_fftw_plan_dft_r2c_3d =
    nullptr;
__attribute__((visibility("default"))) zr_fftwf_plan_dft_c2r_3d_ptr plugin_fftw_plan_dft_c2r_3d =
    nullptr;
__attribute__((visibility("default"))) zr_fftwf_execute_ptr plugin_fftw_execute = nullptr;
__attribute__((visibility("default"))) zr_fftwf_destroy_plan_ptr plugin_fftw_destroy_plan = nullptr;
}

bool InitMKLAccess() {
  // The pointers must be passed in the same order as zr::fft_service_names. The first name the
  // process lacks ends the lookup with false, and the pointers after it stay null.
  return zr::detail::bindInOrder(zr::fft_service_names, plugin_fftw_malloc, plugin_fftw_free,
                                 plugin_fftw_plan_dft_r2c_3d, plugin_fftw_plan_dft_c2r_3d,
                                 plugin_fftw_execute, plugin_fftw_destroy_plan);
}
