// The lagged sums of the result tables, many lags at once: the products of the autocorrelation
// table and the lagged correlations with the reference channels. Each lag keeps its own
// accumulators and adds its terms in increasing time, exactly as a loop over one lag does, so
// the results are the same to the last bit; what changes is that a block of consecutive lags
// shares every load and its accumulators live in vector registers, side by side, instead of
// one chain of dependent additions per lag.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "EMEGTemporalICA.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The vector types below never cross a call boundary but into the kernels of this file, which
// are compiled alike: the note on their passing convention without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace emeg_ica {
namespace {

// The lags one vector pass serves.
constexpr int kBlock = 32;

// Continues the sum of lag L from sample t0 on, in increasing time.
double FinishLag(const float* s, int T, int L, int t0, double sum) {
  for (int t = t0; t + L < T; ++t) sum += s[t] * s[t + L];
  return sum;
}

// Eight lags side by side: their float products, and the double sums they go into.
using Products = float __attribute__((vector_size(32)));
using Sums = double __attribute__((vector_size(64)));
constexpr int kGroups = kBlock / 8;

// sums[0..kBlock-1] for the lags L0..L0+kBlock-1 over t < tEnd (every lag of the block has
// its sample t + L below T there).
[[gnu::always_inline]] inline void ProductBlock(const float* s, int tEnd, int L0, double* sums) {
  Sums acc[kGroups] = {};
  for (int t = 0; t < tEnd; ++t) {
    const float x = s[t];
    const float* y = s + t + L0;
    for (int g = 0; g < kGroups; ++g) {
      Products p;
      std::memcpy(&p, y + 8 * g, sizeof p);
      acc[g] += __builtin_convertvector(x * p, Sums);
    }
  }
  std::memcpy(sums, acc, sizeof acc);
}

void BlockPortable(const float* s, int tEnd, int L0, double* sums) {
  ProductBlock(s, tEnd, L0, sums);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void BlockAvx2(const float* s, int tEnd, int L0, double* sums) {
  ProductBlock(s, tEnd, L0, sums);
}
// The compiler's own conversion of the vector types goes through 128-bit halves here; one
// conversion of eight floats into a 512-bit register is half the work.
__attribute__((target("avx512f"))) void BlockAvx512(const float* s, int tEnd, int L0,
                                                    double* sums) {
  __m512d acc[kGroups];
  for (__m512d& a : acc) a = _mm512_setzero_pd();
  for (int t = 0; t < tEnd; ++t) {
    const __m256 x = _mm256_set1_ps(s[t]);
    const float* y = s + t + L0;
    for (int g = 0; g < kGroups; ++g) {
      const __m256 p = _mm256_mul_ps(x, _mm256_loadu_ps(y + 8 * g));
      // The zero-masking form with every lane kept: the plain form draws a false warning of
      // an uninitialised value from GCC 12.
      acc[g] = _mm512_add_pd(acc[g], _mm512_maskz_cvtps_pd(__mmask8(0xFF), p));
    }
  }
  for (int g = 0; g < kGroups; ++g) _mm512_storeu_pd(sums + 8 * g, acc[g]);
}
#endif

using BlockKernel = void (*)(const float*, int, int, double*);

BlockKernel ChosenKernel(LagSumKernel wanted) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
  switch (wanted) {
    case LagSumKernel::kBest:
      return avx512 ? BlockAvx512 : avx2 ? BlockAvx2 : BlockPortable;
    case LagSumKernel::kAvx512:
      return avx512 ? BlockAvx512 : nullptr;
    case LagSumKernel::kAvx2:
      return avx2 ? BlockAvx2 : nullptr;
    case LagSumKernel::kPortable:
      return BlockPortable;
  }
  return nullptr;
#else
  return wanted == LagSumKernel::kBest || wanted == LagSumKernel::kPortable ? BlockPortable
                                                                            : nullptr;
#endif
}

// --- Lagged correlations ----------------------------------------------------------------

// Sixteen lags side by side.
using Lanes = float __attribute__((vector_size(64)));
constexpr int kLanes = 16, kCorrelationVectors = 2;
constexpr int kCorrelationBlock = kLanes * kCorrelationVectors;

inline Lanes LoadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Per lag L0 + k of the block: mean[k] += x[L0 + k + j] for j < jEnd, from the values given.
[[gnu::always_inline]] inline void SumBlock(const float* x, int jEnd, int L0, float* sums) {
  Lanes acc[kCorrelationVectors];
  for (int v = 0; v < kCorrelationVectors; ++v) acc[v] = LoadLanes(sums + kLanes * v);
  for (int j = 0; j < jEnd; ++j)
    for (int v = 0; v < kCorrelationVectors; ++v) acc[v] += LoadLanes(x + L0 + j + kLanes * v);
  std::memcpy(sums, acc, sizeof acc);
}

// Per lag L0 + k: the centred sums of squares and products of x[L0 + k + j] and y[j] for
// j < jEnd, added to those given.
[[gnu::always_inline]] inline void MomentBlock(const float* x, const float* y, int jEnd, int L0,
                                               const float* mx, const float* my, float* sxx,
                                               float* syy, float* sxy) {
  Lanes ax[kCorrelationVectors], ay[kCorrelationVectors], axy[kCorrelationVectors],
      mxv[kCorrelationVectors], myv[kCorrelationVectors];
  for (int v = 0; v < kCorrelationVectors; ++v) {
    ax[v] = LoadLanes(sxx + kLanes * v);
    ay[v] = LoadLanes(syy + kLanes * v);
    axy[v] = LoadLanes(sxy + kLanes * v);
    mxv[v] = LoadLanes(mx + kLanes * v);
    myv[v] = LoadLanes(my + kLanes * v);
  }
  for (int j = 0; j < jEnd; ++j) {
    const float yj = y[j];
    for (int v = 0; v < kCorrelationVectors; ++v) {
      const Lanes dx = LoadLanes(x + L0 + j + kLanes * v) - mxv[v];
      const Lanes dy = yj - myv[v];
      ax[v] += dx * dx;
      ay[v] += dy * dy;
      axy[v] += dx * dy;
    }
  }
  std::memcpy(sxx, ax, sizeof ax);
  std::memcpy(syy, ay, sizeof ay);
  std::memcpy(sxy, axy, sizeof axy);
}

struct CorrelationKernels {
  void (*sum)(const float*, int, int, float*);
  void (*moments)(const float*, const float*, int, int, const float*, const float*, float*, float*,
                  float*);
};

void SumPortable(const float* x, int jEnd, int L0, float* sums) {
  SumBlock(x, jEnd, L0, sums);
}
void MomentsPortable(const float* x, const float* y, int jEnd, int L0, const float* mx,
                     const float* my, float* sxx, float* syy, float* sxy) {
  MomentBlock(x, y, jEnd, L0, mx, my, sxx, syy, sxy);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void SumAvx2(const float* x, int jEnd, int L0, float* sums) {
  SumBlock(x, jEnd, L0, sums);
}
__attribute__((target("avx2"))) void MomentsAvx2(const float* x, const float* y, int jEnd, int L0,
                                                 const float* mx, const float* my, float* sxx,
                                                 float* syy, float* sxy) {
  MomentBlock(x, y, jEnd, L0, mx, my, sxx, syy, sxy);
}
__attribute__((target("avx512f"))) void SumAvx512(const float* x, int jEnd, int L0, float* sums) {
  SumBlock(x, jEnd, L0, sums);
}
__attribute__((target("avx512f"))) void MomentsAvx512(const float* x, const float* y, int jEnd,
                                                      int L0, const float* mx, const float* my,
                                                      float* sxx, float* syy, float* sxy) {
  MomentBlock(x, y, jEnd, L0, mx, my, sxx, syy, sxy);
}
#endif

bool ChosenCorrelationKernels(LagSumKernel wanted, CorrelationKernels& k) {
  const CorrelationKernels portable{SumPortable, MomentsPortable};
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
  const CorrelationKernels wide{SumAvx512, MomentsAvx512}, middle{SumAvx2, MomentsAvx2};
  switch (wanted) {
    case LagSumKernel::kBest:
      k = avx512 ? wide : avx2 ? middle : portable;
      return true;
    case LagSumKernel::kAvx512:
      k = wide;
      return avx512;
    case LagSumKernel::kAvx2:
      k = middle;
      return avx2;
    case LagSumKernel::kPortable:
      k = portable;
      return true;
  }
  return false;
#else
  k = portable;
  return wanted == LagSumKernel::kBest || wanted == LagSumKernel::kPortable;
#endif
}

}  // namespace

bool LagProductSums(const float* s, int T, int Lmin, int Lmax, double* sums, LagSumKernel kernel) {
  const BlockKernel block = ChosenKernel(kernel);
  if (!block) return false;
  double partial[kBlock];
  for (long long L0 = Lmin; L0 <= Lmax; L0 += kBlock) {
    const int lags = int(std::min<long long>(kBlock, Lmax - L0 + 1));
    // Below tEnd every lag of the block (those past Lmax included) has its partner sample.
    const long long last = L0 + kBlock - 1;
    const int tEnd = last < T ? int(T - last) : 0;
    if (tEnd > 0)
      block(s, tEnd, int(L0), partial);
    else
      std::fill(partial, partial + kBlock, 0.0);
    for (int k = 0; k < lags; ++k)
      sums[L0 - Lmin + k] = L0 + k < T ? FinishLag(s, T, int(L0 + k), tEnd, partial[k]) : 0.0;
  }
  return true;
}

bool LagCorrelations(const float* x, const float* y, int T, int Lx, float* r, LagSumKernel kernel) {
  CorrelationKernels k{};
  if (!ChosenCorrelationKernels(kernel, k)) return false;
  if (Lx < 0) return true;
  // The means of y over its first n values are the running sums of one pass.
  std::vector<float> prefix(static_cast<std::size_t>(T) + 1, 0.0f);
  for (int j = 0; j < T; ++j) prefix[std::size_t(j) + 1] = prefix[std::size_t(j)] + y[j];
  float mx[kCorrelationBlock], my[kCorrelationBlock], sxx[kCorrelationBlock],
      syy[kCorrelationBlock], sxy[kCorrelationBlock];
  for (long long L0 = 0; L0 <= Lx; L0 += kCorrelationBlock) {
    const int lags = int(std::min<long long>(kCorrelationBlock, Lx - L0 + 1));
    // Below jEnd every lag of the block (those past Lx included) has its sample x[L + j].
    const long long last = L0 + kCorrelationBlock - 1;
    const int jEnd = last < T ? int(T - last) : 0;
    std::fill(mx, mx + kCorrelationBlock, 0.0f);
    if (jEnd > 0) k.sum(x, jEnd, int(L0), mx);
    for (int i = 0; i < kCorrelationBlock; ++i) {
      const long long L = L0 + i;
      const long long n = L < T ? T - L : 0;
      for (long long j = jEnd; j < n; ++j) mx[i] += x[L + j];
      if (n == 0) continue;
      mx[i] /= static_cast<float>(static_cast<unsigned long>(n));
      my[i] = prefix[std::size_t(n)] / static_cast<float>(static_cast<unsigned long>(n));
    }
    for (int i = 0; i < kCorrelationBlock; ++i)
      if (L0 + i >= T) mx[i] = my[i] = 0.0f;
    std::fill(sxx, sxx + kCorrelationBlock, 0.0f);
    std::fill(syy, syy + kCorrelationBlock, 0.0f);
    std::fill(sxy, sxy + kCorrelationBlock, 0.0f);
    if (jEnd > 0) k.moments(x, y, jEnd, int(L0), mx, my, sxx, syy, sxy);
    for (int i = 0; i < lags; ++i) {
      const long long L = L0 + i;
      const long long n = L < T ? T - L : 0;
      if (n == 0) {
        r[L] = 0.0f;
        continue;
      }
      for (long long j = jEnd; j < n; ++j) {
        const float dx = x[L + j] - mx[i], dy = y[j] - my[i];
        sxx[i] += dx * dx;
        syy[i] += dy * dy;
        sxy[i] += dx * dy;
      }
      const float product = sxx[i] * syy[i];
      const float den = std::sqrt(product);
      r[L] = den > 0 ? sxy[i] / den : 0.0f;
    }
  }
  return true;
}

}  // namespace emeg_ica
