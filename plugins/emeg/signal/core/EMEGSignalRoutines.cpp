// EEG/MEG signal routines over the numerics library (variant A).
#include "EMEGSignalRoutines.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/numerics.h"
#include "zr/whole_file.h"

namespace emeg {
namespace {

// An n x n float matrix of the library's allocator, both indices from base; released on every
// exit (nrerror throws).
numerics::Matrix<float> SquareFloats(long n, long base = 0) {
  // With base 1 the indices run from 1 to n, the range that svdcmp, jacobi and avevar are given
  // below; base 0 serves the routines that index their matrices from 0.
  return numerics::Matrix<float>(base, base + n - 1, base, base + n - 1);
}

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Decomposes the 0-based n x n A = U diag(w) V^T and sets out = V diag(w') U^T, where w'_j is
// factor(w_j) for the singular values above max(w) 10^e and 0 for the rest.
template <class Factor>
void transform_by_truncated_svd(float** A, float** out, int n, int e, Factor factor) {
  // A size below 1 returns before out is touched.
  if (n < 1) return;
  numerics::Matrix<float> U = SquareFloats(n, 1), V = SquareFloats(n, 1);
  numerics::Vector<float> w(1, n);
  // A is read only here, into U, so out may be A itself: every later step reads U, w and V, never
  // A.
  numerics::copy_matrix(A, U.get(), n, n, 2);
  numerics::svdcmp(U.get(), n, n, w.get(), V.get());
  float largest = 0;
  for (int j = 1; j <= n; ++j) largest = std::max(largest, w[j]);
  // Singular values strictly above the threshold are kept. For example, a largest value of 2 with
  // e = -6 gives a threshold of 2e-6, so a value of exactly 2e-6 maps to 0 rather than to
  // factor(2e-6).
  const double threshold = largest * std::pow(10.0, e);
  std::vector<double> scaled(n + 1, 0.0);
  for (int j = 1; j <= n; ++j)
    if (w[j] > threshold) scaled[j] = factor(static_cast<double>(w[j]));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0;
      // out is 0-based while U and V are 1-based, hence the shifts by one: out[i][j] = sum over k
      // of V[i][k] w'_k U[j][k].
      for (int k = 1; k <= n; ++k) sum += V[i + 1][k] * scaled[k] * U[j + 1][k];
      out[i][j] = static_cast<float>(sum);
    }
}

// The unnormalised two-gamma curve at s seconds, through logarithms so that a large s gives 0
// rather than inf * 0.
double two_gamma(double s) {
  // At s = 0 the logarithm is -inf, so both exponentials give 0 and the curve starts at 0.
  const double ls = std::log(s);
  return std::exp(4 * ls - s - numerics::gammln(5.0)) -
         std::exp(14 * ls - s - numerics::gammln(15.0) - std::log(6.0));
}

}  // namespace

void SVDregInverse(double* A, int n, float lambda, float) {
  if (n < 1) return;
  const long N = n;
  numerics::Matrix<float> M = SquareFloats(N);
  // Each element is narrowed to float and lambda is added only on the diagonal before the
  // pseudo-inverse is taken.
  for (long i = 0; i < N; ++i)
    for (long j = 0; j < N; ++j)
      M[i][j] = static_cast<float>(A[i * N + j] + (i == j ? lambda : 0.0));
  numerics::getInverseMatrixUsingSVD(M.get(), M.get(), n, true);
  for (long i = 0; i < N; ++i)
    for (long j = 0; j < N; ++j) A[i * N + j] = M[i][j];
}

void CSVDregInverse(double* Re, double* Im, int n, float, float) {
  if (n < 1) return;
  // (Re + i Im)(C + i D) = I is the real system [[Re, -Im], [Im, Re]] [[C, -D], [D, C]] = I.
  const long N = n;
  numerics::Matrix<float> M = SquareFloats(2 * N);
  for (long i = 0; i < N; ++i)
    for (long j = 0; j < N; ++j) {
      const float re = static_cast<float>(Re[i * N + j]), im = static_cast<float>(Im[i * N + j]);
      M[i][j] = M[N + i][N + j] = re;
      M[i][N + j] = -im;
      M[N + i][j] = im;
    }
  numerics::getInverseMatrixUsingSVD(M.get(), M.get(), 2 * n, true);
  for (long i = 0; i < N; ++i)
    for (long j = 0; j < N; ++j) {
      // The inverse C + i D is read from the left block column of the real inverse: C from the
      // top, D from the bottom.
      Re[i * N + j] = M[i][j];
      Im[i * N + j] = M[N + i][j];
    }
}

void getSQRTMatrix(float** A, int n) {
  if (n < 1) return;
  // Product form of Denman-Beavers: Y -> I and X -> A^(1/2), with X kept in A.
  numerics::Matrix<float> Y = SquareFloats(n), Yinv = SquareFloats(n), S = SquareFloats(n),
                          XS = SquareFloats(n);
  // Y (the iterate that tends to I) and X (kept in A) both start from A.
  numerics::copy_matrix(A, Y.get(), n, n, 0);
  for (int step = 0; step < 10000; ++step) {
    numerics::getInverseMatrixUsingSVD(Y.get(), Yinv.get(), n, true);
    double deviation = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const float identity = i == j ? 1.0f : 0.0f;
        // S = (I + Y^-1)/2 is formed from the old Y before Y is replaced in the next line.
        S[i][j] = (identity + Yinv[i][j]) / 2;
        // The new Y is ((Y + Y^-1)/2 + I)/2; deviation sums the squared distance of this new Y
        // from the identity.
        Y[i][j] = ((Y[i][j] + Yinv[i][j]) / 2 + identity) / 2;
        const double d = Y[i][j] - identity;
        deviation += d * d;
      }
    // XS takes X S before it is copied back, so the product never writes into a matrix it is still
    // reading.
    numerics::matrix_matrix_mult(A, S.get(), XS.get(), n, n, n);
    numerics::copy_matrix(XS.get(), A, n, n, 0);
    // The test follows the update of A, so the last step's S is already applied when the loop
    // stops.
    if (deviation <= 1e-8) break;
  }
}

int whitening(float** X, int n, int p, float frac, float** W, float** Dw, int* k) {
  // Empty input writes neither W nor Dw and returns 0, through *k as well when k is given.
  if (n < 1 || p < 1) {
    if (k) *k = 0;
    return 0;
  }
  std::vector<float> mean(p);
  {
    // avevar takes a 1-based vector, so each column is copied into column[1..n]; only the mean is
    // used.
    numerics::Vector<float> column(1, n);
    for (int j = 0; j < p; ++j) {
      for (int r = 0; r < n; ++r) column[r + 1] = X[r][j];
      float variance;
      numerics::avevar(column.get(), n, &mean[j], &variance);
    }
  }
  numerics::Matrix<float> cov = SquareFloats(p, 1);
  // Only the upper triangle is summed; each value is mirrored, keeping cov exactly symmetric for
  // jacobi.
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) {
      double sum = 0;
      for (int r = 0; r < n; ++r)
        sum += static_cast<double>(X[r][i] - mean[i]) * static_cast<double>(X[r][j] - mean[j]);
      cov[i + 1][j + 1] = cov[j + 1][i + 1] = static_cast<float>(sum / n);
    }
  char covarianceFile[] = "Covariance.txt";
  numerics::WriteFloatMatrix2Txt(covarianceFile, cov.get(), p, p, 1);

  numerics::Vector<float> lambda(1, p);
  numerics::Matrix<float> E = SquareFloats(p, 1);
  int rotations = 0;
  numerics::jacobi(cov.get(), p, lambda.get(), E.get(), &rotations);
  numerics::eigsrt(lambda.get(), E.get(), p);

  // The first i that falls to frac l1 or below is counted too. Eigenvalues 4, 2 and 0.1 with frac
  // 0.05 give 0.1 <= 0.2 at i = 3, so kept = 3. Any frac of 1 or more stops at i = 1.
  int kept = p;
  for (int i = 1; i <= p; ++i)
    if (lambda[i] <= frac * lambda[1]) {
      kept = i;
      break;
    }
  for (int i = 0; i < kept; ++i) {
    const double root = std::sqrt(static_cast<double>(lambda[i + 1]));
    for (int j = 0; j < p; ++j) {
      // Column i+1 of E is eigenvector i after eigsrt. With orthonormal eigenvectors the product W
      // Dw is the k x k identity.
      W[i][j] = static_cast<float>(E[j + 1][i + 1] / root);
      Dw[j][i] = static_cast<float>(E[j + 1][i + 1] * root);
    }
  }
  if (k) *k = kept;
  return kept;
}

int getRegInverseMatrixUsingTSVD(float** A, float** Ainv, int n, int e) {
  // Values dropped by the threshold contribute 0 instead of 1/w.
  transform_by_truncated_svd(A, Ainv, n, e, [](double w) { return 1 / w; });
  return 1;
}

int getRegTransformedMatrixUsingTSVD(float** A, float** T, int n, int inv, int sq, int e) {
  // inv = 1 with sq = 1 gives V diag(w^-1/2) U^T. For a symmetric positive definite A, U equals V,
  // and this is A^(-1/2).
  transform_by_truncated_svd(A, T, n, e, [inv, sq](double w) {
    const double value = inv != 0 ? 1 / w : w;
    return sq != 0 ? std::sqrt(value) : value;
  });
  return 1;
}

void matrix_matrix_mult_block(float** A, float** B, float** C, int nb, int p, int m) {
  // Row r belongs to block b = r / m, and C keeps only that block's m columns, so C is nb m rows
  // by m columns.
  for (long b = 0; b < nb; ++b)
    for (long r = b * m; r < (b + 1) * m; ++r)
      for (long j = 0; j < m; ++j) {
        float sum = 0;
        for (long k = 0; k < p; ++k) sum += A[r][k] * B[k][b * m + j];
        C[r][j] = sum;
      }
}

void interp(float* x, float* y, int n, float* xi, int m, float* yi) {
  if (n < 2) numerics::nrerror("interp: at least two points needed");
  if (m < 1) return;
  // End derivatives of 1e30 request the natural spline; d2 receives the second derivatives that
  // splint uses.
  std::vector<float> d2(n);
  numerics::spline(x, y, n, 1e30f, 1e30f, d2.data());
  // For m = 10 and n = 4, repeated is 2: yi[0..7] come from the spline and yi[8], yi[9] equal
  // y[3].
  const int repeated = m / n;
  for (int i = 0; i < m - repeated; ++i) numerics::splint(x, y, d2.data(), n, xi[i], &yi[i]);
  for (int i = m - repeated; i < m; ++i) yi[i] = y[n - 1];
}

void twofft(float* data1, float* data2, float* fft1, float* fft2, unsigned long n) {
  // With z = data1 + i data2 and Z its transform, the two real series have the spectra
  // F(k) = (Z(k) + conj Z(n-k)) / 2 and G(k) = (Z(k) - conj Z(n-k)) / 2i.
  for (unsigned long j = 1; j <= n; ++j) {
    // data1 becomes the real parts and data2 the imaginary parts of the 1-based complex series z.
    fft1[2 * j - 1] = data1[j];
    fft1[2 * j] = data2[j];
  }
  numerics::four1(fft1, n, 1);
  // Bin 0 of z has sum(data1) as its real part and sum(data2) as its imaginary part; both spectra
  // are real there, so the imaginary slots are zeroed.
  fft2[1] = fft1[2];
  fft1[2] = fft2[2] = 0;
  // For k = n/2 the two bins coincide (n = 8, k = 4 gives a = b = 9): fr = zr, fi = 0, gr = zi and
  // gi = 0.
  for (unsigned long k = 1; k <= n / 2; ++k) {
    const unsigned long a = 2 * k + 1, b = 2 * (n - k) + 1;  // bins k and n - k
    // All four values are read before any write, because the writes to bins k and n-k overwrite
    // them.
    const float zr = fft1[a], zi = fft1[a + 1], wr = fft1[b], wi = fft1[b + 1];
    const float fr = 0.5f * (zr + wr), fi = 0.5f * (zi - wi);
    const float gr = 0.5f * (zi + wi), gi = 0.5f * (wr - zr);
    // Bin n-k gets the complex conjugate of bin k, as the spectrum of a real series requires.
    fft1[a] = fft1[b] = fr;
    fft1[a + 1] = fi;
    fft1[b + 1] = -fi;
    fft2[a] = fft2[b] = gr;
    fft2[a + 1] = gi;
    fft2[b + 1] = -gi;
  }
}

void convlv(float* data, unsigned long n, float* respns, unsigned long m, int isign, float* ans) {
  // A power of two has exactly one bit set, so n & (n-1) is 0 only then.
  if (n < 2 || (n & (n - 1)) != 0) numerics::nrerror("convlv: n must be a power of two");
  if (m > n) numerics::nrerror("convlv: response longer than the data");
  if (m % 2 == 0) numerics::nrerror("convlv: response length must be odd");
  if (isign != 1 && isign != -1) numerics::nrerror("No meaning for isign in convlv");

  // The response spread over n points in wrap-around order: lags 0 .. h at the start, -h .. -1
  // at the end, zeros between. Spread into a copy so that the caller's m values stay as given.
  const unsigned long half = (m - 1) / 2;
  std::vector<float> response(n + 1, 0.0f), spectrum(2 * n + 1);
  // For m = 5 and n = 8, half is 2: respns[1..3] (lags 0..2) go to response[1..3] and respns[4..5]
  // (lags -2, -1) to response[7..8].
  for (unsigned long i = 1; i <= half + 1; ++i) response[i] = respns[i];
  for (unsigned long i = 1; i <= half; ++i) response[n - half + i] = respns[half + 1 + i];

  // spectrum receives the data's transform and ans the response's.
  twofft(data, response.data(), spectrum.data(), ans, n);
  // realft's inverse returns n/2 times the data.
  const float scale = static_cast<float>(n / 2);
  // The step runs over the complex bins 0 .. n/2 (i = 2 .. n+2), the half that the inverse real
  // transform needs.
  for (unsigned long i = 2; i <= n + 2; i += 2) {
    const float dr = spectrum[i - 1], di = spectrum[i], rr = ans[i - 1], ri = ans[i];
    if (isign == 1) {
      ans[i - 1] = (dr * rr - di * ri) / scale;
      ans[i] = (di * rr + dr * ri) / scale;
    } else {
      const float magnitude2 = rr * rr + ri * ri;
      if (magnitude2 == 0) numerics::nrerror("Deconvolving at response zero in convlv");
      // Division by R is D conj(R) / |R|^2.
      ans[i - 1] = (dr * rr + di * ri) / magnitude2 / scale;
      ans[i] = (di * rr - dr * ri) / magnitude2 / scale;
    }
  }
  // realft takes bin n/2's real part in ans[2], where bin 0's zero imaginary part would stand.
  ans[2] = ans[n + 1];
  numerics::realft(ans, n, -1);
}

void remacf(float* data, int, int p, int q) {
  if (p < 1 || q < 1) return;
  // out mirrors data's 1-based positions 0..p, so data keeps its original values until the final
  // copy and every i reads them.
  std::vector<float> out(data, data + p + 1), b(q), a(q);
  numerics::Matrix<float> H = SquareFloats(q), HHt = SquareFloats(q), HHtInv = SquareFloats(q),
                          T = SquareFloats(q);
  for (int i = 0; i < p; ++i) {
    for (int r = 0; r < q; ++r)
      for (int c = 0; c < q; ++c) {
        const int at = i - c - r;  // before data[1] the series counts as 0
        // For example, i = 1 with r = 1 and c = 0 gives at = 0, which lies before data[1] and
        // reads as 0.
        H[r][c] = (r <= i && c <= i && at >= 1) ? data[at] : 0.0f;
      }
    for (int c = 0; c < q; ++c) b[c] = c <= i ? data[i - c + 1] : 0.0f;
    numerics::transposematrix_matrix_mult(H.get(), HHt.get(), q, q);
    numerics::getInverseMatrixUsingSVD(HHt.get(), HHtInv.get(), q, true);
    numerics::matrix_matrix_mult(HHtInv.get(), H.get(), T.get(), q, q, q);
    // a = HHtInv H b, taken as two products through T.
    numerics::matrix_vector_mult(T.get(), b.data(), a.data(), q, q);
    for (int c = 0; c <= std::min(i, q - 1); ++c) out[i + 1 - c] = b[c] - a[c] * data[i + 1 - c];
  }
  std::copy(out.begin() + 1, out.end(), data + 1);
}

void lpfilt(double* x, int n, int w) {
  if (w < 1 || w > n) numerics::nrerror("lpfilt: window length outside 1..n");
  std::vector<double> y(n);
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    // With w = 3 the outputs are x0, (x0+x1)/2, (x0+x1+x2)/3, and then at k = 3 a fresh x1+x2+x3
    // over 3.
    if (k >= w && k % w == 0) {
      // A fresh sum once per window length keeps the running sum's rounding from piling up.
      sum = 0;
      for (int j = k - w + 1; j <= k; ++j) sum += x[j];
    } else {
      sum += x[k];
      if (k >= w) sum -= x[k - w];
    }
    y[k] = sum / (k < w ? k + 1 : w);
  }
  // Writing y back only at the end matters because the running sum subtracts x[k-w], which must
  // still hold its original value.
  std::copy(y.begin(), y.end(), x);
}

double hemoweight(double t) {
  if (t < 0) return 0;
  // Milliseconds become seconds; dividing by the curve's value at 4 s makes hemoweight(4000)
  // exactly 1.
  return two_gamma(t * 0.001) / two_gamma(4.0);
}

double deltaweight(double x, double w) {
  // Equality gives 0: the window is open on both ends.
  return w > std::fabs(x) ? 1.0 : 0.0;
}

double potential(double* d, double* q, double* e) {
  const double r0 = std::sqrt(dot3(d, d)), R = std::sqrt(dot3(e, e));
  // A dipole at the centre takes this closed form, which avoids dividing by r0 below.
  if (r0 == 0) return 44.2464 * dot3(q, e) / (R * R * R);

  const double de = dot3(d, e);
  const double b = r0 / R;
  // Rounding can put an aligned dipole and electrode just past |c| = 1.
  const double c = std::clamp(de / (r0 * R), -1.0, 1.0);
  // v: the part of e across d, which sets the tangential direction.
  double v[3];
  // v is orthogonal to d, because d·v = r0^2 (d·e) - (d·e) r0^2 = 0. For d = (0,0,1) and e =
  // (1,0,0), v = (1,0,0) and qt = q_x.
  for (int i = 0; i < 3; ++i) v[i] = r0 * r0 * e[i] - de * d[i];
  const double vNorm = std::sqrt(dot3(v, v));
  const double qt = vNorm == 0 ? 0 : dot3(q, v) / vNorm;
  const double qr = dot3(q, d) / r0;

  // 1 - 2bc + b^2 equals |e - d|^2 / R^2, so s = R / |e - d|.
  const double a = 1 / (1 - 2 * b * c + b * b), s = std::sqrt(a), s3 = s * a, s5 = s3 * a;
  const double c2 = c * c, b2 = b * b, bc = b * c;
  const double Fr =
      (((5 * c2 - 4 + ((10 - 2 * c2 - bc - b2) * b + (c2 - 9) * c) * b) * b + c) *
           (-0.000311147671) * a * s5 +
       (2.5 * c2 - 1.5) * b2 * 0.02582167642 * c + (1.5 * c2 - 0.5) * b * 0.05342974625 -
       0.06141320805 * c + (s - 1) * 2.094413085618 / b - 0.212973206782 * (c - b) * s3 +
       ((c2 + b2 - 2) * b + c * (1 - b2)) * 0.015140880154 * s5);
  const double Ft =
      std::sqrt(1 - c2) *
      (((4 * b2 - bc + c2 - 10) * b2 + 1 + 5 * bc) * (-0.000311147671) * a * s5 +
       (5 * c2 - 1) * 0.02582167642 * b2 * 0.5 - 0.212973206782 * s3 + 1.5 * bc * 0.05342974625 -
       0.06141320805 + (s + 1) * s * 2.094413085618 / (s - bc * s + 1) +
       (1 - 2 * b2 + bc) * s5 * 0.015140880154);
  return (Ft * qt + Fr * qr) * 24.114385316954 / (R * R);
}

int getNextString(char delimiter, char* out, FILE* f, int maxLen) {
  // A negative maxLen acts as 0: out then holds only the terminating NUL.
  if (maxLen < 0) maxLen = 0;
  if (out) out[0] = '\0';
  if (!f) return 0;
  // A byte 0xFF ends the input like end of file.
  const auto next = [f] {
    const int ch = std::fgetc(f);
    return ch == 0xFF ? EOF : ch;
  };
  // The cast lets delimiters above 127 match fgetc's 0..255 values.
  const int stop = static_cast<unsigned char>(delimiter);
  int ch;
  while ((ch = next()) != EOF && ch != stop) {
  }
  if (ch == EOF) return 0;
  int length = 0;
  // The closing delimiter is consumed. With "|x|y|z|" and '|', the first call yields x, and the
  // next call skips y and yields z.
  while ((ch = next()) != EOF && ch != stop)
    if (out && length < maxLen) out[length++] = static_cast<char>(ch);
  if (out) out[length] = '\0';
  // A field cut off by end of file returns 0, although out keeps what was copied.
  return ch == EOF ? 0 : 1;
}

bool WriteFloatVector2SDM(char* name, float* v, int n) {
  return WriteFloatVector2SDM(name, v, n, nullptr);
}

bool WriteFloatVector2SDM(char* name, float* v, int n, std::string* problem) {
  if (n < 0 || !name) return false;
  zr::WholeFile file(name);
  if (std::FILE* out = file.stream()) {
    bool ok = std::fprintf(out,
                           "FileVersion:            %d\n\n"
                           "NrOfPredictors:         %d\n"
                           "NrOfDataPoints:         %d\n"
                           "IncludesConstant:       %d\n"
                           "FirstConfoundPredictor: %d\n\n"
                           "255 0 0 255 255 255\n"
                           "\"EMEG\" \"Constant\"\n",
                           1, 2, n, 1, 2) > 0;
    // Writing stops at the first failed fprintf; each row holds the predictor value and the
    // constant 1.0.
    for (int i = 0; ok && i < n; ++i) ok = std::fprintf(out, "%.6f %.6f\n", v[i], 1.0) > 0;
  }
  // A write that failed on the way is found here, and leaves no part of the file.
  if (file.commit()) return true;
  // problem is written only on failure, and only when it is given.
  if (problem) *problem = file.problem();
  return false;
}

bool WriteDoubleVector2Txt(char* name, double* v, int n, int first) {
  return WriteDoubleVector2Txt(name, v, n, first, nullptr);
}

bool WriteDoubleVector2Txt(char* name, double* v, int n, int first, std::string* problem) {
  // With n at or below 0 the offset is not applied, and the count is passed on as given.
  return numerics::WriteFloatVector2File_d(name, n > 0 ? v + first : v, n, problem);
}

// Despite its name, this takes doubles and behaves exactly as WriteDoubleVector2Txt.
bool WriteFloatVector2Txt(char* name, double* v, int n, int first) {
  return WriteDoubleVector2Txt(name, v, n, first, nullptr);
}

bool WriteFloatVector2Txt(char* name, double* v, int n, int first, std::string* problem) {
  return WriteDoubleVector2Txt(name, v, n, first, problem);
}

}  // namespace emeg
