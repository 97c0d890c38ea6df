// Relevance vector regression: a sparse Bayesian linear model y ~ Phi w with one precision per
// weight and one noise precision, re-estimated by type-II maximum likelihood.
#pragma once

#include "zr/report.h"

namespace mlr {

// Phi: n x m, row-major; PhiTy: the m values Phi^T y. w (m values) receives the weights; a
// pruned weight is 0. Weights take part while their precision is below alphaMax; the run ends
// when the largest change of ln(alpha) is not above minDeltaLogAlpha, after maxIterations, or
// when a weight diverges (w then keeps the previous iteration's values). Progress and a summary
// go to `report`. Allocation failure throws NumericsError.
void RVM(double* Phi, int n, int m, double* y, double* PhiTy, double alpha0, double beta0,
         double* w, int maxIterations, double alphaMax, double minDeltaLogAlpha,
         zr::Report& report);

}  // namespace mlr
