// The statistics, fits and simulation of vemra.h, defined here and instantiated for float only.
#include "vemra.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace vemra {

namespace {

template <class M, class F>
void forEachBlock(LTMatrix<M>& blocks, F&& f) {
  // The blocks on and below the diagonal. Row i takes the columns from the column base up to base
  // + (i − rowBase); with bases 1 and three rows that is 6 blocks.
  for (int i = blocks.rowBase(); i < blocks.rowEnd(); ++i)
    for (int j = blocks.columnBase(); j <= blocks.columnBase() + (i - blocks.rowBase()); ++j)
      f(blocks[i][j]);
}

template <class T>
void zeroBlock(Matrix<T>& m, int r0, int r1, int c0, int c1) {
  // Half-open ranges: rows [r0, r1) and columns [c0, c1).
  for (int i = r0; i < r1; ++i) {
    auto row = m[i];
    for (int j = c0; j < c1; ++j) row[j] = T(0);
  }
}

template <class T>
void scaleBlock(Matrix<T>& m, int r0, int r1, int c0, int c1, T f) {
  for (int i = r0; i < r1; ++i) {
    auto row = m[i];
    for (int j = c0; j < c1; ++j) row[j] *= f;
  }
}

// A whole matrix as a block target.
template <class T>
void copyInto(Matrix<T>& target, const Matrix<T>& source, int s0, int t0) {
  // The whole target is filled from source, starting at source position (s0, t0).
  opasgMat<opmmat_gen, opasg_asg_traits>(target, target.rowBase(), target.rowEnd(),
                                         target.columnBase(), target.columnEnd(), source, s0, t0);
}

template <class Asg, class T>
void combineWhole(Matrix<T>& target, const Matrix<T>& source) {
  // Asg decides whether the source is assigned, subtracted or added.
  opasgMat<opmmat_gen, Asg>(target, target.rowBase(), target.rowEnd(), target.columnBase(),
                            target.columnEnd(), source, source.rowBase(), source.columnBase());
}

// target op= A·Bᵀ over the whole target, both operands from their bases: opasgMatMult's
// opmmult_genrhsT product over the stored rows directly, the same sums in the same order.
template <class Asg, class T>
void multiplyRhsT(Matrix<T>& target, const Matrix<T>& A, const Matrix<T>& B) {
  // Each matrix's storage is read as contiguous rows from its base row, with B's row length as its
  // stride.
  const int rows = target.rows(), columns = target.columns(), inner = A.columns();
  if (rows <= 0 || columns <= 0) return;
  T* out = target[target.rowBase()].data();
  const T* left = A[A.rowBase()].data();
  const T* right = B[B.rowBase()].data();
  for (int a = 0; a < rows; ++a)
    for (int b = 0; b < columns; ++b) {
      T sum = 0;
      for (int k = 0; k < inner; ++k) sum += left[a * inner + k] * right[b * B.columns() + k];
      // out[a][b] op= Σ_k A[a][k]·B[b][k].
      Asg::apply(out[a * columns + b], sum);
    }
}

// M becomes M·Lᵀ for a lower-triangular L, through the scratch W: Matrix::backMultiplyT over
// the stored rows directly (L's row b packed after b(b+1)/2 elements), the same sums in the
// same order.
template <class T>
void backMultiplyLowerT(Matrix<T>& M, const LTMatrix<T>& L, Matrix<T>& W) {
  const int rows = M.rows(), columns = M.columns(), stride = W.columns();
  if (rows <= 0 || columns <= 0) return;
  T* m = M[M.rowBase()].data();
  T* w = W[W.rowBase()].data();
  const T* l = L[L.rowBase()].data();
  for (int a = 0; a < rows; ++a)
    for (int b = 0; b < columns; ++b) {
      // Row b of the packed lower triangle starts after b(b+1)/2 elements: row 2 starts at element
      // 3.
      const T* lb = l + std::size_t(b) * std::size_t(b + 1) / 2;
      T sum = 0;
      // Only k ≤ b is summed, because L is lower triangular.
      for (int k = 0; k <= b && k < columns; ++k) sum += m[a * columns + k] * lb[k];
      w[a * stride + b] = T(0) + sum;  // as added onto the zeroed scratch
    }
  // Results are copied back only after every column is done, since column b reads M[a][k] for all
  // k ≤ b.
  for (int a = 0; a < rows; ++a)
    for (int b = 0; b < columns; ++b) m[a * columns + b] = w[a * stride + b];
}

template <class M>
void firstBlockStart(const LTMatrix<M>& blocks, int& r, int& c) {
  // An empty block matrix gives the origin 0, 0.
  if (blocks.count() > 0) {
    const M& first = blocks[blocks.rowBase()][blocks.columnBase()];
    r = first.rowBase();
    c = first.columnBase();
  } else {
    r = c = 0;
  }
}

// Long sums in a fixed order: kSumLanes interleaved partial sums (lane l takes the terms
// l, l + kSumLanes, ...), the few terms past the last whole group summed alone, then the lanes
// in lane order and the rest. Independent lanes run as vector instructions.
constexpr int kSumLanes = 8;

template <class T>
T laneSum(const T* v, int n) {
  T lanes[kSumLanes] = {};
  // For n = 21, two full groups fill the lanes with terms 0..15, and terms 16..20 go to the tail.
  const int whole = n / kSumLanes * kSumLanes;
  for (int t = 0; t < whole; t += kSumLanes)
    for (int l = 0; l < kSumLanes; ++l) lanes[l] += v[t + l];
  T tail = 0;
  for (int t = whole; t < n; ++t) tail += v[t];
  T body = 0;
  for (int l = 0; l < kSumLanes; ++l) body += lanes[l];
  return body + tail;
}

// N dot products of x with y[0..N) at once, each summed in the lane order of laneSum; x is
// loaded once for all of them.
template <int N, class T>
void laneDots(const T* x, const T* const* y, int n, T* out) {
  T lanes[N][kSumLanes] = {};
  const int whole = n / kSumLanes * kSumLanes;
  // Lanes 0..3 go in the low vector and lanes 4..7 in the high one. Each lane still adds its terms
  // in time order, as in the scalar branch.
  if constexpr (std::is_same_v<T, float> && kSumLanes == 8) {
    // The same lanes held in two 4-float vector registers per chain.
    typedef float Float4 __attribute__((vector_size(16)));
    const auto load = [](const float* at) {
      Float4 v;
      // memcpy allows loads from unaligned addresses.
      std::memcpy(&v, at, sizeof v);
      return v;
    };
    Float4 low[N], high[N];
    for (int c = 0; c < N; ++c) low[c] = high[c] = Float4{0, 0, 0, 0};
    for (int t = 0; t < whole; t += kSumLanes) {
      const Float4 xl = load(x + t), xh = load(x + t + 4);
      for (int c = 0; c < N; ++c) {
        low[c] += xl * load(y[c] + t);
        high[c] += xh * load(y[c] + t + 4);
      }
    }
    for (int c = 0; c < N; ++c)
      for (int l = 0; l < 4; ++l) lanes[c][l] = low[c][l], lanes[c][4 + l] = high[c][l];
  } else {
    for (int t = 0; t < whole; t += kSumLanes)
      for (int c = 0; c < N; ++c)
        for (int l = 0; l < kSumLanes; ++l) lanes[c][l] += x[t + l] * y[c][t + l];
  }
  for (int c = 0; c < N; ++c) {
    T tail = 0;
    // Each chain's tail is summed separately and added after its lanes.
    for (int t = whole; t < n; ++t) tail += x[t] * y[c][t];
    T body = 0;
    for (int l = 0; l < kSumLanes; ++l) body += lanes[c][l];
    out[c] = body + tail;
  }
}

template <class T>
T laneDot(const T* a, const T* b, int n) {
  T out;
  laneDots<1>(a, &b, n, &out);
  return out;
}

std::mt19937& generator() {
  // One engine is shared by every caller. It keeps its default seed until seedRand31 is called.
  static std::mt19937 engine;
  return engine;
}

}  // namespace

// ---- Lag statistics containers ------------------------------------------------------------

template <class T>
void FosAvg<T>::setZero(int r0, int r1, int c0, int c1) {
  // The same block is zeroed in W, W2, every C and Beta matrix and every lower-triangle Gamma
  // block.
  const auto zero = [&](Matrix<T>& m) { zeroBlock(m, r0, r1, c0, c1); };
  zero(W);
  zero(W2);
  for (int k = C.base(); k < C.end(); ++k) zero(C[k]);
  for (int k = Beta.base(); k < Beta.end(); ++k) zero(Beta[k]);
  forEachBlock(Gamma, zero);
}

template <class T>
void FosAvg<T>::scaleBetaGamma(int r0, int r1, int c0, int c1, T f) {
  // W, W2 and C are left unscaled.
  const auto scale = [&](Matrix<T>& m) { scaleBlock(m, r0, r1, c0, c1, f); };
  for (int k = Beta.base(); k < Beta.end(); ++k) scale(Beta[k]);
  forEachBlock(Gamma, scale);
}

// ---- Row statistics and detrending ----------------------------------------------------------

template <class Corct, class Accum, class Scale, class T>
void corctAccumRows(const Matrix<T>& M, int r0, int r1, int c0, int c1, Vector<T>& out, int o) {
  static_assert(std::is_same_v<Corct, corct_none> && std::is_same_v<Accum, accum_sum> &&
                    std::is_same_v<Scale, scale_Nbe>,
                "only the plain row mean is provided");
  const T count = T(c1 - c0);
  // Each row's mean over columns [c0, c1) goes to out[o + (i − r0)].
  for (int i = r0; i < r1; ++i) out[o + (i - r0)] = laneSum(&M[i][c0], c1 - c0) / count;
}

template <class T>
void dtrendRowsToRes(const Matrix<T>& X, int r0, int r1, int c0, int c1, Matrix<T>& R, int q0,
                     int t0, DtrendScratch<T>& scratch) {
  const int n = c1 - c0;
  const int rows = r1 - r0;
  if (n <= 0 || rows <= 0) return;
  // The scratch buffers only grow, so repeated calls reuse them.
  if (scratch.means.count() < rows) scratch.means = Vector<T>(rows, 0);
  if (scratch.axis.count() < n) {
    scratch.axis = Vector<T>(n, 0);
    // Resetting the length forces the axis to be rebuilt in the new buffer.
    scratch.axisLength = -1;
  }
  Vector<T>& means = scratch.means;
  Vector<T>& axis = scratch.axis;

  corctAccumRows<corct_none, accum_sum, scale_Nbe>(X, r0, r1, c0, c1, means, 0);
  // The time axis centred on zero, so the mean and the slope are removed independently. A
  // single value has no slope (its axis would be 0/0). It depends on n alone: kept for the
  // next segment of the same length.
  const bool hasSlope = n > 1;
  if (scratch.axisLength != n) {
    T sss = 0;
    for (int t = 0; t < n; ++t) {
      // The axis runs from −0.5 to 0.5: for n = 3 it is −0.5, 0, 0.5, with a sum of squares of
      // 0.5.
      axis[t] = hasSlope ? T(t) / T(n - 1) - T(0.5) : T(0);
      sss += axis[t] * axis[t];
    }
    scratch.axisLength = n;
    scratch.axisSquares = sss;
  }
  const T sss = scratch.axisSquares;

  for (int i = r0; i < r1; ++i) {
    auto x = X[i];
    auto res = R[q0 + (i - r0)];
    const T mean = means[i - r0];
    for (int t = 0; t < n; ++t) res[t0 + t] = x[c0 + t] - mean;
    if (!hasSlope) continue;
    // The axis has zero mean, so the slope of the centred residual is ⟨axis, res⟩ / sss. For x =
    // 1, 2, 4 the residual is −4/3, −1/3, 5/3, the slope is 1.5 / 0.5 = 3, and the detrended
    // values are 1/6, −1/3, 1/6.
    const T slope = laneDot(&axis[0], &res[t0], n) / sss;
    for (int t = 0; t < n; ++t) res[t0 + t] -= axis[t] * slope;
  }
}

template <class T>
void dtrendRowsToRes(const Matrix<T>& X, int r0, int r1, int c0, int c1, Matrix<T>& R, int q0,
                     int t0) {
  // A fresh scratch on each call: nothing is reused between calls.
  DtrendScratch<T> scratch;
  dtrendRowsToRes(X, r0, r1, c0, c1, R, q0, t0, scratch);
}

// ---- Lag statistics -------------------------------------------------------------------------

template <class T>
void xcorrRows(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
               int s1, int u0, Matrix<T>& W, int w0, int w1) {
  const int length = t1 - t0;
  const int columns = s1 - s0;
  // The row pairs are flattened with X rows major: pair k uses X row r0 + k / columns and Y row s0
  // + k % columns. Each sum Σ_t X[a][t0+t]·Y[b][u0+t] goes to W[w0 + a − r0][w1 + b − s0].
  const int pairs = (r1 - r0) * columns;
  // Up to four row pairs in one pass: each sum still runs in index order (the same result as
  // one pair at a time), but four independent sums keep the adder busy.
  constexpr int kBlock = 4;
  for (int first = 0; first < pairs; first += kBlock) {
    const int n = std::min(kBlock, pairs - first);
    const T* x[kBlock];
    const T* y[kBlock];
    T sum[kBlock] = {};
    for (int k = 0; k < n; ++k) {
      // With zero length the pointers stay null and no term is read.
      x[k] = length > 0 ? &X[r0 + (first + k) / columns][t0] : nullptr;
      y[k] = length > 0 ? &Y[s0 + (first + k) % columns][u0] : nullptr;
    }
    if (n == kBlock) {
      for (int t = 0; t < length; ++t) {
        sum[0] += x[0][t] * y[0][t];
        sum[1] += x[1][t] * y[1][t];
        sum[2] += x[2][t] * y[2][t];
        sum[3] += x[3][t] * y[3][t];
      }
    } else {
      for (int k = 0; k < n; ++k)
        for (int t = 0; t < length; ++t) sum[k] += x[k][t] * y[k][t];
    }
    for (int k = 0; k < n; ++k) W[w0 + (first + k) / columns][w1 + (first + k) % columns] = sum[k];
  }
}

template <class T>
void xcorr_CseriesP(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                    int s1, int u0, Vector<Matrix<T>>& C, int c0, int c1, int p) {
  const int shared = t1 - t0 - p;  // time points every lag covers
  const int columns = s1 - s0;
  const int pairs = (r1 - r0) * columns;
  // In this path C[k] receives the lag-k sums, pairing X from t0 + k with Y from u0 over t1 − t0 −
  // k points.
  if (shared < kSumLanes || pairs <= 0) {
    for (int k = 0; k <= p; ++k) xcorrRows(X, r0, r1, t0 + k, t1, Y, s0, s1, u0, C[k], c0, c1);
    return;
  }
  // Every (row pair, lag) sum is its first terms (the time points before t0 + p) in index
  // order plus the shared time points as laneDot sums them. The chains of one X row, in groups
  // of four (the rest in a pair and a single one), share its loads.
  const int chains = columns * (p + 1);  // (lag, Y row) of one X row, lag-major
  for (int a = r0; a < r1; ++a) {
    const T* const xa = &X[a][t0];
    for (int first = 0; first < chains;) {
      // The chains of one X row go in groups of four, then a pair, then a single one: seven chains
      // give 4, 2 and 1.
      const int n = chains - first >= 4 ? 4 : chains - first >= 2 ? 2 : 1;
      const T* y[4];
      T head[4], body[4];
      for (int c = 0; c < n; ++c) {
        const int lag = (first + c) / columns, b = s0 + (first + c) % columns;
        const T* yb = &Y[b][u0];
        head[c] = 0;
        // The head covers the first p − lag terms, and the body the remaining shared ones.
        // Together they are the t1 − t0 − lag products of the fallback path.
        for (int t = lag; t < p; ++t) head[c] += xa[t] * yb[t - lag];
        y[c] = yb + (p - lag);
      }
      if (n == 4)
        laneDots<4>(xa + p, y, shared, body);
      else if (n == 2)
        laneDots<2>(xa + p, y, shared, body);
      else
        laneDots<1>(xa + p, y, shared, body);
      for (int c = 0; c < n; ++c) {
        const int lag = (first + c) / columns, b = (first + c) % columns;
        // The sum is stored at C[lag][c0 + a − r0][c1 + b].
        C[lag][c0 + (a - r0)][c1 + b] = head[c] + body[c];
      }
      first += n;
    }
  }
}

template <class T>
void accum_CactavgsP(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                     int s1, int u0, const Vector<Matrix<T>>& C, int c0, int c1,
                     Vector<Matrix<T>>& Beta, int b0, int b1, LTMatrix<Matrix<T>>& Gamma, int g0,
                     int g1, int p, Matrix<T>& W, int w0, int w1, Matrix<T>& W2, int e0, int e1) {
  const int length = t1 - t0;
  if (length <= 0) return;
  // All accumulated terms are averaged over the segment length.
  const T scale = T(1) / T(length);
  const int rows = r1 - r0;
  const int columns = s1 - s0;

  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j <= i; ++j) {
      const int lag = i - j;
      // The edge sum: the products of the lag-(i-j) sum whose earlier factor lies before
      // t0 + i, i.e. the time points t1-i .. t1-i+j-1 (clipped to the segment when it is
      // shorter than the lag, so that block is exactly the empty sum).
      const int first = std::max(t1 - i, t0);
      const int end = t1 - lag;
      xcorrRows(X, r0, r1, first, std::max(end, first), Y, s0, s1, u0 + (first - t0) + lag, W, w0,
                w1);
      const Matrix<T>& lagSum = C[lag];
      for (int a = 0; a < rows; ++a)
        for (int b = 0; b < columns; ++b) W2[e0 + a][e1 + b] = lagSum[c0 + b][c1 + a];
      // Gamma[i][j] gains (swapped lag sum − edge sum) / length at (g0, g1).
      opasgMat<opmmat_gen, opasg_sub_traits>(W2, e0, e0 + rows, e1, e1 + columns, W, w0, w1);
      scaleBlock(W2, e0, e0 + rows, e1, e1 + columns, scale);
      opasgMat<opmmat_gen, opasg_add_traits>(Gamma[i][j], g0, g0 + rows, g1, g1 + columns, W2, e0,
                                             e1);
    }
  }
  // Beta[k] gains C[k] / length for each lag 0..p.
  for (int k = 0; k <= p; ++k) {
    opasgMat<opmmat_gen, opasg_asg_traits>(W2, e0, e0 + rows, e1, e1 + columns, C[k], c0, c1);
    scaleBlock(W2, e0, e0 + rows, e1, e1 + columns, scale);
    opasgMat<opmmat_gen, opasg_add_traits>(Beta[k], b0, b0 + rows, b1, b1 + columns, W2, e0, e1);
  }
}

template <class T>
void accum_actavgs(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                   int s1, int u0, Vector<Matrix<T>>& C, int c0, int c1, Vector<Matrix<T>>& Beta,
                   int b0, int b1, LTMatrix<Matrix<T>>& Gamma, int g0, int g1, int p, Matrix<T>& W,
                   int w0, int w1, Matrix<T>& W2, int e0, int e1) {
  // The lag sums must be computed first, because the accumulation reads them.
  xcorr_CseriesP(X, r0, r1, t0, t1, Y, s0, s1, u0, C, c0, c1, p);
  accum_CactavgsP(X, r0, r1, t0, t1, Y, s0, s1, u0, C, c0, c1, Beta, b0, b1, Gamma, g0, g1, p, W,
                  w0, w1, W2, e0, e1);
}

template <class T>
void accum_actavgs(const Matrix<T>& X, int r0, int r1, int t0, int t1, const Matrix<T>& Y, int s0,
                   int s1, int u0, Vector<Matrix<T>>& C, Vector<Matrix<T>>& Beta,
                   LTMatrix<Matrix<T>>& Gamma, int p, Matrix<T>& W, Matrix<T>& W2) {
  int g0 = 0;
  int g1 = 0;
  firstBlockStart(Gamma, g0, g1);
  // The whole-matrix form takes each operand's offsets from its bases, and Gamma's from its first
  // block.
  accum_actavgs(X, r0, r1, t0, t1, Y, s0, s1, u0, C, C[0].rowBase(), C[0].columnBase(), Beta,
                Beta[0].rowBase(), Beta[0].columnBase(), Gamma, g0, g1, p, W, W.rowBase(),
                W.columnBase(), W2, W2.rowBase(), W2.columnBase());
}

// ---- Fitting --------------------------------------------------------------------------------

template <class T>
bool cholDcmpP(const Matrix<T>& M, int lo, int hi, LTMatrix<T>& L) {
  // `shift` turns M's row index into its column index, so M's diagonal is M[i][i + shift]. `lr`
  // and `lc` place the factor of M's range [lo, hi) at L's bases. Only M's upper triangle (j ≥ i)
  // is read.
  const int shift = M.columnBase() - M.rowBase();
  const int lr = L.rowBase() - lo;
  const int lc = L.columnBase() - lo;
  for (int i = lo; i < hi; ++i) {
    auto li = L[lr + i];
    for (int j = i; j < hi; ++j) {
      auto lj = L[lr + j];
      T s = M[i][j + shift];
      for (int k = lo; k < i; ++k) s -= li[lc + k] * lj[lc + k];
      if (j == i) {
        // A NaN or infinite pivot fails like a non-positive one: a series with missing
        // values must not fit.
        if (!(s > T(0)) || !std::isfinite(s)) return false;
        li[lc + i] = std::sqrt(s);
      } else {
        // L[j][i] = (M[i][j] − Σ_{k<i} L[i][k]·L[j][k]) / L[i][i]. For M = [[4, 2], [2, 5]] this
        // gives L = [[2], [1, 2]].
        lj[lc + i] = s / li[lc + i];
      }
    }
  }
  return true;
}

template <class T>
bool detPosDefP(const Matrix<T>& M, int lo, int hi, LTMatrix<T>& L, T& det) {
  if (!cholDcmpP(M, lo, hi, L)) return false;
  // Only the rows just factored: a larger L holds older values beyond them.
  T product = 1;
  for (int k = 0; k < hi - lo; ++k) product *= L[L.rowBase() + k][L.columnBase() + k];
  // The determinant is the squared product of the diagonal: for the example above, (2·2)² = 16 =
  // 4·5 − 2·2.
  det = product * product;
  return true;
}

template <class T>
bool detPosDef(const Matrix<T>& M, LTMatrix<T>& L, T& det) {
  return detPosDefP(M, M.rowBase(), M.rowEnd(), L, det);
}

template <class T>
void invLT(const LTMatrix<T>& L, LTMatrix<T>& Linv) {
  const int n = L.count();
  const auto l = [&](int i, int j) { return L[L.rowBase() + i][L.columnBase() + j]; };
  const auto inv = [&](int i, int j) -> T& {
    return Linv[Linv.rowBase() + i][Linv.columnBase() + j];
  };
  for (int i = 0; i < n; ++i) {
    inv(i, i) = T(1) / l(i, i);
    for (int j = i + 1; j < n; ++j) {
      T s = 0;
      for (int k = i; k < j; ++k) s += l(j, k) * inv(k, i);
      // Forward substitution, column by column: L = [[2], [1, 2]] gives the inverse [[0.5],
      // [−0.25, 0.5]].
      inv(j, i) = -s / l(j, j);
    }
  }
}

template <class T>
bool mfosP(const Vector<Matrix<T>>& Beta, int b0, int b1, const LTMatrix<Matrix<T>>& Gamma, int g0,
           int g1, int p, Vector<Matrix<T>>& OB, Vector<LTMatrix<T>>& OL, LTMatrix<Matrix<T>>& OG,
           Matrix<T>& W, LTMatrix<T>& L) {
  // Blocks are built in ascending i, so every block with j < i is complete before it is used. L is
  // overwritten for each i; only its inverse OL[i] is kept. The fit fails as soon as a Schur
  // complement is not positive definite.
  for (int i = 1; i <= p; ++i) {
    // Row i of the factor R below the diagonal.
    for (int j = 1; j < i; ++j) {
      Matrix<T>& og = OG[i][j];
      copyInto(og, Gamma[i][j], g0, g1);
      for (int k = 1; k < j; ++k) multiplyRhsT<opasg_sub_traits>(og, OG[i][k], OG[j][k]);
      backMultiplyLowerT(og, OL[j], W);
    }
    // Its diagonal block: the Schur complement, factored and inverted.
    copyInto(W, Gamma[i][i], g0, g1);
    for (int j = 1; j < i; ++j) multiplyRhsT<opasg_sub_traits>(W, OG[i][j], OG[i][j]);
    if (!cholDcmpP(W, W.rowBase(), W.rowEnd(), L)) return false;
    invLT(L, OL[i]);
    // Block i of Beta R⁻ᵀ.
    Matrix<T>& ob = OB[i];
    copyInto(ob, Beta[i], b0, b1);
    for (int j = 1; j < i; ++j) multiplyRhsT<opasg_sub_traits>(ob, OB[j], OG[i][j]);
    backMultiplyLowerT(ob, OL[i], W);
  }
  return true;
}

template <class T>
bool mfos(const Vector<Matrix<T>>& Beta, const LTMatrix<Matrix<T>>& Gamma, int p,
          Vector<Matrix<T>>& OB, Vector<LTMatrix<T>>& OL, LTMatrix<Matrix<T>>& OG, Matrix<T>& W,
          LTMatrix<T>& L) {
  int g0 = 0;
  int g1 = 0;
  firstBlockStart(Gamma, g0, g1);
  return mfosP(Beta, Beta[0].rowBase(), Beta[0].columnBase(), Gamma, g0, g1, p, OB, OL, OG, W, L);
}

template <class T>
void varEP(const Vector<Matrix<T>>& Beta, int b0, int b1, const Vector<Matrix<T>>& OB, int p,
           Matrix<T>& Sigma, Vector<Matrix<T>>& Work) {
  // Sigma = Beta[0] − Σ_i OB[i]·OB[i]ᵀ, computed over the whole Sigma.
  copyInto(Sigma, Beta[0], b0, b1);
  for (int i = 1; i <= p; ++i) {
    multiplyRhsT<opasg_asg_traits>(Work[i], OB[i], OB[i]);
    combineWhole<opasg_sub_traits>(Sigma, Work[i]);
  }
}

template <class T>
void varA(const Vector<Matrix<T>>& OB, const Vector<LTMatrix<T>>& OL, const LTMatrix<Matrix<T>>& OG,
          int p, Vector<Matrix<T>>& A, Vector<Matrix<T>>& Work, Matrix<T>& W1, Matrix<T>& W2) {
  for (int i = 1; i <= p; ++i) {
    // Work[k] such that block (k, i) of R⁻¹ is OL[k]·Work[k].
    Work[i].setIdentity();
    // Work[k] is built from Work[j] for j < k, so k must ascend from i + 1.
    for (int k = i + 1; k <= p; ++k) {
      Work[k].setZero();
      for (int j = i; j < k; ++j) {
        const Matrix<T>& og = OG[k][j];
        copyInto(W1, og, og.rowBase(), og.columnBase());
        W1.backMultiply(OL[j], W2);
        W1.backMultiply(Work[j], W2);
        combineWhole<opasg_sub_traits>(Work[k], W1);
      }
    }
    // A[i] sums the contributions of all blocks k ≥ i.
    A[i].setZero();
    for (int k = i; k <= p; ++k) {
      copyInto(W1, OB[k], OB[k].rowBase(), OB[k].columnBase());
      W1.backMultiply(OL[k], W2);
      W1.backMultiply(Work[k], W2);
      combineWhole<opasg_add_traits>(A[i], W1);
    }
  }
}

// ---- Random numbers and simulation ------------------------------------------------------------

void seedRand31(unsigned seed) {
  generator().seed(seed);
}

int rand31() {
  // The engine's 32-bit output is shifted down to a non-negative value in 0 .. 2³¹ − 1.
  return static_cast<int>(generator()() >> 1);
}

template <class T>
void randn(Matrix<T>& M, int r0, int r1, int c0, int c1, int seed, long seedClock) {
  // seed + clock, reduced mod 2³² as an unsigned seed.
  const std::uint64_t clock = static_cast<std::uint64_t>(seedClock);
  // The sum wraps modulo 2⁶⁴ and is truncated to 32 bits: seed −1 with clock 1 gives seed 0.
  seedRand31(
      static_cast<unsigned>(static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)) + clock));
  // rand31·2⁻³¹ lies in [0, 1), so the result lies in [−1, 1).
  const auto uniform = [] { return T(2) * (T(rand31()) * T(0x1p-31)) - T(1); };
  const auto normalPair = [&](T& first, T& second) {
    T u;
    T v;
    T s;
    // The Marsaglia polar method: points outside the unit disc or at the origin are drawn again,
    // and each accepted point yields two independent standard normals.
    do {
      u = uniform();
      v = uniform();
      s = u * u + v * v;
    } while (s >= T(1) || s == T(0));
    const T f = static_cast<T>(std::sqrt(-2.0 * std::log(double(s)) / double(s)));
    first = u * f;
    second = v * f;
  };
  for (int r = r0; r < r1; ++r) {
    auto row = M[r];
    int c = c0;
    // Columns are filled in pairs. An odd last column takes the first normal of a pair and
    // discards the second.
    for (; c + 1 < c1; c += 2) normalPair(row[c], row[c + 1]);
    if (c < c1) {
      T unused;
      normalPair(row[c], unused);
    }
  }
}

template <class T>
bool varsim(Matrix<T>& M, const Vector<Matrix<T>>& A, const Matrix<T>& Sigma, int seed,
            long seedClock) {
  const int r0 = M.rowBase();
  const int r1 = M.rowEnd();
  const int n = M.rows();
  // Sigma must be n × n, and each A[k] must cover M's rows in both its rows and its columns.
  if (Sigma.rows() != n || Sigma.columns() != n) return false;
  for (int k = A.base(); k < A.end(); ++k) {
    const Matrix<T>& a = A[k];
    if (a.rowBase() > r0 || a.rowEnd() < r1 || a.columnBase() > r0 || a.columnEnd() < r1)
      return false;
  }
  LTMatrix<T> L(n, r0, r0);
  // Sigma must be positive definite; otherwise nothing is written to M.
  if (!cholDcmpP(Sigma, Sigma.rowBase(), Sigma.rowEnd(), L)) return false;
  if (M.columns() <= 0) return true;

  randn(M, r0, r1, M.columnBase(), M.columnEnd(), seed, seedClock);
  Vector<T> z(n, r0);
  for (int t = M.columnBase(); t < M.columnEnd(); ++t) {
    // The column is copied first, because writing M[r][t] would change the values that later rows
    // still read. The result L·z has covariance Sigma.
    for (int r = r0; r < r1; ++r) z[r] = M[r][t];
    for (int r = r0; r < r1; ++r) {
      auto lr = L[r];
      T s = 0;
      for (int k = r0; k <= r; ++k) s += z[k] * lr[k];
      M[r][t] = s;
    }
  }
  // A[A.base() + k − 1] is the lag-k coefficient matrix.
  const int p = A.count();
  // The first p columns stay pure innovations. From then on each column adds Σ_k A_k·M[·][t−k],
  // using earlier columns that already hold simulated values.
  for (int t = M.columnBase() + p; t < M.columnEnd(); ++t) {
    for (int r = r0; r < r1; ++r) {
      T s = 0;
      for (int k = 1; k <= p; ++k) {
        auto a = A[A.base() + k - 1][r];
        for (int q = r0; q < r1; ++q) s += a[q] * M[q][t - k];
      }
      M[r][t] += s;
    }
  }
  return true;
}

// ---- Geweke measures -------------------------------------------------------------------------

template <class T>
bool gewekeX2Y(const FosAvg<T>& stats, int ix, int iy, FosOrth<T>& full, FosOrth<T>& restrictedX,
               FosOrth<T>& restrictedY, T& Fx2y, T& Fy2x, T& Fxy) {
  const int p = stats.p;
  const Vector<Matrix<T>>& beta = stats.Beta;
  // The full fit covers all series. Each restricted fit passes offsets i, i, so it reads the
  // blocks from row and column i, sized by its own matrices.
  if (!mfos(beta, stats.Gamma, p, full.OB, full.OL, full.OG, full.W, full.L)) return false;
  varEP(beta, beta[0].rowBase(), beta[0].columnBase(), full.OB, p, full.Sigma, full.Work);

  const auto fitAlone = [&](int i, FosOrth<T>& fit) {
    if (!mfosP(beta, i, i, stats.Gamma, i, i, p, fit.OB, fit.OL, fit.OG, fit.W, fit.L))
      return false;
    varEP(beta, i, i, fit.OB, p, fit.Sigma, fit.Work);
    return true;
  };
  if (!fitAlone(ix, restrictedX) || !fitAlone(iy, restrictedY)) return false;

  T dF, dX, dY, sXX, sYY;
  // dF, dX and dY are the determinants of the full and restricted residual covariances. sXX and
  // sYY are the 1 × 1 determinants over [ix, ix + 1) and [iy, iy + 1), that is, the diagonal
  // elements of the full Sigma; the restricted fits' L serve as scratch.
  if (!detPosDef(full.Sigma, full.L, dF) || !detPosDef(restrictedX.Sigma, restrictedX.L, dX) ||
      !detPosDef(restrictedY.Sigma, restrictedY.L, dY) ||
      !detPosDefP(full.Sigma, ix, ix + 1, restrictedX.L, sXX) ||
      !detPosDefP(full.Sigma, iy, iy + 1, restrictedY.L, sYY))
    return false;

  // Each measure is the log of a variance ratio: dY = 2 and sYY = 1 give Fx2y = ln 2 ≈ 0.693. Fxy
  // compares the product of the two diagonal variances with the full determinant.
  const T x2y = std::log(dY / sYY);
  const T y2x = std::log(dX / sXX);
  const T xy = std::log(sXX * sYY / dF);
  // Determinants that over- or underflow in float give no measure rather than an infinite one.
  if (!std::isfinite(x2y) || !std::isfinite(y2x) || !std::isfinite(xy)) return false;
  Fx2y = x2y;
  Fy2x = y2x;
  Fxy = xy;
  return true;
}

// ---- Instantiations -----------------------------------------------------------------------------

template class FosAvg<float>;

using MF = Matrix<float>;
using VMF = Vector<MF>;
using LMF = LTMatrix<MF>;
using LF = LTMatrix<float>;

template void corctAccumRows<corct_none, accum_sum, scale_Nbe, float>(const MF&, int, int, int, int,
                                                                      Vector<float>&, int);
template void dtrendRowsToRes(const MF&, int, int, int, int, MF&, int, int);
template void dtrendRowsToRes(const MF&, int, int, int, int, MF&, int, int, DtrendScratch<float>&);
template void xcorrRows(const MF&, int, int, int, int, const MF&, int, int, int, MF&, int, int);
template void xcorr_CseriesP(const MF&, int, int, int, int, const MF&, int, int, int, VMF&, int,
                             int, int);
template void accum_CactavgsP(const MF&, int, int, int, int, const MF&, int, int, int, const VMF&,
                              int, int, VMF&, int, int, LMF&, int, int, int, MF&, int, int, MF&,
                              int, int);
template void accum_actavgs(const MF&, int, int, int, int, const MF&, int, int, int, VMF&, int, int,
                            VMF&, int, int, LMF&, int, int, int, MF&, int, int, MF&, int, int);
template void accum_actavgs(const MF&, int, int, int, int, const MF&, int, int, int, VMF&, VMF&,
                            LMF&, int, MF&, MF&);
template bool cholDcmpP(const MF&, int, int, LF&);
template bool detPosDefP(const MF&, int, int, LF&, float&);
template bool detPosDef(const MF&, LF&, float&);
template void invLT(const LF&, LF&);
template bool mfosP(const VMF&, int, int, const LMF&, int, int, int, VMF&, Vector<LF>&, LMF&, MF&,
                    LF&);
template bool mfos(const VMF&, const LMF&, int, VMF&, Vector<LF>&, LMF&, MF&, LF&);
template void varEP(const VMF&, int, int, const VMF&, int, MF&, VMF&);
template void varA(const VMF&, const Vector<LF>&, const LMF&, int, VMF&, VMF&, MF&, MF&);
template void randn(MF&, int, int, int, int, int, long);
template bool varsim(MF&, const VMF&, const MF&, int, long);
template bool gewekeX2Y(const FosAvg<float>&, int, int, FosOrth<float>&, FosOrth<float>&,
                        FosOrth<float>&, float&, float&, float&);

}  // namespace vemra
