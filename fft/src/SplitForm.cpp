// Gathered complex transforms in split form (SplitForm.h).
#include "SplitForm.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "LeafQuads.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

#define ZR_FFT_SPLIT __attribute__((target("avx512vl")))

namespace fftsp {
namespace {

using FSP = FFTSignalProcessor;

constexpr int kLog2SmallestSplit = 9;
constexpr int kLog2LargestSplit = 12;

bool SplitSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vl");
}
bool gSplitForm = SplitSupported();

// Four neighbouring points of one class: real parts, imaginary parts.
struct Split4 {
  Quad re;
  Quad im;
};

ZR_FFT_INLINE ZR_FFT_SPLIT Split4 LoadSplit(const double* p) {
  return {Load4(p), Load4(p + 4)};
}
ZR_FFT_INLINE ZR_FFT_SPLIT void StoreSplit(double* p, Split4 v) {
  Store4(p, v.re);
  Store4(p + 4, v.im);
}
// The four points as (re, im) pairs from p on.
ZR_FFT_INLINE ZR_FFT_SPLIT void StoreInterleaved(double* p, Split4 v) {
  const Quad low = __builtin_shufflevector(v.re, v.im, 0, 4, 2, 6);   // points 0 and 2
  const Quad high = __builtin_shufflevector(v.re, v.im, 1, 5, 3, 7);  // points 1 and 3
  Store4(p, __builtin_shufflevector(low, high, 0, 1, 4, 5));
  Store4(p + 4, __builtin_shufflevector(low, high, 2, 3, 6, 7));
}

// The twiddles of the levels of 64 to 2^kLog2LargestSplit points as cosines and sines of
// 2 pi k/m, k < m/4, each in a run of its own: level m's cosines at offset m/2 - 32, its sines
// m/4 further. The same numbers as the other forms take from the cosine table. Rebuilt whenever
// that table has grown.
class SplitTwiddleLevels {
 public:
  static void Update() {
    if (served_ == FSP::nFFTTable) return;
    const int largest = std::min(FSP::nFFTTable, 1 << kLog2LargestSplit);
    levels_.assign(std::max(largest - 32, 0), 0.0);
    for (int m = 64; m <= largest; m *= 2) {
      double* cosines = levels_.data() + m / 2 - 32;
      double* sines = cosines + m / 4;
      const int d = FSP::nFFTTable / m;
      cosines[0] = 1.0;  // index 0 is not rotated
      sines[0] = 0.0;
      for (int k = 1; k < m / 4; ++k) {
        cosines[k] = FSP::FFTCosL[k * d];
        sines[k] = FSP::FFTCosL[FSP::NCos - k * d];
      }
    }
    served_ = FSP::nFFTTable;
  }
  static const double* Cosines(int m) { return levels_.data() + m / 2 - 32; }

 private:
  static inline int served_ = 0;
  static inline std::vector<double> levels_;
};

// The L-butterflies of indices k .. k+3 of a class on points in vectors (LButterfly,
// SplitRadix.h, part by part). With First, lane 0 is index 0, whose Z and Z' are not rotated.
template <Direction D, bool First>
ZR_FFT_INLINE ZR_FFT_SPLIT void ButterflyValues(Split4 u0, Split4 u1, Split4 z, Split4 zc, Quad wr,
                                                Quad wi, Split4* x) {
  constexpr bool kForward = D == Direction::Forward;
  Split4 h1, h2;
  if constexpr (kForward) {
    h1 = {z.re * wr + z.im * wi, z.im * wr - z.re * wi};
    h2 = {zc.re * wr - zc.im * wi, zc.im * wr + zc.re * wi};
  } else {
    h1 = {z.re * wr - z.im * wi, z.im * wr + z.re * wi};
    h2 = {zc.re * wr + zc.im * wi, zc.im * wr - zc.re * wi};
  }
  if constexpr (First) {
    h1 = {_mm256_blend_pd(h1.re, z.re, 1), _mm256_blend_pd(h1.im, z.im, 1)};
    h2 = {_mm256_blend_pd(h2.re, zc.re, 1), _mm256_blend_pd(h2.im, zc.im, 1)};
  }
  const Split4 a = {h1.re + h2.re, h1.im + h2.im};
  const Split4 d = {h1.re - h2.re, h1.im - h2.im};  // b = (d.im, -d.re)
  x[0] = {u0.re + a.re, u0.im + a.im};
  x[2] = {u0.re - a.re, u0.im - a.im};
  const Split4 plus = {u1.re + d.im, u1.im - d.re};   // u1 + b
  const Split4 minus = {u1.re - d.im, u1.im + d.re};  // u1 - b
  x[1] = kForward ? plus : minus;
  x[3] = kForward ? minus : plus;
}

// The L-butterflies of a class of m points in split form at in, written to out in split form
// or, with Interleaved, as (re, im) pairs (out may be in, where split).
template <Direction D, bool BRN, bool Interleaved>
ZR_FFT_SPLIT void CombineClassSplit(const double* in, double* out, int m) {
  const int q = m / 4;
  const double* cosines = SplitTwiddleLevels::Cosines(m);
  const double* sines = cosines + q;
  const double* from[4] = {in, in + 2 * q, in + 4 * q, in + 6 * q};
  double* const to[4] = {out, out + 2 * q, out + 4 * q, out + 6 * q};
  const auto run = [&](int k, auto first) __attribute__((always_inline, target("avx512vl"))) {
    Split4 x[4];
    ButterflyValues<D, decltype(first)::value>(
        LoadSplit(from[BRN ? 2 : 0] + 2 * k), LoadSplit(from[BRN ? 3 : 1] + 2 * k),
        LoadSplit(from[BRN ? 0 : 2] + 2 * k), LoadSplit(from[BRN ? 1 : 3] + 2 * k),
        Load4(cosines + k), Load4(sines + k), x);
    for (int j = 0; j < 4; ++j) {
      if constexpr (Interleaved)
        StoreInterleaved(to[j] + 2 * k, x[j]);
      else
        StoreSplit(to[j] + 2 * k, x[j]);
    }
  };
  run(0, std::true_type{});
  for (int k = 4; k < q; k += 4) run(k, std::false_type{});
}

struct Leaves {
  int small;
  int large;
};

// The leaves of a transform of 2^log2n points by kind ([large][brn]), each kind in the order of
// the points they gather, in groups of four (the last group filled up with its last leaf).
struct LeafPlan {
  Leaves leaves{};
  std::vector<std::uint32_t> at[2][2];

  void Collect(std::uint32_t p, int m, bool brn) {
    if (m == leaves.large || m == leaves.small) {
      at[m == leaves.large][brn].push_back(p);
      return;
    }
    const std::uint32_t q = static_cast<std::uint32_t>(m) / 4;
    if (brn) {
      Collect(p, static_cast<int>(q), false);
      Collect(p + q, static_cast<int>(q), true);
      Collect(p + 2 * q, m / 2, true);
    } else {
      Collect(p, m / 2, false);
      Collect(p + 2 * q, static_cast<int>(q), false);
      Collect(p + 3 * q, static_cast<int>(q), true);
    }
  }
};

const LeafPlan& PlanOf(int log2n) {
  static std::unique_ptr<LeafPlan> plans[kLog2LargestSplit + 1];
  std::unique_ptr<LeafPlan>& plan = plans[log2n];
  if (!plan) {
    plan = std::make_unique<LeafPlan>();
    plan->leaves = log2n <= 9 ? Leaves{16, 32} : Leaves{32, 64};
    plan->Collect(0, 1 << log2n, false);
    for (auto& byBrn : plan->at)
      for (auto& at : byBrn) {
        std::sort(at.begin(), at.end(), [log2n](std::uint32_t x, std::uint32_t y) {
          return BitReversed(x, log2n) < BitReversed(y, log2n);
        });
        while (at.size() % 4 != 0) at.push_back(at.back());
      }
  }
  return *plan;
}

// The butterflies of every class above the leaves, depth first, in split form at s (class of m
// points at point p).
template <Direction D>
void CombineAbove(double* s, std::uint32_t p, int m, bool brn, Leaves leaves) {
  if (m == leaves.large || m == leaves.small) return;
  const std::uint32_t q = static_cast<std::uint32_t>(m) / 4;
  const int quarter = static_cast<int>(q);
  if (brn) {
    CombineAbove<D>(s, p, quarter, false, leaves);
    CombineAbove<D>(s, p + q, quarter, true, leaves);
    CombineAbove<D>(s, p + 2 * q, m / 2, true, leaves);
    CombineClassSplit<D, true, false>(s + 2 * p, s + 2 * p, m);
  } else {
    CombineAbove<D>(s, p, m / 2, false, leaves);
    CombineAbove<D>(s, p + 2 * q, quarter, false, leaves);
    CombineAbove<D>(s, p + 3 * q, quarter, true, leaves);
    CombineClassSplit<D, false, false>(s + 2 * p, s + 2 * p, m);
  }
}

// The split-form work area, kept for the process and grown to the largest size used.
double* SplitArea(int n) {
  static std::unique_ptr<double[]> area;
  static int size = 0;
  if (size < n) {
    area = std::make_unique<double[]>(2 * static_cast<std::size_t>(n));
    size = n;
  }
  return area.get();
}

}  // namespace

bool SplitFormServes(int log2n) {
  return gSplitForm && WideButterflies() && log2n >= kLog2SmallestSplit &&
         log2n <= kLog2LargestSplit;
}

template <Direction D>
void SplitFormTransform(const double* from, double* to, int log2n) {
  SplitTwiddleLevels::Update();
  const int n = 1 << log2n;
  const LeafPlan& plan = PlanOf(log2n);
  const std::uint32_t* T = FSP::BitReversalTables[log2n].get();
  double* s = SplitArea(n);
  for (const bool large : {false, true}) {
    const int size = large ? plan.leaves.large : plan.leaves.small;
    // A leaf of `size` points at point o holds the points bitrev(o + j) = bitrev(o) + bitrev(j)
    // (n / size) for j < size.
    const std::ptrdiff_t stride = 2 * static_cast<std::ptrdiff_t>(n / size);
    for (const bool brn : {false, true}) {
      const std::vector<std::uint32_t>& at = plan.at[large][brn];
      for (std::size_t i = 0; i < at.size(); i += 4) {
        double* const blocks[4] = {s + 2 * at[i], s + 2 * at[i + 1], s + 2 * at[i + 2],
                                   s + 2 * at[i + 3]};
        const double* const sources[4] = {from + T[at[i]], from + T[at[i + 1]],
                                          from + T[at[i + 2]], from + T[at[i + 3]]};
        GatheredBlockQuadSplit<D>(blocks, sources, stride, size, brn);
      }
    }
  }
  const std::uint32_t q = static_cast<std::uint32_t>(n) / 4;
  CombineAbove<D>(s, 0, n / 2, false, plan.leaves);
  CombineAbove<D>(s, 2 * q, n / 4, false, plan.leaves);
  CombineAbove<D>(s, 3 * q, n / 4, true, plan.leaves);
  CombineClassSplit<D, false, true>(s, to, n);
}

template void SplitFormTransform<Direction::Forward>(const double*, double*, int);
template void SplitFormTransform<Direction::Inverse>(const double*, double*, int);

bool SplitForm() {
  return gSplitForm;
}
void SetSplitForm(bool on) {
  gSplitForm = on && SplitSupported();
}

}  // namespace fftsp
