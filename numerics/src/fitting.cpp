/*
 * Least-squares fitting on 1-based arrays. fit solves a straight line in closed form, and svdfit
 * solves a linear model by singular value decomposition of a design matrix built from a basis
 * callback such as fpoly, fleg, fleg2D or fleg3D. fgauss is a model callback for mrqmin, a
 * Levenberg-Marquardt fit that keeps its work arrays in one file-scope FitState between calls:
 * start with lambda < 0, take one step per call, and finish with lambda == 0 to get the covariance
 * and free the state.
 */
#include "numerics/fitting.h"

#include <cmath>
#include <memory>
#include <utility>

#include "numerics/eigen.h"
#include "numerics/error.h"
#include "numerics/special.h"
#include "numerics/svd.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

using detail::WorkMatrix;
using detail::WorkVector;

// Fits y = a + b x over points 1..ndata. When weighted is set, each point counts 1/sig[i]^2;
// otherwise sig is never read.
void fit(float* x, float* y, int ndata, float* sig, int weighted, float* a, float* b, float* siga,
         float* sigb, float* chi2, float* q) {
  float sx = 0, sy = 0, sw = 0;
  if (weighted) {
    for (int i = 1; i <= ndata; ++i) {
      const float wt = 1.0f / (sig[i] * sig[i]);
      sw += wt;
      sx += x[i] * wt;
      sy += y[i] * wt;
    }
  } else {
    for (int i = 1; i <= ndata; ++i) {
      sx += x[i];
      sy += y[i];
    }
    sw = static_cast<float>(ndata);
  }
  // Centring x on its (weighted) mean keeps the slope free of cancellation.
  const float xbar = sx / sw;
  float stt = 0, slope = 0;
  // In the weighted case t is already divided by sig, so t * y[i] / sig[i] carries the full
  // 1/sig^2 weight.
  for (int i = 1; i <= ndata; ++i) {
    if (weighted) {
      const float t = (x[i] - xbar) / sig[i];
      stt += t * t;
      slope += t * y[i] / sig[i];
    } else {
      const float t = x[i] - xbar;
      stt += t * t;
      slope += t * y[i];
    }
  }
  *b = slope / stt;
  *a = (sy - sx * *b) / sw;
  *siga = std::sqrt((1 + sx * sx / (sw * stt)) / sw);
  *sigb = std::sqrt(1 / stt);
  float sum = 0;
  for (int i = 1; i <= ndata; ++i) {
    const float r = weighted ? (y[i] - *a - *b * x[i]) / sig[i] : y[i] - *a - *b * x[i];
    sum += r * r;
  }
  *chi2 = sum;
  // Weighted: q is gammq of (ndata - 2) / 2 and chi2 / 2. Unweighted: q is fixed at 1, and both
  // uncertainties are scaled by the residual scatter over ndata - 2 degrees of freedom.
  if (weighted) {
    *q = gammq(0.5f * static_cast<float>(ndata - 2), 0.5f * sum);
  } else {
    *q = 1;
    const float scatter = std::sqrt(sum / static_cast<float>(ndata - 2));
    *siga *= scatter;
    *sigb *= scatter;
  }
}

// Row i of u becomes the basis values at x[i] divided by sig[i], and b[i] becomes y[i] / sig[i].
// svdcmp is handed u, w and v, and svbksb then solves for a with the same three.
void svdfit(float* x, float* y, float* sig, int ndata, float* a, int na, float** u, float** v,
            float* w, float* chisq, BasisFunction funcs) {
  WorkVector<float> b(1, ndata), basis(1, na);
  for (int i = 1; i <= ndata; ++i) {
    funcs(x[i], basis.get(), na);
    const float inv_sig = 1.0f / sig[i];
    for (int j = 1; j <= na; ++j) u[i][j] = basis[j] * inv_sig;
    b[i] = y[i] * inv_sig;
  }
  svdcmp(u, ndata, na, w, v);
  float wmax = 0;
  for (int j = 1; j <= na; ++j)
    if (w[j] > wmax) wmax = w[j];
  // Singular values under 1e-5 of the largest are zeroed before back-substitution; with wmax = 2
  // the cut is 2e-5.
  const float thresh = static_cast<float>(wmax * 1.0e-5);
  for (int j = 1; j <= na; ++j)
    if (w[j] < thresh) w[j] = 0;
  svbksb(u, w, v, ndata, na, b.get(), a);
  float sum = 0;
  for (int i = 1; i <= ndata; ++i) {
    funcs(x[i], basis.get(), na);
    float model = 0;
    for (int j = 1; j <= na; ++j) model += a[j] * basis[j];
    const float r = (y[i] - model) / sig[i];
    sum += r * r;
  }
  *chisq = sum;
}

// p[j] = x^(j-1); x = 2, n = 4 gives 1, 2, 4, 8.
void fpoly(float x, float* p, int n) {
  p[1] = 1;
  for (int j = 2; j <= n; ++j) p[j] = p[j - 1] * x;
}

#if defined(ZR_NUMERICS_VARIANT_A)
int g_dim = 128;
int g_dim_z = 128;
int g_nbsfns_dim = 2;

// Fills p[1..n] with P_0..P_(n-1) at x, and writes p[2] even when n is 1. At x = 0.5 the j = 3
// step gives (3 * 0.25 - 1) / 2 = -0.125.
void fleg(float x, float* p, int n) {
  p[1] = 1;
  p[2] = x;
  // Bonnet's recursion: k P_k = (2k-1) x P_(k-1) - (k-1) P_(k-2), with P_k in p[k+1].
  for (int j = 3; j <= n; ++j) {
    const float k = static_cast<float>(j - 1);
    p[j] = ((2 * k - 1) * x * p[j - 1] - (k - 1) * p[j - 2]) / k;
  }
}

// x is a 1-based index on a 256-wide grid. Column q % 256 and row q / 256 map to [-1, 1) by (c -
// 128) / 128, so x = 1 gives u = v = -1. Only terms with i + j <= n + 1 are kept, 6 when
// g_nbsfns_dim = 2.
void fleg2D(float x, float* basis, int) {
  const int n = g_nbsfns_dim + 1;
  WorkVector<float> pu(1, n + 1), pv(1, n + 1);
  const int q = static_cast<int>(x) - 1;
  const float u = (static_cast<float>(q % 256) - 128) / 128;
  const float v = (static_cast<float>(q / 256) - 128) / 128;
  fleg(u, pu.get(), n);
  fleg(v, pv.get(), n);
  int k = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n + 1 - i; ++j) basis[k++] = pu[i] * pv[j];
}

// Same scheme on a g_dim by g_dim by g_dim_z grid, keeping terms with i + j + l <= n + 2, which is
// 10 terms for n = 3.
void fleg3D(float x, float* basis, int) {
  const int n = g_nbsfns_dim + 1;
  WorkVector<float> pu(1, n + 1), pv(1, n + 1), pw(1, n + 1);
  const long q = static_cast<long>(x) - 1;
  const long d = g_dim, plane = d * d;
  const float half = static_cast<float>(g_dim) / 2, half_z = static_cast<float>(g_dim_z) / 2;
  const float u = (static_cast<float>((q % plane) % d) - half) / half;
  const float v = (static_cast<float>((q % plane) / d) - half) / half;
  const float w = (static_cast<float>(q / plane) - half_z) / half_z;
  fleg(u, pu.get(), n);
  fleg(v, pv.get(), n);
  fleg(w, pw.get(), n);
  int k = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n + 1 - i; ++j)
      for (int l = 1; l <= n + 2 - i - j; ++l) basis[k++] = pu[i] * pv[j] * pw[l];
}
#endif

// a holds triples of amplitude, centre and width from a[1], and dyda gets the partial derivatives
// in that order. With na = 6 the loop visits i = 1 and 4.
void fgauss(float x, float* a, float* y, float* dyda, int na) {
  *y = 0;
  for (int i = 1; i <= na - 1; i += 3) {
    const float arg = (x - a[i + 1]) / a[i + 2];
    const float ex = std::exp(-arg * arg);
    *y += a[i] * ex;
    dyda[i] = ex;
    const float k = a[i] * ex * 2 * arg;
    dyda[i + 1] = k / a[i + 2];
    dyda[i + 2] = k * arg / a[i + 2];
  }
}

#if defined(ZR_NUMERICS_VARIANT_B)
namespace {

// What mrqmin keeps between the calls of one fit.
struct FitState {
  FitState(int na, int mfit)
      : mfit(mfit), atry(1, na), beta(1, na), da(1, na), oneda(1, mfit, 1, 1) {}
  int mfit;
  float ochisq = 0;
  WorkVector<float> atry, beta, da;
  WorkMatrix<float> oneda;
};
std::unique_ptr<FitState> g_fit;

}  // namespace

// Only parameters whose fitted flag is set enter alpha and beta, in their original order. The
// lower triangle is accumulated first and then mirrored.
void mrqcof(float* x, float* y, float* sig, int ndata, float* a, int* fitted, int na, float** alpha,
            float* beta, float* chisq, ModelFunction funcs) {
  int mfit = 0;
  for (int j = 1; j <= na; ++j)
    if (fitted[j]) ++mfit;
  for (int j = 1; j <= mfit; ++j) {
    for (int k = 1; k <= j; ++k) alpha[j][k] = 0;
    beta[j] = 0;
  }
  WorkVector<float> dyda(1, na);
  float sum = 0;
  for (int i = 1; i <= ndata; ++i) {
    float ym = 0;
    funcs(x[i], a, &ym, dyda.get(), na);
    const float iw = 1.0f / (sig[i] * sig[i]);
    const float dy = y[i] - ym;
    for (int l = 1, j = 0; l <= na; ++l) {
      if (!fitted[l]) continue;
      ++j;
      const float wt = dyda[l] * iw;
      for (int m = 1, k = 0; m <= l; ++m)
        if (fitted[m]) alpha[j][++k] += wt * dyda[m];
      beta[j] += dy * wt;
    }
    sum += dy * dy * iw;
  }
  *chisq = sum;
  for (int j = 2; j <= mfit; ++j)
    for (int k = 1; k < j; ++k) alpha[k][j] = alpha[j][k];
}

// Spreads the leading mfit by mfit block to the positions of the fitted parameters. Going from the
// last parameter down moves each entry before anything lands on it: with na = 3 and parameter 2
// frozen, 2 swaps with 3, then 1 with itself.
void covsrt(float** covar, int na, int* fitted, int mfit) {
  for (int i = mfit + 1; i <= na; ++i)
    for (int j = 1; j <= i; ++j) covar[i][j] = covar[j][i] = 0;
  int k = mfit;
  for (int j = na; j >= 1; --j) {
    if (!fitted[j]) continue;
    for (int i = 1; i <= na; ++i) std::swap(covar[i][k], covar[i][j]);
    for (int i = 1; i <= na; ++i) std::swap(covar[k][i], covar[j][i]);
    --k;
  }
}

// Each step scales alpha's diagonal by 1 + lambda and tries a + da. A lower chisq keeps the trial
// and divides lambda by 10; otherwise lambda is multiplied by 10 and chisq is restored.
void mrqmin(float* x, float* y, float* sig, int ndata, float* a, int* fitted, int na, float** covar,
            float** alpha, float* chisq, ModelFunction funcs, float* lambda) {
  if (*lambda < 0) {
    int mfit = 0;
    for (int j = 1; j <= na; ++j)
      if (fitted[j]) ++mfit;
    g_fit.reset();
    g_fit = std::make_unique<FitState>(na, mfit);
    *lambda = 0.001f;
    mrqcof(x, y, sig, ndata, a, fitted, na, alpha, g_fit->beta.get(), chisq, funcs);
    g_fit->ochisq = *chisq;
    for (int j = 1; j <= na; ++j) g_fit->atry[j] = a[j];
  }
  if (!g_fit) nrerror("mrqmin: no fit in progress (start with lambda < 0)");
  FitState& s = *g_fit;
  for (int j = 1; j <= s.mfit; ++j) {
    for (int k = 1; k <= s.mfit; ++k) covar[j][k] = alpha[j][k];
    covar[j][j] = alpha[j][j] * (1 + *lambda);
    s.oneda[j][1] = s.beta[j];
  }
  gaussj(covar, s.mfit, s.oneda.get(), 1);
  for (int j = 1; j <= s.mfit; ++j) s.da[j] = s.oneda[j][1];
  if (*lambda == 0) {
    covsrt(covar, na, fitted, s.mfit);
    g_fit.reset();
    return;
  }
  for (int l = 1, m = 0; l <= na; ++l)
    if (fitted[l]) s.atry[l] = a[l] + s.da[++m];
  // The trial's alpha and beta land in covar and s.da, which act as scratch until the accept
  // branch copies them.
  mrqcof(x, y, sig, ndata, s.atry.get(), fitted, na, covar, s.da.get(), chisq, funcs);
  if (*chisq < s.ochisq) {
    *lambda *= 0.1f;
    s.ochisq = *chisq;
    for (int j = 1; j <= s.mfit; ++j) {
      for (int k = 1; k <= s.mfit; ++k) alpha[j][k] = covar[j][k];
      s.beta[j] = s.da[j];
    }
    for (int l = 1; l <= na; ++l) a[l] = s.atry[l];
  } else {
    *lambda *= 10;
    *chisq = s.ochisq;
  }
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
