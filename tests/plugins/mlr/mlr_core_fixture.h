// The regression's algorithms without any host: what they report is recorded, and the host's
// BLAS service they multiply through is bound to plain loops written here.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "zr/host_service_binders.h"
#include "zr/report.h"

namespace mlr_test {

inline zr::RecordingReport coreReport;

// C (M x N) = op(A) (M x K) op(B) (K x N), row-major; op transposes a matrix stored K x M
// (A) or N x K (B).
inline int NaiveMatrixProduct(double* A, double* B, double* C, int M, int N, int K, int transA,
                              int transB) {
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) {
      long double sum = 0;
      for (int k = 0; k < K; ++k) {
        const double a = transA ? A[std::size_t(k) * M + i] : A[std::size_t(i) * K + k];
        const double b = transB ? B[std::size_t(j) * K + k] : B[std::size_t(k) * N + j];
        sum += static_cast<long double>(a) * b;
      }
      C[std::size_t(i) * N + j] = static_cast<double>(sum);
    }
  return 0;
}

// A stored M x N; trans 0: y (M) = A x, trans 1: y (N) = A^T x.
inline int NaiveMatrixVectorProduct(double* A, double* x, double* y, int M, int N, int trans) {
  const int rows = trans ? N : M, inner = trans ? M : N;
  for (int r = 0; r < rows; ++r) {
    long double sum = 0;
    for (int k = 0; k < inner; ++k)
      sum +=
          static_cast<long double>(trans ? A[std::size_t(k) * N + r] : A[std::size_t(r) * N + k]) *
          x[k];
    y[r] = static_cast<double>(sum);
  }
  return 0;
}

inline std::size_t ProgressEvents(const char* state) {
  std::size_t count = 0;
  for (const auto& e : coreReport.events())
    count += e.kind == zr::RecordingReport::Kind::Progress && e.text == state;
  return count;
}
inline std::size_t BusyStops() {
  return ProgressEvents("off");
}
inline std::size_t BusyShows() {
  return ProgressEvents("on");
}

class MlrCore : public testing::Test {
 protected:
  void SetUp() override {
    coreReport.clear();
    static_intf::zr_intel_matrix_matrix_mult_d = NaiveMatrixProduct;
    static_intf::zr_intel_matrix_vector_mult_d = NaiveMatrixVectorProduct;
  }
};

}  // namespace mlr_test
