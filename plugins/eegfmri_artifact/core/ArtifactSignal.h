// The cubic splines the corrections share and the medians of the heart-pulse search: plain
// arithmetic on arrays, without a converter.
#pragma once

namespace artifact {

// The natural-end spline through y[0..n-1] at unit spacing: interval i is
// y[i] + b[i] t + c[i] t^2 + d[i] t^3 for t in [0, 1].
void GetSplineRepresentation(double* y, double* b, double* c, double* d, int n);
// The second-order coefficients c of the unit-spacing spline alone, equal to those of
// GetSplineRepresentation; its b and d follow from y and c (UnitSplineB, UnitSplineD).
void GetSplineCurvature(const double* y, double* c, int n);
// The spline through y at knot distances h[0..n-2]; b, c and d serve as work space.
void GetIrregularSplineRepresentation(double* h, double* y, double* b, double* c, double* d, int n);

// The middle value of count values (sorted in place): values[count / 2] once sorted.
double Median(double* values, int count);
// The median found by narrowing a histogram window around the mean; values stay as they are.
double FastMedian(const double* values, int count);

}  // namespace artifact
