// A whole run of the module through the stand-in host on a generated mixture with a
// reference data set: every result file in its order, the parameters the script reads, and
// the features, tables and verdicts against independent computations on the run's own A and
// S read back from its files.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "emegfiles/ctc.h"
#include "ica_fixtures.h"
#include "synth/ica.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace ica_test;
namespace fs = std::filesystem;
using LD = long double;

// A CTC read back through the file library: one row per channel.
Rows ReadRows(const std::string& path, unsigned* dataType = nullptr) {
  // The header, and the sample store it points to, are filled by ReadEntireCTC and released by
  // FreeCTCMemory once every channel has been copied into the returned rows.
  CTCStruct ctc{};
  Rows rows;
  // Any return other than 1 records a non-fatal failure and yields no rows, so a caller's size
  // assertion stops the test instead of indexing empty data.
  if (ReadEntireCTC(&ctc, path.c_str(), 0) != 1) {
    ADD_FAILURE() << "cannot read " << path;
    return rows;
  }
  // The data type is written only on a successful read; callers that do not ask for it pass null.
  if (dataType) *dataType = ctc.DataType;
  // Rows are sized from the header before reading. Each channel is copied from sample 0 for
  // NrOfSamples samples, and the returned count must equal NrOfSamples.
  rows.assign(ctc.NrOfChannels, std::vector<float>(ctc.NrOfSamples));
  for (unsigned c = 0; c < ctc.NrOfChannels; ++c)
    EXPECT_EQ(GetChannelSamples(rows[c].data(), &ctc, c, 0, ctc.NrOfSamples), ctc.NrOfSamples);
  FreeCTCMemory(&ctc);
  return rows;
}

// The same file read from its bytes: a plain float file has a 32-byte header.
Rows ReadFloatBytes(const std::string& path) {
  // This is a second reader that does not use the library, so its rows can be compared with
  // ReadRows on the same file.
  const zrtest::Bytes b = zrtest::ReadFileBytes(path);
  EXPECT_GE(b.size(), 32u);
  EXPECT_EQ(zrtest::U32At(b, 4), 0u);   // no compression
  EXPECT_EQ(zrtest::U32At(b, 8), 1u);   // float samples
  EXPECT_EQ(zrtest::U32At(b, 28), 0u);  // no conditions
  // The header words at offsets 12, 16 and 20 give the ordering, the channel count and the samples
  // per channel.
  const uint32_t ordering = zrtest::U32At(b, 12), nCh = zrtest::U32At(b, 16),
                 T = zrtest::U32At(b, 20);
  // The size must be exactly the header plus four bytes per sample. For example, 4 channels of
  // 2000 samples give 32 + 32000 = 32032 bytes.
  EXPECT_EQ(b.size(), 32u + 4u * size_t(nCh) * T);
  Rows rows(nCh, std::vector<float>(T));
  for (uint32_t c = 0; c < nCh; ++c)
    for (uint32_t t = 0; t < T; ++t)
      rows[c][t] =
          zrtest::F32At(b, 32 + 4 * (ordering == 2 ? size_t(t) * nCh + c : size_t(c) * T + t));
  return rows;
}

// The correlation coefficient is computed in long double. When either series has zero variance it
// returns 0. Passing the same array offset by one gives a lag-one autocorrelation over n − 1
// pairs.
LD Pearson(const float* x, const float* y, size_t n) {
  LD mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= n;
  my /= n;
  LD sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx * syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// Excess kurtosis uses population moments (divided by n), so a normal sample gives about 0. The
// tests apply it to one column of A, that is, to a component's weights over the channels.
LD Kurtosis(const std::vector<float>& a) {
  LD mean = 0;
  for (float v : a) mean += v;
  mean /= a.size();
  LD m2 = 0, m4 = 0;
  for (float v : a) {
    const LD d = v - mean;
    m2 += d * d;
    m4 += d * d * d * d;
  }
  m2 /= a.size();
  m4 /= a.size();
  return m4 / (m2 * m2) - 3;
}

// Mean spectral gradient from FFTW's double transform of the zero-padded series: power of
// each bin (doubled except at 0 and N/2) over N^2, summed in half-hertz bands of q bins, the
// band-to-band differences times nb / fs averaged over the bands from 2 to 49 Hz.
LD SpectralGradient(const std::vector<float>& s, double fs) {
  // N is the smallest power of two that holds the series, and at least 2. For 5000 samples (20 s
  // at 250 Hz), N is 8192.
  int N = 2;
  while (N < int(s.size())) N *= 2;
  // With fs 250 and N 8192, there are 250 bands and q = 8192 / 500 = 16 bins of 250/8192 Hz each,
  // so one band is about 0.49 Hz. The integer division drops the remainder.
  const int nb = int(fs), q = N / (2 * nb);
  std::vector<double> in(size_t(N), 0.0);
  std::copy(s.begin(), s.end(), in.begin());
  // A real-to-complex transform of N points gives N/2 + 1 complex bins, from 0 up to the Nyquist
  // bin.
  fftw_complex* out = fftw_alloc_complex(size_t(N / 2 + 1));
  // FFTW_ESTIMATE does not overwrite the arrays while planning, so the plan can be made after the
  // input has been copied in.
  fftw_plan plan = fftw_plan_dft_r2c_1d(N, in.data(), out, FFTW_ESTIMATE);
  fftw_execute(plan);
  auto power = [&](int j) {
    const LD p = (LD)out[j][0] * out[j][0] + (LD)out[j][1] * out[j][1];
    return (j == 0 || j == N / 2 ? p : 2 * p) / ((LD)N * N);
  };
  std::vector<LD> band(size_t(nb), 0);
  // Band k sums bins k·q through (k+1)·q − 1. The 250 bands of 16 bins cover bins 0 to 3999, and
  // the rest up to 4096 is not used.
  for (int k = 0; k < nb; ++k)
    for (int j = k * q; j < (k + 1) * q; ++j) band[k] += power(j);
  // The plan and the output are released only after every band has been summed from out.
  fftw_destroy_plan(plan);
  fftw_free(out);
  // Bands 4 to 98 start at about 2 Hz and about 49 Hz, which gives 95 differences. The factor nb /
  // fs is 1 whenever fs is a whole number.
  const int kL = 4, kH = std::min(nb - 1, 98);
  LD sum = 0;
  for (int k = kL; k <= kH; ++k) sum += (band[k] - band[k - 1]) / fs * nb;
  return sum / (kH - kL + 1);
}

// The variance uses n − 1. With a single value it is 0/0, which is NaN, and like a zero variance
// it fails var > 0, so the raw values come back unchanged.
std::vector<LD> ZScores(const std::vector<LD>& v) {
  LD mean = 0;
  for (LD x : v) mean += x;
  mean /= v.size();
  LD var = 0;
  for (LD x : v) var += (x - mean) * (x - mean);
  var /= v.size() - 1;
  std::vector<LD> z;
  for (LD x : v) z.push_back(var > 0 ? (x - mean) / std::sqrt(var) : x);
  return z;
}

// A missing file gives no lines, so a following size assertion reports it.
std::vector<std::string> TextLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One complete run, shared by the tests below: 6 channels, 4 sources (the last heart-like),
// 20 s at 250 Hz, 2 reference channels.
struct CompleteRun {
  // Every input and output of the run lives in this directory.
  zrtest::TempDir dir{"ica"};
  zr::synth::IcaMixture truth;
  // This is the input path without its extension. Every output name is built on it.
  std::string base;
  Outcome out;
  Rows A, S;  // from the run's files: A one row per channel
  // K is set from the NrOfICs parameter and stays 0 if that parameter was not set exactly once.
  int K = 0;
  // Both settings are passed to the run and reused by the independent checks, so the two cannot
  // drift apart.
  float corrThresh = 0.3f;
  // 60 ms · 250 Hz / 1000 = 15 samples, which matches Lx and the lag line of the cross-correlation
  // table.
  float maxCorrLag = 60.0f;  // ms: 15 lags at 250 Hz

  // The mixture is generated and written first, together with mix_ref.ctc beside it, which the run
  // reads. Once the run is done, its weight file and its time-course file are read back.
  CompleteRun() {
    zr::synth::IcaSettings s;
    s.channels = 6;
    s.sources = 4;
    s.seconds = 20;
    s.noise_uv = 0.3;
    s.reference_channels = 2;
    truth = zr::synth::GenerateIcaMixture(s);
    zr::synth::WriteIcaFiles(truth, dir / "mix.ctc", zr::synth::SampleType::kFloat32,
                             zr::synth::SampleOrder::kChannelMajor);
    base = dir / "mix";
    // The variable is set only for the call and removed afterwards, so no later run sees this
    // value.
    setenv("ZR_SEED_CLOCK", "1765000000", 1);
    out = RunCall(
        {.strings = {{"Command", "Run"},
                     {"CTCInputFileName", dir / "mix.ctc"},
                     {"RefCTCInputFileName", dir / "mix_ref.ctc"}},
         .ints = {{"UseTanh", 1}, {"MaxNrIters", 300}, {"MaxNrComponents", 4}},
         .floats = {{"EPSL", 1e-5f}, {"MaxCorrLag", maxCorrLag}, {"CorrThresh", corrThresh}}});
    unsetenv("ZR_SEED_CLOCK");
    const auto nr = out.SetValues("NrOfICs");
    if (nr.size() == 1) K = std::stoi(nr[0]);
    A = ReadRows(base + ".ictp");
    // The time-course file name carries the component count. If K stayed 0, this read fails and
    // the tests stop at their own K assertions.
    S = ReadRows(base + "_ICA_" + std::to_string(K) + ".ctc");
  }
  // Column c holds component c's weight on each of the six channels.
  std::vector<float> Column(int c) const {
    std::vector<float> a;
    for (const auto& row : A) a.push_back(row[size_t(c)]);
    return a;
  }
  // The last value is taken because a feature can be set more than once (feature 5 is set twice).
  // A feature that was never set gives an empty string.
  std::string Parameter(int c, int f) const {
    const auto v = out.SetValues("IC" + std::to_string(c) + "FT" + std::to_string(f));
    return v.empty() ? "" : v.back();
  }
};

// The function-local static is built once, on first use, and shared by the five tests that follow,
// so the costly run happens only once.
const CompleteRun& SharedRun() {
  static CompleteRun run;
  return run;
}

TEST(IcaResults, EveryFileInItsOrderAndTheParametersTheScriptReads) {
  const CompleteRun& r = SharedRun();
  ASSERT_TRUE(r.out.result) << r.out.log.back();
  ASSERT_EQ(r.K, 4);
  EXPECT_EQ(r.out.SetValues("ICTPInputFileName"), Lines{r.base + ".ictp"});
  EXPECT_EQ(r.out.SetValues("ICTCInputFileName"), Lines{r.base + "_ICA_4.ctc"});
  // Every feature from 1 to 10 is checked for each of the 4 components. Features 2 and 5 to 10
  // start at "0.000000", and feature 5's second value is checked against the correlations in
  // ReferenceCorrelationsAndVerdicts.
  for (int f = 1; f <= 10; ++f)
    for (int c = 1; c <= 4; ++c) {
      const auto values = r.out.SetValues("IC" + std::to_string(c) + "FT" + std::to_string(f));
      // Feature 5 is set again to the largest reference correlation.
      ASSERT_EQ(values.size(), f == 5 ? 2u : 1u) << c << ", " << f;
      if (f == 2 || f >= 5) {
        EXPECT_EQ(values[0], "0.000000") << c << ", " << f;
      }
    }
  // The files in the order the log announces them.
  Lines events;
  // Only lines containing one of these four words are kept, so progress text in between does not
  // affect the order check.
  for (const auto& line : r.out.log)
    if (line.find("created") != std::string::npos || line.find("Computing") != std::string::npos ||
        line.find("Warning") != std::string::npos || line.find("completed") != std::string::npos)
      events.push_back(line);
  const Lines expected = {
      "// Druvel>  Computing covariance matrix of data...",
      "// Druvel>  Computing eigenvalues and eigenvectors of the covariance matrix...",
      "// Druvel>>>>>> Computing spatio-temporal and spectral features for all ICs ...",
      "// Druvel> New ICTP file with ICA component weights created.",
      "// Druvel> New ICTP file with ICA component weights created (planar 1).",
      "// Druvel> New ICTP file with ICA component weights created (planar 2).",
      "// Druvel> New ICTP file with ICA component weights created (combined planar).",
      "// Druvel>>>>>> Computing autocorrelation statistics for all ICs ...",
      "// Druvel> New CTC file with ICA component activation time-courses created.",
      "// Druvel>>>>>> Computing correlations with reference auxiliary channels for all ICs ...",
  };
  // At least one event beyond the expected prefix is required, because the last event must be the
  // completion line.
  ASSERT_GE(events.size(), expected.size() + 1);
  EXPECT_EQ(Lines(events.begin(), events.begin() + long(expected.size())), expected);
  EXPECT_EQ(events.back(), "// Druvel>  EMEG Temporal ICA Plugin completed!");
  // Each name must be present. Files beyond this list are not rejected.
  const std::set<std::string> files = r.dir.Files();
  for (const char* name : {"mix_EMEG.eig", "mix_MixMatrix.txt", "mix_ICA_SpatTempSpectFeats.txt",
                           "mix.ictp", "mix_planar1.ictp", "mix_planar2.ictp",
                           "mix_ICA_AutoCorrStats.txt", "mix_planarcombined.ictp", "mix_ICA_4.ctc",
                           "mix_ICA_CrossCorrStats.txt", "mix_ICA_AutoSelection.txt"})
    EXPECT_TRUE(files.count(name)) << name;
  EXPECT_EQ(r.out.counters.busyStopped, 1);
  EXPECT_TRUE(r.out.boxes.empty());
  // gtest evaluates the streamed message only on failure, so front() is called only when the list
  // is not empty.
  EXPECT_TRUE(r.out.errors.empty()) << r.out.errors.front();
}

TEST(IcaResults, WeightFilesHoldTheMixingMatrixAndItsPlanarForms) {
  const CompleteRun& r = SharedRun();
  // A has one row per channel (6) and one column per component (4).
  ASSERT_EQ(r.A.size(), 6u);
  ASSERT_EQ(r.A[0].size(), 4u);
  // The mixing matrix as text: one line per channel.
  const auto mix = TextLines(r.base + "_MixMatrix.txt");
  ASSERT_EQ(mix.size(), 6u);
  for (int j = 0; j < 6; ++j) {
    std::istringstream line(mix[j]);
    for (int c = 0; c < 4; ++c) {
      // v starts as NaN, so a missing or unparsable value fails the comparison instead of passing
      // as 0.
      double v = NAN;
      line >> v;
      // The tolerance is relative, plus 1e-6 absolute for weights near zero.
      EXPECT_NEAR(v, r.A[j][c], 1e-5 * std::fabs(r.A[j][c]) + 1e-6) << j << ", " << c;
    }
  }
  // The whole run through: the time courses are the file's, and A S is the centred data
  // projected on the components' span.
  ASSERT_EQ(r.S.size(), 4u);
  ASSERT_EQ(r.S[0].size(), r.truth.samples);
  const Rows planar1 = ReadRows(r.base + "_planar1.ictp");
  const Rows planar2 = ReadRows(r.base + "_planar2.ictp");
  const Rows combined = ReadRows(r.base + "_planarcombined.ictp");
  // Channels pair as (0,1), (2,3) and (4,5). planar1 copies the odd member of each pair to both
  // rows and planar2 copies the even member.
  const int rows1[] = {1, 1, 3, 3, 5, 5}, rows2[] = {0, 0, 2, 2, 4, 4};
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(planar1[j], r.A[rows1[j]]) << j;
    EXPECT_EQ(planar2[j], r.A[rows2[j]]) << j;
    // Clearing the low bit gives the first channel of the pair: j = 5 gives p = 4.
    const int p = j & ~1;
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(combined[j][c], double(std::hypot((LD)r.A[p][c], (LD)r.A[p + 1][c])),
                  1e-6 * std::fabs(combined[j][c]))
          << j << ", " << c;
  }
}

TEST(IcaResults, FeaturesAndZScoresAgreeWithIndependentComputations) {
  const CompleteRun& r = SharedRun();
  ASSERT_EQ(r.K, 4);
  // The expected features are recomputed from A and S as read back, not from the true sources.
  const double fs = 250.0;
  std::vector<LD> kurtosis, lagOne, gradient;
  for (int c = 0; c < 4; ++c) {
    kurtosis.push_back(Kurtosis(r.Column(c)));
    lagOne.push_back(Pearson(r.S[c].data(), r.S[c].data() + 1, r.S[c].size() - 1));
    gradient.push_back(SpectralGradient(r.S[c], fs));
  }
  // The gradient tolerance scales with the largest gradient among the components, because a
  // near-zero gradient would make a purely relative bound unreachable.
  LD gradientScale = 0;
  for (LD g : gradient) gradientScale = std::max(gradientScale, std::fabs(g));
  const auto table = TextLines(r.base + "_ICA_SpatTempSpectFeats.txt");
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0],
            "IC number       SpatKurt (A)     SpatKurt (Z)     TimeAR1 (A)      TimeAR1 (Z)      "
            "SpectralGrad (A) SpectralGrad (Z) ");
  const std::vector<LD> zk = ZScores(kurtosis), zl = ZScores(lagOne), zg = ZScores(gradient);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "component " << c + 1);
    // A row is 114 characters: 6 for the component number and 18 for each of the six values.
    EXPECT_EQ(table[c + 1].size(), 6u + 6 * 18u);
    std::istringstream line(table[c + 1]);
    int n = 0;
    double v[6];
    line >> n >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
    EXPECT_EQ(n, c + 1);
    EXPECT_NEAR(v[0], double(kurtosis[c]), 1e-4 * (1 + std::fabs(double(kurtosis[c]))));
    EXPECT_NEAR(v[2], double(lagOne[c]), 1e-5);
    EXPECT_NEAR(v[4], double(gradient[c]), 2e-3 * double(gradientScale));
    // Z-scores get looser bounds than raw values, because the small errors of the raw values add
    // up through the mean and the deviation.
    EXPECT_NEAR(v[1], double(zk[c]), 1e-3);
    EXPECT_NEAR(v[3], double(zl[c]), 1e-3);
    EXPECT_NEAR(v[5], double(zg[c]), 1e-2);
    // The script's parameters hold the z-scores.
    EXPECT_NEAR(std::stod(r.Parameter(c + 1, 1)), double(zk[c]), 1e-3);
    EXPECT_NEAR(std::stod(r.Parameter(c + 1, 3)), double(zl[c]), 1e-3);
    EXPECT_NEAR(std::stod(r.Parameter(c + 1, 4)), double(zg[c]), 1e-2);
  }
}

TEST(IcaResults, AutocorrelationTableOverTheHeartRateLags) {
  const CompleteRun& r = SharedRun();
  ASSERT_EQ(r.K, 4);
  const auto lines = TextLines(r.base + "_ICA_AutoCorrStats.txt");
  // 250 Hz: a beat at 70 per minute is 214.29 samples, lags 107..428.
  ASSERT_EQ(lines.size(), 4u * (1 + 322));
  const size_t T = r.truth.samples;
  for (int c = 0; c < 4; ++c) {
    // The blocks are laid out one after another in component order, each 323 lines long.
    const size_t at = size_t(c) * 323;
    EXPECT_EQ(lines[at], "IC n. " + std::to_string(c + 1));
    for (int L = 107; L <= 428; ++L) {
      std::istringstream line(lines[at + 1 + size_t(L - 107)]);
      int lag = 0;
      double value = NAN;
      line >> lag >> value;
      // ASSERT stops at the first mismatch, so one wrong block does not produce hundreds of
      // failures.
      ASSERT_EQ(lag, L);
      LD sum = 0;
      // No mean is removed and the sum of the T − L products is divided by T, not by T − L. At L =
      // 107 with T = 5000, that is 4893 products over 5000.
      for (size_t t = 0; t + size_t(L) < T; ++t) sum += (LD)r.S[c][t] * r.S[c][t + L];
      ASSERT_NEAR(value, double(sum / T), 1e-5 * (1 + std::fabs(value))) << c << ", " << L;
    }
  }
}

TEST(IcaResults, ReferenceCorrelationsAndVerdicts) {
  const CompleteRun& r = SharedRun();
  ASSERT_EQ(r.K, 4);
  const Rows ref = ReadRows(r.dir / "mix_ref.ctc");
  const size_t T = r.truth.samples;
  // 15 lags is MaxCorrLag of 60 ms at 250 Hz.
  const int Lx = 15;
  const auto lines = TextLines(r.base + "_ICA_CrossCorrStats.txt");
  // The three header lines are followed, for each component, by a title line and one line for each
  // of the 2 reference channels.
  ASSERT_EQ(lines.size(), 3u + 4 * 3);
  EXPECT_EQ(lines[0], "ICA file name : " + r.base + "_ICA_4.ctc Number of signals : 4");
  EXPECT_EQ(lines[1], "REF file name : " + r.dir / "mix_ref.ctc" + " Number of signals : 2");
  EXPECT_EQ(lines[2], "Number of lags for cross-correlation statistics : 15");

  // The same features are recomputed here so that the verdict can be derived without the feature
  // table.
  std::vector<LD> kurtosis, lagOne, gradient;
  for (int c = 0; c < 4; ++c) {
    kurtosis.push_back(Kurtosis(r.Column(c)));
    lagOne.push_back(Pearson(r.S[c].data(), r.S[c].data() + 1, T - 1));
    gradient.push_back(SpectralGradient(r.S[c], 250.0));
  }
  const std::vector<LD> zk = ZScores(kurtosis), zl = ZScores(lagOne), zg = ZScores(gradient);
  const auto selection = TextLines(r.base + "_ICA_AutoSelection.txt");
  ASSERT_EQ(selection.size(), 5u);
  EXPECT_EQ(selection[0], "IC N.  KEEP (YES/NO)  CORRELATIONS (HIGH/LOW)  COMMENT ");
  int heartComponent = -1;
  LD heartBest = 0;
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "component " << c + 1);
    EXPECT_EQ(lines[3 + 3 * c], "IC n. " + std::to_string(c + 1));
    LD rc = 0;
    // h counts the lag and channel pairs whose absolute correlation reaches the threshold, at most
    // 2 · 16 = 32.
    int h = 0;
    bool nearThreshold = false;
    for (int ch = 0; ch < 2; ++ch) {
      LD rr = 0;
      for (int L = 0; L <= Lx; ++L) {
        // Reference sample t + L is paired with component sample t over T − L pairs, so only the
        // reference is shifted. The absolute value makes the component's sign irrelevant.
        const LD rho = std::fabs(Pearson(ref[ch].data() + L, r.S[c].data(), T - L));
        if (rho >= r.corrThresh) ++h;
        // A correlation within 1e-5 of the threshold could fall on either side through rounding.
        // Such a component's verdict is therefore not checked.
        nearThreshold = nearThreshold || std::fabs(rho - r.corrThresh) < 1e-5;
        rr = std::max(rr, rho);
      }
      const std::string prefix =
          "IC n. " + std::to_string(c + 1) + " vs REF n. " + std::to_string(ch + 1) + " rmax = ";
      const std::string& line = lines[4 + 3 * c + ch];
      ASSERT_EQ(line.substr(0, prefix.size()), prefix);
      EXPECT_NEAR(std::stod(line.substr(prefix.size())), double(rr), 1e-5);
      // rc is the largest correlation over both channels and all lags, which is the value of
      // feature 5.
      rc = std::max(rc, rr);
    }
    EXPECT_NEAR(std::stod(r.Parameter(c + 1, 5)), double(rc), 2e-6);
    // The component with the largest reference correlation is taken to be the heart-like one.
    if (rc > heartBest) heartBest = rc, heartComponent = c;

    // The verdict from the independent z-scores and correlation counts.
    if (nearThreshold) continue;
    // A component is abnormal when its kurtosis or gradient z-score is at least 2, or its lag-one
    // z-score is at most −2.
    const bool abnormal = zk[c] >= 2 || -zl[c] >= 2 || zg[c] >= 2;
    const std::string n = std::to_string(c + 1);
    const std::string expected =
        n + (abnormal && h > 0 ? " -NO-  -HIGH-  Abnormal features and high correlation with ref. "
                                 "signals (please check values)"
             : abnormal        ? " -NO-  -LOW-  Abnormal features (please check values)"
             : h > 0 ? " -NO-  -HIGH-  High correlation values with ref. signals (please check "
                       "values)"
                     : " -YES-  -LOW-  Parameters in the normal range");
    EXPECT_EQ(selection[c + 1], expected);
  }
  // The heart-like source, copied in the first reference channel, is found and flagged.
  std::vector<double> heart(r.truth.sources.end() - long(T), r.truth.sources.end());
  std::vector<double> component(r.S[heartComponent].begin(), r.S[heartComponent].end());
  // The absolute value is used because a component's sign can be either.
  EXPECT_GT(std::fabs(zrtest::Correlation(heart, component, 0, T)), 0.95);
  EXPECT_NE(selection[heartComponent + 1].find(" -HIGH- "), std::string::npos);
  // rfind from position 0 tests for a prefix. The warning is only required to begin with the
  // component's number.
  const std::string warning = "// Druvel>> Warning: IC n." + std::to_string(heartComponent + 1);
  EXPECT_NE(std::find_if(r.out.log.begin(), r.out.log.end(),
                         [&](const std::string& l) { return l.rfind(warning, 0) == 0; }),
            r.out.log.end());
}

// A small mixture for the cases below.
struct SmallMixture {
  zrtest::TempDir dir{"ica"};
  zr::synth::IcaMixture truth;
  // By default there is one reference channel and float samples.
  explicit SmallMixture(unsigned channels, unsigned references = 1,
                        zr::synth::SampleType type = zr::synth::SampleType::kFloat32) {
    zr::synth::IcaSettings s;
    s.channels = channels;
    s.sources = 3;
    s.seconds = 8;
    s.reference_channels = references;
    truth = zr::synth::GenerateIcaMixture(s);
    zr::synth::WriteIcaFiles(truth, dir / "mix.ctc", type, zr::synth::SampleOrder::kChannelMajor);
  }
  Outcome Run(int components, std::map<std::string, float> floats,
              const std::string& reference = "") const {
    // The reference argument is passed on unchanged; an empty one leaves the run without a
    // reference setting.
    return RunOn(dir / "mix.ctc", components, std::move(floats), reference);
  }
  // The same run on a copy of the mixture elsewhere.
  static Outcome RunOn(const std::string& input, int components,
                       std::map<std::string, float> floats, const std::string& reference = "") {
    // This uses UsePow3, where CompleteRun uses UseTanh.
    Call call{.strings = {{"Command", "Run"}, {"CTCInputFileName", input}},
              .ints = {{"UsePow3", 1}, {"MaxNrIters", 300}, {"MaxNrComponents", components}},
              .floats = floats};
    // EPSL is set after the caller's map is copied in, so it overrides any EPSL given there.
    call.floats["EPSL"] = 1e-5f;
    // The reference key is added only when a path is given, which is what the "no reference" case
    // depends on.
    if (!reference.empty()) call.strings["RefCTCInputFileName"] = reference;
    // Every RunOn call uses the same value, so the runs in the full-disk test share it with the
    // complete run they are compared with.
    setenv("ZR_SEED_CLOCK", "99", 1);
    Outcome out = RunCall(call);
    unsetenv("ZR_SEED_CLOCK");
    return out;
  }
};

TEST(IcaResultEdges, OneComponentKeepsTheRawValuesAsZScores) {
  const SmallMixture mix(4);
  const Outcome out =
      mix.Run(1, {{"MaxCorrLag", 10.0f}, {"CorrThresh", 0.99f}}, mix.dir / "mix_ref.ctc");
  ASSERT_TRUE(out.result) << out.log.back();
  ASSERT_EQ(out.SetValues("NrOfICs"), Lines{"1"});
  const auto table = TextLines(mix.dir / "mix_ICA_SpatTempSpectFeats.txt");
  ASSERT_EQ(table.size(), 2u);
  std::istringstream line(table[1]);
  int n = 0;
  double v[6];
  line >> n >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
  // Exact equality holds because, with one component, the z-score column repeats the raw value.
  EXPECT_EQ(v[0], v[1]);
  EXPECT_EQ(v[2], v[3]);
  EXPECT_EQ(v[4], v[5]);
  EXPECT_NEAR(std::stod(out.SetValues("IC1FT1")[0]), v[0], 1e-5 * (1 + std::fabs(v[0])));
  EXPECT_NEAR(std::stod(out.SetValues("IC1FT3")[0]), v[2], 1e-5);
  // The verdict compares the raw values with 2: a lag-one correlation of a smooth source is
  // not at most -2, and neither the kurtosis of 4 weights nor a gradient reaches 2 here.
  const auto selection = TextLines(mix.dir / "mix_ICA_AutoSelection.txt");
  ASSERT_EQ(selection.size(), 2u);
  const bool abnormal = v[0] >= 2 || -v[2] >= 2 || v[4] >= 2;
  // find returning 0 means the line begins with the component number and the verdict.
  EXPECT_EQ(selection[1].find(abnormal ? "1 -NO- " : "1 -YES- "), 0u) << selection[1];
}

TEST(IcaResultEdges, ReferenceSettingsAndItsAbsence) {
  const SmallMixture mix(4, 2);
  const std::string ref = mix.dir / "mix_ref.ctc";
  const std::string notProvided =
      "// Druvel> Reference time-course data file not provided. Exiting plugin.";
  const struct {
    const char* name;
    std::string reference;
    float lag, threshold;
    std::string lagLine;  // empty: no table
    const char* verdict;  // every component's correlation column
  } cases[] = {
      {"no reference", "", 40.0f, 0.5f, "", " -LOW- "},
      {"lag 0", ref, 0.0f, 1.01f, "Number of lags for cross-correlation statistics : 0", " -LOW- "},
      {"lag beyond the samples", ref, 1e7f, 1.01f,
       "Number of lags for cross-correlation statistics : 0", " -LOW- "},
      {"threshold 0", ref, 8.0f, 0.0f, "Number of lags for cross-correlation statistics : 2",
       " -HIGH- "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is removed before each case, so a file left by an earlier case cannot satisfy the
    // existence check.
    fs::remove(mix.dir / "mix_ICA_CrossCorrStats.txt");
    const Outcome out =
        mix.Run(3, {{"MaxCorrLag", c.lag}, {"CorrThresh", c.threshold}}, c.reference);
    ASSERT_TRUE(out.result) << out.log.back();
    // Without a reference, the run logs that the reference is missing. It still succeeds and ends
    // with the completion line, but writes no cross table.
    const bool skipped = std::find(out.log.begin(), out.log.end(), notProvided) != out.log.end();
    EXPECT_EQ(skipped, c.reference.empty());
    EXPECT_EQ(fs::exists(mix.dir / "mix_ICA_CrossCorrStats.txt"), !c.lagLine.empty());
    if (!c.lagLine.empty()) {
      const auto lines = TextLines(mix.dir / "mix_ICA_CrossCorrStats.txt");
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[2], c.lagLine);
    }
    const int K = std::stoi(out.SetValues("NrOfICs").at(0));
    const auto selection = TextLines(mix.dir / "mix_ICA_AutoSelection.txt");
    // The selection table has one row per component whether or not a reference was given.
    ASSERT_EQ(selection.size(), size_t(K) + 1);
    for (int k = 1; k <= K; ++k)
      EXPECT_NE(selection[k].find(c.verdict), std::string::npos) << selection[k];
    EXPECT_EQ(out.log.back(), "// Druvel>  EMEG Temporal ICA Plugin completed!");
  }
}

TEST(IcaResultEdges, PlanarFilesOfAnOddChannelCount) {
  const SmallMixture mix(7);
  const Outcome out = mix.Run(3, {});
  ASSERT_TRUE(out.result) << out.log.back();
  const Rows A = ReadRows(mix.dir / "mix.ictp");
  const Rows planar1 = ReadRows(mix.dir / "mix_planar1.ictp");
  const Rows planar2 = ReadRows(mix.dir / "mix_planar2.ictp");
  const Rows combined = ReadRows(mix.dir / "mix_planarcombined.ictp");
  ASSERT_EQ(A.size(), 7u);
  // The seventh channel has no partner, so both planar files copy its own row.
  const int rows1[] = {1, 1, 3, 3, 5, 5, 6}, rows2[] = {0, 0, 2, 2, 4, 4, 6};
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(planar1[j], A[rows1[j]]) << j;
    EXPECT_EQ(planar2[j], A[rows2[j]]) << j;
  }
  // For the unpaired channel, the combined weight is its weight's absolute value, compared
  // exactly.
  for (size_t c = 0; c < A[6].size(); ++c) EXPECT_EQ(combined[6][c], std::fabs(A[6][c]));
}

TEST(IcaResultEdges, Int16InputGivesPlainFloatOutputs) {
  const SmallMixture mix(4, 1, zr::synth::SampleType::kInt16);
  const Outcome out = mix.Run(3, {});
  ASSERT_TRUE(out.result) << out.log.back();
  const int K = std::stoi(out.SetValues("NrOfICs").at(0));
  for (const std::string& name :
       Lines{"mix.ictp", "mix_planar1.ictp", "mix_planar2.ictp", "mix_planarcombined.ictp",
             "mix_ICA_" + std::to_string(K) + ".ctc"}) {
    SCOPED_TRACE(name);
    unsigned type = 0;
    const Rows library = ReadRows(mix.dir / name, &type);
    // Data type 1 is float, whatever the input's sample type.
    EXPECT_EQ(type, 1u);
    // The byte-level reader must agree with the library on every sample.
    EXPECT_EQ(ReadFloatBytes(mix.dir / name), library);
    const zrtest::Bytes bytes = zrtest::ReadFileBytes(mix.dir / name);
    EXPECT_EQ(zrtest::F32At(bytes, 24), 250.0f);  // the input's sampling frequency
  }
}

TEST(IcaResultFailures, UnusableReferenceOrOutputEndsTheRunWithFalse) {
  const SmallMixture mix(4, 1);
  zr::synth::IcaSettings other;
  other.channels = 2;
  other.sources = 1;
  other.seconds = 8;
  // This reference differs from the 250 Hz input only in its rate.
  other.rate_hz = 500;
  zr::synth::WriteIcaFiles(zr::synth::GenerateIcaMixture(other), mix.dir / "fast.ctc",
                           zr::synth::SampleType::kFloat32, zr::synth::SampleOrder::kChannelMajor);
  other.rate_hz = 250;
  // This reference has the input's rate but 6 s instead of 8 s.
  other.seconds = 6;
  zr::synth::WriteIcaFiles(zr::synth::GenerateIcaMixture(other), mix.dir / "short.ctc",
                           zr::synth::SampleType::kFloat32, zr::synth::SampleOrder::kChannelMajor);
  // Epoched: the header matches, but its channels cannot be read as one time course.
  CtcFile{
      .ordering = 3, .rows = RandomRows(2, 4000, 5), .conditions = {{2, 0, 2000}}, .samples = 2000}
      .Save(mix.dir / "epoched.ctc");
  const zrtest::Bytes good = zrtest::ReadFileBytes(mix.dir / "mix_ref.ctc");
  // Epoched without conditions: no data, whatever its header counts; they size nothing.
  CtcFile{.ordering = 3, .channels = 1000000000u, .samples = zrtest::U32At(good, 20)}.Save(
      mix.dir / "huge.ctc");
  // Only the first 100 bytes of a valid reference are kept.
  zrtest::WriteFileBytes(mix.dir / "cut.ctc", zrtest::Bytes(good.begin(), good.begin() + 100));
  const struct {
    const char* name;
    std::string reference;
    std::string last;
  } cases[] = {
      {"other sampling frequency", mix.dir / "fast.ctc",
       "// Druvel>>>> Reference time-course data have not the same sampling frequency. Exiting "
       "plugin."},
      {"other sample count", mix.dir / "short.ctc",
       "// Druvel>>>> Reference time-course data have not the same number of time points. "
       "Exiting plugin."},
      {"truncated reference", mix.dir / "cut.ctc",
       "// Druvel> Incorrect Reference time-course data file. Exiting plugin."},
      {"epoched reference", mix.dir / "epoched.ctc",
       "// Druvel> Incorrect Reference time-course data file. Exiting plugin."},
      {"epoched reference of a billion channels", mix.dir / "huge.ctc",
       "// Druvel> Incorrect Reference time-course data file. Exiting plugin."},
      {"missing reference", mix.dir / "none.ctc",
       "// Druvel> Incorrect Reference time-course data file. Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are removed first, so their absence afterwards shows that this case left nothing
    // behind.
    fs::remove(mix.dir / "mix_ICA_AutoSelection.txt");
    fs::remove(mix.dir / "mix_ICA_CrossCorrStats.txt");
    const Outcome out = mix.Run(3, {{"MaxCorrLag", 20.0f}, {"CorrThresh", 0.5f}}, c.reference);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log.back(), c.last);
    EXPECT_FALSE(fs::exists(mix.dir / "mix_ICA_AutoSelection.txt"));
    // The table the run had begun is not left behind, empty, as if it were a result.
    EXPECT_FALSE(fs::exists(mix.dir / "mix_ICA_CrossCorrStats.txt"));
    // The busy counter is stopped once, on failure as well as on success.
    EXPECT_EQ(out.counters.busyStopped, 1);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }

  // A folder where the mixing matrix belongs stops the run at that first file.
  const SmallMixture blocked(4, 0);
  // A directory with the mixing matrix's name makes writing that file fail.
  fs::create_directory(blocked.dir / "mix_MixMatrix.txt");
  const Outcome out = blocked.Run(3, {});
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.log.back(), "// Druvel> Error writing file " + blocked.dir / "mix_MixMatrix.txt" +
                                ". Exiting plugin.");
  EXPECT_EQ(out.log[out.log.size() - 2],
            "// Druvel> " + blocked.dir / "mix_MixMatrix.txt" + ": Is a directory.");
  // Only the inputs, the eigen file written before it, and the directory remain.
  EXPECT_EQ(blocked.dir.Files(), (std::set<std::string>{"mix.ctc", "mix_EMEG.eig",
                                                        "mix_MixMatrix.txt", "mix_truth.json"}));
  // NrOfICs is not set when the run stops at the mixing matrix.
  EXPECT_TRUE(out.SetValues("NrOfICs").empty());
}

// A run in a folder that fills up on the way ends at the file it cannot write, naming it with the
// system's reason; that file is not there, and every file it did write is whole: the same bytes
// as those of the run with room enough. The space left starts at none, so the run's first two
// files, the eigen file and the mixing matrix (the numerical library's, one page each), are
// among those it cannot write.
TEST(IcaResultFailures, AFullDiskLeavesOnlyWholeFilesAndNamesTheOneNotWritten) {
  const SmallMixture mix(4, 0);
  // The complete run in the ordinary folder gives the reference bytes for every output.
  const Outcome complete = mix.Run(3, {});
  ASSERT_TRUE(complete.result) << complete.log.back();
  const std::set<std::string> inputs = {"mix.ctc", "mix_truth.json"};
  std::map<std::string, zrtest::Bytes> whole;
  for (const auto& entry : fs::directory_iterator(mix.dir.path()))
    if (!inputs.count(entry.path().filename().string()))
      whole[entry.path().filename().string()] = zrtest::ReadFileBytes(entry.path().string());
  // The ten outputs are the eleven files of the full run without mix_ICA_CrossCorrStats.txt,
  // because this mixture has no reference.
  ASSERT_EQ(whole.size(), 10u);
  int failures = 0;
  // The space left goes 0, 4096, 8192, then in 8192-byte steps up to 98304, which makes 14 runs.
  for (uint64_t leave = 0; leave <= 96 * 1024; leave += leave < 8192 ? 4096 : 8192) {
    SCOPED_TRACE(leave);
    zrtest::LimitedFolder disk(1024 * 1024);
    // The test is skipped when no limited folder can be made here, and the reason is reported.
    if (!disk.available()) GTEST_SKIP() << disk.why();
    for (const std::string& name : inputs)
      zrtest::WriteFileBytes(disk / name, zrtest::ReadFileBytes(mix.dir / name));
    // The inputs are copied before the folder is filled, so they are never short of space.
    disk.Fill(leave);
    const Outcome out = SmallMixture::RunOn(disk / "mix.ctc", 3, {});
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(disk.path())) {
      const std::string name = entry.path().filename().string();
      // The filler file and the inputs are not results.
      if (name == ".filler" || inputs.count(name)) continue;
      left.insert(name);
      // A name the complete run never wrote stops the case.
      ASSERT_TRUE(whole.count(name)) << name;
      const zrtest::Bytes bytes = zrtest::ReadFileBytes(entry.path().string());
      EXPECT_TRUE(bytes == whole[name])
          << name << ": " << bytes.size() << " bytes, whole " << whole[name].size();
    }
    if (out.result) {
      // A run that succeeds must have written all ten files.
      EXPECT_EQ(left.size(), whole.size());
      continue;
    }
    ++failures;
    ASSERT_GE(out.log.size(), 2u);
    const std::string last = out.log.back(), prefix = "// Druvel> Error writing file ";
    ASSERT_TRUE(last.starts_with(prefix)) << last;
    // The name is cut from between the prefix and the suffix: "// Druvel> Error writing file
    // /d/mix_EMEG.eig. Exiting plugin." gives "/d/mix_EMEG.eig".
    const std::string failed = last.substr(
        prefix.size(), last.size() - prefix.size() - std::string(". Exiting plugin.").size());
    // The line before it gives the system's reason for the same file.
    EXPECT_EQ(out.log[out.log.size() - 2], "// Druvel> " + failed + ": No space left on device.");
    // The file that could not be written must not be left behind, not even in part.
    EXPECT_FALSE(fs::exists(failed));
  }
  // The space left runs from the first text table to past the time courses.
  EXPECT_GE(failures, 4);
}

}  // namespace
