// Complex and real transforms of every size against a long-double DFT and against FFTW.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LeafQuads.h"
#include "RealTransform.h"
#include "Reference.h"
#include "SplitForm.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using FSP = FFTSignalProcessor;

void ExpectWithinBounds(const std::vector<fftref::TransformCheck>& checks) {
  for (const fftref::TransformCheck& check : checks)
    EXPECT_LE(check.error, check.bound) << check.what;
}

class FFTTransforms : public ::testing::Test {
 protected:
  void SetUp() override { FSP::Initialize(); }

  // Forgets every table, as at process start, so a size's first use can be tested.
  static void DropTables() {
    for (auto& table : FSP::BitReversalTables) table.reset();
    FSP::FFTCosL.reset();
    FSP::nFFTTable = FSP::NCos = 0;
  }

  static void CheckComplex(int log2n, bool againstFftw) {
    ExpectWithinBounds(fftref::CheckComplexTransforms(log2n, againstFftw));
  }

  static void CheckReal(int log2n, bool againstFftw) {
    ExpectWithinBounds(fftref::CheckRealTransforms(log2n, againstFftw));
  }
};

TEST_F(FFTTransforms, ComplexSmallSizesAgainstNaiveDft) {
  for (int log2n = 0; log2n <= 10; ++log2n) {
    SCOPED_TRACE(log2n);
    CheckComplex(log2n, false);
  }
}

TEST_F(FFTTransforms, ComplexAgainstFftw) {
  for (int log2n = 2; log2n <= 16; ++log2n) {
    SCOPED_TRACE(log2n);
    CheckComplex(log2n, true);
  }
}

TEST_F(FFTTransforms, RealSmallSizesAgainstNaiveDft) {
  for (int log2n = 1; log2n <= 10; ++log2n) {
    SCOPED_TRACE(log2n);
    CheckReal(log2n, false);
  }
}

TEST_F(FFTTransforms, RealAgainstFftw) {
  for (int log2n = 2; log2n <= 16; ++log2n) {
    SCOPED_TRACE(log2n);
    CheckReal(log2n, true);
  }
}

// The sizes of whole EEG channels, each once.
// 2^20 to 2^22 run under `make bench` (bench/fft), where they take a fraction of the time.
TEST_F(FFTTransforms, LargeSizesAgainstFftw) {
  for (int log2n = 17; log2n <= 19; ++log2n) {
    SCOPED_TRACE(log2n);
    CheckComplex(log2n, true);
    CheckReal(log2n, true);
  }
}

// Above 2^17 points the bit reversal is composed from the table of the index's middle bits: no
// table of the whole length is built (at 2^22 it would take 16 MiB), and the transforms still
// equal FFTW's, from a start without tables and with the cosine table of a larger size.
TEST_F(FFTTransforms, LargeSizesKeepNoBitReversalTableOfTheirLength) {
  for (int log2n : {18, 19}) {
    SCOPED_TRACE(log2n);
    DropTables();
    CheckComplex(log2n, true);
    EXPECT_FALSE(FSP::BitReversalTables[log2n]);
    EXPECT_TRUE(FSP::BitReversalTables[log2n - 6]);
    FSP::UpdateCosTable(log2n + 2);
    CheckReal(log2n + 1, true);
    EXPECT_FALSE(FSP::BitReversalTables[log2n]);
  }
}

TEST_F(FFTTransforms, InverseBeforeAnyForward) {
  for (int log2n : {7, 9, 10}) {
    SCOPED_TRACE(log2n);
    DropTables();
    const std::vector<double> input = fftref::RandomSignal(2 * Powers2[log2n], 7);
    std::vector<double> data = input;
    FSP::iFFTn(data.data(), log2n);
    EXPECT_LE(fftref::RelativeL2(data, fftref::FftwComplex(input, +1)),
              fftref::TransformTolerance(log2n));

    DropTables();
    const std::vector<double> packed = fftref::RandomSignal(Powers2[log2n], 8);
    data = packed;
    FSP::irFFTn(data.data(), log2n);
    EXPECT_LE(fftref::RelativeL2(data, fftref::NaivePackedSynthesis(packed)),
              fftref::TransformTolerance(log2n));
  }
}

TEST_F(FFTTransforms, LargerCosineTableServesSmallerSizes) {
  DropTables();
  FSP::UpdateCosTable(13);
  const std::vector<double> input = fftref::RandomSignal(2048, 3);
  std::vector<double> data = input;
  FSP::FFTn(data.data(), 10);
  EXPECT_EQ(FSP::nFFTTable, 8192);
  EXPECT_LE(fftref::RelativeL2(data, fftref::NaiveDft(input, -1)), fftref::TransformTolerance(10));
  EXPECT_TRUE(FSP::BitReversalTables[10]);
}

// The real transforms' split step reads its twiddles from the cosine table when that serves
// exactly n points, and from a copy of its own taken at the table's stride when the table was
// built for more: both hold cos(2 pi k/n), so every real transform (forward, inverse, inverse
// through gains) gives the same numbers to the bit either way, in both butterfly forms. The copy
// is rebuilt when the table grows again.
TEST_F(FFTTransforms, SplitTwiddlesOfALargerTableEqualTheExactOnes) {
  const bool wideByDefault = fftsp::WideButterflies();
  struct Outputs {
    std::vector<double> forward, inverse, gained;
  };
  auto transform = [](int log2n) {
    const std::size_t n = Powers2[log2n];
    Outputs out;
    out.forward = fftref::RandomSignal(n, 41);
    FSP::rFFTn(out.forward.data(), log2n);
    out.inverse = fftref::RandomSignal(n, 42);
    FSP::irFFTn(out.inverse.data(), log2n);
    const std::vector<double> gainValues = fftref::RandomSignal(n, 43);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    out.gained = fftref::RandomSignal(n, 44);
    fftsp::InverseRealTransform(out.gained.data(), log2n, gains.data());
    return out;
  };
  for (bool wide : {false, true}) {
    fftsp::SetWideButterflies(wide);
    if (wide && !fftsp::WideButterflies()) continue;
    for (int log2n : {6, 11, 16}) {
      SCOPED_TRACE(testing::Message() << (wide ? "wide " : "narrow ") << log2n);
      DropTables();
      const Outputs exact = transform(log2n);
      ASSERT_EQ(FSP::nFFTTable, static_cast<int>(Powers2[log2n]));
      // Against the naive sums too (where they are cheap), so both cannot be wrong alike.
      if (log2n <= 11) {
        const std::vector<double> naive =
            fftref::NaiveRealSpectrum(fftref::RandomSignal(Powers2[log2n], 41));
        EXPECT_LE(fftref::RelativeL2(exact.forward, naive), fftref::TransformTolerance(log2n));
      }
      for (int larger : {log2n + 2, log2n + 5}) {
        FSP::UpdateCosTable(larger);
        ASSERT_EQ(FSP::nFFTTable, static_cast<int>(Powers2[larger]));
        const Outputs copied = transform(log2n);
        EXPECT_EQ(copied.forward, exact.forward) << larger;
        EXPECT_EQ(copied.inverse, exact.inverse) << larger;
        EXPECT_EQ(copied.gained, exact.gained) << larger;
      }
    }
  }
  fftsp::SetWideButterflies(wideByDefault);
}

TEST_F(FFTTransforms, RealWorkedExamples) {
  std::vector<double> data = {1, 2, 3, 4, 5, 6, 7, 8.5};
  FSP::rFFTn(data.data(), 3);
  const double expected[] = {36.5, -4.5, -3.6464, 10.0104, -4.0, 4.5, -4.3536, 2.0104};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(data[i], expected[i], 5e-5) << i;

  std::vector<double> alternating(64);
  for (int j = 0; j < 64; ++j) alternating[j] = j % 2 ? -1.0 : 1.0;
  FSP::rFFTn(alternating.data(), 6);
  EXPECT_NEAR(alternating[1], 64.0, 64 * fftref::kEps);
  for (int i = 0; i < 64; ++i) {
    if (i == 1) continue;
    EXPECT_NEAR(alternating[i], 0.0, 64 * fftref::kEps) << i;
  }
}

TEST_F(FFTTransforms, TablesBuiltOnFirstUseAndKept) {
  DropTables();
  std::vector<double> data = fftref::RandomSignal(4096, 11);
  FSP::FFTn(data.data(), 11);
  const std::uint32_t* table = FSP::BitReversalTables[11].get();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(FSP::nFFTTable, 2048);
  FSP::FFTn(data.data(), 11);
  EXPECT_EQ(FSP::BitReversalTables[11].get(), table);
}

// The 256-bit butterflies (where the processor has them) and the two-double ones compute the same
// transforms: each form against FFTW, and the two equal to the bit. Up to 2^9 points the wide
// form's leaves gather their points from the input into a work area, whose last level writes the
// result back over the input; up to 2^15 from a copy of the input; above they read them in place.
// Leaves go in pairs for the whole transform up to 2^15 points and for its parts above, from
// 2^13 to 2^15 points mostly four at a time (compared with the pairs as well), and where the
// 512-bit form is turned on, from 2^12 to 2^15 points mostly eight at a time (compared with four
// at a time, against FFTW too, and at the sizes it does not serve unchanged). The pairs are
// compared with 32 vector registers and with 16 (different spills, the same operations). Above the
// leaves, the wide form combines every class whose U half is no leaf together with that half in
// one pass (from 2^7 points with the leaves of 16 and 32, from 2^10 with those of 32 and 64).
// Classes up to 2^12 points take their twiddles in the stored form, larger ones shuffle them from
// (cos, sin) pairs; from 2^18 the level-at-a-time combination works above the depth-first
// classes. Where the processor has AVX-512F, the levels above the leaves take four indices a
// vector (groups of eight points in the split form, 2^9 to 2^12 points), compared with the
// 256-bit levels too: a wrong lane or twiddle in either shows. The sizes ascend, so the twiddle
// copies are rebuilt from a grown cosine table on the way.
TEST_F(FFTTransforms, WideAndNarrowButterfliesAgree) {
  const bool wideByDefault = fftsp::WideButterflies();
  fftsp::SetWideButterflies(true);
  if (!fftsp::WideButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Result {
    std::vector<double> complexForward, complexInverse, real, realInverse, gainedInverse;
  };
  // With past >= 0 every transform on data that start past doubles after a cache line (the
  // 512-bit levels take the points from the first index on a line four at a time; with an odd
  // past no point starts on a line, and every access is unaligned).
  auto transformAll = [](int log2n, bool wide, int past = -1) {
    fftsp::SetWideButterflies(wide);
    const auto run = [past](std::vector<double>& v, auto transform) {
      if (past >= 0)
        fftref::OnCacheLine(v, transform, static_cast<std::size_t>(past));
      else
        transform(v.data());
    };
    Result result;
    const std::vector<double> input = fftref::RandomSignal(2 * Powers2[log2n], 21);
    result.complexForward = result.complexInverse = input;
    run(result.complexForward, [log2n](double* p) { FSP::FFTn(p, log2n); });
    run(result.complexInverse, [log2n](double* p) { FSP::iFFTn(p, log2n); });
    result.real = fftref::RandomSignal(Powers2[log2n], 22);
    run(result.real, [log2n](double* p) { FSP::rFFTn(p, log2n); });
    result.realInverse = fftref::RandomSignal(Powers2[log2n], 23);
    run(result.realInverse, [log2n](double* p) { FSP::irFFTn(p, log2n); });
    // The filter's inverse, each element scaled by its gain as it is read.
    const std::vector<double> gainValues = fftref::RandomSignal(Powers2[log2n], 24);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    result.gainedInverse = fftref::RandomSignal(Powers2[log2n], 25);
    run(result.gainedInverse,
        [log2n, &gains](double* p) { fftsp::InverseRealTransform(p, log2n, gains.data()); });
    return result;
  };
  // Same formulas in the same order, so the same numbers.
  auto expectSame = [](const Result& a, const Result& b) {
    EXPECT_EQ(a.complexForward, b.complexForward);
    EXPECT_EQ(a.complexInverse, b.complexInverse);
    EXPECT_EQ(a.real, b.real);
    EXPECT_EQ(a.realInverse, b.realInverse);
    EXPECT_EQ(a.gainedInverse, b.gainedInverse);
  };
  const bool quadsByDefault = fftsp::LeafQuads(), octsByDefault = fftsp::LeafOcts();
  const bool pairs32ByDefault = fftsp::LeafPairs32();
  const bool levelsByDefault = fftsp::WideLevels();
  fftsp::SetWideLevels(true);
  const bool wideLevels = fftsp::WideLevels();
  for (int log2n : {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}) {
    SCOPED_TRACE(log2n);
    fftsp::SetLeafQuads(true);
    if (wideLevels) {
      SCOPED_TRACE("512-bit levels against 256-bit levels");
      fftsp::SetWideLevels(false);
      const Result levels256 = transformAll(log2n, true);
      fftsp::SetWideLevels(true);
      for (const int past : {0, 2, 4, 5, 6}) {
        SCOPED_TRACE(past);
        expectSame(transformAll(log2n, true, past), levels256);
      }
    }
    fftsp::SetLeafOcts(true);
    const Result octs = transformAll(log2n, true);
    CheckComplex(log2n, true);
    CheckReal(log2n, true);
    fftsp::SetLeafOcts(false);
    const Result wide = transformAll(log2n, true);
    fftsp::SetLeafQuads(false);
    fftsp::SetLeafPairs32(true);
    const Result pairs = transformAll(log2n, true);
    fftsp::SetLeafPairs32(false);
    const Result pairs16 = transformAll(log2n, true);
    fftsp::SetLeafPairs32(pairs32ByDefault);
    const Result narrow = transformAll(log2n, false);
    CheckComplex(log2n, true);
    CheckReal(log2n, true);
    {
      SCOPED_TRACE("wide against narrow");
      expectSame(wide, narrow);
    }
    {
      SCOPED_TRACE("leaves four at a time against leaves in pairs");
      expectSame(wide, pairs);
    }
    {
      SCOPED_TRACE("leaves eight at a time against four at a time");
      expectSame(octs, wide);
    }
    {
      SCOPED_TRACE("pairs of leaves with 32 vector registers against 16");
      expectSame(pairs, pairs16);
    }
  }
  fftsp::SetLeafQuads(quadsByDefault);
  fftsp::SetLeafOcts(octsByDefault);
  fftsp::SetWideLevels(levelsByDefault);
  fftsp::SetWideButterflies(wideByDefault);
}

// Above the depth-first classes (2^17 points) the wide form combines the levels two at a time:
// a level's classes of M/2 points go with the classes of M points whose U half they are, and the
// others (quarters of classes of 2M points) alone in the same pass. Where the levels above 2^17
// are odd in number it transforms classes of 2^18 points depth first instead. So 2^19 points take
// one such pass, 2^20 classes of 2^18 and one pass, and 2^21 (the real transforms and the
// filter's round trip of 2^22 samples) two passes, the first with quarters of the second's
// classes. The narrow form takes classes of 2^17 and one level per pass, so both forms giving the
// same bits (and FFTW's numbers) shows the passes do every butterfly once, in order, with its
// own twiddle. The depth-first classes below the passes take 512-bit levels where the processor
// has them: the same bits with them off.
TEST_F(FFTTransforms, LevelsCombinedInPairsEqualOneLevelAtATime) {
  const bool wideByDefault = fftsp::WideButterflies();
  fftsp::SetWideButterflies(true);
  if (!fftsp::WideButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Outputs {
    std::vector<double> forward, inverse;
  };
  // On data that start on a cache line, and a point past one.
  const auto complexBoth = [](int log2n, bool wide, std::size_t past = 0) {
    fftsp::SetWideButterflies(wide);
    Outputs out;
    out.forward = out.inverse = fftref::RandomSignal(2 * Powers2[log2n], 41);
    fftref::OnCacheLine(
        out.forward, [log2n](double* p) { FSP::FFTn(p, log2n); }, past);
    fftref::OnCacheLine(
        out.inverse, [log2n](double* p) { FSP::iFFTn(p, log2n); }, past);
    return out;
  };
  const bool levelsByDefault = fftsp::WideLevels();
  fftsp::SetWideLevels(true);
  const bool wideLevels = fftsp::WideLevels();
  for (const int log2n : {19, 20}) {
    SCOPED_TRACE(log2n);
    const Outputs wide = complexBoth(log2n, true);
    const Outputs narrow = complexBoth(log2n, false);
    EXPECT_EQ(wide.forward, narrow.forward);
    EXPECT_EQ(wide.inverse, narrow.inverse);
    if (wideLevels) {
      fftsp::SetWideLevels(false);
      const Outputs levels256 = complexBoth(log2n, true);
      fftsp::SetWideLevels(true);
      const Outputs pointPast = complexBoth(log2n, true, 2);
      EXPECT_EQ(wide.forward, levels256.forward);
      EXPECT_EQ(wide.inverse, levels256.inverse);
      EXPECT_EQ(pointPast.forward, levels256.forward);
      EXPECT_EQ(pointPast.inverse, levels256.inverse);
    }
  }
  // Spectrum and filtered signal of 2^22 samples.
  const auto realBoth = [](bool wide) {
    fftsp::SetWideButterflies(wide);
    Outputs out;
    out.forward = fftref::RandomSignal(Powers2[22], 42);
    fftref::OnCacheLine(out.forward, [](double* p) { FSP::rFFTn(p, 22); });
    const std::vector<double> headValues = fftref::RandomSignal(5000, 43);
    const std::vector<float> head(headValues.begin(), headValues.end());
    out.inverse = fftref::RandomSignal(Powers2[22], 44);
    fftref::OnCacheLine(
        out.inverse, [&head](double* p) { fftsp::RealRoundTrip(p, 22, head.data(), 5000, 0.25f); });
    return out;
  };
  const Outputs wide = realBoth(true);
  const Outputs narrow = realBoth(false);
  EXPECT_EQ(wide.forward, narrow.forward);
  EXPECT_EQ(wide.inverse, narrow.inverse);
  if (wideLevels) {
    fftsp::SetWideLevels(false);
    const Outputs levels256 = realBoth(true);
    EXPECT_EQ(wide.forward, levels256.forward);
    EXPECT_EQ(wide.inverse, levels256.inverse);
  }
  fftsp::SetWideLevels(levelsByDefault);
  fftsp::SetWideButterflies(true);
  CheckComplex(20, true);
  fftsp::SetWideButterflies(wideByDefault);
}

// From 2^14 samples up to the gathered sizes (half-length transforms of 2^13 to 2^15 points), the
// forward real transform and the filter's round trip take the last level of the half-length
// transform and the split step in one pass, the butterflies of k and of its mirror q-k-1 (an odd
// index) feeding four split steps, with the butterflies of 0, 1, q/2 and q-1 and their steps
// done singly. That pass and the separate ones give the same bits (spectrum, round trip with a
// gain array and with kept head gains and one tail gain), and FFTW's numbers: the round trip as
// FFTW's spectrum times the gains, synthesised by FFTW. 2^13 and 2^17 lie outside the range, so
// the switch must change nothing there. The pass beside the top level with the butterflies and
// steps four indices at a time in 512-bit vectors (where the processor has AVX-512F) gives the
// bits of the 256-bit pass: a wrong lane, twiddle or gain, or a mirror off by one, shows.
TEST_F(FFTTransforms, SplitBesideTheTopLevelEqualsSeparatePasses) {
  const bool wideByDefault = fftsp::WideButterflies();
  const bool besideByDefault = fftsp::SplitBesideTopLevel();
  const bool eightsByDefault = fftsp::SplitStepsInEights();
  fftsp::SetWideButterflies(true);
  if (!fftsp::WideButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Outputs {
    std::vector<double> spectrum, filtered, headAndTail;
    std::vector<std::vector<double>> shortHeads;
  };
  for (const int log2n : {13, 14, 15, 16, 17}) {
    SCOPED_TRACE(log2n);
    const std::size_t n = Powers2[log2n];
    const std::vector<double> signal = fftref::RandomSignal(n, 51);
    const std::vector<double> gainValues = fftref::RandomSignal(n, 52);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    const std::ptrdiff_t kept = static_cast<std::ptrdiff_t>(n / 3) + 1;
    // Heads ending at each position of eight neighbouring gains, below and above n/2, where the
    // steps read the gains of k and of n/2-k eight (and four) at a time.
    std::vector<std::ptrdiff_t> shortHeads;
    for (std::ptrdiff_t r = 2; r <= 9; ++r) {
      shortHeads.push_back(static_cast<std::ptrdiff_t>(n / 3) + r);
      shortHeads.push_back(static_cast<std::ptrdiff_t>(2 * n / 3) + r);
    }
    const auto transform = [&](bool beside, bool eights) {
      fftsp::SetSplitBesideTopLevel(beside);
      fftsp::SetSplitStepsInEights(eights);
      Outputs out{signal, signal, signal, {}};
      FSP::rFFTn(out.spectrum.data(), log2n);
      fftsp::RealRoundTrip(out.filtered.data(), log2n, gains.data());
      fftsp::RealRoundTrip(out.headAndTail.data(), log2n, gains.data(), kept, -0.75f);
      for (const std::ptrdiff_t count : shortHeads) {
        out.shortHeads.push_back(signal);
        fftsp::RealRoundTrip(out.shortHeads.back().data(), log2n, gains.data(), count, 1.5f);
      }
      return out;
    };
    const Outputs beside = transform(true, true), separate = transform(false, false);
    EXPECT_EQ(beside.spectrum, separate.spectrum);
    EXPECT_EQ(beside.filtered, separate.filtered);
    EXPECT_EQ(beside.headAndTail, separate.headAndTail);
    EXPECT_EQ(beside.shortHeads, separate.shortHeads);
    const Outputs besideInFours = transform(true, false);
    EXPECT_EQ(beside.spectrum, besideInFours.spectrum);
    EXPECT_EQ(beside.filtered, besideInFours.filtered);
    EXPECT_EQ(beside.headAndTail, besideInFours.headAndTail);
    EXPECT_EQ(beside.shortHeads, besideInFours.shortHeads);
    const double bound = fftref::TransformTolerance(log2n);
    const std::vector<double> reference = fftref::FftwRealSpectrum(signal);
    EXPECT_LE(fftref::RelativeL2(beside.spectrum, reference), bound);
    std::vector<double> gained = reference;
    for (std::size_t i = 0; i < n; ++i) gained[i] *= gains[i];
    EXPECT_LE(fftref::RelativeL2(beside.filtered, fftref::FftwPackedSynthesis(gained)), 2 * bound);
    for (std::size_t i = 0; i < n; ++i)
      gained[i] = reference[i] * (static_cast<std::ptrdiff_t>(i) < kept ? gains[i] : -0.75f);
    EXPECT_LE(fftref::RelativeL2(beside.headAndTail, fftref::FftwPackedSynthesis(gained)),
              2 * bound);
  }
  fftsp::SetSplitBesideTopLevel(besideByDefault);
  fftsp::SetSplitStepsInEights(eightsByDefault);
  fftsp::SetWideButterflies(wideByDefault);
}

// The half-length transforms of the real transforms of 2^11 to 2^13 samples may take leaves of 16
// and 32 points instead of the complex transforms' 32 and 64: the same transform, to rounding
// (not to the bit). Both against FFTW and against each other, in both forms of the butterflies,
// for the forward and inverse transforms and the filter's round trip.
TEST_F(FFTTransforms, SmallerHalfLeavesGiveTheSameTransforms) {
  const bool wideByDefault = fftsp::WideButterflies();
  const bool smallerByDefault = fftsp::SmallerHalfLeaves();
  struct Outputs {
    std::vector<double> spectrum, synthesis, filtered;
  };
  for (const int log2n : {11, 12, 13}) {
    const std::size_t n = Powers2[log2n];
    const std::vector<double> signal = fftref::RandomSignal(n, 61);
    const std::vector<double> packed = fftref::RandomSignal(n, 62);
    const std::vector<double> gainValues = fftref::RandomSignal(n, 63);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    const double bound = fftref::TransformTolerance(log2n);
    const std::vector<double> spectrum = fftref::FftwRealSpectrum(signal);
    std::vector<double> gained = spectrum;
    for (std::size_t i = 0; i < n; ++i) gained[i] *= gains[i];
    const std::vector<double> filtered = fftref::FftwPackedSynthesis(gained);
    const std::vector<double> synthesis = fftref::FftwPackedSynthesis(packed);
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << log2n << (wide ? " wide" : " narrow"));
      fftsp::SetWideButterflies(wide);
      const auto transform = [&](bool smaller) {
        fftsp::SetSmallerHalfLeaves(smaller);
        Outputs out{signal, packed, signal};
        FSP::rFFTn(out.spectrum.data(), log2n);
        FSP::irFFTn(out.synthesis.data(), log2n);
        fftsp::RealRoundTrip(out.filtered.data(), log2n, gains.data());
        EXPECT_LE(fftref::RelativeL2(out.spectrum, spectrum), bound);
        EXPECT_LE(fftref::RelativeL2(out.synthesis, synthesis), bound);
        EXPECT_LE(fftref::RelativeL2(out.filtered, filtered), 2 * bound);
        return out;
      };
      const Outputs smaller = transform(true), larger = transform(false);
      EXPECT_LE(fftref::RelativeL2(smaller.spectrum, larger.spectrum), bound);
      EXPECT_LE(fftref::RelativeL2(smaller.synthesis, larger.synthesis), bound);
      EXPECT_LE(fftref::RelativeL2(smaller.filtered, larger.filtered), 2 * bound);
    }
  }
  fftsp::SetSmallerHalfLeaves(smallerByDefault);
  fftsp::SetWideButterflies(wideByDefault);
}

// The filter's round trip in one pass over the spectrum gives the numbers of the forward real
// transform followed by the gained inverse, in both forms of the butterflies and with the split
// twiddles read from the cosine table (it serves exactly n points) or from their copy at its stride
// (a larger table). Gains of mixed signs and magnitudes, so that a gain applied to the wrong
// element or a step taken twice shows.
TEST_F(FFTTransforms, FilterRoundTripEqualsTheTwoTransforms) {
  const bool wideByDefault = fftsp::WideButterflies();
  auto compare = [](int log2n, bool wide) {
    fftsp::SetWideButterflies(wide);
    const std::size_t n = Powers2[log2n];
    const std::vector<double> gainValues = fftref::RandomSignal(n, 31);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    const std::vector<double> input = fftref::RandomSignal(n, 32);
    std::vector<double> fused = input, twoCalls = input;
    fftsp::RealRoundTrip(fused.data(), log2n, gains.data());
    FSP::rFFTn(twoCalls.data(), log2n);
    fftsp::InverseRealTransform(twoCalls.data(), log2n, gains.data());
    EXPECT_EQ(fused, twoCalls);
    EXPECT_NE(fused, input);
    return fused;
  };
  // Start from an empty cosine table, so that each size below is the largest so far.
  FSP::Initialized = false;
  FSP::Initialize();
  // The wide form with the split steps in 512-bit vectors (where the processor has AVX-512F:
  // eight at a time after the split form, four indices at a time beside the top level) and in
  // 256-bit ones.
  const bool eightsByDefault = fftsp::SplitStepsInEights();
  const bool splitFormEightsByDefault = fftsp::SplitFormStepsInEights();
  const bool octetsByDefault = fftsp::SplitFormStepsOnOctets();
  auto compareBothForms = [&](int log2n) {
    const std::vector<double> narrow = compare(log2n, false);
    fftsp::SetWideButterflies(true);
    if (fftsp::WideButterflies()) {
      for (const bool eights : {true, false}) {
        SCOPED_TRACE(eights ? "split steps in 512-bit vectors" : "split steps in 256-bit vectors");
        fftsp::SetSplitStepsInEights(eights);
        fftsp::SetSplitFormStepsInEights(eights);
        for (const bool octets : {true, false}) {
          SCOPED_TRACE(octets ? "on groups of eight" : "on groups of four");
          fftsp::SetSplitFormStepsOnOctets(octets);
          EXPECT_EQ(compare(log2n, true), narrow);
        }
      }
      fftsp::SetSplitStepsInEights(eightsByDefault);
      fftsp::SetSplitFormStepsInEights(splitFormEightsByDefault);
      fftsp::SetSplitFormStepsOnOctets(octetsByDefault);
    }
  };
  for (int log2n : {1, 2, 3, 4, 5, 6, 11, 14}) {
    SCOPED_TRACE(log2n);
    ASSERT_LE(FSP::nFFTTable, static_cast<int>(Powers2[log2n]));
    compareBothForms(log2n);
  }
  for (int log2n : {4, 5, 11}) {  // the table now serves more points
    SCOPED_TRACE(log2n);
    compareBothForms(log2n);
  }
  // Without gains the round trip gives back the signal (times n/2), as the two calls do.
  const std::vector<double> input = fftref::RandomSignal(1024, 33);
  std::vector<double> withoutGains = input;
  fftsp::RealRoundTrip(withoutGains.data(), 10, nullptr);
  for (std::size_t i = 0; i < input.size(); ++i)
    ASSERT_NEAR(withoutGains[i], 512 * input[i], 1e-9) << i;
  fftsp::SetWideButterflies(wideByDefault);
}

}  // namespace
