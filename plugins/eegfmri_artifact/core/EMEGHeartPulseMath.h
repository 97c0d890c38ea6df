// Small numerical helpers shared by the heart-pulse routines.
#pragma once

#include <cmath>

// Solves poly(s) = target by Newton's method from s, to a step of at most 1e-10; stops at a
// vanishing slope rather than divide by it.
template <typename F, typename D>
double SolveNewton(double s, double target, F poly, D slope) {
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double g = slope(s);
    if (g == 0.0 || !std::isfinite(g)) break;
    const double step = (poly(s) - target) / g;
    s -= step;
    if (std::fabs(step) <= 1e-10) break;
  }
  return s;
}
