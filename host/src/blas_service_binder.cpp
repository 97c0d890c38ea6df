/*
 * Binds the four matrix multiply entry points (float and double, matrix-matrix and matrix-vector)
 * from the running process's own exported symbols, taking their names by position from
 * zr::blas_service_names.
 */
#include "service_lookup.h"
#include "zr/host_service_binders.h"

namespace static_intf {
zr_intel_matrix_matrix_mult_f_ptr zr_intel_matrix_matrix_mult_f = nullptr;
zr_intel_matrix_matrix_mult_d_ptr zr_intel_matrix_matrix_mult_d = nullptr;
zr_intel_matrix_vector_mult_f_ptr zr_intel_matrix_vector_mult_f = nullptr;
zr_intel_matrix_vector_mult_d_ptr zr_intel_matrix_vector_mult_d = nullptr;
}  // namespace static_intf

bool InitMKLCBLASAccess() {
  using namespace static_intf;
  // Argument order must match the order of the names; lookup stops at the first missing name and
  // returns false, leaving that pointer and all later ones null.
  return zr::detail::bindInOrder(zr::blas_service_names, zr_intel_matrix_matrix_mult_f,
                                 zr_intel_matrix_matrix_mult_d, zr_intel_matrix_vector_mult_f,
                                 zr_intel_matrix_vector_mult_d);
}
