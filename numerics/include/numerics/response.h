// Gamma density and the two-gamma haemodynamic response built from it (variant A).
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

#if defined(ZR_NUMERICS_VARIANT_A)
// Gamma density with shape h and rate l at t[0..n-1] into out (0 for t <= 0). Returns 1.
int gammapdf(int n, double* t, double h, double l, double* out);

// Response gamma (shape p[0]/p[2], scale p[2] s) minus the undershoot gamma (shape p[1]/p[3],
// scale p[3] s) divided by p[4] (the undershoot alone, negated, when p[4] < 0.001), with onset
// p[5] s and length p[6] s, computed on a grid of TR/nBins and sampled every TR into
// out[0..p[6]/TR]; scaled to a largest magnitude of 1 unless that is below 1e-4. Returns 1.
int twogammaHRF(float TR, float* p, int nBins, double* out);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
