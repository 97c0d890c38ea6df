// Analysis utilities: component features (scaling, skewness, kurtosis, entropy, autocorrelation,
// best reference correlation, band-power fractions, the clustered fraction of a map), the
// spectra they rest on, a 3-D cluster count and small array helpers. Matrices are 0-based
// float** from the library's allocators; "row-wise" routines take one signal per row,
// "column-wise" ones one signal per column (rows are time points). Counts are int; features go
// into caller-owned arrays, one value per signal. Nothing is checked or reported beyond what
// is noted; degenerate data give the floating-point result (0/0 and the like).
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// out[0..min(n, nout)-1] = in; out[n..nout-1] = 0.
void zeropad(float* in, int n, float* out, int nout);
// In the ascending v[0..n-1], idx[pos] = the position of the sample nearest to value among the
// first sample above it and the one before (a tie goes to the lower; 0 when already v[0] is
// above value). idx is not written when no sample lies above value.
void search_val(float* v, float value, int n, int pos, int* idx);
// Smallest / largest of a[0..n-1] and its first position (a[0] and 0 for n < 2).
int FindMinimum(int* a, int n, int& idx);
int FindMaximum(int* a, int n, int& idx);
// malloc'd list of the ascending positions i with v[i] < c (mode 0), == c (mode 1) or > c
// (other modes), count entries long; release with free.
int* CompareVec2Const(int mode, float* v, int n, float c, int& count);
int* CompareiVec2Const(int mode, int* v, int n, float c, int& count);
// malloc'd a[0..na-1], b[0..nb-1], c[0..nc-1] in that order; release with free.
int* ConcatenateVector(int* a, int na, int* b, int nb, int* c, int nc);

// Column-wise, n rows, m columns: each column rescaled in place to [0, 1].
void ICA_tscale(float** M, int n, int m);
// Column-wise, n rows: for each of the ny columns of Y, the largest |r| with the nx columns
// of X (rmax), the 1-based number of that column (best; 1 when no |r| exceeds 0) and the
// standard deviation of the Y column (sd).
void ICA_rank_tc(float** X, float** Y, int nx, int n, int ny, float* rmax, float* best, float* sd);
// out[0..n-1] rescaled to [0, 1] from |ln in|, from ln |in| and from exp(in) respectively.
void norm_log1(float* in, int n, float* out);
void norm_log2(float* in, int n, float* out);
void norm_exp(float* in, int n, float* out);
// Row-wise, R rows of m samples: skewness, excess kurtosis (-3 for m = 1) and
// -sum x log2 x over the positive samples. M is not changed.
void skew(float** M, int R, int m, float* out);
void kurt(float** M, int R, int m, float* out);
void entropy(float** M, int R, int m, float* out);
// Column-wise, n rows, m columns: lag-one autocorrelation of the standardised column
// (sum z_i z_(i+1) over sum z_i^2, i < n-1) and its magnitude.
void IC_autocorr(float** M, int n, int m, float* ac, float* absac);
// R rows of 5 band values: every row of P is divided in place by its largest value, then out
// is P divided column by column by the column's largest value.
void norm_bands(float** P, int R, float** out);
// Row-wise, nf bins on the ascending axis freq[0..nf-1]: fractions of each row's power in the
// bands split at 0.032, 0.08, 0.2 and 0.4 times f/2 (5 bands when the last frequency exceeds
// 0.1, 4 from 0.05, else 3; unused outputs of the 5 are 0). The bin nearest an edge starts the
// next band; an edge beyond the last frequency leaves the bands above it empty.
void pow_contrib(float** P, int R, int nf, float* freq, float** out, float f);

// Symmetric Hamming window w[1..n] (w[1] = 1 for n = 1).
void hamming(int n, float* w);
// Periodogram P[1..nfft] (both halves) of x[1..n] windowed by w[1..n], normalised by the
// window's power; nfft a power of two, n <= nfft.
void period(float* x, float* w, int n, int nfft, float* P);
// Row-wise, R rows of n samples: one-sided power spectrum averaged over nseg Hamming-windowed
// segments of seglen standardised samples, consecutive segments overlap samples apart less
// than seglen; out[r][0..nh-1] and the frequencies freq[0..nh-1] for the sampling rate fs,
// with nh = nfft/2 + 1 (even nfft) or (nfft+1)/2.
void power(float** X, int R, int n, int seglen, int overlap, int nseg, int nfft, float* freq,
           float fs, float** out);
// Row-wise: the fraction of each row's values in nbins equal bins from its smallest to its
// largest value; a value on an edge belongs to the bin that ends there, the largest to the last.
void histogram(float** X, int R, int n, int nbins, float** out);
// Voxels 0..n-1 at xyz[i][0..2] with val[i] > thr, grouped into 26-connected clusters; every
// voxel of a cluster of at least minsize voxels gets the cluster's size in labels, every other
// voxel 0. Returns the number of such clusters; labels is not written when no voxel is above
// thr.
int nclu3D(float* val, int** xyz, int n, float thr, int minsize, int* labels);
// Row-wise maps of n voxels: the fraction of the supra-threshold voxels (positive parts and
// negated negative parts separately) that lie in clusters of at least minsize voxels.
void clustering(float** maps, int** xyz, int R, int n, float thr, int minsize, float* out);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
