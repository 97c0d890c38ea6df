// Levels of L-butterflies in split form (SplitForm.h).
#include "SplitForm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Aligned.h"
#include "Eights.h"
#include "RealTransform.h"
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
using Group = SplitPoints;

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
// k < m/4, by groups of Width indices in the lane order of the points: level m at offset
// m/2 - 32, group k at 2k: the cosines of its indices lane by lane, then their sines. Groups of
// four hold k, k+2, k+1, k+3, groups of eight k, k+4, k+1, k+5, k+2, k+6, k+3, k+7. The same
// numbers as the other forms take from the cosine table. Rebuilt whenever that table has grown;
// the groups of eight only where the 512-bit form runs.
template <int Width>
class LaneTwiddles {
 public:
  static void Update() {
    if (served_ == FSP::nFFTTable) return;
    const int largest = std::min(FSP::nFFTTable, 1 << kLog2LargestSplit);
    levels_.assign(std::max(largest - 32, 0), 0.0);
    for (int m = 64; m <= largest; m *= 2) {
      const int d = FSP::nFFTTable / m;
      for (int k = 0; k < m / 4; k += Width) {
        double* group = levels_.data() + m / 2 - 32 + 2 * k;
        for (int lane = 0; lane < Width; ++lane) {
          const int index = k + PointOf(lane);
          // Index 0 is not rotated; its lane keeps Z and Z' as they are (ButterflyGroup).
          group[lane] = index == 0 ? 1.0 : FSP::FFTCosL[index * d];
          group[Width + lane] = index == 0 ? 0.0 : FSP::FFTCosL[FSP::NCos - index * d];
        }
      }
    }
    served_ = FSP::nFFTTable;
  }
  static const double* Level(int m) { return levels_.data() + m / 2 - 32; }

 private:
  // The lanes take the points of a group half by half: lane 2i the point i, lane 2i+1 the point
  // i + Width/2.
  static constexpr int PointOf(int lane) { return lane / 2 + lane % 2 * (Width / 2); }

  static inline int served_ = 0;
  static inline AlignedVector<double> levels_;
};

using GroupTwiddles = LaneTwiddles<4>;

// The L-butterflies of indices k .. k+3 of a class on groups (LButterfly, SplitRadix.h, part by
// part). With First, k = 0, whose lane 0 takes Z and Z' unrotated.
template <Direction D, bool First>
ZR_FFT_INLINE ZR_FFT_WIDE void ButterflyGroup(Group u0, Group u1, Group z, Group zc, Quad wr,
                                              Quad wi, Group* x) {
  constexpr bool kForward = D == Direction::Forward;
  Group h1, h2;  // Z e^(-+i theta), Z' e^(+-i theta)
  h1 = Rotated<kForward>(z, wr, wi);
  h2 = Rotated<!kForward>(zc, wr, wi);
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

// The L-butterflies of a class of m points at p whose U, Z and Z' are leaves (as (re, im)
// pairs), in place, the class left in groups.
template <Direction D, bool BRN>
ZR_FFT_WIDE void CombineClassOfLeaves(double* p, int m) {
  const int q = m / 4;
  const double* twiddles = GroupTwiddles::Level(m);
  double* const x[4] = {p, p + 2 * q, p + 4 * q, p + 6 * q};
  const auto run = [&](int k, auto first) __attribute__((always_inline, target("avx2"))) {
    Group y[4];
    ButterflyGroup<D, decltype(first)::value>(
        LoadGroup<true>(x[BRN ? 2 : 0] + 2 * k), LoadGroup<true>(x[BRN ? 3 : 1] + 2 * k),
        LoadGroup<true>(x[BRN ? 0 : 2] + 2 * k), LoadGroup<true>(x[BRN ? 1 : 3] + 2 * k),
        Load4(twiddles + 2 * k), Load4(twiddles + 2 * k + 4), y);
    for (int j = 0; j < 4; ++j) StoreGroup<false>(x[j] + 2 * k, y[j]);
  };
  run(0, std::true_type{});
  for (int k = 4; k < q; k += 4) run(k, std::false_type{});
}

// The L-butterflies of a class of m points and of its U half (m/2 points) in one pass (as the
// wide form's CombineTwoLevels): U's butterflies for the group k give the groups k, k+h, k+2h and
// k+3h of U (h = m/8), the U inputs of the class's groups k and k+h, which take them from
// registers. Iteration k reads and writes the same points, so the pass may work in place (out =
// p), or write the class elsewhere. UUPairs: U's own U, Z and Z' and the class's Z and Z' are
// leaves; UZPairs: U's Z and Z' are.
template <Direction D, bool BRN, bool UUPairs, bool UZPairs, bool OutPairs>
ZR_FFT_WIDE void CombineTwoLevelsGroups(const double* p, double* out, int m) {
  constexpr bool kZPairs = UUPairs;
  const int q = m / 4, h = m / 8;
  const double* upper = BRN ? p + m : p;  // U: the first half of a BR class, the second of a BRN
  const double* u[4] = {upper, upper + 2 * h, upper + 4 * h, upper + 6 * h};
  const double* from[4] = {p, p + 2 * q, p + 4 * q, p + 6 * q};
  double* const to[4] = {out, out + 2 * q, out + 4 * q, out + 6 * q};
  const double* upperTwiddles = GroupTwiddles::Level(m / 2);
  const double* twiddles = GroupTwiddles::Level(m);
  const auto run = [&](int k, auto first) __attribute__((always_inline, target("avx2"))) {
    constexpr bool kFirst = decltype(first)::value;
    Group x[4];
    ButterflyGroup<D, kFirst>(
        LoadGroup<UUPairs>(u[BRN ? 2 : 0] + 2 * k), LoadGroup<UUPairs>(u[BRN ? 3 : 1] + 2 * k),
        LoadGroup<UZPairs>(u[BRN ? 0 : 2] + 2 * k), LoadGroup<UZPairs>(u[BRN ? 1 : 3] + 2 * k),
        Load4(upperTwiddles + 2 * k), Load4(upperTwiddles + 2 * k + 4), x);
    const auto whole = [&](int at, Group u0, Group u1, auto firstOfClass)
        __attribute__((always_inline, target("avx2"))) {
      Group y[4];
      ButterflyGroup<D, decltype(firstOfClass)::value>(
          u0, u1, LoadGroup<kZPairs>(from[BRN ? 0 : 2] + 2 * at),
          LoadGroup<kZPairs>(from[BRN ? 1 : 3] + 2 * at), Load4(twiddles + 2 * at),
          Load4(twiddles + 2 * at + 4), y);
      for (int j = 0; j < 4; ++j) StoreGroup<OutPairs>(to[j] + 2 * at, y[j]);
    };
    whole(k, x[0], x[2], first);
    whole(k + h, x[1], x[3], std::false_type{});
  };
  run(0, std::true_type{});
  for (int k = 4; k < h; k += 4) run(k, std::false_type{});
}

// The 512-bit form (WideLevels()): the points of a class in groups of eight, each group as two
// vectors, the real parts of its points 0, 4, 1, 5, 2, 6, 3, 7 followed by their imaginary parts
// in the same order (the order one unpack instruction takes them in from two vectors of (re, im)
// pairs, and puts them back in). An L-butterfly handles eight neighbouring indices k in the
// operations of four, each lane those of ButterflyGroup.
using Octet = SplitOctet;

// Where a level writes its points: as (re, im) pairs, in groups of eight, or in the groups of four
// the split steps read (ForwardSplitFromGroups).
enum class OctetOut { Pairs, Octets, Groups };

template <bool Pairs>
ZR_FFT_INLINE ZR_FFT_512 Octet LoadOctet(const double* p) {
  if constexpr (Pairs)
    return LoadSplitOctet(p);
  else
    return {Load8(p), Load8(p + 8)};
}
template <OctetOut Out>
ZR_FFT_INLINE ZR_FFT_512 void StoreOctet(double* p, Octet v) {
  if constexpr (Out == OctetOut::Pairs) {
    Store8(p, __builtin_shufflevector(v.re, v.im, 0, 8, 2, 10, 4, 12, 6, 14));
    Store8(p + 8, __builtin_shufflevector(v.re, v.im, 1, 9, 3, 11, 5, 13, 7, 15));
  } else if constexpr (Out == OctetOut::Groups) {
    // Points 0 .. 3 in the lane order 0, 2, 1, 3, then points 4 .. 7.
    Store8(p, __builtin_shufflevector(v.re, v.im, 0, 4, 2, 6, 8, 12, 10, 14));
    Store8(p + 8, __builtin_shufflevector(v.re, v.im, 1, 5, 3, 7, 9, 13, 11, 15));
  } else {
    Store8(p, v.re);
    Store8(p + 8, v.im);
  }
}

using OctetTwiddles = LaneTwiddles<8>;

// ButterflyGroup on groups of eight.
template <Direction D, bool First>
ZR_FFT_INLINE ZR_FFT_512 void ButterflyOctet(Octet u0, Octet u1, Octet z, Octet zc, Oct wr, Oct wi,
                                             Octet* x) {
  constexpr bool kForward = D == Direction::Forward;
  Octet h1, h2;  // Z e^(-+i theta), Z' e^(+-i theta)
  if constexpr (kForward) {
    h1 = {z.re * wr + z.im * wi, z.im * wr - z.re * wi};
    h2 = {zc.re * wr - zc.im * wi, zc.im * wr + zc.re * wi};
  } else {
    h1 = {z.re * wr - z.im * wi, z.im * wr + z.re * wi};
    h2 = {zc.re * wr + zc.im * wi, zc.im * wr - zc.re * wi};
  }
  if constexpr (First) {
    h1 = {__builtin_shufflevector(h1.re, z.re, 8, 1, 2, 3, 4, 5, 6, 7),
          __builtin_shufflevector(h1.im, z.im, 8, 1, 2, 3, 4, 5, 6, 7)};
    h2 = {__builtin_shufflevector(h2.re, zc.re, 8, 1, 2, 3, 4, 5, 6, 7),
          __builtin_shufflevector(h2.im, zc.im, 8, 1, 2, 3, 4, 5, 6, 7)};
  }
  const Octet a = {h1.re + h2.re, h1.im + h2.im};
  const Octet d = {h1.re - h2.re, h1.im - h2.im};  // b = (d.im, -d.re)
  x[0] = {u0.re + a.re, u0.im + a.im};
  x[2] = {u0.re - a.re, u0.im - a.im};
  const Octet plus = {u1.re + d.im, u1.im - d.re};   // u1 + b
  const Octet minus = {u1.re - d.im, u1.im + d.re};  // u1 - b
  x[1] = kForward ? plus : minus;
  x[3] = kForward ? minus : plus;
}

// CombineClassOfLeaves in groups of eight.
template <Direction D, bool BRN>
ZR_FFT_512 void CombineClassOfLeavesOctets(double* p, int m) {
  const int q = m / 4;
  const double* twiddles = OctetTwiddles::Level(m);
  double* const x[4] = {p, p + 2 * q, p + 4 * q, p + 6 * q};
  const auto run = [&](int k, auto first) ZR_FFT_512_LAMBDA {
    Octet y[4];
    ButterflyOctet<D, decltype(first)::value>(
        LoadOctet<true>(x[BRN ? 2 : 0] + 2 * k), LoadOctet<true>(x[BRN ? 3 : 1] + 2 * k),
        LoadOctet<true>(x[BRN ? 0 : 2] + 2 * k), LoadOctet<true>(x[BRN ? 1 : 3] + 2 * k),
        Load8(twiddles + 2 * k), Load8(twiddles + 2 * k + 8), y);
    for (int j = 0; j < 4; ++j) StoreOctet<OctetOut::Octets>(x[j] + 2 * k, y[j]);
  };
  run(0, std::true_type{});
  for (int k = 8; k < q; k += 8) run(k, std::false_type{});
}

// CombineTwoLevelsGroups in groups of eight (h = m/8 is a multiple of 8: m is 128 or more).
template <Direction D, bool BRN, bool UUPairs, bool UZPairs, OctetOut Out>
ZR_FFT_512 void CombineTwoLevelsOctets(const double* p, double* out, int m) {
  constexpr bool kZPairs = UUPairs;
  const int q = m / 4, h = m / 8;
  const double* upper = BRN ? p + m : p;
  const double* u[4] = {upper, upper + 2 * h, upper + 4 * h, upper + 6 * h};
  const double* from[4] = {p, p + 2 * q, p + 4 * q, p + 6 * q};
  double* const to[4] = {out, out + 2 * q, out + 4 * q, out + 6 * q};
  const double* upperTwiddles = OctetTwiddles::Level(m / 2);
  const double* twiddles = OctetTwiddles::Level(m);
  const auto run = [&](int k, auto first) ZR_FFT_512_LAMBDA {
    constexpr bool kFirst = decltype(first)::value;
    Octet x[4];
    ButterflyOctet<D, kFirst>(
        LoadOctet<UUPairs>(u[BRN ? 2 : 0] + 2 * k), LoadOctet<UUPairs>(u[BRN ? 3 : 1] + 2 * k),
        LoadOctet<UZPairs>(u[BRN ? 0 : 2] + 2 * k), LoadOctet<UZPairs>(u[BRN ? 1 : 3] + 2 * k),
        Load8(upperTwiddles + 2 * k), Load8(upperTwiddles + 2 * k + 8), x);
    const auto whole = [&](int at, Octet u0, Octet u1, auto firstOfClass) ZR_FFT_512_LAMBDA {
      Octet y[4];
      ButterflyOctet<D, decltype(firstOfClass)::value>(
          u0, u1, LoadOctet<kZPairs>(from[BRN ? 0 : 2] + 2 * at),
          LoadOctet<kZPairs>(from[BRN ? 1 : 3] + 2 * at), Load8(twiddles + 2 * at),
          Load8(twiddles + 2 * at + 8), y);
      for (int j = 0; j < 4; ++j) StoreOctet<Out>(to[j] + 2 * at, y[j]);
    };
    whole(k, x[0], x[2], first);
    whole(k + h, x[1], x[3], std::false_type{});
  };
  run(0, std::true_type{});
  for (int k = 8; k < h; k += 8) run(k, std::false_type{});
}

// Every class above the leaves of the class of m points at p, depth first, and then the class
// itself (written to out, as (re, im) pairs where it is the whole transform: last).
// With Octets, in groups of eight (the 512-bit form).
template <Direction D, bool Octets>
void CombineAbove(double* p, double* out, int m, bool brn, Leaves leaves, bool last,
                  bool lastInGroups = false, bool lastInOctets = false) {
  if (leaves.Has(m)) return;
  if (leaves.Has(m / 2)) {
    // U of the large leaf size, Z and Z' of the small (never the whole transform).
    if constexpr (Octets)
      return brn ? CombineClassOfLeavesOctets<D, true>(p, m)
                 : CombineClassOfLeavesOctets<D, false>(p, m);
    return brn ? CombineClassOfLeaves<D, true>(p, m) : CombineClassOfLeaves<D, false>(p, m);
  }
  // The parts of U and the class's Z and Z', then U's level and the class's together.
  const int q = m / 4, h = m / 8;
  double* const u = brn ? p + m : p;
  // Leaves are skipped here rather than by a call that returns at once: of the 27 calls a
  // 512-point transform made, 16 were such, and skipping them takes the recursion's own
  // instructions from 916 to 404 a transform.
  const auto below = [&](double* part, int size, bool partBrn) {
    if (!leaves.Has(size)) CombineAbove<D, Octets>(part, part, size, partBrn, leaves, false);
  };
  if (brn) {
    below(u, h, false);
    below(u + 2 * h, h, true);
    below(u + 4 * h, q, true);
    below(p, q, false);
    below(p + 2 * q, q, true);
  } else {
    below(u, q, false);
    below(u + 4 * h, h, false);
    below(u + 6 * h, h, true);
    below(p + 4 * q, q, false);
    below(p + 6 * q, q, true);
  }
  // Where U's U is a leaf, so are U's Z and Z' and the class's Z and Z'; the whole transform
  // (512 points and more) has none of them.
  const bool uuPairs = leaves.Has(q), uzPairs = leaves.Has(h);
  const auto fused = [&]<bool BRN>() {
    if constexpr (Octets) {
      using O = OctetOut;
      if (last && !lastInGroups)
        return CombineTwoLevelsOctets<D, BRN, false, false, O::Pairs>(p, out, m);
      if (last && lastInOctets)
        return CombineTwoLevelsOctets<D, BRN, false, false, O::Octets>(p, out, m);
      if (last) return CombineTwoLevelsOctets<D, BRN, false, false, O::Groups>(p, out, m);
      if (uuPairs) return CombineTwoLevelsOctets<D, BRN, true, true, O::Octets>(p, out, m);
      if (uzPairs) return CombineTwoLevelsOctets<D, BRN, false, true, O::Octets>(p, out, m);
      return CombineTwoLevelsOctets<D, BRN, false, false, O::Octets>(p, out, m);
    }
    if (last && !lastInGroups) return CombineTwoLevelsGroups<D, BRN, false, false, true>(p, out, m);
    if (last) return CombineTwoLevelsGroups<D, BRN, false, false, false>(p, out, m);
    if (uuPairs) return CombineTwoLevelsGroups<D, BRN, true, true, false>(p, out, m);
    if (uzPairs) return CombineTwoLevelsGroups<D, BRN, false, true, false>(p, out, m);
    CombineTwoLevelsGroups<D, BRN, false, false, false>(p, out, m);
  };
  brn ? fused.template operator()<true>() : fused.template operator()<false>();
}

// The twiddles of the forward split step of a real transform of n = 2^log2n samples, cos and
// sin of 2 pi k/n, by groups of the indices the step takes together (ForwardSplitSteps): group g
// holds those of k = 4g+4, 4g+2, 4g+3, 4g+1, cosines then sines. k = n/4 (the last group's
// first) is the index whose results the step's caller replaces; it has a placeholder. Copied
// from the cosine table like the other twiddles, per length; rebuilt whenever that has grown.
class RealSplitTwiddles {
 public:
  static const double* For(int log2n) { return Updated(log2n).values.data(); }

  // The same numbers for the steps taken eight at a time (ForwardSplitStepsInEights): iteration
  // j takes the lanes of groups 2j+1 and 2j, so its 16 doubles are the cosines of group 2j+1,
  // those of group 2j, then the sines of both in that order. Like the first, it starts on a cache
  // line, as the steps read it a line at a time.
  static const double* InEights(int log2n) {
    Entry& entry = Updated(log2n);
    const AlignedVector<double>& v = entry.values;
    if (entry.eights.empty()) {
      entry.eights.resize(v.size());
      for (std::size_t j = 0; 16 * j < v.size(); ++j) {
        const double* even = v.data() + 16 * j;  // group 2j: cosines, sines
        const double* odd = even + 8;            // group 2j+1
        double* to = entry.eights.data() + 16 * j;
        std::copy(odd, odd + 4, to);
        std::copy(even, even + 4, to + 4);
        std::copy(odd + 4, odd + 8, to + 8);
        std::copy(even + 4, even + 8, to + 12);
      }
    }
    return entry.eights.data();
  }

  // The same numbers for the steps on groups of eight (ForwardSplitStepsOnOctets): iteration j
  // takes k = 8j+8, 8j+4, 8j+7, 8j+3, 8j+6, 8j+2, 8j+5, 8j+1, the lanes of InEights' iteration j
  // in the order 0, 4, 2, 6, 1, 5, 3, 7; cosines, then sines.
  static const double* OnOctets(int log2n) {
    const double* eights = InEights(log2n);
    Entry& entry = entries_[log2n];
    if (entry.octets.empty()) {
      constexpr int kFrom[8] = {0, 4, 2, 6, 1, 5, 3, 7};
      entry.octets.resize(entry.eights.size());
      for (std::size_t j = 0; 16 * j < entry.eights.size(); ++j)
        for (int lane = 0; lane < 8; ++lane) {
          entry.octets[16 * j + lane] = eights[16 * j + kFrom[lane]];
          entry.octets[16 * j + 8 + lane] = eights[16 * j + 8 + kFrom[lane]];
        }
    }
    return entry.octets.data();
  }

 private:
  struct Entry {
    int served;  // nFFTTable the copy was made from, 0 before the first
    AlignedVector<double> values;
    AlignedVector<double> eights;  // empty until asked for
    AlignedVector<double> octets;  // the same
  };

  static Entry& Updated(int log2n) {
    Entry& entry = entries_[log2n];
    if (entry.served != FSP::nFFTTable) {
      const int n = 1 << log2n, stride = FSP::nFFTTable / n;
      entry.values.assign(static_cast<std::size_t>(n / 4) * 2, 0.0);
      entry.eights.clear();
      entry.octets.clear();
      for (int g = 0; g < n / 16; ++g) {
        const int k[4] = {4 * g + 4, 4 * g + 2, 4 * g + 3, 4 * g + 1};
        for (int lane = 0; lane < 4; ++lane) {
          const bool placeholder = k[lane] >= n / 4;
          entry.values[8 * g + lane] = placeholder ? 0.0 : FSP::FFTCosL[k[lane] * stride];
          entry.values[8 * g + 4 + lane] =
              placeholder ? 1.0 : FSP::FFTCosL[FSP::NCos - k[lane] * stride];
        }
      }
      entry.served = FSP::nFFTTable;
    }
    return entry;
  }

  static inline Entry entries_[kLog2LargestSplit + 2]{};
};

// The split steps of the real transforms pair bin k with bin n/2 - k, that is Z[k] with
// Z[half - k] (Z the half-length transform, of `half` points, in groups at z), for k = 1 ..
// half/2; k = half/2 pairs with itself, and its results are replaced by the caller. Iteration g
// takes k = 4g+4, 4g+2, 4g+3, 4g+1 (from groups g and g+1, in the lanes of a) and their partners
// half - k, which are the group at half - 4g - 4 in its own lane order (b).
struct StepPoints {
  Group a;
  Group b;
  Quad wr;  // cos and sin of 2 pi k/n, in the lanes of a
  Quad wi;
};

// Iteration g's points; `next` carries group g+1 from one iteration to the next (group 0 before
// the first), so that it is read before the iteration before writes over it.
ZR_FFT_INLINE ZR_FFT_WIDE StepPoints LoadStep(const double* z, int half, int g,
                                              const double* twiddles, Group& next) {
  const Group low = next;  // 4g, 4g+2, 4g+1, 4g+3
  next = LoadGroup<false>(z + 8 * (g + 1));
  return {{__builtin_shufflevector(low.re, next.re, 4, 1, 3, 2),
           __builtin_shufflevector(low.im, next.im, 4, 1, 3, 2)},
          LoadGroup<false>(z + 2 * (half - 4 * g - 4)),
          Load4(twiddles + 8 * g),
          Load4(twiddles + 8 * g + 4)};
}

// Writes iteration g's results as (re, im) pairs: those of the lanes of a to points 4g+1 ..
// 4g+4, those of b to its group's points.
ZR_FFT_INLINE ZR_FFT_WIDE void StoreStep(double* out, int half, int g, Group a, Group b) {
  // Lanes 4g+4, 4g+2, 4g+3, 4g+1 into 4g+1, 4g+3, 4g+2, 4g+4, which StoreGroup writes in order.
  const Group ordered = {__builtin_shufflevector(a.re, a.re, 3, 2, 1, 0),
                         __builtin_shufflevector(a.im, a.im, 3, 2, 1, 0)};
  StoreGroup<true>(out + 2 * (4 * g + 1), ordered);
  StoreGroup<true>(out + 2 * (half - 4 * g - 4), b);
}

// The forward step per element, in the order of the pair form, with a = Z[k], b = Z[half - k]:
//   h1 = ((a.re + b.re) / 2, (a.im - b.im) / 2), h2 = ((a.im + b.im) / 2, (b.re - a.re) / 2),
//   bin k = (h1r + wr h2r + wi h2i, h1i + wr h2i - wi h2r),
//   bin n/2-k = (h1r - wr h2r - wi h2i, -h1i + wr h2i - wi h2r),
// -h1i + x taken as x - h1i (the same number). Written once for both vector widths (P: the
// points, V: a vector of their parts); each lane computes the same operations in the same order.
// Without a target of its own it takes every vector by reference: a wide vector passed by value
// to a function not compiled for its width is a call clang refuses, inlined or not.
template <class P, class V>
ZR_FFT_INLINE void ForwardStepOf(const P& a, const P& b, const V& wr, const V& wi, P& binA,
                                 P& binB) {
  const V h1r = (a.re + b.re) * 0.5, h1i = (a.im - b.im) * 0.5;
  const V h2r = (a.im + b.im) * 0.5, h2i = (b.re - a.re) * 0.5;
  const V rr = wr * h2r, ii = wi * h2i, ri = wr * h2i, ir = wi * h2r;
  binA = {h1r + rr + ii, h1i + ri - ir};
  binB = {h1r - rr - ii, ri - h1i - ir};
}

// The inverse step per element, a = bin k and b = bin n/2-k as read (scaled by their gains):
//   h1 = ((a.re + b.re) / 2, (a.im - b.im) / 2), h2 = ((a.im + b.im) / 2, (a.re - b.re) / 2),
//   Z[k] = (h1r - wr h2r - wi h2i, h1i + wr h2i - wi h2r),
//   Z[half-k] = (h1r + wr h2r + wi h2i, -h1i + wr h2i - wi h2r).
template <class P, class V>
ZR_FFT_INLINE void InverseStepOf(const P& a, const P& b, const V& wr, const V& wi, P& zA, P& zB) {
  const V h1r = (a.re + b.re) * 0.5, h1i = (a.im - b.im) * 0.5;
  const V h2r = (a.im + b.im) * 0.5, h2i = (a.re - b.re) * 0.5;
  const V rr = wr * h2r, ii = wi * h2i, ri = wr * h2i, ir = wi * h2r;
  zA = {h1r - rr - ii, h1i + ri - ir};
  zB = {h1r + rr + ii, ri - h1i - ir};
}

ZR_FFT_INLINE ZR_FFT_WIDE void ForwardStep(const StepPoints& s, Group& binA, Group& binB) {
  ForwardStepOf(s.a, s.b, s.wr, s.wi, binA, binB);
}

ZR_FFT_INLINE ZR_FFT_WIDE void InverseStep(const StepPoints& s, Group& zA, Group& zB) {
  InverseStepOf(s.a, s.b, s.wr, s.wi, zA, zB);
}

ZR_FFT_WIDE void ForwardSplitSteps(const double* z, double* out, int half, const double* twiddles) {
  Group next = LoadGroup<false>(z);
  for (int g = 0; g < half / 8; ++g) {
    Group binA, binB;
    ForwardStep(LoadStep(z, half, g, twiddles, next), binA, binB);
    StoreStep(out, half, g, binA, binB);
  }
}

// The gains of elements i .. i+7 (element j: head[j] below count, tail from there on), widened
// to double: elements i .. i+3, i+4 .. i+7.
struct GainsOfEight {
  Quad first;
  Quad second;
};

ZR_FFT_INLINE ZR_FFT_WIDE GainsOfEight LoadGains(const float* head, std::ptrdiff_t count,
                                                 float tail, std::ptrdiff_t i) {
  typedef float Floats4 __attribute__((vector_size(16)));
  if (i + 8 <= count) {
    Floats4 low, high;
    __builtin_memcpy(&low, head + i, sizeof low);
    __builtin_memcpy(&high, head + i + 4, sizeof high);
    return {__builtin_convertvector(low, Quad), __builtin_convertvector(high, Quad)};
  }
  double g[8];
  for (int j = 0; j < 8; ++j) g[j] = static_cast<double>(i + j < count ? head[i + j] : tail);
  return {Load4(g), Load4(g + 4)};
}

// The filter's round trip between the two split steps: the forward step, each element of the
// spectrum scaled by its gain, and the inverse step, written in place as (re, im) pairs.
ZR_FFT_WIDE void RoundTripSteps(double* z, int half, const double* twiddles, const float* head,
                                std::ptrdiff_t count, float tail) {
  Group next = LoadGroup<false>(z);
  for (int g = 0; g < half / 8; ++g) {
    StepPoints s = LoadStep(z, half, g, twiddles, next);
    ForwardStep(s, s.a, s.b);
    // Gains of the elements of points 4g+1 .. 4g+4 turned into a's lane order (4g+4, 4g+2,
    // 4g+3, 4g+1), and of b's points in their group's order.
    const GainsOfEight gainsA = LoadGains(head, count, tail, 2 * (4 * g + 1));
    const GainsOfEight gainsB = LoadGains(head, count, tail, 2 * (half - 4 * g - 4));
    const Quad gainsARe = _mm256_unpacklo_pd(gainsA.first, gainsA.second);  // 1, 3, 2, 4
    const Quad gainsAIm = _mm256_unpackhi_pd(gainsA.first, gainsA.second);
    s.a = {s.a.re * __builtin_shufflevector(gainsARe, gainsARe, 3, 2, 1, 0),
           s.a.im * __builtin_shufflevector(gainsAIm, gainsAIm, 3, 2, 1, 0)};
    s.b = {s.b.re * _mm256_unpacklo_pd(gainsB.first, gainsB.second),
           s.b.im * _mm256_unpackhi_pd(gainsB.first, gainsB.second)};
    Group zA, zB;
    InverseStep(s, zA, zB);
    StoreStep(z, half, g, zA, zB);
  }
}

// The split steps eight at a time in 512-bit vectors: iteration j does what iterations 2j+1 and
// 2j of the four-lane form do, the lanes of 2j+1 in the lower half and those of 2j in the upper.
// Then b, the partners' groups at half - 8j - 8 and half - 8j - 4, lies in memory in the lane
// order as it is (its halves come from two loads), and so do the twiddles (InEights); only a,
// the points 8j+1 .. 8j+8 from three groups, and the (re, im) pairs written back take
// permutes: six two-source permutes per eight steps where the four-lane form takes ten shuffles
// per four. Every lane computes what its lane in the four-lane form computes, in the same order,
// so the results are the same numbers.
using OctoPoints = SplitOctet;

struct OctoStep {
  OctoPoints a;  // k = 8j+8, 8j+6, 8j+7, 8j+5, 8j+4, 8j+2, 8j+3, 8j+1
  OctoPoints b;  // half - k in the same lanes: the groups at half-8j-8 and half-8j-4
  Oct wr;
  Oct wi;
};

// Iteration j's points; `next` carries group 2j+2 (as it lies: real parts, imaginary parts) from
// one iteration to the next, read before the iteration before writes over it.
ZR_FFT_INLINE ZR_FFT_512 OctoStep LoadEight(const double* z, int half, int j,
                                            const double* twiddles, Oct& next) {
  const Oct low = next;                    // group 2j: 8j, 8j+2, 8j+1, 8j+3
  const Oct mid = Load8(z + 16 * j + 8);   // group 2j+1: 8j+4, 8j+6, 8j+5, 8j+7
  next = Load8(z + 16 * j + 16);           // group 2j+2: 8j+8, ...
  // Point 8j of low replaced by 8j+8 (a blend), then the lanes of a from it and mid.
  const Oct ends = __builtin_shufflevector(low, next, 8, 1, 2, 3, 12, 5, 6, 7);
  const double* b = z + 2 * (half - 8 * j - 8);
  return {{__builtin_shufflevector(ends, mid, 0, 9, 11, 10, 8, 1, 3, 2),
           __builtin_shufflevector(ends, mid, 4, 13, 15, 14, 12, 5, 7, 6)},
          {LoadHalves(b, b + 8), LoadHalves(b + 4, b + 12)},
          Load8(twiddles + 16 * j),
          Load8(twiddles + 16 * j + 8)};
}

// Four (re, im) pairs from p: two 256-bit stores (the upper half by an extraction to memory,
// a store like the other). The caller's output is aligned to 32 bytes at best (FFTW's allocator,
// for one, gives 32), where a 512-bit store would straddle two cache lines every other time.
ZR_FFT_INLINE ZR_FFT_512 void StoreHalves(double* p, Oct v) {
  // (The masked extraction with every lane set: GCC 12 makes a shuffle of a shufflevector of the
  // upper half, and its header's plain intrinsic draws a warning.)
  const __m256d low = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  _mm256_storeu_pd(p, low);
  _mm256_storeu_pd(p + 4, _mm512_mask_extractf64x4_pd(low, static_cast<__mmask8>(0xff), v, 1));
}

// Writes iteration j's results as (re, im) pairs: those of a to points 8j .. 8j+7, those of b to
// points half-8j-8 .. half-8j-1, every store aligned where out is. Point 8j comes from the lane
// of k = 8j of the iteration before (`before`, its a); the lane of 8j+8 waits for the next. So
// iteration 0 writes point 0 from whatever `before` holds, and no iteration writes point
// half/2 from a: the callers write both of them afterwards.
ZR_FFT_INLINE ZR_FFT_512 void StoreEight(double* out, int half, int j, OctoPoints a, OctoPoints b,
                                         const OctoPoints& before) {
  // Lane 0 (k = 8j+8) replaced by that of the iteration before (k = 8j): a blend.
  const Oct re = __builtin_shufflevector(a.re, before.re, 8, 1, 2, 3, 4, 5, 6, 7);
  const Oct im = __builtin_shufflevector(a.im, before.im, 8, 1, 2, 3, 4, 5, 6, 7);
  double* to = out + 2 * (8 * j);
  StoreHalves(to, __builtin_shufflevector(re, im, 0, 8, 7, 15, 5, 13, 6, 14));
  StoreHalves(to + 8, __builtin_shufflevector(re, im, 4, 12, 3, 11, 1, 9, 2, 10));
  double* mirrored = out + 2 * (half - 8 * j - 8);
  StoreHalves(mirrored, __builtin_shufflevector(b.re, b.im, 0, 8, 2, 10, 1, 9, 3, 11));
  StoreHalves(mirrored + 8, __builtin_shufflevector(b.re, b.im, 4, 12, 6, 14, 5, 13, 7, 15));
}

ZR_FFT_512 void ForwardSplitStepsInEights(const double* z, double* out, int half,
                                          const double* twiddles) {
  Oct next = Load8(z);
  OctoPoints before = {};
  for (int j = 0; j < half / 16; ++j) {
    const OctoStep s = LoadEight(z, half, j, twiddles, next);
    OctoPoints binA, binB;
    ForwardStepOf(s.a, s.b, s.wr, s.wi, binA, binB);
    StoreEight(out, half, j, binA, binB, before);
    before = binA;
  }
}

// The steps eight at a time on Z as the 512-bit levels leave it, in groups of eight (Octet: the
// real parts of points 8o + 0, 4, 1, 5, 2, 6, 3, 7, then the imaginary parts), which spares the
// last level its conversion to groups of four (two permutes per group of eight it writes).
// Iteration j takes k = 8j+8, 8j+4, 8j+7, 8j+3, 8j+6, 8j+2, 8j+5, 8j+1 (a: one permute per part
// from groups j and j+1), so that their partners half - k are the group at half - 8j - 8 in its
// own lane order (b: two plain loads). The twiddles come in the same lanes (OnOctets). `next`
// carries group j+1, read before the iteration before writes over it.
ZR_FFT_INLINE ZR_FFT_512 OctoStep LoadOctetStep(const double* z, int half, int j,
                                                const double* twiddles, Octet& next) {
  const Octet low = next;  // group j
  next = LoadOctet<false>(z + 16 * (j + 1));
  const double* b = z + 2 * (half - 8 * j - 8);
  return {{__builtin_shufflevector(low.re, next.re, 8, 1, 7, 6, 5, 4, 3, 2),
           __builtin_shufflevector(low.im, next.im, 8, 1, 7, 6, 5, 4, 3, 2)},
          {Load8(b), Load8(b + 8)},
          Load8(twiddles + 16 * j),
          Load8(twiddles + 16 * j + 8)};
}

// Eight doubles to p, a cache line of its own where Whole (one 512-bit store), else as two
// halves (StoreHalves).
template <bool Whole>
ZR_FFT_INLINE ZR_FFT_512 void StoreLine(double* p, Oct v) {
  if constexpr (Whole)
    Store8(p, v);
  else
    StoreHalves(p, v);
}

// StoreEight for the lanes of LoadOctetStep: a's to points 8j .. 8j+7 (point 8j from the lane
// of k = 8j of the iteration before, as there), b's to points half-8j-8 .. half-8j-1; the same
// points left for the callers. Whole: out starts on a cache line, and so does every store.
template <bool Whole>
ZR_FFT_INLINE ZR_FFT_512 void StoreOctetStep(double* out, int half, int j, OctoPoints a,
                                             OctoPoints b, const OctoPoints& before) {
  // Lanes of points 8j + 0, 4, 7, 3, 6, 2, 5, 1 once lane 0 is replaced (a blend).
  const Oct re = __builtin_shufflevector(a.re, before.re, 8, 1, 2, 3, 4, 5, 6, 7);
  const Oct im = __builtin_shufflevector(a.im, before.im, 8, 1, 2, 3, 4, 5, 6, 7);
  double* to = out + 2 * (8 * j);
  StoreLine<Whole>(to, __builtin_shufflevector(re, im, 0, 8, 7, 15, 5, 13, 3, 11));
  StoreLine<Whole>(to + 8, __builtin_shufflevector(re, im, 1, 9, 6, 14, 4, 12, 2, 10));
  double* mirrored = out + 2 * (half - 8 * j - 8);
  StoreLine<Whole>(mirrored, __builtin_shufflevector(b.re, b.im, 0, 8, 2, 10, 4, 12, 6, 14));
  StoreLine<Whole>(mirrored + 8, __builtin_shufflevector(b.re, b.im, 1, 9, 3, 11, 5, 13, 7, 15));
}

template <bool Whole>
ZR_FFT_512 void ForwardSplitStepsOnOctets(const double* z, double* out, int half,
                                          const double* twiddles) {
  Octet next = LoadOctet<false>(z);
  OctoPoints before = {};
  for (int j = 0; j < half / 16; ++j) {
    const OctoStep s = LoadOctetStep(z, half, j, twiddles, next);
    OctoPoints binA, binB;
    ForwardStepOf(s.a, s.b, s.wr, s.wi, binA, binB);
    StoreOctetStep<Whole>(out, half, j, binA, binB, before);
    before = binA;
  }
}

// The gains of elements i .. i+15 widened to double: i .. i+7, i+8 .. i+15.
struct GainsOfSixteen {
  Oct first;
  Oct second;
};

ZR_FFT_INLINE ZR_FFT_512 GainsOfSixteen LoadSixteenGains(const float* head, std::ptrdiff_t count,
                                                         float tail, std::ptrdiff_t i) {
  typedef float Floats8 __attribute__((vector_size(32)));
  if (i + 16 <= count) {
    Floats8 low, high;
    __builtin_memcpy(&low, head + i, sizeof low);
    __builtin_memcpy(&high, head + i + 8, sizeof high);
    return {__builtin_convertvector(low, Oct), __builtin_convertvector(high, Oct)};
  }
  if (i >= count) {
    const double t = static_cast<double>(tail);
    const Oct all = {t, t, t, t, t, t, t, t};
    return {all, all};
  }
  double g[16];
  for (int e = 0; e < 16; ++e) g[e] = static_cast<double>(i + e < count ? head[i + e] : tail);
  return {Load8(g), Load8(g + 8)};
}

// RoundTripSteps eight at a time.
ZR_FFT_512 void RoundTripStepsInEights(double* z, int half, const double* twiddles,
                                       const float* head, std::ptrdiff_t count, float tail) {
  Oct next = Load8(z);
  OctoPoints before = {};
  for (int j = 0; j < half / 16; ++j) {
    OctoStep s = LoadEight(z, half, j, twiddles, next);
    ForwardStepOf(s.a, s.b, s.wr, s.wi, s.a, s.b);
    // The elements of points 8j+1 .. 8j+8 (re, im each) in a's lanes, and those of points
    // half-8j-8 .. half-8j-1 in b's.
    const GainsOfSixteen gainsA = LoadSixteenGains(head, count, tail, 2 * (8 * j + 1));
    const GainsOfSixteen gainsB = LoadSixteenGains(head, count, tail, 2 * (half - 8 * j - 8));
    s.a = {
        s.a.re * __builtin_shufflevector(gainsA.first, gainsA.second, 14, 10, 12, 8, 6, 2, 4, 0),
        s.a.im * __builtin_shufflevector(gainsA.first, gainsA.second, 15, 11, 13, 9, 7, 3, 5, 1)};
    s.b = {
        s.b.re * __builtin_shufflevector(gainsB.first, gainsB.second, 0, 4, 2, 6, 8, 12, 10, 14),
        s.b.im * __builtin_shufflevector(gainsB.first, gainsB.second, 1, 5, 3, 7, 9, 13, 11, 15)};
    OctoPoints zA, zB;
    InverseStepOf(s.a, s.b, s.wr, s.wi, zA, zB);
    StoreEight(z, half, j, zA, zB, before);
    before = zA;
  }
}

// RoundTripStepsInEights on groups of eight (LoadOctetStep), in place: z starts on a cache line
// (LeavesOctets), so the (re, im) pairs go back a line at a time.
ZR_FFT_512 void RoundTripStepsOnOctets(double* z, int half, const double* twiddles,
                                       const float* head, std::ptrdiff_t count, float tail) {
  Octet next = LoadOctet<false>(z);
  OctoPoints before = {};
  for (int j = 0; j < half / 16; ++j) {
    OctoStep s = LoadOctetStep(z, half, j, twiddles, next);
    ForwardStepOf(s.a, s.b, s.wr, s.wi, s.a, s.b);
    // The elements of points 8j+1 .. 8j+8 in a's lanes, and those of points half-8j-8 ..
    // half-8j-1 in b's.
    const GainsOfSixteen gainsA = LoadSixteenGains(head, count, tail, 2 * (8 * j + 1));
    const GainsOfSixteen gainsB = LoadSixteenGains(head, count, tail, 2 * (half - 8 * j - 8));
    s.a = {
        s.a.re * __builtin_shufflevector(gainsA.first, gainsA.second, 14, 6, 12, 4, 10, 2, 8, 0),
        s.a.im * __builtin_shufflevector(gainsA.first, gainsA.second, 15, 7, 13, 5, 11, 3, 9, 1)};
    s.b = {
        s.b.re * __builtin_shufflevector(gainsB.first, gainsB.second, 0, 8, 2, 10, 4, 12, 6, 14),
        s.b.im * __builtin_shufflevector(gainsB.first, gainsB.second, 1, 9, 3, 11, 5, 13, 7, 15)};
    OctoPoints zA, zB;
    InverseStepOf(s.a, s.b, s.wr, s.wi, zA, zB);
    StoreOctetStep<true>(z, half, j, zA, zB, before);
    before = zA;
  }
}

bool EightsSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
bool gSplitStepsInEights = EightsSupported();
// On its own (beside the 256-bit levels) the form cost more than it saved in fft_bench: real
// 2^12 and 2^13 took 1.04 and 1.07 times as long with it, the filter 1.01 and 1.04, though an
// in-process toggle measured it 1-3 % faster (512-bit arithmetic lowers the core's clock for the
// code after it, see LeafOcts()). Beside the 512-bit levels, which pay that anyway: real 2^10
// 0.92, 2^13 0.98, filter 2^10-2^11 0.91-0.93, 2^13 0.95, 2^12 1.02 (within the runs' noise).
bool gSplitFormStepsInEights = EightsSupported();
bool gSplitFormStepsOnOctets = EightsSupported();

// Whether the last level of a transform of 2^log2n points in split form at area, written to out,
// leaves groups of eight for the steps (ForwardSplitStepsOnOctets) rather than groups of four:
// where it runs in the 512-bit form and the steps take eights, from 1024 points (real 2^11) on.
// At real 2^10 an in-process toggle measured the groups of eight 1-2.5 % slower (real and
// filter), at 2^11 2-3 % faster, at 2^12 and 2^13 1-2 % faster in most runs.
bool LeavesOctets(const double* area, const double* out, int log2n) {
  return gSplitFormStepsOnOctets && gSplitFormStepsInEights && log2n >= 10 && WideLevels() &&
         LinesAligned(area) && LinesAligned(out);
}

}  // namespace

bool SplitFormServes(int log2n) {
  return gSplitForm && WideButterflies() && log2n >= kLog2SmallestSplit &&
         log2n <= kLog2LargestSplit;
}

bool CombinesInOctets(int log2n, const double* area, const double* out) {
  return SplitFormServes(log2n) && WideLevels() && LinesAligned(area) && LinesAligned(out);
}

template <Direction D>
void CombineInSplitForm(double* area, double* out, int log2n, Leaves leaves, bool inGroups) {
  if (CombinesInOctets(log2n, area, out)) {
    OctetTwiddles::Update();
    return CombineAbove<D, true>(area, out, 1 << log2n, false, leaves, true, inGroups,
                                 inGroups && LeavesOctets(area, out, log2n));
  }
  GroupTwiddles::Update();
  CombineAbove<D, false>(area, out, 1 << log2n, false, leaves, true, inGroups);
}

template void CombineInSplitForm<Direction::Forward>(double*, double*, int, Leaves, bool);
template void CombineInSplitForm<Direction::Inverse>(double*, double*, int, Leaves, bool);

void RoundTripFromGroups(double* z, int log2n, const float* head, std::ptrdiff_t count,
                         float tail) {
  const int n = 1 << log2n, half = n / 2;
  const auto gain = [&](std::ptrdiff_t i) {
    return static_cast<double>(i < count ? head[i] : tail);
  };
  // The ends first: the steps write over the groups of Z[0] and Z[n/4].
  const bool octets = LeavesOctets(z, z, log2n - 1);
  const int im = octets ? 8 : 4;  // where a group holds the imaginary part of its first point
  const double* middle = z + half;
  const double z0r = z[0], z0i = z[im];
  const double dc = (z0r + z0i) * gain(0), nyquist = (z0r - z0i) * gain(1);
  const double middleRe = middle[0] * gain(half), middleIm = -(-middle[im] * gain(half + 1));
  if (octets)
    RoundTripStepsOnOctets(z, half, RealSplitTwiddles::OnOctets(log2n), head, count, tail);
  else if (gSplitFormStepsInEights)
    RoundTripStepsInEights(z, half, RealSplitTwiddles::InEights(log2n), head, count, tail);
  else
    RoundTripSteps(z, half, RealSplitTwiddles::For(log2n), head, count, tail);
  z[half] = middleRe;
  z[half + 1] = middleIm;
  z[0] = (dc + nyquist) * 0.5;
  z[1] = (dc - nyquist) * 0.5;
}

void ForwardSplitFromGroups(const double* z, double* out, int log2n) {
  const int n = 1 << log2n, half = n / 2;  // half: the points of Z
  const bool octets = LeavesOctets(z, z, log2n - 1);
  const int im = octets ? 8 : 4;  // where a group holds the imaginary part of its first point
  if (octets && LinesAligned(out))
    ForwardSplitStepsOnOctets<true>(z, out, half, RealSplitTwiddles::OnOctets(log2n));
  else if (octets)
    ForwardSplitStepsOnOctets<false>(z, out, half, RealSplitTwiddles::OnOctets(log2n));
  else if (gSplitFormStepsInEights)
    ForwardSplitStepsInEights(z, out, half, RealSplitTwiddles::InEights(log2n));
  else
    ForwardSplitSteps(z, out, half, RealSplitTwiddles::For(log2n));
  // Bin n/4 is the conjugate of Z[n/4]; the first two elements hold the DC and Nyquist bins.
  const double* middle = z + half;  // the group of Z[n/4]
  out[half] = middle[0];
  out[half + 1] = -middle[im];
  const double z0r = z[0], z0i = z[im];
  out[0] = z0r + z0i;
  out[1] = z0r - z0i;
}

bool SplitForm() {
  return gSplitForm;
}
void SetSplitForm(bool on) {
  gSplitForm = on;
}

bool SplitStepsInEights() {
  return gSplitStepsInEights;
}
void SetSplitStepsInEights(bool on) {
  gSplitStepsInEights = on && EightsSupported();
}

bool SplitFormStepsOnOctets() {
  return gSplitFormStepsOnOctets;
}
void SetSplitFormStepsOnOctets(bool on) {
  gSplitFormStepsOnOctets = on && EightsSupported();
}

bool SplitFormStepsInEights() {
  return gSplitFormStepsInEights;
}
void SetSplitFormStepsInEights(bool on) {
  gSplitFormStepsInEights = on && EightsSupported();
}

}  // namespace fftsp
