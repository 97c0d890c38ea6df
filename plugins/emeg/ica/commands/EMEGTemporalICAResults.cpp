// The end of a run: spatial, temporal and spectral features of every component, their
// z-scores as the script's parameters, the reference correlations and the keep/reject verdict,
// and the files beside the input: mixing matrix, feature tables, weight maps (also per planar
// gradiometer pair) and time courses.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "EMEGTemporalICA.h"
#include "numerics/features.h"
#include "numerics/files.h"
#include "numerics/fourier.h"
#include "numerics/statistics.h"
#include "zr/whole_file.h"

namespace emeg_ica {
namespace {

// Turns a finished decomposition into per-component features, script parameters and files beside
// `base`. WriteResults reads the mixing matrix A (channel rows, component columns) and the time
// courses S (one row per component); it computes three features per component, turns each feature
// into z-scores across components and publishes them as "IC<c>FT<f>". It then writes, in order,
// the mixing matrix, the feature table, the plain and planar weight maps, the time courses with
// their heart-rate autocorrelation sums, the reference correlations and the keep/reject table. A
// is rewritten in place between the planar maps and the combined map, so the files that need the
// raw weights come first. TextTable buffers each table and OutputCTC each float CTC until they are
// closed or written.
constexpr int kFeatures = 10;
// The sign under which each feature's z-score counts as abnormal at 2 or more.
constexpr int kFeatureSign[kFeatures] = {1, 1, -1, 1, 1, 0, 0, 0, 0, 0};

// A text table, written whole when it is closed: a failed write leaves no part of it. Its file
// is made when the table is, so that a folder that takes no file stops the run there.
class TextTable {
 public:
  explicit TextTable(std::string path) : file_(std::move(path)) {}
  bool ok() const { return file_.ok(); }
  std::ostream& out() { return out_; }
  const std::string& path() const { return file_.target(); }
  // "<path>: <reason>" once opening or closing failed.
  std::string problem() const { return file_.problem(); }
  // A stream already in error skips the write, and commit runs only after a successful write, so a
  // table reaches disk whole or not at all.
  bool Close() { return out_ && file_.write(out_.str()) && file_.commit(); }

 private:
  zr::WholeFile file_;
  std::ostringstream out_;
};

// An output CTC of plain float samples in the input's version, ordering and sampling
// frequency: an int16 or scaled input would otherwise leave a data type whose arrays are gone.
class OutputCTC {
 public:
  // The buffer size is taken as a size_t product so that channels times samples cannot overflow
  // int.
  OutputCTC(zr::BusyCursor& busy, const DataMatrix& data, int channels, int samples) : busy_(busy) {
    ctc_->FileVersion = data.fileVersion;
    ctc_->SampleOrdering = data.sampleOrdering;
    ctc_->SamplingFrequency = data.samplingFrequency;
    ctc_->DataType = CTC_FLOAT32;
    ctc_->NrOfChannels = unsigned(channels);
    ctc_->NrOfSamples = unsigned(samples);
    AllocateSamples(ctc_, std::size_t(channels) * std::size_t(samples));
  }
  // false after its lines when a row cannot be stored.
  bool Store(int channel, const float* values) {
    // A row counts as stored only when every one of NrOfSamples values went in; on failure the
    // busy cursor is stopped before the error line is logged.
    if (SetChannelSamples(values, ctc_.get(), unsigned(channel), 0, ctc_->NrOfSamples) ==
        ctc_->NrOfSamples)
      return true;
    busy_.stop();
    kLog("// Druvel>> Error reading data.");
    zrUpdateActiveWindow();
    return false;
  }
  // false after its line when the file cannot be written; the buffer is released either way.
  bool Write(const std::string& path) {
    if (const std::string tooLong = CTCPathProblem(path.c_str()); !tooLong.empty())
      return OutputFailed(busy_, path, path + ": " + tooLong);
    // Zeroing the field first leaves the name terminated after the copied bytes.
    std::memset(ctc_->FileName, 0, sizeof(ctc_->FileName));
    std::memcpy(ctc_->FileName, path.data(), path.size());
    const bool written = ctc_.Write(path);
    const std::string problem = ctc_.problem();
    // Released before the result is judged, so a failed write frees the samples as well.
    ctc_.Release();
    return written || OutputFailed(busy_, path, problem);
  }

 private:
  zr::BusyCursor& busy_;
  CTCDataSet ctc_;
};

// A weight file: channel j holds the K weights of row rowOf(j) of A.
template <typename RowOf>
bool WriteWeights(zr::BusyCursor& busy, const DataMatrix& data, const numerics::Matrix<float>& A,
                  const std::string& path, RowOf rowOf) {
  // Each file has one channel per row of A and one sample per component. With nCh = 5, planar 1
  // takes rows 1,1,3,3,4 and planar 2 takes rows 0,0,2,2,4.
  OutputCTC file(busy, data, int(A.rows()), int(A.cols()));
  zrUpdateActiveWindow();
  for (int j = 0; j < int(A.rows()); ++j)
    if (!file.Store(j, A[rowOf(j)])) return false;
  zrUpdateActiveWindow();
  return file.Write(path);
}

// Six decimals as "%f" gives them: 2.5 becomes "2.500000".
std::string Formatted(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

void SetFeatureParameter(int component, int feature, double value) {
  // Component 3, feature 2 gives the name "IC3FT2"; both numbers start at 1.
  const std::string name = "IC" + std::to_string(component) + "FT" + std::to_string(feature);
  zrSetStringParameter(name.c_str(), Formatted(value).c_str());
}

bool ReferenceUnreadable() {
  kLog("// Druvel> Incorrect Reference time-course data file. Exiting plugin.");
  return false;
}

// The reference correlations of every component (h: how many lags of any reference channel
// reach "CorrThresh"); false after its lines when the reference cannot be used.
bool ReferenceCorrelations(zr::BusyCursor& busy, const DataMatrix& data, const std::string& base,
                           const std::string& timeCourseFile, const Decomposition& result,
                           std::vector<int>& h) {
  const std::string path = zr::getStringParameter("RefCTCInputFileName");
  if (path.empty()) {
    // The line says the plug-in exits, but the run goes on to its verdicts.
    kLog("// Druvel> Reference time-course data file not provided. Exiting plugin.");
    busy.stop();
    // With no reference file, h keeps its zeros, so no component is flagged for correlation.
    return true;
  }
  // The table is made before the reference is read, so a folder that takes no file stops the run
  // before any work is done.
  TextTable table(base + "_ICA_CrossCorrStats.txt");
  if (!table.ok()) return OutputFailed(busy, table.path(), table.problem());
  CTCDataSet reference;
  if (!reference.Read(path)) {
    LogUnreadable(reference, path);
    return ReferenceUnreadable();
  }
  if (!RecordingUsable(reference, path)) return ReferenceUnreadable();
  ReportHeader(reference);
  kLog("// Druvel> Filling the Data Matrix ...");
  const int T = data.T, K = result.K;
  // The two rates are compared exactly as floats, so rates that differ only by rounding are
  // rejected.
  if (reference->SamplingFrequency != data.samplingFrequency) {
    kLog(
        "// Druvel>>>> Reference time-course data have not the same sampling frequency. Exiting "
        "plugin.");
    return false;
  }
  if (reference->NrOfSamples != unsigned(T)) {
    kLog(
        "// Druvel>>>> Reference time-course data have not the same number of time points. "
        "Exiting plugin.");
    return false;
  }
  kLog("// Druvel>>>> Accessing reference time-course data ...");
  zrUpdateActiveWindow();
  // Its channels size the matrix only when they size the data the reader checked.
  if (!ContinuousSamples(reference.get())) return ReferenceUnreadable();
  const int channels = int(std::min<unsigned>(reference->NrOfChannels, INT_MAX));
  // At least one row is allocated, so a reference with no channels still yields a valid matrix;
  // the loops over it then run zero times and rc stays 0.
  numerics::Matrix<float> samples = FloatRows(std::max(channels, 1), T);
  for (int r = 0; r < channels; ++r)
    if (GetChannelSamples(samples[r], reference.get(), unsigned(r), 0, unsigned(T)) != unsigned(T))
      return ReferenceUnreadable();

  // Lags in samples from a span in milliseconds: at 1000 Hz a "MaxCorrLag" of 50 gives 50, so lags
  // 0..50 are tested.
  const double lag = double(data.samplingFrequency) * zrGetFloatParameter("MaxCorrLag") / 1000.0;
  // A span as long as the recording falls back to lag 0 alone. A negative span stays negative,
  // which leaves no lags at all and so no hits.
  const int Lx = lag < double(reference->NrOfSamples) ? (lag < INT_MIN ? INT_MIN : int(lag)) : 0;
  auto& out = table.out();
  out << "ICA file name : " << timeCourseFile << " Number of signals : " << K << "\n";
  out << "REF file name : " << path << " Number of signals : " << reference->NrOfChannels << "\n";
  out << "Number of lags for cross-correlation statistics : " << Lx << "\n";
  const float threshold = zrGetFloatParameter("CorrThresh");
  kLog("// Druvel>>>>>> Computing correlations with reference auxiliary channels for all ICs ...");
  zrUpdateActiveWindow();
  for (int c = 0; c < K; ++c) {
    zrUpdateActiveWindow();
    out << "IC n. " << c + 1 << "\n";
    const ReferenceMatch match =
        CorrelateWithReference(result.S[c], samples, channels, T, Lx, threshold);
    // Hits are counted over every reference channel and every lag 0..Lx.
    h[std::size_t(c)] = match.hits;
    float rc = 0.0f;
    for (int r = 0; r < channels; ++r) {
      out << "IC n. " << c + 1 << " vs REF n. " << r + 1 << " rmax = " << match.rmax[std::size_t(r)]
          << "\n";
      rc = std::max(rc, match.rmax[std::size_t(r)]);
    }
    // The strongest |r| over all channels goes into FT5 and replaces the z-score WriteResults set
    // there before this runs.
    SetFeatureParameter(c + 1, 5, rc);
  }
  if (!out || !table.Close()) return OutputFailed(busy, table.path(), table.problem());
  return true;
}

}  // namespace

SpectralBands SpectralBandsFor(double fs, int T) {
  SpectralBands b;
  // nb is the whole-hertz part of the sampling rate. N is doubled from its default until it
  // reaches T, capped at 2^30. q bins per band make each band about half a hertz wide.
  b.nb = fs >= 1.0 && fs < double(INT_MAX) ? int(fs) : 0;
  while (b.N < T && b.N < (1 << 30)) b.N *= 2;
  b.q = b.nb > 0 ? b.N / (2 * b.nb) : 0;
  b.kL = 0;
  for (int k = 0; k < b.nb; ++k)
    if (0.5 * k > 1.5) {
      b.kL = k;
      break;
    }
  b.kH = b.nb - 1;
  for (int k = b.nb - 1; k >= 1; --k)
    if (0.5 * k < 49.5) {
      b.kH = k;
      break;
    }
  return b;
}

LagRange HeartRateLags(double fs) {
  // Samples per beat at 70 beats per minute; the lags run from half a beat to two beats. At 1000
  // Hz that is 857.1, giving lags 428..1714.
  const double spb = 60.0 * fs / 70.0;
  return {int(0.5 * spb), int(2.0 * spb)};
}

float SpatialKurtosis(const float* a, int nCh) {
  std::vector<float> values(a, a + nCh), squares(static_cast<std::size_t>(nCh)),
      fourth(static_cast<std::size_t>(nCh));
  float mean = 0.0f, variance = 0.0f;
  // avevar takes a 1-based array, hence the pointer one before the first element; it returns the
  // mean and variance of the nCh weights.
  numerics::avevar(values.data() - 1, (unsigned long)nCh, &mean, &variance);
  for (int j = 0; j < nCh; ++j) {
    const float d = values[std::size_t(j)] - mean;
    squares[std::size_t(j)] = d * d;
    fourth[std::size_t(j)] = float(std::pow(double(d), 4.0));
  }
  float m2 = 0.0f, m4 = 0.0f;
  numerics::avevar(squares.data() - 1, (unsigned long)nCh, &m2, &variance);
  numerics::avevar(fourth.data() - 1, (unsigned long)nCh, &m4, &variance);
  // Excess kurtosis m4 / m2² − 3, where m2 and m4 are the means of the squared and fourth-power
  // deviations.
  return m4 / (m2 * m2) - 3.0f;
}

float LagOneCorrelation(const float* s, int T) {
  if (T < 2) return 0.0f;
  float r = 0.0f;
  float* series = const_cast<float*>(s);
  // Two 1-based views of the same series, offset by one, so pearsn2 correlates s[0..T−2] with
  // s[1..T−1].
  numerics::pearsn2(series - 1, series, (unsigned long)(T - 1), &r);
  return r;
}

float SpectralGradient(const float* s, int T, double fs, const SpectralBands& b) {
  // Fewer than one band (a sampling frequency below 1 Hz) leaves no gradient to average.
  if (b.nb < 1 || b.kH < b.kL) return 0.0f;
  std::vector<float> buffer(std::size_t(b.N));
  numerics::zeropad(const_cast<float*>(s), T, buffer.data(), b.N);
  // After the in-place transform, buffer[0] holds the zero-frequency term and buffer[1] the
  // Nyquist term; every other bin j is the pair (2j, 2j+1), which the power lambda doubles as a
  // one-sided spectrum.
  numerics::realft(buffer.data() - 1, (unsigned long)b.N, 1);
  const double N2 = double(b.N) * double(b.N);
  auto power = [&](int j) {
    if (j == 0) return double(buffer[0]) * buffer[0] / N2;
    if (j == b.N / 2) return double(buffer[1]) * buffer[1] / N2;
    const double re = buffer[std::size_t(2 * j)], im = buffer[std::size_t(2 * j + 1)];
    return 2.0 * (re * re + im * im) / N2;
  };
  std::vector<double> band(std::size_t(b.nb), 0.0);
  for (int k = 0; k < b.nb; ++k)
    for (int j = k * b.q; j < k * b.q + b.q; ++j) band[std::size_t(k)] += power(j);
  std::vector<float> gradient(std::size_t(b.nb), 0.0f);
  for (int k = 1; k < b.nb; ++k)
    gradient[std::size_t(k)] = float((band[std::size_t(k)] - band[std::size_t(k - 1)]) / fs * b.nb);
  float mean = 0.0f, variance = 0.0f;
  numerics::avevar(gradient.data() + b.kL - 1, (unsigned long)(b.kH - b.kL + 1), &mean, &variance);
  return mean;
}

ReferenceMatch CorrelateWithReference(const float* s, const numerics::Matrix<float>& reference,
                                      int channels, int T, int Lx, float threshold) {
  ReferenceMatch match;
  // One slot for each lag 0..Lx; a negative Lx gives an empty vector.
  std::vector<float> rho(static_cast<std::size_t>(std::max(Lx, -1) + 1));
  for (int r = 0; r < channels; ++r) {
    float rr = 0.0f;
    // The reference channel is the lagged series, so rho[L] correlates reference[L + j] with s[j].
    LagCorrelations(reference[r], s, T, Lx, rho.data());
    for (float value : rho) {
      if (std::fabs(value) >= threshold) ++match.hits;
      rr = std::max(rr, std::fabs(value));
    }
    match.rmax.push_back(rr);
  }
  return match;
}

std::vector<float> ZScores(const std::vector<float>& values) {
  const std::size_t K = values.size();
  // A feature with no spread (every value equal, as for the feature rows never filled) also comes
  // back unchanged rather than divided by zero.
  if (K < 2) return values;  // no spread over a single component
  float mean = 0.0f, variance = 0.0f;
  std::vector<float> v = values;
  numerics::avevar(v.data() - 1, (unsigned long)K, &mean, &variance);
  if (!(variance > 0.0f)) return values;
  const float sd = std::sqrt(variance);
  for (float& x : v) x = (x - mean) / sd;
  return v;
}

bool WriteResults(zr::BusyCursor& busy, const DataMatrix& data, const std::string& base,
                  Decomposition& result) {
  const int nCh = data.nCh, T = data.T, K = result.K;
  const double fs = double(data.samplingFrequency);
  numerics::Matrix<float>& A = result.A;
  const numerics::Matrix<float>& S = result.S;

  std::string mixFile = base + "_MixMatrix.txt";
  std::string mixProblem;
  // Written before A is changed below, so this file holds the raw mixing weights.
  if (!numerics::WriteFloatMatrix2Txt(mixFile.data(), A.get(), nCh, K, 0, &mixProblem))
    return OutputFailed(busy, mixFile, mixProblem);

  TextTable features(base + "_ICA_SpatTempSpectFeats.txt");
  if (!features.ok()) return OutputFailed(busy, features.path(), features.problem());
  kLog("// Druvel>>>>>> Computing spatio-temporal and spectral features for all ICs ...");
  zrUpdateActiveWindow();
  const SpectralBands bands = SpectralBandsFor(fs, T);
  // F[f][c]: feature f (from 0) of component c.
  std::vector<std::vector<float>> F(kFeatures, std::vector<float>(std::size_t(K), 0.0f));
  std::vector<float> weights(static_cast<std::size_t>(nCh));
  for (int c = 0; c < K; ++c) {
    zrUpdateActiveWindow();
    for (int j = 0; j < nCh; ++j) weights[std::size_t(j)] = A[j][c];
    F[0][std::size_t(c)] = SpatialKurtosis(weights.data(), nCh);
    F[2][std::size_t(c)] = LagOneCorrelation(S[c], T);
    F[3][std::size_t(c)] = SpectralGradient(S[c], T, fs, bands);
  }
  std::vector<std::vector<float>> Z(kFeatures);
  for (int f = 0; f < kFeatures; ++f) Z[std::size_t(f)] = ZScores(F[std::size_t(f)]);

  zrSetIntParameter("NrOfICs", K);
  // Feature f is published as FT(f + 1): kurtosis is FT1, lag-one correlation FT3 and spectral
  // gradient FT4.
  for (int f = 0; f < kFeatures; ++f)
    for (int c = 0; c < K; ++c)
      SetFeatureParameter(c + 1, f + 1, Z[std::size_t(f)][std::size_t(c)]);

  auto& table = features.out();
  table << "IC number       "
        << "SpatKurt (A)    "
        << " SpatKurt (Z)     "
        << "TimeAR1 (A)     "
        << " TimeAR1 (Z)      "
        << "SpectralGrad (A)"
        << " SpectralGrad (Z) "
        << "\n";
  for (int c = 0; c < K; ++c) {
    const std::size_t i = std::size_t(c);
    table << std::setw(6) << c + 1;
    for (int f : {0, 2, 3})
      table << std::setw(18) << F[std::size_t(f)][i] << std::setw(18) << Z[std::size_t(f)][i];
    table << "\n";
  }
  if (!table || !features.Close()) return OutputFailed(busy, features.path(), features.problem());

  std::vector<bool> abnormal(static_cast<std::size_t>(K), false);
  for (int c = 0; c < K; ++c)
    for (int f = 0; f < kFeatures; ++f)
      if (float(kFeatureSign[f]) * Z[std::size_t(f)][std::size_t(c)] >= 2.0f)
        abnormal[std::size_t(c)] = true;

  kLog("// Druvel>>>>>> Writing IC topoplot values ...");
  const std::string weightFile = base + ".ictp";
  if (!WriteWeights(busy, data, A, weightFile, [](int j) { return j; })) return false;
  kLog("// Druvel> New ICTP file with ICA component weights created.");
  zrSetStringParameter("ICTPInputFileName", weightFile.c_str());

  // Planar gradiometer pairs (2p, 2p + 1); an unpaired last channel keeps its own row.
  if (!WriteWeights(busy, data, A, base + "_planar1.ictp",
                    [nCh](int j) { return (j | 1) < nCh ? (j | 1) : j; }))
    return false;
  kLog("// Druvel> New ICTP file with ICA component weights created (planar 1).");
  if (!WriteWeights(busy, data, A, base + "_planar2.ictp", [](int j) { return j & ~1; }))
    return false;
  kLog("// Druvel> New ICTP file with ICA component weights created (planar 2).");

  TextTable autocorrelation(base + "_ICA_AutoCorrStats.txt");
  if (!autocorrelation.ok())
    return OutputFailed(busy, autocorrelation.path(), autocorrelation.problem());

  for (int j = 0; j < nCh; ++j)
    for (int c = 0; c < K; ++c) {
      // Rows are rewritten in ascending order, so an odd row copies its even partner after that
      // partner already holds the combined magnitude. Example: (3, 4) becomes (5, 5). An unpaired
      // last row keeps its absolute value. This changes the caller's A.
      if (j % 2 == 1)
        A[j][c] = A[j - 1][c];
      else if (j + 1 < nCh)
        A[j][c] = float(std::sqrt(double(A[j][c]) * A[j][c] + double(A[j + 1][c]) * A[j + 1][c]));
      else
        A[j][c] = std::fabs(A[j][c]);
    }
  if (!WriteWeights(busy, data, A, base + "_planarcombined.ictp", [](int j) { return j; }))
    return false;
  kLog("// Druvel> New ICTP file with ICA component weights created (combined planar).");

  const std::string timeCourseFile = base + "_ICA_" + std::to_string(K) + ".ctc";
  kLog("// Druvel>>>>>> Computing autocorrelation statistics for all ICs ...");
  zrUpdateActiveWindow();
  const LagRange lags = HeartRateLags(fs);
  {
    // The scope frees the time-course buffer as soon as the file is written.
    OutputCTC courses(busy, data, K, T);
    auto& out = autocorrelation.out();
    // The lags in chunks, so that an absurd sampling frequency cannot size the buffer.
    constexpr int kLagChunk = 1024;
    std::vector<double> sums(kLagChunk);
    for (int c = 0; c < K; ++c) {
      out << "IC n. " << c + 1 << "\n";
      const float* s = S[c];
      // `first` is a long long so that stepping past an Lmax near INT_MAX cannot overflow.
      for (long long first = lags.Lmin; first <= lags.Lmax; first += kLagChunk) {
        const int last = int(std::min<long long>(first + kLagChunk - 1, lags.Lmax));
        LagProductSums(s, T, int(first), last, sums.data());
        for (int L = int(first); L <= last; ++L)
          out << L << " " << sums[size_t(L - first)] / T << "\n";
      }
      if (!courses.Store(c, s)) return false;
    }
    zrUpdateActiveWindow();
    kLog("// Druvel>>>> Writing all independent component time-course data to CTC file ....");
    if (!courses.Write(timeCourseFile)) return false;
  }
  kLog("// Druvel> New CTC file with ICA component activation time-courses created.");
  zrSetStringParameter("ICTCInputFileName", timeCourseFile.c_str());
  if (!autocorrelation.out() || !autocorrelation.Close())
    return OutputFailed(busy, autocorrelation.path(), autocorrelation.problem());

  std::vector<int> h(static_cast<std::size_t>(K), 0);
  // A failed reference step ends the run before the selection table exists, though the earlier
  // files remain.
  if (!ReferenceCorrelations(busy, data, base, timeCourseFile, result, h)) return false;

  kLog(" ");
  kLog(" ");
  TextTable selection(base + "_ICA_AutoSelection.txt");
  if (!selection.ok()) return OutputFailed(busy, selection.path(), selection.problem());
  auto& out = selection.out();
  out << "IC N. "
      << " KEEP (YES/NO) "
      << " CORRELATIONS (HIGH/LOW) "
      << " COMMENT "
      << "\n";
  for (int c = 0; c < K; ++c) {
    const int n = c + 1;
    // The log names only one warning, abnormal features before correlation, while the table
    // distinguishes all four cases.
    const bool odd = abnormal[std::size_t(c)], high = h[std::size_t(c)] > 0;
    if (odd)
      kLog.f("// Druvel>> Warning: IC n.%i has abnormal spatio-temporal or spectral features ...",
             n);
    else if (high)
      kLog.f(
          "// Druvel>> Warning: IC n.%i correlates with reference signals above the selected "
          "threshold ...",
          n);
    out << n;
    if (odd && high)
      out << " -NO- "
          << " -HIGH- "
          << " Abnormal features and high correlation with ref. signals (please check values)";
    else if (odd)
      out << " -NO- "
          << " -LOW- "
          << " Abnormal features (please check values)";
    else if (high)
      out << " -NO- "
          << " -HIGH- "
          << " High correlation values with ref. signals (please check values)";
    else
      out << " -YES- "
          << " -LOW- "
          << " Parameters in the normal range";
    out << "\n";
  }
  if (!out || !selection.Close()) return OutputFailed(busy, selection.path(), selection.problem());
  busy.stop();
  kLog(" ");
  kLog(" ");
  kLog("// Druvel>  EMEG Temporal ICA Plugin completed!");
  return true;
}

}  // namespace emeg_ica
