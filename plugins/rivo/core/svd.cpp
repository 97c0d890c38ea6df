#include "svd.h"

#include <cmath>
#include <vector>

float SIGN(float const& a, float const& b) {
  return b >= 0.0f ? std::fabs(a) : -std::fabs(a);
}

float MAX(float const& a, float const& b) {
  return b > a ? b : a;
}

float MIN(float const& a, float const& b) {
  return b < a ? b : a;
}

int MAX(int const& a, int const& b) {
  return b > a ? b : a;
}

int MIN(int const& a, int const& b) {
  return b < a ? b : a;
}

float pythag(float a, float b) {
  const float A = std::fabs(a), B = std::fabs(b);
  if (A > B) {
    const float r = B / A;
    return A * std::sqrt(1.0f + r * r);
  }
  if (B == 0.0f) return 0.0f;
  const float r = A / B;
  return B * std::sqrt(1.0f + r * r);
}

namespace {

// The working state of one decomposition: a is turned into U in place, w receives the diagonal
// and e the superdiagonal of the bidiagonal form (e[i] couples columns i - 1 and i).
class GolubReinsch {
 public:
  GolubReinsch(Matrix<float>& a, Vector<float>& w, Matrix<float>& v)
      : a_(a), w_(w), v_(v), m_(a.rows()), n_(a.columns()), e_(n_ > 0 ? n_ : 0, 0.0f) {}

  bool run() {
    bidiagonalise();
    accumulateRight();
    accumulateLeft();
    return diagonalise();
  }

 private:
  float& A(int r, int c) { return a_.at(r, c); }
  float& V(int r, int c) { return v_.at(r, c); }

  // Householder reflections from the left (zeroing column i below the diagonal) and from the
  // right (zeroing row i right of the superdiagonal), each on a copy scaled by its 1-norm to
  // keep the squares in range. `g` carries the last reflector's pivot into the next step.
  void bidiagonalise() {
    float g = 0.0f, scale = 0.0f;
    for (int i = 0; i < n_; ++i) {
      const int next = i + 1;
      e_[i] = scale * g;
      g = scale = 0.0f;
      if (i < m_) {
        for (int k = i; k < m_; ++k) scale += std::fabs(A(k, i));
        if (scale != 0.0f) g = reflectColumn(i, scale);
      }
      w_[i] = scale * g;
      g = scale = 0.0f;
      if (i < m_ && i != n_ - 1) {
        for (int k = next; k < n_; ++k) scale += std::fabs(A(i, k));
        if (scale != 0.0f) g = reflectRow(i, scale);
      }
      norm_ = MAX(norm_, std::fabs(w_[i]) + std::fabs(e_[i]));
    }
  }

  // Reflects column i (rows i..m-1) onto a multiple of the unit vector and applies the same
  // reflection to the columns right of it; returns the new diagonal value divided by scale.
  float reflectColumn(int i, float scale) {
    float sumSquares = 0.0f;
    for (int k = i; k < m_; ++k) {
      A(k, i) /= scale;
      sumSquares += A(k, i) * A(k, i);
    }
    const float head = A(i, i);
    const float g = -SIGN(std::sqrt(sumSquares), head);
    const float h = head * g - sumSquares;
    A(i, i) = head - g;
    for (int j = i + 1; j < n_; ++j) {
      float dot = 0.0f;
      for (int k = i; k < m_; ++k) dot += A(k, i) * A(k, j);
      const float factor = dot / h;
      for (int k = i; k < m_; ++k) A(k, j) += factor * A(k, i);
    }
    for (int k = i; k < m_; ++k) A(k, i) *= scale;
    return g;
  }

  // The same on row i (columns i+1..n-1), applied to the rows below it; e temporarily holds
  // the reflector divided by h.
  float reflectRow(int i, float scale) {
    const int next = i + 1;
    float sumSquares = 0.0f;
    for (int k = next; k < n_; ++k) {
      A(i, k) /= scale;
      sumSquares += A(i, k) * A(i, k);
    }
    const float head = A(i, next);
    const float g = -SIGN(std::sqrt(sumSquares), head);
    const float h = head * g - sumSquares;
    A(i, next) = head - g;
    for (int k = next; k < n_; ++k) e_[k] = A(i, k) / h;
    for (int j = next; j < m_; ++j) {
      float dot = 0.0f;
      for (int k = next; k < n_; ++k) dot += A(j, k) * A(i, k);
      for (int k = next; k < n_; ++k) A(j, k) += dot * e_[k];
    }
    for (int k = next; k < n_; ++k) A(i, k) *= scale;
    return g;
  }

  // V as the product of the right reflections, built from the last one backwards; where no
  // reflection acted, V is the identity.
  void accumulateRight() {
    float g = 0.0f;
    for (int i = n_ - 1; i >= 0; --i) {
      const int next = i + 1;
      if (i < n_ - 1) {
        if (g != 0.0f) {
          // Two divisions in this order avoid a possible underflow of their product.
          for (int j = next; j < n_; ++j) V(j, i) = (A(i, j) / A(i, next)) / g;
          for (int j = next; j < n_; ++j) {
            float dot = 0.0f;
            for (int k = next; k < n_; ++k) dot += A(i, k) * V(k, j);
            for (int k = next; k < n_; ++k) V(k, j) += dot * V(k, i);
          }
        }
        for (int j = next; j < n_; ++j) V(i, j) = V(j, i) = 0.0f;
      }
      V(i, i) = 1.0f;
      g = e_[i];
    }
  }

  // U, in place of a, as the product of the left reflections, again from the last one.
  void accumulateLeft() {
    for (int i = MIN(m_, n_) - 1; i >= 0; --i) {
      const int next = i + 1;
      float g = w_[i];
      for (int j = next; j < n_; ++j) A(i, j) = 0.0f;
      if (g != 0.0f) {
        g = 1.0f / g;
        for (int j = next; j < n_; ++j) {
          float dot = 0.0f;
          for (int k = next; k < m_; ++k) dot += A(k, i) * A(k, j);
          const float factor = (dot / A(i, i)) * g;
          for (int k = i; k < m_; ++k) A(k, j) += factor * A(k, i);
        }
        for (int j = i; j < m_; ++j) A(j, i) *= g;
      } else {
        for (int j = i; j < m_; ++j) A(j, i) = 0.0f;
      }
      A(i, i) += 1.0f;
    }
  }

  bool negligible(float x) const { return std::fabs(x) + norm_ == norm_; }

  // Applies the plane rotation (c, s) to columns p and q of a matrix with `rows` rows.
  static void rotateColumns(Matrix<float>& x, int rows, int p, int q, float c, float s) {
    for (int r = 0; r < rows; ++r) {
      const float xp = x.at(r, p), xq = x.at(r, q);
      x.at(r, p) = xp * c + xq * s;
      x.at(r, q) = xq * c - xp * s;
    }
  }

  // Chases the superdiagonal to zero, from the bottom singular value up.
  bool diagonalise() {
    for (int k = n_ - 1; k >= 0; --k) {
      for (int pass = 1; pass <= 30; ++pass) {
        // The top of the unreduced block ending at k: e[l] negligible splits the matrix there;
        // a negligible w[l - 1] means e[l] must first be rotated away. e[0] is always 0, and
        // l = 0 is taken as a split even when the norm is not finite.
        int l = k;
        bool cancel = true;
        for (; l >= 0; --l) {
          if (l == 0 || negligible(e_[l])) {
            cancel = false;
            break;
          }
          if (negligible(w_[l - 1])) break;
        }
        if (cancel) cancelSuperdiagonal(l, k);
        const float z = w_[k];
        if (l == k) {
          if (z < 0.0f) {
            w_[k] = -z;
            for (int j = 0; j < n_; ++j) V(j, k) = -V(j, k);
          }
          break;
        }
        if (pass == 30) return false;
        shiftedQRSweep(l, k);
      }
    }
    return true;
  }

  // With w[l - 1] negligible, rotations of rows l - 1 and i (applied to U's columns) push e[l]
  // down the block until it vanishes.
  void cancelSuperdiagonal(int l, int k) {
    const int above = l - 1;
    float c = 0.0f, s = 1.0f;
    for (int i = l; i <= k; ++i) {
      const float f = s * e_[i];
      e_[i] = c * e_[i];
      if (negligible(f)) break;
      const float g = w_[i];
      const float h = pythag(f, g);
      w_[i] = h;
      c = g / h;
      s = -f / h;
      rotateColumns(a_, m_, above, i, c, s);
    }
  }

  // One implicit QR step on the block l..k with the shift from its bottom 2 x 2 minor.
  void shiftedQRSweep(int l, int k) {
    float x = w_[l];
    const float z = w_[k];
    float y = w_[k - 1];
    float g = e_[k - 1];
    float h = e_[k];
    float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
    g = pythag(f, 1.0f);
    f = ((x - z) * (x + z) + h * ((y / (f + SIGN(g, f))) - h)) / x;
    float c = 1.0f, s = 1.0f;
    for (int j = l; j < k; ++j) {
      const int i = j + 1;
      g = e_[i];
      y = w_[i];
      h = s * g;
      g = c * g;
      float r = pythag(f, h);
      e_[j] = r;
      c = f / r;
      s = h / r;
      f = x * c + g * s;
      g = g * c - x * s;
      h = y * s;
      y *= c;
      rotateColumns(v_, n_, j, i, c, s);
      r = pythag(f, h);
      w_[j] = r;
      if (r != 0.0f) {
        c = f / r;
        s = h / r;
      }
      f = c * g + s * y;
      x = c * y - s * g;
      rotateColumns(a_, m_, j, i, c, s);
    }
    e_[l] = 0.0f;
    e_[k] = f;
    w_[k] = x;
  }

  Matrix<float>& a_;
  Vector<float>& w_;
  Matrix<float>& v_;
  const int m_, n_;
  std::vector<float> e_;
  float norm_ = 0.0f;
};

}  // namespace

bool svdcmp(Matrix<float>& a, Vector<float>& w, Matrix<float>& v) {
  w.resize(a.columns());
  v.resize(a.columns(), a.columns());
  return GolubReinsch(a, w, v).run();
}

bool invertMatrix(Matrix<float>& a) {
  if (a.rows() != a.columns()) return false;
  const int n = a.rows();
  Vector<float> w;
  Matrix<float> v;
  if (!svdcmp(a, w, v)) return false;
  Matrix<float> inverse(n, n, 0.0f);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k)
        if (w[k] != 0.0f) sum += v.at(i, k) * a.at(j, k) / w[k];
      inverse.at(i, j) = sum;
    }
  a = inverse;
  return true;
}
