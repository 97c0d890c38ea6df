// The host's BLAS service for test programs that run a plug-in core with no host in the
// process: the core binds these names from the program itself (link the program with
// ENABLE_EXPORTS and this file among its sources). Plain loops, sums in long double, as an
// independent reference of the service's products.
#include <cstddef>

namespace {

// Row-major, as the service's interface states: C (M x N) = op(A) (M x K) * op(B) (K x N),
// an operand stored transposed when its flag is set.
template <class T>
int ReferenceProduct(T* A, T* B, T* C, int M, int N, int K, int transA, int transB) {
  if (M < 0 || N < 0 || K < 0) return -1;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) {
      long double sum = 0;
      for (int k = 0; k < K; ++k) {
        const T a = transA ? A[std::size_t(k) * M + i] : A[std::size_t(i) * K + k];
        const T b = transB ? B[std::size_t(j) * K + k] : B[std::size_t(k) * N + j];
        sum += (long double)a * b;
      }
      C[std::size_t(i) * N + j] = T(sum);
    }
  return 0;
}

// A stored M x N; trans 0: y (M) = A x, trans 1: y (N) = A^T x.
template <class T>
int ReferenceMatrixVector(T* A, T* x, T* y, int M, int N, int trans) {
  if (M < 0 || N < 0) return -1;
  const int rows = trans ? N : M, inner = trans ? M : N;
  for (int r = 0; r < rows; ++r) {
    long double sum = 0;
    for (int k = 0; k < inner; ++k)
      sum += (long double)(trans ? A[std::size_t(k) * N + r] : A[std::size_t(r) * N + k]) * x[k];
    y[r] = T(sum);
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zr_intel_matrix_matrix_mult_d(
    double* A, double* B, double* C, int M, int N, int K, int transA, int transB) {
  return ReferenceProduct(A, B, C, M, N, K, transA, transB);
}
extern "C" __attribute__((visibility("default"))) int zr_intel_matrix_vector_mult_d(
    double* A, double* x, double* y, int M, int N, int trans) {
  return ReferenceMatrixVector(A, x, y, M, N, trans);
}

// The float forms, with the same loops.
extern "C" __attribute__((visibility("default"))) int zr_intel_matrix_matrix_mult_f(
    float* A, float* B, float* C, int M, int N, int K, int transA, int transB) {
  return ReferenceProduct(A, B, C, M, N, K, transA, transB);
}
extern "C" __attribute__((visibility("default"))) int zr_intel_matrix_vector_mult_f(
    float* A, float* x, float* y, int M, int N, int trans) {
  return ReferenceMatrixVector(A, x, y, M, N, trans);
}
