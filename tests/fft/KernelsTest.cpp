// Fixed-size kernels and split-radix blocks against a naive long-double DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "LeafQuads.h"
#include "Reference.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using FSP = FFTSignalProcessor;
using Transform = void (*)(double*);

struct SizedTransform {
  int points;
  int sign;  // -1 forward, +1 inverse
  Transform run;
};

// Split-radix error grows with log2 n; a few epsilons per level is ample.
double Tolerance(int points) {
  return 2.0 * fftref::kEps * std::log2(points);
}

class FFTKernels : public ::testing::Test {
 protected:
  void SetUp() override { FSP::Initialize(); }
};

TEST_F(FFTKernels, MatchNaiveDft) {
  const SizedTransform kernels[] = {
      {4, -1, FSP::FFT4},    {8, -1, FSP::FFT8},   {16, -1, FSP::FFT16}, {32, -1, FSP::FFT32},
      {64, -1, FSP::FFT64},  {4, +1, FSP::iFFT4},  {8, +1, FSP::iFFT8},  {16, +1, FSP::iFFT16},
      {32, +1, FSP::iFFT32}, {64, +1, FSP::iFFT64}};
  for (const SizedTransform& kernel : kernels) {
    SCOPED_TRACE(testing::Message() << kernel.points << " points, sign " << kernel.sign);
    const std::vector<double> input = fftref::RandomSignal(2 * kernel.points, kernel.points);
    // The scratch buffers' old contents must not leak into the result.
    std::fill_n(FSP::Buffer1.get(), 128, std::numeric_limits<double>::quiet_NaN());
    std::fill_n(FSP::Buffer2.get(), 128, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> data = input;
    kernel.run(data.data());
    EXPECT_LE(fftref::RelativeL2(data, fftref::NaiveDft(input, kernel.sign)),
              Tolerance(kernel.points));
  }
}

TEST_F(FFTKernels, FourPointExample) {
  std::vector<double> data = {1, 0, 2, 0, 3, 0, 4, 0};
  FSP::FFT4(data.data());
  EXPECT_EQ(data, (std::vector<double>{10, 0, -2, 2, -2, 0, -2, -2}));
  data = {1, 0, 2, 0, 3, 0, 4, 0};
  FSP::iFFT4(data.data());
  EXPECT_EQ(data, (std::vector<double>{10, 0, -2, -2, -2, 0, -2, 2}));
}

std::uint32_t BitReverse(std::uint32_t q, int points) {
  std::uint32_t reversed = 0;
  for (int bits = points; bits > 1; bits /= 2, q >>= 1) reversed = (reversed << 1) | (q & 1u);
  return reversed;
}

TEST_F(FFTKernels, BlocksOnBitReversedInput) {
  struct Block {
    int points;
    int sign;
    bool brn;
    Transform run;
  };
  const Block blocks[] = {
      {8, -1, false, FSP::FFT8SplitRadixBR},    {16, -1, false, FSP::FFT16SplitRadixBR},
      {32, -1, false, FSP::FFT32SplitRadixBR},  {64, -1, false, FSP::FFT64SplitRadixBR},
      {8, -1, true, FSP::FFT8SplitRadixBRN},    {16, -1, true, FSP::FFT16SplitRadixBRN},
      {32, -1, true, FSP::FFT32SplitRadixBRN},  {64, -1, true, FSP::FFT64SplitRadixBRN},
      {8, +1, false, FSP::iFFT8SplitRadixBR},   {16, +1, false, FSP::iFFT16SplitRadixBR},
      {32, +1, false, FSP::iFFT32SplitRadixBR}, {64, +1, false, FSP::iFFT64SplitRadixBR},
      {8, +1, true, FSP::iFFT8SplitRadixBRN},   {16, +1, true, FSP::iFFT16SplitRadixBRN},
      {32, +1, true, FSP::iFFT32SplitRadixBRN}, {64, +1, true, FSP::iFFT64SplitRadixBRN}};
  constexpr int kGuard = 16;  // canary doubles on each side of the block
  constexpr double kCanary = -12345.678;
  for (const Block& block : blocks) {
    SCOPED_TRACE(testing::Message()
                 << (block.brn ? "BRN " : "BR ") << block.points << " points, sign " << block.sign);
    const int m = block.points;
    const std::vector<double> y = fftref::RandomSignal(2 * m, 100 + m);
    std::vector<double> buffer(2 * m + 2 * kGuard, kCanary);
    double* stored = buffer.data() + kGuard;
    for (int q = 0; q < m; ++q) {
      const std::uint32_t source = (BitReverse(q, m) + (block.brn ? 1 : 0)) % m;
      stored[2 * q] = y[2 * source];
      stored[2 * q + 1] = y[2 * source + 1];
    }
    block.run(stored);
    const std::vector<double> result(stored, stored + 2 * m);
    EXPECT_LE(fftref::RelativeL2(result, fftref::NaiveDft(y, block.sign)), Tolerance(m));
    for (int g = 0; g < kGuard; ++g) {
      EXPECT_EQ(buffer[g], kCanary) << "before the block, " << g;
      EXPECT_EQ(buffer[kGuard + 2 * m + g], kCanary) << "after the block, " << g;
    }
  }
}

TEST_F(FFTKernels, EightPointBrnImpulses) {
  // Position 7 holds y[0]: an impulse there transforms to ones.
  std::vector<double> data(16, 0.0);
  data[14] = 1.0;
  FSP::FFT8SplitRadixBRN(data.data());
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(data[2 * k], 1.0, fftref::kEps) << k;
    EXPECT_NEAR(data[2 * k + 1], 0.0, fftref::kEps) << k;
  }
  // Position 0 holds y[1]: e^(-2 pi i k/8).
  std::fill(data.begin(), data.end(), 0.0);
  data[0] = 1.0;
  FSP::FFT8SplitRadixBRN(data.data());
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(data[2 * k], std::cos(2 * std::numbers::pi * k / 8), fftref::kEps) << k;
    EXPECT_NEAR(data[2 * k + 1], -std::sin(2 * std::numbers::pi * k / 8), fftref::kEps) << k;
  }
}

// Every leaf block: its points, its kind (BRN or BR), its direction and the block alone.
struct BlockCase {
  int points;
  bool brn;
  bool forward;
  Transform single;
};
const BlockCase kBlockCases[] = {
      {16, false, true, FSP::FFT16SplitRadixBR},   {16, true, true, FSP::FFT16SplitRadixBRN},
      {32, false, true, FSP::FFT32SplitRadixBR},   {32, true, true, FSP::FFT32SplitRadixBRN},
      {64, false, true, FSP::FFT64SplitRadixBR},   {64, true, true, FSP::FFT64SplitRadixBRN},
      {16, false, false, FSP::iFFT16SplitRadixBR}, {16, true, false, FSP::iFFT16SplitRadixBRN},
      {32, false, false, FSP::iFFT32SplitRadixBR}, {32, true, false, FSP::iFFT32SplitRadixBRN},
      {64, false, false, FSP::iFFT64SplitRadixBR}, {64, true, false, FSP::iFFT64SplitRadixBRN}};

// Two blocks of a kind transformed together give, each, the numbers of the block transformed
// alone in the two-double form: the same formulas in the same order, with 16 vector registers
// and (where the processor has them) 32. The second block lies at an odd distance from the first
// (not a multiple of the block), as leaves of a class do.
TEST_F(FFTKernels, BlockPairsEqualSingleBlocks) {
  const bool wideByDefault = fftsp::WideButterflies();
  fftsp::SetWideButterflies(true);
  if (!fftsp::WideButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
  const bool pairs32ByDefault = fftsp::LeafPairs32();
  for (const bool pairs32 : {false, true})
    for (const BlockCase& c : kBlockCases) {
      fftsp::SetLeafPairs32(pairs32);
      SCOPED_TRACE(testing::Message() << c.points << " points, brn " << c.brn << ", forward "
                                      << c.forward << ", 32 registers " << fftsp::LeafPairs32());
      const int gap = 2 * c.points + 6;  // doubles from the first block to the second
      const std::vector<double> input = fftref::RandomSignal(gap + 2 * c.points, c.points + c.brn);
      std::vector<double> paired = input, single = input;
      if (c.forward)
        fftsp::BlockPair<fftsp::Direction::Forward>(paired.data(), paired.data() + gap, c.points,
                                                    c.brn);
      else
        fftsp::BlockPair<fftsp::Direction::Inverse>(paired.data(), paired.data() + gap, c.points,
                                                    c.brn);
      fftsp::SetWideButterflies(false);
      c.single(single.data());
      c.single(single.data() + gap);
      fftsp::SetWideButterflies(true);
      EXPECT_NE(paired, input);
      EXPECT_EQ(paired, single);
    }
  fftsp::SetLeafPairs32(pairs32ByDefault);
  fftsp::SetWideButterflies(wideByDefault);
}

// Four (and eight) blocks of a kind gathered together from four (eight) neighbouring points of a
// source, at its stride, give each the numbers of the block gathered by hand and transformed
// alone in the two-double form. The blocks lie at uneven distances and not in the order of their
// sources; nothing between them is written.
TEST_F(FFTKernels, BlockQuadsEqualSingleBlocks) {
  const bool quadsByDefault = fftsp::LeafQuads(), octsByDefault = fftsp::LeafOcts();
  fftsp::SetLeafQuads(true);
  fftsp::SetLeafOcts(true);
  const bool quadsSupported = fftsp::LeafQuads(), octsSupported = fftsp::LeafOcts();
  fftsp::SetLeafQuads(quadsByDefault);
  fftsp::SetLeafOcts(octsByDefault);
  if (!quadsSupported) GTEST_SKIP() << "no AVX-512VL on this processor";
  const bool wideByDefault = fftsp::WideButterflies();
  fftsp::SetWideButterflies(true);
  constexpr double kUntouched = -9876.5;
  constexpr int kSpacing = 11;  // source points from one point of a block to its next
  using Gathered = void (*)(double* const*, const double*, std::ptrdiff_t, int, bool);
  struct Group {
    int blocks;
    Gathered forward, inverse;
  };
  std::vector<Group> groups = {{4, fftsp::GatheredBlockQuad<fftsp::Direction::Forward>,
                                fftsp::GatheredBlockQuad<fftsp::Direction::Inverse>}};
  if (octsSupported)
    groups.push_back({8, fftsp::GatheredBlockOct<fftsp::Direction::Forward>,
                      fftsp::GatheredBlockOct<fftsp::Direction::Inverse>});
  for (const Group& group : groups) {
    for (const BlockCase& c : kBlockCases) {
      SCOPED_TRACE(testing::Message() << group.blocks << " blocks of " << c.points
                                      << " points, brn " << c.brn << ", forward " << c.forward);
      const int m = c.points;
      const std::vector<double> source =
          fftref::RandomSignal(2 * kSpacing * m, 200 + m + c.brn + group.blocks);
      // In doubles: block b in slot slot[b] (halved for four blocks) of 2m + 4 doubles, some
      // slots left empty, and a few doubles into it.
      const std::size_t slot[8] = {6, 0, 2, 4, 13, 9, 15, 11};
      std::vector<std::size_t> at(group.blocks);
      for (int b = 0; b < group.blocks; ++b)
        at[b] = (group.blocks == 4 ? slot[b] / 2 : slot[b]) * (2u * m + 4) + 2 * (b % 3);
      std::vector<double> gathered(2 * group.blocks * (2 * m + 4) + 4 * m, kUntouched);
      std::vector<double> expected = gathered;
      std::vector<double*> blocks(group.blocks);
      for (int b = 0; b < group.blocks; ++b) blocks[b] = gathered.data() + at[b];
      (c.forward ? group.forward : group.inverse)(blocks.data(), source.data(), 2 * kSpacing, m,
                                                  c.brn);
      fftsp::SetWideButterflies(false);
      for (int b = 0; b < group.blocks; ++b) {
        double* single = expected.data() + at[b];
        for (int j = 0; j < m; ++j) {
          const std::size_t from = 2 * (b + BitReverse(j, m) * kSpacing);
          single[2 * j] = source[from];
          single[2 * j + 1] = source[from + 1];
        }
        c.single(single);
      }
      fftsp::SetWideButterflies(true);
      EXPECT_EQ(gathered, expected);
    }
  }
  fftsp::SetWideButterflies(wideByDefault);
}

}  // namespace
