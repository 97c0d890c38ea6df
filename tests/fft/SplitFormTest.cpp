// The levels of butterflies in split form (groups of four points) against the pair form and the
// plain two-double form: the same operations in the same order, so the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "RealTransform.h"
#include "Reference.h"
#include "SplitForm.h"
#include "Wide.h"
#include "fft/FFTSignalProcessor.h"

namespace {

using SplitFSP = FFTSignalProcessor;

// Which form the transforms take for one run. SplitOnOctets: the split form with the split steps
// of the real transforms eight at a time reading the last level's groups of eight as they lie
// (where the processor has AVX-512F; elsewhere the same as Split); SplitInEights: the same steps
// from the groups of four the last level converts its results to (elsewhere the same as Split);
// Split: with the split steps four at a time; all three with 512-bit levels (groups of eight
// points where the processor has AVX-512F). SplitIn256Bits: the split form with 256-bit levels
// (groups of four) and split steps; then the pair form and the two-double form. The steps beside
// the top level (above these sizes) stay as set.
enum class Form { SplitOnOctets, SplitInEights, Split, SplitIn256Bits, Pairs, Narrow };

void UseForm(Form form) {
  fftsp::SetWideButterflies(form != Form::Narrow);
  fftsp::SetSplitForm(form == Form::SplitOnOctets || form == Form::SplitInEights ||
                      form == Form::Split || form == Form::SplitIn256Bits);
  fftsp::SetSplitFormStepsInEights(form == Form::SplitOnOctets || form == Form::SplitInEights);
  fftsp::SetSplitFormStepsOnOctets(form == Form::SplitOnOctets);
  fftsp::SetWideLevels(form != Form::SplitIn256Bits);
}

// Every transform that runs a complex transform of 2^log2n points: the complex ones of that size,
// and the real ones, the filter's inverse and its round trips of twice the size. All on data that
// start on a cache line, where the groups of eight serve, and the forward real transform also on
// data 32 bytes past one (the spectrum then goes out in half lines).
struct SplitFormResults {
  std::vector<double> forward, inverse, real, realOffLine, realInverse, gainedInverse, roundTrip,
      headAndTail;
};

SplitFormResults RunAllOf(int log2n, Form form, const std::vector<double>& complexInput) {
  UseForm(form);
  const int realLog2n = log2n + 1;
  const std::size_t n = Powers2[realLog2n];
  SplitFormResults r;
  r.forward = r.inverse = complexInput;
  fftref::OnCacheLine(r.forward, [&](double* p) { SplitFSP::FFTn(p, log2n); });
  fftref::OnCacheLine(r.inverse, [&](double* p) { SplitFSP::iFFTn(p, log2n); });
  r.real = fftref::RandomSignal(n, 41);
  r.realOffLine = r.real;
  fftref::OnCacheLine(r.real, [&](double* p) { SplitFSP::rFFTn(p, realLog2n); });
  fftref::OnCacheLine(
      r.realOffLine, [&](double* p) { SplitFSP::rFFTn(p, realLog2n); }, 4);
  r.realInverse = fftref::RandomSignal(n, 42);
  fftref::OnCacheLine(r.realInverse, [&](double* p) { SplitFSP::irFFTn(p, realLog2n); });
  const std::vector<double> gainValues = fftref::RandomSignal(n, 43);
  const std::vector<float> gains(gainValues.begin(), gainValues.end());
  r.gainedInverse = fftref::RandomSignal(n, 44);
  fftref::OnCacheLine(r.gainedInverse,
                      [&](double* p) { fftsp::InverseRealTransform(p, realLog2n, gains.data()); });
  r.roundTrip = fftref::RandomSignal(n, 45);
  fftref::OnCacheLine(r.roundTrip,
                      [&](double* p) { fftsp::RealRoundTrip(p, realLog2n, gains.data()); });
  r.headAndTail = fftref::RandomSignal(n, 46);
  fftref::OnCacheLine(r.headAndTail, [&](double* p) {
    fftsp::RealRoundTrip(p, realLog2n, gains.data(), static_cast<std::ptrdiff_t>(n / 3), 0.25f);
  });
  return r;
}

// Bit for bit, NaNs included (a NaN may differ from another only in the bits of its payload
// that no operation here chooses).
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

void ExpectSameBits(const SplitFormResults& a, const SplitFormResults& b) {
  EXPECT_TRUE(SameBits(a.forward, b.forward)) << "forward";
  EXPECT_TRUE(SameBits(a.inverse, b.inverse)) << "inverse";
  EXPECT_TRUE(SameBits(a.real, b.real)) << "real forward";
  EXPECT_TRUE(SameBits(a.realOffLine, b.realOffLine)) << "real forward, off a cache line";
  EXPECT_TRUE(SameBits(a.real, a.realOffLine)) << "real forward, on and off a cache line";
  EXPECT_TRUE(SameBits(a.realInverse, b.realInverse)) << "real inverse";
  EXPECT_TRUE(SameBits(a.gainedInverse, b.gainedInverse)) << "gained inverse";
  EXPECT_TRUE(SameBits(a.roundTrip, b.roundTrip)) << "filter round trip";
  EXPECT_TRUE(SameBits(a.headAndTail, b.headAndTail)) << "round trip, head and tail gains";
}

class FFTSplitForm : public ::testing::Test {
 protected:
  void SetUp() override {
    SplitFSP::Initialize();
    wide_ = fftsp::WideButterflies();
    split_ = fftsp::SplitForm();
    eights_ = fftsp::SplitFormStepsInEights();
    octets_ = fftsp::SplitFormStepsOnOctets();
    levels_ = fftsp::WideLevels();
    fftsp::SetWideButterflies(true);
    if (!fftsp::WideButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  void TearDown() override {
    fftsp::SetWideButterflies(wide_);
    fftsp::SetSplitForm(split_);
    fftsp::SetSplitFormStepsInEights(eights_);
    fftsp::SetSplitFormStepsOnOctets(octets_);
    fftsp::SetWideLevels(levels_);
  }

 private:
  bool wide_ = false;
  bool split_ = false;
  bool eights_ = false;
  bool octets_ = false;
  bool levels_ = false;
};

// Every size the split form serves (complex 2^9 to 2^12, real and filter 2^10 to 2^13), both
// directions, with and without gains: split (groups of eight and of four) == pairs == narrow,
// and within FFTW's error. The split steps eight at a time, on the groups of eight as they lie or
// on groups of four, give the bits of four at a time; the round trip with head gains ends its
// head (n/3) inside an iteration of eight, so the mixed gains are read there too.
TEST_F(FFTSplitForm, EqualsTheOtherFormsBitForBit) {
  for (int log2n = 9; log2n <= 12; ++log2n) {
    SCOPED_TRACE(log2n);
    UseForm(Form::SplitOnOctets);
    ASSERT_TRUE(fftsp::SplitFormServes(log2n));
    const std::vector<double> input = fftref::RandomSignal(2 * Powers2[log2n], 40);
    const SplitFormResults octets = RunAllOf(log2n, Form::SplitOnOctets, input);
    for (const auto& check : fftref::CheckComplexTransforms(log2n, true))
      EXPECT_LE(check.error, check.bound) << check.what;
    for (const auto& check : fftref::CheckRealTransforms(log2n + 1, true))
      EXPECT_LE(check.error, check.bound) << check.what;
    const SplitFormResults eights = RunAllOf(log2n, Form::SplitInEights, input);
    {
      SCOPED_TRACE("split steps on groups of eight against groups of four");
      ExpectSameBits(octets, eights);
    }
    const SplitFormResults split = RunAllOf(log2n, Form::Split, input);
    {
      SCOPED_TRACE("split steps eight at a time against four");
      ExpectSameBits(eights, split);
    }
    {
      SCOPED_TRACE("groups of eight against groups of four");
      ExpectSameBits(split, RunAllOf(log2n, Form::SplitIn256Bits, input));
    }
    {
      SCOPED_TRACE("split against pairs");
      ExpectSameBits(split, RunAllOf(log2n, Form::Pairs, input));
    }
    {
      SCOPED_TRACE("split against narrow");
      ExpectSameBits(split, RunAllOf(log2n, Form::Narrow, input));
    }
  }
}

// The filter's round trip with a head of kept gains ending at each position of sixteen
// neighbouring gains (one iteration of eight steps reads the gains of eight points, 16 elements),
// below and above n/2: the mixed gains of an iteration read where they lie, in the lanes of
// either form of the steps eight at a time.
TEST_F(FFTSplitForm, HeadGainsEndingWithinAnIteration) {
  for (int log2n : {9, 10, 11, 12}) {
    SCOPED_TRACE(log2n);
    const int realLog2n = log2n + 1;
    const std::size_t n = Powers2[realLog2n];
    const std::vector<double> gainValues = fftref::RandomSignal(n, 61);
    const std::vector<float> gains(gainValues.begin(), gainValues.end());
    const std::vector<double> signal = fftref::RandomSignal(n, 62);
    for (const std::size_t start : {n / 3, 2 * n / 3}) {
      for (std::size_t r = 0; r < 16; ++r) {
        const auto count = static_cast<std::ptrdiff_t>(start + r);
        const auto filtered = [&](Form form) {
          UseForm(form);
          std::vector<double> out = signal;
          fftsp::RealRoundTrip(out.data(), realLog2n, gains.data(), count, -2.5f);
          return out;
        };
        const std::vector<double> eights = filtered(Form::SplitInEights);
        EXPECT_TRUE(SameBits(filtered(Form::SplitOnOctets), eights)) << count;
        EXPECT_TRUE(SameBits(eights, filtered(Form::Split))) << count;
        EXPECT_TRUE(SameBits(eights, filtered(Form::Narrow))) << count;
      }
    }
  }
}

// Index 0 of each class is not rotated: a product by (1, 0) would turn an infinite part into a
// NaN in the other part (inf * 0). An infinity in point 1 makes every bin of Z (the points
// 1, 5, 9, ...) of the whole transform (inf, 0): bin 0 of the transform is (inf, 0) only where
// Z's bin 0 is not rotated, and the NaNs of the other bins must lie where the other forms have
// them.
TEST_F(FFTSplitForm, UnrotatedIndexZeroKeepsAnInfinityApart) {
  for (int log2n : {9, 12}) {
    SCOPED_TRACE(log2n);
    std::vector<double> input(2 * Powers2[log2n], 0.0);
    input[2] = std::numeric_limits<double>::infinity();
    const SplitFormResults split = RunAllOf(log2n, Form::Split, input);
    const SplitFormResults narrow = RunAllOf(log2n, Form::Narrow, input);
    const SplitFormResults fours = RunAllOf(log2n, Form::SplitIn256Bits, input);
    EXPECT_TRUE(SameBits(split.forward, narrow.forward));
    EXPECT_TRUE(SameBits(split.inverse, narrow.inverse));
    EXPECT_TRUE(SameBits(fours.forward, narrow.forward));
    EXPECT_TRUE(SameBits(fours.inverse, narrow.inverse));
    EXPECT_EQ(split.forward[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(split.forward[1], 0.0);
    EXPECT_EQ(split.inverse[1], 0.0);
  }
}

// The split form's twiddles (groups of eight and of four) follow the cosine table as it grows: the
// same bits before and after a larger size has been used.
TEST_F(FFTSplitForm, TwiddlesFollowAGrowingTable) {
  for (const Form form : {Form::Split, Form::SplitIn256Bits}) {
    SCOPED_TRACE(form == Form::Split ? "groups of eight" : "groups of four");
    SplitFSP::Initialized = false;
    SplitFSP::FFTCosL.reset();
    SplitFSP::nFFTTable = SplitFSP::NCos = 0;
    SplitFSP::Initialize();
    UseForm(form);
    const std::vector<double> input = fftref::RandomSignal(2 * Powers2[11], 47);
    std::vector<double> first = input;
    fftref::OnCacheLine(first, [](double* p) { SplitFSP::FFTn(p, 11); });
    std::vector<double> large = fftref::RandomSignal(2 * Powers2[15], 48);
    SplitFSP::FFTn(large.data(), 15);
    ASSERT_GT(SplitFSP::nFFTTable, static_cast<int>(Powers2[11]));
    std::vector<double> again = input;
    fftref::OnCacheLine(again, [](double* p) { SplitFSP::FFTn(p, 11); });
    EXPECT_EQ(again, first);
    const std::vector<double> reference = fftref::FftwComplex(input, -1);
    EXPECT_LE(fftref::RelativeL2(again, reference), fftref::TransformTolerance(11));
  }
}

}  // namespace
