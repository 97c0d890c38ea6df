// Complex transforms of any power-of-two size and the real transforms built on them.
//
// Up to 64 points the straight-line kernels do the work. From 128 points the signal is put into
// bit-reversed order, after which every class of the split-radix decomposition occupies a
// contiguous stretch: the innermost classes are transformed by the blocks, and the larger ones
// are combined by L-butterflies with twiddles from the quarter-wave cosine table. Classes that fit
// in a core's cache are finished depth first while their data is there; only the few levels
// above them stream through memory (two levels a pass where the processor has AVX2, one
// otherwise). Where the processor has AVX2, the blocks go two at a time, and up to 2^15 points
// they read their points in bit-reversed order from a copy of the input (or, up to 2^9 points, from
// the input into a work area) instead of after an exchange of the points in place. The real
// transforms of up to 2^16 samples need no copy: their half-length transform reads the input and
// leaves its result in the work area, and the split step, which reads every point once anyway,
// brings the spectrum back (from 2^14 samples in one pass with the last level of L-butterflies).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Aligned.h"
#include "Eights.h"
#include "LeafQuads.h"
#include "RealTransform.h"
#include "SplitForm.h"
#include "SplitRadix.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace fftsp {
namespace {

using FSP = FFTSignalProcessor;

bool WideSupported() {
  return __builtin_cpu_supports("avx2");
}
bool gWide = WideSupported();

// Classes up to this size are transformed depth first, while they sit in the core's cache. The
// levels above have at least 2^16 butterflies per class, more than a run of CombineLevel.
constexpr int kLog2CachedClass = 17;

// The wide form streams the levels above the depth-first classes two to a pass. Where they are
// odd in number (from 2^20 points), the classes one level larger are transformed depth first
// instead: a 2^18-point class no longer fits a 2 MiB cache, but its top level costs no more than
// the lone level pass it spares (2^20- and 2^22-point transforms 5-10 % faster).
constexpr int kLog2LargestDepthFirst = kLog2CachedClass + 1;

int DepthFirstClassBits(int log2n, bool wide) {
  const bool odd = (log2n - kLog2CachedClass) % 2 == 1;
  return wide && odd && log2n > kLog2LargestDepthFirst ? kLog2LargestDepthFirst : kLog2CachedClass;
}

// Above kLog2CachedClass a transform reads the reversal of every index only while it exchanges
// the points, and there it composes it from the reversal of the index's middle bits (the table of
// that width) and of its kTileBits high and kTileBits low bits; the classes start at the reversal
// of their first few indices only (ClassStarts). So no table of the whole length is kept: at 2^22
// points it would take 16 MiB, beside a transform whose data take 64 MiB.
constexpr int kTileBits = 3;

bool ComposedBitReversal(int log2n) {
  return log2n > kLog2CachedClass;
}

// 2 bitrev(b) over log2n bits for b < 2^(log2n - kLog2CachedClass + 1), as the table of the whole
// length would hold them (composed sizes only).
const std::uint32_t* ClassStarts(int log2n) {
  static std::vector<std::uint32_t> starts[32];
  std::vector<std::uint32_t>& table = starts[log2n];
  if (table.empty()) {
    const int bits = log2n - kLog2CachedClass + 1;
    table.resize(Powers2[bits]);
    for (std::uint32_t b = 0; b < table.size(); ++b)
      table[b] = 2 * (BitReversed(b, bits) << (log2n - bits));
  }
  return table.data();
}

// Builds whatever tables the size lacks, so either direction may come first.
void EnsureTables(int log2n) {
  const int tableBits = ComposedBitReversal(log2n) ? log2n - 2 * kTileBits : log2n;
  if (!FSP::BitReversalTables[tableBits])
    FSP::InitializeBitReversalTable(static_cast<unsigned>(tableBits));
  FSP::UpdateCosTable(log2n);
}

ZR_FFT_INLINE void SwapPoints(double* data, std::uint32_t i, std::uint32_t offset) {
  const Pair a = Load(data + 2 * i), b = Load(data + offset);
  Store(data + 2 * i, b);
  Store(data + offset, a);
}

// The exchange works in tiles of 2^kExchangeBits rows of as many points (rows of 256 bytes).
constexpr int kExchangeBits = 4;
constexpr int kExchangeSide = 1 << kExchangeBits;

// Tiles are fetched this many ahead of their exchange (see BitReverse).
constexpr std::uint32_t kPrefetchTiles = 4;

// Row `row` of tile `tile`: the points (row << (log2n - t)) | (tile << t) | column, column < 2^t,
// t = kExchangeBits.
ZR_FFT_INLINE double* TileRow(double* data, int log2n, std::uint32_t tile, int row) {
  return data + 2 * ((static_cast<std::size_t>(row) << (log2n - kExchangeBits)) |
                     (static_cast<std::size_t>(tile) << kExchangeBits));
}

void PrefetchTile(double* data, int log2n, std::uint32_t tile) {
  constexpr int kLineDoubles = 8;
  for (int row = 0; row < kExchangeSide; ++row) {
    const double* p = TileRow(data, log2n, tile, row);
    for (int line = 0; line < 2 * kExchangeSide; line += kLineDoubles)
      __builtin_prefetch(p + line, 1);
  }
}

// Exchanges point (row, column) of tile `middle` with point (bitrev(column), bitrev(row)) of
// tile `partner` (which may be the same tile). Both tiles are copied out whole (8 KiB on the
// stack) before either is written: a tile's rows lie a multiple of 4 KiB apart and share their
// cache sets, so in place the 16 rows of one tile evicted those of the other before the exchange
// was done with them (as it did with 16-point tiles exchanged point by point).
void ExchangeTiles(double* data, int log2n, std::uint32_t middle, std::uint32_t partner) {
  constexpr auto reversed = [] {
    std::array<int, kExchangeSide> r{};
    for (int j = 0; j < kExchangeSide; ++j) r[j] = static_cast<int>(BitReversed(j, kExchangeBits));
    return r;
  }();
  Pair own[kExchangeSide][kExchangeSide], other[kExchangeSide][kExchangeSide];
  const auto read = [&](std::uint32_t tile, Pair(*to)[kExchangeSide]) {
    for (int row = 0; row < kExchangeSide; ++row) {
      const double* p = TileRow(data, log2n, tile, row);
      for (int column = 0; column < kExchangeSide; ++column) to[row][column] = Load(p + 2 * column);
    }
  };
  const auto write = [&](std::uint32_t tile, const Pair(*from)[kExchangeSide]) {
    for (int row = 0; row < kExchangeSide; ++row) {
      double* p = TileRow(data, log2n, tile, row);
      for (int column = 0; column < kExchangeSide; ++column)
        Store(p + 2 * column, from[reversed[column]][reversed[row]]);
    }
  };
  read(middle, own);
  if (partner == middle) return write(middle, own);
  read(partner, other);
  write(middle, other);
  write(partner, own);
}

// Exchanges every point with its bit-reversed partner, each pair once. In natural order the
// partners of neighbouring points lie n/2 apart, so every cache line of the far side would be
// fetched once per point it holds. Instead the points are taken in tiles: with i = (high, middle,
// low), t bits each for high and low, bitrev(i) = (bitrev(low), bitrev(middle), bitrev(high)), so
// tile `middle` pairs with tile bitrev(middle), and both are 2^t runs of 2^t points. Each row of
// a large transform's tile lies in a memory page of its own, so the wider the rows, the fewer
// pages per point (t = 4: 256 bytes a row). The partner tiles come in no order a processor's
// prefetcher could follow, so the exchange fetches the tiles a few pairs ahead itself: without
// that a 2^22-point reversal spent most of its time waiting on memory when the machine was busy.
void BitReverse(double* data, int log2n) {
  const std::uint32_t n = Powers2[log2n];
  if (log2n < 2 * kExchangeBits + 1) {
    const std::uint32_t* T = FSP::BitReversalTables[log2n].get();
    for (std::uint32_t i = 0; i < n; ++i)
      if (2 * i < T[i]) SwapPoints(data, i, T[i]);
    return;
  }
  // The partner of a tile from the table of the whole length or, for the composed sizes, from
  // that of the bits between the low and high kTileBits: in either, the tile index shifted to
  // the middle of the table's width reverses into the partner shifted alike.
  const int middleBits = log2n - 2 * kExchangeBits;
  const int tableBits = ComposedBitReversal(log2n) ? log2n - 2 * kTileBits : log2n;
  const int shift = (tableBits - middleBits) / 2;
  const std::uint32_t* T = FSP::BitReversalTables[tableBits].get();
  const auto partnerOf = [&](std::uint32_t tile) { return (T[tile << shift] / 2) >> shift; };
  const std::uint32_t tiles = Powers2[middleBits];
  for (std::uint32_t middle = 0; middle < tiles; ++middle) {
    if (const std::uint32_t ahead = middle + kPrefetchTiles; ahead < tiles) {
      const std::uint32_t aheadPartner = partnerOf(ahead);
      if (aheadPartner >= ahead) {
        PrefetchTile(data, log2n, ahead);
        if (aheadPartner != ahead) PrefetchTile(data, log2n, aheadPartner);
      }
    }
    const std::uint32_t partner = partnerOf(middle);
    if (partner < middle) continue;  // exchanged from the partner's tile
    ExchangeTiles(data, log2n, middle, partner);
  }
}

template <Direction D>
void LeafBlock(double* p, int m, bool brn) {
  constexpr bool kForward = D == Direction::Forward;
  switch (m) {
    case 16:
      if (kForward)
        brn ? FSP::FFT16SplitRadixBRN(p) : FSP::FFT16SplitRadixBR(p);
      else
        brn ? FSP::iFFT16SplitRadixBRN(p) : FSP::iFFT16SplitRadixBR(p);
      break;
    case 32:
      if (kForward)
        brn ? FSP::FFT32SplitRadixBRN(p) : FSP::FFT32SplitRadixBR(p);
      else
        brn ? FSP::iFFT32SplitRadixBRN(p) : FSP::iFFT32SplitRadixBR(p);
      break;
    default:
      if (kForward)
        brn ? FSP::FFT64SplitRadixBRN(p) : FSP::FFT64SplitRadixBR(p);
      else
        brn ? FSP::iFFT64SplitRadixBRN(p) : FSP::iFFT64SplitRadixBR(p);
      break;
  }
}

// The twiddles of the depth-first levels, copied from the cosine table so that each level's are
// contiguous: there the table's stride is large, and reading it directly would fetch two cache
// lines per butterfly. Pairs (cos, sin) of 2 pi k/m for k < m/4, level m at offset m/2 - 32.
// Rebuilt whenever the cosine table has grown. The levels of up to 2^kLog2StoredPairs points are
// also kept in the form the 256-bit and 512-bit butterflies multiply by (LoadStoredTwiddlePair,
// Wide.h), which spares those a few shuffles per butterfly: the indices k .. k+3 (k a multiple of
// 4) of level m at offset m - 64 + 4k. Only for the small levels: the stored form takes twice the
// room.
constexpr int kLog2StoredPairs = 12;

class DepthFirstTwiddles {
 public:
  static void Update() {
    if (served_ == FSP::nFFTTable) return;
    const int largest = std::min(FSP::nFFTTable, static_cast<int>(Powers2[kLog2LargestDepthFirst]));
    // One double beyond the largest level: the split steps read their twiddles four doubles at a
    // time from one past a pair's cosine (SplitTwiddleSource).
    pairs_.assign(std::max(largest - 32, 0) + 1, 0.0);
    for (int m = 64; m <= largest; m *= 2) {
      double* level = pairs_.data() + Offset(m);
      const int d = FSP::nFFTTable / m;
      level[0] = 1.0;
      for (int k = 1; k < m / 4; ++k) {
        level[2 * k] = FSP::FFTCosL[k * d];
        level[2 * k + 1] = FSP::FFTCosL[FSP::NCos - k * d];
      }
    }
    largestStored_ = std::min(largest, static_cast<int>(Powers2[kLog2StoredPairs]));
    stored_.assign(std::max(2 * largestStored_ - 64, 0), 0.0);
    for (int m = 64; m <= largestStored_; m *= 2) {
      const double* level = Level(m);
      for (int k = 0; k < m / 4; k += 4) {
        double* entry = stored_.data() + m - 64 + 4 * k;
        for (int j = 0; j < 4; ++j) {
          const double c = level[2 * (k + j)], s = level[2 * (k + j) + 1];
          entry[2 * j] = entry[2 * j + 1] = c;
          entry[8 + 2 * j] = s;
          entry[8 + 2 * j + 1] = -s;
        }
      }
    }
    served_ = FSP::nFFTTable;
  }

  static const double* Level(int m) { return pairs_.data() + Offset(m); }

  // Level m in the stored form, or null where not kept.
  static const double* StoredPairs(int m) {
    return m <= largestStored_ ? stored_.data() + m - 64 : nullptr;
  }

 private:
  static int Offset(int m) { return m / 2 - 32; }
  static inline int served_ = 0;
  static inline AlignedVector<double> pairs_;
  static inline AlignedVector<double> stored_;
  static inline int largestStored_ = 0;
};

// L-butterflies of one class of m points.
template <Direction D, bool BRN>
void CombineClassNarrow(double* p, int m) {
  const int q = m / 4;
  const Quarters<BRN> quarters(p, q);
  const double* twiddles = DepthFirstTwiddles::Level(m);
  quarters.template Butterfly<D, Rotation::None>(0);
  for (int k = 1; k < q; ++k)
    quarters.template Butterfly<D, Rotation::General>(k, twiddles[2 * k], twiddles[2 * k + 1]);
}

// The same, k = 2.. two at a time (a class has at least 64 points, so q is even), reading the
// quarters at in and writing those at out (which may be the same).
template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void CombineClassWideInto(const double* in, double* out, int m) {
  const int q = m / 4;
  const double* from[4] = {in, in + 2 * q, in + 4 * q, in + 6 * q};
  const Quarters<BRN> to(out, q);
  const auto single = [&](int k, auto rotation, double wr, double wi) ZR_FFT_LAMBDA_INLINE {
    LButterfly<D, decltype(rotation)::value>(
        from[BRN ? 2 : 0] + 2 * k, from[BRN ? 3 : 1] + 2 * k, from[BRN ? 0 : 2] + 2 * k,
        from[BRN ? 1 : 3] + 2 * k, to.x[0] + 2 * k, to.x[1] + 2 * k, to.x[2] + 2 * k,
        to.x[3] + 2 * k, wr, wi);
  };
  const double* twiddles = DepthFirstTwiddles::Level(m);
  single(0, std::integral_constant<Rotation, Rotation::None>{}, 1.0, 0.0);
  single(1, std::integral_constant<Rotation, Rotation::General>{}, twiddles[2], twiddles[3]);
  if (const double* stored = DepthFirstTwiddles::StoredPairs(m)) {
    for (int k = 2; k < q; k += 2)
      ButterflyPair<D, BRN>(from, to.x, k, LoadStoredTwiddlePair(stored, k));
  } else {
    for (int k = 2; k < q; k += 2)
      ButterflyPair<D, BRN>(from, to.x, k, LoadTwiddlePair(twiddles + 2 * k));
  }
}

// Whether the running transform is a gathered one (kLog2GatheredTransform), whose classes take
// the stored twiddle pairs. In the larger transforms they were measured slower (complex 2^16
// 0.77 -> 0.84 times FFTW's time), so those keep the shuffled pairs.
bool gGathered = false;

bool Wide512Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
bool gWideLevels = Wide512Supported();

// The 512-bit levels load and store four points, a cache line where the points of a class start
// on one: elsewhere (input from malloc lies 16 bytes past a line, FFTW's allocator's 32 bytes)
// every 512-bit access would cross a line, which made complex 2^13 no faster than the 256-bit
// levels instead of 10 % faster. There the butterflies before the first index whose points start
// a line, and those after the last whole four, go singly. Every class's quarters lie a multiple
// of 64 bytes apart, so one index serves them all: the first k >= 1 on a line, or 0 where k = 0
// is (there k = 1, 2, 3 go as before the 256-bit butterflies: singly, then a pair).
ZR_FFT_INLINE int FirstOnLine(const double* p) {
  return static_cast<int>((4 - reinterpret_cast<std::uintptr_t>(p) / 16 % 4) % 4);
}

// ButterflyPair for k .. k+3, from the quarters at in to those at x (which may be the same).
template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_512 void ButterflyQuad(const double* const* in, double* const* x, int k,
                                            TwiddleQuad w) {
  Oct out[4];
  ButterflyQuadValues<D>(Load8(in[BRN ? 2 : 0] + 2 * k), Load8(in[BRN ? 3 : 1] + 2 * k),
                         Load8(in[BRN ? 0 : 2] + 2 * k), Load8(in[BRN ? 1 : 3] + 2 * k), w, out);
  for (int j = 0; j < 4; ++j) Store8(x[j] + 2 * k, out[j]);
}

// CombineClassWideInto with k = 4.. four at a time (k = 2 as a pair), the twiddles from the
// stored form where given (null: shuffled from the (cos, sin) pairs).
template <Direction D, bool BRN>
ZR_FFT_512 void CombineClassInto512(const double* in, double* out, int m, const double* stored) {
  const int q = m / 4;
  const double* from[4] = {in, in + 2 * q, in + 4 * q, in + 6 * q};
  const Quarters<BRN> to(out, q);
  const double* twiddles = DepthFirstTwiddles::Level(m);
  const auto single = [&](int k, auto rotation, double wr, double wi) ZR_FFT_512_LAMBDA {
    LButterfly<D, decltype(rotation)::value>(from[BRN ? 2 : 0] + 2 * k, from[BRN ? 3 : 1] + 2 * k,
                                             from[BRN ? 0 : 2] + 2 * k, from[BRN ? 1 : 3] + 2 * k,
                                             to.x[0] + 2 * k, to.x[1] + 2 * k, to.x[2] + 2 * k,
                                             to.x[3] + 2 * k, wr, wi);
  };
  const auto general = [&](int k) ZR_FFT_512_LAMBDA {
    single(k, std::integral_constant<Rotation, Rotation::General>{}, twiddles[2 * k],
           twiddles[2 * k + 1]);
  };
  single(0, std::integral_constant<Rotation, Rotation::None>{}, 1.0, 0.0);
  if (const int start = FirstOnLine(out); start > 0) {
    int k = 1;
    for (; k < start; ++k) general(k);
    for (; k + 4 <= q; k += 4)
      ButterflyQuad<D, BRN>(from, to.x, k, LoadTwiddleQuad(twiddles + 2 * k));
    for (; k < q; ++k) general(k);
    return;
  }
  general(1);
  if (stored) {
    ButterflyPair<D, BRN>(from, to.x, 2, LoadStoredTwiddlePair(stored, 2));
    for (int k = 4; k < q; k += 4)
      ButterflyQuad<D, BRN>(from, to.x, k, LoadStoredTwiddleQuad(stored, k));
  } else {
    ButterflyPair<D, BRN>(from, to.x, 2, LoadTwiddlePair(twiddles + 4));
    for (int k = 4; k < q; k += 4)
      ButterflyQuad<D, BRN>(from, to.x, k, LoadTwiddleQuad(twiddles + 2 * k));
  }
}

template <Direction D, bool BRN>
ZR_FFT_WIDE void CombineClassWide(double* p, int m) {
  if (gWideLevels)
    return CombineClassInto512<D, BRN>(p, p, m,
                                       gGathered ? DepthFirstTwiddles::StoredPairs(m) : nullptr);
  if (gGathered) return CombineClassWideInto<D, BRN>(p, p, m);
  const Quarters<BRN> quarters(p, m / 4);
  const double* twiddles = DepthFirstTwiddles::Level(m);
  quarters.template Butterfly<D, Rotation::None>(0);
  quarters.template Butterfly<D, Rotation::General>(1, twiddles[2], twiddles[3]);
  for (int k = 2; k < m / 4; k += 2)
    ButterflyPair<D, BRN>(quarters.x, k, LoadTwiddlePair(twiddles + 2 * k));
}

// The parts of a class of m points and of its U half that CombineTwoLevels reads: the quarters of
// both and their twiddles, contiguous and (in the gathered transforms, up to 2^kLog2StoredPairs
// points) stored.
template <bool BRN>
struct TwoLevels {
  Quarters<BRN> upper;  // U: the first half of a BR class, the second of a BRN one
  Quarters<BRN> whole;
  int h;
  const double* upperTwiddles;
  const double* twiddles;
  const double* storedUpper;
  const double* stored;

  TwoLevels(double* p, int m)
      : upper(BRN ? p + m : p, m / 8),
        whole(p, m / 4),
        h(m / 8),
        upperTwiddles(DepthFirstTwiddles::Level(m / 2)),
        twiddles(DepthFirstTwiddles::Level(m)),
        storedUpper(gGathered ? DepthFirstTwiddles::StoredPairs(m / 2) : nullptr),
        stored(gGathered ? DepthFirstTwiddles::StoredPairs(m) : nullptr) {}

  // k of U, and then of the class k and k + h, singly.
  template <Direction D>
  ZR_FFT_INLINE void Single(int k) const {
    if (k == 0) {
      upper.template Butterfly<D, Rotation::None>(0);
      whole.template Butterfly<D, Rotation::None>(0);
    } else {
      upper.template Butterfly<D, Rotation::General>(k, upperTwiddles[2 * k],
                                                     upperTwiddles[2 * k + 1]);
      whole.template Butterfly<D, Rotation::General>(k, twiddles[2 * k], twiddles[2 * k + 1]);
    }
    whole.template Butterfly<D, Rotation::General>(k + h, twiddles[2 * (k + h)],
                                                   twiddles[2 * (k + h) + 1]);
  }

  // k = 0 and 1 one level after the other.
  template <Direction D>
  ZR_FFT_INLINE void First() const {
    upper.template Butterfly<D, Rotation::None>(0);
    upper.template Butterfly<D, Rotation::General>(1, upperTwiddles[2], upperTwiddles[3]);
    whole.template Butterfly<D, Rotation::None>(0);
    for (const int k : {1, h, h + 1})
      whole.template Butterfly<D, Rotation::General>(k, twiddles[2 * k], twiddles[2 * k + 1]);
  }

  // k and k + 1 (k even) of U, and then of the class k, k + 1 and k + h, k + h + 1.
  template <Direction D>
  ZR_FFT_INLINE ZR_FFT_WIDE void Pair(int k) const {
    const auto pairAt = [](const double* storedPairs, const double* level, int i)
        __attribute__((always_inline, target("avx2"))) {
      return storedPairs ? LoadStoredTwiddlePair(storedPairs, i) : LoadTwiddlePair(level + 2 * i);
    };
    Quad u[4];
    ButterflyPairValues<D>(Load4(upper.x[BRN ? 2 : 0] + 2 * k), Load4(upper.x[BRN ? 3 : 1] + 2 * k),
                           Load4(upper.x[BRN ? 0 : 2] + 2 * k), Load4(upper.x[BRN ? 1 : 3] + 2 * k),
                           pairAt(storedUpper, upperTwiddles, k), u);
    for (const int j : {0, 1}) {  // the class's butterflies k and k + h
      const int at = k + j * h;
      Quad x[4];
      ButterflyPairValues<D>(u[j], u[j + 2], Load4(whole.x[BRN ? 0 : 2] + 2 * at),
                             Load4(whole.x[BRN ? 1 : 3] + 2 * at), pairAt(stored, twiddles, at), x);
      for (int i = 0; i < 4; ++i) Store4(whole.x[i] + 2 * at, x[i]);
    }
  }

  // The same for k .. k+3 (k a multiple of 4), in 512-bit vectors; h is a multiple of 4 too.
  template <Direction D, bool Stored>
  ZR_FFT_INLINE ZR_FFT_512 void Quads(int k) const {
    const auto quadAt = [](const double* storedPairs, const double* level,
                           int i) ZR_FFT_512_LAMBDA {
      return Stored ? LoadStoredTwiddleQuad(storedPairs, i) : LoadTwiddleQuad(level + 2 * i);
    };
    Oct u[4];
    ButterflyQuadValues<D>(Load8(upper.x[BRN ? 2 : 0] + 2 * k), Load8(upper.x[BRN ? 3 : 1] + 2 * k),
                           Load8(upper.x[BRN ? 0 : 2] + 2 * k), Load8(upper.x[BRN ? 1 : 3] + 2 * k),
                           quadAt(storedUpper, upperTwiddles, k), u);
    for (const int j : {0, 1}) {
      const int at = k + j * h;
      Oct x[4];
      ButterflyQuadValues<D>(u[j], u[j + 2], Load8(whole.x[BRN ? 0 : 2] + 2 * at),
                             Load8(whole.x[BRN ? 1 : 3] + 2 * at), quadAt(stored, twiddles, at), x);
      for (int i = 0; i < 4; ++i) Store8(whole.x[i] + 2 * at, x[i]);
    }
  }
};

// The L-butterflies of a class of m points and of its U half (m/2 points) in one pass, once the
// parts of U and the class's Z and Z' are done. U's butterfly k gives U[k], U[k+h], U[k+2h] and
// U[k+3h] (h = m/8), which are the U inputs of the class's butterflies k and k+h, so these take
// them from registers and U is never stored. Iteration k reads and writes the same eight points,
// which no other iteration touches, so the pass works in place. Every butterfly computes what it
// computes level by level (k = 0 without rotation, every other k a general one), so the numbers
// are the same.
template <Direction D, bool BRN>
ZR_FFT_WIDE void CombineTwoLevels(double* p, int m) {
  const TwoLevels<BRN> levels(p, m);
  levels.template First<D>();
  for (int k = 2; k < levels.h; k += 2) levels.template Pair<D>(k);
}

// The same with k = 4.. four at a time (WideLevels()).
template <Direction D, bool BRN>
ZR_FFT_512 void CombineTwoLevels512(double* p, int m) {
  const TwoLevels<BRN> levels(p, m);
  if (const int start = FirstOnLine(p); start > 0) {
    int k = 0;
    for (; k < start; ++k) levels.template Single<D>(k);
    for (; k + 4 <= levels.h; k += 4) levels.template Quads<D, false>(k);
    for (; k < levels.h; ++k) levels.template Single<D>(k);
    return;
  }
  levels.template First<D>();
  levels.template Pair<D>(2);
  if (levels.stored && levels.storedUpper) {
    for (int k = 4; k < levels.h; k += 4) levels.template Quads<D, true>(k);
  } else {
    for (int k = 4; k < levels.h; k += 4) levels.template Quads<D, false>(k);
  }
}

template <Direction D, bool BRN>
void CombineClass(double* p, int m) {
  if (gWide)
    CombineClassWide<D, BRN>(p, m);
  else
    CombineClassNarrow<D, BRN>(p, m);
}

// Calls visit(part, size, brn) for the three parts of a class of m points at p (a pointer or an
// offset in doubles): U, Z and Z' in the order they lie in memory.
template <class At, class Visit>
ZR_FFT_INLINE void ForParts(At p, int m, bool brn, Visit&& visit) {
  const int q = m / 4;
  if (brn) {
    visit(p, q, false);
    visit(p + 2 * q, q, true);
    visit(p + 4 * q, m / 2, true);
  } else {
    visit(p, m / 2, false);
    visit(p + 4 * q, q, false);
    visit(p + 6 * q, q, true);
  }
}

// Classes up to this size have their leaves transformed first, two blocks of a kind at a time
// (BlockPair), and are then combined depth first; the data stay in the core's cache meanwhile.
constexpr int kLog2LeafBatch = 15;

// The leaves of a class, by kind: offsets in doubles from the start of the class.
struct LeafLists {
  std::vector<std::uint32_t> offsets[2][2];  // [large][brn]

  void Collect(std::uint32_t at, int m, bool brn, Leaves leaves) {
    if (leaves.Has(m)) {
      offsets[m == leaves.large][brn].push_back(at);
      return;
    }
    ForParts(at, m, brn, [&](std::uint32_t part, int size, bool partBrn) {
      Collect(part, size, partBrn, leaves);
    });
  }
};

// Built on first use for each class size, kind and leaf sizes, and kept like the other tables.
const LeafLists& LeafListsOf(int m, bool brn, Leaves leaves) {
  static std::unique_ptr<LeafLists> lists[kLog2LeafBatch + 1][2][2];
  std::unique_ptr<LeafLists>& entry = lists[std::countr_zero(static_cast<unsigned>(m))][brn]
                                           [leaves.large == 64];
  if (!entry) {
    entry = std::make_unique<LeafLists>();
    entry->Collect(0, m, brn, leaves);
    // In the order of the points they gather (see TransformLeavesInPairs), so that neighbouring
    // leaves read neighbouring points, which share cache lines.
    const int log2m = std::countr_zero(static_cast<unsigned>(m));
    for (auto& byBrn : entry->offsets)
      for (auto& at : byBrn)
        std::sort(at.begin(), at.end(), [log2m](std::uint32_t x, std::uint32_t y) {
          return BitReversed(x / 2, log2m) < BitReversed(y / 2, log2m);
        });
  }
  return *entry;
}

// Where the leaves find their points: in place, after the bit reversal, or in natural order (the
// input or a copy of it), from which they gather them as the bit reversal would have put them
// into an area other than the one they read.
struct LeafSource {
  const double* input = nullptr;  // null: in place
  const double* data = nullptr;   // the first point of the area the leaves write to
  const std::uint32_t* T = nullptr;
  int n = 0;
  // Whether the levels above the leaves will run in 512-bit vectors on lines (the split form's
  // groups of eight): only then do leaves go eight at a time in windows with unwanted lanes.
  bool octetLevels = false;
};

// Leaves of a kind that go four at a time only where there are at least this many: with fewer
// the quadruple blocks measured slower than the pairs (2^12-point transforms: 21 leaves a kind).
constexpr std::size_t kMinLeafQuads = 32;

// Leaves of a kind go eight at a time (where turned on, LeafQuads.h) in windows of eight
// neighbouring sources. Where the levels above run in groups of eight (LeafSource::octetLevels),
// a window needs at least kMinOctLanes of the kind's leaves: the lanes without one compute from
// points of other leaves and write to a scratch block. The leaves of a kind have neighbouring
// sources, five to six a kind in a transform of 512 or 1024 points, ten to eleven at 2048: against
// pairs, the forward real transform of 2^11 samples took 0.93 of the time (windows of five and
// six lanes). Elsewhere a window needs all eight, and the kind at least kMinLeafOcts leaves: with
// 11 (2^11-point transforms) one group of eight beside three pairs, and 256-bit levels, made the
// real transforms of 2^12 samples 8-12 % slower than without, and windows of five to eight lanes
// beside the split form's 256-bit groups complex transforms of 2^11 points 5-9 % slower.
constexpr std::size_t kMinOctLanes = 4;
constexpr std::size_t kMinLeafOcts = 16;

// Where the unwanted lanes of a window go: as large as the largest leaf.
alignas(64) double gScratchBlock[2 * 64];

template <Direction D>
void TransformLeavesInPairs(double* p, int m, bool brn, Leaves leaves, const LeafSource& source) {
  const LeafLists& lists = LeafListsOf(m, brn, leaves);
  // A leaf of `size` points at point o (a multiple of its size) holds the points bitrev(o + j) =
  // bitrev(o) + bitrev(j) (n / size) for j < size.
  const auto from = [&](std::uint32_t at) {
    return source.input + source.T[(static_cast<std::size_t>(p - source.data) + at) / 2];
  };
  const bool quads = gWide && LeafQuads();
  const bool octs = gWide && LeafOcts();
  // The point a leaf gathers first from; the leaves of a kind are sorted by it (LeafListsOf).
  const auto sourceOf = [&](std::uint32_t at) {
    return static_cast<int>((from(at) - source.input) / 2);
  };
  for (const bool large : {false, true}) {
    const int size = large ? leaves.large : leaves.small;
    const int sources = source.n / size;  // the points a leaf of the size can start from
    const std::ptrdiff_t stride = 2 * static_cast<std::ptrdiff_t>(sources);
    for (const bool leafBrn : {false, true}) {
      const std::vector<std::uint32_t>& at = lists.offsets[large][leafBrn];
      std::size_t i = 0;
      // Eight at a time first where turned on, then four, the rest in pairs.
      const std::size_t minLanes = source.octetLevels ? kMinOctLanes : 8;
      if (octs && source.input && sources >= 8 &&
          (source.octetLevels || at.size() >= kMinLeafOcts)) {
        while (i < at.size()) {
          // The window starts at the next leaf's source, or ends at the last source there is.
          const int first = std::min(sourceOf(at[i]), sources - 8);
          double* blocks[8];
          std::fill(blocks, blocks + 8, static_cast<double*>(gScratchBlock));
          std::size_t end = i;
          for (; end < at.size() && sourceOf(at[end]) < first + 8; ++end)
            blocks[sourceOf(at[end]) - first] = p + at[end];
          if (end - i < minLanes) break;
          GatheredBlockOct<D>(blocks, source.input + 2 * first, stride, size, leafBrn);
          i = end;
        }
      }
      // Four at a time where the leaves of a kind are many and gather from neighbouring points
      // (LeafQuads.h), the rest in pairs.
      if (quads && source.input && at.size() >= kMinLeafQuads) {
        for (; i + 3 < at.size() && from(at[i + 1]) == from(at[i]) + 2 &&
               from(at[i + 2]) == from(at[i]) + 4 && from(at[i + 3]) == from(at[i]) + 6;
             i += 4) {
          double* const blocks[4] = {p + at[i], p + at[i + 1], p + at[i + 2], p + at[i + 3]};
          GatheredBlockQuad<D>(blocks, from(at[i]), stride, size, leafBrn);
        }
      }
      if (source.input) {
        for (; i + 1 < at.size(); i += 2)
          GatheredBlockPair<D>(p + at[i], p + at[i + 1], from(at[i]), from(at[i + 1]), stride,
                               size, leafBrn);
        // A block paired with itself: both halves are read before either is written.
        if (i < at.size())
          GatheredBlockPair<D>(p + at[i], p + at[i], from(at[i]), from(at[i]), stride, size,
                               leafBrn);
      } else {
        for (; i + 1 < at.size(); i += 2) BlockPair<D>(p + at[i], p + at[i + 1], size, leafBrn);
        if (i < at.size()) LeafBlock<D>(p + at[i], size, leafBrn);
      }
    }
  }
}

// The L-butterflies of every class above the leaves, depth first.
template <Direction D>
void CombineAboveLeaves(double* p, int m, bool brn, Leaves leaves) {
  if (leaves.Has(m)) return;
  if (gWide && !leaves.Has(m / 2)) {
    // The parts of U and the class's Z and Z', then U's level and the class's together.
    const auto below = [&](double* part, int size, bool partBrn) {
      CombineAboveLeaves<D>(part, size, partBrn, leaves);
    };
    ForParts(brn ? p + m : p, m / 2, brn, below);
    ForParts(p, m, brn, [&](double* part, int size, bool partBrn) {
      if (size == m / 4) below(part, size, partBrn);
    });
    if (gWideLevels)
      return brn ? CombineTwoLevels512<D, true>(p, m) : CombineTwoLevels512<D, false>(p, m);
    return brn ? CombineTwoLevels<D, true>(p, m) : CombineTwoLevels<D, false>(p, m);
  }
  ForParts(p, m, brn, [&](double* part, int size, bool partBrn) {
    CombineAboveLeaves<D>(part, size, partBrn, leaves);
  });
  brn ? CombineClass<D, true>(p, m) : CombineClass<D, false>(p, m);
}

// A class of the decomposition, in place after the bit reversal, depth first.
template <Direction D>
void TransformClass(double* p, int m, bool brn, Leaves leaves) {
  if (gWide && m <= static_cast<int>(Powers2[kLog2LeafBatch])) {
    TransformLeavesInPairs<D>(p, m, brn, leaves, LeafSource{});
    return CombineAboveLeaves<D>(p, m, brn, leaves);
  }
  if (leaves.Has(m)) return LeafBlock<D>(p, m, brn);
  ForParts(p, m, brn, [&](double* part, int size, bool partBrn) {
    TransformClass<D>(part, size, partBrn, leaves);
  });
  brn ? CombineClass<D, true>(p, m) : CombineClass<D, false>(p, m);
}

// One level of M-point classes, all of them at once: every twiddle pair is read from the cosine
// table once per level, which matters where a class no longer fits in cache and the table's
// stride is large. Twiddles are taken a few at a time so that each class's quarters are walked
// in runs rather than point by point.
constexpr int kRun = 8;

struct LevelShape {
  int q;                 // quarter of a class
  std::uint32_t s;       // stride of the classes
  std::uint32_t splits;  // classes with a positive (and with a negative) residue
};

LevelShape ShapeOf(int log2n, int log2m) {
  const int log2s = log2n - log2m;
  return {static_cast<int>(Powers2[log2m]) / 4, Powers2[log2s], FFTSplitsBR[log2s]};
}

// Twiddles of indices k0..k0+kRun-1 of level m; k = 0 stands for no rotation.
void RunTwiddles(int m, int k0, double* wr, double* wi) {
  const double* cosTable = FSP::FFTCosL.get();
  const int nCos = FSP::NCos, d = FSP::nFFTTable / m;
  for (int c = 0; c < kRun; ++c) {
    const int k = k0 + c;
    wr[c] = k == 0 ? 1.0 : cosTable[k * d];
    wi[c] = k == 0 ? 0.0 : cosTable[nCos - k * d];
  }
}

// The level passes read each class's quarters in runs; a run's quarters lie far apart, and the
// classes in no order a prefetcher could follow, so each run fetches its own points kRunsAhead
// runs ahead.
constexpr int kRunsAhead = 8;

// The quarters of a class of 4q points from p, kRunsAhead runs ahead of the run at p.
ZR_FFT_INLINE void FetchRunAhead(const double* p, int q) {
  constexpr int kLineDoubles = 8;
  for (int j = 0; j < 4; ++j)
    for (int line = 0; line < 2 * kRun; line += kLineDoubles)
      __builtin_prefetch(p + 2 * (j * q + kRunsAhead * kRun) + line, 1);
}

template <Direction D>
void CombineLevelNarrow(double* data, const std::uint32_t* T, int log2n, int log2m) {
  const LevelShape shape = ShapeOf(log2n, log2m);
  for (int k0 = 0; k0 < shape.q; k0 += kRun) {
    double wr[kRun], wi[kRun];
    RunTwiddles(shape.q * 4, k0, wr, wi);
    const int first = k0 == 0 ? 1 : 0;  // k = 0 needs no rotation
    auto combine = [&]<bool BRN>(std::uint32_t b) {
      const Quarters<BRN> quarters(data + T[b] + 2 * k0, shape.q);
      if (first) quarters.template Butterfly<D, Rotation::None>(0);
      for (int c = first; c < kRun; ++c)
        quarters.template Butterfly<D, Rotation::General>(c, wr[c], wi[c]);
    };
    for (std::uint32_t b = shape.s - shape.splits; b < shape.s; ++b)
      combine.template operator()<true>(b);
    for (std::uint32_t b = 0; b <= shape.splits; ++b) combine.template operator()<false>(b);
  }
}

// One run of kRun indices of one class; in the first run (k0 = 0) k = 0 and 1 go singly.
template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void CombineRunWide(double* p, int q, bool first, const double* wr,
                                              const double* wi, const TwiddlePair* pairs) {
  const Quarters<BRN> quarters(p, q);
  int c = 0;
  if (first) {
    quarters.template Butterfly<D, Rotation::None>(0);
    quarters.template Butterfly<D, Rotation::General>(1, wr[1], wi[1]);
    c = 2;
  }
  for (; c < kRun; c += 2) ButterflyPair<D, BRN>(quarters.x, c, pairs[c / 2]);
}

template <Direction D>
ZR_FFT_WIDE void CombineLevelWide(double* data, const std::uint32_t* T, int log2n, int log2m) {
  const LevelShape shape = ShapeOf(log2n, log2m);
  for (int k0 = 0; k0 < shape.q; k0 += kRun) {
    double wr[kRun], wi[kRun];
    RunTwiddles(shape.q * 4, k0, wr, wi);
    TwiddlePair pairs[kRun / 2];
    for (int c = 0; c < kRun; c += 2)
      pairs[c / 2] = MakeTwiddlePair(wr[c], wi[c], wr[c + 1], wi[c + 1]);
    const bool first = k0 == 0, ahead = k0 + kRunsAhead * kRun < shape.q;
    for (std::uint32_t b = shape.s - shape.splits; b < shape.s; ++b) {
      if (ahead) FetchRunAhead(data + T[b] + 2 * k0, shape.q);
      CombineRunWide<D, true>(data + T[b] + 2 * k0, shape.q, first, wr, wi, pairs);
    }
    for (std::uint32_t b = 0; b <= shape.splits; ++b) {
      if (ahead) FetchRunAhead(data + T[b] + 2 * k0, shape.q);
      CombineRunWide<D, false>(data + T[b] + 2 * k0, shape.q, first, wr, wi, pairs);
    }
  }
}

template <Direction D>
void CombineLevel(double* data, const std::uint32_t* T, int log2n, int log2m) {
  if (gWide)
    CombineLevelWide<D>(data, T, log2n, log2m);
  else
    CombineLevelNarrow<D>(data, T, log2n, log2m);
}

// One run of a class of M points together with its U half (M/2 points), as CombineTwoLevels
// does for a whole class: U's butterfly k gives the U inputs of the class's butterflies k and
// k + h (h = M/8), which take them from registers. upper, low and high hold the twiddles of U's
// indices k0.. and of the class's indices k0.. and k0+h..; in the first run (k0 = 0) k = 0 and 1
// of both levels (and h, h+1 of the class) go singly, as in the depth-first form.
struct TwoLevelTwiddles {
  double upperR[kRun], upperI[kRun], lowR[kRun], lowI[kRun], highR[kRun], highI[kRun];
  TwiddlePair upper[kRun / 2], low[kRun / 2], high[kRun / 2];
};

template <Direction D, bool BRN>
ZR_FFT_INLINE ZR_FFT_WIDE void CombineTwoLevelsRun(double* p, int h, int k0,
                                                   const TwoLevelTwiddles& w) {
  // U: the first half of a BR class, the second of a BRN one.
  const Quarters<BRN> upper(BRN ? p + 8 * h : p, h);
  const Quarters<BRN> whole(p, 2 * h);
  int c = 0;
  if (k0 == 0) {
    upper.template Butterfly<D, Rotation::None>(0);
    upper.template Butterfly<D, Rotation::General>(1, w.upperR[1], w.upperI[1]);
    whole.template Butterfly<D, Rotation::None>(0);
    whole.template Butterfly<D, Rotation::General>(1, w.lowR[1], w.lowI[1]);
    whole.template Butterfly<D, Rotation::General>(h, w.highR[0], w.highI[0]);
    whole.template Butterfly<D, Rotation::General>(h + 1, w.highR[1], w.highI[1]);
    c = 2;
  }
  for (; c < kRun; c += 2) {
    const int k = k0 + c;
    // Every point is read before any is written (the class's points at k + h lie a multiple of
    // 4 KiB from those at k, and a load behind a store at such a distance may be held up).
    const Quad z[2][2] = {
        {Load4(whole.x[BRN ? 0 : 2] + 2 * k), Load4(whole.x[BRN ? 1 : 3] + 2 * k)},
        {Load4(whole.x[BRN ? 0 : 2] + 2 * (k + h)), Load4(whole.x[BRN ? 1 : 3] + 2 * (k + h))}};
    Quad u[4];
    ButterflyPairValues<D>(Load4(upper.x[BRN ? 2 : 0] + 2 * k), Load4(upper.x[BRN ? 3 : 1] + 2 * k),
                           Load4(upper.x[BRN ? 0 : 2] + 2 * k), Load4(upper.x[BRN ? 1 : 3] + 2 * k),
                           w.upper[c / 2], u);
    Quad x[2][4];
    for (const int j : {0, 1})  // the class's butterflies k and k + h
      ButterflyPairValues<D>(u[j], u[j + 2], z[j][0], z[j][1], j ? w.high[c / 2] : w.low[c / 2],
                             x[j]);
    for (const int j : {0, 1})
      for (int i = 0; i < 4; ++i) Store4(whole.x[i] + 2 * (k + j * h), x[j][i]);
  }
}

// Levels log2m - 1 and log2m in one pass over the data (log2m - 1 above the depth-first
// classes). A class of M/2 points whose residue is within the residues of the classes of M points
// (up to whole.splits of either sign) is the U half of the class of M points of that residue and
// goes with it; the others are quarters of classes of 2M points and are combined alone in the
// same runs. Every butterfly computes what it computes level by level, so the numbers are the
// same; the data stream through memory once instead of twice.
template <Direction D>
ZR_FFT_WIDE void CombineTwoLevelsWide(double* data, const std::uint32_t* T, int log2n, int log2m) {
  const LevelShape whole = ShapeOf(log2n, log2m), half = ShapeOf(log2n, log2m - 1);
  const int h = whole.q / 2;  // = half.q
  TwoLevelTwiddles w;
  for (int k0 = 0; k0 < h; k0 += kRun) {
    RunTwiddles(whole.q * 2, k0, w.upperR, w.upperI);
    RunTwiddles(whole.q * 4, k0, w.lowR, w.lowI);
    RunTwiddles(whole.q * 4, k0 + h, w.highR, w.highI);
    for (int c = 0; c < kRun; c += 2) {
      w.upper[c / 2] = MakeTwiddlePair(w.upperR[c], w.upperI[c], w.upperR[c + 1], w.upperI[c + 1]);
      w.low[c / 2] = MakeTwiddlePair(w.lowR[c], w.lowI[c], w.lowR[c + 1], w.lowI[c + 1]);
      w.high[c / 2] = MakeTwiddlePair(w.highR[c], w.highI[c], w.highR[c + 1], w.highI[c + 1]);
    }
    const bool first = k0 == 0, ahead = k0 + kRunsAhead * kRun < h;
    // Quarters of the classes of 2M points: residues whole.splits+1 .. half.splits of either sign.
    for (std::uint32_t b = half.s - half.splits; b < half.s - whole.splits; ++b) {
      if (ahead) FetchRunAhead(data + T[b] + 2 * k0, h);
      CombineRunWide<D, true>(data + T[b] + 2 * k0, h, first, w.upperR, w.upperI, w.upper);
    }
    for (std::uint32_t b = whole.splits + 1; b <= half.splits; ++b) {
      if (ahead) FetchRunAhead(data + T[b] + 2 * k0, h);
      CombineRunWide<D, false>(data + T[b] + 2 * k0, h, first, w.upperR, w.upperI, w.upper);
    }
    // A class of M points: the quarters of its U half and those of its second half (BR; a BRN
    // class the other way round), at k0 and k0 + h.
    const auto fetchClass = [&](const double* p) ZR_FFT_LAMBDA_INLINE {
      if (!ahead) return;
      FetchRunAhead(p + 2 * k0, h);
      FetchRunAhead(p + 8 * h + 2 * k0, h);
    };
    for (std::uint32_t b = whole.s - whole.splits; b < whole.s; ++b) {
      fetchClass(data + T[b]);
      CombineTwoLevelsRun<D, true>(data + T[b], h, k0, w);
    }
    for (std::uint32_t b = 0; b <= whole.splits; ++b) {
      fetchClass(data + T[b]);
      CombineTwoLevelsRun<D, false>(data + T[b], h, k0, w);
    }
  }
}

// The levels above the depth-first classes, from 2^log2m up: two at a time in the wide form.
template <Direction D>
void CombineLevelsFrom(double* data, const std::uint32_t* T, int log2n, int log2m) {
  while (log2m <= log2n) {
    if (gWide && log2m < log2n) {
      CombineTwoLevelsWide<D>(data, T, log2n, log2m + 1);
      log2m += 2;
    } else {
      CombineLevel<D>(data, T, log2n, log2m++);
    }
  }
}

// Up to this size the wide form does without the bit reversal (an exchange of every point with
// its partner cost about a quarter of the transform): the input is copied to a work area, from
// which the leaves gather their points into the input's place.
constexpr int kLog2GatheredTransform = 15;

// Up to this size there is no copy: the leaves gather their points from the input and write them
// to the work area, where every class below the whole transform is finished, and the last level
// of L-butterflies reads the work area and writes the result over the input. That is faster at
// 2^9 points (real transforms of 2^10: 1.37 -> 1.26 times FFTW's time), slower from 2^11 on
// (complex 2^11 1.05 -> 1.13): there the last level's two streams cost more than the copy.
constexpr int kLog2WrittenBack = 9;

// The work area, kept for the process like the tables and grown to the largest size used.
// Aligned to a cache line, so that the 512-bit split steps' loads of a whole line do not straddle
// two (malloc aligns to 16 bytes). Alone, with the 256-bit forms, it measured within the noise
// (fft_bench, real and filter 2^10-2^16: 0.94-1.03 of the unaligned area, min CPU of 5 runs).
class WorkArea {
 public:
  static double* For(int n) {
    const std::size_t doubles = 2 * static_cast<std::size_t>(n);
    if (area_.size() < doubles) {
      area_.clear();  // nothing to keep: a new size's transform writes before it reads
      area_.resize(doubles);
    }
    return area_.data();
  }

 private:
  static inline AlignedVector<double> area_;
};

// The L-butterflies of the whole transform, from the work area to the input's place.
template <Direction D>
ZR_FFT_WIDE void CombineClassWideOutOfPlace(const double* in, double* out, int m) {
  if (gWideLevels && FirstOnLine(in) == FirstOnLine(out))
    return CombineClassInto512<D, false>(in, out, m, DepthFirstTwiddles::StoredPairs(m));
  CombineClassWideInto<D, false>(in, out, m);
}

// The gathered form of the whole transform (see kLog2GatheredTransform).
template <Direction D>
void GatheredTransform(double* data, int log2n, Leaves leaves) {
  const int n = static_cast<int>(Powers2[log2n]);
  double* work = WorkArea::For(n);
  if (log2n > kLog2WrittenBack) {
    std::copy(data, data + 2 * n, work);
    TransformLeavesInPairs<D>(data, n, false, leaves,
                              LeafSource{work, data, FSP::BitReversalTables[log2n].get(), n,
                                         CombinesInOctets(log2n, data, data)});
    if (SplitFormServes(log2n)) return CombineInSplitForm<D>(data, data, log2n, leaves);
    return CombineAboveLeaves<D>(data, n, false, leaves);
  }
  TransformLeavesInPairs<D>(work, n, false, leaves,
                            LeafSource{data, work, FSP::BitReversalTables[log2n].get(), n,
                                       CombinesInOctets(log2n, work, data)});
  if (SplitFormServes(log2n)) return CombineInSplitForm<D>(work, data, log2n, leaves);
  ForParts(work, n, false, [&](double* part, int size, bool partBrn) {
    CombineAboveLeaves<D>(part, size, partBrn, leaves);
  });
  CombineClassWideOutOfPlace<D>(work, data, n);
}

// After the bit reversal, class (s, r) of the decomposition starts at the bit reversal of
// r mod s, which the table gives in doubles. The classes small enough for the cache are
// transformed whole; the levels above them are combined in level passes.
template <Direction D>
void LargeTransform(double* data, int log2n, Leaves leaves) {
  EnsureTables(log2n);
  DepthFirstTwiddles::Update();
  gGathered = gWide && log2n <= kLog2GatheredTransform;
  if (gGathered) return GatheredTransform<D>(data, log2n, leaves);
  BitReverse(data, log2n);
  if (log2n <= kLog2CachedClass) {
    TransformClass<D>(data, static_cast<int>(Powers2[log2n]), false, leaves);
    return;
  }
  const std::uint32_t* T = ClassStarts(log2n);
  // Every class of m2 points, and the m1-point quarters of the classes of 2 m2 points.
  const int log2m2 = DepthFirstClassBits(log2n, gWide), log2s2 = log2n - log2m2;
  const int log2s1 = log2s2 + 1;
  const int m2 = static_cast<int>(Powers2[log2m2]), m1 = m2 / 2;
  const std::uint32_t s1 = Powers2[log2s1], s2 = Powers2[log2s2];
  const std::uint32_t f1 = FFTSplitsBR[log2s1], f2 = FFTSplitsBR[log2s2];
  for (std::uint32_t b = s1 - f1; b < s1 - f2; ++b)
    TransformClass<D>(data + T[b], m1, true, leaves);
  for (std::uint32_t b = f2 + 1; b <= f1; ++b) TransformClass<D>(data + T[b], m1, false, leaves);
  for (std::uint32_t b = s2 - f2; b < s2; ++b) TransformClass<D>(data + T[b], m2, true, leaves);
  for (std::uint32_t b = 0; b <= f2; ++b) TransformClass<D>(data + T[b], m2, false, leaves);
  CombineLevelsFrom<D>(data, T, log2n, log2m2 + 1);
}

// The half-length complex transforms of the real transforms of 2^11 to this many samples take
// leaves of 16 and 32 points where SmallerHalfLeaves() (RealTransform.h) is on; the complex
// transforms of their length take 32 and 64.
constexpr int kLog2LargestSmallerHalfLeaves = 13;

bool gSmallerHalfLeaves = Wide512Supported();

// The leaves of the half-length transform of a real transform of 2^log2n samples.
Leaves HalfLeaves(int log2n) {
  const bool smaller = gSmallerHalfLeaves && log2n <= kLog2LargestSmallerHalfLeaves;
  return log2n - 1 <= 9 || smaller ? kMidLeaves : kLargeLeaves;
}

// The half-length complex transform of a real transform of 2^log2n samples in place, for the
// forms that do not take it between two areas: FFTn or iFFTn of the length, with the leaves of
// HalfLeaves.
template <Direction D>
void HalfTransform(double* data, int log2n) {
  if (log2n - 1 >= 10) return LargeTransform<D>(data, log2n - 1, HalfLeaves(log2n));
  D == Direction::Forward ? FSP::FFTn(data, log2n - 1) : FSP::iFFTn(data, log2n - 1);
}

// Whether the half-length complex transform of a real transform of 2^log2n samples can read one
// area and leave its result in another (the gathered form): then the real transforms need no
// copy of their input, the split step moving the spectrum between the two areas instead.
bool HalfTransformBetweenAreas(int log2n) {
  return gWide && log2n - 1 >= 7 && log2n - 1 <= kLog2GatheredTransform;
}

// The complex transform of the points at from (natural order, left as they are) into to, for the
// sizes of the gathered form; with the same leaves, the same butterflies and order as FFTn and
// iFFTn of the size (LargeTransform with those leaves), so the same numbers.
// topLevel false leaves out the last level, the L-butterflies of the whole, for a caller that
// does them itself (the parts of the whole are complete). inGroups: where the split form serves
// the size, the result is left in its groups of four points (see CombineInSplitForm).
template <Direction D>
void GatheredTransformBetween(const double* from, double* to, int log2n, Leaves leaves,
                              bool topLevel = true, bool inGroups = false) {
  EnsureTables(log2n);
  DepthFirstTwiddles::Update();
  gGathered = true;
  const int n = static_cast<int>(Powers2[log2n]);
  TransformLeavesInPairs<D>(
      to, n, false, leaves,
      LeafSource{from, to, FSP::BitReversalTables[log2n].get(), n, CombinesInOctets(log2n, to, to)});
  if (SplitFormServes(log2n)) return CombineInSplitForm<D>(to, to, log2n, leaves, inGroups);
  if (topLevel) return CombineAboveLeaves<D>(to, n, false, leaves);
  ForParts(to, n, false, [&](double* part, int size, bool partBrn) {
    CombineAboveLeaves<D>(part, size, partBrn, leaves);
  });
}

void FFT2(double* data) {
  const double ar = data[0], ai = data[1], br = data[2], bi = data[3];
  data[0] = ar + br, data[1] = ai + bi;
  data[2] = ar - br, data[3] = ai - bi;
}

}  // namespace

bool WideButterflies() {
  return gWide;
}
bool WideLevels() {
  return gWideLevels;
}
void SetWideLevels(bool on) {
  gWideLevels = on && Wide512Supported();
}
void SetWideButterflies(bool on) {
  gWide = on && WideSupported();
}

}  // namespace fftsp

using fftsp::Direction;
using fftsp::LargeTransform;

void FFTSignalProcessor::FFT128(double* data) {
  LargeTransform<Direction::Forward>(data, 7, fftsp::kMidLeaves);
}
void FFTSignalProcessor::FFT256(double* data) {
  LargeTransform<Direction::Forward>(data, 8, fftsp::kMidLeaves);
}
void FFTSignalProcessor::FFT512(double* data) {
  LargeTransform<Direction::Forward>(data, 9, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT128(double* data) {
  LargeTransform<Direction::Inverse>(data, 7, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT256(double* data) {
  LargeTransform<Direction::Inverse>(data, 8, fftsp::kMidLeaves);
}
void FFTSignalProcessor::iFFT512(double* data) {
  LargeTransform<Direction::Inverse>(data, 9, fftsp::kMidLeaves);
}

void FFTSignalProcessor::FFTn(double* data, int log2n) {
  switch (log2n) {
    case 0:
      return;  // one point is its own transform
    case 1:
      return fftsp::FFT2(data);
    case 2:
      return FFT4(data);
    case 3:
      return FFT8(data);
    case 4:
      return FFT16(data);
    case 5:
      return FFT32(data);
    case 6:
      return FFT64(data);
    case 7:
      return FFT128(data);
    case 8:
      return FFT256(data);
    case 9:
      return FFT512(data);
    default:
      return LargeTransform<Direction::Forward>(data, log2n, fftsp::kLargeLeaves);
  }
}

void FFTSignalProcessor::iFFTn(double* data, int log2n) {
  switch (log2n) {
    case 0:
      return;
    case 1:
      return fftsp::FFT2(data);
    case 2:
      return iFFT4(data);
    case 3:
      return iFFT8(data);
    case 4:
      return iFFT16(data);
    case 5:
      return iFFT32(data);
    case 6:
      return iFFT64(data);
    case 7:
      return iFFT128(data);
    case 8:
      return iFFT256(data);
    case 9:
      return iFFT512(data);
    default:
      return LargeTransform<Direction::Inverse>(data, log2n, fftsp::kLargeLeaves);
  }
}

namespace fftsp {
namespace {

// The twiddles of the real split step of n samples: a quarter-wave cosine table of its own,
// entry k = cos(2 pi k/n) for k < n/4, copied from the shared table where that one serves more
// than n points: there its stride is larger than one, and reading it directly would fetch two
// cache lines per step. The step reads the cosine of k at entry k and its sine at entry n/4 - k,
// both runs in order, so one value per twiddle suffices (a copy of (cos, sin) pairs would take
// twice the room). One copy per length, rebuilt whenever the shared table has grown.
class SplitTwiddles {
 public:
  // The shared table itself when it serves exactly n points.
  static const double* For(int log2n) {
    const int n = static_cast<int>(Powers2[log2n]);
    if (FSP::nFFTTable == n) return FSP::FFTCosL.get();
    Entry& entry = entries_[log2n];
    if (entry.served != FSP::nFFTTable) {
      const int stride = FSP::nFFTTable / n;
      entry.cosines.assign(n / 4, 0.0);
      for (int k = 0; k < n / 4; ++k) entry.cosines[k] = FSP::FFTCosL[k * stride];
      entry.served = FSP::nFFTTable;
    }
    return entry.cosines.data();
  }

 private:
  struct Entry {
    int served;  // nFFTTable the copy was made from, 0 before the first
    AlignedVector<double> cosines;
  };
  static inline Entry entries_[32]{};
};

// The twiddle of index k from a quarter-wave cosine table of the step's own length. Where the
// depth-first levels hold the step's length (64 to 2^kLog2CachedClass samples), also their
// (cos, sin) pairs, the same numbers in the order the wide steps load them without a shuffle.
struct SplitTwiddleSource {
  const double* cosTable;
  int nCos;
  const double* pairs = nullptr;

  explicit SplitTwiddleSource(int log2n)
      : cosTable(SplitTwiddles::For(log2n)), nCos(static_cast<int>(Powers2[log2n]) / 4) {
    if (log2n >= 6 && log2n <= kLog2CachedClass) {
      DepthFirstTwiddles::Update();
      pairs = DepthFirstTwiddles::Level(static_cast<int>(Powers2[log2n]));
    }
  }

  ZR_FFT_INLINE double Cos(int k) const { return cosTable[k]; }
  ZR_FFT_INLINE double Sin(int k) const { return cosTable[nCos - k]; }
};

// Element i scaled by its gain (when there are gains) as the inverse split step reads it.
ZR_FFT_INLINE double Scaled(const double* data, const float* gains, int i) {
  return gains ? data[i] * static_cast<double>(gains[i]) : data[i];
}

// Forward split step for index k: a = in + 2k, b = in + n - 2k, written to the same places of
// out (which may be in).
ZR_FFT_INLINE void ForwardSplit(const double* a, const double* b, double* outA, double* outB,
                                double wr, double wi) {
  const double h1r = (a[0] + b[0]) * 0.5, h1i = (a[1] - b[1]) * 0.5;
  const double h2r = (a[1] + b[1]) * 0.5, h2i = (b[0] - a[0]) * 0.5;
  outA[0] = h1r + wr * h2r + wi * h2i;
  outA[1] = h1i + wr * h2i - wi * h2r;
  outB[0] = h1r - wr * h2r - wi * h2i;
  outB[1] = -h1i + wr * h2i - wi * h2r;
}

// Inverse split step for index k, i1 = 2k and i3 = n - 2k; read(i) gives element i as the step
// takes it (scaled by its gain, if any). All four are read before out (which may be in) is written.
template <class Read>
ZR_FFT_INLINE void InverseSplit(const Read& read, double* out, int i1, int i3, double wr,
                                double wi) {
  const double ar = read(i1), ai = read(i1 + 1);
  const double br = read(i3), bi = read(i3 + 1);
  const double h1r = (ar + br) * 0.5, h1i = (ai - bi) * 0.5;
  const double h2r = (ai + bi) * 0.5, h2i = (ar - br) * 0.5;
  out[i1] = h1r - wr * h2r - wi * h2i;
  out[i1 + 1] = h1i + wr * h2i - wi * h2r;
  out[i3] = h1r + wr * h2r + wi * h2i;
  out[i3 + 1] = -h1i + wr * h2i - wi * h2r;
}

// The split step of either direction for index k, from in to out.
template <bool Forward>
ZR_FFT_INLINE void SplitStep(const double* in, double* out, int n, int k, double wr, double wi,
                             const float* gains) {
  if constexpr (Forward)
    ForwardSplit(in + 2 * k, in + n - 2 * k, out + 2 * k, out + n - 2 * k, wr, wi);
  else
    InverseSplit([in, gains](int i) { return Scaled(in, gains, i); }, out, 2 * k, n - 2 * k, wr,
                 wi);
}

// Both split steps for k = 1 .. n/4-1, from in to out (which may be the same); the wide form
// takes k = 2.. two at a time, reading the two mirrored points of b as one vector (k+1 below k)
// and exchanging its halves. Each lane computes the scalar formula above in the same order.
template <bool Forward>
void SplitNarrow(const double* in, double* out, int n, const SplitTwiddleSource& w,
                 const float* gains) {
  for (int k = 1; k < n / 4; ++k) SplitStep<Forward>(in, out, n, k, w.Cos(k), w.Sin(k), gains);
}

ZR_FFT_INLINE ZR_FFT_WIDE Quad ExchangeHalves(Quad v) {
  return __builtin_shufflevector(v, v, 2, 3, 0, 1);
}

// (x0 - y0, x1 + y1, x2 - y2, x3 + y3).
ZR_FFT_INLINE ZR_FFT_WIDE Quad AddSub(Quad x, Quad y) {
  return _mm256_addsub_pd(x, y);
}

// v with the sign of its imaginary parts flipped (exact).
ZR_FFT_INLINE ZR_FFT_WIDE Quad Conjugated(Quad v) {
  return _mm256_xor_pd(v, Quad{0.0, -0.0, 0.0, -0.0});
}

// The forward and the inverse split step on the points k, k+1 (a) and n/2-k, n/2-k-1 (b, in the
// order of a), each lane the scalar formula above in the same order. Results in place.
// With s = a + b and d = a - b: h1 = (s.re, d.im) / 2 and g = (h2i, h2r) = (-+d.re, s.im) / 2.
// The products with wi enter negated (q = -wi g), so that every sum of the scalar formula is one
// vector addition, subtraction or addsub: x - (-y) is x + y and x + (-y) is x - y exactly, as are
// (-w) g = -(w g) and (-x) / 2 = -(x / 2). Ten additions and products per pair of steps.
template <bool Forward>
ZR_FFT_INLINE ZR_FFT_WIDE void SplitPairStep(Quad& a, Quad& b, Quad wr, Quad wi) {
  constexpr Quad kHalf = {0.5, 0.5, 0.5, 0.5};
  constexpr Quad kHalfG = Forward ? Quad{-0.5, 0.5, -0.5, 0.5} : kHalf;
  const Quad s = a + b, d = a - b;
  const Quad h1 = __builtin_shufflevector(s, d, 0, 5, 2, 7) * kHalf;  // (h1r, h1i)
  const Quad g = __builtin_shufflevector(d, s, 0, 5, 2, 7) * kHalfG;  // (h2i, h2r)
  const Quad p = wr * SwapParts(g);                                   // (wr h2r, wr h2i)
  const Quad q = -wi * g;                                             // -(wi h2i, wi h2r)
  const Quad h1c = Conjugated(h1);                                    // (h1r, -h1i)
  if constexpr (Forward) {
    a = AddSub(h1 + p, q);   // (h1r + wr h2r + wi h2i, h1i + wr h2i - wi h2r)
    b = AddSub(h1c, p) + q;  // (h1r - wr h2r - wi h2i, -h1i + wr h2i - wi h2r)
  } else {
    a = AddSub(h1, p) + q;   // (h1r - wr h2r - wi h2i, h1i + wr h2i - wi h2r)
    b = AddSub(h1c + p, q);  // (h1r + wr h2r + wi h2i, -h1i + wr h2i - wi h2r)
  }
}

// The points of a vector of four (re, im) pairs in reverse order.
ZR_FFT_INLINE ZR_FFT_512 Oct ReversedPoints(Oct v) {
  return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1);
}

// (re, im) to (im, re) in every point.
ZR_FFT_INLINE ZR_FFT_512 Oct SwapPartsOf(Oct v) {
  return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}

// AddSub for eight lanes: AVX-512 has no addsub, and x + (-y) is x - y exactly.
ZR_FFT_INLINE ZR_FFT_512 Oct AddSubOf(Oct x, Oct y) {
  return x + FlipSigns<0x55>(y);
}

// SplitPairStep on the points k .. k+3 (a) and their partners n/2-k .. n/2-k-3 (b, in the order
// of a), lane by lane the same operations in the same order.
template <bool Forward>
ZR_FFT_INLINE ZR_FFT_512 void SplitStepsOfFour(Oct& a, Oct& b, Oct wr, Oct wi) {
  constexpr Oct kHalfG = Forward ? Oct{-0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5}
                                 : Oct{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  const Oct s = a + b, d = a - b;
  const Oct h1 = __builtin_shufflevector(s, d, 0, 9, 2, 11, 4, 13, 6, 15) * 0.5;
  const Oct g = __builtin_shufflevector(d, s, 0, 9, 2, 11, 4, 13, 6, 15) * kHalfG;
  const Oct p = wr * SwapPartsOf(g);
  const Oct q = -wi * g;
  const Oct h1c = FlipSigns<0xaa>(h1);
  if constexpr (Forward) {
    a = AddSubOf(h1 + p, q);
    b = AddSubOf(h1c, p) + q;
  } else {
    a = AddSubOf(h1, p) + q;
    b = AddSubOf(h1c + p, q);
  }
}

// The twiddles of k .. k+3 from the (cos, sin) pairs, each value twice (as SplitTwiddlePair).
ZR_FFT_INLINE ZR_FFT_512 void SplitTwiddlesOfFour(const double* pairs, int k, Oct& wr, Oct& wi) {
  // The masked duplication with every lane set, which GCC 12 turns into a duplicating load (a
  // shuffle of the loaded vector took the shuffle port, the plain intrinsic draws a warning).
  const __m512d cosines = _mm512_loadu_pd(pairs + 2 * k),
                sines = _mm512_loadu_pd(pairs + 2 * k + 1);
  wr = _mm512_mask_movedup_pd(cosines, static_cast<__mmask8>(0xff), cosines);
  wi = _mm512_mask_movedup_pd(sines, static_cast<__mmask8>(0xff), sines);
}

// Twiddles of k and k+1, each value twice: the cosines at k, k+1 and the sines at nCos-k-1,
// nCos-k of the quarter-wave table.
ZR_FFT_INLINE ZR_FFT_WIDE void SplitTwiddlePair(const double* cosTable, int nCos, int k, Quad& wr,
                                                Quad& wi) {
  const Pair cosines = Load(cosTable + k), sines = Load(cosTable + nCos - k - 1);
  wr = __builtin_shufflevector(cosines, cosines, 0, 0, 1, 1);
  wi = __builtin_shufflevector(sines, sines, 1, 1, 0, 0);
}

// The same from the (cos, sin) pairs: duplicating the even lanes of the four doubles from the
// cosine of k gives the cosines, of those from its sine the sines (the last read ends one double
// past the sine of k+1, which is why the levels keep a double beyond the largest).
ZR_FFT_INLINE ZR_FFT_WIDE void SplitTwiddlePair(const double* pairs, int k, Quad& wr, Quad& wi) {
  wr = _mm256_movedup_pd(Load4(pairs + 2 * k));
  wi = _mm256_movedup_pd(Load4(pairs + 2 * k + 1));
}

// Either form, chosen once per pass.
template <bool Paired>
ZR_FFT_INLINE ZR_FFT_WIDE void SplitTwiddlePair(const SplitTwiddleSource& w, int k, Quad& wr,
                                                Quad& wi) {
  if constexpr (Paired)
    SplitTwiddlePair(w.pairs, k, wr, wi);
  else
    SplitTwiddlePair(w.cosTable, w.nCos, k, wr, wi);
}

// Gains of points k, k+1 (at gains + 2k) and of the mirrored points n/2-k-1, n/2-k (at p) in the
// order of a.
ZR_FFT_INLINE ZR_FFT_WIDE Quad GainsOf(const float* p, bool mirrored) {
  typedef float Floats4 __attribute__((vector_size(16)));
  Floats4 g;
  __builtin_memcpy(&g, p, sizeof g);
  const Quad wide = __builtin_convertvector(g, Quad);
  return mirrored ? ExchangeHalves(wide) : wide;
}

// Gains p[0 .. 8) widened to double.
ZR_FFT_INLINE ZR_FFT_512 Oct EightGains(const float* p) {
  typedef float Floats8 __attribute__((vector_size(32)));
  Floats8 g;
  __builtin_memcpy(&g, p, sizeof g);
  return __builtin_convertvector(g, Oct);
}

// The gains of the filter's round trip: a whole array (one gain per element), or a head of kept
// gains followed by one gain for every element after it. At(i) is gain i widened to double; Four
// the gains of elements i .. i+3 as GainsOf gives them.
struct GainArray {
  const float* gains;
  ZR_FFT_INLINE double At(std::ptrdiff_t i) const { return static_cast<double>(gains[i]); }
  ZR_FFT_INLINE ZR_FFT_WIDE Quad Four(std::ptrdiff_t i, bool mirrored) const {
    return GainsOf(gains + i, mirrored);
  }
  // The gains of elements i .. i+7 in order.
  ZR_FFT_INLINE ZR_FFT_512 Oct Eight(std::ptrdiff_t i) const { return EightGains(gains + i); }
};

struct HeadAndTail {
  const float* head;
  std::ptrdiff_t count;
  float tail;
  ZR_FFT_INLINE double At(std::ptrdiff_t i) const {
    return static_cast<double>(i < count ? head[i] : tail);
  }
  ZR_FFT_INLINE ZR_FFT_WIDE Quad Four(std::ptrdiff_t i, bool mirrored) const {
    if (i + 4 <= count) return GainsOf(head + i, mirrored);
    if (i >= count) {
      const double t = static_cast<double>(tail);
      return Quad{t, t, t, t};
    }
    const Quad g = {At(i), At(i + 1), At(i + 2), At(i + 3)};
    return mirrored ? ExchangeHalves(g) : g;
  }
  ZR_FFT_INLINE ZR_FFT_512 Oct Eight(std::ptrdiff_t i) const {
    if (i + 8 <= count) return EightGains(head + i);
    if (i >= count) {
      const double t = static_cast<double>(tail);
      return Oct{t, t, t, t, t, t, t, t};
    }
    return Oct{At(i), At(i + 1), At(i + 2), At(i + 3), At(i + 4), At(i + 5), At(i + 6), At(i + 7)};
  }
};

// k = 2.. of the wide form.
template <bool Forward, bool Gained, bool Paired>
ZR_FFT_WIDE void SplitWideSteps(const double* in, double* out, int n, SplitTwiddleSource w,
                                const float* gains) {
  for (int k = 2; k < n / 4; k += 2) {
    const std::ptrdiff_t ai = 2 * k, bi = n - 2 * k - 2;  // points k+1, k mirrored at bi
    Quad a = Load4(in + ai), b = ExchangeHalves(Load4(in + bi));
    if constexpr (Gained) {
      a = a * GainsOf(gains + 2 * k, false);
      b = b * GainsOf(gains + n - 2 * k - 2, true);
    }
    Quad wr, wi;
    SplitTwiddlePair<Paired>(w, k, wr, wi);
    SplitPairStep<Forward>(a, b, wr, wi);
    Store4(out + ai, a);
    Store4(out + bi, ExchangeHalves(b));
  }
}

// The forward split step, the gains and the inverse split step on the points k, k+1 (a) and
// n/2-k, n/2-k-1 (b, in the order of a): the same operations in the same order as SplitWideSteps
// forward and then gained inverse.
template <bool Paired, class Gains>
ZR_FFT_INLINE ZR_FFT_WIDE void SplitRoundTripPairStep(Quad& a, Quad& b, int n, int k,
                                                      const SplitTwiddleSource& w,
                                                      const Gains& gains) {
  Quad wr, wi;
  SplitTwiddlePair<Paired>(w, k, wr, wi);
  SplitPairStep<true>(a, b, wr, wi);
  a = a * gains.Four(2 * k, false);
  b = b * gains.Four(n - 2 * k - 2, true);
  SplitPairStep<false>(a, b, wr, wi);
}

// Those for k = 2.. in one pass: the filter's spectrum is needed nowhere else, so every pair of
// points is loaded and stored once.
template <bool Paired, class Gains>
ZR_FFT_WIDE void SplitRoundTripWideSteps(double* data, int n, SplitTwiddleSource w,
                                         const Gains& gains) {
  for (int k = 2; k < n / 4; k += 2) {
    double* ap = data + 2 * k;
    double* bp = data + n - 2 * k - 2;
    Quad a = Load4(ap), b = ExchangeHalves(Load4(bp));
    SplitRoundTripPairStep<Paired>(a, b, n, k, w, gains);
    Store4(ap, a);
    Store4(bp, ExchangeHalves(b));
  }
}

template <bool Forward>
ZR_FFT_WIDE void SplitWide(const double* in, double* out, int n, const SplitTwiddleSource& w,
                           const float* gains) {
  if (n < 16) return SplitNarrow<Forward>(in, out, n, w, gains);
  SplitStep<Forward>(in, out, n, 1, w.Cos(1), w.Sin(1), gains);
  const bool gained = !Forward && gains;
  if (w.pairs)
    gained ? SplitWideSteps<Forward, true, true>(in, out, n, w, gains)
           : SplitWideSteps<Forward, false, true>(in, out, n, w, gains);
  else
    gained ? SplitWideSteps<Forward, true, false>(in, out, n, w, gains)
           : SplitWideSteps<Forward, false, false>(in, out, n, w, gains);
}

// Step k of the filter's round trip: forward split step, gains, inverse split step, in place.
template <class Gains>
void SplitRoundTripStep(double* data, int n, const SplitTwiddleSource& w, const Gains& gains,
                        int k) {
  const double wr = w.Cos(k), wi = w.Sin(k);
  SplitStep<true>(data, data, n, k, wr, wi, nullptr);
  InverseSplit([data, &gains](int i) { return data[i] * gains.At(i); }, data, 2 * k, n - 2 * k, wr,
               wi);
}

// Those for k = 1 .. n/4-1.
template <class Gains>
void SplitRoundTrip(double* data, int log2n, const Gains& gains) {
  const SplitTwiddleSource w(log2n);
  const int n = static_cast<int>(Powers2[log2n]);
  const auto step = [&](int k) { SplitRoundTripStep(data, n, w, gains, k); };
  if (!gWide || n < 16) {
    for (int k = 1; k < n / 4; ++k) step(k);
    return;
  }
  step(1);
  w.pairs ? SplitRoundTripWideSteps<true>(data, n, w, gains)
          : SplitRoundTripWideSteps<false>(data, n, w, gains);
}

template <bool Forward>
void Split(const double* in, double* out, int log2n, const float* gains) {
  const SplitTwiddleSource twiddles(log2n);
  const int n = static_cast<int>(Powers2[log2n]);
  if (gWide)
    SplitWide<Forward>(in, out, n, twiddles, gains);
  else
    SplitNarrow<Forward>(in, out, n, twiddles, gains);
}

// The entries the split steps leave out (log2n >= 1), from in to out (which may be the same):
// after the forward step, bin n/4 is the conjugate of Z[n/4] and the first two elements hold the
// DC and Nyquist bins; before the inverse step, the reverse, reading through the gains.
void ForwardEnds(const double* in, double* out, int log2n) {
  const int n = static_cast<int>(Powers2[log2n]);
  if (n >= 4) {
    out[n / 2] = in[n / 2];
    out[n / 2 + 1] = -in[n / 2 + 1];
  }
  const double z0r = in[0], z0i = in[1];
  out[0] = z0r + z0i;
  out[1] = z0r - z0i;
}

template <class Read>
void InverseEnds(const Read& read, double* out, int log2n) {
  const int n = static_cast<int>(Powers2[log2n]);
  if (n >= 4) {
    out[n / 2] = read(n / 2);
    out[n / 2 + 1] = -read(n / 2 + 1);
  }
  const double dc = read(0), nyquist = read(1);
  out[0] = (dc + nyquist) * 0.5;
  out[1] = (dc - nyquist) * 0.5;
}

void InverseEnds(const double* in, double* out, int log2n, const float* gains) {
  InverseEnds([in, gains](int i) { return Scaled(in, gains, i); }, out, log2n);
}

// From this length up to the gathered sizes, the forward real transform and the filter's round
// trip take the last level of the half-length transform and the split step in one pass
// (TopLevelWithSplit): the level's results go to the split step in registers, not through the
// work area (2 % fewer instructions, 1-2 % faster at 2^14-2^16 samples).
constexpr int kLog2SplitWithTopLevel = 14;
static_assert(kLog2GatheredTransform + 1 <= kLog2CachedClass,
              "the pass takes the split twiddles from the (cos, sin) pairs of the depth-first levels");
bool gSplitWithTopLevel = true;

bool SplitWithTopLevel(int log2n) {
  return gSplitWithTopLevel && log2n >= kLog2SplitWithTopLevel && HalfTransformBetweenAreas(log2n);
}

// The last level of the half-length transform (m points at `area`, its parts done) with the
// split steps. The level's butterfly k gives the points k + j q (q = m/4, j < 4), split step k
// joins k with m - k: the butterflies of k, k+1 and of q-k-1, q-k (a pair at an odd index) give
// the 16 points of four split steps, which take them from registers: pairStep(a, b, k) with a the
// points k, k+1 and b the points m-k-1, m-k as they lie in memory. The butterflies of 0, 1, q/2
// and q-1 are left over: they go first, in place, and then single(k) for the steps that need
// their points, and ends() for points 0 and m/2. Every butterfly and step computes what it
// computes in the passes of its own, so the numbers are the same.
// The level's twiddle of k, 2 pi k/m, is the split steps' of 2k, 2 pi 2k/(2m), the same entry
// of the cosine table: the level reads the even entries of the steps' (cos, sin) pairs
// (splitPairs, the depth-first level of 2m) rather than a table of its own, which keeps that
// table (m/2 doubles) out of the cache.
// The loop over k stops below `end` (q/2 when not given): the form eight at a time
// (TopLevelWithSplitInEights) takes the rest.
template <class PairStep, class Single, class Ends>
ZR_FFT_INLINE ZR_FFT_WIDE void TopLevelWithSplit(double* area, int m, const double* splitPairs,
                                                 const PairStep& pairStep, const Single& single,
                                                 const Ends& ends, int end = 0) {
  const int q = m / 4;
  if (end == 0) end = q / 2;
  const Quarters<false> whole(area, q);
  whole.Butterfly<Direction::Forward, Rotation::None>(0);
  for (const int k : {1, q / 2, q - 1}) {
    whole.Butterfly<Direction::Forward, Rotation::General>(k, splitPairs[4 * k],
                                                           splitPairs[4 * k + 1]);
  }
  ends();
  for (const int k : {1, q / 2, q - 1, q, q + 1, q + q / 2, 2 * q - 1}) single(k);
  const auto butterflies = [&](int k, Quad* x) __attribute__((always_inline, target("avx2"))) {
    // (cos, sin) of 2k and of 2k + 2, the level's twiddles of k and k + 1.
    const Quad cosSin =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(splitPairs + 4 * k)),
                             _mm_loadu_pd(splitPairs + 4 * k + 4), 1);
    ButterflyPairValues<Direction::Forward>(Load4(whole.x[0] + 2 * k), Load4(whole.x[1] + 2 * k),
                                            Load4(whole.x[2] + 2 * k), Load4(whole.x[3] + 2 * k),
                                            TwiddlePairOf(cosSin), x);
  };
  for (int k = 2; k < end; k += 2) {
    const int mirrored = q - k - 1;
    Quad x[4], y[4];
    butterflies(k, x);
    butterflies(mirrored, y);
    pairStep(x[0], y[3], k);
    pairStep(x[1], y[2], k + q);
    pairStep(y[0], x[3], mirrored);
    pairStep(y[1], x[2], mirrored + q);
  }
}

// The split steps of k, k+1 (a) and of their mirrors n/2-k-1, n/2-k (b, as they lie) that the
// passes beside the top level take from registers: rFFTn's into out, the filter's round trip in
// place.
ZR_FFT_INLINE ZR_FFT_WIDE void ForwardPairStep(double* out, int n, int k, Quad a, Quad b,
                                               const SplitTwiddleSource& w) {
  b = ExchangeHalves(b);
  Quad wr, wi;
  SplitTwiddlePair<true>(w, k, wr, wi);
  SplitPairStep<true>(a, b, wr, wi);
  Store4(out + 2 * k, a);
  Store4(out + n - 2 * k - 2, ExchangeHalves(b));
}
template <class Gains>
ZR_FFT_INLINE ZR_FFT_WIDE void RoundTripPairStep(double* spectrum, int n, int k, Quad a, Quad b,
                                                 const SplitTwiddleSource& w, const Gains& gains) {
  b = ExchangeHalves(b);
  SplitRoundTripPairStep<true>(a, b, n, k, w, gains);
  Store4(spectrum + 2 * k, a);
  Store4(spectrum + n - 2 * k - 2, ExchangeHalves(b));
}

// The round trip's forward and inverse steps of the ends (points 0 and n/4), in place.
template <class Gains>
void RoundTripEnds(double* spectrum, int log2n, const Gains& gains) {
  ForwardEnds(spectrum, spectrum, log2n);
  InverseEnds([spectrum, &gains](int i) { return spectrum[i] * gains.At(i); }, spectrum, log2n);
}

// rFFTn's last level and split step, from the work area to out.
ZR_FFT_WIDE void ForwardSplitWithTopLevel(double* work, double* out, int log2n) {
  const int n = static_cast<int>(Powers2[log2n]);
  const SplitTwiddleSource w(log2n);
  TopLevelWithSplit(
      work, n / 2, w.pairs,
      [&](Quad a, Quad b, int k)
          __attribute__((always_inline, target("avx2"))) { ForwardPairStep(out, n, k, a, b, w); },
      [&](int k) { SplitStep<true>(work, out, n, k, w.Cos(k), w.Sin(k), nullptr); },
      [&] { ForwardEnds(work, out, log2n); });
}

// The filter's: the last level of the forward half-length transform and the split steps of the
// round trip, in place.
template <class Gains>
ZR_FFT_WIDE void RoundTripSplitWithTopLevel(double* spectrum, int log2n, const Gains& gains) {
  const int n = static_cast<int>(Powers2[log2n]);
  const SplitTwiddleSource w(log2n);
  TopLevelWithSplit(
      spectrum, n / 2, w.pairs,
      [&](Quad a, Quad b, int k) __attribute__((always_inline, target("avx2"))) {
        RoundTripPairStep(spectrum, n, k, a, b, w, gains);
      },
      [&](int k) { SplitRoundTripStep(spectrum, n, w, gains, k); },
      [&] { RoundTripEnds(spectrum, log2n, gains); });
}

// The same with the level's butterflies and the split steps four indices at a time in 512-bit
// vectors (Eights.h) from k = 4 on: the butterflies of k .. k+3 and of their mirrors q-k-3 ..
// q-k give the 32 points of four steps of four (pairStep8(a, b, k): a the points k .. k+3, b
// the points m-k-3 .. m-k as they lie). k = 2, 3 and their mirrors go in the 256-bit form,
// before. Every lane computes what its lane in the 256-bit form computes, in the same order.
// The points of a mirror lie 16 bytes off a cache line, as b of the 256-bit form half the time.
template <class PairStep, class PairStep8, class Single, class Ends>
ZR_FFT_INLINE ZR_FFT_512 void TopLevelWithSplitInEights(double* area, int m,
                                                        const double* splitPairs,
                                                        const PairStep& pairStep,
                                                        const PairStep8& pairStep8,
                                                        const Single& single, const Ends& ends) {
  const int q = m / 4;
  TopLevelWithSplit(area, m, splitPairs, pairStep, single, ends, 4);
  double* const x[4] = {area, area + 2 * q, area + 4 * q, area + 6 * q};
  const auto butterflies = [&](int k, Oct* out) ZR_FFT_512_LAMBDA {
    // (cos, sin) of 2k, 2k+2, 2k+4 and 2k+6, the level's twiddles of k .. k+3, each twice: the
    // cosines as they are, the sines with the signs (1, -1) of TwiddlePairOf.
    const Oct low = Load8(splitPairs + 4 * k), high = Load8(splitPairs + 4 * k + 8);
    const Oct cosine = __builtin_shufflevector(low, high, 0, 0, 4, 4, 8, 8, 12, 12);
    const Oct sine = __builtin_shufflevector(low, high, 1, 1, 5, 5, 9, 9, 13, 13) *
                     Oct{1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
    const Oct u0 = Load8(x[0] + 2 * k), u1 = Load8(x[1] + 2 * k);
    const Oct z = Load8(x[2] + 2 * k), zc = Load8(x[3] + 2 * k);
    // ButterflyPairValues (Wide.h), forward.
    const Oct h1 = z * cosine + SwapPartsOf(z) * sine;
    const Oct h2 = zc * cosine - SwapPartsOf(zc) * sine;
    const Oct a = h1 + h2;
    const Oct b = SwapPartsOf(h1 - h2) * Oct{1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
    out[0] = u0 + a;
    out[2] = u0 - a;
    out[1] = u1 + b;
    out[3] = u1 - b;
  };
  for (int k = 4; k < q / 2; k += 4) {
    const int mirrored = q - k - 3;
    Oct lower[4], upper[4];
    butterflies(k, lower);
    butterflies(mirrored, upper);
    pairStep8(lower[0], upper[3], k);
    pairStep8(lower[1], upper[2], k + q);
    pairStep8(upper[0], lower[3], mirrored);
    pairStep8(upper[1], lower[2], mirrored + q);
  }
}

// rFFTn's last level and split step eight at a time.
ZR_FFT_512 void ForwardSplitWithTopLevelInEights(double* work, double* out, int log2n) {
  const int n = static_cast<int>(Powers2[log2n]);
  const SplitTwiddleSource w(log2n);
  TopLevelWithSplitInEights(
      work, n / 2, w.pairs,
      [&](Quad a, Quad b, int k)
          __attribute__((always_inline, target("avx2"))) { ForwardPairStep(out, n, k, a, b, w); },
      [&](Oct a, Oct b, int k) ZR_FFT_512_LAMBDA {
        b = ReversedPoints(b);
        Oct wr, wi;
        SplitTwiddlesOfFour(w.pairs, k, wr, wi);
        SplitStepsOfFour<true>(a, b, wr, wi);
        Store8(out + 2 * k, a);
        Store8(out + n - 2 * k - 6, ReversedPoints(b));
      },
      [&](int k) { SplitStep<true>(work, out, n, k, w.Cos(k), w.Sin(k), nullptr); },
      [&] { ForwardEnds(work, out, log2n); });
}

// The filter's, eight at a time.
template <class Gains>
ZR_FFT_512 void RoundTripSplitWithTopLevelInEights(double* spectrum, int log2n,
                                                   const Gains& gains) {
  const int n = static_cast<int>(Powers2[log2n]);
  const SplitTwiddleSource w(log2n);
  TopLevelWithSplitInEights(
      spectrum, n / 2, w.pairs,
      [&](Quad a, Quad b, int k) __attribute__((always_inline, target("avx2"))) {
        RoundTripPairStep(spectrum, n, k, a, b, w, gains);
      },
      [&](Oct a, Oct b, int k) ZR_FFT_512_LAMBDA {
        b = ReversedPoints(b);
        Oct wr, wi;
        SplitTwiddlesOfFour(w.pairs, k, wr, wi);
        SplitStepsOfFour<true>(a, b, wr, wi);
        a = a * gains.Eight(2 * k);
        b = b * ReversedPoints(gains.Eight(n - 2 * k - 6));
        SplitStepsOfFour<false>(a, b, wr, wi);
        Store8(spectrum + 2 * k, a);
        Store8(spectrum + n - 2 * k - 6, ReversedPoints(b));
      },
      [&](int k) { SplitRoundTripStep(spectrum, n, w, gains, k); },
      [&] { RoundTripEnds(spectrum, log2n, gains); });
}

// rFFTn and then the inverse transform with the gains, the two split steps done in one pass over
// the spectrum. The same numbers as the two calls with the gains as an array.
template <class Gains>
void RoundTripWith(double* data, int log2n, const Gains& gains) {
  using FSP = FFTSignalProcessor;
  FSP::UpdateCosTable(log2n);
  double* spectrum = data;
  if (SplitWithTopLevel(log2n)) {
    spectrum = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
    GatheredTransformBetween<Direction::Forward>(data, spectrum, log2n - 1, HalfLeaves(log2n),
                                                 false);
    if (SplitStepsInEights())
      RoundTripSplitWithTopLevelInEights(spectrum, log2n, gains);
    else
      RoundTripSplitWithTopLevel(spectrum, log2n, gains);
    return GatheredTransformBetween<Direction::Inverse>(spectrum, data, log2n - 1,
                                                        HalfLeaves(log2n));
  }
  if (HalfTransformBetweenAreas(log2n)) {
    spectrum = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
    GatheredTransformBetween<Direction::Forward>(data, spectrum, log2n - 1, HalfLeaves(log2n));
  } else {
    HalfTransform<Direction::Forward>(data, log2n);
  }
  SplitRoundTrip(spectrum, log2n, gains);
  RoundTripEnds(spectrum, log2n, gains);
  if (spectrum != data)
    return GatheredTransformBetween<Direction::Inverse>(spectrum, data, log2n - 1,
                                                        HalfLeaves(log2n));
  HalfTransform<Direction::Inverse>(data, log2n);
}

// The same where the half-length transforms take the split form (SplitForm.h), with the gains
// head[i] below count and tail from there on; false where they do not.
bool RoundTripInSplitForm(double* data, int log2n, const float* head, std::ptrdiff_t count,
                          float tail) {
  if (!HalfTransformBetweenAreas(log2n) || !SplitFormServes(log2n - 1)) return false;
  FFTSignalProcessor::UpdateCosTable(log2n);
  double* spectrum = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
  GatheredTransformBetween<Direction::Forward>(data, spectrum, log2n - 1, HalfLeaves(log2n), true,
                                               true);
  RoundTripFromGroups(spectrum, log2n, head, count, tail);
  GatheredTransformBetween<Direction::Inverse>(spectrum, data, log2n - 1, HalfLeaves(log2n));
  return true;
}

}  // namespace

bool SmallerHalfLeaves() {
  return gSmallerHalfLeaves;
}
void SetSmallerHalfLeaves(bool on) {
  gSmallerHalfLeaves = on;
}

bool SplitBesideTopLevel() {
  return gSplitWithTopLevel;
}
void SetSplitBesideTopLevel(bool on) {
  gSplitWithTopLevel = on;
}

}  // namespace fftsp

// The n samples are read as n/2 complex points z[j] = x[2j] + i x[2j+1]; after the complex
// transform, the split step separates the spectra of the even and the odd samples.
// Where the complex transform can write elsewhere than it reads, it leaves Z in the work area and
// the split step brings the spectrum back: no copy of the input.
void FFTSignalProcessor::rFFTn(double* data, int log2n) {
  using namespace fftsp;
  if (log2n == 0) return;
  UpdateCosTable(log2n);
  if (SplitWithTopLevel(log2n)) {
    double* work = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
    GatheredTransformBetween<Direction::Forward>(data, work, log2n - 1, HalfLeaves(log2n), false);
    if (SplitStepsInEights()) return ForwardSplitWithTopLevelInEights(work, data, log2n);
    return ForwardSplitWithTopLevel(work, data, log2n);
  }
  if (HalfTransformBetweenAreas(log2n)) {
    double* work = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
    if (SplitFormServes(log2n - 1)) {
      GatheredTransformBetween<Direction::Forward>(data, work, log2n - 1, HalfLeaves(log2n), true,
                                                   true);
      return ForwardSplitFromGroups(work, data, log2n);
    }
    GatheredTransformBetween<Direction::Forward>(data, work, log2n - 1, HalfLeaves(log2n));
    Split<true>(work, data, log2n, nullptr);
    return ForwardEnds(work, data, log2n);
  }
  HalfTransform<Direction::Forward>(data, log2n);
  Split<true>(data, data, log2n, nullptr);
  ForwardEnds(data, data, log2n);
}

void FFTSignalProcessor::irFFTn(double* data, int log2n) {
  fftsp::InverseRealTransform(data, log2n, nullptr);
}

// The inverse split step recombines bins k and n/2-k into Z[k] of the half-length complex
// signal; gains, when given, scale each element as it is read, which spares the filter a pass.
void fftsp::InverseRealTransform(double* data, int log2n, const float* gains) {
  using FSP = FFTSignalProcessor;
  if (log2n == 0) {
    data[0] = Scaled(data, gains, 0) * 0.5;  // keeps the n/2 scaling of the round trip
    return;
  }
  FSP::UpdateCosTable(log2n);
  if (HalfTransformBetweenAreas(log2n)) {
    double* work = WorkArea::For(static_cast<int>(Powers2[log2n - 1]));
    Split<false>(data, work, log2n, gains);
    InverseEnds(data, work, log2n, gains);
    return GatheredTransformBetween<Direction::Inverse>(work, data, log2n - 1, HalfLeaves(log2n));
  }
  Split<false>(data, data, log2n, gains);
  InverseEnds(data, data, log2n, gains);
  HalfTransform<Direction::Inverse>(data, log2n);
}

// rFFTn and then InverseRealTransform with the gains. The same numbers as the two calls.
void fftsp::RealRoundTrip(double* data, int log2n, const float* gains) {
  if (log2n == 0 || !gains) {
    FFTSignalProcessor::rFFTn(data, log2n);
    return InverseRealTransform(data, log2n, gains);
  }
  if (RoundTripInSplitForm(data, log2n, gains, static_cast<std::ptrdiff_t>(Powers2[log2n]), 0.0f))
    return;
  RoundTripWith(data, log2n, GainArray{gains});
}

// The same with gains[i] = head[i] below count and tail from there on (a full array when count
// reaches 2^log2n).
void fftsp::RealRoundTrip(double* data, int log2n, const float* head, std::ptrdiff_t count,
                          float tail) {
  if (log2n == 0) {
    data[0] = data[0] * static_cast<double>(count > 0 ? head[0] : tail) * 0.5;
    return;
  }
  if (RoundTripInSplitForm(data, log2n, head, std::max<std::ptrdiff_t>(count, 0), tail)) return;
  RoundTripWith(data, log2n, HeadAndTail{head, std::max<std::ptrdiff_t>(count, 0), tail});
}
