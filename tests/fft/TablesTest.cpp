// Constant tables, one-time set-up and the tables that grow on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "Aligned.h"
#include "Reference.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using FSP = FFTSignalProcessor;

TEST(FFTTables, ConstantTables) {
  EXPECT_EQ(Powers2[0], 1u);
  EXPECT_EQ(Powers2[10], 1024u);
  EXPECT_EQ(Powers2[31], 2147483648u);
  const std::uint32_t splits[] = {0, 0, 1, 2, 5, 10, 21, 42, 85};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(FFTSplitsBR[k], splits[k]) << k;
  EXPECT_EQ(FFTSplitsBR[30], 357913941u);
  EXPECT_EQ(FFTSplitsBR[31], 0u);
}

TEST(FFTTables, KernelTwiddles) {
  FSP::Initialize();
  EXPECT_DOUBLE_EQ(FSP::FFTCos[0], 0.7071067811865476);
  EXPECT_DOUBLE_EQ(FSP::FFTCos[1], 0.9238795325112867);
  EXPECT_DOUBLE_EQ(FSP::FFTCos[3], 0.9807852804032304);
  EXPECT_DOUBLE_EQ(FSP::FFTCos[14], 0.09801714032956077);
  EXPECT_EQ(FSP::FFTCos[15], 0.0);
  // Every entry is cos(2 pi m/n) for n = 8..64 and odd m < n/4, in that order.
  int entry = 0;
  for (int n = 8; n <= 64; n *= 2)
    for (int m = 1; m < n / 4; m += 2, ++entry)
      EXPECT_NEAR(FSP::FFTCos[entry], std::cos(2.0L * std::numbers::pi_v<long double> * m / n),
                  fftref::kEps)
          << entry;
}

TEST(FFTTables, SecondInitializeChangesNothing) {
  FSP::Initialize();
  FSP::ClearFilters();
  ASSERT_TRUE(FSP::AppendFilter(true, 0.3, 2, 1, nullptr));
  FSP::UpdateTables(8);
  const double* buffer1 = FSP::Buffer1.get();
  const double* cosTable = FSP::FFTCosL.get();
  const std::uint32_t* bitReversal = FSP::BitReversalTables[8].get();
  FSP::Initialize();
  EXPECT_EQ(FSP::Buffer1.get(), buffer1);
  EXPECT_EQ(FSP::FFTCosL.get(), cosTable);
  EXPECT_EQ(FSP::BitReversalTables[8].get(), bitReversal);
  EXPECT_EQ(FSP::NFilters, 1);
  FSP::ClearFilters();
}

TEST(FFTTables, BitReversalTables) {
  FSP::InitializeBitReversalTable(3);
  const std::uint32_t eight[] = {0, 8, 4, 12, 2, 10, 6, 14};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(FSP::BitReversalTables[3][i], eight[i]) << i;
  FSP::InitializeBitReversalTable(4);
  const std::uint32_t sixteen[] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FSP::BitReversalTables[4][i], sixteen[i]) << i;
  // The recurrence against bits reversed one by one.
  for (unsigned log2n = 0; log2n <= 16; ++log2n) {
    SCOPED_TRACE(log2n);
    FSP::InitializeBitReversalTable(log2n);
    for (std::uint32_t i = 0; i < Powers2[log2n]; ++i) {
      std::uint32_t reversed = 0;
      for (unsigned b = 0; b < log2n; ++b) reversed |= ((i >> b) & 1u) << (log2n - 1 - b);
      ASSERT_EQ(FSP::BitReversalTables[log2n][i], 2 * reversed) << i;
    }
  }
}

TEST(FFTTables, CosineTableOnlyGrows) {
  FSP::FFTCosL.reset();
  FSP::nFFTTable = FSP::NCos = 0;
  FSP::UpdateCosTable(10);
  EXPECT_EQ(FSP::nFFTTable, 1024);
  EXPECT_EQ(FSP::NCos, 256);
  FSP::UpdateCosTable(12);
  EXPECT_EQ(FSP::nFFTTable, 4096);
  EXPECT_EQ(FSP::NCos, 1024);
  FSP::UpdateCosTable(10);
  EXPECT_EQ(FSP::nFFTTable, 4096);
  EXPECT_EQ(FSP::NCos, 1024);
  // Stride 4 serves 1024 points: cos and sin of 2 pi k/1024.
  for (int k = 1; k < 256; ++k) {
    const long double angle = 2.0L * std::numbers::pi_v<long double> * k / 1024;
    EXPECT_NEAR(FSP::FFTCosL[4 * k], std::cos(angle), fftref::kEps) << k;
    EXPECT_NEAR(FSP::FFTCosL[FSP::NCos - 4 * k], std::sin(angle), fftref::kEps) << k;
  }
}

// The transforms' arrays must start on a cache line whatever the heap held before (32-byte loads
// from an array 16 bytes off span two lines every other time), also after they grow and when
// the sizes are odd.
TEST(FFTTables, ArraysStartOnCacheLines) {
  fftsp::AlignedVector<double> grown;
  for (const std::size_t count : {1, 3, 17, 1000, 4097, 1 << 17}) {
    fftsp::AlignedVector<double> fresh(count, 1.0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh.data()) % 64, 0u) << count;
    grown.resize(grown.size() + count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown.data()) % 64, 0u) << count;
  }
}

}  // namespace
