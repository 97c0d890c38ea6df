// Special functions and distributions: log-gamma, incomplete gamma and beta functions and the
// inverse of the latter, the error-function family, the normal distribution and the
// Kolmogorov-Smirnov tail probability. Arguments outside a routine's domain that are listed
// below are reported through nrerror; the rest give whatever the arithmetic yields.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// ln Gamma(x) for x > 0 (Lanczos approximation); no argument check.
double gammln(double x);
// Continued fraction of the incomplete beta function (modified Lentz), for 0 < x < 1.
float betacf(double a, double b, double x);
// Regularised incomplete beta function I_x(a, b); 0 for x outside [0, 1]. Variant A reports
// a <= 0 or b <= 0 ("Bad a or b in routine betai") and returns x itself at x = 0 and x = 1.
float betai(float a, float b, float x);
// P(a, x) by its series into *result, ln Gamma(a) into *lngamma.
void gser(float* result, float a, float x, float* lngamma);
// Q(a, x) by its continued fraction into *result, ln Gamma(a) into *lngamma.
void gcf(float* result, float a, float x, float* lngamma);
// Q(a, x) = 1 - P(a, x) for a > 0, x >= 0.
float gammq(float a, float x);
// erfc(x) by a Chebyshev-fitted formula (fractional error below about 1.2e-7).
float erfcc(float x);
// Kolmogorov-Smirnov tail probability Q_KS(lambda); 1 when the series does not settle.
float probks(float lambda);

#if defined(ZR_NUMERICS_VARIANT_A)
// P(a, x) for a > 0, x >= 0.
float gammp(float a, float x);
// erfc(z) for z >= 0 by a Chebyshev expansion in double precision.
double erfccheb(double z);
double _erfc(double x);
double _erf(double x);
// x with erfc(x) = p for 0 < p < 2 (-100 for p >= 2, 100 for p <= 0); x with erf(x) = p.
double inverfc(double p);
double inverf(double p);
// Normal density, distribution function and quantile.
double normaldist_p(double x, double mu, double sigma);
double normaldist_cdf(double x, double mu, double sigma);
double normaldist_invcdf(double p, double mu, double sigma);
// x with I_x(a, b) = p (0 for p <= 0, 1 for p >= 1).
double invbetai(double p, double a, double b);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
