// EEG/MEG signal routines offered beside the channel-configuration and OBS plug-ins: regularised
// and truncated-SVD inverses, a matrix square root, whitening, spline upsampling, FFT
// convolution, moving averages, haemodynamic and window weights, the spherical-head dipole
// potential, a delimited-string reader and small text writers.
//
// Built over the numerics library's variant A. Matrices are its row-pointer matrices; "0-based"
// and "1-based" name their index ranges. Stated preconditions are checked at the routine's edge
// and reported through numerics::nrerror (which throws numerics::NumericsError); sizes below 1
// elsewhere leave the outputs untouched. Not re-entrant (the library keeps static state).
#pragma once

#include <cstdio>
#include <string>

namespace emeg {

// A (n x n, row-major) := pseudo-inverse of A + lambda I, computed in single precision (singular
// values below 1e-6 of the largest dropped). The last argument is not used.
void SVDregInverse(double* A, int n, float lambda, float unused);
// (Re, Im) := the inverse of the complex n x n matrix Re + i Im (both row-major), through the
// pseudo-inverse of the real 2n x 2n form [[Re, -Im], [Im, Re]]. The float arguments are not used.
void CSVDregInverse(double* Re, double* Im, int n, float unused1, float unused2);

// A (0-based n x n) := its square root by the product form of the Denman-Beavers iteration, for
// a matrix without eigenvalues on the closed negative real axis (at most 10000 steps).
void getSQRTMatrix(float** A, int n);

// Whitening of the data X (0-based, n rows = observations, p columns = variables): the
// covariance (divisor n, also written to "Covariance.txt" in the working folder), its
// eigenvalues l1 >= l2 >= ... and eigenvectors e_i; k = the first i with l_i <= frac l1 (p when
// none). W (0-based k x p) has rows l_i^(-1/2) e_i, Dw (0-based p x k) columns l_i^(1/2) e_i.
// Returns k and stores it in *k; n or p below 1 give 0 and write nothing.
int whitening(float** X, int n, int p, float frac, float** W, float** Dw, int* k);

// Truncated-SVD forms of the 0-based n x n A = U diag(w) V^T: singular values at or below
// max(w) 10^e are dropped. Ainv := V diag(1/w) U^T. Both return 1; the output may be A itself.
int getRegInverseMatrixUsingTSVD(float** A, float** Ainv, int n, int e);
// T := V diag(w') U^T with w' = 1/w (inv != 0) or w, then its square root when sq != 0.
int getRegTransformedMatrixUsingTSVD(float** A, float** T, int n, int inv, int sq, int e);

// The nb diagonal m x m blocks of A B (0-based): for block b, rows r = b m .. b m + m - 1,
// C[r][j] = sum over k < p of A[r][k] B[k][b m + j].
void matrix_matrix_mult_block(float** A, float** B, float** C, int nb, int p, int m);

// Natural cubic spline through (x[i], y[i]), i < n (n >= 2, x increasing), evaluated at
// xi[0 .. m - K - 1] with K = m / n; the last K values of yi repeat y[n - 1].
void interp(float* x, float* y, int n, float* xi, int m, float* yi);

// Spectra of the two real series data1[1..n], data2[1..n] (n a power of two) by one complex
// transform (numerics::four1, sign +1): fft1[1..2n], fft2[1..2n] interleaved complex values.
void twofft(float* data1, float* data2, float* fft1, float* fft2, unsigned long n);

// Circular convolution (isign 1) or deconvolution (isign -1) of data[1..n] with the response
// respns[1..m] given in wrap-around order (lags 0, 1, .., (m-1)/2, then -(m-1)/2 .. -1); the
// result in ans[1..n] (ans holds 2n values, used as work space). n a power of two, m odd,
// m <= n. respns is only read.
void convlv(float* data, unsigned long n, float* respns, unsigned long m, int isign, float* ans);

// For each i < p: the q x q lag matrix H[r][c] = data[i - c - r] (r, c <= i; 0 elsewhere and
// before data[1]) and b[c] = data[i + 1 - c] (c <= i); a = (H H^T)^+ H b; the values
// b[c] - a[c] data[i + 1 - c] at positions i + 1 - c (c <= min(i, q - 1)) replace data[1..p]
// at the end, a later i overwriting an earlier one. n is not used; p or q below 1 do nothing.
void remacf(float* data, int n, int p, int q);

// x[0..n-1] := its running mean over w samples (fewer at the start); 1 <= w <= n.
void lpfilt(double* x, int n, int w);

// out[i / f] = mean of in[|i - k|], k = 0 .. f - 1, for i = 0, f, 2f, .. < n (f >= 1): a boxcar
// average and decimation. The series is mirrored about its first and last values, so every
// index stays inside in[0..n-1] even when f exceeds n.
void filter_n_decimate(float* in, float* out, int n, int f);

// Two-gamma haemodynamic response at t milliseconds, 1 at 4 s, 0 before 0.
double hemoweight(double t);
// 1.0 when w exceeds |x|, else 0.0.
double deltaweight(double x, double w);

// Electric potential at the electrode position e of the dipole with position d and moment q
// (three values each) in the spherical head model; the electrode's radius sets the sphere.
double potential(double* d, double* q, double* e);

// Skips to the first delimiter, then copies the characters up to the next one into out,
// keeping at most maxLen of them and a terminating NUL (out holds maxLen + 1 bytes). Returns 1;
// 0 when end of file or a byte 0xFF comes before either delimiter (out then holds what was
// copied so far).
int getNextString(char delimiter, char* out, FILE* f, int maxLen);

// The SDM design-matrix text of the predictor v[0..n-1] beside a constant. False (no file)
// for n < 0, or when the file cannot be written.
//
// Each writer leaves its file whole or not at all: a file that stood under the name stays as
// it was. When it cannot be written and `problem` is given, that holds the file's name and the
// system's reason ("<name>: No space left on device"); a refused count leaves it as it was.
bool WriteFloatVector2SDM(char* name, float* v, int n);
bool WriteFloatVector2SDM(char* name, float* v, int n, std::string* problem);
// v[first .. first + n - 1], one value a line, each right-aligned in a field of width 5 with six
// significant digits. False when the file cannot be written.
bool WriteDoubleVector2Txt(char* name, double* v, int n, int first);
bool WriteDoubleVector2Txt(char* name, double* v, int n, int first, std::string* problem);
bool WriteFloatVector2Txt(char* name, double* v, int n, int first);
bool WriteFloatVector2Txt(char* name, double* v, int n, int first, std::string* problem);

}  // namespace emeg
