// Sample tests offered beside the similarity core: a sign test against a fixed cut-off, an
// outlier-trimmed signal-to-noise measure with the Grubbs test, and a single-precision matrix
// writer. No operation of the plug-in calls them; they are built into the module unexported.
#pragma once

namespace mdss {

// x[1..n]. With the sample's median above 0, the fraction of values at or above 2.0; below 0,
// minus the fraction at or below -2.0; otherwise (and for n < 1) 0.
void nptest(const float* x, int n, float* result);

// x[1..n]. Trims outliers from both ends of the sorted sample by the Grubbs test at level
// alpha, then gives sqrt(k) gm / sqrt(sum (v - gm)^2) over the k kept values v, gm their
// geometric mean (of the positive values when their mean is above 0, of the magnitudes of the
// negative ones otherwise). At least three values are kept. 0 for n <= 2, for a sample holding
// a NaN and for a kept part whose values are all equal.
void grubbtest(const float* x, int n, float alpha, float* result);

// The Grubbs critical value for n values at level alpha: ((n-1)/sqrt(n)) sqrt(t^2/(n-2+t^2)),
// t the statistic whose two-sided p value with n-2 degrees of freedom is alpha/(2n).
double grubbsCriticalValue(int n, float alpha);

// Write the file with a[1][1..cols] .. a[rows][1..cols] one value per line, "%8.15g" of each
// float, whole or not at all. False when the file could not be written.
bool WriteFloatMatrix2Txt(const char* name, const float* const* a, int rows, int cols);

}  // namespace mdss
