// Levels of L-butterflies in split form (SplitForm.h).
#include "SplitForm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace fftsp {
namespace {

using FSP = FFTSignalProcessor;

constexpr int kLog2SmallestSplit = 9;
constexpr int kLog2LargestSplit = 12;

bool gSplitForm = true;

// A group of four points of one class: real parts, imaginary parts, each in the lane order
// 0, 2, 1, 3.
struct Group {
  Quad re;
  Quad im;
};

// The group of the four points from p on, in split form or (Pairs) as (re, im) pairs.
template <bool Pairs>
ZR_FFT_INLINE ZR_FFT_WIDE Group LoadGroup(const double* p) {
  const Quad first = Load4(p), second = Load4(p + 4);
  if constexpr (Pairs)
    return {_mm256_unpacklo_pd(first, second), _mm256_unpackhi_pd(first, second)};
  else
    return {first, second};
}
template <bool Pairs>
ZR_FFT_INLINE ZR_FFT_WIDE void StoreGroup(double* p, Group v) {
  if constexpr (Pairs) {
    Store4(p, _mm256_unpacklo_pd(v.re, v.im));
    Store4(p + 4, _mm256_unpackhi_pd(v.re, v.im));
  } else {
    Store4(p, v.re);
    Store4(p + 4, v.im);
  }
}

// The twiddles of the levels of 64 to 2^kLog2LargestSplit points, cos and sin of 2 pi k/m for
// k < m/4, by groups of four indices in the lane order of the points: level m at offset
// m/2 - 32, group k at 2k: the cosines of k, k+2, k+1, k+3, then their sines. The same numbers
// as the other forms take from the cosine table. Rebuilt whenever that table has grown.
class GroupTwiddles {
 public:
  static void Update() {
    if (served_ == FSP::nFFTTable) return;
    const int largest = std::min(FSP::nFFTTable, 1 << kLog2LargestSplit);
    levels_.assign(std::max(largest - 32, 0), 0.0);
    for (int m = 64; m <= largest; m *= 2) {
      const int d = FSP::nFFTTable / m;
      for (int k = 0; k < m / 4; k += 4) {
        double* group = levels_.data() + m / 2 - 32 + 2 * k;
        constexpr int kLaneOf[4] = {0, 2, 1, 3};
        for (int j = 0; j < 4; ++j) {
          const int index = k + j;
          // Index 0 is not rotated; its lane keeps Z and Z' as they are (ButterflyGroup).
          group[kLaneOf[j]] = index == 0 ? 1.0 : FSP::FFTCosL[index * d];
          group[4 + kLaneOf[j]] = index == 0 ? 0.0 : FSP::FFTCosL[FSP::NCos - index * d];
        }
      }
    }
    served_ = FSP::nFFTTable;
  }
  static const double* Level(int m) { return levels_.data() + m / 2 - 32; }

 private:
  static inline int served_ = 0;
  static inline std::vector<double> levels_;
};

// The L-butterflies of indices k .. k+3 of a class on groups (LButterfly, SplitRadix.h, part by
// part). With First, k = 0, whose lane 0 takes Z and Z' unrotated.
template <Direction D, bool First>
ZR_FFT_INLINE ZR_FFT_WIDE void ButterflyGroup(Group u0, Group u1, Group z, Group zc, Quad wr,
                                              Quad wi, Group* x) {
  constexpr bool kForward = D == Direction::Forward;
  Group h1, h2;  // Z e^(-+i theta), Z' e^(+-i theta)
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
  const Group a = {h1.re + h2.re, h1.im + h2.im};
  const Group d = {h1.re - h2.re, h1.im - h2.im};  // b = (d.im, -d.re)
  x[0] = {u0.re + a.re, u0.im + a.im};
  x[2] = {u0.re - a.re, u0.im - a.im};
  const Group plus = {u1.re + d.im, u1.im - d.re};   // u1 + b
  const Group minus = {u1.re - d.im, u1.im + d.re};  // u1 - b
  x[1] = kForward ? plus : minus;
  x[3] = kForward ? minus : plus;
}

// The L-butterflies of a class of m points at in, written to out (which may be in). UPairs and
// ZPairs: U, or Z and Z', are leaves, whose points are (re, im) pairs; OutPairs: the last level.
template <Direction D, bool BRN, bool UPairs, bool ZPairs, bool OutPairs>
ZR_FFT_WIDE void CombineClassGroups(const double* in, double* out, int m) {
  const int q = m / 4;
  const double* twiddles = GroupTwiddles::Level(m);
  const double* from[4] = {in, in + 2 * q, in + 4 * q, in + 6 * q};
  double* const to[4] = {out, out + 2 * q, out + 4 * q, out + 6 * q};
  const auto run = [&](int k, auto first) __attribute__((always_inline, target("avx2"))) {
    Group x[4];
    ButterflyGroup<D, decltype(first)::value>(
        LoadGroup<UPairs>(from[BRN ? 2 : 0] + 2 * k), LoadGroup<UPairs>(from[BRN ? 3 : 1] + 2 * k),
        LoadGroup<ZPairs>(from[BRN ? 0 : 2] + 2 * k), LoadGroup<ZPairs>(from[BRN ? 1 : 3] + 2 * k),
        Load4(twiddles + 2 * k), Load4(twiddles + 2 * k + 4), x);
    for (int j = 0; j < 4; ++j) StoreGroup<OutPairs>(to[j] + 2 * k, x[j]);
  };
  run(0, std::true_type{});
  for (int k = 4; k < q; k += 4) run(k, std::false_type{});
}

struct Leaves {
  int small;
  int large;
  bool Has(int m) const { return m == small || m == large; }
};

template <Direction D, bool BRN>
void CombineClass(const double* in, double* out, int m, Leaves leaves, bool last) {
  const bool uPairs = leaves.Has(m / 2), zPairs = leaves.Has(m / 4);
  if (last) {
    // The whole transform: its U, Z and Z' are classes of their own (512 points and up).
    return CombineClassGroups<D, BRN, false, false, true>(in, out, m);
  }
  if (uPairs)
    return CombineClassGroups<D, BRN, true, true, false>(in, out, m);
  if (zPairs)
    return CombineClassGroups<D, BRN, false, true, false>(in, out, m);
  CombineClassGroups<D, BRN, false, false, false>(in, out, m);
}

// Every class above the leaves, depth first, the class of m points at p last (to out where it is
// the whole transform).
template <Direction D>
void CombineAbove(double* p, double* out, int m, bool brn, Leaves leaves, bool last) {
  if (leaves.Has(m)) return;
  const int q = m / 4;
  if (brn) {
    CombineAbove<D>(p, p, q, false, leaves, false);
    CombineAbove<D>(p + 2 * q, p + 2 * q, q, true, leaves, false);
    CombineAbove<D>(p + 4 * q, p + 4 * q, m / 2, true, leaves, false);
    CombineClass<D, true>(p, out, m, leaves, last);
  } else {
    CombineAbove<D>(p, p, m / 2, false, leaves, false);
    CombineAbove<D>(p + 4 * q, p + 4 * q, q, false, leaves, false);
    CombineAbove<D>(p + 6 * q, p + 6 * q, q, true, leaves, false);
    CombineClass<D, false>(p, out, m, leaves, last);
  }
}

}  // namespace

bool SplitFormServes(int log2n) {
  return gSplitForm && WideButterflies() && log2n >= kLog2SmallestSplit &&
         log2n <= kLog2LargestSplit;
}

template <Direction D>
void CombineInSplitForm(double* area, double* out, int log2n) {
  GroupTwiddles::Update();
  const Leaves leaves = log2n <= 9 ? Leaves{16, 32} : Leaves{32, 64};
  CombineAbove<D>(area, out, 1 << log2n, false, leaves, true);
}

template void CombineInSplitForm<Direction::Forward>(double*, double*, int);
template void CombineInSplitForm<Direction::Inverse>(double*, double*, int);

bool SplitForm() {
  return gSplitForm;
}
void SetSplitForm(bool on) {
  gSplitForm = on;
}

}  // namespace fftsp
