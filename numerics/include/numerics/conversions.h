// Conversions between test statistics and p values. p values of F and chi-square are upper
// tails, those of t, r and z two-sided. A zero number of degrees of freedom gives p = 1 in every
// forward conversion. The two variants differ in their sets and in some guards (noted).
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Upper-tail p of F with df1, df2 degrees of freedom. Variant A: 1 for F <= 0; variant B: 0 for
// F < 0.
float F_to_p(float F, unsigned long df1, unsigned long df2);
// Two-sided p of t. Variant A: 1 for df < 2.
float t_to_p(float t, unsigned long df);

#if defined(ZR_NUMERICS_VARIANT_A)
// Two-sided p of a correlation r with df degrees of freedom (1 for r = 0, 0 for r = 1).
float r_to_p(double r, unsigned long df);
// Upper-tail p of chi-square.
float X2_to_p(float chi2, unsigned long df);
// Two-sided p of a standard normal z.
double z_to_p(double z);
// Closed inversions in double precision: the positive z or t whose two-sided p is p (0 for p
// outside (0, 1)), the F whose upper-tail p is p (1 for p outside (0, 1)).
double p_to_z(double p);
double p_to_F(double p, double df1, double df2);
double p_to_t(double p, double df);
#else
// Two-sided p of a correlation r over n pairs (n - 2 degrees of freedom; 1 for n <= 2 and for
// r = 0, 0 for r = 1).
float r_to_p(float r, unsigned long n);
// y sqrt(-2 ln(y^2) / y^2) with y = 1 - p, i.e. sqrt(-4 ln(1 - p)) (p = 1 taken as 0.9999999).
// Not the normal quantile: about 1.665 at p = 0.5.
float p_to_z(float p);
// The statistic by the 25-step search below: t from t = 4, F from F = 10, both with step 2.
float p_to_t(float p, unsigned long df);
float p_to_F(float p, unsigned long df1, unsigned long df2);
#endif

// The r whose r_to_p is p, by 25 steps of a search from r = 0.4 with step 0.2 that moves down
// when the p of the current r is below the target, up otherwise, and halves the step at every
// change of direction (the first move down included); k is the degrees of freedom in variant
// A and the number of pairs in variant B. The result is clamped to [0, 1].
float p_to_r(float p, unsigned long k);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
