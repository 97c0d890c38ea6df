// Descriptive statistics and two-sample tests on 1-based float data x[1..n] (the bubble sorts
// are 0-based). The tests compute their statistic only; p values come from the conversions of
// conversions.h, except in pearsn_prob. Outputs not named for a routine are left untouched:
// the probability parameters of ttest, tutest, pearsn, spear and kstwo are not written.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Mean and sample variance (divisor n-1, corrected two-pass); n = 1 gives a NaN variance.
void avevar(float* data, unsigned long n, float* ave, float* var);
// Median of a sorted copy of data[1..n] (the mean of the two middle values for even n) and the
// sample variance; data is not changed.
void medvar(float* data, unsigned long n, float* med, float* var);
// Replaces the ascending w[1..n] by its ranks (ties get their mean rank); *s = sum of t^3 - t
// over the tie groups of size t.
void crank(unsigned long n, float* w, float* s);
// Student's t with pooled variance (0 when that variance is 0); prob is not written.
void ttest(float* x, unsigned long nA, float* y, unsigned long nB, float* t, float* prob);
// Welch's t for unequal variances (0 when both variances are 0); prob is not written.
void tutest(float* x, unsigned long nA, float* y, unsigned long nB, float* t, float* prob);
// Pearson's r (0 for n = 0 or a constant sample).
void pearsn2(float* x, float* y, unsigned long n, float* r);
void pearsn(float* x, float* y, unsigned long n, float* r, float* prob, float* z);
// r and its two-sided p value with n-2 degrees of freedom. Fewer than three pairs give p = 1
// (variant A: r = 0 and z = 0 as well); z is not written otherwise.
void pearsn_prob(float* x, float* y, unsigned long n, float* r, float* prob, float* z);
// Adds the pair (x, y) to the running count, sums and co-moments (all starting at 0; sxx, syy
// and sxy are the sums of squared and crossed deviations from the means) and gives r.
void pearsn_inc(float x, float y, float& n, float& sx, float& sy, float& sxx, float& syy,
                float& sxy, float* r);
// The same accumulators for the line y = a + b x (b = 0 while sxx is 0) and the mean of y.
void regr_inc(float x, float y, float& n, float& sx, float& sy, float& sxx, float& syy, float& sxy,
              float* a, float* b, float* ymean);
// Spearman's rank correlation with tie corrections: D = sum of squared rank differences, its
// normal deviate zD and two-sided p value pD, and rs. When every value of a sample is tied,
// rs = prs = 0 and zD, pD are not written; otherwise prs is not written.
void spear(float* x, float* y, unsigned long n, float* D, float* zD, float* pD, float* rs,
           float* prs);
// Two-sample Kolmogorov-Smirnov statistic d; sorts both samples; prob is not written.
void kstwo(float* x, unsigned long nA, float* y, unsigned long nB, float* d, float* prob);

// Stable ascending exchange sorts of a[0..n-1]; idx[k] receives the original position of the
// k-th sorted value.
void bubbleSort(float* a, int n);
void bubbleSortInd(float* a, int* idx, int n);

#if defined(ZR_NUMERICS_VARIANT_A)
// x when y >= x, else y.
double fmin(double x, double y);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
