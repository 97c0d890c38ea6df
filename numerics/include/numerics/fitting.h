// Least-squares fitting: general linear least squares by singular value decomposition over a
// caller's basis (powers, Legendre polynomials and their two- and three-dimensional products
// over an image grid) and non-linear least squares by the Levenberg-Marquardt method. All
// arrays are 1-based.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Fills basis[1..na] with the basis functions at x.
using BasisFunction = void (*)(float x, float* basis, int na);
// Model value at x in *y and its derivatives by a[1..na] in dyda[1..na].
using ModelFunction = void (*)(float x, float* a, float* y, float* dyda, int na);

// Straight line y = a + b x through x[1..ndata], y[1..ndata] with the standard errors of a and
// b and the chi-square. weighted != 0 uses the standard deviations sig[1..ndata] and gives the
// goodness of fit q = gammq((ndata-2)/2, chi2/2) (ndata must exceed 2); unweighted, sig is not
// read, q = 1 and the errors are scaled by the scatter sqrt(chi2/(ndata-2)).
void fit(float* x, float* y, int ndata, float* sig, int weighted, float* a, float* b, float* siga,
         float* sigb, float* chi2, float* q);

// Fits y[1..ndata] (standard deviations sig) by the na basis functions: coefficients a[1..na],
// the decomposition in u[1..ndata][1..na], v[1..na][1..na], w[1..na] (singular values below
// 1e-5 of the largest set to 0) and the chi-square.
void svdfit(float* x, float* y, float* sig, int ndata, float* a, int na, float** u, float** v,
            float* w, float* chisq, BasisFunction funcs);

// Powers 1, x, x^2, ... into p[1..n].
void fpoly(float x, float* p, int n);

#if defined(ZR_NUMERICS_VARIANT_A)
// Grid of the product Legendre bases: g_dim x g_dim (x g_dim_z) voxels, products up to total
// degree g_nbsfns_dim.
extern int g_dim, g_dim_z, g_nbsfns_dim;

// Legendre polynomials P0..P(n-1) at x into p[1..n]; p[2] = x is always written.
void fleg(float x, float* p, int n);
// Products P_i(u) P_j(v), i + j <= g_nbsfns_dim (i outer), at the 1-based pixel number x of a
// 256 x 256 image mapped to u, v in [-1, 1); (N+1)(N+2)/2 values. na is not read.
void fleg2D(float x, float* basis, int na);
// Products P_i(u) P_j(v) P_l(w), i + j + l <= g_nbsfns_dim (i outer, l inner), at the 1-based
// voxel number x of the g_dim x g_dim x g_dim_z grid, x fastest; (N+1)(N+2)(N+3)/6 values.
void fleg3D(float x, float* basis, int na);
#endif

// Sum of Gaussians a[i] exp(-((x - a[i+1]) / a[i+2])^2) over i = 1, 4, ... <= na-1.
void fgauss(float x, float* a, float* y, float* dyda, int na);

#if defined(ZR_NUMERICS_VARIANT_B)
// One Levenberg-Marquardt step over the parameters with fitted[j] != 0. Start a fit with
// *lambda < 0, iterate while *chisq improves, finish with *lambda = 0 for the covariance in
// covar[1..na][1..na]. Keeps private state between the calls of one fit: one fit at a time
// (a new start discards an unfinished one). A singular curvature matrix, and a call with
// *lambda >= 0 while no fit is in progress, go to nrerror.
void mrqmin(float* x, float* y, float* sig, int ndata, float* a, int* fitted, int na, float** covar,
            float** alpha, float* chisq, ModelFunction funcs, float* lambda);
// Curvature alpha[1..mfit][1..mfit], gradient beta[1..mfit] and chi-square at a.
void mrqcof(float* x, float* y, float* sig, int ndata, float* a, int* fitted, int na, float** alpha,
            float* beta, float* chisq, ModelFunction funcs);
// Spreads the mfit x mfit covariance over covar[1..na][1..na], zero for fixed parameters.
void covsrt(float** covar, int na, int* fitted, int mfit);
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
